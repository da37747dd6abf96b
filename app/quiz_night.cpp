/*
 * Ties the audience window and the buzzer to the main window's ranking signals, and decides where
 * the audience window appears. Ranked presses go from the main window to both; clearing goes to
 * the audience window, whose reset request travels back to the main window. Placement is worked
 * out once, at the first showing, and later toggles reuse it along with the full-screen choice.
 */
#include "app/quiz_night.h"

#include <QGuiApplication>
#include <QScreen>
#include <QShortcut>
#include <cstdio>

#include "app/zebbomain.h"

namespace zebbo {

QRect AudienceBeside(const QRect& available, const QRect& mainFrame) {
    // QRect::right() and bottom() name the last pixel inside, hence the + 1 where a stretch starts
    // beyond the frame. With a 1920 by 1080 screen at 0,0 and an 800 by 600 frame at 100,100, the
    // right stretch starts at 904 and is 1016 wide, the lower one is 376 high, and the other two
    // are 96 pixels thin and drop out; the right one wins by area.
    const int gap = 4;
    const QRect candidates[] = {
        {available.left(), available.top(), mainFrame.left() - gap - available.left(),
         available.height()},
        {mainFrame.right() + 1 + gap, available.top(), available.right() - mainFrame.right() - gap,
         available.height()},
        {available.left(), available.top(), available.width(),
         mainFrame.top() - gap - available.top()},
        {available.left(), mainFrame.bottom() + 1 + gap, available.width(),
         available.bottom() - mainFrame.bottom() - gap},
    };
    const QRect* best = nullptr;
    for (const QRect& c : candidates) {
        if (c.width() < 320 || c.height() < 240) continue;
        // The comparison is strict, so of two equal areas the earlier in the list stays.
        if (!best || c.width() * c.height() > best->width() * best->height()) best = &c;
    }
    if (best) return *best;
    return {available.left(), available.top(), available.width() * 2 / 3, available.height()};
}

QuizNight::QuizNight(TForm1* mainWindow, const QuizNightOptions& options, SoundOutput* output)
    : mainWindow_(mainWindow),
      options_(options),
      audience_(std::make_unique<AudienceWindow>()),
      buzzer_(output, options.sound) {
    AudienceWindow* audience = audience_.get();
    connect(mainWindow, &TForm1::pressesRanked, audience, &AudienceWindow::Enter);
    connect(mainWindow, &TForm1::pressesRanked, this,
            [this](const std::vector<RankedPress>& presses) { buzzer_.Ranked(presses); });
    connect(mainWindow, &TForm1::rankingCleared, audience, &AudienceWindow::Clear);
    // Queued as the controller's own ticks are, so the window follows inside modal dialogs.
    connect(mainWindow->Timer1, &QTimer::timeout, audience, &AudienceWindow::Refresh,
            Qt::QueuedConnection);
    connect(audience, &AudienceWindow::resetRequested, mainWindow, &TForm1::ResetButtonClick);
    connect(audience, &AudienceWindow::toggleRequested, this, &QuizNight::ToggleAudience);
    // This shortcut works while the main window is active; the audience window sends
    // toggleRequested for its own key.
    auto* toggle = new QShortcut(QKeySequence(Qt::Key_F11), mainWindow);
    connect(toggle, &QShortcut::activated, this, &QuizNight::ToggleAudience);
    if (options.audience) ToggleAudience();
}

QuizNight::~QuizNight() = default;

void QuizNight::ToggleAudience() {
    if (audience_->isVisible()) {
        audience_->hide();
        return;
    }
    if (!placed_) PlaceAudience();
    if (fullScreen_)
        audience_->showFullScreen();
    else
        audience_->showNormal();
}

void QuizNight::PlaceAudience() {
    // Set before the early return, so even a start without screens counts as placed and is not
    // tried again.
    placed_ = true;
    const QList<QScreen*> screens = QGuiApplication::screens();
    if (screens.isEmpty()) return;
    QScreen* own = nullptr;
    if (options_.audienceScreen > 0) {
        if (options_.audienceScreen <= screens.size()) {
            own = screens[options_.audienceScreen - 1];
        } else {
            // Asking for screen 3 when there are 2 leaves own null, so the choice falls through to
            // the first screen that doesn't hold the main window.
            std::fprintf(stderr,
                         "zebborank: there is no screen %d (%d found); the audience "
                         "window goes to its usual place\n",
                         options_.audienceScreen, static_cast<int>(screens.size()));
        }
    }
    QScreen* mainScreen = mainWindow_->screen();
    if (!own && screens.size() >= 2)
        for (QScreen* screen : screens)
            if (screen != mainScreen) {
                own = screen;
                break;
            }
    if (own) {
        fullScreen_ = true;
        // The geometry puts the window on the chosen screen first; ToggleAudience then fills that
        // screen with showFullScreen().
        audience_->setGeometry(own->geometry());
        return;
    }
    QScreen* screen = mainScreen ? mainScreen : screens.first();
    const QRect place = AudienceBeside(screen->availableGeometry(), mainWindow_->frameGeometry());
    // The window system adds a frame around the window; leave room for the one the main
    // window got.
    const QSize frame = mainWindow_->frameGeometry().size() - mainWindow_->size();
    // resize() takes the size without the frame while move() places the frame's corner, so only
    // the size is reduced.
    audience_->resize(place.size() - frame);
    audience_->move(place.topLeft());
}

}  // namespace zebbo
