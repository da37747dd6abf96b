// What one pass's bits prove about who was on the bus at its reset, and how the scanner's
// history draws press windows from a run of passes: tables of passes built by following the
// search's own rule over a set of numbers, no bus and no thread.
#include "scanner/pass_evidence.h"

#include <gtest/gtest.h>

#include <vector>

#include "bus/one_wire.h"
#include "scanner/scan_history.h"
#include "state/program_state.h"

namespace zebbo {
namespace {

// Numbers with the family code 01 and byte 7 = 5A; byte 1 parts them: A and C part at bit 10,
// C and D at bit 11, B from all three at bit 9.
RomId Number(std::uint8_t byte1) {
    return RomId{0x01, byte1, 0x00, 0x00, 0x00, 0x00, 0x00, 0x5A};
}
const RomId A = Number(0x00), B = Number(0x01), C = Number(0x02), D = Number(0x06);
const RomId S = Number(0x0E);  // a stranger: parts from D at bit 12

bool Bit(const RomId& rom, int n) {
    return ((RomBits(rom) >> (n - 1)) & 1) != 0;
}

// The pass the search makes over `present` (0 at every discrepancy, 1 where takeOnes has the
// bit), its first `bits` pairs.
PassRecord Pass(const std::vector<RomId>& present, int bits, PassEnd end,
                std::uint64_t takeOnes = 0) {
    PassRecord r;
    r.reset = kResetPresence;
    r.end = end;
    std::vector<RomId> onPath = present;
    for (int n = 1; n <= bits; ++n) {
        std::vector<RomId> zeros, ones;
        for (const RomId& rom : onPath) (Bit(rom, n) ? ones : zeros).push_back(rom);
        const std::uint64_t bit = 1ULL << (n - 1);
        r.bits = n;
        if (zeros.empty()) r.firstReads |= bit;  // nobody sent a 0
        if (ones.empty()) r.secondReads |= bit;  // nobody sent a 1's complement
        if (zeros.empty() && ones.empty()) {
            r.end = PassEnd::Left;
            break;
        }
        const bool direction = zeros.empty() || (!ones.empty() && (takeOnes & bit) != 0);
        if (direction) r.path |= bit;
        onPath = direction ? ones : zeros;
    }
    return r;
}

class PassEvidenceTest : public ::testing::Test {
  protected:
    PassEvidenceTest() {
        table.AddButton(1, A);
        table.AddButton(2, B);
        table.AddButton(3, C);
        table.AddButton(4, D);
    }
    CandidateTable table;
};

constexpr std::uint32_t b1 = 1, b2 = 2, b3 = 4, b4 = 8;

TEST_F(PassEvidenceTest, WhatTheBitsProve) {
    CandidateTable withStranger = table;
    withStranger.AddStranger(S);
    struct Case {
        const char* what;
        PassRecord record;
        const CandidateTable* table;
        std::uint32_t present;
        std::uint32_t absent;
    } cases[] = {
        {"an empty bus: everybody off it",
         [] {
             PassRecord r;
             r.end = PassEnd::NoDevice;
             return r;
         }(),
         &table, 0, b1 | b2 | b3 | b4},
        {"A read whole: named, and every number that parts from it off the bus",
         Pass({A}, 64, PassEnd::Read), &table, b1, b2 | b3 | b4},
        {"D alone, cut once named: bit 11 names it, bit 12 shows it still on the path",
         Pass({D}, 12, PassEnd::Cut), &table, b4, b1 | b2 | b3},
        {"D alone, cut at bit 11: not yet named (the pair after it was not read)",
         Pass({D}, 11, PassEnd::Cut), &table, 0, b1 | b2 | b3},
        {"C and D agree on every bit read: nothing between them", Pass({C}, 10, PassEnd::Cut),
         &table, 0, b1 | b2},
        {"A and C together: A on the path; C shares the other branch with D, so is not named",
         Pass({A, C}, 12, PassEnd::Cut), &table, b1, b2},
        {"A and B together: A on the path, B alone on the other branch at bit 9",
         Pass({A, B}, 12, PassEnd::Cut), &table, b1 | b2, b3 | b4},
        {"a disturbed pass: only the bits before the disturbance", Pass({D}, 9, PassEnd::Disturbed),
         &table, 0, b2},
        {"a stranger seen on this bus shares D's path: D is not named", Pass({D}, 11, PassEnd::Cut),
         &withStranger, 0, b1 | b2 | b3},
        {"the stranger itself read whole: no button named; the bits exclude the rest",
         Pass({S}, 64, PassEnd::Read), &withStranger, 0, b1 | b2 | b3 | b4},
        {"devices stopped answering: nothing can be told", Pass({D}, 20, PassEnd::Left), &table, 0,
         0},
        {"a wrong CRC-8: nothing", Pass({D}, 64, PassEnd::Failed), &table, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const PassProof proof = ProveFromPass(c.record, *c.table);
        EXPECT_EQ(proof.present, c.present);
        EXPECT_EQ(proof.absent, c.absent);
    }
}

// Bits past the pass's record (after a disturbance) are no evidence, whatever they hold.
TEST_F(PassEvidenceTest, BitsAfterTheRecordsEndAreIgnored) {
    PassRecord r = Pass({D}, 9, PassEnd::Disturbed);
    const PassProof clean = ProveFromPass(r, table);
    r.firstReads |= ~0ULL << 9;
    r.secondReads |= ~0ULL << 9;
    r.path |= ~0ULL << 9;
    const PassProof noisy = ProveFromPass(r, table);
    EXPECT_EQ(noisy.present, clean.present);
    EXPECT_EQ(noisy.absent, clean.absent);
}

// Bits 9 to 11 name D; a pair after that shows nobody with D's bit: those bits were nobody's
// (a stranger's, or devices answering out of step), and the pass proves nothing at all.
TEST_F(PassEvidenceTest, APairThatContradictsTheNamedNumberVoidsThePass) {
    PassRecord r = Pass({D}, 12, PassEnd::Cut);
    ASSERT_EQ(ProveFromPass(r, table).present, b4);
    const std::uint64_t bit12 = 1ULL << 11;
    r.firstReads |= bit12;    // nobody sent D's 0 ...
    r.secondReads &= ~bit12;  // ... somebody sent a 1
    r.path |= bit12;
    const PassProof proof = ProveFromPass(r, table);
    EXPECT_EQ(proof.present, 0u);
    EXPECT_EQ(proof.absent, 0u);
}

TEST_F(PassEvidenceTest, PathNamedAndShowsOnly) {
    EXPECT_FALSE(PathNamed(Pass({D}, 11, PassEnd::Cut), table));
    EXPECT_TRUE(PathNamed(Pass({D}, 12, PassEnd::Cut), table));
    EXPECT_FALSE(PathNamed(Pass({C, D}, 11, PassEnd::Cut), table)) << "C and D still together";
    // A pass that shows only buttons known to be on the bus, and one that shows a newcomer.
    EXPECT_TRUE(ShowsOnly(Pass({A}, 12, PassEnd::Cut), table, b1));
    EXPECT_FALSE(ShowsOnly(Pass({A, C}, 12, PassEnd::Cut), table, b1));
    EXPECT_TRUE(ShowsOnly(Pass({A, C}, 12, PassEnd::Cut), table, b1 | b3));
}

TEST_F(PassEvidenceTest, EveryScanTakesItsStrangersAgain) {
    // Each scan clears the table and fills it again, the strangers seen so far included: however
    // many scans went before, the stranger still keeps D from being named before bit 12.
    for (int scan = 0; scan < 2 * CandidateTable::kMaxStrangers; ++scan) {
        table.Clear();
        table.AddButton(4, D);
        table.AddStranger(S);
        ASSERT_TRUE(table.Holds(S)) << "scan " << scan;
    }
    EXPECT_FALSE(PathNamed(Pass({D}, 12, PassEnd::Cut), table));
}

// ----- the history: windows drawn from a run of passes -----

constexpr std::int64_t kLow = kResetLowMicroseconds;
constexpr std::int64_t kChatter = kContactChatterMicroseconds;

class HistoryTest : public ::testing::Test {
  protected:
    HistoryTest() {
        ResetProgramState();
        ButtonTable[1].romId = A;
        ButtonTable[2].romId = B;
        ButtonTable[3].romId = C;
        ButtonTable[4].romId = D;
        history.Forget();
        history.Begin(false, false);
    }
    // A pass whose reset went out at `at` (microseconds) and was over 1 ms later.
    void Feed(PassRecord r, std::int64_t at) {
        r.resetStart = at;
        r.resetEnd = at + 1000;
        if (r.end == PassEnd::NoDevice) r.reset = 0;
        history.PassEnded(r);
    }
    static PassRecord Empty() {
        PassRecord r;
        r.end = PassEnd::NoDevice;
        return r;
    }
    ScanHistory history;
};

TEST_F(HistoryTest, AWindowRunsFromTheLastResetProvingItOffToTheFirstProvingItOn) {
    Feed(Empty(), 10'000);
    Feed(Empty(), 11'000);
    Feed(Pass({D}, 12, PassEnd::Cut), 12'000);
    const PressWindow w = history.WindowOf(4, 50'000);
    EXPECT_EQ(w.notSeenSince, 11'000 + kLow - kChatter);  // a new history assumes chatter
    EXPECT_EQ(w.chatter, kChatter);
    EXPECT_EQ(w.foundAt, 13'000);
    EXPECT_EQ(history.WindowOf(4, 12'500).foundAt, 12'500) << "never after the reading step";
}

// Noise on a presence window can make a busy bus look empty once: an empty reset right after
// one that found somebody proves nobody off the bus on its own.
TEST_F(HistoryTest, AnEmptyResetRightAfterAnOccupiedOneWaitsForConfirmation) {
    Feed(Empty(), 10'000);
    Feed(Pass({D}, 12, PassEnd::Cut), 11'000);
    Feed(Empty(), 30'000);  // D's presence pulse lost to noise?
    Feed(Pass({D}, 12, PassEnd::Cut), 31'000);
    EXPECT_EQ(history.WindowOf(4, 99'000).notSeenSince, 10'000 + kLow - kChatter);
    // Let go for good: empty resets one after another.
    Feed(Empty(), 60'000);
    Feed(Empty(), 61'000);
    EXPECT_EQ(history.WindowOf(4, 99'000).notSeenSince, 60'000 + kLow - kChatter);
}

// A button new to the bus can knock the others out of the pass it joins: what that pass
// excludes waits for a pass that shows nobody new, and a pass that finds the button drops it.
TEST_F(HistoryTest, APassShowingANewcomerExcludesNobodyOnItsOwn) {
    Feed(Empty(), 10'000);
    Feed(Pass({A}, 12, PassEnd::Cut), 11'000);  // A new: B's exclusion waits
    EXPECT_EQ(history.WindowOf(2, 99'000).notSeenSince, 10'000 + kLow - kChatter);
    Feed(Pass({A}, 12, PassEnd::Cut), 17'000);  // nobody new: B off the bus at this reset
    EXPECT_EQ(history.WindowOf(2, 99'000).notSeenSince, 17'000 + kLow - kChatter);
    Feed(Pass({A, B}, 12, PassEnd::Cut), 23'000);  // B turns up, named where it parts from A
    EXPECT_EQ(history.WindowOf(2, 99'000).foundAt, 24'000);
    Feed(Pass({A}, 12, PassEnd::Cut), 29'000);  // one pass without B: a misread?
    EXPECT_EQ(history.WindowOf(2, 99'000).notSeenSince, 17'000 + kLow - kChatter)
        << "a button proven on the bus needs two passes to be proven off it";
    Feed(Pass({A, B}, 12, PassEnd::Cut), 35'000);
    EXPECT_EQ(history.WindowOf(2, 99'000).notSeenSince, 17'000 + kLow - kChatter);
    EXPECT_EQ(history.WindowOf(2, 99'000).foundAt, 24'000);
}

// C closes in the tail of the reset at 30 ms: its presence pulse knocks A (on the bus) and B
// (pressed at 20 ms, not yet found) out of the pass, C answers alone and the pass is disturbed
// at bit 10. Its 9 bits fit A as well as C and exclude B. Whether that exclusion stands is up to
// the next pass: one that names C leaves it waiting; one that names nobody whose number fitted
// the path lets it stand.
TEST_F(HistoryTest, APassThatANewcomerMayHaveAnsweredAloneWaitsForTheNext) {
    const std::uint64_t bit10 = 1ULL << 9;
    struct Case {
        const char* what;
        PassRecord next;
        std::int64_t start;  // B's window
    } cases[] = {
        {"the next pass names C, B and A: C may have answered alone",
         Pass({A, B, C}, 12, PassEnd::Cut, bit10), 17'000 + kLow - kChatter},
        {"the next pass names A and B: nobody new fitted the path", Pass({A, B}, 12, PassEnd::Cut),
         30'000 + kLow - kChatter},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        history.Forget();
        history.Begin(false, false);
        Feed(Empty(), 10'000);
        Feed(Pass({A}, 12, PassEnd::Cut), 11'000);
        Feed(Pass({A}, 12, PassEnd::Cut), 17'000);  // A on the bus, B off it
        Feed(Pass({C}, 9, PassEnd::Disturbed), 30'000);
        Feed(c.next, 36'000);
        const PressWindow w = history.WindowOf(2, 99'000);
        EXPECT_EQ(w.notSeenSince, c.start);
        EXPECT_EQ(w.foundAt, 37'000);
    }
}

// B is held (pressed at 20 ms, not yet found) when the pass at 30 ms is disturbed. Through a
// driver its command went out a round trip after the reset: a contact closing in between can have
// knocked B out of the pass without a trace, so the pass's exclusion of B waits, and the pass that
// finds B drops it. On the registers (the command right after the reset) and in a pass that was
// not disturbed the exclusion stands.
TEST_F(HistoryTest, ADisturbedPassThroughADriverExcludesNobodyOnItsOwn) {
    struct Case {
        const char* what;
        PassEnd end;
        std::int64_t commandAfterReset;  // joinedBy less resetEnd
        std::int64_t start;              // B's window
    } cases[] = {
        {"disturbed, through a driver", PassEnd::Disturbed, 2'000, 17'000 + kLow - kChatter},
        {"disturbed, on the registers", PassEnd::Disturbed, 0, 30'000 + kLow - kChatter},
        {"cut short, through a driver", PassEnd::Cut, 2'000, 30'000 + kLow - kChatter},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        history.Forget();
        history.Begin(false, false);
        Feed(Empty(), 10'000);
        Feed(Pass({A}, 12, PassEnd::Cut), 11'000);
        Feed(Pass({A}, 12, PassEnd::Cut), 17'000);  // A on the bus, B off it
        PassRecord p = Pass({A}, 12, c.end);
        p.joinedBy = 30'000 + 1'000 + c.commandAfterReset;
        Feed(p, 30'000);
        Feed(Pass({A, B}, 12, PassEnd::Cut), 36'000);
        const PressWindow w = history.WindowOf(2, 99'000);
        EXPECT_EQ(w.notSeenSince, c.start);
        EXPECT_EQ(w.foundAt, 37'000);
    }
}

TEST_F(HistoryTest, CalmPressesDropTheChatterAllowanceAndAFlickerBringsItBack) {
    std::int64_t t = 10'000;
    const auto press = [&](const RomId& rom) {
        Feed(Empty(), t);
        Feed(Pass({rom}, 64, PassEnd::Read), t + 1'000);
        Feed(Pass({rom}, 64, PassEnd::Read), t + 21'000);  // still on, 20 ms later
        Feed(Empty(), t + 50'000);
        Feed(Empty(), t + 51'000);
        t += 100'000;
    };
    for (int i = 0; i < kCalmPresses - 1; ++i) press(i % 2 == 0 ? A : D);
    EXPECT_EQ(history.ChatterAllowance(), kChatter);
    press(B);
    EXPECT_EQ(history.ChatterAllowance(), 0);
    EXPECT_EQ(history.WindowOf(2, t).chatter, 0);
    // On, off, on within the allowance: a contact that chatters.
    Feed(Pass({C}, 64, PassEnd::Read), t);
    Feed(Empty(), t + 1'500);
    Feed(Pass({C}, 64, PassEnd::Read), t + 3'000);
    EXPECT_EQ(history.ChatterAllowance(), kChatter);
}

TEST_F(HistoryTest, OnlyTheFirstPassOfAPressIsCutShort) {
    Feed(Empty(), 10'000);
    PassRecord named = Pass({D}, 12, PassEnd::Cut);
    named.resetEnd = 12'000;
    EXPECT_TRUE(history.CutHere(named)) << "D is new";
    named.end = PassEnd::Cut;
    Feed(named, 11'000);
    // The chatter allowance (a new history assumes one) and a millisecond more: cut again.
    named.resetEnd = 13'000;
    EXPECT_TRUE(history.CutHere(named));
    named.resetEnd = 12'000 + kChatter + 1'000;
    EXPECT_FALSE(history.CutHere(named)) << "then the number is read whole";
    EXPECT_FALSE(history.CutHere(Pass({D}, 11, PassEnd::Cut))) << "not named yet";
}

}  // namespace
}  // namespace zebbo
