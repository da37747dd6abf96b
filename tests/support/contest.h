// The case a contest is decided on: two teams press close together, the second while the
// scanner is still reading the first team's number. Played in virtual time against the
// scanner's own scans (MatchButtons, back to back as the scanner thread runs them), with
// presses timed to the microsecond, and ranked by the program's own round (round/round.h):
// every scan that finds a button the round has not entered is handed to it, as the scanner
// hands a report to the main window.
//
// Each round: two different team buttons, the first pressed at a random moment against the
// idle scans, the second 0 to 20 ms later (a search step for one device is about 20 ms), both
// held until both are ranked, then let go and left to settle. An order is right when the team
// that pressed first is ranked first. A wrong order is excusable only when the press windows
// of the two places overlap, so that the press log says "tie": the bus could not tell. And
// every press must lie inside its own window (after its start, at or before its end), or the
// press log's gap range would leave out the true gap.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

#include "bus/one_wire.h"
#include "bus/rom_search.h"
#include "bus/uart_port.h"
#include "round/round.h"
#include "scanner/search_thread.h"
#include "sim/simulator.h"
#include "state/program_state.h"
#include "state/seams.h"
#include "tests/support/scoped_seams.h"

namespace zebbo::testing {

struct ContestTally {
    int rounds = 0;
    int right = 0;            // the first to press ranked first
    int tie = 0;              // the two windows overlap (right or wrong)
    int wrongWithoutTie = 0;  // the second ranked first, and the log would say it is certain
    int unranked = 0;         // a held button never ranked
    int strangers = 0;        // a button ranked that nobody pressed
    int outsideWindow = 0;    // a ranked press whose first touch lies outside its window
    int falseStarts = 0;      // a press after the Reset taken for one held through it
};

struct ContestSettings {
    std::uint64_t seed = 1;
    std::chrono::nanoseconds shortestGap{0};
    std::chrono::nanoseconds longestGap = std::chrono::milliseconds(20);
    // Sets the machine's switches (bounce, noise, timing) before the first round.
    std::function<void(sim::SimulatedMachine&)> configure;
};

inline ContestTally PlayContest(int rounds, const ContestSettings& settings) {
    sim::SimulatedMachine machine(sim::TimeMode::Virtual, sim::ProgramDeviceList());
    ScopedSeams seams;
    machine.InstallProgramClock();
    seams.UseBackend(&machine);
    ResetProgramState();
    ResetPortState();
    ResetSearchState();
    ForgetEarlierScans();
    const auto& roms = sim::ProgramDevices();
    for (int j = 1; j <= kButtonCount; ++j) ButtonTable[j].romId = roms[j - 1];
    ContestTally tally;
    if (TestConnection(1) != 1) return tally;
    if (settings.configure) settings.configure(machine);
    sim::SeededRandom random(settings.seed);
    const auto now = [&] { return std::chrono::nanoseconds(machine.NowNanoseconds()); };
    // Idle scans until the machine has passed `until`; every complete one notes the buttons it
    // missed, as the running scanner does between questions.
    const auto scanUntil = [&](std::chrono::nanoseconds until) {
        while (now() < until) MatchButtons();
    };
    scanUntil(std::chrono::milliseconds(20));

    Round round;
    for (int r = 0; r < rounds; ++r) {
        // The host's Reset, a little before the presses, as between two questions.
        round.Clear(MicrosecondClock());
        scanUntil(now() + std::chrono::milliseconds(2));
        const int first = static_cast<int>(random.Between(1, kButtonCount));
        int second = static_cast<int>(random.Between(1, kButtonCount - 1));
        if (second >= first) ++second;
        const std::chrono::nanoseconds gap(
            random.Between(settings.shortestGap.count(), settings.longestGap.count()));
        const std::chrono::nanoseconds firstAt =
            now() + std::chrono::microseconds(random.Between(100, 3000));
        machine.SetButtonAt(first - 1, true, firstAt);
        machine.SetButtonAt(second - 1, true, firstAt + gap);

        const std::uint32_t both = ButtonMask[first] | ButtonMask[second];
        const auto limit = firstAt + gap + std::chrono::milliseconds(500);
        while ((round.ShownMask() & both) != both && now() < limit) {
            const std::uint32_t found = MatchButtons();
            ScanState.pressedMask.store(found);
            if ((found & ~round.ShownMask()) == 0) continue;
            if ((found & ~round.ShownMask() & ~both) != 0) ++tally.strangers;
            round.TakeReport(ScanState, ButtonTable, MillisecondClock());
        }
        std::vector<int> places;
        for (const Place& p : round.Places()) {
            places.push_back(p.button);
            tally.falseStarts += p.falseStart;
            const std::int64_t touched = std::chrono::duration_cast<std::chrono::microseconds>(
                                             p.button == first ? firstAt : firstAt + gap)
                                             .count();
            if ((p.window.notSeenSince != kTimeUnknown && touched <= p.window.notSeenSince) ||
                touched > p.window.foundAt)
                ++tally.outsideWindow;
        }
        ++tally.rounds;
        if (places.size() < 2) {
            ++tally.unranked;
        } else {
            const bool right = places[0] == first;
            const bool tie = round.Places()[1].tie;
            tally.right += right;
            tally.tie += tie;
            tally.wrongWithoutTie += !right && !tie;
        }
        machine.SetButtonAt(first - 1, false, now());
        machine.SetButtonAt(second - 1, false, now());
        scanUntil(now() + std::chrono::milliseconds(10));  // the contacts settle
    }
    CloseComPort();
    ResetPortState();
    return tally;
}

}  // namespace zebbo::testing
