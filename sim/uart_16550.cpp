#include "sim/uart_16550.h"

#include <algorithm>

#include "bus/uart_registers.h"
#include "sim/one_wire_bus.h"

namespace zebbo::sim {
namespace {

constexpr std::uint8_t kLsrClearOnRead =
    kLsrOverrun | kLsrParityError | kLsrFramingError | kLsrBreak;

}  // namespace

std::int64_t SimulatedUart::NextChange() const {
    std::int64_t next = arriving_.empty() ? kForever : arriving_.front().time;
    if (onLine_) {
        next = std::min(next, onLine_->t0 + onLine_->w.end);
        if (!onLine_->answered) next = std::min(next, onLine_->t0 + onLine_->w.StopMiddle());
    }
    return next;
}

void SimulatedUart::Start(std::uint8_t value, std::int64_t t0) {
    onLine_ = OnLine{Waveform::Shape(value, lcr_, divisor_), t0, false};
}

void SimulatedUart::Retime(std::int64_t now) {
    if (onLine_) onLine_->w.Retime(now - onLine_->t0, lcr_, divisor_);
}

void SimulatedUart::Deliver(const Received& r) {
    if (receive_.size() >= Depth()) {
        errors_ |= kLsrOverrun;
        if (fifoOn_) return;  // the FIFO keeps what it has
        receive_.pop_back();  // the unread character is lost
    }
    if (receive_.empty()) errors_ |= r.errors;  // errors show with the character at the head
    receive_.push_back(r);
}

void SimulatedUart::Advance(std::int64_t now) {
    for (;;) {
        const std::int64_t answerAt =
            onLine_ && !onLine_->answered ? onLine_->t0 + onLine_->w.StopMiddle() : kForever;
        const std::int64_t rxAt = arriving_.empty() ? kForever : arriving_.front().time;
        const std::int64_t txAt = onLine_ ? onLine_->t0 + onLine_->w.end : kForever;
        if (std::min({answerAt, rxAt, txAt}) > now) return;
        if (answerAt <= rxAt && answerAt <= txAt) {
            onLine_->answered = true;
            const Waveform& w = onLine_->w;
            LineEcho echo;
            if (mcr_ & kMcrLoop)  // internal loop-back: the character itself, nothing on the line
                echo.received.push_back({onLine_->t0 + w.StopMiddle(), w.value, 0});
            else if (line_)
                echo = line_->Carry(w, onLine_->t0,
                                    (mcr_ & (kMcrDtr | kMcrRts)) == (kMcrDtr | kMcrRts));
            for (const Received& r : echo.received)
                arriving_.insert(std::upper_bound(arriving_.begin(), arriving_.end(), r,
                                                  [](const Received& a, const Received& b) {
                                                      return a.time < b.time;
                                                  }),
                                 r);
        } else if (rxAt <= txAt) {
            Deliver(arriving_.front());
            arriving_.pop_front();
        } else {
            onLine_.reset();
            if (!transmit_.empty()) {
                const std::uint8_t next = transmit_.front();
                transmit_.pop_front();
                Start(next, txAt);
            }
        }
    }
}

std::uint8_t SimulatedUart::PeekLineStatus() const {
    std::uint8_t v = errors_;
    if (!receive_.empty()) v |= kLsrDataReady;
    if (transmit_.empty()) v |= kLsrHoldingEmpty;
    if (transmit_.empty() && !onLine_) v |= kLsrTransmitterEmpty;
    if (fifoOn_ && std::any_of(receive_.begin(), receive_.end(),
                               [](const Received& r) { return r.errors != 0; }))
        v |= kLsrFifoError;
    return v;
}

std::uint8_t SimulatedUart::Read(int offset, std::int64_t now) {
    Advance(now);
    statusReads_ = offset == kRegLineStatus ? statusReads_ + 1 : 0;
    const bool latch = (lcr_ & kLcrDivisorLatch) != 0;
    switch (offset) {
        case kRegData:
            if (latch) return static_cast<std::uint8_t>(divisor_ & 0xFF);
            if (!receive_.empty()) {
                rbr_ = receive_.front().value;
                receive_.pop_front();
                if (!receive_.empty()) errors_ |= receive_.front().errors;
            }
            return rbr_;
        case kRegInterruptEnable:
            if (latch) return static_cast<std::uint8_t>(divisor_ >> 8);
            return ier_;
        case kRegInterruptId: {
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
            if (mcr_ & kMcrLoop) {  // the outputs come back on the inputs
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
    switch (offset) {
        case kRegData:
            if (latch) {
                divisor_ = static_cast<std::uint16_t>((divisor_ & 0xFF00) | value);
                Retime(now);
            } else if (!onLine_ && transmit_.empty()) {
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
                Retime(now);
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
            if (value & kFcrClearReceiver) receive_.clear();
            if (value & kFcrClearTransmitter) transmit_.clear();
            break;
        }
        case kRegLineControl:
            lcr_ = value;
            Retime(now);
            break;
        case kRegModemControl:
            mcr_ = value & (kMcrDtr | kMcrRts | kMcrOut1 | kMcrOut2 | kMcrLoop);
            if (line_ && (mcr_ & (kMcrDtr | kMcrRts)) != (kMcrDtr | kMcrRts)) line_->PowerOff();
            break;
        case kRegScratch:
            scratch_ = value;
            break;
        default:  // line status and modem status: factory test only
            break;
    }
}

}  // namespace zebbo::sim
