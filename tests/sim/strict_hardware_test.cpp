// The simulator where real parts differ from comfortable values: device timing across the
// data-sheet ranges, a slowly rising cable, a controller changed mid-character, the FIFO,
// the power-on state, the receiver's start detection, noise spikes and bouncing or
// hot-plugged contacts. Checked with the test's own bus master (tests/sim/sim_master.h), not
// the program's bus layer.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "sim/simulator.h"
#include "tests/sim/sim_master.h"

namespace zebbo::sim {
namespace {

using testing::Master;
using namespace std::chrono_literals;

constexpr std::int64_t kUs = kMicrosecond;

DeviceTiming Timing(std::int64_t delayUs, std::int64_t lengthUs, std::int64_t sampleUs = 30,
                    std::int64_t holdUs = 45) {
    return {delayUs * kUs, lengthUs * kUs, sampleUs * kUs, holdUs * kUs};
}

// ----- devices across their data-sheet ranges -----

struct PresenceCase {
    const char* name;
    DeviceTiming timing;
    std::chrono::nanoseconds rise;
    std::uint8_t echo;                         // of the reset character 0xF0 at 9600 baud
    std::chrono::nanoseconds adapterDelay{0};  // in each direction
};

void PrintTo(const PresenceCase& c, std::ostream* os) {
    *os << c.name;
}

class PresenceWindow : public ::testing::TestWithParam<PresenceCase> {};

// The receiver samples the presence window 52, 156, 260 and 365 us after the bus rises; each
// sample the presence pulse covers reads as a 0 bit (bits 4..7 of the echo).
TEST_P(PresenceWindow, TheResetEchoShowsWhichSamplesThePulseCovers) {
    const PresenceCase& c = GetParam();
    SimulatedMachine m(TimeMode::Virtual, {MakeRom(kFamilyDs2401, 5)});
    m.SetDeviceTiming(c.timing);
    m.SetRiseTime(c.rise);
    m.SetAdapterDelay(c.adapterDelay, c.adapterDelay);
    m.PressButton(0);
    Master bus(m);
    bus.Open();
    bus.ResetMode();
    const auto echo = bus.Send(0xF0);
    ASSERT_TRUE(echo);
    EXPECT_EQ(echo->value, c.echo);
    EXPECT_EQ(echo->lsr & testing::kLsrFramingError, 0) << "the pulse is over before the stop bit";
}

INSTANTIATE_TEST_SUITE_P(
    Timing, PresenceWindow,
    ::testing::Values(PresenceCase{"Typical", Timing(30, 120), 0ns, 0xE0},
                      PresenceCase{"EarlyShort", Timing(15, 60), 0ns, 0xE0},
                      PresenceCase{"EarlyLong", Timing(15, 240), 0ns, 0xC0},
                      PresenceCase{"LateLong", Timing(60, 240), 0ns, 0x90},
                      PresenceCase{"LateShortestSeen", Timing(60, 100), 0ns, 0xD0},
                      PresenceCase{"LateShortUnseen", Timing(60, 60), 0ns, 0xF0},
                      PresenceCase{"AlmostLateShortSeen", Timing(50, 60), 0ns, 0xE0},
                      PresenceCase{"LongCableStretchesThePulse", Timing(30, 120), 4us, 0xC0},
                      // The adapter lets go 3 us late: the pulse starts after the first sample
                      // and is over before the second.
                      PresenceCase{"SlowAdapterHidesAnAlmostLatePulse", Timing(50, 60), 0ns, 0xF0,
                                   3us}),
    [](const auto& p) { return std::string(p.param.name); });

// The corner the reset cannot see, to the nanosecond: a pulse that starts after the receiver's
// first sample and is over by its second. PresenceUnseenByReset says "unseen" exactly where the
// receiver misses the pulse, also behind an adapter that lets go late.
TEST(PresenceWindowBound, UnseenExactlyWhereTheReceiverMissesThePulse) {
    const struct {
        const char* what;
        std::int64_t delay;
        std::int64_t length;
        std::int64_t late;  // the adapter lets go this much late
    } cases[] = {
        {"starts on the first sample", 52'083, 60'000, 0},
        {"starts just after it, over just before the second", 52'084, 104'164, 0},
        {"over exactly at the second", 52'084, 104'165, 0},
        {"still there at the second", 52'084, 104'166, 0},
        {"an adapter letting go 2 us late", 50'000, 60'000, 2'000},
        {"an adapter letting go 3 us late", 50'000, 60'000, 3'000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const DeviceTiming t{c.delay, c.length, 30 * kUs, 45 * kUs};
        SimulatedMachine m(TimeMode::Virtual, {MakeRom(kFamilyDs2401, 5)});
        m.SetDeviceTiming(t);
        m.SetAdapterDelay(std::chrono::nanoseconds(c.late), 0ns);
        m.PressButton(0);
        Master bus(m);
        bus.Open();
        bus.ResetMode();
        const auto echo = bus.Send(0xF0);
        ASSERT_TRUE(echo);
        EXPECT_EQ(echo->value == 0xF0, PresenceUnseenByReset(t, c.late));
    }
}

// Any seed gives devices whose presence the reset sees on every cable and adapter that still
// read slots, while still drawing late starts and short pulses.
TEST(SeededTiming, EverySeedGivesPresencePulsesTheResetSees) {
    bool late = false;
    bool shortPulse = false;
    for (std::uint64_t seed = 1; seed <= 300; ++seed) {
        for (int k = 0; k < SimulatedMachine::kMaxDevices; ++k) {
            const DeviceTiming t = SeededTiming(seed, k);
            ASSERT_GE(t.presenceDelay, kDataSheetPresenceDelay.low);
            ASSERT_LE(t.presenceDelay, kDataSheetPresenceDelay.high);
            ASSERT_GE(t.presenceLength, kDataSheetPresenceLength.low);
            ASSERT_LE(t.presenceLength, kDataSheetPresenceLength.high);
            for (std::int64_t release = 0; release <= kReadSlotMargin; release += 10)
                ASSERT_FALSE(PresenceUnseenByReset(t, release)) << seed << " " << k;
            late = late || t.presenceDelay > kResetFirstPresenceSample;
            shortPulse = shortPulse || t.presenceLength < kResetBitTime;
        }
    }
    EXPECT_TRUE(late);
    EXPECT_TRUE(shortPulse);
}

struct SlotCase {
    const char* name;
    DeviceTiming timing;
    std::chrono::nanoseconds rise;
    bool deviceSends;                          // a device in a search sends a 0 in the read slot
    std::uint8_t echo;                         // of the read slot 0xFF at 115200 baud
    std::chrono::nanoseconds adapterDelay{0};  // in each direction
};

void PrintTo(const SlotCase& c, std::ostream* os) {
    *os << c.name;
}

class ReadSlot : public ::testing::TestWithParam<SlotCase> {};

// A read slot is sampled by the receiver every 8.7 us from 13 us after the falling edge: a
// device's 0 shows for as long as it holds the bus, and a slow cable or adapter shows after
// every release.
TEST_P(ReadSlot, TheEchoShowsHowLongTheBusStaysLow) {
    const SlotCase& c = GetParam();
    // Family 0x10: the first ROM bit is 0.
    SimulatedMachine m(TimeMode::Virtual, {MakeRom(kFamilyDs1820, 0x77)});
    m.SetDeviceTiming(c.timing);
    if (c.deviceSends) m.PressButton(0);
    Master bus(m);
    bus.Open();
    bus.Reset();
    bus.WriteByte(0xF0);
    m.SetRiseTime(c.rise);
    m.SetAdapterDelay(c.adapterDelay, c.adapterDelay);
    const auto echo = bus.Send(0xFF);
    ASSERT_TRUE(echo);
    EXPECT_EQ(echo->value, c.echo);
}

INSTANTIATE_TEST_SUITE_P(
    Timing, ReadSlot,
    ::testing::Values(
        SlotCase{"NobodyShortCable", Timing(30, 120), 0ns, false, 0xFF},
        SlotCase{"NobodyLongestWorkingCable", Timing(30, 120), 4us, false, 0xFF},
        SlotCase{"NobodyTooLongACable", Timing(30, 120), 5us, false, 0xFE},
        SlotCase{"NobodyFarTooLongACable", Timing(30, 120), 14us, false, 0xFC},
        // The adapter's delays, both ways, take their share of the 4.34 us.
        SlotCase{"NobodyCableAndAdapterWithinTheMargin", Timing(30, 120), 2us, false, 0xFF, 1us},
        SlotCase{"NobodyCableAndAdapterBeyondTheMargin", Timing(30, 120), 2us, false, 0xFE, 1200ns},
        SlotCase{"NobodySlowAdapterAlone", Timing(30, 120), 0ns, false, 0xFE, 2500ns},
        SlotCase{"ShortestHold", Timing(30, 120, 30, 15), 0ns, true, 0xFE},
        SlotCase{"TypicalHold", Timing(30, 120, 30, 45), 0ns, true, 0xF0},
        SlotCase{"LongestHold", Timing(30, 120, 30, 60), 0ns, true, 0xC0}),
    [](const auto& p) { return std::string(p.param.name); });

// A device samples a write-1 slot at its sample point; on a slow cable an early sampler still
// finds the bus low, reads the Search ROM command as another one and stays silent until the
// next reset. Whether it took the command shows once the cable is fast again: a searching
// device sends its first bit (0, family 0x10) and then its complement, a silent bus reads 1
// twice.
TEST(DeviceSample, AnEarlySamplerOnASlowCableMissesTheCommand) {
    const struct {
        const char* what;
        std::int64_t sampleUs;
        std::chrono::nanoseconds rise;
        bool searches;
    } cases[] = {
        {"earliest sample, short cable", 15, 0ns, true},
        {"earliest sample, longest working cable", 15, 4us, true},
        {"earliest sample, very slow cable", 15, 7us, false},
        {"latest sample, very slow cable", 60, 7us, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SimulatedMachine m(TimeMode::Virtual, {MakeRom(kFamilyDs1820, 0x77)});
        m.SetDeviceTiming(Timing(30, 120, c.sampleUs, 45));
        m.PressButton(0);
        Master bus(m);
        bus.Open();
        ASSERT_TRUE(bus.Presence());
        m.SetRiseTime(c.rise);
        bus.WriteByte(0xF0);
        m.SetRiseTime(0ns);
        const bool bit = bus.Slot(true);
        const bool complement = bus.Slot(true);
        EXPECT_EQ(!bit && complement, c.searches);
        EXPECT_EQ(bit && complement, !c.searches);
    }
}

// ----- the controller -----

TEST(Controller, PowerOnStateIsNotAWorkingOne) {
    SimulatedMachine m(TimeMode::Virtual, {});
    Master bus(m);
    EXPECT_EQ(bus.Read(testing::kRegLineControl), 0x00) << "5-bit words";
    EXPECT_EQ(bus.Read(testing::kRegModemControl), 0x00) << "adapter unpowered";
    bus.Write(testing::kRegLineControl, 0x80);
    EXPECT_EQ(bus.Read(testing::kRegData), 0xFF);
    EXPECT_EQ(bus.Read(testing::kRegDivisorHigh), 0xFF);
    // A program that writes only the divisor's low byte gets a rate of 115200 / 0xFF01.
    bus.Write(testing::kRegData, 0x01);
    bus.Write(testing::kRegLineControl, 0x07);
    bus.PowerOn();
    EXPECT_FALSE(bus.Send(0xFF, std::chrono::milliseconds(2))) << "no echo within 2 ms";
    bus.Write(testing::kRegLineControl, 0x87);
    bus.Write(testing::kRegDivisorHigh, 0x00);
    bus.Write(testing::kRegLineControl, 0x07);
    m.AdvanceTime(10s);  // the slow character ends
    bus.Drain();
    EXPECT_TRUE(bus.Send(0xFF, std::chrono::milliseconds(2)));
}

struct MidCharacterCase {
    const char* name;
    std::uint8_t lineControlAfter;
    std::uint16_t divisorAfter;
    std::int64_t busyAtUs;   // the transmitter is still busy then
    std::int64_t emptyAtUs;  // and empty then
};

void PrintTo(const MidCharacterCase& c, std::ostream* os) {
    *os << c.name;
}

class MidCharacter : public ::testing::TestWithParam<MidCharacterCase> {};

// 0x00 goes out at 9600 baud, 8 bits, 1 stop bit; 150 us later (in data bit 0) the setting
// changes. A new word length or stop time applies from the next bit on (data bit 0 ends at
// 208 us), a new rate at once.
TEST_P(MidCharacter, TheRestOfTheCharacterFollowsTheNewSetting) {
    const MidCharacterCase& c = GetParam();
    SimulatedMachine m(TimeMode::Virtual, {}, 0ns);
    Master bus(m);
    bus.Program(0x03, 12);
    bus.PowerOn();
    bus.Write(testing::kRegData, 0x00);
    m.AdvanceTime(150us);
    bus.Program(c.lineControlAfter, c.divisorAfter);
    m.AdvanceTime(std::chrono::microseconds(c.busyAtUs - 150));
    EXPECT_EQ(bus.Read(testing::kRegLineStatus) & testing::kLsrTransmitterEmpty, 0);
    m.AdvanceTime(std::chrono::microseconds(c.emptyAtUs - c.busyAtUs));
    EXPECT_NE(bus.Read(testing::kRegLineStatus) & testing::kLsrTransmitterEmpty, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Settings, MidCharacter,
    ::testing::Values(
        // Unchanged: ten bits of 104.2 us.
        MidCharacterCase{"Unchanged", 0x03, 12, 1035, 1045},
        // The new divisor reloads the baud counter at once: the 58.3 us left of data bit 0
        // take 4.9 us, then seven data bits and the stop bit at 115200 baud: 154.9 + 8 x 8.68
        // = 224.3 us.
        MidCharacterCase{"FasterRate", 0x03, 1, 219, 229},
        // Five-bit words: data bits 1..4 and the stop bit: 208.3 + 5 x 104.2 = 729 us.
        MidCharacterCase{"ShorterWord", 0x00, 12, 723, 735},
        // Two stop bits: 1145.8 us.
        MidCharacterCase{"SecondStopBit", 0x07, 12, 1140, 1151}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(Controller, FifoHoldsWhatTheSingleBufferLoses) {
    for (bool fifo : {false, true}) {
        SCOPED_TRACE(fifo ? "FIFO on" : "FIFO off");
        SimulatedMachine m(TimeMode::Virtual, {}, 0ns);
        m.SetFifo(fifo);
        Master bus(m);
        bus.Open();
        EXPECT_EQ(bus.Read(testing::kRegInterruptId), fifo ? 0xC1 : 0x01);
        for (const std::uint8_t c : std::vector<std::uint8_t>{0xFF, 0x80, 0xFE})
            bus.Write(testing::kRegData, c);
        m.AdvanceTime(400us);  // all three sent and echoed
        std::vector<std::uint8_t> echoes;
        std::uint8_t status = 0;
        while ((status = bus.Read(testing::kRegLineStatus)) & testing::kLsrDataReady) {
            echoes.push_back(bus.Read(testing::kRegData));
            if (echoes.size() == 1) {
                EXPECT_EQ((status & testing::kLsrOverrun) != 0, !fifo) << "overrun";
            }
        }
        // Without the FIFO the holding register keeps the latest of the two waiting characters
        // and the receiver the latest echo.
        const std::vector<std::uint8_t> expected =
            fifo ? std::vector<std::uint8_t>{0xFF, 0x80, 0xFE} : std::vector<std::uint8_t>{0xFE};
        EXPECT_EQ(echoes, expected);
    }
}

TEST(Controller, InterruptIdentificationNamesThePendingSource) {
    SimulatedMachine m(TimeMode::Virtual, {}, 0ns);
    Master bus(m);
    bus.Open();
    bus.Write(testing::kRegInterruptEnable, 0x02);  // holding register empty
    EXPECT_EQ(bus.Read(testing::kRegInterruptId), 0x02);
    bus.Write(testing::kRegInterruptEnable, 0x03);  // and received data
    bus.Write(testing::kRegData, 0xFF);
    m.AdvanceTime(100us);
    EXPECT_EQ(bus.Read(testing::kRegInterruptId), 0x04) << "received data comes first";
    bus.Write(testing::kRegInterruptEnable, 0x00);
    EXPECT_EQ(bus.Read(testing::kRegInterruptId), 0x01) << "nothing pending";
}

// ----- noise and contacts -----

// Noise strikes a slot at random: now one bit of a pass, now another, now none. A spike on a
// high bus is a falling edge the device takes for a slot of its own, so it answers one slot
// early and drops out; a positive spike over a low bus can hide a 0. A struck pass mostly ends
// early (nobody answers); every number that does come out other than the device's own fails its
// CRC.
TEST(Noise, StrikesADifferentSlotOnEachPassAndTheCrcCatchesIt) {
    const RomId rom = MakeRom(kFamilyDs2401, 0x3A5C71);
    SimulatedMachine m(TimeMode::Virtual, {rom});
    m.PressButton(0);
    m.SetNoiseRate(0.01, 7);
    Master bus(m);
    bus.Open();
    int right = 0;
    std::set<std::uint64_t> brokenPassLengths;  // characters until a struck pass ended
    for (int pass = 0; pass < 300; ++pass) {
        const std::uint64_t before = m.Counters().characters;
        testing::Master::SearchState s;
        const bool found = bus.SearchNext(s);
        if (found && s.rom == rom) {
            ++right;
            continue;
        }
        if (found) {
            EXPECT_NE(DallasCrc8(s.rom.data(), 8), 0);
        }
        brokenPassLengths.insert(m.Counters().characters - before);
    }
    EXPECT_GT(right, 100);
    EXPECT_GT(brokenPassLengths.size(), 2u) << "not the same bit on every pass";
}

// A spike is a falling edge, and a device takes every falling edge for the start of a time
// slot. In a search it then answers a slot the master never sent and is one slot ahead of
// the master from there on: it sends its complement where the master reads the bit, reads its
// direction where the master reads the complement, and drops out.
TEST(Noise, ASpikeIsATimeSlotToTheDevices) {
    const struct {
        const char* what;
        bool positive;
        bool duringCommand;  // in the middle of the command's first slot (a write 0)
        bool strayCharacter;
    } cases[] = {
        // Between the command and the first read slot: the device sends its first bit (0) in
        // answer, which the receiver takes as a character nobody sent.
        {"negative spike on the quiet bus", false, false, true},
        // 40 us into the first slot of the command, after the device's sample: the bus goes
        // high for 2 us, and the end of that is a second slot, in which the device reads a 1.
        // It takes another command than Search ROM and stays silent.
        {"positive spike over a write 0", true, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Family 0x10: ROM bit 1 is 0.
        SimulatedMachine m(TimeMode::Virtual, {MakeRom(kFamilyDs1820, 0x77)});
        m.PressButton(0);
        Master bus(m);
        bus.Open();
        ASSERT_TRUE(bus.Presence());
        if (c.duringCommand) {
            m.Spike(40us, 2us, c.positive);
            bus.WriteByte(0xF0);
        } else {
            bus.WriteByte(0xF0);
            m.AdvanceTime(200us);
            bus.Drain();
            m.Spike(10us, 2us, c.positive);
        }
        EXPECT_EQ(bus.WaitEcho(std::chrono::milliseconds(1)).has_value(), c.strayCharacter);
        const bool bit = bus.Slot(true);
        const bool complement = bus.Slot(true);
        EXPECT_TRUE(bit && complement) << "the search lost the device";
    }
}

// A low on a quiet line is a falling edge to the receiver, which looks again in the middle of
// the would-be start bit: a low that is over by then is a glitch, and the 16550 drops it; a
// longer one is a start bit, and a character follows.
TEST(Receiver, ALowShorterThanHalfABitIsNoCharacter) {
    const struct {
        const char* what;
        bool resetRate;  // 9600 baud (half a bit: 52 us), else 115200 (4.34 us)
        std::chrono::nanoseconds low;
        std::optional<std::uint8_t> character;
    } cases[] = {
        {"noise spike at 115200 baud", false, 3us, std::nullopt},
        {"just under half a bit at 115200 baud", false, 4us, std::nullopt},
        {"just over half a bit at 115200 baud", false, 5us, 0xFF},
        {"just under half a bit at 9600 baud", true, 50us, std::nullopt},
        {"just over half a bit at 9600 baud", true, 55us, 0xFF},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SimulatedMachine m(TimeMode::Virtual, {});
        Master bus(m);
        bus.Open();
        if (c.resetRate) bus.ResetMode();
        m.Spike(10us, c.low, false);
        const auto echo = bus.WaitEcho(std::chrono::milliseconds(2));
        ASSERT_EQ(echo.has_value(), c.character.has_value());
        if (echo) {
            EXPECT_EQ(echo->value, *c.character);
        }
    }
}

// A device gets power the moment its contact closes on a high bus, and then sends its
// presence pulse wherever that falls: into a time slot the master has under way, whether the
// contact closes cleanly or bounces (here a slot at 115200 baud; the device gets power when
// the start bit's low ends, 8.7 us in, and pulls the bus 15 us after that, so the receiver's
// first two data samples, 13 and 21.7 us in, still read high)...
TEST(Contacts, ADeviceConnectingDuringASlotPullsItLow) {
    for (bool bounce : {false, true}) {
        SCOPED_TRACE(bounce ? "bouncing contact" : "clean contact");
        SimulatedMachine m(TimeMode::Virtual, {MakeRom(kFamilyDs2401, 9)});
        m.SetDeviceTiming(Timing(15, 60));
        m.SetContactBounce(bounce, 3, 1ns);
        Master bus(m);
        bus.Open();
        bus.Write(testing::kRegData, 0xFF);
        m.AdvanceTime(2us);
        m.PressButton(0);
        const auto echo = bus.WaitEcho();
        ASSERT_TRUE(echo);
        EXPECT_NE(echo->value, 0xFF);
        EXPECT_EQ(echo->value & 0x03, 0x03);
    }
}

// ... or near a character's end, where it runs on past the character into idle time. The
// receiver takes the pulse for a start bit and samples on: a 60 us pulse covers its first six
// data samples (13 to 56 us after the pulse began), so the character nobody sent is 0xC0.
TEST(Contacts, APresencePulseBegunAtACharactersEndRunsIntoIdleTime) {
    SimulatedMachine m(TimeMode::Virtual, {MakeRom(kFamilyDs2401, 9)}, 0ns);
    m.SetDeviceTiming(Timing(15, 60));
    Master bus(m);
    bus.Open();
    bus.Write(testing::kRegData, 0xFF);
    m.AdvanceTime(75us);  // the pulse begins at 90 us, the character ends at 95.5 us
    m.PressButton(0);
    const auto echo = bus.WaitEcho();
    ASSERT_TRUE(echo);
    EXPECT_EQ(echo->value, 0xFF) << "the slot's own echo was sampled before the pulse";
    const auto stray = bus.WaitEcho();
    ASSERT_TRUE(stray);
    EXPECT_EQ(stray->value, 0xC0);
    EXPECT_EQ(stray->lsr & testing::kLsrFramingError, 0);
    // Readable 9.5 bits at 115200 baud after the pulse began.
    EXPECT_NEAR(static_cast<double>(m.NowNanoseconds()), 90'000.0 + 82'460.0, 1'000.0);
}

// A bouncing press: each time the contact closes the device sends a presence pulse, which the
// devices already searching take for a time slot, and each time it opens the device drops
// out of the search under way. Enumerations made while the contact chatters (here over 40 ms,
// two search steps) therefore often go wrong: they find the bouncing device, the held one,
// both or neither, and any other number they come up with fails its CRC. Once the contact has
// settled both are found.
TEST(Contacts, ABouncingPressIsFoundOnceItSettlesAndNeverAsAnotherValidNumber) {
    const RomId rom = MakeRom(kFamilyDs1820, 0x51A7);
    const RomId held = MakeRom(kFamilyDs2401, 0x2B);
    SimulatedMachine m(TimeMode::Virtual, {rom, held});
    m.PressButton(1);
    constexpr auto kWindow = 40ms;
    m.SetContactBounce(true, 11, kWindow);
    Master bus(m);
    bus.Open();
    std::vector<RomId> both{rom, held};
    std::sort(both.begin(), both.end());
    std::map<RomId, int> found;  // while the contact chattered
    int disturbed = 0;
    for (int press = 0; press < 30; ++press) {
        const std::int64_t settles = m.NowNanoseconds() + kWindow.count() * 1'000'000;
        m.PressButton(0);
        while (m.NowNanoseconds() < settles) {
            std::vector<RomId> numbers = bus.Enumerate();
            for (const RomId& number : numbers) {
                ++found[number];
                if (number != rom && number != held) {
                    EXPECT_NE(DallasCrc8(number.data(), 8), 0);
                }
            }
            std::sort(numbers.begin(), numbers.end());
            disturbed += numbers != both;
        }
        m.AdvanceTime(1ms);  // the last chatter's presence pulse is over
        std::vector<RomId> settled = bus.Enumerate();
        std::sort(settled.begin(), settled.end());
        EXPECT_EQ(settled, both) << "press " << press;
        m.ReleaseButton(0);
        m.AdvanceTime(kWindow + 1ms);
        EXPECT_EQ(bus.Enumerate(), std::vector<RomId>{held}) << "press " << press;
    }
    EXPECT_GT(found[rom], 5) << "the bouncing device, found between its chatters";
    EXPECT_GT(found[held], 5);
    EXPECT_GT(disturbed, 5) << "the chatter disturbed enumerations";
}

}  // namespace
}  // namespace zebbo::sim
