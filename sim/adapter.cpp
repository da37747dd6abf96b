#include "sim/adapter.h"

#include <algorithm>

namespace zebbo::sim {

void Adapter::Add(std::int64_t t, Kind kind, bool on) {
    pending_.push_back({t, kind, on});
}

void Adapter::Drop(Kind kind) {
    std::erase_if(pending_, [&](const Pending& p) { return p.kind == kind; });
}

void Adapter::SetDelays(std::int64_t txToBus, std::int64_t busToRx) {
    txToBus_ = std::max<std::int64_t>(txToBus, 0);
    busToRx_ = std::max<std::int64_t>(busToRx, 0);
}

void Adapter::Transmit(std::int64_t t, bool high) {
    // The pull-down switches on at once; only letting go is delayed.
    if (!high) {
        Drop(Kind::Release);
        bus_.DriveMaster(t, true);
    } else if (txToBus_ == 0) {
        bus_.DriveMaster(t, false);
    } else {
        Add(t + txToBus_, Kind::Release);
    }
    FollowBus(t);
}

void Adapter::CharacterStarted(std::int64_t t, const CharacterShape& shape) {
    ++bus_.characters;
    // The switches that plug the adapter in or out and short the bus act with the start bit
    // of the next character, so the character that meets them does so from its start.
    const bool plugged = !bus_.FaultOn(Fault::NoEcho);
    if (plugged != plugged_) {
        plugged_ = plugged;
        UpdatePower(t);
    }
    if (!Powered()) return;
    if (bus_.FaultOn(Fault::BusHeldLow) && !bus_.Shorted()) bus_.Short(t, true);
    const bool reset = shape.longestLow >= kResetMinLow;
    if (!reset && bus_.FaultOn(Fault::SlotsUnanswered)) {
        Drop(Kind::MuteEnd);
        muted_ = true;
        Add(t + shape.end, Kind::MuteEnd);
    }
    if (reset && bus_.FaultOn(Fault::DisturbedReset)) {
        // A glitch over the last data bit and the stop bit.
        Add(t + shape.lastDataBitStart, Kind::GlitchStart);
        Add(t + shape.stopMiddle + shape.bitTime / 4, Kind::GlitchEnd);
    }
    bus_.NoiseOver(t, shape.end);
}

void Adapter::SetModemPower(std::int64_t t, bool on) {
    modemPower_ = on;
    UpdatePower(t);
}

void Adapter::UpdatePower(std::int64_t t) {
    bus_.SetPowered(t, Powered());
    // The receive side comes up with the bus as it is: switching the power sends no edge.
    Drop(Kind::ReceiveRise);
    busHigh_ = bus_.High();
    receiveHigh_ = busHigh_;
}

bool Adapter::ReceiveHigh() const {
    if (!Powered() || muted_) return true;
    return glitches_ == 0 && receiveHigh_;
}

void Adapter::FollowBus(std::int64_t t) {
    const bool high = bus_.High();
    if (high == busHigh_) return;
    busHigh_ = high;
    if (!high) {
        Drop(Kind::ReceiveRise);
        receiveHigh_ = false;
    } else if (busToRx_ == 0) {
        receiveHigh_ = true;
    } else {
        Add(t + busToRx_, Kind::ReceiveRise);
    }
}

std::int64_t Adapter::NextEvent() {
    std::int64_t next = bus_.NextEvent();
    for (const Pending& p : pending_) next = std::min(next, p.time);
    return next;
}

void Adapter::RunNext() {
    const std::int64_t busAt = bus_.NextEvent();
    auto first =
        std::min_element(pending_.begin(), pending_.end(),
                         [](const Pending& a, const Pending& b) { return a.time < b.time; });
    if (first != pending_.end() && first->time <= busAt) {
        const Pending p = *first;
        pending_.erase(first);
        Run(p);
        return;
    }
    if (busAt == kForever) return;
    bus_.RunNext();
    FollowBus(busAt);
}

void Adapter::Run(const Pending& p) {
    switch (p.kind) {
        case Kind::Release:
            bus_.DriveMaster(p.time, false);
            FollowBus(p.time);
            break;
        case Kind::ReceiveRise:
            receiveHigh_ = true;
            break;
        case Kind::MuteEnd:
            muted_ = false;
            break;
        case Kind::GlitchStart:
            ++glitches_;
            break;
        case Kind::GlitchEnd:
            --glitches_;
            break;
    }
}

}  // namespace zebbo::sim
