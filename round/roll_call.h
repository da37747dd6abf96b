// The roll call before the show: every team presses its button once, and the host learns which
// buttons work and which do not. It compares what the scanner has counted of the contacts
// (state/contacts.h) with the counts as they stood when the roll call began:
// - ready: a row with a team whose button went down and came up again since (a button held
//   when the roll call began counts once it has come up);
// - not seen: a row with a team whose button has not been found since;
// - stuck: held when the roll call began and never let go since;
// - unknown chip: a number found on the bus since that no row holds;
// - flaky: a button that dropped off the bus while it was held (drops counted by the scanner,
//   the bounce at the press and the release left out).
// It ends by itself once every row with a team is ready, or when the host ends it.
//
// During the night the same drop counts are watched (FlakyWatch): a button that drops off the
// bus while held is told once, and the round goes on.
//
// No Qt; the user-interface thread (or the probe) alone.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "state/contacts.h"
#include "state/program_state.h"

namespace zebbo {

enum class RollCallFault : std::uint8_t { NotSeen, Stuck, Flaky, Unknown };

struct RollCallFinding {
    RollCallFault fault = RollCallFault::NotSeen;
    int button = 0;           // 1..20; 0 for an unknown chip
    std::string team;         // the row's team (TeamOf); empty for an unknown chip
    RomId rom{};              // an unknown chip's number
    std::uint32_t drops = 0;  // a flaky button's drops since the roll call began
};

class RollCall {
  public:
    // Begins with the counts as they stand now, over the rows of `table` that have a team.
    void Begin(const ContactSnapshot& now, const std::array<ButtonEntry, kButtonCount + 1>& table);
    // Takes the counts as they stand now. Returns true when that ended the roll call: every row
    // with a team is ready.
    bool Update(const ContactSnapshot& now);
    // The host ends it (Escape).
    void End() { running_ = false; }
    bool Running() const { return running_; }

    int RowCount() const;    // the rows with a team
    int ReadyCount() const;  // of those, the ready ones
    bool IsReady(int button) const;
    // What is wrong so far, by button (the stuck, the not seen and the flaky in button order),
    // then the unknown chips in the order they were first found.
    std::vector<RollCallFinding> Findings() const;

  private:
    bool Seen(int j) const;
    bool Stuck(int j) const;

    bool running_ = false;
    std::uint32_t rows_ = 0;  // ButtonMask bits of the rows with a team
    std::array<std::string, kButtonCount + 1> teams_{};
    ContactSnapshot begin_;
    ContactSnapshot now_;
};

// A finding in the press log's and the probe's words (English): "not seen", "stuck",
// "flaky: 3 drops while held", "unknown chip 10 00 ...".
std::string FindingWords(const RollCallFinding& finding);

// The drop counts during the night: which buttons have turned flaky since the last look.
class FlakyWatch {
  public:
    // The buttons whose first drop came since the last call, each once; the counts at the
    // first call are the start (what came before is no news).
    std::vector<int> Take(const ContactSnapshot& now);

  private:
    bool started_ = false;
    std::array<std::uint32_t, kButtonCount + 1> startDrops_{};
    std::uint32_t told_ = 0;
};

}  // namespace zebbo
