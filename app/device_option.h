// The options of one program each, as the programs pass them to RunProgram beside the
// shared ones (app/command_line.h):
//   zebborank      --device COM<n>=PATH   (repeatable) COM<n> is the serial device PATH,
//                                         reached through the kernel's serial driver
//   zebborank-sim  --via-terminal         the program reaches the simulated adapter through
//                                         a pseudo-terminal and the serial driver
// A bad argument ends the program with a message and exit status 2 before any window opens.
#pragma once

#include "app/command_line.h"
#include "bus/port_termios.h"

// Reading fills paths->named; a port other than COM1..COM8, an empty path or a port named
// twice is refused with a message naming the bad value.
zebbo::ProgramOption DeviceOption(zebbo::DevicePaths* paths);
// Reading sets *set to whether the option was given.
zebbo::ProgramOption ViaTerminalOption(bool* set);
