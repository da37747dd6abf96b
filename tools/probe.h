// zebborank-probe: a command-line checker for config.txt and the 1-Wire bus.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bus/port_backend.h"

namespace zebbo::probe {

// Each command takes its own arguments (after the command word) and returns the exit status.
int ConfigCommand(const std::vector<std::string>& args, std::FILE* out, std::FILE* err);
int ScanCommand(const std::vector<std::string>& args, std::FILE* out, std::FILE* err);

// Direct access to the real serial ports, for scan --port: COM<n> is the device
// /dev/ttyS<n-1>. Tests point the devices elsewhere (a folder of their own), so that no
// test ever opens the machine's own serial ports.
std::unique_ptr<PortBackend> MakeRealPortBackend();
void SetRealPortDevicePrefix(std::string prefix);

}  // namespace zebbo::probe
