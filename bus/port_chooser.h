// What the real program uses to reach COM<n>: the serial controller's registers directly when
// the system grants them, the same port through the kernel's serial driver when it does not
// (no CAP_SYS_RAWIO, or a kernel without port I/O), and the device the user named for
// COM<n> (a USB serial adapter, say) always through the driver. The choice is made at each
// claim; the first fallback to the driver for a port is announced once, through the notice.
#pragma once

#include <array>
#include <functional>
#include <string>

#include "bus/port_backend.h"
#include "bus/port_termios.h"
#include "bus/uart_port.h"

namespace zebbo {

class PortChooser final : public PortBackend {
  public:
    enum class Path { None, Direct, Driver };
    using Notice = std::function<void(const std::string& line)>;

    // direct: the register backend (its device files must be paths.prefix + n-1 as well).
    // notice: gets one line per announcement; the default writes it to standard error.
    PortChooser(PortBackend& direct, DevicePaths paths, Notice notice = {});

    std::uint8_t ReadRegister(std::uint16_t address) override;
    void WriteRegister(std::uint16_t address, std::uint8_t value) override;
    int Claim(const char* deviceName, PortError* error) override;
    bool IsSerialPort(int handle) override;
    void Release(int handle) override;
    bool GrantRegisterAccess(std::uint16_t base, PortError* error) override;

    // The path that COM<port> took at its latest claim.
    Path PathOf(int port) const;
    TermiosPortBackend& Driver() { return driver_; }

  private:
    PortBackend& BackendOf(int port);
    int PortOfHandle(int handle) const;
    static int PortOfAddress(std::uint16_t address);

    PortBackend& direct_;
    TermiosPortBackend driver_;
    const DevicePaths paths_;
    Notice notice_;
    std::array<Path, kPortCount + 1> path_{};
    std::array<int, kPortCount + 1> handle_{};  // the claim held per port, -1 for none
    std::array<bool, kPortCount + 1> announced_{};
};

}  // namespace zebbo
