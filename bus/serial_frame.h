// The arithmetic of a serial character as a 16550 frames it, in one place for the direct
// backend's timing, the driver backend, the simulated controller and the simulated adapter.
//
// A character is a start bit, 5 to 8 data bits, a parity bit when parity is on, and its stop
// bits: one, or with the line control's stop-bit flag two, except with 5-bit words, where the
// 16550 sends one and a half. Times are counted in half bits so that the half stop bit is
// exact. The bit clock is 115200 Hz divided by the divisor latch; a latch of 0 divides by
// 65536.
//
// The terminal side (termios) names the same frame with CSIZE, CSTOPB, PARENB, PARODD and
// CMSPAR, and the rates with speed_t; a 16550 behind the kernel's driver sends 1.5 stop bits
// for CS5 with CSTOPB, as it does for the same line control written directly.
#pragma once

#include <termios.h>

#include <cstdint>

namespace zebbo {

// What a divisor latch value divides the 115200 Hz bit clock by: the value, 65536 for 0.
std::int64_t DivisorOfLatch(std::uint16_t latch);
// The bit rate of a latch value in whole bits per second (rounded down): 9600 for 12.
std::int64_t RateOfLatch(std::uint16_t latch);
// The latch value whose rate is nearest to baud (> 0): 12 for 9600, 1 for any rate above
// 115200, 0 (65536) for rates too slow for the latch.
std::uint16_t LatchForRate(std::int64_t baud);

// Data bits of a line control value: 5 + its word length field.
int DataBitsOf(std::uint8_t lineControl);
bool ParityOn(std::uint8_t lineControl);
// The stop bits in half bits: 2, or with the stop-bit flag 4, or 3 with 5-bit words.
int StopHalfBitsOf(std::uint8_t lineControl);
// The whole character in half bits: start, data, parity and stop bits.
int CharacterHalfBitsOf(std::uint8_t lineControl);
// The time of a number of half bits at a latch value, in nanoseconds (rounded down).
std::int64_t HalfBitsNs(std::int64_t halfBits, std::uint16_t latch);
// One character's time at a line control and latch value, in nanoseconds (rounded down).
std::int64_t CharacterNs(std::uint8_t lineControl, std::uint16_t latch);

// The standard terminal speed nearest to a bit rate (the first of two as near), and back:
// the bit rate of a speed, 0 for one not in the table (B0 among them).
speed_t NearestTerminalSpeed(std::int64_t baud);
std::int64_t RateOfTerminalSpeed(speed_t speed);
// A line control's word length, stop bits and parity as c_cflag bits (within
// CSIZE | CSTOPB | PARENB | PARODD | CMSPAR), and those bits back as a line control value
// (divisor latch and break off).
tcflag_t TerminalFrameOf(std::uint8_t lineControl);
std::uint8_t LineControlOfTerminalFrame(tcflag_t cflag);

}  // namespace zebbo
