/*
 * Folds the round's state into one ScreenModel with the texts already worded in the asked
 * language, so that a view has nothing left to decide. DescribeScreen reads the round and the
 * button table without changing them. It first gathers the places into one row per team, then
 * derives the headline, the bus fault, the notices, the scores and the stage. The order counts:
 * the rows and the wrong teams must be complete before the headline and the stage are chosen, and
 * whether all scores are level must be known before a leader is marked.
 */
#include "round/screen_model.h"

#include <algorithm>
#include <cstdio>

#include "round/room_texts.h"
#include "state/bus_state.h"

namespace zebbo {
namespace {

// printf-style with one %s or %d, on UTF-8 text of any length.
std::string WithText(const char* format, const std::string& text) {
    // The marker is replaced by hand, so a team name holding a percent sign is plain text and
    // there is no buffer to outgrow. A text without the marker comes back unchanged.
    std::string out = format;
    const std::size_t at = out.find("%s");
    if (at != std::string::npos) out.replace(at, 2, text);
    return out;
}

std::string WithNumber(const char* format, int number) {
    std::string out = format;
    const std::size_t at = out.find("%d");
    if (at != std::string::npos) out.replace(at, 2, std::to_string(number));
    return out;
}

std::string Joined(const std::vector<std::string>& items, const char* between) {
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) out += between;
        out += items[i];
    }
    return out;
}

// Keeps the order of first appearance, which is the order the notices list the teams in.
void AddOnce(std::vector<std::string>& list, const std::string& item) {
    if (std::find(list.begin(), list.end(), item) == list.end()) list.push_back(item);
}

// Counts through TeamOf, so a button without a name is a team of its own and buttons with equal
// names add up.
int ButtonsOf(const std::string& team, const std::array<ButtonEntry, kButtonCount + 1>& table) {
    int count = 0;
    for (int j = 1; j <= kButtonCount; ++j)
        if (TeamOf(table[static_cast<std::size_t>(j)], j) == team) ++count;
    return count;
}

// "Quizzly Bears (knop 2 en 11)": which players of a team of several buttons pressed.
std::string RowName(const ScreenRow& row, int teamButtons, const AudienceTexts& t) {
    // The count is of the team's buttons in the table, not of its presses: a team with two buttons
    // shows a number even when one player pressed, and a team with one button shows just its name.
    if (teamButtons < 2) return row.team;
    std::vector<std::string> numbers;
    for (const int b : row.buttons) numbers.push_back(std::to_string(b));
    std::string list;
    for (std::size_t i = 0; i < numbers.size(); ++i) {
        // The last number is joined by the language's "and", the others by commas: 2, 11, 14
        // becomes "2, 11 en 14" in Dutch.
        if (i > 0) list += i + 1 == numbers.size() ? t.and_ : ", ";
        list += numbers[i];
    }
    std::string out = row.buttons.size() > 1 ? t.players : t.player;
    const std::size_t team = out.find("%s");
    out.replace(team, 2, row.team);
    // The search goes on behind the inserted name, or a name containing the marker would receive
    // the button list. Both texts therefore need two markers, the team's first.
    const std::size_t buttons = out.find("%s", team + row.team.size());
    out.replace(buttons, 2, list);
    return out;
}

}  // namespace

std::string RoomTime(std::int32_t milliseconds, std::int32_t language) {
    const AudienceTexts& t = AudienceTextsFor(language);
    char text[32];
    // Seconds and tenths are truncated, not rounded: 1390 ms gives 1 and 3, so "1,3 s" with a
    // decimal comma.
    std::snprintf(text, sizeof text, "%d%c%1d s", milliseconds / 1000, t.decimal,
                  (milliseconds % 1000) / 100);
    return text;
}

ScreenModel DescribeScreen(const Round& round,
                           const std::array<ButtonEntry, kButtonCount + 1>& table,
                           std::int32_t language, std::int32_t nowMs) {
    const AudienceTexts& t = AudienceTextsFor(language);
    ScreenModel m;
    m.question = round.QuestionNumber();
    m.questionText = WithNumber(t.question, m.question);
    m.state = round.State();

    // The places, one row per team, in the order of each team's first press.
    const Place* answering = round.Answering();
    const Place* right = round.RightAnswer();
    const Place* previousFirst = nullptr;
    for (const Place& p : round.Places()) {
        const std::string team = TeamOf(p);
        // A false start makes no row and sets no time. A team with a false start and a good press
        // stands both in this list and in the rows.
        if (p.falseStart) {
            AddOnce(m.falseStartTeams, team);
            continue;
        }
        auto row = std::find_if(m.rows.begin(), m.rows.end(),
                                [&team](const ScreenRow& r) { return r.team == team; });
        // A team-mate's later press adds its button number; the row keeps the place, time and tie
        // of the team's first press.
        if (row != m.rows.end()) {
            row->buttons.push_back(p.button);
            continue;
        }
        ScreenRow r;
        // Counts teams, not presses: after two presses of team A, team B gets place 2 here
        // although its roomPlace is 3.
        r.place = static_cast<int>(m.rows.size()) + 1;
        r.team = team;
        r.buttons = {p.button};
        r.sinceFirstMs = p.sinceFirstPressMs;
        r.time = RoomTime(p.sinceFirstPressMs, language);
        // Against the row before, that is the team before's first press: a press of the same
        // team in between orders nothing between teams.
        r.tie = previousFirst != nullptr && Tied(previousFirst->window, p.window);
        // A tie marks both rows. The new row is not added yet, so back() is still the team before.
        if (r.tie) m.rows.back().tie = true;
        r.wrong = round.LockedOut(team);
        r.answering = answering != nullptr && TeamOf(*answering) == team;
        r.right = right != nullptr && TeamOf(*right) == team;
        previousFirst = &p;
        m.rows.push_back(std::move(r));
    }
    // A second pass, because a row's button list is complete only after the last place has been
    // read.
    for (ScreenRow& r : m.rows) {
        r.name = RowName(r, ButtonsOf(r.team, table), t);
        if (r.wrong) m.wrongTeams.push_back(r.team);
    }

    // The headline and the clock beside the team that answers.
    if (answering != nullptr) m.answeringTeam = TeamOf(*answering);
    m.clockRuns = round.ClockRuns();
    if (m.clockRuns) {
        m.clockLeftMs = round.ClockLeftMs(nowMs);
        // Rounded up, so 4001 ms shows 5, 4000 ms shows 4, and 0 appears only when the time is
        // really over.
        m.clockText = std::to_string((m.clockLeftMs + 999) / 1000);
    }
    switch (round.State()) {
        case QuestionState::Closed:
            m.headline = Headline::Reading;
            m.headlineText = t.closed;
            break;
        case QuestionState::Answering:
            m.headline = Headline::Answers;
            m.headlineText = WithText(t.answers, m.answeringTeam);
            break;
        case QuestionState::Ruled:
            m.headline = Headline::Right;
            if (right != nullptr) m.headlineText = WithText(t.right, TeamOf(*right));
            break;
        case QuestionState::Open:
            // A wrong answer goes before the "opened" text. When neither case holds, the headline
            // keeps its initial value.
            if (!m.wrongTeams.empty()) {
                m.headline = Headline::Reopened;
                m.headlineText = t.reopened;
            } else if (round.QuestionSetup().openAfterReading && m.rows.empty()) {
                m.headline = Headline::Opened;
                m.headlineText = t.opened;
            }
            break;
    }

    // The bus: a fault has the band, and nothing beside it says ready.
    const std::int32_t bus = round.BusState();
    // Until the connection test has passed, a bus that does not work is no fault here; the rest
    // text then says connecting.
    m.fault = round.Connected() && bus != kBusWorking;
    if (m.fault) {
        m.faultText = BusStateRoomLine(bus, language);
        m.faultHostText = BusStateHostLine(bus, language);
    }
    m.ready = round.Ready();
    // Empty when connected but not ready, such as during a bus fault, after an unread press or
    // while the question is closed.
    m.restText = m.ready ? t.ready : !round.Connected() ? t.connecting : "";

    // Notices, each while it holds.
    for (const EarlyPress& e : round.EarlyPresses()) AddOnce(m.earlyTeams, e.team);
    m.unreadPress = round.UnreadPresses() > 0;
    // The early teams stay in the model after the buttons open; just the notice ends.
    if (!m.earlyTeams.empty() && round.State() == QuestionState::Closed)
        m.notices.push_back(std::string(t.early) + ": " + Joined(m.earlyTeams, " \u00b7 "));
    if (!m.falseStartTeams.empty())
        m.notices.push_back(std::string(t.falseStart) + ": " +
                            Joined(m.falseStartTeams, " \u00b7 "));
    if (m.unreadPress) m.notices.push_back(t.unread);

    // The scoreboard: the leaders stand out, but not at 0 points, and not when all are level.
    const std::vector<TeamScore> standings = round.Standings();
    m.scoreboard = round.ScoreboardShown();
    m.scoresKept = round.ScoresKept();
    m.totalAtLimit = round.TotalAtLimit();
    m.scoresTitle =
        standings.empty() ? std::string(t.noScores) : WithNumber(t.scores, round.ScoredQuestion());
    // A team that has not scored yet stands at 0: every team of the table is in the race.
    bool allLevel = std::all_of(standings.begin(), standings.end(), [&](const TeamScore& s) {
        return s.total == standings.front().total;
    });
    // Teams at 0 without a score line can break the level: A and B at 3 with a named C unscored
    // gives two leaders, but without C nobody leads.
    if (!standings.empty() && standings.front().total != 0)
        for (int j = 1; j <= kButtonCount; ++j) {
            const ButtonEntry& entry = table[static_cast<std::size_t>(j)];
            // A button without a name does not count as a team in the race, or unused buttons
            // would keep the scores from being level.
            if (entry.teamName[0] == '\0') continue;
            const std::string team = TeamOf(entry, j);
            if (std::none_of(standings.begin(), standings.end(),
                             [&team](const TeamScore& s) { return s.team == team; }))
                allLevel = false;
        }
    const QuizRound& quizRound = round.CurrentRound();
    m.round = quizRound.number;
    if (m.round > 0) {
        m.roundName = quizRound.name;
        m.totalHeading = t.total;
        m.roundHeading = t.roundPoints;
        m.jokerText = t.joker;
    }
    for (const TeamScore& s : standings) {
        ScreenScore score{s.team, s.total,
                          !allLevel && s.total > 0 && s.total == standings.front().total};
        // A team without points in this round is not found here, and its round points keep their
        // initial value.
        for (const TeamScore& r : round.RoundPoints())
            if (r.team == s.team) score.roundPoints = r.total;
        score.joker = round.JokerOn(s.team);
        m.scores.push_back(std::move(score));
    }

    m.rollCall = round.RollCallShown();
    if (m.rollCall) {
        m.rollCallHeading = round.RollCall().heading;
        m.rollCallLines = round.RollCall().lines;
    }

    m.restored = round.Restored();
    if (m.restored) {
        m.restoredQuestions = round.ScoredQuestion();
        // Counts the teams with a score, not those in the table.
        m.restoredTeams = static_cast<int>(standings.size());
        if (!m.scores.empty() && m.scores.front().leader) m.restoredLeader = m.scores.front().team;
    }

    // The first that holds wins: the roll call covers the scores, and the scores cover the
    // ranking. A round with nothing but false starts has no rows and stays at Rest.
    m.stage = m.rollCall       ? ScreenModel::Stage::RollCall
              : m.scoreboard   ? ScreenModel::Stage::Scores
              : m.rows.empty() ? ScreenModel::Stage::Rest
                               : ScreenModel::Stage::Ranking;
    return m;
}

}  // namespace zebbo
