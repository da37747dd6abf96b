// The "bus simulator" window of zebborank-sim: the simulated push buttons and the fault
// switches. It stays usable while the program's dialogs are open (they are modal to the
// main window only), so buttons can be learned in the setup dialog.
#pragma once

#include <QCheckBox>
#include <QPushButton>
#include <QWidget>
#include <array>

#include "sim/simulator.h"

class QGridLayout;

class SimPanel : public QWidget {
    Q_OBJECT
  public:
    SimPanel(zebbo::sim::SimulatedMachine& machine, QWidget* parent = nullptr);

    // Labels each device's button with the button number and team name that the program's
    // ButtonTable gives its ROM number (bytes 1..7, as the scanner matches), or as a spare.
    void ShowConfiguration();

    // Places the panel beside `window` (right, else left, else below or above it), in as many
    // columns as the room there allows, so that it never covers the ranking list when the
    // screen has room for both; with no room anywhere it goes to the screen's right edge.
    void PlaceBeside(const QWidget* window);

    QPushButton* ButtonFor(int device) const { return buttons_[static_cast<std::size_t>(device)]; }
    QCheckBox* AdapterUnplugged;
    QCheckBox* BusHeldLow;
    QCheckBox* BitNoise;

    // The key that holds device k while the panel has the focus. With Ctrl the key switches
    // the button's stuck fault, with Alt its intermittent contact, with Ctrl+Alt its unlearned
    // chip; the button's context menu has the same switches.
    static int KeyFor(int device);
    void SwitchFault(int device, zebbo::sim::ButtonFault fault);

  protected:
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;

  private:
    void SetHeld(int device, bool held);
    int DeviceForKey(int key) const;
    void ArrangeButtons(int columns);
    void ShowFaultsOf(int device);

    zebbo::sim::SimulatedMachine& machine_;
    std::array<QPushButton*, zebbo::sim::kProgramDeviceCount> buttons_{};
    std::array<QString, zebbo::sim::kProgramDeviceCount> captions_{};
    QGridLayout* grid_ = nullptr;
};

class TForm1;
namespace zebbo {
class TSetupScreen;
}

// Shows the panel for the program's windows: beside the main window, labelled with the
// configuration that each start-up pass reads, and relabelled at once after a save in the
// setup dialog. The panel is deleted with the application's end.
SimPanel* ShowSimPanel(zebbo::sim::SimulatedMachine& machine, TForm1* mainWindow,
                       zebbo::TSetupScreen* setup);
