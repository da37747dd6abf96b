/*
 * Turns the argument list into a CommandLine, or into a message and an exit code. ParseCommandLine
 * declares the shared options and the calling program's own, rewrites two joined forms that Qt's
 * parser cannot express, parses, and then checks the values one by one; the first bad one ends the
 * run through the local fail. WithCommandLine is a later, separate step that lays the given values
 * over settings read elsewhere. Options that were not given keep the defaults of CommandLine or
 * stay empty, which is how that step tells them apart.
 */
#include "app/command_line.h"

#include <QFileInfo>
#include <QHostAddress>
#include <cstdio>

namespace zebbo {
namespace {

// Converts to the encoding of the user's locale, and flushes so that the text is out before the
// caller goes on to end the program.
void Print(FILE* stream, const QString& text) {
    std::fputs(text.toLocal8Bit().constData(), stream);
    std::fflush(stream);
}

// "RIGHT,WRONG": two whole numbers within kMaxPoints.
std::optional<std::pair<int, int>> ReadPoints(const QString& text) {
    // The split keeps empty parts: "10,-5" gives 10 and -5, "10," gives two parts of which the
    // second is no number, and "1,2,3" gives three; the last two are refused.
    const QStringList parts = text.split(u',');
    if (parts.size() != 2) return std::nullopt;
    bool rightNumber = false;
    bool wrongNumber = false;
    const int right = parts[0].toInt(&rightNumber);
    const int wrong = parts[1].toInt(&wrongNumber);
    const auto inRange = [](int points) { return points >= -kMaxPoints && points <= kMaxPoints; };
    // toInt returns 0 on failure, which lies within the range, so the two flags have to be tested
    // as well.
    if (!rightNumber || !wrongNumber || !inRange(right) || !inRange(wrong)) return std::nullopt;
    return std::pair(right, wrong);
}

}  // namespace

QuestionSettings WithCommandLine(QuestionSettings fromFile, const CommandLine& line) {
    // The test is for presence, not for the value: an answer time of 0 given on the command line
    // still replaces the one in fromFile.
    if (line.answerSeconds) fromFile.answerSeconds = *line.answerSeconds;
    // The option can only switch this on. Leaving it out keeps what fromFile says and does not
    // mean false.
    if (line.openAfterReading) fromFile.openAfterReading = true;
    if (line.points) {
        fromFile.pointsRight = line.points->first;
        fromFile.pointsWrong = line.points->second;
    }
    return fromFile;
}

// *exitCode is written only on the paths that return nullopt, so the caller may read it only then.
std::optional<CommandLine> ParseCommandLine(const QStringList& arguments,
                                            const std::vector<ProgramOption>& own, int* exitCode) {
    const QString program =
        arguments.isEmpty() ? QStringLiteral("zebborank") : QFileInfo(arguments.first()).fileName();
    auto fail = [&](const QString& message) -> std::optional<CommandLine> {
        // Both arguments go into one arg call, which fills the places in a single pass. With two
        // calls, a "%2" inside the program's name would be taken for a place to fill.
        Print(stderr, QStringLiteral("%1: %2\nTry '%1 --help' for more information.\n")
                          .arg(program, message));
        *exitCode = kUsageExitCode;
        // Returning the empty result from here lets each check below end with a single return
        // statement.
        return std::nullopt;
    };

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Ranks the presses of up to 20 push buttons on a 1-Wire bus."));
    // This call also declares --help-all, which is looked up by its name further down.
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption log(
        QStringLiteral("log"),
        QStringLiteral("Append one CSV line per ranked press to <file>, with what the "
                       "bus knows about when it happened."),
        QStringLiteral("file"));
    parser.addOption(log);
    const QCommandLineOption audience(
        QStringLiteral("audience"),
        QStringLiteral("Open the audience window: full screen on the second screen, else beside "
                       "the main window; --audience=N puts it on screen N (from 1). F11 shows "
                       "and hides it."));
    parser.addOption(audience);
    // Qt's parser has no option with an optional value: the joined form --audience=N goes to
    // an option of its own.
    QCommandLineOption audienceScreen(QStringLiteral("audience-screen"), QString(),
                                      QStringLiteral("N"));
    audienceScreen.setFlags(QCommandLineOption::HiddenFromHelp);
    parser.addOption(audienceScreen);
    const QCommandLineOption sound(
        QStringLiteral("sound"),
        QStringLiteral("The buzzer on the first press of each round: on (the default) or off."),
        QStringLiteral("on|off"));
    parser.addOption(sound);
    const QCommandLineOption answerTime(
        QStringLiteral("answer-time"),
        QStringLiteral("The answer clock: a recognised team has <seconds> to answer (whole "
                       "seconds up to %1); 0 switches the clock off. Over question.txt.")
            .arg(kMaxAnswerSeconds),
        QStringLiteral("seconds"));
    parser.addOption(answerTime);
    const QCommandLineOption openAfterReading(
        QStringLiteral("open-after-reading"),
        QStringLiteral("Keep the buttons closed while the question is read: a press then is "
                       "early, and Space opens them. Over question.txt."));
    parser.addOption(openAfterReading);
    const QCommandLineOption points(
        QStringLiteral("points"),
        QStringLiteral("Points for a right and for a wrong answer, such as 10,-5. Over "
                       "question.txt."),
        QStringLiteral("right,wrong"));
    parser.addOption(points);
    const QCommandLineOption scores(
        QStringLiteral("scores"),
        QStringLiteral("Keep the scores in <file> (by default scores.csv in the program's "
                       "folder)."),
        QStringLiteral("file"));
    parser.addOption(scores);
    const QCommandLineOption web(
        QStringLiteral("web"),
        QStringLiteral("Show the round in a browser: a page, /round.json and a live feed on "
                       "http://127.0.0.1:8765/; --web=PORT takes another port. Read-only."));
    parser.addOption(web);
    // --web=PORT, as --audience=N, goes to an option of its own.
    QCommandLineOption webPort(QStringLiteral("web-port"), QString(), QStringLiteral("PORT"));
    webPort.setFlags(QCommandLineOption::HiddenFromHelp);
    parser.addOption(webPort);
    const QCommandLineOption webBind(
        QStringLiteral("web-bind"),
        QStringLiteral("Let the web view listen on <address> (such as 0.0.0.0 for every "
                       "network) in place of 127.0.0.1, this computer alone."),
        QStringLiteral("address"));
    parser.addOption(webBind);
    const QCommandLineOption remote(
        QStringLiteral("remote"),
        QStringLiteral("Let the host's phone rule the round: a control page at /host of the web "
                       "view (which it turns on), opened with the code the host's screen "
                       "shows as a QR code. Off unless asked for."));
    parser.addOption(remote);
    // These must be declared before parsing, or the parser would refuse them as unknown; their
    // values are read at the end.
    for (const ProgramOption& option : own) parser.addOption(option.option);

    QStringList joined = arguments;
    // Starts at 1 to pass over the program's name and stops at "--", after which nothing is an
    // option. "--audience=2" becomes "--audience-screen=2" and "--web=8080" becomes
    // "--web-port=8080"; the "=" in the compared prefix leaves --web-bind alone.
    for (qsizetype i = 1; i < joined.size() && joined[i] != QStringLiteral("--"); ++i)
        if (joined[i].startsWith(QStringLiteral("--audience=")))
            joined[i].replace(0, 10, QStringLiteral("--audience-screen"));
        else if (joined[i].startsWith(QStringLiteral("--web=")))
            joined[i].replace(0, 5, QStringLiteral("--web-port"));
    // Parsing comes before the help options are looked at, so an unknown option next to --help
    // gives the error and not the help.
    if (!parser.parse(joined)) return fail(parser.errorText());
    if (parser.isSet(QStringLiteral("help-all"))) parser.process(joined);  // prints, exits
    if (parser.isSet(help)) {
        Print(stdout, parser.helpText());
        *exitCode = 0;
        return std::nullopt;
    }
    // This also catches "--audience 2" with a space: the option takes no value, so the 2 is left
    // over as an argument.
    if (!parser.positionalArguments().isEmpty())
        return fail(
            QStringLiteral("unexpected argument '%1'").arg(parser.positionalArguments().first()));

    CommandLine result;
    result.logPath = parser.value(log);
    // An option that is absent and one given an empty value both read as an empty string; isSet
    // tells them apart, and only the second is an error.
    if (parser.isSet(log) && result.logPath.isEmpty())
        return fail(QStringLiteral("--log needs a file name"));
    // The plain and the numbered form both open the window; with the plain one audienceScreen
    // stays 0.
    result.audience = parser.isSet(audience) || parser.isSet(audienceScreen);
    if (parser.isSet(audienceScreen)) {
        bool number = false;
        result.audienceScreen = parser.value(audienceScreen).toInt(&number);
        // Text that is no number and the number 0 are both refused, so a 0 in the result can only
        // mean that no screen was named.
        if (!number || result.audienceScreen < 1)
            return fail(QStringLiteral("--audience=N needs a screen number from 1, not '%1'")
                            .arg(parser.value(audienceScreen)));
    }
    if (parser.isSet(sound)) {
        const QString value = parser.value(sound);
        if (value != QStringLiteral("on") && value != QStringLiteral("off"))
            return fail(QStringLiteral("--sound takes on or off, not '%1'").arg(value));
        result.sound = value == QStringLiteral("on");
    }
    // Unless the option is given, answerSeconds stays empty and WithCommandLine leaves the file's
    // value in place.
    if (parser.isSet(answerTime)) {
        bool number = false;
        const int seconds = parser.value(answerTime).toInt(&number);
        if (!number || seconds < 0 || seconds > kMaxAnswerSeconds)
            return fail(QStringLiteral("--answer-time takes whole seconds from 0 (no clock) to "
                                       "%1, not '%2'")
                            .arg(kMaxAnswerSeconds)
                            .arg(parser.value(answerTime)));
        result.answerSeconds = seconds;
    }
    result.openAfterReading = parser.isSet(openAfterReading);
    if (parser.isSet(points)) {
        // An empty result here means a bad value, because the option is known to be set; past this
        // check, empty points mean that the option was absent.
        result.points = ReadPoints(parser.value(points));
        if (!result.points)
            return fail(QStringLiteral("--points takes two whole numbers RIGHT,WRONG from %1 to "
                                       "%2, such as 10,-5, not '%3'")
                            .arg(-kMaxPoints)
                            .arg(kMaxPoints)
                            .arg(parser.value(points)));
    }
    result.scoresPath = parser.value(scores);
    if (parser.isSet(scores) && result.scoresPath.isEmpty())
        return fail(QStringLiteral("--scores needs a file name"));
    result.remote = parser.isSet(remote);
    result.web =
        parser.isSet(web) || parser.isSet(webPort) || parser.isSet(webBind) || result.remote;
    if (parser.isSet(webPort)) {
        bool number = false;
        const uint port = parser.value(webPort).toUInt(&number);
        // The range is checked before the cast to 16 bits, where 65537 would silently turn into
        // port 1.
        if (!number || port < 1 || port > 65535)
            return fail(QStringLiteral("--web=PORT needs a port from 1 to 65535, not '%1'")
                            .arg(parser.value(webPort)));
        result.webPort = static_cast<quint16>(port);
    }
    if (parser.isSet(webBind)) {
        result.webBind = parser.value(webBind);
        // QHostAddress reads numeric addresses and looks up no names, so a host name ends up here
        // as well.
        if (QHostAddress(result.webBind).isNull())
            return fail(QStringLiteral("--web-bind needs an IP address such as 0.0.0.0 or "
                                       "192.168.1.20, not '%1'")
                            .arg(result.webBind));
    }
    // Each reader runs whether or not its option was given, so it can also record an absence. It
    // has to put its own message in error before it returns false.
    for (const ProgramOption& option : own) {
        QString error;
        if (option.read && !option.read(parser, &error)) return fail(error);
    }
    return result;
}

}  // namespace zebbo
