// Fakes in the program's seams for one scope: a port backend, the program's clock.
//
//   testing::RecordingBackend recorder(machine);
//   testing::ScopedSeams seams(&scanner);  // after the fake, so that it goes first
//   seams.UseBackend(&recorder);
//
// On every way out of the scope, a failed assertion included, it stops the scanner that may
// be driving the fakes (stopRequested, then the destructor's wait for the thread) and only
// then puts the backend and clock back that were in place before. So no scanner thread is
// ever left driving a fake that is gone, and no later test inherits one.
#pragma once

#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "bus/port_backend.h"
#include "bus/rom_search.h"
#include "scanner/search_thread.h"
#include "state/program_state.h"
#include "state/seams.h"
#include "tests/support/block_exchange.h"

namespace zebbo::testing {

class ScopedSeams {
  public:
    // stopScanner: how to stop the scanner that may use the seams (none: no scanner).
    explicit ScopedSeams(std::function<void()> stopScanner = {})
        : stopScanner_(std::move(stopScanner)),
          previousBackend_(CurrentPortBackend()),
          previousClock_(CurrentMicrosecondClock()),
          previousSteering_(CurrentSteeredSearch()) {
        SetSteeredSearch(SteeredWanted() ? SteeredSearch::Always : SteeredSearch::Off);
    }
    // The scanner held in *scanner, if there is one by then.
    explicit ScopedSeams(std::unique_ptr<SearchThread>* scanner)
        : ScopedSeams([scanner] { StopScanner(*scanner); }) {}

    ~ScopedSeams() {
        if (stopScanner_) stopScanner_();
        SetPortBackend(previousBackend_);
        SetMicrosecondClock(previousClock_);
        SetSteeredSearch(previousSteering_);
    }
    // With ZEBBO_STEERED_SEARCH=1 in the environment every scope runs the steered search
    // (bus/rom_search.h) on whatever backend it uses, otherwise the bit-by-bit search on every
    // backend, so that the case tables run through both (CTest runs them so as *_steered).
    static bool SteeredWanted() {
        const char* v = std::getenv("ZEBBO_STEERED_SEARCH");
        return v != nullptr && std::strcmp(v, "1") == 0;
    }
    ScopedSeams(const ScopedSeams&) = delete;
    ScopedSeams& operator=(const ScopedSeams&) = delete;

    void UseBackend(PortBackend* backend) {
        if (backend != nullptr && BlockExchange::Wanted()) {
            blockExchanges_.push_back(std::make_unique<BlockExchange>(*backend));
            backend = blockExchanges_.back().get();
        }
        SetPortBackend(backend);
    }
    void UseClock(ClockFn clock) { SetMillisecondClock(std::move(clock)); }
    void UseMicrosecondClock(MicrosecondClockFn clock) { SetMicrosecondClock(std::move(clock)); }
    // The program's clock at 1/slowdown of the steady clock's pace. For tests in real time whose
    // far end answers from another thread (a pseudo-terminal's simulated adapter): a deadline of
    // the program's (100 ms for a slot or a byte) then lasts `slowdown` times as long, so a
    // loaded or sanitised machine still answers within it. Such tests check what was found,
    // not how long it took.
    void UseSlowedSteadyClock(int slowdown) {
        const std::int64_t origin = SteadyMicroseconds();
        SetMicrosecondClock(
            [origin, slowdown] { return (SteadyMicroseconds() - origin) / slowdown; });
    }

    // Stops and destroys a scanner as the program's stop paths do; nothing when there is none.
    static void StopScanner(std::unique_ptr<SearchThread>& scanner) {
        if (!scanner) return;
        stopRequested.store(1, std::memory_order_release);
        scanner.reset();  // waits for the thread: at most the scan under way
    }

  private:
    std::function<void()> stopScanner_;
    PortBackend* previousBackend_;
    MicrosecondClockFn previousClock_;
    SteeredSearch previousSteering_;
    std::vector<std::unique_ptr<BlockExchange>> blockExchanges_;
};

}  // namespace zebbo::testing
