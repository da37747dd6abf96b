#include "bus/one_wire.h"

#include <algorithm>

#include "bus/uart_port.h"
#include "state/seams.h"

namespace zebbo {
namespace {

constexpr std::uint8_t kResetCharacter = 0xF0;
constexpr std::uint8_t kSlotOne = 0xFF;   // start bit alone low: 8.7 us
constexpr std::uint8_t kSlotZero = 0x80;  // start bit and seven 0 bits low: 69 us

std::int32_t ioDeadline = 0;
bool lastResetSawNoController = false;
std::int64_t lastResetMicroseconds = 0;
std::int64_t lastResetEndMicroseconds = 0;
std::int64_t lastJoinMicroseconds = 0;
bool slotsSinceReset = false;  // a run of slots was exchanged after the latest reset
// A floor under the time a slot character takes on the line: eleven bits (eight and two stop
// bits) at 115200 baud are 95.5 us, ten are 86.8 us; an adapter that runs a little fast or
// sends a single stop bit sends them in no less than this.
constexpr std::int64_t kSlotCharacterFloorMicroseconds = 85;
int lastResetResult = kResetNoEcho;
ConnectionFailure lastConnectionFailure = ConnectionFailure::None;
// The receiver took a break (every bit of a character low, stop bit included) since the latest
// reset that got an echo. A 16550 reports a break once and then receives nothing until the
// line goes high again, so a reset that gets no echo after a break meets a bus still held
// low, not a dead adapter. A break before the port was opened is not seen: the platform's
// open of the port empties the receiver and clears the line status.
bool breakSinceEcho = false;

void StartDeadline() {
    ioDeadline = static_cast<std::int32_t>(static_cast<std::uint32_t>(MillisecondClock()) +
                                           static_cast<std::uint32_t>(kIoTimeoutMs));
}

// The clock reading is past the deadline. Compared as a difference, so that the wrap of the
// 32-bit count (after 24.8 days) neither ends a wait early nor makes it endless.
bool DeadlinePassed() {
    const auto diff =
        static_cast<std::uint32_t>(MillisecondClock()) - static_cast<std::uint32_t>(ioDeadline);
    return static_cast<std::int32_t>(diff) > 0;
}

// Reading the line status clears its error bits, so a break it shows is noted here, on every
// read. 0xFF is no controller at the address, not a break.
std::uint8_t LineStatus() {
    const std::uint8_t status = ReadIoPort(UartBase() + kRegLineStatus);
    if ((status & kLsrBreak) != 0 && status != 0xFF) breakSinceEcho = true;
    return status;
}
std::uint8_t ReceiveBuffer() {
    return ReadIoPort(UartBase() + kRegData);
}
void Transmit(std::uint8_t c) {
    WriteIoPort(UartBase() + kRegData, c);
}

void EnterResetMode() {
    WriteIoPort(UartBase() + kRegLineControl, kLcrResetDivisor);
    WriteIoPort(UartBase() + kRegDivisorHigh, 0x00);
    WriteIoPort(UartBase() + kRegDivisorLow, kResetDivisor);
    WriteIoPort(UartBase() + kRegLineControl, kLcrReset);
}

void EnterSlotMode() {
    WriteIoPort(UartBase() + kRegLineControl, kLcrSlotDivisor);
    WriteIoPort(UartBase() + kRegDivisorLow, kSlotDivisor);
    WriteIoPort(UartBase() + kRegLineControl, kLcrSlot);
}

// Reads the line status until data is ready or the deadline has passed; the last value.
std::uint8_t AwaitDataReady() {
    std::uint8_t status;
    do {
        status = LineStatus();
    } while ((status & kLsrDataReady) == 0 && !DeadlinePassed());
    return status;
}

}  // namespace

int OwReset() {
    StartDeadline();
    // A character still on the line would be reshaped by the change of rate and its echo taken
    // for the reset's; every later reset would then read the echo of the one before, and the
    // bus would look empty for good. That happens after a stray character (a noise spike, a
    // presence pulse between characters) was read as a slot's echo, so the slot after it went
    // out early. Let it finish and drop its echo first.
    while ((LineStatus() & kLsrTransmitterIdle) != kLsrTransmitterIdle && !DeadlinePassed()) {
    }
    while ((LineStatus() & kLsrDataReady) != 0 && !DeadlinePassed()) ReceiveBuffer();

    EnterResetMode();
    lastResetMicroseconds = MicrosecondClock();
    Transmit(kResetCharacter);

    const std::uint8_t status = AwaitDataReady();
    int result;
    if ((status & kLsrDataReady) == 0 || status == 0xFF) {
        lastResetSawNoController = status == 0xFF;
        result = breakSinceEcho && status != 0xFF ? kResetBusLow : kResetNoEcho;
    } else if (ReceiveBuffer() == kResetCharacter) {
        result = kResetNoDevice;
    } else if ((status & kLsrEchoDisturbed) == 0) {
        result = kResetPresence;
    } else {
        // The bus was still low when the stop bit was due. Once the transmitter is empty,
        // a further character shows that the bus came back high.
        while ((LineStatus() & kLsrTransmitterIdle) != kLsrTransmitterIdle && !DeadlinePassed()) {
        }
        if ((AwaitDataReady() & kLsrDataReady) == 0) {
            result = kResetBusLow;
        } else {
            ReceiveBuffer();
            result = kResetDisturbed;
        }
    }
    // An echo that the line gave back (a presence, a quiet bus, a disturbed echo followed by
    // a further character) shows the bus high again; a break as the echo itself, with
    // nothing after it, is the short beginning.
    if (result == kResetNoDevice || result == kResetPresence || result == kResetDisturbed)
        breakSinceEcho = false;
    // Slot mode on every path, also after 3 (the search goes on with slots then) and 5, so
    // that slots are always timed for 115200 baud. The divisor's high byte stays 0.
    EnterSlotMode();
    lastResetEndMicroseconds = MicrosecondClock();
    lastJoinMicroseconds = lastResetEndMicroseconds;
    slotsSinceReset = false;
    lastResetResult = result;
    return result;
}

std::int64_t LastResetMicroseconds() {
    return lastResetMicroseconds;
}

int LastResetResult() {
    return lastResetResult;
}

std::int64_t LastResetEndMicroseconds() {
    return lastResetEndMicroseconds;
}

std::int64_t LastJoinMicroseconds() {
    return lastJoinMicroseconds;
}

void OwExchange(SlotRun& run) {
    if (PortBackend* backend = CurrentPortBackend()) {
        // The backend reads the line status of the slots itself; a break reaches this layer as
        // its character, 0x00, also in an operation whose later slots then time out (a short
        // that begins in the middle of a byte). No slot echoes 0x00 otherwise: the longest low
        // of a slot (a write-0 slot, 69 us, or a device's 0, at most 60 us) ends before the
        // eighth data bit's sample at 74 us. A presence pulse of a contact closing mid-slot may
        // give 0x00 too; the next reset then gets its echo and the note is gone. An echo that
        // never came keeps the 0xFF put in its place here.
        std::fill(run.echoes.begin(), run.echoes.begin() + run.characterCount, kSlotOne);
        backend->ExchangeSlots(UartBase(), run);
        if (!slotsSinceReset && backend->MovesRunsWhole()) {
            // The first run after the reset: its first slot went out at the latest as long
            // before its echoes were in as the characters echoed take on the line.
            int echoed = 0;
            for (int g = 0; g < run.groups; ++g)
                if (run.outcome[static_cast<std::size_t>(g)] == SlotRun::Outcome::Echoed)
                    echoed = run.FirstOf(g) + run.groupSize[static_cast<std::size_t>(g)];
            lastJoinMicroseconds =
                std::max(lastResetEndMicroseconds,
                         MicrosecondClock() - echoed * kSlotCharacterFloorMicroseconds);
        }
        slotsSinceReset = true;
        if (std::find(run.echoes.begin(), run.echoes.begin() + run.characterCount, 0x00) !=
            run.echoes.begin() + run.characterCount)
            breakSinceEcho = true;
        return;
    }
    // Without a backend nothing answers.
    for (int g = 0; g < run.groups; ++g)
        run.outcome[static_cast<std::size_t>(g)] = SlotRun::Outcome::TimedOut;
}

int SlotResult(const SlotRun& run, int g) {
    switch (run.outcome[static_cast<std::size_t>(g)]) {
        case SlotRun::Outcome::NotSent:
            return kNotSent;
        case SlotRun::Outcome::TimedOut:
            return kTimeOut;
        case SlotRun::Outcome::Echoed:
            break;
    }
    // Slot i of the operation reads back as bit i: only an echo of 0xFF is a 1.
    const int first = run.FirstOf(g);
    int result = 0;
    for (int i = 0; i < run.groupSize[static_cast<std::size_t>(g)]; ++i)
        if (run.echoes[static_cast<std::size_t>(first + i)] == kSlotOne) result |= 1 << i;
    return result;
}

bool SlotEchoForeign(const SlotRun& run, int g, bool devicesMaySend) {
    const int first = run.FirstOf(g);
    for (int i = first; i < first + run.groupSize[static_cast<std::size_t>(g)]; ++i) {
        const std::uint8_t sent = run.characters[static_cast<std::size_t>(i)];
        const std::uint8_t echo = run.echoes[static_cast<std::size_t>(i)];
        if (echo == sent) continue;
        if (!devicesMaySend || sent != kSlotOne) return true;
        // A device's 0: the low bits cleared from the edge on, the eighth still high.
        bool fromTheEdge = false;
        for (int held = 1; held <= 7; ++held)
            fromTheEdge = fromTheEdge || echo == static_cast<std::uint8_t>(0xFF << held);
        if (!fromTheEdge) return true;
    }
    return false;
}

bool SlotEchoHeldLow(const SlotRun& run, int g) {
    const int first = run.FirstOf(g);
    for (int i = first; i < first + run.groupSize[static_cast<std::size_t>(g)]; ++i)
        if ((run.echoes[static_cast<std::size_t>(i)] & 0x80) == 0) return true;
    return false;
}

std::uint8_t SlotCharacter(int bit) {
    return (bit & 1) != 0 ? kSlotOne : kSlotZero;
}

int OwTouchBit(int bit) {
    SlotRun run;
    const std::uint8_t slot = SlotCharacter(bit);
    run.Add(&slot, 1);
    OwExchange(run);
    return SlotResult(run, 0);
}

int OwWriteByte(std::uint8_t value) {
    // Each slot follows as soon as the echo of the one before has been read.
    SlotRun run;
    std::uint8_t slots[8];
    for (int i = 0; i < 8; ++i) slots[i] = SlotCharacter(value >> i);
    run.Add(slots, 8);
    OwExchange(run);
    return SlotResult(run, 0);
}

int TestConnection(std::uint8_t port) {
    if (OpenComPort(port) == 0) {
        switch (LastPortError()) {
            case PortError::Busy:
                lastConnectionFailure = ConnectionFailure::PortBusy;
                break;
            case PortError::NotSerial:
                lastConnectionFailure = ConnectionFailure::NotSerialPort;
                break;
            case PortError::NoPermission:
                lastConnectionFailure = ConnectionFailure::NoPermission;
                break;
            default:
                lastConnectionFailure = ConnectionFailure::NoSuchDevice;
                break;
        }
        return 0;
    }
    // Whatever the line did before this open is not this port's to report.
    breakSinceEcho = false;
    int r = OwReset();
    if (r == kResetNoEcho) r = OwReset();
    if (r == kResetNoEcho) {
        CloseComPort();
        lastConnectionFailure =
            lastResetSawNoController ? ConnectionFailure::NoController : ConnectionFailure::NoEcho;
        return 0;
    }
    lastConnectionFailure = ConnectionFailure::None;
    return 1;
}

ConnectionFailure LastConnectionFailure() {
    return lastConnectionFailure;
}

const char* ConnectionFailureText(ConnectionFailure failure) {
    switch (failure) {
        case ConnectionFailure::None:
            return "";
        case ConnectionFailure::NoSuchDevice:
            return "no such device";
        case ConnectionFailure::PortBusy:
            return "port busy";
        case ConnectionFailure::NotSerialPort:
            return "not a serial port";
        case ConnectionFailure::NoPermission:
            return "no permission for port access";
        case ConnectionFailure::NoEcho:
            return "no echo from the adapter";
        case ConnectionFailure::NoController:
            return "no controller at the address";
    }
    return "";
}

}  // namespace zebbo
