// zebborank-probe: a command-line checker for config.txt and the 1-Wire bus.
#pragma once

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bus/port_backend.h"
#include "sim/simulator.h"
#include "state/program_state.h"

namespace zebbo {
struct NightReport;
}

namespace zebbo::probe {

// Each command takes its own arguments (after the command word) and returns the exit status.
int ConfigCommand(const std::vector<std::string>& args, std::FILE* out, std::FILE* err);
int ScanCommand(const std::vector<std::string>& args, std::FILE* out, std::FILE* err);
int RollCallCommand(const std::vector<std::string>& args, std::FILE* out, std::FILE* err);
// report --scores FILE [--log FILE] --out FILE.html|FILE.pdf [--language nl|en]
int ReportCommand(const std::vector<std::string>& args, std::FILE* out, std::FILE* err);
// The PDF is drawn by Qt, which the probe's layer does not link: the program that has it
// (probe_main.cpp in a build with Qt) hands the drawing in; without it only HTML is written.
using PdfWriter = std::function<bool(const NightReport& report, std::int32_t language,
                                     const std::string& path, std::string* error)>;
void SetPdfWriter(PdfWriter writer);

// A decimal number in [min, max], the whole text.
bool ParseNumber(const std::string& text, long min, long max, long* value);

// One device of a DEVICES file: its number (16 hexadecimal digits, byte 7 first, pairs
// optionally apart), then the switches of its button: "up" (never pressed), "stuck" (held down
// whatever happens), "unlearned" (the chip swapped for one no button has learned),
// "intermittent" (a contact that opens for a moment now and then while held).
struct DeviceLine {
    RomId rom{};
    bool up = false;
    bool stuck = false;
    bool unlearned = false;
    bool intermittent = false;
};
// Reads DEVICES; false (with the message and the line number on err) when it cannot be read or
// a line is bad. Lines starting with # are comments.
bool ReadDevices(const std::string& path, std::vector<DeviceLine>* devices, std::FILE* err);
// The simulated bus (virtual time) with these devices, their faults switched on, no button
// held (a stuck one is); null with a message when there are too many.
std::unique_ptr<sim::SimulatedMachine> MakeSimulatedBus(const std::vector<DeviceLine>& devices,
                                                        std::FILE* err);
// The bus a probe command works on, claimed as the program's port backend: the simulated
// one with the devices of a DEVICES file, a real port through the kernel's driver, or direct
// access to COM<port>.
struct ProbeBus {
    std::vector<DeviceLine> devices;  // the simulated bus's
    std::unique_ptr<sim::SimulatedMachine> machine;
    std::unique_ptr<PortBackend> realPort;
};
// With devicesPath set the simulated bus (beforeStart may hold its buttons down before its
// clock becomes the program's), with devicePath the driver, otherwise the direct port; *port
// becomes the port to test. False after printing why (a DEVICES file that cannot be used).
bool OpenProbeBus(const std::string& devicesPath, const std::string& devicePath, long* port,
                  ProbeBus* bus, std::FILE* err,
                  const std::function<void(ProbeBus&)>& beforeStart = {});

// The connection test on COM<port>, or on devicePath through the kernel's driver; false after
// printing why it failed.
bool TestProbeConnection(long port, const std::string& devicePath, std::FILE* err);

// Direct access to the real serial ports, for scan --port: COM<n> is the device
// /dev/ttyS<n-1>. Tests point the devices elsewhere (a folder of their own), so that no
// test ever opens the machine's own serial ports.
std::unique_ptr<PortBackend> MakeRealPortBackend();
void SetRealPortDevicePrefix(std::string prefix);

}  // namespace zebbo::probe
