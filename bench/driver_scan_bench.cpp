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
// BM_SteeredScan/held/latency_us/strict/steered: the steered search against the bit-by-bit one
//   through the pseudo-terminal, friendly or strict adapter model (sim/terminal_adapter.h):
//   scan_ms, trips/scan, per_held/direct (target at 1 ms, strict: at most 1.3).
// BM_VirtualDriverScan/...: the same in virtual time (free of the machine's load), with the
//   first press on an empty bus to its number (targets, strict: at 1 ms within twice the
//   direct path's; at 16 ms at most 200 ms).
// BM_StrangerScan, BM_FirstPress: a number the table does not hold (target: no more round
//   trips than bit by bit); the first press through the pseudo-terminal.
// BM_DriverContest/row/latency_us/strict/steered/readrom: the contest and the held cascade through
//   the driver path in virtual time, before and after Read ROM: true order, ties, wrong orders
//   without a tie (limit 0), presses outside their window, false starts, targets as ratios.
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
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "bench/fresh_connection.h"
#include "bus/one_wire.h"
#include "bus/port_backend.h"
#include "bus/port_termios.h"
#include "bus/read_rom.h"
#include "bus/rom_search.h"
#include "bus/uart_port.h"
#include "scanner/search_thread.h"
#include "sim/simulator.h"
#include "sim/terminal_adapter.h"
#include "state/program_state.h"
#include "tests/support/contest.h"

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

// The buttons' numbers in the table, as the program has them once learned; `except` (an index
// of the device list) is left out: a stranger.
void LearnButtons(int except = -1) {
    const auto& roms = sim::ProgramDevices();
    for (int j = 1; j <= kButtonCount; ++j)
        ButtonTable[j].romId = j - 1 == except ? RomId{} : roms[static_cast<std::size_t>(j - 1)];
}

// The steered search against the bit-by-bit one through the pseudo-terminal, per held buttons,
// round trip and adapter model (0: friendly, 1: strict, sim/terminal_adapter.h):
//   scan_ms, trips/scan    wall time and driver round trips per scan (buttons known, held since
//                          the scan before)
//   per_held/direct        per held button, against the direct path's bus time (20.1 ms);
//                          target at 1 ms, strict, steered: at most 1.3
void BM_SteeredScan(benchmark::State& state) {
    const int held = static_cast<int>(state.range(0));
    const auto latency = std::chrono::microseconds(state.range(1));
    const bool strict = state.range(2) != 0;
    const bool steered = state.range(3) != 0;
    sim::SimulatedMachine machine(sim::TimeMode::RealTime, sim::ProgramDeviceList());
    for (int k = 0; k < held; ++k) machine.PressButton(k);
    sim::TerminalAdapter adapter(machine);
    adapter.SetLatency(latency);
    adapter.SetStrictTiming(strict);
    TermiosPortBackend driver(PathsOf(adapter.DevicePath()));
    SetPortBackend(&driver);
    SetSteeredSearch(steered ? SteeredSearch::OnDriver : SteeredSearch::Off);
    const bool slow = latency >= std::chrono::milliseconds(4);
    const int scans = held == 0 ? 50 : (slow && !steered) ? 2 : held >= 5 ? 3 : 10;
    double ms = -1;
    TermiosPortBackend::Counters used{};
    for (auto _ : state) {
        if (!bench::FreshConnection()) break;
        LearnButtons();
        ScanBus();  // settle
        const TermiosPortBackend::Counters before = driver.GetCounters();
        const auto start = std::chrono::steady_clock::now();
        bool right = true;
        for (int i = 0; i < scans; ++i) right = right && ScanBus() == held;
        ms = right ? Millis(std::chrono::steady_clock::now() - start) / scans : -1;
        used.roundTrips = driver.GetCounters().roundTrips - before.roundTrips;
        CloseComPort();
    }
    SetSteeredSearch(SteeredSearch::Off);
    SetPortBackend(nullptr);
    if (ms < 0) {
        state.SkipWithError("a scan found the wrong number of devices");
        return;
    }
    state.counters["scan_ms"] = ms;
    state.counters["trips/scan"] = static_cast<double>(used.roundTrips) / scans;
    if (held > 0) state.counters["per_held/direct"] = ms / held / kSearchStepMs;
}
BENCHMARK(BM_SteeredScan)
    ->ArgNames({"held", "latency_us", "strict", "steered"})
    ->ArgsProduct({{0, 1, 5, 20}, {0, 100, 1000, 4000, 16000}, {0, 1}, {1}})
    ->ArgsProduct({{0, 1, 5}, {0, 1000, 16000}, {0, 1}, {0}})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// A stranger on the bus (a number the table does not hold) with one known button, strict
// model: the first scan that meets it (nothing expected from a scan before), steered and bit
// by bit (target: no more round trips than bit by bit), and the scan after it.
void BM_StrangerScan(benchmark::State& state) {
    const auto latency = std::chrono::microseconds(state.range(0));
    const bool steered = state.range(1) != 0;
    constexpr int kStranger = 6;
    sim::SimulatedMachine machine(sim::TimeMode::RealTime, sim::ProgramDeviceList());
    machine.PressButton(2);
    machine.PressButton(kStranger);
    sim::TerminalAdapter adapter(machine);
    adapter.SetLatency(latency);
    adapter.SetStrictTiming(true);
    TermiosPortBackend driver(PathsOf(adapter.DevicePath()));
    SetPortBackend(&driver);
    SetSteeredSearch(steered ? SteeredSearch::OnDriver : SteeredSearch::Off);
    double firstTrips = 0, firstMs = 0, laterTrips = 0;
    bool right = false;
    for (auto _ : state) {
        if (!bench::FreshConnection()) break;
        LearnButtons(kStranger);
        ScanBus();  // settle
        // Met for the first time: neither the scan before nor the table knows it.
        ResetSearchState();
        ForgetEarlierScans();
        auto before = driver.GetCounters();
        const auto start = std::chrono::steady_clock::now();
        right = ScanBus() == 2;
        firstMs = Millis(std::chrono::steady_clock::now() - start);
        firstTrips = static_cast<double>(driver.GetCounters().roundTrips - before.roundTrips);
        before = driver.GetCounters();
        right = right && ScanBus() == 2;
        laterTrips = static_cast<double>(driver.GetCounters().roundTrips - before.roundTrips);
        CloseComPort();
    }
    SetSteeredSearch(SteeredSearch::Off);
    SetPortBackend(nullptr);
    if (!right) {
        state.SkipWithError("a scan found the wrong number of devices");
        return;
    }
    state.counters["first_trips"] = firstTrips;
    state.counters["first_ms"] = firstMs;
    state.counters["later_trips"] = laterTrips;
}
BENCHMARK(BM_StrangerScan)
    ->ArgNames({"latency_us", "steered"})
    ->ArgsProduct({{1000}, {0, 1}})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// The first press on an empty bus: from the moment a button goes down (at a random moment of
// the idle scans) to the scan that returns its number, as the scanner thread scans back to
// back; mean and longest over the presses, and the mean against the direct path's (the
// in-process registers, same presses). Targets, strict model, steered: at 1 ms within twice
// the direct path's; at 16 ms at most 200 ms.
struct PressTimes {
    double mean = 0, longest = 0;
    bool ok = true;
};
PressTimes TimeFirstPresses(sim::SimulatedMachine& machine, int presses) {
    PressTimes times;
    sim::SeededRandom random(20261217);
    if (!bench::FreshConnection()) return {0, 0, false};
    LearnButtons();
    ForgetEarlierScans();
    for (int i = 0; i < presses && times.ok; ++i) {
        const int k = static_cast<int>(random.Between(0, kButtonCount - 1));
        const auto idleUntil = std::chrono::steady_clock::now() +
                               std::chrono::microseconds(random.Between(2000, 30000));
        while (std::chrono::steady_clock::now() < idleUntil) MatchButtons();
        const auto down = std::chrono::steady_clock::now();
        machine.PressButton(k);
        const auto giveUp = down + std::chrono::seconds(5);
        while ((MatchButtons() & ButtonMask[k + 1]) == 0)
            if (std::chrono::steady_clock::now() > giveUp) times.ok = false;
        const double ms = Millis(std::chrono::steady_clock::now() - down);
        times.mean += ms / presses;
        times.longest = std::max(times.longest, ms);
        machine.ReleaseButton(k);
        while (MatchButtons() != 0) {
        }
    }
    CloseComPort();
    return times;
}

void BM_FirstPress(benchmark::State& state) {
    const auto latency = std::chrono::microseconds(state.range(0));
    const bool strict = state.range(1) != 0;
    const bool steered = state.range(2) != 0;
    constexpr int kPresses = 12;
    sim::SimulatedMachine machine(sim::TimeMode::RealTime, sim::ProgramDeviceList());
    SetPortBackend(&machine);
    const PressTimes direct = TimeFirstPresses(machine, kPresses);
    sim::TerminalAdapter adapter(machine);
    adapter.SetLatency(latency);
    adapter.SetStrictTiming(strict);
    TermiosPortBackend driver(PathsOf(adapter.DevicePath()));
    SetPortBackend(&driver);
    SetSteeredSearch(steered ? SteeredSearch::OnDriver : SteeredSearch::Off);
    PressTimes through;
    for (auto _ : state) through = TimeFirstPresses(machine, kPresses);
    SetSteeredSearch(SteeredSearch::Off);
    SetPortBackend(nullptr);
    if (!direct.ok || !through.ok) {
        state.SkipWithError("a press was not found");
        return;
    }
    state.counters["mean_ms"] = through.mean;
    state.counters["longest_ms"] = through.longest;
    state.counters["direct_ms"] = direct.mean;
    state.counters["mean/direct"] = through.mean / direct.mean;
}
BENCHMARK(BM_FirstPress)
    ->ArgNames({"latency_us", "strict", "steered"})
    ->ArgsProduct({{0, 100, 1000, 4000, 16000}, {0, 1}, {1}})
    ->ArgsProduct({{1000, 16000}, {1}, {0}})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// The same in virtual time, free of this machine's load: the simulated machine's registers as a
// driver makes the runs, each run and reset costing a round trip of the given adapter model
// (tests/support/contest.h, DriverRoundTrips), against the registers alone (the direct path).
//   scan_ms, trips/scan, per_held/direct   as BM_SteeredScan, per scan of `held` buttons
//   first_mean_ms, first_longest_ms        a press on an empty bus to its number (24 presses)
//   first/direct                           the mean against the direct path's
struct VirtualFigures {
    double scanMs = 0, trips = 0, firstMean = 0, firstLongest = 0;
    bool ok = true;
};
VirtualFigures MeasureVirtual(int held, std::chrono::microseconds latency, bool strict,
                              bool steered, bool direct) {
    VirtualFigures f;
    sim::SimulatedMachine machine(sim::TimeMode::Virtual, sim::ProgramDeviceList());
    testing::ScopedSeams seams;
    machine.InstallProgramClock();
    testing::DriverRoundTrips driver(machine, latency, strict);
    seams.UseBackend(direct ? static_cast<PortBackend*>(&machine) : &driver);
    SetSteeredSearch(steered ? SteeredSearch::Always : SteeredSearch::Off);
    const auto now = [&machine] { return static_cast<double>(machine.NowNanoseconds()) / 1e6; };
    if (!bench::FreshConnection()) return {0, 0, 0, 0, false};
    LearnButtons();
    ForgetEarlierScans();
    {
        for (int k = 0; k < held; ++k) machine.PressButton(k);
        MatchButtons();  // settle
        const int kScans = held == 0 ? 20 : 3;
        const int runs0 = driver.Runs();
        const double t0 = now();
        for (int i = 0; i < kScans; ++i) f.ok = f.ok && ScanBus() == held;
        f.scanMs = (now() - t0) / kScans;
        f.trips = static_cast<double>(driver.Runs() - runs0) / kScans;  // runs; resets below
        machine.ReleaseAllButtons();
        while (MatchButtons() != 0) {
        }
    }
    sim::SeededRandom random(20261217);
    constexpr int kPresses = 24;
    for (int i = 0; i < kPresses && f.ok; ++i) {
        const int k = static_cast<int>(random.Between(0, kButtonCount - 1));
        const double down = now() + static_cast<double>(random.Between(2000, 30000)) / 1000.0;
        machine.PressButtonAt(k, std::chrono::nanoseconds(static_cast<std::int64_t>(down * 1e6)));
        while ((MatchButtons() & ButtonMask[k + 1]) == 0)
            if (now() > down + 5000) f.ok = false;
        const double ms = now() - down;
        f.firstMean += ms / kPresses;
        f.firstLongest = std::max(f.firstLongest, ms);
        machine.ReleaseAllButtons();
        while (MatchButtons() != 0) {
        }
    }
    SetSteeredSearch(SteeredSearch::Off);
    return f;
}

void BM_VirtualDriverScan(benchmark::State& state) {
    const int held = static_cast<int>(state.range(0));
    const auto latency = std::chrono::microseconds(state.range(1));
    const bool strict = state.range(2) != 0;
    const bool steered = state.range(3) != 0;
    VirtualFigures f, direct;
    for (auto _ : state) {
        f = MeasureVirtual(held, latency, strict, steered, false);
        direct = MeasureVirtual(held, latency, false, false, true);
    }
    if (!f.ok || !direct.ok) {
        state.SkipWithError("a scan found the wrong devices");
        return;
    }
    state.counters["scan_ms"] = f.scanMs;
    // Every step is one reset and its runs; an idle scan one reset.
    state.counters["trips/scan"] = f.trips + std::max(held, 1);
    if (held > 0) state.counters["per_held/direct"] = f.scanMs / direct.scanMs;
    state.counters["first_mean_ms"] = f.firstMean;
    state.counters["first_longest_ms"] = f.firstLongest;
    state.counters["first/direct"] = f.firstMean / direct.firstMean;
    state.counters["direct_first_ms"] = direct.firstMean;
}
BENCHMARK(BM_VirtualDriverScan)
    ->ArgNames({"held", "latency_us", "strict", "steered"})
    ->ArgsProduct({{0, 1, 5, 20}, {0, 100, 1000, 4000, 16000}, {0, 1}, {0, 1}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// The contest and the held cascade through the driver path, in virtual time
// (tests/support/contest.h); strict 1 steered 1 is as the program runs it (the strict adapter,
// the steered search), the other settings stay for comparison:
// two presses a gap apart, and 2 to 12 buttons pressed one after another and held; rounds in
// true order, ties, wrong orders without a tie (limit 0), presses outside their window (limit 0),
// false starts (a press that may have been held through the Reset, which stands apart from the
// ranking), and the time from the first press to the end of its window. readrom 0 is the search
// alone, as before enumerations could begin with Read ROM; 1 the program's setting. The rounds
// per row: ZEBBO_CONTEST_ROUNDS (default 100; the cascade a fifth of them, at least 10).
//   rows: 0 two presses 0-20 ms apart, 1 20-60 ms, 2 the held cascade 50-600 ms, 3 10-20 ms,
//         4 5-10 ms
// Targets, printed as measured/target (at least 1 meets a share of true order, at most 1 a tie
// share): at 1 ms 20-60 ms 99% true with at most 2% tie, 10-20 ms 90% true, the cascade 97%
// true with at most 5% tie; at 4 ms 20-60 ms 95% true; at 16 ms 20-60 ms 75% true.
void BM_DriverContest(benchmark::State& state) {
    const int row = static_cast<int>(state.range(0));
    testing::ContestSettings settings;
    settings.seed = 20261216;
    const int latency = static_cast<int>(state.range(1));
    settings.roundTrip = std::chrono::microseconds(latency);
    settings.strictAdapter = state.range(2) != 0;
    settings.steered = state.range(3) != 0;
    settings.readRom = state.range(4) != 0 ? ReadRomFirst::OnDriver : ReadRomFirst::Off;
    const char* env = std::getenv("ZEBBO_CONTEST_ROUNDS");
    int rounds = env != nullptr ? std::max(1, std::atoi(env)) : 100;
    double rightTarget = 0, tieTarget = 0;  // 0: none
    if (row == 0) {                         // two presses 0-20 ms apart
        settings.longestGap = std::chrono::milliseconds(20);
    } else if (row == 1) {  // two presses 20-60 ms apart
        settings.shortestGap = std::chrono::milliseconds(20);
        settings.longestGap = std::chrono::milliseconds(60);
        rightTarget = latency <= 1000 ? 99 : latency <= 4000 ? 95 : 75;
        if (latency <= 1000) tieTarget = 2;
    } else if (row == 2) {  // the held cascade
        settings.fewestPresses = 2;
        settings.mostPresses = 12;
        settings.shortestGap = std::chrono::milliseconds(50);
        settings.longestGap = std::chrono::milliseconds(600);
        rounds = std::max(10, rounds / 5);
        if (latency <= 1000) {
            rightTarget = 97;
            tieTarget = 5;
        }
    } else if (row == 3) {  // two presses 10-20 ms apart
        settings.shortestGap = std::chrono::milliseconds(10);
        settings.longestGap = std::chrono::milliseconds(20);
        if (latency <= 1000) rightTarget = 90;
    } else {  // two presses 5-10 ms apart
        settings.shortestGap = std::chrono::milliseconds(5);
        settings.longestGap = std::chrono::milliseconds(10);
    }
    testing::ContestTally t;
    for (auto _ : state) t = testing::PlayContest(rounds, settings);
    const double d = std::max(t.rounds, 1);
    const double right = 100.0 * t.right / d, tie = 100.0 * t.tie / d;
    state.counters["rounds"] = t.rounds;
    state.counters["right_pct"] = right;
    state.counters["tie_pct"] = tie;
    state.counters["wrong_no_tie"] = t.wrongWithoutTie;
    state.counters["outside"] = t.outsideWindow;
    state.counters["unranked"] = t.unranked;
    state.counters["false_start"] = t.falseStarts;
    state.counters["first_named_ms"] = t.firstNamedMsTotal / std::max(t.firstNamed, 1);
    if (rightTarget > 0) state.counters["right/target"] = right / rightTarget;
    if (tieTarget > 0) state.counters["tie/target"] = tie / tieTarget;
}
BENCHMARK(BM_DriverContest)
    ->ArgNames({"row", "latency_us", "strict", "steered", "readrom"})
    ->ArgsProduct({{0, 1, 2, 3, 4}, {1000, 4000, 16000}, {0, 1}, {0, 1}, {0, 1}})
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
