// The real serial ports for the probe: direct port access on Linux.
#include <memory>
#include <string>
#include <utility>

#include "bus/port_linux.h"
#include "tools/probe.h"

namespace zebbo::probe {
namespace {
std::string devicePrefix = LinuxPortBackend::kDefaultDevicePrefix;
}

void SetRealPortDevicePrefix(std::string prefix) {
    devicePrefix = std::move(prefix);
}

std::unique_ptr<PortBackend> MakeRealPortBackend() {
    return std::make_unique<LinuxPortBackend>(devicePrefix);
}

}  // namespace zebbo::probe
