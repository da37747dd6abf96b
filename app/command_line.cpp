#include "app/command_line.h"

#include <QFileInfo>
#include <cstdio>

namespace zebbo {
namespace {

void Print(FILE* stream, const QString& text) {
    std::fputs(text.toLocal8Bit().constData(), stream);
    std::fflush(stream);
}

}  // namespace

std::optional<CommandLine> ParseCommandLine(const QStringList& arguments,
                                            const std::vector<ProgramOption>& own, int* exitCode) {
    const QString program =
        arguments.isEmpty() ? QStringLiteral("zebborank") : QFileInfo(arguments.first()).fileName();
    auto fail = [&](const QString& message) -> std::optional<CommandLine> {
        Print(stderr, QStringLiteral("%1: %2\nTry '%1 --help' for more information.\n")
                          .arg(program, message));
        *exitCode = kUsageExitCode;
        return std::nullopt;
    };

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Ranks the presses of up to 20 push buttons on a 1-Wire bus."));
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption log(
        QStringLiteral("log"),
        QStringLiteral("Append one CSV line per ranked press to <file>, with what the "
                       "bus knows about when it happened."),
        QStringLiteral("file"));
    parser.addOption(log);
    for (const ProgramOption& option : own) parser.addOption(option.option);

    if (!parser.parse(arguments)) return fail(parser.errorText());
    if (parser.isSet(QStringLiteral("help-all"))) parser.process(arguments);  // prints, exits
    if (parser.isSet(help)) {
        Print(stdout, parser.helpText());
        *exitCode = 0;
        return std::nullopt;
    }
    if (!parser.positionalArguments().isEmpty())
        return fail(
            QStringLiteral("unexpected argument '%1'").arg(parser.positionalArguments().first()));

    CommandLine result;
    result.logPath = parser.value(log);
    if (parser.isSet(log) && result.logPath.isEmpty())
        return fail(QStringLiteral("--log needs a file name"));
    for (const ProgramOption& option : own) {
        QString error;
        if (option.read && !option.read(parser, &error)) return fail(error);
    }
    return result;
}

}  // namespace zebbo
