#include "scanner/scan_history.h"

namespace zebbo {

void ScanHistory::NoteButtonTimes(std::uint32_t found,
                                  const std::array<int, kButtonCount + 1>& slotOf, bool learning) {
    // A button that turned up or went away makes the scan suspect: the presence pulse of a
    // contact closing mid-search can cost a device already there its place in the search
    // without a trace, and a noise spike on the reset's presence window can make a busy bus
    // look empty. In learn mode the numbers of the buttons may change under the scanner, so
    // what it knew of them is forgotten.
    const bool changed = found != foundBefore_;
    foundBefore_ = found;
    if (learning) {
        notSeenSince_.fill(kTimeUnknown);
        return;
    }
    for (int j = 1; j <= kButtonCount; ++j) {
        if ((found & ButtonMask[j]) != 0)
            ScanState.pressWindows[j] = {notSeenSince_[j], latest.slotFoundAt[slotOf[j]]};
        else if (latest.complete && !changed)
            notSeenSince_[j] = latest.start - kContactChatterMicroseconds;
    }
}

void ScanHistory::Forget() {
    notSeenSince_.fill(kTimeUnknown);
    foundBefore_ = 0;
}

}  // namespace zebbo
