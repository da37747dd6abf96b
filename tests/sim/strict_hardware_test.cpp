// The simulator where real parts differ from comfortable values: device timing across the
// data-sheet ranges, a slowly rising cable, a controller changed mid-character, the FIFO,
// the power-on state, noise at random and bouncing contacts. Checked with the test's own bus
// master (tests/sim/sim_master.h), not the program's bus layer.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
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
    std::uint8_t echo;  // of the reset character 0xF0 at 9600 baud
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
                      PresenceCase{"LongCableStretchesThePulse", Timing(30, 120), 4us, 0xC0}),
    [](const auto& p) { return std::string(p.param.name); });

struct SlotCase {
    const char* name;
    DeviceTiming timing;
    std::chrono::nanoseconds rise;
    bool deviceSends;   // a device in a search sends a 0 in the read slot
    std::uint8_t echo;  // of the read slot 0xFF at 115200 baud
};

void PrintTo(const SlotCase& c, std::ostream* os) {
    *os << c.name;
}

class ReadSlot : public ::testing::TestWithParam<SlotCase> {};

// A read slot is sampled by the receiver every 8.7 us from 13 us after the falling edge: a
// device's 0 shows for as long as it holds the bus, and a slow cable shows after every
// release.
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
    const auto echo = bus.Send(0xFF);
    ASSERT_TRUE(echo);
    EXPECT_EQ(echo->value, c.echo);
}

INSTANTIATE_TEST_SUITE_P(
    Timing, ReadSlot,
    ::testing::Values(SlotCase{"NobodyShortCable", Timing(30, 120), 0ns, false, 0xFF},
                      SlotCase{"NobodyLongestWorkingCable", Timing(30, 120), 4us, false, 0xFF},
                      SlotCase{"NobodyTooLongACable", Timing(30, 120), 5us, false, 0xFE},
                      SlotCase{"NobodyFarTooLongACable", Timing(30, 120), 14us, false, 0xFC},
                      SlotCase{"ShortestHold", Timing(30, 120, 30, 15), 0ns, true, 0xFE},
                      SlotCase{"TypicalHold", Timing(30, 120, 30, 45), 0ns, true, 0xF0},
                      SlotCase{"LongestHold", Timing(30, 120, 30, 60), 0ns, true, 0xC0}),
    [](const auto& p) { return std::string(p.param.name); });

// A device samples a write-1 slot at its sample point; on a slow cable an early sampler still
// finds the bus low and takes the Search ROM command for another one.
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
        m.SetRiseTime(c.rise);
        m.PressButton(0);
        Master bus(m);
        bus.Open();
        bus.Reset();
        bus.WriteByte(0xF0);
        // Bit 1 is 0: a searching device sends 0 then 1; a silent bus reads 1 twice. The
        // slot's own echo is judged only by whether the device pulled it.
        const auto bit = bus.Send(0xFF);
        ASSERT_TRUE(bit);
        EXPECT_EQ(bit->value != 0xFF && bit->value != 0xFE && bit->value != 0xFC, c.searches);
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

// Noise strikes a slot at random: now one bit of a pass, now another, now none. A spike only
// pulls the bus low, so a struck pass mostly ends early (a device that read its own bit as the
// wrong one drops out and nobody answers); every number that does come out other than the
// device's own fails its CRC.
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

// A device that gets power sends a presence pulse of its own, whether its contact closes
// cleanly or bounces, even into a time slot.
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
    }
}

TEST(Contacts, ABouncingPressIsFoundOnceItSettlesAndNeverAsAnotherValidNumber) {
    const RomId rom = MakeRom(kFamilyDs1820, 0x51A7);
    SimulatedMachine m(TimeMode::Virtual, {rom, MakeRom(kFamilyDs2401, 0x2B)});
    m.PressButton(1);
    m.SetContactBounce(true, 11, 3ms);
    Master bus(m);
    bus.Open();
    const std::int64_t pressed = m.NowNanoseconds();
    m.PressButton(0);
    std::set<RomId> seen;
    while (m.NowNanoseconds() - pressed < 3'000'000) {
        for (const RomId& found : bus.Enumerate()) {
            if (found != rom && found != m.DeviceRom(1)) {
                EXPECT_NE(DallasCrc8(found.data(), 8), 0);
            }
            seen.insert(found);
        }
    }
    std::vector<RomId> settled = bus.Enumerate();
    std::sort(settled.begin(), settled.end());
    std::vector<RomId> both{rom, m.DeviceRom(1)};
    std::sort(both.begin(), both.end());
    EXPECT_EQ(settled, both);
}

}  // namespace
}  // namespace zebbo::sim
