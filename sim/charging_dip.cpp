// The charging-dip model (sim/bus_model.h): a contact closing onto a powered bus pulls it low
// while the chip's capacitor charges through the adapter's pull-up.
#include "sim/one_wire_bus.h"

namespace zebbo::sim {

void OneWireBus::ChargingDip(std::int64_t t) {
    if (!powered_) return;
    ScheduleSpike(t, modelRandom.Between(kDipShortest, kDipLongest), false);
}

const char* BusModelName(BusModel model) {
    switch (model) {
        case BusModel::PowerCut:
            return "power cut";
        case BusModel::RideThrough:
            return "ride-through";
        case BusModel::ChargingDip:
            return "charging dip";
    }
    return "?";
}

}  // namespace zebbo::sim
