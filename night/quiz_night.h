// What a quiz night adds beside the host's window: the audience window for the room (toggled
// with F11 from the host's window or from itself; Page Down and Page Up in it ask for a Reset)
// and the buzzer on the first press of each round. Both are views of the round; neither
// changes it.
#pragma once

#include <QObject>
#include <QRect>
#include <memory>

#include "night/audience_window.h"
#include "night/buzzer.h"
#include "round/round.h"

class QScreen;
class QTimer;

namespace zebbo {

struct QuizNightOptions {
    bool audience = false;   // open the audience window at start
    int audienceScreen = 0;  // its screen, from 1; 0: the second screen, else beside
    bool sound = true;
};

class QuizNight : public QObject {
    Q_OBJECT
  public:
    // Shows `round` beside `hostWindow` (F11 there toggles the audience window); `tick` is the
    // host's timer, on whose ticks the windows follow the language. `output` plays the buzzer
    // (may be null: silent). All must outlive this object.
    QuizNight(QWidget* hostWindow, QTimer* tick, Round& round, const QuizNightOptions& options,
              SoundOutput* output);
    ~QuizNight() override;

    AudienceWindow* Audience() const { return audience_.get(); }
    // Shows the audience window where it was last shown (or, the first time, where the
    // options ask for), or hides it.
    void ToggleAudience();

  signals:
    void resetRequested();  // Page Down or Page Up in the audience window

  private:
    void PlaceAudience();
    void KeepFrameInside();

    QWidget* hostWindow_;
    Round& round_;
    QuizNightOptions options_;
    std::unique_ptr<AudienceWindow> audience_;
    Buzzer buzzer_;
    bool placed_ = false;
    QRect place_;  // where the window goes when it is not full screen
    bool fullScreen_ = false;
};

// Where the audience window goes (top-level geometry) when it is not full screen on a screen
// of its own: the largest stretch of `available` beside the main window's frame, left or
// right before above or below, when that is at least 320 by 240 pixels; otherwise the left
// two thirds of the screen, over the main window (the host hides it again with F11).
QRect AudienceBeside(const QRect& available, const QRect& mainFrame);

}  // namespace zebbo
