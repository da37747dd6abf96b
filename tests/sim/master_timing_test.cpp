// The bus master's timing judged against the devices' data sheets (sim/master_timing.h): the
// judge on its own, characters that break each rule on the simulated machine, and the
// program's own bus traffic, which keeps every rule but the one its fixed characters break
// on a slow cable or adapter.
#include "sim/master_timing.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "bus/one_wire.h"
#include "bus/rom_search.h"
#include "scanner/search_thread.h"
#include "sim/simulator.h"
#include "tests/bus/bus_fixture.h"
#include "tests/sim/sim_master.h"

namespace zebbo::sim {
namespace {

using namespace std::chrono_literals;
constexpr std::int64_t kUs = kMicrosecond;

// ----- the judge -----

// One low of the master's as it reaches the bus, in microseconds (tenths where it matters).
struct Low {
    double from;
    double to;
};

struct JudgeCase {
    const char* name;
    std::vector<Low> lows;
    double riseUs;
    TimingViolations expected;
    std::uint64_t resets;
};

void PrintTo(const JudgeCase& c, std::ostream* os) {
    *os << c.name;
}

class Judge : public ::testing::TestWithParam<JudgeCase> {};

// The bus reads high again riseUs after each release (nobody else pulls here).
TEST_P(Judge, CountsEachRuleBroken) {
    const JudgeCase& c = GetParam();
    MasterTimingJudge judge;
    const auto ns = [](double us) { return static_cast<std::int64_t>(us * 1000); };
    std::int64_t busHighFrom = 0;
    for (const Low& low : c.lows) {
        judge.MasterFell(ns(low.from), ns(low.from) >= busHighFrom);
        judge.MasterRose(ns(low.to), ns(c.riseUs));
        busHighFrom = ns(low.to + c.riseUs);
        judge.BusRose(busHighFrom);
    }
    EXPECT_EQ(judge.violations, c.expected);
    EXPECT_EQ(judge.resets, c.resets);
    EXPECT_EQ(judge.timeSlots, c.lows.size() - c.resets);
}

INSTANTIATE_TEST_SUITE_P(
    Rules, Judge,
    ::testing::Values(
        JudgeCase{"ResetPresenceWaitWrite0Write1", {{0, 480}, {960, 1030}, {1100, 1110}}, 0, {}, 1},
        JudgeCase{"ResetTooShortIsNeither", {{0, 479}}, 0, {.neitherSlotNorReset = 1}, 0},
        JudgeCase{"SlotTooLongIsNeither", {{0, 120}}, 0, {.neitherSlotNorReset = 1}, 0},
        JudgeCase{"RiseMakesAReset", {{0, 478}}, 2, {}, 1},
        JudgeCase{"PresenceWaitTooShort", {{0, 500}, {979, 989}}, 0, {.presenceWait = 1}, 1},
        JudgeCase{"PresenceWaitFromTheRise", {{0, 500}, {981, 991}}, 2, {.presenceWait = 1}, 1},
        JudgeCase{"SlotsTooClose", {{0, 10}, {59, 69}}, 0, {.slotTime = 1}, 0},
        JudgeCase{"RecoveryTooShort", {{0, 65}, {65.5, 75}}, 0, {.recovery = 1}, 0},
        JudgeCase{"NoRecoveryWhileStillRising", {{0, 65}, {66, 75}}, 2, {.recovery = 1}, 0},
        JudgeCase{"ZeroReleasedEarly", {{0, 45}}, 0, {.writeZeroLow = 1}, 0},
        JudgeCase{"LongestOne", {{0, 13}}, 2, {}, 0},
        JudgeCase{"OneTooLongForAOne", {{0, 14}}, 2, {.writeZeroLow = 1}, 0},
        JudgeCase{"OneTooShort", {{0, 0.5}}, 0, {.writeOneLow = 1}, 0}),
    [](const auto& p) { return std::string(p.param.name); });

// ----- characters on the simulated machine -----

// Characters that break a rule as the adapter puts them on the bus: the judge sees what
// reaches the bus, not what the program meant.
TEST(MasterTiming, CharactersThatBreakEachRule) {
    const struct {
        const char* what;
        std::uint8_t lineControl;
        std::uint16_t divisor;
        std::vector<std::uint8_t> characters;  // back to back
        bool deviceSendingZero;  // a device holds a 0 for 60 us from the first falling edge
        TimingViolations expected;
    } cases[] = {
        // Start bit and four 0 bits at 19200 baud: 260 us low.
        {"reset character at twice the rate", 0x03, 6, {0xF0}, false, {.neitherSlotNorReset = 1}},
        // The same at 115200 baud: 43 us low.
        {"reset character at the slot rate", 0x07, 1, {0xF0}, false, {.writeZeroLow = 1}},
        // Start bit low, bit 0 high, bit 1 low: two lows 17.4 us apart.
        {"two lows in one slot character", 0x07, 1, {0xFD}, false, {.slotTime = 1}},
        // Five-bit words: 0xF0 sends a reset (start bit and four 0 bits), then one bit and the
        // stop bit high: the next character follows the reset's release by 208 us.
        {"resets with five-bit words", 0x00, 12, {0xF0, 0xF0}, false, {.presenceWait = 1}},
        // Five-bit slots with one stop bit follow each other every 60.8 us, while the device's
        // 0 ends 60 us after the first one began.
        {"slots over a device's 0", 0x00, 1, {0x1F, 0x1F}, true, {.recovery = 1}},
        // The program's own characters: a reset at 9600 baud, slots at 115200 with two stop
        // bits, each written when the one before has left the line.
        {"a reset character alone", 0x03, 12, {0xF0}, false, {}},
        {"read slots", 0x07, 1, {0xFF, 0xFF}, false, {}},
        {"write-0 slots", 0x07, 1, {0x80, 0x80}, false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Family 0x10: a searching device sends 0 for its first bit.
        SimulatedMachine m(TimeMode::Virtual, {MakeRom(kFamilyDs1820, 0x77)});
        m.SetDeviceTiming({30 * kUs, 120 * kUs, 30 * kUs, 60 * kUs});
        testing::Master bus(m);
        bus.Open();
        if (c.deviceSendingZero) {
            m.PressButton(0);
            ASSERT_TRUE(bus.Presence());
            bus.WriteByte(0xF0);
        } else {
            bus.Reset();
        }
        m.AdvanceTime(1ms);
        const TimingViolations before = m.Counters().violations;
        ASSERT_EQ(before.Total(), 0u) << "the test's own master keeps the rules";
        bus.Program(c.lineControl, c.divisor);
        for (std::uint8_t character : c.characters) bus.Write(testing::kRegData, character);
        m.AdvanceTime(2ms);
        bus.Read(testing::kRegLineStatus);
        EXPECT_EQ(m.Counters().violations, c.expected);
    }
}

// ----- the program's own traffic -----

// The program's fixed characters keep every rule but one. After a reset the program reads the
// echo in the middle of the reset character's stop bit and switches to the slot rate while the
// rest of that stop bit is still on the line, so the new rate shortens it, and the first slot
// follows the reset's release by 482 us (at a microsecond per register access). A cable
// that rises more slowly, and the adapter's delay in letting go, come off those 2 us to
// spare: beyond them each reset that is followed by a slot breaks tRSTH (480 us) once. The
// devices' presence pulses are long over by then (300 us at the latest), so no device is
// disturbed by it.
constexpr std::int64_t kProgramsPresenceWaitMargin = 2 * kUs;

struct ProgramRun {
    std::uint64_t resets = 0;
    std::uint64_t resetsFollowedBySlots = 0;
};

class ProgramTiming : public zebbo::testing::CornerFixture {
  protected:
    // The program's bus layer and scanner over three held buttons; how many of its resets were
    // followed by slots.
    ProgramRun RunProgram() {
        const auto& roms = ProgramDevices();
        for (int k = 0; k < kProgramDeviceCount; ++k) machine.AddDevice(roms[k]);
        for (int j = 1; j <= kButtonCount; ++j) ButtonTable[j].romId = roms[j - 1];
        for (int k : {3, 8, 17}) machine.PressButton(k);
        ProgramRun run;
        auto resets = [&] { return machine.Counters().resets; };
        EXPECT_EQ(TestConnection(1), 1);
        OwReset();
        OwReset();
        const std::uint64_t withoutSlots = resets();
        OwReset();
        OwWriteByte(0xCC);  // another command than Search ROM: the devices keep quiet
        OwTouchBit(1);
        OwTouchBit(0);
        int found = 0;
        while (OwSearchNext() != 0 && found < 10) ++found;
        EXPECT_EQ(found, 3);
        EXPECT_EQ(ScanBus(), 3);
        run.resets = resets();
        run.resetsFollowedBySlots = run.resets - withoutSlots;
        return run;
    }
};

TEST_P(ProgramTiming, KeepsTheDataSheetsButForTheWaitAfterAReset) {
    const ProgramRun run = RunProgram();
    const zebbo::testing::TimingCorner& c = GetParam();
    const std::int64_t lateRelease = std::chrono::nanoseconds(c.rise + c.txDelay).count();
    TimingViolations expected;
    if (lateRelease > kProgramsPresenceWaitMargin)
        expected.presenceWait = run.resetsFollowedBySlots;
    EXPECT_EQ(machine.Counters().violations, expected);
    EXPECT_GT(run.resetsFollowedBySlots, 5u);
}

INSTANTIATE_TEST_SUITE_P(Corners, ProgramTiming,
                         ::testing::ValuesIn(zebbo::testing::TimingCorners()),
                         zebbo::testing::CornerName);

// The margin itself: a cable that rises in 2.0 us leaves the first slot 480.0 us after the
// release, one that rises in 2.1 us 479.9 us.
TEST(ProgramTimingMargin, TwoMicrosecondsOfRiseAreTheMostTheWaitAfterAResetAllows) {
    for (const auto& [rise, broken] : {std::pair{2000ns, false}, std::pair{2100ns, true}}) {
        SCOPED_TRACE(rise.count());
        SimulatedMachine m(TimeMode::Virtual, ProgramDeviceList());
        zebbo::testing::ScopedSeams seams;
        seams.UseClock([&m] { return m.Milliseconds(); });
        seams.UseBackend(&m);
        ResetPortState();
        m.SetRiseTime(rise);
        m.PressButton(4);
        ASSERT_EQ(TestConnection(1), 1);
        OwReset();
        OwWriteByte(0xF0);
        EXPECT_EQ(m.Counters().violations.presenceWait, broken ? 1u : 0u);
        EXPECT_EQ(m.Counters().violations.Total(), m.Counters().violations.presenceWait);
        CloseComPort();
        ResetPortState();
    }
}

}  // namespace
}  // namespace zebbo::sim
