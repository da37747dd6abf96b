// The passive 1-Wire adapter on COM1: powered by DTR and RTS, its transistor pulls the bus low
// while the transmit line is low (a start bit, a 0 bit), and the bus comes back to the
// receive line, so the receiver takes the wired-AND of the character and what the devices
// and the cable do to the bus.
//
// The transistors switch on at once but off with a delay (a saturated transistor's storage
// time, the receive side's slower swing back to mark): the transmit line's rise reaches the
// bus txToBus later, and the bus's rise reaches the receive line busToRx later. Both lengthen
// every low by that much and so eat into the margin of a read slot, whose first data sample
// comes 4.34 us after the start bit's end.
//
// Where the model departs from a real adapter:
// - Falling edges pass without delay: only the difference between the two directions shows
//   in what the bus and the receiver see, so all of it is put on the rise.
// - Without power (DTR or RTS off, loop-back on, or unplugged) the receive line idles at mark
//   and the bus is dead; a real adapter's receive side may float instead. Power comes and
//   goes at once: the bus is high the moment the adapter has power (the cable does not rise
//   from dead low first), so switching the power sends the receiver no edge.
// - The adapter draws no current from the port and never browns out.
#pragma once

#include <cstdint>
#include <vector>

#include "sim/one_wire_bus.h"
#include "sim/serial_link.h"

namespace zebbo::sim {

class Adapter final : public SerialLink {
  public:
    explicit Adapter(OneWireBus& bus) : bus_(bus) {}

    void Transmit(std::int64_t t, bool high) override;
    void CharacterStarted(std::int64_t t, const CharacterShape& shape) override;
    void SetModemPower(std::int64_t t, bool on) override;
    bool ReceiveHigh() const override;
    std::int64_t NextEvent() override;
    void RunNext() override;

    // Under the hardware mutex.
    void SetDelays(std::int64_t txToBus, std::int64_t busToRx);

  private:
    enum class Kind : std::uint8_t { Release, ReceiveRise, MuteEnd, GlitchStart, GlitchEnd };
    struct Pending {
        std::int64_t time;
        Kind kind;
        bool on;
    };
    void Add(std::int64_t t, Kind kind, bool on = false);
    void Drop(Kind kind);
    void Run(const Pending& p);
    void UpdatePower(std::int64_t t);
    // Follows the bus's level to the receive side after anything that may have changed it.
    void FollowBus(std::int64_t t);
    bool Powered() const { return modemPower_ && plugged_; }

    OneWireBus& bus_;
    std::int64_t txToBus_ = 0;
    std::int64_t busToRx_ = 0;
    bool modemPower_ = false;
    bool plugged_ = true;
    bool busHigh_ = false;      // the bus as last followed
    bool receiveHigh_ = false;  // the bus's level as it reaches the receive side
    bool muted_ = false;        // slots unanswered: the receive side idles
    int glitches_ = 0;          // a disturbed reset: the receive side is held low
    std::vector<Pending> pending_;
};

}  // namespace zebbo::sim
