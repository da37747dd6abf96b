// The cost of one bus scan (ScanBus, as the scanner makes it) with n buttons held.
//
// Real time: the simulated controller takes each character's real time, so a scan can be no
// faster than its bus time: one 9600-baud reset character up to the middle of its stop bit,
// where the echo is read and the rate goes back to 115200 baud (0.994 ms), when nothing is held,
// plus one search step of a reset and 200 slots of 95.5 us (20.1 ms) per held device. The
// benchmark prints the measured wall time per scan as a ratio to that limit; 1.0 would be a
// program with no overhead of its own.
//
// Virtual time: the clock moves only with register accesses, so the CPU time per scan is the
// program's own cost (and the simulator's) without any waiting.
//
// At rest: the scanner thread itself on the real-time simulator with no button held, as
// zebborank-sim runs all evening between questions. Its CPU time per second of wall time,
// as a ratio to the limit of 5% of one core (the bench's own thread only sleeps meanwhile).
#include <benchmark/benchmark.h>
#include <time.h>

#include <chrono>
#include <thread>
#include <vector>

#include "bench/fresh_connection.h"
#include "bus/one_wire.h"
#include "bus/port_backend.h"
#include "bus/rom_search.h"
#include "bus/uart_port.h"
#include "scanner/search_thread.h"
#include "sim/simulator.h"
#include "state/program_state.h"
#include "tests/support/scoped_seams.h"

namespace {

using namespace zebbo;

constexpr double kIdleScanMs = 0.994;
constexpr double kSearchStepMs = 20.1;

double LimitMs(int held) {
    return kIdleScanMs + held * kSearchStepMs;
}

void ScanOnMachine(benchmark::State& state, sim::TimeMode mode) {
    const int held = static_cast<int>(state.range(0));
    sim::SimulatedMachine machine(mode, sim::ProgramDeviceList());
    for (int k = 0; k < held; ++k) machine.PressButton(k);
    testing::ScopedSeams seams;
    seams.UseClock([&machine] { return machine.Milliseconds(); });
    seams.UseBackend(&machine);
    if (!bench::FreshConnection()) {
        state.SkipWithError("connection test failed");
        return;
    }

    const std::int64_t busStart = machine.NowNanoseconds();
    const auto wallStart = std::chrono::steady_clock::now();
    for (auto _ : state) {
        benchmark::DoNotOptimize(ScanBus());
        if (ScanState.foundCount != held) state.SkipWithError("scan found the wrong count");
    }
    const double wallMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - wallStart)
            .count();
    const double busMs = static_cast<double>(machine.NowNanoseconds() - busStart) / 1e6;
    const auto scans = static_cast<double>(state.iterations());

    state.counters["limit_ms"] = LimitMs(held);
    if (mode == sim::TimeMode::RealTime) {
        state.counters["wall_ms"] = wallMs / scans;
        state.counters["wall/limit"] = wallMs / scans / LimitMs(held);
    } else {
        // Bus time the scan would take on the wire, by the simulator's clock.
        state.counters["bus_ms"] = busMs / scans;
    }
    CloseComPort();
}

void BM_ScanRealTime(benchmark::State& state) {
    ScanOnMachine(state, sim::TimeMode::RealTime);
}
void BM_ScanVirtualTime(benchmark::State& state) {
    ScanOnMachine(state, sim::TimeMode::Virtual);
}

double ProcessCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

void BM_ScannerAtRest(benchmark::State& state) {
    constexpr double kCpuLimit = 0.05;
    sim::SimulatedMachine machine(sim::TimeMode::RealTime, sim::ProgramDeviceList());
    machine.InstallProgramClock();
    SetPortBackend(&machine);
    if (!bench::FreshConnection()) {
        state.SkipWithError("connection test failed");
        return;
    }
    stopRequested.store(1);
    scannerStopped.store(1);
    double cpu = 0, wall = 0;
    std::uint64_t scans = 0;
    {
        SearchThread scanner(false);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        for (auto _ : state) {
            const std::uint64_t resets = machine.Counters().resets;
            const double cpu0 = ProcessCpuSeconds();
            const auto wall0 = std::chrono::steady_clock::now();
            std::this_thread::sleep_for(std::chrono::seconds(1));
            cpu += ProcessCpuSeconds() - cpu0;
            wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
            scans += machine.Counters().resets - resets;
        }
        stopRequested.store(1);
        while (scannerStopped.load() != 1) std::this_thread::yield();
    }
    state.counters["cpu_ms_per_s"] = 1000 * cpu / wall;
    state.counters["cpu/limit"] = cpu / wall / kCpuLimit;
    state.counters["scans_per_s"] = static_cast<double>(scans) / wall;
    CloseComPort();
    SetPortBackend(nullptr);
}

BENCHMARK(BM_ScannerAtRest)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);

BENCHMARK(BM_ScanRealTime)
    ->ArgName("held")
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Arg(5)
    ->Arg(20)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScanVirtualTime)
    ->ArgName("held")
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Arg(5)
    ->Arg(20)
    ->Unit(benchmark::kMicrosecond);

}  // namespace
