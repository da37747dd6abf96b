/*
 * Starts the probe's command line: the first argument picks a command, and the arguments after it
 * go as a vector of strings to that command's function in zebbo::probe, with stdout for results
 * and stderr for complaints. Whatever status the command returns becomes the exit status of the
 * process. No command or an unknown one gives the usage text on stderr and status 2.
 */
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tools/probe.h"
#ifdef ZEBBO_REPORT_PDF
#include "report_pdf/report_pdf.h"
#endif

namespace {

// The stream is the caller's choice: help that was asked for goes to stdout with status 0, while a
// usage error goes to stderr, so that a script reading stdout never takes it for results.
void Usage(std::FILE* to) {
    std::fputs(
        "usage: zebborank-probe config [FILE]\n"
        "       reads FILE (default config.txt) as the program does and prints what it found\n"
        "       zebborank-probe scan --sim DEVICES [--port N] [--scans K]\n"
        "       zebborank-probe scan --port N [--scans K]\n"
        "       zebborank-probe scan --device PATH [--scans K]\n"
        "       runs the connection test and K bus scans (default 1) on the simulated bus with\n"
        "       every device in DEVICES held down, on the real COM<N>, or on the serial device\n"
        "       PATH through the kernel's driver, and prints the numbers found; a device line\n"
        "       in DEVICES may end in switches: up, stuck, unlearned, intermittent\n"
        "       zebborank-probe rollcall [--config FILE] --sim DEVICES [--seconds S]\n"
        "       zebborank-probe rollcall [--config FILE] --port N [--seconds S]\n"
        "       zebborank-probe rollcall [--config FILE] --device PATH [--seconds S]\n"
        "       the roll call: every team presses its button once; prints the count of\n"
        "       ready buttons and names those not seen, stuck or flaky, and unknown chips\n"
        "       zebborank-probe report --scores FILE [--log FILE] --out FILE.html|FILE.pdf\n"
        "                              [--language nl|en]\n"
        "       the night's report from the scores file (and the press log): standings, the\n"
        "       race, the rounds, each question's first press, ties, false starts, buttons\n",
        to);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        Usage(stderr);
        return 2;
    }
    const std::string command = argv[1];
    // The check on argc above keeps this range valid: with a command alone, argc is 2, both ends
    // are equal and args is empty.
    const std::vector<std::string> args(argv + 2, argv + argc);
    if (command == "config") return zebbo::probe::ConfigCommand(args, stdout, stderr);
    if (command == "scan") return zebbo::probe::ScanCommand(args, stdout, stderr);
    if (command == "rollcall") return zebbo::probe::RollCallCommand(args, stdout, stderr);
    if (command == "report") {
#ifdef ZEBBO_REPORT_PDF
        // Must come before ReportCommand, which refuses a .pdf output while no writer is set.
        zebbo::probe::SetPdfWriter(zebbo::WriteNightReportPdf);
#endif
        return zebbo::probe::ReportCommand(args, stdout, stderr);
    }
    if (command == "--help" || command == "-h") {
        Usage(stdout);
        return 0;
    }
    std::fprintf(stderr, "zebborank-probe: unknown command '%s'\n", command.c_str());
    Usage(stderr);
    return 2;
}
