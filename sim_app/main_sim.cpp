// zebborank-sim: the program on the simulated serial controller, adapter and bus, with a
// window of simulated push buttons. With --via-terminal the program reaches the same adapter
// and bus through a pseudo-terminal and the kernel's serial driver, as it reaches a USB
// serial adapter.
#include <cstdio>
#include <memory>

#include "app/device_option.h"
#include "app/program.h"
#include "app/zebbomain.h"
#include "bus/port_backend.h"
#include "bus/port_termios.h"
#include "sim/simulator.h"
#include "sim/terminal_adapter.h"
#include "sim_app/sim_panel.h"

int main(int argc, char** argv) {
    zebbo::sim::SimulatedMachine machine(zebbo::sim::TimeMode::RealTime,
                                         zebbo::sim::ProgramDeviceList());
    bool viaTerminal = false;
    std::unique_ptr<zebbo::sim::TerminalAdapter> adapter;
    std::unique_ptr<zebbo::TermiosPortBackend> driver;
    zebbo::SetPortBackend(&machine);
    const int status = RunProgram(
        argc, argv,
        [&] {
            if (viaTerminal) {
                adapter = std::make_unique<zebbo::sim::TerminalAdapter>(machine);
                if (adapter->Running()) {
                    zebbo::DevicePaths paths;
                    paths.prefix.clear();  // COM1 alone: never a real port's device
                    paths.named[1] = adapter->DevicePath();
                    driver = std::make_unique<zebbo::TermiosPortBackend>(paths);
                    zebbo::SetPortBackend(driver.get());
                    Form1->devicePathOf = [path = adapter->DevicePath()](int port) {
                        return port == 1 ? path : std::string();
                    };
                    std::fprintf(stderr,
                                 "zebborank-sim: COM1 is %s, the simulated adapter, reached "
                                 "through the serial driver\n",
                                 adapter->DevicePath().c_str());
                } else {
                    std::fprintf(stderr,
                                 "zebborank-sim: no pseudo-terminal for the adapter; COM1 is "
                                 "the simulated controller itself\n");
                }
            }
            ShowSimPanel(machine, Form1, SetupScreen);
        },
        {ViaTerminalOption(&viaTerminal)});
    zebbo::SetPortBackend(nullptr);
    return status;
}
