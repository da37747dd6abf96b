// What the room is told, as a table: a situation a host meets, played on the round, and the
// screen every view renders, written out as one line per part (headline, the line at rest, the
// rows with their marks, the notices, what fills the middle of the screen, the scoreboard).
#include "round/screen_model.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "state/bus_state.h"

namespace zebbo {
namespace {

constexpr std::int64_t kStart = 1'000'000;  // the question's start, microseconds
constexpr std::int32_t kDutch = 0;
constexpr std::int32_t kEnglish = 1;

class Night {
  public:
    Night() {
        for (int j = 1; j <= kButtonCount; ++j)
            std::snprintf(table[j].teamName, kTeamNameSize, "Team %d", j);
        round.SetConnected(true);
        round.Clear(kStart);
    }

    // Buttons pressed in this order, one report each, 100 ms apart and 100 ms after the last.
    void Press(std::initializer_list<int> buttons) {
        for (const int b : buttons) {
            nowMs += 100;
            const std::int64_t at = kStart + 1000 * static_cast<std::int64_t>(nowMs);
            round.TakeReport({{b, {at - 20'000, at, 0}}}, table, nowMs);
        }
    }
    // Buttons found together in one report, their windows overlapping: the bus cannot order
    // them.
    void PressTogether(std::initializer_list<int> buttons) {
        nowMs += 100;
        const std::int64_t at = kStart + 1000 * static_cast<std::int64_t>(nowMs);
        std::vector<ReportedButton> report;
        for (const int b : buttons) report.push_back({b, {at - 20'000, at, 0}});
        round.TakeReport(report, table, nowMs);
    }
    // A button held since before the question began.
    void Held(int button) {
        nowMs += 100;
        round.TakeReport({{button, {kTimeUnknown, kStart + 1000 * nowMs, 0}}}, table, nowMs);
    }
    void Settings(bool openAfterReading, std::int32_t answerSeconds = 10) {
        QuestionSettings s;
        s.openAfterReading = openAfterReading;
        s.answerSeconds = answerSeconds;
        s.pointsRight = 2;
        round.SetQuestionSettings(s);
    }
    void Open() { round.OpenButtons(kStart + 1000 * (nowMs + 1), nowMs); }
    void Name(int button, const char* team) {
        std::snprintf(table[button].teamName, kTeamNameSize, "%s", team);
    }

    std::array<ButtonEntry, kButtonCount + 1> table{};
    Round round;
    std::int32_t nowMs = 0;
};

std::string Rows(const ScreenModel& m) {
    std::string out;
    for (const ScreenRow& r : m.rows) {
        if (!out.empty()) out += "; ";
        out += std::to_string(r.place) + ":" + r.name + " " + r.time;
        if (r.tie) out += " [tie]";
        if (r.wrong) out += " [wrong]";
        if (r.right) out += " [right]";
        if (r.answering) out += " [answers " + m.clockText + "]";
    }
    return out;
}

std::string Joined(const std::vector<std::string>& list) {
    std::string out;
    for (const std::string& s : list) out += (out.empty() ? "" : " / ") + s;
    return out;
}

const char* StageName(ScreenModel::Stage stage) {
    switch (stage) {
        case ScreenModel::Stage::Rest:
            return "rest";
        case ScreenModel::Stage::Ranking:
            return "ranking";
        case ScreenModel::Stage::Scores:
            return "scores";
        case ScreenModel::Stage::RollCall:
            return "roll call";
    }
    return "?";
}

std::string Leaders(const ScreenModel& m) {
    std::string out;
    for (const ScreenScore& s : m.scores)
        if (s.leader) out += (out.empty() ? "" : ", ") + s.team;
    return out;
}

struct Seen {
    std::string headline;
    std::string rest;  // the line at rest; "ready" exactly when m.ready
    std::string rows;
    std::string notices;
    std::string stage;
    std::string leaders = "";
};

TEST(ScreenModelTest, EverySituationAHostMeets) {
    const struct {
        const char* situation;
        std::function<void(Night&)> play;
        Seen seen;
        std::int32_t language = kDutch;
    } cases[] = {
        {"the buttons open, nobody pressed",
         [](Night&) {},
         {"", "Klaar \u2013 de knoppen staan aan", "", "", "rest"}},
        {"the question is being read: never ready while closed",
         [](Night& n) { n.Settings(true); },
         {"Even wachten \u2013 de vraag wordt voorgelezen", "", "", "", "rest"}},
        {"an early press while closed",
         [](Night& n) {
             n.Settings(true);
             n.Press({4});
         },
         {"Even wachten \u2013 de vraag wordt voorgelezen", "", "", "te vroeg: Team 4", "rest"}},
        {"the early press goes once the buttons open",
         [](Night& n) {
             n.Settings(true);
             n.Press({4});
             n.Open();
         },
         {"De knoppen staan open \u2013 drukken maar", "Klaar \u2013 de knoppen staan aan", "", "",
          "rest"}},
        {"three presses: the first answers, the clock beside it",
         [](Night& n) {
             n.Press({2, 5, 7});
         },
         {"Team 2 antwoordt", "Klaar \u2013 de knoppen staan aan",
          "1:Team 2 0,0 s [answers 10]; 2:Team 5 0,1 s; 3:Team 7 0,2 s", "", "ranking"}},
        {"wrong: the clock moves to the team that answers now",
         [](Night& n) {
             n.Press({2, 5, 7});
             n.round.RuleWrong(n.nowMs);
         },
         {"Team 5 antwoordt", "Klaar \u2013 de knoppen staan aan",
          "1:Team 2 0,0 s [wrong]; 2:Team 5 0,1 s [answers 10]; 3:Team 7 0,2 s", "", "ranking"}},
        {"everyone wrong: the others may press",
         [](Night& n) {
             n.Press({2});
             n.round.RuleWrong(n.nowMs);
         },
         {"Fout \u2013 de andere teams mogen drukken", "Klaar \u2013 de knoppen staan aan",
          "1:Team 2 0,0 s [wrong]", "", "ranking"}},
        {"right: the scoreboard",
         [](Night& n) {
             n.Press({2, 5});
             n.round.RuleRight(n.nowMs);
         },
         {"Goed: Team 2", "", "1:Team 2 0,0 s [right]; 2:Team 5 0,1 s", "", "scores", "Team 2"}},
        {"undo after right takes the scoreboard away",
         [](Night& n) {
             n.Press({2, 5});
             n.round.RuleRight(n.nowMs);
             n.round.UndoRuling(n.nowMs);
         },
         {"Team 2 antwoordt", "Klaar \u2013 de knoppen staan aan",
          "1:Team 2 0,0 s [answers 10]; 2:Team 5 0,1 s", "", "ranking"}},
        {"S with nobody ahead: nobody on the leader's band",
         [](Night& n) {
             n.Press({2});
             n.round.RuleWrong(n.nowMs);  // 0 points
             n.round.ToggleScoreboard();
         },
         {"Fout \u2013 de andere teams mogen drukken", "Klaar \u2013 de knoppen staan aan",
          "1:Team 2 0,0 s [wrong]", "", "scores", ""}},
        {"the scoreboard goes when the next question begins",
         [](Night& n) {
             n.Press({2});
             n.round.RuleRight(n.nowMs);
             n.round.NextQuestion(kStart + 5'000'000);
         },
         {"", "Klaar \u2013 de knoppen staan aan", "", "", "rest"}},
        {"a team of two buttons has one row, naming both players",
         [](Night& n) {
             n.Name(2, "Quizzly Bears");
             n.Name(11, "Quizzly Bears");
             n.Press({2, 5, 11});
         },
         {"Quizzly Bears antwoordt", "Klaar \u2013 de knoppen staan aan",
          "1:Quizzly Bears (knoppen 2 en 11) 0,0 s [answers 10]; 2:Team 5 0,1 s", "", "ranking"}},
        {"a false start stands apart; the presses after it are numbered from 1",
         [](Night& n) {
             n.Held(12);
             n.Press({3, 4});
         },
         {"Team 3 antwoordt", "Klaar \u2013 de knoppen staan aan",
          "1:Team 3 0,0 s [answers 10]; 2:Team 4 0,1 s", "valse start: Team 12", "ranking"}},
        {"two presses the bus cannot order are both marked",
         [](Night& n) {
             n.PressTogether({6, 9});
         },
         {"Team 6 antwoordt", "Klaar \u2013 de knoppen staan aan",
          "1:Team 6 0,0 s [tie] [answers 10]; 2:Team 9 0,0 s [tie]", "", "ranking"}},
        {"a press the bus could not read: said, and not ready",
         [](Night& n) { n.round.NoteUnreadPress(n.nowMs); },
         {"", "", "", "Een druk kon niet gelezen worden", "rest"}},
        {"until a press is read again",
         [](Night& n) {
             n.round.NoteUnreadPress(n.nowMs);
             n.Press({8});
         },
         {"Team 8 antwoordt", "Klaar \u2013 de knoppen staan aan", "1:Team 8 0,0 s [answers 10]",
          "", "ranking"}},
        {"a fault: the band, and nothing says ready",
         [](Night& n) { n.round.NoteBusState(kBusNoisy); },
         {"", "", "", "", "rest"}},
        {"before the connection test",
         [](Night& n) { n.round.SetConnected(false); },
         {"", "Verbinding maken met de knoppen\u2026", "", "", "rest"}},
        {"the roll call fills the screen",
         [](Night& n) {
             n.round.ShowRollCall({true, "Druk één keer op elke knop: 0 / 20", {}});
         },
         {"", "Klaar \u2013 de knoppen staan aan", "", "", "roll call"}},
        {"English times use a point",
         [](Night& n) {
             n.Press({2, 5});
         },
         {"Team 2 answers", "Ready \u2013 the buttons are armed",
          "1:Team 2 0.0 s [answers 10]; 2:Team 5 0.1 s", "", "ranking"},
         kEnglish},
    };
    for (const auto& c : cases) {
        Night night;
        night.Settings(false);
        c.play(night);
        const ScreenModel m = DescribeScreen(night.round, night.table, c.language, night.nowMs);
        const Seen& want = c.seen;
        EXPECT_EQ(m.headlineText, want.headline) << c.situation;
        EXPECT_EQ(m.restText, want.rest) << c.situation;
        EXPECT_EQ(m.ready, !want.rest.empty() &&
                               want.rest.starts_with(c.language == kDutch ? "Klaar" : "Ready"))
            << c.situation;
        EXPECT_EQ(Rows(m), want.rows) << c.situation;
        EXPECT_EQ(Joined(m.notices), want.notices) << c.situation;
        EXPECT_EQ(StageName(m.stage), want.stage) << c.situation;
        if (m.stage == ScreenModel::Stage::Scores) {
            EXPECT_EQ(Leaders(m), want.leaders) << c.situation;
        }
    }
}

// The scoreboard's leaders: the teams level with the first, but nobody at 0 points and nobody
// when every team is level.
TEST(ScreenModelTest, TheLeadersBand) {
    const struct {
        std::vector<TeamScore> totals;
        const char* leaders;
        bool withTable = false;  // the twenty teams of the table, or no table at all
    } cases[] = {
        // clang-format off
        {{{"A", 3}, {"B", 1}}, "A"},
        {{{"A", 3}, {"B", 3}, {"C", 1}}, "A, B"},
        {{{"A", 0}, {"B", 0}}, ""},
        {{{"A", 2}, {"B", 2}}, ""},
        {{{"A", 0}, {"B", -1}}, ""},
        {{{"A", 4}}, ""},
        // The teams of the table that have not scored stand at 0.
        {{{"Team 1", 4}}, "Team 1", true},
        {{{"Team 1", 2}, {"Team 2", 2}}, "Team 1, Team 2", true},
        {{{"Team 1", 0}}, "", true},
        // clang-format on
    };
    for (const auto& c : cases) {
        Night night;
        if (!c.withTable) night.table = {};
        night.round.LoadScores(c.totals, 3);
        night.round.ToggleScoreboard();
        const ScreenModel m = DescribeScreen(night.round, night.table, kDutch, 0);
        EXPECT_EQ(Leaders(m), c.leaders) << c.totals.size() << " teams";
    }
}

// The question's number on every screen goes on whether or not anyone pressed, and from the
// scores file after a restart, which the host is told until the next question.
TEST(ScreenModelTest, TheQuestionsNumberAndARestoredNight) {
    Night night;
    EXPECT_EQ(DescribeScreen(night.round, night.table, kDutch, 0).questionText, "Vraag 1");
    night.round.NextQuestion(kStart + 1'000'000);  // nobody pressed
    night.round.NextQuestion(kStart + 2'000'000);
    EXPECT_EQ(DescribeScreen(night.round, night.table, kDutch, 0).question, 3);
    night.round.Clear(kStart + 3'000'000);  // the setup window: nothing used, no number
    EXPECT_EQ(DescribeScreen(night.round, night.table, kDutch, 0).question, 3);

    Night restarted;
    restarted.round.LoadScores({{"A", 5}, {"B", 2}}, 12, true);
    ScreenModel m = DescribeScreen(restarted.round, restarted.table, kEnglish, 0);
    EXPECT_EQ(m.questionText, "Question 13");
    EXPECT_TRUE(m.restored);
    EXPECT_EQ(m.restoredQuestions, 12);
    EXPECT_EQ(m.restoredTeams, 2);
    EXPECT_EQ(m.restoredLeader, "A");
    restarted.round.NextQuestion(kStart + 1'000'000);
    m = DescribeScreen(restarted.round, restarted.table, kEnglish, 0);
    EXPECT_FALSE(m.restored);
    EXPECT_EQ(m.question, 14);
}

// A round on every screen: its name, each team's points in it beside the total, the joker's
// mark beside its team while the round lasts; nothing of it before the first round.
TEST(ScreenModelTest, TheRoundAndTheJokerOnTheScoreboard) {
    const auto board = [](const ScreenModel& m) {
        std::string out = std::to_string(m.round) + " " + m.roundName + ":";
        for (const ScreenScore& s : m.scores)
            out += " " + s.team + "=" + std::to_string(s.total) + "/" +
                   std::to_string(s.roundPoints) + (s.joker ? " " + m.jokerText : "");
        return out;
    };
    Night night;
    night.Settings(false);  // 2 points right
    night.Press({3});
    night.round.RuleRight(night.nowMs);
    EXPECT_EQ(board(DescribeScreen(night.round, night.table, kEnglish, 0)), "0 : Team 3=2/0");
    EXPECT_EQ(DescribeScreen(night.round, night.table, kEnglish, 0).roundHeading, "");

    night.round.NextQuestion(kStart + 1000 * (night.nowMs + 1));
    night.round.StartRound({0, "Round 2: Music", 5, -1, true, 0});
    ASSERT_EQ(night.round.ToggleJoker("Team 4"), JokerResult::Marked);
    night.Press({4});
    night.round.RuleRight(night.nowMs);
    const ScreenModel m = DescribeScreen(night.round, night.table, kDutch, 0);
    EXPECT_EQ(board(m), "1 Round 2: Music: Team 4=10/10 JOKER \u00d72 Team 3=2/0");
    EXPECT_EQ(m.roundHeading, "Deze ronde");
    EXPECT_EQ(m.totalHeading, "Totaal");

    // The next round: the joker was for the one before.
    night.round.NextQuestion(kStart + 1000 * (night.nowMs + 1));
    night.round.StartRound({0, "Finale", 1, 0, false, 0});
    EXPECT_EQ(board(DescribeScreen(night.round, night.table, kDutch, 0)),
              "2 Finale: Team 4=10/0 Team 3=2/0");
}

}  // namespace
}  // namespace zebbo
