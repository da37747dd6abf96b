// The host's hands on the question: the keys in the main window and the audience window (Space
// opens the buttons, + right, - wrong, Ctrl+Z undo, S the scoreboard), the same as mouse
// buttons in a strip under the main window's list that can be hidden, the answer clock's tick
// and its sounds. It asks the round; the windows and the host's panel show what the round says.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>

#include "night/buzzer.h"
#include "round/round.h"

class QAction;
class QEvent;
class QKeyEvent;
class QWidget;
class QLabel;
class QMainWindow;
class QTimer;
class QToolBar;

namespace zebbo {

class AudienceWindow;
class HostPanel;

// What a key in the host's or the audience window asks of the question.
enum class QuestionKey : std::uint8_t { None, Open, Right, Wrong, Undo, Scores };

// The key's meaning: Space, B and . (a presenter's clicker) open; + and = right, - wrong (the
// keypad's too); Ctrl+Z undo; S the scoreboard. Other modifiers than the keypad's and Shift
// (for +) make it no key of the question's.
QuestionKey KeyOfQuestion(int key, Qt::KeyboardModifiers modifiers);

// The key of a key press (or of the shortcut check before it) in one of the two windows, or
// null: what the application-wide filters of the host's controls look at.
const QKeyEvent* KeyInWindows(QObject* watched, QEvent* event, const QWidget* host,
                              const QWidget* audience);

class QuestionControl : public QObject, public RoundObserver {
    Q_OBJECT
  public:
    struct Hooks {
        // Opens the buttons (the main window: it hands the scanner the round's new mask).
        std::function<void()> openButtons;
        // Moves the scores file aside and starts a new night; returns a message for the host.
        std::function<QString()> newNight;
    };

    // panel (may be null) shows the clock and the commands' messages.
    QuestionControl(QMainWindow* host, AudienceWindow* audience, HostPanel* panel, Round& round,
                    SoundOutput* output, bool sound, Hooks hooks);
    ~QuestionControl() override;

    QToolBar* Strip() const { return strip_; }

    void Do(QuestionKey key);
    void QuestionChanged(const Round& round) override;
    // A new question, or a start-up pass after the setup: the language may have changed.
    void RoundCleared(const Round& round) override {
        (void)round;
        ShowLabels();
    }
    // The clock's tick (every 100 ms while a clock runs; tests call it with their own time).
    void Tick(std::int32_t nowMs);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void Correct();
    void NewNight();
    void ShowLabels();

    QMainWindow* host_;
    AudienceWindow* audience_;
    HostPanel* panel_;
    Round& round_;
    SoundOutput* output_;
    bool sound_;
    Hooks hooks_;
    QToolBar* strip_;
    QTimer* clock_;
};

}  // namespace zebbo
