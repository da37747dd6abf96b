// The bus master's timing as the 1-Wire devices' data sheets (DS2401, DS1820) demand it,
// judged on what reaches the bus: the adapter's pull-down (after its delay) and the cable's
// rise after every release. The simulated devices answer whatever comes; this judge counts
// where a real part would be entitled to misread the master.
//
// The master's lows, by their length L from its pull to the bus reading high again:
// - L >= 480 us: a reset (tRSTL); the next falling edge must follow its release by 480 us or
//   more (tRSTH: the devices' presence pulses must be over).
// - 120 us <= L < 480 us: neither a slot nor a reset.
// - 60 us <= L < 120 us: a write-0 slot (tLOW0); 15 us < L < 60 us is a 0 released before
//   every device has sampled it; L < 1 us is too short for any slot (tLOW1 >= 1 us);
//   1 us <= L <= 15 us: a write-1 or read slot (tLOW1).
// - From one slot's falling edge to the next at least 60 us (tSLOT), and the bus high at least
//   1 us before it (tREC); a slot whose low ended may idle as long as the master likes, since
//   the recovery time has no upper bound, so a slot's 120 us limit shows only as a low of
//   120 us or more.
//
// What the program's own traffic breaks (pinned in tests/sim/master_timing_test.cpp): after a
// reset it reads the echo in the middle of the reset character's stop bit and switches to the
// slot rate while the rest of that stop bit is still on the line, so the new rate shortens it
// and the first slot follows the reset's release by 482 us (at a microsecond per register
// access). A cable that rises in more than 2 us, or an adapter that lets go late, takes the
// wait under 480 us: one presenceWait per reset followed by slots. The presence pulses are
// over long before (300 us at the latest), so no device misses anything by it.
//
// Where the judge departs from the data sheets:
// - A low reset or slot is told apart by its length alone; a real part cannot know what the
//   master meant either, but the data sheets give no rule for lows of 120 to 480 us, which
//   are counted as neither.
// - Lengths are measured on the model's two-level bus (sim/one_wire_bus.h), from the pull to
//   the bus reading high again, not between the data sheets' voltage thresholds.
// - tREC is taken from the bus reading high, also where a device rather than the master held
//   it low; a falling edge of the master's onto a bus still low counts as no recovery at all.
#pragma once

#include <cstdint>

namespace zebbo::sim {

struct TimingViolations {
    std::uint64_t neitherSlotNorReset = 0;  // a low of 120 to 480 us
    std::uint64_t presenceWait = 0;         // tRSTH: a falling edge within 480 us of a reset
    std::uint64_t slotTime = 0;             // tSLOT: a falling edge within 60 us of a slot's
    std::uint64_t recovery = 0;             // tREC: less than 1 us high before a slot
    std::uint64_t writeZeroLow = 0;         // tLOW0: a low of more than 15 and under 60 us
    std::uint64_t writeOneLow = 0;          // tLOW1: a low under 1 us

    std::uint64_t Total() const {
        return neitherSlotNorReset + presenceWait + slotTime + recovery + writeZeroLow +
               writeOneLow;
    }
    bool operator==(const TimingViolations&) const = default;
};

class MasterTimingJudge {
  public:
    // The master's pull reaches the bus at t; busHigh: the bus read high just before.
    void MasterFell(std::int64_t t, bool busHigh);
    // The master lets go at t; the bus reads high riseTime later, unless a device holds it.
    void MasterRose(std::int64_t t, std::int64_t riseTime);
    // The bus reads high again at t.
    void BusRose(std::int64_t t) { busRoseAt_ = t; }
    // The bus lost its power: what came before does not count against what follows.
    void Forget() { last_ = Last::Nothing; }

    std::uint64_t resets = 0;
    std::uint64_t timeSlots = 0;
    TimingViolations violations;

  private:
    enum class Last { Nothing, Reset, Slot };
    Last last_ = Last::Nothing;
    std::int64_t fellAt_ = 0;
    std::int64_t resetEndedAt_ = 0;
    std::int64_t busRoseAt_ = 0;
};

}  // namespace zebbo::sim
