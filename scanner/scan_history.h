// What the scanner carries from one pass to the next: the evidence of every pass about who was
// on the bus at its reset (scanner/pass_evidence.h), from which each button's press window is
// drawn (state/program_state.h), whether this bus's contacts have been seen to chatter, when
// the search may cut a pass short, and the user-interface thread's request to clear foundRoms.
//
// The window of button j: it starts at the last reset at which j was proven absent, less the
// contact's chatter allowance when this bus's contacts chatter, and ends at the first reset
// after that at which j was proven present. A device powered before a reset's low ended takes
// part in the search after it, so absence proves the contact was open when that low ended
// (the reset's start plus kResetLowMicroseconds); presence proves it was closed before the
// pass's command went out, for a device that gets power after the reset still hears a whole
// command that comes later: on the registers the reset's echo had been read then
// (LastResetEndMicroseconds); through a driver the command may reach the bus a round trip
// later, and the pass's joinedBy (LastJoinMicroseconds) says by when. Two buttons proven, one
// present and one absent, by the same reset are still a tie: both may have closed while it
// was on the line.
//
// Guards: an exclusion stands on its own only from a pass whose bits show nobody but buttons
// already proven on the bus (nobody new to it), or from a reset that found the bus empty after
// one that also did. A contact that closes in the reset's tail can knock the devices on the bus
// out of the pass with its presence pulse and answer alone; when the bits read fit its number as
// well as theirs (a pass disturbed after a few bits), the exclusions are held until the next pass
// that proves anything, and wait as below if that pass names a button new to the bus whose
// number fitted the path.
// Otherwise (a device new to the bus can knock the others out of a pass: see PassEnded; so can
// a contact closing between a reset and a command that a driver sends a round trip later, which
// the pass shows at most as a disturbance further on, so a disturbed pass through a driver
// excludes nobody on its own; noise on a presence window can hide a presence pulse), and for a
// button proven present since it was last proven absent (a noise spike can turn one read), it waits
// for a later pass of the first kind to exclude the button too, and the window then starts at the
// first of the two. A pass that proves the button present in between drops it.
//
// Chatter: a contact that bounces can touch, spring open at a reset and close for good, so an
// absence proves the press came after that reset less the time a contact chatters. The history
// assumes that of every bus until it has seen kCalmPresses calm presses in a row: presses whose
// button was proven off the bus by the pass just before the one that first proved it on, the
// two resets within kCloseWatchMicroseconds, and
// was never proven absent again, nor the bus jolted (a disturbed pass, devices that stopped
// answering), within kContactChatterMicroseconds after. A
// press that was, or a bus found occupied, then empty, then occupied again within that time, is
// chatter, and so is a bus jolted more often than its new presses explain: every contact that
// closes disturbs one pass at most (its presence pulse, unless it falls into a reset's low), so
// more than one disturbed pass beyond one per press within kJoltWindowMicroseconds is a contact
// that closed more than once. The allowance then applies again until another kCalmPresses calm
// presses.
//
// Cutting passes short: the first pass after a button is first proven present ends once its
// bits have named the device on its path, and so do the passes after it until the chatter
// allowance (when it applies) and a millisecond more have gone by since: a new reset soon after
// a press proves the buttons pressed later absent after it. Each search step cuts at most
// kMaxCutsPerStep passes, and reads a number whole after them. While a report waits for the
// user-interface thread, the scanner only looks (OwLookPass), and every look ends once named.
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

#include "bus/rom_search.h"
#include "scanner/pass_evidence.h"
#include "state/program_state.h"

namespace zebbo {

// The reset pulse's low: a 9600-baud start bit and four 0 bits.
inline constexpr std::int64_t kResetLowMicroseconds = 520;
// Calm presses in a row before a bus's contacts are taken not to chatter.
inline constexpr int kCalmPresses = 16;
inline constexpr int kMaxCutsPerStep = 6;
inline constexpr std::int64_t kJoltWindowMicroseconds = 10000;
// A press is watched closely when the resets that proved it off and on came within this time
// (two idle resets): through a driver's round trips, never.
inline constexpr std::int64_t kCloseWatchMicroseconds = 2500;

class ScanHistory final : public PassWatcher {
  public:
    // When the latest scan met the bus: slot i, the moment by which the device read by the
    // search step that read the number in slot i had power (LastJoinMicroseconds of the step's
    // last reset).
    struct ScanTimes {
        std::array<std::int64_t, kFoundSlots + 1> slotFoundAt{};
    };
    ScanTimes latest;

    // Before a scan or a look, with the bus held: takes the table of learned numbers (not in
    // learn mode, where the numbers may change under the scanner and nothing is proven), and
    // whether the passes only look. The table's numbers steer the search (SetKnownNumbers).
    void Begin(bool learning, bool looking);
    // After a scan that found the buttons in `found`, button j in slot slotOf[j]: hands over the
    // window of every button found, and remembers the strangers among the numbers found. In
    // learn mode it forgets what it knew of the buttons.
    void NoteButtonTimes(std::uint32_t found, const std::array<int, kButtonCount + 1>& slotOf,
                         bool learning);
    // Forgets all it knew of the bus, as a new scanner does. The latest scan's times and a
    // clear request stay.
    void Forget();

    // The window of button j as the evidence so far draws it; foundAt: slotFoundAt of the step
    // that read its number, the latest the window may end.
    PressWindow WindowOf(int j, std::int64_t foundAt) const;
    // The chatter allowance that applies now: kContactChatterMicroseconds or 0.
    std::int64_t ChatterAllowance() const;

    // PassWatcher
    bool CutHere(const PassRecord& record) override;
    bool WouldCut(const PassRecord& record) const override;
    void PassEnded(const PassRecord& record) override;

    // The user-interface thread asks for foundRoms slots 1..20 to be cleared before the next
    // scan; the scanning thread takes the request (true once per request).
    void RequestClear() { clearRequested_.store(true, std::memory_order_release); }
    bool TakeClearRequest() { return clearRequested_.exchange(false, std::memory_order_acq_rel); }

  private:
    void NoteAbsent(int j, std::int64_t at);
    void NotePresent(int j, std::int64_t at);
    void NoteRawAbsence(int j, std::int64_t at);
    // The buttons in `absent`, excluded by a pass whose reset's low ended at `at`, as that pass
    // is trusted or not; raw: the pass just ended (NoteRawAbsence).
    void NoteExclusions(std::uint32_t absent, std::int64_t at, bool trusted, bool raw = true);
    // The held exclusions, by the next pass that proves anything (`present`: whom it names).
    void SettleHeld(std::uint32_t present);
    void SeeChatter();
    std::uint32_t InPress() const;  // the buttons proven present since last proven absent

    CandidateTable table_;
    // Entry j: the family code a read of button j's device showed, when it differs from the
    // learned number's (a hand-edited file); 0 when none did.
    std::array<std::uint8_t, kButtonCount + 1> familySeen_{};
    std::array<RomId, CandidateTable::kMaxStrangers> strangers_{};
    int strangerCount_ = 0;
    bool learning_ = true;
    bool looking_ = false;

    // Per button (entry 0 unused), on the program's clock in microseconds.
    std::array<std::int64_t, kButtonCount + 1> absentAt_{};   // last proven absent; kTimeUnknown
    std::array<std::int64_t, kButtonCount + 1> presentAt_{};  // first present after it; 0 none
    std::array<std::int64_t, kButtonCount + 1> earlyPresentAt_{};   // present within the allowance
                                                                    // before it; 0 none
    std::array<std::int64_t, kButtonCount + 1> pendingAbsentAt_{};  // one exclusion awaiting a
                                                                    // second; 0 none
    std::array<std::int64_t, kButtonCount + 1> pressStart_{};  // first proof of the press; 0 none
    bool pressesCalm_[kButtonCount + 1]{};  // the press under way showed no chatter so far
    bool lastPassFoundSomebody_ = false;
    std::uint32_t absentLastPass_ = 0;  // the buttons the pass before proved off the bus
    std::int64_t lastPassStart_ = 0;    // and when its reset went out
    // The ends of the latest disturbed passes and of the latest presses, newest last; 0 none.
    std::array<std::int64_t, 8> jolts_{};
    std::array<std::int64_t, 8> arrivals_{};
    std::int64_t somebodyAt_ = 0;  // the end of the latest reset that found somebody; 0 none
    bool emptySince_ = false;      // a reset found the bus empty after it
    int calmPresses_ = 0;
    bool chatter_ = true;
    // The exclusions of a pass held until the next pass that proves anything: its bits fitted the
    // buttons on the bus and also the numbers of `newcomers` (and maybe strangers'); at: when
    // its reset's low ended. None held: absent 0.
    struct Held {
        std::uint32_t absent = 0;
        std::uint32_t newcomers = 0;
        std::int64_t at = 0;
    };
    Held held_;
    std::int64_t cutUntil_ = 0;
    int cutsThisStep_ = 0;
    std::atomic<bool> clearRequested_{false};
};

}  // namespace zebbo
