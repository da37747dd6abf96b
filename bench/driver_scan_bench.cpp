// Bus scans through the kernel's serial driver: a pseudo-terminal whose far end is the
// simulated adapter, against the same scans on the in-process simulator (both in real time),
// at the round-trip latencies of real adapters; Stop in a long scan; the cost of an adapter
// that has gone.
//
// BM_ScanThroughDriver/held/latency_us, per number of held buttons and echo latency:
//   pty_ms, inprocess_ms   wall time per scan on each path
//   pty/inprocess          the driver path's cost as a ratio (target at 1 ms: at most 4)
//   pty/bus_limit          against the bus time alone: 1.042 ms + 20.1 ms per held button
//   trips/held             driver round trips per held button (target: at most 70; one per
//                          character, 201, before runs of slots)
//   chars/scan, settings/scan   characters and rate changes (two per reset) per scan
// BM_FaultyScan/fault: one held button at 1 ms latency while the bus is held low (every echo
//   0x00 through a pseudo-terminal; 0) or the adapter answers resets but no slots (1):
//   scan_ms and cpu_percent per scan (targets: a few hundred milliseconds, little CPU).
// BM_StopWithTwentyHeld: Stop while twenty held buttons are being read at 1 ms latency;
//   stop_ms and stop/limit against the one second that Stop may take.
// BM_AdapterGone: the scanner's processor time while its adapter is pulled out;
//   cpu_percent and cpu/limit against 5% of one core.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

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

constexpr double kResetMs = 1.042;
constexpr double kSearchStepMs = 20.1;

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
        used->roundTrips = after.roundTrips - before.roundTrips;
        used->settingsChanges = after.settingsChanges - before.settingsChanges;
    }
    CloseComPort();
    return ms;
}

DevicePaths PathsOf(const std::string& com1) {
    DevicePaths paths;
    paths.prefix.clear();
    paths.named[1] = com1;
    return paths;
}

void BM_ScanThroughDriver(benchmark::State& state) {
    const int held = static_cast<int>(state.range(0));
    const auto latency = std::chrono::microseconds(state.range(1));
    sim::SimulatedMachine machine(sim::TimeMode::RealTime, sim::ProgramDeviceList());
    for (int k = 0; k < held; ++k) machine.PressButton(k);
    const bool slow = latency >= std::chrono::milliseconds(16);
    const int scans = held == 0 ? 200 : slow ? 2 : held >= 5 ? 3 : 10;

    SetPortBackend(&machine);
    const double inProcess = TimeScans(scans, held);

    sim::TerminalAdapter adapter(machine);
    adapter.SetLatency(latency);
    TermiosPortBackend driver(PathsOf(adapter.DevicePath()));
    SetPortBackend(&driver);
    double throughDriver = 0;
    TermiosPortBackend::Counters used{};
    for (auto _ : state) throughDriver = TimeScans(scans, held, &driver, &used);
    SetPortBackend(nullptr);
    if (inProcess < 0 || throughDriver < 0) {
        state.SkipWithError(inProcess < 0 ? "a scan in process found the wrong number of devices"
                                          : "a scan through the driver found the wrong number "
                                            "of devices");
        return;
    }
    state.counters["pty_ms"] = throughDriver;
    state.counters["inprocess_ms"] = inProcess;
    state.counters["pty/inprocess"] = throughDriver / inProcess;
    state.counters["pty/bus_limit"] = throughDriver / (kResetMs + held * kSearchStepMs);
    state.counters["chars/scan"] = static_cast<double>(used.characters) / scans;
    state.counters["settings/scan"] = static_cast<double>(used.settingsChanges) / scans;
    if (held > 0)
        state.counters["trips/held"] = static_cast<double>(used.roundTrips) / scans / held;
}

BENCHMARK(BM_ScanThroughDriver)
    ->ArgNames({"held", "latency_us"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({2, 0})
    ->Args({5, 0})
    ->Args({20, 0})
    ->Args({1, 100})
    ->Args({1, 1000})
    ->Args({5, 1000})
    ->Args({1, 16000})
    ->Args({5, 16000})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

double ProcessCpuSeconds();

void BM_FaultyScan(benchmark::State& state) {
    const bool busLow = state.range(0) == 0;
    sim::SimulatedMachine machine(sim::TimeMode::RealTime, sim::ProgramDeviceList());
    machine.PressButton(3);
    sim::TerminalAdapter adapter(machine);
    adapter.SetLatency(std::chrono::milliseconds(1));
    TermiosPortBackend driver(PathsOf(adapter.DevicePath()));
    SetPortBackend(&driver);
    if (!bench::FreshConnection()) {
        state.SkipWithError("no connection");
        return;
    }
    if (busLow)
        machine.SetFault(sim::Fault::BusHeldLow, true);
    else
        adapter.SetAnswerOnlyResets(true);
    constexpr int kScans = 5;
    double ms = 0, cpu = 0;
    for (auto _ : state) {
        const double cpu0 = ProcessCpuSeconds();
        const auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < kScans; ++i) ScanBus();
        ms = Millis(std::chrono::steady_clock::now() - t0) / kScans;
        cpu = 100.0 * (ProcessCpuSeconds() - cpu0) / (ms * kScans / 1000.0);
    }
    CloseComPort();
    SetPortBackend(nullptr);
    state.counters["scan_ms"] = ms;
    state.counters["cpu_percent"] = cpu;
}
BENCHMARK(BM_FaultyScan)
    ->ArgName("fault")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// A scanner on the driver path with `held` buttons down; the adapter and backend stay for the
// caller.
struct DriverScanner {
    explicit DriverScanner(int held, std::chrono::microseconds latency,
                           const std::string& link = {})
        : machine(sim::TimeMode::RealTime, sim::ProgramDeviceList()), adapter(machine) {
        if (!link.empty()) adapter.SetLinkPath(link);
        adapter.SetLatency(latency);
        for (int k = 0; k < held; ++k) machine.PressButton(k);
        driver = std::make_unique<TermiosPortBackend>(
            PathsOf(link.empty() ? adapter.DevicePath() : link));
        SetPortBackend(driver.get());
        stopRequested.store(1);
        ok = bench::FreshConnection();
        ForgetLostAdapter();
    }
    ~DriverScanner() {
        Stop();
        ResetPortState();
        SetPortBackend(nullptr);
    }
    void Start() {
        scanner = std::make_unique<SearchThread>(false);
        stopRequested.store(0);
        scannerStopped.store(0);
    }
    void Stop() {
        if (!scanner) return;
        stopRequested.store(1);
        while (scannerStopped.load() != 1)
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        scanner.reset();
    }
    sim::SimulatedMachine machine;
    sim::TerminalAdapter adapter;
    std::unique_ptr<TermiosPortBackend> driver;
    std::unique_ptr<SearchThread> scanner;
    bool ok = false;
};

void BM_StopWithTwentyHeld(benchmark::State& state) {
    double stopMs = 0;
    for (auto _ : state) {
        DriverScanner s(20, std::chrono::milliseconds(1));
        if (!s.ok) {
            state.SkipWithError("no connection");
            return;
        }
        const std::uint64_t start = s.adapter.CharactersSeen();
        s.Start();
        // Into the first scan's ninth search step.
        while (s.adapter.CharactersSeen() < start + 8 * 201 + 100)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const auto t0 = std::chrono::steady_clock::now();
        stopRequested.store(1);
        while (scannerStopped.load() != 1)
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        stopMs = Millis(std::chrono::steady_clock::now() - t0);
        s.Stop();
    }
    state.counters["stop_ms"] = stopMs;
    state.counters["stop/limit"] = stopMs / 1000.0;
}
BENCHMARK(BM_StopWithTwentyHeld)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

double ProcessCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

void BM_AdapterGone(benchmark::State& state) {
    char folder[] = "/tmp/zebbo-bench-XXXXXX";
    if (mkdtemp(folder) == nullptr) {
        state.SkipWithError("no temporary folder");
        return;
    }
    const std::string link = std::string(folder) + "/usb-adapter";
    double percent = 0;
    double backMs = 0;
    {
        DriverScanner s(1, std::chrono::milliseconds(1), link);
        if (!s.ok) {
            state.SkipWithError("no connection");
            return;
        }
        s.Start();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        s.adapter.Unplug();
        while (busState.load() != kBusAdapterLost)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        for (auto _ : state) {
            // The adapter's own far end is gone with the terminal: what runs is the scanner.
            const double cpu0 = ProcessCpuSeconds();
            const auto t0 = std::chrono::steady_clock::now();
            std::this_thread::sleep_for(std::chrono::seconds(2));
            percent = 100.0 * (ProcessCpuSeconds() - cpu0) /
                      (Millis(std::chrono::steady_clock::now() - t0) / 1000.0);
        }
        const auto t1 = std::chrono::steady_clock::now();
        s.adapter.Replug();
        while (busState.load() != kBusWorking)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        backMs = Millis(std::chrono::steady_clock::now() - t1);
    }
    rmdir(folder);
    state.counters["cpu_percent"] = percent;
    state.counters["cpu/limit"] = percent / 5.0;
    state.counters["back_ms"] = backMs;
}
BENCHMARK(BM_AdapterGone)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
