#include "scanner/lost_adapter.h"

#include <atomic>
#include <string>

#include "bus/one_wire.h"
#include "bus/uart_port.h"
#include "state/program_state.h"

namespace zebbo {
namespace {

// The port whose adapter has gone, while it is gone (0: none): read by any thread, written
// with BusLock() held.
std::atomic<int> lostPort{0};
// Its device as a person knows it, for the line that says it is back (BusLock() held).
std::string lostDevice;

}  // namespace

bool NoteAdapterLost(const char* program, std::FILE* report) {
    if (lostPort.load(std::memory_order_acquire) != 0 || !PortClaimed()) return false;
    const std::string reason = PortLostReason();
    if (reason.empty()) return false;
    lostDevice = SelectedPortDevice();
    std::fprintf(report, "%s: adapter lost (%s): %s\n", program, lostDevice.c_str(),
                 reason.c_str());
    std::fflush(report);
    busState.store(kBusAdapterLost, std::memory_order_relaxed);
    lostPort.store(SelectedPortNumber(), std::memory_order_release);
    CloseComPort();
    return true;
}

bool AdapterIsLost() {
    return lostPort.load(std::memory_order_acquire) != 0;
}

bool TryAdapterBack(const char* program, std::FILE* report) {
    const int port = lostPort.load(std::memory_order_acquire);
    if (port == 0) return true;
    // A connection test of the user-interface thread may have taken the port back already.
    const bool back = (PortClaimed() && PortLostReason().empty()) ||
                      (!PortClaimed() && TestConnection(static_cast<std::uint8_t>(port)) == 1);
    if (!back) return false;
    std::fprintf(report, "%s: adapter back (%s)\n", program, lostDevice.c_str());
    std::fflush(report);
    busState.store(kBusWorking, std::memory_order_relaxed);
    lostPort.store(0, std::memory_order_release);
    return true;
}

void ForgetLostAdapter() {
    lostPort.store(0, std::memory_order_release);
}

}  // namespace zebbo
