#include "night/quiz_night.h"

#include <QGuiApplication>
#include <QScreen>
#include <QShortcut>
#include <QTimer>
#include <cstdio>

#include "state/seams.h"

namespace zebbo {

QRect AudienceBeside(const QRect& available, const QRect& mainFrame) {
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
        if (!best || c.width() * c.height() > best->width() * best->height()) best = &c;
    }
    if (best) return *best;
    return {available.left(), available.top(), available.width() * 2 / 3, available.height()};
}

QuizNight::QuizNight(QWidget* hostWindow, QTimer* tick, Round& round,
                     const QuizNightOptions& options, SoundOutput* output)
    : hostWindow_(hostWindow),
      round_(round),
      options_(options),
      audience_(std::make_unique<AudienceWindow>(round)),
      buzzer_(output, options.sound) {
    AudienceWindow* audience = audience_.get();
    round_.AddObserver(&buzzer_);
    // Queued as the controller's own ticks are, so the window follows inside modal dialogs.
    connect(tick, &QTimer::timeout, audience, &AudienceWindow::Refresh, Qt::QueuedConnection);
    connect(audience, &AudienceWindow::resetRequested, this, &QuizNight::resetRequested);
    connect(audience, &AudienceWindow::toggleRequested, this, &QuizNight::ToggleAudience);
    auto* toggle = new QShortcut(QKeySequence(Qt::Key_F11), hostWindow);
    connect(toggle, &QShortcut::activated, this, &QuizNight::ToggleAudience);
    if (options.audience) ToggleAudience();
}

QuizNight::~QuizNight() {
    round_.RemoveObserver(&buzzer_);
}

void QuizNight::ToggleAudience() {
    if (audience_->isVisible()) {
        audience_->hide();
        return;
    }
    if (!placed_) PlaceAudience();
    if (fullScreen_) {
        audience_->showFullScreen();
        return;
    }
    audience_->showNormal();
    // The window system frames the window some time after it is shown; the frame it gets
    // may be larger than the host window's. Once it is known, the frame, title bar and all,
    // goes inside the stretch chosen for it.
    for (const int ms : {150, 600})
        QTimer::singleShot(ms, audience_.get(), [this] { KeepFrameInside(); });
}

void QuizNight::KeepFrameInside() {
    if (!audience_->isVisible() || fullScreen_ || !place_.isValid()) return;
    const QRect frame = audience_->frameGeometry();
    if (place_.contains(frame)) return;
    const QSize border = frame.size() - audience_->size();
    audience_->resize(place_.size() - border);
    audience_->move(place_.topLeft());
}

void QuizNight::PlaceAudience() {
    placed_ = true;
    const QList<QScreen*> screens = QGuiApplication::screens();
    if (screens.isEmpty()) return;
    QScreen* own = nullptr;
    if (options_.audienceScreen > 0) {
        if (options_.audienceScreen <= screens.size()) {
            own = screens[options_.audienceScreen - 1];
        } else {
            std::fprintf(stderr,
                         "%s: there is no screen %d (%d found); the audience "
                         "window goes to its usual place\n",
                         ProgramName(), options_.audienceScreen, static_cast<int>(screens.size()));
        }
    }
    QScreen* mainScreen = hostWindow_->screen();
    if (!own && screens.size() >= 2)
        for (QScreen* screen : screens)
            if (screen != mainScreen) {
                own = screen;
                break;
            }
    if (own) {
        fullScreen_ = true;
        audience_->setGeometry(own->geometry());
        return;
    }
    QScreen* screen = mainScreen ? mainScreen : screens.first();
    place_ = AudienceBeside(screen->availableGeometry(), hostWindow_->frameGeometry());
    // The window system adds a frame around the window; leave room for the one the host's
    // window got (checked again once the audience window has its own).
    const QSize frame = hostWindow_->frameGeometry().size() - hostWindow_->size();
    audience_->resize(place_.size() - frame);
    audience_->move(place_.topLeft());
}

}  // namespace zebbo
