// What the room is told, decided once: one value, worked out from the round, that says
// everything a screen shows. The audience window, the web page and /round.json, and the host's
// panel only render it; none of them works out a rule of its own, so they cannot contradict
// each other or the question.
//
// - The headline: who answers, "the question is being read", "the buttons are open",
//   "right: team", "wrong – the other teams may press".
// - The line at rest: "ready" only while the buttons are open for presses, the connection test
//   has passed, the bus works and no press has gone unread; never while closed, never beside
//   a fault.
// - The places: one row per team (a team of several buttons names the buttons that pressed),
//   in the order of each team's first press that is no false start; the team ruled wrong
//   marked, the answering team marked with the clock beside it, ties marked on both rows.
// - Notices that hold only while they are true: the early presses until the buttons open, the
//   false starts for the question, a press the bus could not read.
// - The scoreboard after a right answer or S (gone on undo, on a new question and when the
//   buttons open); the leaders marked, but nobody at 0 points and nobody when all are level.
// - The round the host started, its name on every screen; on the scoreboard each team's points
//   in it beside the total, and a mark beside a team whose joker is on it.
// - The fault band, the roll call, and for the host the question's number and a restored
//   night.
//
// No Qt: texts are UTF-8, in the program's language (round/room_texts.h).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "round/round.h"

namespace zebbo {

enum class Headline : std::uint8_t {
    None,
    Reading,   // closed: the host still reads the question
    Opened,    // the host opened the buttons after reading, nobody has pressed yet
    Answers,   // a team answers
    Right,     // the question was answered right
    Reopened,  // wrong: the other teams may press
};

struct ScreenRow {
    int place = 0;                  // 1 for the first team that pressed
    std::string team;               // as ButtonTable holds it
    std::string name;               // the team, with its buttons where it has several
    std::vector<int> buttons;       // the team's buttons that pressed, in press order
    std::int32_t sinceFirstMs = 0;  // the team's first press after the round's first press
    std::string time;               // "0,0 s" / "1.3 s": in the language's wording
    bool tie = false;               // the bus cannot order it against a neighbouring row
    bool wrong = false;             // ruled wrong in this question
    bool answering = false;         // it answers now
    bool right = false;             // it answered right
};

struct ScreenScore {
    std::string team;
    std::int32_t total = 0;
    bool leader = false;
    std::int32_t roundPoints = 0;  // in the current round (when there is one)
    bool joker = false;            // its joker is on the current round: the room sees a mark
};

struct ScreenModel {
    int question = 0;  // the question's number, shown on every screen
    std::string questionText;
    // The round the host started, on every screen: its number (0: none, and the rest empty)
    // and name, and the scoreboard's round column with its heading.
    int round = 0;
    std::string roundName;
    std::string totalHeading;
    std::string roundHeading;
    std::string jokerText;
    QuestionState state = QuestionState::Open;

    Headline headline = Headline::None;
    std::string headlineText;
    std::string answeringTeam;  // empty when nobody answers
    bool clockRuns = false;
    std::int32_t clockLeftMs = 0;
    std::string clockText;  // whole seconds left, rounded up

    bool ready = false;
    std::string restText;  // "ready", "connecting", or nothing

    std::vector<ScreenRow> rows;
    std::vector<std::string> wrongTeams;  // ruled wrong this question, in ruling order

    std::vector<std::string> earlyTeams;  // pressed while the buttons were closed (the host's)
    std::vector<std::string> falseStartTeams;
    bool unreadPress = false;
    std::vector<std::string> notices;  // the lines that still hold, each whole

    bool scoreboard = false;    // shown in place of the ranking
    bool scoresKept = true;     // every score event so far is on disk (the host's warning)
    bool totalAtLimit = false;  // the last score event met a total's limit (the host's)
    std::string scoresTitle;
    std::vector<ScreenScore> scores;

    bool fault = false;
    std::string faultText;      // the room's line across the top
    std::string faultHostText;  // the host's red line: the fault and what to do

    bool rollCall = false;
    std::string rollCallHeading;
    std::vector<std::string> rollCallLines;

    // After a restart, until the next question: the night goes on from the scores file.
    bool restored = false;
    int restoredQuestions = 0;
    int restoredTeams = 0;
    std::string restoredLeader;  // empty when nobody leads

    // What the room sees in the middle: the scoreboard, the roll call, the ranking or the
    // rest.
    enum class Stage : std::uint8_t { Rest, Ranking, Scores, RollCall } stage = Stage::Rest;
};

// The room's view of `round` at nowMs (the answer clock), in `language` (0 Dutch, else
// English). table gives the teams' buttons (a team is every button with its name).
ScreenModel DescribeScreen(const Round& round,
                           const std::array<ButtonEntry, kButtonCount + 1>& table,
                           std::int32_t language, std::int32_t nowMs);

// A time after the first press in the room's wording: "1,3 s" in Dutch, "1.3 s" in English,
// whole seconds and tenths, both truncated.
std::string RoomTime(std::int32_t milliseconds, std::int32_t language);

}  // namespace zebbo
