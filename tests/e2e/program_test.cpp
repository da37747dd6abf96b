// The whole program on the simulated bus: start-up, connection failure, ranking, the
// commands and learning a button, each as a scenario on the live event loop.
#include <QAction>
#include <QMessageBox>
#include <QTest>
#include <algorithm>
#include <filesystem>

#include "app/zebbomain.h"
#include "dialogs/Help.h"
#include "dialogs/Welcome.h"
#include "dialogs/colours.h"
#include "dialogs/modal_result.h"
#include "dialogs/setupmain.h"
#include "resources/resources.h"
#include "scanner/search_thread.h"
#include "state/program_state.h"
#include "state/seams.h"
#include "tests/e2e/program_harness.h"
#include "tests/support/bus_order.h"

using namespace zebbo;
using namespace zebbo::e2e;

namespace {

// Plays whole program runs against the simulated bus and checks windows, global state, files and
// exit codes. A test builds a ProgramHarness, which resets the global state and creates the
// windows, then usually describes the run as Scenario steps and lets Run() play them on the event
// loop. A step waits for its condition, then checks and acts, often triggering what the next step
// waits for. Failures inside steps are collected with Expect() and reported after Run(). Simulator
// devices count from 0 but team buttons from 1, so device 6 is button 7.
constexpr int kSpareDevice = 20;  // a device that no team uses

QString Reaction() {
    return Form1->ReactionText->text();
}
int Entries() {
    return Form1->ListBox1->count();
}
QString Entry(int row) {
    return Form1->ListBox1->item(row)->text();
}
// The state alone is not enough: the welcome window must be gone as well. Tests with a second pass
// wait for WelcomeOpen() first, so that this condition is not met by the pass before.
bool Running() {
    return controllerState == kStateRunning && !WelcomeForm->isVisible();
}
bool WelcomeOpen() {
    return WelcomeForm->isVisible();
}

// Takes the button number, counted from 1, not the simulator's device index.
QString TeamName(int button) {
    return QString::fromUtf8(ButtonTable[button].teamName);
}

// Gives null when no modal window is open and also when the open one is another kind of dialog, so
// it can serve directly as a step's condition.
QMessageBox* OpenMessageBox() {
    return qobject_cast<QMessageBox*>(ActiveModal());
}

}  // namespace

// The windows are globals that live only as long as the test's ProgramHarness, so steps and checks
// may touch them only while that object exists. Each test has its own harness and starts from
// reset state.
class ProgramTest : public QObject {
    Q_OBJECT
  private slots:
    void initTestCase() { InitResources(); }

    // Besides the language, the two rows differ in the FIFO setting, so a successful connection
    // test is covered both with the FIFO on and with it off.
    void startUpRunsThePassAndStartsTheScanner_data() {
        QTest::addColumn<int>("language");
        QTest::addColumn<QString>("portLine");
        QTest::addColumn<QString>("question");
        QTest::addColumn<QString>("setupCaption");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QString>("waitingHint");
        QTest::addColumn<bool>("fifo");
        QTest::newRow("dutch") << 0 << "Ingestelde (RS232) Compoort: 1"
                               << "Compoort goed ingesteld?"
                               << "&CompoortSetup"
                               << "Reactie tijd:"
                               << "Wacht op indrukken van de zebbotoetsen" << true;
        QTest::newRow("english") << 1 << "The comport (RS232) is: 1"
                                 << "Right comport?"
                                 << "&ComportSetup"
                                 << "Reaction time:"
                                 << "Wait till zebbobuttons are pressed" << false;
    }
    void startUpRunsThePassAndStartsTheScanner() {
        QFETCH(int, language);
        QFETCH(bool, fifo);
        // The example file is Dutch on port 1; only the digit after -l is replaced here. Tests
        // that use the example unchanged therefore expect Dutch texts.
        ProgramHarness program(WithLanguage(ExampleConfig(), language),
                               fifo ? Fifo::On : Fifo::Off);
        Scenario s;
        s.Step("welcome dialog open", WelcomeOpen, [&] {
            QFETCH(QString, portLine);
            QFETCH(QString, question);
            QFETCH(QString, setupCaption);
            s.Expect(WelcomeForm->WelcomeComport->text() == portLine, "port line");
            s.Expect(WelcomeForm->LoadLabel->text() == question, "question");
            s.Expect(WelcomeForm->ToSetupButton->text() == setupCaption, "setup caption");
            // Compared with the full value and not with 0, because some ticks may have moved the
            // bar before the poll noticed the window.
            s.Expect(WelcomeForm->ProgressBar1->value() < 210, "bar starts empty");
            s.Expect(scannerThread == nullptr, "no scanner before the connection test");
        });
        s.Step("running", Running, [&] {
            QFETCH(QString, caption);
            QFETCH(QString, waitingHint);
            s.Expect(WelcomeForm->ProgressBar1->value() == 210, "bar full");
            s.Expect(WelcomeForm->result() == kMrOk, "welcome closed with OK");
            s.Expect(scannerThread != nullptr, "scanner created");
            // A passed test leaves the port marked ready, with no stop asked for and none reported
            // by the scanner.
            s.Expect(
                portReady.load() == 1 && stopRequested.load() == 0 && scannerStopped.load() == 0,
                "flags after a successful test");
            s.Expect(Reaction() == caption, "reaction caption");
            s.Expect(Form1->ListBox1->toolTip() == waitingHint, "waiting hint");
        });
        // Run() is false after a time-out as well as after a failed Expect(); a time-out also adds
        // an entry naming the step that was waited for.
        QVERIFY2(s.Run(), s.FirstFailure());
        QVERIFY(program.EndCodes().empty());
    }

    void missingConfigEndsWithoutWelcome() {
        ProgramHarness program(std::nullopt);
        bool welcomeSeen = false;
        Scenario s;
        // The condition doubles as an observer: it is evaluated at each poll, and welcomeSeen
        // stays true once the window has been visible.
        s.Step("program ended", [&] {
            welcomeSeen = welcomeSeen || WelcomeOpen();
            return !program.EndCodes().empty();
        });
        QVERIFY(s.Run());
        QCOMPARE(program.EndCodes(), std::vector<int>{1});
        QCOMPARE(program.ErrorBoxes(),
                 std::vector<std::string>{"System error|File config.txt is missing!"});
        // The harness only records the exit code and the process lives on. Further ticks in these
        // 200 ms would therefore show up as a second code or a late welcome window.
        QTest::qWait(200);
        QVERIFY(!welcomeSeen && !WelcomeOpen());
        QCOMPARE(program.EndCodes().size(), std::size_t{1});  // no second read
    }

    // The box's text is the same whatever failed; its details say why, in the language of
    // the pass, with the port.
    void connectionFailureCancelEnds_data() {
        // The rows vary the cause: port 2 has no adapter, port 1 exists but is held by another
        // claim, and port 0 does not exist. The expected reaction caption has no colon, unlike the
        // one shown once the program runs.
        QTest::addColumn<int>("language");
        QTest::addColumn<int>("port");
        QTest::addColumn<bool>("held");  // another claim holds the port
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("details");
        QTest::addColumn<QString>("caption");
        const QString dutchText =
            "Geen communicatie mogelijk!! \n1. Stel de compoort goed in bij de "
            "setup \n2. Controleer aansluiting van het interface";
        const QString englishText =
            "No communication possible!! \n1. Run the setup for the correct "
            "comport\n2. Check the interface connections";
        QTest::newRow("dutch, no adapter")
            << 0 << 2 << false << "Systeem fout" << dutchText
            << "Oorzaak: geen echo van het interface (niet aangesloten of zonder voeding)\n"
               "Poort: COM2"
            << "Reactie tijd";
        QTest::newRow("english, no adapter")
            << 1 << 2 << false << "System error" << englishText
            << "Reason: no echo from the interface (not connected, or without power)\n"
               "Port: COM2"
            << "Reaction time";
        QTest::newRow("english, port held")
            << 1 << 1 << true << "System error" << englishText
            << "Reason: port busy (another program holds it, or a second copy of this one)\n"
               "Port: COM1"
            << "Reaction time";
        QTest::newRow("dutch, no port 0") << 0 << 0 << false << "Systeem fout" << dutchText
                                          << "Oorzaak: apparaat bestaat niet\nPoort: COM0"
                                          << "Reactie tijd";
    }
    void connectionFailureCancelEnds() {
        QFETCH(int, language);
        QFETCH(int, port);
        QFETCH(bool, held);
        QFETCH(QString, title);
        QFETCH(QString, text);
        QFETCH(QString, details);
        ProgramHarness program(WithLanguage(WithPort(ExampleConfig(), port), language));
        int claim = -1;
        // No event loop has run since the harness was built, so the claim is in place before the
        // first timer tick tries the port.
        if (held) {
            PortError error = PortError::None;
            claim = program.Machine().Claim("COM1", &error);
            QVERIFY(claim >= 0);
        }
        Scenario s;
        s.Step(
            "failure box", [] { return OpenMessageBox() != nullptr; },
            [&] {
                QMessageBox* box = OpenMessageBox();
                s.Expect(box->windowTitle() == title, "title");
                s.Expect(box->text() == text, "text");
                // The actual details go into the failure text, since a plain label would not tell
                // which cause was reported.
                s.Expect(box->detailedText() == details,
                         "details: " + box->detailedText().toStdString());
                s.Expect(!Form1->Timer1->isActive(), "timer off while the box is open");
                AnswerMessageBox(box, QMessageBox::Cancel);
            });
        s.Step("program ended", [&] { return !program.EndCodes().empty(); });
        QVERIFY2(s.Run(), s.FirstFailure());
        if (claim >= 0) program.Machine().Release(claim);
        QCOMPARE(program.EndCodes(), std::vector<int>{1});
        // QTEST compares with the row's "caption" column by name, so no QFETCH is needed for it.
        QTEST(Reaction(), "caption");
        // The scanner is created only after a successful connection test, and here none succeeded.
        QVERIFY(scannerThread == nullptr);
    }

    // A later pass (here after Setup, Cancel) starts the welcome bar at 0 again and keeps the
    // one scanner that the first successful test created.
    void aLaterPassRestartsTheBarAndKeepsTheScanner() {
        ProgramHarness program(ExampleConfig());
        // Kept outside the steps so that the last one can compare it with the pointer found after
        // the second pass.
        SearchThread* first = nullptr;
        Scenario s;
        s.Step("running", Running, [&] {
            first = scannerThread;
            s.Expect(first != nullptr, "scanner created");
            // Poll() advances its index before it runs an action, so the setup step can run even
            // while this call is still on the stack.
            Form1->SetupMenu->trigger();
        });
        s.Step(
            "setup dialog", [] { return SetupScreen->isVisible(); },
            [] { SetupScreen->SetupCancelButton->click(); });
        s.Step("welcome again", WelcomeOpen, [&] {
            // The first pass left the bar at 210. A value below half shows that it was set back,
            // while leaving room for up to 34 steps of 3 before the poll sees the window.
            s.Expect(WelcomeForm->ProgressBar1->value() < 105, "the bar starts at 0 again");
        });
        s.Step("running again", Running, [&] {
            s.Expect(WelcomeForm->ProgressBar1->value() == 210, "the bar ran full");
            s.Expect(scannerThread == first, "no second scanner");
        });
        QVERIFY2(s.Run(), s.FirstFailure());
        QVERIFY(program.EndCodes().empty());
    }

    // config.txt unreadable on a later pass: the message and exit code 1, and the scanner,
    // which runs through every later pass, is stopped and gone before the end is called.
    void unreadableConfigOnALaterPassStopsTheScannerFirst() {
        ProgramHarness program(ExampleConfig());
        std::vector<int> codes;
        bool scannerGoneAtEnd = false;
        // Replaces the harness's own handler, because the scanner's state has to be read at the
        // moment of the call, not after the run. The codes therefore arrive in the local list and
        // program.EndCodes() stays empty.
        SetEndProgram([&](int code) {
            codes.push_back(code);
            scannerGoneAtEnd = scannerThread == nullptr && scannerStopped.load() == 1;
        });
        Scenario s;
        s.Step("running", Running, [&] {
            s.Expect(scannerThread != nullptr, "scanner running");
            Form1->SetupMenu->trigger();
        });
        s.Step(
            "setup dialog", [] { return SetupScreen->isVisible(); },
            [] {
                // A directory of the same name exists but cannot be read as a file. The file has
                // to go first, since a directory cannot be created over it, and both happen before
                // Cancel starts the pass that reads it.
                std::filesystem::remove("config.txt");
                std::filesystem::create_directory("config.txt");
                SetupScreen->SetupCancelButton->click();
            });
        s.Step("program ended", [&] { return !codes.empty(); });
        QVERIFY2(s.Run(), s.FirstFailure());
        QCOMPARE(codes, std::vector<int>{1});
        QVERIFY(scannerGoneAtEnd);
        // The message is the same as for a file that does not exist.
        QCOMPARE(program.ErrorBoxes(),
                 std::vector<std::string>{"System error|File config.txt is missing!"});
    }

    void connectionFailureOkOpensPortSetupAndANewPass() {
        // Port 2 has no adapter, so the first pass ends in the failure box.
        ProgramHarness program(WithPort(ExampleConfig(), 2));
        Scenario s;
        s.Step(
            "failure box", [] { return OpenMessageBox() != nullptr; },
            [] { AnswerMessageBox(OpenMessageBox(), QMessageBox::Ok); });
        s.Step(
            "setup dialog", [] { return SetupScreen->isVisible(); },
            [&] {
                // After a failed connection only the port can be set up. Opened from the menu of a
                // running program, the same list is enabled, as setupLearnsAButtonEndToEnd()
                // checks.
                s.Expect(!SetupScreen->ListBox1->isEnabled(), "button list disabled");
                s.Expect(learnMode.load() == 1, "learn mode while the dialog is open");
                // The port must be chosen before OK, which saves it for the next pass.
                SetupScreen->Com1->setChecked(true);
                SetupScreen->SetupOKButton->click();
            });
        s.Step("new pass", WelcomeOpen, [&] {
            // The label now names port 1 although the run began with port 2, so the new pass used
            // the saved file and not the old values.
            s.Expect(WelcomeForm->WelcomeComport->text() == "Ingestelde (RS232) Compoort: 1",
                     "the saved port is read again");
        });
        s.Step("running on COM1", Running, [&] {
            s.Expect(scannerThread != nullptr, "scanner created");
            s.Expect(learnMode.load() == 0, "learn mode ends with the successful test");
        });
        QVERIFY2(s.Run(), s.FirstFailure());
        QVERIFY(program.EndCodes().empty());
    }

    void pressesAreRankedWithTheirTimes() {
        ProgramHarness program(ExampleConfig());
        Scenario s;
        s.Step("running", Running, [&] {
            // Frozen before the press, so that the first entry is timed at exactly 10000 ms and
            // later differences are known. The scanner thread's clock goes on running.
            program.Clock().Freeze(10000);
            program.Machine().PressButton(6);  // button 7
        });
        s.Step(
            "first entry", [] { return Entries() == 1; },
            [&] {
                s.Expect(Entry(0) == " 1:" + TeamName(7), "first list entry");
                s.Expect(Reaction() == "Reactie tijd: 1: 0 S", "first reaction entry");
                s.Expect(BackgroundColour(Form1->ListBox1) == kWhite, "list white");
                s.Expect(Form1->ListBox1->toolTip() == "Volgorde van indrukken....",
                         "in-progress hint");
                s.Expect(rankingActive.load() == 1, "blinking");
                // 11350 - 10000 = 1350 ms, which is displayed as 1,3 S: one decimal, with a comma,
                // and not rounded up to 1,4. The clock is moved before the press, so the entry
                // cannot get the old time.
                program.Clock().Freeze(11350);
                program.Machine().PressButton(16);  // button 17, 1.35 s later; 7 is still held
            });
        s.Step(
            "second entry", [] { return Entries() == 2; },
            [&] {
                s.Expect(Entry(1) == " 2:" + TeamName(17), "second list entry");
                s.Expect(Reaction() == "Reactie tijd: 1: 0 S; 2: 1,3 S", "second reaction entry");
                // Button 7 has to be let go first, so that pressing it later is a new press.
                program.Machine().ReleaseButton(6);
                program.Machine().PressButton(kSpareDevice);  // on the bus, but no team's
            });
        // Button 7 pressed again and the spare device: nothing new, however many scans.
        s.Step(
            "a while later", [t = QDeadlineTimer(600)] { return t.hasExpired(); },
            [&] { program.Machine().PressButton(6); });
        s.Step(
            "still two", [t = QDeadlineTimer(1200)] { return t.hasExpired(); },
            [&] {
                // Button 7 is already ranked and the spare device belongs to no team, so neither
                // may add a third line.
                s.Expect(Entries() == 2,
                         "a held or re-pressed button and an unknown one add nothing");
            });
        QVERIFY2(s.Run(), s.FirstFailure());
    }

    void buttonsOfOneScanAreEnteredInSearchOrder() {
        ProgramHarness program(ExampleConfig(), Fifo::Off);
        const auto& roms = sim::ProgramDevices();
        // Two team buttons; the one the search finds second is pressed first.
        const int a = 3, b = 12;
        // The order is worked out from the ROM numbers and not written down, so the test stays
        // right if the device list changes.
        const bool aFirst = zebbo::testing::BusOrderLess(roms[a], roms[b]);
        const int first = aFirst ? a : b, second = aFirst ? b : a;
        Scenario s;
        s.Step("running", Running, [&] {
            // With the echo gone, scans see neither button. Both are down before the fault is
            // lifted, so a single scan finds them together. They are pressed in the reverse of the
            // expected order, which keeps press order from passing for search order.
            program.Machine().SetFault(sim::Fault::NoEcho, true);  // scans find nothing
            program.Machine().PressButton(second);
            program.Machine().PressButton(first);
        });
        s.Step(
            "both held", [t = QDeadlineTimer(300)] { return t.hasExpired(); },
            [&] { program.Machine().SetFault(sim::Fault::NoEcho, false); });
        s.Step(
            "two entries", [] { return Entries() == 2; },
            [&] {
                // The device index plus 1 gives the button number: devices 3 and 12 are buttons 4
                // and 13.
                s.Expect(Entry(0) == " 1:" + TeamName(first + 1), "search order, first");
                s.Expect(Entry(1) == " 2:" + TeamName(second + 1), "search order, second");
                // Place 1 is written as a plain 0, while a later place always has its decimal,
                // even for no difference: 0,0. The clock is not frozen here; the times agree
                // because both entries are made in one tick.
                s.Expect(Reaction() == "Reactie tijd: 1: 0 S; 2: 0,0 S", "same tick, same time");
            });
        QVERIFY2(s.Run(), s.FirstFailure());
    }

    void resetClearsTheRankingAndKeepsAPendingReport() {
        ProgramHarness program(WithLanguage(ExampleConfig(), 1));
        Scenario s;
        s.Step("running", Running, [&] { program.Machine().PressButton(0); });
        s.Step(
            "one entry", [] { return Entries() == 1; },
            [&] {
                // click() runs the reset at once, and the checks follow in the same step. No tick
                // can come in between and rank button 1, which is still held, again.
                Form1->ResetButton->click();
                s.Expect(Entries() == 0, "list empty");
                s.Expect(BackgroundColour(Form1->ListBox1) == kSilver, "list silver");
                s.Expect(BackgroundColour(Form1->TitleText) == kSilver &&
                             TextColour(Form1->TitleText) == kBlack,
                         "title silver on black");
                s.Expect(Reaction() == "Reaction time:", "caption only");
                s.Expect(Form1->ListBox1->toolTip() == "Wait till zebbobuttons are pressed",
                         "waiting hint");
            });
        // Button 1 is still held: it opens the new ranking.
        s.Step(
            "held button ranked again", [] { return Entries() == 1; },
            [&] {
                s.Expect(Entry(0) == " 1:" + TeamName(1), "place 1 again");
                s.Expect(Reaction() == "Reaction time: 1: 0 S", "fresh start");
                // Now a report that waits for a tick when Reset comes.
                Form1->Timer1->stop();
                // With the timer stopped the scanner still reports the new button, but no tick
                // collects the report, so it stays pending.
                program.Machine().PressButton(1);
            });
        s.Step(
            "report pending", [] { return ScanState.newData.load() == 1; },
            [] {
                // Reset has to come while the report is still waiting; starting the timer first
                // could let a tick rank it before the list is cleared.
                Form1->ResetButton->click();
                Form1->Timer1->start();
            });
        // Buttons 1 and 2 are both held, so one or two lines may be there when the poll looks.
        // Only the place of the first line is checked, not which team has it.
        s.Step(
            "pending buttons open the new ranking", [] { return Entries() >= 1; },
            [&] { s.Expect(Entry(0).startsWith(" 1:"), "pending report ranked as place 1"); });
        QVERIFY2(s.Run(), s.FirstFailure());
    }

    void setupLearnsAButtonEndToEnd() {
        ProgramHarness program(ExampleConfig());
        // The simulator's number for the spare device, which the dialog and later config.txt must
        // both take over.
        const RomId spare = sim::ProgramDevices()[kSpareDevice];
        Scenario s;
        // Gives the ranking something to hold, so that the check for an empty list in the dialog
        // means something.
        s.Step("running", Running, [&] { program.Machine().PressButton(0); });
        s.Step(
            "a ranking", [] { return Entries() == 1; }, [] { Form1->SetupMenu->trigger(); });
        s.Step(
            "setup dialog", [] { return SetupScreen->isVisible(); },
            [&] {
                s.Expect(Entries() == 0, "Setup clears the ranking");
                s.Expect(SetupScreen->ListBox1->isEnabled(), "list usable from the menu");
                // Button 1 is released before the spare is pressed, so that the spare is the only
                // device held down while the dialog learns.
                program.Machine().ReleaseButton(0);
                // Rows count from 0, so row 2 is button 3, matching ButtonTable[3] below. The
                // click handler is called directly because selecting a row from code is not a
                // mouse click.
                SetupScreen->ListBox1->setCurrentRow(2);  // button 3
                SetupScreen->ListBox1Click();
                s.Expect(SetupScreen->IdLabel->isEnabled(), "editing");
                program.Machine().PressButton(kSpareDevice);
            });
        // The dialog shows the number only after a scan has found the device, so this waits for
        // the text and not for a fixed time.
        s.Step(
            "number learned", [&] { return SetupScreen->IdLabel->text() == RomIdToText(spare); },
            [&] {
                program.Machine().ReleaseButton(kSpareDevice);
                SetupScreen->NameEdit->setText("Newcomers");
                // The edited entry is confirmed first, then the dialog as a whole; the second OK
                // starts the new pass.
                SetupScreen->EditOKButton->click();
                SetupScreen->SetupOKButton->click();
            });
        // Has no action; it makes sure that the next Running() belongs to the new pass.
        s.Step("new pass", WelcomeOpen);
        s.Step("running again", Running, [&] {
            // The file is checked as well as the table, so a change kept only in memory would not
            // pass.
            s.Expect(ButtonTable[3].romId == spare, "config.txt read again");
            s.Expect(testing::ReadFile("config.txt").find("\"Newcomers\"") != std::string::npos,
                     "config.txt written");
            program.Machine().PressButton(kSpareDevice);
        });
        s.Step(
            "learned button ranks", [] { return Entries() == 1; },
            [&] { s.Expect(Entry(0) == " 1:Newcomers", "ranked under its new name"); });
        QVERIFY2(s.Run(), s.FirstFailure());
    }

    // Goes through three passes: Help ends the first, Setup the second, and the third is left
    // alone until the program runs.
    void welcomeHelpAndSetupButtonsStartNewPasses() {
        ProgramHarness program(ExampleConfig());
        Scenario s;
        s.Step("welcome", WelcomeOpen, [] { WelcomeForm->HelpButton->click(); });
        s.Step(
            "help window", [] { return HelpForm->isVisible(); },
            [&] {
                // Behind this help window the program stands still, unlike help opened from the
                // menu, where ranking goes on.
                s.Expect(!Form1->Timer1->isActive(), "timer off behind the help window");
                HelpForm->done(kMrCancel);
            });
        s.Step("welcome again", WelcomeOpen, [] { WelcomeForm->ToSetupButton->click(); });
        s.Step(
            "port setup", [] { return SetupScreen->isVisible(); },
            [&] {
                s.Expect(!SetupScreen->ListBox1->isEnabled(), "list disabled");
                SetupScreen->SetupCancelButton->click();
            });
        // Waiting for the window first shows that Cancel in the port setup also leads to a new
        // pass.
        s.Step("third welcome", WelcomeOpen);
        s.Step("running", Running);
        QVERIFY2(s.Run(), s.FirstFailure());
    }

    void helpFromTheMenuKeepsRanking() {
        ProgramHarness program(ExampleConfig());
        Scenario s;
        s.Step("running", Running, [] { Form1->HelpMenu->trigger(); });
        s.Step(
            "help open", [] { return HelpForm->isVisible(); },
            [&] { program.Machine().PressButton(4); });
        // The entry can appear only if both the scanner and the controller's timer keep working
        // while help is open.
        s.Step(
            "ranked behind the help window", [] { return Entries() == 1; },
            [&] {
                s.Expect(HelpForm->isVisible(), "help still open");
                HelpForm->done(kMrCancel);
            });
        QVERIFY2(s.Run(), s.FirstFailure());
        // Read after the scenario, so the entry has also survived the closing of the help window.
        // Device 4 is button 5.
        QCOMPARE(Entry(0), " 1:" + TeamName(5));
    }

    void stopEndsTheScannerAndTheProgram() {
        ProgramHarness program(ExampleConfig());
        Scenario s;
        s.Step("running", Running, [] { Form1->StopMenu->trigger(); });
        // Needs no action: the menu command alone has to bring the program to its end.
        s.Step("ended", [&] { return !program.EndCodes().empty(); });
        QVERIFY(s.Run());
        QCOMPARE(program.EndCodes(), std::vector<int>{1});
        QVERIFY(scannerThread == nullptr);
        // The thread has reported its own stop, besides its pointer having been cleared.
        QCOMPARE(scannerStopped.load(), 1);
    }

    void stopBeforeAnyScannerDoesNotWait() {
        ProgramHarness program(ExampleConfig());
        // Stopped before an event loop has run, so no tick has come and no connection test has
        // created a scanner.
        Form1->Timer1->stop();
        Form1->StopMenuClick();  // no tick yet: scannerStopped is still 0 and no scanner exists
        // The code is there as soon as the handler returns. Waiting for scannerStopped would never
        // end here, as no thread exists to set it.
        QCOMPARE(program.EndCodes(), std::vector<int>{1});
    }
};

// Supplies main() with the application object that the windows need and runs the private slots,
// the data-driven ones once per row.
QTEST_MAIN(ProgramTest)
#include "program_test.moc"
