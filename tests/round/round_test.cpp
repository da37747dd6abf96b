// The round's rules, as tables: which button takes which place, false starts, ties, the times
// the room and the host see, the round's number, and when the room may be told "ready".
// Scanner reports are written into a scan state by hand, as the scanner would leave them.
#include "round/round.h"

#include <gtest/gtest.h>

#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "scanner/scan_report.h"

namespace zebbo {
namespace {

constexpr std::int64_t kNoStart = kTimeUnknown;
constexpr std::int64_t kRoundStart = 1'000'000;  // the Reset, in microseconds

RomId NumberOf(int button) {
    return {0x01, static_cast<std::uint8_t>(button), 0x5A, 0, 0, 0, 0, 0x33};
}

// One slot of a report: the number found and, when it matched, the button the scanner wrote.
struct Slot {
    RomId rom;
    int pressOrder;  // 0: the scanner wrote nothing for this slot (a stranger)
};

struct Found {
    int button;
    std::int64_t notSeenSince;  // microseconds, or kNoStart
    std::int64_t foundAt;
};

class RoundFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        for (int j = 1; j <= kButtonCount; ++j) {
            table_[j].romId = NumberOf(j);
            const std::string name = "Team " + std::to_string(j);
            std::snprintf(table_[j].teamName, kTeamNameSize, "%s", name.c_str());
        }
        round_.Clear(kRoundStart);
    }

    // A report of buttons found in this search order, each slot matched.
    void Report(std::initializer_list<Found> found, std::int32_t nowMs) {
        std::vector<Slot> slots;
        for (const Found& f : found) slots.push_back({NumberOf(f.button), f.button});
        for (const Found& f : found) scan_.pressWindows[f.button] = {f.notSeenSince, f.foundAt};
        Slots(slots, nowMs);
    }

    // A report slot by slot; pressOrder keeps what older reports left where a slot writes 0.
    void Slots(const std::vector<Slot>& slots, std::int32_t nowMs) {
        std::uint32_t mask = 0;
        scan_.foundCount = static_cast<std::int32_t>(slots.size());
        for (std::size_t i = 0; i < slots.size(); ++i) {
            scan_.foundRoms[i + 1] = slots[i].rom;
            if (slots[i].pressOrder != 0) {
                scan_.pressOrder[i + 1] = slots[i].pressOrder;
                mask |= ButtonMask[slots[i].pressOrder];
            }
        }
        scan_.pressedMask.store(mask);
        round_.TakeReport(ReportedButtons(scan_, round_.ShownMask(), table_), table_, nowMs);
    }

    std::vector<int> Buttons() const {
        std::vector<int> buttons;
        for (const Place& p : round_.Places()) buttons.push_back(p.button);
        return buttons;
    }

    std::array<ButtonEntry, kButtonCount + 1> table_{};
    ScanStateRecord scan_;
    Round round_;
};

TEST_F(RoundFixture, EntersEachNewButtonInSearchOrderWithTheHostsTimes) {
    Report({{7, 1'100'000, 1'200'000}}, 5000);
    Report({{7, 1'100'000, 1'200'000}, {3, 1'300'000, 2'500'000}, {12, 1'300'000, 2'520'000}},
           6350);
    Report({{9, 2'600'000, 14'000'000}}, 17345);
    ASSERT_EQ(Buttons(), (std::vector<int>{7, 3, 12, 9}));
    const auto& p = round_.Places();
    EXPECT_EQ(p[0].place, 1);
    EXPECT_EQ(p[0].shown, "0 S");
    EXPECT_EQ(p[0].team, "Team 7");
    EXPECT_EQ(p[1].shown, "1,3 S");  // one report's buttons share its tick
    EXPECT_EQ(p[2].shown, "1,3 S");
    EXPECT_EQ(p[3].shown, "12,3 S");
    EXPECT_EQ(p[3].reactionMs, 12345);
    EXPECT_EQ(p[3].place, 4);
    EXPECT_EQ(round_.FirstPressTime(), 5000);
    EXPECT_EQ(round_.ShownMask(), ButtonMask[7] | ButtonMask[3] | ButtonMask[12] | ButtonMask[9]);
}

// One report's buttons come in search order (chip order); they are entered in the order their
// windows prove, and where windows overlap the search's order stands (and the later is a tie).
TEST_F(RoundFixture, OneReportsPlacesGoInTheOrderTheirWindowsProve) {
    const struct {
        const char* what;
        std::vector<Found> report;  // in search order
        std::vector<int> entered;
        std::vector<bool> tie;
    } cases[] = {
        {"the second found was pressed first",
         {{4, 2000, 9000}, {8, 500, 1500}},
         {8, 4},
         {false, false}},
        {"overlapping windows: search order, tie",
         {{4, 2000, 9000}, {8, 500, 2500}},
         {4, 8},
         {false, true}},
        {"three, proven 3 before 1 before 2",
         {{1, 1000, 2000}, {2, 2500, 3000}, {3, 0, 900}},
         {3, 1, 2},
         {false, false, false}},
        {"a chain: 2 overlaps both, 3 before 1",
         {{1, 1000, 2000}, {2, 0, 5000}, {3, 0, 900}},
         {2, 3, 1},
         {false, true, false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        round_.Clear(0);
        std::vector<Slot> slots;
        for (const Found& f : c.report) {
            slots.push_back({NumberOf(f.button), f.button});
            scan_.pressWindows[f.button] = {f.notSeenSince, f.foundAt, 0};
        }
        Slots(slots, 1000);
        EXPECT_EQ(Buttons(), c.entered);
        for (std::size_t k = 0; k < c.tie.size() && k < round_.Places().size(); ++k)
            EXPECT_EQ(round_.Places()[k].tie, c.tie[k]) << k;
    }
}

TEST_F(RoundFixture, AReportThatEntersNothingStillStartsTheHostsClock) {
    Slots({{NumberOf(21), 0}}, 4000);  // a chip nobody learned
    EXPECT_TRUE(round_.Places().empty());
    EXPECT_EQ(round_.FirstPressTime(), 4000);
    Report({{2, 1'100'000, 1'200'000}}, 4500);
    EXPECT_EQ(round_.FirstPressTime(), 4500);  // the first entry takes a fresh start
    EXPECT_EQ(round_.Places()[0].shown, "0 S");
}

// The scanner writes pressOrder only for slots that matched a button; a stranger's slot keeps
// an older scan's entry. Here button 5 was in slot 1 once; now a stranger sorts before it, and
// the same scan finds 8 and 5 after it. Entering 5 from the stale slot would rank it ahead of 8.
TEST_F(RoundFixture, AStaleSlotEntryIsNeverRanked) {
    Report({{5, 1'100'000, 1'200'000}}, 5000);
    round_.Clear(3'000'000);
    scan_.pressWindows[8] = {3'100'000, 3'400'000};
    scan_.pressWindows[5] = {3'100'000, 3'420'000};
    Slots({{NumberOf(21), 0}, {NumberOf(8), 8}, {NumberOf(5), 5}}, 9000);
    EXPECT_EQ(scan_.pressOrder[1], 5);  // the stale entry is there
    EXPECT_EQ(Buttons(), (std::vector<int>{8, 5}));
}

TEST_F(RoundFixture, EachButtonOnceAndAtMostTwentyPlaces) {
    std::vector<Slot> slots;
    for (int j = 1; j <= kButtonCount; ++j) {
        slots.push_back({NumberOf(j), j});
        scan_.pressWindows[j] = {1'100'000, 1'200'000};
    }
    Slots(slots, 5000);
    Slots(slots, 6000);
    EXPECT_EQ(round_.Places().size(), std::size_t{20});
    EXPECT_EQ(round_.Places().back().place, 20);
}

// One row per press: its window (kNoStart: no scan known to have missed it) and what the round
// says of it. The round began at kRoundStart; the chatter allowance lies 5 ms before a miss.
struct MarkCase {
    const char* name;
    std::vector<Found> presses;  // one report each, in this order
    std::vector<bool> falseStart;
    std::vector<int> roomPlace;
    std::vector<bool> tie;
};

class Marks : public RoundFixture, public ::testing::WithParamInterface<MarkCase> {};

TEST_P(Marks, FalseStartsStandApartAndTiesAreBetweenNeighbouringPresses) {
    const MarkCase& c = GetParam();
    std::int32_t now = 5000;
    for (const Found& f : c.presses) {
        Report({f}, now);
        now += 100;
    }
    ASSERT_EQ(round_.Places().size(), c.presses.size());
    for (std::size_t k = 0; k < c.presses.size(); ++k) {
        const Place& p = round_.Places()[k];
        EXPECT_EQ(p.falseStart, c.falseStart[k]) << "place " << k + 1;
        EXPECT_EQ(p.roomPlace, c.roomPlace[k]) << "place " << k + 1;
        EXPECT_EQ(p.tie, c.tie[k]) << "place " << k + 1;
        EXPECT_EQ(p.place, static_cast<int>(k) + 1);  // the host's list numbers every entry
    }
}

// A miss by a scan that began at kRoundStart + d has notSeenSince kRoundStart + d - 5000.
constexpr std::int64_t MissAt(std::int64_t d) {
    return kRoundStart + d - kContactChatterMicroseconds;
}

INSTANTIATE_TEST_SUITE_P(
    Round, Marks,
    ::testing::Values(
        MarkCase{"HeldSinceTheScannerStarted",
                 {{3, kNoStart, 900'000}, {6, MissAt(10), 1'400'000}},
                 {true, false},
                 {0, 1},
                 {false, false}},
        MarkCase{"HeldThroughTheReset",
                 {{3, MissAt(-200'000), 1'050'000}, {6, MissAt(10), 1'400'000}},
                 {true, false},
                 {0, 1},
                 {false, false}},
        MarkCase{"MissedByTheFirstScanAfterTheReset",
                 {{3, MissAt(0), 1'050'000}},
                 {false},
                 {1},
                 {false}},
        MarkCase{"MissedOnlyByAScanJustBeforeTheReset",
                 {{3, MissAt(-1), 1'050'000}},
                 {true},
                 {0},
                 {false}},
        MarkCase{"OverlappingWindowsTie",
                 {{4, MissAt(10), 1'300'000}, {9, MissAt(20), 1'310'000}},
                 {false, false},
                 {1, 2},
                 {false, true}},
        MarkCase{"ApartWindowsDoNot",
                 {{4, MissAt(10), 1'300'000}, {9, 1'300'000, 1'320'000}},
                 {false, false},
                 {1, 2},
                 {false, false}},
        MarkCase{"AFalseStartBetweenTwoPressesTiesWithNeither",
                 {{4, MissAt(10), 1'300'000}, {2, kNoStart, 1'305'000}, {9, MissAt(20), 1'310'000}},
                 {false, true, false},
                 {1, 0, 2},
                 {false, false, true}},
        MarkCase{"OnlyNeighboursAreCompared",
                 {{4, MissAt(10), 1'300'000}, {9, 1'300'000, 1'400'000}, {1, 1'350'000, 1'500'000}},
                 {false, false, false},
                 {1, 2, 3},
                 {false, false, true}}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(RoundFixture, TheRoomTimesEveryPressFromTheFirstRealOne) {
    Report({{3, kNoStart, 900'000}}, 5000);  // a jammed button opens the host's list
    Report({{6, MissAt(10), 1'400'000}}, 6000);
    Report({{8, 1'400'000, 2'700'000}}, 7300);
    const auto& p = round_.Places();
    EXPECT_EQ(p[1].shown, "1,0 S");  // the host's line counts from the jammed button
    EXPECT_EQ(p[1].roomShown, "0 S");
    EXPECT_EQ(p[2].roomShown, "1,3 S");
    EXPECT_EQ(p[2].sinceFirstPressMs, 1300);
    ASSERT_NE(round_.FirstPress(), nullptr);
    EXPECT_EQ(round_.FirstPress()->button, 6);
}

class Recorder : public RoundObserver {
  public:
    void PlacesEntered(const Round&, std::size_t first) override {
        log += "P" + std::to_string(first);
    }
    void RoundCleared(const Round& r) override { log += "C" + std::to_string(r.Number()); }
    void BusStateChanged(const Round& r) override { log += "B" + std::to_string(r.BusState()); }
    void ConnectionChanged(const Round& r) override { log += r.Connected() ? "+" : "-"; }
    std::string log;
};

TEST_F(RoundFixture, ObserversHearEachChangeOnceAndTheNumberCountsRoundsWithPresses) {
    Recorder recorder;
    round_.AddObserver(&recorder);
    round_.Clear(2'000'000);           // nothing entered: the number stays
    Slots({{NumberOf(21), 0}}, 4000);  // enters nothing: no news
    Report({{2, 2'100'000, 2'200'000}}, 4500);
    Report({{2, 2'100'000, 2'200'000}, {5, 2'300'000, 2'400'000}}, 4600);
    round_.Clear(3'000'000);
    round_.NoteBusState(kBusNoisy);
    round_.NoteBusState(kBusNoisy);
    round_.NoteBusState(kBusWorking);
    round_.SetConnected(true);
    round_.SetConnected(true);
    EXPECT_EQ(recorder.log, "C1P0P1C2B4B0+");
    EXPECT_EQ(round_.Start(), 3'000'000);
    round_.RemoveObserver(&recorder);
}

struct ReadyCase {
    bool connected;
    std::int32_t bus;
    bool ready;
};

TEST(RoundReady, OnlyAfterTheConnectionTestAndNeverBesideAFault) {
    for (const ReadyCase& c :
         {ReadyCase{false, kBusWorking, false}, ReadyCase{true, kBusWorking, true},
          ReadyCase{true, kBusNotAnswering, false}, ReadyCase{true, kBusShorted, false},
          ReadyCase{true, kBusAdapterLost, false}, ReadyCase{true, kBusNoisy, false},
          ReadyCase{false, kBusNoisy, false}}) {
        Round round;
        round.SetConnected(c.connected);
        round.NoteBusState(c.bus);
        EXPECT_EQ(round.Ready(), c.ready) << c.connected << " " << c.bus;
    }
}

// The question the host runs on the round: who answers, the rulings, the points, the clock.
// Presses here are clean (a window after the round's start), one report each unless said.
class QuestionFixture : public RoundFixture {
  protected:
    struct Recorder : ScoreRecord {
        bool Record(const ScoreEvent& e) override {
            events.push_back(e);
            return works;
        }
        bool Keeping() const override { return keeping; }
        std::vector<ScoreEvent> events;
        bool works = true;
        bool keeping = true;
    };

    void SetUp() override {
        RoundFixture::SetUp();
        round_.SetScoreRecord(&record_);
    }
    void Settle(const QuestionSettings& settings) {
        round_.SetQuestionSettings(settings);
        round_.Clear(kRoundStart);
    }
    void Press(int button, std::int32_t nowMs) {
        Report({{button, kRoundStart + 1000 * nowMs, kRoundStart + 1000 * nowMs + 900}}, nowMs);
    }
    std::string AnsweringTeam() const {
        const Place* p = round_.Answering();
        return p != nullptr ? p->team : "-";
    }
    // "team:ruling:points:total;" per event recorded.
    std::string Events() const {
        std::string text;
        for (const ScoreEvent& e : record_.events)
            text += e.team + ":" + RulingWord(e.ruling) + ":" + std::to_string(e.points) + ":" +
                    std::to_string(e.total) + ";";
        return text;
    }
    Recorder record_;
};

TEST_F(QuestionFixture, WrongPassesToTheNextTeamInPressOrderAndAllWrongReopens) {
    QuestionSettings s;
    s.pointsRight = 10;
    s.pointsWrong = -5;
    Settle(s);
    EXPECT_EQ(round_.State(), QuestionState::Open);
    Press(2, 100);
    EXPECT_EQ(AnsweringTeam(), "Team 2");
    Press(5, 200);
    Press(9, 300);
    EXPECT_EQ(AnsweringTeam(), "Team 2");  // later presses wait their turn
    EXPECT_TRUE(round_.RuleWrong(400));
    EXPECT_EQ(AnsweringTeam(), "Team 5");
    EXPECT_TRUE(round_.RuleWrong(500));
    EXPECT_EQ(AnsweringTeam(), "Team 9");
    EXPECT_TRUE(round_.RuleWrong(600));
    // Nobody left: the buttons are open again, for the teams that have not answered.
    EXPECT_EQ(round_.State(), QuestionState::Open);
    EXPECT_FALSE(round_.RuleWrong(650));
    Press(7, 700);
    EXPECT_EQ(AnsweringTeam(), "Team 7");
    EXPECT_TRUE(round_.RuleRight(800));
    EXPECT_EQ(round_.State(), QuestionState::Ruled);
    EXPECT_FALSE(round_.RuleRight(900));
    EXPECT_EQ(Events(),
              "Team 2:wrong:-5:-5;Team 5:wrong:-5:-5;Team 9:wrong:-5:-5;Team 7:right:10:10;");
    for (const ScoreEvent& e : record_.events) EXPECT_EQ(e.question, 1);
    // The next question: nobody answers, nobody is locked out, the totals stay.
    round_.Clear(kRoundStart);
    EXPECT_EQ(round_.QuestionNumber(), 2);
    Press(2, 100);
    EXPECT_EQ(AnsweringTeam(), "Team 2");
    const std::vector<TeamScore> standings = round_.Standings();
    ASSERT_EQ(standings.size(), 4u);
    EXPECT_EQ(standings[0].team, "Team 7");
    EXPECT_EQ(standings[1].team, "Team 2");  // equal totals keep the order they first scored
}

TEST_F(QuestionFixture, ATeamOfSeveralButtonsAnswersOnceAndIsLockedOutWhole) {
    std::snprintf(table_[4].teamName, kTeamNameSize, "%s", "Team 2");  // a second player
    Settle({});
    Press(2, 100);
    Press(4, 150);
    Press(6, 200);
    ASSERT_EQ(round_.Places().size(), 3u);
    EXPECT_TRUE(round_.Places()[1].teamRepeat);
    EXPECT_TRUE(round_.RuleWrong(300));
    EXPECT_EQ(AnsweringTeam(), "Team 6");  // not the wrong team's other player
    EXPECT_TRUE(round_.LockedOut("Team 2"));
}

TEST_F(QuestionFixture, AFalseStartIsNotTheTeamsPressAndItsOtherPlayerAnswers) {
    std::snprintf(table_[4].teamName, kTeamNameSize, "%s", "Team 2");  // a second player
    Settle({});
    Report({{2, kNoStart, kRoundStart - 100'000}}, 50);  // held since before the question
    Press(4, 100);
    Press(6, 200);
    ASSERT_EQ(round_.Places().size(), 3u);
    EXPECT_TRUE(round_.Places()[0].falseStart);
    EXPECT_FALSE(round_.Places()[1].teamRepeat);
    ASSERT_NE(round_.Answering(), nullptr);
    EXPECT_EQ(round_.Answering()->button, 4);
    EXPECT_TRUE(round_.RuleWrong(300));
    EXPECT_EQ(AnsweringTeam(), "Team 6");
}

// A total stops at the largest (or smallest) number the scores file's replay takes, rather
// than wrap; the event says what was really added, so the file's points still sum to it, and
// an undo takes back just that.
TEST_F(QuestionFixture, ATotalStopsAtItsLimitAndSaysSo) {
    constexpr std::int32_t kMost = std::numeric_limits<std::int32_t>::max();
    constexpr std::int32_t kLeast = std::numeric_limits<std::int32_t>::min();
    QuestionSettings s;
    s.pointsRight = 10;
    Settle(s);
    round_.LoadScores({{"Team 2", kMost - 4}, {"Team 7", kLeast + 3}}, 0);
    Press(2, 100);
    EXPECT_TRUE(round_.RuleRight(200));
    EXPECT_EQ(round_.Totals().at(0).total, kMost);
    EXPECT_TRUE(round_.TotalAtLimit());
    EXPECT_TRUE(round_.UndoRuling(300));
    EXPECT_EQ(round_.Totals().at(0).total, kMost - 4);
    EXPECT_FALSE(round_.TotalAtLimit());
    EXPECT_TRUE(round_.CorrectScore("Team 7", -10));
    EXPECT_EQ(round_.Totals().at(1).total, kLeast);
    EXPECT_TRUE(round_.TotalAtLimit());
    EXPECT_EQ(Events(), "Team 2:right:4:" + std::to_string(kMost) +
                            ";Team 2:undo:-4:" + std::to_string(kMost - 4) +
                            ";Team 7:correction:-3:" + std::to_string(kLeast) + ";");
    EXPECT_TRUE(round_.CorrectScore("Team 7", 1));
    EXPECT_FALSE(round_.TotalAtLimit());
}

// A scores file that could not be opened: the host is told from the start, not at the first
// ruling.
TEST_F(QuestionFixture, ScoresKeptInMemoryOnlyShowFromTheStart) {
    record_.keeping = false;
    Settle({});
    EXPECT_FALSE(round_.ScoresKept());
    record_.keeping = true;
    EXPECT_TRUE(round_.ScoresKept());
}

TEST_F(QuestionFixture, UndoTakesBackEachRulingWithItsPoints) {
    QuestionSettings s;
    s.pointsRight = 10;
    s.pointsWrong = -5;
    Settle(s);
    Press(2, 100);
    Press(5, 200);
    EXPECT_FALSE(round_.UndoRuling(250));  // nothing ruled yet
    round_.RuleWrong(300);
    round_.RuleRight(400);
    EXPECT_TRUE(round_.UndoRuling(500));  // the right answer: Team 5 answers again
    EXPECT_EQ(round_.State(), QuestionState::Answering);
    EXPECT_EQ(AnsweringTeam(), "Team 5");
    EXPECT_TRUE(round_.UndoRuling(600));  // the wrong one: Team 2 answers, no longer locked
    EXPECT_EQ(AnsweringTeam(), "Team 2");
    EXPECT_FALSE(round_.LockedOut("Team 2"));
    EXPECT_FALSE(round_.UndoRuling(700));
    EXPECT_EQ(Events(), "Team 2:wrong:-5:-5;Team 5:right:10:10;Team 5:undo:-10:0;Team 2:undo:5:0;");
    EXPECT_TRUE(round_.CorrectScore("Team 9", 3));
    EXPECT_FALSE(round_.CorrectScore("Team 9", 0));
    EXPECT_EQ(record_.events.back().button, 0);
    EXPECT_EQ(round_.Totals().back().total, 3);
}

TEST_F(QuestionFixture, EarlyPressesWhileClosedAndTheirLockout) {
    QuestionSettings s;
    s.openAfterReading = true;
    s.earlyLockoutMs = 250;
    Settle(s);
    EXPECT_EQ(round_.State(), QuestionState::Closed);
    Press(3, 1000);
    EXPECT_TRUE(round_.Places().empty());
    ASSERT_EQ(round_.EarlyPresses().size(), 1u);
    EXPECT_EQ(round_.EarlyPresses()[0].team, "Team 3");
    EXPECT_EQ(round_.ShownMask(), ButtonMask[3]);  // not reported again while closed
    EXPECT_FALSE(round_.RuleWrong(1050));
    EXPECT_TRUE(round_.OpenButtons(kRoundStart + 1'100'000, 1100));
    EXPECT_FALSE(round_.OpenButtons(kRoundStart + 1'100'000, 1100));
    EXPECT_EQ(round_.ShownMask(), 0u);
    // Team 3 presses again inside its lockout: not heard; Team 8 is.
    Report({{3, kRoundStart + 1'150'000, kRoundStart + 1'160'000},
            {8, kRoundStart + 1'150'000, kRoundStart + 1'170'000}},
           1200);
    EXPECT_EQ(Buttons(), (std::vector<int>{8}));
    EXPECT_EQ(AnsweringTeam(), "Team 8");
    Report({{3, kRoundStart + 1'150'000, kRoundStart + 1'160'000}}, 1260);  // lockout over
    EXPECT_EQ(Buttons(), (std::vector<int>{8, 3}));
    // A button held since the reading is a false start, never recognised.
    round_.Clear(kRoundStart);
    Press(4, 500);
    round_.OpenButtons(kRoundStart + 900'000, 900);
    // Still down: its window began before the buttons opened.
    Report({{4, kRoundStart + 500'000, kRoundStart + 950'000}}, 1000);
    ASSERT_EQ(round_.Places().size(), 1u);
    EXPECT_TRUE(round_.Places()[0].falseStart);
    EXPECT_EQ(round_.State(), QuestionState::Open);
}

TEST_F(QuestionFixture, TheAnswerClockWarnsAndEndsOncePerTeam) {
    struct ClockCase {
        std::int32_t seconds;
        std::int32_t warnAfterMs;  // after recognition
    };
    for (const ClockCase c : {ClockCase{5, 2500}, ClockCase{10, 7000}, ClockCase{2, 1000}}) {
        QuestionSettings s;
        s.answerSeconds = c.seconds;
        Settle(s);
        Press(2, 1000);
        Press(5, 1100);
        EXPECT_TRUE(round_.ClockRuns());
        EXPECT_EQ(round_.ClockLeftMs(1000), c.seconds * 1000);
        EXPECT_EQ(round_.PollClock(1000 + c.warnAfterMs - 1), ClockSound::None);
        EXPECT_EQ(round_.PollClock(1000 + c.warnAfterMs), ClockSound::Warning) << c.seconds;
        EXPECT_EQ(round_.PollClock(1000 + c.warnAfterMs + 1), ClockSound::None);
        EXPECT_EQ(round_.PollClock(1000 + c.seconds * 1000), ClockSound::End);
        EXPECT_EQ(round_.PollClock(1000 + c.seconds * 1000 + 500), ClockSound::None);
        EXPECT_EQ(round_.ClockLeftMs(999'999), 0);
        EXPECT_EQ(round_.State(), QuestionState::Answering);  // the host still rules
        round_.RuleWrong(20'000);  // the next team gets the whole time again
        EXPECT_EQ(round_.ClockLeftMs(20'000), c.seconds * 1000);
        round_.RuleRight(20'100);
        EXPECT_FALSE(round_.ClockRuns());
    }
    Settle({});  // no clock by default
    Press(2, 100);
    EXPECT_FALSE(round_.ClockRuns());
    EXPECT_EQ(round_.PollClock(100'000), ClockSound::None);
}

TEST_F(QuestionFixture, AFailedScoresFileKeepsTheNightInMemory) {
    Settle({});
    record_.works = false;
    Press(2, 100);
    round_.RuleRight(200);
    EXPECT_FALSE(round_.ScoresKept());
    EXPECT_EQ(round_.Totals().at(0).total, 1);
    record_.works = true;
    round_.CorrectScore("Team 2", 1);
    EXPECT_TRUE(round_.ScoresKept());
    // The night goes on from an earlier run's totals and question number.
    round_.LoadScores({{"Team 9", 4}}, 12);
    EXPECT_EQ(round_.QuestionNumber(), 13);
    EXPECT_EQ(round_.ScoredQuestion(), 12);  // the scoreboard stands after question 12
    EXPECT_EQ(round_.Standings().at(0).team, "Team 9");
    round_.CorrectScore("Team 9", 1);
    EXPECT_EQ(round_.ScoredQuestion(), 13);
    // Some questions on, a new night starts again from the first question.
    round_.Clear(kRoundStart);
    Press(4, 100);
    round_.Clear(kRoundStart);
    EXPECT_EQ(round_.QuestionNumber(), 15);
    round_.LoadScores({}, 0);
    EXPECT_EQ(round_.QuestionNumber(), 1);
    EXPECT_EQ(round_.ScoredQuestion(), 0);
    EXPECT_TRUE(round_.Standings().empty());
}

}  // namespace
}  // namespace zebbo

namespace zebbo {
namespace {

// The host's night as a script, one command a step:
//   round NAME RIGHT WRONG / nojokers NAME RIGHT WRONG   start a round
//   joker B        the joker of button B's team (again: taken back)
//   press B, right, wrong, undo, next (Page Down), correct B POINTS
//   crash          the program dies and starts again from what the scores file has
// After each step the state must be what a restart from the events so far would give.
struct NightCase {
    const char* name;
    std::int32_t jokersPerTeam;
    std::vector<const char*> steps;
    const char* standings;  // "team=total/round points[J]" in the order they first scored
    const char* round;      // "number name right wrong", or "" for none
    const char* refusals;   // the joker results other than marked or taken back, in order
};

void PrintTo(const NightCase& c, std::ostream* os) {
    *os << c.name;
}

class NightScript : public QuestionFixture, public ::testing::WithParamInterface<NightCase> {
  protected:
    std::string State(const Round& round) const {
        std::string text;
        for (const TeamScore& t : round.Totals()) {
            std::int32_t inRound = 0;
            for (const TeamScore& r : round.RoundPoints())
                if (r.team == t.team) inRound = r.total;
            text += t.team + "=" + std::to_string(t.total) + "/" + std::to_string(inRound) +
                    (round.JokerOn(t.team) ? "J" : "") + " ";
        }
        const QuizRound& q = round.CurrentRound();
        if (q.number > 0)
            text += "| " + std::to_string(q.number) + " " + q.name + " " +
                    std::to_string(q.pointsRight) + " " + std::to_string(q.pointsWrong);
        return text;
    }

    // A program started again on the events recorded so far.
    std::string Restarted() const {
        Round again;
        QuestionSettings s;
        s.jokersPerTeam = GetParam().jokersPerTeam;
        again.SetQuestionSettings(s);
        again.LoadNight(FoldNight(record_.events), true);
        return State(again);
    }

    std::int32_t now_ = 1000;
    std::string refusals_;
};

TEST_P(NightScript, LiveAndRestartedNightsAgree) {
    const NightCase& c = GetParam();
    QuestionSettings s;
    s.jokersPerTeam = c.jokersPerTeam;
    Settle(s);
    for (const char* step : c.steps) {
        std::istringstream words(step);
        std::string command;
        words >> command;
        now_ += 100;
        const auto team = [&] {
            int button = 0;
            words >> button;
            return TeamOf(table_[static_cast<std::size_t>(button)], button);
        };
        if (command == "round" || command == "nojokers") {
            QuizRound q;
            words >> q.name >> q.pointsRight >> q.pointsWrong;
            q.jokersCount = command == "round";
            round_.StartRound(q);
        } else if (command == "joker") {
            const JokerResult result = round_.ToggleJoker(team());
            if (result != JokerResult::Marked && result != JokerResult::TakenBack)
                refusals_ += std::to_string(static_cast<int>(result)) + " ";
        } else if (command == "press") {
            int button = 0;
            words >> button;
            Press(button, now_);
        } else if (command == "right") {
            ASSERT_TRUE(round_.RuleRight(now_)) << step;
        } else if (command == "wrong") {
            ASSERT_TRUE(round_.RuleWrong(now_)) << step;
        } else if (command == "undo") {
            ASSERT_TRUE(round_.UndoRuling(now_)) << step;
        } else if (command == "next") {
            round_.NextQuestion(kRoundStart + 1000 * now_);
        } else if (command == "correct") {
            const std::string who = team();
            std::int32_t points = 0;
            words >> points;
            round_.CorrectScore(who, points);
        } else if (command == "crash") {
            const int question = round_.QuestionNumber();
            round_ = Round();
            round_.SetQuestionSettings(s);
            round_.SetScoreRecord(&record_);
            round_.LoadNight(FoldNight(record_.events), true);
            round_.Clear(kRoundStart + 1000 * now_);
            // The question under way when it died is asked again, or the next one.
            EXPECT_LE(round_.QuestionNumber(), question + 1) << step;
        } else {
            FAIL() << "no such step: " << step;
        }
        EXPECT_EQ(Restarted(), State(round_)) << "after " << step;
    }
    std::string expected = c.standings;
    if (*c.round != '\0') expected += std::string("| ") + c.round;
    EXPECT_EQ(State(round_), expected);
    EXPECT_EQ(refusals_, c.refusals);
}

// JokerResult: 2 NoRound, 3 NotInRound, 4 RoundRuled, 5 NoneLeft.
INSTANTIATE_TEST_SUITE_P(
    Cases, NightScript,
    ::testing::Values(
        NightCase{"a_joker_doubles_its_teams_points_in_the_round",
                  1,
                  {"round Geo 2 -1", "joker 2", "press 5", "press 2", "wrong", "right", "next",
                   "press 2", "wrong"},
                  "Team 2=2/2J Team 5=-1/-1 ",
                  "1 Geo 2 -1",
                  ""},
        NightCase{"a_joker_taken_back_counts_single_and_none_after_the_first_ruling",
                  1,
                  {"round Geo 2 0", "joker 2", "joker 2", "press 2", "right", "joker 5"},
                  "Team 2=2/2 ",
                  "1 Geo 2 0",
                  "4 "},
        NightCase{"undo_and_a_correction_in_a_joker_round",
                  1,
                  {"round Geo 3 0", "joker 2", "press 2", "right", "undo", "right", "correct 2 -1",
                   "next", "press 2", "right", "undo"},
                  "Team 2=5/5J ",
                  "1 Geo 3 0",
                  ""},
        NightCase{"a_crash_between_a_rounds_start_and_its_first_ruling",
                  1,
                  {"round Geo 1 0", "press 2", "right", "next", "round Music 3 0", "joker 5",
                   "crash", "press 5", "right"},
                  "Team 2=1/0 Team 5=6/6J ",
                  "2 Music 3 0",
                  ""},
        NightCase{"a_crash_in_a_joker_round_keeps_the_joker_and_its_lock",
                  1,
                  {"round Geo 2 0", "joker 2", "press 2", "right", "crash", "joker 2", "joker 5",
                   "press 2", "right"},
                  "Team 2=8/8J ",
                  "1 Geo 2 0",
                  "4 4 "},
        NightCase{"one_joker_a_team_a_night",
                  1,
                  {"round Geo 1 0", "joker 2", "press 2", "right", "next", "round Music 1 0",
                   "joker 2", "crash", "joker 2"},
                  "Team 2=2/0 ",
                  "2 Music 1 0",
                  "5 5 "},
        NightCase{"two_jokers_when_the_settings_say_so",
                  2,
                  {"round Geo 1 0", "joker 2", "press 2", "right", "next", "round Music 1 0",
                   "joker 2", "press 2", "right"},
                  "Team 2=4/2J ",
                  "2 Music 1 0",
                  ""},
        NightCase{"no_jokers_in_a_round_without_them_nor_before_a_round_nor_when_off",
                  1,
                  {"joker 2", "press 2", "right", "next", "nojokers Final 5 -5", "joker 2",
                   "press 2", "right"},
                  "Team 2=6/5 ",
                  "1 Final 5 -5",
                  "2 3 "},
        NightCase{
            "jokers_off_in_the_settings", 0, {"round Geo 1 0", "joker 2"}, "", "1 Geo 1 0", "3 "},
        NightCase{"a_night_begun_without_rounds_goes_on_into_one",
                  1,
                  {"press 2", "right", "next", "crash", "round Geo 5 0", "press 2", "right"},
                  "Team 2=6/5 ",
                  "1 Geo 5 0",
                  ""}),
    [](const ::testing::TestParamInfo<NightCase>& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace zebbo
