// The serial line between a controller and the passive 1-Wire adapter: the waveform a
// character makes on the transmit line, and what comes back to the receiver once the bus has
// done its part. One call, AdapterLine::Carry, joins the controller to the bus.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace zebbo::sim {

class OneWireBus;

// One character on the transmit line, from its start bit's falling edge (time 0). The bits
// after a change of rate or line control follow the new setting, as a real controller's bit
// clock and shift register do.
struct Waveform {
    struct Bit {
        std::int64_t from;  // ns from the start bit's falling edge
        std::int64_t to;
        bool high;
    };
    std::uint8_t value = 0;
    std::uint8_t lineControl = 0;
    std::int64_t bitTime = 0;  // at the rate in force at the end
    int dataBits = 8;
    bool parity = false;
    std::array<Bit, 13> bits{};  // start, data, parity, first stop bit
    int count = 0;               // entries used in bits
    std::int64_t end = 0;        // end of the last stop bit

    // The shape of value at this line control and divisor latch.
    static Waveform Shape(std::uint8_t value, std::uint8_t lineControl, std::uint16_t divisor);
    // The rest of the character after time `at` follows the new line control and divisor; the
    // bit on the line at that moment finishes at the old rate.
    void Retime(std::int64_t at, std::uint8_t newLineControl, std::uint16_t divisor);
    bool ParityBit(int ones) const;
    // The receiver samples every bit in its middle; data ready rises in the middle of the first
    // stop bit, while the rest of the stop time is still on the line.
    std::int64_t Middle(int k) const;
    std::int64_t StopMiddle() const { return Middle(count - 1); }
};

// A character as the receiver took it: when it became readable, its value and the line status
// error bits it brings.
struct Received {
    std::int64_t time;
    std::uint8_t value;
    std::uint8_t errors;
};

// What the bus did to one character: the characters the receiver took from the line.
struct LineEcho {
    std::vector<Received> received;
};

// The adapter on COM1: powered by DTR and RTS, it joins the transmit line to the bus and the
// bus back to the receiver, so the echo is the wired-AND of the character and what the bus
// drives.
class AdapterLine {
  public:
    explicit AdapterLine(OneWireBus& bus) : bus_(bus) {}

    // Puts the character w, started at absolute time t0, on the line; powered says whether
    // DTR and RTS power the adapter. Returns what the receiver took from the line.
    LineEcho Carry(const Waveform& w, std::int64_t t0, bool powered);

    // The adapter lost power: every device loses its state.
    void PowerOff();

  private:
    void Receive(const Waveform& w, std::int64_t t0, LineEcho* echo);

    OneWireBus& bus_;
    bool waitingForMark_ = false;  // the receiver saw a break and waits for the line to rise
};

}  // namespace zebbo::sim
