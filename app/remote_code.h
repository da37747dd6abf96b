// The remote's code on the host's screen: a window with the QR code of the page's address, the
// code in its fragment, and the address as text for a phone that cannot scan. It shows on the
// host's screen alone (never the audience window, never the web view), at start and after
// "New remote code…".
#pragma once

#include <QHostAddress>
#include <QImage>
#include <QString>
#include <QWidget>

class QLabel;

namespace zebbo {

class RemoteControl;

// The address a phone on the same network opens: http://ADDRESS:PORT/host#CODE. bind is the
// address the web view listens on; for a wildcard, this machine's first address on a
// network (none: 127.0.0.1).
QString RemoteAddress(const QHostAddress& bind, quint16 port, const QByteArray& code);

// The QR code of text, each module scale pixels square with a quiet zone of four modules;
// a null image when it cannot be made.
QImage QrImage(const QString& text, int scale);

class RemoteCodeWindow : public QWidget {
    Q_OBJECT
  public:
    RemoteCodeWindow(RemoteControl& remote, QHostAddress bind, quint16 port,
                     QWidget* parent = nullptr);
    // The code changed: the window shows the new one.
    void Refresh();
    QString Address() const;

  private:
    RemoteControl& remote_;
    QHostAddress bind_;
    quint16 port_;
    QLabel* qr_;
    QLabel* address_;
};

}  // namespace zebbo
