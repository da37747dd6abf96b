// zebborank-probe scan: the connection test and bus scans, as the program makes them, on the
// simulated bus or on a real port. For people bringing up hardware and for scripted checks.
//
//   zebborank-probe scan --sim DEVICES [--port N] [--scans K]
//   zebborank-probe scan --port N [--scans K]
//   zebborank-probe scan --device PATH [--scans K]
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

bool ParseNumber(const std::string& text, long min, long max, long* value) {
    if (text.empty() || !std::isdigit(static_cast<unsigned char>(text[0]))) return false;
    errno = 0;
    char* end = nullptr;
    const long v = std::strtol(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || v < min || v > max) return false;
    *value = v;
    return true;
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// One device line: 16 hexadecimal digits, byte 7 first, pairs optionally separated by blanks.
bool ParseDeviceLine(const std::string& line, RomId* rom) {
    int digits = 0;
    int pending = 0;
    for (char c : line) {
        if (c == ' ' || c == '\t') {
            if (digits % 2 != 0) return false;  // a blank inside a pair
            continue;
        }
        const int v = HexValue(c);
        if (v < 0 || digits == 16) return false;
        if (digits % 2 == 0) {
            pending = v;
        } else {
            (*rom)[static_cast<std::size_t>(7 - digits / 2)] =
                static_cast<std::uint8_t>(pending * 16 + v);
        }
        ++digits;
    }
    return digits == 16;
}

// Reads DEVICES; false (with the message on err) when it cannot be read or a line is bad.
bool ReadDevices(const std::string& path, std::vector<RomId>* roms, std::FILE* err) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        std::fprintf(err, "zebborank-probe: cannot read %s\n", path.c_str());
        return false;
    }
    std::string line;
    int lineNumber = 0;
    bool ok = true;
    for (int c = std::fgetc(file);; c = std::fgetc(file)) {
        if (c != EOF && c != '\n') {
            line += static_cast<char>(c);
            continue;
        }
        if (c == EOF && line.empty()) break;
        ++lineNumber;
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
            line.pop_back();
        std::size_t first = line.find_first_not_of(" \t");
        if (first != std::string::npos && line[first] != '#') {
            RomId rom{};
            if (!ParseDeviceLine(line.substr(first), &rom)) {
                std::fprintf(err,
                             "zebborank-probe: %s:%d: expected a device number as 16 "
                             "hexadecimal digits, byte 7 first\n",
                             path.c_str(), lineNumber);
                ok = false;
                break;
            }
            roms->push_back(rom);
        }
        line.clear();
        if (c == EOF) break;
    }
    std::fclose(file);
    return ok;
}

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

    std::unique_ptr<sim::SimulatedMachine> machine;
    std::unique_ptr<PortBackend> realPort;
    if (simulated) {
        std::vector<RomId> roms;
        if (!ReadDevices(devicesPath, &roms, err)) return 1;
        machine = std::make_unique<sim::SimulatedMachine>(sim::TimeMode::Virtual);
        for (const RomId& rom : roms) {
            const int k = machine->AddDevice(rom);
            if (k < 0) {
                std::fprintf(err, "zebborank-probe: the simulated bus holds at most %d devices\n",
                             sim::SimulatedMachine::kMaxDevices);
                return 1;
            }
            machine->PressButton(k);
        }
        machine->InstallProgramClock();
        SetPortBackend(machine.get());
        if (port < 0) port = 1;  // the adapter's port
    } else if (driver) {
        DevicePaths paths;
        paths.prefix.clear();  // PATH alone, never a port's default device
        paths.named[1] = devicePath;
        realPort = std::make_unique<TermiosPortBackend>(paths);
        SetPortBackend(realPort.get());
        port = 1;
    } else {
        realPort = MakeRealPortBackend();
        SetPortBackend(realPort.get());
    }

    int status = 0;
    if (TestConnection(static_cast<std::uint8_t>(port)) != 1) {
        const ConnectionFailure failure = LastConnectionFailure();
        if (!driver) {
            std::fprintf(err, "No communication possible: %s (COM%ld)\n",
                         ConnectionFailureText(failure), port);
        } else {
            std::fprintf(err, "No communication possible: %s (%s)\n",
                         failure == ConnectionFailure::NotSerialPort
                             ? "not a terminal"
                             : ConnectionFailureText(failure),
                         devicePath.c_str());
            if (failure == ConnectionFailure::NoPermission)
                std::fputs(
                    "Serial devices are open to the group dialout: join it with\n"
                    "  sudo usermod -aG dialout \"$USER\"\n"
                    "and log in again.\n",
                    err);
        }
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
