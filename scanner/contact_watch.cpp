#include "scanner/contact_watch.h"

#include <algorithm>

namespace zebbo {

void ContactWatch::Note(std::int64_t atUs, std::uint32_t found, const RomId* strangers,
                        int strangerCount) {
    ++counts_.scans;
    if (strangerCount != lastStrangers_) Moved(0, atUs);
    lastStrangers_ = strangerCount;
    // The held buttons this scan lost (the scan before found them), and whether it found one
    // back after a drop.
    std::uint32_t lost = 0;
    bool backFromDrop = false;
    for (int j = 1; j <= kButtonCount; ++j) {
        if (!counts_.buttons[j].held) continue;
        if ((found & ButtonMask[j]) == 0) {
            if (!holds_[j].missing) lost |= ButtonMask[j];
        } else if (holds_[j].missing) {
            backFromDrop = true;
        }
    }
    for (int j = 1; j <= kButtonCount; ++j) {
        if ((found & ButtonMask[j]) != 0)
            Seen(j, atUs);
        else if (counts_.buttons[j].held)
            Missed(j, atUs, (lost & ~ButtonMask[j]) == 0 && !backFromDrop);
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

void ContactWatch::Moved(int j, std::int64_t at) {
    moves_[static_cast<std::size_t>(moveCount_ % kMoves)] = {j, at};
    ++moveCount_;
}

bool ContactWatch::OthersMoved(int j, const Drop& drop) const {
    const int kept = std::min(moveCount_, kMoves);
    for (int i = 0; i < kept; ++i) {
        const Move& m = moves_[static_cast<std::size_t>(i)];
        if (m.button != j && m.at >= drop.from - kSettleMicroseconds &&
            m.at <= drop.back + kSettleMicroseconds)
            return true;
    }
    return false;
}

void ContactWatch::Seen(int j, std::int64_t at) {
    ButtonContact& c = counts_.buttons[j];
    Hold& h = holds_[j];
    if (!c.held) {
        c.held = true;
        ++c.holds;
        h = Hold{};
        h.start = at;
        Moved(j, at);
    } else if (h.missing) {
        // Back after a drop; one that began while the contact still settled from the press is
        // its bounce.
        if (h.aloneMissed > 0 && h.missSince - h.start >= kSettleMicroseconds) {
            if (h.pendingCount == kPendingDrops) {
                std::copy(h.pending.begin() + 1, h.pending.end(), h.pending.begin());
                --h.pendingCount;
            }
            h.pending[static_cast<std::size_t>(h.pendingCount++)] = {h.lastSeen, h.missSince, at};
        }
        h.missing = false;
    }
    h.lastSeen = at;
    // A drop the hold has outlasted was no bounce of the release; by now every contact that
    // moved near it has been seen to.
    int kept = 0;
    for (int k = 0; k < h.pendingCount; ++k) {
        const Drop& drop = h.pending[static_cast<std::size_t>(k)];
        if (at - drop.back < kReleaseMicroseconds)
            h.pending[static_cast<std::size_t>(kept++)] = drop;
        else if (!OthersMoved(j, drop))
            ++c.drops;
    }
    h.pendingCount = kept;
}

void ContactWatch::Missed(int j, std::int64_t at, bool alone) {
    ButtonContact& c = counts_.buttons[j];
    Hold& h = holds_[j];
    if (!h.missing) {
        h.missing = true;
        h.missSince = at;
        h.aloneMissed = 0;
    }
    if (alone) ++h.aloneMissed;
    if (at - h.lastSeen < kReleaseMicroseconds) return;
    // Let go after the last scan that found it: the drops that still waited were its bounce.
    c.held = false;
    ++c.releases;
    Moved(j, h.lastSeen);
    h = Hold{};
}

}  // namespace zebbo
