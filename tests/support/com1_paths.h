// The serial driver's device paths with COM1 at one path and no other port: the program side
// of a pseudo-terminal (or a link to it) whose far end is the simulated adapter.
#pragma once

#include <string>

#include "bus/port_termios.h"

namespace zebbo::testing {

inline DevicePaths Com1At(const std::string& path) {
    DevicePaths paths;
    paths.prefix.clear();
    paths.named[1] = path;
    return paths;
}

}  // namespace zebbo::testing
