// What a serial controller's pins are wired to: its transmit line and modem control outputs
// go out, its receive line comes back. COM1's link is the passive 1-Wire adapter
// (sim/adapter.h); the other ports have none.
//
// The controller drives the link in time order: it tells it of every change of its outputs,
// runs the link's own events as its clock passes them, and looks at the receive line after
// each, so the receiver sees every edge at the moment it happens.
#pragma once

#include <cstdint>

#include "sim/sim_time.h"

namespace zebbo::sim {

// One character as the transmitter starts it, at the rate and line control in force then
// (times in ns from the start bit's falling edge).
struct CharacterShape {
    std::int64_t bitTime = 0;
    std::int64_t longestLow = 0;        // the longest run of low bits
    std::int64_t lastDataBitStart = 0;  // the last data bit (or the parity bit)
    std::int64_t stopMiddle = 0;        // where the receiver samples the first stop bit
    std::int64_t end = 0;               // end of the last stop bit
};

class SerialLink {
  public:
    virtual ~SerialLink() = default;
    // The transmit line changed to this level at t.
    virtual void Transmit(std::int64_t t, bool high) = 0;
    // A character starts on the transmit line at t.
    virtual void CharacterStarted(std::int64_t t, const CharacterShape& shape) = 0;
    // DTR and RTS both active (loop-back off) from t on: the adapter's power.
    virtual void SetModemPower(std::int64_t t, bool on) = 0;
    // The receive line's level now.
    virtual bool ReceiveHigh() const = 0;
    // The time of the link's next event of its own; kForever when none is due.
    virtual std::int64_t NextEvent() = 0;
    // Runs that event.
    virtual void RunNext() = 0;
};

}  // namespace zebbo::sim
