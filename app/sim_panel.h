// The "bus simulator" window of zebborank-sim: the simulated push buttons and the fault
// switches. It stays usable while the program's dialogs are open (they are modal to the
// main window only), so buttons can be learned in the setup dialog.
#pragma once

// Before any Qt header: the simulator has members named like Qt's keyword macros.
#include "sim/simulator.h"

#include <QCheckBox>
#include <QPushButton>
#include <QWidget>
#include <array>

class SimPanel : public QWidget {
    Q_OBJECT
public:
    // Team names for the first twenty devices come from the configuration the program
    // starts with (examples/config.txt by default), read once by the caller.
    SimPanel(zebbo::sim::SimulatedMachine& machine, QWidget* parent = nullptr);

    QPushButton* ButtonFor(int device) const { return buttons_[static_cast<std::size_t>(device)]; }
    QCheckBox* AdapterUnplugged;
    QCheckBox* BusHeldLow;
    QCheckBox* BitNoise;

    // The key that holds device k while the panel has the focus.
    static int KeyFor(int device);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;

private:
    void SetHeld(int device, bool held);
    int DeviceForKey(int key) const;

    zebbo::sim::SimulatedMachine& machine_;
    std::array<QPushButton*, zebbo::sim::kProgramDeviceCount> buttons_{};
};
