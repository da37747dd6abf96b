// The press log: one CSV line per ranked press, with what the bus knows about when it
// happened, so that a host can settle a "we were first" after the show. A line is written
// and flushed when the press is ranked; the file is only ever appended to. It is a view of
// the round (round/round.h): the round decides the marks, the log writes them down.
//
//   time,round,place,button,team,shown,window_start_ms,window_end_ms,gap_min_ms,gap_max_ms,tie,
//   false_start
//
// The window is the stretch in which the button went down (state/program_state.h,
// PressWindow), in milliseconds after the round's start (the Reset). The gap is the smallest
// and largest possible time from the previous press to this one, false starts left out; tie
// says the two windows overlap, so the bus cannot tell which of the two came first; a false
// start was possibly down when the round began, and is no press of the round. A press while
// the buttons were still closed for the reading is logged as "early", with no place.
#pragma once

#include <QDateTime>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "round/round.h"
#include "state/program_state.h"

class QIODevice;

namespace zebbo {

// One text field as RFC 4180 writes it: in double quotes, with each quote doubled, when it
// holds a comma, a quote, a line break or a blank at either end; otherwise as it is. A text
// that starts with "=", "+", "-", "@", a tab or a carriage return, which a spreadsheet would
// take for a formula, gets a leading "'" first. (Numbers are not written through here.)
std::string CsvField(std::string_view text);

// A count of microseconds as milliseconds with three decimals ("12.345", "-0.020").
std::string MillisecondsText(std::int64_t microseconds);

class PressLog : public RoundObserver {
  public:
    inline static const char* const kHeader =
        "time,round,place,button,team,shown,window_start_ms,window_end_ms,gap_min_ms,gap_max_ms,"
        "tie,false_start";

    using WallClock = std::function<QDateTime()>;
    using ErrorReport = std::function<void(const QString& message)>;

    // wallClock gives the time column (default: the local time now); report tells the user
    // about a write that failed (default: a line on standard error).
    explicit PressLog(WallClock wallClock = {}, ErrorReport report = {});
    ~PressLog() override;
    PressLog(const PressLog&) = delete;
    PressLog& operator=(const PressLog&) = delete;

    // Opens the file for appending and writes the header when the file is new or empty.
    // Returns false with a message for the user when that fails, or when the file is not a
    // plain file (a named pipe, a device, a folder); it never waits.
    bool Open(const QString& path, QString* error);
    // The same on a device that is already open for writing (tests).
    bool Open(std::unique_ptr<QIODevice> device, const QString& name, bool isNew, QString* error);
    bool IsOpen() const { return device_ != nullptr; }

    // The presses one report entered (round.Places()[first..]). After a write fails the
    // failure is reported once and nothing more is written.
    void PlacesEntered(const Round& round, std::size_t first) override;
    // An outage begins or ends: one line with the event in the team column and the place and
    // every time column empty, in the round under way.
    void BusStateChanged(const Round& round) override;
    // A press while the host still read the question: one line with the button and its team,
    // "early" in the shown column, and the place and every time column empty.
    void EarlyPressed(const Round& round, const EarlyPress& press) override;
    // The bus saw a press whose number came garbled: one line, "a press could not be read" in
    // the team column, as a bus fault is written.
    void PressUnread(const Round& round) override;
    // What a check of the buttons found (the roll call, a contact that drops out while held):
    // one line with the button, its team and the finding in the shown column, the place and
    // every time column empty, in the round under way. button 0 leaves the button empty.
    void NoteButton(const Round& round, int button, const std::string& team,
                    const std::string& finding);

  private:
    bool WriteLine(const std::string& line);
    void WriteOrStop(const std::string& line);
    std::string WallTime() const;  // the time column, now

    WallClock wallClock_;
    ErrorReport report_;
    std::unique_ptr<QIODevice> device_;
    QString name_;
    std::int32_t loggedBusState_ = kBusWorking;
};

}  // namespace zebbo
