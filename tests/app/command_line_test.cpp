// The command line of both programs: the shared --log option, an option of one program
// alone, the usage errors, and the whole program refusing a log it cannot open.
#include "app/command_line.h"

#include <sys/stat.h>

#include <QDeadlineTimer>
#include <QFile>
#include <QNetworkInterface>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

using namespace zebbo;

// Lets the struct travel in a QVariant, which is how addColumn and QFETCH carry a test table's
// values.
Q_DECLARE_METATYPE(zebbo::QuestionSettings)

namespace QTest {
// QCOMPARE calls this to print both sides when two settings differ. {false, 300, 20, 3, -1} prints
// as "0 300 ms 20 s 3,-1". The text must come from qstrdup because Qt Test releases it with
// delete[].
template <>
char* toString(const zebbo::QuestionSettings& s) {
    return qstrdup(QByteArray::number(s.openAfterReading) + " " +
                   QByteArray::number(s.earlyLockoutMs) + " ms " +
                   QByteArray::number(s.answerSeconds) + " s " + QByteArray::number(s.pointsRight) +
                   "," + QByteArray::number(s.pointsWrong));
}
}  // namespace QTest

// Qt Test runs each private slot as a test, once for each row of the slot with the same name plus
// _data. The first group calls ParseCommandLine directly and looks at the options and the exit
// code. The second starts the built simulator program as a child process and judges its exit
// status, its output and, for the web view, its answers over TCP.
class CommandLineTest : public QObject {
    Q_OBJECT
  private slots:
    // The exitCode column tells two things: -1 means that parsing must return options, while any
    // other value means that it must return none and report that status.
    void parse_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");  // -1: the program runs
        QTest::addColumn<QString>("logPath");
        QTest::newRow("nothing") << QStringList{} << -1 << "";
        QTest::newRow("--log FILE") << QStringList{"--log", "presses.csv"} << -1 << "presses.csv";
        QTest::newRow("--log=FILE") << QStringList{"--log=/tmp/a b.csv"} << -1 << "/tmp/a b.csv";
        QTest::newRow("--log without a file") << QStringList{"--log"} << 2 << "";
        QTest::newRow("--log with an empty name") << QStringList{"--log="} << 2 << "";
        // One letter more than a real option: a near match must be refused, not taken for --log.
        QTest::newRow("unknown option") << QStringList{"--logg", "x"} << 2 << "";
        QTest::newRow("stray argument") << QStringList{"x.csv"} << 2 << "";
        // Asking for help also ends the program, so no options come back, but the status is 0
        // instead of the 2 of a usage error.
        QTest::newRow("--help") << QStringList{"--help"} << 0 << "";
    }
    void parse() {
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        QFETCH(QString, logPath);
        // Starts at the table's "program runs" value, so a successful parse passes only if it
        // leaves -1 here.
        int code = -1;
        // The program's name goes first, as in argv, because the parser takes the first entry as
        // the name and not as an argument.
        const auto options = ParseCommandLine(QStringList{"zebborank"} + arguments, {}, &code);
        QCOMPARE(options.has_value(), exitCode == -1);
        QCOMPARE(code, exitCode);
        if (options) QCOMPARE(options->logPath, logPath);
    }

    // The question's options over what question.txt says: each given one wins, the rest
    // come from the file; a value out of its range or not a number ends the program.
    void questionOptions_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");  // -1: the program runs
        QTest::addColumn<QuestionSettings>("settings");
        QTest::addColumn<QString>("scoresPath");
        // Has to stay equal to the settings that questionOptions() passes to WithCommandLine: a
        // row expects these values wherever its arguments give nothing else. The 300 ms stays in
        // every row, as none of the arguments here concerns it.
        const QuestionSettings file{false, 300, 20, 3, -1};
        QTest::newRow("none: the file's") << QStringList{} << -1 << file << "";
        // Mixes the two spellings, "--name=value" and "--name value", in one command line. The
        // points 10,-5 replace both numbers of the file's 3,-1.
        QTest::newRow("all of them")
            << QStringList{"--answer-time=10", "--open-after-reading", "--points=10,-5", "--scores",
                           "night.csv"}
            << -1 << QuestionSettings{true, 300, 10, 10, -5} << "night.csv";
        // Zero is a valid time of its own and must replace the file's 20, not be taken for "not
        // given".
        QTest::newRow("no clock") << QStringList{"--answer-time", "0"} << -1
                                  << QuestionSettings{false, 300, 0, 3, -1} << "";
        // Both ranges include their ends; the refused values below hold 3601 and 1000001, one step
        // further.
        QTest::newRow("the ranges' ends")
            << QStringList{"--answer-time=3600", "--points=-1000000,1000000"} << -1
            << QuestionSettings{false, 300, 3600, -1000000, 1000000} << "";
        // The blank stays inside the name, as the arguments are a list that no shell splits.
        QTest::newRow("--scores=FILE")
            << QStringList{"--scores=/tmp/a b.csv"} << -1 << file << "/tmp/a b.csv";
        // Each refused argument is also its row's name, so a failure shows it directly. The list
        // covers values just outside the ranges, text that is no whole number, one or three
        // numbers where two belong, a wrong separator, and a value given to a switch that takes
        // none. The settings column is only filler here, since the test returns before reading it.
        for (const char* bad :
             {"--answer-time=-1", "--answer-time=3601", "--answer-time=1.5", "--answer-time=ten",
              "--answer-time=", "--points=10", "--points=10,-5,1", "--points=10;-5",
              "--points=1000001,0", "--points=a,b", "--points=,",
              "--scores=", "--open-after-reading=1"})
            QTest::newRow(bad) << QStringList{bad} << 2 << file << "";
    }
    void questionOptions() {
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        QFETCH(QuestionSettings, settings);
        QFETCH(QString, scoresPath);
        int code = -1;
        const auto options = ParseCommandLine(QStringList{"zebborank"} + arguments, {}, &code);
        QCOMPARE(options.has_value(), exitCode == -1);
        QCOMPARE(code, exitCode);
        // A refused command line leaves the optional empty, so nothing after this may dereference
        // it.
        if (!options) return;
        // Checks the second step: parsing only records what was given, and WithCommandLine lays
        // that over the file's settings. The whole struct is compared, so an option that disturbs
        // a neighbouring field fails too.
        QCOMPARE(WithCommandLine({false, 300, 20, 3, -1}, *options), settings);
        QCOMPARE(options->scoresPath, scoresPath);
    }

    // The web view: off unless asked for, on 127.0.0.1:8765 by default; --web-bind alone
    // turns it on too, and so does --remote, which alone turns the host's remote on.
    void webOptions_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");  // -1: the program runs
        QTest::addColumn<bool>("web");
        QTest::addColumn<int>("port");
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("remote");
        // The port and address hold their defaults even while the web view is off, and the test
        // compares them in that case too.
        QTest::newRow("none") << QStringList{} << -1 << false << 8765 << "127.0.0.1" << false;
        QTest::newRow("--remote") << QStringList{"--remote"} << -1 << true << 8765 << "127.0.0.1"
                                  << true;
        // Turning the view on through --remote must not put the address back to the default that
        // --web-bind has just replaced.
        QTest::newRow("--remote on every network") << QStringList{"--web-bind=0.0.0.0", "--remote"}
                                                   << -1 << true << 8765 << "0.0.0.0" << true;
        QTest::newRow("--web") << QStringList{"--web"} << -1 << true << 8765 << "127.0.0.1"
                               << false;
        QTest::newRow("--web=PORT")
            << QStringList{"--web=9000"} << -1 << true << 9000 << "127.0.0.1" << false;
        QTest::newRow("--web-bind alone")
            << QStringList{"--web-bind=0.0.0.0"} << -1 << true << 8765 << "0.0.0.0" << false;
        // The address may be IPv6 as well, and 1 is the lowest port accepted.
        QTest::newRow("both, IPv6")
            << QStringList{"--web=1", "--web-bind", "::1"} << -1 << true << 1 << "::1" << false;
        for (const char* bad : {"--web=0", "--web=65536", "--web=http", "--web=", "--web-bind=",
                                "--web-bind=localhost", "--web-bind=300.1.1.1"})
            QTest::newRow(bad) << QStringList{bad} << 2 << false << 0 << "" << false;
    }
    void webOptions() {
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        QFETCH(bool, web);
        QFETCH(int, port);
        QFETCH(QString, address);
        QFETCH(bool, remote);
        int code = -1;
        const auto options = ParseCommandLine(QStringList{"zebborank"} + arguments, {}, &code);
        QCOMPARE(options.has_value(), exitCode == -1);
        QCOMPARE(code, exitCode);
        if (!options) return;
        QCOMPARE(options->web, web);
        // Converted to the type of the port column, so that both sides compare as int.
        QCOMPARE(int(options->webPort), port);
        QCOMPARE(options->webBind, address);
        QCOMPARE(options->remote, remote);
    }

    // An option of one program alone comes as a pair: its description for the parser and a
    // function that takes over the value. That function refuses a value by filling in the error
    // and returning false, which must end the parse with status 2, as a wrong shared option does.
    void aProgramAddsItsOwnOption() {
        QString device;
        const std::vector<ProgramOption> own{
            {QCommandLineOption("device", "A device for a port.", "COM<n>=PATH"),
             [&](const QCommandLineParser& parser, QString* error) {
                 device = parser.value("device");
                 // An empty value passes because that is what the parser returns for an option
                 // that was not given.
                 if (!device.isEmpty() && !device.startsWith("COM")) {
                     *error = "bad device";
                     return false;
                 }
                 return true;
             }}};
        int code = -1;
        // The shared --log has to work next to the added option in the same command line.
        auto options = ParseCommandLine(
            {"zebborank", "--device", "COM1=/dev/ttyUSB0", "--log", "l.csv"}, own, &code);
        QVERIFY(options.has_value());
        QCOMPARE(device, QString("COM1=/dev/ttyUSB0"));
        QCOMPARE(options->logPath, QString("l.csv"));
        // Well formed for the parser, but the path lacks the COM prefix, so the refusal comes from
        // the function above.
        options = ParseCommandLine({"zebborank", "--device", "/dev/ttyUSB0"}, own, &code);
        QVERIFY(!options.has_value());
        QCOMPARE(code, 2);
        // The same kind of argument as in the first call, but without the list that describes
        // --device.
        options = ParseCommandLine({"zebborank-sim", "--device", "COM1=x"}, {}, &code);
        QVERIFY2(!options.has_value(), "an option of another program is unknown");
    }

    // The whole program's command line, as a Qt program's: Qt's own options are taken by Qt
    // (here with no QT_QPA_PLATFORM, so -platform is what keeps the program off any screen),
    // --help names the program, --help-all adds Qt's options, and our own options keep their
    // checks, ending with status 2 before any window.
    void theProgramsCommandLine_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("out");  // standard output holds this
        QTest::addColumn<QString>("err");  // standard error holds this
        // Help names the program by the path it was started with, which is the path
        // theProgramsCommandLine() starts.
        const QString usage = QStringLiteral("Usage: ") + ZEBBORANK_SIM;
        QTest::newRow("--help") << QStringList{"-platform", "offscreen", "--help"} << 0 << usage
                                << "";
        // A row holds one expected passage for each output stream, so a second passage of the same
        // help text needs a row of its own.
        QTest::newRow("--help lists both kinds of option")
            << QStringList{"-platform", "offscreen", "--help"} << 0 << "--via-terminal"
            << "";
        QTest::newRow("--help-all shows Qt's options")
            << QStringList{"-platform", "offscreen", "--help-all"} << 0 << "-platform"
            << "";
        QTest::newRow("--help-all shows ours too")
            << QStringList{"-platform", "offscreen", "--help-all"} << 0 << "--log <file>"
            << "";
        QTest::newRow("-style") << QStringList{"-platform", "offscreen", "-style", "fusion",
                                               "--help"}
                                << 0 << usage << "";
        // Stands before -platform to show that a Qt option without a value does not swallow the
        // next one.
        QTest::newRow("-reverse") << QStringList{"-reverse", "-platform", "offscreen", "--help"}
                                  << 0 << usage << "";
        // The option's value has to be taken away along with it; left behind, 1234abcd would count
        // as a stray argument and end the program with status 2.
        QTest::newRow("-session, as a desktop's session restore passes it")
            << QStringList{"-platform", "offscreen", "-session", "1234abcd", "--help"} << 0 << usage
            << "";
        QTest::newRow("-qwindowgeometry")
            << QStringList{"-platform", "offscreen", "-qwindowgeometry", "600x400+10+10", "--help"}
            << 0 << usage << "";
        QTest::newRow("an unknown option")
            << QStringList{"-platform", "offscreen", "--logg", "x"} << 2 << ""
            << "zebborank-sim: Unknown option 'logg'.";
        // The simulator does not know --device, which the test above adds as one program's own
        // option.
        QTest::newRow("an option of the other program")
            << QStringList{"-platform", "offscreen", "--device", "COM1=/dev/ttyUSB0"} << 2 << ""
            << "Unknown option 'device'.";
        QTest::newRow("--log without a file")
            << QStringList{"-platform", "offscreen", "--log"} << 2 << ""
            << "Missing value after '--log'.";
        // The message must name the option, its range and the value refused; 3601 is one second
        // too many.
        QTest::newRow("an answer time out of range")
            << QStringList{"-platform", "offscreen", "--answer-time=3601"} << 2 << ""
            << "zebborank-sim: --answer-time takes whole seconds from 0 (no clock) to 3600, not "
               "'3601'";
        QTest::newRow("points that are no pair")
            << QStringList{"-platform", "offscreen", "--points", "10"} << 2 << ""
            << "zebborank-sim: --points takes two whole numbers RIGHT,WRONG from -1000000 to "
               "1000000, such as 10,-5, not '10'";
        QTest::newRow("a stray argument")
            << QStringList{"-platform", "offscreen", "presses.csv"} << 2 << ""
            << "unexpected argument 'presses.csv'";
        // With no display at all (a terminal over SSH, a text console) and no platform named,
        // help and usage errors still work, and a run says why it cannot show its windows.
        QTest::newRow("--help without a display") << QStringList{"--help"} << 0 << usage << "";
        QTest::newRow("--help-all without a display")
            << QStringList{"--help-all"} << 0 << "-platform"
            << "";
        QTest::newRow("an unknown option without a display")
            << QStringList{"--logg", "x"} << 2 << ""
            << "Unknown option 'logg'.";
        // The command line itself is correct here, so the status is 1 and not the 2 of a usage
        // error.
        QTest::newRow("a run without a display")
            << QStringList{} << 1 << ""
            << "zebborank-sim: no display to show the windows on: neither DISPLAY nor "
               "WAYLAND_DISPLAY is set";
    }
    // Runs the real program once for each row and compares its exit status and a passage of each
    // output stream. Nothing is clicked or closed, so a run that went on to show its windows would
    // not end and would fail at the time-out.
    void theProgramsCommandLine() {
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        QFETCH(QString, out);
        QFETCH(QString, err);
        QProcess program;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // All three are removed so that the rows without a display give the same result on a
        // desktop as on a machine with no screen. The other rows name their platform in the
        // arguments.
        env.remove("QT_QPA_PLATFORM");
        env.remove("DISPLAY");
        env.remove("WAYLAND_DISPLAY");
        program.setProcessEnvironment(env);
        program.start(ZEBBORANK_SIM, arguments);
        QVERIFY(program.waitForFinished(20000));
        const QString output = QString::fromLocal8Bit(program.readAllStandardOutput());
        const QString errors = QString::fromLocal8Bit(program.readAllStandardError());
        // Checked before the exit code, which has no meaning after a crash.
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QVERIFY2(program.exitCode() == exitCode, qPrintable(errors));
        // Only the passage has to appear, so the rest of the help text can change without touching
        // this test.
        QVERIFY2(output.contains(out), qPrintable(output));
        QVERIFY2(errors.contains(err), qPrintable(errors));
    }

    // A log that cannot be opened, or is no plain file, ends the program with a message
    // before any window; a named pipe must not hold it up waiting for a reader.
    void aLogThatCannotBeOpenedEndsTheProgramBeforeAnyWindow_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("reason");
        QTest::newRow("no such folder") << "/nonexistent-folder/presses.csv"
                                        << "No such file or directory";
        // A relative name: the test makes the pipe in a temporary folder and starts the program
        // there.
        QTest::newRow("a named pipe") << "fifo"
                                      << "not a plain file";
        // Opening the device for writing would succeed, so only a check of the file's kind can
        // refuse it.
        QTest::newRow("a device") << "/dev/null"
                                  << "not a plain file";
        // The program's working folder itself, which exists but cannot serve as a log.
        QTest::newRow("a folder") << "."
                                  << "not a plain file";
    }
    void aLogThatCannotBeOpenedEndsTheProgramBeforeAnyWindow() {
        QFETCH(QString, path);
        QFETCH(QString, reason);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // Made for every row, though only one names it. Nothing ever opens it for reading, so an
        // ordinary blocking open for writing would wait for ever.
        QCOMPARE(mkfifo(QFile::encodeName(dir.filePath("fifo")).constData(), 0600), 0);
        QProcess program;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // A platform is named here, so that a missing display cannot end the program first with
        // its own message and status 1.
        env.insert("QT_QPA_PLATFORM", "offscreen");
        program.setProcessEnvironment(env);
        program.setWorkingDirectory(dir.path());
        program.start(ZEBBORANK_SIM, {"--log", path});
        // The time limit is part of the test: a program stuck opening the pipe fails here after 20
        // seconds.
        QVERIFY(program.waitForFinished(20000));
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 2);
        const QString message = QString::fromLocal8Bit(program.readAllStandardError());
        // The path must appear as it was typed, not made absolute. Giving both texts to one arg()
        // call fills them in together, so a percent sign in the path could not be mistaken for a
        // place marker.
        QVERIFY2(message.contains(QStringLiteral("zebborank-sim: cannot open the press log "
                                                 "\"%1\": %2")
                                      .arg(path, reason)),
                 qPrintable(message));
    }

    // --web in the whole program: /round.json answers on 127.0.0.1 and on no other address
    // of this machine; a port in use is one line on standard error and the program runs on.
    void theProgramServesTheRoundOnThisComputerAlone() {
        // Two runs share one folder and one environment. The first gets a free port and must
        // answer on loopback only; the second gets a port that is already taken and must report
        // that and carry on.
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // The program is started in this folder, so this copy is the config.txt it finds there.
        QVERIFY(QFile::copy(ZEBBO_SOURCE_DIR "/examples/config.txt", dir.filePath("config.txt")));
        QTcpServer busy;  // holds a port for the second run
        QVERIFY(busy.listen(QHostAddress::LocalHost, 0));
        quint16 freePort = 0;
        {
            // Port 0 lets the system choose one. Listening on every address shows that the number
            // is free on all of them, and the inner block closes the probe again before the
            // program needs the port.
            QTcpServer probe;
            QVERIFY(probe.listen(QHostAddress::Any, 0));
            freePort = probe.serverPort();
        }
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        // Takes the process by reference because a QProcess cannot be copied, and its caller goes
        // on to read from it and end it.
        const auto start = [&](QProcess& program, quint16 port) {
            program.setProcessEnvironment(env);
            program.setWorkingDirectory(dir.path());
            program.start(ZEBBORANK_SIM, {"--web=" + QString::number(port), "--sound=off"});
        };

        QProcess program;
        start(program, freePort);
        QByteArray answer;
        // The server comes up some time after the process starts, so a failed connection means
        // "not yet": wait 200 ms and try again, for up to 60 seconds. Each attempt uses a new
        // socket and stops mattering once an answer holds the places.
        for (QDeadlineTimer t(60000); !t.hasExpired() && !answer.contains("\"places\"");) {
            QTcpSocket client;
            client.connectToHost(QHostAddress::LocalHost, freePort);
            if (!client.waitForConnected(2000)) {
                QTest::qWait(200);
                continue;
            }
            // The empty line at the end closes the request's header; without it the server would
            // go on waiting for more.
            client.write("GET /round.json HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
            // Emptied for each attempt, so that a partial answer cannot run into the next one.
            // Reading then goes on until the server closes the connection or stays silent for 5
            // seconds.
            answer.clear();
            while (client.waitForReadyRead(5000)) answer += client.readAll();
        }
        QVERIFY2(answer.startsWith("HTTP/1.1 200 OK"), answer.constData());
        // Nobody has pressed a button in a run that has just started, so the list of places has to
        // be there but empty.
        QVERIFY2(answer.contains("\"places\":[]"), answer.constData());
        for (const QHostAddress& address : QNetworkInterface::allAddresses()) {
            // Loopback is where the view is meant to answer; of the other addresses, only the IPv4
            // ones are tried.
            if (address.isLoopback() || address.protocol() != QAbstractSocket::IPv4Protocol)
                continue;
            QTcpSocket other;
            other.connectToHost(address, freePort);
            // A refusal and 2 seconds of silence both count as not reachable. A failure prints the
            // address that did answer.
            QVERIFY2(!other.waitForConnected(2000), qPrintable(address.toString()));
        }
        // Left alone the program would keep running, so it is ended by force and waited for before
        // the second run starts.
        program.kill();
        program.waitForFinished();

        QProcess second;
        start(second, busy.serverPort());
        QString errors;
        // Standard error arrives in pieces, so they are collected until the message shows up or 60
        // seconds have passed.
        for (QDeadlineTimer t(60000); !t.hasExpired() && !errors.contains("no web view");) {
            second.waitForReadyRead(500);
            errors += QString::fromLocal8Bit(second.readAllStandardError());
        }
        // One more second gives a repeated message or a late exit time to show before the checks
        // below.
        QTest::qWait(1000);
        errors += QString::fromLocal8Bit(second.readAllStandardError());
        QCOMPARE(second.state(), QProcess::Running);
        // Other messages may stand on standard error, so only the lines about the web view are
        // counted.
        const QStringList lines = errors.split('\n').filter("web view");
        QCOMPARE(lines.size(), 1);
        // The comparison stops after the colon; the system's reason that follows is left open.
        QVERIFY2(lines[0].startsWith(QStringLiteral("zebborank-sim: no web view: cannot listen on "
                                                    "127.0.0.1 port %1: ")
                                         .arg(busy.serverPort())),
                 qPrintable(lines[0]));
        second.kill();
        second.waitForFinished();
    }
};

// The test itself needs an event loop but no windows, as those belong to the child processes. The
// moc output is included below because the class is declared in this source file and not in a
// header.
QTEST_GUILESS_MAIN(CommandLineTest)
#include "command_line_test.moc"
