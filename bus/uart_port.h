// The serial controller behind a COM port, programmed directly through its registers so
// that its bit clock forms the 1-Wire pulses. This is the bottom of the bus stack: the
// port table, the claim and release of a port, the programming for 1-Wire signalling and
// the two register operations everything above is built on.
//
// All of it reaches the hardware through the PortBackend seam (bus/port_backend.h). The
// layer holds no lock: only one thread may be inside the bus layer at a time (see
// bus/bus_lock.h).
#pragma once

#include <cstdint>
#include <string>

#include "bus/port_backend.h"
#include "bus/uart_registers.h"

namespace zebbo {

// Line control values: 8 data bits, no parity; 2 stop bits in slot mode, 1 in reset mode;
// bit 7 opens the divisor latch.
inline constexpr std::uint8_t kLcrSlotDivisor = 0x87;
inline constexpr std::uint8_t kLcrSlot = 0x07;
inline constexpr std::uint8_t kLcrResetDivisor = 0x83;
inline constexpr std::uint8_t kLcrReset = 0x03;

// Divisors of the 115200-baud clock: slot mode at 115200 baud, reset mode at 9600 baud.
inline constexpr std::uint8_t kSlotDivisor = 0x01;
inline constexpr std::uint8_t kResetDivisor = 0x0C;

// Modem control: DTR and RTS on (they power the passive adapter); OUT1, OUT2, loop-back off.
inline constexpr std::uint8_t kMcrAdapterPower = 0x03;

inline constexpr int kPortCount = 8;  // COM1..COM8

// Base address of COM<port> (1..8); 0 for any other number.
std::uint16_t PortBaseAddress(int port);

// Claims COM<port> exclusively, checks that it is a serial port, gets register access for
// the calling thread and programs the controller for slot mode with the adapter powered.
// Returns 1 on success, 0 otherwise (nothing of this call stays claimed then). For port
// numbers 1..8 the controller's base address is selected even when the open fails.
int OpenComPort(std::uint8_t port);

// Releases the claim, if one is held. The controller keeps its programming (adapter
// powered) and the selected base address stays.
void CloseComPort();

// One byte from / to an I/O address; the caller adds the register offset to UartBase().
std::uint8_t ReadIoPort(std::uint16_t address);
void WriteIoPort(std::uint16_t address, std::uint8_t value);

// Switches on the adapter's supply (DTR and RTS); the last step of OpenComPort.
void PowerOnAdapter();

// Base address of the selected controller; 0 until a port number 1..8 was opened.
std::uint16_t UartBase();

// Whether a claim is held.
bool PortClaimed();

// Why the latest OpenComPort failed (PortError::None after a success).
PortError LastPortError();

// Asks the backend for register access on the calling thread, for the selected controller.
// OpenComPort does this for the thread that opens the port; a thread that drives the bus
// later (the scanner) calls it when it starts. Returns false when access is refused.
bool GrantBusAccessToThisThread();

// The port number of the selected controller (1..8), 0 while none is selected.
int SelectedPortNumber();
// The device of the selected port as a person knows it ("/dev/ttyUSB0", "COM1").
std::string SelectedPortDevice();
// Why the device of the claim held has gone ("device gone (ENODEV)", "hang-up"); "" while
// it is there or nothing is claimed.
std::string PortLostReason();

// Back to the state of program start: claim released, no controller selected. The probe's
// scan command calls it before it opens a port and again when it is done, so that no claim
// outlives the command; tests call it between cases.
void ResetPortState();

}  // namespace zebbo
