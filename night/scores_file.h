// The scores file: every ruling of the host (right, wrong, undo, a correction by hand) as one
// CSV line, written, flushed and fsync'ed before the round goes on, so that a killed program or
// a power cut loses no point. At start the file is read back: each team's total is the sum of
// its points column, and the night goes on from there. The file is only ever appended to.
//
//   time,question,team,button,ruling,points,total,by
//
// by is "key" (the host's keys, the strip, the dialog) or "remote" (the host's phone). A file
// begun before that column goes on without it, under its own header; both are read.
//
// time is the local time (yyyy-MM-ddTHH:mm:ss.zzz), team goes through CsvField
// (night/press_log.h), button is empty for button 0 (a correction), ruling is RulingWord's, and
// points and total are plain integers. Lines end with CR LF; reading takes LF alone too.
//
// The host's rounds and jokers are lines of their own in the same seven columns, so that a
// spreadsheet, and a program from before rounds, still read the file (the latter skips them as
// damaged, and its totals still come out right, as a joker's doubled points are in the points
// column):
//   ...,12,Ronde 3: Aardrijkskunde,,round,2,-1    the round starts at question 12; a right
//                                                 answer brings 2, a wrong one -1 (the total
//                                                 column); "round without jokers" likewise
//   ...,12,Owls,,joker,0,7                        Owls play their joker on the current round
//   ...,12,Owls,,joker taken back,0,7             and take it back before its first ruling
// A round line adds to no team; a file without them is one night without rounds.
//
// The team column round-trips exactly, whatever its bytes (config.txt cuts names at 24 bytes,
// which may split a UTF-8 character). CsvField puts "'" before a name that a spreadsheet would
// take for a formula; so that such a name and one that really starts with "'" stay apart, a
// name that starts with "'" is written with one more "'" in front. Reading takes off exactly
// one leading "'", if there is one: "=1+1" is written '=1+1, "'x" is written ''x, "'=x" ''=x.
//
// A line that cannot be read (wrong number of fields, a number that does not parse, a quote
// that is not closed, a last line without its line end) is skipped with a warning; a quoted
// field opened on a damaged line takes no later line with it. A last line without its line end
// is closed at Open with an empty field (and a quote first, if one is open), which no valid line
// has: it stays skipped on every later start, and the next line begins on a fresh line.
//
// The file is locked (flock) while it is open, so that a second program on the same file is
// refused rather than mixing its lines in. Linux only.
//
// Before each line the path is checked to still name the open file (the same file, still
// linked): a file deleted, moved or replaced under the program (by hand, an editor, a sync
// tool) is written anew at the path with the header and every line of the night so far, and
// what was found at the path is kept beside it; the host is told (Warnings).
#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "round/question_settings.h"

class QDate;

namespace zebbo {

class ScoresFile : public ScoreRecord {
  public:
    inline static const char* const kHeader = "time,question,team,button,ruling,points,total,by";
    inline static const char* const kHeaderWithoutBy =
        "time,question,team,button,ruling,points,total";
    // A larger file is neither read nor written (a night writes some 60 bytes a ruling).
    static constexpr std::int64_t kMaxBytes = 16 * 1024 * 1024;
    // The warnings of one Open, at most: the rest of the damaged lines are counted in one more.
    static constexpr int kMaxWarnings = 50;

    using WallClock = std::function<QDateTime()>;  // default: QDateTime::currentDateTime()
    explicit ScoresFile(WallClock wallClock = {});
    ~ScoresFile() override;
    ScoresFile(const ScoresFile&) = delete;
    ScoresFile& operator=(const ScoresFile&) = delete;

    // Opens (or creates) the file at path for appending, writes the header when it is new or
    // empty (or completes a header cut short), and replays every line: the totals per team (the
    // sum of the points column, in order of first appearance) and the highest question number.
    // A damaged line is skipped and reported in *warnings (one sentence each, naming the line),
    // never fatal; a last line without its line end is closed first (see above).
    // Returns false with *error when the file cannot be written (a read-only folder or file, not
    // a plain file, larger than kMaxBytes, locked by another program, a first line that is
    // neither the header nor a score line): the totals read, if any, are still loaded, and the
    // night goes on in memory (Record returns false, InMemoryOnly() is true). A file over
    // kMaxBytes, not a plain file, or not a scores file is not replayed at all.
    // warnings and error may be null.
    bool Open(const QString& path, QStringList* warnings, QString* error);

    // Appends one line and returns once it is written and fsync'ed. False when the file is not
    // open or the write fails; after a failed write nothing more is written (the night goes on
    // in memory, a line may be left half written) until the next Open, which reads the file
    // again and closes that line, or StartNewNight.
    bool Record(const ScoreEvent& event) override;
    // Whether the events recorded from now on come from the host's phone (the "by" column).
    void SetByRemote(bool remote) { byRemote_ = remote; }
    // Why the last Record failed, for the host (empty when none has since Open).
    const QString& RecordError() const { return recordError_; }

    bool InMemoryOnly() const { return fd_ < 0; }
    bool Keeping() const override { return fd_ >= 0; }
    // Everything the host should know about the file since Open (or the last new night), one
    // sentence each, oldest first: Open's warnings and why it failed, a failed write, a file
    // written anew. At most kMaxWarnings + 2.
    const QStringList& Warnings() const { return warnings_; }
    const QString& Path() const { return path_; }
    // Team totals as replayed at Open (team name as in the file, total), in order of first
    // appearance; empty again after StartNewNight.
    const std::vector<std::pair<std::string, std::int32_t>>& ReplayedTotals() const {
        return totals_;
    }
    int LastQuestion() const { return lastQuestion_; }  // highest replayed, 0 for none
    // Every line replayed at Open, in order (round and joker lines too): what FoldNight
    // (round/round.h) makes the night of. Empty again after StartNewNight.
    const std::vector<ScoreEvent>& ReplayedEvents() const { return events_; }

    // "New night": moves the file at Path() aside as <base>-<yyyy-MM-dd><ext> beside it (with
    // -2, -3 ... when that name is taken; nothing is ever overwritten or deleted), then starts a
    // new file with only the header at Path(), open for appending; *movedTo is the new name of
    // the old file (empty when there was no file to move). Returns false with *error and
    // leaves the files and this object as they were when that fails. movedTo and error may be
    // null. A file that Open found to be no scores file is not moved.
    bool StartNewNight(const QDate& date, QString* movedTo, QString* error);

  private:
    void CloseFile();
    void Warn(const QString& warning);
    // The path still names the open file, which is still linked.
    bool StillNamed() const;
    // Makes the file again at the path with the night so far, and switches to it.
    bool WriteAnew(int* failure);

    WallClock wallClock_;
    QString path_;
    int fd_ = -1;  // open for appending and locked; -1: in memory only
    std::vector<std::pair<std::string, std::int32_t>> totals_;
    int lastQuestion_ = 0;
    std::vector<ScoreEvent> events_;
    bool foreign_ = false;  // Open found a file that is no scores file
    bool by_ = true;        // the file has the "by" column
    bool byRemote_ = false;
    QString recordError_;
    QStringList warnings_;
    std::string night_;  // every line that counts, since the header: what a new file gets
};

}  // namespace zebbo
