// Bouncing contacts and noise against the scan, on the real-time simulator: how often a scan
// meets a wrong number (the CRC must catch every one: no wrong team ranked, ever) and how
// often a press is ranked one scan or more later than a clean contact would be.
//
// A helper thread presses one of the twenty team buttons at a random moment, holds it until
// the scan has ranked it, and lets it go again; the bench's own thread scans all the while, as
// the scanner thread does (MatchButtons). A clean contact is ranked by the first scan that
// starts after the press; a later one counts as ranked late. Each row is one setting of the
// machine; the "clean" row is the comparison. The limits: no wrong team, no number with a
// valid CRC that belongs to no device.
//
// Then the contest, in virtual time (tests/support/contest.h), ranked by the program's own
// round, on clean contacts, bouncing ones, and bouncing ones with noise: two teams pressing a
// gap apart (0-1, 1-2, 2-5, 5-10, 10-20 and 20-60 ms), three teams each 5, 10 or 20 ms after
// the one before, 2 to 12 teams holding their buttons one after another 50 to 600 ms apart
// (and 800 ms apart: never a tie); each on the registers and through a USB adapter whose
// latency timer is 1, 4 or 16 ms (the strict adapter model, the steered search: as the program
// runs), under each bus model (sim/bus_model.h). It counts how often every team is ranked in the
// order it pressed, how often the round says "tie", how often two places are the wrong way round
// with no tie between them, how often a press lies outside its own window and how often a press
// after the Reset is taken for a false start (limits: never, in every row), the mean time from
// the first press to the end of its window ("named"), and checks the targets (printed at the
// end; they hold for the first bus model, the others are reported beside it). The cascades play
// a fifth of the rounds (800 ms apart a twentieth). Rounds are 100 ms apart (the buttons let go,
// then the Reset): at that distance no press may be taken for a false start. Virtual time: the
// machine's load does not change these figures.
//
// Usage: bounce_bench [presses per row, default 200] [contest rounds per row, default 1000]
//                     [Read ROM: 0 off, 1 through a driver (default, the program's), 2 on
//                     every path] [bus models: 1..3, default all]
//                     [the window's timer in ms: 0 (default) takes every report at once; the
//                     program's is 50, and the scanner only looks while a report waits]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/fresh_connection.h"
#include "bus/one_wire.h"
#include "bus/read_rom.h"
#include "bus/rom_search.h"
#include "bus/uart_port.h"
#include "scanner/search_thread.h"
#include "sim/simulator.h"
#include "state/program_state.h"
#include "tests/support/contest.h"
#include "tests/support/scoped_seams.h"

namespace {

using namespace zebbo;

struct Row {
    const char* name;
    bool bounce;
    double noiseRate;
};

struct Scan {
    std::int64_t start;
    std::int64_t end;
    std::uint32_t mask;
    bool failedStep;
};

struct Press {
    int button;
    std::int64_t at;
};

struct Figures {
    int presses = 0;
    int scans = 0;
    int failedScans = 0;  // a step met a wrong number (CRC error) or a disturbed bus and gave up
    int wrongTeams = 0;   // a ranked button that was not pressed
    int strangers = 0;    // a stored number that is no device's
    int late = 0;         // ranked at least one scan later than a clean contact
    int never = 0;        // not ranked while held
    double lateMsTotal = 0;
};

Figures Run(const Row& row, int presses, std::uint64_t seed) {
    sim::SimulatedMachine machine(sim::TimeMode::RealTime, sim::ProgramDeviceList());
    testing::ScopedSeams seams;
    seams.UseClock([&machine] { return machine.Milliseconds(); });
    seams.UseBackend(&machine);
    Figures f;
    if (!bench::FreshConnection()) {
        std::fprintf(stderr, "connection test failed\n");
        return f;
    }
    const auto& roms = sim::ProgramDevices();
    for (int j = 1; j <= kButtonCount; ++j) ButtonTable[j].romId = roms[j - 1];
    machine.SetContactBounce(row.bounce, seed);
    machine.SetNoiseRate(row.noiseRate, seed + 1);

    std::atomic<int> held{0};    // button number held, 0 for none
    std::atomic<int> latest{0};  // the latest button pressed: it may still bounce when let go
    std::atomic<bool> ranked{false};
    std::atomic<bool> done{false};
    std::vector<Press> log;
    std::thread presser([&] {
        sim::SeededRandom random(seed + 2);
        for (int i = 0; i < presses; ++i) {
            std::this_thread::sleep_for(std::chrono::microseconds(random.Between(2000, 25000)));
            const int button = static_cast<int>(random.Between(1, kButtonCount));
            ranked.store(false);
            held.store(button);
            latest.store(button);
            log.push_back({button, machine.NowNanoseconds()});
            machine.PressButton(button - 1);
            const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
            while (!ranked.load() && std::chrono::steady_clock::now() < limit)
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            machine.ReleaseButton(button - 1);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));  // the contact settles
            held.store(0);
        }
        done.store(true);
    });

    std::vector<Scan> scans;
    while (!done.load()) {
        const int button = held.load();
        const int before = latest.load();
        Scan s{machine.NowNanoseconds(), 0, 0, false};
        s.mask = MatchButtons();
        s.failedStep = LastSearchFailed();
        s.end = machine.NowNanoseconds();
        scans.push_back(s);
        // During the scan the latest button may have been let go and another pressed: a
        // wrong team is one that was not the latest pressed before or after it.
        const int after = latest.load();
        const std::uint32_t allowed =
            (before != 0 ? ButtonMask[before] : 0) | (after != 0 ? ButtonMask[after] : 0);
        if ((s.mask & ~allowed) != 0) ++f.wrongTeams;
        if (button != 0 && (s.mask & ButtonMask[button]) != 0) ranked.store(true);
        for (int i = 1; i <= ScanState.foundCount; ++i) {
            bool known = false;
            for (const RomId& rom : roms) known = known || rom == ScanState.foundRoms[i];
            if (!known) ++f.strangers;
        }
    }
    presser.join();

    f.presses = presses;
    f.scans = static_cast<int>(scans.size());
    for (const Scan& s : scans) f.failedScans += s.failedStep;
    for (const Press& p : log) {
        std::size_t first = 0;
        while (first < scans.size() && scans[first].start < p.at) ++first;
        std::size_t k = first;
        while (k < scans.size() && (scans[k].mask & ButtonMask[p.button]) == 0 &&
               scans[k].start < p.at + 500'000'000)
            ++k;
        if (k >= scans.size() || (scans[k].mask & ButtonMask[p.button]) == 0) {
            ++f.never;
        } else if (k > first) {
            ++f.late;
            f.lateMsTotal += static_cast<double>(scans[k].end - scans[first].end) / 1e6;
        }
    }
    CloseComPort();
    ResetPortState();
    return f;
}

}  // namespace

int main(int argc, char** argv) {
    const int presses = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
    const Row rows[] = {
        {"clean", false, 0.0},
        {"bounce", true, 0.0},
        {"bounce+noise", true, 0.002},
        {"bounce+noise10", true, 0.02},
    };
    std::printf("%-14s %7s %7s %13s %11s %9s %11s %10s %6s\n", "contacts", "presses", "scans",
                "failed scans", "wrong teams", "strangers", "ranked late", "late (ms)", "never");
    bool ok = true;
    for (const Row& row : rows) {
        const Figures f = Run(row, presses, 20261216);
        std::printf("%-14s %7d %7d %6d (%4.1f%%) %11d %9d %4d (%4.1f%%) %10.1f %6d\n", row.name,
                    f.presses, f.scans, f.failedScans, 100.0 * f.failedScans / std::max(f.scans, 1),
                    f.wrongTeams, f.strangers, f.late, 100.0 * f.late / std::max(f.presses, 1),
                    f.late ? f.lateMsTotal / f.late : 0.0, f.never);
        ok = ok && f.wrongTeams == 0 && f.strangers == 0;
    }
    std::printf("limit: 0 wrong teams and 0 strangers in every row: %s\n", ok ? "met" : "NOT MET");

    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 1000;
    // 0: enumerations never begin with Read ROM (the search alone, as before); 1: the program's
    // setting (through a driver only); 2: on the registers too.
    const int readRom = argc > 3 ? std::clamp(std::atoi(argv[3]), 0, 2) : 1;
    // How many bus models to run (sim/bus_model.h), in their order: 1 the power cut alone.
    const int models =
        argc > 4 ? std::clamp(std::atoi(argv[4]), 1, sim::kBusModelCount) : sim::kBusModelCount;
    // The window's timer (ms; 0: every report taken at once, as the figures before it were
    // measured): the program's is 50.
    const int tickMs = argc > 5 ? std::max(0, std::atoi(argv[5])) : 0;
    struct Contacts {
        const char* name;
        bool bounce;
        double noiseRate;
    };
    const Contacts contacts[] = {
        {"clean", false, 0.0}, {"bounce", true, 0.0}, {"bounce+noise", true, 0.002}};
    struct Spread {
        const char* name;
        int presses;      // teams per round (fewest)
        int mostPresses;  // and most
        double shortestMs;
        double longestMs;
        int roundsPerCent;  // share of `rounds` played in this row
    };
    const Spread spreads[] = {
        {"2 presses 0-1 ms", 2, 2, 0, 1, 100},     {"2 presses 1-2 ms", 2, 2, 1, 2, 100},
        {"2 presses 2-5 ms", 2, 2, 2, 5, 100},     {"2 presses 5-10 ms", 2, 2, 5, 10, 100},
        {"2 presses 10-20 ms", 2, 2, 10, 20, 100}, {"2 presses 20-60 ms", 2, 2, 20, 60, 100},
        {"3 presses 5 ms", 3, 3, 5, 5, 100},       {"3 presses 10 ms", 3, 3, 10, 10, 100},
        {"3 presses 20 ms", 3, 3, 20, 20, 100},    {"2-12 held 50-600 ms", 2, 12, 50, 600, 20},
        {"2-12 held 800 ms", 2, 12, 800, 800, 5},
    };
    // The registers (0) and a USB adapter's latency timer as the strict model makes it.
    const int latenciesUs[] = {0, 1000, 4000, 16000};
    std::printf(
        "\ncontest: teams pressing a gap apart, virtual time, ranked by the program's round; "
        "Read ROM %s; reports taken %s\n",
        readRom == 0   ? "off (the search alone)"
        : readRom == 1 ? "through a driver (the program's setting)"
                       : "on every path",
        tickMs > 0 ? ("at a " + std::to_string(tickMs) + " ms timer's tick").c_str() : "at once");
    std::printf("%-22s %-13s %-8s %-12s %6s %13s %13s %15s %8s %9s %8s %6s %8s\n", "row",
                "contacts", "path", "bus model", "rounds", "true order", "tie", "wrong, no tie",
                "unranked", "strangers", "outside", "false", "named ms");
    bool contestOk = true;
    std::vector<std::string> targets;
    const auto target = [&targets](bool met, const std::string& what) {
        targets.push_back(std::string(met ? "met:     " : "NOT MET: ") + what);
    };
    for (int model = 0; model < models; ++model) {
        const auto busModel = static_cast<sim::BusModel>(model);
        for (int latency : latenciesUs) {
            for (const Spread& spread : spreads) {
                for (const Contacts& c : contacts) {
                    testing::ContestSettings settings;
                    settings.seed = 20261216;
                    settings.fewestPresses = spread.presses;
                    settings.mostPresses = spread.mostPresses;
                    settings.shortestGap = std::chrono::microseconds(
                        static_cast<std::int64_t>(spread.shortestMs * 1000));
                    settings.longestGap = std::chrono::microseconds(
                        static_cast<std::int64_t>(spread.longestMs * 1000));
                    // As the program runs: the steered search through a driver, the strict
                    // adapter model.
                    settings.roundTrip = std::chrono::microseconds(latency);
                    settings.strictAdapter = latency > 0;
                    settings.steered = latency > 0;
                    settings.readRom = readRom == 0   ? ReadRomFirst::Off
                                       : readRom == 1 ? ReadRomFirst::OnDriver
                                                      : ReadRomFirst::Always;
                    settings.pause = std::chrono::milliseconds(100);
                    settings.tick = std::chrono::milliseconds(tickMs);
                    settings.configure = [&c, busModel](sim::SimulatedMachine& m) {
                        m.SetContactBounce(c.bounce, 20261217);
                        m.SetNoiseRate(c.noiseRate, 20261218);
                        m.SetBusModel(busModel, 20261219);
                    };
                    const int n = std::max(1, rounds * spread.roundsPerCent / 100);
                    const testing::ContestTally t = testing::PlayContest(n, settings);
                    const double d = std::max(t.rounds, 1);
                    const double right = 100.0 * t.right / d, tie = 100.0 * t.tie / d;
                    const std::string path =
                        latency == 0 ? "regs" : "usb " + std::to_string(latency / 1000) + "ms";
                    std::printf(
                        "%-22s %-13s %-8s %-12s %6d %5d (%5.1f%%) %5d (%5.1f%%) %7d (%4.1f%%) %8d "
                        "%9d %8d %6d %8.2f\n",
                        spread.name, c.name, path.c_str(), sim::BusModelName(busModel), t.rounds,
                        t.right, right, t.tie, tie, t.wrongWithoutTie,
                        100.0 * t.wrongWithoutTie / d, t.unranked, t.strangers, t.outsideWindow,
                        t.falseStarts, t.firstNamedMsTotal / std::max(t.firstNamed, 1));
                    std::fflush(stdout);
                    contestOk = contestOk && t.wrongWithoutTie == 0 && t.strangers == 0 &&
                                t.outsideWindow == 0 && t.falseStarts == 0 && t.unranked == 0;
                    // The targets hold for the first bus model; the others are reported beside.
                    if (model != 0) continue;
                    const std::string row = std::string(spread.name) + ", " + c.name + ", " + path;
                    const bool two = spread.presses == 2 && spread.mostPresses == 2;
                    const bool cascade = spread.mostPresses > 3 && spread.shortestMs < 800;
                    const auto share = [&](double atLeast, double tieAtMost) {
                        const bool met = right >= atLeast && (tieAtMost < 0 || tie <= tieAtMost);
                        std::string what =
                            row + ": at least " + std::to_string(int(atLeast)) + "% in true order";
                        if (tieAtMost >= 0)
                            what += " and at most " + std::to_string(int(tieAtMost)) + "% tie";
                        target(met, what);
                    };
                    if (latency == 1000 && two && spread.shortestMs == 20) share(99, 2);
                    if (latency == 1000 && two && spread.shortestMs == 10 && !c.bounce)
                        share(90, -1);
                    if (latency == 1000 && cascade) share(97, 5);
                    if (latency == 4000 && two && spread.shortestMs == 20) share(95, -1);
                    if (latency == 16000 && two && spread.shortestMs == 20) share(75, -1);
                    if (latency == 0 && cascade) share(99, 2);
                    if (latency == 0 && two && spread.shortestMs == 5 && !c.bounce) share(85, 30);
                    if (latency == 0 && two && spread.shortestMs == 10 && c.bounce &&
                        c.noiseRate == 0)
                        share(88, 30);
                    if (latency == 0 && spread.presses == 3 && spread.shortestMs == 10 && !c.bounce)
                        share(55, -1);
                    if (spread.mostPresses > 3 && spread.shortestMs >= 800)
                        target(t.tie == 0, row + ": never a tie");
                }
            }
        }
    }
    std::printf(
        "\nlimit: 0 wrong orders without a tie, 0 unranked, 0 strangers, 0 presses outside "
        "their window and 0 false starts in every row: %s\n",
        contestOk ? "met" : "NOT MET");
    std::printf("targets:\n");
    for (const std::string& t : targets) std::printf("  %s\n", t.c_str());
    return ok && contestOk ? 0 : 1;
}
