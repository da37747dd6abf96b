#include "web/web_view.h"

#include <sys/socket.h>

#include <QFile>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QWebSocket>
#include <QWebSocketServer>
#include <algorithm>
#include <cstdio>

#include "state/program_state.h"
#include "state/seams.h"
#include "web/round_json.h"

// Q_INIT_RESOURCE declares a function in the global namespace, so it is called from here.
static void InitWebPage() {
    Q_INIT_RESOURCE(web_page);
}

namespace zebbo {
namespace {

constexpr int kSweepMs = 500;
// An answered or refused connection whose peer neither reads nor closes.
constexpr int kClosingTimeoutMs = 5000;

QByteArray Reason(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 400:
            return "Bad Request";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 408:
            return "Request Timeout";
        case 413:
            return "Content Too Large";
        case 426:
            return "Upgrade Required";
        case 431:
            return "Request Header Fields Too Large";
        case 505:
            return "HTTP Version Not Supported";
        default:
            return "Error";
    }
}

// A request head as far as this service needs it.
struct Request {
    int refusal = 0;  // the 4xx to answer with, or 0
    QByteArray method;
    QByteArray path;
    QByteArray query;
    bool upgrade = false;  // Upgrade: websocket
    // A WebSocket's opening also needs a key and version 13.
    bool key = false;
    bool version13 = false;
};

Request Refused(int status) {
    Request r;
    r.refusal = status;
    return r;
}

bool Token(const QByteArray& text) {
    if (text.isEmpty()) return false;
    return std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
               QByteArrayView("!#$%&'*+-.^_`|~").contains(c);
    });
}

// The head without its closing empty line: every line ends with CR LF.
Request ReadHead(const QByteArray& head) {
    Request r;
    QList<QByteArray> lines = head.split('\n');
    lines.removeLast();  // after the last line end
    for (QByteArray& line : lines) {
        if (!line.endsWith('\r')) return Refused(400);
        line.chop(1);
    }
    const QList<QByteArray> words = lines.front().split(' ');
    if (words.size() != 3 || !Token(words[0])) return Refused(400);
    const QByteArray& target = words[1];
    if (!target.startsWith('/') ||
        !std::all_of(target.begin(), target.end(), [](char c) { return c > 0x20 && c < 0x7f; }))
        return Refused(400);
    if (words[2] != "HTTP/1.1" && words[2] != "HTTP/1.0")
        return Refused(words[2].startsWith("HTTP/") ? 505 : 400);
    r.method = words[0];
    const qsizetype question = target.indexOf('?');
    r.path = question < 0 ? target : target.left(question);
    r.query = question < 0 ? QByteArray() : target.mid(question + 1);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray& line = lines[i];
        const qsizetype colon = line.indexOf(':');
        // No folded lines, no control characters, a name before the colon.
        if (colon <= 0 || !Token(line.left(colon))) return Refused(400);
        if (std::any_of(line.begin(), line.end(),
                        [](char c) { return (c >= 0 && c < 0x20 && c != '\t') || c == 0x7f; }))
            return Refused(400);
        const QByteArray name = line.left(colon).toLower();
        const QByteArray value = line.mid(colon + 1).trimmed();
        if (name == "transfer-encoding" || (name == "content-length" && value != "0"))
            r.refusal = 413;  // nothing here takes a body
        if (name == "upgrade" && value.toLower() == "websocket") r.upgrade = true;
        if (name == "sec-websocket-key" && !value.isEmpty()) r.key = true;
        if (name == "sec-websocket-version" && value == "13") r.version13 = true;
    }
    if (r.refusal == 0 && r.method != "GET" && r.method != "HEAD") r.refusal = 405;
    return r;
}

QByteArray Resource(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace

WebView::WebView(Round& round, QObject* parent)
    : QObject(parent),
      round_(round),
      server_(new QTcpServer(this)),
      liveServer_(new QWebSocketServer(QStringLiteral("Zebborank"), QWebSocketServer::NonSecureMode,
                                       this)) {
    InitWebPage();
    clock_.start();
    // The listening socket's own queue: a burst of connections waits there, not here.
    server_->setMaxPendingConnections(kMaxConnections);
    connect(server_, &QTcpServer::pendingConnectionAvailable, this, &WebView::Accept);
    connect(liveServer_, &QWebSocketServer::newConnection, this, &WebView::AcceptLive);
    liveServer_->setHandshakeTimeout(std::chrono::milliseconds(kHeadTimeoutMs));
    sweep_.setInterval(kSweepMs);
    connect(&sweep_, &QTimer::timeout, this, &WebView::Sweep);
    lastState_ = RoundState(round_, Settings.language);
    round_.AddObserver(this);
}

WebView::~WebView() {
    round_.RemoveObserver(this);
    for (Connection& c : connections_) {
        if (c.live) {
            c.live->disconnect(this);
            c.live->abort();
            delete c.live;
        }
        if (c.socket) c.socket->disconnect(this);
    }
}

bool WebView::Listen(const QHostAddress& address, quint16 port, QString* error) {
    if (!server_->listen(address, port)) {
        if (error) *error = server_->errorString();
        return false;
    }
    sweep_.start();
    return true;
}

std::unique_ptr<WebView> WebView::Start(Round& round, const QString& address, quint16 port,
                                        QString* error) {
    auto view = std::make_unique<WebView>(round);
    QString why;
    if (!view->Listen(QHostAddress(address), port, &why)) {
        const QString line = QStringLiteral("no web view: cannot listen on %1 port %2: %3")
                                 .arg(address)
                                 .arg(port)
                                 .arg(why);
        std::fprintf(stderr, "%s: %s\n", ProgramName(), line.toLocal8Bit().constData());
        if (error) *error = line;
        return nullptr;
    }
    return view;
}

quint16 WebView::Port() const {
    return server_->serverPort();
}

int WebView::LiveClients() const {
    return static_cast<int>(std::count_if(connections_.begin(), connections_.end(),
                                          [](const Connection& c) { return c.live != nullptr; }));
}

void WebView::PlacesEntered(const Round&, std::size_t) {
    Changed();
}
void WebView::RoundCleared(const Round&) {
    Changed();
}
void WebView::BusStateChanged(const Round&) {
    Changed();
}
void WebView::ConnectionChanged(const Round&) {
    Changed();
}
void WebView::QuestionChanged(const Round&) {
    Changed();
}
void WebView::EarlyPressed(const Round&, const EarlyPress&) {
    Changed();
}

void WebView::Changed() {
    if (scheduled_) return;
    scheduled_ = true;
    QTimer::singleShot(0, this, &WebView::Publish);
}

void WebView::Publish() {
    scheduled_ = false;
    QJsonObject state = RoundState(round_, Settings.language);
    if (state == lastState_ && !lastJson_.isEmpty()) return;
    lastState_ = std::move(state);
    ++sequence_;
    lastJson_.clear();
    const QByteArray json = CurrentJson();
    const QString text = QString::fromUtf8(json);
    // A socket that ends while it is written to leaves the list at once: the clients are
    // gathered first.
    std::vector<QPointer<QWebSocket>> clients;
    for (const Connection& c : connections_)
        if (c.live != nullptr && !c.closing) clients.emplace_back(c.live);
    for (const QPointer<QWebSocket>& live : clients) {
        if (live.isNull()) continue;
        if (live->bytesToWrite() > kMaxBacklogBytes) {
            // A client that stopped reading: the others must not wait for it.
            live->abort();
            continue;
        }
        live->sendTextMessage(text);
    }
    emit published(sequence_);
}

QByteArray WebView::CurrentJson() {
    if (scheduled_) Publish();  // a change not yet sent is sent first: the numbers stay true
    QJsonObject state = lastState_;
    state.insert(QStringLiteral("seq"), static_cast<double>(sequence_));
    lastJson_ = RoundJson(round_, state, MillisecondClock());
    return lastJson_;
}

WebView::Connection* WebView::Find(QObject* object) {
    for (Connection& c : connections_)
        if (c.socket == object || c.live == object) return &c;
    return nullptr;
}

void WebView::Forget(QObject* object) {
    connections_.erase(std::remove_if(connections_.begin(), connections_.end(),
                                      [object](const Connection& c) {
                                          return c.socket == object || c.live == object;
                                      }),
                       connections_.end());
}

void WebView::MakeRoom() {
    while (static_cast<int>(connections_.size()) >= kMaxConnections) {
        // Answered ones first, then the one idle longest.
        auto oldest = std::min_element(connections_.begin(), connections_.end(),
                                       [](const Connection& a, const Connection& b) {
                                           if (a.closing != b.closing) return a.closing;
                                           return a.activeMs < b.activeMs;
                                       });
        Connection c = *oldest;
        connections_.erase(oldest);
        if (c.live) {
            c.live->disconnect(this);
            c.live->abort();
            c.live->deleteLater();
        } else {
            c.socket->disconnect(this);
            c.socket->abort();
            c.socket->deleteLater();
        }
    }
}

void WebView::Accept() {
    while (QTcpSocket* socket = server_->nextPendingConnection()) {
        MakeRoom();
        const qint64 now = clock_.elapsed();
        connections_.push_back({socket, nullptr, now, now, false});
        // The head is peeked at where it arrives; a larger one is refused before it is whole.
        socket->setReadBufferSize(2 * kMaxRequestBytes);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { Read(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            Forget(socket);
            socket->deleteLater();
        });
        connect(socket, &QTcpSocket::bytesWritten, this, [this, socket] {
            const Connection* c = Find(socket);
            // Answered: the write side is closed once all is out; the peer sees the end.
            if (c && c->closing && socket->bytesToWrite() == 0 && socket->isValid())
                ::shutdown(static_cast<int>(socket->socketDescriptor()), SHUT_WR);
        });
        if (socket->bytesAvailable() > 0) Read(socket);
    }
}

void WebView::AcceptLive() {
    while (QWebSocket* live = liveServer_->nextPendingConnection()) {
        live->setParent(this);
        MakeRoom();
        const qint64 now = clock_.elapsed();
        connections_.push_back({nullptr, live, now, now, false});
        // Nothing a client sends is read; a large message is refused by the socket itself.
        live->setMaxAllowedIncomingFrameSize(kMaxRequestBytes);
        live->setMaxAllowedIncomingMessageSize(kMaxRequestBytes);
        connect(live, &QWebSocket::disconnected, this, [this, live] {
            Forget(live);
            live->deleteLater();
        });
        live->sendTextMessage(QString::fromUtf8(CurrentJson()));
    }
}

void WebView::Read(QTcpSocket* socket) {
    Connection* c = Find(socket);
    if (c == nullptr) return;
    if (c->closing) {
        socket->readAll();  // what a refused client still sends goes nowhere
        return;
    }
    c->activeMs = clock_.elapsed();
    const QByteArray peeked = socket->peek(socket->bytesAvailable());
    const qsizetype end = peeked.indexOf("\r\n\r\n");
    if (end < 0 ? peeked.size() > kMaxRequestBytes : end + 4 > kMaxRequestBytes) {
        Answer(socket, 431, "text/plain", "request too large\n");
        return;
    }
    if (end < 0) return;  // the rest of the head is still to come
    const Request r = ReadHead(peeked.left(end + 2));
    if (r.refusal != 0) {
        Answer(socket, r.refusal, "text/plain", Reason(r.refusal).toLower() + "\n", false,
               r.refusal == 405 ? "Allow: GET, HEAD\r\n" : QByteArray());
        return;
    }
    const bool head = r.method == "HEAD";
    if (r.path == "/live") {
        if (!r.upgrade || head) {
            Answer(socket, 426, "text/plain", "a WebSocket only\n", head, "Upgrade: websocket\r\n");
            return;
        }
        if (!r.key || !r.version13) {
            Answer(socket, 400, "text/plain", "not a WebSocket handshake\n");
            return;
        }
        // The handshake is still in the socket's buffer: Qt's WebSocket server reads it.
        Forget(socket);
        socket->disconnect(this);
        socket->setReadBufferSize(0);
        liveServer_->handleConnection(socket);
        return;
    }
    socket->read(end + 4);
    if (r.path == "/round.json") {
        Answer(socket, 200, "application/json", CurrentJson(), head,
               "Access-Control-Allow-Origin: *\r\n");
    } else if (r.path == "/") {
        Answer(socket, 200, "text/html; charset=utf-8",
               Resource(QStringLiteral(":/web/index.html")), head,
               "Content-Security-Policy: default-src 'self'; connect-src 'self'\r\n");
    } else if (r.path == "/page.css") {
        Answer(socket, 200, "text/css; charset=utf-8", Resource(QStringLiteral(":/web/page.css")),
               head);
    } else if (r.path == "/page.js") {
        Answer(socket, 200, "text/javascript; charset=utf-8",
               Resource(QStringLiteral(":/web/page.js")), head);
    } else {
        Answer(socket, 404, "text/plain", "not found\n", head);
    }
}

void WebView::Answer(QTcpSocket* socket, int status, const QByteArray& type, const QByteArray& body,
                     bool headOnly, const QByteArray& extraHeaders) {
    Connection* c = Find(socket);
    if (c == nullptr) return;
    // One request per connection: the answer ends it.
    c->closing = true;
    c->activeMs = clock_.elapsed();
    QByteArray out = "HTTP/1.1 " + QByteArray::number(status) + ' ' + Reason(status) + "\r\n";
    out += "Content-Type: " + type + "\r\n";
    out += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    out += "Cache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\n";
    out += extraHeaders;
    out += "Connection: close\r\n\r\n";
    if (!headOnly) out += body;
    socket->write(out);
    socket->flush();
    if (socket->bytesToWrite() == 0)
        ::shutdown(static_cast<int>(socket->socketDescriptor()), SHUT_WR);
    socket->readAll();
}

void WebView::Sweep() {
    const qint64 now = clock_.elapsed();
    std::vector<QTcpSocket*> late;
    std::vector<QTcpSocket*> stale;
    for (const Connection& c : connections_) {
        if (c.socket == nullptr) continue;
        if (c.closing && now - c.activeMs > kClosingTimeoutMs) stale.push_back(c.socket);
        if (!c.closing && now - c.openedMs > kHeadTimeoutMs) late.push_back(c.socket);
    }
    for (QTcpSocket* socket : late) Answer(socket, 408, "text/plain", "too slow\n");
    for (QTcpSocket* socket : stale) {
        Forget(socket);
        socket->disconnect(this);
        socket->abort();
        socket->deleteLater();
    }
    // The program's language may have changed: the page follows.
    Changed();
}

}  // namespace zebbo
