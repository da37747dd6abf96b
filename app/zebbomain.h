// The main window: the ranking list, the 50 ms controller that runs the whole program,
// and the window's commands.
#pragma once

#include <QMainWindow>
#include <QTimer>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "round/round.h"
#include "ui_zebbomain.h"

namespace zebbo {
class SearchThread;
class TSetupScreen;
class TWelcomeForm;
class THelpForm;
}  // namespace zebbo
using zebbo::THelpForm;
using zebbo::TSetupScreen;
using zebbo::TWelcomeForm;

// The four windows of the program, created once at start and kept until the end.
class TForm1;
extern TForm1* Form1;
extern TSetupScreen* SetupScreen;
extern TWelcomeForm* WelcomeForm;
extern THelpForm* HelpForm;

// The scanner, created on the first successful connection test and destroyed only by Stop.
extern zebbo::SearchThread* scannerThread;
// The text of ReactionText: the caption word and one entry per ranked press.
extern std::string reactionLine;

// The main window is the round's controller (it hands the round the scanner's reports and the
// host's Reset) and one of its views (the list, the reaction line and the red line). The round
// itself is the program's (app/program.cpp creates it and wires it to every view).
class TForm1 : public QMainWindow, public Ui::TForm1, private zebbo::RoundObserver {
    Q_OBJECT
  public:
    explicit TForm1(zebbo::Round& round, QWidget* parent = nullptr);
    ~TForm1() override;

    QTimer* Timer1;
    // The red line over the bottom of the list while the bus does not work (hidden when it
    // does); follows busState on every tick of the running state.
    QLabel* BusFaultLine = nullptr;
    // The device file behind COM<port>, for the connection failure box's details; unset or
    // "" where there is none (the simulated controller).
    std::function<std::string(int port)> devicePathOf;

    // The round the window runs; the other views observe it (app/program.cpp wires them).
    zebbo::Round& CurrentRound() { return round_; }
    // Puts the host's panel under the list (and the strip), where the window keeps its size.
    void AddHostPanel(QWidget* panel);

  signals:
    void closed();             // the window was closed: the program ends
    void configurationRead();  // a start-up pass has read config.txt into ButtonTable

  public slots:
    void Timer1Timer();
    void ResetButtonClick();
    // Space: the host has read the question and opens the buttons (with "open after reading").
    void OpenButtons();
    // While paused (the roll call) no press enters the round: the scanner is told that every
    // button is shown, so it scans on without reports.
    void PauseRanking(bool paused);
    void SetupMenuClick();
    void StopMenuClick();
    void HelpMenuClick();

  protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

  private:
    void StartPass();                    // state 0
    void WelcomeTick();                  // state 1
    void ConnectionTest();               // state 2
    void RunningTick();                  // state 3
    void ShowBusState();                 // the round and the red line follow busState
    std::int32_t shownBusState_ = 0;     // kBusWorking
    std::int32_t shownBusLanguage_ = 0;  // the language of the red line's text
    void StopProgram();                  // state 99
    void LearnEcho();
    void RankPresses();
    void NoteUnreadPresses();
    void Blink();
    void ClearRanking(bool nextQuestion);
    void StartRound(bool nextQuestion);  // a new round begins now
    // The one place that tells the scanner which buttons the round has shown (all of them
    // while the ranking is paused).
    void HandShownMaskToScanner();
    std::int32_t unreadPressesSeen_ = 0;
    void PlacesEntered(const zebbo::Round& round, std::size_t first) override;
    void QuestionChanged(const zebbo::Round& round) override;
    void MarkEntries();  // false starts and teams ruled wrong: a quiet grey, why in the hint
    void SetReactionText(const std::string& text);
    int ShowConnectionFailure();

    bool placed_ = false;
    bool rankingPaused_ = false;
    zebbo::Round& round_;
};

// Stops the scanner, if one runs, and waits for its thread to end: every end of the program
// goes through here first, since the scanner drives objects that the end destroys.
void StopScannerThread();

// Creates the four windows in the program's order (main window first); the main window runs
// `round`, which must outlive them.
void CreateProgramWindows(zebbo::Round& round);
// Destroys them again (tests; the program keeps them until it ends).
void DestroyProgramWindows();
