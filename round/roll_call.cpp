/*
 * Judges the buttons by comparing two snapshots of the scanner's contact counts: one kept from the
 * start of the roll call, one replaced at each update. A count that has grown between the two
 * shows what happened meanwhile, so no press has to be caught as it occurs. Begin must come first,
 * since it sets both snapshots and the rows to wait for. Once the run has ended the last snapshot
 * stays, and Findings still answers from it. FlakyWatch keeps its own starting counts and shares
 * nothing with a roll call.
 */
#include "round/roll_call.h"

#include <algorithm>

#include "round/round.h"
#include "state/rom_text.h"

namespace zebbo {
namespace {

// Byte 0 is left out of the comparison; all the other bytes must be equal.
bool SameNumber(const RomId& a, const RomId& b) {
    return std::equal(a.begin() + 1, a.end(), b.begin() + 1);
}

// In how many scans `rom` was found, as the counts stood.
std::uint32_t ScansOf(const ContactSnapshot& counts, const RomId& rom) {
    for (int i = 0; i < counts.strangerCount && i < kStrangerSlots; ++i)
        if (SameNumber(counts.strangers[static_cast<std::size_t>(i)].rom, rom))
            return counts.strangers[static_cast<std::size_t>(i)].scans;
    return 0;
}

}  // namespace

void RollCall::Begin(const ContactSnapshot& now,
                     const std::array<ButtonEntry, kButtonCount + 1>& table) {
    running_ = true;
    rows_ = 0;
    for (int j = 1; j <= kButtonCount; ++j) {
        // Rows without a team get a name too ("#7"), because Findings can name such a button as
        // stuck or flaky.
        teams_[j] = TeamOf(table[j], j);
        if (table[j].teamName[0] != '\0') rows_ |= ButtonMask[j];
    }
    begin_ = now;
    now_ = now;
}

bool RollCall::Update(const ContactSnapshot& now) {
    if (!running_) return false;
    now_ = now;
    // Without the test on rows_, a table with no teams would end at once, as 0 ready equals 0
    // rows.
    if (rows_ != 0 && ReadyCount() == RowCount()) {
        running_ = false;
        return true;
    }
    return false;
}

bool RollCall::Seen(int j) const {
    const ButtonContact& was = begin_.buttons[j];
    const ButtonContact& is = now_.buttons[j];
    // A button held at the start shows no new hold when it is let go, so its release counts
    // instead.
    return is.holds > was.holds || (was.held && is.releases > was.releases);
}

bool RollCall::Stuck(int j) const {
    const ButtonContact& was = begin_.buttons[j];
    return was.held && now_.buttons[j].releases == was.releases;
}

bool RollCall::IsReady(int button) const {
    return (rows_ & ButtonMask[button]) != 0 && Seen(button) && !now_.buttons[button].held;
}

int RollCall::RowCount() const {
    int n = 0;
    for (int j = 1; j <= kButtonCount; ++j) n += (rows_ & ButtonMask[j]) != 0 ? 1 : 0;
    return n;
}

int RollCall::ReadyCount() const {
    int n = 0;
    for (int j = 1; j <= kButtonCount; ++j) n += IsReady(j) ? 1 : 0;
    return n;
}

std::vector<RollCallFinding> RollCall::Findings() const {
    std::vector<RollCallFinding> found;
    for (int j = 1; j <= kButtonCount; ++j) {
        const bool row = (rows_ & ButtonMask[j]) != 0;
        // A stuck button is named stuck only: a button held all along is knocked out of scans
        // by every other contact that closes or opens, and no scan can tell that from a drop.
        if (Stuck(j)) {
            found.push_back({RollCallFault::Stuck, j, teams_[j], {}, 0});
            continue;
        }
        if (row && !Seen(j)) found.push_back({RollCallFault::NotSeen, j, teams_[j], {}, 0});
        // Counted from the start of the roll call: 5 drops now and 2 then gives 3.
        const std::uint32_t drops = now_.buttons[j].drops - begin_.buttons[j].drops;
        if (drops > 0) found.push_back({RollCallFault::Flaky, j, teams_[j], {}, drops});
    }
    for (int i = 0; i < now_.strangerCount && i < kStrangerSlots; ++i) {
        const StrangerSighting& s = now_.strangers[static_cast<std::size_t>(i)];
        // Looked up by number, not by slot. A number absent at the start counts as 0 scans, so one
        // scan since is enough.
        if (s.scans > ScansOf(begin_, s.rom))
            found.push_back({RollCallFault::Unknown, 0, {}, s.rom, 0});
    }
    return found;
}

std::string FindingWords(const RollCallFinding& finding) {
    switch (finding.fault) {
        case RollCallFault::NotSeen:
            return "not seen";
        case RollCallFault::Stuck:
            return "stuck";
        case RollCallFault::Flaky:
            return "flaky: " + std::to_string(finding.drops) +
                   (finding.drops == 1 ? " drop" : " drops") + " while held";
        case RollCallFault::Unknown:
            return "unknown chip " + RomIdText(finding.rom, RomTextForm::File);
    }
    return {};
}

std::vector<int> FlakyWatch::Take(const ContactSnapshot& now) {
    std::vector<int> turned;
    for (int j = 1; j <= kButtonCount; ++j) {
        const std::uint32_t drops = now.buttons[j].drops;
        // The first call only stores the counts and returns an empty list.
        if (!started_) {
            startDrops_[j] = drops;
            continue;
        }
        // With a start of 2, a count of 3 is told once; a later 5 is passed over because the
        // button's told_ bit is set.
        if ((told_ & ButtonMask[j]) != 0 || drops <= startDrops_[j]) continue;
        told_ |= ButtonMask[j];
        turned.push_back(j);
    }
    started_ = true;
    return turned;
}

}  // namespace zebbo
