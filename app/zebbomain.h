// The main window: the ranking list, the 50 ms controller that runs the whole program,
// and the window's commands.
#pragma once

#include <QMainWindow>
#include <QTimer>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/press_log.h"
#include "ui_zebbomain.h"

namespace zebbo {
class SearchThread;
class TSetupScreen;
class TWelcomeForm;
class THelpForm;
class PressLog;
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

class TForm1 : public QMainWindow, public Ui::TForm1 {
    Q_OBJECT
  public:
    explicit TForm1(QWidget* parent = nullptr);
    ~TForm1() override;

    QTimer* Timer1;
    // Where ranked presses are logged, when the program was started with a log.
    zebbo::PressLog* pressLog = nullptr;
    // The red line over the bottom of the list while the bus does not work (hidden when it
    // does); follows busState on every tick of the running state.
    QLabel* BusFaultLine = nullptr;
    // The device file behind COM<port>, for the connection failure box's details; unset or
    // "" where there is none (the simulated controller).
    std::function<std::string(int port)> devicePathOf;

  signals:
    void closed();             // the window was closed: the program ends
    void configurationRead();  // a start-up pass has read config.txt into ButtonTable
    // Windows beside this one follow the ranking through these two: the presses one tick
    // entered, in place order, and the clear of the ranking (Reset, Setup, a start-up pass).
    void pressesRanked(const std::vector<zebbo::RankedPress>& presses);
    void rankingCleared();

  public slots:
    void Timer1Timer();
    void ResetButtonClick();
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
    void ShowBusState();                 // the red line and the press log follow busState
    std::int32_t shownBusState_ = 0;     // kBusWorking
    std::int32_t shownBusLanguage_ = 0;  // the language of the red line's text
    void StopProgram();                  // state 99
    void LearnEcho();
    void RankPresses();
    void Blink();
    void ClearRanking();
    void SetReactionText(const std::string& text);
    int ShowConnectionFailure();

    bool placed_ = false;
};

// Stops the scanner, if one runs, and waits for its thread to end: every end of the program
// goes through here first, since the scanner drives objects that the end destroys.
void StopScannerThread();

// Creates the four windows in the program's order (main window first).
void CreateProgramWindows();
// Destroys them again (tests; the program keeps them until it ends).
void DestroyProgramWindows();
