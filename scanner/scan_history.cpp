#include "scanner/scan_history.h"

#include <algorithm>

#include "bus/one_wire.h"
#include "state/program_state.h"

namespace zebbo {
namespace {

// How long after a press the passes are cut short beyond the chatter allowance.
constexpr std::int64_t kCutMarginMicroseconds = 1000;

// Whether a number that none of `buttons` holds (another button's, a stranger's) still fits the
// pass's path.
bool PathFitsOthers(const PassRecord& record, const CandidateTable& table, std::uint32_t buttons) {
    const std::uint64_t onPath = EntriesOnPath(record, table);
    for (int i = 0; i < table.Count(); ++i)
        if ((onPath >> i & 1) != 0 && (table.At(i).buttons & buttons) == 0) return true;
    return false;
}

// Through a driver the pass's command goes out a round trip after its reset. A contact that
// closes in between sends its presence pulse onto the quiet bus, and the chips waiting for the
// command take its edge for one of the command's slots: some hear another command and sit the
// pass out, others (still in their own presence pulse) do not, and the pass reads the rest as if
// the silent ones were off the bus. The pulse shows only later, if at all, as a disturbed slot.
// So a disturbed pass with such a gap excludes nobody on its own. On the registers the command
// follows the reset at once, and a pulse that disturbs the pass shows where it lands.
bool KnockedOutUnseen(const PassRecord& record) {
    return record.end == PassEnd::Disturbed && record.joinedBy > record.resetEnd;
}

bool FoundSomebody(const PassRecord& record) {
    return record.reset == kResetPresence || record.reset == kResetDisturbed ||
           record.reset == kResetBusLow;
}

}  // namespace

void ScanHistory::Begin(bool learning, bool looking) {
    learning_ = learning;
    looking_ = looking;
    table_.Clear();
    if (learning) {
        SetKnownNumbers(nullptr, 0);
        return;
    }
    for (int j = 1; j <= kButtonCount; ++j) {
        RomId rom = ButtonTable[j].romId;
        if (familySeen_[j] != 0) rom[0] = familySeen_[j];
        table_.AddButton(j, rom);
    }
    for (int i = 0; i < strangerCount_; ++i)
        table_.AddStranger(strangers_[static_cast<std::size_t>(i)]);
    // The steered search (bus/rom_search.h) sends ahead what these numbers agree on.
    std::array<std::uint64_t, CandidateTable::kMax> known{};
    for (int i = 0; i < table_.Count(); ++i) known[static_cast<std::size_t>(i)] = table_.At(i).bits;
    SetKnownNumbers(known.data(), table_.Count());
}

void ScanHistory::NoteButtonTimes(std::uint32_t found,
                                  const std::array<int, kButtonCount + 1>& slotOf, bool learning) {
    if (learning) {
        Forget();
        return;
    }
    for (int j = 1; j <= kButtonCount; ++j) {
        if ((found & ButtonMask[j]) == 0) continue;
        ScanState.pressWindows[j] = WindowOf(j, latest.slotFoundAt[slotOf[j]]);
        const std::uint8_t family = ScanState.foundRoms[slotOf[j]][0];
        familySeen_[j] = family != ButtonTable[j].romId[0] ? family : 0;
    }
    for (int i = 1; i <= ScanState.foundCount; ++i) {
        const RomId& rom = ScanState.foundRoms[i];
        if (rom[0] == 0 || table_.Holds(rom) || strangerCount_ >= CandidateTable::kMaxStrangers)
            continue;
        strangers_[static_cast<std::size_t>(strangerCount_++)] = rom;
        table_.AddStranger(rom);
    }
}

void ScanHistory::Forget() {
    absentAt_.fill(kTimeUnknown);
    presentAt_.fill(0);
    earlyPresentAt_.fill(0);
    pendingAbsentAt_.fill(0);
    pressStart_.fill(0);
    std::fill(std::begin(pressesCalm_), std::end(pressesCalm_), false);
    strangerCount_ = 0;
    familySeen_.fill(0);
    lastPassFoundSomebody_ = false;
    absentLastPass_ = 0;
    lastPassStart_ = 0;
    somebodyAt_ = 0;
    emptySince_ = false;
    jolts_.fill(0);
    arrivals_.fill(0);
    calmPresses_ = 0;
    chatter_ = true;
    cutUntil_ = 0;
    cutsThisStep_ = 0;
    held_ = {};
}

std::int64_t ScanHistory::ChatterAllowance() const {
    return chatter_ ? kContactChatterMicroseconds : 0;
}

PressWindow ScanHistory::WindowOf(int j, std::int64_t foundAt) const {
    PressWindow window;
    window.chatter = ChatterAllowance();
    window.notSeenSince =
        absentAt_[j] == kTimeUnknown ? kTimeUnknown : absentAt_[j] - window.chatter;
    window.foundAt = foundAt;
    const std::int64_t early = earlyPresentAt_[j];
    const std::int64_t present =
        early != 0 && (window.notSeenSince == kTimeUnknown || early > window.notSeenSince)
            ? early
            : presentAt_[j];
    if (present != 0 && present < window.foundAt) window.foundAt = present;
    return window;
}

void ScanHistory::NotePresent(int j, std::int64_t at) {
    pendingAbsentAt_[j] = 0;
    if (presentAt_[j] == 0) presentAt_[j] = at;
    if (pressStart_[j] == 0) {
        pressStart_[j] = at;
        pressesCalm_[j] = true;
    } else if (pressesCalm_[j] && at - pressStart_[j] > kContactChatterMicroseconds) {
        // Held past the time a contact chatters without once reading open: a calm press.
        pressesCalm_[j] = false;
        if (++calmPresses_ >= kCalmPresses) chatter_ = false;
    }
}

std::uint32_t ScanHistory::InPress() const {
    std::uint32_t mask = 0;
    for (int j = 1; j <= kButtonCount; ++j)
        if (pressStart_[j] != 0) mask |= ButtonMask[j];
    return mask;
}

void ScanHistory::SeeChatter() {
    chatter_ = true;
    calmPresses_ = 0;
}

void ScanHistory::NoteRawAbsence(int j, std::int64_t at) {
    if (pressStart_[j] != 0 && pressesCalm_[j] &&
        at - pressStart_[j] <= kContactChatterMicroseconds) {
        // Proven present, then open again at a reset soon after: this contact chatters.
        pressesCalm_[j] = false;
        SeeChatter();
    }
}

void ScanHistory::NoteAbsent(int j, std::int64_t at) {
    const std::int64_t present = presentAt_[j] != 0 ? presentAt_[j] : earlyPresentAt_[j];
    earlyPresentAt_[j] = present != 0 && present > at - kContactChatterMicroseconds ? present : 0;
    presentAt_[j] = 0;
    pendingAbsentAt_[j] = 0;
    pressStart_[j] = 0;
    pressesCalm_[j] = false;
    absentAt_[j] = absentAt_[j] == kTimeUnknown ? at : std::max(absentAt_[j], at);
}

void ScanHistory::NoteExclusions(std::uint32_t absent, std::int64_t at, bool trusted, bool raw) {
    for (int j = 1; j <= kButtonCount; ++j) {
        if ((absent & ButtonMask[j]) == 0) continue;
        if (raw) NoteRawAbsence(j, at);
        if (trusted && pressStart_[j] == 0)
            NoteAbsent(j, at);
        else if (trusted && pendingAbsentAt_[j] != 0)
            NoteAbsent(j, pendingAbsentAt_[j]);
        else if (pendingAbsentAt_[j] == 0)
            pendingAbsentAt_[j] = at;
    }
}

void ScanHistory::SettleHeld(std::uint32_t present) {
    const bool newcomer = (present & held_.newcomers) != 0;
    NoteExclusions(held_.absent, held_.at, !newcomer, false);
    held_ = {};
}

void ScanHistory::PassEnded(const PassRecord& record) {
    cutsThisStep_ = record.end == PassEnd::Cut ? cutsThisStep_ + 1 : 0;
    if (learning_) return;
    const PassProof proof = ProveFromPass(record, table_);
    const std::int64_t absentAt = record.resetStart + kResetLowMicroseconds;
    // Whether the pass's exclusions can stand on their own. A contact that closes while a reset
    // is still on the line sends its presence pulse into the reset's tail or the Search ROM
    // command, where the devices already on the bus can take its edge for a slot of their own:
    // they hear another command and sit the pass out, powered but silent. A pass whose bits show
    // somebody new to the bus (or somebody at all, while nobody is known to be on it) may have
    // met that, and so may a reset that found the bus empty right after one that found somebody
    // (noise on its presence window); what they exclude waits for a later pass to say the same.
    // A pass whose bits fit only buttons on the bus still may have met it when they also fit a
    // number new to the bus: that device may have answered alone, the others knocked out. Its
    // exclusions are held until the next pass that proves anything: one that names a button
    // new to the bus whose number fitted the path leaves them waiting, as an untrusted pass's.
    if (held_.absent != 0 && (proof.present | proof.absent) != 0) SettleHeld(proof.present);
    const std::uint32_t inPress = InPress();
    const bool trusted =
        record.end == PassEnd::NoDevice
            ? !lastPassFoundSomebody_
            : !KnockedOutUnseen(record) && inPress != 0 && ShowsOnly(record, table_, inPress);
    if (trusted && proof.absent != 0 && record.end != PassEnd::NoDevice &&
        PathFitsOthers(record, table_, inPress)) {
        for (int j = 1; j <= kButtonCount; ++j)
            if ((proof.absent & ButtonMask[j]) != 0) NoteRawAbsence(j, absentAt);
        held_ = {proof.absent, table_.ButtonsOf(EntriesOnPath(record, table_)) & ~inPress,
                 absentAt};
    } else {
        NoteExclusions(proof.absent, absentAt, trusted);
    }
    const auto push = [](std::array<std::int64_t, 8>& times, std::int64_t at) {
        std::rotate(times.begin(), times.begin() + 1, times.end());
        times.back() = at;
    };
    // A device that took part had power when the pass's command went out: on the registers at
    // once after the reset, through a driver up to a round trip later (LastJoinMicroseconds).
    const std::int64_t presentAt = std::max(record.resetEnd, record.joinedBy);
    for (int j = 1; j <= kButtonCount; ++j) {
        if ((proof.present & ButtonMask[j]) == 0) continue;
        const bool arrives = pressStart_[j] == 0;
        if (arrives) push(arrivals_, presentAt);
        // Read ROM named the press whole, where a search would have cut its pass short: the
        // passes after it are cut short for the same while.
        if (arrives && record.readRom && !looking_ && record.resetEnd >= cutUntil_)
            cutUntil_ = record.resetEnd + ChatterAllowance() + kCutMarginMicroseconds;
        NotePresent(j, presentAt);
        // A press watched closely enough to call calm: proven off the bus by the pass just
        // before the one that proved it on, the two resets close together.
        if (arrives)
            pressesCalm_[j] = (absentLastPass_ & ButtonMask[j]) != 0 &&
                              record.resetEnd - lastPassStart_ <= kCloseWatchMicroseconds;
    }
    absentLastPass_ = proof.absent;
    lastPassStart_ = record.resetStart;
    if (record.end == PassEnd::Disturbed || record.end == PassEnd::Left) {
        // Something jolted the bus while these presses were young: none of them can be called
        // calm (nor chatter: another press may have done it).
        for (int j = 1; j <= kButtonCount; ++j)
            if (pressStart_[j] != 0 &&
                record.resetEnd - pressStart_[j] <= kContactChatterMicroseconds)
                pressesCalm_[j] = false;
    }
    if (record.end == PassEnd::Disturbed) {
        push(jolts_, record.resetEnd);
        const auto recent = [&record](const std::array<std::int64_t, 8>& times) {
            return std::count_if(times.begin(), times.end(), [&record](std::int64_t t) {
                return t != 0 && record.resetEnd - t <= kJoltWindowMicroseconds;
            });
        };
        if (recent(jolts_) > recent(arrivals_) + 1) SeeChatter();
    }
    lastPassFoundSomebody_ = FoundSomebody(record);
    if (lastPassFoundSomebody_) {
        if (emptySince_ && record.resetEnd - somebodyAt_ <= kContactChatterMicroseconds)
            SeeChatter();
        somebodyAt_ = record.resetEnd;
        emptySince_ = false;
    } else if (record.end == PassEnd::NoDevice && somebodyAt_ != 0) {
        emptySince_ = true;
    }
}

bool ScanHistory::WouldCut(const PassRecord& record) const {
    if (learning_ || !PathNamed(record, table_)) return false;
    if (looking_) return true;
    if (cutsThisStep_ >= kMaxCutsPerStep) return false;
    if (record.resetEnd < cutUntil_) return true;
    PassRecord soFar = record;
    soFar.end = PassEnd::Cut;
    const PassProof proof = ProveFromPass(soFar, table_);
    bool pressBegins = false;
    for (int j = 1; j <= kButtonCount; ++j)
        pressBegins = pressBegins || ((proof.present & ButtonMask[j]) != 0 && pressStart_[j] == 0);
    return pressBegins;
}

bool ScanHistory::CutHere(const PassRecord& record) {
    if (!WouldCut(record)) return false;
    // A press begins: the passes are cut short for a while after it.
    if (!looking_ && record.resetEnd >= cutUntil_)
        cutUntil_ = record.resetEnd + ChatterAllowance() + kCutMarginMicroseconds;
    return true;
}

}  // namespace zebbo
