// The round in a browser: a small web service inside the program, a view of the round like
// the audience window. It only shows; nothing that arrives over the network changes the
// round, the settings or any file.
//
//   /            the room's page (web/page/: plain HTML, CSS and JavaScript, nothing fetched
//                from elsewhere); /?overlay=1 on a transparent background for streaming
//   /round.json  the round as JSON (web/round_json.h)
//   /live        a WebSocket that sends the same JSON at once and after every change
//
// Changes are coalesced: a change schedules one message for when the event that made it has
// ended (the tick that entered the presses), so a burst of changes sends the last state once,
// and every client receives every message, in order, numbered by "seq".
//
// The requests are read here, not by a general HTTP server: a request head larger than
// kMaxRequestBytes, a malformed one, a body, an unknown path or a method other than GET and
// HEAD gets its 4xx and the connection is closed; a head that does not arrive within
// kHeadTimeoutMs is closed too. At most kMaxConnections connections are open at a time: the
// next one closes the one that has been idle longest (a page that only listens counts as idle
// since it connected). A WebSocket client that stops reading is closed once kMaxBacklogBytes
// wait for it. /live goes to Qt's QWebSocketServer, which makes the handshake.
//
// Thread: the user-interface thread, where the round lives.
#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QTimer>
#include <cstdint>
#include <memory>
#include <vector>

#include "round/round.h"

class QTcpServer;
class QTcpSocket;
class QWebSocket;
class QWebSocketServer;

namespace zebbo {

class WebView : public QObject, public RoundObserver {
    Q_OBJECT
  public:
    static constexpr quint16 kDefaultPort = 8765;
    static constexpr int kMaxConnections = 64;
    static constexpr qint64 kMaxRequestBytes = 8 * 1024;
    static constexpr qint64 kMaxBacklogBytes = 4 * 1024 * 1024;
    static constexpr int kHeadTimeoutMs = 10000;

    // Shows `round`, which must outlive the view. Language: the program's setting, read on
    // every change and checked twice a second.
    explicit WebView(Round& round, QObject* parent = nullptr);
    ~WebView() override;

    // Listens on address:port (port 0: any free one). False, with the reason, when it cannot.
    bool Listen(const QHostAddress& address, quint16 port, QString* error);
    // The program's start: listens, or says on standard error in one line why the program
    // goes on without its web view (then returns null).
    // error (may be null) gets the line standard error got when it cannot listen.
    static std::unique_ptr<WebView> Start(Round& round, const QString& address, quint16 port,
                                          QString* error = nullptr);

    quint16 Port() const;
    // Connections open now: requests being read or answered, and WebSocket clients.
    int OpenConnections() const { return static_cast<int>(connections_.size()); }
    int LiveClients() const;
    // The number of the last message sent to the live clients.
    std::int64_t Sequence() const { return sequence_; }

    void PlacesEntered(const Round& round, std::size_t first) override;
    void RoundCleared(const Round& round) override;
    void BusStateChanged(const Round& round) override;
    void ConnectionChanged(const Round& round) override;
    void QuestionChanged(const Round& round) override;
    void EarlyPressed(const Round& round, const EarlyPress& press) override;

  signals:
    // A message went to every live client (tests, the bench).
    void published(qint64 sequence);

  private:
    struct Connection {
        QTcpSocket* socket = nullptr;  // a request being read or answered
        QWebSocket* live = nullptr;    // or a WebSocket client
        qint64 openedMs = 0;
        qint64 activeMs = 0;   // the last byte received, or the opening
        bool closing = false;  // answered or refused: only drained until the peer goes
    };

    void Changed();
    void Publish();
    QByteArray CurrentJson();
    void Accept();
    void AcceptLive();
    void Read(QTcpSocket* socket);
    void Answer(QTcpSocket* socket, int status, const QByteArray& type, const QByteArray& body,
                bool headOnly = false, const QByteArray& extraHeaders = {});
    void Sweep();
    void MakeRoom();
    void Forget(QObject* object);
    Connection* Find(QObject* object);

    Round& round_;
    QTcpServer* server_;
    QWebSocketServer* liveServer_;
    QTimer sweep_;
    QElapsedTimer clock_;
    std::vector<Connection> connections_;
    QJsonObject lastState_;
    QByteArray lastJson_;
    std::int64_t sequence_ = 0;
    bool scheduled_ = false;
};

}  // namespace zebbo
