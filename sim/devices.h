// The 1-Wire devices behind the push buttons: their ROM numbers and how each one times its
// answers on the bus. The bus (sim/one_wire_bus.h) runs their protocol.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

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

inline constexpr std::int64_t kMicrosecond = 1000;  // the simulator counts nanoseconds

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

// A timing drawn from the data-sheet ranges, the same for the same seed and device index.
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

enum class DeviceState { Idle, Command, Search };

// One contact change of a bouncing button, at an absolute time.
struct ContactChange {
    std::int64_t time;
    bool connected;
};

struct Device {
    RomId rom{};
    DeviceTiming timing{};
    // Odd while the button is down; every press and release moves it on, so the bus can tell
    // that a device was disconnected in between even if the button is down again.
    std::atomic<std::uint32_t> button{0};
    std::atomic<int> releaseAtBit{0};
    // Bus side, under the machine's hardware mutex.
    std::uint32_t seenButton = 0;
    bool connected = false;
    std::vector<ContactChange> contacts;  // bouncing: changes still to come, in time order
    DeviceState state = DeviceState::Idle;
    int commandBits = 0;
    std::uint8_t command = 0;
    int romBit = 0;  // 0..63
    int phase = 0;   // 0 send bit, 1 send complement, 2 read direction

    bool RomBit(int index) const { return ((rom[index / 8] >> (index % 8)) & 1) != 0; }
};

}  // namespace zebbo::sim
