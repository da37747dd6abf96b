// How a chip behind a push button meets the bus as its contact opens and closes: the choice
// of model (SimulatedMachine::SetBusModel), and the figures each rests on. The chips (DS2401,
// DS1820 on parasite power) draw their supply from the bus through a diode into an internal
// capacitor; their data sheets say that a chip "connected" to the bus sends a presence pulse,
// and nothing about how long the capacitor holds, or what a closing contact does to the bus.
// The contest must come out within its limits under every model, so none of the program's rules
// may lean on one.
//
// - PowerCut (sim/one_wire_bus.cpp, the first model): every opening of the contact, however
//   short, loses the chip's power and state; every closing onto a high bus powers it up, and it
//   answers with a presence pulse, as after a reset.
// - RideThrough (sim/ride_through.cpp): the capacitor carries the chip through a short opening.
//   It keeps its state (a search under way, the command it heard) but sees none of the bus's
//   edges while the contact is open, so on closing again it is out of step with the master
//   until the next reset, and sends no presence pulse. An opening longer than the chip's
//   hold-up time is a power-on reset: presence pulse on closing, as PowerCut. The hold-up is
//   drawn per chip from kHoldUpShortest..kHoldUpLongest: an internal capacitor of some hundreds
//   of picofarads at a few microamperes of idle current falls below the chip's reset threshold
//   within about 0.1 to 1 ms; the data sheets give neither figure, so the range is wide.
// - ChargingDip (sim/charging_dip.cpp): as PowerCut, and every closing onto a powered bus pulls
//   it low for a moment while the chip's capacitor charges through the adapter's pull-up: a
//   dip of kDipShortest..kDipLongest (some hundred picofarads through a pull-up of about a
//   kilohm or two: one to a few time constants of about a microsecond). The devices already
//   on the bus take its falling edge for a time slot, as they would any low, and the receiver
//   may see it in the character under way.
#pragma once

#include <cstdint>

#include "sim/sim_time.h"

namespace zebbo::sim {

enum class BusModel : std::uint8_t { PowerCut, RideThrough, ChargingDip };
inline constexpr int kBusModelCount = 3;

const char* BusModelName(BusModel model);

inline constexpr std::int64_t kHoldUpShortest = 100 * kMicrosecond;
inline constexpr std::int64_t kHoldUpLongest = 1000 * kMicrosecond;
inline constexpr std::int64_t kDipShortest = 1 * kMicrosecond;
inline constexpr std::int64_t kDipLongest = 4 * kMicrosecond;

}  // namespace zebbo::sim
