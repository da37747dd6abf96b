#include "dialogs/form_design.h"

#include <QElapsedTimer>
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

// The frame around a window as Qt knows it; none (null) until the window system has told. While
// a window manager is still taking a window in, Qt can report for a moment a frame of one pixel
// (the manager's frame window before it has its size): its margins are negative, and such a
// frame is taken for none.
QMargins FrameMargins(const QWidget* window) {
    const QRect outer = window->frameGeometry();
    const QRect inner = window->geometry();
    const QMargins frame{inner.left() - outer.left(), inner.top() - outer.top(),
                         outer.right() - inner.right(), outer.bottom() - inner.bottom()};
    if (frame.left() < 0 || frame.top() < 0 || frame.right() < 0 || frame.bottom() < 0) return {};
    return frame;
}

// Moves the window so that its frame (the given one) stands in the centre of the screen. A
// top-level window's position is its frame's, once the window system has told Qt the frame;
// until then Qt takes the position for the window's inside, so the inside is placed where it
// will sit in the frame.
void MoveCentred(QWidget* window, const QMargins& frame, bool frameKnown) {
    QScreen* screen = window->screen();
    if (screen == nullptr) screen = QGuiApplication::primaryScreen();
    if (screen == nullptr) return;
    QRect outer(QPoint(), window->size().grownBy(frame));
    outer.moveCenter(screen->availableGeometry().center());
    window->move(frameKnown ? outer.topLeft()
                            : outer.topLeft() + QPoint(frame.left(), frame.top()));
}

// Waits for the window system to frame a window that was centred before its frame was
// known, and centres it again with its real frame: again even when the frame is the one
// assumed, since the first placement could only guess how a position given before the frame
// existed is taken. The frame is announced without any event to the window, so it is looked
// for: every 10 ms for the first second, then every 100 ms, for half a minute at most. A
// window manager on a busy machine (or one still starting) can take seconds to frame a window,
// and Qt may learn the frame in steps (its size first, then where the window sits in it): the
// window is centred again at every change of the frame, until the frame has stayed the same
// for a few seconds. A user who moves the window meanwhile changes no frame and is not undone.
class FrameWatcher : public QTimer {
  public:
    explicit FrameWatcher(QWidget* window) : QTimer(window) {
        setObjectName(kName);
        setInterval(10);
        connect(this, &QTimer::timeout, this, [this, window] {
            const QMargins frame = FrameMargins(window);
            ++looks_;
            if (looks_ == kQuickLooks) setInterval(100);
            if (!frame.isNull() && frame != placedWith_) {
                placedWith_ = frame;
                lastFrame = frame;
                steady_.start();
                if (!window->isMaximized() && !window->isFullScreen())
                    MoveCentred(window, frame, true);
            }
            const bool settled = steady_.isValid() && steady_.elapsed() >= kSettledMs;
            if (settled || looks_ >= kLooks) {  // or a platform without frames
                stop();
                deleteLater();
            }
        });
        start();
    }

    static constexpr const char* kName = "frameWatcher";

  private:
    static constexpr int kQuickLooks = 100;           // the first second
    static constexpr int kLooks = kQuickLooks + 290;  // thirty seconds at most
    static constexpr qint64 kSettledMs = 5000;
    int looks_ = 0;
    QMargins placedWith_;   // the frame the window was last centred with
    QElapsedTimer steady_;  // since the frame last changed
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
    const bool frameKnown = !frame.isNull();
    if (!frameKnown) {
        // Not framed yet (the first showing): assume the frame last seen, and place the
        // window again once the window system has put its own frame around it.
        frame = lastFrame;
        if (window->findChild<QTimer*>(FrameWatcher::kName, Qt::FindDirectChildrenOnly) ==
            nullptr) {
            new FrameWatcher(window);
        }
    }
    MoveCentred(window, frame, frameKnown);
}

}  // namespace zebbo
