// The 1-Wire bus on COM1's adapter and the devices on it: who is connected (buttons, contact
// bounce), what each device drives in answer to the master's pulses, and what the cable and
// the faults add. Called by the line (sim/line.h) once per character, under the machine's
// hardware mutex; the switches are atomic and may be set from any thread.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <limits>
#include <vector>

#include "sim/devices.h"
#include "sim/line.h"

namespace zebbo::sim {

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
inline constexpr int kFaultCount = 6;

// Counts of what crossed COM1's bus, for tests and benchmarks.
struct BusCounters {
    std::uint64_t characters = 0;  // characters transmitted on COM1
    std::uint64_t resets = 0;      // of which were 1-Wire reset pulses
    std::uint64_t timeSlots = 0;   // of which were time slots
};

inline constexpr std::int64_t kForever = std::numeric_limits<std::int64_t>::max();

class OneWireBus {
  public:
    static constexpr int kMaxDevices = 64;

    OneWireBus();

    // ----- devices (under the hardware mutex, except the atomics) -----
    int AddDevice(const RomId& rom);  // its index, or -1 when full
    int DeviceCount() const { return deviceCount_.load(std::memory_order_acquire); }
    Device& DeviceAt(int k) { return devices_[k]; }
    const Device& DeviceAt(int k) const { return devices_[k]; }
    // A button moved at time `now`: with bounce on, the contact opens and closes a few times
    // over the next milliseconds before it settles. Under the hardware mutex.
    void ScheduleBounce(int k, bool held, std::int64_t now);
    void AllIdle();

    // ----- switches -----
    void SetFault(Fault f, bool on) {
        faults_[static_cast<int>(f)].store(on, std::memory_order_release);
    }
    bool FaultOn(Fault f) const {
        return faults_[static_cast<int>(f)].load(std::memory_order_acquire);
    }
    std::atomic<int> noiseBit{9};
    // Under the hardware mutex:
    void PinTiming(const DeviceTiming& t);
    void SeedTiming(std::uint64_t seed);
    std::int64_t riseTime = 0;  // ns for the bus to rise after every release
    double noiseRate = 0.0;     // chance per character of a noise spike
    SeededRandom noise{1};
    bool bounce = false;
    std::int64_t bounceWindow = 3'000'000;  // ns within which a contact settles
    SeededRandom bounceRandom{1};

    BusCounters counters;  // under the hardware mutex

    // ----- one character (under the hardware mutex) -----
    // Works out what the devices and faults do while w is on the line from t0 on. Returns false
    // when the adapter leaves the character unanswered.
    bool Drive(const Waveform& w, std::int64_t t0);
    // The bus level at t (ns from the character's start) after Drive: high only when neither
    // the master nor anything on the bus has held it low within the rise time before.
    bool High(std::int64_t t) const;
    bool ShortedToGround() const { return lineHeld_; }
    void ReleaseShort() { lineHeld_ = false; }

  private:
    struct Interval {
        std::int64_t from;
        std::int64_t to;  // exclusive; kForever for a line that stays low
    };
    void Pull(std::int64_t from, std::int64_t to);
    bool LetGo(Device& d);
    void Connect(Device& d, std::int64_t t0, std::int64_t end);

    std::array<Device, kMaxDevices> devices_{};
    std::atomic<int> deviceCount_{0};
    std::array<std::atomic<bool>, kFaultCount> faults_{};
    std::vector<Interval> pulls_;
    bool lineHeld_ = false;
};

}  // namespace zebbo::sim
