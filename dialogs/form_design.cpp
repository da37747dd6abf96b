#include "dialogs/form_design.h"

#include <QEvent>
#include <QFont>
#include <QGuiApplication>
#include <QMargins>
#include <QScreen>
#include <QTimer>
#include <QVariant>
#include <QWidget>

#include "dialogs/colours.h"

namespace zebbo {

namespace {

void ApplyTo(QWidget* widget) {
    const QVariant pixelSize = widget->property("pixelSize");
    if (pixelSize.isValid()) {
        QFont font = widget->font();
        font.setPixelSize(pixelSize.toInt());
        widget->setFont(font);
    }
    const QVariant background = widget->property("backgroundColour");
    if (background.isValid()) SetBackground(widget, background.value<QColor>());
    const QVariant text = widget->property("textColour");
    if (text.isValid()) SetTextColour(widget, text.value<QColor>());
}

// The frame that the window system last put around one of the program's windows.
QMargins lastFrame;

QMargins FrameMargins(const QWidget* window) {
    const QRect outer = window->frameGeometry();
    const QRect inner = window->geometry();
    return {inner.left() - outer.left(), inner.top() - outer.top(), outer.right() - inner.right(),
            outer.bottom() - inner.bottom()};
}

void MoveCentred(QWidget* window, const QMargins& frame) {
    QScreen* screen = window->screen();
    if (screen == nullptr) screen = QGuiApplication::primaryScreen();
    if (screen == nullptr) return;
    QRect outer(QPoint(), window->size().grownBy(frame));
    outer.moveCenter(screen->availableGeometry().center());
    window->move(outer.topLeft());  // a top-level window's position is its frame's
}

// Waits for the window system to frame a window that was centred before its frame was
// known, and centres it again with its real frame if that differs from the one assumed. The
// frame is announced without any event to the window, so it is looked for a few times.
class FrameWatcher : public QTimer {
  public:
    FrameWatcher(QWidget* window, const QMargins& assumed) : QTimer(window) {
        setObjectName(kName);
        setInterval(10);
        connect(this, &QTimer::timeout, this, [this, window, assumed] {
            const QMargins frame = FrameMargins(window);
            if (frame.isNull() && ++looks_ < kLooks) return;
            stop();
            deleteLater();
            if (frame.isNull()) return;  // a platform without frames
            lastFrame = frame;
            if (frame != assumed) MoveCentred(window, frame);
        });
        start();
    }

    static constexpr const char* kName = "frameWatcher";

  private:
    static constexpr int kLooks = 300;  // three seconds at most: a busy window manager is slow
    int looks_ = 0;
};

}  // namespace

void InstallFontSubstitutions() {
    // The forms name the classic dialog face "MS Sans Serif". Liberation Sans has nearly its
    // widths, so captions fit their controls as designed; fontconfig alone would pick a
    // wider face (DejaVu Sans) and cut captions off.
    static const bool installed = [] {
        QFont::insertSubstitution(QStringLiteral("MS Sans Serif"),
                                  QStringLiteral("Liberation Sans"));
        return true;
    }();
    (void)installed;
}

void ApplyFormDesign(QWidget* form) {
    InstallFontSubstitutions();
    ApplyTo(form);
    for (QWidget* child : form->findChildren<QWidget*>()) ApplyTo(child);
}

void CentreOnScreen(QWidget* window) {
    QMargins frame = FrameMargins(window);
    if (frame.isNull()) {
        // Not framed yet (the first showing): assume the frame last seen, and place the
        // window again once the window system has put its own frame around it.
        frame = lastFrame;
        if (window->findChild<QTimer*>(FrameWatcher::kName, Qt::FindDirectChildrenOnly) ==
            nullptr) {
            new FrameWatcher(window, frame);
        }
    }
    MoveCentred(window, frame);
}

}  // namespace zebbo
