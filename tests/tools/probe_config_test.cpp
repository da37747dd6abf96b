/*
 * Calls the probe's config command in-process on files written into a fresh current folder, and
 * checks its status and what it printed. Each test creates its TempDir first, because the relative
 * file names resolve there. RunConfig then hands the command two temporary files in place of the
 * standard streams and returns their contents as strings.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "tests/support/temp_dir.h"
#include "tools/probe.h"

namespace zebbo {
namespace {

using zebbo::testing::TempDir;
using zebbo::testing::WriteFile;

struct Captured {
    int status;
    std::string out;
    std::string err;
};

Captured RunConfig(const std::vector<std::string>& args) {
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    Captured c{probe::ConfigCommand(args, out, err), {}, {}};
    for (auto [file, text] : {std::pair{out, &c.out}, std::pair{err, &c.err}}) {
        std::rewind(file);
        // An int, so that a byte 0xFF in the output is not mistaken for EOF.
        int ch;
        while ((ch = std::fgetc(file)) != EOF) text->push_back(static_cast<char>(ch));
        std::fclose(file);
    }
    return c;
}

TEST(ProbeConfigTest, PrintsTheTwentyTwoLines) {
    TempDir dir;
    // A backslash does not escape a quote in this format: button 1's name ends at the inner quote
    // and is just Quiz, a space and a backslash, which the command prints doubled. The raw tab in
    // button 20's name comes out as \x09.
    WriteFile("config.txt",
              "Config file \r\n\r\n-c 2 /* Com port */ \r\n\r\n-l 1 \r\n"
              "-1  \"0A 1B 2C 3D 4E 5F 60 01\" \"Quiz \\\"Kings\"\r\n"
              "-20 \"FF 00 00 00 00 00 00 10\" \"Tab\there\"\r\n");
    const Captured c = RunConfig({});
    EXPECT_EQ(c.status, 0);
    EXPECT_EQ(c.err, "");
    std::string expected =
        "comPort: 2\nlanguage: 1\n"
        "button  1: \"0A 1B 2C 3D 4E 5F 60 01\" \"Quiz \\\\\"\n";
    // Buttons 2 to 19 have no entry in the file, yet each still gets its line, with a zero number
    // and no name.
    for (int n = 2; n <= 19; ++n) {
        char line[64];
        std::snprintf(line, sizeof line, "button %2d: \"00 00 00 00 00 00 00 00\" \"\"\n", n);
        expected += line;
    }
    expected += "button 20: \"FF 00 00 00 00 00 00 10\" \"Tab\\x09here\"\n";
    EXPECT_EQ(c.out, expected);
}

TEST(ProbeConfigTest, ReadsANamedFileAndReportsAMissingOne) {
    TempDir dir;
    std::filesystem::create_directory("sub");
    WriteFile("sub/hand-edited.txt", "-c 3 -7 \"\" \"Seven\"");
    const Captured found = RunConfig({"sub/hand-edited.txt"});
    EXPECT_EQ(found.status, 0);
    EXPECT_NE(found.out.find("comPort: 3\n"), std::string::npos);
    EXPECT_NE(found.out.find("button  7: \"00 00 00 00 00 00 00 00\" \"Seven\"\n"),
              std::string::npos);

    const Captured missing = RunConfig({"nothing-here.txt"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.out, "");
    EXPECT_EQ(missing.err, "File config.txt is missing!\n");
}

// On Linux a folder can be opened for reading and only the read fails, so a successful open does
// not prove that there is a file.
TEST(ProbeConfigTest, AFolderNamedConfigTxtIsReportedAsMissing) {
    TempDir dir;
    std::filesystem::create_directory("config.txt");
    const Captured c = RunConfig({});
    EXPECT_EQ(c.status, 1);
    EXPECT_EQ(c.out, "");
    EXPECT_EQ(c.err, "File config.txt is missing!\n");
}

}  // namespace
}  // namespace zebbo
