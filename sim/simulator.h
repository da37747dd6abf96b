// The simulated hardware: a PC with four serial controllers (8250/16550-compatible) at the
// addresses of COM1..COM4, the passive 1-Wire adapter on COM1 with its bus of push-button
// devices, and the faults a real installation shows. It implements the port backend seam, so
// the bus layer runs on it unchanged.
//
// Usage:
//   zebbo::sim::SimulatedMachine machine(zebbo::sim::TimeMode::Virtual,
//                                        zebbo::sim::ProgramDeviceList());
//   machine.InstallProgramClock();          // the program's clock now reads the machine's
//   zebbo::SetPortBackend(&machine);        // the bus layer now reaches the simulator
//   machine.PressButton(6);                 // the button of device 6 (0-based) goes down
//   ... run TestConnection / OwSearchNext / a scanner ...
//   machine.SetFault(zebbo::sim::Fault::BusHeldLow, true);
//
// What the hardware does:
// - Controllers: COM1 0x3F8, COM2 0x2F8, COM3 0x3E8, COM4 0x2E8, eight registers each (divisor
//   latch access bit, divisor low/high byte, interrupt enable, FIFO control/interrupt
//   identification, line control word length/parity/stop bits/break, modem control with
//   loop-back, line status, modem status, scratch). No FIFO: one holding register, one
//   shift register, one receive buffer. Line status 0x01 data ready is cleared by reading the
//   receive buffer; 0x02 overrun, 0x04 parity, 0x08 framing error and 0x10 break are cleared
//   by reading the line status; 0x20 holding register empty and 0x40 transmitter empty follow
//   the transmitter. Every other address reads 0xFF and ignores writes.
// - Each character occupies the line for (1 start + data + parity + stop bits) x divisor /
//   115200 s from the moment it starts; its echo is readable at the end of that time.
// - The adapter (COM1 only) is powered while modem control has both DTR and RTS set and
//   loop-back off; it joins the transmit line to the bus and the bus to the receiver, so the
//   echo is the wired-AND of the character and what the devices drive during it, sampled by
//   the receiver in the middle of each bit. Without power there is no echo and every device
//   loses its state. COM2..COM4 have no adapter: nothing comes back.
// - 1-Wire timing as the devices see it: a low pulse of 480 us or more is a reset; every
//   present device answers it with a presence pulse from 30 to 150 us after the bus rises (at
//   9600 baud the reset character 0xF0 then echoes as 0xE0). A shorter low pulse is a time
//   slot: a device reading it samples the bus 30 us after the falling edge (0xFF at 115200
//   baud is a 1, 0x80 a 0); a device sending a 0 holds the bus low for 45 us from the falling
//   edge (0xFF then echoes as 0xF0).
// - Devices understand Search ROM (0xF0, eight write slots after the reset): per ROM bit they
//   send the bit, then its complement, then read the direction; a device whose bit differs
//   from the direction drops out until the next reset. Any other command makes them wait for the
//   next reset. A device whose button is up is not on the bus; pressing a button mid-transaction
//   connects a device that waits for the next reset.
//
// Threads: every member may be called from any thread at any time. Register access is
// serialised inside; buttons and fault switches are atomic and take effect at the start of
// the next character on the bus.
//
// Waiting: in real time, a line status read that repeats a line status read waits until
// the status can have changed (the end of the character on the line, or of the echo on its
// way), sleeping for most of that time; a button, a fault switch or another thread's
// register access ends the wait early, and no read waits more than 2 ms, so a poll still
// sees its deadline. It then answers what the controller shows at
// that moment, as an immediate read at that moment would. The first status read after any
// other access answers at once, and with nothing on its way the second as well (a wait for
// an idle transmitter is followed by a look at the receiver). Virtual time never waits.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "bus/port_backend.h"
#include "state/program_state.h"

namespace zebbo::sim {

// ----- devices -----

inline constexpr std::uint8_t kFamilyDs2401 = 0x01;  // serial-number chip
inline constexpr std::uint8_t kFamilyDs1820 = 0x10;  // temperature sensor

// Dallas 1-Wire CRC-8 (x^8 + x^5 + x^4 + 1, least significant bit first, start 0) over n
// bytes. Over a whole valid ROM number it gives 0.
std::uint8_t DallasCrc8(const std::uint8_t* data, std::size_t n);

// A valid ROM number: family code, the 48-bit serial number (bytes 1..6, least significant
// byte first) and the CRC-8 over both in byte 7.
RomId MakeRom(std::uint8_t family, std::uint64_t serial);

// The program's simulated device set: entries 0..19 are the devices of the twenty teams of
// examples/config.txt (entry k belongs to button k+1), a mix of DS2401 and DS1820; entries
// 20 and 21 are on no team (for learning and for the unknown-button case). All CRCs valid,
// all numbers fixed.
inline constexpr int kProgramDeviceCount = 22;
inline constexpr int kTeamDeviceCount = 20;
const std::array<RomId, kProgramDeviceCount>& ProgramDevices();
std::vector<RomId> ProgramDeviceList();  // the same as a vector, for the constructor

// The twenty team names of examples/config.txt (at most 20 characters each), team k+1 first.
const std::array<const char*, kTeamDeviceCount>& ExampleTeamNames();
// Fills Settings and ButtonTable as examples/config.txt does: port 1, language 0 (Dutch),
// button n with ProgramDevices()[n-1] and ExampleTeamNames()[n-1].
void LoadExampleConfiguration();

// ----- the machine -----

enum class TimeMode {
    RealTime,  // the steady clock since construction
    Virtual,   // starts at 0; advances only by the cost of each register access and by
               // AdvanceTime
};

enum class Fault {
    // No controller at COM1's address: every read there gives 0xFF, writes are lost.
    NoController,
    // The adapter is not plugged in (or gives no echo): COM1 sends into the void.
    NoEcho,
    // The bus is shorted to ground from the start of the next character on, for as long as
    // the switch is on. That character's echo arrives as a break (0x00, framing error and
    // break in the line status); after a break the receiver waits for the line to go high
    // again, so no further character arrives until the switch is turned off. The reset that
    // meets the short therefore gives code 3; later resets find no echo (code 5).
    BusHeldLow,
    // Each reset character is disturbed: a glitch holds the bus low over the last data bit
    // and the stop bit, so the echo differs from 0xF0 and carries a framing error; the
    // receiver resynchronises on the glitch and a further character (0xFF) arrives about
    // one character time later. The reset gives code 2.
    DisturbedReset,
    // Bit noise during the search: the participating devices' bit number NoiseBit() (1..64)
    // comes through inverted in every pass (the devices follow the inverted value), so each
    // pass ends with a number whose CRC-8 is wrong.
    BitNoise,
    // Resets answered, slots not: the adapter echoes reset characters (with the devices'
    // presence) but no time slot; the devices still see the slots. Every slot times out.
    SlotsUnanswered,
};

// Counts of what crossed COM1's bus, for tests and benchmarks.
struct BusCounters {
    std::uint64_t characters = 0;  // characters transmitted on COM1
    std::uint64_t resets = 0;      // of which were 1-Wire reset pulses
    std::uint64_t timeSlots = 0;   // of which were time slots
};

class SimulatedMachine final : public PortBackend {
  public:
    // Port table of the simulated PC.
    static constexpr std::array<std::uint16_t, 4> kBases{0x3F8, 0x2F8, 0x3E8, 0x2E8};
    static constexpr int kMaxDevices = 64;
    static constexpr std::chrono::nanoseconds kDefaultAccessCost{1000};

    // devices: the ROM numbers on COM1's bus (taken as given, CRC included), all buttons up.
    // accessCost: how far virtual time advances per register read or write.
    explicit SimulatedMachine(TimeMode mode, std::vector<RomId> devices = {},
                              std::chrono::nanoseconds accessCost = kDefaultAccessCost);
    ~SimulatedMachine() override;  // restores the steady program clock if it installed its own
    SimulatedMachine(const SimulatedMachine&) = delete;
    SimulatedMachine& operator=(const SimulatedMachine&) = delete;

    // The seam, for zebbo::SetPortBackend (the machine itself is the backend).
    PortBackend* Backend() { return this; }

    // ----- buttons (device index k is 0-based, in the order given) -----
    int AddDevice(const RomId& rom);  // returns its index, or -1 when kMaxDevices are there
    int DeviceCount() const;
    RomId DeviceRom(int k) const;
    void PressButton(int k);
    void ReleaseButton(int k);
    void SetButton(int k, bool held);
    bool IsButtonHeld(int k) const;
    void ReleaseAllButtons();
    // Releases device k's button when that device next comes to ROM bit bitNumber (1..64) of
    // a search, before it sends that bit: a button let go in the middle of a search. One
    // shot; bitNumber 0 disarms.
    void ReleaseButtonDuringSearch(int k, int bitNumber);

    // ----- fault switches -----
    void SetFault(Fault fault, bool on);
    bool FaultOn(Fault fault) const;
    void ClearFaults();
    void SetNoiseBit(int bitNumber);  // 1..64, default 9 (the first bit of the serial number)
    int NoiseBit() const;

    // ----- time -----
    TimeMode Mode() const { return mode_; }
    std::int64_t NowNanoseconds() const;
    std::int32_t Milliseconds() const;  // NowNanoseconds() / 1e6, as the program's clock
    // Virtual mode: moves the clock forward (negative amounts are ignored). Real time: nothing.
    void AdvanceTime(std::chrono::nanoseconds amount);
    // Makes the program's clock read this machine's: zebbo::MillisecondClock() reads
    // Milliseconds() and zebbo::MicrosecondClock() NowNanoseconds() / 1000. Undone by the
    // destructor.
    void InstallProgramClock();

    // ----- ports -----
    bool IsClaimed(const char* deviceName) const;
    BusCounters Counters() const;

    // ----- PortBackend -----
    std::uint8_t ReadRegister(std::uint16_t address) override;
    void WriteRegister(std::uint16_t address, std::uint8_t value) override;
    // "COM1".."COM4" can be claimed (handle 1..4) once until released; "COM5".."COM8" and
    // anything else: NoSuchDevice; a held port: Busy.
    int Claim(const char* deviceName, PortError* error) override;
    bool IsSerialPort(int handle) override;  // true for a handle that is held
    void Release(int handle) override;
    bool GrantRegisterAccess(std::uint16_t base, PortError* error) override;  // always granted

    struct Hardware;  // the controllers and the bus, in simulator.cpp

  private:
    std::int64_t Tick();  // the time of one register access (advances virtual time)
    // Real time: the wait of a line status read that repeats the ones before it.
    void AwaitStatusChange(int uart);

    const TimeMode mode_;
    const std::int64_t accessCostNs_;
    const std::chrono::steady_clock::time_point origin_;
    std::atomic<std::int64_t> virtualNs_{0};
    std::atomic<bool> clockInstalled_{false};
    std::unique_ptr<Hardware> hw_;
};

}  // namespace zebbo::sim
