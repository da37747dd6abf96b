// The direct backend's knowledge of the character on the line, and the margin its sleeps
// leave for polling. Register traffic is written as raw values, as the controller sees it.
#include "bus/line_wait.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

namespace zebbo {
namespace {

using std::chrono::microseconds;
using std::chrono::nanoseconds;
using Time = SteadyClock::time_point;

const Time t0 = Time{} + std::chrono::seconds(100);

struct CharacterCase {
    const char* name;
    std::vector<std::pair<int, std::uint8_t>> programming;  // offset, value
    std::int64_t characterNs;
};

void PrintTo(const CharacterCase& c, std::ostream* os) {
    *os << c.name;
}

class CharacterTimes : public ::testing::TestWithParam<CharacterCase> {};

TEST_P(CharacterTimes, ACharacterLeavesTheLineAfterItsTime) {
    const CharacterCase& c = GetParam();
    CharacterTimer timer;
    for (auto [offset, value] : c.programming) timer.Write(offset, value, t0);
    timer.Write(0, 0xF0, t0);
    ASSERT_TRUE(timer.LineFreeAt());
    EXPECT_EQ((*timer.LineFreeAt() - t0).count(), c.characterNs);
}

INSTANTIATE_TEST_SUITE_P(
    Settings, CharacterTimes,
    ::testing::Values(
        // The reset: 9600 baud, one start, eight data and one stop bit.
        CharacterCase{"ResetMode", {{3, 0x83}, {1, 0x00}, {0, 0x0C}, {3, 0x03}}, 1'041'666},
        // A slot after a reset: 115200 baud, two stop bits; the high byte stays 0.
        CharacterCase{"SlotMode",
                      {{3, 0x83}, {1, 0x00}, {0, 0x0C}, {3, 0x03}, {3, 0x87}, {0, 0x01}, {3, 0x07}},
                      95'486},
        CharacterCase{"SevenEvenParity", {{3, 0x9A}, {1, 0x00}, {0, 0x06}, {3, 0x1A}}, 520'833},
        CharacterCase{
            "FiveBitsOneAndAHalfStop", {{3, 0x84}, {1, 0x00}, {0, 0x03}, {3, 0x04}}, 195'312},
        CharacterCase{"DivisorHighByte", {{3, 0x83}, {1, 0x01}, {0, 0x80}, {3, 0x03}}, 33'333'333}),
    [](const auto& p) { return std::string(p.param.name); });

// A reset as the bus layer sends it, the latch closed again.
CharacterTimer ResetModeTimer() {
    CharacterTimer timer;
    for (auto [offset, value] :
         {std::pair<int, std::uint8_t>{3, 0x83}, {1, 0x00}, {0, 0x0C}, {3, 0x03}})
        timer.Write(offset, value, t0);
    return timer;
}

TEST(CharacterTimer, NoTimingUntilBothDivisorBytesAreKnown) {
    // The port is opened in slot mode without the divisor's high byte: the controller may
    // still hold any value there, so the rate is not known until the first reset.
    CharacterTimer timer;
    for (auto [offset, value] : {std::pair<int, std::uint8_t>{3, 0x87}, {0, 0x01}, {3, 0x07}})
        timer.Write(offset, value, t0);
    timer.Write(0, 0xF0, t0);
    EXPECT_FALSE(timer.LineFreeAt());
    SleepMargin margin;
    EXPECT_FALSE(timer.SleepBeforeStatusRead(t0, margin));
}

TEST(CharacterTimer, ALatchedWriteSendsNothingAndASecondCharacterQueues) {
    CharacterTimer timer = ResetModeTimer();
    timer.Write(3, 0x83, t0);
    timer.Write(0, 0x0C, t0);  // divisor low byte, not a character
    timer.Write(3, 0x03, t0);
    EXPECT_FALSE(timer.LineFreeAt());
    timer.Write(0, 0xF0, t0);
    timer.Write(0, 0xF0, t0 + microseconds(10));  // waits in the holding register
    EXPECT_EQ((*timer.LineFreeAt() - t0).count(), 2 * 1'041'666);
    timer.Write(0, 0xF0, t0 + std::chrono::milliseconds(5));  // the line was free again
    EXPECT_EQ((*timer.LineFreeAt() - t0).count(), 5'000'000 + 1'041'666);
}

TEST(CharacterTimer, TheFirstStatusReadOfAResetSleepsOnceAndSlotsArePolled) {
    SleepMargin margin;
    CharacterTimer timer = ResetModeTimer();
    timer.Write(0, 0xF0, t0);
    const Time end = t0 + nanoseconds(1'041'666);
    const auto aim = timer.SleepBeforeStatusRead(t0 + microseconds(2), margin);
    ASSERT_TRUE(aim);
    EXPECT_EQ(*aim, end - margin.Margin());
    EXPECT_FALSE(timer.SleepBeforeStatusRead(*aim, margin)) << "the rest is polled";

    timer.Write(0, 0xF0, end + microseconds(5));
    EXPECT_FALSE(timer.SleepBeforeStatusRead(end + std::chrono::milliseconds(2), margin))
        << "a read after the character's end does not sleep";

    const Time later = end + std::chrono::milliseconds(3);
    timer.Write(3, 0x87, later);
    timer.Write(0, 0x01, later);
    timer.Write(3, 0x07, later);
    timer.Write(0, 0xFF, later);
    EXPECT_FALSE(timer.SleepBeforeStatusRead(later, margin)) << "a slot is too short to sleep";
}

TEST(SleepMargin, FollowsHowLateSleepsEndWithinBounds) {
    SleepMargin margin;
    const nanoseconds start = margin.Margin();
    EXPECT_GE(start, SleepMargin::kLeastMargin);
    EXPECT_LE(start, SleepMargin::kMostMargin);

    // Seven sleeps in eight end 10 us late, one 40 us: the margin covers the seven.
    for (int i = 0; i < 400; ++i) margin.Record(t0, t0 + microseconds(i % 8 == 7 ? 40 : 10));
    const double marginUs = static_cast<double>(margin.Margin().count()) / 1000.0;
    EXPECT_GE(marginUs, 9.0);
    EXPECT_LE(marginUs, 14.0);

    for (int i = 0; i < 400; ++i) margin.Record(t0, t0 + std::chrono::milliseconds(30));
    EXPECT_EQ(margin.Margin(), SleepMargin::kMostMargin) << "a busy machine: at most the cap";

    for (int i = 0; i < 2000; ++i) margin.Record(t0, t0 - microseconds(50));
    EXPECT_EQ(margin.Margin(), SleepMargin::kLeastMargin) << "early wake-ups count as on time";

    // A reset character leaves room to sleep; after the margin a short wait does not.
    const Time end = t0 + nanoseconds(1'041'666);
    EXPECT_EQ(margin.Aim(t0, end), end - SleepMargin::kLeastMargin);
    EXPECT_FALSE(margin.Aim(end - microseconds(150), end));
}

}  // namespace
}  // namespace zebbo
