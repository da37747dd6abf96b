// The hand-over of a scan's results to the round: the buttons the scanner found that the round
// has not shown yet, each with its press window, in search order (chip-number order, not press
// order; the round orders them by their windows).
//
// The scanner fills a slot's entry only when the slot's number matched a button; a slot that
// matched none (a chip nobody learned) keeps the entry of an older scan, which may name a button
// this scan found in a later slot. Only slots whose number is the named button's own count.
//
// No thread of its own: the user-interface thread calls it between loading newData (acquire)
// and handing the results back.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "state/program_state.h"

namespace zebbo {

std::vector<ReportedButton> ReportedButtons(const ScanStateRecord& scan, std::uint32_t shownMask,
                                            const std::array<ButtonEntry, kButtonCount + 1>& table);

}  // namespace zebbo
