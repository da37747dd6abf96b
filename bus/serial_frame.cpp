/*
 * Converts between three descriptions of a serial line: divisor latch and line control bytes,
 * times in nanoseconds, and termios flags and speeds. Character times build up from data, parity
 * and stop bits counted in half bits, which HalfBitsNs then scales by the divisor. The functions
 * keep no state and touch no hardware, so they may be called in any order.
 */
#include "bus/serial_frame.h"

#include <cstdlib>

#include "bus/uart_registers.h"

namespace zebbo {
namespace {

struct TerminalRate {
    std::int64_t baud;
    speed_t speed;
};
// Fastest first, and the order matters: NearestTerminalSpeed replaces its choice only for a
// strictly smaller difference, so 14400, which is 4800 from both neighbours, gives B19200.
constexpr TerminalRate kTerminalRates[] = {
    {115200, B115200}, {57600, B57600}, {38400, B38400}, {19200, B19200}, {9600, B9600},
    {4800, B4800},     {2400, B2400},   {1800, B1800},   {1200, B1200},   {600, B600},
    {300, B300},       {200, B200},     {150, B150},     {134, B134},     {110, B110},
    {75, B75},         {50, B50},
};

constexpr std::int64_t kLargestDivisor = 65536;  // a latch of 0

}  // namespace

std::int64_t DivisorOfLatch(std::uint16_t latch) {
    return latch == 0 ? kLargestDivisor : latch;
}

std::int64_t RateOfLatch(std::uint16_t latch) {
    return kBaseClockHz / DivisorOfLatch(latch);
}

std::uint16_t LatchForRate(std::int64_t baud) {
    if (baud <= 0) return 0;
    // Adding half of baud rounds the quotient to nearest: 38400 gives 134400 / 38400 = 3.
    const std::int64_t divisor = (kBaseClockHz + baud / 2) / baud;
    if (divisor < 1) return 1;
    // 65536 does not fit in 16 bits, so it and anything larger become latch 0.
    if (divisor >= kLargestDivisor) return 0;
    return static_cast<std::uint16_t>(divisor);
}

int DataBitsOf(std::uint8_t lineControl) {
    return 5 + (lineControl & kLcrWordLength);
}

bool ParityOn(std::uint8_t lineControl) {
    return (lineControl & kLcrParity) != 0;
}

int StopHalfBitsOf(std::uint8_t lineControl) {
    if ((lineControl & kLcrTwoStop) == 0) return 2;
    return DataBitsOf(lineControl) == 5 ? 3 : 4;
}

int CharacterHalfBitsOf(std::uint8_t lineControl) {
    // Line control 0x07 gives 2 * (1 + 8 + 0) + 4 = 22 half bits.
    return 2 * (1 + DataBitsOf(lineControl) + (ParityOn(lineControl) ? 1 : 0)) +
           StopHalfBitsOf(lineControl);
}

std::int64_t HalfBitsNs(std::int64_t halfBits, std::uint16_t latch) {
    // Multiplying before the one division keeps the rounding loss under a nanosecond: 22 half bits
    // at latch 1 give 95486. A 24 half bit character at latch 0 still fits easily in 64 bits.
    return halfBits * DivisorOfLatch(latch) * 1'000'000'000 / (2 * kBaseClockHz);
}

std::int64_t CharacterNs(std::uint8_t lineControl, std::uint16_t latch) {
    return HalfBitsNs(CharacterHalfBitsOf(lineControl), latch);
}

speed_t NearestTerminalSpeed(std::int64_t baud) {
    const TerminalRate* best = &kTerminalRates[0];
    for (const TerminalRate& r : kTerminalRates)
        if (std::llabs(r.baud - baud) < std::llabs(best->baud - baud)) best = &r;
    return best->speed;
}

std::int64_t RateOfTerminalSpeed(speed_t speed) {
    for (const TerminalRate& r : kTerminalRates)
        if (r.speed == speed) return r.baud;
    return 0;
}

tcflag_t TerminalFrameOf(std::uint8_t lineControl) {
    static constexpr tcflag_t kSizes[] = {CS5, CS6, CS7, CS8};
    tcflag_t frame = kSizes[lineControl & kLcrWordLength];
    if (lineControl & kLcrTwoStop) frame |= CSTOPB;
    if (lineControl & kLcrParity) {
        frame |= PARENB;
        // The 16550 flags even parity where termios flags odd, so the sense is inverted. With
        // stick parity the same bit selects mark (PARODD set) or space.
        if ((lineControl & kLcrEvenParity) == 0) frame |= PARODD;
        if (lineControl & kLcrStickParity) frame |= CMSPAR;
    }
    return frame;
}

std::uint8_t LineControlOfTerminalFrame(tcflag_t cflag) {
    std::uint8_t lineControl = 0;
    switch (cflag & CSIZE) {
        case CS5:
            break;
        case CS6:
            lineControl = 1;
            break;
        case CS7:
            lineControl = 2;
            break;
        default:
            lineControl = 3;
            break;
    }
    if (cflag & CSTOPB) lineControl |= kLcrTwoStop;
    if (cflag & PARENB) {
        lineControl |= kLcrParity;
        if ((cflag & PARODD) == 0) lineControl |= kLcrEvenParity;
        if (cflag & CMSPAR) lineControl |= kLcrStickParity;
    }
    return lineControl;
}

}  // namespace zebbo
