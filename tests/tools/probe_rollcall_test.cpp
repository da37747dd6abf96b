// zebborank-probe rollcall on the simulated bus: the twenty buttons of examples/config.txt press
// themselves once each, with the faults a DEVICES file switches on; and the switches in a scan.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "sim/simulator.h"
#include "state/rom_text.h"
#include "tests/support/temp_dir.h"
#include "tools/probe.h"

namespace zebbo {
namespace {

struct ProbeRun {
    int status;
    std::string out, err;
};

// Rewinds first, because the command's writes left the position at the end. It also closes the
// file, which deletes a tmpfile, so each stream can be slurped only once.
std::string Slurp(std::FILE* f) {
    std::rewind(f);
    std::string text;
    for (int c = std::fgetc(f); c != EOF; c = std::fgetc(f)) text += static_cast<char>(c);
    std::fclose(f);
    return text;
}

// Takes the command as a function pointer so that the roll call and the scan share one way of
// capturing status and output.
ProbeRun Probe(int (*command)(const std::vector<std::string>&, std::FILE*, std::FILE*),
               const std::vector<std::string>& args) {
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    const int status = command(args, out, err);
    return {status, Slurp(out), Slurp(err)};
}

std::string FileForm(const RomId& id) {
    return RomIdText(id, RomTextForm::File);
}

// The last lines of the output, from "roll call:" on.
std::string Result(const std::string& out) {
    // Without the marker the whole output is returned, so a failing comparison shows what the
    // command printed instead.
    const std::size_t at = out.find("roll call:");
    return at == std::string::npos ? out : out.substr(at);
}

class ProbeRollCallTest : public ::testing::Test {
  protected:
    // The member dir is constructed before this body runs, so the relative target config.txt lands
    // in the temporary folder. The command then finds it there without a --config argument.
    ProbeRollCallTest() {
        std::filesystem::copy_file(std::filesystem::path(ZEBBO_SOURCE_DIR) / "examples/config.txt",
                                   "config.txt");
    }
    // `extra` first (pressed first), then the twenty teams' devices with a switch on some of
    // them (device index 0..19: button index+1).
    void Write(const std::vector<std::pair<int, std::string>>& switches,
               const std::string& extra = {}) {
        // Opening truncates the file, so a test can call Write once per case. The stream closes on
        // return, which flushes the text before a probe reads it.
        std::ofstream file("devices.txt", std::ios::binary);
        file << extra;
        for (int k = 0; k < sim::kTeamDeviceCount; ++k) {
            file << FileForm(sim::ProgramDevices()[static_cast<std::size_t>(k)]);
            // Every matching entry is appended, so one device can carry several switches. With no
            // extra text, device k stands on line k + 1 of the file.
            for (const auto& [device, word] : switches)
                if (device == k) file << ' ' << word;
            file << '\n';
        }
    }
    testing::TempDir dir;
};

TEST_F(ProbeRollCallTest, NamesEveryFaultOfTheSimulatedButtons) {
    // Indexes 0 to 19 are the teams' buttons, so number 20 is a valid chip that belongs to no
    // team.
    const RomId spare = sim::ProgramDevices()[20];
    const RomId swapped = sim::UnlearnedRom(sim::ProgramDevices()[3]);
    // Switches count devices from 0 while the report counts buttons from 1: {5, "up"} silences
    // button 6. Status 3 means that something needs attention, not that a button is missing: the
    // spare chip gives it with 20 / 20 ready. The unlearned chip yields two lines, because its
    // button stays unseen while the number standing in for it is unknown.
    const struct {
        const char* name;
        std::vector<std::pair<int, std::string>> switches;
        std::string extra;
        int status;
        std::string result;  // "" for the flaky case: checked line by line below
    } cases[] = {
        {"every button pressed once", {}, "", 0, "roll call: 20 / 20 ready\n"},
        {"a button never pressed",
         {{5, "up"}},
         "",
         3,
         "roll call: 19 / 20 ready\n6 Kwis Kwadraat: not seen\n"},
        {"a stuck button",
         {{2, "stuck"}},
         "",
         3,
         "roll call: 19 / 20 ready\n3 De Weetjesjagers: stuck\n"},
        {"an unlearned chip",
         {{3, "unlearned"}},
         "",
         3,
         "roll call: 19 / 20 ready\n4 Brainstormers: not seen\nunknown chip " + FileForm(swapped) +
             "\n"},
        {"a spare chip pressed as well",
         {},
         FileForm(spare) + "\n",
         3,
         "roll call: 20 / 20 ready\nunknown chip " + FileForm(spare) + "\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Write(c.switches, c.extra);
        const ProbeRun run =
            Probe(probe::RollCallCommand, {"--sim", "devices.txt", "--seconds", "15"});
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(Result(run.out), c.result);
        // rfind with position 0 matches only at the start, so this checks that the output opens
        // with the count at zero, before any press.
        EXPECT_EQ(run.out.rfind("0 / 20 ready\n", 0), 0u) << run.out;
        EXPECT_EQ(run.err, "");
    }
}

// The text between "flaky: " and " while held" is left unchecked, so the test does not depend on
// its wording. A flaky button still counts as ready, yet the status is 3.
TEST_F(ProbeRollCallTest, AnIntermittentContactIsFlakyAndStillReady) {
    Write({{4, "intermittent"}});
    const ProbeRun run = Probe(probe::RollCallCommand, {"--sim", "devices.txt", "--seconds", "15"});
    EXPECT_EQ(run.status, 3);
    const std::string result = Result(run.out);
    EXPECT_EQ(result.rfind("roll call: 20 / 20 ready\n5 De Denktanks: flaky: ", 0), 0u) << result;
    EXPECT_NE(result.find(" while held\n"), std::string::npos) << result;
}

TEST_F(ProbeRollCallTest, BadInputIsRefusedWithAMessage) {
    Write({{1, "wobbly"}});
    const ProbeRun bad = Probe(probe::RollCallCommand, {"--sim", "devices.txt"});
    EXPECT_EQ(bad.status, 1);
    EXPECT_NE(bad.err.find("devices.txt:2: 'wobbly' is no switch"), std::string::npos) << bad.err;
    const ProbeRun noConfig =
        Probe(probe::RollCallCommand, {"--config", "missing.txt", "--sim", "devices.txt"});
    EXPECT_EQ(noConfig.status, 1);
    EXPECT_EQ(noConfig.out, "");
    // Usage errors give status 2, unlike the status 1 for bad file contents above. The cases are
    // no arguments, --sim together with --port, a zero duration and --sim without its file. The
    // first element spells out its type because the list's element type is deduced from it; the
    // bare braces after it cannot supply one.
    for (const std::vector<std::string>& args : {std::vector<std::string>{},
                                                 {"--sim", "devices.txt", "--port", "1"},
                                                 {"--sim", "devices.txt", "--seconds", "0"},
                                                 {"--sim"}}) {
        const ProbeRun usage = Probe(probe::RollCallCommand, args);
        EXPECT_EQ(usage.status, 2);
        EXPECT_EQ(usage.out, "");
        EXPECT_NE(usage.err, "");
    }
}

// In a scan the switches hold too: an "up" button is not on the bus, an unlearned one shows
// the chip that stands in for it.
TEST_F(ProbeRollCallTest, ScanFollowsTheSwitches) {
    const auto& roms = sim::ProgramDevices();
    // The unnamed stream is destroyed at the end of this statement, so the file is complete before
    // the scan opens it.
    std::ofstream("devices.txt", std::ios::binary) << FileForm(roms[0]) << " up\n"
                                                   << FileForm(roms[1]) << " unlearned\n"
                                                   << FileForm(roms[2]) << " stuck intermittent\n";
    const ProbeRun run = Probe(probe::ScanCommand, {"--sim", "devices.txt"});
    // A scan only lists what it finds, so the switches do not change its status as they do in a
    // roll call.
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out.find(FileForm(roms[0])), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find(FileForm(roms[1])), std::string::npos) << run.out;
    EXPECT_NE(run.out.find(FileForm(sim::UnlearnedRom(roms[1]))), std::string::npos) << run.out;
    // Two switches on one line are accepted, and a button that is both stuck and intermittent is
    // still found by the scan.
    EXPECT_NE(run.out.find(FileForm(roms[2])), std::string::npos) << run.out;
}

}  // namespace
}  // namespace zebbo
