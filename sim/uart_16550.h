// One 16550 serial controller as its register file: divisor latch, line and modem control,
// interrupt enable and identification, FIFO control, line and modem status, scratch. Its
// transmitter hands each character to the line it is wired to (sim/line.h) and its receiver
// takes what comes back.
//
// Evaluated lazily: every register access first brings the controller up to the access's
// time, then performs the access. What the line does to a character is worked out when the
// receiver would have it, in the middle of its first stop bit, so a change of rate or line
// control made while the character is on the line still shapes its remaining bits.
//
// How it departs from a bare 8250 and where it follows a 16550:
// - The power-on state is not a working one: 5-bit words, divisor 0xFFFF, adapter unpowered,
//   FIFO off; a program has to write every register it relies on.
// - "Data ready" rises in the middle of the first stop bit, while "transmitter empty" still
//   waits for the end of the last stop bit.
// - With the FIFO on (FIFO control bit 0) the receiver holds 16 characters and the
//   transmitter 16; with it off, one each. A character that finds the receiver full sets
//   overrun: without the FIFO it replaces the unread one, with the FIFO it is lost.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>

#include "sim/line.h"

namespace zebbo::sim {

class SimulatedUart {
  public:
    // line: the adapter wired to this controller; nullptr where nothing is connected, so
    // characters go nowhere.
    explicit SimulatedUart(AdapterLine* line = nullptr) : line_(line) {}

    std::uint8_t Read(int offset, std::int64_t now);
    void Write(int offset, std::uint8_t value, std::int64_t now);
    // Brings the controller up to time now.
    void Advance(std::int64_t now);
    // The next time its status changes by itself; kForever when it will not.
    std::int64_t NextChange() const;
    // Line status reads since the latest other access.
    int StatusReads() const { return statusReads_; }
    // The line status a read would give now, without clearing anything, and the one the latest
    // line status read gave.
    std::uint8_t PeekLineStatus() const;
    std::uint8_t LastLineStatus() const { return lastStatus_; }
    bool FifoOn() const { return fifoOn_; }

  private:
    struct OnLine {
        Waveform w;
        std::int64_t t0 = 0;
        bool answered = false;  // the line has worked out its echo
    };
    void Start(std::uint8_t value, std::int64_t t0);
    void Retime(std::int64_t now);
    void Deliver(const Received& r);
    std::size_t Depth() const { return fifoOn_ ? 16 : 1; }

    AdapterLine* line_;
    std::uint8_t ier_ = 0;
    std::uint8_t lcr_ = 0x00;
    std::uint8_t mcr_ = 0x00;
    std::uint8_t scratch_ = 0;
    std::uint16_t divisor_ = 0xFFFF;
    bool fifoOn_ = false;
    std::uint8_t rbr_ = 0;
    std::uint8_t errors_ = 0;  // line status error bits, latched until read
    std::deque<std::uint8_t> transmit_;
    std::optional<OnLine> onLine_;
    std::deque<Received> arriving_;
    std::deque<Received> receive_;
    int statusReads_ = 0;
    std::uint8_t lastStatus_ = 0;
};

}  // namespace zebbo::sim
