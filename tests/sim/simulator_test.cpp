#include "sim/simulator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <string>
#include <thread>

#include "bus/one_wire.h"
#include "bus/rom_search.h"
#include "bus/uart_port.h"
#include "state/seams.h"
#include "tests/sim/sim_master.h"
#include "tests/support/bus_order.h"
#include "tests/support/forwarding_backend.h"
#include "tests/support/nested_numbers.h"
#include "tests/support/scoped_seams.h"

namespace zebbo::sim {
namespace {

using testing::Master;
using zebbo::testing::BusOrderLess;

constexpr std::uint16_t kCom1 = 0x3F8;

// ----- registers -----

TEST(SimulatedUart, DivisorLatchSharesOffsetsZeroAndOne) {
    SimulatedMachine m(TimeMode::Virtual);
    Master bus(m);
    bus.Write(testing::kRegLineControl, 0x83);
    bus.Write(testing::kRegData, 0x0C);
    bus.Write(testing::kRegInterruptEnable, 0x00);
    EXPECT_EQ(bus.Read(testing::kRegData), 0x0C);
    EXPECT_EQ(bus.Read(testing::kRegInterruptEnable), 0x00);
    bus.Write(testing::kRegLineControl, 0x03);  // latch off: offset 1 is the interrupt enable again
    bus.Write(testing::kRegInterruptEnable, 0xFF);
    EXPECT_EQ(bus.Read(testing::kRegInterruptEnable), 0x0F)
        << "only four interrupt enable bits exist";
    EXPECT_EQ(bus.Read(testing::kRegLineControl), 0x03);
    bus.Write(testing::kRegLineControl, 0x83);
    EXPECT_EQ(bus.Read(testing::kRegData), 0x0C)
        << "the divisor survives the interrupt enable write";
    EXPECT_EQ(bus.Read(testing::kRegInterruptEnable), 0x00);
    bus.Write(testing::kRegScratch, 0x5A);
    EXPECT_EQ(bus.Read(testing::kRegScratch), 0x5A);
}

struct CharTimeCase {
    const char* name;
    std::uint8_t lcr;
    std::uint16_t divisor;
    double bits;  // start + data + parity + stop
};

void PrintTo(const CharTimeCase& c, std::ostream* os) {
    *os << c.name;
}

class CharacterTime : public ::testing::TestWithParam<CharTimeCase> {};

// The echo is readable from the middle of the first stop bit, while the transmitter is still
// busy; the transmitter is empty exactly one character time after the write.
TEST_P(CharacterTime, EchoReadableAfterFrame) {
    const CharTimeCase& c = GetParam();
    SimulatedMachine m(TimeMode::Virtual, {}, std::chrono::nanoseconds(0));
    Master bus(m);
    bus.Program(c.lcr, c.divisor);
    bus.PowerOn();
    const auto ns = [&](double bits) {
        return static_cast<std::int64_t>(bits * c.divisor * 1e9 / 115200.0);  // rounded down
    };
    const double stopBits = c.lcr & 0x04 ? ((c.lcr & 0x03) == 0 ? 1.5 : 2.0) : 1.0;
    const std::int64_t firstStopMiddle = ns(c.bits - stopBits + 0.5);
    const std::int64_t frameNs = ns(c.bits);
    bus.Write(testing::kRegData, 0x55);
    const std::uint8_t busy = bus.Read(testing::kRegLineStatus);
    EXPECT_EQ(busy & (testing::kLsrTransmitterEmpty | testing::kLsrDataReady), 0);
    EXPECT_NE(busy & testing::kLsrHoldingEmpty, 0)
        << "the character moved on to the shift register";
    m.AdvanceTime(std::chrono::nanoseconds(firstStopMiddle - 100));
    EXPECT_EQ(bus.Read(testing::kRegLineStatus) &
                  (testing::kLsrTransmitterEmpty | testing::kLsrDataReady),
              0);
    m.AdvanceTime(std::chrono::nanoseconds(200));
    EXPECT_EQ(bus.Read(testing::kRegLineStatus) &
                  (testing::kLsrTransmitterEmpty | testing::kLsrDataReady),
              testing::kLsrDataReady)
        << "data ready in the first stop bit, the transmitter still sending";
    m.AdvanceTime(std::chrono::nanoseconds(frameNs - firstStopMiddle - 200));
    EXPECT_EQ(bus.Read(testing::kRegLineStatus) & testing::kLsrTransmitterEmpty, 0);
    m.AdvanceTime(std::chrono::nanoseconds(200));
    const std::uint8_t done = bus.Read(testing::kRegLineStatus);
    EXPECT_EQ(
        done & (testing::kLsrTransmitterEmpty | testing::kLsrHoldingEmpty | testing::kLsrDataReady),
        testing::kLsrTransmitterEmpty | testing::kLsrHoldingEmpty | testing::kLsrDataReady);
    EXPECT_EQ(bus.Read(testing::kRegData), c.lcr & 0x03 ? 0x55 : 0x15) << "word length";
}

INSTANTIATE_TEST_SUITE_P(Frames, CharacterTime,
                         ::testing::Values(CharTimeCase{"SlotMode", 0x07, 1, 11},
                                           CharTimeCase{"ResetMode", 0x03, 12, 10},
                                           CharTimeCase{"SevenEvenParity", 0x1A, 6, 10},
                                           CharTimeCase{"FiveBitsOneAndAHalfStop", 0x04, 3, 7.5},
                                           CharTimeCase{"DivisorHighByte", 0x03, 0x0180, 10}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(SimulatedUart, HoldingRegisterQueuesOneCharacterAndOverrunIsFlaggedOnce) {
    SimulatedMachine m(TimeMode::Virtual, {}, std::chrono::nanoseconds(0));
    Master bus(m);
    bus.Open();
    bus.Write(testing::kRegData, 0xFF);
    bus.Write(testing::kRegData, 0x80);  // waits in the holding register
    EXPECT_EQ(bus.Read(testing::kRegLineStatus) &
                  (testing::kLsrHoldingEmpty | testing::kLsrTransmitterEmpty),
              0);
    m.AdvanceTime(std::chrono::microseconds(100));  // first done, second on the line
    EXPECT_EQ(
        bus.Read(testing::kRegLineStatus) &
            (testing::kLsrHoldingEmpty | testing::kLsrTransmitterEmpty | testing::kLsrDataReady),
        testing::kLsrHoldingEmpty | testing::kLsrDataReady);
    m.AdvanceTime(std::chrono::microseconds(100));  // second echo overwrites the unread first
    const std::uint8_t lsr = bus.Read(testing::kRegLineStatus);
    EXPECT_EQ(lsr & (testing::kLsrOverrun | testing::kLsrDataReady | testing::kLsrTransmitterEmpty),
              testing::kLsrOverrun | testing::kLsrDataReady | testing::kLsrTransmitterEmpty);
    EXPECT_EQ(bus.Read(testing::kRegLineStatus) & testing::kLsrOverrun, 0) << "cleared by the read";
    EXPECT_EQ(bus.Read(testing::kRegData), 0x80);
    EXPECT_EQ(bus.Read(testing::kRegLineStatus) & testing::kLsrDataReady, 0)
        << "cleared by reading the data";
}

TEST(SimulatedUart, ErrorBitsClearOnLineStatusReadDataReadyOnDataRead) {
    SimulatedMachine m(TimeMode::Virtual);
    Master bus(m);
    bus.Open();
    m.SetFault(Fault::BusHeldLow, true);
    bus.Write(testing::kRegData, 0xFF);
    m.AdvanceTime(std::chrono::microseconds(200));
    EXPECT_EQ(bus.Read(testing::kRegLineStatus) & 0x1F,
              testing::kLsrDataReady | testing::kLsrFramingError | testing::kLsrBreak);
    EXPECT_EQ(bus.Read(testing::kRegLineStatus) & 0x1F, testing::kLsrDataReady);
    EXPECT_EQ(bus.Read(testing::kRegData), 0x00);
    EXPECT_EQ(bus.Read(testing::kRegLineStatus) & 0x1F, 0);
}

TEST(SimulatedUart, LoopBackEchoesInsideTheControllerOnly) {
    SimulatedMachine m(TimeMode::Virtual, {MakeRom(kFamilyDs2401, 1)});
    m.PressButton(0);
    Master bus(m);
    bus.ResetMode();
    bus.Write(testing::kRegModemControl, 0x13);  // loop-back: the adapter is cut off
    auto e = bus.Send(0xF0);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->value, 0xF0) << "no presence pulse through the loop";
    EXPECT_EQ(m.Counters().characters, 0u);
    EXPECT_EQ(bus.Read(6) & 0x30, 0x30) << "RTS and DTR looped to CTS and DSR";
}

// ----- echo rules -----

struct EchoCase {
    const char* name;
    bool resetMode;
    std::uint8_t sent;
    int held;  // devices held, of two on the bus; a search is started first when sending slots
    std::optional<std::uint8_t> echo;
};

void PrintTo(const EchoCase& c, std::ostream* os) {
    *os << c.name;
}

class EchoRules : public ::testing::TestWithParam<EchoCase> {};

TEST_P(EchoRules, EchoIsWiredAndOfCharacterAndDevices) {
    const EchoCase& c = GetParam();
    // Both devices start with a 0 bit (family 0x10: bit 1 is 0).
    SimulatedMachine m(TimeMode::Virtual,
                       {MakeRom(kFamilyDs1820, 0x1234), MakeRom(kFamilyDs1820, 0x5678)});
    for (int k = 0; k < c.held; ++k) m.PressButton(k);
    Master bus(m);
    bus.Open();
    if (!c.resetMode) {
        bus.Reset();
        bus.WriteByte(0xF0);  // the devices now send their first bit in the next slot
    } else {
        bus.ResetMode();
    }
    auto e = bus.Send(c.sent);
    ASSERT_EQ(e.has_value(), c.echo.has_value());
    if (c.echo) {
        EXPECT_EQ(e->value, *c.echo);
        EXPECT_EQ(e->lsr & (testing::kLsrFramingError | testing::kLsrBreak), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Characters, EchoRules,
                         ::testing::Values(EchoCase{"ResetNoDevice", true, 0xF0, 0, 0xF0},
                                           EchoCase{"ResetOneDevice", true, 0xF0, 1, 0xE0},
                                           EchoCase{"ResetTwoDevices", true, 0xF0, 2, 0xE0},
                                           EchoCase{"ReadSlotDeviceSendsZero", false, 0xFF, 1,
                                                    0xF0},
                                           EchoCase{"ReadSlotNobodyThere", false, 0xFF, 0, 0xFF},
                                           EchoCase{"WriteZeroSlot", false, 0x80, 1, 0x80},
                                           EchoCase{"WriteZeroSlotNobody", false, 0x80, 0, 0x80}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(AdapterPower, NoPowerNoEchoAndDevicesForgetTheirState) {
    SimulatedMachine m(TimeMode::Virtual, {MakeRom(kFamilyDs2401, 7)});
    m.PressButton(0);
    Master bus(m);
    bus.Open();
    bus.Write(testing::kRegModemControl, 0x01);  // DTR alone does not power the adapter
    bus.ResetMode();
    EXPECT_FALSE(bus.Send(0xF0, std::chrono::milliseconds(5)));
    bus.PowerOn();
    EXPECT_TRUE(bus.Presence());
}

// ----- the search at bit level -----

TEST(SearchProtocol, OneDeviceSendsBitAndComplementThenFollowsDirection) {
    const RomId rom = MakeRom(kFamilyDs2401, 0xA5C3);
    SimulatedMachine m(TimeMode::Virtual, {rom});
    m.PressButton(0);
    Master bus(m);
    bus.Open();
    ASSERT_TRUE(bus.Presence());
    bus.WriteByte(0xF0);
    for (int n = 1; n <= 64; ++n) {
        const bool a = bus.Slot(true), b = bus.Slot(true);
        ASSERT_EQ(a, testing::Bit(rom, n)) << "bit " << n;
        ASSERT_EQ(b, !testing::Bit(rom, n)) << "bit " << n;
        bus.Slot(a);
    }
    // Done: the device keeps quiet until the next reset.
    EXPECT_TRUE(bus.Slot(true));
    EXPECT_TRUE(bus.Slot(true));
}

TEST(SearchProtocol, DeviceDropsOutOnOtherDirectionUntilNextReset) {
    const RomId rom = MakeRom(kFamilyDs2401, 0x1);
    SimulatedMachine m(TimeMode::Virtual, {rom});
    m.PressButton(0);
    Master bus(m);
    bus.Open();
    bus.Presence();
    bus.WriteByte(0xF0);
    EXPECT_TRUE(bus.Slot(true));  // bit 1 of family 0x01 is 1
    EXPECT_FALSE(bus.Slot(true));
    bus.Slot(false);  // the other branch
    EXPECT_TRUE(bus.Slot(true));
    EXPECT_TRUE(bus.Slot(true)) << "both 1: nobody takes part any more";
    EXPECT_TRUE(bus.Presence()) << "the next reset brings it back";
}

TEST(SearchProtocol, OtherCommandsSilenceTheDevicesUntilReset) {
    SimulatedMachine m(TimeMode::Virtual, {MakeRom(kFamilyDs1820, 0x42)});
    m.PressButton(0);
    Master bus(m);
    bus.Open();
    bus.Presence();
    bus.WriteByte(0xCC);
    EXPECT_TRUE(bus.Slot(true));
    EXPECT_TRUE(bus.Slot(true));
}

// A device plugged in between two slots of a search announces itself at once: its presence
// pulse on the quiet bus reaches the receiver as a character nobody sent (a break, since the
// pulse outlasts a character at 115200 baud). It takes no part in the search under way; the
// next reset brings it in.
TEST(SearchProtocol, DevicePressedMidSearchAnnouncesItselfAndJoinsAtTheNextReset) {
    const RomId a = MakeRom(kFamilyDs1820, 0x10), b = MakeRom(kFamilyDs2401, 0x20);
    SimulatedMachine m(TimeMode::Virtual, {a, b});
    m.PressButton(0);
    Master bus(m);
    bus.Open();
    bus.Presence();
    bus.WriteByte(0xF0);
    EXPECT_FALSE(bus.WaitEcho(std::chrono::milliseconds(1))) << "a quiet bus sends nothing";
    const std::int64_t pressed = m.NowNanoseconds();
    m.PressButton(1);
    const auto presence = bus.WaitEcho(std::chrono::milliseconds(1));
    ASSERT_TRUE(presence) << "the presence pulse of a device that gets power";
    // A poll sees it coming: readable 30 us (the presence delay) and 9.5 bits at 115200 baud
    // after the press, not at the next millisecond.
    EXPECT_NEAR(static_cast<double>(m.NowNanoseconds() - pressed), 112'460.0, 3'000.0);
    EXPECT_EQ(presence->value, 0x00);
    EXPECT_EQ(presence->lsr & (testing::kLsrFramingError | testing::kLsrBreak),
              testing::kLsrFramingError | testing::kLsrBreak);
    std::vector<RomId> both{a, b};
    std::sort(both.begin(), both.end(), BusOrderLess);
    EXPECT_EQ(bus.Enumerate(), both);
}

struct DeviceSetCase {
    const char* name;
    std::vector<RomId> devices;
    std::vector<int> held;
};

RomId FlipBit(RomId rom, int n) {
    rom[(n - 1) / 8] = static_cast<std::uint8_t>(rom[(n - 1) / 8] ^ (1u << ((n - 1) % 8)));
    return rom;
}

void PrintTo(const DeviceSetCase& c, std::ostream* os) {
    *os << c.name;
}

class SearchEnumeration : public ::testing::TestWithParam<DeviceSetCase> {};

// A master following the search protocol finds exactly the held devices, each once, in
// ascending bus order.
TEST_P(SearchEnumeration, FindsTheHeldDevicesInBusOrder) {
    const DeviceSetCase& c = GetParam();
    SimulatedMachine m(TimeMode::Virtual, c.devices);
    std::vector<RomId> expected;
    for (int k : c.held) {
        m.PressButton(k);
        expected.push_back(c.devices[k]);
    }
    std::sort(expected.begin(), expected.end(), BusOrderLess);
    Master bus(m);
    bus.Open();
    EXPECT_EQ(bus.Enumerate(), expected);
}

std::vector<RomId> Program(std::initializer_list<int> indices) {
    std::vector<RomId> out;
    for (int k : indices) out.push_back(ProgramDevices()[k]);
    return out;
}

const RomId kBase = MakeRom(kFamilyDs2401, 0x000012345678);

INSTANTIATE_TEST_SUITE_P(
    DeviceSets, SearchEnumeration,
    ::testing::Values(DeviceSetCase{"None", Program({0, 1}), {}},
                      DeviceSetCase{"One", Program({0, 1}), {1}},
                      DeviceSetCase{"DifferAtBit1", {kBase, FlipBit(kBase, 1)}, {0, 1}},
                      DeviceSetCase{"DifferAtBit64", {kBase, FlipBit(kBase, 64)}, {0, 1}},
                      DeviceSetCase{"OnlyFamilyDiffers",
                                    {MakeRom(kFamilyDs2401, 0x77), MakeRom(kFamilyDs1820, 0x77)},
                                    {0, 1}},
                      DeviceSetCase{"AllTwentyTwo",
                                    ProgramDeviceList(),
                                    {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10,
                                     11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21}},
                      DeviceSetCase{"SomeNotHeld", ProgramDeviceList(), {3, 20, 7, 15}}),
    [](const auto& p) { return std::string(p.param.name); });

struct ReadRomCase {
    const char* name;
    std::vector<RomId> devices;
    std::vector<int> held;
    RomId expected;  // the wired-AND of the held devices' numbers
    bool crcRight;
};

void PrintTo(const ReadRomCase& c, std::ostream* os) {
    *os << c.name;
}

class ReadRom : public ::testing::TestWithParam<ReadRomCase> {};

// Every held device sends its number at once: the master reads their wired-AND, and the
// devices are silent after the 64th bit until the next reset, which brings them all back.
TEST_P(ReadRom, ReadsTheWiredAndOfTheHeldNumbers) {
    const ReadRomCase& c = GetParam();
    SimulatedMachine m(TimeMode::Virtual, c.devices);
    for (int k : c.held) m.PressButton(k);
    Master bus(m);
    bus.Open();
    ASSERT_EQ(bus.Presence(), !c.held.empty());
    const RomId read = bus.ReadRom();
    EXPECT_EQ(read, c.expected);
    EXPECT_EQ(DallasCrc8(read.data(), 8) == 0, c.crcRight);
    EXPECT_TRUE(bus.Slot(true)) << "done after 64 bits";
    // The same devices answer a search after the next reset.
    std::vector<RomId> held;
    for (int k : c.held) held.push_back(c.devices[static_cast<std::size_t>(k)]);
    std::sort(held.begin(), held.end(), BusOrderLess);
    EXPECT_EQ(bus.Enumerate(), held);
}

RomId And(const RomId& a, const RomId& b) {
    RomId r{};
    for (int i = 0; i < 8; ++i) r[i] = static_cast<std::uint8_t>(a[i] & b[i]);
    return r;
}

const zebbo::testing::NestedNumbers kNested = zebbo::testing::MakeNestedNumbers();
const RomId kAllOnes = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

INSTANTIATE_TEST_SUITE_P(
    Devices, ReadRom,
    ::testing::Values(ReadRomCase{"Nobody", Program({0, 1}), {}, kAllOnes, false},
                      ReadRomCase{"OneDs2401", Program({0, 1}), {1}, ProgramDevices()[1], true},
                      ReadRomCase{"OneDs1820",
                                  {MakeRom(kFamilyDs1820, 0x5A5A5A)},
                                  {0},
                                  MakeRom(kFamilyDs1820, 0x5A5A5A),
                                  true},
                      // The program's buttons 1 and 3 together: an AND whose CRC-8 fails.
                      ReadRomCase{"TwoGarbled",
                                  Program({0, 2}),
                                  {0, 1},
                                  And(ProgramDevices()[0], ProgramDevices()[2]),
                                  false},
                      // Two whose AND is a third valid number.
                      ReadRomCase{"TwoLookLikeAThird",
                                  {kNested.narrow, kNested.wide, kNested.other},
                                  {1, 2},
                                  kNested.narrow,
                                  true},
                      ReadRomCase{"OneBesideANarrowerNumber",
                                  {kNested.narrow, kNested.wide},
                                  {0, 1},
                                  kNested.narrow,
                                  true}),
    [](const auto& p) { return std::string(p.param.name); });

// ----- fault switches -----

TEST(Faults, NoControllerReadsAllOnesOnlyAtCom1) {
    SimulatedMachine m(TimeMode::Virtual);
    m.SetFault(Fault::NoController, true);
    for (int offset = 0; offset < 8; ++offset)
        EXPECT_EQ(m.ReadRegister(static_cast<std::uint16_t>(kCom1 + offset)), 0xFF);
    m.WriteRegister(kCom1 + 7, 0x12);
    m.WriteRegister(0x2F8 + 7, 0x12);
    EXPECT_EQ(m.ReadRegister(0x2F8 + 7), 0x12);
    m.SetFault(Fault::NoController, false);
    EXPECT_NE(m.ReadRegister(kCom1 + 7), 0x12) << "the write was lost";
}

TEST(Faults, NoEchoSendsIntoTheVoid) {
    SimulatedMachine m(TimeMode::Virtual, {MakeRom(kFamilyDs2401, 3)});
    m.PressButton(0);
    m.SetFault(Fault::NoEcho, true);
    Master bus(m);
    bus.Open();
    EXPECT_FALSE(bus.Reset());
    EXPECT_NE(bus.Read(testing::kRegLineStatus) & testing::kLsrTransmitterEmpty, 0)
        << "the transmitter still works";
    m.SetFault(Fault::NoEcho, false);
    EXPECT_TRUE(bus.Presence());
}

TEST(Faults, SlotsUnansweredEchoesResetsOnlyWhileTheDevicesStillSeeTheSlots) {
    const RomId rom = ProgramDevices()[5];
    SimulatedMachine m(TimeMode::Virtual, {rom});
    m.PressButton(0);
    m.SetFault(Fault::SlotsUnanswered, true);
    Master bus(m);
    bus.Open();
    EXPECT_TRUE(bus.Presence()) << "the reset is answered";
    bus.WriteByte(0xF0);  // Search ROM, unanswered
    EXPECT_FALSE(bus.Send(0xFF)) << "a read slot is not";
    EXPECT_FALSE(bus.Send(0xFF));
    EXPECT_FALSE(bus.Send(testing::Bit(rom, 1) ? 0xFF : 0x80));
    m.SetFault(Fault::SlotsUnanswered, false);
    // The device took the command and the first bit: it sends its second bit now.
    EXPECT_EQ(bus.Slot(true), testing::Bit(rom, 2));
    EXPECT_EQ(bus.Slot(true), !testing::Bit(rom, 2));
}

TEST(Faults, BusHeldLowGivesOneBreakThenSilenceUntilLetGo) {
    SimulatedMachine m(TimeMode::Virtual, {MakeRom(kFamilyDs2401, 3)});
    m.PressButton(0);
    Master bus(m);
    bus.Open();
    m.SetFault(Fault::BusHeldLow, true);
    auto first = bus.Reset();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->value, 0x00);
    EXPECT_EQ(first->lsr & (testing::kLsrFramingError | testing::kLsrBreak),
              testing::kLsrFramingError | testing::kLsrBreak);
    EXPECT_FALSE(bus.WaitEcho(std::chrono::milliseconds(5)))
        << "no further character while the line stays low";
    EXPECT_FALSE(bus.Send(0xFF, std::chrono::milliseconds(5)));
    EXPECT_FALSE(bus.Reset());
    m.SetFault(Fault::BusHeldLow, false);
    auto after = bus.Reset();
    ASSERT_TRUE(after);
    EXPECT_EQ(after->value, 0xE0);
}

TEST(Faults, DisturbedResetEchoCarriesFramingErrorAndALateCharacterFollows) {
    for (bool device : {false, true}) {
        SCOPED_TRACE(device ? "device held" : "no device");
        SimulatedMachine m(TimeMode::Virtual, {MakeRom(kFamilyDs2401, 3)});
        m.SetButton(0, device);
        m.SetFault(Fault::DisturbedReset, true);
        Master bus(m);
        bus.Open();
        bus.ResetMode();
        auto echo = bus.Send(0xF0);
        ASSERT_TRUE(echo);
        EXPECT_EQ(echo->value, device ? 0x60 : 0x70);
        EXPECT_EQ(echo->lsr & (testing::kLsrFramingError | testing::kLsrBreak),
                  testing::kLsrFramingError);
        EXPECT_EQ(bus.Read(testing::kRegLineStatus) & testing::kLsrTransmitterEmpty, 0)
            << "the stop bit is still being sent";
        m.AdvanceTime(std::chrono::microseconds(60));
        EXPECT_NE(bus.Read(testing::kRegLineStatus) & testing::kLsrTransmitterEmpty, 0);
        auto late = bus.WaitEcho();
        ASSERT_TRUE(late);
        EXPECT_EQ(late->value, 0xFF);
        EXPECT_EQ(late->lsr & (testing::kLsrFramingError | testing::kLsrBreak), 0);
        EXPECT_FALSE(bus.WaitEcho(std::chrono::milliseconds(5))) << "one late character only";
    }
}

TEST(Faults, BitNoiseInvertsOneBitSoTheNumberFailsItsCrc) {
    const RomId rom = ProgramDevices()[4];
    SimulatedMachine m(TimeMode::Virtual, {rom});
    m.PressButton(0);
    m.SetFault(Fault::BitNoise, true);
    m.SetNoiseBit(30);
    Master bus(m);
    bus.Open();
    const auto found = bus.Enumerate();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0], FlipBit(rom, 30));
    EXPECT_NE(DallasCrc8(found[0].data(), 8), 0);
    m.SetFault(Fault::BitNoise, false);
    EXPECT_EQ(bus.Enumerate(), std::vector<RomId>{rom});
}

TEST(Faults, DeviceLetGoMidSearchLeavesBothOnes) {
    const RomId rom = ProgramDevices()[0];
    SimulatedMachine m(TimeMode::Virtual, {rom});
    m.PressButton(0);
    m.ReleaseButtonDuringSearch(0, 20);
    Master bus(m);
    bus.Open();
    ASSERT_TRUE(bus.Presence());
    bus.WriteByte(0xF0);
    for (int n = 1; n < 20; ++n) {
        const bool a = bus.Slot(true);
        bus.Slot(true);
        bus.Slot(a);
    }
    EXPECT_TRUE(bus.Slot(true));
    EXPECT_TRUE(bus.Slot(true));
    EXPECT_FALSE(m.IsButtonHeld(0));
    EXPECT_FALSE(bus.Presence());
    m.PressButton(0);  // the one shot is spent
    EXPECT_EQ(bus.Enumerate(), std::vector<RomId>{rom});
}

// ----- ports -----

TEST(Ports, Com1To4ExistAndAreClaimedExclusively) {
    SimulatedMachine m(TimeMode::Virtual);
    PortError error = PortError::None;
    for (int n = 1; n <= 4; ++n) {
        const std::string name = "COM" + std::to_string(n);
        const int h = m.Claim(name.c_str(), &error);
        ASSERT_GE(h, 0) << name;
        EXPECT_EQ(error, PortError::None);
        EXPECT_TRUE(m.IsSerialPort(h));
        EXPECT_TRUE(m.IsClaimed(name.c_str()));
        EXPECT_EQ(m.Claim(name.c_str(), &error), -1);
        EXPECT_EQ(error, PortError::Busy);
        m.Release(h);
        EXPECT_FALSE(m.IsClaimed(name.c_str()));
        const int again = m.Claim(name.c_str(), &error);
        EXPECT_GE(again, 0);
        m.Release(again);
    }
    for (const char* name : {"COM5", "COM6", "COM7", "COM8", "COM9", "COM0", "COM10", "", "LPT1"}) {
        EXPECT_EQ(m.Claim(name, &error), -1) << name;
        EXPECT_EQ(error, PortError::NoSuchDevice) << name;
    }
}

TEST(Ports, ControllersSitAtTheirAddressesAndOnlyCom1HasTheAdapter) {
    SimulatedMachine m(TimeMode::Virtual, {MakeRom(kFamilyDs2401, 9)});
    m.PressButton(0);
    for (std::uint16_t base : SimulatedMachine::kBases) {
        m.WriteRegister(static_cast<std::uint16_t>(base + 7), static_cast<std::uint8_t>(base));
        EXPECT_EQ(m.ReadRegister(static_cast<std::uint16_t>(base + 7)),
                  static_cast<std::uint8_t>(base));
        Master bus(m, base);
        bus.Open();
        EXPECT_EQ(bus.Reset().has_value(), base == 0x3F8) << std::hex << base;
    }
    for (int b : {0x268, 0x3E0, 0x2E0, 0x260, 0x000, 0x3F0}) {
        const auto base = static_cast<std::uint16_t>(b);
        m.WriteRegister(static_cast<std::uint16_t>(base + 7), 0);
        EXPECT_EQ(m.ReadRegister(static_cast<std::uint16_t>(base + 5)), 0xFF) << std::hex << base;
        EXPECT_EQ(m.ReadRegister(static_cast<std::uint16_t>(base + 7)), 0xFF) << std::hex << base;
    }
    PortError error;
    EXPECT_TRUE(m.GrantRegisterAccess(0x3F8, &error));
}

// The program's own connection test sees the simulated PC as it would a real one: the
// adapter on COM1, bare ports on COM2..COM4, nothing behind COM5..COM8.
TEST(Ports, ProgramConnectionTestOnEachPort) {
    SimulatedMachine m(TimeMode::Virtual, ProgramDeviceList());
    zebbo::testing::ScopedSeams seams;
    seams.UseClock([&m] { return m.Milliseconds(); });
    seams.UseBackend(&m);
    struct Case {
        std::uint8_t port;
        int result;
        ConnectionFailure failure;
    };
    for (const Case& c :
         {Case{1, 1, ConnectionFailure::None}, Case{2, 0, ConnectionFailure::NoEcho},
          Case{3, 0, ConnectionFailure::NoEcho}, Case{4, 0, ConnectionFailure::NoEcho},
          Case{5, 0, ConnectionFailure::NoSuchDevice},
          Case{8, 0, ConnectionFailure::NoSuchDevice}}) {
        ResetPortState();
        const std::int64_t before = m.NowNanoseconds();
        EXPECT_EQ(TestConnection(c.port), c.result) << int{c.port};
        EXPECT_EQ(LastConnectionFailure(), c.failure) << int{c.port};
        const std::string name = "COM" + std::to_string(c.port);
        EXPECT_EQ(m.IsClaimed(name.c_str()), c.result == 1) << int{c.port};
        if (c.failure == ConnectionFailure::NoEcho) {  // two resets of 100 ms each
            const double ms = static_cast<double>(m.NowNanoseconds() - before) / 1e6;
            EXPECT_NEAR(ms, 200.0, 2.0) << int{c.port};
        }
        CloseComPort();
    }
    m.SetFault(Fault::NoController, true);
    ResetPortState();
    EXPECT_EQ(TestConnection(1), 0);
    EXPECT_EQ(LastConnectionFailure(), ConnectionFailure::NoController);
    EXPECT_FALSE(m.IsClaimed("COM1"));
    ResetPortState();
}

// ----- time -----

TEST(Clock, VirtualTimeAdvancesByTheCostOfEachAccessAndDrivesTheProgramClock) {
    {
        SimulatedMachine m(TimeMode::Virtual, {}, std::chrono::microseconds(2));
        m.InstallProgramClock();
        EXPECT_EQ(m.NowNanoseconds(), 0);
        for (int i = 0; i < 1000; ++i) m.ReadRegister(0x3FF);
        for (int i = 0; i < 500; ++i) m.WriteRegister(0x3FF, 0);
        EXPECT_EQ(m.NowNanoseconds(), 3'000'000);
        EXPECT_EQ(MillisecondClock(), 3);
        EXPECT_EQ(MicrosecondClock(), 3'000);
        m.AdvanceTime(std::chrono::nanoseconds(96'999'999));
        m.AdvanceTime(std::chrono::milliseconds(-5));  // ignored
        EXPECT_EQ(MicrosecondClock(), 99'999) << "both readings come from the machine";
        EXPECT_EQ(MillisecondClock(), 99);
        m.AdvanceTime(std::chrono::nanoseconds(1));
        EXPECT_EQ(MillisecondClock(), 100);
        m.Claim("COM1", nullptr);  // the platform calls cost no bus time
        EXPECT_EQ(m.NowNanoseconds(), 100'000'000);
    }
    // The machine is gone; the program clock is the steady clock again.
    const std::int32_t before = MillisecondClock();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    const std::int32_t t = MillisecondClock();
    EXPECT_GT(t, before) << "the clock runs by itself again, not frozen in virtual time";
    const std::int64_t us = MicrosecondClock();
    EXPECT_LE(us / 1000 - t, 1) << "the microsecond reading agrees with the millisecond one";
    EXPECT_GE(us / 1000, t);
}

// A poll that can see nothing new moves the clock on to the next moment its answer can change,
// and never past the program clock's next millisecond: a 100 ms time-out costs about a hundred
// reads and ends on the same tick as a poll at one microsecond per read would.
TEST(Clock, ATimeOutCostsVirtualTimeOnly) {
    SimulatedMachine m(TimeMode::Virtual);
    m.InstallProgramClock();
    Master bus(m);
    bus.Open();
    m.SetFault(Fault::NoEcho, true);
    bus.ResetMode();
    bus.Write(testing::kRegData, 0xF0);
    const std::int32_t deadline = MillisecondClock() + 100;
    int polls = 0;
    std::int32_t seen = MillisecondClock();
    bool everyTick = true;
    while (MillisecondClock() <= deadline &&
           !(bus.Read(testing::kRegLineStatus) & testing::kLsrDataReady)) {
        ++polls;
        everyTick = everyTick && MillisecondClock() - seen <= 1;
        seen = MillisecondClock();
    }
    EXPECT_EQ(MillisecondClock(), deadline + 1);
    EXPECT_TRUE(everyTick) << "no millisecond of the program clock skipped";
    EXPECT_LT(polls, 250) << "the clock jumps instead of crawling a microsecond per read";
    EXPECT_GT(polls, 100);
}

// A poll for an echo lands on the middle of its first stop bit, when data ready rises, and a
// read that has something new to say is not moved at all.
TEST(Clock, APollJumpsToTheEchoAndNoFurther) {
    SimulatedMachine m(TimeMode::Virtual, {}, std::chrono::nanoseconds(1000));
    Master bus(m);
    bus.Open();
    bus.Write(testing::kRegData, 0xFF);
    const std::int64_t sent = m.NowNanoseconds();
    int polls = 0;
    while (!(bus.Read(testing::kRegLineStatus) & testing::kLsrDataReady) && polls < 100) ++polls;
    // Slot mode: 115200 baud, 8 data bits, 2 stop bits; data ready at 9.5 bit times.
    const std::int64_t stopMiddle = 9'500'000'000LL / 115200;
    EXPECT_LE(polls, 3);
    EXPECT_NEAR(static_cast<double>(m.NowNanoseconds() - sent), static_cast<double>(stopMiddle),
                1000.0);
}

// The program looks at the receiver once more after waiting for an idle transmitter: that
// read answers at once, also when an event on the bus lies ahead (here a spike 2 ms on), as on
// hardware; a poll that repeats it moves on to that event.
TEST(Clock, ALookAfterAWaitAnswersAtOnceWhateverTheBusHasAhead) {
    SimulatedMachine m(TimeMode::Virtual, {}, std::chrono::nanoseconds(1000));
    Master bus(m);
    bus.Open();
    m.Spike(std::chrono::milliseconds(2), std::chrono::microseconds(1), false);
    bus.Write(testing::kRegData, 0xFF);
    while ((bus.Read(testing::kRegLineStatus) & testing::kLsrTransmitterEmpty) == 0) {
    }
    std::int64_t before = m.NowNanoseconds();
    bus.Read(testing::kRegLineStatus);
    EXPECT_EQ(m.NowNanoseconds() - before, 1000);
    before = m.NowNanoseconds();
    bus.Read(testing::kRegLineStatus);
    EXPECT_GT(m.NowNanoseconds() - before, 100'000) << "a poll moves on";
}

TEST(Clock, RealTimeFollowsTheSteadyClock) {
    SimulatedMachine m(TimeMode::RealTime);
    const std::int64_t a = m.NowNanoseconds();
    m.AdvanceTime(std::chrono::hours(1));  // no effect in real time
    const std::int64_t b = m.NowNanoseconds();
    EXPECT_LE(a, b);
    EXPECT_LT(b - a, std::int64_t{3600} * 1'000'000'000);
    Master bus(m);
    bus.Open();
    auto e = bus.Send(0xFF, std::chrono::seconds(5));
    ASSERT_TRUE(e);
    EXPECT_EQ(e->value, 0xFF);
}

// ----- waiting in real time -----

// What a poll of the line status sees of one character: the status values that showed data
// ready and the echoes read after them, and how many status reads it took.
struct Seen {
    std::vector<std::uint8_t> readyStatus;
    std::vector<std::uint8_t> echoes;
    int statusReads = 0;
};

// A disturbed reset is left out: its second character follows the first by one character
// time, and a reader that the machine keeps waiting longer than that finds only the second
// (with an overrun), as it would on a controller without a FIFO.
struct WaitCase {
    const char* name;
    bool resetMode;  // a reset character, else a read slot sent into a search
    int held;        // devices held, of two
    std::optional<Fault> fault;
    int echoes;  // characters that come back
};

void PrintTo(const WaitCase& c, std::ostream* os) {
    *os << c.name;
}

Seen Observe(TimeMode mode, const WaitCase& c) {
    // Two numbers that differ in their first bit: a read slot into the search meets a 0.
    SimulatedMachine m(mode, {MakeRom(kFamilyDs2401, 0x0A0B0C), MakeRom(kFamilyDs1820, 0x515)});
    for (int k = 0; k < c.held; ++k) m.PressButton(k);
    Master bus(m);
    bus.Open();
    // The held devices get their power with the adapter and answer it with a presence pulse
    // of their own. Let it pass and drop what the receiver made of it: the character below
    // must start on a quiet bus on both clocks, however long a busy machine makes the gap in
    // real time (sent into that pulse, a reset is seen late and answered late).
    constexpr auto kPowerUpPresence = std::chrono::milliseconds(2);
    m.AdvanceTime(kPowerUpPresence);
    if (mode == TimeMode::RealTime) std::this_thread::sleep_for(kPowerUpPresence);
    bus.Drain();
    if (c.resetMode) {
        bus.ResetMode();
    } else {
        bus.Presence();
        bus.WriteByte(0xF0);
    }
    // As the program does before a slot: the transmitter is idle before the character goes.
    while ((bus.Read(testing::kRegLineStatus) & testing::kLsrTransmitterEmpty) == 0) {
    }
    if (c.fault) m.SetFault(*c.fault, true);
    bus.Write(testing::kRegData, c.resetMode ? 0xF0 : 0xFF);
    Seen seen;
    while (static_cast<int>(seen.echoes.size()) < c.echoes && seen.statusReads < 20000) {
        const std::uint8_t lsr = bus.Read(testing::kRegLineStatus);
        ++seen.statusReads;
        if ((lsr & testing::kLsrDataReady) == 0) continue;
        // Data ready comes half a bit before the transmitter is empty; a read in real time can
        // land in either half, so "transmitter empty" is not compared.
        seen.readyStatus.push_back(lsr & ~testing::kLsrTransmitterEmpty);
        seen.echoes.push_back(bus.Read(testing::kRegData));
    }
    return seen;
}

class StatusWait : public ::testing::TestWithParam<WaitCase> {};

// A status read in real time waits until the status can have changed; it answers what an
// immediate read would at that moment, so a poll sees the same values as in virtual time,
// where reads never wait and a repeated read moves the clock to the change instead.
TEST_P(StatusWait, RealTimeAnswersAsVirtualTimeWithFewReads) {
    const WaitCase& c = GetParam();
    const Seen virtualTime = Observe(TimeMode::Virtual, c);
    const Seen realTime = Observe(TimeMode::RealTime, c);
    ASSERT_EQ(virtualTime.echoes.size(), static_cast<std::size_t>(c.echoes));
    EXPECT_EQ(realTime.echoes, virtualTime.echoes);
    EXPECT_EQ(realTime.readyStatus, virtualTime.readyStatus);
    EXPECT_LE(virtualTime.statusReads, 3 * c.echoes) << "virtual time jumps to the change";
    // One read answers at once, the next waits for the echo.
    EXPECT_LE(realTime.statusReads, 2 * c.echoes) << "real time sleeps inside the read";
}

INSTANTIATE_TEST_SUITE_P(Characters, StatusWait,
                         ::testing::Values(WaitCase{"ResetNoDevice", true, 0, std::nullopt, 1},
                                           WaitCase{"ResetPresence", true, 2, std::nullopt, 1},
                                           WaitCase{"ResetBusHeldLow", true, 1, Fault::BusHeldLow,
                                                    1},
                                           WaitCase{"SlotReadsZero", false, 2, std::nullopt, 1},
                                           WaitCase{"SlotReadsOne", false, 0, std::nullopt, 1}),
                         [](const auto& p) { return std::string(p.param.name); });

// Counts the line status reads the program's bus layer makes.
class StatusReadCounter : public zebbo::testing::ForwardingBackend {
  public:
    using ForwardingBackend::ForwardingBackend;
    std::uint8_t ReadRegister(std::uint16_t address) override {
        if (address == kCom1 + testing::kRegLineStatus) ++statusReads;
        return ForwardingBackend::ReadRegister(address);
    }
    int statusReads = 0;
};

struct BusRun {
    std::vector<int> resets;  // OwReset codes
    std::vector<RomId> found;
    int statusReads = 0;
};

// The program's bus layer on the machine: a reset without echo, one on a bus held low, then
// an enumeration of the held devices.
BusRun RunBusLayer(TimeMode mode) {
    SimulatedMachine m(mode, ProgramDeviceList());
    m.InstallProgramClock();
    StatusReadCounter counter(m);
    zebbo::testing::ScopedSeams seams;
    seams.UseBackend(&counter);
    ResetPortState();
    ResetSearchState();
    BusRun run;
    EXPECT_EQ(OpenComPort(1), 1);
    // The devices answer their power, and the end of a short, with presence pulses, which
    // arrive as characters of their own; a reset that met one half-way would depend on how
    // fast the program is. After a first reset has set the rates they are over within a
    // millisecond.
    auto settle = [&] {
        if (mode == TimeMode::Virtual)
            m.AdvanceTime(std::chrono::milliseconds(1));
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    for (int k : {3, 8, 17}) m.PressButton(k);
    OwReset();
    settle();
    for (auto fault : {Fault::NoEcho, Fault::BusHeldLow}) {
        m.SetFault(fault, true);
        run.resets.push_back(OwReset());
        m.SetFault(fault, false);
        settle();
    }
    run.resets.push_back(OwReset());
    while (OwSearchNext() != 0 && run.found.size() < 10) {
        RomId rom;
        std::copy(GetSearchRom(), GetSearchRom() + 8, rom.begin());
        run.found.push_back(rom);
    }
    run.statusReads = counter.statusReads;
    CloseComPort();
    ResetPortState();
    return run;
}

TEST(StatusWaitInTheProgram, ResetsAndASearchGiveTheSameResultsInBothTimes) {
    const BusRun virtualTime = RunBusLayer(TimeMode::Virtual);
    const BusRun realTime = RunBusLayer(TimeMode::RealTime);
    EXPECT_EQ(virtualTime.resets, (std::vector<int>{5, 3, 1}));
    EXPECT_EQ(virtualTime.found.size(), 3u);
    EXPECT_EQ(realTime.resets, virtualTime.resets);
    EXPECT_EQ(realTime.found, virtualTime.found);
    // The 100 ms of a reset without echo are slept through in waits of up to 2 ms, or jumped
    // through a millisecond at a time, and a search step's 200 slots take a few reads each
    // instead of a hundred.
    EXPECT_LT(virtualTime.statusReads, 4000);
    EXPECT_LT(realTime.statusReads, 4000);
}

// ----- threads -----

// Buttons and switches flip from other threads while the bus is busy. Run under
// ThreadSanitizer this shows the hand-over is free of data races.
TEST(Threads, ButtonsAndSwitchesFromOtherThreadsWhileSearching) {
    SimulatedMachine m(TimeMode::Virtual, ProgramDeviceList());
    std::atomic<bool> stop{false};
    std::thread presser([&] {
        unsigned k = 0;
        while (!stop.load()) {
            m.SetButton(static_cast<int>(k % 22), (k / 22) % 2 == 0);
            m.SetFault(Fault::BitNoise, k % 97 == 0);
            (void)m.IsButtonHeld(static_cast<int>(k % 22));
            ++k;
            std::this_thread::yield();
        }
    });
    std::thread adder([&] {
        for (int i = 0; i < 10; ++i) m.AddDevice(MakeRom(kFamilyDs2401, 0x900 + i));
    });
    Master bus(m);
    bus.Open();
    for (int i = 0; i < 10; ++i) {
        const auto found = bus.Enumerate();
        // A search that meets a device leaving follows another device with the same start or
        // gives up; only the noise makes a number that is none of them, and its CRC shows it.
        for (const RomId& rom : found) {
            bool known = false;
            for (int k = 0; k < m.DeviceCount(); ++k) known = known || m.DeviceRom(k) == rom;
            EXPECT_TRUE(known || DallasCrc8(rom.data(), 8) != 0);
        }
    }
    stop.store(true);
    presser.join();
    adder.join();
    EXPECT_EQ(m.DeviceCount(), 32);
    m.ReleaseAllButtons();
    m.ClearFaults();
    EXPECT_TRUE(bus.Enumerate().empty());
}

// ----- the program's devices -----

TEST(ProgramDevices, TwentyTwoDistinctValidNumbersOfBothFamilies) {
    const auto& devices = ProgramDevices();
    std::set<RomId> distinct(devices.begin(), devices.end());
    EXPECT_EQ(distinct.size(), devices.size());
    int ds2401 = 0, ds1820 = 0;
    for (const RomId& rom : devices) {
        EXPECT_EQ(DallasCrc8(rom.data(), 8), 0);
        ds2401 += rom[0] == kFamilyDs2401;
        ds1820 += rom[0] == kFamilyDs1820;
    }
    EXPECT_EQ(ds2401 + ds1820, kProgramDeviceCount);
    EXPECT_GT(ds2401, 0);
    EXPECT_GT(ds1820, 0);
}

TEST(ProgramDevices, CrcMatchesTheDallasTable) {
    const std::uint8_t vector[] = {0x02, 0x1C, 0xB8, 0x01, 0x00, 0x00, 0x00, 0xA2};
    EXPECT_EQ(DallasCrc8(vector, 7), 0xA2);
    EXPECT_EQ(DallasCrc8(vector, 8), 0x00);
    const std::uint8_t first[] = {0, 1, 2, 3, 4, 5, 6, 7, 255};
    const std::uint8_t table[] = {0x00, 0x5E, 0xBC, 0xE2, 0x61, 0x3F, 0xDD, 0x83, 0x35};
    for (int i = 0; i < 9; ++i) EXPECT_EQ(DallasCrc8(&first[i], 1), table[i]) << i;
    const RomId rom = MakeRom(0x02, 0x0001B81C);
    EXPECT_EQ(rom, (RomId{0x02, 0x1C, 0xB8, 0x01, 0x00, 0x00, 0x00, 0xA2}));
}

// The button faults of the panel and of DEVICES: a stuck button stays down whatever the hand
// does, until the switch is off; an unlearned chip answers with another number, and with its
// own again when the switch is off.
TEST(ButtonFaults, StuckHoldsAndUnlearnedSwapsTheChip) {
    SimulatedMachine machine(TimeMode::Virtual, ProgramDeviceList());
    machine.SetButtonFault(2, ButtonFault::Stuck, true);
    EXPECT_TRUE(machine.IsButtonHeld(2));
    machine.ReleaseButton(2);
    EXPECT_TRUE(machine.IsButtonHeld(2));
    machine.SetButtonFault(2, ButtonFault::Stuck, false);
    EXPECT_FALSE(machine.IsButtonHeld(2));

    const RomId own = ProgramDevices()[4];
    machine.SetButtonFault(4, ButtonFault::Unlearned, true);
    const RomId other = machine.DeviceRom(4);
    EXPECT_NE(other, own);
    EXPECT_EQ(DallasCrc8(other.data(), 8), 0);  // a valid number, which the search accepts
    EXPECT_TRUE(machine.ButtonFaultOn(4, ButtonFault::Unlearned));
    machine.SetButtonFault(4, ButtonFault::Unlearned, false);
    EXPECT_EQ(machine.DeviceRom(4), own);
}

}  // namespace
}  // namespace zebbo::sim
