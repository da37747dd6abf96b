// zebborank-probe scan: the numbers of a DEVICES file listed in the search's order, the scan
// separator, the failures of the connection test, and bad input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "sim/simulator.h"
#include "tests/bus/bus_fixture.h"
#include "tests/support/temp_dir.h"
#include "tools/probe.h"

namespace zebbo {
namespace {

using testing::BusOrderLess;

struct ProbeRun {
    int status;
    std::string out, err;
};

std::string Slurp(std::FILE* f) {
    std::rewind(f);
    std::string text;
    for (int c = std::fgetc(f); c != EOF; c = std::fgetc(f)) text += static_cast<char>(c);
    std::fclose(f);
    return text;
}

ProbeRun Scan(const std::vector<std::string>& args) {
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    const int status = probe::ScanCommand(args, out, err);
    return {status, Slurp(out), Slurp(err)};
}

std::string FileForm(const RomId& id) {
    char text[32];
    std::snprintf(text, sizeof text, "%02X %02X %02X %02X %02X %02X %02X %02X", id[7], id[6], id[5],
                  id[4], id[3], id[2], id[1], id[0]);
    return text;
}

class ProbeScanTest : public ::testing::Test {
  protected:
    void Write(const std::string& text) { std::ofstream("devices.txt", std::ios::binary) << text; }
    testing::TempDir dir;
};

TEST_F(ProbeScanTest, ListsTheDevicesInSearchOrderInTheFileForm) {
    const auto& roms = sim::ProgramDevices();
    std::vector<RomId> held = {roms[5], roms[12], roms[0], roms[21]};
    std::string compact = FileForm(held[1]);
    compact.erase(std::remove(compact.begin(), compact.end(), ' '), compact.end());
    std::string lower = FileForm(held[2]);
    std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
    Write("# the buttons on the desk\r\n" + FileForm(held[0]) + "\r\n\r\n" + compact + "\n" + "  " +
          lower + "  \n" + "#" + FileForm(roms[3]) + "\n" + FileForm(held[3]));

    std::sort(held.begin(), held.end(), BusOrderLess);
    std::string expected;
    for (const RomId& rom : held) expected += FileForm(rom) + "\n";

    const ProbeRun run = Scan({"--sim", "devices.txt"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, expected);
    EXPECT_EQ(run.err, "");

    const ProbeRun three = Scan({"--sim", "devices.txt", "--scans", "3"});
    EXPECT_EQ(three.status, 0);
    EXPECT_EQ(three.out, expected + "--\n" + expected + "--\n" + expected);
}

TEST_F(ProbeScanTest, EmptyBusAndWrongCrcListNothing) {
    RomId bad = sim::ProgramDevices()[3];
    bad[7] ^= 0x40;
    for (const std::string& text : {std::string("# nobody\n"), FileForm(bad) + "\n"}) {
        Write(text);
        const ProbeRun run = Scan({"--sim", "devices.txt", "--scans", "2"});
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out, "--\n");
    }
}

TEST_F(ProbeScanTest, AFailedConnectionTestNamesTheReason) {
    Write(FileForm(sim::ProgramDevices()[0]) + "\n");
    const struct {
        std::vector<std::string> args;
        const char* reason;
    } cases[] = {
        {{"--sim", "devices.txt", "--port", "2"}, "no echo from the adapter"},
        {{"--sim", "devices.txt", "--port", "6"}, "no such device"},
        {{"--sim", "devices.txt", "--port", "0"}, "no such device"},
        {{"--port", "1"}, nullptr},  // the real port: the reason depends on the machine
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.back());
        const ProbeRun run = Scan(c.args);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err.rfind("No communication possible", 0), 0u) << run.err;
        if (c.reason) {
            EXPECT_NE(run.err.find(c.reason), std::string::npos) << run.err;
        }
    }
}

TEST_F(ProbeScanTest, BadInputIsRefusedWithAMessage) {
    const struct {
        const char* file;  // nullptr: no file written
        std::vector<std::string> args;
        int status;
        const char* message;
    } cases[] = {
        {nullptr, {"--sim", "missing.txt"}, 1, "cannot read missing.txt"},
        {"01 02 03\n", {"--sim", "devices.txt"}, 1, "devices.txt:1:"},
        {"# fine\n\n0 102030405060708\n", {"--sim", "devices.txt"}, 1, "devices.txt:3:"},
        {"01020304050607089\n", {"--sim", "devices.txt"}, 1, "devices.txt:1:"},
        {"0102030405060G08\n", {"--sim", "devices.txt"}, 1, "devices.txt:1:"},
        {"", {}, 2, "usage"},
        {"", {"--scans", "2"}, 2, "usage"},
        {"", {"--sim", "devices.txt", "--scans", "0"}, 2, "--scans"},
        {"", {"--port", "COM1"}, 2, "--port"},
        {"", {"--sim", "devices.txt", "extra"}, 2, "usage"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        std::remove("devices.txt");
        if (c.file) Write(c.file);
        const ProbeRun run = Scan(c.args);
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.out, "");
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    }
}

}  // namespace
}  // namespace zebbo
