// The real serial ports for the probe: direct port access on Linux.
#include <memory>

#include "bus/port_linux.h"
#include "tools/probe.h"

namespace zebbo::probe {

std::unique_ptr<PortBackend> MakeRealPortBackend() {
    return std::make_unique<LinuxPortBackend>();
}

}  // namespace zebbo::probe
