// A quiz night in fast motion on the real-time simulator, for a chosen time: random presses,
// the host's keys (open, right, wrong, undo, a new question), a shorted bus and bit noise now
// and then, web clients watching live and reading /round.json, and half-way the scores file
// deleted under the program. Afterwards the three records of the night must agree: the scores
// file (written anew, with one warning) replays to the round's totals, the last
// /round.json shows them, every live client has every message in order, and the press log
// holds a line for every press the round took.
//
//   ZEBBO_SOAK_SECONDS=600 build/tests/e2e/soak_test    (the test command runs 20 s)
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QTcpSocket>
#include <QTest>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <vector>

#include "app/zebbomain.h"
#include "dialogs/Welcome.h"
#include "night/press_log.h"
#include "night/question_control.h"
#include "night/scores_file.h"
#include "resources/resources.h"
#include "state/program_state.h"
#include "tests/e2e/program_harness.h"
#include "web/web_view.h"

using namespace zebbo;
using namespace zebbo::e2e;

namespace {

bool Running() {
    return controllerState == kStateRunning && !WelcomeForm->isVisible();
}

int SoakSeconds() {
    const char* v = std::getenv("ZEBBO_SOAK_SECONDS");
    const int seconds = v != nullptr ? std::atoi(v) : 0;
    return seconds > 0 ? seconds : 20;
}

// Counts what the round took: every entered place and every early press is a log line.
struct Taken : RoundObserver {
    int lines = 0;
    void PlacesEntered(const Round& round, std::size_t first) override {
        lines += static_cast<int>(round.Places().size() - first);
    }
    void EarlyPressed(const Round&, const EarlyPress&) override { ++lines; }
};

// A live client over a raw socket: the sequence numbers of the messages it got.
struct Watcher {
    QTcpSocket socket;
    QByteArray buffer;
    bool opened = false;
    bool closed = false;
    std::vector<qint64> sequence;

    explicit Watcher(quint16 port) {
        QObject::connect(&socket, &QTcpSocket::readyRead, [this] {
            buffer += socket.readAll();
            if (!opened) {
                const qsizetype end = buffer.indexOf("\r\n\r\n");
                if (end < 0) return;
                opened = buffer.startsWith("HTTP/1.1 101");
                buffer.remove(0, end + 4);
            }
            while (buffer.size() >= 2) {
                qint64 length = static_cast<unsigned char>(buffer[1]) & 0x7F;
                qsizetype head = 2;
                if (length == 126 || length == 127) {
                    const int n = length == 126 ? 2 : 8;
                    if (buffer.size() < 2 + n) return;
                    length = 0;
                    for (int i = 0; i < n; ++i)
                        length = (length << 8) | static_cast<unsigned char>(buffer[2 + i]);
                    head += n;
                }
                if (buffer.size() < head + length) return;
                const QJsonObject json = QJsonDocument::fromJson(buffer.mid(head, length)).object();
                sequence.push_back(static_cast<qint64>(json["seq"].toDouble()));
                buffer.remove(0, head + length);
            }
        });
        QObject::connect(&socket, &QTcpSocket::disconnected, [this] { closed = true; });
        socket.connectToHost(QHostAddress::LocalHost, port);
        socket.write(
            "GET /live HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
            "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
            "Sec-WebSocket-Version: 13\r\n\r\n");
    }
};

// One GET of /round.json; the body once the server has closed.
struct Fetch {
    QTcpSocket socket;
    QByteArray received;
    bool done = false;
    explicit Fetch(quint16 port) {
        QObject::connect(&socket, &QTcpSocket::readyRead, [this] { received += socket.readAll(); });
        QObject::connect(&socket, &QTcpSocket::disconnected, [this] { done = true; });
        socket.connectToHost(QHostAddress::LocalHost, port);
        socket.write("GET /round.json HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    }
    QJsonObject Json() const {
        return QJsonDocument::fromJson(received.mid(received.indexOf("\r\n\r\n") + 4)).object();
    }
};

std::map<std::string, std::int32_t> TotalsOf(const std::vector<TeamScore>& scores) {
    std::map<std::string, std::int32_t> totals;
    for (const TeamScore& s : scores) totals[s.team] = s.total;
    return totals;
}

}  // namespace

class SoakTest : public QObject {
    Q_OBJECT
  private slots:
    void initTestCase() { InitResources(); }

    void aNightInFastMotionKeepsItsRecordsInStep() {
        ProgramHarness program(WithLanguage(ExampleConfig(), 1));
        Round& round = Form1->CurrentRound();
        const QString scoresPath = QDir::current().filePath(QStringLiteral("scores.csv"));
        const QString logPath = QDir::current().filePath(QStringLiteral("presses.csv"));
        auto scores = std::make_unique<ScoresFile>();
        QStringList warnings;
        QString error;
        QVERIFY2(scores->Open(scoresPath, &warnings, &error), qPrintable(error));
        round.SetScoreRecord(scores.get());
        PressLog log;
        QVERIFY2(log.Open(logPath, &error), qPrintable(error));
        round.AddObserver(&log);
        Taken taken;
        round.AddObserver(&taken);
        QuestionControl::Hooks hooks;
        hooks.openButtons = [] { Form1->OpenButtons(); };
        QuestionControl question(Form1, nullptr, nullptr, round, nullptr, false, hooks);
        WebView view(round);
        QVERIFY2(view.Listen(QHostAddress::LocalHost, 0, &error), qPrintable(error));

        std::vector<std::unique_ptr<Watcher>> watchers;
        std::unique_ptr<Fetch> fetch;
        int fetches = 0;
        int presses = 0;
        int rulings = 0;
        int faults = 0;
        QRandomGenerator random(35);
        std::vector<std::pair<int, qint64>> held;  // machine button, release at
        QElapsedTimer clock;
        qint64 shortUntil = -1;
        bool deleted = false;
        const qint64 endMs = SoakSeconds() * 1000LL;
        // One step of the night, every poll of the scenario: it ends when the time is up.
        const auto night = [&] {
            const qint64 now = clock.elapsed();
            for (auto it = held.begin(); it != held.end();) {
                if (it->second > now) {
                    ++it;
                    continue;
                }
                program.Machine().ReleaseButton(it->first);
                it = held.erase(it);
            }
            if (shortUntil >= 0 && now > shortUntil) {
                program.Machine().SetFault(sim::Fault::BusHeldLow, false);
                program.Machine().SetNoiseRate(0);
                shortUntil = -1;
            }
            if (now >= endMs) return true;
            if (!deleted && now >= endMs / 2) {
                deleted = QFile::remove(scoresPath);  // a host tidying up, or a sync tool
                return false;
            }
            const int dice = random.bounded(100);
            if (dice < 20) {
                const int k = random.bounded(kButtonCount);
                if (std::none_of(held.begin(), held.end(),
                                 [k](const auto& h) { return h.first == k; })) {
                    program.Machine().PressButton(k);
                    held.emplace_back(k, now + random.bounded(20, 400));
                    ++presses;
                }
            } else if (dice < 35) {
                const QuestionKey keys[] = {QuestionKey::Open, QuestionKey::Right,
                                            QuestionKey::Wrong, QuestionKey::Wrong,
                                            QuestionKey::Undo};
                question.Do(keys[random.bounded(5)]);
                ++rulings;
            } else if (dice < 39) {
                Form1->ResetButtonClick();  // the next question
            } else if (dice < 40 && shortUntil < 0) {
                // A moment of a shorted bus or of noise on it.
                if (random.bounded(2) == 0)
                    program.Machine().SetFault(sim::Fault::BusHeldLow, true);
                else
                    program.Machine().SetNoiseRate(0.01, random.generate());
                shortUntil = now + random.bounded(50, 300);
                ++faults;
            } else if (dice < 45 && (fetch == nullptr || fetch->done)) {
                fetch = std::make_unique<Fetch>(view.Port());
                ++fetches;
            }
            return false;
        };
        std::unique_ptr<Fetch> last;
        Scenario s;
        s.Step("running", Running, [&] {
            for (int i = 0; i < 4; ++i) watchers.push_back(std::make_unique<Watcher>(view.Port()));
            clock.start();
        });
        s.Step("the night", night, [&] {
            // A ruling after the deletion, whatever the dice gave.
            round.CorrectScore("Soak", 1);
            program.Machine().ReleaseAllButtons();
            program.Machine().ClearFaults();
            program.Machine().SetNoiseRate(0);
        });
        s.Step(
            "the bus quiet again",
            [&] { return round.Connected() && round.BusState() == kBusWorking; },
            [&] { last = std::make_unique<Fetch>(view.Port()); });
        s.Step("the round read back", [&] { return last->done; });
        s.Step("every watcher has the last message", [&] {
            return std::all_of(watchers.begin(), watchers.end(), [&](const auto& w) {
                return !w->sequence.empty() && w->sequence.back() == view.Sequence();
            });
        });
        QVERIFY2(s.Run(SoakSeconds() * 1000 + 60000), s.FirstFailure());
        qInfo(
            "%d s: %d presses, %d keys, %d faults, %d reads of /round.json, %lld messages, "
            "%d log lines",
            SoakSeconds(), presses, rulings, faults, fetches,
            static_cast<long long>(view.Sequence()), taken.lines);

        // The live clients: every message, in order, none closed.
        for (const auto& w : watchers) {
            QVERIFY(w->opened);
            QVERIFY(!w->closed);
            for (std::size_t i = 1; i < w->sequence.size(); ++i)
                QCOMPARE(w->sequence[i], w->sequence[i - 1] + 1);
        }
        // /round.json shows the round's standings.
        const QJsonArray shown = last->Json()["scores"].toArray();
        const std::vector<TeamScore> standings = round.Standings();
        QCOMPARE(shown.size(), static_cast<qsizetype>(standings.size()));
        for (qsizetype i = 0; i < shown.size(); ++i) {
            QCOMPARE(shown[i].toObject()["team"].toString().toStdString(), standings[i].team);
            QCOMPARE(shown[i].toObject()["total"].toInt(), standings[i].total);
        }
        // The scores file replays to the same totals; it said so once when it was written anew.
        QVERIFY(deleted);
        QVERIFY(round.ScoresKept());
        QCOMPARE(scores->Warnings().size(), 1);
        QVERIFY2(scores->Warnings().front().contains(QStringLiteral("written anew")),
                 qPrintable(scores->Warnings().front()));
        round.SetScoreRecord(nullptr);
        scores.reset();
        ScoresFile again;
        QVERIFY2(again.Open(scoresPath, &warnings, &error), qPrintable(error));
        QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join('\n')));
        std::vector<TeamScore> replayed;
        for (const auto& [team, total] : again.ReplayedTotals()) replayed.push_back({team, total});
        QVERIFY(TotalsOf(replayed) == TotalsOf(round.Totals()));
        // The press log: a line for every press the round took, after its header.
        round.RemoveObserver(&log);
        round.RemoveObserver(&taken);
        QFile file(logPath);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const qsizetype lines = file.readAll().count('\n');
        QCOMPARE(lines, static_cast<qsizetype>(taken.lines + 1));
    }
};

// Qt's watchdog ends a test function after five minutes: a long soak gets its own limit.
int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QTEST_FUNCTION_TIMEOUT"))
        qputenv("QTEST_FUNCTION_TIMEOUT", QByteArray::number((SoakSeconds() + 240) * 1000LL));
    QApplication app(argc, argv);
    SoakTest test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "soak_test.moc"
