/*
 * Turns a scores file, and a press log if one is named, into a report written as HTML or PDF. The
 * ending of the output name chooses the form; the HTML is written here, while PDF goes through a
 * function that the caller must have set beforehand. Warnings from both readers gather in one
 * list, which goes to the error stream and into the report. Status 2 means wrong arguments, 1 a
 * file that could not be read or written or a PDF that could not be made.
 */
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

#include "report/night_report.h"
#include "tools/probe.h"

namespace zebbo::probe {
namespace {

PdfWriter pdfWriter;

bool ReadText(const std::string& path, std::string* text, std::FILE* err) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(err, "cannot read %s: %s\n", path.c_str(), std::strerror(errno));
        return false;
    }
    // Replaces what text held, so ReportCommand can use one string for both files in turn.
    text->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

}  // namespace

void SetPdfWriter(PdfWriter writer) {
    pdfWriter = std::move(writer);
}

int ReportCommand(const std::vector<std::string>& args, std::FILE* out, std::FILE* err) {
    std::string scoresPath, logPath, outPath;
    std::int32_t language = 0;
    for (std::size_t k = 0; k < args.size(); ++k) {
        const bool hasValue = k + 1 < args.size();
        if (args[k] == "--scores" && hasValue) {
            scoresPath = args[++k];
        } else if (args[k] == "--log" && hasValue) {
            logPath = args[++k];
        } else if (args[k] == "--out" && hasValue) {
            outPath = args[++k];
        } else if (args[k] == "--language" && hasValue &&
                   (args[k + 1] == "nl" || args[k + 1] == "en")) {
            // Another value, such as "de", fails the condition above and ends in the usage error,
            // which names "--language" itself.
            language = args[++k] == "nl" ? 0 : 1;
        } else {
            std::fprintf(err, "report: unknown or incomplete argument %s\n", args[k].c_str());
            return 2;
        }
    }
    // The endings are compared with case, so "night.PDF" counts as neither form; a missing --out
    // leaves an empty path, which fails the same way.
    const bool html = outPath.ends_with(".html") || outPath.ends_with(".htm");
    const bool pdf = outPath.ends_with(".pdf");
    if (scoresPath.empty() || (!html && !pdf)) {
        std::fputs("report: needs --scores FILE and --out FILE.html or FILE.pdf\n", err);
        return 2;
    }
    std::vector<std::string> warnings;
    std::string text;
    if (!ReadText(scoresPath, &text, err)) return 1;
    const std::vector<ScoreEvent> events = ReadScoresText(text, &warnings);
    std::vector<LoggedPress> presses;
    if (!logPath.empty()) {
        if (!ReadText(logPath, &text, err)) return 1;
        presses = ReadPressLogText(text, &warnings);
    }
    // The flag tells a log that was given but holds no presses from no log at all, since presses
    // is empty in both cases.
    NightReport report = MakeNightReport(events, presses, !logPath.empty());
    report.warnings = warnings;
    for (const std::string& w : warnings) std::fprintf(err, "%s\n", w.c_str());

    if (pdf) {
        if (!pdfWriter) {
            std::fputs("report: this build writes no PDF (it has no Qt); write FILE.html\n", err);
            return 1;
        }
        std::string error;
        if (!pdfWriter(report, language, outPath, &error)) {
            std::fprintf(err, "report: %s\n", error.c_str());
            return 1;
        }
    } else {
        std::ofstream file(outPath, std::ios::binary | std::ios::trunc);
        file << NightReportHtml(report, language);
        file.close();
        // Tested only after close, because buffered text may reach the disk only then; a failed
        // open or write shows here as well.
        if (!file) {
            std::fprintf(err, "cannot write %s\n", outPath.c_str());
            return 1;
        }
    }
    std::fprintf(out, "%s: %zu teams, %zu questions, %zu rounds\n", outPath.c_str(),
                 report.standings.size(), report.questions.size(), report.rounds.size());
    return 0;
}

}  // namespace zebbo::probe
