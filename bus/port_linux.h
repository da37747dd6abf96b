// Direct port access on Linux: the real serial controller of a legacy COM port.
//
// The claim goes through the kernel's serial driver, which is used for nothing else:
// COM<n> is /dev/ttyS<n-1>, opened with O_RDWR | O_NOCTTY | O_NONBLOCK, made exclusive with
// TIOCEXCL and flock(LOCK_EX | LOCK_NB) so that a second claim (by any program, this one
// included) fails; the claim clears HUPCL, so that closing the device leaves DTR and RTS (the
// adapter's power) on; tcgetattr proves it is a serial port; close releases it.
//
// The registers are reached with inb/outb after ioperm has opened exactly the eight
// registers of the controller. ioperm works per thread and needs CAP_SYS_RAWIO (grant it
// to the program with `setcap cap_sys_rawio+ep`, do not run the program as root); kernels
// without port I/O refuse it with ENOSYS. Every thread that touches the registers asks for
// them with GrantRegisterAccess first. A thread without a grant that covers the address
// never executes inb/outb: its reads give 0xFF (like a missing controller) and its writes
// are dropped, so a refused grant can never crash the program.
//
// Waiting: the backend sees every register write, so it knows the rate and when the
// character it sent leaves the line. The first line status read during a character of a
// reset's length sleeps for most of that character (bus/line_wait.h); the reads after it
// reach the controller at once, so the bus layer's poll takes over for the last stretch.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>

#include "bus/line_wait.h"
#include "bus/port_backend.h"

namespace zebbo {

class LinuxPortBackend final : public PortBackend {
  public:
    static constexpr const char* kDefaultDevicePrefix = "/dev/ttyS";

    // devicePrefix: the device of COM<n> is devicePrefix followed by n-1. Tests point it at
    // a folder of their own (a link to a pseudo-terminal, a plain file).
    explicit LinuxPortBackend(std::string devicePrefix = kDefaultDevicePrefix);
    ~LinuxPortBackend() override;  // releases every claim still held

    LinuxPortBackend(const LinuxPortBackend&) = delete;
    LinuxPortBackend& operator=(const LinuxPortBackend&) = delete;

    // inb/outb when the calling thread holds a grant covering the address; otherwise 0xFF /
    // nothing.
    std::uint8_t ReadRegister(std::uint16_t address) override;
    void WriteRegister(std::uint16_t address, std::uint8_t value) override;

    // deviceName "COM1".."COM8". Returns the open file descriptor, or -1 with
    // NoSuchDevice (bad name, no such device node), NoPermission (EACCES/EPERM/EROFS) or
    // Busy (EBUSY from an exclusive tty, or the lock is held).
    int Claim(const char* deviceName, PortError* error) override;
    // tcgetattr succeeds on the claimed descriptor. False for a handle not claimed here.
    bool IsSerialPort(int handle) override;
    // Ends the exclusive mode and closes the descriptor; handles not claimed here are ignored.
    void Release(int handle) override;
    // ioperm(base, 8, 1) for the calling thread. False with NoPermission when refused
    // (EPERM without CAP_SYS_RAWIO, ENOSYS without port I/O, EINVAL out of range, or a build
    // for a processor without I/O ports).
    bool GrantRegisterAccess(std::uint16_t base, PortError* error) override;

    // The device file of a port name, "" for a name that is not COM1..COM8.
    std::string DevicePath(const char* deviceName) const override;
    // Whether the calling thread holds a grant covering address.
    static bool ThreadMayAccess(std::uint16_t address);

  private:
    // Sleeps before a line status read while the controller at base has a character on
    // the line that will take a while yet.
    void SleepWhileCharacterOnLine(std::uint16_t base);
    void NoteWrite(std::uint16_t address, std::uint8_t value);

    const std::string prefix_;
    std::mutex mutex_;
    std::set<int> claims_;  // descriptors claimed through this backend

    // One timer per controller written to (a port at a time in practice); base 0: unused.
    std::mutex timingMutex_;
    std::array<std::uint16_t, 8> timedBases_{};
    std::array<CharacterTimer, 8> timers_{};
    SleepMargin margin_;
};

}  // namespace zebbo
