// The roll call in the program: the command in the main window's strip and F2 (in the main
// window and the audience window) start it, Escape or F2 ends it, and it ends by itself once
// every row with a team is ready (round/roll_call.h). While it runs the ranking is paused (the
// presses of the roll call enter no round), the main window shows the count and the findings
// over its list and the audience window in place of its ranking; when it ends, the result goes
// to the press log, one line per finding, and stays on both windows until Escape.
//
// During the night it watches the same drop counts: a button that drops out while held is
// noted once, in the press log and on the main window's status line (beside the question's),
// and the round goes on.
#pragma once

#include <QObject>
#include <QStringList>

#include "round/roll_call.h"

class QAction;
class QLabel;
class QToolBar;
class QWidget;
class TForm1;

namespace zebbo {

class AudienceWindow;
class PressLog;

class RollCallControl : public QObject {
    Q_OBJECT
  public:
    // host's timer drives it; strip gets the command and the note; audience and log may be null.
    RollCallControl(TForm1* host, AudienceWindow* audience, QToolBar* strip, PressLog* log);
    ~RollCallControl() override;

    void Start();
    // Ends a running roll call (its result stays shown), or hides a result.
    void Stop();
    bool Running() const { return rollCall_.Running(); }
    bool Shown() const { return shown_; }
    // What the main window shows (tests): the heading and the findings, one a line.
    QString HostText() const;
    QString NoteText() const;
    // One tick: the counts as the scanner published them now.
    void Tick();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void Finish();
    void Show();
    QStringList FindingLines() const;

    TForm1* host_;
    AudienceWindow* audience_;
    PressLog* log_;
    QAction* command_;
    QLabel* note_;
    QWidget* panel_;
    QLabel* heading_;
    QLabel* lines_;
    RollCall rollCall_;
    FlakyWatch flaky_;
    bool shown_ = false;
};

}  // namespace zebbo
