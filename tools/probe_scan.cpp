// zebborank-probe scan: the connection test and bus scans, as the program makes them, on the
// simulated bus or on a real port. For people bringing up hardware and for scripted checks.
//
//   zebborank-probe scan --sim DEVICES [--port N] [--scans K]
//   zebborank-probe scan --port N [--scans K]
//   zebborank-probe scan --device PATH [--scans K]
//
// DEVICES holds one device a line (tools/probe.h DeviceLine): its number, then the switches of
// its button. Every device is held down unless its line says "up"; "unlearned" swaps its chip
// for another, "intermittent" lets its contact open now and then.
//
// --device takes the port through the kernel's serial driver at PATH (a USB serial adapter,
// say), as the program does for `--device COM<n>=PATH`.
//
// Standard output carries only the numbers found: one line per stored number in found
// order, in the configuration file's form (byte 7 first, one blank between pairs), and a
// line "--" between scans. Exit status: 0 after the scans, 1 for a DEVICES file that cannot
// be read, 2 for a usage error or a failed connection test.
#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bus/one_wire.h"
#include "bus/port_backend.h"
#include "bus/port_termios.h"
#include "bus/rom_search.h"
#include "bus/uart_port.h"
#include "scanner/search_thread.h"
#include "sim/simulator.h"
#include "state/program_state.h"
#include "state/rom_text.h"
#include "tools/probe.h"

namespace zebbo::probe {
namespace {

constexpr const char* kScanUsage =
    "usage: zebborank-probe scan --sim DEVICES [--port N] [--scans K]\n"
    "       zebborank-probe scan --port N [--scans K]\n"
    "       zebborank-probe scan --device PATH [--scans K]\n";

void PrintFound(std::FILE* out) {
    for (int i = 1; i <= ScanState.foundCount; ++i)
        std::fprintf(out, "%s\n", RomIdText(ScanState.foundRoms[i], RomTextForm::File).c_str());
}

}  // namespace

int ScanCommand(const std::vector<std::string>& args, std::FILE* out, std::FILE* err) {
    std::string devicesPath;
    std::string devicePath;
    bool simulated = false;
    long port = -1;
    long scans = 1;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        const bool hasValue = i + 1 < args.size();
        if (a == "--sim" && hasValue && !simulated) {
            simulated = true;
            devicesPath = args[++i];
        } else if (a == "--port" && hasValue && port < 0) {
            if (!ParseNumber(args[++i], 0, 255, &port)) {
                std::fprintf(err, "zebborank-probe: --port takes a port number 0..255\n");
                return 2;
            }
        } else if (a == "--device" && hasValue && devicePath.empty() && !args[i + 1].empty()) {
            devicePath = args[++i];
        } else if (a == "--scans" && hasValue) {
            if (!ParseNumber(args[++i], 1, INT_MAX, &scans)) {
                std::fprintf(err, "zebborank-probe: --scans takes a count of 1 or more\n");
                return 2;
            }
        } else {
            std::fputs(kScanUsage, err);
            return 2;
        }
    }
    const bool driver = !devicePath.empty();
    if ((!simulated && port < 0 && !driver) || (driver && (simulated || port >= 0))) {
        std::fputs(kScanUsage, err);
        return 2;
    }

    ResetProgramState();
    ResetPortState();
    ResetSearchState();
    ForgetLostAdapter();

    ProbeBus bus;
    // Every device is held down, unless its line says "up".
    const auto holdDown = [](ProbeBus& b) {
        for (std::size_t k = 0; k < b.devices.size(); ++k)
            if (!b.devices[k].up) b.machine->PressButton(static_cast<int>(k));
    };
    if (!OpenProbeBus(simulated ? devicesPath : std::string(), devicePath, &port, &bus, err,
                      holdDown))
        return 1;

    int status = 0;
    if (!TestProbeConnection(port, devicePath, err)) {
        status = 2;
    } else {
        // A lost adapter (a USB adapter pulled out) is reported on err when it goes and when
        // it is back; meanwhile each scan is a try to take it back, a quarter second apart,
        // and finds nothing.
        for (long n = 0; n < scans; ++n) {
            if (n > 0) std::fputs("--\n", out);
            if (AdapterIsLost()) {
                std::fflush(out);
                std::this_thread::sleep_for(std::chrono::milliseconds(kAdapterRetryMs));
                if (!TryAdapterBack("zebborank-probe", err)) continue;
            }
            ScanBus();
            if (NoteAdapterLost("zebborank-probe", err)) continue;
            PrintFound(out);
        }
        ForgetLostAdapter();
        CloseComPort();
    }
    SetPortBackend(nullptr);
    ResetPortState();
    return status;
}

}  // namespace zebbo::probe
