// What the scanner carries from one scan to the next: when the latest scan met the bus, when
// each button was last missed, which buttons the scan before found (all for the press
// windows, state/program_state.h), and the user-interface thread's request to clear foundRoms.
//
// Owner: the thread that scans, one at a time: the scanner thread while one runs (each scan
// under BusLock()), otherwise a test, benchmark or tool that calls MatchButtons or ScanBus
// on its own thread. A new scanner forgets what an earlier one knew (Forget) before its
// thread starts. The one exception is the clear request: the user-interface thread sets it
// (RequestFoundRomsClear), the scanning thread takes it before its next scan.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

#include "state/program_state.h"

namespace zebbo {

class ScanHistory {
  public:
    // When the latest scan met the bus.
    struct ScanTimes {
        std::int64_t start = 0;  // before the scan's first reset was written
        // Slot i: the end of the last reset of the search step that read the number in slot i.
        std::array<std::int64_t, kFoundSlots + 1> slotFoundAt{};
        // The enumeration ran to its end and every number was stored: a button it did not find
        // was not down when the scan started. A failed step leaves the rest of the bus unread.
        bool complete = false;
    };
    ScanTimes latest;

    // After a scan that found the buttons in `found`, button j in slot slotOf[j]: hands over
    // the window of every button found and notes the scan as a miss for the others, but only
    // when it was complete and found what the scan before it found. In learn mode it forgets
    // when the buttons were missed.
    void NoteButtonTimes(std::uint32_t found, const std::array<int, kButtonCount + 1>& slotOf,
                         bool learning);
    // Forgets when each button was missed and what the scan before found, as a new scanner
    // does. The latest scan's times and a clear request stay.
    void Forget();

    // The user-interface thread asks for foundRoms slots 1..20 to be cleared before the next
    // scan; the scanning thread takes the request (true once per request).
    void RequestClear() { clearRequested_.store(true, std::memory_order_release); }
    bool TakeClearRequest() { return clearRequested_.exchange(false, std::memory_order_acq_rel); }

  private:
    // Entry j: the start of the latest complete scan that did not find button j, less the time
    // a contact may chatter after its first touch.
    std::array<std::int64_t, kButtonCount + 1> notSeenSince_ = [] {
        std::array<std::int64_t, kButtonCount + 1> times{};
        times.fill(kTimeUnknown);
        return times;
    }();
    std::uint32_t foundBefore_ = 0;  // the buttons the scan before found
    std::atomic<bool> clearRequested_{false};
};

}  // namespace zebbo
