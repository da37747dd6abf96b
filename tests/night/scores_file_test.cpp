// The scores file on real files in a temporary folder: what is written comes back, a killed
// program loses nothing, damaged lines are skipped with a warning and never glue the next line
// to them, a folder that cannot be written leaves the night in memory, and a new night moves
// the old file aside without ever deleting one.
#include "night/scores_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDate>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "report/night_report.h"
#include "round/round.h"
#include "round/screen_model.h"
#include "state/seams.h"

using namespace zebbo;
using namespace std::string_literals;

namespace {

using Totals = std::vector<std::pair<std::string, std::int32_t>>;

// One fixed instant given to the code as its clock and, as kTime, written out as the text expected
// in the file. The two must change together. The 250 milliseconds are not zero, so a time written
// without its fraction would not match.
const QDateTime kEvening(QDate(2024, 5, 4), QTime(20, 15, 0, 250));
const std::string kTime = "2024-05-04T20:15:00.250";
// Lines written by ScoresFile end in CR LF, the header too, so expected texts built from this
// constant compare byte for byte.
const std::string kHeaderLine = std::string(ScoresFile::kHeader) + "\r\n";

// Fills an event in the order of the file's columns. The time is not among them, since the clock
// handed to ScoresFile gives it. A button of 0 stands for no button and comes out as an empty
// cell; for round starts the last two numbers are the points for right and wrong.
ScoreEvent Event(int question, std::string team, int button, Ruling ruling, std::int32_t points,
                 std::int32_t total) {
    ScoreEvent event;
    event.question = question;
    event.team = std::move(team);
    event.button = button;
    event.ruling = ruling;
    event.points = points;
    event.total = total;
    return event;
}

// Opens the path on its own handle, so it sees only what the writer has already passed to the
// system, even while that writer is still open. A file that cannot be opened gives the same empty
// string as an empty file; tests that need to tell them apart ask QFile::exists.
std::string ReadAll(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll().toStdString();
}

// Writes by pointer and size, so zero bytes inside the text survive. The ASSERT macros need a
// function that returns void, and on failure they leave only this helper: the test is marked
// failed but its body goes on.
void WriteAll(const QString& path, const std::string& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes.data(), static_cast<qint64>(bytes.size())),
              static_cast<qint64>(bytes.size()));
}

// Adds behind the writer's back while a ScoresFile may still hold the file, as another program
// could. What is there already stays, unlike with WriteAll.
void AppendAll(const QString& path, const std::string& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Append));
    ASSERT_EQ(file.write(bytes.data(), static_cast<qint64>(bytes.size())),
              static_cast<qint64>(bytes.size()));
}

// One score line as the scores file writes it, for files made by hand.
std::string Line(int question, const std::string& teamCell, const std::string& button,
                 const std::string& ruling, std::int32_t points, std::int32_t total) {
    // The team cell goes in as it stands: the caller must already have put in the quotes and the
    // leading "'". The last column is fixed to "key". Line(1, "Owls", "3", "right", 10, 10) gives
    // kTime followed by ",1,Owls,3,right,10,10,key" and CR LF.
    return kTime + "," + std::to_string(question) + "," + teamCell + "," + button + "," + ruling +
           "," + std::to_string(points) + "," + std::to_string(total) + ",key\r\n";
}

std::string Joined(const QStringList& messages) {
    return messages.join(QStringLiteral("\n")).toStdString();
}

// A flush of the disk as the SyncFile seam saw it: a folder, or a file with what it held then.
struct Sync {
    // For a folder the text stays empty, so a check on the text means something only when this is
    // false.
    bool folder;
    std::string text;
};

// Every flush through the seam for one scope; `fail` may refuse some.
class SeenSyncs {
  public:
    explicit SeenSyncs(std::function<bool(const struct stat&)> fail = {}) : fail_(std::move(fail)) {
        SetSyncFile([this](int fd) {
            struct stat info {};
            if (fstat(fd, &info) != 0) return -1;
            // The refusal comes before anything is noted, so syncs holds the successful flushes
            // only. errno is set because a caller of a failing system call may read the reason
            // from there.
            if (fail_ && fail_(info)) {
                errno = EIO;
                return -1;
            }
            Sync sync{S_ISDIR(info.st_mode), {}};
            if (!sync.folder) {
                // The text is read through the descriptor being flushed, which shows what the file
                // holds at that very moment. pread takes its own position, so the writer's place
                // in the file does not move. The descriptor has to be open for reading too, or the
                // text would stay empty.
                char buffer[4096];
                ssize_t n = 0;
                for (off_t at = 0; (n = pread(fd, buffer, sizeof buffer, at)) > 0; at += n)
                    sync.text.append(buffer, static_cast<std::size_t>(n));
            }
            syncs.push_back(std::move(sync));
            return 0;
        });
    }
    // An empty function takes the one holding this object's pointer out of the seam. A flush after
    // this scope would otherwise call into a destroyed object.
    ~SeenSyncs() { SetSyncFile({}); }
    // A copy would not be the object the installed function points at, and its destructor would
    // empty the seam while the first object still relies on it.
    SeenSyncs(const SeenSyncs&) = delete;
    SeenSyncs& operator=(const SeenSyncs&) = delete;

    std::vector<Sync> syncs;

  private:
    std::function<bool(const struct stat&)> fail_;
};

// Gives each test a temporary folder of its own and a default path in it that does not exist yet.
// Reopen plays the start of the program: tests let one ScoresFile go, open another on the same
// path and compare what it replays. Tests that need another place change path before they call
// Reopen. The file admits one writer at a time, so the earlier object must be gone, or in memory
// only, before an Open that should succeed.
class ScoresFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        path = dir.filePath(QStringLiteral("scores.csv"));
    }

    // Opens a fresh object on the file; the warnings and error of that Open are kept.
    std::unique_ptr<ScoresFile> Reopen(bool expectOk = true) {
        // The object is handed back even when Open fails, because a refused file still has an
        // object whose replayed totals and memory-only state are checked. Used as a temporary, as
        // in Reopen()->ReplayedTotals(), it is destroyed at the end of the statement and so gives
        // the file free again.
        auto scores = std::make_unique<ScoresFile>([] { return kEvening; });
        // Cleared first, so a count of warnings belongs to this one Open and not to an earlier one
        // in the same test.
        warnings.clear();
        error.clear();
        const bool ok = scores->Open(path, &warnings, &error);
        EXPECT_EQ(ok, expectOk) << error.toStdString();
        return scores;
    }

    // Removes the folder with all in it when the test ends. That needs write permission inside it,
    // which is why tests that lock a folder unlock it again.
    QTemporaryDir dir;
    QString path;
    QStringList warnings;
    QString error;
};

// Pins the exact bytes of the format: a "'" before a name that a spreadsheet would take for a
// formula, an empty cell for button 0, and the signs of the points. The inner block closes the
// writer before the file is opened again. On replay Owls has 10 + 2 - 2 = 10, and the "'" is gone
// from "=1+1".
TEST_F(ScoresFileTest, ANewFileGetsTheHeaderAndLinesAsTheFormatSays) {
    {
        auto scores = Reopen();
        EXPECT_FALSE(scores->InMemoryOnly());
        EXPECT_EQ(scores->Path(), path);
        EXPECT_TRUE(scores->ReplayedTotals().empty());
        EXPECT_EQ(scores->LastQuestion(), 0);
        EXPECT_EQ(ReadAll(path), kHeaderLine);
        EXPECT_TRUE(scores->Record(Event(1, "Owls", 3, Ruling::Right, 10, 10)));
        EXPECT_TRUE(scores->Record(Event(2, "=1+1", 7, Ruling::Wrong, -5, -5)));
        EXPECT_TRUE(scores->Record(Event(2, "Owls", 0, Ruling::Correction, 2, 12)));
        EXPECT_TRUE(scores->Record(Event(3, "Owls", 3, Ruling::Undo, -2, 10)));
    }
    EXPECT_EQ(ReadAll(path), kHeaderLine + kTime + ",1,Owls,3,right,10,10,key\r\n" + kTime +
                                 ",2,'=1+1,7,wrong,-5,-5,key\r\n" + kTime +
                                 ",2,Owls,,correction,2,12,key\r\n" + kTime +
                                 ",3,Owls,3,undo,-2,10,key\r\n");
    auto again = Reopen();
    EXPECT_TRUE(warnings.isEmpty()) << Joined(warnings);
    EXPECT_EQ(again->ReplayedTotals(), (Totals{{"Owls", 10}, {"=1+1", -5}}));
    EXPECT_EQ(again->LastQuestion(), 3);
}

// The last column says who ruled: the host's keys or the phone. A file begun before that
// column keeps its header and gets lines without it; both kinds are read back.
TEST_F(ScoresFileTest, TheLastColumnSaysKeyOrRemoteAndOlderFilesKeepTheirs) {
    {
        auto scores = Reopen();
        EXPECT_TRUE(scores->Record(Event(1, "Owls", 3, Ruling::Right, 1, 1)));
        // The flag holds for every line recorded from here until it is changed, so it has to be
        // set before the ruling it belongs to.
        scores->SetByRemote(true);
        EXPECT_TRUE(scores->Record(Event(1, "Owls", 3, Ruling::Undo, -1, 0)));
        scores->SetByRemote(false);
        EXPECT_TRUE(scores->Record(Event(2, "Bees", 4, Ruling::Right, 1, 1)));
    }
    EXPECT_EQ(ReadAll(path),
              std::string(ScoresFile::kHeader) + "\r\n" + kTime + ",1,Owls,3,right,1,1,key\r\n" +
                  kTime + ",1,Owls,3,undo,-1,0,remote\r\n" + kTime + ",2,Bees,4,right,1,1,key\r\n");
    // Owls stands at 1 - 1 = 0 and is still listed: a team that has appeared stays in the totals
    // even when its points cancel out.
    EXPECT_EQ(Reopen()->ReplayedTotals(), (Totals{{"Owls", 0}, {"Bees", 1}}));
    EXPECT_TRUE(warnings.isEmpty());

    const std::string before =
        std::string(ScoresFile::kHeaderWithoutBy) + "\r\n" + kTime + ",1,Owls,3,right,5,5\r\n";
    WriteAll(path, before);
    {
        auto scores = Reopen();
        EXPECT_EQ(scores->ReplayedTotals(), (Totals{{"Owls", 5}}));
        // The flag is set although this file has no column for it. The line must come out with
        // seven fields like those above it, as one file keeps to the header it was begun with.
        scores->SetByRemote(true);
        EXPECT_TRUE(scores->Record(Event(2, "Owls", 3, Ruling::Right, 5, 10)));
    }
    EXPECT_EQ(ReadAll(path), before + kTime + ",2,Owls,3,right,5,10\r\n");
    EXPECT_TRUE(warnings.isEmpty());

    WriteAll(path, std::string(ScoresFile::kHeader) + "\r\n" + kTime +
                       ",1,Owls,3,right,5,5,phone\r\n" + kTime + ",1,Bees,4,right,2,2,remote\r\n");
    EXPECT_EQ(Reopen()->ReplayedTotals(), (Totals{{"Bees", 2}}));
    ASSERT_EQ(warnings.size(), 1);
    EXPECT_TRUE(warnings[0].contains(QStringLiteral("line 2")));
}

TEST_F(ScoresFileTest, TeamNamesRoundTripExactly) {
    // A formula, a comma and a quote, a name that really starts with "'" (also before a formula
    // sign), blanks at the ends, a line break, bytes that are no UTF-8 (config.txt cuts names at
    // 24 bytes, which may split a character), an empty name.
    const std::vector<std::string> teams = {
        "=1+1",  "Smith, \"The\" Brains", "'quoted",      "'=1+1", "''",   "-minus",    "@home",
        "\tTab", " blank ends ",          "two\r\nlines", "\"",    "\xC3", "\xFF\xFE,", "",
        "Plain"};
    {
        auto scores = Reopen();
        int question = 0;
        // The running number serves as question and as points, so each team ends with a total of
        // its own, from 1 for "=1+1" up to 15 for "Plain". Two names falling together, or one
        // changed on the way, would show in the totals.
        for (const std::string& team : teams) {
            ++question;
            ASSERT_TRUE(
                scores->Record(Event(question, team, 1, Ruling::Right, question, question)));
        }
    }
    auto again = Reopen();
    EXPECT_TRUE(warnings.isEmpty()) << Joined(warnings);
    Totals expected;
    int question = 0;
    for (const std::string& team : teams) expected.emplace_back(team, ++question);
    EXPECT_EQ(again->ReplayedTotals(), expected);
    // There is one question for each of the 15 names.
    EXPECT_EQ(again->LastQuestion(), static_cast<int>(teams.size()));
    // A spreadsheet sees no formula: the sign is behind the "'".
    const std::string text = ReadAll(path);
    // The name "=1+1" gets one "'" in front, and the name "'=1+1" gets a second one. Reading takes
    // a single "'" off again, so the two names stay different teams. If the second were left as it
    // is, both would be read back as "=1+1".
    EXPECT_NE(text.find(",'=1+1,"), std::string::npos);
    EXPECT_NE(text.find(",''=1+1,"), std::string::npos);
    // A cell with a comma or a quote is wrapped in quotes, and each quote inside it is doubled.
    EXPECT_NE(text.find(",\"Smith, \"\"The\"\" Brains\","), std::string::npos);
}

// Totals come from adding the points column. Bees get 1 + 1 - 1 = 1 and Ants -3 + 3 = 0, and the
// order is that of each team's first line, not of names or scores. The last event has question 2
// after 6, to show that the last question is a maximum.
TEST_F(ScoresFileTest, TotalsAreThePointsSummedPerTeamInOrderOfFirstAppearance) {
    {
        auto scores = Reopen();
        ASSERT_TRUE(scores->Record(Event(4, "Bees", 2, Ruling::Right, 1, 1)));
        ASSERT_TRUE(scores->Record(Event(5, "Ants", 9, Ruling::Wrong, -3, -3)));
        ASSERT_TRUE(scores->Record(Event(6, "Bees", 2, Ruling::Right, 1, 2)));
        ASSERT_TRUE(scores->Record(Event(6, "Bees", 2, Ruling::Undo, -1, 1)));
        ASSERT_TRUE(scores->Record(Event(6, "Ants", 0, Ruling::Correction, 3, 0)));
        ASSERT_TRUE(scores->Record(Event(2, "Cats", 5, Ruling::Right, 1, 1)));
    }
    auto again = Reopen();
    EXPECT_EQ(again->ReplayedTotals(), (Totals{{"Bees", 1}, {"Ants", 0}, {"Cats", 1}}));
    EXPECT_EQ(again->LastQuestion(), 6);  // the highest, not the last
}

TEST_F(ScoresFileTest, AKilledProgramLosesNoPoint) {
    // The child records and is killed at once: no destructor, no exit handler, no flush of
    // anything but what Record did itself.
    const pid_t child = fork();
    // From here on two processes run this test. The child must leave by a signal or by _exit:
    // returning would run the fixture's destructor and remove the folder the parent still needs,
    // and the child's own test failures would not reach the parent. So it reports through its exit
    // status.
    ASSERT_GE(child, 0);
    if (child == 0) {
        ScoresFile scores([] { return kEvening; });
        // Both result pointers may be null when the caller does not want the warnings or the
        // error.
        if (!scores.Open(path, nullptr, nullptr)) _exit(1);
        for (int question = 1; question <= 20; ++question) {
            // The total passed is 0 in every line. The sums checked later can therefore only come
            // from adding up the points, not from the last total written.
            if (!scores.Record(Event(question, question % 2 ? "Odd" : "Even", question % 20 + 1,
                                     Ruling::Right, question, 0)))
                _exit(2);
        }
        // SIGKILL cannot be caught or put off. The _exit after it is reached only if the signal
        // could not be sent, and then fails the check on the status.
        kill(getpid(), SIGKILL);
        _exit(3);
    }
    int status = 0;
    // Waiting until the child is gone also means that its hold on the file has ended, so the
    // parent can open it as the writer.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;

    auto scores = Reopen();
    EXPECT_TRUE(warnings.isEmpty()) << Joined(warnings);
    // 1+3+...+19 and 2+4+...+20
    EXPECT_EQ(scores->ReplayedTotals(), (Totals{{"Odd", 100}, {"Even", 110}}));
    EXPECT_EQ(scores->LastQuestion(), 20);
    // The night goes on in the same file.
    EXPECT_TRUE(scores->Record(Event(21, "Odd", 1, Ruling::Right, 5, 105)));
    // The writer has to be let go first, or the next Open would find the file in use.
    scores.reset();
    EXPECT_EQ(Reopen()->ReplayedTotals(), (Totals{{"Odd", 105}, {"Even", 110}}));
}

// Provokes a write that stops halfway by means of the system's limit on file size. The limit is
// set in a child, since a lowered hard limit could not be raised again for the tests that follow.
TEST_F(ScoresFileTest, AFailedWriteLeavesTheNightInMemoryAndItsHalfLineIsClosedLater) {
    {
        auto scores = Reopen();
        ASSERT_TRUE(scores->Record(Event(1, "Owls", 3, Ruling::Right, 1, 1)));
    }
    // Taken after the writer is closed, as the base for the limit and for the check on what the
    // child left behind.
    const qint64 size = QFileInfo(path).size();
    // The child may make the file only 20 bytes larger: its next line is cut there.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Going past the limit raises SIGXFSZ, which by default ends the process. With the signal
        // ignored the write fails with an error instead, and that is the path to be tested.
        signal(SIGXFSZ, SIG_IGN);
        ScoresFile scores([] { return kEvening; });
        if (!scores.Open(path, nullptr, nullptr)) _exit(10);
        // Set only after Open has succeeded, so that the failure hits Record. The 20 bytes reach
        // as far as "2024-05-04T20:15:00." of the next line: the cut is inside its time.
        const rlimit limit{static_cast<rlim_t>(size + 20), static_cast<rlim_t>(size + 20)};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(11);
        // Each check leaves with its own number, so the exit status tells which one failed.
        if (scores.Record(Event(2, "Owls", 3, Ruling::Right, 1, 2))) _exit(12);
        if (!scores.InMemoryOnly()) _exit(13);
        if (!scores.RecordError().contains(QStringLiteral("File too large"))) _exit(14);
        // After a failed write the object stays in memory only: the next line is not tried as if
        // nothing had happened, and Record again says false.
        if (scores.Record(Event(3, "Owls", 3, Ruling::Right, 1, 3))) _exit(15);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    ASSERT_EQ(WEXITSTATUS(status), 0);
    // The half line is still there. The failed Record does not cut the file back; the next writer
    // has to deal with it.
    EXPECT_EQ(QFileInfo(path).size(), size + 20);

    {
        auto scores = Reopen();
        EXPECT_EQ(scores->ReplayedTotals(), (Totals{{"Owls", 1}}));
        ASSERT_EQ(warnings.size(), 1) << Joined(warnings);
        EXPECT_TRUE(warnings[0].startsWith(QStringLiteral("line 3 "))) << Joined(warnings);
        // Before its own line this Record has to end the half line. Otherwise both would run
        // together into one damaged line and the new point would be lost, giving Owls 1 instead of
        // 2 at the next start.
        EXPECT_TRUE(scores->Record(Event(2, "Owls", 3, Ruling::Right, 1, 2)));
        EXPECT_TRUE(scores->RecordError().isEmpty());
    }
    EXPECT_EQ(Reopen()->ReplayedTotals(), (Totals{{"Owls", 2}}));
}

TEST_F(ScoresFileTest, ADestroyedObjectLeavesEveryLineOnDisk) {
    auto scores = Reopen();
    ASSERT_TRUE(scores->Record(Event(1, "Owls", 3, Ruling::Right, 1, 1)));
    ASSERT_TRUE(scores->Record(Event(2, "Owls", 3, Ruling::Right, 1, 2)));
    // Read back while the writer is still open, and again once it is gone.
    const std::string written = ReadAll(path);
    EXPECT_EQ(written, kHeaderLine + Line(1, "Owls", "3", "right", 1, 1) +
                           Line(2, "Owls", "3", "right", 1, 2));
    // Letting the object go must add nothing and change nothing: all that belongs in the file was
    // there once Record had returned.
    scores.reset();
    EXPECT_EQ(ReadAll(path), written);
    EXPECT_EQ(Reopen()->ReplayedTotals(), (Totals{{"Owls", 2}}));
}

TEST_F(ScoresFileTest, ATornLastLineIsSkippedAndTheNextLineStartsAfresh) {
    // The power went while the last line was written: its points are whole, its total is not.
    WriteAll(path, kHeaderLine + Line(1, "Owls", "3", "right", 10, 10) +
                       Line(2, "Bees", "4", "right", 10, 10) + kTime + ",3,Owls,3,right,10,2");
    {
        // The torn line breaks off at "10,2" where "10,20" was meant, so it still looks like seven
        // good fields. Only the missing line end shows that it was cut, and hence its 10 points
        // are not taken.
        auto scores = Reopen();
        EXPECT_EQ(scores->ReplayedTotals(), (Totals{{"Owls", 10}, {"Bees", 10}}));
        EXPECT_EQ(scores->LastQuestion(), 2);
        ASSERT_EQ(warnings.size(), 1) << Joined(warnings);
        EXPECT_TRUE(warnings[0].contains(QStringLiteral("line 4 "))) << Joined(warnings);
        EXPECT_TRUE(warnings[0].contains(QStringLiteral("no line end"))) << Joined(warnings);
        EXPECT_TRUE(scores->Record(Event(3, "Owls", 3, Ruling::Right, 10, 20)));
    }
    const std::string text = ReadAll(path);
    // The torn line is closed with a comma and then the line end. Under this header a line of
    // seven fields is still accepted, so a bare line end would turn it into a valid one and give
    // Owls 10 points more. The comma adds an empty eighth field, which is neither "key" nor
    // "remote".
    EXPECT_NE(text.find(",3,Owls,3,right,10,2,\r\n" + Line(3, "Owls", "3", "right", 10, 20)),
              std::string::npos)
        << text;
    // The torn line stays skipped (its points would be whole now): the totals do not change
    // from one start to the next.
    auto again = Reopen();
    EXPECT_EQ(again->ReplayedTotals(), (Totals{{"Owls", 20}, {"Bees", 10}}));
    EXPECT_EQ(again->LastQuestion(), 3);
    ASSERT_EQ(warnings.size(), 1) << Joined(warnings);
    EXPECT_TRUE(warnings[0].contains(QStringLiteral("line 4 "))) << Joined(warnings);
}

TEST_F(ScoresFileTest, ALineTornInsideAQuoteTakesNoLaterLineWithIt) {
    // The cut comes inside a quoted name, where commas and line breaks belong to the name. Left
    // open, the quote could draw the lines recorded later into it.
    WriteAll(path, kHeaderLine + Line(1, "Owls", "3", "right", 1, 1) + kTime + ",2,\"Smith, Jo");
    {
        auto scores = Reopen();
        EXPECT_EQ(scores->ReplayedTotals(), (Totals{{"Owls", 1}}));
        ASSERT_EQ(warnings.size(), 1) << Joined(warnings);
        EXPECT_TRUE(warnings[0].contains(QStringLiteral("line 3 "))) << Joined(warnings);
        EXPECT_TRUE(scores->Record(Event(2, "Owls", 3, Ruling::Right, 1, 2)));
        EXPECT_TRUE(scores->Record(Event(3, "Smith, Jones", 5, Ruling::Right, 1, 1)));
    }
    const std::string text = ReadAll(path);
    // Here the closing begins with a quote to end the name, then comes the comma and the line end.
    // The line remains damaged, with too few fields, and is reported again at each start.
    EXPECT_NE(text.find(",2,\"Smith, Jo\",\r\n"), std::string::npos) << text;  // closed
    auto again = Reopen();
    EXPECT_EQ(again->ReplayedTotals(), (Totals{{"Owls", 2}, {"Smith, Jones", 1}}));
    ASSERT_EQ(warnings.size(), 1) << Joined(warnings);
    EXPECT_TRUE(warnings[0].contains(QStringLiteral("line 3 "))) << Joined(warnings);
}

TEST_F(ScoresFileTest, ATornLineEndingInCarriageReturnIsClosedToo) {
    // The cut falls between CR and LF. A bare CR is not a line end, so the line counts as torn
    // although all its seven fields are whole.
    WriteAll(path,
             kHeaderLine + Line(1, "Owls", "3", "right", 1, 1) + kTime + ",2,Owls,3,right,1,2\r");
    {
        auto scores = Reopen();
        EXPECT_EQ(scores->ReplayedTotals(), (Totals{{"Owls", 1}}));
        EXPECT_EQ(warnings.size(), 1) << Joined(warnings);
        // Adding just the missing LF would make the torn line valid. Owls would then have 1 + 1 +
        // 1 = 3 at the next start, where 2 is expected.
        EXPECT_TRUE(scores->Record(Event(2, "Owls", 3, Ruling::Right, 1, 2)));
    }
    auto again = Reopen();
    EXPECT_EQ(again->ReplayedTotals(), (Totals{{"Owls", 2}}));
    EXPECT_EQ(warnings.size(), 1) << Joined(warnings);
}

TEST_F(ScoresFileTest, DamagedLinesInTheMiddleAreSkippedEachWithItsLineNumber) {
    WriteAll(path, kHeaderLine +                                           // line 1
                       Line(1, "Owls", "3", "right", 1, 1) +               // 2
                       "garbage \xFF\xFE\0 in the middle\r\n"s +           // 3: one field
                       kTime + ",2,Owls,3,right,1\r\n" +                   // 4: six fields
                       kTime + ",x,Owls,3,right,1,2\r\n" +                 // 5: question
                       kTime + ",2,Owls,3,maybe,1,2\r\n" +                 // 6: ruling
                       kTime + ",2,Owls,3,right,1.5,2\r\n" +               // 7: points
                       kTime + ",2,Owls,3,right,99999999999,2\r\n" +       // 8: beyond 32 bits
                       kTime + ",2,\"Owls,3,right,1,2\r\n" +               // 9: quote not closed
                       Line(3, "Bees", "4", "right", 1, 1) +               // 10
                       kTime + ",2,Ow\"ls,3,right,1,2\r\n" +               // 11: quote in a field
                       "\r\n" +                                            // 12: blank, no harm
                       Line(4, "\"Bees, Two\"", "", "correction", 5, 5) +  // 13
                       Line(5, "Owls", "3", "wrong", -1, 0));              // 14
    auto scores = Reopen();
    EXPECT_EQ(scores->ReplayedTotals(), (Totals{{"Owls", 0}, {"Bees", 1}, {"Bees, Two", 5}}));
    EXPECT_EQ(scores->LastQuestion(), 5);
    ASSERT_EQ(warnings.size(), 8) << Joined(warnings);
    const int lines[] = {3, 4, 5, 6, 7, 8, 9, 11};
    for (int k = 0; k < 8; ++k)
        EXPECT_TRUE(
            warnings[k].startsWith(QStringLiteral("line %1 of the scores file").arg(lines[k])))
            << warnings[k].toStdString();
    // The number of fields is checked against seven, since the eighth came later and may be
    // missing.
    EXPECT_TRUE(warnings[1].contains(QStringLiteral("6 fields, not 7")));
    EXPECT_TRUE(warnings[2].contains(QStringLiteral("question \"x\"")));
    EXPECT_TRUE(warnings[3].contains(QStringLiteral("\"maybe\"")));
    EXPECT_TRUE(warnings[6].contains(QStringLiteral("quote")));
    // Damage in the middle is no reason to stop writing: the file stays open for the night.
    EXPECT_FALSE(scores->InMemoryOnly());
}

TEST_F(ScoresFileTest, ATeamNameOverSeveralLinesCountsAndStartsNoResync) {
    // Each quoted name holds a line break, so a record takes two lines of the file. The reader
    // must not take the break for a torn line and begin again in the middle of the name.
    WriteAll(path, kHeaderLine + Line(1, "\"Two\r\nLines\"", "1", "right", 3, 3) +
                       Line(2, "\"Two\r\nLines\"", "1", "right", 3, 6) +
                       Line(3, "Owls", "2", "right", 1, 1));
    auto scores = Reopen();
    EXPECT_TRUE(warnings.isEmpty()) << Joined(warnings);
    EXPECT_EQ(scores->ReplayedTotals(), (Totals{{"Two\r\nLines", 6}, {"Owls", 1}}));
    // Line numbers count the lines of the file, a name's line break included.
    AppendAll(path, "oops\r\n");
    // Needed before the assignment, which would call Reopen while the old object still held the
    // file. The line just added is number 7: the header is 1, the two names take 2 to 5 and Owls
    // is 6.
    scores.reset();
    scores = Reopen();
    ASSERT_EQ(warnings.size(), 1);
    EXPECT_TRUE(warnings[0].startsWith(QStringLiteral("line 7 "))) << Joined(warnings);
}

TEST_F(ScoresFileTest, ABinaryFileIsNoScoresFileAndIsLeftAlone) {
    std::string bytes(4096, '\0');
    // A fixed seed gives the same bytes in every run, so a failure can be repeated.
    std::mt19937 random(7);
    for (char& c : bytes) c = static_cast<char>(random());
    WriteAll(path, bytes);
    auto scores = Reopen(false);
    EXPECT_TRUE(error.contains(QStringLiteral("not a scores file"))) << error.toStdString();
    EXPECT_TRUE(scores->InMemoryOnly());
    EXPECT_FALSE(scores->Record(Event(1, "Owls", 1, Ruling::Right, 1, 1)));
    // Nor does a new night move it aside: it may be the press log or config.txt.
    QString moved;
    // The refusal is checked anew when a night is started. With the bytes and the folder's list
    // compared below, it is clear that nothing was renamed, created or changed.
    EXPECT_FALSE(scores->StartNewNight(QDate(2024, 5, 4), &moved, &error));
    EXPECT_TRUE(error.contains(QStringLiteral("not a scores file"))) << error.toStdString();
    EXPECT_EQ(ReadAll(path), bytes);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("scores.csv")});
}

TEST_F(ScoresFileTest, AFileWithoutItsHeaderIsReadWithAWarning) {
    // With no header, the first line has to be taken as a score and not thrown away as one: 1 + 1
    // = 2 for Owls.
    WriteAll(path, Line(1, "Owls", "3", "right", 1, 1) + Line(2, "Owls", "3", "right", 1, 2));
    auto scores = Reopen();
    EXPECT_EQ(scores->ReplayedTotals(), (Totals{{"Owls", 2}}));
    ASSERT_EQ(warnings.size(), 1) << Joined(warnings);
    EXPECT_TRUE(warnings[0].contains(QStringLiteral("no header"))) << Joined(warnings);
}

TEST_F(ScoresFileTest, AHeaderCutShortIsCompletedAndOneWithAByteOrderMarkIsTaken) {
    // The text is the beginning of the header, as left by a crash while a new file was being made.
    // It holds no score, so it is replaced by the whole header without a warning and not treated
    // as a damaged line.
    WriteAll(path, "time,quest");
    {
        auto scores = Reopen();
        EXPECT_TRUE(warnings.isEmpty()) << Joined(warnings);
        EXPECT_TRUE(scores->Record(Event(1, "Owls", 3, Ruling::Right, 1, 1)));
    }
    EXPECT_EQ(ReadAll(path), kHeaderLine + Line(1, "Owls", "3", "right", 1, 1));

    // The mark of three bytes before the header must be passed over, or the header would not be
    // recognised. The score line has seven fields under a header of eight columns, and is taken
    // without a warning.
    WriteAll(path, "\xEF\xBB\xBF" + std::string(ScoresFile::kHeader) + "\n" + kTime +
                       ",1,Owls,3,right,1,1\n");  // LF line ends, as a text editor may save
    auto scores = Reopen();
    EXPECT_TRUE(warnings.isEmpty()) << Joined(warnings);
    EXPECT_EQ(scores->ReplayedTotals(), (Totals{{"Owls", 1}}));
}

TEST_F(ScoresFileTest, ATotalPastThirtyTwoBitsIsDamage) {
    WriteAll(path, kHeaderLine + Line(1, "Owls", "3", "right", 2147483647, 2147483647) +
                       Line(2, "Owls", "3", "right", 1, 0) + Line(3, "Owls", "3", "right", -7, 0));
    auto scores = Reopen();
    EXPECT_EQ(scores->ReplayedTotals(), (Totals{{"Owls", 2147483640}}));
    ASSERT_EQ(warnings.size(), 1) << Joined(warnings);
    EXPECT_TRUE(warnings[0].startsWith(QStringLiteral("line 3 "))) << Joined(warnings);
}

TEST_F(ScoresFileTest, ManyDamagedLinesGiveABoundedNumberOfWarnings) {
    std::string text = kHeaderLine;
    for (int k = 0; k < 1000; ++k) text += "junk\r\n";
    text += Line(1, "Owls", "3", "right", 1, 1);
    WriteAll(path, text);
    auto scores = Reopen();
    EXPECT_EQ(scores->ReplayedTotals(), (Totals{{"Owls", 1}}));
    // After kMaxWarnings lines one more message gives the number left out. With 1000 bad lines and
    // 950 left out, 50 are named one by one.
    ASSERT_EQ(warnings.size(), ScoresFile::kMaxWarnings + 1);
    EXPECT_TRUE(warnings.back().contains(QStringLiteral("950 more"))) << Joined(warnings);
}

// Random damage in random places: whatever the file holds, Open does not crash, closing a torn
// last line changes no total, and a line recorded after it always counts.
TEST_F(ScoresFileTest, RandomDamageNeverChangesTheTotalsFromOneStartToTheNext) {
    // The seed is fixed, so the number of the round in a failure message is enough to get the same
    // file again.
    std::mt19937 random(20240504);
    // The first three pieces are whole lines, and the code below relies on their place. The others
    // are the characters with a meaning in the format, and bytes that are not valid text.
    const std::vector<std::string> pieces = {Line(1, "Owls", "3", "right", 2, 2),
                                             Line(2, "\"A, \"\"B\"\"\"", "", "correction", -1, 0),
                                             Line(3, "\"x\ny\"", "5", "undo", 4, 4),
                                             "\"",
                                             ",",
                                             "\r",
                                             "\n",
                                             "\r\n",
                                             "'",
                                             "=",
                                             "7",
                                             "-",
                                             "right",
                                             "\xFF",
                                             std::string(1, '\0'),
                                             "\xC3",
                                             kTime};
    for (int round = 0; round < 300; ++round) {
        std::string text = kHeaderLine;
        const int count = static_cast<int>(random() % 30);
        for (int k = 0; k < count; ++k) {
            std::string piece = pieces[random() % pieces.size()];
            // The remainder by size + 1 allows any length from empty to the whole piece.
            if (random() % 4 == 0) piece.resize(random() % (piece.size() + 1));  // torn
            text += piece;
        }
        if (random() % 2 == 0) {  // the last line torn anywhere, its line end at the least
            const std::string& line = pieces[random() % 3];
            // The remainder is at most one less than the length, so the final LF is missing at the
            // least. The other half of the rounds may end in a whole line or in any piece.
            text += line.substr(0, random() % line.size());
        }
        WriteAll(path, text);
        auto first = Reopen();
        // Copied, because the object is let go before the file is opened again.
        const Totals totals = first->ReplayedTotals();
        const int lastQuestion = first->LastQuestion();
        first.reset();
        // Opened a second time with nothing recorded in between: an Open that repaired the file in
        // a way that changed its meaning would show here.
        auto second = Reopen();
        ASSERT_EQ(second->ReplayedTotals(), totals) << "round " << round;
        ASSERT_EQ(second->LastQuestion(), lastQuestion) << "round " << round;
        ASSERT_TRUE(second->Record(Event(9, "Fresh", 1, Ruling::Right, 1, 1)));
        second.reset();
        auto third = Reopen();
        // What is expected is the totals from before plus one point for Fresh. This Record may
        // first have to close a torn line, which must not bring that line's points in, nor swallow
        // the new line.
        Totals expected = totals;
        bool found = false;
        for (auto& [team, total] : expected) {
            if (team != "Fresh") continue;
            total += 1;
            found = true;
        }
        if (!found) expected.emplace_back("Fresh", 1);
        ASSERT_EQ(third->ReplayedTotals(), expected) << "round " << round;
        // Pieces put together by chance may form a question number above 9, hence the larger of
        // the two.
        ASSERT_EQ(third->LastQuestion(), std::max(lastQuestion, 9)) << "round " << round;
    }
}

TEST_F(ScoresFileTest, AReadOnlyFolderLeavesTheNightInMemory) {
    // Permissions do not hold root back, so under root the folder would be writable and the test
    // would say nothing.
    if (geteuid() == 0) GTEST_SKIP() << "root writes into a read-only folder";
    const QString folder = dir.filePath(QStringLiteral("locked"));
    ASSERT_TRUE(QDir().mkdir(folder));
    ASSERT_EQ(chmod(QFile::encodeName(folder).constData(), 0555), 0);
    path = folder + QStringLiteral("/scores.csv");
    auto scores = Reopen(false);
    // Given back at once, before the checks, so that the temporary folder can be removed however
    // they turn out.
    chmod(QFile::encodeName(folder).constData(), 0755);
    EXPECT_TRUE(scores->InMemoryOnly());
    // The message has to name the file, say what went wrong and what follows from it, as the host
    // reads it.
    EXPECT_TRUE(error.contains(path)) << error.toStdString();
    EXPECT_TRUE(error.contains(QStringLiteral("cannot write"))) << error.toStdString();
    EXPECT_TRUE(error.contains(QStringLiteral("memory only"))) << error.toStdString();
    EXPECT_FALSE(scores->Record(Event(1, "Owls", 1, Ruling::Right, 1, 1)));
    EXPECT_FALSE(QFile::exists(path));
}

TEST_F(ScoresFileTest, AReadOnlyFileIsReplayedButNotWritten) {
    if (geteuid() == 0) GTEST_SKIP() << "root writes into a read-only file";
    // One line with question 4 and 7 points is enough to see that the reading was done in full
    // although Open says false.
    const std::string text = kHeaderLine + Line(4, "Owls", "3", "right", 7, 7);
    WriteAll(path, text);
    ASSERT_EQ(chmod(QFile::encodeName(path).constData(), 0444), 0);
    auto scores = Reopen(false);
    EXPECT_EQ(scores->ReplayedTotals(), (Totals{{"Owls", 7}}));
    EXPECT_EQ(scores->LastQuestion(), 4);
    EXPECT_TRUE(scores->InMemoryOnly());
    EXPECT_TRUE(error.contains(QStringLiteral("cannot write"))) << error.toStdString();
    // In memory only, Record returns false and leaves the file as it was.
    EXPECT_FALSE(scores->Record(Event(5, "Owls", 3, Ruling::Right, 1, 8)));
    EXPECT_EQ(ReadAll(path), text);
}

TEST_F(ScoresFileTest, AFolderOrAHugeFileIsRefused) {
    // The path is taken by a folder, which can be opened in some ways but holds no lines.
    path = dir.filePath(QStringLiteral("folder.csv"));
    ASSERT_TRUE(QDir().mkdir(path));
    auto scores = Reopen(false);
    EXPECT_TRUE(error.contains(QStringLiteral("not a plain file"))) << error.toStdString();
    EXPECT_TRUE(scores->InMemoryOnly());

    path = dir.filePath(QStringLiteral("huge.csv"));
    WriteAll(path, kHeaderLine);
    // Makes the file one byte larger than allowed without writing all that data: truncate fills up
    // with zeros. The header in front is good, so the size alone must be the reason for the
    // refusal.
    ASSERT_EQ(truncate(QFile::encodeName(path).constData(), ScoresFile::kMaxBytes + 1), 0);
    // No reset is needed before this assignment, as the object on the folder holds no file.
    scores = Reopen(false);
    EXPECT_TRUE(error.contains(QStringLiteral("16 MB"))) << error.toStdString();
    EXPECT_TRUE(scores->InMemoryOnly());
    EXPECT_TRUE(scores->ReplayedTotals().empty());
    EXPECT_EQ(QFileInfo(path).size(), ScoresFile::kMaxBytes + 1);
}

TEST_F(ScoresFileTest, ASecondWriterOnTheSameFileIsRefused) {
    auto first = Reopen();
    ASSERT_TRUE(first->Record(Event(1, "Owls", 3, Ruling::Right, 1, 1)));
    // Two programs writing one file could mix their lines. The second still replays what is there,
    // so its host sees the scores, but it keeps its own night in memory.
    auto second = Reopen(false);
    EXPECT_TRUE(error.contains(QStringLiteral("in use"))) << error.toStdString();
    EXPECT_TRUE(second->InMemoryOnly());
    EXPECT_EQ(second->ReplayedTotals(), (Totals{{"Owls", 1}}));
    // The refused attempt must not have loosened the first writer's hold or changed the file.
    EXPECT_TRUE(first->Record(Event(2, "Owls", 3, Ruling::Right, 1, 2)));
    first.reset();
    // The second object still exists here, but it holds nothing, so this Open succeeds once the
    // first is gone.
    EXPECT_EQ(Reopen()->ReplayedTotals(), (Totals{{"Owls", 2}}));
}

TEST_F(ScoresFileTest, ANewNightMovesTheOldFileAsideAndNeverDeletesOne) {
    auto scores = Reopen();
    ASSERT_TRUE(scores->Record(Event(1, "Owls", 3, Ruling::Right, 1, 1)));
    // Kept byte for byte, to be compared with the file under its new name, and once more after the
    // next move.
    const std::string firstNight = ReadAll(path);
    const QDate date(2024, 5, 4);

    QString moved;
    ASSERT_TRUE(scores->StartNewNight(date, &moved, &error)) << error.toStdString();
    // The date passed in goes between the name and its ending; the clock given to the object has
    // no part in it.
    EXPECT_EQ(moved, dir.filePath(QStringLiteral("scores-2024-05-04.csv")));
    EXPECT_EQ(ReadAll(moved), firstNight);
    EXPECT_EQ(ReadAll(path), kHeaderLine);
    // The same object goes on with an empty night, without a new Open.
    EXPECT_TRUE(scores->ReplayedTotals().empty());
    EXPECT_FALSE(scores->InMemoryOnly());
    ASSERT_TRUE(scores->Record(Event(1, "Bees", 4, Ruling::Right, 2, 2)));
    const std::string secondNight = ReadAll(path);

    ASSERT_TRUE(scores->StartNewNight(date, &moved, &error)) << error.toStdString();
    // The dated name is taken already. A number from 2 upwards is added, as a plain rename would
    // replace the earlier night.
    EXPECT_EQ(moved, dir.filePath(QStringLiteral("scores-2024-05-04-2.csv")));
    EXPECT_EQ(ReadAll(moved), secondNight);
    EXPECT_EQ(ReadAll(dir.filePath(QStringLiteral("scores-2024-05-04.csv"))), firstNight);
    EXPECT_EQ(ReadAll(path), kHeaderLine);

    ASSERT_TRUE(scores->StartNewNight(date, &moved, &error)) << error.toStdString();
    EXPECT_EQ(moved, dir.filePath(QStringLiteral("scores-2024-05-04-3.csv")));
    // A night with nothing but its header is moved aside just the same.
    EXPECT_EQ(ReadAll(moved), kHeaderLine);
    // Three nights moved aside and the file in use now.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 4);

    // The new file is the one written now.
    ASSERT_TRUE(scores->Record(Event(1, "Cats", 5, Ruling::Right, 3, 3)));
    scores.reset();
    EXPECT_EQ(Reopen()->ReplayedTotals(), (Totals{{"Cats", 3}}));
}

TEST_F(ScoresFileTest, ANewNightThatCannotBeStartedLeavesAllAsItWas) {
    if (geteuid() == 0) GTEST_SKIP() << "root writes into a read-only folder";
    const QString folder = dir.filePath(QStringLiteral("locked"));
    ASSERT_TRUE(QDir().mkdir(folder));
    path = folder + QStringLiteral("/night.scores.csv");
    auto scores = Reopen();
    ASSERT_TRUE(scores->Record(Event(2, "Owls", 3, Ruling::Right, 1, 1)));
    // Closed and opened again, so the scores that must outlast the failure come from a replay.
    scores.reset();
    scores = Reopen();
    const std::string text = ReadAll(path);
    // Locked while the file is open. A rename needs write permission on the folder, but writing
    // through a descriptor already open does not, so the night can go on.
    ASSERT_EQ(chmod(QFile::encodeName(folder).constData(), 0555), 0);
    QString moved = QStringLiteral("untouched");
    const bool started = scores->StartNewNight(QDate(2024, 5, 4), &moved, &error);
    chmod(QFile::encodeName(folder).constData(), 0755);
    EXPECT_FALSE(started);
    EXPECT_TRUE(error.contains(QStringLiteral("cannot move"))) << error.toStdString();
    // On failure the caller's name is not touched, so it cannot be taken for the name of a moved
    // file.
    EXPECT_EQ(moved, QStringLiteral("untouched"));
    EXPECT_EQ(QDir(folder).entryList(QDir::Files), QStringList{QStringLiteral("night.scores.csv")});
    EXPECT_EQ(ReadAll(path), text);
    EXPECT_EQ(scores->ReplayedTotals(), (Totals{{"Owls", 1}}));
    EXPECT_EQ(scores->LastQuestion(), 2);
    // The night goes on in the same file.
    EXPECT_TRUE(scores->Record(Event(3, "Owls", 3, Ruling::Right, 1, 2)));
    // And once the folder can be written again, the name keeps every dot but the last.
    ASSERT_TRUE(scores->StartNewNight(QDate(2024, 5, 4), &moved, &error)) << error.toStdString();
    // The date goes before the last dot: "night.scores.csv" becomes "night.scores-2024-05-04.csv".
    EXPECT_EQ(moved, folder + QStringLiteral("/night.scores-2024-05-04.csv"));
}

TEST_F(ScoresFileTest, ANewNightWithoutAFileStartsOne) {
    if (geteuid() == 0) GTEST_SKIP() << "root writes into a read-only folder";
    const QString folder = dir.filePath(QStringLiteral("later"));
    ASSERT_TRUE(QDir().mkdir(folder));
    ASSERT_EQ(chmod(QFile::encodeName(folder).constData(), 0555), 0);
    path = folder + QStringLiteral("/scores.csv");
    // The folder is locked during this Open only, which leaves an object without a file. Once it
    // is unlocked, starting a night must work from that state.
    auto scores = Reopen(false);
    chmod(QFile::encodeName(folder).constData(), 0755);
    ASSERT_TRUE(scores->InMemoryOnly());
    QString moved = QStringLiteral("untouched");
    ASSERT_FALSE(scores->Warnings().isEmpty());
    ASSERT_TRUE(scores->StartNewNight(QDate(2024, 5, 4), &moved, &error)) << error.toStdString();
    // Success with nothing to move sets the name to empty. That differs from a failure, which
    // leaves it as it was.
    EXPECT_TRUE(moved.isEmpty());
    EXPECT_FALSE(scores->InMemoryOnly());
    EXPECT_TRUE(scores->Warnings().isEmpty()) << Joined(scores->Warnings());  // the old file's
    EXPECT_EQ(ReadAll(path), kHeaderLine);
}

// Each line is on the disk before Record returns, and a new file's name with its folder: every
// flush goes through the SyncFile seam, where a test (and a power cut) can see it.
TEST_F(ScoresFileTest, EveryFlushTheFilePromisesGoesThroughTheSeam) {
    // In place before the Open, whose flushes are the first to be checked. Being declared first it
    // is also destroyed last, after the ScoresFile that uses it.
    SeenSyncs seen;
    auto scores = Reopen();
    // The order matters: the name in the folder is made durable after the content, so a power cut
    // does not leave the name of a file whose header was not flushed.
    ASSERT_GE(seen.syncs.size(), 2u);
    EXPECT_FALSE(seen.syncs[0].folder);
    EXPECT_EQ(seen.syncs[0].text, kHeaderLine);  // the header, flushed
    EXPECT_TRUE(seen.syncs.back().folder);       // then the new name, in its folder
    ASSERT_TRUE(scores->Record(Event(1, "Owls", 3, Ruling::Right, 10, 10)));
    ASSERT_FALSE(seen.syncs.back().folder);
    // The flushed text already holds the new line, which shows that the write came before the
    // flush.
    EXPECT_EQ(seen.syncs.back().text, kHeaderLine + Line(1, "Owls", "3", "right", 10, 10));
    const std::size_t before = seen.syncs.size();
    ASSERT_TRUE(scores->Record(Event(2, "Owls", 3, Ruling::Right, 10, 20)));
    // One flush for one line. The folder's part is done once, as a further line changes no name.
    EXPECT_EQ(seen.syncs.size(), before + 1);
}

// A new night whose new file cannot be made durable: the old night goes back to its name,
// nothing is left under the dated one, and the night goes on in the old file.
TEST_F(ScoresFileTest, ANewNightThatFailsAfterTheMovePutsTheOldFileBack) {
    auto scores = Reopen();
    ASSERT_TRUE(scores->Record(Event(1, "Owls", 3, Ruling::Right, 5, 5)));
    const std::string text = ReadAll(path);
    {
        // Refuses flushes of files but lets those of folders through. The move itself can thus
        // succeed, and the failure comes when the new file's header is to be flushed.
        SeenSyncs failing([](const struct stat& info) { return !S_ISDIR(info.st_mode); });
        QString moved = QStringLiteral("untouched");
        EXPECT_FALSE(scores->StartNewNight(QDate(2024, 5, 4), &moved, &error));
        EXPECT_EQ(moved, QStringLiteral("untouched"));
    }
    // Checked after the block has ended. The seam must be free again by then, since the Record
    // below needs a flush that works.
    EXPECT_TRUE(error.contains(QStringLiteral("cannot start a new scores file")))
        << error.toStdString();
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("scores.csv")});
    EXPECT_EQ(ReadAll(path), text);
    EXPECT_TRUE(scores->Record(Event(2, "Owls", 3, Ruling::Right, 5, 10)));
    scores.reset();
    EXPECT_EQ(Reopen()->ReplayedTotals(), (Totals{{"Owls", 10}}));
}

// The file deleted, moved away or replaced under the program while the night goes on: the
// next ruling finds out, writes the file anew with the night so far (the lines replayed at
// start included), keeps whatever it found at the path, and tells the host.
TEST_F(ScoresFileTest, AFileTakenAwayMidNightIsWrittenAnewWithTheNightSoFar) {
    // One way of losing the file, with what should be found beside it afterwards. The checks are
    // the same for all cases.
    struct Case {
        const char* name;
        std::function<void(const QString& path, const QString& folder)> takeAway;
        const char* keptAs;  // the file found at the path, kept beside it ("" for none)
        std::string keptText;
    };
    // A proper scores file with another team. It must be kept but not merged, so Editor may not
    // show up in the totals at the end.
    const std::string foreign = kHeaderLine + Line(9, "Editor", "1", "right", 1, 1);
    const std::vector<Case> cases = {
        {"deleted", [](const QString& p, const QString&) { ASSERT_TRUE(QFile::remove(p)); }, "",
         ""},
        {"moved away",
         [](const QString& p, const QString& folder) {
             ASSERT_TRUE(QFile::rename(p, folder + QStringLiteral("/elsewhere.csv")));
         },
         "", ""},
        {"replaced by a rename",
         [&foreign](const QString& p, const QString& folder) {
             // A rename puts the copy in place in one step. The program's open descriptor still
             // points at the old file, which no longer has a name, so writing to it would succeed
             // and yet be lost.
             const QString copy = folder + QStringLiteral("/copy.tmp");
             WriteAll(copy, foreign);
             ASSERT_EQ(
                 std::rename(QFile::encodeName(copy).constData(), QFile::encodeName(p).constData()),
                 0);
         },
         "scores-found.csv", foreign},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A folder for each case, so that files from the case before cannot take the names
        // expected here.
        QTemporaryDir night;
        path = night.filePath(QStringLiteral("scores.csv"));
        {
            // The first line is recorded by an earlier object. The later one knows it only from
            // its replay, and must have kept it to be able to write it again.
            auto earlier = Reopen();
            ASSERT_TRUE(earlier->Record(Event(1, "Owls", 3, Ruling::Right, 5, 5)));
        }
        auto scores = Reopen();
        ASSERT_TRUE(scores->Record(Event(2, "Bees", 4, Ruling::Right, 5, 5)));
        c.takeAway(path, night.path());
        // Record says true: the line is on file again, not just in memory.
        ASSERT_TRUE(scores->Record(Event(3, "Owls", 3, Ruling::Wrong, -1, 4)));
        ASSERT_TRUE(scores->Record(Event(4, "Bees", 4, Ruling::Right, 5, 10)));
        // The four lines are in their first order and the header stands once. The fourth went to
        // the new file in the usual way.
        EXPECT_EQ(ReadAll(path), kHeaderLine + Line(1, "Owls", "3", "right", 5, 5) +
                                     Line(2, "Bees", "4", "right", 5, 5) +
                                     Line(3, "Owls", "3", "wrong", -1, 4) +
                                     Line(4, "Bees", "4", "right", 5, 10));
        ASSERT_EQ(scores->Warnings().size(), 1);  // once, at the first ruling after
        EXPECT_TRUE(scores->Warnings().front().contains(QStringLiteral("written anew")))
            << scores->Warnings().front().toStdString();
        if (*c.keptAs != '\0') {
            EXPECT_EQ(ReadAll(night.filePath(QString::fromLatin1(c.keptAs))), c.keptText);
            EXPECT_TRUE(scores->Warnings().front().contains(QString::fromLatin1(c.keptAs)));
        }
        scores.reset();
        // Owls has 5 - 1 = 4 and Bees 5 + 5 = 10.
        EXPECT_EQ(Reopen()->ReplayedTotals(), (Totals{{"Owls", 4}, {"Bees", 10}}));
    }
}

// A link whose file is not there is not followed into a new file; a link to a scores file is
// written through and stays a link.
TEST_F(ScoresFileTest, ADanglingLinkMakesNoFileAndALiveOneIsWrittenThrough) {
    const QString target = dir.filePath(QStringLiteral("kept/scores.csv"));
    // The folder for the target does exist, so a file could be made through the link. That none
    // appears is the refusal at work.
    ASSERT_TRUE(QDir().mkdir(dir.filePath(QStringLiteral("kept"))));
    path = dir.filePath(QStringLiteral("link.csv"));
    ASSERT_TRUE(QFile::link(target, path));
    auto scores = Reopen(false);
    EXPECT_TRUE(scores->InMemoryOnly());
    EXPECT_FALSE(QFile::exists(target));
    EXPECT_TRUE(error.contains(QStringLiteral("link"))) << error.toStdString();
    // The reason for the refusal is the one warning, word for word as returned by Open.
    EXPECT_EQ(scores->Warnings(), QStringList{error});
    EXPECT_FALSE(scores->Record(Event(1, "Owls", 3, Ruling::Right, 1, 1)));
    EXPECT_FALSE(QFile::exists(target));
    // Nor does a new night make it.
    QString moved;
    EXPECT_FALSE(scores->StartNewNight(QDate(2024, 5, 4), &moved, &error));
    EXPECT_FALSE(QFile::exists(target));

    // Now the link leads to a real file. The object from before holds nothing, so it need not be
    // let go first.
    WriteAll(target, kHeaderLine);
    scores = Reopen();
    ASSERT_TRUE(scores->Record(Event(1, "Owls", 3, Ruling::Right, 1, 1)));
    // Replacing the file by a rename would turn the link into a plain file; the line must arrive
    // in the target instead.
    EXPECT_TRUE(QFileInfo(path).isSymLink());
    EXPECT_EQ(ReadAll(target), kHeaderLine + Line(1, "Owls", "3", "right", 1, 1));
    EXPECT_TRUE(scores->Warnings().isEmpty()) << Joined(scores->Warnings());
}

// What Open found is kept for the host's screen, not only returned once: damaged lines with
// their numbers, and why the night is in memory only.
TEST_F(ScoresFileTest, OpensWarningsStayForTheHost) {
    WriteAll(path, kHeaderLine + Line(1, "Owls", "3", "right", 1, 1) + "garbage\r\n");
    auto first = Reopen();
    ASSERT_EQ(first->Warnings().size(), 1);
    EXPECT_TRUE(first->Warnings().front().contains(QStringLiteral("line 3")))
        << first->Warnings().front().toStdString();
    auto second = Reopen(false);
    // The second object reads the same damaged line and is then refused as a writer, so the reason
    // for the refusal comes last.
    ASSERT_EQ(second->Warnings().size(), 2);
    EXPECT_TRUE(second->Warnings().back().contains(QStringLiteral("in use")));
    EXPECT_TRUE(second->Warnings().back().contains(QStringLiteral("memory only")));
    // A new night's file starts without them: they were about the old one.
    second.reset();
    QString moved;
    ASSERT_TRUE(first->StartNewNight(QDate(2024, 5, 4), &moved, &error)) << error.toStdString();
    EXPECT_TRUE(first->Warnings().isEmpty()) << Joined(first->Warnings());
}

}  // namespace

namespace {

// The night a file folds to (round/round.h), as one line: the totals, each round with its
// points, the jokers in force, the last round's points, the last question.
std::string Folded(const std::vector<ScoreEvent>& events) {
    // One text lets a test compare a whole night at once and shows all of it on failure. A round
    // reads "1 Geo 1/0 q1": number, name, points for right and wrong, first question. A joker
    // reads "Owls@3", the team and the number of the round. Parts without entries keep their
    // heading, so a missing part can be told from an empty one.
    const NightScores night = FoldNight(events);
    std::string text;
    for (const TeamScore& t : night.totals) text += t.team + "=" + std::to_string(t.total) + " ";
    for (const QuizRound& r : night.rounds)
        text += "| " + std::to_string(r.number) + " " + r.name + " " +
                std::to_string(r.pointsRight) + "/" + std::to_string(r.pointsWrong) +
                (r.jokersCount ? "" : " nojokers") + " q" + std::to_string(r.firstQuestion) + " ";
    text += "| jokers";
    for (const Joker& j : night.jokers) text += " " + j.team + "@" + std::to_string(j.round);
    text += " | round";
    for (const TeamScore& t : night.roundPoints)
        text += " " + t.team + "=" + std::to_string(t.total);
    text += " | q" + std::to_string(night.lastQuestion);
    return text;
}

// One night and the text that Folded must give for it, with the number of warnings expected on
// Open.
struct FoldCase {
    const char* name;
    std::string fixture;  // a file of tests/night/fixtures, or the lines after the header
    const char* folded;
    int warnings;
};

// googletest finds this by its name and uses it to print the parameter; without it a failure would
// show the raw bytes of the struct.
void PrintTo(const FoldCase& c, std::ostream* os) {
    *os << c.name;
}

// Takes over the folder and Reopen from the fixture and adds the parameter.
class ScoresFileFold : public ScoresFileTest, public ::testing::WithParamInterface<FoldCase> {};

TEST_P(ScoresFileFold, RoundsAndJokersReplayAsTheNightWas) {
    const FoldCase& c = GetParam();
    // Lines made by hand end in CR LF, so they cannot be taken for a file name.
    if (c.fixture.ends_with(".csv")) {
        ASSERT_TRUE(QFile::copy(QStringLiteral(ZEBBO_SOURCE_DIR "/tests/night/fixtures/") +
                                    QString::fromStdString(c.fixture),
                                path));
        // QFile::copy takes over the permissions too. From a source tree that is read only the
        // copy would be as well, and Open would refuse to write it.
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
    } else {
        WriteAll(path, kHeaderLine + c.fixture);
    }
    auto scores = Reopen();
    EXPECT_EQ(Folded(scores->ReplayedEvents()), c.folded);
    EXPECT_EQ(warnings.size(), c.warnings) << Joined(warnings);
    // The totals the file has always given stay those of the fold.
    Totals totals;
    // The totals are worked out a second way, from the events, so the two cannot drift apart
    // unseen.
    for (const TeamScore& t : FoldNight(scores->ReplayedEvents()).totals)
        totals.push_back({t.team, t.total});
    EXPECT_EQ(scores->ReplayedTotals(), totals);
}

// For a round start the name stands in the team column and the last two numbers are its points, so
// "Owls" with 5 and -5 gives the team nothing. A joker before any round is not in force, yet its
// team is listed with 0. Lines for rounds and jokers do not move the last question: the fourth
// case has question 1 in all its lines and ends at q0. The unknown word "rond" costs that line
// alone and gives one warning.
INSTANTIATE_TEST_SUITE_P(
    Cases, ScoresFileFold,
    ::testing::Values(
        FoldCase{"a_night_from_before_rounds", "night_without_rounds.csv",
                 "Owls=3 Bees=1 Smith, Jones=1 | jokers | round | q3", 0},
        FoldCase{"three_rounds_two_jokers_and_a_line_cut_by_a_crash", "night_of_three_rounds.csv",
                 "Bees=7 Owls=4 Smith, Jones=3 <b>Ants</b>=3 "
                 "| 1 Ronde 1: Aardrijkskunde 1/0 q1 | 2 Ronde 2: Muziek 2/-1 q4 "
                 "| 3 Ronde 3: Finale 3/0 q6 | jokers Bees@1 Owls@3 "
                 "| round Owls=5 <b>Ants</b>=3 Bees=3 | q8",
                 1},
        FoldCase{"a_round_named_as_a_team_adds_nothing_to_it",
                 Line(1, "Owls", "", "round without jokers", 5, -5) +
                     Line(1, "Owls", "3", "right", 5, 5),
                 "Owls=5 | 1 Owls 5/-5 nojokers q1 | jokers | round Owls=5 | q1", 0},
        FoldCase{"a_joker_taken_back_and_one_before_any_round",
                 Line(1, "Owls", "", "joker", 0, 0) + Line(1, "Geo", "", "round", 1, 0) +
                     Line(1, "Bees", "", "joker", 0, 0) +
                     Line(1, "Bees", "", "joker taken back", 0, 0),
                 "Owls=0 Bees=0 | 1 Geo 1/0 q1 | jokers | round | q0", 0},
        FoldCase{"a_damaged_round_line_is_skipped_and_said",
                 Line(1, "Geo", "", "rond", 1, 0) + Line(2, "Owls", "3", "right", 1, 1),
                 "Owls=1 | jokers | round | q2", 1}),
    [](const ::testing::TestParamInfo<FoldCase>& param) { return std::string(param.param.name); });

TEST_F(ScoresFileTest, RoundAndJokerLinesComeBackAsWritten) {
    // The round's name needs the "'" as well as quotes, so names of rounds must go through the
    // same cells as those of teams. The 4 points for Owls are written as given, and the fold adds
    // them without working them out again.
    const std::vector<ScoreEvent> written{
        Event(3, "=Geo, \"quiz\"", 0, Ruling::RoundStart, 2, -1),
        Event(3, "Owls", 0, Ruling::Joker, 0, 0),
        Event(3, "Owls", 4, Ruling::Right, 4, 4),
        Event(4, "Final", 0, Ruling::RoundStartNoJokers, 5, 0),
    };
    {
        auto scores = Reopen();
        for (const ScoreEvent& e : written) ASSERT_TRUE(scores->Record(e));
    }
    auto again = Reopen();
    EXPECT_EQ(Folded(again->ReplayedEvents()), Folded(written));
    // Comparing two folded texts would not notice a mistake made in both, so the text is fixed
    // here too. The last question is 3, although the second round was begun at 4, and the new
    // round has no points yet.
    EXPECT_EQ(Folded(written),
              "Owls=4 | 1 =Geo, \"quiz\" 2/-1 q3 | 2 Final 5/0 nojokers q4 | jokers Owls@1 "
              "| round | q3");
    EXPECT_TRUE(warnings.isEmpty()) << Joined(warnings);
}

}  // namespace

namespace {

// A night of three rounds with two jokers and a crash in between: the scoreboard after the
// restart, the file's own totals and the report all give the same standings.
TEST_F(ScoresFileTest, TheScoreboardTheFileAndTheReportAgree) {
    const QString fixture =
        QStringLiteral(ZEBBO_SOURCE_DIR "/tests/night/fixtures/night_of_three_rounds.csv");
    // Works on a copy, since Open takes the file for writing and the fixture must stay as it is.
    ASSERT_TRUE(QFile::copy(fixture, path));
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
    auto scores = Reopen();
    Round round;
    // The same way back as after a restart: the events from the file are folded, and the round
    // takes over from the result.
    round.LoadNight(FoldNight(scores->ReplayedEvents()), true);
    // Turned on so that the description of the screen carries the scores read below.
    round.ToggleScoreboard();
    const std::array<ButtonEntry, kButtonCount + 1> table{};
    std::string board;
    for (const ScreenScore& s : DescribeScreen(round, table, 1, 0).scores)
        board += s.team + "=" + std::to_string(s.total) + " ";

    std::string file;
    std::vector<std::pair<std::string, std::int32_t>> totals = scores->ReplayedTotals();
    // ReplayedTotals is in order of first appearance, the board from high to low. The sort must be
    // stable: Smith, Jones and <b>Ants</b> both have 3 and have to keep the order of the file.
    std::stable_sort(totals.begin(), totals.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    for (const auto& [team, total] : totals) file += team + "=" + std::to_string(total) + " ";

    // The report reads the bare text itself, without a ScoresFile. The fixture has a line cut by a
    // crash, which this way of reading has to leave out as well.
    std::vector<std::string> skipped;
    std::string report;
    for (const TeamScore& s :
         MakeNightReport(ReadScoresText(ReadAll(fixture), &skipped), {}, false).standings)
        report += s.team + "=" + std::to_string(s.total) + " ";

    // The board is held against a fixed text first; the other two are then held against the board.
    EXPECT_EQ(board, "Bees=7 Owls=4 Smith, Jones=3 <b>Ants</b>=3 ");
    EXPECT_EQ(file, board);
    EXPECT_EQ(report, board);
    EXPECT_EQ(round.CurrentRound().name, "Ronde 3: Finale");
    EXPECT_TRUE(round.JokerOn("Owls"));
    // The last question played is 8, so the night goes on with 9 and does not ask a number twice.
    EXPECT_EQ(round.QuestionNumber(), 9);
}

}  // namespace
