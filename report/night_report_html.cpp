/*
 * Turns a worked-out NightReport into one HTML string, and holds the words and the time format
 * that the PDF draws on too. NightReportHtml picks a word table by language and appends the
 * sections from top to bottom, with RaceSvg supplying the chart as inline markup. Names and lists
 * are put together raw and go through Escaped once, at the point where they enter the markup.
 * Nothing is kept between calls, so the result depends on the report and the language alone.
 */
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "report/night_report.h"

namespace zebbo {
namespace {

// Filled by position, and every member is a const char*, so two swapped lines would still compile
// and show the wrong word. A new entry goes at the same place in ReportTexts and in both tables.
// The three lines with a count must hold a plain %d: it is a printf format here, and the PDF
// searches for those two characters.
constexpr ReportTexts kDutch{
    "Zebborank \u2013 verslag van de avond",
    "Eindstand",
    "Team",
    "Totaal",
    "Het verloop",
    "De stand van elk team na elke vraag",
    "De rondes",
    "Ronde",
    "Vragen",
    "Punten goed / fout",
    "Jokers",
    "Beste",
    "De vragen",
    "Vraag",
    "Eerst gedrukt",
    "Reactie",
    "Beoordeling",
    "goed",
    "fout",
    "Snelste reacties",
    "Gelijk en valse starts",
    "Gelijk (de bus kon niet ordenen): %d",
    "Valse starts: %d",
    "Te vroeg gedrukt: %d",
    "De knoppen",
    "Geen meldingen over de knoppen.",
    "Geen druklog gegeven: geen drukken, tijden of knoppen.",
    "Overgeslagen regels",
    "gelijk",
    "valse start",
};

constexpr ReportTexts kEnglish{
    "Zebborank \u2013 the night's report",
    "Final standings",
    "Team",
    "Total",
    "The race",
    "Each team's total after each question",
    "The rounds",
    "Round",
    "Questions",
    "Points right / wrong",
    "Jokers",
    "Best",
    "The questions",
    "Question",
    "First press",
    "Reaction",
    "Ruling",
    "right",
    "wrong",
    "Fastest reactions",
    "Ties and false starts",
    "Ties (the bus could not order them): %d",
    "False starts: %d",
    "Early presses: %d",
    "The buttons",
    "Nothing to report about the buttons.",
    "No press log given: no presses, times or buttons.",
    "Lines skipped",
    "tie",
    "false start",
};

// Works byte by byte on the input and never looks at its own output, so an & it has written is not
// escaped again: "A&B" gives "A&amp;B". Calling it twice on the same text would show the entity
// itself. The bytes of a multi-byte UTF-8 character match none of the cases and pass unchanged.
std::string Escaped(const std::string& text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// The format must take exactly one int. A text longer than 159 characters is cut off, not overrun.
std::string Formatted(const char* format, int value) {
    char text[160];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// Returns raw text, so the caller has to escape the result. An empty list gives an empty string.
std::string Joined(const std::vector<std::string>& list) {
    std::string out;
    for (const std::string& s : list) out += (out.empty() ? "" : ", ") + s;
    return out;
}

// Dashes and markers set the teams' lines apart in black and white.
constexpr const char* kDashes[] = {"", "8 4", "2 3", "10 3 2 3", "4 4", "12 6", "1 6", "6 2 1 2"};

// Each race[t] is expected to have a total for every entry of raceQuestions, and raceTeams a name
// for every t, since all three are read by the same indexes.
std::string RaceSvg(const NightReport& r) {
    constexpr int kWidth = 720, kHeight = 320, kLeft = 44, kRight = 170, kTop = 12, kBottom = 30;
    // Starting from 0 and 1 keeps the zero line inside the chart and high - low at least 1, so y()
    // never divides by zero, even when all totals are 0 or there are no teams.
    std::int32_t low = 0, high = 1;
    for (const auto& line : r.race)
        for (const std::int32_t v : line) {
            low = std::min(low, v);
            high = std::max(high, v);
        }
    const std::size_t columns = r.raceQuestions.size();
    // Spreads the columns evenly over the 506 units between the margins: with three columns they
    // stand at 44, 297 and 550. One column has no gap to divide by and stands at the left margin.
    const auto x = [&](std::size_t k) {
        return kLeft + (columns <= 1 ? 0.0
                                     : static_cast<double>(k) * (kWidth - kLeft - kRight) /
                                           static_cast<double>(columns - 1));
    };
    // SVG counts y downwards, hence high - v: with low 0 and high 10, a total of 10 lies at 12, 5
    // at 151 and 0 at 290.
    const auto y = [&](std::int32_t v) {
        return kTop + static_cast<double>(high - v) * (kHeight - kTop - kBottom) /
                          static_cast<double>(high - low);
    };
    std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" role=\"img\" viewBox=\"0 0 " +
                      std::to_string(kWidth) + " " + std::to_string(kHeight) +
                      "\" class=\"race\">\n";
    // Holds only pieces made of numbers and fixed markup. Team names are appended to the string
    // directly, so their length does not matter here.
    char buffer[256];
    // The zero line comes first because later SVG elements are painted over earlier ones, which
    // keeps the teams' lines on top.
    std::snprintf(buffer, sizeof buffer,
                  "<line x1=\"%d\" y1=\"%.1f\" x2=\"%d\" y2=\"%.1f\" stroke=\"#999\"/>\n", kLeft,
                  y(0), kWidth - kRight, y(0));
    svg += buffer;
    for (const std::int32_t v : {low, high}) {
        std::snprintf(buffer, sizeof buffer,
                      "<text x=\"%d\" y=\"%.1f\" text-anchor=\"end\" font-size=\"11\">%d</text>\n",
                      kLeft - 6, y(v) + 4, v);
        svg += buffer;
    }
    for (std::size_t k = 0; k < columns; ++k) {
        std::snprintf(
            buffer, sizeof buffer,
            "<text x=\"%.1f\" y=\"%d\" text-anchor=\"middle\" font-size=\"10\">%d</text>\n", x(k),
            kHeight - 10, r.raceQuestions[k]);
        svg += buffer;
    }
    // Far above the chart, so that the first name simply takes the height of its own line's end.
    double labelY = -1e9;
    for (std::size_t t = 0; t < r.race.size(); ++t) {
        std::string points;
        for (std::size_t k = 0; k < r.race[t].size(); ++k) {
            std::snprintf(buffer, sizeof buffer, "%.1f,%.1f ", x(k), y(r.race[t][k]));
            points += buffer;
        }
        // The first pattern is empty and leaves the attribute out, which gives a solid line. There
        // are eight patterns, so a ninth team starts again with the solid one.
        const char* dash = kDashes[t % std::size(kDashes)];
        svg += "<polyline fill=\"none\" stroke=\"black\" stroke-width=\"2\" points=\"" + points +
               "\"" + (*dash ? std::string(" stroke-dasharray=\"") + dash + "\"" : "") + "/>\n";
        if (!r.race[t].empty()) {
            // Highest first: each name a line below the one before, so equal totals stay apart.
            labelY = std::max(y(r.race[t].back()), labelY + 13);
            // With line ends at 151, 151 and 155 the names go to 151, 164 and 177. The added 4
            // lowers the baseline so that the text's middle meets that height.
            std::snprintf(buffer, sizeof buffer, "<text x=\"%.1f\" y=\"%.1f\" font-size=\"11\">",
                          x(columns - 1) + 6, labelY + 4);
            svg += buffer + Escaped(r.raceTeams[t]) + " (" + std::to_string(r.race[t].back()) +
                   ")</text>\n";
        }
    }
    svg += "</svg>\n";
    return svg;
}

}  // namespace

// Both tables last as long as the program, so the reference can be kept.
const ReportTexts& ReportTextsFor(std::int32_t language) {
    return language == 0 ? kDutch : kEnglish;
}

// Any negative time counts as none, which covers the -1 of a press that is not in the log; 0 is a
// real time and gives "0.000 s". The text needs no escaping, as it holds only digits, a separator,
// a dash or the unit.
std::string ReportSeconds(double ms, std::int32_t language) {
    if (ms < 0) return "\u2013";
    char text[32];
    std::snprintf(text, sizeof text, "%.3f s", ms / 1000.0);
    std::string out = text;
    if (language == 0)
        for (char& c : out)
            if (c == '.') c = ',';
    return out;
}

std::string NightReportHtml(const NightReport& r, std::int32_t language) {
    const ReportTexts& t = ReportTextsFor(language);
    std::string h = "<!DOCTYPE html>\n<html lang=\"" + std::string(language == 0 ? "nl" : "en") +
                    "\">\n<head>\n<meta charset=\"utf-8\">\n<title>" + Escaped(t.title) +
                    "</title>\n"
                    "<style>body{font-family:sans-serif;color:#000;background:#fff;max-width:"
                    "60em;margin:1em auto}table{border-collapse:collapse;margin:.5em 0}"
                    "th,td{border:1px solid #000;padding:.2em .6em;text-align:left}"
                    "td.n{text-align:right}svg.race{width:100%;height:auto}</style>\n"
                    "</head>\n<body>\n<h1>" +
                    Escaped(t.title) + "</h1>\n";
    h += "<h2>" + Escaped(t.standings) + "</h2>\n<table id=\"standings\"><tr><th>#</th><th>" +
         Escaped(t.team) + "</th><th>" + Escaped(t.total) + "</th></tr>\n";
    // The number is the place in the list, so teams with equal totals still get different numbers.
    for (std::size_t k = 0; k < r.standings.size(); ++k)
        h += "<tr><td class=\"n\">" + std::to_string(k + 1) + "</td><td>" +
             Escaped(r.standings[k].team) + "</td><td class=\"n\">" +
             std::to_string(r.standings[k].total) + "</td></tr>\n";
    h += "</table>\n<h2>" + Escaped(t.race) + "</h2>\n<p>" + Escaped(t.raceNote) + "</p>\n" +
         RaceSvg(r);
    if (!r.rounds.empty()) {
        h += "<h2>" + Escaped(t.rounds) + "</h2>\n<table id=\"rounds\"><tr><th>" +
             Escaped(t.roundName) + "</th><th>" + Escaped(t.questionsRange) + "</th><th>" +
             Escaped(t.points) + "</th><th>" + Escaped(t.jokers) + "</th><th>" + Escaped(t.best) +
             "</th></tr>\n";
        for (const ReportRound& rr : r.rounds) {
            // The points come highest first, so the front is the best team; on equal points only
            // the first one is named. A round without points gets an empty cell.
            const std::string best =
                rr.points.empty()
                    ? ""
                    : rr.points.front().team + " (" + std::to_string(rr.points.front().total) + ")";
            h += "<tr><td>" + std::to_string(rr.round.number) + ". " + Escaped(rr.round.name) +
                 "</td><td>" + std::to_string(rr.round.firstQuestion) + "\u2013" +
                 std::to_string(rr.lastQuestion) + "</td><td>" +
                 std::to_string(rr.round.pointsRight) + " / " +
                 std::to_string(rr.round.pointsWrong) + "</td><td>" + Escaped(Joined(rr.jokers)) +
                 "</td><td>" + Escaped(best) + "</td></tr>\n";
        }
        h += "</table>\n";
    }
    h += "<h2>" + Escaped(t.questions) + "</h2>\n<table id=\"questions\"><tr><th>" +
         Escaped(t.question) + "</th><th>" + Escaped(t.firstPress) + "</th><th>" +
         Escaped(t.reaction) + "</th><th>" + Escaped(t.ruling) + "</th></tr>\n";
    for (const ReportQuestion& q : r.questions) {
        // With Owls wrong and Foxes right this reads "wrong: Owls; right: Foxes" in English. A
        // question nobody was judged on keeps an empty cell.
        std::string ruling;
        if (!q.wrongTeams.empty()) ruling += std::string(t.wrong) + ": " + Joined(q.wrongTeams);
        if (!q.rightTeams.empty())
            ruling +=
                (ruling.empty() ? "" : "; ") + std::string(t.right) + ": " + Joined(q.rightTeams);
        // Can grow to "Owls (tie) [false start: Foxes]". The false starts are added even when
        // firstTeam is empty, so a question with nothing but false starts still shows them.
        std::string first = q.firstTeam;
        if (q.tie) first += " (" + std::string(t.tie) + ")";
        if (!q.falseStarts.empty())
            first += " [" + std::string(t.falseStart) + ": " + Joined(q.falseStarts) + "]";
        h += "<tr><td class=\"n\">" + std::to_string(q.number) + "</td><td>" + Escaped(first) +
             "</td><td class=\"n\">" + ReportSeconds(q.reactionMs, language) + "</td><td>" +
             Escaped(ruling) + "</td></tr>\n";
    }
    h += "</table>\n";
    // Without a press log the counts are merely zero, which would read as a night without ties or
    // early presses, so one sentence takes the place of all three sections.
    if (!r.pressLog) {
        h += "<p>" + Escaped(t.noPressLog) + "</p>\n";
    } else {
        h += "<h2>" + Escaped(t.fastest) + "</h2>\n<ol id=\"fastest\">\n";
        for (const ReportReaction& f : r.fastest)
            h += "<li>" + Escaped(f.team) + " \u2013 " + ReportSeconds(f.ms, language) + " (" +
                 Escaped(t.question) + " " + std::to_string(f.question) + ")</li>\n";
        // The number is put in before escaping, so Formatted sees the format exactly as the word
        // table has it.
        h += "</ol>\n<h2>" + Escaped(t.tiesAndFalseStarts) + "</h2>\n<ul id=\"ties\">\n<li>" +
             Escaped(Formatted(t.tiesLine, r.ties)) + "</li>\n<li>" +
             Escaped(Formatted(t.falseStartsLine, r.falseStarts)) + "</li>\n<li>" +
             Escaped(Formatted(t.earlyLine, r.earlyPresses)) + "</li>\n</ul>\n<h2>" +
             Escaped(t.health) + "</h2>\n<ul id=\"health\">\n";
        for (const std::string& line : r.health) h += "<li>" + Escaped(line) + "</li>\n";
        if (r.health.empty()) h += "<li>" + Escaped(t.healthNone) + "</li>\n";
        h += "</ul>\n";
    }
    // Stands outside the press log branch, so warnings also show when no log was given.
    if (!r.warnings.empty()) {
        h += "<h2>" + Escaped(t.warnings) + "</h2>\n<ul id=\"warnings\">\n";
        for (const std::string& w : r.warnings) h += "<li>" + Escaped(w) + "</li>\n";
        h += "</ul>\n";
    }
    h += "</body>\n</html>\n";
    return h;
}

}  // namespace zebbo
