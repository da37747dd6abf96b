// Shared test fixtures for the bus and the scanner: the simulated machine in virtual time
// wired in as the port backend and the program clock, and a backend wrapper that bends the
// bus in ways the simulator does not on its own.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "bus/one_wire.h"
#include "bus/port_backend.h"
#include "bus/rom_search.h"
#include "bus/uart_port.h"
#include "sim/simulator.h"
#include "state/program_state.h"
#include "tests/support/bus_order.h"
#include "tests/support/forwarding_backend.h"
#include "tests/support/scoped_seams.h"

namespace zebbo::testing {

inline constexpr std::uint16_t kCom1 = 0x3F8;

// A valid number with the given family and serial.
inline RomId Rom(std::uint8_t family, std::uint64_t serial) {
    return sim::MakeRom(family, serial);
}

// Forwards to the machine and can, on the way: replace the echo of every slot character,
// drop the echo of the next few reset characters, or of the first slot of the next few
// passes (a Search ROM command that times out), or hide the echo of one slot of the next pass
// while the devices still take part in it (a single read that times out).
class BentBus : public testing::ForwardingBackend {
  public:
    explicit BentBus(sim::SimulatedMachine& machine)
        : ForwardingBackend(machine), machine_(machine) {}

    // Every slot's echo, or (readSlotsOnly) only the search's read slots' (slots 9, 10, 12,
    // 13, ... after a reset: not the command's, not the directions').
    void ForceSlotEcho(std::optional<std::uint8_t> echo, bool readSlotsOnly = false) {
        std::lock_guard lock(mutex_);
        slotEcho_ = echo;
        readSlotsOnly_ = readSlotsOnly;
    }
    void LoseResetEchoes(int count) {
        std::lock_guard lock(mutex_);
        resetEchoesToLose_ = count;
    }
    void LoseCommandEchoes(int count) {
        std::lock_guard lock(mutex_);
        commandsToLose_ = count;
    }
    // Slot n (1..) after the next reset: 1..8 are the Search ROM command, then three per ROM
    // bit (bit, complement, direction). The line status never shows its echo.
    void HideSlotEcho(int n) {
        std::lock_guard lock(mutex_);
        slotToHide_ = n;
    }

    std::uint8_t ReadRegister(std::uint16_t address) override {
        const std::uint8_t value = machine_.ReadRegister(address);
        std::lock_guard lock(mutex_);
        if (address == kCom1 + kRegLineStatus && hiding_)
            return static_cast<std::uint8_t>(value & ~kLsrDataReady);
        if (address == kCom1 + kRegData && slotMode_ && lastSentSlot_ && slotEcho_ &&
            (!readSlotsOnly_ || (slotOfPass_ >= 9 && (slotOfPass_ - 9) % 3 != 2)))
            return *slotEcho_;
        return value;
    }
    void WriteRegister(std::uint16_t address, std::uint8_t value) override {
        {
            std::lock_guard lock(mutex_);
            if (address == kCom1 + kRegLineControl) {
                slotMode_ = value == kLcrSlot;
                divisorLatch_ = (value & 0x80) != 0;
            }
            if (address == kCom1 + kRegData && !divisorLatch_) {
                if (hiding_) {  // the hidden echo goes before the next character comes
                    hiding_ = false;
                    machine_.ReadRegister(kCom1 + kRegData);
                }
                if (slotMode_ && slotToHide_ > 0 && ++slotsOfPass_ == slotToHide_) {
                    slotToHide_ = 0;
                    hiding_ = true;
                }
                lastSentSlot_ = slotMode_;
                slotOfPass_ = slotMode_ ? slotOfPass_ + 1 : 0;
                if (!slotMode_) {  // a reset character
                    if (resetEchoesToLose_ > 0) {
                        --resetEchoesToLose_;
                        LoseEcho(true);
                    } else {
                        LoseEcho(false);
                    }
                    firstSlotOfPass_ = true;
                    slotsOfPass_ = 0;
                } else if (firstSlotOfPass_) {
                    firstSlotOfPass_ = false;
                    if (commandsToLose_ > 0) {
                        --commandsToLose_;
                        LoseEcho(true);
                    }
                }
            }
        }
        machine_.WriteRegister(address, value);
    }

  private:
    // Switches the machine's echo off, and back on only when this wrapper switched it off.
    void LoseEcho(bool lose) {
        if (lose || lostByUs_) machine_.SetFault(sim::Fault::NoEcho, lose);
        lostByUs_ = lose;
    }

    sim::SimulatedMachine& machine_;
    bool lostByUs_ = false;
    std::mutex mutex_;
    std::optional<std::uint8_t> slotEcho_;
    bool readSlotsOnly_ = false;
    int slotOfPass_ = 0;
    int resetEchoesToLose_ = 0;
    int commandsToLose_ = 0;
    bool slotMode_ = false;
    bool divisorLatch_ = false;
    bool lastSentSlot_ = false;
    bool firstSlotOfPass_ = false;
    int slotToHide_ = 0;
    int slotsOfPass_ = 0;
    bool hiding_ = false;
};

// The machine in virtual time as the backend and the clock, with every bus and program item
// back at its start value.
class SimFixture : public ::testing::Test {
  protected:
    SimFixture() : machine(sim::TimeMode::Virtual) {
        ResetProgramState();
        ResetPortState();
        ResetSearchState();
        seams.UseClock([this] { return machine.Milliseconds(); });
        seams.UseBackend(&machine);
    }
    ~SimFixture() override { ResetPortState(); }

    // Adds the devices and holds all their buttons down.
    void Hold(const std::vector<RomId>& roms) {
        for (const RomId& rom : roms) machine.PressButton(machine.AddDevice(rom));
    }
    void OpenCom1() { ASSERT_EQ(OpenComPort(1), 1); }

    sim::SimulatedMachine machine;
    ScopedSeams seams;  // after the machine, so that the machine outlives its use
};

// One corner of real hardware, all within the data sheets: where the devices sit in their
// timing ranges, how slowly a long cable rises, how late the adapter lets go, whether the
// platform left the FIFO on (Linux does; the machine's power-on state has it off).
struct TimingCorner {
    const char* name;
    sim::DeviceTiming timing{};
    std::optional<std::uint64_t> seed{};  // each device drawn from the ranges instead
    std::chrono::nanoseconds rise{0};
    bool fifo = true;
    // The adapter's switching delays: the transmit line's rise to the bus, the bus's rise to
    // the receive line.
    std::chrono::nanoseconds txDelay{0};
    std::chrono::nanoseconds rxDelay{0};
};

inline void PrintTo(const TimingCorner& c, std::ostream* os) {
    *os << c.name;
}

inline constexpr std::int64_t kUs = sim::kMicrosecond;

// The corners every bus and scanner case runs at. The reset at 9600 baud samples the bus in
// the middle of each bit: 52 us after it rises, then every 104 us. A presence pulse that
// starts late and is short can end before the second sample and so is not seen at all
// (UnseenCornerTest in tests/scanner/search_thread_test.cpp pins what the program does then);
// the table goes as near to it as the receiver can see. A rise time longer than 4.3 us makes
// the receiver's first data sample of every slot read low (pinned there too), so the longest
// cable here rises in 4 us; the adapter's delays take their share of the same margin, so the
// slow adapter's cable rises in 2 us. Seeded timings are drawn from the whole data-sheet
// ranges, and SeededTiming draws again where a presence pulse would fall where the reset cannot
// see it, so any seed does.
inline const std::vector<TimingCorner>& TimingCorners() {
    using sim::DeviceTiming;
    static const std::vector<TimingCorner> corners{
        {.name = "Typical"},
        {.name = "EarlyShortPresence", .timing = {15 * kUs, 60 * kUs, 30 * kUs, 45 * kUs}},
        {.name = "EarlyLongPresence", .timing = {15 * kUs, 240 * kUs, 30 * kUs, 45 * kUs}},
        {.name = "PromptLongestPresence", .timing = {20 * kUs, 240 * kUs, 30 * kUs, 45 * kUs}},
        {.name = "LateLongPresence", .timing = {60 * kUs, 240 * kUs, 30 * kUs, 45 * kUs}},
        {.name = "LateShortestSeenPresence", .timing = {60 * kUs, 100 * kUs, 30 * kUs, 45 * kUs}},
        {.name = "EarlySampleShortHold", .timing = {30 * kUs, 120 * kUs, 15 * kUs, 15 * kUs}},
        {.name = "LateSampleLongHold", .timing = {30 * kUs, 120 * kUs, 60 * kUs, 60 * kUs}},
        {.name = "EarlySampleLongHold", .timing = {30 * kUs, 120 * kUs, 15 * kUs, 60 * kUs}},
        {.name = "LongCable",
         .timing = {15 * kUs, 60 * kUs, 15 * kUs, 15 * kUs},
         .rise = std::chrono::microseconds(4)},
        {.name = "LongCableLatePresence",
         .timing = {60 * kUs, 100 * kUs, 60 * kUs, 60 * kUs},
         .rise = std::chrono::microseconds(4)},
        {.name = "SlowAdapter",
         .timing = {15 * kUs, 60 * kUs, 15 * kUs, 15 * kUs},
         .rise = std::chrono::microseconds(2),
         .txDelay = std::chrono::microseconds(1),
         .rxDelay = std::chrono::microseconds(1)},
        {.name = "FifoOff", .fifo = false},
        {.name = "SeededA", .seed = 1},
        {.name = "SeededB", .seed = 2, .rise = std::chrono::microseconds(2)},
        {.name = "SeededC", .seed = 3, .fifo = false},
    };
    return corners;
}

inline std::string CornerName(const ::testing::TestParamInfo<TimingCorner>& info) {
    return info.param.name;
}

// SimFixture at one timing corner, for the case tables that run at every corner.
class CornerFixture : public SimFixture, public ::testing::WithParamInterface<TimingCorner> {
  protected:
    CornerFixture() {
        const TimingCorner& c = GetParam();
        if (c.seed)
            machine.SeedDeviceTiming(*c.seed);
        else
            machine.SetDeviceTiming(c.timing);
        machine.SetRiseTime(c.rise);
        machine.SetAdapterDelay(c.txDelay, c.rxDelay);
        machine.SetFifo(c.fifo);
    }
};

}  // namespace zebbo::testing
