// The contacts of the buttons as the scanner's own scans see them, scan by scan: when each
// button goes down and comes up, and how often a held button drops off the bus (a worn contact
// or a loose cable, which can lose a team a round in front of everyone).
//
// A button is in a hold from the first scan that finds it until it has been missing from the
// scans for kReleaseMicroseconds: then it was let go. A drop is a run of scans that miss a held
// button, with scans that find it before and after. A contact bounces when it closes and when it
// opens, so a drop counts only when it began kSettleMicroseconds or more after the hold began,
// and when the button was found again kSettleMicroseconds or more after the drop: drops just
// before the button was let go wait for that and are forgotten at the release.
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
// How long a button must be off the bus to have been let go (longer than any drop of a bad
// contact that still holds; shorter than a press after a press).
inline constexpr std::int64_t kReleaseMicroseconds = 60000;

class ContactWatch {
  public:
    // One scan that ended at atUs (the program's clock) and found the buttons in `found` and
    // the numbers strangers[0..strangerCount) that no button holds.
    void Note(std::int64_t atUs, std::uint32_t found, const RomId* strangers, int strangerCount);
    const ContactSnapshot& Counts() const { return counts_; }

  private:
    static constexpr int kPendingDrops = 16;
    struct Hold {
        std::int64_t start = 0;      // the first scan that found the button
        std::int64_t lastSeen = 0;   // the latest that did
        bool missing = false;        // the latest scans missed it
        std::int64_t missSince = 0;  // since this one
        // Drops waiting to be counted: when the button was found again after each.
        std::array<std::int64_t, kPendingDrops> pending{};
        int pendingCount = 0;
    };
    void Seen(int j, std::int64_t at);
    void Missed(int j, std::int64_t at);

    std::array<Hold, kButtonCount + 1> holds_{};
    ContactSnapshot counts_;
};

}  // namespace zebbo
