// Two teams pressing close together, the second during the search step that reads the first,
// on a bus as real buttons make it (every closure announced by a presence pulse, bouncing
// contacts, noise spikes): the ranking may only get the order wrong when the press log says
// the bus could not tell; and every press lies inside its own press window.
#include "tests/support/contest.h"

#include <gtest/gtest.h>

namespace zebbo {
namespace {

using testing::ContestSettings;
using testing::ContestTally;
using testing::PlayContest;

struct ContestCase {
    const char* name;
    bool bounce;
    double noiseRate;
    int rounds;
    // The share of rounds in the true order at least. Where both presses come in one scan
    // the search's order (chip order) stands, which is right about half the time; with clean
    // contacts the first team's number is read before the second closes more often than not.
    double rightShare;
    // Through a USB adapter (tests/support/contest.h, the strict model); 0: the registers.
    std::chrono::microseconds roundTrip{0};
};

class Contest : public ::testing::TestWithParam<ContestCase> {};

TEST_P(Contest, NoWrongOrderWithoutATie) {
    const ContestCase& c = GetParam();
    ContestSettings settings;
    settings.seed = 7;
    settings.roundTrip = c.roundTrip;
    settings.strictAdapter = c.roundTrip.count() > 0;
    settings.configure = [&](sim::SimulatedMachine& m) {
        m.SetContactBounce(c.bounce, 11);
        m.SetNoiseRate(c.noiseRate, 13);
    };
    const ContestTally t = PlayContest(c.rounds, settings);
    EXPECT_EQ(t.rounds, c.rounds);
    EXPECT_EQ(t.wrongWithoutTie, 0);
    EXPECT_EQ(t.outsideWindow, 0);
    EXPECT_EQ(t.strangers, 0);
    EXPECT_EQ(t.unranked, 0);
    EXPECT_EQ(t.falseStarts, 0);
    // Where a closing contact's presence pulse upsets the first team's search step, both come
    // in one scan later and the round says tie.
    EXPECT_GE(t.right, c.rightShare * t.rounds)
        << "right " << t.right << ", tie " << t.tie << " of " << t.rounds;
}

INSTANTIATE_TEST_SUITE_P(Presses, Contest,
                         ::testing::Values(ContestCase{"Clean", false, 0.0, 150, 0.55},
                                           ContestCase{"Bounce", true, 0.0, 150, 0.4},
                                           ContestCase{"BounceAndNoise", true, 0.002, 1000, 0.4},
                                           // A contact may close after a reset and still join
                                           // the search whose command the adapter sends later.
                                           ContestCase{"UsbAdapter", false, 0.0, 300, 0.4,
                                                       std::chrono::milliseconds(1)}),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace zebbo
