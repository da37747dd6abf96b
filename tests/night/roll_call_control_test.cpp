// The roll call in the program: F2 in the main window starts it on the running scanner, the
// main window shows the count and the findings, Escape ends it and writes one press-log line per
// finding; during the night a button that drops out while held is noted once on the status
// line and in the log, and the round goes on. On the simulated machine in virtual time.
#include "night/roll_call_control.h"

#include <QTest>
#include <QToolBar>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/zebbomain.h"
#include "bus/one_wire.h"
#include "bus/rom_search.h"
#include "bus/uart_port.h"
#include "night/press_log.h"
#include "resources/resources.h"
#include "scanner/search_thread.h"
#include "sim/simulator.h"
#include "state/contacts.h"
#include "state/program_state.h"
#include "state/rom_text.h"
#include "tests/support/eventually.h"
#include "tests/support/scoped_seams.h"
#include "tests/support/team_names.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_round.h"

namespace zebbo {
namespace {

using testing::Eventually;

std::vector<std::string> ReadLines(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

}  // namespace

// As the program wires it, without an audience window or a host's panel.
RollCallControl::Wiring Wiring(PressLog* log) {
    RollCallControl::Wiring w;
    w.host = Form1;
    w.list = Form1->ListBox1;
    w.onTop = Form1->BusFaultLine;
    w.tick = Form1->Timer1;
    w.strip = new QToolBar(Form1);
    w.log = log;
    w.pauseRanking = [](bool paused) { Form1->PauseRanking(paused); };
    return w;
}

class RollCallControlTest : public QObject {
    Q_OBJECT

    std::unique_ptr<testing::TempDir> dir;
    std::unique_ptr<sim::SimulatedMachine> machine;
    std::unique_ptr<PressLog> log;
    std::unique_ptr<SearchThread> scanner;
    std::unique_ptr<testing::ScopedSeams> seams;
    std::unique_ptr<RollCallControl> rollCall;
    std::string path;

    static RomId Device(int k) { return sim::ProgramDevices()[static_cast<std::size_t>(k)]; }

    // Until `done`, with the main window's ticks, which hand the scanner's reports back.
    template <typename Pred>
    static bool Ticking(Pred done) {
        return Eventually([&] {
            Form1->Timer1Timer();
            return done();
        });
    }
    // Lets the scanner count `scans` more scans.
    void LetScan(std::uint32_t scans) {
        const std::uint32_t until = ReadContacts().scans + scans;
        QVERIFY(Ticking([&] { return ReadContacts().scans >= until; }));
    }
    // A press of device k that the scans see go down and come up again.
    void Press(int k, const std::function<bool()>& seen) {
        machine->PressButton(k);
        QVERIFY(Ticking(seen));
        const std::uint32_t from = ReadContacts().scans;
        machine->ReleaseButton(k);
        // Let go once missing for longer than a drop (150 ms, some scans of a millisecond).
        QVERIFY(Ticking([&] { return ReadContacts().scans > from + 400; }));
    }

    void SetUp() {
        dir = std::make_unique<testing::TempDir>();
        path = (dir->path() / "presses.csv").string();
        ResetProgramState();
        ResetPortState();
        ResetSearchState();
        machine = std::make_unique<sim::SimulatedMachine>(sim::TimeMode::Virtual,
                                                          sim::ProgramDeviceList());
        seams = std::make_unique<testing::ScopedSeams>(&scanner);
        machine->InstallProgramClock();
        seams->UseBackend(machine.get());
        for (int j = 1; j <= kButtonCount; ++j) ButtonTable[j].romId = Device(j - 1);
        testing::NameTeamsAfterButtons();
        CreateProgramWindows(zebbo::testing::FreshRound());
        Form1->ResetButtonClick();
        controllerState = kStateRunning;
        log = std::make_unique<PressLog>(
            [] { return QDateTime(QDate(2024, 5, 4), QTime(20, 15, 0, 250)); });
        QString error;
        QVERIFY2(log->Open(QString::fromStdString(path), &error), qPrintable(error));
        rollCall = std::make_unique<RollCallControl>(Form1->CurrentRound(), Wiring(log.get()));

        stopRequested.store(1);
        scannerStopped.store(1);
        QCOMPARE(TestConnection(1), 1);
        scanner = std::make_unique<SearchThread>(false);
        stopRequested.store(0, std::memory_order_release);
        scannerStopped.store(0, std::memory_order_release);
        LetScan(3);
    }

    void TearDown() {
        testing::ScopedSeams::StopScanner(scanner);
        rollCall.reset();
        DestroyProgramWindows();
        log.reset();
        ResetPortState();
        seams.reset();
        machine.reset();
        dir.reset();
    }

  private slots:
    void initTestCase() { InitResources(); }
    void init() {
        SetUp();
        if (QTest::currentTestFailed()) TearDown();
    }
    void cleanup() { TearDown(); }

    void f2StartsItAndEscapeWritesEveryFinding() {
        machine->PressButton(2);  // button 3, down before the roll call: stuck
        QVERIFY(Ticking([] { return ReadContacts().buttons[3].held; }));
        // And ranked, before the roll call pauses the ranking (on a slow machine the contacts
        // can see the press a tick before the round does).
        QVERIFY(Ticking([] { return Form1->CurrentRound().Places().size() == 1; }));
        Form1->show();
        QTest::keyClick(Form1, Qt::Key_F2);
        QVERIFY(rollCall->Running());
        Press(0, [] { return ReadContacts().buttons[1].held; });     // button 1
        Press(21, [] { return ReadContacts().strangerCount > 0; });  // a chip no row holds
        rollCall->Tick();
        // While it runs: one line with the count, and only the faults found so far, not the
        // eighteen buttons nobody has pressed yet; the room gets the same board.
        QVERIFY(rollCall->HostText().startsWith(
            QString::fromUtf8("Druk \u00e9\u00e9n keer op elke knop: 1 / 20\n")));
        QVERIFY(rollCall->HostText().contains(QStringLiteral("3  Team 3: blijft ingedrukt")));
        QVERIFY(!rollCall->HostText().contains(QStringLiteral("niet gezien")));
        const Round& round = Form1->CurrentRound();
        QVERIFY(round.RollCallShown());
        QCOMPARE(round.RollCall().lines.size(), std::size_t{2});  // stuck, the unknown chip
        // Only the press from before the roll call is in the round: the roll call ranks nothing.
        QCOMPARE(Form1->CurrentRound().Places().size(), std::size_t{1});

        QTest::keyClick(Form1, Qt::Key_Escape);
        QVERIFY(!rollCall->Running());
        QVERIFY(rollCall->Shown());  // the result stays until the next Escape
        QVERIFY(rollCall->HostText().startsWith(QStringLiteral("1 / 20 gereed\n")));
        QCOMPARE(round.RollCall().lines.size(), std::size_t{1 + 18 + 1});
        const auto lines = ReadLines(path);
        const std::string at = "2024-05-04T20:15:00.250,2,,";
        QCOMPARE(lines.size(), std::size_t{1 + 1 + 18 + 1 + 1});
        QCOMPARE(lines[1], at + ",,roll call: 1 / 20 ready,,,,,,");
        QCOMPARE(lines[2], at + "2,Team 2,roll call: not seen,,,,,,");
        QCOMPARE(lines[3], at + "3,Team 3,roll call: stuck,,,,,,");
        QCOMPARE(lines.back(), at + ",,roll call: unknown chip " +
                                   RomIdText(Device(21), RomTextForm::File) + ",,,,,,");
        QTest::keyClick(Form1, Qt::Key_Escape);
        QVERIFY(!rollCall->Shown());
        QVERIFY(!round.RollCallShown());
    }

    void aButtonThatDropsOutDuringTheNightIsNotedOnce() {
        rollCall->Tick();  // the night's counts begin
        machine->SetButtonFault(4, sim::ButtonFault::Intermittent, true);
        machine->PressButton(4);
        QVERIFY(Ticking([] { return ReadContacts().buttons[5].drops > 0; }));
        rollCall->Tick();
        rollCall->Tick();
        QCOMPARE(rollCall->NoteText(), QStringLiteral("Knop 5 (Team 5) hapert: weggevallen tijdens "
                                                      "het indrukken"));
        const auto lines = ReadLines(path);
        QCOMPARE(lines.size(), std::size_t{2});
        QVERIFY(lines[1].starts_with("2024-05-04T20:15:00.250,2,,5,Team 5,flaky: dropped out "));
    }
};

}  // namespace zebbo

QTEST_MAIN(zebbo::RollCallControlTest)
#include "roll_call_control_test.moc"
