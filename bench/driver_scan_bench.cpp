// Bus scans through the kernel's serial driver: a pseudo-terminal whose far end is the
// simulated adapter, against the same scans on the in-process simulator (both in real time).
//
// Printed per number of held buttons:
//   pty_ms, inprocess_ms   wall time per scan on each path
//   pty/inprocess          the driver path's cost as a ratio (1.0: no cost of its own)
//   chars/scan             driver round trips per scan: every character waits for its echo
//   settings/scan          rate changes per scan (tcsetattr: two per reset)
// With the round trips, the scan time on real hardware is about chars/scan x the driver's
// round-trip latency plus the bus time; the README turns that into a table.
#include <benchmark/benchmark.h>

#include <chrono>

#include "bench/fresh_connection.h"
#include "bus/one_wire.h"
#include "bus/port_backend.h"
#include "bus/port_termios.h"
#include "bus/rom_search.h"
#include "bus/uart_port.h"
#include "scanner/search_thread.h"
#include "sim/simulator.h"
#include "sim/terminal_adapter.h"
#include "state/program_state.h"

namespace {

using namespace zebbo;

double Millis(std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// Wall time per scan, over `scans` scans, on the backend now set; -1 when a scan went wrong.
// With a driver, *used gets the driver calls of the timed scans alone.
double TimeScans(int scans, int held, TermiosPortBackend* driver = nullptr,
                 TermiosPortBackend::Counters* used = nullptr) {
    if (!bench::FreshConnection()) return -1;
    ScanBus();  // settle
    const TermiosPortBackend::Counters before =
        driver != nullptr ? driver->GetCounters() : TermiosPortBackend::Counters{};
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < scans; ++i)
        if (ScanBus() != held) return -1;
    const double ms = Millis(std::chrono::steady_clock::now() - start) / scans;
    if (driver != nullptr && used != nullptr) {
        const TermiosPortBackend::Counters after = driver->GetCounters();
        used->characters = after.characters - before.characters;
        used->settingsChanges = after.settingsChanges - before.settingsChanges;
    }
    CloseComPort();
    return ms;
}

void BM_ScanThroughDriver(benchmark::State& state) {
    const int held = static_cast<int>(state.range(0));
    sim::SimulatedMachine machine(sim::TimeMode::RealTime, sim::ProgramDeviceList());
    for (int k = 0; k < held; ++k) machine.PressButton(k);
    const int scans = held == 0 ? 200 : held >= 5 ? 3 : 10;

    SetPortBackend(&machine);
    const double inProcess = TimeScans(scans, held);

    sim::TerminalAdapter adapter(machine);
    DevicePaths paths;
    paths.prefix.clear();
    paths.named[1] = adapter.DevicePath();
    TermiosPortBackend driver(paths);
    SetPortBackend(&driver);
    double throughDriver = 0;
    TermiosPortBackend::Counters used{};
    for (auto _ : state) throughDriver = TimeScans(scans, held, &driver, &used);
    SetPortBackend(nullptr);
    if (inProcess < 0 || throughDriver < 0) {
        state.SkipWithError("a scan found the wrong number of devices");
        return;
    }
    state.counters["pty_ms"] = throughDriver;
    state.counters["inprocess_ms"] = inProcess;
    state.counters["pty/inprocess"] = throughDriver / inProcess;
    state.counters["chars/scan"] = static_cast<double>(used.characters) / scans;
    state.counters["settings/scan"] = static_cast<double>(used.settingsChanges) / scans;
}

BENCHMARK(BM_ScanThroughDriver)
    ->ArgName("held")
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Arg(5)
    ->Arg(20)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
