// The press log: one CSV line per ranked press, with what the bus knows about when it
// happened, so that a host can settle a "we were first" after the show. A line is written
// and flushed when the press is ranked; the file is only ever appended to.
//
//   time,round,place,button,team,shown,window_start_ms,window_end_ms,gap_min_ms,gap_max_ms,tie
//
// The window is the stretch between the start of the latest scan that did not find the
// button and the start of the scan that found it (state/program_state.h, PressWindow), in
// milliseconds after the earliest window start of the round's first ranked presses. The gap
// is the smallest and largest possible time from the previous place's press to this one;
// tie says the two windows overlap, so the bus cannot tell which of the two came first.
#pragma once

#include <QDateTime>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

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

// One ranked press as the ranking display entered it.
struct RankedPress {
    int place = 0;
    int button = 0;
    std::string team;   // UTF-8, as in ButtonTable
    std::string shown;  // the reaction time as the reaction line shows it: "0 S", "1,3 S"
    PressWindow window;
};

class PressLog {
  public:
    inline static const char* const kHeader =
        "time,round,place,button,team,shown,window_start_ms,window_end_ms,gap_min_ms,gap_max_ms,"
        "tie";

    using WallClock = std::function<QDateTime()>;
    using ErrorReport = std::function<void(const QString& message)>;

    // wallClock gives the time column (default: the local time now); report tells the user
    // about a write that failed (default: a line on standard error).
    explicit PressLog(WallClock wallClock = {}, ErrorReport report = {});
    ~PressLog();
    PressLog(const PressLog&) = delete;
    PressLog& operator=(const PressLog&) = delete;

    // Opens the file for appending and writes the header when the file is new or empty.
    // Returns false with a message for the user when that fails, or when the file is not a
    // plain file (a named pipe, a device, a folder); it never waits.
    bool Open(const QString& path, QString* error);
    // The same on a device that is already open for writing (tests).
    bool Open(std::unique_ptr<QIODevice> device, const QString& name, bool isNew, QString* error);
    bool IsOpen() const { return device_ != nullptr; }

    // The ranking was cleared: the next ranked press opens a new round. A round in which
    // nothing was ranked does not take a number.
    void EndRound();

    // The presses ranked by one report, in place order. After a write fails the failure is
    // reported once and nothing more is written.
    void Record(const std::vector<RankedPress>& presses);

    // A change of the bus's state (an outage begins or ends): one line with the event in the
    // team column and the place and every time column empty, in the round under way.
    void RecordBusEvent(const std::string& what);

  private:
    bool WriteLine(const std::string& line);

    WallClock wallClock_;
    ErrorReport report_;
    std::unique_ptr<QIODevice> device_;
    QString name_;
    int round_ = 1;
    bool roundHasPresses_ = false;
    std::int64_t reference_ = 0;  // the round's first window start
    PressWindow previous_;        // the window of the latest place of the round
};

}  // namespace zebbo
