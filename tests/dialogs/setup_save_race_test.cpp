// Saving in the setup dialog while the scanner runs and presses arrive. Every scan compares
// the numbers it finds with the button table, and the dialog's OK writes the table; the two
// meet only through the bus lock. Under the thread sanitizer (the test carries the "threaded"
// label), a save that wrote the table outside the lock is a reported data race.
#include <QTest>
#include <chrono>
#include <memory>
#include <thread>

#include "bus/one_wire.h"
#include "bus/rom_search.h"
#include "bus/uart_port.h"
#include "config/config_file.h"
#include "dialogs/setupmain.h"
#include "examples/example_config.h"
#include "scanner/search_thread.h"
#include "sim/simulator.h"
#include "state/program_state.h"
#include "tests/support/scoped_seams.h"
#include "tests/support/temp_dir.h"

using namespace zebbo;

class SetupSaveRaceTest : public QObject {
    Q_OBJECT
  private slots:
    void saveWhilePressesArrive() {
        testing::TempDir dir;
        sim::SimulatedMachine machine(sim::TimeMode::Virtual, sim::ProgramDeviceList());
        std::unique_ptr<SearchThread> scanner;
        testing::ScopedSeams seams(&scanner);
        seams.UseClock([&machine] { return machine.Milliseconds(); });
        seams.UseBackend(&machine);
        ResetProgramState();
        ResetPortState();
        ResetSearchState();
        examples::LoadExampleConfiguration();
        startDir = dir.path().string();

        QWidget mainWindow;
        TSetupScreen form(&mainWindow);
        form.FillSetupScreen();

        stopRequested.store(1);
        QCOMPARE(TestConnection(1), 1);
        // A device on no team stays held: every scan finds it and compares it with all twenty
        // numbers, and reports nothing, so the scanner never pauses.
        machine.PressButton(sim::kTeamDeviceCount);
        scanner = std::make_unique<SearchThread>(false);
        stopRequested.store(0, std::memory_order_release);
        scannerStopped.store(0, std::memory_order_release);

        for (int round = 0; round < 60; ++round) {
            const int team = round % sim::kTeamDeviceCount;
            if (round % 3 == 0) machine.PressButton(team);  // a press arrives...
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            form.SetupOKButtonClick();  // ...while the table is saved (which also takes a report)
            machine.ReleaseButton(team);
        }

        ScanState.shownMask.store(0);
        ScanState.newData.store(0, std::memory_order_release);
        machine.PressButton(4);
        QVERIFY(QTest::qWaitFor(
            [] { return ScanState.newData.load(std::memory_order_acquire) == 1; }, 30000));
        QVERIFY((ScanState.pressedMask.load() & ButtonMask[5]) != 0);

        testing::ScopedSeams::StopScanner(scanner);
        ResetPortState();
    }
};

QTEST_MAIN(SetupSaveRaceTest)
#include "setup_save_race_test.moc"
