#include "sim/one_wire_bus.h"

#include <algorithm>

namespace zebbo::sim {
namespace {

// A noise spike: a few microseconds, as a motor or a relay on the mains induces.
constexpr std::int64_t kSpikeShortest = 1 * kMicrosecond;
constexpr std::int64_t kSpikeLongest = 3 * kMicrosecond;

}  // namespace

OneWireBus::OneWireBus() {
    events_.reserve(4 * kMaxDevices + 32);
    for (int k = 0; k < kMaxDevices; ++k) devices_[k].index = k;
}

int OneWireBus::AddDevice(const RomId& rom) {
    const int k = deviceCount_.load(std::memory_order_relaxed);
    if (k >= kMaxDevices) return -1;
    devices_[k].rom = rom;
    deviceCount_.store(k + 1, std::memory_order_release);
    return k;
}

void OneWireBus::PinTiming(const DeviceTiming& t) {
    for (auto& d : devices_) d.timing = t;
}

void OneWireBus::SeedTiming(std::uint64_t seed) {
    for (int k = 0; k < kMaxDevices; ++k) devices_[k].timing = SeededTiming(seed, k);
}

BusCounters OneWireBus::Counters() const {
    BusCounters c;
    c.characters = characters;
    c.resets = judge_.resets;
    c.timeSlots = judge_.timeSlots;
    c.violations = judge_.violations;
    return c;
}

// ----- events -----

bool OneWireBus::Later::operator()(const Event& a, const Event& b) const {
    if (a.time != b.time) return a.time > b.time;
    if (a.priority != b.priority) return a.priority > b.priority;
    return a.seq > b.seq;
}

void OneWireBus::Push(Event e) {
    e.seq = seq_++;
    events_.push_back(e);
    std::push_heap(events_.begin(), events_.end(), Later{});
}

bool OneWireBus::Stale(const Event& e) const {
    switch (e.kind) {
        case Kind::Timer:
            return e.generation != devices_[e.device].timerGeneration;
        case Kind::Contact:
            return e.generation != devices_[e.device].contactGeneration;
        case Kind::Settled:
            return e.generation != settleGeneration_;
        default:
            return false;
    }
}

std::int64_t OneWireBus::NextEvent() {
    while (!events_.empty() && Stale(events_.front())) {
        std::pop_heap(events_.begin(), events_.end(), Later{});
        events_.pop_back();
    }
    return events_.empty() ? kForever : events_.front().time;
}

void OneWireBus::RunNext() {
    if (NextEvent() == kForever) return;
    std::pop_heap(events_.begin(), events_.end(), Later{});
    const Event e = events_.back();
    events_.pop_back();
    Run(e);
}

void OneWireBus::Run(const Event& e) {
    switch (e.kind) {
        case Kind::Timer:
            devices_[e.device].OnTimer(static_cast<DeviceTimer>(e.arg), e.time, *this);
            break;
        case Kind::Contact:
            Contact(devices_[e.device], e.arg != 0, e.time);
            break;
        case Kind::Settled:
            settling_ = false;
            Changed(e.time);
            break;
        case Kind::SpikeStart:
            ++(e.arg != 0 ? highSpikes_ : lowSpikes_);
            Changed(e.time);
            break;
        case Kind::SpikeEnd:
            --(e.arg != 0 ? highSpikes_ : lowSpikes_);
            Changed(e.time);
            break;
        case Kind::Short:
            Short(e.time, e.arg != 0);
            break;
    }
}

// ----- the level -----

bool OneWireBus::PulledLow() const {
    return !powered_ || master_ || short_ || devicePulls_ > 0 || lowSpikes_ > 0;
}

void OneWireBus::Changed(std::int64_t t) {
    const bool pulled = PulledLow();
    if (pulled != pulledLow_) {
        pulledLow_ = pulled;
        ++settleGeneration_;
        // After a release the cable's capacitance charges through the pull-up: the bus reads
        // low for the rise time more.
        settling_ = !pulled && riseTime > 0;
        if (settling_) Push({t + riseTime, 0, 0, Kind::Settled, 0, settleGeneration_, 0});
    }
    // Two levels only: low while pulled and for the rise time after, high otherwise; a
    // positive spike wins over every pull.
    const bool high = powered_ && (highSpikes_ > 0 || (!pulledLow_ && !settling_));
    if (high == high_) return;
    high_ = high;
    const int n = DeviceCount();
    // A chip whose contact is open sees nothing of the bus (one riding through on its stored
    // charge included).
    if (!high) {
        for (int k = 0; k < n; ++k)
            if (devices_[k].connected) devices_[k].OnFall(t, *this);
        return;
    }
    judge_.BusRose(t);
    for (int k = 0; k < n; ++k) {
        Device& d = devices_[k];
        if (!d.connected) continue;
        if (d.Powered())
            d.OnRise(t, *this);
        else if (d.connected)
            d.PowerOn(t, *this);  // its parasite supply charges from the risen bus
    }
}

void OneWireBus::SetPowered(std::int64_t t, bool on) {
    if (on == powered_) return;
    powered_ = on;
    judge_.Forget();
    masterJudged_ = false;
    if (!on) {
        for (int k = 0; k < DeviceCount(); ++k) devices_[k].PowerOff(t, *this);
    } else if (!PulledLow()) {
        // The pull-up and the cable come up together with the power: no rise to wait for.
        pulledLow_ = false;
        settling_ = false;
        ++settleGeneration_;
    }
    Changed(t);
}

void OneWireBus::DriveMaster(std::int64_t t, bool low) {
    if (low == master_) return;
    if (powered_ && low) {
        judge_.MasterFell(t, high_);
        masterJudged_ = true;
    } else if (powered_ && masterJudged_) {
        judge_.MasterRose(t, riseTime);
        masterJudged_ = false;
    }
    master_ = low;
    Changed(t);
}

void OneWireBus::Short(std::int64_t t, bool on) {
    short_ = on;
    Changed(t);
}

void OneWireBus::ScheduleShort(std::int64_t t, bool on) {
    Push({t, 0, 0, Kind::Short, 0, 0, static_cast<std::uint8_t>(on)});
}

void OneWireBus::ScheduleSpike(std::int64_t from, std::int64_t length, bool positive) {
    const auto polarity = static_cast<std::uint8_t>(positive);
    Push({from, 0, 0, Kind::SpikeStart, 0, 0, polarity});
    Push({from + length, 0, 0, Kind::SpikeEnd, 0, 0, polarity});
}

void OneWireBus::NoiseOver(std::int64_t from, std::int64_t length) {
    // Drawn per character, at a moment within it: no spike strikes the idle time between
    // characters.
    if (noiseRate <= 0 || !noise.Chance(noiseRate)) return;
    const std::int64_t at = from + noise.Between(0, length);
    const std::int64_t spike = noise.Between(kSpikeShortest, kSpikeLongest);
    ScheduleSpike(at, spike, noise.Chance(0.5));
}

// ----- the devices' side -----

void OneWireBus::MoveContact(int k, bool held, std::int64_t now) {
    Device& d = devices_[k];
    ++d.contactGeneration;  // what the contact still had to come is void
    auto contact = [&](std::int64_t t, bool connected) {
        Push(
            {t, 0, 0, Kind::Contact, k, d.contactGeneration, static_cast<std::uint8_t>(connected)});
    };
    contact(now, held);
    if (!bounce) return;
    // The contact closes (or opens) at once, then chatters an even number of times more
    // before it settles where the button is.
    const int chatter = 2 * static_cast<int>(bounceRandom.Between(1, 3));
    std::vector<std::int64_t> times;
    for (int i = 0; i < chatter; ++i) times.push_back(now + bounceRandom.Between(1, bounceWindow));
    std::sort(times.begin(), times.end());
    for (int i = 0; i < chatter; ++i) contact(times[i], (i % 2 == 0) != held);
}

void OneWireBus::Contact(Device& d, bool connected, std::int64_t t) {
    if (connected == d.connected) return;
    d.connected = connected;
    if (!connected) {
        if (model == BusModel::RideThrough)
            RideOpen(d, t);
        else
            d.PowerOff(t, *this);
        return;
    }
    if (model == BusModel::RideThrough && RodeThrough(d, t)) {
        ScheduleDrop(d, t);
        return;
    }
    if (model == BusModel::ChargingDip) ChargingDip(t);
    if (high_) d.PowerOn(t, *this);  // otherwise at the bus's next rise
    ScheduleDrop(d, t);
}

void OneWireBus::SetBusModel(BusModel m, std::uint64_t seed) {
    model = m;
    modelRandom = SeededRandom(seed);
    for (Device& d : devices_) {
        d.holdUp = modelRandom.Between(kHoldUpShortest, kHoldUpLongest);
        d.openedAt = -1;
    }
}

void OneWireBus::ScheduleDrop(Device& d, std::int64_t t) {
    if (!d.intermittent || (d.button.load(std::memory_order_acquire) & 1) == 0 || t < d.dropsFrom)
        return;
    // The drop belongs to this closing of the contact: a release voids it.
    const std::int64_t at = t + dropRandom.Between(kDropGapShortest, kDropGapLongest);
    const std::int64_t length = dropRandom.Between(kDropShortest, kDropLongest);
    Push({at, 0, 0, Kind::Contact, d.index, d.contactGeneration, 0});
    Push({at + length, 0, 0, Kind::Contact, d.index, d.contactGeneration, 1});
    d.dropsFrom = at + length;
}

void OneWireBus::Pull(Device& d, bool low, std::int64_t t) {
    if (d.pulling == low) return;
    d.pulling = low;
    devicePulls_ += low ? 1 : -1;
    Changed(t);
}

void OneWireBus::Schedule(Device& d, DeviceTimer timer, std::int64_t t) {
    const int priority = timer == DeviceTimer::Sample ? 1 : 0;
    Push({t, priority, 0, Kind::Timer, d.index, d.timerGeneration,
          static_cast<std::uint8_t>(timer)});
}

bool OneWireBus::BitToSend(const Device& d) const {
    const bool bit = d.RomBit(d.romBit);
    if (!FaultOn(Fault::BitNoise)) return bit;
    const int noisy = std::clamp(noiseBit.load(std::memory_order_relaxed), 1, 64) - 1;
    return d.romBit == noisy ? !bit : bit;
}

void OneWireBus::LetGo(Device& d, std::int64_t t) {
    int armed = d.releaseAtBit.load(std::memory_order_acquire);
    if (armed == 0 || !d.releaseAtBit.compare_exchange_strong(armed, 0)) return;
    std::uint32_t b = d.button.load(std::memory_order_acquire);
    while ((b & 1) != 0 && !d.button.compare_exchange_weak(b, b + 1)) {
    }
    ++d.contactGeneration;
    d.connected = false;
    d.PowerOff(t, *this);
}

}  // namespace zebbo::sim
