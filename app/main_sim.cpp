// zebborank-sim: the program on the simulated serial controller, adapter and bus, with a
// window of simulated push buttons.
#include "app/program.h"
#include "app/sim_panel.h"
#include "app/zebbomain.h"
#include "bus/port_backend.h"
#include "sim/simulator.h"

int main(int argc, char** argv) {
    zebbo::sim::SimulatedMachine machine(zebbo::sim::TimeMode::RealTime,
                                         zebbo::sim::ProgramDeviceList());
    zebbo::SetPortBackend(&machine);
    return RunProgram(argc, argv, [&machine] { ShowSimPanel(machine, Form1, SetupScreen); });
}
