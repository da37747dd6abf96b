// The simulated PC: its ports, the buttons, the fault switches and the clock. The parts it
// joins live in their own files (see sim/simulator.h).
#include "sim/simulator.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "bus/line_wait.h"
#include "bus/uart_registers.h"
#include "sim/adapter.h"
#include "sim/uart_16550.h"
#include "state/seams.h"

namespace zebbo::sim {
namespace {

constexpr std::size_t kPorts = SimulatedMachine::kBases.size();
// The longest a status read waits in real time: longer than a reset character (1.04 ms),
// short beside the bus layer's 100 ms deadlines, so a poll still sees its deadline pass in
// time.
constexpr std::int64_t kLongestStatusWait = 2'000'000;

}  // namespace

struct SimulatedMachine::Hardware {
    std::mutex mutex;
    OneWireBus bus;
    Adapter adapter{bus};
    std::array<SimulatedUart, kPorts> uarts{SimulatedUart(&adapter), SimulatedUart(),
                                            SimulatedUart(), SimulatedUart()};
    std::array<std::atomic<bool>, kPorts> claimed{};
    // Status reads in a row that found nothing on its way, per controller.
    std::array<int, kPorts> quietReads{};
    // Virtual time moved on by hand (AdvanceTime), and how far each controller's polls have
    // seen it: the first status read after such a move is a fresh look, not a poll.
    std::atomic<std::uint64_t> handAdvances{0};
    std::array<std::uint64_t, kPorts> seenAdvances{};
    // The latest access time seen; accesses from several threads are taken in lock order,
    // so the controller's time never runs backwards.
    std::int64_t lastAccess = 0;

    // After the status reads' first look: whether this read of controller i, brought up to
    // its time, goes on to wait (or jump) for the next change. A character on the line or on
    // its way to the receiver is something on its way; an event on the bus that may start one
    // is not, so the first read that finds only such events answers at once, like one that
    // finds nothing (a wait for an idle transmitter is followed by a look at the receiver).
    bool PollGoesOn(int i) {
        int& quiet = quietReads[static_cast<std::size_t>(i)];
        if (uarts[static_cast<std::size_t>(i)].CharacterUnderWay()) {
            quiet = 0;
            return true;
        }
        return ++quiet >= 2;
    }

    std::int64_t Monotonic(std::int64_t now) {
        lastAccess = std::max(lastAccess, now);
        return lastAccess;
    }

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
};

// ----- the machine -----

SimulatedMachine::SimulatedMachine(TimeMode mode, std::vector<RomId> devices,
                                   std::chrono::nanoseconds accessCost)
    : mode_(mode),
      accessCostNs_(accessCost.count()),
      origin_(std::chrono::steady_clock::now()),
      hw_(std::make_unique<Hardware>()) {
    for (const RomId& rom : devices) AddDevice(rom);
}

SimulatedMachine::~SimulatedMachine() {
    if (clockInstalled_.load()) SetMicrosecondClock({});
}

int SimulatedMachine::AddDevice(const RomId& rom) {
    std::lock_guard lock(hw_->mutex);
    return hw_->bus.AddDevice(rom);
}

int SimulatedMachine::DeviceCount() const {
    return hw_->bus.DeviceCount();
}

RomId SimulatedMachine::DeviceRom(int k) const {
    std::lock_guard lock(hw_->mutex);
    if (k < 0 || k >= DeviceCount()) return RomId{};
    return hw_->bus.DeviceAt(k).rom;
}

void SimulatedMachine::SetButton(int k, bool held) {
    MoveButton(k, held, std::nullopt);
}

void SimulatedMachine::PressButtonAt(int k, std::chrono::nanoseconds at) {
    MoveButton(k, true, at.count());
}

void SimulatedMachine::SetButtonAt(int k, bool held, std::chrono::nanoseconds at) {
    MoveButton(k, held, at.count());
}

void SimulatedMachine::MoveButton(int k, bool held, std::optional<std::int64_t> at) {
    if (k < 0 || k >= DeviceCount()) return;
    {
        // Under the mutex: the button's count and its contact move together, in the order the
        // buttons moved, also against a search that lets the button go.
        std::lock_guard lock(hw_->mutex);
        auto& button = hw_->bus.DeviceAt(k).button;
        const std::uint32_t b = button.load(std::memory_order_acquire);
        if (((b & 1) != 0) == held) return;
        if (!held && hw_->bus.DeviceAt(k).stuck) return;
        button.store(b + 1, std::memory_order_release);
        const std::int64_t now = hw_->Monotonic(NowNanoseconds());
        hw_->bus.MoveContact(k, held, std::max(now, at.value_or(now)));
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
    return (hw_->bus.DeviceAt(k).button.load(std::memory_order_acquire) & 1) != 0;
}

void SimulatedMachine::ReleaseAllButtons() {
    for (int k = 0; k < DeviceCount(); ++k) SetButton(k, false);
}

void SimulatedMachine::ReleaseButtonDuringSearch(int k, int bitNumber) {
    if (k < 0 || k >= DeviceCount()) return;
    hw_->bus.DeviceAt(k).releaseAtBit.store(std::clamp(bitNumber, 0, 64),
                                            std::memory_order_release);
}

RomId UnlearnedRom(const RomId& rom) {
    RomId other = rom;
    other[6] = static_cast<std::uint8_t>(other[6] ^ 0x80);
    other[7] = DallasCrc8(other.data(), 7);
    return other;
}

void SimulatedMachine::SetButtonFault(int k, ButtonFault fault, bool on) {
    if (k < 0 || k >= DeviceCount()) return;
    bool move = false;
    {
        std::lock_guard lock(hw_->mutex);
        Device& d = hw_->bus.DeviceAt(k);
        switch (fault) {
            case ButtonFault::Stuck:
                move = d.stuck != on;
                d.stuck = on;
                break;
            case ButtonFault::Unlearned:
                if (d.unlearned != on) d.rom = UnlearnedRom(d.rom);
                d.unlearned = on;
                break;
            case ButtonFault::Intermittent:
                d.intermittent = on;
                d.dropsFrom = 0;
                // A button already held starts dropping from now.
                if (on && d.connected) hw_->bus.ScheduleDrop(d, hw_->Monotonic(NowNanoseconds()));
                break;
        }
    }
    if (move) SetButton(k, on);
    hw_->Wake();
}

bool SimulatedMachine::ButtonFaultOn(int k, ButtonFault fault) const {
    if (k < 0 || k >= DeviceCount()) return false;
    std::lock_guard lock(hw_->mutex);
    const Device& d = hw_->bus.DeviceAt(k);
    switch (fault) {
        case ButtonFault::Stuck:
            return d.stuck;
        case ButtonFault::Unlearned:
            return d.unlearned;
        case ButtonFault::Intermittent:
            return d.intermittent;
    }
    return false;
}

void SimulatedMachine::SetFault(Fault fault, bool on) {
    hw_->bus.SetFault(fault, on);
    if (fault == Fault::BusHeldLow && !on) {
        // The short lifts at the moment it is switched off.
        std::lock_guard lock(hw_->mutex);
        hw_->bus.ScheduleShort(hw_->Monotonic(NowNanoseconds()), false);
    }
    hw_->Wake();
}

bool SimulatedMachine::FaultOn(Fault fault) const {
    return hw_->bus.FaultOn(fault);
}

void SimulatedMachine::ClearFaults() {
    for (int f = 0; f < kFaultCount; ++f)
        if (FaultOn(static_cast<Fault>(f))) SetFault(static_cast<Fault>(f), false);
}

void SimulatedMachine::SetNoiseBit(int bitNumber) {
    hw_->bus.noiseBit.store(std::clamp(bitNumber, 1, 64), std::memory_order_release);
}

void SimulatedMachine::SetNoiseRate(double perCharacter, std::uint64_t seed) {
    std::lock_guard lock(hw_->mutex);
    hw_->bus.noiseRate = std::clamp(perCharacter, 0.0, 1.0);
    hw_->bus.noise = SeededRandom(seed);
}

void SimulatedMachine::Spike(std::chrono::nanoseconds after, std::chrono::nanoseconds length,
                             bool positive) {
    {
        std::lock_guard lock(hw_->mutex);
        const std::int64_t at =
            hw_->Monotonic(NowNanoseconds()) + std::max<std::int64_t>(after.count(), 0);
        hw_->bus.ScheduleSpike(at, std::max<std::int64_t>(length.count(), 1), positive);
    }
    hw_->Wake();
}

void SimulatedMachine::SetDeviceTiming(const DeviceTiming& timing) {
    std::lock_guard lock(hw_->mutex);
    hw_->bus.PinTiming(timing);
}

void SimulatedMachine::SetDeviceTiming(int k, const DeviceTiming& timing) {
    if (k < 0 || k >= kMaxDevices) return;
    std::lock_guard lock(hw_->mutex);
    hw_->bus.DeviceAt(k).timing = timing;
}

void SimulatedMachine::SeedDeviceTiming(std::uint64_t seed) {
    std::lock_guard lock(hw_->mutex);
    hw_->bus.SeedTiming(seed);
}

void SimulatedMachine::SetRiseTime(std::chrono::nanoseconds rise) {
    std::lock_guard lock(hw_->mutex);
    hw_->bus.riseTime = std::max<std::int64_t>(rise.count(), 0);
}

void SimulatedMachine::SetAdapterDelay(std::chrono::nanoseconds txToBus,
                                       std::chrono::nanoseconds busToRx) {
    std::lock_guard lock(hw_->mutex);
    hw_->adapter.SetDelays(txToBus.count(), busToRx.count());
}

void SimulatedMachine::SetContactBounce(bool on, std::uint64_t seed,
                                        std::chrono::nanoseconds window) {
    std::lock_guard lock(hw_->mutex);
    hw_->bus.bounce = on;
    hw_->bus.bounceRandom = SeededRandom(seed);
    hw_->bus.bounceWindow = std::max<std::int64_t>(window.count(), 1);
}

void SimulatedMachine::SetBusModel(BusModel model, std::uint64_t seed) {
    std::lock_guard lock(hw_->mutex);
    hw_->bus.SetBusModel(model, seed);
}

void SimulatedMachine::SetFifo(bool on) {
    const std::int64_t now = Tick();
    std::lock_guard lock(hw_->mutex);
    for (SimulatedUart& u : hw_->uarts)
        u.Write(kRegFifoControl, on ? kFcrEnable : 0, hw_->Monotonic(now));
}

int SimulatedMachine::NoiseBit() const {
    return hw_->bus.noiseBit.load(std::memory_order_acquire);
}

std::int64_t SimulatedMachine::NowNanoseconds() const {
    if (mode_ == TimeMode::Virtual) return virtualNs_.load(std::memory_order_acquire);
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() -
                                                                origin_)
        .count();
}

std::int32_t SimulatedMachine::Milliseconds() const {
    // Wraps like a 32-bit tick counter.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(NowNanoseconds() / kMillisecond));
}

void SimulatedMachine::AdvanceTime(std::chrono::nanoseconds amount) {
    if (mode_ == TimeMode::Virtual && amount.count() > 0) {
        virtualNs_.fetch_add(amount.count(), std::memory_order_acq_rel);
        hw_->handAdvances.fetch_add(1, std::memory_order_acq_rel);
    }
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
    for (std::size_t i = 0; i < kPorts; ++i) {
        char name[8];
        std::snprintf(name, sizeof name, "COM%zu", i + 1);
        if (std::strcmp(name, deviceName) == 0) return hw_->claimed[i].load();
    }
    return false;
}

BusCounters SimulatedMachine::Counters() const {
    std::lock_guard lock(hw_->mutex);
    return hw_->bus.Counters();
}

int SimulatedMachine::PortAt(std::uint16_t address, int* offset) const {
    for (std::size_t i = 0; i < kPorts; ++i) {
        const std::uint16_t base = kBases[i];
        if (address >= base && address < base + kRegisterCount) {
            *offset = address - base;
            // Nothing answers at COM1's address without its controller.
            if (i == 0 && hw_->bus.FaultOn(Fault::NoController)) return -1;
            return static_cast<int>(i);
        }
    }
    return -1;
}

std::uint8_t SimulatedMachine::ReadRegister(std::uint16_t address) {
    int offset = 0;
    const int i = PortAt(address, &offset);
    if (offset == kRegLineStatus && i >= 0) {
        if (mode_ == TimeMode::RealTime)
            AwaitStatusChange(i);
        else
            SkipUnchangingTime(i);
    }
    const std::int64_t now = Tick();
    if (i < 0) return 0xFF;
    std::lock_guard lock(hw_->mutex);
    return hw_->uarts[i].Read(offset, hw_->Monotonic(now));
}

void SimulatedMachine::WriteRegister(std::uint16_t address, std::uint8_t value) {
    const std::int64_t now = Tick();
    int offset = 0;
    const int i = PortAt(address, &offset);
    if (i < 0) return;
    {
        std::lock_guard lock(hw_->mutex);
        hw_->uarts[i].Write(offset, value, hw_->Monotonic(now));
    }
    hw_->Wake();
}

void SimulatedMachine::SkipUnchangingTime(int i) {
    std::lock_guard lock(hw_->mutex);
    SimulatedUart& u = hw_->uarts[i];
    // The same reads as in real time answer at once: the first after any other access, and the
    // first that finds nothing on its way.
    int& quiet = hw_->quietReads[static_cast<std::size_t>(i)];
    std::uint64_t& seen = hw_->seenAdvances[static_cast<std::size_t>(i)];
    const std::uint64_t advances = hw_->handAdvances.load(std::memory_order_acquire);
    if (u.StatusReads() == 0 || seen != advances) {
        seen = advances;
        quiet = 0;
        return;
    }
    const std::int64_t now = hw_->Monotonic(virtualNs_.load(std::memory_order_acquire));
    u.Advance(now);
    // Only a poll moves on: a read that would answer something new answers it now.
    if (u.PeekLineStatus() != u.LastLineStatus()) return;
    std::int64_t next = u.NextChange();
    if (!hw_->PollGoesOn(i)) return;
    // Never past the program clock's next millisecond, so a poll against a deadline sees each
    // of its ticks and ends on the same one as without the jump.
    next = std::min(next, (now / kMillisecond + 1) * kMillisecond);
    // The read itself costs one access more, which lands it on the change.
    const std::int64_t target = next - accessCostNs_;
    std::int64_t v = virtualNs_.load(std::memory_order_acquire);
    while (v < target && !virtualNs_.compare_exchange_weak(v, target, std::memory_order_acq_rel)) {
    }
}

void SimulatedMachine::AwaitStatusChange(int i) {
    const std::uint64_t generation = hw_->wakeGeneration.load();
    std::int64_t now;
    std::int64_t next;
    {
        std::lock_guard lock(hw_->mutex);
        SimulatedUart& u = hw_->uarts[i];
        // Only a poll waits: the first status read after any other access answers at
        // once, as the controller would, and so does the first with nothing on its way (a
        // wait for an idle transmitter is followed by a look at the receiver).
        int& quiet = hw_->quietReads[static_cast<std::size_t>(i)];
        if (u.StatusReads() == 0) {
            quiet = 0;
            return;
        }
        now = hw_->Monotonic(NowNanoseconds());
        u.Advance(now);
        next = u.NextChange();
        if (!hw_->PollGoesOn(i)) return;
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
    if (n > static_cast<int>(kPorts)) return fail(PortError::NoSuchDevice);
    bool expected = false;
    if (!hw_->claimed[n - 1].compare_exchange_strong(expected, true)) return fail(PortError::Busy);
    if (error) *error = PortError::None;
    return n;
}

bool SimulatedMachine::IsSerialPort(int handle) {
    return handle >= 1 && handle <= static_cast<int>(kPorts) && hw_->claimed[handle - 1].load();
}

void SimulatedMachine::Release(int handle) {
    if (handle >= 1 && handle <= static_cast<int>(kPorts)) hw_->claimed[handle - 1].store(false);
}

bool SimulatedMachine::GrantRegisterAccess(std::uint16_t, PortError* error) {
    if (error) *error = PortError::None;
    return true;
}

}  // namespace zebbo::sim
