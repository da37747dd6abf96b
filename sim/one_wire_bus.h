// The 1-Wire bus on COM1's adapter, electrically: the adapter's pull-up and pull-down, the
// devices' pulls, a short to ground and noise spikes, joined as a wired-AND, and the cable's
// rise after every release. It keeps the time-ordered events of its side (the devices'
// timers, contact changes, spikes, the end of a rise) and tells the devices (sim/devices.h)
// of every edge; it judges the master's timing (sim/master_timing.h) on the way. What a contact
// opening or closing does to its chip is a model of its own (sim/bus_model.h).
//
// Everything here runs under the machine's hardware mutex, in time order, driven by the
// adapter (sim/adapter.h) as the controller catches up with a register access; the switches
// and the buttons' counters are atomic and may be read from any thread.
//
// Where the model departs from a real bus:
// - Levels are two: the bus reads low while anything pulls it and for the rise time after the
//   last release, high otherwise. A real cable's edges are curves and its devices' input
//   thresholds differ a little; the reflections of a long unterminated line are not modelled.
// - A spike is a switch of 1 to 3 us: a negative one pulls the bus low, a positive one holds
//   it high over whatever pulls (its end is then a falling edge); no rise time follows a
//   positive spike. Spikes strike only while a character is on the line (the chance is per
//   character), never in idle time between characters.
// - Without the adapter's power the bus is dead low and every device unpowered; the pull-up
//   comes back at once with the power.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

#include "sim/bus_model.h"
#include "sim/devices.h"
#include "sim/master_timing.h"

namespace zebbo::sim {

enum class Fault {
    // No controller at COM1's address: every read there gives 0xFF, writes are lost.
    NoController,
    // The adapter is not plugged in (or gives no echo): COM1 sends into the void, and the bus
    // and its devices have no power. Unplugged and plugged in again with the start bit of the
    // next character after the switch; the devices then get power as that character lets the
    // bus rise.
    NoEcho,
    // The bus is shorted to ground from the start bit of the next character after the switch
    // goes on, until the moment the switch goes off. The receiver takes that character as a
    // break (0x00, framing error and break in the line status); after a break it waits for the
    // line to go high again, so no further character arrives until the short lifts. The reset
    // that meets the short therefore gives code 3; later resets find no echo (code 5). When
    // the short lifts, the devices take the long low for a reset and answer with their
    // presence pulses, which the receiver takes as a character of its own.
    BusHeldLow,
    // Each reset character is disturbed: a glitch on the adapter's receive side holds the
    // receiver's input low over the last data bit and the stop bit (the devices do not see
    // it), so the echo differs from 0xF0 and carries a framing error; the receiver
    // resynchronises on the glitch and a further character (0xFF) arrives about one character
    // time later. The reset gives code 2.
    DisturbedReset,
    // Bit noise during the search: the participating devices' bit number NoiseBit() (1..64)
    // comes through inverted in every pass (the devices follow the inverted value), so each
    // pass ends with a number whose CRC-8 is wrong.
    BitNoise,
    // Resets answered, slots not: the adapter echoes reset characters (with the devices'
    // presence) but holds its receive side idle through every other character; the devices
    // still see the slots. Every slot times out.
    SlotsUnanswered,
};
inline constexpr int kFaultCount = 6;

// Counts of what crossed COM1's bus, for tests and benchmarks.
struct BusCounters {
    std::uint64_t characters = 0;  // characters transmitted on COM1
    std::uint64_t resets = 0;      // lows of the master's that were 1-Wire reset pulses
    std::uint64_t timeSlots = 0;   // and the others
    TimingViolations violations;   // where the master's timing left the data sheets
};

class OneWireBus final : private DeviceHost {
  public:
    static constexpr int kMaxDevices = 64;

    OneWireBus();

    // ----- devices (under the hardware mutex, except the atomics) -----
    int AddDevice(const RomId& rom);  // its index, or -1 when full
    int DeviceCount() const { return deviceCount_.load(std::memory_order_acquire); }
    Device& DeviceAt(int k) { return devices_[k]; }
    const Device& DeviceAt(int k) const { return devices_[k]; }
    // Device k's button went down (held) or up at time `now`: its contact follows at once,
    // and with bounce on opens and closes a few times more over the next milliseconds before
    // it settles. Replaces whatever the contact still had to come.
    void MoveContact(int k, bool held, std::int64_t now);
    // An intermittent contact (Device::intermittent) closed at t with its button held: draws
    // its next drop.
    void ScheduleDrop(Device& d, std::int64_t t);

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
    // The intermittent contact (Device::intermittent): while its button is held it opens for
    // kDropShortest..kDropLongest, kDropGapShortest..kDropGapLongest after it last closed. A
    // shorter drop is gone before the search has given up on the device (its passes go on
    // while the bus is empty), and no scan misses it.
    static constexpr std::int64_t kDropGapShortest = 80'000'000;
    static constexpr std::int64_t kDropGapLongest = 200'000'000;
    static constexpr std::int64_t kDropShortest = 60'000'000;
    static constexpr std::int64_t kDropLongest = 90'000'000;
    SeededRandom dropRandom{7};
    // How a chip meets the bus as its contact opens and closes (sim/bus_model.h); under the
    // hardware mutex. SetBusModel draws each chip's figures.
    BusModel model = BusModel::PowerCut;
    SeededRandom modelRandom{11};
    void SetBusModel(BusModel m, std::uint64_t seed);
    std::uint64_t characters = 0;  // counted by the adapter

    BusCounters Counters() const;

    // ----- what drives the bus, in time order (under the hardware mutex) -----
    // The adapter's pull-up: the bus has power (DTR and RTS set, the adapter plugged in).
    void SetPowered(std::int64_t t, bool on);
    // The adapter's pull-down, as it reaches the bus.
    void DriveMaster(std::int64_t t, bool low);
    // The short to ground comes or goes at t (Short at once, ScheduleShort when the bus's
    // events reach t).
    void Short(std::int64_t t, bool on);
    void ScheduleShort(std::int64_t t, bool on);
    bool Shorted() const { return short_; }
    // A noise spike over a character that starts at `from` and lasts `length`, with the chance
    // set by noiseRate.
    void NoiseOver(std::int64_t from, std::int64_t length);
    void ScheduleSpike(std::int64_t from, std::int64_t length, bool positive);

    // The earliest event still to come on the bus; kForever when none.
    std::int64_t NextEvent();
    // Runs that event.
    void RunNext();
    // The bus level now (after the events run so far): what the devices and the adapter's
    // receive side see.
    bool High() const { return high_; }
    bool Powered() const { return powered_; }

  private:
    enum class Kind : std::uint8_t { Timer, Contact, Settled, SpikeStart, SpikeEnd, Short };
    struct Event {
        std::int64_t time;
        int priority;  // at the same time: level changes first, then the devices' samples
        std::uint64_t seq;
        Kind kind;
        int device;
        std::uint32_t generation;
        std::uint8_t arg;
    };
    struct Later {
        bool operator()(const Event& a, const Event& b) const;
    };
    void Push(Event e);
    bool Stale(const Event& e) const;
    void Run(const Event& e);

    // DeviceHost
    bool BusHigh() const override { return high_; }
    void Pull(Device& d, bool low, std::int64_t t) override;
    void Schedule(Device& d, DeviceTimer timer, std::int64_t t) override;
    bool BitToSend(const Device& d) const override;
    void LetGo(Device& d, std::int64_t t) override;

    // Works out the level after an input changed at t and tells the devices of an edge.
    void Changed(std::int64_t t);
    bool PulledLow() const;
    void Contact(Device& d, bool connected, std::int64_t t);
    // The ride-through model (sim/ride_through.cpp): whether a closing contact found its chip
    // still powered (it rode through), and the opening that starts the ride.
    bool RodeThrough(Device& d, std::int64_t t);
    void RideOpen(Device& d, std::int64_t t);
    // The charging dip (sim/charging_dip.cpp) of a contact closing at t.
    void ChargingDip(std::int64_t t);

    std::array<Device, kMaxDevices> devices_{};
    std::atomic<int> deviceCount_{0};
    std::array<std::atomic<bool>, kFaultCount> faults_{};
    std::vector<Event> events_;  // a heap, earliest on top
    std::uint64_t seq_ = 0;

    bool powered_ = false;
    bool master_ = false;
    bool short_ = false;
    int devicePulls_ = 0;
    int lowSpikes_ = 0;
    int highSpikes_ = 0;
    bool pulledLow_ = true;  // anything pulls, or no power
    bool settling_ = false;  // released, rising
    std::uint32_t settleGeneration_ = 0;
    bool high_ = false;
    bool masterJudged_ = false;  // the master's current low was seen by the judge

    MasterTimingJudge judge_;
};

}  // namespace zebbo::sim
