// The simulator's button panel: each device's button shows the team that the program's own
// configuration gives it, after every read of config.txt and at once after a save.
#include "sim_app/sim_panel.h"

#include <QTest>
#include <memory>

#include "app/zebbomain.h"
#include "config/config_file.h"
#include "dialogs/modal_result.h"
#include "dialogs/setupmain.h"
#include "examples/example_config.h"
#include "resources/resources.h"
#include "state/program_state.h"
#include "tests/support/modal_answerer.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_round.h"

using namespace zebbo;

namespace {

constexpr int kSpareDevice = 20;  // no team in the example configuration

QString Label(const SimPanel& panel, int device) {
    return panel.ButtonFor(device)->text();
}

}  // namespace

class SimPanelTest : public QObject {
    Q_OBJECT
  private slots:
    void initTestCase() { InitResources(); }
    void init() {
        dir_ = std::make_unique<testing::TempDir>();
        ResetProgramState();
        examples::LoadExampleConfiguration();
        startDir = dir_->path().string();
        CreateProgramWindows(zebbo::testing::FreshRound());
        Form1->Timer1->stop();
    }
    void cleanup() {
        DestroyProgramWindows();
        dir_.reset();
    }

    void labelsFollowReadsAndSaves() {
        sim::SimulatedMachine machine(sim::TimeMode::Virtual, sim::ProgramDeviceList());
        std::unique_ptr<SimPanel> panel(ShowSimPanel(machine, Form1, SetupScreen));
        QCOMPARE(Label(*panel, 6), QString("7  [7]\nVragenvuur"));
        QCOMPARE(panel->ButtonFor(6)->toolTip(),
                 QString("Button 7 of config.txt: 3B 00 08 02 60 4F 23 10"));
        QCOMPARE(Label(*panel, kSpareDevice), QString("spare  [Z]\nno team"));

        // Saved in the setup dialog: button 3 learned the spare device and a new name.
        SetupScreen->FillSetupScreen();
        SetupScreen->idTexts[3] = RomIdToText(sim::ProgramDevices()[kSpareDevice]);
        SetupScreen->nameTexts[3] = QStringLiteral("Newcomers");
        SetupScreen->SetupOKButton->click();
        QCOMPARE(Label(*panel, kSpareDevice), QString("3  [Z]\nNewcomers"));
        QCOMPARE(Label(*panel, 2), QString("spare  [3]\nno team"));
        QVERIFY(panel->ButtonFor(kSpareDevice)->toolTip().startsWith("Button 3 of config.txt: "));

        // The next pass reads a config.txt that someone changed by hand.
        testing::WriteFile("config.txt",
                           "-c 1 -l 0 -5 \"" +
                               RomIdToText(sim::ProgramDevices()[2]).trimmed().toStdString() +
                               "\" \"Handmatig\"");
        controllerState = kStateStartPass;
        Form1->Timer1->start();
        testing::ModalAnswerer answer;
        answer.ThenDone(kMrOk);
        Form1->Timer1Timer();  // reads config.txt, then shows the welcome dialog
        Form1->Timer1->stop();
        QVERIFY(answer.Finished());
        QCOMPARE(Label(*panel, 2), QString("5  [3]\nHandmatig"));
        QCOMPARE(Label(*panel, 4), QString("spare  [5]\nno team"));  // its name is gone
    }

  private:
    std::unique_ptr<testing::TempDir> dir_;
};

QTEST_MAIN(SimPanelTest)
#include "sim_panel_test.moc"
