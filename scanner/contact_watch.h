// The contacts of the buttons as the scanner's own scans see them, scan by scan: when each
// button goes down and comes up, and how often a held button drops off the bus (a worn contact
// or a loose cable, which can lose a team a round in front of everyone).
//
// A button is in a hold from the first scan that finds it until it has been missing from the
// scans for kReleaseMicroseconds: then it was let go. A drop is a run of scans that miss a held
// button, with scans that find it before and after. It is counted once the hold has gone on
// for kReleaseMicroseconds after it, and only when
// - a scan missed the button alone: a contact that opens (a bad one among them) breaks off the
//   search's pass, and one that closes again sends a presence pulse into it, which can take
//   another held device out of that one scan; a scan that lost another held button too, or
//   found one back, proves nothing against this one;
// - it began kSettleMicroseconds or more after the hold began: a contact bounces as it
//   closes; drops just before the release are forgotten with it, as the bounce of the opening;
// - no button was pressed or let go, nor a chip that no button holds found or lost, during it
//   or within kSettleMicroseconds of it: a press's bounce can knock a held device out of
//   several scans.
//
// Owner: the thread that scans (the scanner thread, or a tool or test scanning on its own
// thread); what it counted is published through state/contacts.h.
#pragma once

#include <array>
#include <cstdint>

#include "state/contacts.h"
#include "state/program_state.h"

namespace zebbo {

// How long a contact bounces at a press or a release.
inline constexpr std::int64_t kSettleMicroseconds = 20000;
// How long a button must be off the bus to have been let go (longer than the drops of a bad
// contact that still holds; shorter than a press after a press).
inline constexpr std::int64_t kReleaseMicroseconds = 150000;

class ContactWatch {
  public:
    // One scan that ended at atUs (the program's clock) and found the buttons in `found` and
    // the numbers strangers[0..strangerCount) that no button holds.
    void Note(std::int64_t atUs, std::uint32_t found, const RomId* strangers, int strangerCount);
    const ContactSnapshot& Counts() const { return counts_; }

  private:
    static constexpr int kPendingDrops = 16;
    static constexpr int kMoves = 64;
    struct Drop {
        std::int64_t from = 0;   // the last scan that found the button before it
        std::int64_t first = 0;  // the first that missed it
        std::int64_t back = 0;   // the first that found it again
    };
    struct Hold {
        std::int64_t start = 0;     // the first scan that found the button
        std::int64_t lastSeen = 0;  // the latest that did
        bool missing = false;       // the latest scans missed it
        std::int64_t missSince = 0;
        int aloneMissed = 0;  // the scans of the run that missed no other held button
        std::array<Drop, kPendingDrops> pending{};  // drops not yet counted, oldest first
        int pendingCount = 0;
    };
    // A contact closed or opened at about `at`: button j (0: a chip no button holds).
    struct Move {
        int button = 0;
        std::int64_t at = 0;
    };
    void Seen(int j, std::int64_t at);
    void Missed(int j, std::int64_t at, bool alone);
    void Moved(int j, std::int64_t at);
    bool OthersMoved(int j, const Drop& drop) const;

    std::array<Hold, kButtonCount + 1> holds_{};
    std::array<Move, kMoves> moves_{};  // the latest, in a ring
    int moveCount_ = 0;
    int lastStrangers_ = 0;
    ContactSnapshot counts_;
};

}  // namespace zebbo
