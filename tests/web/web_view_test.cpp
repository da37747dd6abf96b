// The web view in the whole program on the simulated bus: 64 WebSocket clients while 20
// presses are ranked, each receiving every change in order, and hostile requests (garbage, a
// 1 MiB header, a half-open connection, 1,000 connections opened and dropped) that get their
// 4xx or are closed while the program goes on ranking.
#include "web/web_view.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QTcpSocket>
#include <QTest>
#include <QWebSocket>
#include <memory>
#include <vector>

#include "app/zebbomain.h"
#include "dialogs/Welcome.h"
#include "resources/resources.h"
#include "state/program_state.h"
#include "tests/e2e/program_harness.h"

using namespace zebbo;
using namespace zebbo::e2e;

namespace {

// Read from the form's list box, so the scenario steps wait for the ranking as the window shows
// it.
int Entries() {
    return Form1->ListBox1->count();
}
// Both conditions are needed before a press: a controller in its running state with the welcome
// form still open does not count as ready.
bool Running() {
    return controllerState == kStateRunning && !WelcomeForm->isVisible();
}
// Buttons are numbered from 1 here, while PressButton counts from 0: PressButton(6) ranks the team
// of TeamName(7).
QString TeamName(int button) {
    return QString::fromUtf8(ButtonTable[button].teamName);
}

// A client that keeps every message it got.
struct LiveClient {
    QWebSocket socket;
    // The three vectors grow together, so the same index in each belongs to the same message.
    std::vector<QString> messages;
    std::vector<qint64> sequence;
    std::vector<qsizetype> places;

    explicit LiveClient(quint16 port) {
        // Connected before open(), so the first message cannot be missed. The handler keeps the
        // address of this object, which therefore must not move; the tests hold clients by
        // unique_ptr so that a growing vector moves only the pointers.
        QObject::connect(&socket, &QWebSocket::textMessageReceived, [this](const QString& text) {
            const QJsonObject json = QJsonDocument::fromJson(text.toUtf8()).object();
            messages.push_back(text);
            sequence.push_back(static_cast<qint64>(json["seq"].toDouble()));
            places.push_back(json["places"].toArray().size());
        });
        // Returns before the handshake is done; a scenario step has to wait for the connection.
        socket.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/live").arg(port)));
    }
};

// A client that sends raw bytes and keeps what comes back until the server closes.
struct RawClient {
    QTcpSocket socket;
    QByteArray received;
    bool closed = false;

    RawClient(quint16 port, QByteArray send) {
        QObject::connect(&socket, &QTcpSocket::readyRead, [this] { received += socket.readAll(); });
        QObject::connect(&socket, &QTcpSocket::disconnected, [this] { closed = true; });
        // A refused or reset connection counts as closed too. Without this, a step waiting for the
        // close could hang on a client that never connected.
        QObject::connect(&socket, &QTcpSocket::errorOccurred, [this] { closed = true; });
        socket.connectToHost(QHostAddress::LocalHost, port);
        // The connection is still being made here; the socket buffers the bytes and sends them
        // once it is open.
        socket.write(send);
    }
    // The status of the answer ("" before one came).
    QByteArray Status() const { return received.left(12).mid(9); }
};

// The path goes out exactly as given, so "/../etc/passwd" reaches the server without being tidied
// by a URL class.
QByteArray Get(const QByteArray& path) {
    return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
}

}  // namespace

class WebViewTest : public QObject {
    Q_OBJECT
  private slots:
    void initTestCase() { InitResources(); }

    void everyLiveClientGetsEveryChangeInOrder() {
        ProgramHarness program(WithLanguage(ExampleConfig(), 1));
        WebView view(Form1->CurrentRound());
        QString error;
        // Port 0 lets the system pick a free port, read back with Port(), so the test does not
        // depend on a fixed one being free.
        QVERIFY2(view.Listen(QHostAddress::LocalHost, 0, &error), qPrintable(error));
        std::vector<qint64> sent;
        connect(&view, &WebView::published, [&](qint64 seq) { sent.push_back(seq); });
        std::vector<std::unique_ptr<LiveClient>> clients;
        qint64 beforePress = -1;
        // Looks only at each client's latest message, because several presses may share one. It is
        // also true when there are no clients, which is why the first step using it checks
        // LiveClients() as well.
        const auto allHave = [&](qsizetype places) {
            for (const auto& c : clients)
                if (c->places.empty() || c->places.back() != places) return false;
            return true;
        };
        Scenario s;
        s.Step("running", Running, [&] {
            for (int i = 0; i < WebView::kMaxConnections; ++i)
                clients.push_back(std::make_unique<LiveClient>(view.Port()));
        });
        s.Step(
            "64 clients, each with the round at rest",
            [&] { return view.LiveClients() == WebView::kMaxConnections && allHave(0); },
            [&] {
                // Taken before the first press, so that the check on sequence.front() can prove
                // that each client was already being told when the ranking began.
                beforePress = view.Sequence();
                program.Machine().PressButton(0);
            });
        // One press at a time fixes the order: step 1 waits for device 0 to be ranked and then
        // presses device 1, and so on up to device 19. k is captured by value because the steps
        // run after this loop has ended.
        for (int k = 1; k < kButtonCount; ++k)
            s.Step(
                "press " + std::to_string(k) + " ranked", [k] { return Entries() == k; },
                [&program, k] { program.Machine().PressButton(k); });
        s.Step("20 ranked, every client told", [&] { return Entries() == 20 && allHave(20); });
        QVERIFY2(s.Run(60000), s.FirstFailure());

        QCOMPARE(view.LiveClients(), WebView::kMaxConnections);
        const std::vector<QString>& reference = clients.front()->messages;
        for (const auto& c : clients) {
            // From the round it found on connecting, every message that was sent, in order,
            // and the same text for every client.
            QVERIFY(!c->sequence.empty());
            // Numbers 5, 6, 7 pass; 5, 7 would mean a lost message and 5, 5 a repeated one. The
            // places may stay equal between messages but never shrink.
            for (std::size_t i = 1; i < c->sequence.size(); ++i) {
                QCOMPARE(c->sequence[i], c->sequence[i - 1] + 1);
                QVERIFY(c->places[i] >= c->places[i - 1]);
            }
            // The loop above cannot notice messages missing at the end; this does.
            QCOMPARE(c->sequence.back(), view.Sequence());
            QVERIFY(c->sequence.front() <= beforePress);
            // Clients that joined at different moments hold different numbers of messages but end
            // with the same one, so they are lined up from the end. With 9 in the reference and 7
            // here, skip is 2, and message 1 here is compared with message 3 there.
            const std::size_t skip = reference.size() - c->messages.size();
            QVERIFY(std::equal(c->messages.begin() + 1, c->messages.end(),
                               reference.begin() + static_cast<std::ptrdiff_t>(skip) + 1));
        }
        // 20 presses: every one was a change the clients saw (some may share a message).
        QVERIFY(sent.size() >= 2);
        const QJsonObject last = QJsonDocument::fromJson(reference.back().toUtf8()).object();
        QCOMPARE(last["places"].toArray().size(), 20);
        // Device 0 was pressed first, and that is button 1.
        QCOMPARE(last["first"].toString(), TeamName(1));
    }

    void hostileRequestsLeaveTheProgramRanking() {
        ProgramHarness program(WithLanguage(ExampleConfig(), 1));
        WebView view(Form1->CurrentRound());
        QString error;
        QVERIFY2(view.Listen(QHostAddress::LocalHost, 0, &error), qPrintable(error));
        const quint16 port = view.Port();
        QByteArray noise(64 * 1024, 0);
        for (char& c : noise) c = static_cast<char>(QRandomGenerator::global()->bounded(256));
        // The order of filling matters: the status checks at the end pick each answer by its
        // index.
        std::vector<std::unique_ptr<RawClient>> hostile;
        std::vector<std::unique_ptr<QTcpSocket>> dropped;
        int droppedCount = 0;
        int most = 0;
        std::unique_ptr<RawClient> halfOpen;
        std::unique_ptr<RawClient> roundJson;
        // Called from the waiting conditions, so the peak is sampled at each poll, not followed
        // continuously.
        const auto count = [&] { most = std::max(most, view.OpenConnections()); };
        Scenario s;
        s.Step("running", Running, [&] {
            // The blank line that ends a head is left out, so this request never becomes complete.
            // It is kept apart from the hostile list because it may stay open, and the next step
            // waits for all of those to close.
            halfOpen = std::make_unique<RawClient>(port, "GET /round.json HTTP/1.1\r\nHost: x\r\n");
            hostile.push_back(
                std::make_unique<RawClient>(port, "\x16\x03\x01\x02\xff garbage\r\n\r\n"));
            hostile.push_back(std::make_unique<RawClient>(port, noise));
            hostile.push_back(std::make_unique<RawClient>(
                port, "GET / HTTP/1.1\r\nX-Big: " + QByteArray(1 << 20, 'a') + "\r\n\r\n"));
            hostile.push_back(std::make_unique<RawClient>(port, Get("/../etc/passwd")));
            hostile.push_back(std::make_unique<RawClient>(
                port, "POST /round.json HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc"));
            hostile.push_back(std::make_unique<RawClient>(port, "GET /\r\n\r\n"));
            hostile.push_back(std::make_unique<RawClient>(
                port, "GET /live HTTP/1.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n"));
            hostile.push_back(std::make_unique<RawClient>(port, Get("/live")));
        });
        s.Step("every hostile one answered or closed", [&] {
            count();
            return std::all_of(hostile.begin(), hostile.end(),
                               [](const auto& h) { return h->closed; });
        });
        // 1,000 connections, 50 at a time, each dropped as soon as it is open.
        for (int batch = 0; batch < 20; ++batch) {
            s.Step(
                "batch " + std::to_string(batch),
                [&] {
                    count();
                    // A socket that failed to connect passes as well: the step waits for each
                    // attempt to be settled, not for each to succeed. For batch 0 the list is
                    // empty and the step goes on at once.
                    return std::all_of(dropped.begin(), dropped.end(), [](const auto& d) {
                        return d->state() != QAbstractSocket::ConnectingState &&
                               d->state() != QAbstractSocket::HostLookupState;
                    });
                },
                [&] {
                    // Counted when dropped, one step late: batch 0 adds 0, the 19 others add 950,
                    // and the step after the loop adds the last 50.
                    droppedCount += static_cast<int>(dropped.size());
                    dropped.clear();  // each one closed by its end
                    for (int i = 0; i < 50; ++i) {
                        dropped.push_back(std::make_unique<QTcpSocket>());
                        dropped.back()->connectToHost(QHostAddress::LocalHost, port);
                    }
                });
        }
        s.Step(
            "the last batch open",
            [&] {
                count();
                return std::all_of(dropped.begin(), dropped.end(), [](const auto& d) {
                    return d->state() != QAbstractSocket::ConnectingState;
                });
            },
            [&] {
                droppedCount += static_cast<int>(dropped.size());
                dropped.clear();
                program.Machine().PressButton(6);  // button 7
            });
        // The round is requested only after the press is ranked, so the answer must contain it.
        s.Step(
            "the press ranked", [] { return Entries() == 1; },
            [&] { roundJson = std::make_unique<RawClient>(port, Get("/round.json")); });
        // The close marks the end of the answer; reading the body earlier could find half of the
        // JSON.
        s.Step("the round read back", [&] { return roundJson->closed; });
        QVERIFY2(s.Run(60000), s.FirstFailure());

        QCOMPARE(droppedCount, 1000);
        QVERIFY(most <= WebView::kMaxConnections);
        QCOMPARE(hostile[0]->Status(), QByteArray("400"));  // garbage with a head's end
        QCOMPARE(hostile[1]->Status(), QByteArray("431"));  // 64 KiB of noise
        // The 1 MiB header: refused before it was read whole (the answer can be lost to the
        // reset of a connection whose bytes were still coming).
        QVERIFY(hostile[2]->Status() == "431" || hostile[2]->received.isEmpty());
        QCOMPARE(hostile[3]->Status(), QByteArray("404"));
        QCOMPARE(hostile[4]->Status(), QByteArray("413"));
        QCOMPARE(hostile[5]->Status(), QByteArray("400"));
        QCOMPARE(hostile[6]->Status(), QByteArray("400"));  // an opening without its key
        // A plain GET of the live address is told to upgrade, unlike the opening without a key,
        // which is malformed.
        QCOMPARE(hostile[7]->Status(), QByteArray("426"));
        qInfo("the 1 MiB header got: %s",
              hostile[2]->Status().isEmpty() ? "a reset" : hostile[2]->Status().constData());
        QVERIFY(halfOpen->received.isEmpty());  // still waiting, or closed as the oldest idle
        QCOMPARE(roundJson->Status(), QByteArray("200"));
        // The body starts after the four bytes of the blank line that ends the head.
        const QByteArray body =
            roundJson->received.mid(roundJson->received.indexOf("\r\n\r\n") + 4);
        const QJsonObject json = QJsonDocument::fromJson(body).object();
        QCOMPARE(json["first"].toString(), TeamName(7));
        QCOMPARE(view.LiveClients(), 0);
    }
};

// The moc file is included below because the class with Q_OBJECT is declared in this .cpp and not
// in a header.
QTEST_MAIN(WebViewTest)
#include "web_view_test.moc"
