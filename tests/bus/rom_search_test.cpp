// The ROM search over sets of devices on the simulated bus, its restarts and failures, and
// the CRC-8.
#include "bus/rom_search.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "bus/one_wire.h"
#include "bus/uart_port.h"
#include "state/seams.h"
#include "tests/bus/bus_fixture.h"

namespace zebbo {
namespace {

using testing::BentBus;
using testing::BusOrderLess;
using testing::Rom;
using testing::RomBit;
using testing::SimFixture;

TEST(Crc8Test, KnownVectorAndTable) {
    const std::uint8_t bytes[] = {0x02, 0x1C, 0xB8, 0x01, 0x00, 0x00, 0x00};
    SetCrcAccumulator(0);
    std::uint8_t crc = 0;
    for (std::uint8_t b : bytes) crc = Crc8(b);
    EXPECT_EQ(crc, 0xA2);
    EXPECT_EQ(Crc8(0xA2), 0x00);
    EXPECT_EQ(Crc8Of(bytes, 7), 0xA2);

    const std::uint8_t head[] = {0x00, 0x5E, 0xBC, 0xE2, 0x61, 0x3F, 0xDD, 0x83};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(kCrc8Table[static_cast<std::size_t>(i)], head[i]);
    EXPECT_EQ(kCrc8Table[255], 0x35);
}

// a with bit p (1..64) inverted; the CRC is made valid again unless p lies in it.
RomId FlipBit(RomId a, int p) {
    a[static_cast<std::size_t>((p - 1) / 8)] ^= static_cast<std::uint8_t>(1 << ((p - 1) % 8));
    if (p <= 56) a[7] = Crc8Of(a.data(), 7);
    return a;
}

// A valid number whose bit 64 (the top bit of the CRC) is 0.
RomId RomWithCrcTopBitClear() {
    for (std::uint64_t serial = 1;; ++serial) {
        const RomId rom = Rom(0x01, serial);
        if ((rom[7] & 0x80) == 0) return rom;
    }
}

class RomSearchTest : public testing::CornerFixture {
  protected:
    // Calls OwSearchNext until it returns 0; the numbers found.
    std::vector<RomId> Enumerate() {
        std::vector<RomId> found;
        for (int guard = 0; guard < 100 && OwSearchNext() == 1; ++guard) {
            RomId rom;
            std::copy(GetSearchRom(), GetSearchRom() + 8, rom.begin());
            found.push_back(rom);
        }
        return found;
    }
    std::uint64_t Resets() { return machine.Counters().resets; }
};

TEST_P(RomSearchTest, EnumeratesEveryDeviceOnceInBusOrder) {
    const auto& program = sim::ProgramDevices();
    const RomId a = Rom(0x10, 0x123456789A);
    const RomId low = RomWithCrcTopBitClear();
    struct Case {
        const char* what;
        std::vector<RomId> held;
        std::optional<std::vector<RomId>> expected;  // none: all held, in bus order
        int firstDiscrepancy;  // lastDiscrepancy after the first call; -1: not checked
    } cases[] = {
        {"none", {}, std::nullopt, 0},
        {"one", {a}, std::nullopt, 0},
        {"two differing first at bit 1", {FlipBit(a, 1), a}, std::nullopt, 1},
        {"two differing first at bit 33", {a, FlipBit(a, 33)}, std::nullopt, 33},
        // Only the CRC's top bit differs, so one of the two has a wrong CRC: the valid one
        // (0 at bit 64) comes first, the step after it fails the check.
        {"two differing first at bit 64", {FlipBit(low, 64), low}, std::vector<RomId>{low}, 64},
        {"only in the family code", {Rom(0x01, 77), Rom(0x10, 77)}, std::nullopt, 1},
        {"twenty", std::vector<RomId>(program.begin(), program.begin() + 20), std::nullopt, -1},
        {"more than twenty", std::vector<RomId>(program.begin(), program.end()), std::nullopt, -1},
        {"a wrong CRC", {FlipBit(a, 60)}, std::vector<RomId>{}, 0},
    };
    OpenCom1();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        machine.ReleaseAllButtons();
        for (const RomId& rom : c.held) machine.PressButton(machine.AddDevice(rom));
        std::vector<RomId> expected = c.expected.value_or(c.held);
        if (!c.expected) std::sort(expected.begin(), expected.end(), BusOrderLess);
        if (c.firstDiscrepancy >= 0) {
            OwSearchNext();
            EXPECT_EQ(LastDiscrepancy(), c.firstDiscrepancy);
            ResetSearchState();
        }
        EXPECT_EQ(Enumerate(), expected);
        EXPECT_EQ(LastDiscrepancy(), 0);
        EXPECT_FALSE(LastDeviceFlag());
        EXPECT_EQ(Enumerate(), expected) << "a second enumeration finds the same";
    }
}

TEST_P(RomSearchTest, AfterTheLastDeviceOneCallWithoutBusTrafficStartsOver) {
    const RomId a = sim::ProgramDevices()[4];
    Hold({a});
    OpenCom1();
    ASSERT_EQ(OwSearchNext(), 1);
    EXPECT_TRUE(LastDeviceFlag());
    EXPECT_TRUE(std::equal(a.begin(), a.end(), GetSearchRom()));
    const std::uint64_t characters = machine.Counters().characters;
    EXPECT_EQ(OwSearchNext(), 0);
    EXPECT_EQ(machine.Counters().characters, characters);
    EXPECT_FALSE(LastDeviceFlag());
    EXPECT_EQ(OwSearchNext(), 1);
}

TEST_P(RomSearchTest, ADeviceLetGoMidSearch) {
    const RomId a = Rom(0x01, 0x1000);
    const RomId b = FlipBit(a, 20);  // a has 0 at bit 20 iff it is found first
    const bool aFirst = BusOrderLess(a, b);
    const RomId first = aFirst ? a : b, second = aFirst ? b : a;
    Hold({first, second});  // device 0 is found first

    OpenCom1();
    // Alone on the bus: let go at bit 40, the restart's reset finds nobody.
    machine.ReleaseButton(1);
    machine.ReleaseButtonDuringSearch(0, 40);
    const std::uint64_t resets = Resets();
    EXPECT_EQ(OwSearchNext(), 0);
    EXPECT_EQ(Resets() - resets, 2u);
    EXPECT_EQ(LastDiscrepancy(), 0);
    // A device answered the first reset and was never read: whether the bus is really empty
    // now (a button let go) or the second reset lost its presence pulse, the enumeration
    // cannot say it saw every device.
    EXPECT_TRUE(EnumerationDisturbed());

    // With the other one held: the restart finds the other device.
    machine.PressButton(0);
    machine.PressButton(1);
    machine.ReleaseButtonDuringSearch(0, 40);
    ASSERT_EQ(OwSearchNext(), 1);
    EXPECT_TRUE(std::equal(second.begin(), second.end(), GetSearchRom()));
    EXPECT_TRUE(LastDeviceFlag());
    EXPECT_EQ(OwSearchNext(), 0);

    // Both held, the first found, then both let go: the next step's reset finds nobody.
    machine.PressButton(0);
    ASSERT_EQ(OwSearchNext(), 1);
    ASSERT_FALSE(LastDeviceFlag());
    machine.ReleaseButton(0);
    machine.ReleaseButton(1);
    EXPECT_EQ(OwSearchNext(), 0);
    EXPECT_TRUE(EnumerationDisturbed());
    // An empty bus from the first reset on is simply empty.
    EXPECT_EQ(OwSearchNext(), 0);
    EXPECT_FALSE(EnumerationDisturbed());
}

TEST_P(RomSearchTest, RestartsWhenNoDeviceTakesPart) {
    const struct {
        const char* what;
        int lostCommands = 0;
        bool allOnes = false;
        int result;
        std::uint64_t resets;
    } cases[] = {
        // 1 pass + 21 restarts; the 22nd pair of ones ends the call.
        {.what = "both bits 1 every time", .allOnes = true, .result = 0, .resets = 22},
        {.what = "timed-out commands are not counted",
         .lostCommands = 3,
         .allOnes = true,
         .result = 0,
         .resets = 25},
        {.what = "a timed-out command, then the device",
         .lostCommands = 2,
         .result = 1,
         .resets = 3},
    };
    Hold({sim::ProgramDevices()[7]});
    OpenCom1();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        BentBus bent(machine);
        if (c.allOnes) bent.ForceSlotEcho(0xFF);
        bent.LoseCommandEchoes(c.lostCommands);
        testing::ScopedSeams scoped;
        scoped.UseBackend(&bent);
        const std::uint64_t resets = Resets();
        EXPECT_EQ(OwSearchNext(), c.result);
        EXPECT_EQ(Resets() - resets, c.resets);
        ResetSearchState();
    }
}

// Forwards to the machine and breaks the adapter in ways that cost time: from the nth
// character on a fault is switched on, and every character's echo can come late (the line
// status shows it only lateMs after the character was sent). A watchdog heals the bus after
// 10 s of bus time, so that a search without a bound of its own still ends and the test
// fails instead of hanging.
class FailingAdapter : public testing::ForwardingBackend {
  public:
    FailingAdapter(sim::SimulatedMachine& m, std::optional<sim::Fault> fault, int fromCharacter,
                   int lateMs)
        : ForwardingBackend(m),
          m_(m),
          fault_(fault),
          from_(fromCharacter),
          lateMs_(lateMs),
          start_(m.Milliseconds()) {}
    std::uint8_t ReadRegister(std::uint16_t a) override {
        const std::uint8_t value = ForwardingBackend::ReadRegister(a);
        if (a == testing::kCom1 + kRegLineStatus && m_.Milliseconds() < echoAt_)
            return static_cast<std::uint8_t>(value & ~kLsrDataReady);
        return value;
    }
    void WriteRegister(std::uint16_t a, std::uint8_t v) override {
        ForwardingBackend::WriteRegister(a, v);
        if (healed) return;
        if (m_.Milliseconds() - start_ > 10'000) {
            healed = true;
            echoAt_ = 0;
            m_.ClearFaults();
            m_.ReleaseAllButtons();
            return;
        }
        const std::uint64_t sent = m_.Counters().characters;
        if (fault_ && sent >= static_cast<std::uint64_t>(from_)) m_.SetFault(*fault_, true);
        if (sent != seen_) echoAt_ = m_.Milliseconds() + lateMs_;
        seen_ = sent;
    }
    bool healed = false;

  private:
    sim::SimulatedMachine& m_;
    const std::optional<sim::Fault> fault_;
    const int from_, lateMs_;
    const std::int32_t start_;
    std::uint64_t seen_ = 0;
    std::int32_t echoAt_ = 0;
};

TEST_P(RomSearchTest, EveryFaultEndsTheEnumerationSoon) {
    const RomId rom = sim::ProgramDevices()[6];
    const struct {
        const char* what;
        std::optional<sim::Fault> fault;
        int fromCharacter;  // counted from the enumeration's first reset (character 1)
        int lateMs;
        std::optional<std::vector<RomId>> found;  // none: not checked
    } cases[] = {
        {"none", {}, 0, 0, std::vector<RomId>{rom}},
        {"no controller", sim::Fault::NoController, 0, 0, std::vector<RomId>{}},
        {"no echo", sim::Fault::NoEcho, 0, 0, std::vector<RomId>{}},
        {"bus held low", sim::Fault::BusHeldLow, 0, 0, std::vector<RomId>{}},
        {"disturbed reset", sim::Fault::DisturbedReset, 0, 0, std::vector<RomId>{rom}},
        {"bit noise", sim::Fault::BitNoise, 0, 0, std::vector<RomId>{}},
        // Every Search ROM command times out; the passes restarted after it are not counted.
        {"resets answered, slots not", sim::Fault::SlotsUnanswered, 0, 0, std::vector<RomId>{}},
        // 160 slots of the pass still to go, 100 ms each.
        {"slots stop being answered mid-pass", sim::Fault::SlotsUnanswered, 40, 0, std::nullopt},
        {"every echo 99 ms late", {}, 0, 99, std::nullopt},
    };
    Hold({rom});
    OpenCom1();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        machine.ClearFaults();
        machine.PressButton(0);
        ResetSearchState();
        const std::uint64_t before = machine.Counters().characters;
        FailingAdapter adapter(machine, c.fault, static_cast<int>(before) + c.fromCharacter,
                               c.lateMs);
        testing::ScopedSeams scoped;
        scoped.UseBackend(&adapter);
        const std::int32_t start = MillisecondClock();
        const std::vector<RomId> found = Enumerate();
        const std::int32_t took = MillisecondClock() - start;
        EXPECT_FALSE(adapter.healed) << "the search did not end on its own";
        // At most four timed-out operations of 100 ms, each after a reset that can take up to
        // its own 100 ms: well within the second that Stop may wait.
        EXPECT_LE(took, 820);
        if (c.found) {
            EXPECT_EQ(found, *c.found);
        }
        EXPECT_EQ(LastDiscrepancy(), 0);
        EXPECT_FALSE(LastDeviceFlag());
    }
}

// The bound on timed-out operations holds for a whole enumeration, not for each step, and
// every operation counts, the direction slot whose result the search does not use included:
// with one time-out in each step, the fourth step gives up, and the devices after it are not
// read. The next enumeration counts afresh. The count does not depend on the devices' timing,
// so one corner will do.
class SearchTimeOutTest : public SimFixture {};

// Through a driver each run of slots is one round trip: the Search ROM command with the first
// pair of reads, then each direction slot with the next bit's two reads, the last direction
// alone. With the reset that is 66 round trips a device where one character each made 201.
TEST_F(SearchTimeOutTest, ADeviceCostsSixtySixRoundTripsThroughADriver) {
    std::vector<RomId> held;
    for (int k : {3, 7, 11}) held.push_back(sim::ProgramDevices()[static_cast<std::size_t>(k)]);
    Hold(held);
    std::sort(held.begin(), held.end(), BusOrderLess);
    OpenCom1();
    ResetSearchState();
    testing::BlockExchange driver(machine);
    SetPortBackend(&driver);
    const std::uint64_t resets = machine.Counters().resets;
    std::vector<RomId> found;
    while (OwSearchNext() == 1) {
        found.emplace_back();
        std::copy(GetSearchRom(), GetSearchRom() + 8, found.back().begin());
    }
    SetPortBackend(&machine);
    EXPECT_EQ(found, held);
    const auto resetsMade = static_cast<int>(machine.Counters().resets - resets);
    EXPECT_EQ(resetsMade, 3) << "the call after the last device makes no bus traffic";
    EXPECT_EQ(driver.Runs() + resetsMade, 3 * 66);
}

TEST_F(SearchTimeOutTest, TimeOutsAreCountedOverTheWholeEnumeration) {
    std::vector<RomId> held;
    for (int k : {1, 4, 8, 12, 16, 19})
        held.push_back(sim::ProgramDevices()[static_cast<std::size_t>(k)]);
    Hold(held);
    std::sort(held.begin(), held.end(), BusOrderLess);
    OpenCom1();
    const struct {
        const char* what;
        void (*arm)(BentBus&);  // one time-out in the next step
    } cases[] = {
        {"a Search ROM command", [](BentBus& bus) { bus.LoseCommandEchoes(1); }},
        {"the direction slot of bit 1", [](BentBus& bus) { bus.HideSlotEcho(8 + 3); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Through a driver the direction slot goes out with the next bit's two reads, and the
        // echoes after a lost one move up by one: that step fails at its CRC instead.
        if (testing::BlockExchange::Wanted() && c.arm != cases[0].arm) continue;
        ResetSearchState();
        BentBus bent(machine);
        testing::ScopedSeams scoped;
        scoped.UseBackend(&bent);
        // Search steps up to the one that returns 0, each armed first; the numbers found.
        const auto enumerate = [&](bool timeOuts) {
            std::vector<RomId> found;
            for (int step = 0; step < 10; ++step) {
                if (timeOuts) c.arm(bent);
                if (OwSearchNext() == 0) break;
                found.emplace_back();
                std::copy(GetSearchRom(), GetSearchRom() + 8, found.back().begin());
            }
            return found;
        };
        EXPECT_EQ(enumerate(true), std::vector<RomId>(held.begin(), held.begin() + 3));
        EXPECT_TRUE(LastSearchFailed());
        EXPECT_EQ(LastDiscrepancy(), 0);
        EXPECT_EQ(enumerate(false), held) << "the next enumeration starts a new count";
    }
}

// A slow link that always answers in time (a USB serial adapter takes about 1 ms a slot) is
// no fault: however long the enumeration takes, it finds every device.
TEST_P(RomSearchTest, ASlowAdapterStillFindsEveryDevice) {
    std::vector<RomId> held;
    for (int k : {2, 5, 9, 13, 17})
        held.push_back(sim::ProgramDevices()[static_cast<std::size_t>(k)]);
    Hold(held);
    OpenCom1();
    std::sort(held.begin(), held.end(), BusOrderLess);
    FailingAdapter adapter(machine, std::nullopt, 0, 2);
    testing::ScopedSeams scoped;
    scoped.UseBackend(&adapter);
    const std::int32_t start = MillisecondClock();
    EXPECT_EQ(Enumerate(), held);
    EXPECT_GT(MillisecondClock() - start, 2000) << "the adapter was not slow";
    EXPECT_FALSE(adapter.healed);
}

TEST_P(RomSearchTest, ABitReadThatTimesOutIsADiscrepancy) {
    // A device whose bit p is 0: the 0 branch that a discrepancy takes keeps it on the bus.
    const RomId rom = sim::ProgramDevices()[9];
    int p = 2;
    while (RomBit(rom, p) != 0) ++p;
    Hold({rom});
    OpenCom1();
    const struct {
        const char* what;
        int slot;  // of the pass: 8 command slots, then bit, complement, direction per bit
    } cases[] = {
        {"the bit", 8 + 3 * (p - 1) + 1},
        {"its complement", 8 + 3 * (p - 1) + 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ResetSearchState();
        BentBus bent(machine);
        bent.HideSlotEcho(c.slot);
        testing::ScopedSeams scoped;
        scoped.UseBackend(&bent);
        const std::uint64_t resets = Resets();
        ASSERT_EQ(OwSearchNext(), 1);
        EXPECT_TRUE(std::equal(rom.begin(), rom.end(), GetSearchRom()));
        EXPECT_EQ(Resets() - resets, 1u) << "no restart";
        // Taken as a discrepancy with the 0 branch: the next step will try the 1 branch there.
        EXPECT_EQ(LastDiscrepancy(), p);
        EXPECT_FALSE(LastDeviceFlag());
    }
}

TEST_P(RomSearchTest, BusHeldLowEndsTheCall) {
    Hold({sim::ProgramDevices()[1]});
    OpenCom1();
    machine.SetFault(sim::Fault::BusHeldLow, true);
    const std::int32_t start = MillisecondClock();
    EXPECT_EQ(OwSearchNext(), 0);
    EXPECT_LT(MillisecondClock() - start, 1000);
    EXPECT_EQ(LastDiscrepancy(), 0);
    EXPECT_EQ(Enumerate(), std::vector<RomId>{});
}

TEST_P(RomSearchTest, EveryBitReadingZeroYieldsTheAllZeroNumberOnce) {
    Hold({sim::ProgramDevices()[1]});  // answers the reset
    OpenCom1();
    BentBus bent(machine);
    bent.ForceSlotEcho(0xC0, true);  // every read slot a device's 0, held 60 us
    testing::ScopedSeams scoped;
    scoped.UseBackend(&bent);
    ASSERT_EQ(OwSearchNext(), 1);
    EXPECT_EQ(RomId(),
              (RomId{GetSearchRom()[0], GetSearchRom()[1], GetSearchRom()[2], GetSearchRom()[3],
                     GetSearchRom()[4], GetSearchRom()[5], GetSearchRom()[6], GetSearchRom()[7]}));
    EXPECT_EQ(LastDiscrepancy(), 64);
    EXPECT_EQ(OwSearchNext(), 0);  // 1 at bit 64 fails the CRC
}

// A slot held low through its eighth data bit was held by no device: every pass that meets
// one starts again at once, and the step gives up after as many passes as when nobody answers.
TEST_P(RomSearchTest, SlotsHeldLowLongerThanADeviceHoldsOneAreNoBits) {
    Hold({sim::ProgramDevices()[1]});
    OpenCom1();
    BentBus bent(machine);
    bent.ForceSlotEcho(0x00, true);
    testing::ScopedSeams scoped;
    scoped.UseBackend(&bent);
    EXPECT_EQ(OwSearchNext(), 0);
    EXPECT_TRUE(LastSearchFailed());
    EXPECT_TRUE(EnumerationDisturbed());
    EXPECT_EQ(LastDiscrepancy(), 0);
}

TEST_P(RomSearchTest, NoiseFailsTheStepAndKeepsThePreviousNumber) {
    const RomId a = sim::ProgramDevices()[2];
    Hold({a});
    OpenCom1();
    ASSERT_EQ(OwSearchNext(), 1);
    ASSERT_EQ(OwSearchNext(), 0);
    machine.SetFault(sim::Fault::BitNoise, true);
    EXPECT_EQ(OwSearchNext(), 0);
    EXPECT_TRUE(std::equal(a.begin(), a.end(), GetSearchRom()));
    EXPECT_EQ(LastDiscrepancy(), 0);
    EXPECT_FALSE(LastDeviceFlag());
    machine.SetFault(sim::Fault::BitNoise, false);
    EXPECT_EQ(OwSearchNext(), 1);
}

INSTANTIATE_TEST_SUITE_P(Corners, RomSearchTest, ::testing::ValuesIn(testing::TimingCorners()),
                         testing::CornerName);

}  // namespace
}  // namespace zebbo
