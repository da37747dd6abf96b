// zebborank-probe scan: the numbers of a DEVICES file listed in the search's order, the scan
// separator, the failures of the connection test, and bad input.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "sim/simulator.h"
#include "sim/terminal_adapter.h"
#include "state/rom_text.h"
#include "tests/bus/bus_fixture.h"
#include "tests/support/scoped_seams.h"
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
    return RomIdText(id, RomTextForm::File);
}

class ProbeScanTest : public ::testing::Test {
  protected:
    // --port reaches COM<n> through devices in the test's own folder, where there are none:
    // no test may open the machine's own serial ports.
    // The driver cases run in real time against a simulated adapter in another thread: the
    // program's clock at a tenth of its pace gives that thread room on a loaded machine.
    ProbeScanTest() {
        probe::SetRealPortDevicePrefix((dir.path() / "ttyS").string());
        clock.UseSlowedSteadyClock(10);
    }
    ~ProbeScanTest() override { probe::SetRealPortDevicePrefix("/nonexistent/ttyS"); }
    void Write(const std::string& text) { std::ofstream("devices.txt", std::ios::binary) << text; }
    testing::TempDir dir;
    testing::ScopedSeams clock;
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
        // Direct access, pointed at a folder without devices: never the machine's own port.
        {{"--port", "1"}, "no such device"},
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
        {"", {"--device"}, 2, "usage"},
        {"", {"--device", ""}, 2, "usage"},
        {"", {"--device", "/dev/null", "--port", "1"}, 2, "usage"},
        {"", {"--sim", "devices.txt", "--device", "/dev/null"}, 2, "usage"},
        {"", {"--device", "a", "--device", "b"}, 2, "usage"},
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

// Through the kernel's serial driver: a pseudo-terminal whose far end is the simulated adapter
// with the devices of the same DEVICES file held down lists them as the simulated bus does.
TEST_F(ProbeScanTest, ThroughTheDriverTheHeldDevicesComeInSearchOrder) {
    const auto& roms = sim::ProgramDevices();
    std::vector<RomId> held = {roms[9], roms[2], roms[17], roms[20], roms[11]};
    std::string file = "# through a terminal\n";
    for (const RomId& rom : held) file += FileForm(rom) + "\n";
    Write(file);

    sim::SimulatedMachine machine(sim::TimeMode::RealTime);
    for (const RomId& rom : held) machine.PressButton(machine.AddDevice(rom));
    machine.AddDevice(roms[4]);  // on the bus, not held
    sim::TerminalAdapter adapter(machine);
    ASSERT_TRUE(adapter.Running());

    std::sort(held.begin(), held.end(), BusOrderLess);
    std::string expected;
    for (const RomId& rom : held) expected += FileForm(rom) + "\n";

    const ProbeRun run = Scan({"--device", adapter.DevicePath(), "--scans", "2"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, expected + "--\n" + expected);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(Scan({"--sim", "devices.txt", "--scans", "2"}).out, run.out);
}

// A USB adapter pulled out while the probe scans and plugged in again under the same name:
// one line on standard error when it goes and one when it is back, the scans counted on
// (those while it is gone find nothing), and the device listed again afterwards.
TEST_F(ProbeScanTest, ThroughTheDriverALostAdapterIsReportedAndTakenBack) {
    const RomId rom = sim::ProgramDevices()[6];
    sim::SimulatedMachine machine(sim::TimeMode::RealTime);
    machine.PressButton(machine.AddDevice(rom));
    sim::TerminalAdapter adapter(machine);
    ASSERT_TRUE(adapter.Running());
    const std::string link = (dir.path() / "usb-FTDI-if00-port0").string();
    adapter.SetLinkPath(link);

    constexpr int kScans = 40;
    ProbeRun run{};
    std::atomic<bool> probeDone{false};
    std::thread probe([&] {
        run = Scan({"--device", link, "--scans", std::to_string(kScans)});
        probeDone.store(true, std::memory_order_release);
    });
    // A few scans in, the adapter is pulled out, and put back half a second later. A probe
    // that ends or stops sending before that fails the test instead of hanging it.
    constexpr std::uint64_t kFewScans = 5 * 201;
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (adapter.CharactersSeen() < kFewScans && !probeDone.load(std::memory_order_acquire) &&
           std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (adapter.CharactersSeen() < kFewScans) {
        const std::uint64_t seen = adapter.CharactersSeen();
        adapter.Unplug();  // a probe still scanning then ends its scans at once
        probe.join();
        FAIL() << "the probe sent " << seen << " of the " << kFewScans
               << " characters of five scans before the adapter was to be pulled out; it said: "
               << run.err;
    }
    adapter.Unplug();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ASSERT_TRUE(adapter.Replug());
    probe.join();

    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '-'), 2 * (kScans - 1)) << "every scan";
    const std::string line = FileForm(rom) + "\n";
    EXPECT_EQ(run.out.substr(run.out.size() - line.size()), line) << "found again at the end";
    EXPECT_EQ(run.err.find("zebborank-probe: adapter lost (" + link + "): "), 0u) << run.err;
    const std::string back = "zebborank-probe: adapter back (" + link + ")\n";
    ASSERT_GE(run.err.size(), back.size());
    EXPECT_EQ(run.err.substr(run.err.size() - back.size()), back) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 2) << run.err;
}

TEST_F(ProbeScanTest, ThroughTheDriverAFailureNamesTheReasonAndTheDevice) {
    sim::SimulatedMachine machine(sim::TimeMode::RealTime);
    sim::TerminalAdapter adapter(machine);
    ASSERT_TRUE(adapter.Running());
    adapter.SetAnswering(false);
    testing::WriteFile(dir.path() / "plain", "not a terminal\n");
    const std::string plain = (dir.path() / "plain").string();
    const std::string missing = (dir.path() / "ttyUSB7").string();
    const struct {
        std::string path;
        const char* reason;
    } cases[] = {
        {plain, "not a terminal"},
        {"/dev/null", "not a terminal"},
        {missing, "no such device"},
        {adapter.DevicePath(), "no echo from the adapter"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const ProbeRun run = Scan({"--device", c.path});
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err,
                  "No communication possible: " + std::string(c.reason) + " (" + c.path + ")\n");
    }
}

TEST_F(ProbeScanTest, ThroughTheDriverAPermissionFailureHintsAtTheDialoutGroup) {
    testing::WriteFile(dir.path() / "ttyUSB0", "");
    const std::string path = (dir.path() / "ttyUSB0").string();
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    ASSERT_EQ(chmod(path.c_str(), 0600), 0);
    auto check = [&] {
        const ProbeRun run = Scan({"--device", path});
        return run.status == 2 &&
               run.err.rfind(
                   "No communication possible: no permission for port access (" + path + ")\n",
                   0) == 0 &&
               run.err.find("usermod -aG dialout") != std::string::npos;
    };
    if (geteuid() != 0) {
        EXPECT_TRUE(check());
        return;
    }
    // Root opens any file: show it as an ordinary user, in a child process.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const bool dropped = setgid(65534) == 0 && setuid(65534) == 0;
        _exit(!dropped ? 2 : check() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 2) GTEST_SKIP() << "cannot drop root here";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace zebbo
