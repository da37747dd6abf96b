#include "config/config_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "state/program_state.h"
#include "state/rom_text.h"
#include "state/seams.h"
#include "tests/support/temp_dir.h"

namespace zebbo {
namespace {

using zebbo::testing::ReadFile;
using zebbo::testing::TempDir;
using zebbo::testing::WriteFile;

std::string IdText(const RomId& id) {
    return RomIdText(id, RomTextForm::File);
}

struct ExpectedButton {
    std::string id;
    std::string name;
};

struct ParseCase {
    const char* label;
    std::string text;  // after line-end translation
    int comPort;
    int language;
    std::map<int, ExpectedButton> buttons;  // the others: all-zero number, empty name
};

constexpr const char* kZero = "00 00 00 00 00 00 00 00";

class ErrorBoxRecorder {
  public:
    ErrorBoxRecorder() {
        SetErrorBox([this](std::string_view caption, std::string_view text) {
            shown.emplace_back(std::string(caption) + "|" + std::string(text));
        });
    }
    ~ErrorBoxRecorder() { SetErrorBox(nullptr); }
    std::vector<std::string> shown;
};

class ParseTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseTest, ReadsWhatTheReaderFinds) {
    const ParseCase& c = GetParam();
    ResetProgramState();
    ParseConfigText(c.text);
    EXPECT_EQ(Settings.comPort, c.comPort);
    EXPECT_EQ(Settings.language, c.language);
    for (int n = 0; n <= kButtonCount; ++n) {
        auto it = c.buttons.find(n);
        const ExpectedButton expected =
            it == c.buttons.end() ? ExpectedButton{kZero, ""} : it->second;
        EXPECT_EQ(IdText(ButtonTable[n].romId), expected.id) << "button " << n;
        EXPECT_EQ(std::string(ButtonTable[n].teamName), expected.name) << "button " << n;
    }
}

const std::string kId = "\"0A 1B 2C 3D 4E 5F 60 01\"";
const char* kIdRead = "0A 1B 2C 3D 4E 5F 60 01";

INSTANTIATE_TEST_SUITE_P(
    Cases, ParseTest,
    ::testing::Values(
        ParseCase{"port_digit", "-c 3", 3, 0, {}}, ParseCase{"port_zero", "-c 0", 0, 0, {}},
        ParseCase{"port_upper_no_blank", "-C2", 2, 0, {}},
        ParseCase{"port_many_blanks", "-c     4", 4, 0, {}},
        ParseCase{"port_above_four", "-c 7", 1, 0, {}}, ParseCase{"port_letter", "-c x", 1, 0, {}},
        ParseCase{"port_tab", "-c\t2", 1, 0, {}}, ParseCase{"port_line_end", "-c\n2", 1, 0, {}},
        ParseCase{"port_word", "-com 2", 1, 0, {}}, ParseCase{"language_dutch", "-l 0", 0, 0, {}},
        ParseCase{"language_english", "-L 1", 0, 1, {}},
        ParseCase{"language_other", "-l 7", 0, 1, {}},
        ParseCase{"later_option_wins", "-c 2 -c 3 -l 1 -l 0", 3, 0, {}},
        ParseCase{"dash_zero_and_others_ignored", "-0 " + kId + " \"x\" -x -- -", 0, 0, {}},
        ParseCase{
            "one_digit_one_blank", "-7 " + kId + " \"Alpha\"", 0, 0, {{7, {kIdRead, "Alpha"}}}},
        ParseCase{
            "one_digit_two_blanks", "-7  " + kId + " \"Alpha\"", 0, 0, {{7, {kIdRead, "Alpha"}}}},
        ParseCase{"two_digits",
                  "-10 " + kId + " \"Ten\"\n-20 " + kId + " \"Twenty\"",
                  0,
                  0,
                  {{10, {kIdRead, "Ten"}}, {20, {kIdRead, "Twenty"}}}},
        ParseCase{"number_21_stored_nowhere",
                  "-21 " + kId + " \"Nobody\" -2 " + kId + " \"Two\"",
                  0,
                  0,
                  {{2, {kIdRead, "Two"}}}},
        ParseCase{"digit_then_letter_stored_nowhere",
                  "-1x " + kId + " \"Nobody\" -3 " + kId + " \"C\"",
                  0,
                  0,
                  {{3, {kIdRead, "C"}}}},
        ParseCase{"name_with_blanks_and_dash",
                  "-4 " + kId + " \" a - b \"",
                  0,
                  0,
                  {{4, {kIdRead, " a - b "}}}},
        ParseCase{"lower_case_digits",
                  "-1 \"ab cd ef 01 02 03 04 05\" \"\"",
                  0,
                  0,
                  {{1, {"CB ED 0F 01 02 03 04 05", ""}}}},
        ParseCase{"empty_id_keeps_number",
                  "-1 " + kId + " \"A\" -1 \"\" \"B\"",
                  0,
                  0,
                  {{1, {kIdRead, "B"}}}},
        ParseCase{"quote_in_name_ends_it",
                  "-1 " + kId + " \"Ab\"c-2 " + kId + " \"x\"\"\n",
                  0,
                  0,
                  {{1, {kIdRead, "Ab"}}, {2, {kIdRead, "x"}}}},
        ParseCase{"name_cut_to_24",
                  "-5 " + kId + " \"ABCDEFGHIJKLMNOPQRSTUVWXYZ0123\" -6 " + kId + " \"F\"",
                  0,
                  0,
                  {{5, {kIdRead, "ABCDEFGHIJKLMNOPQRSTUVWX"}}, {6, {kIdRead, "F"}}}},
        // Seven pairs: the closing quote is taken as a separator and the name's letters as
        // pairs; the next quote closes the id, and the next line's id text becomes the name.
        ParseCase{"seven_pairs",
                  "-1  \"01 02 03 04 05 06 07\" \"Team\"\n-2  \"AA BB CC DD EE FF 11 22\" \"Two\"",
                  0,
                  0,
                  {{1, {"01 02 03 04 05 06 07 D6", "AA BB CC DD EE FF 11 22"}}}},
        // Nine pairs: byte 0 is overwritten over and over until a quote falls on a high
        // digit; the following entry's id text then gives the name and button 2 is lost.
        ParseCase{"nine_pairs",
                  "-1 \"01 02 03 04 05 06 07 08 09\" \"N\"\n-2 " + kId + " \"Two\"",
                  0,
                  0,
                  {{1, {"01 02 03 04 05 06 07 10", " "}}}},
        ParseCase{"ends_inside_name", "-3 " + kId + " \"Unfini", 0, 0, {{3, {kIdRead, "Unfini"}}}},
        ParseCase{
            "ends_after_high_digit", "-3 \"AB C", 0, 0, {{3, {"AB C0 00 00 00 00 00 00", ""}}}},
        ParseCase{"ends_after_digit", "-c 2 -3", 2, 0, {}},
        ParseCase{
            "lone_cr_stays_in_name", "-8 " + kId + " \"A\rB\"", 0, 0, {{8, {kIdRead, "A\rB"}}}}),
    [](const ::testing::TestParamInfo<ParseCase>& p) { return std::string(p.param.label); });

TEST(ReadConfigTest, TranslatesCrLfOnlyAsPairs) {
    EXPECT_EQ(TranslateLineEnds("a\r\nb\rc\n\r\r\n"), "a\nb\rc\n\r\n");
}

TEST(ReadConfigTest, KeepsNumbersAndOptionsTheFileDoesNotSetButEmptiesNames) {
    TempDir dir;
    ResetProgramState();
    Settings.comPort = 3;
    Settings.language = 1;
    ButtonTable[9].romId = {1, 2, 3, 4, 5, 6, 7, 8};
    std::strcpy(ButtonTable[9].teamName, "Old");
    WriteFile("config.txt", "-1  " + kId + " \"One\"\r\n");
    ASSERT_EQ(ReadConfig(), 1);
    EXPECT_EQ(Settings.comPort, 3);
    EXPECT_EQ(Settings.language, 1);
    EXPECT_EQ(IdText(ButtonTable[9].romId), "08 07 06 05 04 03 02 01");
    EXPECT_STREQ(ButtonTable[9].teamName, "");
    EXPECT_STREQ(ButtonTable[1].teamName, "One");
    EXPECT_EQ(startDir, dir.path().string());
}

TEST(ReadConfigTest, MissingFileShowsMessageAndFails) {
    TempDir dir;
    ErrorBoxRecorder boxes;
    ResetProgramState();
    std::strcpy(ButtonTable[4].teamName, "Old");
    EXPECT_EQ(ReadConfig(), 0);
    EXPECT_EQ(boxes.shown, std::vector<std::string>{"System error|File config.txt is missing!"});
    EXPECT_STREQ(ButtonTable[4].teamName, "");
    EXPECT_EQ(startDir, dir.path().string());
}

// Whatever makes config.txt unreadable takes the path of a missing file: the message, the
// names emptied, the options kept, and nothing exceptional.
TEST(ReadConfigTest, UnreadableFileIsTakenAsMissing) {
    struct Case {
        const char* label;
        void (*make)();
        bool needsNonRoot = false;
    };
    const Case cases[] = {
        {"a folder", [] { std::filesystem::create_directory("config.txt"); }},
        {"a dangling link", [] { std::filesystem::create_symlink("nowhere.txt", "config.txt"); }},
        // Reading the process's own memory at address 0 fails with an I/O error.
        {"a read error", [] { std::filesystem::create_symlink("/proc/self/mem", "config.txt"); }},
        {.label = "no read permission",
         .make =
             [] {
                 WriteFile("config.txt", "-c 4 -1 \"00 00 00 00 00 00 00 01\" \"Secret\"");
                 std::filesystem::permissions("config.txt", std::filesystem::perms::owner_write);
             },
         .needsNonRoot = true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        if (c.needsNonRoot && geteuid() == 0) continue;  // root reads it all the same
        TempDir dir;
        c.make();
        ErrorBoxRecorder boxes;
        ResetProgramState();
        Settings.comPort = 2;
        std::strcpy(ButtonTable[1].teamName, "Old");
        EXPECT_EQ(ReadConfig(), 0);
        EXPECT_EQ(boxes.shown,
                  std::vector<std::string>{"System error|File config.txt is missing!"});
        EXPECT_EQ(Settings.comPort, 2);
        EXPECT_STREQ(ButtonTable[1].teamName, "");
        EXPECT_EQ(startDir, dir.path().string());
    }
}

// Runs body in a child process, so that a body that hangs or eats memory cannot take the
// test program with it; the child is killed when it has not ended after kChildGuard (a
// hang, not slowness: the bodies here take microseconds). Returns what body returned, or
// -1 when the child had to be killed or died.
constexpr std::chrono::seconds kChildGuard{20};

int RunInChild(const std::function<int()>& body) {
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) _exit(body());
    if (child < 0) return -2;
    const auto end = std::chrono::steady_clock::now() + kChildGuard;
    int status = 0;
    while (waitpid(child, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > end) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Reads config.txt in a child; 0 when the read took the missing-file path (result 0 and
// the one message), 1 when it read the file, 2 for anything else.
int ReadConfigInChild() {
    return RunInChild([] {
        ErrorBoxRecorder boxes;
        const int read = ReadConfig();
        if (read == 1 && boxes.shown.empty()) return 1;
        return read == 0 && boxes.shown ==
                                std::vector<std::string>{"System error|File config.txt is missing!"}
                   ? 0
                   : 2;
    });
}

// Files that are no plain file, or far too long to be one the program wrote, must neither
// hold the program up (a pipe without a writer, a terminal) nor eat its memory (/dev/zero):
// they take the path of a missing file at once.
TEST(ReadConfigTest, WhatIsNoPlainFileIsTakenAsMissingWithoutWaiting) {
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const std::string terminal = ptsname(master);
    struct Case {
        const char* label;
        std::function<void()> make;
    };
    const Case cases[] = {
        {"a named pipe without a writer", [] { ASSERT_EQ(mkfifo("config.txt", 0600), 0); }},
        {"a link to /dev/ptmx", [] { std::filesystem::create_symlink("/dev/ptmx", "config.txt"); }},
        {"a link to a terminal that sends nothing",
         [&] { std::filesystem::create_symlink(terminal, "config.txt"); }},
        {"a link to /dev/zero", [] { std::filesystem::create_symlink("/dev/zero", "config.txt"); }},
        {"a plain file one byte over 1 MiB",
         [] {
             std::string text(static_cast<std::size_t>(kMaxConfigBytes) + 1, ' ');
             text.replace(0, 3, "-c2");
             WriteFile("config.txt", text);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        c.make();
        ResetProgramState();
        EXPECT_EQ(ReadConfigInChild(), 0);
    }
    close(master);
    // The limit is not too tight: 1 MiB is read.
    TempDir dir;
    std::string text(static_cast<std::size_t>(kMaxConfigBytes), ' ');
    text.replace(0, 3, "-c2");
    WriteFile("config.txt", text);
    EXPECT_EQ(ReadConfigInChild(), 1);
}

TEST(ReadConfigTest, ReadsAFileLongerThanAnyTheWriterMakes) {
    TempDir dir;
    ResetProgramState();
    std::string text(5000, 'x');
    text += "-20 " + kId + " \"Last\"";
    WriteFile("config.txt", text);
    ASSERT_EQ(ReadConfig(), 1);
    EXPECT_STREQ(ButtonTable[20].teamName, "Last");
}

void FillSampleTable() {
    ResetProgramState();
    Settings.comPort = 2;
    Settings.language = 1;
    static char names[kButtonCount + 1][64];
    for (int n = 1; n <= kButtonCount; ++n) {
        if (n % 5 == 0) continue;  // a few unlearned, unnamed buttons
        ButtonTable[n].romId = {static_cast<std::uint8_t>(n % 2 ? 0x01 : 0x10),
                                0xA0,
                                0x1B,
                                static_cast<std::uint8_t>(n),
                                0x00,
                                0xFF,
                                0x7C,
                                static_cast<std::uint8_t>(0x80 + n)};
        std::snprintf(names[n], sizeof names[n], "Team %d - %s", n,
                      n == 7 ? "a longer name" : "ok");
        std::memcpy(ButtonTable[n].teamName, names[n], kTeamNameSize);
    }
    std::strcpy(ButtonTable[12].teamName, "Exactly twenty-four char");  // 24 characters
}

TEST(WriteConfigTest, WritesTheExactBytesOfTheFixture) {
    TempDir dir;
    FillSampleTable();
    startDir = dir.path().string();
    ASSERT_EQ(WriteConfig(), 1);
    EXPECT_EQ(ReadFile("config.txt"),
              ReadFile(ZEBBO_SOURCE_DIR "/tests/config/fixtures/written_config.txt"));
}

TEST(WriteConfigTest, EmptyTableHasTheDocumentedSize) {
    ResetProgramState();
    const std::string text = FormatConfigText();
    EXPECT_EQ(TranslateLineEnds(text).size(), 784u);
    EXPECT_NE(text.find("-1  \"00 00 00 00 00 00 00 00\" \"\"\r\n-2  "), std::string::npos);
    EXPECT_NE(text.find("-10 \"00 00 00 00 00 00 00 00\" \"\"\r\n"), std::string::npos);
}

TEST(WriteConfigTest, RoundTripGivesTheSameState) {
    TempDir dir;
    FillSampleTable();
    const SettingsRecord settings = Settings;
    const auto table = ButtonTable;
    startDir = dir.path().string();
    ASSERT_EQ(WriteConfig(), 1);
    ResetProgramState();
    ASSERT_EQ(ReadConfig(), 1);
    EXPECT_EQ(Settings.comPort, settings.comPort);
    EXPECT_EQ(Settings.language, settings.language);
    for (int n = 1; n <= kButtonCount; ++n) {
        EXPECT_EQ(ButtonTable[n].romId, table[n].romId) << n;
        EXPECT_STREQ(ButtonTable[n].teamName, table[n].teamName) << n;
    }
}

TEST(WriteConfigTest, WritesIntoTheFolderOfTheLastRead) {
    TempDir dir;
    std::filesystem::create_directory("elsewhere");
    WriteFile("config.txt", "-c 3");
    ResetProgramState();
    ASSERT_EQ(ReadConfig(), 1);
    std::filesystem::current_path("elsewhere");
    Settings.comPort = 4;
    ASSERT_EQ(WriteConfig(), 1);
    EXPECT_EQ(std::filesystem::current_path(), dir.path());
    EXPECT_NE(ReadFile(dir.path() / "config.txt").find("-c 4 /* Com port */ \r\n"),
              std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "elsewhere" / "config.txt"));
}

// A write that fails half-way (here the file size limit stands in for a full disk) must
// leave the old file exactly as it was and say so.
TEST(WriteConfigTest, FailedWriteKeepsTheOldFile) {
    TempDir dir;
    const std::string old = "-c 2 -1 " + kId + " \"Precious\"\r\n";
    WriteFile("config.txt", old);
    FillSampleTable();
    startDir = dir.path().string();
    ErrorBoxRecorder boxes;

    struct rlimit saved {};
    getrlimit(RLIMIT_FSIZE, &saved);
    auto previous = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    small.rlim_cur = 100;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const int result = WriteConfig();
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);

    EXPECT_EQ(result, 0);
    EXPECT_EQ(ReadFile("config.txt"), old);
    EXPECT_EQ(boxes.shown,
              std::vector<std::string>{"System error|Cannot write file: "
                                       "config.txt!\nconfig.txt is as it was before."});
    // No temporary file is left behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator("."), {}), 1);
}

namespace fs = std::filesystem;
constexpr auto kReadOnlyFolder = fs::perms::owner_read | fs::perms::owner_exec;

// Where no file can be made beside config.txt, the file itself is written, as long as the
// user may write it; the folder then holds nothing else.
TEST(WriteConfigTest, ReadOnlyFolderWritesAWritableFileInPlace) {
    if (geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
    TempDir dir;
    WriteFile("config.txt", std::string(2000, 'x'));
    fs::permissions("config.txt",
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    fs::permissions(".", kReadOnlyFolder);
    FillSampleTable();
    startDir = dir.path().string();
    ErrorBoxRecorder boxes;
    EXPECT_EQ(WriteConfig(), 1);
    EXPECT_EQ(ReadFile("config.txt"), FormatConfigText());  // the longer old text cut off
    EXPECT_TRUE(boxes.shown.empty());
    EXPECT_EQ(fs::status("config.txt").permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_EQ(std::distance(fs::directory_iterator("."), {}), 1);
}

// A file or folder the user may not write to: the message, and the old file untouched.
TEST(WriteConfigTest, FileWithoutWritePermissionStaysUntouched) {
    if (geteuid() == 0) GTEST_SKIP() << "root writes read-only files";
    for (const bool folderReadOnly : {false, true}) {
        SCOPED_TRACE(folderReadOnly ? "read-only folder" : "writable folder");
        TempDir dir;
        WriteFile("config.txt", "old");
        fs::permissions("config.txt", fs::perms::owner_read);
        if (folderReadOnly) fs::permissions(".", kReadOnlyFolder);
        FillSampleTable();
        startDir = dir.path().string();
        ErrorBoxRecorder boxes;
        EXPECT_EQ(WriteConfig(), 0);
        EXPECT_EQ(ReadFile("config.txt"), "old");
        EXPECT_EQ(fs::status("config.txt").permissions(), fs::perms::owner_read);
        EXPECT_EQ(boxes.shown,
                  std::vector<std::string>{"System error|Cannot write file: config.txt!"});
        EXPECT_EQ(std::distance(fs::directory_iterator("."), {}), 1);
    }
}

// A config.txt that links elsewhere (a shared folder, say) is written at the link's target;
// the new file is made beside the target, and the link stays a link.
TEST(WriteConfigTest, SymbolicLinkIsWrittenThroughAndKept) {
    struct Case {
        const char* label;
        const char* link;    // what config.txt points to
        const char* target;  // where the text must land, from the test's folder
        bool targetExists;
    };
    const Case cases[] = {
        {.label = "relative link",
         .link = "shared/teams.txt",
         .target = "shared/teams.txt",
         .targetExists = true},
        {.label = "link to a link",
         .link = "shared/alias.txt",
         .target = "shared/teams.txt",
         .targetExists = true},
        {.label = "dangling link",
         .link = "shared/new.txt",
         .target = "shared/new.txt",
         .targetExists = false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        fs::create_directory("shared");
        if (c.targetExists) WriteFile("shared/teams.txt", "old");
        fs::create_symlink("teams.txt", "shared/alias.txt");
        fs::create_symlink(c.link, "config.txt");
        FillSampleTable();
        startDir = dir.path().string();
        ASSERT_EQ(WriteConfig(), 1);
        EXPECT_TRUE(fs::is_symlink("config.txt"));
        EXPECT_EQ(fs::read_symlink("config.txt"), c.link);
        EXPECT_EQ(ReadFile(c.target), FormatConfigText());
        EXPECT_EQ(std::distance(fs::directory_iterator("."), {}), 2);       // shared, config.txt
        EXPECT_EQ(std::distance(fs::directory_iterator("shared"), {}), 2);  // no temporary file
    }
}

// When no temporary file can be made beside the target (here its name leaves no room for the
// temporary suffix), the target is written in place.
TEST(WriteConfigTest, WritesInPlaceWhenNoTemporaryFileCanBeMade) {
    TempDir dir;
    const std::string longName(250, 'n');
    WriteFile(longName, std::string(3000, 'x'));
    fs::create_symlink(longName, "config.txt");
    FillSampleTable();
    startDir = dir.path().string();
    ErrorBoxRecorder boxes;
    ASSERT_EQ(WriteConfig(), 1);
    EXPECT_EQ(ReadFile(longName), FormatConfigText());
    EXPECT_TRUE(boxes.shown.empty());
    EXPECT_EQ(std::distance(fs::directory_iterator("."), {}), 2);
}

// A second hard link to the file (a backup kept by hand) keeps seeing the saved text.
TEST(WriteConfigTest, HardLinkedFileIsWrittenInPlace) {
    TempDir dir;
    WriteFile("config.txt", "old");
    fs::create_hard_link("config.txt", "backup.txt");
    FillSampleTable();
    startDir = dir.path().string();
    ASSERT_EQ(WriteConfig(), 1);
    EXPECT_EQ(ReadFile("backup.txt"), FormatConfigText());
    EXPECT_EQ(fs::hard_link_count("config.txt"), 2u);
}

// A save that runs out of room while writing config.txt in place (a full disk; here the
// file size limit of a child process) must leave the file as it was, through every name it
// has, and say so. Where the new text is longer, room is taken before a byte is written, so
// nothing is written at all (nothing is flushed); where writing fails part way, the old text
// goes back.
TEST(WriteConfigTest, AFailedSaveInPlaceLeavesTheOldFile) {
    struct Case {
        const char* label;
        std::string old;
        rlim_t limit;
        bool untouched;  // not even written to
    };
    // The sample table's text is about 1100 bytes long.
    const Case cases[] = {
        {"a longer text with too little room", "-c 2 -1 " + kId + " \"Precious\"\r\n", 600, true},
        {"a shorter text failing part way", std::string(3000, 'x') + "\"Precious\"", 700, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        WriteFile("config.txt", c.old);
        fs::create_hard_link("config.txt", "backup.txt");  // so it is written in place
        FillSampleTable();
        ASSERT_GT(FormatConfigText().size(), c.limit);
        startDir = dir.path().string();
        const int status = RunInChild([&] {
            ErrorBoxRecorder boxes;
            int flushes = 0;
            SetSyncFile([&](int fd) {
                ++flushes;
                return fsync(fd);
            });
            std::signal(SIGXFSZ, SIG_IGN);
            const struct rlimit small { c.limit, c.limit };
            if (setrlimit(RLIMIT_FSIZE, &small) != 0) return 3;
            if (WriteConfig() != 0) return 4;
            if (boxes.shown != std::vector<std::string>{"System error|Cannot write file: "
                                                        "config.txt!\nconfig.txt is as it "
                                                        "was before."})
                return 5;
            return c.untouched && flushes != 0 ? 6 : 0;
        });
        EXPECT_EQ(status, 0) << "3: no limit, 4: saved, 5: another message, 6: written to";
        EXPECT_EQ(ReadFile("config.txt"), c.old);
        EXPECT_EQ(ReadFile("backup.txt"), c.old);
        EXPECT_EQ(std::distance(fs::directory_iterator("."), {}), 2);
    }
}

// Notes, at each flush of saving, which file it flushes, what that file holds and what
// config.txt holds at that moment; then flushes for real.
class SyncRecorder {
  public:
    struct Sync {
        std::string name;    // of the file or folder flushed
        std::string bytes;   // what the file held (empty for a folder)
        std::string config;  // what config.txt held
    };
    SyncRecorder() {
        SetSyncFile([this](int fd) {
            const fs::path path = fs::read_symlink("/proc/self/fd/" + std::to_string(fd));
            syncs.push_back({path.filename().string(),
                             fs::is_regular_file(path) ? ReadFile(path) : std::string(),
                             ReadFile("config.txt")});
            return fsync(fd);
        });
    }
    ~SyncRecorder() { SetSyncFile(nullptr); }
    std::vector<Sync> syncs;
};

// A power cut must leave either the old config.txt or the whole new one: the new text is on
// the disk before it takes the name config.txt, and the rename itself is flushed after it.
TEST(WriteConfigTest, TheNewTextIsOnTheDiskBeforeItTakesTheName) {
    TempDir dir;
    WriteFile("config.txt", "old");
    FillSampleTable();
    startDir = dir.path().string();
    SyncRecorder recorder;
    ASSERT_EQ(WriteConfig(), 1);
    const std::string text = FormatConfigText();
    ASSERT_EQ(recorder.syncs.size(), 2u);
    const SyncRecorder::Sync& file = recorder.syncs[0];
    EXPECT_EQ(file.name.rfind("config.txt.", 0), 0u) << file.name << ": not a file beside it";
    EXPECT_EQ(file.bytes, text) << "flushed before the whole text was written";
    EXPECT_EQ(file.config, "old") << "flushed after the rename";
    const SyncRecorder::Sync& folder = recorder.syncs[1];
    EXPECT_EQ(folder.name, dir.path().filename().string());
    EXPECT_EQ(folder.config, text);
}

// Written in place, the file is flushed once it holds the whole new text.
TEST(WriteConfigTest, AFileWrittenInPlaceIsFlushed) {
    TempDir dir;
    WriteFile("config.txt", std::string(3000, 'x'));
    fs::create_hard_link("config.txt", "backup.txt");
    FillSampleTable();
    startDir = dir.path().string();
    SyncRecorder recorder;
    ASSERT_EQ(WriteConfig(), 1);
    ASSERT_EQ(recorder.syncs.size(), 1u);
    EXPECT_EQ(recorder.syncs[0].name, "config.txt");
    EXPECT_EQ(recorder.syncs[0].bytes, FormatConfigText());
}

// A config.txt that is no plain file, here a named pipe (or a link to one), is never
// replaced by a plain file: the program that reads the pipe keeps it. Writing into a pipe in
// place fails, so saving says so. The test holds the pipe open for reading and writing, so
// no open of it can block, and the program gets past opening it.
TEST(WriteConfigTest, ANamedPipeIsNeverReplaced) {
    const struct {
        const char* label;
        const char* pipe;
        bool linked;  // config.txt a link to the pipe
    } cases[] = {
        {"a named pipe", "config.txt", false},
        {"a link to a named pipe", "pipe", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        ASSERT_EQ(mkfifo(c.pipe, 0600), 0);
        if (c.linked) fs::create_symlink(c.pipe, "config.txt");
        const int held = open(c.pipe, O_RDWR | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(held, 0);
        FillSampleTable();
        startDir = dir.path().string();
        ErrorBoxRecorder boxes;
        EXPECT_EQ(WriteConfig(), 0);
        close(held);
        EXPECT_TRUE(fs::is_fifo(fs::symlink_status(c.pipe)));
        EXPECT_EQ(fs::is_symlink("config.txt"), c.linked);
        EXPECT_EQ(boxes.shown,
                  std::vector<std::string>{"System error|Cannot write file: config.txt!"});
        EXPECT_EQ(std::distance(fs::directory_iterator("."), {}), c.linked ? 2 : 1)
            << "a temporary file was left behind";
    }
}

}  // namespace
}  // namespace zebbo
