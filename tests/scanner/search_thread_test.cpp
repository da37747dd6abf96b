// The scanner thread on the simulated bus in virtual time: reports, the hold of a reported
// button, learn mode, unknown devices, the stops, the start, the bus lock; and the button
// matching itself, without a thread.
#include "scanner/search_thread.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bus/bus_lock.h"
#include "bus/one_wire.h"
#include "bus/rom_search.h"
#include "bus/uart_port.h"
#include "scanner/scan_history.h"
#include "state/program_state.h"
#include "state/seams.h"
#include "tests/bus/bus_fixture.h"
#include "tests/support/block_exchange.h"
#include "tests/support/eventually.h"
#include "tests/support/forwarding_backend.h"
#include "tests/support/recording_backend.h"
#include "tests/support/scoped_seams.h"

namespace zebbo {
namespace {

using testing::BusOrderLess;
using testing::Rom;
using testing::SimFixture;

constexpr auto acq = std::memory_order_acquire;
constexpr auto rel = std::memory_order_release;

using testing::Eventually;

class ScannerTest : public testing::CornerFixture {
  protected:
    ScannerTest() {
        const auto& roms = sim::ProgramDevices();
        for (int k = 0; k < sim::kProgramDeviceCount; ++k) machine.AddDevice(roms[k]);
        for (int j = 1; j <= kButtonCount; ++j) ButtonTable[j].romId = roms[j - 1];
        stopRequested.store(1);  // as from the main window's creation
        scannerStopped.store(1);
        EXPECT_EQ(TestConnection(1), 1);
    }
    ~ScannerTest() override { Stop(); }

    // As state 2 of the controller: create, then clear the flags.
    void StartScanner() {
        scanner = std::make_unique<SearchThread>(false);
        stopRequested.store(0, rel);
        scannerStopped.store(0, rel);
    }
    // As the stop paths: request, wait for the scanner's answer, destroy it.
    void Stop() {
        if (!scanner) return;
        stopRequested.store(1, rel);
        EXPECT_TRUE(Eventually([] { return scannerStopped.load(acq) == 1; }));
        scanner.reset();
    }
    bool AwaitReport() {
        return Eventually([] { return ScanState.newData.load(acq) == 1; });
    }
    // The user-interface thread's side of a report: enter what is new, hand back.
    void TakeReport() {
        ScanState.shownMask.fetch_or(ScanState.pressedMask.load(acq));
        ScanState.newData.store(0, rel);
    }
    // Lets the scanner run at least n more scans (each starts with a reset).
    void LetScan(std::uint64_t n) {
        const std::uint64_t start = machine.Counters().resets;
        EXPECT_TRUE(Eventually([&] { return machine.Counters().resets >= start + n; }));
    }
    // Lets the scanner move the simulated clock on by ms (it counts also while no reset
    // reaches the bus).
    void LetTimePass(std::int32_t ms) {
        const std::int32_t start = MillisecondClock();
        EXPECT_TRUE(Eventually([&] { return MillisecondClock() - start >= ms; }));
    }
    // Device k's button is button k+1.
    static RomId Device(int k) { return sim::ProgramDevices()[k]; }

    std::unique_ptr<SearchThread> scanner;
};

TEST_P(ScannerTest, NothingHeldNothingReported) {
    StartScanner();
    LetScan(20);
    EXPECT_EQ(ScanState.newData.load(acq), 0);
}

TEST_P(ScannerTest, APressedButtonIsReportedOnceWhileHeldAndAgainAfterAReset) {
    StartScanner();
    machine.PressButton(6);
    ASSERT_TRUE(AwaitReport());
    EXPECT_EQ(ScanState.pressedMask.load(acq), ButtonMask[7]);
    EXPECT_EQ(ScanState.foundCount, 1);
    EXPECT_EQ(ScanState.foundRoms[1], Device(6));
    EXPECT_EQ(ScanState.pressOrder[1], 7);
    TakeReport();

    LetScan(10);
    EXPECT_EQ(ScanState.newData.load(acq), 0) << "a button already entered is not reported";

    ScanState.shownMask.store(0);  // the ranking is reset with the button still held
    ASSERT_TRUE(AwaitReport());
    EXPECT_EQ(ScanState.pressedMask.load(acq), ButtonMask[7]);
}

TEST_P(ScannerTest, ButtonsHeldTogetherComeInOneReportInSearchOrder) {
    machine.PressButton(16);  // button 17 first, then 3 and 20
    machine.PressButton(2);
    machine.PressButton(19);
    StartScanner();
    ASSERT_TRUE(AwaitReport());
    EXPECT_EQ(ScanState.pressedMask.load(acq), ButtonMask[3] | ButtonMask[17] | ButtonMask[20]);
    std::vector<int> buttons = {3, 17, 20};
    std::sort(buttons.begin(), buttons.end(),
              [](int a, int b) { return BusOrderLess(Device(a - 1), Device(b - 1)); });
    ASSERT_EQ(ScanState.foundCount, 3);
    for (int i = 1; i <= 3; ++i) {
        EXPECT_EQ(ScanState.pressOrder[i], buttons[i - 1]);
        EXPECT_EQ(ScanState.foundRoms[i], Device(buttons[i - 1] - 1));
    }
}

TEST_P(ScannerTest, UnknownDeviceIsReportedOnlyInLearnMode) {
    StartScanner();
    machine.PressButton(20);  // on no team
    LetScan(10);
    EXPECT_EQ(ScanState.newData.load(acq), 0);

    learnMode.store(1, rel);
    ASSERT_TRUE(AwaitReport());
    EXPECT_EQ(ScanState.foundRoms[1], Device(20));
    EXPECT_EQ(ScanState.pressedMask.load(acq), 0u);
}

TEST_P(ScannerTest, LearnModeReportsConfiguredButtonsWithoutMatching) {
    learnMode.store(1, rel);
    ScanState.pressOrder[1] = 9;
    machine.PressButton(4);
    StartScanner();
    ASSERT_TRUE(AwaitReport());
    EXPECT_EQ(ScanState.foundRoms[1], Device(4));
    EXPECT_EQ(ScanState.pressedMask.load(acq), 0u);
    EXPECT_EQ(ScanState.pressOrder[1], 9);
    TakeReport();
    ASSERT_TRUE(AwaitReport()) << "in learn mode every scan that finds a device reports";
}

TEST_P(ScannerTest, LearnModeReportsNothingAfterAScanThatFoundNothing) {
    learnMode.store(1, rel);
    StartScanner();
    LetScan(20);
    EXPECT_EQ(ScanState.newData.load(acq), 0);
    machine.PressButton(20);
    ASSERT_TRUE(AwaitReport()) << "while a device is found it does report";
}

// While results wait the scanner only looks at the bus: the look under way ends, nothing more.
TEST_P(ScannerTest, StopWhileResultsWaitEndsWithoutScanningAgain) {
    machine.PressButton(0);
    StartScanner();
    ASSERT_TRUE(AwaitReport());
    // Counted just after the request: the scanner's own thread may have begun a look or more
    // while this thread was on its way to the request (a loaded machine).
    stopRequested.store(1, rel);
    const std::uint64_t resets = machine.Counters().resets;
    ASSERT_TRUE(Eventually([] { return scannerStopped.load(acq) == 1; }));
    scanner.reset();
    EXPECT_LE(machine.Counters().resets, resets + 1);
    EXPECT_EQ(ScanState.newData.load(acq), 1);
}

// While a report waits for the user-interface thread, the scanner goes on looking at the bus
// and leaves the report exactly as it was; a button pressed meanwhile is timed by those looks,
// so the next report proves it pressed after the first.
TEST_P(ScannerTest, LooksWhileAReportWaitsLeaveItAloneAndTimeTheNextPress) {
    machine.PressButton(1);
    StartScanner();
    ASSERT_TRUE(AwaitReport());
    const auto roms = ScanState.foundRoms;
    const auto order = ScanState.pressOrder;
    const std::int32_t count = ScanState.foundCount;
    const std::uint32_t pressed = ScanState.pressedMask.load(acq);
    const PressWindow reported = ScanState.pressWindows[2];
    LetScan(5);
    machine.PressButton(6);
    LetScan(5);
    EXPECT_EQ(ScanState.newData.load(acq), 1);
    EXPECT_EQ(ScanState.foundRoms, roms);
    EXPECT_EQ(ScanState.pressOrder, order);
    EXPECT_EQ(ScanState.foundCount, count);
    EXPECT_EQ(ScanState.pressedMask.load(acq), pressed);
    EXPECT_EQ(ScanState.pressWindows[2].notSeenSince, reported.notSeenSince);
    EXPECT_EQ(ScanState.pressWindows[2].foundAt, reported.foundAt);
    TakeReport();
    ASSERT_TRUE(AwaitReport());
    EXPECT_EQ(ScanState.pressedMask.load(acq), ButtonMask[2] | ButtonMask[7]);
    EXPECT_FALSE(WindowsOverlap(reported, ScanState.pressWindows[7]));
}

TEST_P(ScannerTest, StopEndsWithinASecondWhenTheAdapterAnswersResetsButNoSlots) {
    machine.PressButton(3);  // a presence at every reset, so the search goes on to the slots
    machine.SetFault(sim::Fault::SlotsUnanswered, true);
    StartScanner();
    LetScan(30);
    const std::int32_t asked = MillisecondClock();
    stopRequested.store(1, rel);
    const bool stopped = Eventually([] { return scannerStopped.load(acq) == 1; });
    const std::int32_t took = MillisecondClock() - asked;  // bus time: only the scanner moves it
    if (!stopped) {  // heal the bus, so that the scan can end and the test can report
        machine.ClearFaults();
        machine.ReleaseAllButtons();
    }
    ASSERT_TRUE(stopped);
    EXPECT_LT(took, 1000);
    EXPECT_EQ(ScanState.newData.load(acq), 0);
}

// Forwards to the machine and requests the stop when the nth character is sent.
class StopAtCharacter : public testing::ForwardingBackend {
  public:
    StopAtCharacter(sim::SimulatedMachine& m, int n) : ForwardingBackend(m), left_(n) {}
    void WriteRegister(std::uint16_t a, std::uint8_t v) override {
        if (a == testing::kCom1 && --left_ == 0) stopRequested.store(1, rel);
        ForwardingBackend::WriteRegister(a, v);
    }

  private:
    std::atomic<int> left_;
};

TEST_P(ScannerTest, StopDuringAScanEndsItAfterTheSearchStepUnderWay) {
    for (int k : {1, 5, 9, 13, 17}) machine.PressButton(k);
    StopAtCharacter backend(machine, 300);  // inside the second of five search steps
    testing::ScopedSeams scoped(&scanner);
    scoped.UseBackend(&backend);
    // Created without the controller's clear of the flags afterwards: in virtual time the
    // scanner can have met the stop, and even answered it, before that clear would run. The
    // constructor has cleared them before the thread started.
    scanner = std::make_unique<SearchThread>(false);
    ASSERT_TRUE(Eventually([] { return scannerStopped.load(acq) == 1; }));
    scanner.reset();
    // The second step ran to its end, the three after it were never begun, and the program,
    // which is ending, gets no report.
    EXPECT_EQ(ScanState.foundCount, 1);
    EXPECT_EQ(ScanState.newData.load(acq), 0);
    EXPECT_EQ(LastDiscrepancy(), 0) << "the next scan starts a new enumeration";
}

TEST_P(ScannerTest, TheNewScannerNeverSeesTheOldStopRequest) {
    // The controller clears the flags only after the constructor has returned; even if it
    // were late, the loop must not end on the request that was pending before.
    ASSERT_EQ(stopRequested.load(), 1);
    scanner = std::make_unique<SearchThread>(false);
    machine.PressButton(10);
    ASSERT_TRUE(AwaitReport());
    EXPECT_EQ(scannerStopped.load(acq), 0);
    EXPECT_EQ(ScanState.pressedMask.load(acq), ButtonMask[11]);
}

TEST_P(ScannerTest, ASuspendedScannerRunsOnlyOnceStarted) {
    machine.PressButton(10);
    scanner = std::make_unique<SearchThread>(true);
    EXPECT_FALSE(scanner->Started());
    EXPECT_EQ(stopRequested.load(), 1);
    scanner->Start();
    ASSERT_TRUE(AwaitReport());
}

TEST_P(ScannerTest, TheClearOfFoundNumbersNeverMeetsAScan) {
    learnMode.store(1, rel);
    machine.PressButton(20);
    machine.PressButton(21);
    StartScanner();
    ASSERT_TRUE(AwaitReport());
    ASSERT_EQ(ScanState.foundCount, 2);

    // A report waits (the setup dialog is opened before the ranking took it): the slots are
    // empty at once, so opening a row cannot echo the waiting report's number.
    RequestFoundRomsClear();
    for (int i = 1; i <= kFoundSlots; ++i) EXPECT_EQ(ScanState.foundRoms[i], RomId{}) << i;
    EXPECT_EQ(ScanState.newData.load(acq), 1) << "the report itself stays until taken";

    // Without a waiting report a scan may be running: the scanner clears before its next one.
    ScanState.newData.store(0, rel);
    ASSERT_TRUE(AwaitReport());
    ASSERT_EQ(ScanState.foundCount, 2);
    const RomId second = ScanState.foundRoms[2];
    machine.ReleaseButton(BusOrderLess(Device(20), Device(21)) ? 21 : 20);
    {
        std::lock_guard bus(BusLock());  // no scan can start in here
        ScanState.newData.store(0, rel);
        RequestFoundRomsClear();
        EXPECT_EQ(ScanState.foundRoms[2], second) << "left to the scanner";
    }
    ASSERT_TRUE(AwaitReport());
    EXPECT_EQ(ScanState.foundCount, 1);
    EXPECT_EQ(ScanState.foundRoms[2], RomId{}) << "slot 2 was cleared before the scan";
}

TEST_P(ScannerTest, TheScannerAsksForRegisterAccessOnItsOwnThread) {
    testing::RecordingBackend recorder(machine);
    testing::ScopedSeams scoped(&scanner);
    scoped.UseBackend(&recorder);
    machine.PressButton(3);
    StartScanner();
    ASSERT_TRUE(AwaitReport());
    Stop();
    EXPECT_EQ(recorder.Calls(), (std::vector<std::string>{"grant 0x3F8"}));
}

// Counts register accesses made while nobody holds the bus lock.
class LockChecker : public testing::RegisterAccessWatcher {
  public:
    explicit LockChecker(sim::SimulatedMachine& m) : RegisterAccessWatcher(m) {}
    std::atomic<int> unlocked{0};

  private:
    void OnAccess() override {
        if (BusLock().try_lock()) {
            ++unlocked;
            BusLock().unlock();
        }
    }
};

TEST_P(ScannerTest, ConnectionTestsAndScansNeverOverlap) {
    for (int k : {0, 7, 12}) machine.PressButton(k);
    ScanState.shownMask.store(ButtonMask[1] | ButtonMask[8] | ButtonMask[13]);  // keep scanning
    LockChecker checker(machine);
    testing::ScopedSeams scoped(&scanner);
    scoped.UseBackend(&checker);
    StartScanner();
    for (int pass = 0; pass < 20; ++pass) {
        std::lock_guard bus(BusLock());
        CloseComPort();
        EXPECT_EQ(TestConnection(1), 1);
    }
    LetScan(5);
    ScanState.shownMask.store(0);
    ASSERT_TRUE(AwaitReport());
    EXPECT_EQ(ScanState.pressedMask.load(acq), ButtonMask[1] | ButtonMask[8] | ButtonMask[13]);
    Stop();
    EXPECT_EQ(checker.unlocked.load(), 0);
}

// Notes the scheduling of the thread that drives the bus, other than the test's own.
class SchedulingRecorder : public testing::ForwardingBackend {
  public:
    explicit SchedulingRecorder(sim::SimulatedMachine& m) : ForwardingBackend(m) {}
    std::uint8_t ReadRegister(std::uint16_t a) override {
        if (std::this_thread::get_id() != test_ && policy.load() == -1) {
            sched_param param{};
            int p = -1;
            pthread_getschedparam(pthread_self(), &p, &param);
            nice.store(getpriority(PRIO_PROCESS, static_cast<id_t>(gettid())));
            policy.store(p);
        }
        return ForwardingBackend::ReadRegister(a);
    }
    std::atomic<int> policy{-1};
    std::atomic<int> nice{99};

  private:
    const std::thread::id test_ = std::this_thread::get_id();
};

// The scanner polls the bus, so it runs at the normal time-sharing policy, where a busy
// program beside it can neither starve it nor be starved by it; with the right to, at a
// raised nice value.
TEST_P(ScannerTest, TheScannerRunsAtNormalPolicyRaisedWhereAllowed) {
    bool raisingAllowed = false;
    std::thread([&] {
        raisingAllowed = setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), kRaisedNice) == 0;
    }).join();
    SchedulingRecorder recorder(machine);
    testing::ScopedSeams scoped(&scanner);
    scoped.UseBackend(&recorder);
    StartScanner();
    ASSERT_TRUE(Eventually([&] { return recorder.policy.load() != -1; }));
    Stop();
    EXPECT_EQ(recorder.policy.load(), SCHED_OTHER);
    EXPECT_EQ(recorder.nice.load(), raisingAllowed
                                        ? kRaisedNice
                                        : getpriority(PRIO_PROCESS, static_cast<id_t>(gettid())));
}

// Notes the program's clock at the first register access after busState has taken the value
// watched for. The scanner publishes between two scans, so that is the start of the next scan.
class BusStateClock : public testing::RegisterAccessWatcher {
  public:
    static constexpr std::int64_t kNotYet = INT64_MIN;
    explicit BusStateClock(sim::SimulatedMachine& m) : RegisterAccessWatcher(m) {}
    void Watch(std::int32_t state) {
        seenAt_.store(kNotYet);
        watched_.store(state);
    }
    std::int64_t SeenAt() const { return seenAt_.load(); }

  private:
    void OnAccess() override {
        if (seenAt_.load() == kNotYet && busState.load() == watched_.load())
            seenAt_.store(MillisecondClock());
    }
    std::atomic<std::int32_t> watched_{-1};
    std::atomic<std::int64_t> seenAt_{kNotYet};
};

// A line held low from before the port was opened: its one break went to whoever had the
// receiver then (the platform's open of the port reads it away), never to the program. Here
// a character meets the short and its break is read away through the registers, past the
// link layer.
void ShortBeforeTheOpen(sim::SimulatedMachine& machine) {
    std::lock_guard bus(BusLock());
    machine.SetFault(sim::Fault::BusHeldLow, true);
    WriteIoPort(testing::kCom1 + kRegData, 0xFF);
    for (int i = 0; i < 1000; ++i) {
        if ((ReadIoPort(testing::kCom1 + kRegLineStatus) & kLsrDataReady) != 0) break;
    }
    EXPECT_EQ(ReadIoPort(testing::kCom1 + kRegData), 0x00) << "the break";
}

// A dead bus is told from a quiet room, and a short and a noisy line from a dead adapter:
// faults the sim window can switch on mid-round show in busState and clear with the first
// good scan. Two buttons are held throughout, as when two teams pressed.
//
// A bus shorted while the program runs gives the receiver one break and then silence: the
// program knows the silence for the short. Shorted since before the port was opened, the line
// gave the program no break: no echo and nothing else, the same as a dead adapter, so the
// state is "not answering", whose words name both.
// The bus state follows what the bus does, not how its devices are timed: a few corners of the
// timing (the usual one and the extremes of presence and sampling) are enough, and each case
// runs the scanner for seconds of bus time, which the thread sanitizer makes minutes.
class BusFaultTest : public ScannerTest {};

std::vector<testing::TimingCorner> FaultCorners() {
    std::vector<testing::TimingCorner> some;
    for (const testing::TimingCorner& c : testing::TimingCorners()) {
        const std::string name = c.name;
        if (name == "Typical" || name == "EarlyShortPresence" || name == "LateLongPresence" ||
            name == "EarlySampleShortHold")
            some.push_back(c);
    }
    return some;
}

TEST_P(BusFaultTest, TheBusStateFollowsFaultsAndClearsWithTheFirstGoodScan) {
    const struct {
        const char* what;
        sim::Fault fault;
        bool beforeTheOpen;  // the short's break read away before the program looked
        std::int32_t state;
        std::int32_t withinMs;  // from the switch to the fault (0: not checked)
    } cases[] = {
        {"adapter unplugged", sim::Fault::NoEcho, false, kBusNotAnswering, 0},
        {"short begun while running", sim::Fault::BusHeldLow, false, kBusShorted, 0},
        {"short since before the port was opened", sim::Fault::BusHeldLow, true, kBusNotAnswering,
         0},
        // The sim window's "bit noise": every number comes with bit 9 inverted.
        {"noisy line", sim::Fault::BitNoise, false, kBusNoisy, 2000},
    };
    BusStateClock clock(machine);
    testing::ScopedSeams scoped(&scanner);
    scoped.UseBackend(&clock);
    machine.PressButton(3);
    machine.PressButton(8);
    StartScanner();
    ASSERT_TRUE(AwaitReport());
    TakeReport();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LetScan(2);
        EXPECT_EQ(busState.load(), kBusWorking);
        clock.Watch(c.state);
        const std::int32_t start = MillisecondClock();
        if (c.beforeTheOpen)
            ShortBeforeTheOpen(machine);
        else
            machine.SetFault(c.fault, true);
        EXPECT_TRUE(Eventually([&] { return busState.load() == c.state; }));
        if (c.withinMs > 0) {
            // Noted at the scanner's next register access after it published the state.
            ASSERT_TRUE(Eventually([&] { return clock.SeenAt() != BusStateClock::kNotYet; }));
            EXPECT_LE(clock.SeenAt() - start, c.withinMs);
        }
        LetTimePass(2000);
        EXPECT_EQ(busState.load(), c.state) << "steady while the fault lasts";
        machine.SetFault(c.fault, false);
        EXPECT_TRUE(Eventually([] { return busState.load() == kBusWorking; }));
    }
    EXPECT_EQ(ScanState.shownMask.load(acq), ButtonMask[4] | ButtonMask[9])
        << "the ranking is untouched";
}

// Sets the running program's name for one scope.
class ScopedProgramName {
  public:
    explicit ScopedProgramName(const char* name) : before_(ProgramName()) { SetProgramName(name); }
    ~ScopedProgramName() { SetProgramName(before_); }

  private:
    const std::string before_;
};

TEST_P(BusFaultTest, EveryLineOnStandardErrorNamesTheRunningProgram) {
    ScopedProgramName name("zebborank-sim");
    machine.PressButton(3);
    machine.PressButton(8);
    ::testing::internal::CaptureStderr();
    StartScanner();
    ASSERT_TRUE(AwaitReport());
    TakeReport();
    for (sim::Fault fault : {sim::Fault::BitNoise, sim::Fault::NoEcho}) {
        machine.SetFault(fault, true);
        EXPECT_TRUE(Eventually([] { return busState.load() != kBusWorking; }));
        machine.SetFault(fault, false);
        EXPECT_TRUE(Eventually([] { return busState.load() == kBusWorking; }));
    }
    Stop();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "zebborank-sim: line noisy (the buttons' numbers come garbled)\n"
              "zebborank-sim: bus working\n"
              "zebborank-sim: adapter not answering (or the bus is short-circuited)\n"
              "zebborank-sim: bus working\n");
}

// ----- matching and the scan itself, on the calling thread -----

class MatchTest : public testing::CornerFixture {
  protected:
    MatchTest() {
        OpenCom1();
        ForgetEarlierScans();
    }
};

TEST_P(MatchTest, MatchingCases) {
    const RomId a = Rom(0x01, 0xA1), b = Rom(0x10, 0xB2), unknown = Rom(0x01, 0xC3);
    RomId aWithoutFamily = a;
    aWithoutFamily[0] = 0x00;
    struct Case {
        const char* what;
        std::vector<std::pair<int, RomId>> buttons;  // button number, romId
        std::vector<RomId> held;
        std::uint32_t mask;
        std::vector<std::pair<int, int>> order;  // slot, button
    } cases[] = {
        {"button 20 owns bit 19", {{20, a}}, {a}, ButtonMask[20], {{1, 20}}},
        {"a configured number with family code 00 still matches",
         {{4, aWithoutFamily}},
         {a},
         ButtonMask[4],
         {{1, 4}}},
        {"two buttons with the same number: both, the higher in the slot",
         {{2, a}, {5, a}},
         {a},
         ButtonMask[2] | ButtonMask[5],
         {{1, 5}}},
        {"an unknown device keeps its slot's earlier button", {{1, a}}, {unknown}, 0, {{1, 9}}},
        {"an empty romId matches nothing", {}, {b}, 0, {{1, 9}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ButtonTable = {};
        for (const auto& [j, rom] : c.buttons) ButtonTable[j].romId = rom;
        ScanState.pressOrder = {};
        ScanState.pressOrder[1] = 9;
        machine.ReleaseAllButtons();
        for (const RomId& rom : c.held) machine.PressButton(machine.AddDevice(rom));
        EXPECT_EQ(MatchButtons(), c.mask);
        EXPECT_EQ(ScanState.pressedMask.load(), 0u) << "MatchButtons leaves the mask at 0";
        for (const auto& [slot, button] : c.order) EXPECT_EQ(ScanState.pressOrder[slot], button);
    }
}

TEST_P(MatchTest, FamilyCodeZeroIsNeitherStoredNorCounted) {
    const RomId zeroFamily = Rom(0x00, 0x4242);  // valid CRC
    const RomId other = Rom(0x01, 0x4242);
    Hold({zeroFamily, other});
    EXPECT_EQ(ScanBus(), 1);
    EXPECT_EQ(ScanState.foundRoms[1], other);
}

TEST_P(MatchTest, AScanStoresAtMostTwentyAndLeavesTheSearchReady) {
    const auto& roms = sim::ProgramDevices();
    std::vector<RomId> all(roms.begin(), roms.end());  // 22 devices
    Hold(all);
    std::sort(all.begin(), all.end(), BusOrderLess);
    ScanState.foundRoms[0] = RomId{};
    EXPECT_EQ(ScanBus(), kFoundSlots);
    for (int i = 1; i <= kFoundSlots; ++i) EXPECT_EQ(ScanState.foundRoms[i], all[i - 1]);
    EXPECT_EQ(LastDiscrepancy(), 0);
    EXPECT_FALSE(LastDeviceFlag());
    EXPECT_EQ(ScanBus(), kFoundSlots) << "the next scan starts a new enumeration";
}

TEST_P(MatchTest, AScanEndsAtAFailedStepWithWhatItFound) {
    const RomId good = Rom(0x01, 0x10);
    RomId bad = Rom(0x01, 0x11);
    bad[7] ^= 0x01;
    Hold({good, bad});
    const int expected = BusOrderLess(good, bad) ? 1 : 0;
    EXPECT_EQ(ScanBus(), expected);
}

// Notes the program's clock as each reset character goes out (the only 0xF0 the master
// sends), as the bus itself would time the passes.
class ResetClock : public testing::ForwardingBackend {
  public:
    explicit ResetClock(sim::SimulatedMachine& m) : ForwardingBackend(m) {}
    void WriteRegister(std::uint16_t a, std::uint8_t v) override {
        if (a == testing::kCom1 && v == 0xF0) resets.push_back(MicrosecondClock());
        ForwardingBackend::WriteRegister(a, v);
    }
    std::vector<std::int64_t> resets;
};

// A device held on the bus (b) is read pass after pass; each pass's bits part from a's number
// at bit 1, so every one of them proves a off the bus at its reset. When a goes down, its
// window opens at the end of the low of the last such reset, less a contact's chatter (a new
// scanner takes every bus for one whose contacts chatter), and closes at the end of the first
// reset after which a's device answered: after that reset's 521 us low, before the next reset.
TEST_P(MatchTest, AWindowRunsFromTheLastResetThatProvedTheButtonOffTheBusToTheFirstOn) {
    const RomId a = Rom(0x01, 0xA1), b = Rom(0x10, 0xB2);
    ButtonTable[1].romId = a;
    ButtonTable[2].romId = b;
    const int k = machine.AddDevice(a);
    Hold({b});
    ASSERT_EQ(MatchButtons(), ButtonMask[2]);
    ResetClock clock(machine);
    testing::ScopedSeams scoped;
    scoped.UseBackend(&clock);
    ASSERT_EQ(MatchButtons(), ButtonMask[2]);
    const std::int64_t lastOff = clock.resets.back();
    machine.PressButton(k);
    const std::size_t firstOn = clock.resets.size();
    EXPECT_EQ(MatchButtons(), ButtonMask[1] | ButtonMask[2]);
    const PressWindow& w = ScanState.pressWindows[1];
    EXPECT_EQ(w.notSeenSince, lastOff + kResetLowMicroseconds - kContactChatterMicroseconds);
    EXPECT_EQ(w.chatter, kContactChatterMicroseconds);
    ASSERT_GT(clock.resets.size(), firstOn + 1);
    EXPECT_GE(w.foundAt, clock.resets[firstOn] + 521);
    EXPECT_LT(w.foundAt, clock.resets[firstOn + 1]);

    // What the scanner knew is forgotten in learn mode: the numbers may change under it.
    learnMode.store(1);
    MatchButtons();
    learnMode.store(0);
    EXPECT_EQ(MatchButtons(), ButtonMask[1] | ButtonMask[2]);
    EXPECT_EQ(ScanState.pressWindows[1].notSeenSince, kTimeUnknown);
}

// A pass cut short once its bits name a newly pressed button is followed at once by another
// reset: a button pressed a few milliseconds later is proven off the bus after the first one
// was proven on it, and the two do not overlap, even in one report.
TEST_P(MatchTest, APressedButtonsPassEndsOnceNamedSoThatTheNextPressIsTimedApart) {
    testing::ScopedSeams scoped;
    scoped.UseMicrosecondClock([this] { return machine.NowNanoseconds() / 1000; });
    const auto& roms = sim::ProgramDevices();
    for (int j = 1; j <= kButtonCount; ++j) ButtonTable[j].romId = roms[j - 1];
    const int first = machine.AddDevice(roms[1]);
    const int second = machine.AddDevice(roms[6]);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(MatchButtons(), 0u);
    const auto now = [this] { return std::chrono::nanoseconds(machine.NowNanoseconds()); };
    machine.SetButtonAt(first, true, now() + std::chrono::microseconds(300));
    machine.SetButtonAt(second, true, now() + std::chrono::milliseconds(15));
    std::uint32_t found = 0;
    while ((found & ButtonMask[7]) == 0) found |= MatchButtons();
    const PressWindow& w2 = ScanState.pressWindows[2];
    const PressWindow& w7 = ScanState.pressWindows[7];
    EXPECT_FALSE(WindowsOverlap(w2, w7)) << w2.foundAt << " " << w7.notSeenSince;
}

// A driver's adapter that puts each write on the bus some time after the program made it (a
// USB frame later), the runs made as a driver makes them. Armed with a device, it closes that
// device's contact while the first run after a reset (the search's command) waits to go out.
class LateWrites : public testing::BlockExchange {
  public:
    explicit LateWrites(sim::SimulatedMachine& m) : BlockExchange(m), machine_(m) {}
    void WriteRegister(std::uint16_t a, std::uint8_t v) override {
        if (a == testing::kCom1 + kRegLineControl && v == kLcrReset) afterReset_ = true;
        BlockExchange::WriteRegister(a, v);
    }
    void ExchangeSlots(std::uint16_t base, SlotRun& run) override {
        if (afterReset_ && closing >= 0) {
            closedAt = machine_.NowNanoseconds() / 1000 + 100;
            machine_.SetButtonAt(closing, true, std::chrono::microseconds(closedAt));
            closing = -1;
        }
        afterReset_ = false;
        machine_.AdvanceTime(std::chrono::microseconds(900));
        BlockExchange::ExchangeSlots(base, run);
    }
    int closing = -1;
    std::int64_t closedAt = 0;  // the program's clock, microseconds

  private:
    sim::SimulatedMachine& machine_;
    bool afterReset_ = false;
};

// A contact that closes after the reset's echo was read, but before the adapter sent the
// command: the device's own presence pulse falls on the quiet bus, it hears the whole command
// and is read in that pass. Its window must still hold the press.
TEST_P(MatchTest, AButtonThatClosesWhileTheCommandWaitsForItsUsbFrameLiesInItsWindow) {
    const auto& roms = sim::ProgramDevices();
    for (int j = 1; j <= kButtonCount; ++j) ButtonTable[j].romId = roms[j - 1];
    const int held = machine.AddDevice(roms[1]);
    const int late = machine.AddDevice(roms[6]);
    machine.PressButton(held);
    LateWrites driver(machine);
    testing::ScopedSeams scoped;
    scoped.UseMicrosecondClock([this] { return machine.NowNanoseconds() / 1000; });
    scoped.UseBackend(&driver);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(MatchButtons(), ButtonMask[2]);
    driver.closing = late;
    std::uint32_t found = 0;
    for (int i = 0; i < 5 && (found & ButtonMask[7]) == 0; ++i) found |= MatchButtons();
    ASSERT_NE(found & ButtonMask[7], 0u);
    const PressWindow& w = ScanState.pressWindows[7];
    EXPECT_LT(w.notSeenSince, driver.closedAt);
    EXPECT_GE(w.foundAt, driver.closedAt);
}

// ----- the corners the adapter's receiver cannot see -----

// Within the data sheets, but beyond what the adapter's receiver can see (a presence pulse
// between the 9600-baud reset's samples, a cable too slow for the 115200-baud read slot's
// first sample): the program then
// ranks nothing for that button, and never a wrong team.
class UnseenCornerTest : public SimFixture {
  protected:
    UnseenCornerTest() { OpenCom1(); }
};

// A presence pulse that starts 60 us after the bus rises and lasts 60 us falls between the
// receiver's samples at 52 and 156 us: the reset reads "no device". Alone on the bus, that
// button is never ranked; held together with a button whose presence is seen, the search
// (which does not depend on presence timing) finds both.
TEST_F(UnseenCornerTest, ALateShortPresenceAloneIsNotSeen) {
    const sim::DeviceTiming lateShort{60 * sim::kMicrosecond, 60 * sim::kMicrosecond,
                                      30 * sim::kMicrosecond, 45 * sim::kMicrosecond};
    const RomId a = Rom(0x01, 0xA1), b = Rom(0x10, 0xB2);
    ButtonTable[1].romId = a;
    ButtonTable[2].romId = b;
    const int k = machine.AddDevice(a);
    const int j = machine.AddDevice(b);
    machine.SetDeviceTiming(k, lateShort);
    machine.PressButton(k);
    EXPECT_EQ(OwReset(), kResetNoDevice);
    EXPECT_EQ(MatchButtons(), 0u);
    machine.PressButton(j);
    EXPECT_EQ(MatchButtons(), ButtonMask[1] | ButtonMask[2]);
}

// A cable that takes more than 4.3 us to rise makes the receiver's first sample of every slot
// read low: every bit reads 0, the search follows the all-zero number (whose CRC is valid),
// and the family code 00 keeps it out of the ranking.
TEST_F(UnseenCornerTest, ACableTooSlowForTheSlotsRanksNothing) {
    const RomId a = Rom(0x01, 0xA1);
    ButtonTable[1].romId = a;
    Hold({a});
    machine.SetRiseTime(std::chrono::microseconds(5));
    EXPECT_EQ(OwReset(), kResetPresence) << "the reset itself is still seen";
    EXPECT_EQ(MatchButtons(), 0u);
    EXPECT_EQ(ScanState.foundRoms[1], RomId{});
}

INSTANTIATE_TEST_SUITE_P(Corners, ScannerTest, ::testing::ValuesIn(testing::TimingCorners()),
                         testing::CornerName);

INSTANTIATE_TEST_SUITE_P(Corners, MatchTest, ::testing::ValuesIn(testing::TimingCorners()),
                         testing::CornerName);

INSTANTIATE_TEST_SUITE_P(Corners, BusFaultTest, ::testing::ValuesIn(FaultCorners()),
                         testing::CornerName);

// A read that timed out is a discrepancy: the search takes the 0 branch there, and the next
// step, reading the same bit cleanly, follows the same device again. The scan stores it once
// and does not count as having seen the whole bus.
class DoubleReadTest : public SimFixture {};

TEST_F(DoubleReadTest, ADeviceReadTwiceInOneScanIsStoredOnce) {
    const RomId rom = sim::ProgramDevices()[9];
    int p = 2;
    while (testing::RomBit(rom, p) != 0) ++p;
    Hold({rom});
    ASSERT_EQ(OpenComPort(1), 1);
    ResetSearchState();
    testing::BentBus bent(machine);
    bent.HideSlotEcho(8 + 3 * (p - 1) + 1);
    testing::ScopedSeams scoped;
    scoped.UseBackend(&bent);
    EXPECT_EQ(ScanBus(), 1);
    EXPECT_TRUE(std::equal(rom.begin(), rom.end(), ScanState.foundRoms[1].begin()));
    EXPECT_EQ(ScanBus(), 1) << "and the next scan as before";
}

}  // namespace
}  // namespace zebbo
