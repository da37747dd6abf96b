// One 16550 serial controller: its register file (divisor latch, line and modem control,
// interrupt enable and identification, FIFO control, line and modem status, scratch), its
// transmitter and its receiver, wired to a serial link (sim/serial_link.h) or to nothing.
//
// Evaluated lazily: every register access first brings the controller, and the link behind
// it, up to the access's time, running their events in time order; nothing after that time
// is decided before the access could change it.
//
// The transmitter shifts a character out bit by bit on its baud clock. Writing a divisor
// latch reloads the baud counter at once (as the 16550 does), so the bit on the line at that
// moment finishes its remaining clock ticks at the new rate, and every later bit runs at it; a
// change of line control shapes the bits that follow the one on the line (word length,
// parity, stop bits) and sets or clears a break at once.
//
// The receiver watches its input for a falling edge, idle or not: a character may begin at any
// moment, also between the characters the transmitter sends (a device's presence pulse on a
// quiet bus). It takes the middle of the start bit half a bit after the edge and drops the
// start if the line is high again there (a glitch). It samples each data bit, the parity bit
// and the first stop bit one bit apart; "data ready" rises at that stop-bit sample, while the
// transmitter may still be sending its own stop bits. A low stop bit is a framing error, and
// the receiver then takes that low for the next start bit and samples on from there; a
// character whose every sample is low is a break (0x00, framing error and break), after
// which the receiver waits for the line to go high before it looks for a start bit again.
//
// How it departs from a bare 8250 and where it follows a 16550:
// - The power-on state is not a working one: 5-bit words, divisor 0xFFFF, adapter unpowered,
//   FIFO off; a program has to write every register it relies on.
// - With the FIFO on (FIFO control bit 0) the receiver holds 16 characters and the
//   transmitter 16; with it off, one each. A character that finds the receiver full sets
//   overrun: without the FIFO it replaces the unread one, with the FIFO it is lost.
//
// Where the model departs from the 16550's data sheet:
// - The receiver takes a falling edge at the moment it happens; a real one sees it at its next
//   16x-clock tick, up to a sixteenth of a bit later. The transmitter likewise starts a
//   character at the write, not at its next tick.
// - Interrupts are not raised: only the identification register answers, with the highest
//   pending source among line status, received data and holding register empty (no modem
//   status source, no FIFO trigger levels and no character time-out).
// - No DMA modes, no FIFO trigger levels, no auto flow control; the modem status register
//   reads the loop-back outputs in loop-back and 0 otherwise (the adapter drives no handshake
//   line), and shows no delta bits.
// - Parity errors are checked but the program never sets parity; stick parity is modelled as
//   the data sheet gives it.
#pragma once

#include <cstdint>
#include <deque>

#include "sim/serial_link.h"

namespace zebbo::sim {

// A character as the receiver took it: when it became readable, its value and the line status
// error bits it brings.
struct Received {
    std::int64_t time;
    std::uint8_t value;
    std::uint8_t errors;
};

class SimulatedUart {
  public:
    // link: what the pins are wired to; nullptr where nothing is connected, so characters go
    // nowhere and the receive line idles.
    explicit SimulatedUart(SerialLink* link = nullptr) : link_(link) {}

    std::uint8_t Read(int offset, std::int64_t now);
    void Write(int offset, std::uint8_t value, std::int64_t now);
    // Brings the controller and its link up to time now.
    void Advance(std::int64_t now);
    // The earliest time anything the line status shows may change by itself (a character
    // ends or arrives, or an event on the link may start one); kForever when nothing will.
    std::int64_t NextChange();
    // A character is on the transmit line or waits for it, or the receiver is taking one in.
    bool CharacterUnderWay() const {
        return tx_.busy || !transmit_.empty() || rx_.state == Listening::InCharacter;
    }
    // Line status reads since the latest other access.
    int StatusReads() const { return statusReads_; }
    // The line status a read would give now, without clearing anything, and the one the latest
    // line status read gave.
    std::uint8_t PeekLineStatus() const;
    std::uint8_t LastLineStatus() const { return lastStatus_; }
    bool FifoOn() const { return fifoOn_; }

  private:
    // ----- transmitter -----
    struct Shifting {
        bool busy = false;
        std::uint8_t value = 0;
        int element = 0;  // 0 start bit, 1.. data bits, then parity, then the stop bits
        bool stop = false;
        bool high = true;
        std::int64_t from = 0;
        std::int64_t to = 0;
    };
    void Start(std::uint8_t value, std::int64_t t);
    void BeginElement(int element, std::int64_t t);
    void StepTransmitter(std::int64_t t);
    std::int64_t TransmitterEnd() const;
    CharacterShape Shape(std::uint8_t value) const;
    // Puts the transmitter's level on the pin (or the internal loop) and follows the receive
    // line.
    void UpdateOutput(std::int64_t t);

    // ----- receiver -----
    enum class Listening { ForStart, InCharacter, ForMark };
    struct Receiving {
        Listening state = Listening::ForStart;
        std::int64_t nextSample = 0;
        int index = 0;  // 0 the start bit's middle, 1.. data bits, then parity, then stop
        std::uint8_t value = 0;
        int ones = 0;
        bool allLow = true;
        std::uint8_t errors = 0;
    };
    void FollowReceiveLine(std::int64_t t);
    void BeginCharacter(std::int64_t middleOfStart);
    void SampleReceiver(std::int64_t t);
    std::int64_t ReceiverEnd() const;
    void Deliver(const Received& r);

    // A change of divisor or line control at `now`: the bits on the line finish their ticks at
    // the new rate.
    void Retime(std::int64_t now, std::uint8_t oldLineControl, std::uint16_t oldDivisor);
    std::int64_t BitTime() const;
    std::size_t Depth() const { return fifoOn_ ? 16 : 1; }
    bool Loop() const;

    SerialLink* link_;
    std::uint8_t ier_ = 0;
    std::uint8_t lcr_ = 0x00;
    std::uint8_t mcr_ = 0x00;
    std::uint8_t scratch_ = 0;
    std::uint16_t divisor_ = 0xFFFF;
    bool fifoOn_ = false;
    std::uint8_t rbr_ = 0;
    std::uint8_t errors_ = 0;  // line status error bits, latched until read
    std::deque<std::uint8_t> transmit_;
    Shifting tx_;
    bool pinHigh_ = true;   // the transmit pin
    bool loopHigh_ = true;  // the transmitter's own output, as loop-back feeds it back
    bool rxHigh_ = true;    // the receive line as the receiver last saw it
    Receiving rx_;
    std::deque<Received> receive_;
    int statusReads_ = 0;
    std::uint8_t lastStatus_ = 0;
};

}  // namespace zebbo::sim
