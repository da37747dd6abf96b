// The command line of both programs: the shared --log option, an option of one program
// alone, the usage errors, and the whole program refusing a log it cannot open.
#include "app/command_line.h"

#include <QProcess>
#include <QTest>

using namespace zebbo;

class CommandLineTest : public QObject {
    Q_OBJECT
  private slots:
    void parse_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");  // -1: the program runs
        QTest::addColumn<QString>("logPath");
        QTest::newRow("nothing") << QStringList{} << -1 << "";
        QTest::newRow("--log FILE") << QStringList{"--log", "presses.csv"} << -1 << "presses.csv";
        QTest::newRow("--log=FILE") << QStringList{"--log=/tmp/a b.csv"} << -1 << "/tmp/a b.csv";
        QTest::newRow("--log without a file") << QStringList{"--log"} << 2 << "";
        QTest::newRow("--log with an empty name") << QStringList{"--log="} << 2 << "";
        QTest::newRow("unknown option") << QStringList{"--logg", "x"} << 2 << "";
        QTest::newRow("stray argument") << QStringList{"x.csv"} << 2 << "";
        QTest::newRow("--help") << QStringList{"--help"} << 0 << "";
    }
    void parse() {
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        QFETCH(QString, logPath);
        int code = -1;
        const auto options = ParseCommandLine(QStringList{"zebborank"} + arguments, {}, &code);
        QCOMPARE(options.has_value(), exitCode == -1);
        QCOMPARE(code, exitCode);
        if (options) QCOMPARE(options->logPath, logPath);
    }

    void aProgramAddsItsOwnOption() {
        QString device;
        const std::vector<ProgramOption> own{
            {QCommandLineOption("device", "A device for a port.", "COM<n>=PATH"),
             [&](const QCommandLineParser& parser, QString* error) {
                 device = parser.value("device");
                 if (!device.isEmpty() && !device.startsWith("COM")) {
                     *error = "bad device";
                     return false;
                 }
                 return true;
             }}};
        int code = -1;
        auto options = ParseCommandLine(
            {"zebborank", "--device", "COM1=/dev/ttyUSB0", "--log", "l.csv"}, own, &code);
        QVERIFY(options.has_value());
        QCOMPARE(device, QString("COM1=/dev/ttyUSB0"));
        QCOMPARE(options->logPath, QString("l.csv"));
        options = ParseCommandLine({"zebborank", "--device", "/dev/ttyUSB0"}, own, &code);
        QVERIFY(!options.has_value());
        QCOMPARE(code, 2);
        options = ParseCommandLine({"zebborank-sim", "--device", "COM1=x"}, {}, &code);
        QVERIFY2(!options.has_value(), "an option of another program is unknown");
    }

    void aLogThatCannotBeOpenedEndsTheProgramBeforeAnyWindow() {
        QProcess program;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        program.setProcessEnvironment(env);
        program.start(ZEBBORANK_SIM, {"--log", "/nonexistent-folder/presses.csv"});
        QVERIFY(program.waitForFinished(20000));
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 2);
        const QString message = QString::fromLocal8Bit(program.readAllStandardError());
        QVERIFY2(
            message.contains(
                "zebborank-sim: cannot open the press log \"/nonexistent-folder/presses.csv\": "
                "No such file or directory"),
            qPrintable(message));
    }
};

QTEST_GUILESS_MAIN(CommandLineTest)
#include "command_line_test.moc"
