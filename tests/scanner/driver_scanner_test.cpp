// The scanner through the kernel's serial driver: a USB adapter pulled out while buttons are
// held and plugged in again, and Stop in the middle of a long scan. The far end is the
// simulated adapter behind a pseudo-terminal, reached through a link of the test's own as a
// /dev/serial/by-id/ name would be.
#include <gtest/gtest.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "bus/one_wire.h"
#include "bus/port_termios.h"
#include "bus/rom_search.h"
#include "bus/uart_port.h"
#include "scanner/search_thread.h"
#include "sim/simulator.h"
#include "sim/terminal_adapter.h"
#include "state/program_state.h"
#include "state/seams.h"
#include "tests/support/com1_paths.h"
#include "tests/support/eventually.h"
#include "tests/support/scoped_seams.h"
#include "tests/support/temp_dir.h"

namespace zebbo {
namespace {

using testing::Eventually;
constexpr auto acq = std::memory_order_acquire;
constexpr auto rel = std::memory_order_release;
constexpr int kSlowdown = 10;  // see ScopedSeams::UseSlowedSteadyClock

double ProcessCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

int Occurrences(const std::string& text, const std::string& part) {
    int n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

class DriverScannerTest : public ::testing::Test {
  protected:
    DriverScannerTest()
        : link((dir.path() / "usb-adapter").string()),
          adapter(machine),
          backend(testing::Com1At(link)) {
        adapter.SetLinkPath(link);
    }
    void SetUp() override {
        ASSERT_TRUE(adapter.Running());
        ResetProgramState();
        for (int j = 1; j <= kButtonCount; ++j) ButtonTable[j].romId = machine.DeviceRom(j - 1);
        seams.UseBackend(&backend);
        seams.UseSlowedSteadyClock(kSlowdown);
        ResetPortState();
        ResetSearchState();
        ForgetLostAdapter();
        stopRequested.store(1);
        scannerStopped.store(1);
        ASSERT_EQ(TestConnection(1), 1);
    }
    void TearDown() override {
        testing::ScopedSeams::StopScanner(scanner);
        ResetPortState();
        ResetSearchState();
        ForgetLostAdapter();
        busState.store(kBusWorking);
    }
    void StartScanner() {
        scanner = std::make_unique<SearchThread>(false);
        stopRequested.store(0, rel);
        scannerStopped.store(0, rel);
    }
    bool AwaitReport() {
        return Eventually([] { return ScanState.newData.load(acq) == 1; });
    }
    void TakeReport() {
        ScanState.shownMask.fetch_or(ScanState.pressedMask.load(acq));
        ScanState.newData.store(0, rel);
    }

    testing::TempDir dir;
    std::string link;
    sim::SimulatedMachine machine{sim::TimeMode::RealTime, sim::ProgramDeviceList()};
    sim::TerminalAdapter adapter;
    TermiosPortBackend backend;
    std::unique_ptr<SearchThread> scanner;
    testing::ScopedSeams seams{&scanner};  // after the backend: stops the scanner first
};

// The running program's name for one scope, as the simulator program sets it at start.
struct ProgramNamed {
    explicit ProgramNamed(const char* name) { SetProgramName(name); }
    ~ProgramNamed() { SetProgramName(before); }
    const std::string before = ProgramName();
};

TEST_F(DriverScannerTest, AnAdapterPulledOutIsReportedWaitedForAndTakenBack) {
    const ProgramNamed named("zebborank-sim");
    ::testing::internal::CaptureStderr();
    StartScanner();
    machine.PressButton(0);
    ASSERT_TRUE(AwaitReport());
    EXPECT_EQ(ScanState.pressedMask.load(acq), ButtonMask[1]);
    TakeReport();

    // Pulled out while button 1 is still held: in the middle of a scan, most likely.
    adapter.Unplug();
    ASSERT_TRUE(Eventually([] { return busState.load() == kBusAdapterLost; }));
    // While it is gone the scanner sleeps between tries: a second of it costs next to no
    // processor time (spinning took 80% of a core).
    const double cpuStart = ProcessCpuSeconds();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_LT(ProcessCpuSeconds() - cpuStart, 0.2);
    EXPECT_EQ(ScanState.newData.load(acq), 0) << "nothing reported while gone";

    ASSERT_TRUE(adapter.Replug());
    ASSERT_TRUE(Eventually([] { return busState.load() == kBusWorking; }));
    // The ranking goes on where it was: button 1 stays entered, button 5 is new.
    machine.PressButton(4);
    ASSERT_TRUE(AwaitReport());
    EXPECT_NE(ScanState.pressedMask.load(acq) & ButtonMask[5], 0u);
    EXPECT_EQ(ScanState.shownMask.load(acq), ButtonMask[1]);
    TakeReport();
    // Both are read again. (A contact closing in the middle of a scan can hide the other
    // button from that one scan, so the report of button 5 need not show button 1.)
    EXPECT_TRUE(Eventually(
        [] { return ScanState.pressedMask.load(acq) == (ButtonMask[1] | ButtonMask[5]); }));
    testing::ScopedSeams::StopScanner(scanner);

    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(Occurrences(said, "zebborank-sim: adapter lost (" + link + "): "), 1) << said;
    EXPECT_EQ(Occurrences(said, "zebborank-sim: adapter back (" + link + ")\n"), 1) << said;
    EXPECT_EQ(Occurrences(said, "zebborank: "), 0) << said;
}

// Stop while twenty held buttons are being read through an adapter with a 1 ms round trip:
// the scan ends after the search step under way (about 200 characters), not after the
// whole scan (about 4000).
TEST_F(DriverScannerTest, StopEndsAScanOfTwentyButtonsAfterTheSearchStepUnderWay) {
    adapter.SetLatency(std::chrono::milliseconds(1));
    for (int k = 0; k < kButtonCount; ++k) machine.PressButton(k);
    const std::uint64_t start = adapter.CharactersSeen();
    StartScanner();
    // Well into the first scan: its third search step.
    ASSERT_TRUE(Eventually([&] { return adapter.CharactersSeen() > start + 2 * 201 + 50; }));
    const std::uint64_t atStop = adapter.CharactersSeen();
    stopRequested.store(1, rel);
    ASSERT_TRUE(Eventually([] { return scannerStopped.load(acq) == 1; }));
    const std::uint64_t after = adapter.CharactersSeen() - atStop;
    EXPECT_LE(after, 201u) << "at most the rest of one search step";
    EXPECT_EQ(ScanState.newData.load(acq), 0) << "the unfinished scan is not reported";
    scanner.reset();
}

}  // namespace
}  // namespace zebbo
