// zebborank-sim: the program on the simulated serial controller, adapter and bus, with a
// window of simulated push buttons. With --via-terminal the program reaches the same adapter
// and bus through a pseudo-terminal and the kernel's serial driver, as it reaches a USB
// serial adapter.
#include <QApplication>
#include <cstdio>
#include <memory>

#include "app/device_option.h"
#include "app/program.h"
#include "app/sim_panel.h"
#include "bus/port_backend.h"
#include "bus/port_termios.h"
#include "sim/simulator.h"
#include "sim/terminal_adapter.h"

int main(int argc, char** argv) {
    bool viaTerminal = false;
    {
        QCommandLineParser parser;
        AddViaTerminalOption(parser);
        QString message;
        if (!ParseArguments(parser, ArgumentsOf(argc, argv), &message))
            return RefuseArguments("zebborank-sim", message);
        viaTerminal = ReadViaTerminalOption(parser);
    }
    zebbo::sim::SimulatedMachine machine(zebbo::sim::TimeMode::RealTime,
                                         zebbo::sim::ProgramDeviceList());
    std::unique_ptr<zebbo::sim::TerminalAdapter> adapter;
    std::unique_ptr<zebbo::TermiosPortBackend> driver;
    if (viaTerminal) {
        adapter = std::make_unique<zebbo::sim::TerminalAdapter>(machine);
        if (!adapter->Running()) {
            std::fprintf(stderr, "zebborank-sim: no pseudo-terminal for the adapter\n");
            return 1;
        }
        zebbo::DevicePaths paths;
        paths.prefix.clear();  // COM1 alone: never a real port's device
        paths.named[1] = adapter->DevicePath();
        driver = std::make_unique<zebbo::TermiosPortBackend>(paths);
        zebbo::SetPortBackend(driver.get());
        std::fprintf(stderr,
                     "zebborank-sim: COM1 is %s, the simulated adapter, reached through "
                     "the serial driver\n",
                     adapter->DevicePath().c_str());
    } else {
        zebbo::SetPortBackend(&machine);
    }
    const int status = RunProgram(argc, argv, [&machine] {
        auto* panel = new SimPanel(machine);
        panel->move(20, 20);
        panel->show();
        // The panel goes with the program's windows, while the application still exists.
        QObject::connect(qApp, &QCoreApplication::aboutToQuit, [panel] { delete panel; });
    });
    zebbo::SetPortBackend(nullptr);
    return status;
}
