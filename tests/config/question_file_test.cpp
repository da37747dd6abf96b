// question.txt: what the reader takes and refuses, and a save that never leaves half a file.
#include "config/question_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "config/config_file.h"
#include "state/seams.h"
#include "tests/support/temp_dir.h"

namespace zebbo {

// Runs the reader and writer of the question settings against real files. A table of texts goes
// through ReadQuestionSettings, which must give back the settings, a clean flag and the exact
// warning. Later tests cover paths that are not small plain files, then WriteQuestionSettings.
// Those save tests replace the flush to disk through SetSyncFile, to watch the moment of saving or
// make it fail. Files are named relative to the current directory, so each test that touches one
// makes its TempDir first.
void PrintTo(const QuestionSettings& s, std::ostream* out) {
    *out << "{open " << s.openAfterReading << ", lockout " << s.earlyLockoutMs << " ms, clock "
         << s.answerSeconds << " s, right " << s.pointsRight << ", wrong " << s.pointsWrong << "}";
}

namespace {

namespace fs = std::filesystem;
using zebbo::testing::ReadFile;
using zebbo::testing::TempDir;
using zebbo::testing::WriteFile;

// Starts from the defaults, so an expected value names just the field that differs. It takes a
// plain function pointer, so the lambdas passed in cannot capture anything.
QuestionSettings With(void (*change)(QuestionSettings&)) {
    QuestionSettings s;
    change(s);
    return s;
}

// One text for the reader and what must come of it. The label also becomes the end of the test's
// name, so it must be unique and hold letters, digits and underscores only.
struct ReadCase {
    const char* label;
    std::string text;
    QuestionSettings expected;
    // Each entry starts at the line number; the test puts "question.txt, line " in front.
    std::vector<std::string> warnings;  // each line of the warning, in order; none: true
};

// Without this overload gtest would print the raw bytes of the struct. It must stand in the same
// namespace as ReadCase to be found.
void PrintTo(const ReadCase& c, std::ostream* out) {
    *out << c.label;
}

class ReadTest : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ReadTest, TakesGoodLinesAndNamesBadOnes) {
    const ReadCase& c = GetParam();
    TempDir dir;
    WriteFile("question.txt", c.text);
    // No case expects 99 points, so a reader that leaves a caller's old value in place when the
    // file doesn't name the key fails here.
    QuestionSettings read = With([](QuestionSettings& s) { s.pointsRight = 99; });
    // A clean read must not write to the warning at all, not even to empty it.
    std::string warning = "untouched";
    const bool clean = ReadQuestionSettings("question.txt", &read, &warning);
    EXPECT_EQ(read, c.expected);
    EXPECT_EQ(clean, c.warnings.empty());
    std::string expected = "untouched";
    if (!c.warnings.empty()) {
        expected.clear();
        for (const std::string& line : c.warnings)
            expected += (expected.empty() ? "question.txt, line " : "\nquestion.txt, line ") + line;
    }
    EXPECT_EQ(warning, expected);
}

// Both ends of a range are allowed: answer_seconds takes 3600 and refuses 3601. A refused line
// keeps the value reached so far, not the default: after jokers_per_team=0, the value 100 is
// refused and "it stays 0", though the default is 1. Line numbers count every line, good ones too.
// A number too long for any integer type is still reported as out of range, not as no number. The
// braced lists leave out jokersPerTeam, which keeps its default.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadTest,
    ::testing::Values(
        ReadCase{"empty", "", {}, {}},
        ReadCase{"every_key",
                 "open_after_reading=1\nearly_lockout_ms=400\nanswer_seconds=30\n"
                 "points_right=10\npoints_wrong=-5\n",
                 {true, 400, 30, 10, -5},
                 {}},
        ReadCase{"blanks_crlf_comments_and_unknown_keys",
                 "# a note\r\n\r\n  answer_seconds = 5 \r\nvolume=11\nopen_after_reading\t=0",
                 With([](QuestionSettings& s) { s.answerSeconds = 5; }),
                 {}},
        ReadCase{"the_ranges_ends",
                 "answer_seconds=3600\nearly_lockout_ms=10000\npoints_right=1000000\n"
                 "points_wrong=-1000000",
                 {false, 10000, 3600, 1000000, -1000000},
                 {}},
        ReadCase{"jokers_off_and_out_of_range",
                 "jokers_per_team=0\njokers_per_team=100",
                 With([](QuestionSettings& s) { s.jokersPerTeam = 0; }),
                 {"2: jokers_per_team \"100\" is out of range 0..99; it stays 0"}},
        ReadCase{"the_last_of_two_lines_wins",
                 "points_right=2\npoints_right=3",
                 With([](QuestionSettings& s) { s.pointsRight = 3; }),
                 {}},
        ReadCase{"not_numbers",
                 "answer_seconds=abc\npoints_right=3\nearly_lockout_ms=250ms\npoints_wrong=\n"
                 "answer_seconds=1.5",
                 With([](QuestionSettings& s) { s.pointsRight = 3; }),
                 {"1: answer_seconds takes a whole number, not \"abc\"; it stays 0",
                  "3: early_lockout_ms takes a whole number, not \"250ms\"; it stays 250",
                  "4: points_wrong takes a whole number, not \"\"; it stays 0",
                  "5: answer_seconds takes a whole number, not \"1.5\"; it stays 0"}},
        ReadCase{"out_of_range",
                 "answer_seconds=3601\nearly_lockout_ms=-1\npoints_right=1000001\n"
                 "points_wrong=-99999999999999999999999",
                 {},
                 {"1: answer_seconds \"3601\" is out of range 0..3600; it stays 0",
                  "2: early_lockout_ms \"-1\" is out of range 0..10000; it stays 250",
                  "3: points_right \"1000001\" is out of range -1000000..1000000; it stays 1",
                  "4: points_wrong \"-99999999999999999999999\" is out of range "
                  "-1000000..1000000; it stays 0"}},
        ReadCase{"a_bad_switch_and_a_line_without_a_value",
                 "open_after_reading=yes\nanswer seconds 10\nanswer_seconds=10",
                 With([](QuestionSettings& s) { s.answerSeconds = 10; }),
                 {"1: open_after_reading takes 0 or 1, not \"yes\"; it stays 0",
                  "2: \"answer seconds 10\" is not key=value; the line is ignored"}},
        ReadCase{"a_long_bad_value_is_cut",
                 "points_right=" + std::string(100, 'x'),
                 {},
                 {"1: points_right takes a whole number, not \"" + std::string(40, 'x') +
                  "...\"; it stays 1"}}),
    [](const ::testing::TestParamInfo<ReadCase>& param) { return std::string(param.param.label); });

// No file, a folder, a named pipe (which must not hold the reader up) or too large a file:
// the defaults. Only a missing file is no news.
TEST(ReadQuestionSettingsTest, AnythingButASmallPlainFileGivesTheDefaults) {
    TempDir dir;
    fs::create_directory("folder");
    // Nothing opens the writing end, so a reader that simply opened the pipe and waited would hang
    // the test rather than fail it.
    ASSERT_EQ(mkfifo("pipe", 0600), 0);
    // The first line is 15 bytes long, so this file is 15 bytes over the limit. Its 5 points must
    // not come through: the expected value is the default 1.
    WriteFile("large", "points_right=5\n" + std::string(kMaxQuestionFileBytes, '#'));
    // 15 bytes and the limit less 15 make exactly the limit, which is still accepted. The padding
    // is one long comment line.
    WriteFile("just_small_enough",
              "points_right=5\n" + std::string(kMaxQuestionFileBytes - 15, '#'));
    const struct {
        const char* path;
        bool clean;
        std::string warning;
        std::int32_t pointsRight;
    } cases[] = {
        {"missing", true, "", 1},
        {"folder", false,
         "cannot read folder: not a plain file; the question settings are the defaults", 1},
        {"pipe", false,
         "cannot read pipe: not a plain file; the question settings are the defaults", 1},
        {"large", false,
         "cannot read large: larger than 64 KB; the question settings are the defaults", 1},
        {"just_small_enough", true, "", 5},
    };
    for (const auto& c : cases) {
        // The 7 must be gone afterwards in every case: a refused file also resets the caller's
        // settings to the defaults instead of leaving them alone.
        QuestionSettings read = With([](QuestionSettings& s) { s.answerSeconds = 7; });
        std::string warning;
        EXPECT_EQ(ReadQuestionSettings(c.path, &read, &warning), c.clean) << c.path;
        EXPECT_EQ(warning, c.warning) << c.path;
        QuestionSettings expected;
        expected.pointsRight = c.pointsRight;
        EXPECT_EQ(read, expected) << c.path;
    }
}

TEST(WriteQuestionSettingsTest, WhatIsWrittenReadsBack) {
    TempDir dir;
    // Each round saves over the file of the round before. The second holds ends of the ranges and
    // swaps the usual signs, since right and wrong points may each be negative or positive.
    for (const QuestionSettings& s :
         {QuestionSettings{}, QuestionSettings{true, 0, 3600, -1000000, 1000000},
          QuestionSettings{true, 1500, 10, 10, -5}}) {
        std::string error;
        // Stops at a failed save, because the read below would otherwise look at the file of the
        // round before.
        ASSERT_TRUE(WriteQuestionSettings("question.txt", s, &error)) << error;
        QuestionSettings read;
        std::string warning;
        EXPECT_TRUE(ReadQuestionSettings("question.txt", &read, &warning)) << warning;
        EXPECT_EQ(read, s);
    }
    // The file now holds the third settings of the loop. Its jokers_per_team=1 is the default, as
    // the braced list stops before that field.
    EXPECT_EQ(ReadFile("question.txt"),
              "# How Zebborank runs a question (config.txt holds the port and buttons)\n"
              "open_after_reading=1\nearly_lockout_ms=1500\nanswer_seconds=10\n"
              "points_right=10\npoints_wrong=-5\njokers_per_team=1\n");
    EXPECT_EQ(std::vector(fs::directory_iterator("."), fs::directory_iterator()).size(), 1u)
        << "no file left beside it";
}

// A power cut must leave the old file or the whole new one: the new text is on the disk
// under another name before it takes the file's name. A link is written through, and the
// file keeps its mode.
TEST(WriteQuestionSettingsTest, TheNewTextIsOnTheDiskBeforeItTakesTheName) {
    TempDir dir;
    WriteFile("real.txt", "old");
    ASSERT_EQ(chmod("real.txt", 0640), 0);
    fs::create_symlink("real.txt", "question.txt");
    std::vector<std::string> atFlush;
    // Notes, at each flush, the flushed file's text next to what real.txt holds at that moment.
    // This shows the order of the steps, which the finished files could not.
    SetSyncFile([&](int fd) {
        // The hook gets a bare descriptor. On Linux the link under /proc/self/fd leads back to the
        // file's path.
        const fs::path flushed = fs::read_symlink("/proc/self/fd/" + std::to_string(fd));
        // A folder may be flushed as well, to make a rename last; it has no text to read and must
        // not count as a flush of the settings.
        if (fs::is_regular_file(flushed))
            atFlush.push_back(ReadFile(flushed) + "|real.txt: " + ReadFile("real.txt"));
        // Still does the real flush, so the save carries on with a true result.
        return fsync(fd);
    });
    std::string error;
    const bool written =
        WriteQuestionSettings("question.txt", QuestionSettings{true, 0, 5, 2, 0}, &error);
    // Must come before the first ASSERT, which returns from the test: the hook refers to atFlush
    // and would outlive it.
    SetSyncFile(nullptr);
    ASSERT_TRUE(written) << error;
    ASSERT_EQ(atFlush.size(), 1u);
    // The whole new text was flushed while real.txt still read "old".
    EXPECT_EQ(atFlush[0], FormatQuestionSettings({true, 0, 5, 2, 0}) + "|real.txt: old");
    // Had the new file taken the link's name instead of the target's, question.txt would now be a
    // plain file.
    EXPECT_TRUE(fs::is_symlink("question.txt"));
    EXPECT_EQ(ReadFile("real.txt"), FormatQuestionSettings({true, 0, 5, 2, 0}));
    // This is 0640 again. The mask drops bits beyond the nine for owner, group and others.
    EXPECT_EQ(fs::status("real.txt").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

// A save that cannot be made says why and leaves the old file, and nothing beside it.
TEST(WriteQuestionSettingsTest, AFailedSaveKeepsTheOldFile) {
    TempDir dir;
    WriteFile("question.txt", "old");
    fs::create_directory("folder");
    // The two entries are question.txt and the folder; a leftover temporary file would make three.
    const auto unchanged = [] {
        return ReadFile("question.txt") == "old" &&
               std::vector(fs::directory_iterator("."), fs::directory_iterator()).size() == 2;
    };
    std::string error;

    // Fails the flush as a full disk would. errno must be set, since the message takes its reason
    // from it.
    SetSyncFile([](int) {
        errno = ENOSPC;
        return -1;
    });
    EXPECT_FALSE(WriteQuestionSettings("question.txt", {}, &error));
    SetSyncFile(nullptr);
    EXPECT_EQ(error, "cannot save question.txt: No space left on device; the file is as it was");
    EXPECT_TRUE(unchanged());

    // Values one step outside their range, 3601 and then -1000001, are refused with the key and
    // range named, where the failed flush gave a system error.
    EXPECT_FALSE(WriteQuestionSettings("question.txt", {false, 250, 3601, 1, 0}, &error));
    EXPECT_EQ(error, "cannot save question.txt: answer_seconds 3601 is out of range 0..3600");
    EXPECT_FALSE(WriteQuestionSettings("question.txt", {false, 250, 0, 1, -1000001}, &error));
    EXPECT_EQ(error,
              "cannot save question.txt: points_wrong -1000001 is out of range "
              "-1000000..1000000");
    EXPECT_TRUE(unchanged());

    EXPECT_FALSE(WriteQuestionSettings("folder", {}, &error));
    EXPECT_EQ(error, "cannot save folder: Is a directory");
    // Missing folders are not created on the way to the file.
    EXPECT_FALSE(WriteQuestionSettings("no/such/folder/question.txt", {}, &error));
    EXPECT_EQ(error, "cannot save no/such/folder/question.txt: No such file or directory");
    EXPECT_TRUE(unchanged());
}

TEST(QuestionFilePathTest, BesideConfigTxt) {
    // startDir is shared by the whole program, so it is put back at the end. The checks between
    // are EXPECTs, which carry on after a failure and so always reach that line.
    const std::string saved = startDir;
    startDir = "/srv/quiz";
    EXPECT_EQ(QuestionFilePath(), "/srv/quiz/question.txt");
    // With no start folder the name stands alone; a slash in front would point to the root folder.
    startDir.clear();
    EXPECT_EQ(QuestionFilePath(), "question.txt");
    startDir = saved;
}

}  // namespace
}  // namespace zebbo
