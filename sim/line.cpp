#include "sim/line.h"

#include <algorithm>

#include "bus/uart_registers.h"
#include "sim/one_wire_bus.h"

namespace zebbo::sim {
namespace {

// Half a bit at this divisor, in ns. Counting in half bits keeps 1.5 stop bits exact.
std::int64_t HalfBits(std::int64_t halves, std::int64_t divisor) {
    return halves * divisor * 1'000'000'000 / (2 * kBaseClockHz);
}

std::int64_t DivisorOf(std::uint16_t latch) {
    return latch == 0 ? 65536 : latch;  // a divisor of 0 divides by 65536
}

int DataBitsOf(std::uint8_t lineControl) {
    return 5 + (lineControl & kLcrWordLength);
}

int StopHalfBitsOf(std::uint8_t lineControl) {
    if ((lineControl & kLcrTwoStop) == 0) return 2;
    return DataBitsOf(lineControl) == 5 ? 3 : 4;  // 1.5 stop bits with 5-bit words
}

}  // namespace

bool Waveform::ParityBit(int ones) const {
    if (lineControl & kLcrStickParity) return (lineControl & kLcrEvenParity) == 0;
    if (lineControl & kLcrEvenParity) return (ones % 2) != 0;
    return (ones % 2) == 0;
}

Waveform Waveform::Shape(std::uint8_t value, std::uint8_t lineControl, std::uint16_t divisor) {
    Waveform w;
    w.value = value;
    w.lineControl = lineControl;
    w.dataBits = DataBitsOf(lineControl);
    w.parity = (lineControl & kLcrParity) != 0;
    const std::int64_t d = DivisorOf(divisor);
    w.bitTime = HalfBits(2, d);
    const bool forcedLow = (lineControl & kLcrBreak) != 0;
    int n = 0;
    int ones = 0;
    std::int64_t t = 0;
    auto add = [&](bool high) {
        w.bits[n++] = {t, t + w.bitTime, high && !forcedLow};
        t += w.bitTime;
    };
    add(false);  // start bit
    for (int b = 0; b < w.dataBits; ++b) {
        const bool bit = ((value >> b) & 1) != 0;
        ones += bit;
        add(bit);
    }
    if (w.parity) add(w.ParityBit(ones));
    const std::int64_t stopFrom = t;
    add(true);  // first stop bit
    w.count = n;
    w.end = stopFrom + HalfBits(StopHalfBitsOf(lineControl), d);
    return w;
}

void Waveform::Retime(std::int64_t at, std::uint8_t newLineControl, std::uint16_t divisor) {
    const std::int64_t d = DivisorOf(divisor);
    const std::int64_t newBit = HalfBits(2, d);
    const std::int64_t newStop = HalfBits(StopHalfBitsOf(newLineControl), d);
    int k = 0;
    while (k < count && bits[k].from < at) ++k;
    if (k >= count) {
        // In the stop time: what is left of it runs at the new setting.
        const Bit& stop = bits[count - 1];
        const std::int64_t whole = std::max<std::int64_t>(end - stop.from, 1);
        const std::int64_t done = std::clamp<std::int64_t>(at - stop.from, 0, whole);
        end = at + (whole - done) * newStop / whole;
        lineControl = newLineControl;
        bitTime = newBit;
        return;
    }
    lineControl = newLineControl;
    dataBits = DataBitsOf(newLineControl);
    parity = (newLineControl & kLcrParity) != 0;
    bitTime = newBit;
    const bool forcedLow = (newLineControl & kLcrBreak) != 0;
    int ones = 0;
    for (int b = 0; b < dataBits; ++b) ones += (value >> b) & 1;
    std::int64_t t = k > 0 ? bits[k - 1].to : 0;
    int n = k;
    for (int j = k;; ++j) {
        bool high;
        bool stop = false;
        if (j == 0) {
            high = false;
        } else if (j < 1 + dataBits) {
            high = ((value >> (j - 1)) & 1) != 0;
        } else if (parity && j == 1 + dataBits) {
            high = ParityBit(ones);
        } else {
            high = true;
            stop = true;
        }
        bits[n++] = {t, t + newBit, high && !forcedLow};
        if (stop) {
            end = t + newStop;
            break;
        }
        t += newBit;
    }
    count = n;
}

std::int64_t Waveform::Middle(int k) const {
    return bits[k].from + (bits[k].to - bits[k].from) / 2;
}

LineEcho AdapterLine::Carry(const Waveform& w, std::int64_t t0, bool powered) {
    LineEcho echo;
    ++bus_.counters.characters;
    if (!powered || bus_.FaultOn(Fault::NoEcho)) {
        PowerOff();  // an unpowered (or unplugged) adapter leaves the devices unpowered too
        return echo;
    }
    const bool answered = bus_.Drive(w, t0);
    if (!bus_.ShortedToGround()) waitingForMark_ = false;
    if (answered) Receive(w, t0, &echo);
    return echo;
}

void AdapterLine::PowerOff() {
    bus_.AllIdle();
}

void AdapterLine::Receive(const Waveform& w, std::int64_t t0, LineEcho* echo) {
    if (waitingForMark_) return;
    const int stop = w.count - 1;
    // The first character is sampled in the middle of each bit as sent; after a framing error
    // the receiver takes the low stop bit for the next start bit and samples on at the rate in
    // force. The bound only guards against a line that never settles.
    std::int64_t start = 0;
    for (int chars = 0; chars < 4; ++chars) {
        auto middle = [&](int k) {
            return chars == 0 ? w.Middle(k) : start + (2 * k + 1) * w.bitTime / 2;
        };
        if (bus_.High(middle(0))) return;  // a glitch, not a start bit
        std::uint8_t value = 0;
        bool allLow = true;
        int ones = 0;
        for (int b = 0; b < w.dataBits; ++b) {
            const bool high = bus_.High(middle(1 + b));
            if (high) value = static_cast<std::uint8_t>(value | (1u << b));
            allLow = allLow && !high;
            ones += high;
        }
        std::uint8_t errors = 0;
        if (w.parity) {
            const bool high = bus_.High(middle(1 + w.dataBits));
            allLow = allLow && !high;
            if (high != w.ParityBit(ones)) errors |= kLsrParityError;
        }
        const std::int64_t stopMiddle = middle(stop);
        const bool stopHigh = bus_.High(stopMiddle);
        if (!stopHigh) errors |= kLsrFramingError;
        if (allLow && !stopHigh) {
            errors |= kLsrBreak;
            value = 0;
        }
        echo->received.push_back({t0 + stopMiddle, value, errors});
        if (stopHigh) return;
        if (errors & kLsrBreak) {
            // After a break the receiver waits for the line to rise before it looks for a
            // start bit again.
            if (bus_.ShortedToGround()) waitingForMark_ = true;
            return;
        }
        start = stopMiddle - w.bitTime / 2;
    }
}

}  // namespace zebbo::sim
