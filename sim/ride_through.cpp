// The ride-through model (sim/bus_model.h): a parasite-powered chip carried through a short
// opening of its contact by its stored charge.
#include "sim/one_wire_bus.h"

namespace zebbo::sim {

void OneWireBus::RideOpen(Device& d, std::int64_t t) {
    if (!d.Powered()) return;
    d.RideOpen(t, *this);
}

bool OneWireBus::RodeThrough(Device& d, std::int64_t t) {
    if (d.openedAt < 0) return false;
    if (t - d.openedAt >= d.holdUp) {
        // The capacitor ran down while the contact was open: a power-on reset on closing.
        d.PowerOff(t, *this);
        return false;
    }
    d.RideClose(t, *this);
    return true;
}

void Device::RideOpen(std::int64_t t, DeviceHost& host) {
    // Its pull lets go with the contact, and the slot under way is lost to it: whatever it was
    // to sample or release happens off the bus.
    ++timerGeneration;
    StopPulling(t, host);
    sampleDue = releaseDue = false;
    lowSince = -1;
    openedAt = t;
}

void Device::RideClose(std::int64_t t, DeviceHost& host) {
    openedAt = -1;
    // A presence pulse cut off by the opening is sent afresh; any other state goes on where it
    // was, blind to the slots it missed.
    if (state == DeviceState::Presence) StartPresence(t, host);
}

}  // namespace zebbo::sim
