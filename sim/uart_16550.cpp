/*
 * Plays a 16550's transmitter, receiver and registers as a chain of timed events. Read and Write
 * first call Advance, which keeps running the earliest due event among the transmitter's next
 * element, the link's next event and the receiver's next sample, and then act on the state this
 * leaves. Levels pass through UpdateOutput to the link or the loop, and FollowReceiveLine turns
 * the resulting edges into receiver starts, whose samples end in Deliver and the receive queue.
 * Times must not run backwards between calls, since an event once run is not undone.
 */
#include "sim/uart_16550.h"

#include <algorithm>

#include "bus/serial_frame.h"
#include "bus/uart_registers.h"

namespace zebbo::sim {
namespace {

// These bits stay in errors_ until a line status read clears them. The other status bits are
// worked out afresh from the queues and the transmitter, so clearing this mask cannot lose them.
constexpr std::uint8_t kLsrClearOnRead =
    kLsrOverrun | kLsrParityError | kLsrFramingError | kLsrBreak;

// The index of the first stop bit: start bit, data bits, parity bit.
int StopIndexOf(std::uint8_t lineControl) {
    return 1 + DataBitsOf(lineControl) + (ParityOn(lineControl) ? 1 : 0);
}

// Callers come here only for the element between the last data bit and the stop bit, so parity is
// on. Stick parity ignores the data. Otherwise 0x41 in eight bits, with two ones, gets 0 for even
// parity and 1 for odd.
bool ParityBitOf(std::uint8_t lineControl, int ones) {
    if (lineControl & kLcrStickParity) return (lineControl & kLcrEvenParity) == 0;
    if (lineControl & kLcrEvenParity) return (ones % 2) != 0;
    return (ones % 2) == 0;
}

// Bits above the word length do not count, as they are never sent: 0xE1 in a 5-bit word has one 1,
// not four.
int OnesOf(std::uint8_t value, std::uint8_t lineControl) {
    int ones = 0;
    for (int b = 0; b < DataBitsOf(lineControl); ++b) ones += (value >> b) & 1;
    return ones;
}

// The length of one element of a character: a bit, or the whole stop time.
std::int64_t ElementLength(bool stop, std::uint8_t lineControl, std::uint16_t divisor) {
    // Counting in half bits keeps a stop time of one and a half bits a whole number.
    return HalfBitsNs(stop ? StopHalfBitsOf(lineControl) : 2, divisor);
}

}  // namespace

std::int64_t SimulatedUart::BitTime() const {
    return HalfBitsNs(2, divisor_);
}

bool SimulatedUart::Loop() const {
    return (mcr_ & kMcrLoop) != 0;
}

// ----- transmitter -----

void SimulatedUart::BeginElement(int element, std::int64_t t) {
    const int stopIndex = StopIndexOf(lcr_);
    // The line control may have changed since the last element. If 8N1 (stop at index 9) becomes
    // 5N1 (stop at 6) during element 7, the next element, 8, is held to 6 and the character goes
    // straight to its stop bit.
    tx_.element = std::min(element, stopIndex);
    tx_.stop = tx_.element == stopIndex;
    if (tx_.element == 0)
        tx_.high = false;
    else if (tx_.stop)
        tx_.high = true;
    else if (tx_.element <= DataBitsOf(lcr_))
        tx_.high = ((tx_.value >> (tx_.element - 1)) & 1) != 0;
    else
        tx_.high = ParityBitOf(lcr_, OnesOf(tx_.value, lcr_));
    tx_.from = t;
    tx_.to = t + ElementLength(tx_.stop, lcr_, divisor_);
}

void SimulatedUart::Start(std::uint8_t value, std::int64_t t) {
    // At once, not at the next tick of the baud clock.
    tx_.busy = true;
    tx_.value = value;
    BeginElement(0, t);
    // The link learns the character's shape before UpdateOutput gives it the falling edge of the
    // start bit. In loop-back nothing leaves on the pin, so the link is not told.
    if (link_ && !Loop()) link_->CharacterStarted(t, Shape(value));
    UpdateOutput(t);
}

void SimulatedUart::StepTransmitter(std::int64_t t) {
    if (!tx_.stop) {
        BeginElement(tx_.element + 1, t);
        UpdateOutput(t);
        return;
    }
    // The stop time is over. A waiting character starts at this same moment, so queued characters
    // go out back to back.
    tx_.busy = false;
    if (!transmit_.empty()) {
        const std::uint8_t next = transmit_.front();
        transmit_.pop_front();
        Start(next, t);
        return;
    }
    UpdateOutput(t);
}

std::int64_t SimulatedUart::TransmitterEnd() const {
    if (!tx_.busy) return kForever;
    std::int64_t end = tx_.to;
    // Adds the elements still to come after the current one, at the present settings. In the start
    // bit of an 8N1 character that is eight data bits and the stop bit. Characters waiting in the
    // queue are not counted.
    for (int e = tx_.element + 1; !tx_.stop && e <= StopIndexOf(lcr_); ++e)
        end += ElementLength(e == StopIndexOf(lcr_), lcr_, divisor_);
    return end;
}

CharacterShape SimulatedUart::Shape(std::uint8_t value) const {
    CharacterShape s;
    s.bitTime = BitTime();
    const int stopIndex = StopIndexOf(lcr_);
    std::int64_t run = 0;
    // Tracks the longest unbroken low, start bit included. In 8N1, 0xFF gives one bit time, 0xF0
    // gives five and 0x00 gives nine.
    for (int e = 0; e < stopIndex; ++e) {
        bool high;
        if (e == 0)
            high = false;
        else if (e <= DataBitsOf(lcr_))
            high = ((value >> (e - 1)) & 1) != 0;
        else
            high = ParityBitOf(lcr_, OnesOf(value, lcr_));
        run = high && (lcr_ & kLcrBreak) == 0 ? 0 : run + s.bitTime;
        s.longestLow = std::max(s.longestLow, run);
    }
    // Offsets from the start edge: in 8N1 the last bit before the stop begins at 8 bit times, the
    // middle of the stop is at 9.5 and the end at 10.
    s.lastDataBitStart = (stopIndex - 1) * s.bitTime;
    s.stopMiddle = stopIndex * s.bitTime + s.bitTime / 2;
    s.end = stopIndex * s.bitTime + HalfBitsNs(StopHalfBitsOf(lcr_), divisor_);
    if (lcr_ & kLcrBreak) s.longestLow = s.end;
    return s;
}

void SimulatedUart::UpdateOutput(std::int64_t t) {
    // An idle transmitter rests high, but a break holds the level low whether or not a character
    // is being shifted.
    const bool level = (!tx_.busy || tx_.high) && (lcr_ & kLcrBreak) == 0;
    loopHigh_ = level;
    // In loop-back the transmit pin idles at mark; the character goes to the receiver alone.
    const bool pin = Loop() || level;
    if (pin != pinHigh_) {
        pinHigh_ = pin;
        if (link_) link_->Transmit(t, pin);
    }
    // Needed even when the pin did not move: in loop-back only loopHigh_ changes, and a switch of
    // loop-back changes which line the receiver hears.
    FollowReceiveLine(t);
}

// ----- receiver -----

void SimulatedUart::FollowReceiveLine(std::int64_t t) {
    const bool high = Loop() ? loopHigh_ : (link_ == nullptr || link_->ReceiveHigh());
    if (high == rxHigh_) return;
    // In the middle of a character an edge starts nothing; it only changes the level the next
    // sample will read.
    rxHigh_ = high;
    // A 16550 sees the edge at its next 16x-clock tick, up to a sixteenth of a bit later;
    // taken here at once.
    if (!high && rx_.state == Listening::ForStart)
        BeginCharacter(t + BitTime() / 2);
    else if (high && rx_.state == Listening::ForMark)
        rx_.state = Listening::ForStart;
}

void SimulatedUart::BeginCharacter(std::int64_t middleOfStart) {
    rx_ = Receiving{};
    rx_.state = Listening::InCharacter;
    rx_.nextSample = middleOfStart;
}

void SimulatedUart::SampleReceiver(std::int64_t t) {
    const bool high = rxHigh_;
    const int dataBits = DataBitsOf(lcr_);
    const int stopIndex = StopIndexOf(lcr_);
    Receiving& r = rx_;
    // This test is skipped after a resynchronisation, which enters with index 1.
    if (r.index == 0 && high) {  // the line is high again: a glitch, not a start bit
        r.state = Listening::ForStart;
        return;
    }
    // For an 8N1 character the samples fall 0.5, 1.5 and so on to 8.5 bit times after the edge,
    // and the stop bit is sampled at 9.5.
    if (r.index < stopIndex) {
        if (r.index >= 1 && r.index <= dataBits) {
            if (high) {
                r.value = static_cast<std::uint8_t>(r.value | (1u << (r.index - 1)));
                ++r.ones;
            }
        } else if (r.index > dataBits && high != ParityBitOf(lcr_, r.ones)) {
            r.errors |= kLsrParityError;
        }
        // The start bit is left out, being known low by now; the parity bit counts, so a break
        // needs it low too.
        if (r.index > 0) r.allLow = r.allLow && !high;
        ++r.index;
        r.nextSample = t + BitTime();
        return;
    }
    // The first stop bit.
    std::uint8_t errors = r.errors;
    std::uint8_t value = r.value;
    if (!high) errors |= kLsrFramingError;
    const bool brk = !high && r.allLow;
    if (brk) {
        errors |= kLsrBreak;
        value = 0;
    }
    Deliver({t, value, errors});
    if (high) {
        r.state = Listening::ForStart;
    } else if (brk) {
        r.state = Listening::ForMark;
    } else {
        // Resynchronisation: the low stop bit is taken for the next start bit, sampled here
        // in its middle.
        BeginCharacter(t);
        // Set after BeginCharacter, which resets the whole receiver state. The low just sampled
        // already serves as the start bit, so the next sample is the first data bit, one bit on.
        rx_.index = 1;
        rx_.nextSample = t + BitTime();
    }
}

std::int64_t SimulatedUart::ReceiverEnd() const {
    if (rx_.state != Listening::InCharacter) return kForever;
    // Samples that follow the next one, up to the stop bit. A word length shortened in
    // mid-character can put index past the stop, hence the floor of 0.
    const int left = std::max(StopIndexOf(lcr_) - rx_.index, 0);
    return rx_.nextSample + left * BitTime();
}

void SimulatedUart::Deliver(const Received& r) {
    if (receive_.size() >= Depth()) {
        errors_ |= kLsrOverrun;
        if (fifoOn_) return;  // the FIFO keeps what it has
        receive_.pop_back();  // the unread character is lost
    }
    // For a character further back the errors wait in its queue entry, and the data read that
    // brings it to the head raises them.
    if (receive_.empty()) errors_ |= r.errors;  // errors show with the character at the head
    receive_.push_back(r);
}

// ----- time -----

void SimulatedUart::Retime(std::int64_t now, std::uint8_t oldLineControl,
                           std::uint16_t oldDivisor) {
    if (tx_.busy && tx_.to > now) {
        const std::int64_t before = ElementLength(tx_.stop, oldLineControl, oldDivisor);
        const std::int64_t after = ElementLength(tx_.stop, lcr_, divisor_);
        // Runs after the new settings are stored, so the old ones come in as arguments. The
        // remaining time is scaled by new length over old: with 60 µs left, halving the bit length
        // leaves 30 µs. Multiplying before dividing keeps the precision.
        tx_.to = now + (tx_.to - now) * after / before;
    }
    if (rx_.state == Listening::InCharacter && rx_.nextSample > now) {
        const std::int64_t before = HalfBitsNs(2, oldDivisor);
        rx_.nextSample = now + (rx_.nextSample - now) * BitTime() / before;
    }
}

void SimulatedUart::Advance(std::int64_t now) {
    for (;;) {
        // Looked up anew in each round, because an event can create or move others: a start bit
        // sent may bring an edge that starts the receiver.
        const std::int64_t txAt = tx_.busy ? tx_.to : kForever;
        const std::int64_t linkAt = link_ ? link_->NextEvent() : kForever;
        const std::int64_t rxAt = rx_.state == Listening::InCharacter ? rx_.nextSample : kForever;
        const std::int64_t t = std::min({txAt, linkAt, rxAt});
        if (t > now) return;
        // At the same moment the line changes first, then the receiver samples it.
        if (txAt == t) {
            StepTransmitter(t);
        } else if (linkAt == t) {
            link_->RunNext();
            FollowReceiveLine(t);
        } else {
            SampleReceiver(t);
        }
    }
}

std::int64_t SimulatedUart::NextChange() {
    const std::int64_t ends = TransmitterEnd();
    // Edges before the end of this character only alter its samples, not the line status, so link
    // events need not be considered.
    if (rx_.state == Listening::InCharacter) return std::min(ends, ReceiverEnd());
    // Nothing on its way to the receiver: a character can only start with an edge, ours or
    // one from the link.
    std::int64_t next = std::min(ends, tx_.busy ? tx_.to : kForever);
    if (link_) next = std::min(next, link_->NextEvent());
    return next;
}

std::uint8_t SimulatedUart::PeekLineStatus() const {
    std::uint8_t v = errors_;
    if (!receive_.empty()) v |= kLsrDataReady;
    if (transmit_.empty()) v |= kLsrHoldingEmpty;
    if (transmit_.empty() && !tx_.busy) v |= kLsrTransmitterEmpty;
    if (fifoOn_ && std::any_of(receive_.begin(), receive_.end(),
                               [](const Received& r) { return r.errors != 0; }))
        v |= kLsrFifoError;
    return v;
}

// ----- registers -----

std::uint8_t SimulatedUart::Read(int offset, std::int64_t now) {
    Advance(now);
    // Any other register access, a write included, restarts the count.
    statusReads_ = offset == kRegLineStatus ? statusReads_ + 1 : 0;
    const bool latch = (lcr_ & kLcrDivisorLatch) != 0;
    switch (offset) {
        case kRegData:
            if (latch) return static_cast<std::uint8_t>(divisor_ & 0xFF);
            if (!receive_.empty()) {
                // rbr_ keeps the value, so reading with nothing waiting returns the last character
                // again.
                rbr_ = receive_.front().value;
                receive_.pop_front();
                if (!receive_.empty()) errors_ |= receive_.front().errors;
            }
            return rbr_;
        case kRegInterruptEnable:
            if (latch) return static_cast<std::uint8_t>(divisor_ >> 8);
            return ier_;
        case kRegInterruptId: {
            // Tested in order of priority, so one pending source hides those below it. Reading
            // this register clears none of them.
            std::uint8_t id = kIirNonePending;
            if ((ier_ & kIerLineStatus) && (errors_ & kLsrClearOnRead))
                id = kIirLineStatus;
            else if ((ier_ & kIerReceivedData) && !receive_.empty())
                id = kIirReceivedData;
            else if ((ier_ & kIerHoldingEmpty) && transmit_.empty())
                id = kIirHoldingEmpty;
            if (fifoOn_) id |= kIirFifosOn;
            return id;
        }
        case kRegLineControl:
            return lcr_;
        case kRegModemControl:
            return mcr_;
        case kRegLineStatus: {
            lastStatus_ = PeekLineStatus();
            errors_ = static_cast<std::uint8_t>(errors_ & ~kLsrClearOnRead);
            return lastStatus_;
        }
        case kRegModemStatus:
            if (Loop()) {  // the outputs come back on the inputs
                std::uint8_t v = 0;
                if (mcr_ & kMcrRts) v |= kMsrCts;
                if (mcr_ & kMcrDtr) v |= kMsrDsr;
                if (mcr_ & kMcrOut1) v |= kMsrRing;
                if (mcr_ & kMcrOut2) v |= kMsrDcd;
                return v;
            }
            return 0;  // the passive adapter drives no handshake line
        default:
            return scratch_;
    }
}

void SimulatedUart::Write(int offset, std::uint8_t value, std::int64_t now) {
    Advance(now);
    statusReads_ = 0;
    const bool latch = (lcr_ & kLcrDivisorLatch) != 0;
    const std::uint8_t oldLineControl = lcr_;
    const std::uint16_t oldDivisor = divisor_;
    switch (offset) {
        // With the FIFO off and the line idle, writing A, B, C at once sends A, holds B, then
        // replaces B with C. With it on, one character shifts and 16 wait; a further one is
        // dropped.
        case kRegData:
            if (latch) {
                // Each half of the divisor acts as soon as it is written, so between the two
                // writes the rate comes from a mix: 0xFFFF becomes 0xFF0C after a low byte of
                // 0x0C.
                divisor_ = static_cast<std::uint16_t>((divisor_ & 0xFF00) | value);
                Retime(now, oldLineControl, oldDivisor);
            } else if (!tx_.busy && transmit_.empty()) {
                Start(value, now);
            } else if (transmit_.size() < Depth()) {
                transmit_.push_back(value);
            } else if (!fifoOn_) {
                transmit_.back() =
                    value;  // a character still waiting in the holding register is lost
            }
            break;
        case kRegInterruptEnable:
            if (latch) {
                divisor_ = static_cast<std::uint16_t>((divisor_ & 0x00FF) | (value << 8));
                Retime(now, oldLineControl, oldDivisor);
            } else {
                ier_ = value &
                       (kIerReceivedData | kIerHoldingEmpty | kIerLineStatus | kIerModemStatus);
            }
            break;
        case kRegFifoControl: {
            const bool on = (value & kFcrEnable) != 0;
            if (on != fifoOn_) {  // switching the FIFOs empties them
                receive_.clear();
                transmit_.clear();
            }
            fifoOn_ = on;
            // The clear bits empty only the queues. A character being shifted out or taken in
            // carries on, and errors already latched stay.
            if (value & kFcrClearReceiver) receive_.clear();
            if (value & kFcrClearTransmitter) transmit_.clear();
            break;
        }
        case kRegLineControl:
            lcr_ = value;
            Retime(now, oldLineControl, oldDivisor);
            UpdateOutput(now);  // a break starts or ends at once
            break;
        case kRegModemControl:
            mcr_ = value & (kMcrDtr | kMcrRts | kMcrOut1 | kMcrOut2 | kMcrLoop);
            // In loop-back the modem control outputs are inactive: the adapter loses its power.
            if (link_)
                link_->SetModemPower(
                    now, !Loop() && (mcr_ & (kMcrDtr | kMcrRts)) == (kMcrDtr | kMcrRts));
            // Comes after the power change, so that the receiver follows the line as both the
            // power and the loop-back switch have left it.
            UpdateOutput(now);
            break;
        case kRegScratch:
            scratch_ = value;
            break;
        default:  // line status and modem status: factory test only
            break;
    }
}

}  // namespace zebbo::sim
