// The roll call in the program: the command in the main window's strip and F2 (in the main
// window and the audience window) start it, Escape or F2 ends it, and it ends by itself once
// every row with a team is ready (round/roll_call.h). While it runs the ranking is paused (the
// presses of the roll call enter no round). It shows its count and findings over the host's
// list and hands the same board to the round, from which the audience window and the web page
// show it in place of the ranking; while it runs the room sees one line with the count and the
// faults found so far, not every button not yet seen. When it ends, the result goes to the
// press log, one line per finding, and stays shown until Escape.
//
// During the night it watches the same drop counts: a button that drops out while held is
// noted once, in the press log and in the host's panel, and the round goes on.
#pragma once

#include <QObject>
#include <QStringList>
#include <functional>

#include "round/roll_call.h"
#include "round/round.h"

class QAction;
class QLabel;
class QTimer;
class QToolBar;
class QWidget;

namespace zebbo {

class AudienceWindow;
class HostPanel;
class PressLog;

class RollCallControl : public QObject {
    Q_OBJECT
  public:
    struct Wiring {
        QWidget* host = nullptr;             // the main window: F2 and Escape there
        QWidget* list = nullptr;             // the host's list: the roll call is shown over it
        QWidget* onTop = nullptr;            // kept over the roll call (the red fault line)
        QTimer* tick = nullptr;              // the host's timer drives it
        QToolBar* strip = nullptr;           // gets the command
        AudienceWindow* audience = nullptr;  // F2 and Escape there too (may be null)
        HostPanel* panel = nullptr;          // a flaky button's note (may be null)
        PressLog* log = nullptr;             // may be null
        // While paused, no press enters the round.
        std::function<void(bool paused)> pauseRanking;
    };
    RollCallControl(Round& round, Wiring wiring);
    ~RollCallControl() override;

    void Start();
    // Ends a running roll call (its result stays shown), or hides a result.
    void Stop();
    bool Running() const { return rollCall_.Running(); }
    bool Shown() const { return shown_; }
    // What the main window shows (tests): the heading and the findings, one a line.
    QString HostText() const;
    // The flaky buttons noted during the night, one after the other.
    QString NoteText() const { return notes_.join(QStringLiteral("   ")); }
    // One tick: the counts as the scanner published them now.
    void Tick();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void Finish();
    void Show();
    void FitLines();
    QStringList FindingLines() const;

    Round& round_;
    Wiring w_;
    QAction* command_;
    QStringList notes_;
    QWidget* panel_;
    QLabel* heading_;
    QLabel* lines_;
    RollCall rollCall_;
    FlakyWatch flaky_;
    bool shown_ = false;
};

}  // namespace zebbo
