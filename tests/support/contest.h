// The case a contest is decided on: two teams press close together, the second while the
// scanner is still reading the first team's number. Played in virtual time against the
// scanner's own scans (MatchButtons, back to back as the scanner thread runs them), with
// presses timed to the microsecond, and ranked by the program's own round (round/round.h):
// every scan that finds a button the round has not entered is handed to it, as the scanner
// hands a report to the main window.
//
// Each round: two (or more) different team buttons, the first pressed at a random moment
// against the idle scans, each next one a gap later, all held until all are ranked, then let go
// and left to settle. A round is right when every team is ranked in the order it pressed. Two
// places the wrong way round are excusable only when a place between them (or the later one)
// is marked tie: the bus could not tell. A press the round takes for a false start (one that
// may have been held through the Reset) stands apart from the ranking: it counts as a false
// start, and its round is not right, but it claims no order. And every press must lie inside
// its own window (after its start, at or before its end), or the press log's gap range would
// leave out the true gap.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

#include "bus/one_wire.h"
#include "bus/read_rom.h"
#include "bus/rom_search.h"
#include "bus/serial_frame.h"
#include "bus/uart_port.h"
#include "bus/uart_registers.h"
#include "round/round.h"
#include "scanner/scan_report.h"
#include "scanner/search_thread.h"
#include "sim/simulator.h"
#include "state/program_state.h"
#include "state/seams.h"
#include "tests/support/block_exchange.h"
#include "tests/support/scoped_seams.h"

namespace zebbo::testing {

struct ContestTally {
    int rounds = 0;
    int right = 0;            // every team ranked in the order it pressed
    int tie = 0;              // a place marked tie (right or wrong)
    int wrongWithoutTie = 0;  // two places the wrong way round, and no tie marked between them
    int unranked = 0;         // a held button never ranked
    int strangers = 0;        // a button ranked that nobody pressed
    int outsideWindow = 0;    // a ranked press whose first touch lies outside its window
    int falseStarts = 0;      // a press after the Reset taken for one held through it
    // A place marked tie although its press came more than two scans after the press before
    // it (a scan: a reset and a search step of 20.1 ms for each button then held).
    int tieFarApart = 0;
    // From the first press to the end of its window (when the bus proved it down), summed over
    // the rounds that ranked it, in milliseconds.
    double firstNamedMsTotal = 0;
    int firstNamed = 0;
};

struct ContestSettings {
    std::uint64_t seed = 1;
    // Each press comes a gap drawn from [shortestGap, longestGap] after the one before.
    std::chrono::nanoseconds shortestGap{0};
    std::chrono::nanoseconds longestGap = std::chrono::milliseconds(20);
    // Teams pressing per round: drawn from [fewestPresses, mostPresses].
    int fewestPresses = 2;
    int mostPresses = 2;
    // Through a driver: every run of slots and every reset costs this round trip on top of the
    // bus time (the echoes come back that much later). Zero: the serial controller's registers.
    std::chrono::microseconds roundTrip{0};
    // Through a driver: the round trip as a real USB adapter makes it (sim/terminal_adapter.h,
    // the strict model): a write waits for the next 1 ms USB frame, and its echoes for the
    // first tick of the latency timer (a period of roundTrip on the adapter's own clock) after
    // they came.
    bool strictAdapter = false;
    // The steered search (bus/rom_search.h) in place of the bit-by-bit one.
    bool steered = false;
    // When an enumeration may begin with Read ROM (bus/read_rom.h); the program's setting unless
    // a bench compares.
    ReadRomFirst readRom = ReadRomFirst::OnDriver;
    // After each round the buttons are let go and the contacts settle this long before the next
    // Reset. A button let go less than a few resets before the Reset may still have been down
    // at it, for all the bus can tell (a false start); at 100 ms none may be.
    std::chrono::milliseconds pause{10};
    // The window's timer: 0 hands every report to the round at once; a period (the program's is
    // 50 ms) hands it at the timer's next tick, and until then the scanner only looks at the bus
    // (LookAtTheBus), as the scanner thread does while a report waits.
    std::chrono::milliseconds tick{0};
    // Sets the machine's switches (bounce, noise, timing) before the first round.
    std::function<void(sim::SimulatedMachine&)> configure;
};

// The machine's registers as a driver makes runs of slots (tests/support/block_exchange.h), with
// a round trip added in virtual time to every run and every reset character.
class DriverRoundTrips : public BlockExchange {
  public:
    DriverRoundTrips(sim::SimulatedMachine& machine, std::chrono::microseconds roundTrip,
                     bool strict = false)
        : BlockExchange(machine), machine_(machine), roundTrip_(roundTrip), strict_(strict) {}
    void ExchangeSlots(std::uint16_t base, SlotRun& run) override {
        if (strict_) ToNextTick(std::chrono::milliseconds(1));  // the write's USB frame
        BlockExchange::ExchangeSlots(base, run);
        Echoes();
    }
    void WriteRegister(std::uint16_t address, std::uint8_t value) override {
        if (address == UartBase() + kRegData && resetRate_ && strict_)
            ToNextTick(std::chrono::milliseconds(1));
        BlockExchange::WriteRegister(address, value);
        if (address == UartBase() + kRegLineControl) resetRate_ = value == kLcrReset;
        if (address == UartBase() + kRegData && resetRate_) {
            // Strict: the echo goes back at the first tick after the character is through,
            // not at one that comes while it is still on the line.
            if (strict_)
                machine_.AdvanceTime(
                    std::chrono::nanoseconds(CharacterNs(kLcrReset, kResetDivisor)));
            Echoes();
        }
    }

  private:
    // The adapter's own clock: ticks at 0.377 ms + k periods of the machine's time.
    void ToNextTick(std::chrono::nanoseconds period) {
        const std::int64_t p = period.count();
        if (p <= 0) return;
        const std::int64_t since = machine_.NowNanoseconds() - 377'000;
        const std::int64_t next = (since / p + 1) * p;
        machine_.AdvanceTime(std::chrono::nanoseconds(next - since));
    }
    void Echoes() {
        if (strict_)
            ToNextTick(roundTrip_);
        else
            machine_.AdvanceTime(roundTrip_);
    }

    sim::SimulatedMachine& machine_;
    std::chrono::microseconds roundTrip_;
    bool strict_;
    bool resetRate_ = false;
};

inline ContestTally PlayContest(int rounds, const ContestSettings& settings) {
    sim::SimulatedMachine machine(sim::TimeMode::Virtual, sim::ProgramDeviceList());
    ScopedSeams seams;
    machine.InstallProgramClock();
    DriverRoundTrips driver(machine, settings.roundTrip, settings.strictAdapter);
    const SteeredSearch steering = CurrentSteeredSearch();
    if (settings.steered) SetSteeredSearch(SteeredSearch::Always);
    const ReadRomFirst readRom = CurrentReadRomFirst();
    SetReadRomFirst(settings.readRom);
    struct PutBack {
        SteeredSearch mode;
        ReadRomFirst readRom;
        ~PutBack() {
            SetSteeredSearch(mode);
            SetReadRomFirst(readRom);
        }
    } putBack{steering, readRom};
    if (settings.roundTrip.count() > 0)
        seams.UseBackend(&driver);
    else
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
    // Drawn apart, so that the presses are the same with and without the timer.
    const std::int64_t tickPhase = sim::SeededRandom(settings.seed + 7).Between(0, 50'000'000);
    const auto now = [&] { return std::chrono::nanoseconds(machine.NowNanoseconds()); };
    // Idle scans until the machine has passed `until`, as the running scanner makes them
    // between questions.
    const auto scanUntil = [&](std::chrono::nanoseconds until) {
        while (now() < until) MatchButtons();
    };
    scanUntil(std::chrono::milliseconds(20));

    Round round;
    for (int r = 0; r < rounds; ++r) {
        // The host's Reset, a little before the presses, as between two questions.
        round.Clear(MicrosecondClock());
        scanUntil(now() + std::chrono::milliseconds(2));
        const int count = static_cast<int>(random.Between(
            settings.fewestPresses, std::max(settings.fewestPresses, settings.mostPresses)));
        std::vector<int> buttons;  // in the order they are pressed
        while (static_cast<int>(buttons.size()) < count) {
            const int b = static_cast<int>(random.Between(1, kButtonCount));
            if (std::find(buttons.begin(), buttons.end(), b) == buttons.end()) buttons.push_back(b);
        }
        std::vector<std::chrono::nanoseconds> at;
        at.push_back(now() + std::chrono::microseconds(random.Between(100, 3000)));
        for (int i = 1; i < count; ++i)
            at.push_back(at.back() +
                         std::chrono::nanoseconds(random.Between(settings.shortestGap.count(),
                                                                 settings.longestGap.count())));
        std::uint32_t all = 0;
        for (int i = 0; i < count; ++i) {
            machine.SetButtonAt(buttons[static_cast<std::size_t>(i)] - 1, true,
                                at[static_cast<std::size_t>(i)]);
            all |= ButtonMask[buttons[static_cast<std::size_t>(i)]];
        }

        const auto limit = at.back() + std::chrono::milliseconds(500);
        while ((round.ShownMask() & all) != all && now() < limit) {
            const std::uint32_t found = MatchButtons();
            ScanState.pressedMask.store(found);
            if ((found & ~round.ShownMask()) == 0) continue;
            if ((found & ~round.ShownMask() & ~all) != 0) ++tally.strangers;
            if (settings.tick.count() > 0) {
                // The timer ticks on a phase of its own (drawn once), every period.
                const std::int64_t period =
                    std::chrono::duration_cast<std::chrono::nanoseconds>(settings.tick).count();
                const std::int64_t since = now().count() - tickPhase;
                const auto nextTick =
                    std::chrono::nanoseconds(tickPhase + (since / period + 1) * period);
                while (now() < nextTick) LookAtTheBus();
            }
            round.TakeReport(ReportedButtons(ScanState, round.ShownMask(), ButtonTable),
                             ButtonTable, MillisecondClock());
        }
        // Each place's index in the order of pressing.
        std::vector<int> pressIndex;
        for (const Place& p : round.Places()) {
            const auto it = std::find(buttons.begin(), buttons.end(), p.button);
            if (it == buttons.end()) continue;
            const auto i = static_cast<std::size_t>(it - buttons.begin());
            pressIndex.push_back(static_cast<int>(i));
            tally.falseStarts += p.falseStart;
            const std::int64_t touched =
                std::chrono::duration_cast<std::chrono::microseconds>(at[i]).count();
            if (i == 0) {
                tally.firstNamedMsTotal += static_cast<double>(p.window.foundAt - touched) / 1000.0;
                ++tally.firstNamed;
            }
            if ((p.window.notSeenSince != kTimeUnknown && touched <= p.window.notSeenSince) ||
                touched > p.window.foundAt)
                ++tally.outsideWindow;
        }
        ++tally.rounds;
        if (static_cast<int>(pressIndex.size()) < count) {
            ++tally.unranked;
        } else {
            const auto& places = round.Places();
            bool right = true, tie = false, wrong = false;
            for (std::size_t i = 0; i < pressIndex.size(); ++i) {
                tie = tie || places[i].tie;
                if (places[i].tie && i > 0) {
                    const auto k = static_cast<std::size_t>(pressIndex[i]);
                    const auto before = static_cast<std::size_t>(pressIndex[i - 1]);
                    const double scanMs = 1.042 + 20.1 * static_cast<double>(k);
                    const double gapMs =
                        std::chrono::duration<double, std::milli>(at[k] - at[before]).count();
                    tally.tieFarApart += gapMs > 2 * scanMs;
                }
                for (std::size_t j = i + 1; j < pressIndex.size(); ++j) {
                    if (pressIndex[i] < pressIndex[j]) continue;
                    right = false;
                    // A false start stands apart from the ranking (it takes no place among the
                    // presses and no tie): it is counted as such, not as a wrong order.
                    if (places[i].falseStart || places[j].falseStart) continue;
                    bool excused = false;
                    for (std::size_t k = i + 1; k <= j; ++k) excused = excused || places[k].tie;
                    wrong = wrong || !excused;
                }
            }
            tally.right += right;
            tally.tie += tie;
            tally.wrongWithoutTie += wrong;
        }
        for (int b : buttons) machine.SetButtonAt(b - 1, false, now());
        scanUntil(now() + settings.pause);  // the contacts settle
    }
    CloseComPort();
    ResetPortState();
    return tally;
}

}  // namespace zebbo::testing
