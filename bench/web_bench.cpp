// The web view's cost: 64 WebSocket clients, held in a thread of their own, watch a round
// that changes every few milliseconds (a press entered, or a new round once 20 are in).
//  1. the update latency from the round's change to the moment the 64th client has the
//     message (median and 99th percentile over 400 changes), as ratios to the limit of 50 ms
//     after the main window's entry;
//  2. the process's CPU time while the 64 clients are connected and nothing changes, for ten
//     seconds, as a share of one processor and as a ratio to the limit of 1%;
//  3. two attacks, each with the projector's page connected: a client that floods pings and
//     never reads (5 s), and 64 clients that send their request a byte a second (12 s, past
//     the head's time-out). For each, the growth of the resident memory (limit 64 MiB), the
//     window thread's delay (a 5 ms timer's lateness, limit 50 ms, as for an entry), and
//     whether the page is still connected at the end.
// A change that some client never receives ends the bench with exit status 1. With --attacks
// only the attacks run.
#include <sys/resource.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>
#include <QWebSocket>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "round/round.h"
#include "scanner/scan_report.h"
#include "state/program_state.h"
#include "web/web_view.h"

using namespace zebbo;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kClients = 64;
constexpr int kChanges = 400;
constexpr double kLimitMs = 50.0;
constexpr double kIdleLimitPercent = 1.0;
constexpr int kIdleSeconds = 10;

RomId NumberOf(int button) {
    return {0x01, static_cast<std::uint8_t>(button), 0x5A, 0, 0, 0, 0, 0x33};
}

double CpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// What the clients saw: per message number, how many have it and when the last one got it.
struct Seen {
    std::mutex mutex;
    std::map<qint64, std::pair<int, Clock::time_point>> bySequence;
    std::atomic<int> open{0};

    void Got(qint64 sequence) {
        const auto now = Clock::now();
        std::lock_guard lock(mutex);
        auto& [count, last] = bySequence[sequence];
        ++count;
        last = now;
    }
    // When every client had it, or nothing yet.
    std::optional<Clock::time_point> All(qint64 sequence) {
        std::lock_guard lock(mutex);
        const auto found = bySequence.find(sequence);
        if (found == bySequence.end() || found->second.first < kClients) return std::nullopt;
        return found->second.second;
    }
};

// The message's number, read without parsing the whole JSON (as a page would not wait).
qint64 SequenceOf(const QString& text) {
    const qsizetype at = text.indexOf(QLatin1String("\"seq\":"));
    if (at < 0) return -1;
    qint64 n = 0;
    for (qsizetype i = at + 6; i < text.size() && text[i].isDigit(); ++i)
        n = n * 10 + text[i].digitValue();
    return n;
}

double Percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    const auto k = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
    return values[k];
}

constexpr double kRssLimitMiB = 64.0;
constexpr double kDelayLimitMs = 50.0;
// A flood that the view does not stop is cut off here, so that the bench leaves the machine
// usable.
constexpr double kRssSafetyMiB = 1024.0;

double ResidentMiB() {
    std::FILE* f = std::fopen("/proc/self/statm", "r");
    if (f == nullptr) return 0;
    long size = 0;
    long resident = 0;
    if (std::fscanf(f, "%ld %ld", &size, &resident) != 2) resident = 0;
    std::fclose(f);
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) /
           (1024.0 * 1024.0);
}

// The window thread's health while an attack runs: a 5 ms timer's lateness and the resident
// memory, sampled at each tick.
struct Health {
    double baseMiB = ResidentMiB();
    double peakMiB = baseMiB;
    std::vector<double> lateMs;
    bool cutOff = false;
};

Health Watch(int seconds) {
    Health health;
    constexpr int kTickMs = 5;
    QEventLoop loop;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.setInterval(kTickMs);
    auto last = Clock::now();
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const auto now = Clock::now();
        health.lateMs.push_back(
            std::max(0.0, std::chrono::duration<double, std::milli>(now - last).count() - kTickMs));
        last = now;
        health.peakMiB = std::max(health.peakMiB, ResidentMiB());
        if (health.peakMiB - health.baseMiB > kRssSafetyMiB) {
            health.cutOff = true;
            loop.quit();
        }
    });
    QTimer::singleShot(seconds * 1000, &loop, &QEventLoop::quit);
    tick.start();
    loop.exec();
    return health;
}

// The opening of a WebSocket as a browser sends it, for the raw clients.
QByteArray Handshake(quint16 port) {
    return "GET /live HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) +
           "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
           "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
}

// A masked ping with 125 bytes of payload, the largest a control frame may carry.
QByteArray Ping() {
    QByteArray frame;
    frame += static_cast<char>(0x89);
    frame += static_cast<char>(0x80 | 125);
    frame += QByteArray("\x12\x34\x56\x78", 4);
    frame += QByteArray(125, 'p');
    return frame;
}

// Runs fn in the clients' thread and waits for it.
template <typename Fn>
void InClients(QObject& holder, Fn fn) {
    QMetaObject::invokeMethod(&holder, fn, Qt::BlockingQueuedConnection);
}

struct Attack {
    const char* name;
    Health health;
    bool pageConnected = false;
};

void Report(const Attack& a) {
    std::vector<double> late = a.health.lateMs;
    std::sort(late.begin(), late.end());
    const double worst = late.empty() ? 0 : late.back();
    const double p99 = late.empty() ? 0 : late[(late.size() - 1) * 99 / 100];
    const double grown = a.health.peakMiB - a.health.baseMiB;
    std::printf("%s\n", a.name);
    std::printf("  resident memory grew %8.1f MiB  ratio %.3f%s\n", grown, grown / kRssLimitMiB,
                a.health.cutOff ? "  (cut off: no limit held it)" : "");
    std::printf("  window thread late   %8.1f ms worst, %.1f ms p99  ratio %.3f\n", worst, p99,
                worst / kDelayLimitMs);
    std::printf("  the projector's page %s\n", a.pageConnected ? "still connected" : "thrown off");
}

// The attacks, each against a live page that should stay connected.
std::vector<Attack> RunAttacks(QObject& holder, WebView& view) {
    const quint16 port = view.Port();
    std::vector<Attack> attacks;
    const auto withPage = [&](const char* name, const std::function<void()>& start, int seconds) {
        // The clients of what ran before are gone from the view first: the page must find room.
        for (int i = 0; i < 2500 && view.OpenConnections() > 0; ++i) {
            QCoreApplication::processEvents();
            QThread::msleep(2);
        }
        QWebSocket* page = nullptr;
        std::atomic<bool> open{false};
        InClients(holder, [&] {
            page = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, &holder);
            QObject::connect(page, &QWebSocket::connected, [&] { open = true; });
            QObject::connect(page, &QWebSocket::disconnected, [&] { open = false; });
            page->open(QUrl(QStringLiteral("ws://127.0.0.1:%1/live").arg(port)));
        });
        for (int i = 0; i < 500 && !open; ++i) {
            QCoreApplication::processEvents();
            QThread::msleep(2);
        }
        InClients(holder, start);
        Attack attack{name, Watch(seconds)};
        attack.pageConnected = open;
        InClients(holder, [&] { qDeleteAll(holder.children()); });
        attacks.push_back(attack);
        QCoreApplication::processEvents();
    };

    withPage(
        "a client flooding pings and never reading, 5 s",
        [&] {
            auto* flood = new QTcpSocket(&holder);
            flood->setReadBufferSize(1);  // it never reads: the server's answers pile up
            const QByteArray pings = Ping().repeated(512);
            auto* pump = new QTimer(&holder);
            pump->setInterval(1);
            QObject::connect(pump, &QTimer::timeout, [flood, pings] {
                if (flood->state() != QAbstractSocket::ConnectedState) return;
                while (flood->bytesToWrite() < 256 * 1024) flood->write(pings);
            });
            QObject::connect(flood, &QTcpSocket::connected, [flood, pump, port] {
                flood->write(Handshake(port));
                pump->start();
            });
            flood->connectToHost(QHostAddress::LocalHost, port);
        },
        5);

    withPage(
        "64 clients sending their request a byte a second, 12 s",
        [&] {
            const QByteArray request =
                "GET /round.json HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                "X-Slow: " +
                QByteArray(64, 's');
            for (int i = 0; i < kClients; ++i) {
                auto* slow = new QTcpSocket(&holder);
                auto* drip = new QTimer(&holder);
                auto sent = std::make_shared<qsizetype>(0);
                drip->setInterval(1000);
                QObject::connect(drip, &QTimer::timeout, [slow, request, sent] {
                    if (slow->state() != QAbstractSocket::ConnectedState || *sent >= request.size())
                        return;
                    slow->write(request.mid((*sent)++, 1));
                });
                slow->connectToHost(QHostAddress::LocalHost, port);
                drip->start();
            }
        },
        12);
    return attacks;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    Settings.language = 1;
    std::array<ButtonEntry, kButtonCount + 1> table{};
    for (int j = 1; j <= kButtonCount; ++j) {
        table[j].romId = NumberOf(j);
        std::snprintf(table[j].teamName, kTeamNameSize, "Team %d", j);
    }
    Round round;
    round.SetConnected(true);
    std::int64_t nowUs = 1'000'000;
    std::int32_t nowMs = 1000;
    round.Clear(nowUs);
    WebView view(round);
    QString error;
    if (!view.Listen(QHostAddress::LocalHost, 0, &error)) {
        std::fprintf(stderr, "cannot listen: %s\n", error.toLocal8Bit().constData());
        return 1;
    }

    Seen seen;
    QThread clientThread;
    clientThread.start();
    QObject holder;
    holder.moveToThread(&clientThread);
    const quint16 port = view.Port();
    const bool attacksOnly = argc > 1 && std::string(argv[1]) == "--attacks";
    if (attacksOnly) {
        const std::vector<Attack> attacks = RunAttacks(holder, view);
        clientThread.quit();
        clientThread.wait();
        std::printf("web view under attack (limits: %.0f MiB more memory, %.0f ms late)\n",
                    kRssLimitMiB, kDelayLimitMs);
        for (const Attack& a : attacks) Report(a);
        return 0;
    }
    QMetaObject::invokeMethod(&holder, [&] {
        for (int i = 0; i < kClients; ++i) {
            auto* socket = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, &holder);
            QObject::connect(socket, &QWebSocket::connected, [&] { ++seen.open; });
            QObject::connect(socket, &QWebSocket::textMessageReceived,
                             [&](const QString& text) { seen.Got(SequenceOf(text)); });
            socket->open(QUrl(QStringLiteral("ws://127.0.0.1:%1/live").arg(port)));
        }
    });

    ScanStateRecord scan;
    int nextButton = 1;
    // One change of the round: the next button pressed, or a new round after the 20th.
    const auto change = [&] {
        nowUs += 7000;
        nowMs += 7;
        if (nextButton > kButtonCount) {
            round.Clear(nowUs);
            nextButton = 1;
            return;
        }
        scan.foundCount = 1;
        scan.foundRoms[1] = NumberOf(nextButton);
        scan.pressOrder[1] = nextButton;
        scan.pressWindows[nextButton] = {nowUs - 3000, nowUs - 1000};
        scan.pressedMask.store(ButtonMask[nextButton]);
        round.TakeReport(ReportedButtons(scan, round.ShownMask(), table), table, nowMs);
        ++nextButton;
    };

    std::vector<double> latencies;
    bool lost = false;
    double idlePercent = 0;
    std::mt19937 random(28);
    Clock::time_point changedAt;
    qint64 waitingFor = -1;
    QTimer poll;
    poll.setInterval(1);
    std::function<void()> next;
    QObject::connect(&view, &WebView::published, [&](qint64 sequence) {
        if (waitingFor == 0) waitingFor = sequence;
    });
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (waitingFor <= 0) return;
        if (const auto at = seen.All(waitingFor)) {
            latencies.push_back(std::chrono::duration<double, std::milli>(*at - changedAt).count());
            waitingFor = -1;
            QTimer::singleShot(std::uniform_int_distribution(2, 12)(random), next);
        } else if (Clock::now() - changedAt > std::chrono::seconds(10)) {
            std::fprintf(stderr, "message %lld did not reach every client\n",
                         static_cast<long long>(waitingFor));
            lost = true;
            app.quit();
        }
    });
    next = [&] {
        if (static_cast<int>(latencies.size()) == kChanges) {
            poll.stop();
            // Idle: the clients stay, the round does not change.
            const double cpuBefore = CpuSeconds();
            const auto wallBefore = Clock::now();
            QTimer::singleShot(kIdleSeconds * 1000, [&, cpuBefore, wallBefore] {
                const double wall =
                    std::chrono::duration<double>(Clock::now() - wallBefore).count();
                idlePercent = 100.0 * (CpuSeconds() - cpuBefore) / wall;
                app.quit();
            });
            return;
        }
        waitingFor = 0;
        changedAt = Clock::now();
        change();
    };
    QTimer start;
    start.setInterval(10);
    QObject::connect(&start, &QTimer::timeout, [&] {
        if (seen.open.load() < kClients || view.LiveClients() < kClients) return;
        start.stop();
        poll.start();
        next();
    });
    start.start();
    QTimer::singleShot(120000, [&] {
        std::fprintf(stderr, "the bench did not finish in two minutes\n");
        lost = true;
        app.quit();
    });
    app.exec();
    QMetaObject::invokeMethod(
        &holder, [&] { qDeleteAll(holder.children()); }, Qt::BlockingQueuedConnection);
    const std::vector<Attack> attacks = lost ? std::vector<Attack>{} : RunAttacks(holder, view);
    clientThread.quit();
    clientThread.wait();
    if (lost || latencies.empty()) return 1;

    std::printf("web view, %d WebSocket clients in a thread of their own, %zu changes\n", kClients,
                latencies.size());
    std::printf("update latency, the round's change to the 64th client (limit %.0f ms)\n",
                kLimitMs);
    const double median = Percentile(latencies, 0.5);
    const double p99 = Percentile(latencies, 0.99);
    std::printf("  median %7.2f ms  ratio %.3f\n", median, median / kLimitMs);
    std::printf("  p99    %7.2f ms  ratio %.3f\n", p99, p99 / kLimitMs);
    std::printf("CPU with the 64 clients idle, over %d s (limit %.1f%% of one processor)\n",
                kIdleSeconds, kIdleLimitPercent);
    std::printf("  %.3f%%  ratio %.3f\n", idlePercent, idlePercent / kIdleLimitPercent);
    std::printf("web view under attack (limits: %.0f MiB more memory, %.0f ms late)\n",
                kRssLimitMiB, kDelayLimitMs);
    for (const Attack& a : attacks) Report(a);
    return 0;
}
