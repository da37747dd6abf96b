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
// kHeadTimeoutMs is closed too. Every request must name this machine in Host (one of its
// addresses, localhost, its host name or the address it listens on), and a browser's Origin,
// when one is sent, must be this service's own page: another site, even under a name that
// points here, reads nothing (400, 403).
//
// /live is a WebSocket made here as well, strictly: Upgrade: websocket, Connection: Upgrade, a
// key of 16 bytes in base64 and version 13, or 400. Not Qt's QWebSocket: it answers every ping
// by itself, queuing a pong per ping out of this view's sight (a client that pings and never
// reads grew the program by some 55 MiB a second), and takes unmasked frames.
//
// With the remote on (SetRemote), /host is the host's control page and /host/command takes its
// commands: a POST with a small body (at most RemoteControl::kMaxCommandBytes), the remote's
// code in an X-Zebbo-Token header, from this service's own origin; nothing else changes the
// round. The read-only endpoints never carry the code.
//
// The feed is read-only: a client that sends anything but a pong or a close, or an unmasked
// frame, is closed. Every write to a client is checked at once: a client with more than
// kMaxBacklogBytes waiting for it is closed.
//
// At most kMaxConnections connections are open at a time. When a new one needs room, answered
// connections go first, then the request that has been coming longest; live viewers keep
// their places, and when all are live viewers the new connection gets 503.
//
// Times are read on the program's clock (state/seams.h), which tests drive.
//
// Thread: the user-interface thread, where the round lives.
#pragma once

#include <QByteArray>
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

namespace zebbo {

class RemoteControl;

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
    // The host's phone as a remote (web/remote_control.h): /host and /host/command. Null:
    // off, as it is unless asked for. remote must outlive the view.
    void SetRemote(RemoteControl* remote) { remote_ = remote; }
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
        QTcpSocket* socket = nullptr;
        bool live = false;          // a WebSocket client, past its handshake; else a request
        std::int32_t openedMs = 0;  // on the program's clock (state/seams.h)
        std::int32_t activeMs = 0;  // the last byte received, or the opening
        bool closing = false;       // answered, refused or closed: only drained until the peer goes
    };

    void Changed();
    void Publish();
    QByteArray CurrentJson();
    void Accept();
    void Read(QTcpSocket* socket);
    // 0 when the request may be served, else the status that refuses it.
    int CheckOrigin(const QByteArray& host, const QByteArray& origin, int origins) const;
    bool KnownHost(const QByteArray& name) const;
    void Answer(QTcpSocket* socket, int status, const QByteArray& type, const QByteArray& body,
                bool headOnly = false, const QByteArray& extraHeaders = {});
    void OpenLive(QTcpSocket* socket, const QByteArray& key);
    void Command(QTcpSocket* socket, const QByteArray& host, const QByteArray& origin, int origins,
                 const QByteArray& query, const QByteArray& code, int codes,
                 const QByteArray& body);
    void ReadFrames(QTcpSocket* socket);
    void CloseLive(QTcpSocket* socket, quint16 code);
    // Writes to a client; false when that closed it (the socket is then being deleted).
    bool Send(QTcpSocket* socket, const QByteArray& bytes);
    void Sweep();
    // False when every place is a live viewer's.
    bool MakeRoom();
    void Drop(QTcpSocket* socket);
    void Forget(QObject* object);
    Connection* Find(QObject* object);

    Round& round_;
    RemoteControl* remote_ = nullptr;
    QTcpServer* server_;
    QByteArray bindName_;  // the address listened on, when it is one a client may name
    QTimer sweep_;
    std::vector<Connection> connections_;
    QJsonObject lastState_;
    QByteArray lastJson_;
    std::int64_t sequence_ = 0;
    bool scheduled_ = false;
};

}  // namespace zebbo
