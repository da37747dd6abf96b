// What a quiz night adds beside the main window: the audience window for the room (toggled
// with F11 from the main window or from itself, PageDown/PageUp reset from it) and the
// buzzer on the first press of each round. Both follow the main window's ranking; neither
// changes it.
#pragma once

#include <QObject>
#include <memory>

#include "app/audience_window.h"
#include "app/buzzer.h"

class TForm1;
class QScreen;

namespace zebbo {

struct QuizNightOptions {
    bool audience = false;   // open the audience window at start
    int audienceScreen = 0;  // its screen, from 1; 0: the second screen, else beside
    bool sound = true;
};

class QuizNight : public QObject {
    Q_OBJECT
  public:
    // `output` plays the buzzer (may be null: silent); it must outlive this object.
    QuizNight(TForm1* mainWindow, const QuizNightOptions& options, SoundOutput* output);
    ~QuizNight() override;

    AudienceWindow* Audience() const { return audience_.get(); }
    // Shows the audience window where it was last shown (or, the first time, where the
    // options ask for), or hides it.
    void ToggleAudience();

  private:
    void PlaceAudience();

    TForm1* mainWindow_;
    QuizNightOptions options_;
    std::unique_ptr<AudienceWindow> audience_;
    Buzzer buzzer_;
    bool placed_ = false;
    bool fullScreen_ = false;
};

// Where the audience window goes (top-level geometry) when it is not full screen on a screen
// of its own: the largest stretch of `available` beside the main window's frame, left or
// right before above or below, when that is at least 320 by 240 pixels; otherwise the left
// two thirds of the screen, over the main window (the host hides it again with F11).
QRect AudienceBeside(const QRect& available, const QRect& mainFrame);

}  // namespace zebbo
