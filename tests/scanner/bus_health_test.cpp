// The bus judge: when a run of scans makes a fault, and that a healthy bus never makes one. No
// thread of its own: the scanner's loop feeds the judge, here the test does.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <vector>

#include "bus/one_wire.h"
#include "scanner/bus_state_judge.h"
#include "scanner/search_thread.h"
#include "state/program_state.h"
#include "tests/bus/bus_fixture.h"

namespace zebbo {
namespace {

using testing::SimFixture;

// Scans as the judge sees them: `count` scans in a row, each ending `everyMs` after the one
// before, whose last reset gave `reset` and whose search failed or not.
struct Scans {
    int count;
    int reset;
    bool searchFailed;
    std::int32_t everyMs;
};
constexpr Scans Quiet(int n) {
    return {n, kResetNoDevice, false, 1};
}
constexpr Scans NoEcho(int n) {
    return {n, kResetNoEcho, true, 100};
}
constexpr Scans HeldLow(int n) {
    return {n, kResetBusLow, true, 800};
}
constexpr Scans Clean(int n, std::int32_t everyMs = 41) {  // two buttons read
    return {n, kResetPresence, false, everyMs};
}
// A search step that fails its CRC-8: a reset and one pass, as with the noise switch on.
constexpr Scans Garbled(int n, std::int32_t everyMs = 21) {
    return {n, kResetPresence, true, everyMs};
}

TEST(BusStateJudgeTest, OneGarbledScanIsNoAlarm) {
    const struct {
        const char* what;
        std::vector<Scans> scans;
        std::int32_t state;
        std::int32_t startMs = 0;
    } cases[] = {
        {"quiet room", {Quiet(2)}, kBusWorking},
        {"one scan without echo", {Clean(1), NoEcho(1), Clean(1)}, kBusWorking},
        {"two without echo", {NoEcho(2)}, kBusWorking},
        {"three without echo", {NoEcho(3)}, kBusNotAnswering},
        {"held low", {HeldLow(3)}, kBusShorted},
        {"mixed faults start over", {NoEcho(2), HeldLow(1)}, kBusWorking},
        {"a disturbed reset is no fault", {{3, kResetDisturbed, false, 21}}, kBusWorking},
        {"one good scan ends it", {NoEcho(3), Quiet(1)}, kBusWorking},
        {"and a short", {HeldLow(3), Clean(1)}, kBusWorking},
        {"a fault stays through a different one", {HeldLow(3), NoEcho(1)}, kBusShorted},
        // A noisy line: devices answer, every search fails, for long enough.
        {"searches failing for half a second", {Garbled(25)}, kBusNoisy},
        {"searches failing for not quite half a second", {Garbled(24)}, kBusWorking},
        {"with disturbed resets as well", {{25, kResetDisturbed, true, 21}}, kBusNoisy},
        // A contact closing mid-search, or bouncing: a few 1-ms idle scans in a row fail.
        {"many failing scans within milliseconds", {Garbled(40, 1)}, kBusWorking},
        // Twenty buttons held: one scan that fails late can last most of a second.
        {"a few long failing scans", {Garbled(7, 700)}, kBusWorking},
        {"eight failing scans over half a second", {Garbled(8, 72)}, kBusNoisy},
        // A noisy line lets a search through now and then: it is over once it has proven
        // healthy for a second, not at the first clean scan (no flapping in the log).
        {"a clean scan does not end it", {Garbled(30), Clean(1)}, kBusNoisy},
        {"nor do clean scans between garbled ones",
         {Garbled(30), Clean(3), Garbled(2), Clean(3), Garbled(2), Clean(20)},
         kBusNoisy},
        {"a second of clean scans ends it", {Garbled(30), Clean(26)}, kBusWorking},
        {"a quiet second ends it", {Garbled(30), Quiet(1001)}, kBusWorking},
        {"half a quiet second does not", {Garbled(30), Quiet(500)}, kBusNoisy},
        {"eight scans are not a second", {Garbled(30), Clean(8)}, kBusNoisy},
        {"nor is a second short of eight scans", {Garbled(30), Clean(7, 200)}, kBusNoisy},
        {"a clean scan starts the time over", {Garbled(20), Clean(1), Garbled(20)}, kBusWorking},
        {"so does a scan without echo", {Garbled(20), NoEcho(1), Garbled(20)}, kBusWorking},
        {"a search that fails without echo is no noise",
         {{25, kResetNoEcho, true, 21}},
         kBusNotAnswering},
        {"a noisy line stays through two scans without echo", {Garbled(30), NoEcho(2)}, kBusNoisy},
        {"and gives way to a third", {Garbled(30), NoEcho(3)}, kBusNotAnswering},
        {"the clock wraps during the run", {Garbled(25)}, kBusNoisy, INT32_MAX - 200},
        {"nor does the wrap make it sooner", {Garbled(24)}, kBusWorking, INT32_MAX - 200},
    };
    for (const auto& c : cases) {
        BusStateJudge judge;
        std::int32_t now = c.startMs;
        for (const Scans& scans : c.scans) {
            for (int i = 0; i < scans.count; ++i) {
                now = static_cast<std::int32_t>(static_cast<std::uint32_t>(now) +
                                                static_cast<std::uint32_t>(scans.everyMs));
                judge.Note({scans.reset, scans.searchFailed, now});
            }
        }
        EXPECT_EQ(judge.State(), c.state) << c.what;
    }
}

// A press the bus saw but could not read: told once a run of garbled searches, soon (well
// before the line is called noisy), and never for a contact's chatter.
TEST(BusStateJudgeTest, APressThatCannotBeReadIsToldOnceARun) {
    const struct {
        const char* what;
        std::vector<Scans> scans;
        int told;
    } cases[] = {
        {"garbled searches over a tenth of a second", {Garbled(6, 21)}, 1},
        {"a long noisy stretch is told once", {Garbled(100, 21)}, 1},
        {"two runs, two presses", {Garbled(6, 21), Clean(1), Garbled(6, 21)}, 2},
        {"a contact's chatter: many searches within milliseconds", {Garbled(40, 1)}, 0},
        {"two failed scans are no unread press", {Garbled(2, 300), Clean(1)}, 0},
        {"a scan without echo is no press", {{10, kResetNoEcho, true, 21}}, 0},
        {"a quiet room", {Quiet(200)}, 0},
    };
    for (const auto& c : cases) {
        BusStateJudge judge;
        std::int32_t now = 0;
        int told = 0;
        for (const Scans& scans : c.scans)
            for (int i = 0; i < scans.count; ++i) {
                now += scans.everyMs;
                judge.Note({scans.reset, scans.searchFailed, now});
                if (judge.UnreadPress()) ++told;
            }
        EXPECT_EQ(told, c.told) << c.what;
    }
}

// The judge as the scanner feeds it (LatestScanOutcome after each scan), on a healthy bus: a
// contact that closes mid-search or bounces, or a noise spike, fails a search now and then,
// never for long, and the bus stays "working". (Figures: bus_state_judge.h.)
class HealthyBusTest : public SimFixture {
  protected:
    // 15 s of bus time a case: several hundred scans with a button held, a few dozen failed
    // searches all told, and under the address sanitizer well within a test's minute.
    static constexpr std::int64_t kRunNanoseconds = 15'000'000'000;
};

TEST_F(HealthyBusTest, BouncingContactsAndMildNoiseAreNoFault) {
    const struct {
        const char* what;
        int buttons;
        bool pressAndLetGo;  // over and over, else held throughout
    } cases[] = {
        {"two held", 2, false},
        {"twenty held", 20, false},
        {"two pressed and let go", 2, true},
    };
    const auto& roms = sim::ProgramDevices();
    for (int k = 0; k < sim::kTeamDeviceCount; ++k) machine.AddDevice(roms[k]);
    for (int j = 1; j <= kButtonCount; ++j) ButtonTable[j].romId = roms[j - 1];
    OpenCom1();
    machine.SetContactBounce(true, 11);
    machine.SetNoiseRate(0.002, 13);
    sim::SeededRandom random(17);
    int disturbedScans = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        BusStateJudge judge;
        const std::int64_t end = machine.NowNanoseconds() + kRunNanoseconds;
        std::int64_t next = 0;
        bool down = false;
        while (machine.NowNanoseconds() < end) {
            if (machine.NowNanoseconds() >= next) {
                if (down)
                    machine.ReleaseAllButtons();
                else
                    for (int k = 0; k < c.buttons; ++k)
                        machine.PressButton(
                            c.pressAndLetGo ? static_cast<int>(random.Between(0, 19)) : k);
                down = !down;
                next = c.pressAndLetGo
                           ? machine.NowNanoseconds() + random.Between(20'000'000, 300'000'000)
                           : end;
            }
            MatchButtons();
            const ScanOutcome scan = LatestScanOutcome();
            // Noise and bouncing contacts disturb passes (each then starts again at once) and
            // now and then make a search fail; neither is a fault of the bus.
            disturbedScans += EnumerationDisturbed() || scan.searchFailed;
            ASSERT_EQ(judge.Note(scan), kBusWorking);
        }
        machine.ReleaseAllButtons();
    }
    EXPECT_GT(disturbedScans, 0) << "the bus was not as healthy as all that";
}

// A noisy line with a button held: now and then a search gets through, yet the fault is told
// once, and "working again" once the noise has stopped; the press that could not be read is
// told once as well.
TEST_F(HealthyBusTest, ANoisyLineIsOneFaultNotAFlap) {
    const auto& roms = sim::ProgramDevices();
    for (int k = 0; k < sim::kTeamDeviceCount; ++k) machine.AddDevice(roms[k]);
    for (int j = 1; j <= kButtonCount; ++j) ButtonTable[j].romId = roms[j - 1];
    OpenCom1();
    machine.PressButton(3);
    BusStateJudge judge;
    std::vector<std::int32_t> told;
    int unread = 0, failed = 0, passed = 0;
    // Noise that comes and goes: garbled bits for 900 ms, then a clean spell of 60 ms.
    const auto scanFor = [&](std::int64_t nanoseconds, bool noisy) {
        const std::int64_t end = machine.NowNanoseconds() + nanoseconds;
        while (machine.NowNanoseconds() < end) {
            const std::int64_t phase = machine.NowNanoseconds() % 960'000'000;
            machine.SetFault(sim::Fault::BitNoise, noisy && phase < 900'000'000);
            MatchButtons();
            const ScanOutcome scan = LatestScanOutcome();
            (scan.searchFailed ? failed : passed) += 1;
            const std::int32_t state = judge.Note(scan);
            if (told.empty() ? state != kBusWorking : state != told.back()) told.push_back(state);
            unread += judge.UnreadPress();
        }
    };
    scanFor(12'000'000'000, true);
    scanFor(3'000'000'000, false);
    EXPECT_GT(failed, 20) << "the line was not noisy";
    EXPECT_GT(passed, 20) << "no search got through: the case shows no flapping";
    EXPECT_EQ(told, (std::vector<std::int32_t>{kBusNoisy, kBusWorking}));
    EXPECT_GE(unread, 1);
}

}  // namespace
}  // namespace zebbo
