// The frame a window manager put around a window, for tests that run on a virtual X screen
// with one (tests/support/with_window_manager.sh).
#pragma once

#include <QMargins>
#include <QProcess>
#include <QRegularExpression>
#include <QWidget>
#include <optional>

namespace zebbo::testing {

// The frame as the window manager announces it (_NET_FRAME_EXTENTS), asked of the X server
// itself: Qt's own idea of the frame can lag, and it is what the code under test uses.
inline std::optional<QMargins> FrameOf(const QWidget& window) {
    QProcess xprop;
    xprop.start(QStringLiteral("xprop"), {QStringLiteral("-id"), QString::number(window.winId()),
                                          QStringLiteral("_NET_FRAME_EXTENTS")});
    if (!xprop.waitForFinished(10000)) return std::nullopt;
    static const QRegularExpression kExtents(QStringLiteral("= (\\d+), (\\d+), (\\d+), (\\d+)"));
    const QRegularExpressionMatch m = kExtents.match(QString::fromLatin1(xprop.readAll()));
    if (!m.hasMatch()) return std::nullopt;
    return QMargins(m.captured(1).toInt(), m.captured(3).toInt(), m.captured(2).toInt(),
                    m.captured(4).toInt());
}

}  // namespace zebbo::testing
