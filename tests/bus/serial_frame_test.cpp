// The arithmetic of a serial character shared by both port backends and the simulated
// hardware. Line control and latch values and the expected figures are raw numbers, so a
// wrong constant in the code cannot hide behind the same constant here.
#include "bus/serial_frame.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace zebbo {
namespace {

// Runs tables of raw register values and expected results through the serial frame functions:
// decoding and timing a character first, then choosing a divisor, then converting speeds and frame
// flags to and from their terminal forms. The loops use EXPECT, so one bad row does not hide the
// rows after it. The tests share no state and can run in any order.
TEST(SerialFrameTest, RatesBitsAndCharacterTimes) {
    const struct {
        const char* what;
        std::uint8_t lineControl;
        std::uint16_t latch;
        std::int64_t rate;
        int dataBits;
        int stopHalfBits;
        // Start bit, data bits, parity bit and stop bits, counted in halves so that 1.5 stop bits
        // stays whole. For 0x04 that is 2 + 10 + 0 + 3 = 15; for 0x0F it is 2 + 16 + 2 + 4 = 24.
        int characterHalfBits;
        // Rounded down, and worked out from the latch, not from the rounded rate: latch 0 gives
        // 115200 / 65536, cut to 1 baud, yet ten bits take 5.69 s, not 10 s. That figure no longer
        // fits in 32 bits.
        std::int64_t characterNs;
    } cases[] = {
        {"9600 8N1, the reset", 0x03, 12, 9600, 8, 2, 20, 1'041'666},
        {"115200 8N1", 0x03, 1, 115200, 8, 2, 20, 86'805},
        {"115200 8N2, the slot", 0x07, 1, 115200, 8, 4, 22, 95'486},
        {"38400 5 data bits, 1.5 stop bits", 0x04, 3, 38400, 5, 3, 15, 195'312},
        {"9600 5 data bits, one stop bit", 0x00, 12, 9600, 5, 2, 14, 729'166},
        {"9600 6 data bits, two stop bits", 0x05, 12, 9600, 6, 4, 18, 937'500},
        {"19200 7E1", 0x1A, 6, 19200, 7, 2, 20, 520'833},
        {"115200 8O2", 0x0F, 1, 115200, 8, 4, 24, 104'166},
        {"a divisor of 0 divides by 65536", 0x03, 0, 1, 8, 2, 20, 5'688'888'888},
        {"the largest divisor", 0x03, 0xFFFF, 1, 8, 2, 20, 5'688'802'083},
        {"a divisor with a high byte: 300 baud", 0x03, 0x0180, 300, 8, 2, 20, 33'333'333},
        {"break and latch access change no figure", 0xC3, 12, 9600, 8, 2, 20, 1'041'666},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(RateOfLatch(c.latch), c.rate);
        EXPECT_EQ(DataBitsOf(c.lineControl), c.dataBits);
        EXPECT_EQ(StopHalfBitsOf(c.lineControl), c.stopHalfBits);
        EXPECT_EQ(CharacterHalfBitsOf(c.lineControl), c.characterHalfBits);
        EXPECT_EQ(CharacterNs(c.lineControl, c.latch), c.characterNs);
        // Takes the expected count, so a wrong count fails the checks above but not this one.
        EXPECT_EQ(HalfBitsNs(c.characterHalfBits, c.latch), c.characterNs);
    }
}

TEST(SerialFrameTest, LatchForARate) {
    const struct {
        std::int64_t baud;
        std::uint16_t latch;
    } cases[] = {
        {115200, 1}, {9600, 12},   {57600, 2}, {50, 2304}, {110, 1047},
        {230400, 1}, {1000000, 1}, {2, 57600}, {1, 0},  // too slow: the latch's slowest
    };
    // The quotient is rounded and held to what 16 bits can carry: 115200 / 110 = 1047.27 gives
    // 1047, and 230400 stays at 1 because 0 would mean 65536.
    for (const auto& c : cases) EXPECT_EQ(LatchForRate(c.baud), c.latch) << c.baud;
}

TEST(SerialFrameTest, TerminalSpeeds) {
    const struct {
        std::int64_t baud;
        speed_t nearest;
    } cases[] = {
        {115200, B115200}, {9600, B9600},   {1000000, B115200},
        {56000, B57600},   {14400, B19200},  // as near to 9600 as to 19200: the faster
        {1, B50},          {134, B134},
    };
    for (const auto& c : cases) EXPECT_EQ(NearestTerminalSpeed(c.baud), c.nearest) << c.baud;
    // POSIX does not promise that a speed_t constant equals its baud rate, so the conversion back
    // needs its own checks.
    EXPECT_EQ(RateOfTerminalSpeed(B115200), 115200);
    EXPECT_EQ(RateOfTerminalSpeed(B9600), 9600);
    EXPECT_EQ(RateOfTerminalSpeed(B50), 50);
    EXPECT_EQ(RateOfTerminalSpeed(B0), 0) << "no rate: the caller chooses";
}

TEST(SerialFrameTest, LineControlAndTerminalFrameBothWays) {
    const struct {
        std::uint8_t lineControl;
        tcflag_t frame;
    } cases[] = {
        {0x03, CS8},
        {0x07, CS8 | CSTOPB},
        {0x04, CS5 | CSTOPB},  // sent as 1.5 stop bits by a 16550 behind the driver too
        {0x01, CS6},
        {0x1A, CS7 | PARENB},
        {0x0A, CS7 | PARENB | PARODD},
        {0x3B, CS8 | PARENB | CMSPAR},
        {0x2B, CS8 | PARENB | PARODD | CMSPAR},
    };
    for (const auto& c : cases) {
        // Without the cast the byte would print as a character.
        SCOPED_TRACE(static_cast<int>(c.lineControl));
        EXPECT_EQ(TerminalFrameOf(c.lineControl), c.frame);
        EXPECT_EQ(LineControlOfTerminalFrame(c.frame), c.lineControl);
    }
    // Kept out of the table because it cannot make the round trip: CS8 comes back as 0x03.
    EXPECT_EQ(TerminalFrameOf(0xC3), static_cast<tcflag_t>(CS8)) << "latch and break are no frame";
    EXPECT_EQ(LineControlOfTerminalFrame(CS8 | CREAD | CLOCAL | HUPCL), 0x03)
        << "other c_cflag bits are no frame";
}

}  // namespace
}  // namespace zebbo
