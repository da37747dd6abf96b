// The one seam between the 1-Wire bus logic and the hardware: the serial controller's
// registers and the platform's claim of the port. Three implementations: the simulated
// controller with its adapter and bus (sim/), direct port access on Linux (port_linux.h), and
// the kernel's serial driver, which translates register accesses into terminal calls
// (port_termios.h). Nothing above this seam knows which one runs.
#pragma once

#include <cstdint>

namespace zebbo {

// Why a claim or a register grant failed; the probe tool reports it.
enum class PortError {
    None,
    NoSuchDevice,  // the port does not exist
    Busy,          // another program (or an earlier claim) holds it
    NotSerial,     // the device is not a serial port
    NoPermission,  // no right to the device or to its registers
};

class PortBackend {
  public:
    virtual ~PortBackend() = default;

    // One register of the serial controller, by absolute I/O address.
    virtual std::uint8_t ReadRegister(std::uint16_t address) = 0;
    virtual void WriteRegister(std::uint16_t address, std::uint8_t value) = 0;

    // Exclusive claim of a port by its name ("COM1".."COM8"). Returns a handle >= 0, or -1
    // with the reason in *error.
    virtual int Claim(const char* deviceName, PortError* error) = 0;
    // Whether the claimed device is a serial port.
    virtual bool IsSerialPort(int handle) = 0;
    virtual void Release(int handle) = 0;

    // Lets the calling thread reach the eight registers from base (real ports need this per
    // thread). Returns false, with the reason in *error, when that is refused.
    virtual bool GrantRegisterAccess(std::uint16_t base, PortError* error) = 0;
};

// The backend the bus layer uses. Set once at start-up, before any port is opened.
void SetPortBackend(PortBackend* backend);
PortBackend* CurrentPortBackend();

}  // namespace zebbo
