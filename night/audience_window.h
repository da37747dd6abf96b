// The audience window: who was first, readable from the back of the room on a projector. It
// renders the screen model (round/screen_model.h) and decides nothing itself: the headline
// with the question's number, the first team big, the teams after it below with their times
// after the first press and their marks (tie, wrong, the one that answers on a band with the
// clock beside it), the notices under the ranking, the scoreboard, the roll call, the line at
// rest and the red band across the top, which keeps its room when there is no fault, so
// nothing moves when a fault comes or goes.
#pragma once

#include <QLabel>
#include <QStringList>
#include <QWidget>
#include <array>
#include <cstdint>
#include <vector>

#include "round/round.h"
#include "round/screen_model.h"

namespace zebbo {

class FitGroup;

// A label whose text is as large as its box allows, up to maxPixels, and is never cut: a
// longer text gets a smaller font. Its own size never depends on its text. Labels in one
// FitGroup share one size: the largest at which every one of their texts fits.
class FittedLabel : public QLabel {
  public:
    explicit FittedLabel(QWidget* parent = nullptr, int maxPixels = 1000);
    void SetFittedText(const QString& text);
    // Whether the text, in the font it got, fits the box whole (tests).
    bool TextFits() const;
    // The largest pixel size at which the text fits the box (0 without text or box).
    int PixelsToFit() const;
    void JoinGroup(FitGroup* group);

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    friend class FitGroup;
    void Fit();
    void ApplyPixels(int pixels);
    int maxPixels_;
    FitGroup* group_ = nullptr;
};

// Labels that show one size of text together, such as the cells of the ranking's rows: a
// long team name makes all of them smaller, not only its own row.
class FitGroup {
  public:
    void Add(FittedLabel* label) { members_.push_back(label); }
    void Refit();

  private:
    std::vector<FittedLabel*> members_;
    bool fitting_ = false;
};

class AudienceWindow : public QWidget, public RoundObserver {
    Q_OBJECT
  public:
    // The presses below the first that have a row of their own; further ones are counted.
    static constexpr int kFollowingRows = 6;

    // Shows `round`, which must outlive the window (the window registers itself with it).
    explicit AudienceWindow(Round& round, QWidget* parent = nullptr);
    ~AudienceWindow() override;

    struct PlaceRow {
        QWidget* row;
        FittedLabel* place;  // " 2:" among the presses of the round
        FittedLabel* name;
        FittedLabel* time;   // "1,3 S" after the first press, as the reaction line writes it
        FittedLabel* mark;   // tie
        FittedLabel* clock;  // the answer clock, beside the team that answers
    };

    // At rest: the program's name and the line that says whether the buttons are ready.
    FittedLabel* ProgramName;
    FittedLabel* ReadyText;
    // The first press: its place, its team's name and its mark.
    FittedLabel* FirstPlace;
    FittedLabel* FirstName;
    FittedLabel* FirstMark;
    QWidget* FirstRow;
    std::array<PlaceRow, kFollowingRows> Rows{};
    FittedLabel* MoreText;  // the number of presses without a row
    // The notices that still hold ("te vroeg: ...", "valse start: ...", a press that could not
    // be read), under the ranking, at rest too.
    FittedLabel* FalseStarts;
    FittedLabel* BusText;  // a bus fault, in the band across the top
    // The headline (whose turn it is, that the host still reads, ...), the question's number,
    // and the answer clock's whole seconds left, large beside the first team when it answers.
    FittedLabel* QuestionText;
    FittedLabel* QuestionNumber;
    FittedLabel* ClockText;
    // The scoreboard: the totals, highest first, the leader highlighted.
    static constexpr int kScoreRows = 10;
    struct ScoreRow {
        QWidget* row;
        FittedLabel* name;
        FittedLabel* joker;  // the mark of a joker on the round
        FittedLabel* round;  // the points in the current round
        FittedLabel* total;
    };
    ScoreRow ScoreHeadings{};  // above the rows while a round runs: the columns' names
    FittedLabel* ScoresTitle;
    std::array<ScoreRow, kScoreRows> ScoreRows{};
    bool ShowsScores() const;
    // The clock's text at nowMs (the question's timer calls it).
    void ShowClock(std::int32_t nowMs);
    // What the window shows now.
    const ScreenModel& Shown() const { return shown_; }

    // The roll call, in place of the ranking and the scores while it is shown: its count
    // ("17 / 20 ready") and its findings by team, one a row, in the order given.
    static constexpr int kRollCallRows = 10;
    FittedLabel* RollCallHeading;
    std::array<FittedLabel*, kRollCallRows> RollCallRows{};
    bool ShowsRollCall() const { return shown_.stage == ScreenModel::Stage::RollCall; }

    // The band across the top shows a fault (tests).
    bool ShowsFault() const { return !BusText->text().isEmpty(); }

    void PlacesEntered(const Round& round, std::size_t first) override;
    void RoundCleared(const Round& round) override;
    void BusStateChanged(const Round& round) override;
    void ConnectionChanged(const Round& round) override;
    void QuestionChanged(const Round& round) override;

  signals:
    void resetRequested();   // PageDown or PageUp
    void toggleRequested();  // F11

  public slots:
    // A tick: the language may have changed.
    void Refresh();

  protected:
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    void Render();
    void Render(std::int32_t nowMs);

    Round& round_;
    std::int32_t language_ = -1;
    QWidget* restArea_;
    QWidget* rankArea_;
    QWidget* scoreArea_;
    QWidget* rollCallArea_;
    FitGroup rollCallText_;
    FitGroup rowText_;
    FitGroup scoreText_;
    ScreenModel shown_;
};

}  // namespace zebbo
