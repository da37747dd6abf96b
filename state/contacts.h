// What the scanner's own scans tell about each button's contact, counted over the whole run of
// the program: how often the button went down and came up again, how often it dropped off the
// bus while it was held (a worn contact, a loose cable), and the numbers on the bus that no
// button holds. The scanner counts (scanner/contact_watch.h) and publishes; the user-interface
// thread and the probe read what is published and compare it with an earlier reading (the roll
// call, round/roll_call.h).
//
// Threads: the thread that scans publishes (PublishContacts); any thread reads (ReadContacts).
// Every count only grows, each in a word of its own: a reading may mix two scans, never show a
// count that was not published.
#pragma once

#include <array>
#include <cstdint>

#include "state/program_state.h"

namespace zebbo {

struct ButtonContact {
    std::uint32_t holds = 0;     // the button went down (a hold began)
    std::uint32_t releases = 0;  // it came up again (a hold ended)
    // Drops off the bus while it was held, the contact's bounce at the press and at the
    // release left out.
    std::uint32_t drops = 0;
    bool held = false;  // in a hold at the latest scan
};

// A number found on the bus that no button holds, and in how many scans it was found.
struct StrangerSighting {
    RomId rom{};
    std::uint32_t scans = 0;
};

inline constexpr int kStrangerSlots = 8;  // more strangers than that are not told apart

struct ContactSnapshot {
    std::array<ButtonContact, kButtonCount + 1> buttons{};  // entry 0 unused
    std::array<StrangerSighting, kStrangerSlots> strangers{};
    int strangerCount = 0;
    std::uint32_t scans = 0;  // the scans counted so far
};

void PublishContacts(const ContactSnapshot& counts);
ContactSnapshot ReadContacts();
// Back to nothing counted (a new run of the probe, tests).
void ResetContacts();

}  // namespace zebbo
