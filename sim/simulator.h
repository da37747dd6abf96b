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
// What the hardware does, each part in its own file (each header lists where its model
// departs from the data sheets):
// - sim/uart_16550.h: a controller (one per COM port): its registers, its transmitter's bit
//   timing and its receiver's start detection, sampling, framing error, break and
//   resynchronisation;
// - sim/adapter.h: the passive adapter on COM1, joining the transmit line to the bus and the
//   bus to the receive line, with its delays and its power;
// - sim/one_wire_bus.h: the bus as a wired-AND of its drivers, the cable's rise, a short to
//   ground and noise spikes, and the fault switches;
// - sim/devices.h: the devices behind the buttons and their protocol (presence, reset, ROM
//   command, Search ROM);
// - sim/master_timing.h: the master's timing judged against the devices' data sheets
//   (Counters().violations);
// - this file: the machine, with its ports, buttons, fault switches and clock.
// The adapter (COM1 only) is powered while modem control has both DTR and RTS set and
// loop-back off; COM2..COM4 have no adapter: nothing comes back.
//
// The whole runs as one model in time: the transmitter's edges reach the bus through the
// adapter, the bus is what every driver on it makes of it, the devices react to its edges
// and to how long it stays low, and the receiver samples the bus (through the adapter) at
// its own moments. Nothing is worked out per character: a presence pulse begun near the end
// of one character runs on into the next or into idle time, and a device plugged in between
// characters sends a presence pulse the receiver takes as a character of its own.
//
// How strict it is: by default every device answers at comfortable values in the middle of
// its data sheet's ranges, the cable rises at once, the adapter switches without delay and
// no contact bounces. The switches below move each of these to where real parts and
// installations can be.
//
// Threads: every member may be called from any thread at any time. Register access is
// serialised inside. A button moves its device's contact at the moment it is pressed or let
// go (by the machine's clock); a short to ground lifts at the moment it is switched off. The
// fault switches are atomic and otherwise act on the next character or slot that meets them
// (see Fault in sim/one_wire_bus.h).
//
// Waiting: in real time, a line status read that repeats a line status read waits until
// the status can have changed (the end of the character on the line, or of the echo on its
// way), sleeping for most of that time; a button, a fault switch or another thread's
// register access ends the wait early, and no read waits more than 2 ms, so a poll still
// sees its deadline. It then answers what the controller shows at
// that moment, as an immediate read at that moment would. The first status read after any
// other access answers at once, and so does the first that finds nothing on its way (a wait for
// an idle transmitter is followed by a look at the receiver). Virtual time never waits: the
// same reads move its clock to the moment the status can change instead, or a millisecond on
// when nothing is on its way.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "bus/port_backend.h"
#include "sim/devices.h"
#include "sim/one_wire_bus.h"
#include "state/program_state.h"

namespace zebbo::sim {

// The program's simulated device set: entries 0..19 are the devices of the twenty teams of
// examples/config.txt (entry k belongs to button k+1), a mix of DS2401 and DS1820; entries
// 20 and 21 are on no team (for learning and for the unknown-button case). All CRCs valid,
// all numbers fixed.
inline constexpr int kProgramDeviceCount = 22;
inline constexpr int kTeamDeviceCount = 20;
const std::array<RomId, kProgramDeviceCount>& ProgramDevices();
std::vector<RomId> ProgramDeviceList();  // the same as a vector, for the constructor

// ----- the machine -----

// Faults of one button, switched per device.
enum class ButtonFault : std::uint8_t {
    Stuck,         // held down from the switch on, whatever the hand does; up again when off
    Unlearned,     // the chip swapped for another (UnlearnedRom), which no button has learned
    Intermittent,  // while held, the contact opens for 60..90 ms every 80..200 ms
};

// The number of the chip that stands in for `rom` while its button is Unlearned: bit 7 of
// byte 6 turned, the CRC-8 made right again. Applied twice it gives `rom` back.
RomId UnlearnedRom(const RomId& rom);

enum class TimeMode {
    RealTime,  // the steady clock since construction
    Virtual,   // starts at 0; advances by the cost of each register access, by AdvanceTime,
               // and by the jump of a poll that repeats itself (below)
};

class SimulatedMachine final : public PortBackend {
  public:
    // Port table of the simulated PC.
    static constexpr std::array<std::uint16_t, 4> kBases{0x3F8, 0x2F8, 0x3E8, 0x2E8};
    static constexpr int kMaxDevices = OneWireBus::kMaxDevices;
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
    // Device k's button goes down (or up) at this moment of the machine's clock (at once if it
    // has passed), whatever the program is doing then; IsButtonHeld shows it from the call on.
    void PressButtonAt(int k, std::chrono::nanoseconds at);
    void SetButtonAt(int k, bool held, std::chrono::nanoseconds at);
    bool IsButtonHeld(int k) const;
    void ReleaseAllButtons();
    // Releases device k's button when that device next comes to ROM bit bitNumber (1..64) of
    // a search, before it sends that bit: a button let go in the middle of a search. One
    // shot; bitNumber 0 disarms.
    void ReleaseButtonDuringSearch(int k, int bitNumber);

    // ----- fault switches -----
    void SetButtonFault(int k, ButtonFault fault, bool on);
    bool ButtonFaultOn(int k, ButtonFault fault) const;
    void SetFault(Fault fault, bool on);
    bool FaultOn(Fault fault) const;
    void ClearFaults();
    void SetNoiseBit(int bitNumber);  // 1..64, default 9 (the first bit of the serial number)
    int NoiseBit() const;
    // Noise that strikes at random: each character on the bus meets a spike of 1 to 3 us at a
    // random moment with this chance (0 switches it off), drawn from the seed.
    void SetNoiseRate(double perCharacter, std::uint64_t seed = 1);
    // One spike, `after` from now, `length` long: a negative one pulls the bus low (on a high
    // bus a falling edge, which the devices take for a time slot), a positive one holds it high
    // (on a low bus its end is a falling edge).
    void Spike(std::chrono::nanoseconds after, std::chrono::nanoseconds length, bool positive);

    // ----- how strict the hardware is -----
    // Every device, present and future, answers with this timing.
    void SetDeviceTiming(const DeviceTiming& timing);
    // Device k (0-based) alone answers with this timing.
    void SetDeviceTiming(int k, const DeviceTiming& timing);
    // Each device answers with its own timing, drawn from the data-sheet ranges by the seed.
    void SeedDeviceTiming(std::uint64_t seed);
    // A long cable: after every release the bus reads low for this much longer (0: at once).
    void SetRiseTime(std::chrono::nanoseconds rise);
    // The adapter's switching delays (0 and 0 at first): the transmit line's rise reaches the
    // bus txToBus later (the pull-down transistor's storage time), the bus's rise reaches the
    // receiver busToRx later. Together with the rise time they must stay under the read slot's
    // margin of 4.34 us, or every slot reads 0.
    void SetAdapterDelay(std::chrono::nanoseconds txToBus, std::chrono::nanoseconds busToRx);
    // Contact bounce: from now on a pressed or released button connects and disconnects two to
    // six times more within `window` before it settles, drawn from the seed, and a device that
    // connects sends a presence pulse of its own. Off: a button changes cleanly between two
    // characters on the bus.
    void SetContactBounce(bool on, std::uint64_t seed = 1,
                          std::chrono::nanoseconds window = std::chrono::milliseconds(3));
    // How a chip meets the bus as its contact opens and closes (sim/bus_model.h; PowerCut at
    // first), each chip's figures drawn from the seed.
    void SetBusModel(BusModel model, std::uint64_t seed = 1);
    // The FIFO as the platform's driver left it (Linux leaves it on): writes FIFO control of
    // every controller.
    void SetFifo(bool on);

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
    void MoveButton(int k, bool held, std::optional<std::int64_t> at);
    int PortAt(std::uint16_t address, int* offset) const;
    // Real time: the wait of a line status read that repeats the ones before it.
    void AwaitStatusChange(int uart);
    // Virtual time: a line status read that repeats the ones before it moves the clock to the
    // moment the status can next change (the echo due, the character's end), or a millisecond
    // on when nothing is on its way, so a poll against a deadline costs a few reads.
    void SkipUnchangingTime(int uart);

    const TimeMode mode_;
    const std::int64_t accessCostNs_;
    const std::chrono::steady_clock::time_point origin_;
    std::atomic<std::int64_t> virtualNs_{0};
    std::atomic<bool> clockInstalled_{false};
    std::unique_ptr<Hardware> hw_;
};

}  // namespace zebbo::sim
