// The 1-Wire devices behind the push buttons (DS2401 serial-number chips and DS1820
// temperature sensors): their ROM numbers, how each one times its answers, and the protocol
// state machine each one runs on the bus's edges.
//
// How the devices follow their data sheets:
// - A device gets power when its contact is closed on a powered bus that is high (it charges
//   its parasite supply from the pull-up), and then announces itself with a presence pulse:
//   tPDH after power, tPDL long, as after a reset. The contact may close at any moment: a
//   clean press, a bouncing contact, a device plugged in mid-search.
// - A low of 480 us or more (tRSTL) is a reset: on the bus's rise every powered device waits
//   its tPDH and pulls the bus low for its tPDL, then waits for a ROM command.
// - Every other falling edge starts a time slot. A device reading the slot samples the bus at
//   its sample point; a device sending a 0 pulls the bus low from the edge for its 0-bit hold
//   time. While its slot is under way (until its sample point and the end of its hold) a
//   device takes no further edge as a slot; while it waits for or sends its presence pulse it
//   takes none either.
// - After the reset the device reads eight slots as its ROM command, least significant bit
//   first. Search ROM (0xF0): per ROM bit it sends the bit, then its complement, then reads
//   the master's direction; a device whose bit differs drops out until the next reset. Read
//   ROM (0x33, sim/read_rom.cpp): the device sends its 64 bits in the next 64 read slots,
//   least significant first; with several devices on the bus their 0s pull together, and the
//   master reads the wired-AND of their numbers. After the 64th bit, and after any other
//   command, it waits for the next reset.
//
// Where the model departs from the data sheets:
// - Only Search ROM and Read ROM are understood. Match ROM, Skip ROM, the DS1820's function
//   commands (temperature conversion, scratchpad) and its alarm search are taken as "another
//   command": the device waits for the next reset.
// - Standard speed only: no overdrive, and no strong pull-up (the DS1820's conversion).
// - Each device's timing is four fixed figures (below); a real part's oscillator drifts a
//   little with temperature and supply, and its sample point and its 0-bit hold move
//   together. The DS1820 is taken as parasite-powered, like the DS2401.
// - After power comes the device behaves as after a reset: presence pulse, then a ROM
//   command. The data sheets say only that a device sends a presence pulse when it is
//   connected.
// - A device keeps its state through any low; one that has power never loses it on a long
//   low (a real part's parasite supply runs down after some milliseconds, and it then answers
//   the rise with a presence pulse, which a long low does here as a reset anyway).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

#include "sim/sim_time.h"
#include "state/program_state.h"

namespace zebbo::sim {

inline constexpr std::uint8_t kFamilyDs2401 = 0x01;  // serial-number chip
inline constexpr std::uint8_t kFamilyDs1820 = 0x10;  // temperature sensor

// Dallas 1-Wire CRC-8 (x^8 + x^5 + x^4 + 1, least significant bit first, start 0) over n
// bytes. Over a whole valid ROM number it gives 0.
std::uint8_t DallasCrc8(const std::uint8_t* data, std::size_t n);

// A valid ROM number: family code, the 48-bit serial number (bytes 1..6, least significant
// byte first) and the CRC-8 over both in byte 7.
RomId MakeRom(std::uint8_t family, std::uint64_t serial);

inline constexpr std::int64_t kResetMinLow = 480 * kMicrosecond;  // tRSTL

// How one device times its side of the bus, in nanoseconds. The DS2401 and DS1820 data sheets
// allow each figure a range (kDataSheet...); a part may sit anywhere inside it, and where it
// sits varies from part to part.
struct DeviceTiming {
    std::int64_t presenceDelay = 30 * kMicrosecond;    // bus rise to presence pulse
    std::int64_t presenceLength = 120 * kMicrosecond;  // presence pulse
    std::int64_t samplePoint = 30 * kMicrosecond;      // falling edge to the device's sample
    std::int64_t zeroHold = 45 * kMicrosecond;         // falling edge to release of a 0 it sends
};

struct TimingRange {
    std::int64_t low;
    std::int64_t high;
};
// tPDH, tPDL: the presence pulse.
inline constexpr TimingRange kDataSheetPresenceDelay{15 * kMicrosecond, 60 * kMicrosecond};
inline constexpr TimingRange kDataSheetPresenceLength{60 * kMicrosecond, 240 * kMicrosecond};
// The window in which a device samples a write slot, and how long a 0 it sends in a read
// slot stays valid (tRDV 15 us at least, released before the 60 us slot ends).
inline constexpr TimingRange kDataSheetSamplePoint{15 * kMicrosecond, 60 * kMicrosecond};
inline constexpr TimingRange kDataSheetZeroHold{15 * kMicrosecond, 60 * kMicrosecond};

// The adapter's receiver takes the reset echo at 9600 baud: it samples the bus in the middle
// of each bit, so after the reset's release it looks 52.08 us later and then every 104.17 us
// (the figures below are the simulator's, in whole nanoseconds).
inline constexpr std::int64_t kResetBitTime = 104'166;
inline constexpr std::int64_t kResetFirstPresenceSample = kResetBitTime / 2;
inline constexpr std::int64_t kResetSecondPresenceSample =
    kResetFirstPresenceSample + kResetBitTime;
// The read slot's margin: its first data sample comes half a bit at 115200 baud after the
// start bit's end. A cable and adapter that let go later than that read every slot as 0.
inline constexpr std::int64_t kReadSlotMargin = 4'340;

// True when the reset cannot see this device's presence pulse: the pulse starts after the
// receiver's first sample and is over (the bus reading high again) by its second. lateRelease:
// how much later than the reset character's end the device sees the bus rise (the cable's
// rise and the adapter's delay in letting go), which moves the samples earlier as seen from
// the device.
bool PresenceUnseenByReset(const DeviceTiming& t, std::int64_t lateRelease);

// A timing drawn from the data-sheet ranges, the same for the same seed and device index.
// A draw whose presence pulse the reset cannot see on any cable and adapter that still read
// slots (a late release up to kReadSlotMargin) is drawn again, so every seed gives devices
// the program finds; that corner has tests of its own with timings set by hand.
DeviceTiming SeededTiming(std::uint64_t seed, int device);

// A small deterministic generator (splitmix64), so a seed gives the same run on every
// standard library.
class SeededRandom {
  public:
    explicit SeededRandom(std::uint64_t seed = 0) : state_(seed) {}
    std::uint64_t Next();
    // Uniform in [low, high].
    std::int64_t Between(std::int64_t low, std::int64_t high);
    // True with probability p.
    bool Chance(double p);

  private:
    std::uint64_t state_;
};

// The timers a device sets itself.
enum class DeviceTimer : std::uint8_t { PresenceStart, PresenceEnd, Release, Sample };

struct Device;

// What a device reaches of the bus it sits on (implemented by OneWireBus).
class DeviceHost {
  public:
    // The bus level now, as the device's input sees it.
    virtual bool BusHigh() const = 0;
    // The device starts or stops pulling the bus low at time t.
    virtual void Pull(Device& d, bool low, std::int64_t t) = 0;
    // Calls the device back at time t (timers set before the device's latest reset, power
    // loss or disconnection are dropped).
    virtual void Schedule(Device& d, DeviceTimer timer, std::int64_t t) = 0;
    // The ROM bit the device sends: its own, or inverted by the bit-noise switch.
    virtual bool BitToSend(const Device& d) const = 0;
    // The device's contact opens at time t (a button let go during a search).
    virtual void LetGo(Device& d, std::int64_t t) = 0;

  protected:
    ~DeviceHost() = default;
};

enum class DeviceState : std::uint8_t {
    Unpowered,
    Idle,      // waits for a reset
    Presence,  // after a reset or power: waits, then sends the presence pulse
    Command,   // reads the ROM command
    Search,    // Search ROM
    ReadRom,   // Read ROM: sends its number, one bit a slot
};

struct Device {
    RomId rom{};
    DeviceTiming timing{};
    int index = 0;
    // Odd while the button is down; every press and release moves it on. Changed under the
    // machine's hardware mutex, read from any thread.
    std::atomic<std::uint32_t> button{0};
    // The ROM bit (1..64) at which a search lets the button go; 0 for none. Any thread.
    std::atomic<int> releaseAtBit{0};

    // Bus side, under the machine's hardware mutex.
    // Faults of this button (SimulatedMachine::SetButtonFault): held down whatever the hand
    // does; a contact that opens for a moment now and then while held (no new drop is drawn
    // before dropsFrom); the chip swapped for one that no button has learned.
    bool stuck = false;
    bool intermittent = false;
    std::int64_t dropsFrom = 0;
    bool unlearned = false;
    bool connected = false;
    std::uint32_t contactGeneration = 0;  // moves on when the contact's future is redrawn
    std::uint32_t timerGeneration = 0;    // moves on when the device's timers are void
    DeviceState state = DeviceState::Unpowered;
    bool pulling = false;
    std::int64_t lowSince = -1;  // the falling edge the latest low began with; -1 none seen
    bool sampleDue = false;      // a slot under way: its sample
    bool releaseDue = false;     // and its 0's release
    int commandBits = 0;
    std::uint8_t command = 0;
    int romBit = 0;  // 0..63
    int phase = 0;   // 0 send bit, 1 send complement, 2 read direction
    // The ride-through model (sim/bus_model.h): when the contact last opened on a powered chip
    // (-1: it is closed, or the chip lost its power), and how long its capacitor holds.
    std::int64_t openedAt = -1;
    std::int64_t holdUp = 0;

    bool RomBit(int n) const { return ((rom[n / 8] >> (n % 8)) & 1) != 0; }
    bool Powered() const { return state != DeviceState::Unpowered; }

    // ----- the state machine, driven by the bus -----
    // The device gets power at time t (contact closed on a high, powered bus).
    void PowerOn(std::int64_t t, DeviceHost& host);
    // It loses power (contact open, adapter unpowered): it forgets everything.
    void PowerOff(std::int64_t t, DeviceHost& host);
    void OnFall(std::int64_t t, DeviceHost& host);
    void OnRise(std::int64_t t, DeviceHost& host);
    void OnTimer(DeviceTimer timer, std::int64_t t, DeviceHost& host);
    // The ride-through model (sim/ride_through.cpp): the contact opens at t on a powered chip,
    // which keeps its state but lets go of the bus and loses the slot under way; it closes
    // again within the hold-up time.
    void RideOpen(std::int64_t t, DeviceHost& host);
    void RideClose(std::int64_t t, DeviceHost& host);

  private:
    void StartPresence(std::int64_t from, DeviceHost& host);
    void StartSlot(std::int64_t t, DeviceHost& host);
    void EndSlot(bool sampledHigh, DeviceHost& host);
    void StopPulling(std::int64_t t, DeviceHost& host);
    // Read ROM (sim/read_rom.cpp): the slot's bit, and the slot's end.
    void StartReadRomSlot(std::int64_t t, DeviceHost& host);
    void EndReadRomSlot();
};

inline constexpr std::uint8_t kSearchRomCommand = 0xF0;
inline constexpr std::uint8_t kReadRomCommand = 0x33;

}  // namespace zebbo::sim
