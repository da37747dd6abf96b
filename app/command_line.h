// The command line of zebborank and zebborank-sim, read with Qt's parser. Both programs
// share some options; each can add its own. Adding an option is a field below, its
// declaration and one line that reads it in command_line.cpp (or, for an option of one
// program alone, a ProgramOption from that program's main).
#pragma once

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "round/question_settings.h"

namespace zebbo {

// What the options both programs share asked for.
struct CommandLine {
    QString logPath;  // --log FILE: append every ranked press to FILE; empty: no log
    // --audience[=N]: open the audience window at start, on screen N (from 1); 0: the second
    // screen when there is one, else beside the main window.
    bool audience = false;
    int audienceScreen = 0;
    bool sound = true;  // --sound=on|off: the buzzer
    // How a question is run, over what question.txt says (WithCommandLine):
    std::optional<int> answerSeconds;  // --answer-time=SECONDS: 0..kMaxAnswerSeconds, 0: no clock
    bool openAfterReading = false;     // --open-after-reading
    std::optional<std::pair<int, int>> points;  // --points=RIGHT,WRONG: each within kMaxPoints
    QString scoresPath;  // --scores FILE; empty: scores.csv in the program's folder
    // --web[=PORT]: the round in a browser, on PORT (8765 by default); --web-bind=ADDRESS:
    // on that address in place of 127.0.0.1 (and the web view on).
    bool web = false;
    quint16 webPort = 8765;
    QString webBind = QStringLiteral("127.0.0.1");
    // --remote: the host's phone as a remote (web/remote_control.h), with the web view on.
    bool remote = false;
};

// The question's settings from question.txt with what the command line gave in their place.
QuestionSettings WithCommandLine(QuestionSettings fromFile, const CommandLine& line);

// An option of one program alone: declared beside the shared ones, read once the command
// line is parsed. read returns false, with a message for the user, for a value it refuses.
struct ProgramOption {
    QCommandLineOption option;
    std::function<bool(const QCommandLineParser& parser, QString* error)> read;
};

// Exit status for a command line the program cannot run with.
inline constexpr int kUsageExitCode = 2;

// Parses arguments (the program's name first) as the application object left them, with
// Qt's own options already taken off. Returns what the shared options asked for, or nullopt
// when the program must end at once with *exitCode: 0 after --help was printed on standard
// output, kUsageExitCode after a message on standard error. --help-all prints the help with
// Qt's options too and ends the process with status 0 itself (Qt alone knows that list).
std::optional<CommandLine> ParseCommandLine(const QStringList& arguments,
                                            const std::vector<ProgramOption>& own, int* exitCode);

}  // namespace zebbo
