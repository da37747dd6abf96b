/*
 * Walks the filled slots in order and keeps a button only if it is pressed, not yet shown and
 * confirmed by its number.
 */
#include "scanner/scan_report.h"

#include <algorithm>

namespace zebbo {

std::vector<ReportedButton> ReportedButtons(
    const ScanStateRecord& scan, std::uint32_t shownMask,
    const std::array<ButtonEntry, kButtonCount + 1>& table) {
    // Relaxed is enough: the caller's acquire load of newData pairs with the scanner's release
    // store, made after this mask was written.
    const std::uint32_t pressed = scan.pressedMask.load(std::memory_order_relaxed);
    const int slots = std::clamp(scan.foundCount, 0, kFoundSlots);
    std::vector<ReportedButton> buttons;
    for (int i = 1; i <= slots; ++i) {
        const int j = scan.pressOrder[static_cast<std::size_t>(i)];
        if (j < 1 || j > kButtonCount) continue;
        // With pressed 6 and shown 2, only a button whose mask has bit 4 passes.
        if ((pressed & ~shownMask & ButtonMask[static_cast<std::size_t>(j)]) == 0) continue;
        // The family code is left out, as the scanner's matching leaves it out.
        const RomId& found = scan.foundRoms[static_cast<std::size_t>(i)];
        const RomId& learned = table[static_cast<std::size_t>(j)].romId;
        if (!std::equal(found.begin() + 1, found.end(), learned.begin() + 1)) continue;
        // Numbers differing only in family code can name one button twice, the later slot through
        // an older scan's entry; the first slot wins.
        if (std::any_of(buttons.begin(), buttons.end(),
                        [j](const ReportedButton& b) { return b.button == j; }))
            continue;
        buttons.push_back({j, scan.pressWindows[static_cast<std::size_t>(j)]});
    }
    return buttons;
}

}  // namespace zebbo
