// The roll call's findings over the contacts of the buttons as a run of scans sees them: which
// buttons are ready, not seen, stuck, flaky, which chips are unknown, and when the roll call
// ends by itself. Each case says, per button, when its chip is on the bus; the scans come every
// two milliseconds, as when the bus is idle, and go through the scanner's own counting.
#include "round/roll_call.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "scanner/contact_watch.h"

namespace zebbo {
namespace {

constexpr std::int64_t kMs = 1000;
constexpr std::int64_t kScanEvery = 2 * kMs;
constexpr std::int64_t kRollCallBegins = 100 * kMs;
constexpr std::int64_t kEnd = 2000 * kMs;

// Stretches [from, to) in milliseconds in which a chip is on the bus.
using OnBus = std::vector<std::pair<int, int>>;

struct Chip {
    int button;  // 1..3 a row with a team, 4 a row without one, 0 an unknown chip
    OnBus on;
};

struct Case {
    const char* name;
    std::vector<Chip> chips;
    std::vector<std::string> findings;  // "3 stuck", "0 unknown chip ..."
    int ready;
    bool endsByItself;
};

// A clean press of a row: on the bus from `at` for 150 ms.
Chip Press(int button, int at) {
    return {button, {{at, at + 150}}};
}

const RomId kUnknown{0x01, 0xE4, 0xD2, 0x77, 0x0C, 0x00, 0x00, 0x5B};

bool OnTheBus(const OnBus& on, std::int64_t at) {
    for (const auto& [from, to] : on)
        if (at >= from * kMs && at < to * kMs) return true;
    return false;
}

const Case kCases[] = {
    {"every row pressed once and let go: it ends",
     {Press(1, 200), Press(2, 400), Press(3, 600)},
     {},
     3,
     true},
    {"a row never pressed is not seen, and the roll call waits",
     {Press(1, 200), Press(3, 600)},
     {"2 not seen"},
     2,
     false},
    {"held when it began and never let go: stuck",
     {Press(1, 200), Press(2, 400), {3, {{0, 2000}}}},
     {"3 stuck"},
     2,
     false},
    {"held when it began and let go later: ready",
     {Press(1, 200), Press(2, 400), {3, {{0, 700}}}},
     {},
     3,
     true},
    {"dropped off the bus twice while held: flaky",
     {Press(1, 200), Press(2, 400), {3, {{600, 700}, {704, 900}, {906, 1100}}}},
     {"3 flaky: 2 drops while held"},
     3,
     true},
    {"missing only from the scan that lost another held button too: not flaky",
     {Press(1, 200), Press(2, 400), {3, {{600, 700}, {702, 900}}}, {4, {{650, 700}, {706, 900}}}},
     {"4 flaky: 1 drop while held"},
     3,
     true},
    {"bounce at the press and at the release only: not flaky",
     {Press(1, 200),
      Press(2, 400),
      {3, {{600, 602}, {605, 607}, {610, 900}, {903, 905}, {908, 910}}}},
     {},
     3,
     true},
    {"off the bus longer than a release: two presses, not flaky",
     {Press(1, 200), Press(2, 400), {3, {{600, 700}, {850, 950}}}},
     {},
     3,
     true},
    {"a stuck button knocked out of scans as other buttons come and go: not flaky",
     {Press(1, 200), Press(2, 400), {3, {{0, 200}, {206, 550}, {556, 2000}}}, {0, {{800, 900}}}},
     {"3 stuck", "0 unknown chip 5B 00 00 0C 77 D2 E4 01"},
     2,
     false},
    {"a stuck button that drops out on its own is still named stuck only",
     {Press(1, 200), Press(2, 400), {3, {{0, 1000}, {1050, 2000}}}},
     {"3 stuck"},
     2,
     false},
    {"a held button knocked out as a flaky one comes back: only the flaky one counts",
     {Press(1, 200), Press(2, 400), {3, {{0, 740}, {742, 2000}}}, {4, {{600, 700}, {740, 900}}}},
     {"3 stuck", "4 flaky: 1 drop while held"},
     2,
     false},
    {"a held button gone from the same scan as a flaky one, and back first: only the flaky one",
     {Press(1, 200), Press(2, 400), {3, {{0, 700}, {702, 2000}}}, {4, {{600, 700}, {740, 900}}}},
     {"3 stuck", "4 flaky: 1 drop while held"},
     2,
     false},
    {"a chip that no row holds: unknown, with its number",
     {Press(1, 200), Press(2, 400), Press(3, 600), {0, {{300, 500}}}},
     {"0 unknown chip 5B 00 00 0C 77 D2 E4 01"},
     3,
     true},
    {"a row without a team does not count, but is flaky all the same",
     {Press(1, 200), Press(2, 400), {4, {{450, 600}, {603, 800}}}},
     {"3 not seen", "4 flaky: 1 drop while held"},
     2,
     false},
};

class RollCallTable : public ::testing::TestWithParam<Case> {};

TEST_P(RollCallTable, Findings) {
    const Case& c = GetParam();
    std::array<ButtonEntry, kButtonCount + 1> table{};
    for (int j = 1; j <= 4; ++j) {
        table[j].romId = {0x01, static_cast<std::uint8_t>(j), 0x5A, 0, 0, 0, 0, 0x33};
        if (j <= 3) std::snprintf(table[j].teamName, kTeamNameSize, "Team %d", j);
    }
    ContactWatch watch;
    RollCall rollCall;
    bool ended = false;
    for (std::int64_t t = 0; t < kEnd && !ended; t += kScanEvery) {
        std::uint32_t found = 0;
        std::vector<RomId> strangers;
        for (const Chip& chip : c.chips) {
            if (!OnTheBus(chip.on, t)) continue;
            if (chip.button == 0)
                strangers.push_back(kUnknown);
            else
                found |= ButtonMask[chip.button];
        }
        watch.Note(t, found, strangers.data(), static_cast<int>(strangers.size()));
        if (t == kRollCallBegins) rollCall.Begin(watch.Counts(), table);
        if (t > kRollCallBegins) ended = rollCall.Update(watch.Counts());
    }
    std::vector<std::string> findings;
    for (const RollCallFinding& f : rollCall.Findings())
        findings.push_back(std::to_string(f.button) + " " + FindingWords(f));
    EXPECT_EQ(findings, c.findings);
    EXPECT_EQ(rollCall.RowCount(), 3);
    EXPECT_EQ(rollCall.ReadyCount(), c.ready);
    EXPECT_EQ(ended, c.endsByItself);
    EXPECT_EQ(rollCall.Running(), !c.endsByItself);
}

INSTANTIATE_TEST_SUITE_P(Faults, RollCallTable, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& param) {
                             std::string name;
                             for (const char* p = param.param.name; *p != '\0'; ++p)
                                 name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return name;
                         });

// During the night: a button that turns flaky is told once, and what came before the first look
// is no news.
TEST(FlakyWatch, TellsEachButtonOnce) {
    ContactSnapshot counts;
    counts.buttons[5].drops = 2;  // before the night began
    FlakyWatch watch;
    EXPECT_TRUE(watch.Take(counts).empty());
    EXPECT_TRUE(watch.Take(counts).empty());
    counts.buttons[7].drops = 1;
    counts.buttons[5].drops = 3;
    EXPECT_EQ(watch.Take(counts), (std::vector<int>{5, 7}));
    counts.buttons[7].drops = 4;
    EXPECT_TRUE(watch.Take(counts).empty());
}

}  // namespace
}  // namespace zebbo
