// A serial port through the kernel's serial driver (termios): USB serial adapters (FTDI,
// CP210x, PL2303, CH34x) and legacy ports without the right to their registers. The passive
// 1-Wire adapter needs nothing but characters and their echoes, so the controller's register
// accesses are translated into driver calls and the link layer above runs unchanged:
//
//   divisor latch + line control -> the terminal's rate (115200 / divisor), data bits, stop
//                                   bits and parity; raw, receiver on, no flow control,
//                                   modem lines local, HUPCL off (closing the device must
//                                   not drop DTR and RTS, the adapter's supply)
//   interrupt enable             -> ignored: the driver owns the interrupts
//   modem control                -> DTR and RTS with TIOCMSET (a device without modem
//                                   lines, a pseudo-terminal say, is tolerated)
//   transmit holding             -> write() of the byte; while the driver's output queue is
//                                   full, the byte waits for room up to the operation's
//                                   deadline, and one that never got in was not sent: no
//                                   received byte is taken for its echo
//   line status                  -> transmitter empty while the driver's output queue is
//                                   empty; data ready while a received byte waits; break and
//                                   framing error from the driver's PARMRK marks
//   receive buffer               -> the waiting byte
//
// Waiting: a line-status read that finds no byte while an echo is due waits for one in
// poll() (a few milliseconds at most), so the link layer's polling loops sleep in the
// driver instead of spinning. An echo that has not come when the link layer sends the next
// character, or 100 ms after its character, is given up: one lost echo costs one deadline.
//
// Runs of slots (ExchangeSlots) go out in one write(), and their echoes are read back
// together, so what a scan costs is one driver round trip per run (about 66 per device
// found) rather than one per character. Whatever the receiver holds before a run (a stray
// byte, a doubled or late echo) is dropped first.
//
// A device that goes away (a USB adapter pulled out: a hang-up, an end of file, EIO, ENXIO
// or ENODEV from any driver call) is lost: the descriptor is no longer touched, LostReason
// says why, every status read shows nothing after a short sleep, and every run times out at
// once, until the claim is released. Claiming the same path again finds the device when it
// is back.
#pragma once

#include <termios.h>

#include <array>
#include <cstdint>
#include <mutex>
#include <string>

#include "bus/port_backend.h"
#include "bus/uart_port.h"

namespace zebbo {

// The device file of each COM<n> when it is reached through the driver.
struct DevicePaths {
    // Devices named by the user (index 1..8; empty: not named).
    std::array<std::string, kPortCount + 1> named{};
    // Otherwise COM<n> is prefix followed by n-1; an empty prefix: only named ports exist.
    std::string prefix = "/dev/ttyS";

    // The device of COM<port>, "" when there is none.
    std::string PathOf(int port) const;
};

// Undoes the driver's PARMRK marking of received bytes: 0xFF 0xFF is a 0xFF byte,
// 0xFF 0x00 0x00 a break, 0xFF 0x00 c a byte c with a framing or parity error. A mark that
// is cut off at the end of a read waits for the rest.
class ParmrkDecoder {
  public:
    struct Character {
        std::uint8_t value;
        std::uint8_t errors;  // line status bits: kLsrFramingError, kLsrBreak
    };
    // Feeds one received byte; returns true with *out set when it completes a character.
    bool Feed(std::uint8_t byte, Character* out);
    void Clear() { state_ = 0; }

  private:
    int state_ = 0;  // 0: plain; 1: after 0xFF; 2: after 0xFF 0x00
};

// Hands the characters received for a run to its operations in the order they came: an
// operation whose echoes all came is Echoed (a line error on an echo makes it read as what
// the mark carried: a break reads 0x00), and once the echoes run out, every operation from
// there on is TimedOut. Returns the number of echoes used.
int MatchEchoes(const ParmrkDecoder::Character* echoes, int count, SlotRun& run);

class TermiosPortBackend final : public PortBackend {
  public:
    // Driver calls made, for the benchmarks: every character is one round trip through the
    // driver (it waits for its echo), every change of rate or frame one tcsetattr.
    struct Counters {
        std::uint64_t characters = 0;
        std::uint64_t roundTrips = 0;  // writes that then waited for their echoes
        std::uint64_t settingsChanges = 0;
        // Status reads that waited in poll() for a byte in vain: an echo still awaited long
        // after it was given up shows here.
        std::uint64_t emptyWaits = 0;
    };

    explicit TermiosPortBackend(DevicePaths paths);
    ~TermiosPortBackend() override;  // releases every claim still held
    TermiosPortBackend(const TermiosPortBackend&) = delete;
    TermiosPortBackend& operator=(const TermiosPortBackend&) = delete;

    // Registers of a port claimed here; any other address reads 0xFF and ignores writes.
    std::uint8_t ReadRegister(std::uint16_t address) override;
    void WriteRegister(std::uint16_t address, std::uint8_t value) override;

    // deviceName "COM1".."COM8", opened at its path and claimed exclusively; a terminal is
    // put in raw mode with HUPCL off at once. Returns the descriptor, or -1 with
    // NoSuchDevice, NoPermission or Busy.
    int Claim(const char* deviceName, PortError* error) override;
    // tcgetattr succeeds: a terminal. Nothing else is used.
    bool IsSerialPort(int handle) override;
    void Release(int handle) override;
    // The driver needs no grant: always true.
    bool GrantRegisterAccess(std::uint16_t base, PortError* error) override;
    // The run in one write; its echoes read back together (see above).
    void ExchangeSlots(std::uint16_t base, SlotRun& run) override;
    bool MovesRunsWhole() const override { return true; }
    std::string LostReason(int handle) override;

    std::string DevicePath(const char* deviceName) const override;
    Counters GetCounters() const;

  private:
    struct Line;
    Line* LineAt(std::uint16_t address, int* offset);
    void ApplySettings(Line& line);
    void Pump(Line& line, int waitMs);
    // Marks the line lost when err says the device has gone; true then.
    bool Gone(Line& line, int err);
    int OutputQueued(Line& line);
    // Hands one character to the driver. A full output queue takes it once there is room,
    // within the operation's deadline; false when the driver did not take it (the queue stayed
    // full, or the device has gone): the character was not sent.
    bool Send(Line& line, std::uint8_t value);
    // Waits out the stray window after a reset echo that showed a device, and empties the
    // receiver.
    void DropStrays(Line& line);
    std::uint8_t LineStatus(Line& line);

    const DevicePaths paths_;
    mutable std::mutex mutex_;
    std::array<Line*, kPortCount + 1> lines_{};  // by port number, while claimed
    Counters counters_;
};

}  // namespace zebbo
