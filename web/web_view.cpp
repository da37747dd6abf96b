#include "web/web_view.h"

#include <sys/socket.h>

#include <QCryptographicHash>
#include <QFile>
#include <QHostInfo>
#include <QJsonDocument>
#include <QNetworkInterface>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <algorithm>
#include <cstdio>

#include "state/program_state.h"
#include "state/seams.h"
#include "web/remote_control.h"
#include "web/round_json.h"

// Q_INIT_RESOURCE declares a function in the global namespace, so it is called from here.
static void InitWebPage() {
    Q_INIT_RESOURCE(web_page);
}

namespace zebbo {
namespace {

constexpr int kSweepMs = 500;
constexpr QByteArrayView kCommandPath = "/host/command";
// An answered or refused connection whose peer neither reads nor closes.
constexpr int kClosingTimeoutMs = 5000;
// What a live client may send (pongs and a close, each at most 131 bytes as a control frame)
// fits many times over: the socket reads no further until the frames in it are taken.
constexpr qint64 kLiveReadBufferBytes = 1024;

// WebSocket opcodes and close codes.
constexpr unsigned char kOpText = 0x1;
constexpr unsigned char kOpClose = 0x8;
constexpr unsigned char kOpPong = 0xA;
constexpr unsigned char kFin = 0x80;
constexpr unsigned char kMasked = 0x80;
constexpr int kMaxControlPayload = 125;
constexpr quint16 kCloseNormal = 1000;
constexpr quint16 kCloseProtocolError = 1002;
constexpr quint16 kClosePolicy = 1008;
// The fixed text a WebSocket server appends to the client's key for its accept value.
constexpr QByteArrayView kWebSocketGuid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

// Milliseconds from then to now on the program's clock, which wraps: a difference, never a
// comparison of readings.
std::int32_t Since(std::int32_t then, std::int32_t now) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(now) -
                                     static_cast<std::uint32_t>(then));
}

QByteArray Reason(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 400:
            return "Bad Request";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 408:
            return "Request Timeout";
        case 413:
            return "Content Too Large";
        case 401:
            return "Unauthorized";
        case 409:
            return "Conflict";
        case 429:
            return "Too Many Requests";
        case 426:
            return "Upgrade Required";
        case 431:
            return "Request Header Fields Too Large";
        case 503:
            return "Service Unavailable";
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
    // A WebSocket's opening also needs Connection: Upgrade, a key of 16 bytes in base64 and
    // version 13.
    bool connectionUpgrade = false;
    QByteArray key;
    bool version13 = false;
    int hosts = 0;
    QByteArray host;  // as sent: a name or an address, and maybe a port
    int origins = 0;
    QByteArray origin;
    bool chunked = false;  // Transfer-Encoding: a body of unknown size
    int contentLengths = 0;
    QByteArray contentLength;  // as sent
    int codes = 0;             // X-Zebbo-Token: the remote's code
    QByteArray code;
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
        if (name == "transfer-encoding") r.chunked = true;
        if (name == "content-length") {
            ++r.contentLengths;
            r.contentLength = value;
        }
        if (name == "x-zebbo-token") {
            ++r.codes;
            r.code = value;
        }
        const auto listed = [&value](QByteArrayView token) {
            for (const QByteArray& item : value.split(','))
                if (item.trimmed().toLower() == token) return true;
            return false;
        };
        if (name == "upgrade" && listed("websocket")) r.upgrade = true;
        if (name == "connection" && listed("upgrade")) r.connectionUpgrade = true;
        if (name == "sec-websocket-key") r.key = value;
        if (name == "sec-websocket-version" && value == "13") r.version13 = true;
        if (name == "host") {
            ++r.hosts;
            r.host = value;
        }
        if (name == "origin") {
            ++r.origins;
            r.origin = value;
        }
    }
    return r;
}

// A key is 16 random bytes in base64: 24 characters, the last two "=".
bool WebSocketKey(const QByteArray& key) {
    const auto decoded =
        QByteArray::fromBase64Encoding(key, QByteArray::AbortOnBase64DecodingErrors);
    return decoded && decoded.decoded.size() == 16 && decoded.decoded.toBase64() == key;
}

// Host's name (or address, without brackets) and port (0: none given); false when it is no
// host at all.
bool SplitHost(const QByteArray& text, QByteArray* name, int* port) {
    QByteArray rest;
    if (text.startsWith('[')) {
        const qsizetype close = text.indexOf(']');
        if (close < 0) return false;
        *name = text.mid(1, close - 1);
        rest = text.mid(close + 1);
    } else {
        const qsizetype colon = text.indexOf(':');
        *name = colon < 0 ? text : text.left(colon);
        rest = colon < 0 ? QByteArray() : text.mid(colon);
    }
    *port = 0;
    if (!rest.isEmpty()) {
        bool ok = false;
        *port = rest.startsWith(':') ? rest.mid(1).toInt(&ok) : 0;
        if (!ok || *port <= 0 || *port > 65535) return false;
    }
    if (name->endsWith('.')) name->chop(1);
    *name = name->toLower();
    return !name->isEmpty();
}

// One frame from the server: final, unmasked.
QByteArray Frame(unsigned char opcode, const QByteArray& payload) {
    QByteArray frame;
    frame += static_cast<char>(kFin | opcode);
    const qsizetype size = payload.size();
    if (size < 126) {
        frame += static_cast<char>(size);
    } else if (size < 65536) {
        frame += static_cast<char>(126);
        for (int shift = 8; shift >= 0; shift -= 8) frame += static_cast<char>(size >> shift);
    } else {
        frame += static_cast<char>(127);
        for (int shift = 56; shift >= 0; shift -= 8)
            frame += static_cast<char>(static_cast<quint64>(size) >> shift);
    }
    return frame + payload;
}

QByteArray CloseFrame(quint16 code) {
    QByteArray payload;
    payload += static_cast<char>(code >> 8);
    payload += static_cast<char>(code & 0xFF);
    return Frame(kOpClose, payload);
}

QByteArray Resource(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace

WebView::WebView(Round& round, QObject* parent)
    : QObject(parent), round_(round), server_(new QTcpServer(this)) {
    InitWebPage();
    // The listening socket's own queue: a burst of connections waits there, not here.
    server_->setMaxPendingConnections(kMaxConnections);
    connect(server_, &QTcpServer::pendingConnectionAvailable, this, &WebView::Accept);
    sweep_.setInterval(kSweepMs);
    connect(&sweep_, &QTimer::timeout, this, &WebView::Sweep);
    lastState_ = RoundState(round_, Settings.language);
    round_.AddObserver(this);
}

WebView::~WebView() {
    round_.RemoveObserver(this);
    for (Connection& c : connections_) {
        c.socket->disconnect(this);
        c.socket->abort();
    }
}

bool WebView::Listen(const QHostAddress& address, quint16 port, QString* error) {
    if (!server_->listen(address, port)) {
        if (error) *error = server_->errorString();
        return false;
    }
    // A wildcard (0.0.0.0, ::) names no machine: a page must use one of its addresses.
    const bool named = !address.isNull() && !address.isLoopback() &&
                       address != QHostAddress::AnyIPv4 && address != QHostAddress::AnyIPv6 &&
                       address != QHostAddress::Any;
    bindName_ = named ? address.toString().toLatin1().toLower() : QByteArray();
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
    return static_cast<int>(
        std::count_if(connections_.begin(), connections_.end(),
                      [](const Connection& c) { return c.live && !c.closing; }));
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
    const QByteArray frame = Frame(kOpText, CurrentJson());
    // A client dropped while the message goes out leaves the list at once: the clients are
    // gathered first.
    std::vector<QPointer<QTcpSocket>> clients;
    for (const Connection& c : connections_)
        if (c.live && !c.closing) clients.emplace_back(c.socket);
    for (const QPointer<QTcpSocket>& live : clients)
        if (!live.isNull()) Send(live, frame);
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
        if (c.socket == object) return &c;
    return nullptr;
}

void WebView::Forget(QObject* object) {
    connections_.erase(std::remove_if(connections_.begin(), connections_.end(),
                                      [object](const Connection& c) { return c.socket == object; }),
                       connections_.end());
}

void WebView::Drop(QTcpSocket* socket) {
    Forget(socket);
    socket->disconnect(this);
    socket->abort();
    socket->deleteLater();
}

bool WebView::Send(QTcpSocket* socket, const QByteArray& bytes) {
    socket->write(bytes);
    // A client that stopped reading: the others must not wait for it, nor the memory grow.
    if (socket->bytesToWrite() > kMaxBacklogBytes) {
        Drop(socket);
        return false;
    }
    return true;
}

bool WebView::MakeRoom() {
    while (static_cast<int>(connections_.size()) >= kMaxConnections) {
        // Answered ones first, then the request that has been coming longest; live viewers
        // keep their places (the room's page must not be thrown off by connections that never
        // finish their request).
        const auto rank = [](const Connection& c) { return c.closing ? 0 : c.live ? 2 : 1; };
        const std::int32_t now = MillisecondClock();
        const auto age = [now](const Connection& c) {
            return Since(c.closing ? c.activeMs : c.openedMs, now);
        };
        const auto first = std::min_element(connections_.begin(), connections_.end(),
                                            [&](const Connection& a, const Connection& b) {
                                                if (rank(a) != rank(b)) return rank(a) < rank(b);
                                                return age(a) > age(b);
                                            });
        if (rank(*first) == 2) return false;
        Drop(first->socket);
    }
    return true;
}

void WebView::Accept() {
    while (QTcpSocket* socket = server_->nextPendingConnection()) {
        if (!MakeRoom()) {
            // Every place is a live viewer's: this one is told so and closed; what the kernel
            // still holds for it is not ours to keep.
            const QByteArray body = "too many viewers\n";
            socket->write("HTTP/1.1 503 " + Reason(503) +
                          "\r\nContent-Type: text/plain\r\nContent-Length: " +
                          QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
            socket->flush();
            socket->abort();
            socket->deleteLater();
            continue;
        }
        const std::int32_t now = MillisecondClock();
        connections_.push_back({socket, false, now, now, false});
        // The head is peeked at where it arrives; a larger one is refused before it is whole.
        socket->setReadBufferSize(2 * kMaxRequestBytes);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { Read(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            Forget(socket);
            socket->deleteLater();
        });
        connect(socket, &QTcpSocket::bytesWritten, this, [this, socket] {
            const Connection* c = Find(socket);
            // Answered or closed: the write side is closed once all is out; the peer sees the
            // end.
            if (c && c->closing && socket->bytesToWrite() == 0 && socket->isValid())
                ::shutdown(static_cast<int>(socket->socketDescriptor()), SHUT_WR);
        });
        if (socket->bytesAvailable() > 0) Read(socket);
    }
}

bool WebView::KnownHost(const QByteArray& name) const {
    if (name == "localhost" || (!bindName_.isEmpty() && name == bindName_)) return true;
    if (name == QHostInfo::localHostName().toLower().toLatin1()) return true;
    const QHostAddress address(QString::fromLatin1(name));
    if (address.isNull()) return false;
    if (address.isLoopback()) return true;
    const QList<QHostAddress> own = QNetworkInterface::allAddresses();
    return std::any_of(own.begin(), own.end(),
                       [&](const QHostAddress& a) { return a.isEqual(address); });
}

int WebView::CheckOrigin(const QByteArray& host, const QByteArray& origin, int origins) const {
    QByteArray name;
    int port = 0;
    // A name that a page of another site could give (its own, pointed at this machine), or
    // none: nothing is read.
    if (!SplitHost(host, &name, &port) || !KnownHost(name)) return 400;
    if (origins == 0) return 0;  // not a browser, or a browser's own navigation
    // A browser names the page that asks: only this service's own page may read.
    if (origins > 1 || !origin.toLower().startsWith("http://")) return 403;
    QByteArray originName;
    int originPort = 0;
    if (!SplitHost(origin.mid(7), &originName, &originPort)) return 403;
    if (!KnownHost(originName) || (originPort == 0 ? 80 : originPort) != (port == 0 ? 80 : port))
        return 403;
    return 0;
}

void WebView::Read(QTcpSocket* socket) {
    Connection* c = Find(socket);
    if (c == nullptr) return;
    if (c->closing) {
        socket->readAll();  // what a refused client still sends goes nowhere
        return;
    }
    c->activeMs = MillisecondClock();
    if (c->live) {
        ReadFrames(socket);
        return;
    }
    const QByteArray peeked = socket->peek(socket->bytesAvailable());
    const qsizetype end = peeked.indexOf("\r\n\r\n");
    if (end < 0 ? peeked.size() > kMaxRequestBytes : end + 4 > kMaxRequestBytes) {
        Answer(socket, 431, "text/plain", "request too large\n");
        return;
    }
    if (end < 0) return;  // the rest of the head is still to come
    Request r = ReadHead(peeked.left(end + 2));
    // Only the remote's command has a body, a small one; nothing else here takes one.
    const bool command = remote_ != nullptr && r.path == kCommandPath;
    qint64 bodyBytes = 0;
    if (r.refusal == 0) {
        bool number = false;
        bodyBytes = r.contentLengths == 0 ? 0 : r.contentLength.toLongLong(&number);
        const bool body = r.chunked || (r.contentLengths > 0 && r.contentLength != "0");
        if (command) {
            if (r.method != "POST")
                r.refusal = 405;
            else if (r.chunked || (number && bodyBytes > RemoteControl::kMaxCommandBytes))
                r.refusal = 413;
            else if (r.contentLengths != 1 || !number || bodyBytes < 0)
                r.refusal = 400;
        } else if (body) {
            r.refusal = 413;
        } else if (r.method != "GET" && r.method != "HEAD") {
            r.refusal = 405;
        }
    }
    if (r.refusal != 0) {
        Answer(socket, r.refusal, "text/plain", Reason(r.refusal).toLower() + "\n", false,
               r.refusal != 405 ? QByteArray()
               : command        ? QByteArray("Allow: POST\r\n")
                                : QByteArray("Allow: GET, HEAD\r\n"));
        return;
    }
    const bool head = r.method == "HEAD";
    if (r.hosts != 1) {
        Answer(socket, 400, "text/plain", "one Host, naming this machine\n", head);
        return;
    }
    if (const int refusal = CheckOrigin(r.host, r.origin, r.origins)) {
        Answer(socket, refusal, "text/plain",
               refusal == 400 ? "the Host is not this machine\n" : "another site's page\n", head);
        return;
    }
    if (command) {
        if (peeked.size() < end + 4 + bodyBytes) return;  // the body is still to come
        socket->read(end + 4);
        Command(socket, r.host, r.origin, r.origins, r.query, r.code, r.codes,
                socket->read(bodyBytes));
        return;
    }
    socket->read(end + 4);
    if (r.path == "/live") {
        if (!r.upgrade || head) {
            Answer(socket, 426, "text/plain", "a WebSocket only\n", head, "Upgrade: websocket\r\n");
            return;
        }
        if (!r.connectionUpgrade || !WebSocketKey(r.key) || !r.version13) {
            Answer(socket, 400, "text/plain", "not a WebSocket handshake\n");
            return;
        }
        OpenLive(socket, r.key);
        return;
    }
    if (r.path == "/round.json") {
        Answer(socket, 200, "application/json", CurrentJson(), head);
    } else if (r.path == "/") {
        Answer(socket, 200, "text/html; charset=utf-8",
               Resource(QStringLiteral(":/web/index.html")), head,
               "Content-Security-Policy: default-src 'self'; connect-src 'self'\r\n");
    } else if (r.path == "/page.css") {
        Answer(socket, 200, "text/css; charset=utf-8", Resource(QStringLiteral(":/web/page.css")),
               head);
    } else if (remote_ != nullptr &&
               (r.path == "/host" || r.path == "/host.js" || r.path == "/host.css")) {
        // The page holds the code in its fragment: it is sent nowhere else, not even as the
        // Referer of what it asks for.
        const QByteArray type = r.path == "/host"      ? "text/html; charset=utf-8"
                                : r.path == "/host.js" ? "text/javascript; charset=utf-8"
                                                       : "text/css; charset=utf-8";
        const QString file = r.path == "/host"
                                 ? QStringLiteral(":/web/host.html")
                                 : QStringLiteral(":/web") + QString::fromLatin1(r.path);
        Answer(socket, 200, type, Resource(file), head,
               "Content-Security-Policy: default-src 'self'; connect-src 'self'; "
               "frame-ancestors 'none'\r\nReferrer-Policy: no-referrer\r\n"
               "X-Frame-Options: DENY\r\n");
    } else if (r.path == "/page.js") {
        Answer(socket, 200, "text/javascript; charset=utf-8",
               Resource(QStringLiteral(":/web/page.js")), head);
    } else {
        Answer(socket, 404, "text/plain", "not found\n", head);
    }
}

void WebView::Command(QTcpSocket* socket, const QByteArray& host, const QByteArray& origin,
                      int origins, const QByteArray& query, const QByteArray& code, int codes,
                      const QByteArray& body) {
    const auto refuse = [this, socket](int status, const QString& message) {
        const QJsonObject answer{{QStringLiteral("ok"), status == 200},
                                 {QStringLiteral("message"), message}};
        Answer(socket, status, "application/json",
               QJsonDocument(answer).toJson(QJsonDocument::Compact));
    };
    // Only the page's own origin commands: a browser names it in Origin, and it must be the
    // very host and port this request was sent to (no other name of this machine, no other
    // site). No CORS: another origin's request is refused before it gets here.
    QByteArray name, originName;
    int port = 0, originPort = 0;
    if (origins != 1 || !origin.toLower().startsWith("http://") ||
        !SplitHost(origin.mid(7), &originName, &originPort) || !SplitHost(host, &name, &port) ||
        originName != name || (originPort == 0 ? 80 : originPort) != (port == 0 ? 80 : port)) {
        refuse(403, QStringLiteral("commands come from this service's own page only"));
        return;
    }
    // The code travels in a header alone: one in the address would be in every log.
    if (!query.isEmpty()) {
        refuse(400, QStringLiteral("a command has no query"));
        return;
    }
    const std::int32_t now = MillisecondClock();
    const RemoteControl::Answer admitted = remote_->Admit(code, codes, socket->peerAddress(), now);
    if (admitted.status != 200) {
        refuse(admitted.status, admitted.message);
        return;
    }
    const RemoteControl::Answer done = remote_->Execute(body, now);
    refuse(done.status, done.message);
}

void WebView::OpenLive(QTcpSocket* socket, const QByteArray& key) {
    // A change not yet sent goes out to the others first: were this client live already, it
    // would get that message and then the same one again as its first.
    if (scheduled_) Publish();
    Connection* c = Find(socket);
    c->live = true;
    socket->setReadBufferSize(kLiveReadBufferBytes);
    const QByteArray accept =
        QCryptographicHash::hash(key + kWebSocketGuid.toByteArray(), QCryptographicHash::Sha1)
            .toBase64();
    socket->write(
        "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Accept: " +
        accept + "\r\n\r\n");
    if (!Send(socket, Frame(kOpText, CurrentJson()))) return;
    if (socket->bytesAvailable() > 0) ReadFrames(socket);
}

void WebView::ReadFrames(QTcpSocket* socket) {
    // The feed only sends: a client may answer a ping (none is sent) and close, nothing else.
    // Every frame from a client is masked, or it is no browser's; control frames are whole and
    // at most 125 bytes, so a frame is taken only once all of it is here.
    for (;;) {
        const QByteArray peeked = socket->peek(2 + 4 + kMaxControlPayload);
        if (peeked.size() < 2) return;
        const auto b0 = static_cast<unsigned char>(peeked[0]);
        const auto b1 = static_cast<unsigned char>(peeked[1]);
        const unsigned char opcode = b0 & 0x0F;
        const int length = b1 & 0x7F;
        if ((b1 & kMasked) == 0 || (b0 & 0x70) != 0 || (b0 & kFin) == 0 ||
            length > kMaxControlPayload) {
            CloseLive(socket, kCloseProtocolError);
            return;
        }
        if (opcode != kOpPong && opcode != kOpClose) {
            CloseLive(socket, kClosePolicy);
            return;
        }
        if (peeked.size() < 2 + 4 + length) return;  // the rest is still to come
        socket->read(2 + 4 + length);
        if (opcode == kOpClose) {
            CloseLive(socket, kCloseNormal);
            return;
        }
    }
}

void WebView::CloseLive(QTcpSocket* socket, quint16 code) {
    Connection* c = Find(socket);
    if (c == nullptr) return;
    c->closing = true;
    c->activeMs = MillisecondClock();
    if (!Send(socket, CloseFrame(code))) return;
    socket->flush();
    if (socket->bytesToWrite() == 0)
        ::shutdown(static_cast<int>(socket->socketDescriptor()), SHUT_WR);
    socket->readAll();
}

void WebView::Answer(QTcpSocket* socket, int status, const QByteArray& type, const QByteArray& body,
                     bool headOnly, const QByteArray& extraHeaders) {
    Connection* c = Find(socket);
    if (c == nullptr) return;
    // One request per connection: the answer ends it.
    c->closing = true;
    c->activeMs = MillisecondClock();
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
    const std::int32_t now = MillisecondClock();
    std::vector<QTcpSocket*> late;
    std::vector<QTcpSocket*> stale;
    for (const Connection& c : connections_) {
        if (c.closing && Since(c.activeMs, now) > kClosingTimeoutMs) stale.push_back(c.socket);
        if (!c.closing && !c.live && Since(c.openedMs, now) > kHeadTimeoutMs)
            late.push_back(c.socket);
    }
    for (QTcpSocket* socket : late) Answer(socket, 408, "text/plain", "too slow\n");
    for (QTcpSocket* socket : stale) Drop(socket);
    // The program's language may have changed: the page follows.
    Changed();
}

}  // namespace zebbo
