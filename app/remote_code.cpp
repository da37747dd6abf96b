/*
 * Builds the address a phone opens to become the host's remote, and shows it as a QR code and as
 * text. RemoteAddress turns the bind address, port and current code into one string, QrImage draws
 * it, and Refresh puts both into the window. The code is read from the RemoteControl at each
 * refresh, so that object must outlive the window.
 */
#include "app/remote_code.h"

#include <qrencode.h>

#include <QLabel>
#include <QNetworkInterface>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>
#include <memory>

#include "web/remote_control.h"

namespace zebbo {

QString RemoteAddress(const QHostAddress& bind, quint16 port, const QByteArray& code) {
    QHostAddress address = bind;
    // A wildcard bind address says where to listen, not where to connect, so the first IPv4
    // address of a running, non-loopback interface replaces it. If there is none, localhost
    // remains.
    if (bind == QHostAddress::AnyIPv4 || bind == QHostAddress::Any ||
        bind == QHostAddress::AnyIPv6 || bind.isNull()) {
        address = QHostAddress(QHostAddress::LocalHost);
        for (const QNetworkInterface& i : QNetworkInterface::allInterfaces()) {
            const auto flags = i.flags();
            if (!flags.testFlag(QNetworkInterface::IsUp) ||
                !flags.testFlag(QNetworkInterface::IsRunning) ||
                flags.testFlag(QNetworkInterface::IsLoopBack))
                continue;
            for (const QNetworkAddressEntry& e : i.addressEntries())
                if (e.ip().protocol() == QAbstractSocket::IPv4Protocol && !e.ip().isLoopback() &&
                    !e.ip().isLinkLocal()) {
                    address = e.ip();
                    // Leaves both loops at once, so the first match is kept.
                    goto found;
                }
        }
    }
found:
    // An IPv6 address contains colons itself; the brackets keep them apart from the one before the
    // port.
    const QString host = address.protocol() == QAbstractSocket::IPv6Protocol
                             ? QStringLiteral("[%1]").arg(address.toString())
                             : address.toString();
    // The code follows the #, a part that browsers keep to themselves and don't send in the page
    // request.
    return QStringLiteral("http://%1:%2/host#%3")
        .arg(host)
        .arg(port)
        .arg(QString::fromLatin1(code));
}

QImage QrImage(const QString& text, int scale) {
    const QByteArray utf8 = text.toUtf8();
    // Version 0 lets the library pick a symbol size that fits, and the final 1 keeps upper and
    // lower case distinct. The library allocates the result, so its own function must free it.
    const std::unique_ptr<QRcode, decltype(&QRcode_free)> qr(
        QRcode_encodeString(utf8.constData(), 0, QR_ECLEVEL_M, QR_MODE_8, 1), &QRcode_free);
    if (!qr) return {};
    // Scanners need a blank margin of four modules around the symbol. A symbol 25 modules wide at
    // scale 6 gives (25 + 8) * 6 = 198 pixels a side.
    constexpr int kQuiet = 4;
    const int side = (qr->width + 2 * kQuiet) * scale;
    QImage image(side, side, QImage::Format_RGB32);
    image.fill(Qt::white);
    for (int y = 0; y < qr->width; ++y)
        for (int x = 0; x < qr->width; ++x)
            if (qr->data[y * qr->width + x] & 1)
                for (int dy = 0; dy < scale; ++dy)
                    for (int dx = 0; dx < scale; ++dx)
                        image.setPixel((x + kQuiet) * scale + dx, (y + kQuiet) * scale + dy,
                                       qRgb(0, 0, 0));
    return image;
}

RemoteCodeWindow::RemoteCodeWindow(RemoteControl& remote, QHostAddress bind, quint16 port,
                                   QWidget* parent)
    : QWidget(parent, Qt::Window),
      remote_(remote),
      bind_(std::move(bind)),
      port_(port),
      qr_(new QLabel(this)),
      address_(new QLabel(this)) {
    setObjectName(QStringLiteral("RemoteCodeWindow"));
    setWindowTitle(QStringLiteral("Zebborank – the host's remote"));
    auto* layout = new QVBoxLayout(this);
    auto* intro = new QLabel(
        QStringLiteral("Scan with the host's phone (on the same network). Whoever has this code "
                       "rules the round: show it to nobody else."),
        this);
    intro->setWordWrap(true);
    layout->addWidget(intro);
    qr_->setAlignment(Qt::AlignCenter);
    layout->addWidget(qr_);
    address_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    address_->setAlignment(Qt::AlignCenter);
    layout->addWidget(address_);
    if (bind_.isLoopback())
        layout->addWidget(new QLabel(QStringLiteral("The web view listens on this computer "
                                                    "alone: start with --web-bind=0.0.0.0 for a "
                                                    "phone."),
                                     this));
    auto* fresh = new QPushButton(QStringLiteral("New remote code…"), this);
    fresh->setObjectName(QStringLiteral("newRemoteCode"));
    // The click only requests a new code; the labels change when Refresh() runs, which RunProgram
    // arranges through its codeChanged hook.
    connect(fresh, &QPushButton::clicked, this, [this] { remote_.NewCode(); });
    layout->addWidget(fresh);
    Refresh();
}

QString RemoteCodeWindow::Address() const {
    return RemoteAddress(bind_, port_, remote_.Code());
}

void RemoteCodeWindow::Refresh() {
    const QString address = Address();
    // If encoding fails the image is null and the picture goes blank, while the address below can
    // still be copied.
    qr_->setPixmap(QPixmap::fromImage(QrImage(address, 6)));
    address_->setText(address);
}

}  // namespace zebbo
