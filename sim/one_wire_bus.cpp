// The devices' side of the 1-Wire protocol. A low pulse of 480 us or more is a reset, which
// every connected device answers with a presence pulse; a shorter one is a time slot, which a
// device reading it samples at its sample point and a device sending a 0 holds low for its
// 0-bit hold time. Devices understand Search ROM (0xF0, eight write slots after the reset):
// per ROM bit they send the bit, then its complement, then read the direction; a device whose
// bit differs from the direction drops out until the next reset. Any other command makes them
// wait for the next reset.
#include "sim/one_wire_bus.h"

#include <algorithm>

namespace zebbo::sim {
namespace {

constexpr std::int64_t kResetMinLow = 480 * kMicrosecond;  // shortest low taken as a reset
constexpr std::uint8_t kSearchRomCommand = 0xF0;
// A noise spike: a few microseconds, as a motor or a relay on the mains induces.
constexpr std::int64_t kSpikeShortest = 1 * kMicrosecond;
constexpr std::int64_t kSpikeLongest = 3 * kMicrosecond;

}  // namespace

OneWireBus::OneWireBus() {
    pulls_.reserve(kMaxDevices + 16);
}

int OneWireBus::AddDevice(const RomId& rom) {
    const int k = deviceCount_.load(std::memory_order_relaxed);
    if (k >= kMaxDevices) return -1;
    devices_[k].rom = rom;
    deviceCount_.store(k + 1, std::memory_order_release);
    return k;
}

void OneWireBus::AllIdle() {
    for (int k = 0; k < DeviceCount(); ++k) devices_[k].state = DeviceState::Idle;
}

void OneWireBus::PinTiming(const DeviceTiming& t) {
    for (auto& d : devices_) d.timing = t;
}

void OneWireBus::SeedTiming(std::uint64_t seed) {
    for (int k = 0; k < kMaxDevices; ++k) devices_[k].timing = SeededTiming(seed, k);
}

void OneWireBus::ScheduleBounce(int k, bool held, std::int64_t now) {
    Device& d = devices_[k];
    std::erase_if(d.contacts, [&](const ContactChange& c) { return c.time >= now; });
    // The contact closes (or opens) at once, then chatters an even number of times more
    // before it settles where the button is.
    const int chatter = 2 * static_cast<int>(bounceRandom.Between(1, 3));
    std::vector<std::int64_t> times;
    for (int i = 0; i < chatter; ++i) times.push_back(now + bounceRandom.Between(1, bounceWindow));
    std::sort(times.begin(), times.end());
    d.contacts.push_back({now, held});
    for (int i = 0; i < chatter; ++i) d.contacts.push_back({times[i], (i % 2 == 0) != held});
}

void OneWireBus::Pull(std::int64_t from, std::int64_t to) {
    // After a release the cable's capacitance charges through the pull-up: the bus reads low
    // for the rise time more.
    pulls_.push_back({from, to == kForever ? kForever : to + riseTime});
}

bool OneWireBus::High(std::int64_t t) const {
    for (const Interval& i : pulls_)
        if (t >= i.from && t < i.to) return false;
    return true;
}

void OneWireBus::Connect(Device& d, std::int64_t at, std::int64_t end) {
    // A device that gets power announces itself with a presence pulse, as after a reset.
    d.state = DeviceState::Idle;
    const std::int64_t from = at + d.timing.presenceDelay;
    if (from < end) Pull(from, from + d.timing.presenceLength);
}

bool OneWireBus::LetGo(Device& d) {
    int armed = d.releaseAtBit.load(std::memory_order_acquire);
    if (armed != d.romBit + 1 || !d.releaseAtBit.compare_exchange_strong(armed, 0)) return false;
    std::uint32_t b = d.button.load(std::memory_order_acquire);
    while ((b & 1) != 0 && !d.button.compare_exchange_weak(b, b + 1)) {
    }
    d.seenButton = d.button.load(std::memory_order_acquire);
    d.connected = false;
    d.contacts.clear();
    d.state = DeviceState::Idle;
    return true;
}

bool OneWireBus::Drive(const Waveform& w, std::int64_t t0) {
    pulls_.clear();
    const int n = DeviceCount();

    // Who is connected. A device that was disconnected in between lost its power and state.
    std::array<bool, kMaxDevices> takesPart{};
    for (int k = 0; k < n; ++k) {
        Device& d = devices_[k];
        const std::uint32_t b = d.button.load(std::memory_order_acquire);
        if (!bounce) {
            if (b != d.seenButton) {
                d.seenButton = b;
                d.connected = (b & 1) != 0;
                d.contacts.clear();
                d.state = DeviceState::Idle;
            }
            takesPart[k] = d.connected;
            continue;
        }
        if (d.contacts.empty() && b != d.seenButton) {  // moved before bounce was switched on
            d.connected = (b & 1) != 0;
            d.state = DeviceState::Idle;
        }
        d.seenButton = b;
        std::size_t used = 0;
        bool changedDuring = false;
        for (; used < d.contacts.size() && d.contacts[used].time < t0 + w.end; ++used) {
            const ContactChange c = d.contacts[used];
            if (c.connected == d.connected) continue;
            d.connected = c.connected;
            d.state = DeviceState::Idle;
            if (c.time > t0) changedDuring = true;
            if (c.connected) Connect(d, std::max<std::int64_t>(c.time - t0, 0), w.end);
        }
        d.contacts.erase(d.contacts.begin(), d.contacts.begin() + static_cast<long>(used));
        // A contact that changed while this character was on the line takes no part in it.
        takesPart[k] = d.connected && !changedDuring;
    }

    // The short to ground begins with the first character after the switch went on.
    if (!FaultOn(Fault::BusHeldLow)) {
        lineHeld_ = false;
    } else {
        lineHeld_ = true;
        Pull(0, kForever);
        AllIdle();
    }

    // The master's low pulses, each one 1-Wire event; the line is low during them too.
    std::array<Interval, 8> lows{};
    int lowCount = 0;
    for (int k = 0; k < w.count && lowCount < static_cast<int>(lows.size()); ++k) {
        if (w.bits[k].high) continue;
        const std::int64_t from = w.bits[k].from;
        while (k + 1 < w.count && !w.bits[k + 1].high) ++k;
        const std::int64_t to = k + 1 < w.count ? w.bits[k].to : w.end;
        lows[lowCount++] = {from, to};
        Pull(from, to);
    }

    if (noiseRate > 0 && noise.Chance(noiseRate)) {
        const std::int64_t at = noise.Between(0, w.end);
        Pull(at, at + noise.Between(kSpikeShortest, kSpikeLongest));
    }

    const bool noisyBit = FaultOn(Fault::BitNoise);
    const int noiseIndex = std::clamp(noiseBit.load(std::memory_order_relaxed), 1, 64) - 1;
    auto bitFor = [&](const Device& d) {
        const bool bit = d.RomBit(d.romBit);
        return noisyBit && d.romBit == noiseIndex ? !bit : bit;
    };

    bool reset = false;
    for (int e = 0; e < lowCount; ++e) {
        const Interval low = lows[e];
        if (low.to - low.from >= kResetMinLow) {
            reset = true;
            ++counters.resets;
            if (lineHeld_) continue;
            for (int k = 0; k < n; ++k) {
                Device& d = devices_[k];
                if (!takesPart[k]) continue;
                d.state = DeviceState::Command;
                d.commandBits = 0;
                d.command = 0;
                // The device sees the bus rise only once the cable has charged.
                const std::int64_t rise = low.to + riseTime;
                Pull(rise + d.timing.presenceDelay,
                     rise + d.timing.presenceDelay + d.timing.presenceLength);
            }
            if (FaultOn(Fault::DisturbedReset)) {
                // A glitch over the last data bit and the stop bit.
                const int stop = w.count - 1;
                pulls_.push_back({w.bits[stop - 1].from, w.Middle(stop) + w.bitTime / 4});
            }
            continue;
        }
        ++counters.timeSlots;
        if (lineHeld_) continue;
        // Devices that send drive the bus first; then the devices that read sample it.
        for (int k = 0; k < n; ++k) {
            Device& d = devices_[k];
            if (!takesPart[k] || d.state != DeviceState::Search || d.phase == 2) continue;
            if (d.phase == 0 && LetGo(d)) {
                takesPart[k] = false;
                continue;
            }
            const bool bit = bitFor(d);
            const bool send = d.phase == 0 ? bit : !bit;
            if (!send) Pull(low.from, low.from + d.timing.zeroHold);
        }
        for (int k = 0; k < n; ++k) {
            Device& d = devices_[k];
            if (!takesPart[k]) continue;
            const bool sampled = High(low.from + d.timing.samplePoint);
            if (d.state == DeviceState::Command) {
                if (sampled)
                    d.command = static_cast<std::uint8_t>(d.command | (1u << d.commandBits));
                if (++d.commandBits == 8) {
                    d.state =
                        d.command == kSearchRomCommand ? DeviceState::Search : DeviceState::Idle;
                    d.romBit = 0;
                    d.phase = 0;
                }
            } else if (d.state == DeviceState::Search) {
                if (d.phase < 2) {
                    ++d.phase;
                } else if (sampled != bitFor(d)) {
                    d.state = DeviceState::Idle;  // not our branch: out until the next reset
                } else {
                    d.phase = 0;
                    if (++d.romBit == 64) d.state = DeviceState::Idle;
                }
            }
        }
    }
    return reset || !FaultOn(Fault::SlotsUnanswered);
}

}  // namespace zebbo::sim
