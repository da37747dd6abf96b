// What the bits of one pass prove about who was on the bus at its reset.
//
// A device takes part in a search only from a reset on, so every pair a pass reads comes from
// devices that had power when its reset ended. Pair n of a pass that has followed the path
// P (the directions taken at bits 1..n-1) reads:
//   0 1   someone on P has bit n = 0, nobody on P has 1
//   1 0   someone on P has 1, nobody has 0
//   0 0   someone has 0 and someone has 1
//   1 1   nobody on P takes part
// With the table of learned numbers (and the strangers seen on this bus), "someone on P with
// bit n = v" names a button when exactly one number fits, and "nobody on P with v" proves every
// button whose number fits absent. Two numbers that agree on every bit read prove nothing
// between them. The matching of buttons does not compare the family code (bits 1..8), so that a
// learned number with a hand-edited family code still matches its device; the bits of a pass
// do follow it (a device whose family code differs leaves the path there), so the scanner puts
// the family code its reads of the button showed in place of a learned one that differs.
//
// What is not trusted:
// - a pass whose number came out with a wrong CRC-8 (a bit was misread somewhere), one that
//   got no echo, and one over a bus held low (it reads 0 0 everywhere): they prove nothing;
// - "someone on the path" when the next pair along the same path reads 1 1: the 0 it came
//   from was no device's (a presence pulse that began just before the slot looks like a 0);
//   so the path's own device is named only once the pair after the naming bit was read.
// A stranger (a number no button holds) proves nothing about the buttons beyond the bits: it
// can stand behind "someone" on any path it fits, so a path it fits names no button.
#pragma once

#include <array>
#include <cstdint>

#include "bus/rom_search.h"
#include "state/program_state.h"

namespace zebbo {

class CandidateTable {
  public:
    static constexpr int kMaxStrangers = 20;
    static constexpr int kMax = kButtonCount + kMaxStrangers;

    struct Candidate {
        std::uint64_t bits = 0;     // the number (RomBits)
        std::uint32_t buttons = 0;  // the buttons holding it; 0 for a stranger
    };

    void Clear() {
        count_ = 0;
        strangers_ = 0;
    }
    // Button j's number (one with all-zero bytes 1..7 matches no device and is left out).
    // Buttons with the same bytes 1..7 share one entry.
    void AddButton(int j, const RomId& rom);
    // A number seen on the bus that no button holds; the table keeps the first kMaxStrangers.
    void AddStranger(const RomId& rom);
    // Whether the table holds the number (bytes 1..7), for a button or as a stranger.
    bool Holds(const RomId& rom) const;
    int Count() const { return count_; }
    const Candidate& At(int i) const { return entries_[static_cast<std::size_t>(i)]; }
    // The buttons of every entry in mask (bit i: entry i).
    std::uint32_t ButtonsOf(std::uint64_t mask) const;
    std::uint64_t All() const { return count_ == 64 ? ~0ULL : (1ULL << count_) - 1; }

  private:
    std::array<Candidate, kMax> entries_{};
    int count_ = 0;
    int strangers_ = 0;
};

struct PassProof {
    std::uint32_t present = 0;  // buttons the bits name: on the bus at the reset
    std::uint32_t absent = 0;   // buttons the bits exclude: not on the bus at the reset
};

PassProof ProveFromPass(const PassRecord& record, const CandidateTable& table);

// The entries whose numbers fit the pass's path over its bits 1..record.bits.
std::uint64_t EntriesOnPath(const PassRecord& record, const CandidateTable& table);

// Whether everybody the pass's bits show on the bus (every "someone on the path with bit n = v")
// may be one of `buttons`: a side with none of their numbers shows somebody else.
bool ShowsOnly(const PassRecord& record, const CandidateTable& table, std::uint32_t buttons);

// Whether the pass's own device is named and the pass may end: one entry fits the path as far
// as its next-to-last pair, and the last pair showed somebody still on it.
bool PathNamed(const PassRecord& record, const CandidateTable& table);

}  // namespace zebbo
