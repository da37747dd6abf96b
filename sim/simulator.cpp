// The simulated PC: four serial controllers, the passive adapter on COM1 and its 1-Wire bus.
//
// The controllers are evaluated lazily: every register access first brings the controller up
// to the access's time (characters that have left the shift register, echoes that have
// arrived), then performs the access. A character's whole effect on the bus is worked out
// when it starts: the transmit waveform, the 1-Wire events it forms (reset or time slot),
// what each device drives in answer, and what the receiver samples from the wired-AND of all
// of it. The receiver's characters are then queued with the times at which they complete.
#include "sim/simulator.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <limits>
#include <mutex>

#include "bus/line_wait.h"
#include "state/seams.h"

namespace zebbo::sim {
namespace {

// Register offsets and bits of the 8250/16550.
constexpr int kRegData = 0;     // receive buffer / transmit holding; divisor low with DLAB
constexpr int kRegIer = 1;      // interrupt enable; divisor high with DLAB
constexpr int kRegIirFcr = 2;   // interrupt identification (read) / FIFO control (write)
constexpr int kRegLcr = 3;      // line control
constexpr int kRegMcr = 4;      // modem control
constexpr int kRegLsr = 5;      // line status
constexpr int kRegMsr = 6;      // modem status
constexpr int kRegScratch = 7;  // scratch

constexpr std::uint8_t kLcrDlab = 0x80;
constexpr std::uint8_t kLcrBreak = 0x40;
constexpr std::uint8_t kLcrStickParity = 0x20;
constexpr std::uint8_t kLcrEvenParity = 0x10;
constexpr std::uint8_t kLcrParity = 0x08;
constexpr std::uint8_t kLcrTwoStop = 0x04;

constexpr std::uint8_t kMcrDtr = 0x01;
constexpr std::uint8_t kMcrRts = 0x02;
constexpr std::uint8_t kMcrOut1 = 0x04;
constexpr std::uint8_t kMcrOut2 = 0x08;
constexpr std::uint8_t kMcrLoop = 0x10;

constexpr std::uint8_t kLsrDataReady = 0x01;
constexpr std::uint8_t kLsrOverrun = 0x02;
constexpr std::uint8_t kLsrParityError = 0x04;
constexpr std::uint8_t kLsrFramingError = 0x08;
constexpr std::uint8_t kLsrBreak = 0x10;
constexpr std::uint8_t kLsrThrEmpty = 0x20;
constexpr std::uint8_t kLsrTxEmpty = 0x40;
constexpr std::uint8_t kLsrClearOnRead =
    kLsrOverrun | kLsrParityError | kLsrFramingError | kLsrBreak;

constexpr std::int64_t kUs = 1000;
constexpr std::int64_t kForever = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kBaseClockHz = 115200;
// The longest a status read waits in real time: longer than a reset character (1.04 ms),
// short beside the bus layer's 100 ms deadlines, so a poll still sees its deadline pass in
// time.
constexpr std::int64_t kLongestStatusWait = 2'000'000;

// 1-Wire timing of the simulated devices (DS2401/DS1820 data sheets give ranges; these are
// typical values well inside them).
constexpr std::int64_t kResetMinLow = 480 * kUs;    // shortest low pulse taken as a reset
constexpr std::int64_t kPresenceDelay = 30 * kUs;   // bus rise to presence pulse
constexpr std::int64_t kPresenceEnd = 150 * kUs;    // bus rise to end of presence pulse
constexpr std::int64_t kDeviceSampleAt = 30 * kUs;  // falling edge to a device's sample
constexpr std::int64_t kDeviceZeroHold = 45 * kUs;  // how long a device holds a 0 bit low

constexpr std::uint8_t kSearchRomCommand = 0xF0;

struct Interval {
    std::int64_t from;  // relative to the character's start
    std::int64_t to;    // exclusive; kForever for a line that stays low
};

// The shape of one character on the line at the controller's settings.
struct Frame {
    std::int64_t divisor = 1;
    int dataBits = 8;
    bool parity = false;
    int stopHalfBits = 2;           // 2, 3 (1.5 stop bits) or 4
    std::array<bool, 13> levels{};  // start, data, parity, first stop: high = true
    int slots = 0;                  // entries used in levels (start .. first stop)
    bool forcedLow = false;         // break control
    std::uint8_t lcr = 0;

    // The parity bit the line control asks for, given the number of 1 data bits.
    bool ParityBit(int ones) const {
        if (lcr & kLcrStickParity) return (lcr & kLcrEvenParity) == 0;
        if (lcr & kLcrEvenParity) return (ones % 2) != 0;
        return (ones % 2) == 0;
    }

    // Start of half-bit h, in nanoseconds from the start bit's falling edge.
    std::int64_t HalfBit(std::int64_t h) const {
        return h * divisor * 1'000'000'000 / (2 * kBaseClockHz);
    }
    std::int64_t BitStart(int k) const { return HalfBit(2 * k); }
    std::int64_t BitMiddle(int k) const { return HalfBit(2 * k + 1); }
    std::int64_t Length() const { return HalfBit(2 * (slots - 1) + stopHalfBits); }
};

Frame MakeFrame(std::uint8_t lcr, std::uint16_t divisorLatch, std::uint8_t value) {
    Frame f;
    f.lcr = lcr;
    f.divisor = divisorLatch == 0 ? 65536 : divisorLatch;
    f.dataBits = 5 + (lcr & 0x03);
    f.parity = (lcr & kLcrParity) != 0;
    f.stopHalfBits = (lcr & kLcrTwoStop) ? (f.dataBits == 5 ? 3 : 4) : 2;
    f.forcedLow = (lcr & kLcrBreak) != 0;
    int n = 0;
    f.levels[n++] = false;  // start bit
    int ones = 0;
    for (int b = 0; b < f.dataBits; ++b) {
        const bool bit = ((value >> b) & 1) != 0;
        ones += bit;
        f.levels[n++] = bit;
    }
    if (f.parity) f.levels[n++] = f.ParityBit(ones);
    f.levels[n++] = true;  // stop
    f.slots = n;
    if (f.forcedLow) std::fill(f.levels.begin(), f.levels.begin() + n, false);
    return f;
}

enum class DeviceState { Idle, Command, Search };

struct Device {
    RomId rom{};
    // Odd while the button is down; every press and release moves it on, so the bus can tell
    // that a device was disconnected in between even if the button is down again.
    std::atomic<std::uint32_t> button{0};
    std::atomic<int> releaseAtBit{0};
    // Bus side, under the hardware mutex.
    std::uint32_t seenButton = 0;
    DeviceState state = DeviceState::Idle;
    int commandBits = 0;
    std::uint8_t command = 0;
    int romBit = 0;  // 0..63
    int phase = 0;   // 0 send bit, 1 send complement, 2 read direction

    bool RomBit(int index) const { return ((rom[index / 8] >> (index % 8)) & 1) != 0; }
};

struct RxEvent {
    std::int64_t time;
    std::uint8_t value;
    std::uint8_t errors;
};

}  // namespace

struct SimulatedMachine::Hardware {
    struct Uart {
        bool hasAdapter = false;
        std::uint8_t rbr = 0, ier = 0, lcr = 0, mcr = 0, scratch = 0, fcr = 0;
        std::uint16_t divisor = 12;
        std::uint8_t errors = 0;
        bool dataReady = false;
        bool thrFull = false;
        std::uint8_t thr = 0;
        bool shiftBusy = false;
        std::int64_t shiftEnd = 0;
        std::deque<RxEvent> pending;
        bool lineHeld = false;        // the BusHeldLow short is on the line
        bool waitingForMark = false;  // receiver saw a break and waits for the line to rise
        int statusReads = 0;          // line status reads since the latest other access
    };

    std::mutex mutex;
    std::array<Uart, 4> uarts{};
    std::array<Device, kMaxDevices> devices{};
    std::atomic<int> deviceCount{0};
    std::array<std::atomic<bool>, 6> faults{};
    std::atomic<int> noiseBit{9};
    std::array<std::atomic<bool>, 4> claimed{};
    BusCounters counters;  // under mutex
    // The latest access time seen; accesses from several threads are taken in lock order,
    // so the controller's time never runs backwards.
    std::int64_t lastAccess = 0;

    std::int64_t Monotonic(std::int64_t now) {
        lastAccess = std::max(lastAccess, now);
        return lastAccess;
    }
    // Scratch buffers of one character, kept to avoid allocating per character.
    std::vector<Interval> pulls;

    // Status reads waiting in real time, and what ends their wait early: a button, a fault
    // switch or a register write from another thread.
    std::mutex wakeMutex;
    std::condition_variable wakeSignal;
    std::atomic<std::uint64_t> wakeGeneration{0};
    std::atomic<int> sleepers{0};
    SleepMargin margin;

    void Wake() {
        wakeGeneration.fetch_add(1);
        if (sleepers.load() == 0) return;
        { std::lock_guard lock(wakeMutex); }
        wakeSignal.notify_all();
    }
    // The next time the controller's status changes by itself; kForever when it will not.
    static std::int64_t NextChange(const Uart& u) {
        const std::int64_t rxAt = u.pending.empty() ? kForever : u.pending.front().time;
        return std::min(rxAt, u.shiftBusy ? u.shiftEnd : kForever);
    }

    bool Fault(sim::Fault f) const {
        return faults[static_cast<int>(f)].load(std::memory_order_acquire);
    }

    void Advance(Uart& u, std::int64_t now);
    void StartCharacter(Uart& u, bool onBus, std::uint8_t value, std::int64_t t0);
    void BusCharacter(Uart& u, const Frame& frame, std::int64_t t0);
    void Receive(Uart& u, const Frame& frame, std::int64_t t0);
    bool LineHigh(const Frame& frame, std::int64_t t) const;
    void DevicesIdle();
    bool LetGo(Device& d);
    std::uint8_t Read(Uart& u, bool onBus, int offset, std::int64_t now);
    void Write(Uart& u, bool onBus, int offset, std::uint8_t value, std::int64_t now);
};

void SimulatedMachine::Hardware::Advance(Uart& u, std::int64_t now) {
    for (;;) {
        const std::int64_t rxAt = u.pending.empty() ? kForever : u.pending.front().time;
        const std::int64_t txAt = u.shiftBusy ? u.shiftEnd : kForever;
        if (std::min(rxAt, txAt) > now) return;
        if (rxAt <= txAt) {
            const RxEvent e = u.pending.front();
            u.pending.pop_front();
            if (u.dataReady) u.errors |= kLsrOverrun;  // the unread character is lost
            u.rbr = e.value;
            u.dataReady = true;
            u.errors |= e.errors;
        } else {
            u.shiftBusy = false;
            if (u.thrFull) {
                u.thrFull = false;
                StartCharacter(u, &u == &uarts[0], u.thr, txAt);
            }
        }
    }
}

void SimulatedMachine::Hardware::DevicesIdle() {
    const int n = deviceCount.load(std::memory_order_acquire);
    for (int k = 0; k < n; ++k) devices[k].state = DeviceState::Idle;
}

void SimulatedMachine::Hardware::StartCharacter(Uart& u, bool onBus, std::uint8_t value,
                                                std::int64_t t0) {
    const Frame frame = MakeFrame(u.lcr, u.divisor, value);
    u.shiftBusy = true;
    u.shiftEnd = t0 + frame.Length();
    if (u.mcr & kMcrLoop) {  // internal loop-back: the character itself, nothing on the line
        u.pending.push_back({u.shiftEnd, value, 0});
        return;
    }
    if (!onBus) return;  // no adapter: the character goes nowhere
    ++counters.characters;
    const bool powered = (u.mcr & (kMcrDtr | kMcrRts)) == (kMcrDtr | kMcrRts);
    if (!powered || Fault(Fault::NoEcho)) {
        DevicesIdle();  // an unpowered (or unplugged) adapter leaves the devices unpowered too
        return;
    }
    BusCharacter(u, frame, t0);
}

bool SimulatedMachine::Hardware::LineHigh(const Frame& frame, std::int64_t t) const {
    if (t >= 0 && t < frame.Length()) {
        int k = 0;
        while (k + 1 < frame.slots && frame.BitStart(k + 1) <= t) ++k;
        if (!frame.levels[k]) return false;
    }
    for (const Interval& i : pulls)
        if (t >= i.from && t < i.to) return false;
    return true;
}

void SimulatedMachine::Hardware::BusCharacter(Uart& u, const Frame& frame, std::int64_t t0) {
    pulls.clear();
    const int n = deviceCount.load(std::memory_order_acquire);

    // Buttons: a device whose button moved since the last character lost its power.
    for (int k = 0; k < n; ++k) {
        Device& d = devices[k];
        const std::uint32_t b = d.button.load(std::memory_order_acquire);
        if (b != d.seenButton) {
            d.seenButton = b;
            d.state = DeviceState::Idle;
        }
    }
    auto present = [](const Device& d) { return (d.seenButton & 1) != 0; };

    // The short to ground begins with the first character after the switch went on.
    const bool held = Fault(Fault::BusHeldLow);
    if (!held) {
        u.lineHeld = false;
        u.waitingForMark = false;
    } else if (!u.lineHeld) {
        u.lineHeld = true;
    }
    if (u.lineHeld) {
        pulls.push_back({0, kForever});
        DevicesIdle();
    }

    // The master's low pulses, each one 1-Wire event.
    std::array<Interval, 8> lows{};
    int lowCount = 0;
    for (int k = 0; k < frame.slots && lowCount < static_cast<int>(lows.size()); ++k) {
        if (frame.levels[k]) continue;
        const std::int64_t from = frame.BitStart(k);
        while (k + 1 < frame.slots && !frame.levels[k + 1]) ++k;
        const std::int64_t to = k + 1 < frame.slots ? frame.BitStart(k + 1) : frame.Length();
        lows[lowCount++] = {from, to};
    }

    const bool noise = Fault(Fault::BitNoise);
    const int noiseIndex = std::clamp(noiseBit.load(std::memory_order_relaxed), 1, 64) - 1;
    auto bitFor = [&](const Device& d) {
        const bool bit = d.RomBit(d.romBit);
        return noise && d.romBit == noiseIndex ? !bit : bit;
    };

    bool reset = false;
    for (int e = 0; e < lowCount; ++e) {
        const Interval low = lows[e];
        if (low.to - low.from >= kResetMinLow) {
            reset = true;
            ++counters.resets;
            if (u.lineHeld) continue;
            for (int k = 0; k < n; ++k) {
                Device& d = devices[k];
                if (!present(d)) continue;
                d.state = DeviceState::Command;
                d.commandBits = 0;
                d.command = 0;
                pulls.push_back({low.to + kPresenceDelay, low.to + kPresenceEnd});
            }
            if (Fault(Fault::DisturbedReset)) {
                // A glitch over the last data bit and the stop bit.
                const int stop = frame.slots - 1;
                pulls.push_back(
                    {frame.BitStart(stop - 1), frame.BitMiddle(stop) + frame.HalfBit(1) / 2});
            }
            continue;
        }
        ++counters.timeSlots;
        if (u.lineHeld) continue;
        // Devices that send drive the bus first; then the devices that read sample it.
        for (int k = 0; k < n; ++k) {
            Device& d = devices[k];
            if (!present(d) || d.state != DeviceState::Search || d.phase == 2) continue;
            if (d.phase == 0 && LetGo(d)) continue;
            const bool bit = bitFor(d);
            const bool send = d.phase == 0 ? bit : !bit;
            if (!send) pulls.push_back({low.from, low.from + kDeviceZeroHold});
        }
        const bool sampled = LineHigh(frame, low.from + kDeviceSampleAt);
        for (int k = 0; k < n; ++k) {
            Device& d = devices[k];
            if (!present(d)) continue;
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
    if (!reset && Fault(Fault::SlotsUnanswered)) return;
    Receive(u, frame, t0);
}

bool SimulatedMachine::Hardware::LetGo(Device& d) {
    int armed = d.releaseAtBit.load(std::memory_order_acquire);
    if (armed != d.romBit + 1 || !d.releaseAtBit.compare_exchange_strong(armed, 0)) return false;
    std::uint32_t b = d.button.load(std::memory_order_acquire);
    while ((b & 1) != 0 && !d.button.compare_exchange_weak(b, b + 1)) {
    }
    d.seenButton = d.button.load(std::memory_order_acquire);
    d.state = DeviceState::Idle;
    return true;
}

void SimulatedMachine::Hardware::Receive(Uart& u, const Frame& frame, std::int64_t t0) {
    if (u.waitingForMark) return;
    const int stop = frame.slots - 1;
    std::int64_t start = 0;
    // A framing error without a break makes the receiver take the low stop bit for the next
    // start bit; the bound only guards against a line that never settles.
    for (int chars = 0; chars < 4; ++chars) {
        if (LineHigh(frame, start + frame.BitMiddle(0))) return;  // a glitch, not a start bit
        std::uint8_t value = 0;
        bool allLow = true;
        int ones = 0;
        for (int b = 0; b < frame.dataBits; ++b) {
            const bool high = LineHigh(frame, start + frame.BitMiddle(1 + b));
            if (high) value = static_cast<std::uint8_t>(value | (1u << b));
            allLow = allLow && !high;
            ones += high;
        }
        std::uint8_t errors = 0;
        if (frame.parity) {
            const bool high = LineHigh(frame, start + frame.BitMiddle(1 + frame.dataBits));
            allLow = allLow && !high;
            if (high != frame.ParityBit(ones)) errors |= kLsrParityError;
        }
        const bool stopHigh = LineHigh(frame, start + frame.BitMiddle(stop));
        if (!stopHigh) errors |= kLsrFramingError;
        if (allLow && !stopHigh) {
            errors |= kLsrBreak;
            value = 0;
        }
        const RxEvent event{t0 + start + frame.Length(), value, errors};
        u.pending.insert(
            std::upper_bound(u.pending.begin(), u.pending.end(), event,
                             [](const RxEvent& a, const RxEvent& b) { return a.time < b.time; }),
            event);
        if (stopHigh) return;
        if (errors & kLsrBreak) {
            // After a break the receiver waits for the line to rise before it looks for a
            // start bit again.
            if (u.lineHeld) u.waitingForMark = true;
            return;
        }
        start += frame.BitMiddle(stop) - frame.HalfBit(1);
    }
}

std::uint8_t SimulatedMachine::Hardware::Read(Uart& u, bool onBus, int offset, std::int64_t now) {
    (void)onBus;
    Advance(u, now);
    u.statusReads = offset == kRegLsr ? u.statusReads + 1 : 0;
    const bool dlab = (u.lcr & kLcrDlab) != 0;
    switch (offset) {
        case kRegData:
            if (dlab) return static_cast<std::uint8_t>(u.divisor & 0xFF);
            u.dataReady = false;
            return u.rbr;
        case kRegIer:
            if (dlab) return static_cast<std::uint8_t>(u.divisor >> 8);
            return u.ier;
        case kRegIirFcr: {
            std::uint8_t id = 0x01;  // nothing pending
            if ((u.ier & 0x01) && u.dataReady)
                id = 0x04;
            else if ((u.ier & 0x02) && !u.thrFull)
                id = 0x02;
            if (u.fcr & 0x01) id |= 0xC0;
            return id;
        }
        case kRegLcr:
            return u.lcr;
        case kRegMcr:
            return u.mcr;
        case kRegLsr: {
            std::uint8_t v = u.errors;
            if (u.dataReady) v |= kLsrDataReady;
            if (!u.thrFull) v |= kLsrThrEmpty;
            if (!u.thrFull && !u.shiftBusy) v |= kLsrTxEmpty;
            u.errors = static_cast<std::uint8_t>(u.errors & ~kLsrClearOnRead);
            return v;
        }
        case kRegMsr:
            if (u.mcr & kMcrLoop) {
                std::uint8_t v = 0;
                if (u.mcr & kMcrRts) v |= 0x10;
                if (u.mcr & kMcrDtr) v |= 0x20;
                if (u.mcr & kMcrOut1) v |= 0x40;
                if (u.mcr & kMcrOut2) v |= 0x80;
                return v;
            }
            return 0;  // the passive adapter drives no handshake line
        default:
            return u.scratch;
    }
}

void SimulatedMachine::Hardware::Write(Uart& u, bool onBus, int offset, std::uint8_t value,
                                       std::int64_t now) {
    Advance(u, now);
    u.statusReads = 0;
    const bool dlab = (u.lcr & kLcrDlab) != 0;
    switch (offset) {
        case kRegData:
            if (dlab) {
                u.divisor = static_cast<std::uint16_t>((u.divisor & 0xFF00) | value);
            } else if (!u.shiftBusy && !u.thrFull) {
                StartCharacter(u, onBus, value, now);
            } else {
                u.thr = value;  // a character still waiting in the holding register is lost
                u.thrFull = true;
            }
            break;
        case kRegIer:
            if (dlab)
                u.divisor = static_cast<std::uint16_t>((u.divisor & 0x00FF) | (value << 8));
            else
                u.ier = value & 0x0F;
            break;
        case kRegIirFcr:
            u.fcr = value;
            if (value & 0x02) u.dataReady = false;  // receiver reset
            break;
        case kRegLcr:
            u.lcr = value;
            break;
        case kRegMcr:
            u.mcr = value & 0x1F;
            if (onBus && (u.mcr & (kMcrDtr | kMcrRts)) != (kMcrDtr | kMcrRts)) DevicesIdle();
            break;
        case kRegScratch:
            u.scratch = value;
            break;
        default:  // line status and modem status: factory test only
            break;
    }
}

// ----- the machine -----

SimulatedMachine::SimulatedMachine(TimeMode mode, std::vector<RomId> devices,
                                   std::chrono::nanoseconds accessCost)
    : mode_(mode),
      accessCostNs_(accessCost.count()),
      origin_(std::chrono::steady_clock::now()),
      hw_(std::make_unique<Hardware>()) {
    hw_->uarts[0].hasAdapter = true;
    hw_->pulls.reserve(kMaxDevices + 8);
    for (const RomId& rom : devices) AddDevice(rom);
}

SimulatedMachine::~SimulatedMachine() {
    if (clockInstalled_.load()) SetMicrosecondClock({});
}

int SimulatedMachine::AddDevice(const RomId& rom) {
    std::lock_guard lock(hw_->mutex);
    const int k = hw_->deviceCount.load(std::memory_order_relaxed);
    if (k >= kMaxDevices) return -1;
    hw_->devices[k].rom = rom;
    hw_->deviceCount.store(k + 1, std::memory_order_release);
    return k;
}

int SimulatedMachine::DeviceCount() const {
    return hw_->deviceCount.load(std::memory_order_acquire);
}

RomId SimulatedMachine::DeviceRom(int k) const {
    std::lock_guard lock(hw_->mutex);
    if (k < 0 || k >= DeviceCount()) return RomId{};
    return hw_->devices[k].rom;
}

void SimulatedMachine::SetButton(int k, bool held) {
    if (k < 0 || k >= DeviceCount()) return;
    auto& button = hw_->devices[k].button;
    std::uint32_t b = button.load(std::memory_order_acquire);
    while (((b & 1) != 0) != held &&
           !button.compare_exchange_weak(b, b + 1, std::memory_order_acq_rel)) {
    }
    hw_->Wake();
}

void SimulatedMachine::PressButton(int k) {
    SetButton(k, true);
}
void SimulatedMachine::ReleaseButton(int k) {
    SetButton(k, false);
}

bool SimulatedMachine::IsButtonHeld(int k) const {
    if (k < 0 || k >= DeviceCount()) return false;
    return (hw_->devices[k].button.load(std::memory_order_acquire) & 1) != 0;
}

void SimulatedMachine::ReleaseAllButtons() {
    for (int k = 0; k < DeviceCount(); ++k) SetButton(k, false);
}

void SimulatedMachine::ReleaseButtonDuringSearch(int k, int bitNumber) {
    if (k < 0 || k >= DeviceCount()) return;
    hw_->devices[k].releaseAtBit.store(std::clamp(bitNumber, 0, 64), std::memory_order_release);
}

void SimulatedMachine::SetFault(Fault fault, bool on) {
    hw_->faults[static_cast<int>(fault)].store(on, std::memory_order_release);
    hw_->Wake();
}

bool SimulatedMachine::FaultOn(Fault fault) const {
    return hw_->Fault(fault);
}

void SimulatedMachine::ClearFaults() {
    for (auto& f : hw_->faults) f.store(false, std::memory_order_release);
    hw_->Wake();
}

void SimulatedMachine::SetNoiseBit(int bitNumber) {
    hw_->noiseBit.store(std::clamp(bitNumber, 1, 64), std::memory_order_release);
}

int SimulatedMachine::NoiseBit() const {
    return hw_->noiseBit.load(std::memory_order_acquire);
}

std::int64_t SimulatedMachine::NowNanoseconds() const {
    if (mode_ == TimeMode::Virtual) return virtualNs_.load(std::memory_order_acquire);
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() -
                                                                origin_)
        .count();
}

std::int32_t SimulatedMachine::Milliseconds() const {
    // Wraps like a 32-bit tick counter.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(NowNanoseconds() / 1'000'000));
}

void SimulatedMachine::AdvanceTime(std::chrono::nanoseconds amount) {
    if (mode_ == TimeMode::Virtual && amount.count() > 0)
        virtualNs_.fetch_add(amount.count(), std::memory_order_acq_rel);
}

void SimulatedMachine::InstallProgramClock() {
    clockInstalled_.store(true);
    SetMicrosecondClock([this] { return NowNanoseconds() / 1000; });
}

std::int64_t SimulatedMachine::Tick() {
    if (mode_ == TimeMode::Virtual)
        return virtualNs_.fetch_add(accessCostNs_, std::memory_order_acq_rel) + accessCostNs_;
    return NowNanoseconds();
}

bool SimulatedMachine::IsClaimed(const char* deviceName) const {
    for (int i = 0; i < 4; ++i) {
        char name[8];
        std::snprintf(name, sizeof name, "COM%d", i + 1);
        if (std::strcmp(name, deviceName) == 0) return hw_->claimed[i].load();
    }
    return false;
}

BusCounters SimulatedMachine::Counters() const {
    std::lock_guard lock(hw_->mutex);
    return hw_->counters;
}

namespace {
int UartAt(std::uint16_t address, int* offset) {
    for (int i = 0; i < 4; ++i) {
        const std::uint16_t base = SimulatedMachine::kBases[i];
        if (address >= base && address < base + 8) {
            *offset = address - base;
            return i;
        }
    }
    return -1;
}
}  // namespace

std::uint8_t SimulatedMachine::ReadRegister(std::uint16_t address) {
    int offset = 0;
    const int i = UartAt(address, &offset);
    if (mode_ == TimeMode::RealTime && offset == kRegLsr && i >= 0) AwaitStatusChange(i);
    const std::int64_t now = Tick();
    if (i < 0 || (i == 0 && hw_->Fault(Fault::NoController))) return 0xFF;
    std::lock_guard lock(hw_->mutex);
    return hw_->Read(hw_->uarts[i], i == 0, offset, hw_->Monotonic(now));
}

void SimulatedMachine::WriteRegister(std::uint16_t address, std::uint8_t value) {
    const std::int64_t now = Tick();
    int offset = 0;
    const int i = UartAt(address, &offset);
    if (i < 0 || (i == 0 && hw_->Fault(Fault::NoController))) return;
    {
        std::lock_guard lock(hw_->mutex);
        hw_->Write(hw_->uarts[i], i == 0, offset, value, hw_->Monotonic(now));
    }
    hw_->Wake();
}

void SimulatedMachine::AwaitStatusChange(int i) {
    if (i == 0 && hw_->Fault(Fault::NoController)) return;
    const std::uint64_t generation = hw_->wakeGeneration.load();
    std::int64_t now;
    std::int64_t next;
    {
        std::lock_guard lock(hw_->mutex);
        Hardware::Uart& u = hw_->uarts[i];
        // Only a poll waits: the first status read after any other access answers at
        // once, as the controller would, and so does the second when nothing is on its way
        // (a wait for an idle transmitter is followed by a look at the receiver).
        if (u.statusReads == 0) return;
        now = hw_->Monotonic(NowNanoseconds());
        hw_->Advance(u, now);
        next = Hardware::NextChange(u);
        if (next == kForever && u.statusReads < 2) return;
    }
    auto woken = [&] { return hw_->wakeGeneration.load() != generation; };
    auto sleepUntil = [&](std::chrono::steady_clock::time_point until) {
        UseFineTimerSlack();
        hw_->sleepers.fetch_add(1);
        bool early;
        {
            std::unique_lock lock(hw_->wakeMutex);
            early = hw_->wakeSignal.wait_until(lock, until, woken);
        }
        hw_->sleepers.fetch_sub(1);
        return !early;
    };
    if (next - now > kLongestStatusWait) {
        // Nothing on its way, or not for a long time: sleep a while and let the caller look
        // at its deadline.
        sleepUntil(origin_ + std::chrono::nanoseconds(now + kLongestStatusWait));
        return;
    }
    const auto end = origin_ + std::chrono::nanoseconds(next);
    if (const auto aim = hw_->margin.Aim(std::chrono::steady_clock::now(), end)) {
        if (!sleepUntil(*aim)) return;
        hw_->margin.Record(*aim, std::chrono::steady_clock::now());
    }
    // The last stretch, and all of a slot character, is waited out on the clock alone.
    while (std::chrono::steady_clock::now() < end && !woken()) {
    }
}

int SimulatedMachine::Claim(const char* deviceName, PortError* error) {
    auto fail = [&](PortError e) {
        if (error) *error = e;
        return -1;
    };
    if (deviceName == nullptr || std::strncmp(deviceName, "COM", 3) != 0 || deviceName[3] < '1' ||
        deviceName[3] > '8' || deviceName[4] != '\0')
        return fail(PortError::NoSuchDevice);
    const int n = deviceName[3] - '0';
    if (n > 4) return fail(PortError::NoSuchDevice);
    bool expected = false;
    if (!hw_->claimed[n - 1].compare_exchange_strong(expected, true)) return fail(PortError::Busy);
    if (error) *error = PortError::None;
    return n;
}

bool SimulatedMachine::IsSerialPort(int handle) {
    return handle >= 1 && handle <= 4 && hw_->claimed[handle - 1].load();
}

void SimulatedMachine::Release(int handle) {
    if (handle >= 1 && handle <= 4) hw_->claimed[handle - 1].store(false);
}

bool SimulatedMachine::GrantRegisterAccess(std::uint16_t, PortError* error) {
    if (error) *error = PortError::None;
    return true;
}

}  // namespace zebbo::sim
