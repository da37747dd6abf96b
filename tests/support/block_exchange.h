// A port backend that makes runs of slots the way the driver backend does, on the registers
// of the backend it wraps: the run's characters go out one after the other, each once the
// echo of the one before has come or its deadline has passed (a driver has sent them all in
// one write); the echoes that came are handed out in order, so an operation times out only
// when the echoes ran out before its end, and none is left NotSent. Each operation's
// deadline runs 100 ms from the moment the one before it was complete, so echoes that stop
// coming cost one deadline per run.
//
// With ZEBBO_BLOCK_EXCHANGE=1 in the environment, ScopedSeams::UseBackend puts one around
// every backend a test installs, so the bus and search tests' case tables run a second time
// with the search's runs made as a driver makes them (CTest runs them so as *_block).
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bus/port_backend.h"
#include "bus/uart_registers.h"
#include "state/seams.h"
#include "tests/support/forwarding_backend.h"

namespace zebbo::testing {

class BlockExchange : public ForwardingBackend {
  public:
    explicit BlockExchange(PortBackend& inner) : ForwardingBackend(inner) {}

    void ExchangeSlots(std::uint16_t base, SlotRun& run) override {
        ++runs_;
        const auto status = [&] { return ReadRegister(base + kRegLineStatus); };
        // Compared as a difference, as the link layer does, so the wrap of the clock's count
        // neither ends a wait early nor makes it endless.
        const auto from = [](std::int32_t now) {
            return static_cast<std::uint32_t>(now) + std::uint32_t{100};
        };
        std::uint32_t deadline = from(MillisecondClock());
        const auto passed = [&] {
            return static_cast<std::int32_t>(static_cast<std::uint32_t>(MillisecondClock()) -
                                             deadline) > 0;
        };
        // An idle transmitter and an empty receiver first, as before every operation.
        bool ready = false;
        while (!passed())
            if ((status() & kLsrTransmitterIdle) == kLsrTransmitterIdle) {
                ready = true;
                break;
            }
        while (ready && (status() & kLsrDataReady) != 0) {
            ReadRegister(base + kRegData);
            if (passed()) ready = false;
        }
        std::vector<std::uint8_t> echoes;
        int group = 0;
        int groupEnd = run.groupSize[0];
        for (int c = 0; ready && c < run.characterCount; ++c) {
            WriteRegister(base + kRegData, run.characters[static_cast<std::size_t>(c)]);
            for (;;) {
                if ((status() & kLsrDataReady) != 0) {
                    echoes.push_back(ReadRegister(base + kRegData));
                    break;
                }
                if (passed()) break;
            }
            if (static_cast<int>(echoes.size()) == groupEnd && ++group < run.groups) {
                groupEnd += run.groupSize[static_cast<std::size_t>(group)];
                deadline = from(MillisecondClock());
            }
        }
        for (int g = 0; g < run.groups; ++g) {
            const int first = run.FirstOf(g);
            const int size = run.groupSize[static_cast<std::size_t>(g)];
            const bool echoed = first + size <= static_cast<int>(echoes.size());
            run.outcome[static_cast<std::size_t>(g)] =
                echoed ? SlotRun::Outcome::Echoed : SlotRun::Outcome::TimedOut;
            for (int i = first; echoed && i < first + size; ++i)
                run.echoes[static_cast<std::size_t>(i)] = echoes[static_cast<std::size_t>(i)];
        }
    }
    bool MovesRunsWhole() const override { return true; }
    // Runs exchanged so far: the round trips a driver would have made for them.
    int Runs() const { return runs_; }

    static bool Wanted() {
        const char* v = std::getenv("ZEBBO_BLOCK_EXCHANGE");
        return v != nullptr && std::strcmp(v, "1") == 0;
    }

  private:
    int runs_ = 0;
};

}  // namespace zebbo::testing
