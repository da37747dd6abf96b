// The night's report from a fixture night of three rounds, two jokers, a line cut by a crash,
// a tie, a false start, an early press and a few findings about the buttons: the numbers of
// every table, and an HTML file that holds them with every name escaped.
#include "report/night_report.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

namespace zebbo {
namespace {

// Runs two stored CSV files through the readers, MakeNightReport and NightReportHtml, and compares
// the results with numbers written out by hand. Fixture reads a file as bytes, FixtureNight turns
// both files into a report, and Teams flattens a score list into one string so that order and
// totals are compared at once. The tests share the same night, so a change to either CSV file
// moves numbers in several of them. A fixture that cannot be opened reads as an empty string, so
// it shows up in the expectations and not at the open.
std::string Fixture(const char* name) {
    std::ifstream in(std::string(ZEBBO_SOURCE_DIR "/tests/night/fixtures/") + name,
                     std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The warnings pointer must not be null, as it is dereferenced for the copy. The scores are read
// before the press log, and the first test relies on that order when it indexes the warnings.
NightReport FixtureNight(bool withLog, std::vector<std::string>* warnings) {
    const auto events = ReadScoresText(Fixture("night_of_three_rounds.csv"), warnings);
    std::vector<LoggedPress> presses;
    if (withLog) presses = ReadPressLogText(Fixture("night_of_three_rounds_presses.csv"), warnings);
    NightReport report = MakeNightReport(events, presses, withLog);
    report.warnings = *warnings;
    return report;
}

// Keeps the order of the vector and puts a space after each entry, which is why the expected
// strings end in one.
std::string Teams(const std::vector<TeamScore>& scores) {
    std::string out;
    for (const TeamScore& s : scores) out += s.team + "=" + std::to_string(s.total) + " ";
    return out;
}

TEST(NightReportTest, TheFixtureNightsNumbers) {
    std::vector<std::string> warnings;
    const NightReport r = FixtureNight(true, &warnings);
    // The comma belongs to the name "Smith, Jones", so a reader that split names on commas would
    // fail here.
    EXPECT_EQ(Teams(r.standings), "Bees=7 Owls=4 Smith, Jones=3 <b>Ants</b>=3 ");
    ASSERT_EQ(r.raceTeams.size(), 4u);
    std::string race;
    for (std::size_t t = 0; t < r.race.size(); ++t) {
        race += r.raceTeams[t] + ":";
        for (const std::int32_t v : r.race[t]) race += " " + std::to_string(v);
        race += "; ";
    }
    // Running totals after each question: the last column equals the standings, and a total may
    // drop below zero, as for the Owls after question 5.
    EXPECT_EQ(race,
              "Bees: 0 0 2 4 4 4 4 7; Owls: 1 1 1 0 -1 5 5 4; Smith, Jones: 0 1 1 1 3 3 3 3; "
              "<b>Ants</b>: 0 0 0 0 0 0 3 3; ");
    EXPECT_EQ(r.raceQuestions, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8}));

    const struct {
        const char* name;
        int first, last;
        const char* jokers;
        const char* points;
    } rounds[] = {
        {"Ronde 1: Aardrijkskunde", 1, 3, "Bees", "Bees=2 Owls=1 Smith, Jones=1 "},
        {"Ronde 2: Muziek", 4, 5, "", "Bees=2 Smith, Jones=2 Owls=-2 "},
        {"Ronde 3: Finale", 6, 8, "Owls", "Owls=5 <b>Ants</b>=3 Bees=3 "},
    };
    // Stops the test on a wrong count, because the loop indexes r.rounds by the length of the
    // expected table.
    ASSERT_EQ(r.rounds.size(), std::size(rounds));
    for (std::size_t k = 0; k < std::size(rounds); ++k) {
        const ReportRound& got = r.rounds[k];
        EXPECT_EQ(got.round.name, rounds[k].name);
        EXPECT_EQ(got.round.firstQuestion, rounds[k].first) << got.round.name;
        EXPECT_EQ(got.lastQuestion, rounds[k].last) << got.round.name;
        // front() on an empty vector is undefined, so no joker is read as "", which is what round
        // 2 expects.
        EXPECT_EQ(got.jokers.empty() ? "" : got.jokers.front(), rounds[k].jokers);
        // A round's points are the change in the running totals: the Owls go from -1 after
        // question 5 to 4 after question 8, so 5. A team whose total did not change in the round
        // is not listed.
        EXPECT_EQ(Teams(got.points), rounds[k].points) << got.round.name;
    }

    // question: first press, reaction, tie, false starts, ruling
    const struct {
        int number;
        const char* first;
        double reactionMs;
        bool tie;
        const char* falseStarts;
        const char* right;
        const char* wrong;
    } questions[] = {
        {1, "Owls", 1234.567, false, "", "Owls", ""},
        {2, "Bees", 2100, true, "", "Smith, Jones", "Bees"},
        {3, "Bees", 900.5, false, "Bees", "Bees", ""},
        {4, "Owls", 1800, false, "", "Bees", "Owls"},
        {5, "Owls", 650.25, false, "", "Smith, Jones", "Owls"},  // the right taken back
        {6, "Owls", 3000, false, "", "Owls", ""},
        {7, "<b>Ants</b>", 1111, false, "", "<b>Ants</b>", ""},
        {8, "Bees", 2222, false, "", "Bees", ""},
    };
    ASSERT_EQ(r.questions.size(), std::size(questions));
    for (std::size_t k = 0; k < std::size(questions); ++k) {
        const ReportQuestion& q = r.questions[k];
        const auto& want = questions[k];
        EXPECT_EQ(q.number, want.number);
        EXPECT_EQ(q.firstTeam, want.first) << q.number;
        EXPECT_DOUBLE_EQ(q.reactionMs, want.reactionMs) << q.number;
        EXPECT_EQ(q.tie, want.tie) << q.number;
        EXPECT_EQ(q.falseStarts.empty() ? "" : q.falseStarts.front(), want.falseStarts);
        EXPECT_EQ(q.rightTeams.empty() ? "" : q.rightTeams.front(), want.right) << q.number;
        EXPECT_EQ(q.wrongTeams.empty() ? "" : q.wrongTeams.front(), want.wrong) << q.number;
        // The checks above look at the first name of each list; this bounds the rest. Question 2
        // expects one right and one wrong team, so no further name fits.
        EXPECT_LE(q.rightTeams.size() + q.wrongTeams.size(), 2u) << q.number;
    }

    std::string fastest;
    for (const ReportReaction& f : r.fastest)
        fastest += f.team + "@" + std::to_string(f.question) + " ";
    // The five shortest reactions of the eight, shortest first: 650.25, 900.5, 1111, 1234.567 and
    // 1800 ms. A team may appear more than once, and a press ruled wrong still counts, as the
    // Owls' at question 5 does.
    EXPECT_EQ(fastest, "Owls@5 Bees@3 <b>Ants</b>@7 Owls@1 Owls@4 ");
    EXPECT_EQ(r.ties, 1);
    EXPECT_EQ(r.falseStarts, 1);
    EXPECT_EQ(r.earlyPresses, 1);
    // Team names are still raw in the report; the escaping happens when NightReportHtml writes the
    // page.
    EXPECT_EQ(r.health,
              (std::vector<std::string>{"button 4 (Team 4): stuck (roll call)",
                                        "button 12 (<b>Ants</b>): flaky: dropped out while held",
                                        "the bus is held low"}));
    // The line cut by the crash, and a broken line of the log: skipped and said.
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_EQ(warnings[0], "scores file, line 15: not a score line, skipped");
    EXPECT_EQ(warnings[1], "press log, line 20: not a press line, skipped");
}

TEST(NightReportTest, TheHtmlHoldsTheTablesAndEscapesEveryName) {
    std::vector<std::string> warnings;
    // The 1 selects the wording with a decimal point; the last check of this test passes 0 and
    // gets a decimal comma.
    const std::string html = NightReportHtml(FixtureNight(true, &warnings), 1);
    EXPECT_EQ(html.find("<b>"), std::string::npos) << "a team's markup stays text";
    EXPECT_NE(html.find("&lt;b&gt;Ants&lt;/b&gt;"), std::string::npos);
    // Nothing loaded from outside and nothing run.
    for (const char* outside : {"<script", "src=", "href=", "@import", "url("})
        EXPECT_EQ(html.find(outside), std::string::npos) << outside;

    // The standings table, read back row by row.
    const std::size_t begin = html.find("<table id=\"standings\">");
    const std::size_t end = html.find("</table>", begin);
    // Must come before substr, which throws when its start lies past the end of the string.
    ASSERT_NE(begin, std::string::npos);
    const std::string table = html.substr(begin, end - begin);
    // The name cell matches up to the next tag, so an escaped name fits and one with raw markup
    // would drop its row from the result.
    const std::regex row(
        "<tr><td class=\"n\">(\\d+)</td><td>([^<]*)</td><td class=\"n\">(-?\\d+)"
        "</td></tr>");
    std::string rows;
    // The iterator refers to both table and row, so they have to be named objects that outlive the
    // loop. A default-built iterator marks the end.
    for (auto it = std::sregex_iterator(table.begin(), table.end(), row);
         it != std::sregex_iterator(); ++it)
        rows += (*it)[1].str() + ". " + (*it)[2].str() + " " + (*it)[3].str() + "; ";
    EXPECT_EQ(rows, "1. Bees 7; 2. Owls 4; 3. Smith, Jones 3; 4. &lt;b&gt;Ants&lt;/b&gt; 3; ");
    // One line a team in the race, the three rounds, and the times in the program's wording.
    std::size_t lines = 0;
    // The step of one moves past the match just found; without it, find would return the same
    // position for ever.
    for (std::size_t at = 0; (at = html.find("<polyline", at)) != std::string::npos; ++at) ++lines;
    EXPECT_EQ(lines, 4u);
    EXPECT_NE(html.find("3. Ronde 3: Finale"), std::string::npos);
    // Question 5's 650.25 ms, shown in seconds with three decimals.
    EXPECT_NE(html.find("0.650 s"), std::string::npos);
    EXPECT_NE(NightReportHtml(FixtureNight(true, &warnings), 0).find("0,650 s"), std::string::npos);
}

TEST(NightReportTest, WithoutAPressLogTheScoresStillReport) {
    std::vector<std::string> warnings;
    const NightReport r = FixtureNight(false, &warnings);
    EXPECT_EQ(Teams(r.standings), "Bees=7 Owls=4 Smith, Jones=3 <b>Ants</b>=3 ");
    EXPECT_TRUE(r.fastest.empty());
    // Without presses there is no time to report, and -1 cannot be mistaken for a measured
    // reaction.
    EXPECT_EQ(r.questions.front().reactionMs, -1);
    const std::string html = NightReportHtml(r, 1);
    EXPECT_NE(html.find("No press log given"), std::string::npos);
}

}  // namespace
}  // namespace zebbo
