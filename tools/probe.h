// zebborank-probe: a command-line checker for config.txt and the 1-Wire bus.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace zebbo::probe {

// Each command takes its own arguments (after the command word) and returns the exit status.
int ConfigCommand(const std::vector<std::string>& args, std::FILE* out, std::FILE* err);

} // namespace zebbo::probe
