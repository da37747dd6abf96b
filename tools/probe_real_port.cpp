// The real serial ports for the probe: direct port access on Linux.
#include <memory>

#if __has_include("bus/port_linux.h")
#include "bus/port_linux.h"
#define ZEBBO_HAVE_LINUX_PORT 1
#endif

#include "tools/probe.h"

namespace zebbo::probe {

#ifdef ZEBBO_HAVE_LINUX_PORT
std::unique_ptr<PortBackend> MakeRealPortBackend() {
    return std::make_unique<LinuxPortBackend>();
}
#else
std::unique_ptr<PortBackend> MakeRealPortBackend() {
    return nullptr;
}
#endif

}  // namespace zebbo::probe
