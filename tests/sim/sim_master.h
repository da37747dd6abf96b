// A bus master for the simulator tests that drives the controller's registers directly, so
// the tests see the simulated hardware without the program's own bus layer in between.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "sim/simulator.h"

namespace zebbo::sim::testing {

// The register names of bus/uart_registers.h, with their values written out here, so that a
// wrong value there cannot hide behind the same value in the tests.
inline constexpr int kRegData = 0, kRegInterruptEnable = 1, kRegDivisorHigh = 1,
                     kRegInterruptId = 2, kRegFifoControl = 2, kRegLineControl = 3,
                     kRegModemControl = 4, kRegLineStatus = 5, kRegModemStatus = 6, kRegScratch = 7;
inline constexpr std::uint8_t kLsrDataReady = 0x01, kLsrOverrun = 0x02, kLsrFramingError = 0x08,
                              kLsrBreak = 0x10, kLsrHoldingEmpty = 0x20,
                              kLsrTransmitterEmpty = 0x40, kLsrFifoError = 0x80;

struct Echo {
    std::uint8_t value;
    std::uint8_t lsr;  // the line status read that showed data ready
};

inline bool Bit(const RomId& rom, int n) {
    return ((rom[(n - 1) / 8] >> ((n - 1) % 8)) & 1) != 0;
}

class Master {
  public:
    explicit Master(SimulatedMachine& m, std::uint16_t base = 0x3F8) : m_(m), base_(base) {}

    std::uint8_t Read(int offset) {
        return m_.ReadRegister(static_cast<std::uint16_t>(base_ + offset));
    }
    void Write(int offset, std::uint8_t v) {
        m_.WriteRegister(static_cast<std::uint16_t>(base_ + offset), v);
    }

    void Program(std::uint8_t lcr, std::uint16_t divisor) {
        Write(kRegLineControl, static_cast<std::uint8_t>(lcr | 0x80));
        Write(kRegData, static_cast<std::uint8_t>(divisor & 0xFF));
        Write(kRegDivisorHigh, static_cast<std::uint8_t>(divisor >> 8));
        Write(kRegLineControl, lcr);
    }
    void SlotMode() { Program(0x07, 1); }
    void ResetMode() { Program(0x03, 12); }
    void PowerOn() { Write(kRegModemControl, 0x03); }
    void Open() {
        SlotMode();
        Write(kRegInterruptEnable, 0);
        PowerOn();
    }

    // Sends one character and waits (at most `within` of the machine's time) for its echo.
    std::optional<Echo> Send(std::uint8_t c,
                             std::chrono::nanoseconds within = std::chrono::milliseconds(20)) {
        Write(kRegData, c);
        return WaitEcho(within);
    }
    std::optional<Echo> WaitEcho(std::chrono::nanoseconds within = std::chrono::milliseconds(20)) {
        const std::int64_t start = m_.NowNanoseconds();
        do {
            const std::uint8_t lsr = Read(kRegLineStatus);
            if (lsr & kLsrDataReady) return Echo{Read(kRegData), lsr};
        } while (m_.NowNanoseconds() - start <= within.count());
        return std::nullopt;
    }
    void Drain() {
        while (Read(kRegLineStatus) & kLsrDataReady) Read(kRegData);
    }

    // The 1-Wire primitives as the program forms them.
    std::optional<Echo> Reset() {
        Drain();
        ResetMode();
        auto e = Send(0xF0);
        SlotMode();
        return e;
    }
    bool Presence() {
        auto e = Reset();
        return e && e->value != 0xF0;
    }
    bool Slot(bool bit) {
        auto e = Send(bit ? 0xFF : 0x80);
        return e && e->value == 0xFF;
    }
    void WriteByte(std::uint8_t v) {
        for (int b = 0; b < 8; ++b) Slot(((v >> b) & 1) != 0);
    }

    // Read ROM after a reset: the command, then 64 read slots. The bits as they read back.
    RomId ReadRom() {
        WriteByte(0x33);
        RomId rom{};
        for (int n = 1; n <= 64; ++n)
            if (Slot(true))
                rom[(n - 1) / 8] =
                    static_cast<std::uint8_t>(rom[(n - 1) / 8] | 1u << ((n - 1) % 8));
        return rom;
    }

    // One search step over the bus (the classic last-discrepancy search). Returns false when
    // no device answered, the bits ran out (both 1) or the enumeration is complete.
    struct SearchState {
        RomId rom{};
        int lastDiscrepancy = 0;
        bool lastDevice = false;
    };
    bool SearchNext(SearchState& s) {
        if (s.lastDevice) return false;
        if (!Presence()) return false;
        WriteByte(0xF0);
        int lastZero = 0;
        for (int n = 1; n <= 64; ++n) {
            const bool a = Slot(true);
            const bool b = Slot(true);
            if (a && b) return false;
            bool dir;
            if (a != b) {
                dir = a;
            } else {
                dir = n < s.lastDiscrepancy ? Bit(s.rom, n) : n == s.lastDiscrepancy;
                if (!dir) lastZero = n;
            }
            auto& byte = s.rom[(n - 1) / 8];
            const auto mask = static_cast<std::uint8_t>(1u << ((n - 1) % 8));
            byte = static_cast<std::uint8_t>(dir ? byte | mask : byte & ~mask);
            Slot(dir);
        }
        s.lastDiscrepancy = lastZero;
        s.lastDevice = lastZero == 0;
        return true;
    }
    std::vector<RomId> Enumerate() {
        SearchState s;
        std::vector<RomId> found;
        while (SearchNext(s) && found.size() < 100) found.push_back(s.rom);
        return found;
    }

  private:
    SimulatedMachine& m_;
    std::uint16_t base_;
};

}  // namespace zebbo::sim::testing
