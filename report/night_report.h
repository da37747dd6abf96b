// The night's report: what the scores file and the press log tell about a night once it is
// over, worked out once here (no Qt) and written as one HTML file that opens offline (the race
// as inline SVG) or drawn as a PDF by report_pdf/. Both read the same NightReport, so the two
// can never disagree, and both hold to black and white: the race's lines differ by dash and
// marker, not by colour alone.
//
// The files are read as they lie on disk: a line that cannot be read is skipped and said in
// warnings, never fatal (a night without rounds, or without a press log, still reports).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "round/round.h"

namespace zebbo {

// One line of the press log (night/press_log.h) that the report uses.
struct LoggedPress {
    int question = 0;
    int place = 0;   // 0: no ranked press (an early press, a finding, a bus event)
    int button = 0;  // 0: none
    std::string team;
    std::string shown;        // the reaction line, "early", or a finding
    double windowEndMs = -1;  // when the bus saw it, after the question's start; -1: none
    bool tie = false;
    bool falseStart = false;
};

struct ReportQuestion {
    int number = 0;
    int round = 0;           // QuizRound::number, 0 outside the rounds
    std::string firstTeam;   // the first press that is no false start (empty: none logged)
    double reactionMs = -1;  // when the bus saw that press; -1: not in the log
    bool tie = false;        // the bus could not order the first two
    std::vector<std::string> rightTeams;
    std::vector<std::string> wrongTeams;
    std::vector<std::string> falseStarts;
};

struct ReportRound {
    QuizRound round;
    int lastQuestion = 0;
    std::vector<std::string> jokers;
    std::vector<TeamScore> points;  // each team's points in it, highest first
};

struct ReportReaction {
    int question = 0;
    std::string team;
    double ms = 0;
};

struct NightReport {
    std::vector<TeamScore> standings;  // highest first
    // The race: the teams (in standings order) and their totals after each question.
    std::vector<std::string> raceTeams;
    std::vector<int> raceQuestions;               // the question after which each column stands
    std::vector<std::vector<std::int32_t>> race;  // [team][column]
    std::vector<ReportRound> rounds;
    std::vector<ReportQuestion> questions;
    std::vector<ReportReaction> fastest;  // at most kFastest, fastest first
    int ties = 0;
    int falseStarts = 0;
    int earlyPresses = 0;
    std::vector<std::string> health;  // "button 4 (Owls): finding ×2", bus events, one a line
    bool pressLog = false;            // a press log was given and read
    std::vector<std::string> warnings;

    static constexpr std::size_t kFastest = 5;
};

// The score events of a scores file's text, in order; damaged lines skipped and said.
std::vector<ScoreEvent> ReadScoresText(std::string_view text, std::vector<std::string>* warnings);
// The press log's lines the report uses; damaged lines skipped and said.
std::vector<LoggedPress> ReadPressLogText(std::string_view text,
                                          std::vector<std::string>* warnings);

NightReport MakeNightReport(const std::vector<ScoreEvent>& events,
                            const std::vector<LoggedPress>& presses, bool pressLog);

// The report as one HTML file in `language` (0 Dutch, else English): no script, nothing loaded
// from outside, every name escaped.
std::string NightReportHtml(const NightReport& report, std::int32_t language);

// The report's words, shared by the HTML and the PDF.
struct ReportTexts {
    const char* title;
    const char* standings;
    const char* team;
    const char* total;
    const char* race;
    const char* raceNote;
    const char* rounds;
    const char* roundName;
    const char* questionsRange;
    const char* points;
    const char* jokers;
    const char* best;
    const char* questions;
    const char* question;
    const char* firstPress;
    const char* reaction;
    const char* ruling;
    const char* right;
    const char* wrong;
    const char* fastest;
    const char* tiesAndFalseStarts;
    const char* tiesLine;         // %d
    const char* falseStartsLine;  // %d
    const char* earlyLine;        // %d
    const char* health;
    const char* healthNone;
    const char* noPressLog;
    const char* warnings;
    const char* tie;
    const char* falseStart;
};
const ReportTexts& ReportTextsFor(std::int32_t language);

// "1,234 s" / "1.234 s", or "–" for none.
std::string ReportSeconds(double ms, std::int32_t language);

}  // namespace zebbo
