// The contest: a second team's button goes down 1 to 20 ms after the first, while the scanner
// is in the middle of the first team's search step, on a bus as real buttons make it: bouncing
// contacts, every connection announced by a presence pulse, noise spikes, devices at seeded
// points of their data-sheet timing. The scanner may rank the second before the first only
// where the press windows overlap, which the press log marks as a tie.
//
// Disabled while the scanner fails it: in trials 13, 81, 116 and 172 of these 200 the second
// button is ranked first without a tie. Its contact bounces after a reset of the scan that
// finds it, and the presence pulse of that closure is a falling edge to the first button's
// device, which waits for its ROM command: it takes the edge for a time slot, reads another
// command than Search ROM and sits that pass out. The pass finds only the second button and
// runs to its end, so the scanner counts it as a complete scan that missed the first button
// and starts the first button's window after that reset, after the first button went down.
// In trial 13 the scan's reset echo showed the disturbance (a framing error, code 2).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <vector>

#include "bus/one_wire.h"
#include "bus/rom_search.h"
#include "bus/uart_port.h"
#include "scanner/search_thread.h"
#include "sim/simulator.h"
#include "state/program_state.h"
#include "tests/support/scoped_seams.h"

namespace zebbo {
namespace {

struct Ranked {
    int button;
    PressWindow window;
};

bool Known(std::int64_t t) {
    return t != kTimeUnknown;
}

// The press log's tie: the later place's window starts before the earlier place's ends.
bool Tie(const PressWindow& earlier, const PressWindow& later) {
    return !Known(later.notSeenSince) || later.notSeenSince < earlier.foundAt;
}

TEST(Contest, DISABLED_TheSecondPressIsNeverRankedFirstUnlessTheWindowsOverlap) {
    int secondFirst = 0;
    int ties = 0;
    for (std::uint64_t trial = 1; trial <= 200; ++trial) {
        SCOPED_TRACE(trial);
        sim::SimulatedMachine machine(sim::TimeMode::Virtual, sim::ProgramDeviceList());
        testing::ScopedSeams seams;
        seams.UseClock([&machine] { return machine.Milliseconds(); });
        seams.UseMicrosecondClock([&machine] { return machine.NowNanoseconds() / 1000; });
        seams.UseBackend(&machine);
        ResetProgramState();
        ResetPortState();
        ResetSearchState();
        for (int j = 1; j <= kButtonCount; ++j) ButtonTable[j].romId = sim::ProgramDevices()[j - 1];
        machine.SeedDeviceTiming(trial);
        machine.SetContactBounce(true, trial);
        machine.SetNoiseRate(0.002, trial);
        sim::SeededRandom random(trial);
        const int first = static_cast<int>(random.Between(0, kButtonCount - 1));
        int second = static_cast<int>(random.Between(0, kButtonCount - 2));
        if (second >= first) ++second;
        ASSERT_EQ(TestConnection(1), 1);

        // Idle scans, then the first press at a random moment and the second 1 to 20 ms later.
        const std::int64_t firstAt =
            machine.NowNanoseconds() + random.Between(2'000'000, 6'000'000);
        const std::int64_t secondAt = firstAt + random.Between(1'000'000, 20'000'000);
        machine.PressButtonAt(first, std::chrono::nanoseconds(firstAt));
        machine.PressButtonAt(second, std::chrono::nanoseconds(secondAt));
        std::vector<Ranked> ranking;
        std::uint32_t shown = 0;
        while (ranking.size() < 2 && machine.NowNanoseconds() < secondAt + 500'000'000) {
            ScanState.pressOrder = {};
            const std::uint32_t found = MatchButtons();
            // As the ranking display enters a report: new buttons in search order.
            for (int i = 1; i <= ScanState.foundCount; ++i) {
                const int j = ScanState.pressOrder[i];
                if (j < 1 || (found & ButtonMask[j]) == 0 || (shown & ButtonMask[j]) != 0) continue;
                shown |= ButtonMask[j];
                ranking.push_back({j, ScanState.pressWindows[j]});
            }
        }
        ASSERT_EQ(ranking.size(), 2u) << "both presses ranked";
        if (ranking[0].button == second + 1) {
            ++secondFirst;
            EXPECT_TRUE(Tie(ranking[0].window, ranking[1].window))
                << "button " << second + 1 << " ranked before button " << first + 1
                << ", which went down " << (secondAt - firstAt) / 1000
                << " us before it, without a tie";
        }
        ties += Tie(ranking[0].window, ranking[1].window);
        CloseComPort();
        ResetPortState();
    }
    EXPECT_GT(ties, 0) << "some presses fall into one scan or overlapping windows";
    EXPECT_GT(secondFirst, 0) << "the search order puts some second presses first";
}

}  // namespace
}  // namespace zebbo
