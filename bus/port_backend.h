// The one seam between the 1-Wire bus logic and the hardware: the serial controller's
// registers and the platform's claim of the port. Three implementations: the simulated
// controller with its adapter and bus (sim/), direct port access on Linux (port_linux.h), and
// the kernel's serial driver, which translates register accesses into terminal calls
// (port_termios.h). Nothing above this seam knows which one runs.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace zebbo {

// Why a claim or a register grant failed; the probe tool reports it.
enum class PortError {
    None,
    NoSuchDevice,  // the port does not exist
    Busy,          // another program (or an earlier claim) holds it
    NotSerial,     // the device is not a serial port
    NoPermission,  // no right to the device or to its registers
};

// A run of 1-Wire slot characters for PortBackend::ExchangeSlots: up to kMaxGroups
// operations of the link layer, each a byte's eight slots or a single slot, sent one after
// the other at the current rate. Each operation has its own 100 ms deadline, as if the link
// layer had made it alone. The largest run is a whole pass of the steered search
// (bus/rom_search.h): the Search ROM command and 64 times two reads and a direction.
struct SlotRun {
    static constexpr int kMaxCharacters = 8 + 3 * 64;
    static constexpr int kMaxGroups = 1 + 3 * 64;
    enum class Outcome : std::uint8_t {
        Echoed,    // every character of the operation came back: its echoes are in echoes[]
        TimedOut,  // an echo (or the idle transmitter before the first) did not come in time
        NotSent,   // the exchange stopped at an earlier operation that timed out
    };

    std::array<std::uint8_t, kMaxCharacters> characters{};
    std::array<std::uint8_t, kMaxCharacters> echoes{};
    std::array<std::uint8_t, kMaxGroups> groupSize{};
    std::array<std::uint8_t, kMaxGroups> groupFirst{};  // FirstOf, kept as the run is built
    std::array<Outcome, kMaxGroups> outcome{};
    int groups = 0;
    int characterCount = 0;

    void Clear() { groups = characterCount = 0; }
    // Appends one operation of count characters; false when the run has no room for it.
    bool Add(const std::uint8_t* run, int count);
    // Index of the first character of operation g.
    int FirstOf(int g) const;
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

    // Sends the run's operations to the controller at base in slot mode and collects their
    // echoes. Before each operation the transmitter is awaited and stray received characters
    // are dropped; each character is sent once the echo of the one before has come. This
    // default does exactly that one character at a time through the registers, and stops at
    // the first operation that times out (the rest are NotSent). A driver moves the whole
    // run in one write instead, and every operation is then Echoed or TimedOut.
    virtual void ExchangeSlots(std::uint16_t base, SlotRun& run);
    // Whether ExchangeSlots moves a run in one round trip (a driver), so that sending more of
    // a search in one run saves time; the registers make it character by character anyway.
    virtual bool MovesRunsWhole() const { return false; }

    // Why the device behind a claim has gone (unplugged, hung up), for instance "device gone
    // (ENODEV)"; "" while it is there. Once gone, the backend no longer touches it: every
    // operation on it fails at once until it is released.
    virtual std::string LostReason(int handle) {
        (void)handle;
        return {};
    }
    // The device behind a port's name, as a person would recognise it ("/dev/ttyUSB0");
    // the name itself where there is no file behind it.
    virtual std::string DevicePath(const char* deviceName) const { return deviceName; }
};

// The backend the bus layer uses. Set once at start-up, before any port is opened.
void SetPortBackend(PortBackend* backend);
PortBackend* CurrentPortBackend();

}  // namespace zebbo
