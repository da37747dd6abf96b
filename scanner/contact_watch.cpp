#include "scanner/contact_watch.h"

#include <algorithm>

namespace zebbo {

void ContactWatch::Note(std::int64_t atUs, std::uint32_t found, const RomId* strangers,
                        int strangerCount) {
    ++counts_.scans;
    for (int j = 1; j <= kButtonCount; ++j) {
        if ((found & ButtonMask[j]) != 0)
            Seen(j, atUs);
        else if (counts_.buttons[j].held)
            Missed(j, atUs);
    }
    for (int i = 0; i < strangerCount; ++i) {
        const RomId& rom = strangers[i];
        // Bytes 1..7, as the buttons are matched: the family code is not compared.
        const auto same = [&rom](const StrangerSighting& s) {
            return std::equal(rom.begin() + 1, rom.end(), s.rom.begin() + 1);
        };
        auto* end = counts_.strangers.begin() + counts_.strangerCount;
        auto* known = std::find_if(counts_.strangers.begin(), end, same);
        if (known != end) {
            ++known->scans;
        } else if (counts_.strangerCount < kStrangerSlots) {
            counts_.strangers[static_cast<std::size_t>(counts_.strangerCount++)] = {rom, 1};
        }
    }
}

void ContactWatch::Seen(int j, std::int64_t at) {
    ButtonContact& c = counts_.buttons[j];
    Hold& h = holds_[j];
    if (!c.held) {
        c.held = true;
        ++c.holds;
        h = Hold{};
        h.start = at;
    } else if (h.missing) {
        // Back after a drop: one that began while the contact still settled from the press
        // is its bounce.
        if (h.missSince - h.start >= kSettleMicroseconds) {
            if (h.pendingCount == kPendingDrops) {
                ++c.drops;  // the oldest has waited long enough in any case
                std::copy(h.pending.begin() + 1, h.pending.end(), h.pending.begin());
                --h.pendingCount;
            }
            h.pending[static_cast<std::size_t>(h.pendingCount++)] = at;
        }
        h.missing = false;
    }
    h.lastSeen = at;
    // A drop followed by a steady hold was no bounce of the release.
    int kept = 0;
    for (int k = 0; k < h.pendingCount; ++k) {
        if (at - h.pending[static_cast<std::size_t>(k)] >= kSettleMicroseconds)
            ++c.drops;
        else
            h.pending[static_cast<std::size_t>(kept++)] = h.pending[static_cast<std::size_t>(k)];
    }
    h.pendingCount = kept;
}

void ContactWatch::Missed(int j, std::int64_t at) {
    ButtonContact& c = counts_.buttons[j];
    Hold& h = holds_[j];
    if (!h.missing) {
        h.missing = true;
        h.missSince = at;
    }
    if (at - h.lastSeen < kReleaseMicroseconds) return;
    // Let go: the drops that still waited were its bounce.
    c.held = false;
    ++c.releases;
    h = Hold{};
}

}  // namespace zebbo
