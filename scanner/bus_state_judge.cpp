/*
 * Turns the outcome of each scan into a bus state that changes only on enough evidence, and
 * publishes it. LatestScanOutcome gathers what the bus layer reports, Note classifies it with Seen
 * and weighs it against the runs kept from earlier scans, and PublishBusState stores the result.
 * Note relies on getting the scans in order, since its counters and start times carry over.
 */
#include "scanner/bus_state_judge.h"

#include <cstdio>

#include "bus/one_wire.h"
#include "bus/rom_search.h"
#include "state/program_state.h"
#include "state/seams.h"

namespace zebbo {
namespace {

// What one scan alone says.
std::int32_t Seen(const ScanOutcome& scan) {
    switch (scan.lastReset) {
        case kResetNoEcho:
            return kBusNotAnswering;
        case kResetBusLow:
            return kBusShorted;
        case kResetPresence:
        case kResetDisturbed:
            return scan.searchFailed ? kBusNoisy : kBusWorking;
        default:
            return kBusWorking;
    }
}

// Milliseconds from `from` to `to` on the program's clock, which wraps after 24.8 days.
std::int32_t Elapsed(std::int32_t from, std::int32_t to) {
    // Unsigned subtraction keeps the wrap defined: from 2147483647 to -2147483648 gives 1.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(to) -
                                     static_cast<std::uint32_t>(from));
}

}  // namespace

ScanOutcome LatestScanOutcome() {
    return {LastResetResult(), LastSearchFailed(), MillisecondClock()};
}

std::int32_t BusStateJudge::Note(const ScanOutcome& scan) {
    const std::int32_t seen = Seen(scan);
    unreadPress_ = false;
    if (seen == kBusNoisy) {
        if (garbledRun_ == 0) garbledStartMs_ = scan.endMs;
        ++garbledRun_;
        if (!unreadTold_ && garbledRun_ >= kUnreadScans &&
            Elapsed(garbledStartMs_, scan.endMs) >= kUnreadMs)
            unreadPress_ = unreadTold_ = true;
    } else {
        // A short or a missing echo ends the garbled run just as a working scan does, so a later
        // run can be told again.
        garbledRun_ = 0;
        unreadTold_ = false;
    }
    if (seen == kBusWorking) {
        candidate_ = kBusWorking;
        run_ = 0;
        if (healthyRun_ == 0) healthyStartMs_ = scan.endMs;
        ++healthyRun_;
        const bool proven =
            healthyRun_ >= kHealthyScans && Elapsed(healthyStartMs_, scan.endMs) >= kHealthyMs;
        // From noisy, with working scans ending at 1000, 1100 and so on, the state changes only at
        // 2000.
        if (state_ != kBusNoisy || proven) state_ = kBusWorking;
        return state_;
    }
    healthyRun_ = 0;
    if (seen != candidate_) {
        candidate_ = seen;
        run_ = 0;
    }
    if (run_ == 0) runStartMs_ = scan.endMs;
    ++run_;
    const bool longEnough =
        seen != kBusNoisy || (run_ >= kNoisyScans && Elapsed(runStartMs_, scan.endMs) >= kNoisyMs);
    if (run_ >= kFaultScans && longEnough) state_ = seen;
    return state_;
}

void PublishBusState(std::int32_t state) {
    // Exchanging in one step returns exactly the state that was replaced, even if another thread
    // stores one too.
    const std::int32_t before = busState.exchange(state, std::memory_order_relaxed);
    if (before == state) return;
    std::fprintf(stderr, "%s: %s\n", ProgramName(), BusStateReport(state));
}

}  // namespace zebbo
