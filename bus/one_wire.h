// The serial controller as a 1-Wire bus master. The adapter joins the controller's
// transmit line to the bus and feeds the bus back to the receiver, so every character sent
// comes back as its echo. One character is one 1-Wire reset (0xF0 at 9600 baud: 520 us low,
// then the presence window) or one time slot (at 115200 baud: 0xFF a write-1/read slot,
// 0x80 a write-0 slot); the echo tells what the devices did during it.
//
// Every wait is a busy poll of the line status, and all waits of one operation together
// end 100 ms after its start (the program's millisecond clock, state/seams.h).
// Only one thread may be inside the bus layer at a time (bus/bus_lock.h).
#pragma once

#include <cstdint>

#include "bus/port_backend.h"

namespace zebbo {

// Results of OwReset. 4 is not used.
inline constexpr int kResetNoDevice = 0;   // echo 0xF0: adapter answers, nobody on the bus
inline constexpr int kResetPresence = 1;   // at least one device answered
inline constexpr int kResetDisturbed = 2;  // presence, framing error or break, bus came back
inline constexpr int kResetBusLow = 3;     // as 2, but the bus stays low; or no echo after a
                                           // break (below)
inline constexpr int kResetNoEcho = 5;     // no echo in time, or no controller (status 0xFF)

inline constexpr int kTimeOut = -1;  // a slot or byte got no echo in time
inline constexpr int kNotSent = -2;  // an operation of a run that the exchange did not reach

inline constexpr std::int32_t kIoTimeoutMs = 100;

// A 1-Wire reset with presence detection; returns one of the codes above. The controller
// is back in slot mode whatever the result.
//
// A bus shorted while the program runs drives the receiver low: the 16550 takes one break
// (0x00 with framing error and break) and then nothing while the line stays low, so every
// later reset gets no echo. The link layer therefore remembers a break it met (in the line
// status it reads here, or as a slot's echo of 0x00) and returns kResetBusLow for a reset
// without an echo until a reset gets an echo again. A connection test starts without that
// memory: a bus held low since before the port was opened shows no break, and reads
// kResetNoEcho, as a dead adapter does.
int OwReset();

// The program's clock in microseconds (state/seams.h) just before the latest OwReset put its
// reset pulse on the line. A button pressed before that moment takes part in what follows
// the reset; one pressed later waits for the next reset.
std::int64_t LastResetMicroseconds();

// What the latest OwReset returned (kResetNoEcho before the first).
int LastResetResult();

// The program's clock as the latest OwReset returned: its echo (and whatever a disturbed reset
// waits for after it) has been read, so the reset pulse has certainly been on the bus, and the
// first slot after it has not yet gone out.
std::int64_t LastResetEndMicroseconds();

// The latest moment (the program's clock in microseconds) at which a device may have got power
// and still take part in what follows the latest reset. A device that gets power sends a
// presence pulse of its own and then listens for a command, as after a reset, so a button
// that closes after the reset but before the first slot after it hears the whole command and
// joins the search. On the registers that slot follows the reset's end within microseconds: a
// contact that closes in between sends its presence pulse into the command, and the moment is
// the reset's end (LastResetEndMicroseconds). Through a driver (PortBackend::MovesRunsWhole)
// the first run of slots reaches the bus whenever the adapter sends it, a USB frame or a round
// trip after the write: the moment is when that run's echoes were in, less the shortest time
// the characters echoed can have taken on the line (they went out one after another). Until
// that run is back, the reset's end.
std::int64_t LastJoinMicroseconds();

// One time slot: a write-1 slot (which also reads a bit) when the lowest bit of bit is 1,
// else a write-0 slot. Returns the bit read back (0 or 1) or kTimeOut.
int OwTouchBit(int bit);

// Eight slots, least significant bit first; returns the bits read back (the first slot's in
// bit 0) or kTimeOut.
int OwWriteByte(std::uint8_t value);

// Several slot operations in one exchange with the port (bus/port_backend.h): through a
// driver one round trip instead of one per character; on the registers exactly the
// operations one by one. Each operation keeps its own 100 ms deadline.
void OwExchange(SlotRun& run);
// The result of operation g of an exchanged run, as OwTouchBit (one slot) or OwWriteByte
// (eight slots) would have given it, or kNotSent.
int SlotResult(const SlotRun& run, int g);
// The slot character for a bit: 0xFF (write 1 / read) for 1, 0x80 (write 0) for 0.
std::uint8_t SlotCharacter(int bit);

// Whether the echoes of operation g (echoed) show a low that no device of the search made.
// A device answering a read slot pulls the bus low from the slot's falling edge for at most
// 60 us, so its echo is 0xFF with its lowest bits cleared, at most up to the seventh data bit
// (sampled 65 us after the edge): 0xFF, 0xFE, 0xFC .. 0x80. A low at the eighth data bit's
// sample (74 us) or one that comes back after a high is someone else's: the presence pulse of
// a contact closing (60 to 240 us long), a noise spike, a short. When devicesMaySend is false
// (the Search ROM command, the direction slot) nothing answers, and every echo must be the
// character sent.
bool SlotEchoForeign(const SlotRun& run, int g, bool devicesMaySend);
// Whether one of those echoes was held low through its eighth data bit, which no slot's own low
// reaches (a write-0 slot's ends before it): a presence pulse of a contact that closed, or a
// short. A shorter foreign low is a noise spike.
bool SlotEchoHeldLow(const SlotRun& run, int g);

// Opens COM<port> and checks that the adapter echoes (a second reset when the first gets
// no echo). Returns 1 with the port left claimed for the scanner, or 0 with nothing
// claimed. No device needs to be on the bus.
int TestConnection(std::uint8_t port);

// Why the latest TestConnection failed, for people bringing up hardware.
enum class ConnectionFailure {
    None,
    NoSuchDevice,
    PortBusy,
    NotSerialPort,
    NoPermission,
    NoEcho,        // the controller answers, the adapter does not echo
    NoController,  // nothing at the port's address (line status reads 0xFF)
};
ConnectionFailure LastConnectionFailure();
// "no such device", "port busy", ... ; "" for None.
const char* ConnectionFailureText(ConnectionFailure failure);

}  // namespace zebbo
