// The serial controller as a 1-Wire master: the reset's register traffic and result codes,
// slots and bytes with their echoes and time-outs, and the connection test.
#include "bus/one_wire.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "bus/uart_port.h"
#include "state/seams.h"
#include "tests/bus/bus_fixture.h"
#include "tests/support/block_exchange.h"
#include "tests/support/recording_backend.h"
#include "tests/support/scoped_seams.h"
#include "tests/support/scripted_backend.h"

namespace zebbo {
namespace {

using testing::BentBus;
using testing::kCom1;
using testing::RecordingBackend;
using testing::ScriptedBackend;
using testing::SimFixture;
using A = RecordingBackend::Access;
using W = RecordingBackend::RegisterWrite;
constexpr auto R = RecordingBackend::Op::Read;
constexpr auto Wr = RecordingBackend::Op::Write;

constexpr std::uint16_t kCom1LineStatus = kCom1 + 5;
constexpr std::uint16_t kData = kCom1 + 0;

// A scripted controller at COM1, a recorder of what the bus layer asks of it, and a clock
// the test drives.
class ScriptedBusTest : public ::testing::Test {
  protected:
    ScriptedBusTest() {
        ResetPortState();
        seams.UseBackend(&recorder);
        seams.UseClock([this] {
            ++clockReads;
            // Wraps like the 32-bit tick count it stands for.
            now = static_cast<std::int32_t>(static_cast<std::uint32_t>(now) +
                                            static_cast<std::uint32_t>(step));
            return now;
        });
        EXPECT_EQ(OpenComPort(1), 1);
        recorder.Clear();
    }
    ~ScriptedBusTest() override { ResetPortState(); }
    ScriptedBackend controller;
    RecordingBackend recorder{controller};
    testing::ScopedSeams seams;
    std::int32_t now = 0;
    std::int32_t step = 0;  // ms per clock reading
    int clockReads = 0;
};

const std::vector<W> kResetModeThenSlotMode = {
    {kCom1 + 3, 0x83}, {kCom1 + 1, 0x00}, {kCom1 + 0, 0x0C},
    {kCom1 + 3, 0x03}, {kCom1 + 0, 0xF0},  // the reset character
    {kCom1 + 3, 0x87}, {kCom1 + 0, 0x01}, {kCom1 + 3, 0x07}};

// Which slot echoes a device of the search can have made: in a read slot a 0 held from the edge
// for at most 60 us (lowest bits cleared, the eighth still high); where nothing answers (the
// command, a direction) only the character sent.
TEST(SlotEcho, ALowNoDeviceMadeIsForeign) {
    // heldLow: held through the eighth data bit (a presence pulse, a short), not a short spike.
    const struct {
        std::uint8_t sent;
        std::uint8_t echo;
        bool reading;
        bool foreign;
        bool heldLow;
    } cases[] = {
        {0xFF, 0xFF, true, false, false},  {0xFF, 0xFE, true, false, false},
        {0xFF, 0xC0, true, false, false},  {0xFF, 0x80, true, false, false},
        {0xFF, 0x00, true, true, true},    {0xFF, 0x7F, true, true, true},
        {0xFF, 0xEF, true, true, false},   {0xFF, 0x0F, true, true, true},
        {0xFF, 0xFE, false, true, false},  // nothing answers a direction
        {0x80, 0x80, false, false, false}, {0x80, 0x00, false, true, true},
        {0x80, 0x80, true, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << std::hex << int{c.sent} << " -> " << int{c.echo});
        SlotRun run;
        run.Add(&c.sent, 1);
        run.echoes[0] = c.echo;
        run.outcome[0] = SlotRun::Outcome::Echoed;
        EXPECT_EQ(SlotEchoForeign(run, 0, c.reading), c.foreign);
        EXPECT_EQ(SlotEchoHeldLow(run, 0), c.heldLow);
    }
}

TEST_F(ScriptedBusTest, ResetSwitchesToResetModeSendsF0AndReturnsToSlotMode) {
    controller.ScriptReads(kCom1LineStatus, {0x60, 0x60, 0x61});
    controller.ScriptReads(kData, {0xF0});
    EXPECT_EQ(OwReset(), kResetNoDevice);
    EXPECT_EQ(recorder.Accesses(), (std::vector<A>{{R, kCom1LineStatus, 0x60},
                                                   {R, kCom1LineStatus, 0x60},
                                                   {Wr, kCom1 + 3, 0x83},
                                                   {Wr, kCom1 + 1, 0x00},
                                                   {Wr, kCom1 + 0, 0x0C},
                                                   {Wr, kCom1 + 3, 0x03},
                                                   {Wr, kCom1 + 0, 0xF0},
                                                   {R, kCom1LineStatus, 0x61},
                                                   {R, kData, 0xF0},
                                                   {Wr, kCom1 + 3, 0x87},
                                                   {Wr, kCom1 + 0, 0x01},
                                                   {Wr, kCom1 + 3, 0x07}}));
}

TEST_F(ScriptedBusTest, ResetEmptiesTheReceiverFirst) {
    controller.ScriptReads(kCom1LineStatus, {0x60, 0x61, 0x61, 0x60, 0x61});
    controller.ScriptReads(kData, {0x12, 0x34, 0xE0});
    EXPECT_EQ(OwReset(), kResetPresence);
    EXPECT_EQ(recorder.WritesTo(kData), (std::vector<std::uint8_t>{0x0C, 0xF0, 0x01}));
}

// A slot still on the line when a reset begins (it went out early, after a stray character was
// read as the echo of the slot before): the reset lets it finish and drops its echo before it
// changes the rate, so that it reads its own echo and not the slot's.
TEST_F(ScriptedBusTest, ResetWaitsForACharacterStillOnTheLine) {
    // transmitting, transmitting, done with the slot's echo waiting; then the reset's echo
    controller.ScriptReads(kCom1LineStatus, {0x00, 0x20, 0x61, 0x61, 0x60, 0x61});
    controller.ScriptReads(kData, {0x80, 0xF0});
    EXPECT_EQ(OwReset(), kResetNoDevice);
    const auto accesses = recorder.Accesses();
    ASSERT_GE(accesses.size(), 6u);
    EXPECT_EQ(accesses[0], (A{R, kCom1LineStatus, 0x00}));
    EXPECT_EQ(accesses[1], (A{R, kCom1LineStatus, 0x20}));
    EXPECT_EQ(accesses[2], (A{R, kCom1LineStatus, 0x61}));
    EXPECT_EQ(accesses[3], (A{R, kCom1LineStatus, 0x61}));
    EXPECT_EQ(accesses[4], (A{R, kData, 0x80})) << "the slot's echo dropped before the reset";
    EXPECT_EQ(accesses[5], (A{R, kCom1LineStatus, 0x60}));
    EXPECT_EQ(recorder.WritesTo(kData), (std::vector<std::uint8_t>{0x0C, 0xF0, 0x01}));
    controller.ExpectScriptUsed();
}

TEST_F(ScriptedBusTest, ResetReturnsToSlotModeAlsoOnNoEchoAndBusLow) {
    step = 1;
    controller.SetDefaultRead(kCom1LineStatus, 0x60);  // never data ready
    EXPECT_EQ(OwReset(), kResetNoEcho);
    EXPECT_EQ(recorder.Writes(), kResetModeThenSlotMode);

    recorder.Clear();
    // A framing error on the echo, the transmitter empties, no further character.
    controller.ScriptReads(kCom1LineStatus, {0x60, 0x60, 0x69, 0x60});
    controller.ScriptReads(kData, {0x00});
    EXPECT_EQ(OwReset(), kResetBusLow);
    EXPECT_EQ(recorder.Writes(), kResetModeThenSlotMode);
}

// The line status that shows a break, read while the reset empties the receiver, is
// remembered: a reset that then gets no echo meets the bus held low, until an echo comes.
TEST_F(ScriptedBusTest, NoEchoAfterABreakIsTheBusHeldLowUntilAnEcho) {
    step = 1;
    controller.SetDefaultRead(kCom1LineStatus, 0x60);  // idle, nothing received
    // A break waits (data ready, framing error, break) and is dropped; no echo follows.
    controller.ScriptReads(kCom1LineStatus, {0x60, 0x79, 0x60});
    controller.ScriptReads(kData, {0x00});
    EXPECT_EQ(OwReset(), kResetBusLow);
    EXPECT_EQ(OwReset(), kResetBusLow) << "nothing received since the break";
    controller.ScriptReads(kCom1LineStatus, {0x60, 0x60, 0x61});
    controller.ScriptReads(kData, {0xF0});
    EXPECT_EQ(OwReset(), kResetNoDevice);
    EXPECT_EQ(OwReset(), kResetNoEcho) << "the echo ended it";
    // No controller reads 0xFF, break bit and all: no break.
    controller.ScriptReads(kCom1LineStatus, std::vector<std::uint8_t>(3, 0xFF));
    EXPECT_EQ(OwReset(), kResetNoEcho);
    controller.ExpectScriptUsed();
}

TEST_F(ScriptedBusTest, SlotEchoReadsOneOnlyForFF) {
    const struct {
        std::uint8_t echo;
        int bit;
    } cases[] = {{0xFF, 1}, {0xFE, 0}, {0xF0, 0}, {0x00, 0}, {0x7F, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.echo);
        // transmitter idle, receiver empty, then the echo is ready
        controller.ScriptReads(kCom1LineStatus, {0x60, 0x60, 0x61});
        controller.ScriptReads(kData, {c.echo});
        EXPECT_EQ(OwTouchBit(1), c.bit);
        controller.ExpectScriptUsed();
    }
}

TEST_F(ScriptedBusTest, SlotTimesOutWhenTheTransmitterNeverIdlesOrTheReceiverNeverEmpties) {
    step = 1;
    for (std::uint8_t status : {std::uint8_t{0x00}, std::uint8_t{0x20}, std::uint8_t{0x61}}) {
        SCOPED_TRACE(status);
        controller.SetDefaultRead(kCom1LineStatus, status);
        recorder.Clear();
        EXPECT_EQ(OwTouchBit(1), kTimeOut);
        EXPECT_EQ(OwWriteByte(0xA5), kTimeOut);
        EXPECT_TRUE(recorder.WritesTo(kData).empty());  // nothing was sent
    }
}

// On the registers a slot's echo is in one character time after the write; one that has not
// come 2 ms after it was lost (a presence pulse over its stop bit), and the operation ends there,
// the slots after it unsent, instead of waiting out the 100 ms for it. A driver's run keeps the
// operation's 100 ms (its echoes come back a round trip later).
TEST_F(ScriptedBusTest, AnEchoMoreThanTwoMillisecondsLateIsLost) {
    const bool driver = testing::BlockExchange::Wanted();
    step = 1;  // every status read that finds no echo yet costs 1 ms
    const struct {
        const char* what;
        int pollsPerEcho;
        int result;
        std::size_t sent;
    } cases[] = {
        {"every echo within 2 ms", 0, 0xFF, 8},
        {"the first echo after 3 ms", 3, driver ? 0xFF : kTimeOut, driver ? 8u : 1u},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        now = 0;
        recorder.Clear();
        std::vector<std::uint8_t> status = {0x60, 0x60};  // transmitter idle, receiver empty
        for (int slot = 0; slot < 8; ++slot) {
            status.insert(status.end(), static_cast<std::size_t>(c.pollsPerEcho), 0x60);
            status.push_back(0x61);
        }
        controller.ScriptReads(kCom1LineStatus, status);
        controller.ScriptReads(kData, std::vector<std::uint8_t>(8, 0xFF));
        EXPECT_EQ(OwWriteByte(0xFF), c.result);
        EXPECT_EQ(recorder.WritesTo(kData).size(), c.sent);
        controller.TakeUnusedScript();
    }
}

TEST_F(ScriptedBusTest, DeadlineHoldsAcrossTheWrapOfTheClock) {
    now = INT32_MAX - 30;
    step = 1;
    controller.SetDefaultRead(kCom1LineStatus, 0x00);
    EXPECT_EQ(OwTouchBit(1), kTimeOut);
    // Neither ended at once nor ran on: about 100 readings of a 1 ms clock.
    EXPECT_GE(clockReads, 100);
    EXPECT_LE(clockReads, 103);
}

TEST_F(ScriptedBusTest, NoControllerAtTheAddressGivesFive) {
    step = 1;
    controller.SetDefaultRead(0xFF);
    EXPECT_EQ(OwReset(), kResetNoEcho);
}

// ----- on the simulated machine -----

class OneWireSimTest : public testing::CornerFixture {};

// A short begun while the program runs gives the receiver one break and then nothing: every
// reset after it reads "bus held low" until one gets an echo again. A short that began before
// the port was opened gave the program no break (the platform's open read it away): its
// resets read "no echo", as a dead adapter's do, and so does a connection test, which starts
// without the memory.
TEST_P(OneWireSimTest, AShortIsToldFromADeadAdapterByItsBreak) {
    enum class Do { ShortOn, ShortOff, Unplug, Slot, TakeTheBreakAway, Reset, Connect };
    constexpr int kAnEcho = -1;  // 0, 1 or 2
    struct Step {
        Do what;
        int code = 0;  // of Reset; Connect: the connection test's result
    };
    const struct {
        const char* what;
        std::vector<Step> steps;
    } cases[] = {
        {"begun at a reset",
         {{Do::ShortOn},
          {Do::Reset, kResetBusLow},
          {Do::Reset, kResetBusLow},
          {Do::Reset, kResetBusLow}}},
        {"begun at a slot", {{Do::ShortOn}, {Do::Slot}, {Do::Reset, kResetBusLow}}},
        {"since before the port was opened",
         {{Do::ShortOn},
          {Do::TakeTheBreakAway},
          {Do::Reset, kResetNoEcho},
          {Do::Reset, kResetNoEcho}}},
        {"lifted: the next echo ends it",
         {{Do::ShortOn},
          {Do::Reset, kResetBusLow},
          {Do::ShortOff},
          {Do::Reset, kAnEcho},
          {Do::Unplug},
          {Do::Reset, kResetNoEcho}}},
        {"a connection test starts without it",
         {{Do::ShortOn}, {Do::Reset, kResetBusLow}, {Do::Connect, 0}, {Do::Reset, kResetNoEcho}}},
    };
    machine.AddDevice(sim::ProgramDevices()[3]);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        machine.ClearFaults();
        ResetPortState();
        ASSERT_EQ(TestConnection(1), 1);
        for (const Step& step : c.steps) {
            switch (step.what) {
                case Do::ShortOn:
                    machine.SetFault(sim::Fault::BusHeldLow, true);
                    break;
                case Do::ShortOff:
                    machine.SetFault(sim::Fault::BusHeldLow, false);
                    break;
                case Do::Unplug:
                    machine.SetFault(sim::Fault::NoEcho, true);
                    break;
                case Do::Slot:
                    EXPECT_EQ(OwTouchBit(1), 0) << "its echo is the break";
                    break;
                case Do::TakeTheBreakAway:
                    WriteIoPort(kCom1 + kRegData, 0xFF);
                    for (int i = 0; i < 1000; ++i)
                        if ((ReadIoPort(kCom1LineStatus) & kLsrDataReady) != 0) break;
                    EXPECT_EQ(ReadIoPort(kData), 0x00);
                    break;
                case Do::Reset: {
                    const int code = OwReset();
                    if (step.code == kAnEcho)
                        EXPECT_TRUE(code == kResetNoDevice || code == kResetPresence ||
                                    code == kResetDisturbed)
                            << code;
                    else
                        EXPECT_EQ(code, step.code);
                    break;
                }
                case Do::Connect:  // as a later pass of the program does
                    CloseComPort();
                    EXPECT_EQ(TestConnection(1), step.code);
                    EXPECT_EQ(LastConnectionFailure(), ConnectionFailure::NoEcho);
                    break;
            }
        }
    }
    machine.ClearFaults();
    ResetPortState();
}

TEST_P(OneWireSimTest, ResetCodes) {
    const struct Case {
        const char* what;
        bool devicePressed = false;
        std::optional<sim::Fault> fault{};
        int resetsBefore = 0;  // resets made with the fault on before the one checked
        int code;
        bool takesDeadline = false;
    } cases[] = {
        {.what = "no device", .code = kResetNoDevice},
        {.what = "presence", .devicePressed = true, .code = kResetPresence},
        {.what = "disturbed echo",
         .devicePressed = true,
         .fault = sim::Fault::DisturbedReset,
         .code = kResetDisturbed},
        {.what = "disturbed echo, no device",
         .fault = sim::Fault::DisturbedReset,
         .code = kResetDisturbed},
        {.what = "bus held low",
         .fault = sim::Fault::BusHeldLow,
         .code = kResetBusLow,
         .takesDeadline = true},
        // The receiver took the break at the reset before and hears nothing since.
        {.what = "bus still held low",
         .fault = sim::Fault::BusHeldLow,
         .resetsBefore = 1,
         .code = kResetBusLow,
         .takesDeadline = true},
        {.what = "no echo",
         .fault = sim::Fault::NoEcho,
         .code = kResetNoEcho,
         .takesDeadline = true},
        {.what = "no controller",
         .fault = sim::Fault::NoController,
         .code = kResetNoEcho,
         .takesDeadline = true},
    };
    const int device = machine.AddDevice(sim::ProgramDevices()[3]);
    OpenCom1();
    // A presence pulse that starts promptly and lasts nearly its longest covers all three of the
    // receiver's samples from 52 to 260 us after the bus rises; with the glitch over the last
    // data bit and the stop bit the whole echo is low. That is a break, after which the receiver
    // waits for the line to rise again and takes no further character: code 3 at the deadline,
    // which the search treats as presence like code 2.
    const sim::DeviceTiming timing =
        GetParam().seed ? sim::SeededTiming(*GetParam().seed, device) : GetParam().timing;
    // The receiver samples 52.08, 156.25 and 260.42 us after the master lets go; the device
    // sees the bus rise after the adapter's delay and the cable's rise, and the receiver sees
    // the pulse end after the cable's rise and the adapter's delay back.
    const std::int64_t rise = std::chrono::nanoseconds(GetParam().rise).count();
    const std::int64_t seen = rise + std::chrono::nanoseconds(GetParam().txDelay).count();
    const std::int64_t back = rise + std::chrono::nanoseconds(GetParam().rxDelay).count();
    const bool coversAll = seen + timing.presenceDelay <= 52'083 &&
                           seen + timing.presenceDelay + timing.presenceLength + back > 260'415;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const bool breaks = c.devicePressed && c.fault == sim::Fault::DisturbedReset && coversAll;
        machine.ClearFaults();
        machine.SetButton(device, c.devicePressed);
        ASSERT_EQ(OwReset(), c.devicePressed ? kResetPresence : kResetNoDevice);  // settle
        if (c.fault) machine.SetFault(*c.fault, true);
        for (int i = 0; i < c.resetsBefore; ++i) OwReset();

        RecordingBackend recorder(machine);
        std::int32_t took = 0;
        {
            testing::ScopedSeams scoped;
            scoped.UseBackend(&recorder);
            const std::int32_t start = MillisecondClock();
            EXPECT_EQ(OwReset(), breaks ? kResetBusLow : c.code);
            took = MillisecondClock() - start;
        }

        if (c.takesDeadline || breaks) {
            EXPECT_GE(took, 100);
            EXPECT_LE(took, 102);
        } else {
            EXPECT_LT(took, 10);
        }
        const auto writes = recorder.Writes();
        ASSERT_GE(writes.size(), 3u);
        // Back in slot mode in every case.
        EXPECT_EQ(std::vector<W>(writes.end() - 3, writes.end()),
                  (std::vector<W>{{kCom1 + 3, 0x87}, {kCom1, 0x01}, {kCom1 + 3, 0x07}}));
    }
}

TEST_P(OneWireSimTest, SlotsSendTheLowestBitAndReadTheBusBack) {
    OpenCom1();
    ASSERT_EQ(OwReset(), kResetNoDevice);
    RecordingBackend recorder(machine);
    testing::ScopedSeams scoped;
    scoped.UseBackend(&recorder);
    EXPECT_EQ(OwTouchBit(2), 0);  // only the lowest bit counts: a write-0 slot
    EXPECT_EQ(OwTouchBit(3), 1);
    EXPECT_EQ(OwWriteByte(0xF0), 0xF0);
    EXPECT_EQ(recorder.WritesTo(kData), (std::vector<std::uint8_t>{0x80, 0xFF, 0x80, 0x80, 0x80,
                                                                   0x80, 0xFF, 0xFF, 0xFF, 0xFF}));
}

TEST_P(OneWireSimTest, ADeviceSendingZeroReadsAsZero) {
    // A pressed device answers Search ROM with its first bit and its complement.
    const RomId rom = sim::ProgramDevices()[0];
    Hold({rom});
    OpenCom1();
    ASSERT_EQ(OwReset(), kResetPresence);
    EXPECT_EQ(OwWriteByte(0xF0), 0xF0);
    const int bit = testing::RomBit(rom, 1);
    EXPECT_EQ(OwTouchBit(1), bit);
    EXPECT_EQ(OwTouchBit(1), 1 - bit);
}

// Without an adapter the first slot's echo never comes: on the registers the operation ends once
// it is 2 ms late, the byte's other slots unsent; a driver's run waits out its 100 ms.
TEST_P(OneWireSimTest, ASlotOrByteWithoutEchoTimesOutWhenItsFirstEchoIsLate) {
    const bool driver = testing::BlockExchange::Wanted();
    OpenCom1();
    ASSERT_EQ(OwReset(), kResetNoDevice);
    machine.SetFault(sim::Fault::NoEcho, true);
    for (int which = 0; which < 2; ++which) {
        const std::int64_t start = MicrosecondClock();
        EXPECT_EQ(which == 0 ? OwTouchBit(1) : OwWriteByte(0x5A), kTimeOut);
        const std::int64_t took = MicrosecondClock() - start;
        EXPECT_GT(took, driver ? 100'000 : 2000);
        EXPECT_LT(took, driver ? 103'000 : 10'000);
    }
}

TEST_P(OneWireSimTest, ConnectionTestPaths) {
    const struct Case {
        const char* what;
        int port = 1;
        std::optional<sim::Fault> fault{};
        bool portHeldElsewhere = false;
        int lostResetEchoes = 0;
        int result;
        ConnectionFailure failure;
        int minMs, maxMs;
    } cases[] = {
        {.what = "adapter, no device",
         .result = 1,
         .failure = ConnectionFailure::None,
         .minMs = 0,
         .maxMs = 10},
        {.what = "first reset without echo",
         .lostResetEchoes = 1,
         .result = 1,
         .failure = ConnectionFailure::None,
         .minMs = 100,
         .maxMs = 110},
        {.what = "two resets without echo",
         .lostResetEchoes = 2,
         .result = 0,
         .failure = ConnectionFailure::NoEcho,
         .minMs = 200,
         .maxMs = 204},
        {.what = "port without adapter",
         .port = 2,
         .result = 0,
         .failure = ConnectionFailure::NoEcho,
         .minMs = 200,
         .maxMs = 204},
        {.what = "adapter gives no echo",
         .fault = sim::Fault::NoEcho,
         .result = 0,
         .failure = ConnectionFailure::NoEcho,
         .minMs = 200,
         .maxMs = 204},
        {.what = "no controller",
         .fault = sim::Fault::NoController,
         .result = 0,
         .failure = ConnectionFailure::NoController,
         .minMs = 200,
         .maxMs = 204},
        {.what = "port missing",
         .port = 5,
         .result = 0,
         .failure = ConnectionFailure::NoSuchDevice,
         .minMs = 0,
         .maxMs = 1},
        {.what = "port number 0",
         .port = 0,
         .result = 0,
         .failure = ConnectionFailure::NoSuchDevice,
         .minMs = 0,
         .maxMs = 1},
        {.what = "port busy",
         .portHeldElsewhere = true,
         .result = 0,
         .failure = ConnectionFailure::PortBusy,
         .minMs = 0,
         .maxMs = 1},
        {.what = "bus held low",
         .fault = sim::Fault::BusHeldLow,
         .result = 1,
         .failure = ConnectionFailure::None,
         .minMs = 100,
         .maxMs = 104},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ResetPortState();
        machine.ClearFaults();
        if (c.fault) machine.SetFault(*c.fault, true);
        BentBus bent(machine);
        bent.LoseResetEchoes(c.lostResetEchoes);
        testing::ScopedSeams scoped;
        scoped.UseBackend(&bent);
        PortError e;
        const int otherClaim = c.portHeldElsewhere ? machine.Claim("COM1", &e) : -1;

        const std::int32_t start = MillisecondClock();
        EXPECT_EQ(TestConnection(static_cast<std::uint8_t>(c.port)), c.result);
        const std::int32_t took = MillisecondClock() - start;
        EXPECT_EQ(LastConnectionFailure(), c.failure);
        EXPECT_GE(took, c.minMs);
        EXPECT_LE(took, c.maxMs);
        EXPECT_EQ(PortClaimed(), c.result == 1);  // a failed test leaves the port released
        if (otherClaim >= 0) machine.Release(otherClaim);
        ResetPortState();
        EXPECT_FALSE(machine.IsClaimed("COM1"));
    }
}

TEST(ConnectionFailureTest, PlatformRefusalsAreNamed) {
    const struct {
        bool serial;
        bool granted;
        ConnectionFailure failure;
        const char* text;
    } cases[] = {{.serial = false,
                  .granted = true,
                  .failure = ConnectionFailure::NotSerialPort,
                  .text = "not a serial port"},
                 {.serial = true,
                  .granted = false,
                  .failure = ConnectionFailure::NoPermission,
                  .text = "no permission for port access"}};
    for (const auto& c : cases) {
        ScriptedBackend platform;
        platform.SetSerial(c.serial);
        platform.SetGrantResult(c.granted);
        RecordingBackend recorder(platform);
        testing::ScopedSeams scoped;
        scoped.UseBackend(&recorder);
        ResetPortState();
        EXPECT_EQ(TestConnection(1), 0);
        EXPECT_EQ(LastConnectionFailure(), c.failure);
        EXPECT_STREQ(ConnectionFailureText(LastConnectionFailure()), c.text);
        EXPECT_TRUE(recorder.Writes().empty());
        EXPECT_FALSE(PortClaimed());
    }
}

INSTANTIATE_TEST_SUITE_P(Corners, OneWireSimTest, ::testing::ValuesIn(testing::TimingCorners()),
                         testing::CornerName);

}  // namespace
}  // namespace zebbo
