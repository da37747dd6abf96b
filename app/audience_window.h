// The audience window: who was first, readable from the back of the room on a projector.
// It shows the same ranking as the main window, entered on the same ticks (through
// TForm1::pressesRanked and rankingCleared), and reads the bus state and the language on
// every tick. The first team's name is as large as the window allows and never cut; the
// following places come below it with their times in the reaction line's wording, marked
// where the bus cannot order two neighbours (a tie) or where a button was already down when
// the round began (a false start). A bus fault is shown across the top, the ranking stays.
#pragma once

#include <QLabel>
#include <QWidget>
#include <array>
#include <cstdint>
#include <vector>

#include "app/press_log.h"
#include "state/program_state.h"

namespace zebbo {

// A label whose text is as large as its box allows, up to maxPixels, and is never cut: a
// longer text gets a smaller font. Its own size never depends on its text.
class FittedLabel : public QLabel {
  public:
    explicit FittedLabel(QWidget* parent = nullptr, int maxPixels = 1000);
    void SetFittedText(const QString& text);
    // Whether the text, in the font it got, fits the box whole (tests).
    bool TextFits() const;

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    void Fit();
    int maxPixels_;
};

class AudienceWindow : public QWidget {
    Q_OBJECT
  public:
    // The places below the first that have a row of their own; further places are counted.
    static constexpr int kFollowingRows = 6;

    explicit AudienceWindow(QWidget* parent = nullptr);

    struct PlaceRow {
        QWidget* row;
        FittedLabel* place;  // " 2:" as the ranking list numbers it
        FittedLabel* name;
        FittedLabel* time;  // "1,3 S" as the reaction line has it
        FittedLabel* mark;  // tie or false start
    };

    // At rest: the program's name and the ready line.
    FittedLabel* ProgramName;
    FittedLabel* ReadyText;
    // The first place: its team's name and its mark.
    FittedLabel* FirstName;
    FittedLabel* FirstMark;
    std::array<PlaceRow, kFollowingRows> Rows{};
    FittedLabel* MoreText;  // the number of places without a row
    FittedLabel* BusText;   // a bus fault, across the top

  signals:
    void resetRequested();   // PageDown or PageUp
    void toggleRequested();  // F11

  public slots:
    // A tick entered these presses (place order).
    void Enter(const std::vector<zebbo::RankedPress>& presses);
    // The ranking was cleared: a new round begins now.
    void Clear();
    // A tick: the bus state and the language.
    void Refresh();

  protected:
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    void ShowRanking();
    QString MarkFor(std::size_t index) const;

    std::vector<RankedPress> entries_;
    std::int64_t roundStart_ = kTimeUnknown;  // not known before the first clear
    std::int32_t language_ = -1;
    std::int32_t busState_ = -1;
    QWidget* restArea_;
    QWidget* rankArea_;
};

}  // namespace zebbo
