// The register file of an 8250/16550 serial controller: offsets from the controller's base
// address and the bits of each register. The bus layer, the simulated controller and the
// tests all use these names, so a register is called the same everywhere.
#pragma once

#include <cstdint>

namespace zebbo {

// Offsets. Offsets 0 and 1 reach the divisor latch while the line control's divisor latch
// access bit is set.
inline constexpr std::uint16_t kRegData = 0;             // receive buffer / transmit holding
inline constexpr std::uint16_t kRegDivisorLow = 0;       // with divisor latch access
inline constexpr std::uint16_t kRegInterruptEnable = 1;  //
inline constexpr std::uint16_t kRegDivisorHigh = 1;      // with divisor latch access
inline constexpr std::uint16_t kRegInterruptId = 2;      // read
inline constexpr std::uint16_t kRegFifoControl = 2;      // write
inline constexpr std::uint16_t kRegLineControl = 3;
inline constexpr std::uint16_t kRegModemControl = 4;
inline constexpr std::uint16_t kRegLineStatus = 5;
inline constexpr std::uint16_t kRegModemStatus = 6;
inline constexpr std::uint16_t kRegScratch = 7;
inline constexpr std::uint16_t kRegisterCount = 8;  // a controller decodes eight addresses

// The controller's bit clock: 115200 baud divided by the divisor.
inline constexpr std::int64_t kBaseClockHz = 115200;

// Interrupt enable.
inline constexpr std::uint8_t kIerReceivedData = 0x01;
inline constexpr std::uint8_t kIerHoldingEmpty = 0x02;
inline constexpr std::uint8_t kIerLineStatus = 0x04;
inline constexpr std::uint8_t kIerModemStatus = 0x08;

// Interrupt identification: the pending source with the highest priority in bits 1..3.
inline constexpr std::uint8_t kIirNonePending = 0x01;
inline constexpr std::uint8_t kIirModemStatus = 0x00;
inline constexpr std::uint8_t kIirHoldingEmpty = 0x02;
inline constexpr std::uint8_t kIirReceivedData = 0x04;
inline constexpr std::uint8_t kIirLineStatus = 0x06;
inline constexpr std::uint8_t kIirFifosOn = 0xC0;

// FIFO control.
inline constexpr std::uint8_t kFcrEnable = 0x01;
inline constexpr std::uint8_t kFcrClearReceiver = 0x02;
inline constexpr std::uint8_t kFcrClearTransmitter = 0x04;

// Line control.
inline constexpr std::uint8_t kLcrWordLength = 0x03;  // 5 + this many data bits
inline constexpr std::uint8_t kLcrTwoStop = 0x04;
inline constexpr std::uint8_t kLcrParity = 0x08;
inline constexpr std::uint8_t kLcrEvenParity = 0x10;
inline constexpr std::uint8_t kLcrStickParity = 0x20;
inline constexpr std::uint8_t kLcrBreak = 0x40;
inline constexpr std::uint8_t kLcrDivisorLatch = 0x80;

// Modem control.
inline constexpr std::uint8_t kMcrDtr = 0x01;
inline constexpr std::uint8_t kMcrRts = 0x02;
inline constexpr std::uint8_t kMcrOut1 = 0x04;
inline constexpr std::uint8_t kMcrOut2 = 0x08;
inline constexpr std::uint8_t kMcrLoop = 0x10;

// Line status.
inline constexpr std::uint8_t kLsrDataReady = 0x01;
inline constexpr std::uint8_t kLsrOverrun = 0x02;
inline constexpr std::uint8_t kLsrParityError = 0x04;
inline constexpr std::uint8_t kLsrFramingError = 0x08;
inline constexpr std::uint8_t kLsrBreak = 0x10;
inline constexpr std::uint8_t kLsrHoldingEmpty = 0x20;
inline constexpr std::uint8_t kLsrTransmitterEmpty = 0x40;
inline constexpr std::uint8_t kLsrFifoError = 0x80;
inline constexpr std::uint8_t kLsrTransmitterIdle = kLsrHoldingEmpty | kLsrTransmitterEmpty;
inline constexpr std::uint8_t kLsrEchoDisturbed = kLsrFramingError | kLsrBreak;

// Modem status: the handshake inputs in bits 4..7, their changes since the last read in 0..3.
inline constexpr std::uint8_t kMsrDeltaCts = 0x01;
inline constexpr std::uint8_t kMsrDeltaDsr = 0x02;
inline constexpr std::uint8_t kMsrTrailingRing = 0x04;
inline constexpr std::uint8_t kMsrDeltaDcd = 0x08;
inline constexpr std::uint8_t kMsrCts = 0x10;
inline constexpr std::uint8_t kMsrDsr = 0x20;
inline constexpr std::uint8_t kMsrRing = 0x40;
inline constexpr std::uint8_t kMsrDcd = 0x80;

}  // namespace zebbo
