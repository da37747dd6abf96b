// The example installation that ships with the program: twenty teams on the simulated
// devices' first twenty numbers, port 1, Dutch. examples/config.txt is this table as
// WriteConfig writes it; the simulator's demonstration and the tests start from it.
#pragma once

#include <array>

#include "sim/simulator.h"

namespace zebbo::examples {

// The twenty team names of examples/config.txt (at most 20 characters each), team k+1 first.
const std::array<const char*, sim::kTeamDeviceCount>& ExampleTeamNames();

// Fills Settings and ButtonTable as examples/config.txt does: port 1, language 0 (Dutch),
// button n with sim::ProgramDevices()[n-1] and ExampleTeamNames()[n-1].
void LoadExampleConfiguration();

}  // namespace zebbo::examples
