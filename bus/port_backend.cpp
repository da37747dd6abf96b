#include "bus/port_backend.h"

#include <atomic>

namespace zebbo {
namespace {
std::atomic<PortBackend*> backend{nullptr};
}

void SetPortBackend(PortBackend* b) {
    backend.store(b, std::memory_order_release);
}
PortBackend* CurrentPortBackend() {
    return backend.load(std::memory_order_acquire);
}

}  // namespace zebbo
