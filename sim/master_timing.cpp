/*
 * Sorts each of the master's lows into reset or slot by its length once it ends, then judges the
 * next falling edge by that result.
 */
#include "sim/master_timing.h"

#include "sim/devices.h"

namespace zebbo::sim {
namespace {

constexpr std::int64_t kResetHighMin = 480 * kMicrosecond;  // tRSTH
constexpr std::int64_t kSlotMin = 60 * kMicrosecond;        // tSLOT
constexpr std::int64_t kRecoveryMin = 1 * kMicrosecond;     // tREC
constexpr std::int64_t kLowZeroMin = 60 * kMicrosecond;     // tLOW0
constexpr std::int64_t kSlotLowMax = 120 * kMicrosecond;    // tLOW0 < tSLOT < 120 us
constexpr std::int64_t kLowOneMin = 1 * kMicrosecond;       // tLOW1
constexpr std::int64_t kLowOneMax = 15 * kMicrosecond;

}  // namespace

void MasterTimingJudge::MasterFell(std::int64_t t, bool busHigh) {
    if (last_ == Last::Reset) {
        // Counted from the reset's own release, because the end of a presence pulse moves
        // busRoseAt_ on.
        if (t - resetEndedAt_ < kResetHighMin) ++violations.presenceWait;
    } else if (last_ == Last::Slot) {
        if (t - fellAt_ < kSlotMin) ++violations.slotTime;
        if (!busHigh || t - busRoseAt_ < kRecoveryMin) ++violations.recovery;
    }
    fellAt_ = t;
}

void MasterTimingJudge::MasterRose(std::int64_t t, std::int64_t riseTime) {
    // The cable's rise counts as low time: a 14 us pull with a 2 us rise gives 16 us, a
    // writeZeroLow.
    const std::int64_t low = t + riseTime - fellAt_;
    if (low >= kResetMinLow) {
        ++resets;
        last_ = Last::Reset;
        resetEndedAt_ = t + riseTime;
        return;
    }
    // Lows of 120 to 480 us land here too, so the next fall gets the slot checks.
    ++timeSlots;
    last_ = Last::Slot;
    if (low >= kSlotLowMax)
        ++violations.neitherSlotNorReset;
    else if (low < kLowZeroMin && low > kLowOneMax)
        ++violations.writeZeroLow;
    else if (low < kLowOneMin)
        ++violations.writeOneLow;
}

}  // namespace zebbo::sim
