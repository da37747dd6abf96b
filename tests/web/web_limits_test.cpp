// The web view's limits against a round of its own (no program around it), with raw clients
// that send exactly the bytes a case needs: the WebSocket handshake and the checks of Host and
// Origin, what a live client may send, the backlog of a client that stops reading, the 64th
// and 65th connection with live viewers present, and the request head's time-out at its limit.
#include <QTcpSocket>
#include <QTest>
#include <cstdint>
#include <memory>
#include <vector>

#include "round/round.h"
#include "state/program_state.h"
#include "state/seams.h"
#include "web/web_view.h"

using namespace zebbo;

namespace {

constexpr int kWaitMs = 20000;  // for what must come; a loaded machine may be slow

// A client that sends raw bytes and keeps what comes back until the server closes.
struct RawClient {
    QTcpSocket socket;
    QByteArray received;
    bool closed = false;

    explicit RawClient(quint16 port, const QByteArray& send = {}) {
        QObject::connect(&socket, &QTcpSocket::readyRead, [this] { received += socket.readAll(); });
        QObject::connect(&socket, &QTcpSocket::disconnected, [this] { closed = true; });
        QObject::connect(&socket, &QTcpSocket::errorOccurred, [this] { closed = true; });
        socket.connectToHost(QHostAddress::LocalHost, port);
        if (!send.isEmpty()) socket.write(send);
    }
    QByteArray Status() const { return received.left(12).mid(9); }
    bool Answered() const { return received.contains("\r\n\r\n"); }
    // What came after the answer's head: the live client's frames.
    QByteArray Frames() const { return received.mid(received.indexOf("\r\n\r\n") + 4); }
};

// The frames a server sent: opcode and payload of each whole one.
std::vector<std::pair<int, QByteArray>> ServerFrames(const QByteArray& bytes) {
    std::vector<std::pair<int, QByteArray>> frames;
    qsizetype at = 0;
    while (bytes.size() - at >= 2) {
        const int opcode = static_cast<unsigned char>(bytes[at]) & 0x0F;
        qint64 length = static_cast<unsigned char>(bytes[at + 1]) & 0x7F;
        qsizetype head = 2;
        if (length == 126 || length == 127) {
            const int bytesOfLength = length == 126 ? 2 : 8;
            if (bytes.size() - at < 2 + bytesOfLength) break;
            length = 0;
            for (int i = 0; i < bytesOfLength; ++i)
                length = (length << 8) | static_cast<unsigned char>(bytes[at + 2 + i]);
            head += bytesOfLength;
        }
        if (bytes.size() - at < head + length) break;
        frames.emplace_back(opcode, bytes.mid(at + head, length));
        at += head + length;
    }
    return frames;
}

// A client's frame, masked unless asked not to be.
QByteArray ClientFrame(unsigned char first, const QByteArray& payload, bool masked = true) {
    QByteArray frame;
    frame += static_cast<char>(first);
    frame += static_cast<char>((masked ? 0x80 : 0) | payload.size());
    const QByteArray mask("\x01\x02\x03\x04", 4);
    if (masked) frame += mask;
    for (qsizetype i = 0; i < payload.size(); ++i)
        frame += static_cast<char>(payload[i] ^ (masked ? mask[i % 4] : 0));
    return frame;
}

QByteArray Opening(const QByteArray& headers) {
    return "GET /live HTTP/1.1\r\n" + headers + "\r\n";
}

QByteArray GoodOpening(quint16 port) {
    return Opening("Host: 127.0.0.1:" + QByteArray::number(port) +
                   "\r\nUpgrade: websocket\r\nConnection: keep-alive, Upgrade\r\n"
                   "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n");
}

bool WaitFor(const std::function<bool()>& condition, int ms = kWaitMs) {
    return QTest::qWaitFor(condition, ms);
}

}  // namespace

class WebLimitsTest : public QObject {
    Q_OBJECT
    std::unique_ptr<Round> round_;
    std::unique_ptr<WebView> view_;
    std::int32_t clockMs_ = 1000;
    bool connected_ = true;

    quint16 Port() const { return view_->Port(); }
    // One change of the round that the page shows: the connection test's result flips.
    void Change() {
        connected_ = !connected_;
        round_->SetConnected(connected_);
    }
    std::unique_ptr<RawClient> Live() {
        auto client = std::make_unique<RawClient>(Port(), GoodOpening(Port()));
        if (!WaitFor([&] { return !ServerFrames(client->Frames()).empty(); })) return nullptr;
        return client;
    }

  private slots:
    void init() {
        SetMillisecondClock([this] { return clockMs_; });
        round_ = std::make_unique<Round>();
        connected_ = true;
        round_->SetConnected(connected_);
        round_->Clear(std::int64_t{clockMs_} * 1000);
        view_ = std::make_unique<WebView>(*round_);
        QString error;
        QVERIFY2(view_->Listen(QHostAddress::LocalHost, 0, &error), qPrintable(error));
    }
    void cleanup() {
        view_.reset();
        round_.reset();
        SetMillisecondClock({});
    }

    // Every request must name this machine; a browser's page of another site reads nothing,
    // even under a name that leads here. Origin is checked on every endpoint, the WebSocket's
    // opening included.
    void hostAndOrigin_data() {
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<QByteArray>("headers");  // %p: the port
        QTest::addColumn<QByteArray>("status");
        const QByteArray ws =
            "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
            "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n";
        QTest::newRow("127.0.0.1")
            << QByteArray("/round.json") << QByteArray("Host: 127.0.0.1\r\n") << QByteArray("200");
        QTest::newRow("localhost and port")
            << QByteArray("/round.json") << QByteArray("Host: localhost:%p\r\n")
            << QByteArray("200");
        QTest::newRow("LOCALHOST.")
            << QByteArray("/") << QByteArray("Host: LOCALHOST.\r\n") << QByteArray("200");
        QTest::newRow("[::1]") << QByteArray("/page.js") << QByteArray("Host: [::1]:%p\r\n")
                               << QByteArray("200");
        QTest::newRow("no Host") << QByteArray("/round.json") << QByteArray() << QByteArray("400");
        QTest::newRow("two Hosts")
            << QByteArray("/round.json") << QByteArray("Host: 127.0.0.1\r\nHost: evil.example\r\n")
            << QByteArray("400");
        QTest::newRow("a rebinding name")
            << QByteArray("/round.json") << QByteArray("Host: attacker.example:%p\r\n")
            << QByteArray("400");
        QTest::newRow("a rebinding name, the page")
            << QByteArray("/") << QByteArray("Host: attacker.example\r\n") << QByteArray("400");
        QTest::newRow("another address")
            << QByteArray("/round.json") << QByteArray("Host: 192.0.2.7\r\n") << QByteArray("400");
        QTest::newRow("own page's Origin")
            << QByteArray("/round.json")
            << QByteArray("Host: 127.0.0.1:%p\r\nOrigin: http://127.0.0.1:%p\r\n")
            << QByteArray("200");
        QTest::newRow("another site's Origin")
            << QByteArray("/round.json")
            << QByteArray("Host: 127.0.0.1:%p\r\nOrigin: http://attacker.example\r\n")
            << QByteArray("403");
        QTest::newRow("another port's Origin")
            << QByteArray("/round.json")
            << QByteArray("Host: 127.0.0.1:%p\r\nOrigin: http://127.0.0.1:1\r\n")
            << QByteArray("403");
        QTest::newRow("Origin null")
            << QByteArray("/round.json") << QByteArray("Host: 127.0.0.1\r\nOrigin: null\r\n")
            << QByteArray("403");
        QTest::newRow("live, no Origin")
            << QByteArray("/live") << QByteArray("Host: 127.0.0.1\r\n" + ws) << QByteArray("101");
        QTest::newRow("live, own Origin")
            << QByteArray("/live")
            << QByteArray("Host: localhost:%p\r\nOrigin: http://localhost:%p\r\n" + ws)
            << QByteArray("101");
        QTest::newRow("live, another site's Origin")
            << QByteArray("/live")
            << QByteArray("Host: 127.0.0.1:%p\r\nOrigin: http://attacker.example\r\n" + ws)
            << QByteArray("403");
        QTest::newRow("live, a rebinding name")
            << QByteArray("/live") << QByteArray("Host: attacker.example\r\n" + ws)
            << QByteArray("400");
    }
    void hostAndOrigin() {
        QFETCH(QByteArray, path);
        QFETCH(QByteArray, headers);
        QFETCH(QByteArray, status);
        headers.replace("%p", QByteArray::number(Port()));
        RawClient client(Port(), "GET " + path + " HTTP/1.1\r\n" + headers + "\r\n");
        QVERIFY(WaitFor([&] { return client.Answered(); }));
        QCOMPARE(client.Status(), status);
        // Nothing of the round in a refusal.
        if (status != "200" && status != "101") QVERIFY(!client.received.contains("\"seq\""));
        QVERIFY(!client.received.contains("Access-Control-Allow-Origin"));
    }

    // The opening of a WebSocket, strictly: anything less is 400 (426 when it is no upgrade).
    void handshake_data() {
        QTest::addColumn<QByteArray>("headers");
        QTest::addColumn<QByteArray>("status");
        const QByteArray host = "Host: 127.0.0.1\r\n";
        const QByteArray up = "Upgrade: websocket\r\nConnection: Upgrade\r\n";
        const QByteArray v13 = "Sec-WebSocket-Version: 13\r\n";
        const QByteArray key = "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n";
        QTest::newRow("complete") << host + up + v13 + key << QByteArray("101");
        QTest::newRow("key not base64")
            << host + up + v13 + "Sec-WebSocket-Key: not a key at all, no!!\r\n"
            << QByteArray("400");
        QTest::newRow("key of 15 bytes")
            << host + up + v13 + "Sec-WebSocket-Key: AAECAwQFBgcICQoLDA0O\r\n"
            << QByteArray("400");
        QTest::newRow("key of 17 bytes")
            << host + up + v13 + "Sec-WebSocket-Key: AAECAwQFBgcICQoLDA0ODxA=\r\n"
            << QByteArray("400");
        QTest::newRow("no key") << host + up + v13 << QByteArray("400");
        QTest::newRow("no Connection: Upgrade")
            << host + "Upgrade: websocket\r\nConnection: keep-alive\r\n" + v13 + key
            << QByteArray("400");
        QTest::newRow("no Host") << up + v13 + key << QByteArray("400");
        QTest::newRow("version 8")
            << host + up + "Sec-WebSocket-Version: 8\r\n" + key << QByteArray("400");
        QTest::newRow("no Upgrade")
            << host + "Connection: Upgrade\r\n" + v13 + key << QByteArray("426");
    }
    void handshake() {
        QFETCH(QByteArray, headers);
        QFETCH(QByteArray, status);
        RawClient client(Port(), Opening(headers));
        QVERIFY(WaitFor([&] { return client.Answered(); }));
        QCOMPARE(client.Status(), status);
        if (status == "101") {
            // The accept value of the key in RFC 6455's own example.
            QVERIFY(
                client.received.contains("Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n"));
            QVERIFY(WaitFor([&] { return !ServerFrames(client.Frames()).empty(); }));
            QCOMPARE(ServerFrames(client.Frames()).front().first, 0x1);  // the round as text
            QCOMPARE(view_->LiveClients(), 1);
        } else {
            QVERIFY(WaitFor([&] { return client.closed; }));
            QCOMPARE(view_->LiveClients(), 0);
        }
    }

    // Only GET and HEAD.
    void methods_data() {
        QTest::addColumn<QByteArray>("method");
        QTest::newRow("POST") << QByteArray("POST");
        QTest::newRow("DELETE") << QByteArray("DELETE");
        QTest::newRow("OPTIONS") << QByteArray("OPTIONS");
    }
    void methods() {
        QFETCH(QByteArray, method);
        RawClient client(Port(), method + " /round.json HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        QVERIFY(WaitFor([&] { return client.Answered(); }));
        QCOMPARE(client.Status(), QByteArray("405"));
        QVERIFY(client.received.contains("Allow: GET, HEAD\r\n"));
        QVERIFY(!client.received.contains("\"seq\""));
    }

    // The feed is read-only: a live client may send pongs and a close, nothing else, and every
    // frame of a client is masked.
    void liveClientSends_data() {
        QTest::addColumn<QByteArray>("frames");
        QTest::addColumn<int>("closeCode");  // 0: the client stays
        QTest::newRow("a pong") << ClientFrame(0x8A, "hi") << 0;
        QTest::newRow("an empty pong, in two pieces") << ClientFrame(0x8A, {}) << 0;
        QTest::newRow("a ping") << ClientFrame(0x89, "ping") << 1008;
        QTest::newRow("pings, many")
            << ClientFrame(0x89, QByteArray(125, 'p')).repeated(200) << 1008;
        QTest::newRow("a text message") << ClientFrame(0x81, "{\"press\":1}") << 1008;
        QTest::newRow("a binary message") << ClientFrame(0x82, "\x01") << 1008;
        QTest::newRow("an unmasked pong") << ClientFrame(0x8A, "hi", false) << 1002;
        QTest::newRow("an unmasked close") << ClientFrame(0x88, {}, false) << 1002;
        QTest::newRow("a pong in pieces") << ClientFrame(0x0A, "x") << 1002;
        QTest::newRow("a close") << ClientFrame(0x88, "\x03\xe8") << 1000;
    }
    void liveClientSends() {
        QFETCH(QByteArray, frames);
        QFETCH(int, closeCode);
        std::unique_ptr<RawClient> client = Live();
        QVERIFY(client);
        std::unique_ptr<RawClient> other = Live();
        QVERIFY(other);
        if (QByteArray(QTest::currentDataTag()).contains("two pieces")) {
            client->socket.write(frames.left(3));
            client->socket.flush();
            QTest::qWait(50);
            client->socket.write(frames.mid(3));
        } else {
            client->socket.write(frames);
        }
        if (closeCode == 0) {
            // Still there: it gets the next change.
            const std::size_t before = ServerFrames(client->Frames()).size();
            Change();
            QVERIFY(WaitFor([&] { return ServerFrames(client->Frames()).size() > before; }));
            QCOMPARE(ServerFrames(client->Frames()).back().first, 0x1);
            QVERIFY(!client->closed);
            QCOMPARE(view_->LiveClients(), 2);
            return;
        }
        QVERIFY(WaitFor([&] { return client->closed; }));
        const auto got = ServerFrames(client->Frames());
        QVERIFY(!got.empty());
        QCOMPARE(got.back().first, 0x8);
        const QByteArray code = got.back().second;
        QCOMPARE(code.size(), 2);
        QCOMPARE((static_cast<unsigned char>(code[0]) << 8) | static_cast<unsigned char>(code[1]),
                 closeCode);
        // The other viewer is not affected.
        QCOMPARE(view_->LiveClients(), 1);
        QVERIFY(!other->closed);
    }

    // A client that stops reading is closed once the backlog passes its limit, without waiting
    // for a change of the round to find it; one that reads keeps every message.
    void aClientThatStopsReadingIsClosed() {
        std::unique_ptr<RawClient> reader = Live();
        QVERIFY(reader);
        auto stuck = std::make_unique<QTcpSocket>();
        stuck->setReadBufferSize(1);  // Qt stops reading: the kernel's buffers fill, then ours
        stuck->connectToHost(QHostAddress::LocalHost, Port());
        QVERIFY(stuck->waitForConnected(kWaitMs));
        stuck->write(GoodOpening(Port()));
        QVERIFY(WaitFor([&] { return view_->LiveClients() == 2; }));
        // Each change sends some hundred bytes: far more than the limit and any kernel's
        // buffers before the last one. The round changes as fast as the view sends.
        constexpr std::int64_t kMostChanges = 400000;
        while (view_->LiveClients() == 2 && view_->Sequence() < kMostChanges) {
            Change();
            QCoreApplication::processEvents();
        }
        QCOMPARE(view_->LiveClients(), 1);
        // The reader has every message to the last.
        const std::int64_t last = view_->Sequence();
        QVERIFY(WaitFor([&] {
            const auto got = ServerFrames(reader->Frames());
            return !got.empty() && got.back().second.contains(
                                       "\"seq\":" + QByteArray::number(static_cast<qint64>(last)));
        }));
        QVERIFY(!reader->closed);
    }

    // The 64th connection is taken; the 65th makes room by closing the request that has been
    // coming longest, never a live viewer; with 64 live viewers it is refused.
    void liveViewersKeepTheirPlaces() {
        std::vector<std::unique_ptr<RawClient>> live;
        for (int i = 0; i < 2; ++i) {
            live.push_back(Live());
            QVERIFY(live.back());
        }
        std::vector<std::unique_ptr<RawClient>> halfOpen;
        for (int i = static_cast<int>(live.size()); i < WebView::kMaxConnections; ++i) {
            ++clockMs_;  // each one later than the last
            halfOpen.push_back(
                std::make_unique<RawClient>(Port(), "GET /round.json HTTP/1.1\r\nHost: 127.0."));
            QVERIFY(WaitFor([&] { return view_->OpenConnections() == i + 1; }));
        }
        QCOMPARE(view_->OpenConnections(), WebView::kMaxConnections);  // the 64th is in
        ++clockMs_;
        RawClient sixtyFifth(Port(), "GET /round.json HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        QVERIFY(WaitFor([&] { return sixtyFifth.Answered(); }));
        QCOMPARE(sixtyFifth.Status(), QByteArray("200"));
        // The first half-open request went; the others and both viewers stay.
        QVERIFY(WaitFor([&] { return halfOpen.front()->closed; }));
        for (std::size_t i = 1; i < halfOpen.size(); ++i) QVERIFY(!halfOpen[i]->closed);
        QCOMPARE(view_->LiveClients(), 2);
        QVERIFY(view_->OpenConnections() <= WebView::kMaxConnections);

        // Now all places to live viewers: the next connection is refused, nobody is thrown off.
        halfOpen.clear();
        QVERIFY(WaitFor([&] { return view_->OpenConnections() == view_->LiveClients(); }));
        while (view_->LiveClients() < WebView::kMaxConnections) {
            live.push_back(Live());
            QVERIFY(live.back());
        }
        RawClient refused(Port(), GoodOpening(Port()));
        QVERIFY(WaitFor([&] { return refused.closed; }));
        QVERIFY(refused.Status().isEmpty() || refused.Status() == "503");
        QCOMPARE(view_->LiveClients(), WebView::kMaxConnections);
        for (const auto& l : live) QVERIFY(!l->closed);
    }

    // A request head has kHeadTimeoutMs to arrive: at the limit it may still come, past it the
    // connection gets 408.
    void aSlowHeadGets408PastItsLimit() {
        RawClient slow(Port(), "GET /round.json HTTP/1.1\r\n");
        QVERIFY(WaitFor([&] { return view_->OpenConnections() == 1; }));
        clockMs_ += WebView::kHeadTimeoutMs;
        QTest::qWait(1200);  // two sweeps, when the machine lets them run
        QVERIFY(!slow.Answered());
        slow.socket.write("Host: 127.0.0.1\r\n");
        QTest::qWait(100);
        clockMs_ += 1;
        QVERIFY(WaitFor([&] { return slow.Answered(); }));
        QCOMPARE(slow.Status(), QByteArray("408"));
    }
};

QTEST_MAIN(WebLimitsTest)
#include "web_limits_test.moc"
