/*
 * Turns the text of the scores file and the press log into one NightReport. The two readers cut
 * their text into records with NextRecord, convert the cells, and skip what does not parse with a
 * warning added to the caller's list. MakeNightReport folds the score events first and then adds
 * the presses to the same per-question map. Events must come in file order, since the current
 * round and the running totals are taken from what has been folded so far.
 */
#include "report/night_report.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <map>
#include <optional>

namespace zebbo {
namespace {

// One CSV record from pos (RFC 4180: quotes, doubled quotes, line breaks inside quotes);
// nullopt at the end of the text. *ok is false for a record cut short inside a quote.
std::optional<std::vector<std::string>> NextRecord(std::string_view text, std::size_t* pos,
                                                   bool* ok) {
    if (*pos >= text.size()) return std::nullopt;
    // Starting with one empty field makes a blank line a single empty field, which both readers
    // pass over without a warning.
    std::vector<std::string> fields(1);
    bool quoted = false;
    *ok = true;
    while (*pos < text.size()) {
        const char c = text[(*pos)++];
        if (quoted) {
            // pos is already past c, so this looks at the next character: "a""b" in the file
            // becomes a"b.
            if (c == '"' && *pos < text.size() && text[*pos] == '"') {
                fields.back() += '"';
                ++*pos;
            } else if (c == '"') {
                quoted = false;
            } else {
                fields.back() += c;
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            fields.emplace_back();
        } else if (c == '\n') {
            // A record that ends here leaves *ok true; one that runs into the end of the text
            // reaches the check after the loop.
            return fields;
        } else if (c != '\r') {
            fields.back() += c;
        }
    }
    *ok = !quoted && text.back() == '\n';
    return fields;
}

// The whole cell must be the number: "12x" fails because stop falls short of the end, and a value
// too large for Int fails too. The callers drop the record then, as *value may already be changed.
template <typename Int>
bool Whole(const std::string& text, Int* value) {
    const char* end = text.data() + text.size();
    const auto [stop, failure] = std::from_chars(text.data(), end, *value);
    return !text.empty() && failure == std::errc() && stop == end;
}

bool Decimal(const std::string& text, double* value) {
    const char* end = text.data() + text.size();
    const auto [stop, failure] = std::from_chars(text.data(), end, *value);
    return !text.empty() && failure == std::errc() && stop == end;
}

std::string Unquoted(const std::string& cell) {
    return !cell.empty() && cell.front() == '\'' ? cell.substr(1) : cell;
}

// Compares with RulingWord itself, so the words are spelled in one place; a ruling missing from
// this list would be skipped as damaged.
std::optional<Ruling> RulingOf(const std::string& word) {
    for (const Ruling r :
         {Ruling::Right, Ruling::Wrong, Ruling::Undo, Ruling::Correction, Ruling::RoundStart,
          Ruling::RoundStartNoJokers, Ruling::Joker, Ruling::JokerTakenBack})
        if (word == RulingWord(r)) return r;
    return std::nullopt;
}

void AddOnce(std::vector<std::string>* list, const std::string& text) {
    if (std::find(list->begin(), list->end(), text) == list->end()) list->push_back(text);
}

}  // namespace

std::vector<ScoreEvent> ReadScoresText(std::string_view text, std::vector<std::string>* warnings) {
    // With the byte order mark left on, the first cell would not equal "time" and the header would
    // be reported as damaged.
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    std::vector<ScoreEvent> events;
    std::size_t pos = 0;
    bool ok = true;
    for (int line = 1; const auto fields = NextRecord(text, &pos, &ok); ++line) {
        if (line == 1 && !fields->empty() && fields->front() == "time") continue;
        if (fields->size() == 1 && fields->front().empty()) continue;
        ScoreEvent e;
        // Seven columns, or eight where the last says who ruled (the host's key or the remote).
        const bool columns = fields->size() == 7 || fields->size() == 8;
        const auto ruling = columns ? RulingOf((*fields)[4]) : std::nullopt;
        // A wrong number of columns leaves ruling empty, which ends this test before a missing
        // cell is indexed. An empty button cell keeps the default of e.button.
        if (!ok || !ruling || !Whole((*fields)[1], &e.question) ||
            !((*fields)[3].empty() || Whole((*fields)[3], &e.button)) ||
            !Whole((*fields)[5], &e.points) || !Whole((*fields)[6], &e.total)) {
            warnings->push_back("scores file, line " + std::to_string(line) +
                                ": not a score line, skipped");
            continue;
        }
        e.team = Unquoted((*fields)[2]);
        e.ruling = *ruling;
        events.push_back(std::move(e));
    }
    return events;
}

std::vector<LoggedPress> ReadPressLogText(std::string_view text,
                                          std::vector<std::string>* warnings) {
    std::vector<LoggedPress> presses;
    std::size_t pos = 0;
    bool ok = true;
    for (int line = 1; const auto fields = NextRecord(text, &pos, &ok); ++line) {
        if (line == 1 && !fields->empty() && fields->front() == "time") continue;
        if (fields->size() == 1 && fields->front().empty()) continue;
        LoggedPress p;
        const auto& f = *fields;
        // The size is tested before the cells are indexed. Place, button and window end may be
        // empty and then keep their defaults; the question may not.
        if (!ok || f.size() != 12 || !Whole(f[1], &p.question) ||
            !(f[2].empty() || Whole(f[2], &p.place)) || !(f[3].empty() || Whole(f[3], &p.button)) ||
            !(f[7].empty() || Decimal(f[7], &p.windowEndMs))) {
            warnings->push_back("press log, line " + std::to_string(line) +
                                ": not a press line, skipped");
            continue;
        }
        p.team = Unquoted(f[4]);
        p.shown = f[5];
        p.tie = f[10] == "1";
        p.falseStart = f[11] == "1";
        presses.push_back(std::move(p));
    }
    return presses;
}

NightReport MakeNightReport(const std::vector<ScoreEvent>& events,
                            const std::vector<LoggedPress>& presses, bool pressLog) {
    NightReport report;
    report.pressLog = pressLog;
    NightScores night;
    std::map<int, ReportQuestion> questions;
    std::map<int, std::vector<std::pair<Ruling, std::string>>> rulings;
    std::vector<std::vector<TeamScore>> roundPoints;
    // Consecutive events on one question share an entry holding the latest totals: questions 4, 4,
    // 5 give two entries, but 4, 5, 4 give three.
    std::vector<std::pair<int, std::vector<TeamScore>>> after;  // question, totals after it
    for (const ScoreEvent& e : events) {
        // Folded before the round is read, so that the totals and round below already include this
        // event.
        FoldEvent(&night, e);
        const int round = night.rounds.empty() ? 0 : night.rounds.back().number;
        if (StartsRound(e.ruling)) {
            // One list per round start, matched to night.rounds by position further down.
            roundPoints.emplace_back();
            continue;
        }
        if (e.ruling == Ruling::Joker || e.ruling == Ruling::JokerTakenBack) continue;
        ReportQuestion& q = questions[e.question];
        q.number = e.question;
        // The first event on a question fixes its round; a later correction to it does not move
        // it.
        if (q.round == 0) q.round = round;
        auto& made = rulings[e.question];
        if (e.ruling == Ruling::Right || e.ruling == Ruling::Wrong)
            made.emplace_back(e.ruling, e.team);
        if (e.ruling == Ruling::Undo) {
            // The ruling taken back is no longer the question's.
            const auto it = std::find_if(made.rbegin(), made.rend(),
                                         [&](const auto& m) { return m.second == e.team; });
            // A reverse iterator's base() is one element further on, hence the step first. After
            // Owls right, Foxes wrong, Owls undo, the Owls entry goes and Foxes wrong stays.
            if (it != made.rend()) made.erase(std::next(it).base());
        }
        // Undo and correction points are summed here as well, in the round that is current when
        // they are recorded.
        if (round > 0 && !roundPoints.empty()) {
            auto& points = roundPoints.back();
            const auto it = std::find_if(points.begin(), points.end(),
                                         [&](const TeamScore& t) { return t.team == e.team; });
            if (it != points.end())
                it->total += e.points;
            else
                points.push_back({e.team, e.points});
        }
        if (!after.empty() && after.back().first == e.question)
            after.back().second = night.totals;
        else
            after.emplace_back(e.question, night.totals);
    }

    report.standings = night.totals;
    // Stable, so teams with equal totals keep their order in night.totals.
    std::stable_sort(report.standings.begin(), report.standings.end(),
                     [](const TeamScore& a, const TeamScore& b) { return a.total > b.total; });
    for (const TeamScore& t : report.standings) report.raceTeams.push_back(t.team);
    report.race.assign(report.raceTeams.size(), {});
    for (const auto& [question, totals] : after) {
        report.raceQuestions.push_back(question);
        for (std::size_t k = 0; k < report.raceTeams.size(); ++k) {
            // A team without a total yet counts as 0, which keeps each race row as long as
            // raceQuestions.
            std::int32_t total = 0;
            for (const TeamScore& t : totals)
                if (t.team == report.raceTeams[k]) total = t.total;
            report.race[k].push_back(total);
        }
    }

    for (std::size_t r = 0; r < night.rounds.size(); ++r) {
        ReportRound line;
        // A round ends one question before the next begins: with starts at 1 and 12, the first
        // ends at 11. The last round runs to the night's last question.
        line.round = night.rounds[r];
        line.lastQuestion = r + 1 < night.rounds.size() ? night.rounds[r + 1].firstQuestion - 1
                                                        : night.lastQuestion;
        for (const Joker& j : night.jokers)
            if (j.round == line.round.number) line.jokers.push_back(j.team);
        line.points = r < roundPoints.size() ? roundPoints[r] : std::vector<TeamScore>{};
        std::stable_sort(line.points.begin(), line.points.end(),
                         [](const TeamScore& a, const TeamScore& b) { return a.total > b.total; });
        report.rounds.push_back(std::move(line));
    }

    for (const LoggedPress& p : presses) {
        // A line without a place is no ranked press: it is counted as early, or becomes a health
        // note, or is dropped when it has neither button nor team.
        if (p.place == 0) {
            if (p.shown == "early") {
                ++report.earlyPresses;
            } else if (p.button != 0 || !p.team.empty()) {
                // Button 3 of Owls gives "button 3 (Owls): " and the shown text; without a button
                // the team cell is itself the note.
                std::string what = p.button != 0 ? "button " + std::to_string(p.button) + " (" +
                                                       p.team + "): " + p.shown
                                                 : p.team;
                AddOnce(&report.health, what);
            }
            continue;
        }
        // This also creates an entry for a question that was pressed on but never ruled on.
        ReportQuestion& q = questions[p.question];
        q.number = p.question;
        // Leaving here keeps a false start from becoming the question's first press or counting as
        // a tie.
        if (p.falseStart) {
            ++report.falseStarts;
            AddOnce(&q.falseStarts, p.team);
            continue;
        }
        if (p.tie) {
            ++report.ties;
            if (q.reactionMs >= 0 && !q.tie) q.tie = true;
        }
        // The order of the log decides: the first press with a team name that gets this far sets
        // team and time, and later ones leave them alone.
        if (q.firstTeam.empty()) {
            q.firstTeam = p.team;
            q.reactionMs = p.windowEndMs;
        }
    }
    for (auto& [number, q] : questions) {
        for (const auto& [ruling, team] : rulings[number])
            AddOnce(ruling == Ruling::Right ? &q.rightTeams : &q.wrongTeams, team);
        report.questions.push_back(q);
        // A negative time means none was measured, so the question stays out of the fastest list.
        if (q.reactionMs >= 0) report.fastest.push_back({number, q.firstTeam, q.reactionMs});
    }
    // The map runs in question order, so with equal times the earlier question comes first;
    // cutting the list after sorting keeps the shortest times.
    std::stable_sort(report.fastest.begin(), report.fastest.end(),
                     [](const ReportReaction& a, const ReportReaction& b) { return a.ms < b.ms; });
    if (report.fastest.size() > NightReport::kFastest) report.fastest.resize(NightReport::kFastest);
    return report;
}

}  // namespace zebbo
