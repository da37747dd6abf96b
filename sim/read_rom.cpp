// Read ROM (0x33): the device sends its whole number, bit 1 first, one bit in each read slot
// the master makes; a 0 is the device holding the slot low for its 0-bit hold, a 1 is silence.
// Every device on the bus does so at once (the command is meant for a bus with one device),
// so the master reads the wired-AND of their numbers: a bit is 1 only where every device's is.
// A device does not look at what the slot read back, so, unlike Search ROM, none drops out;
// after the 64th bit it waits for the next reset, as the data sheets have it.
#include "sim/devices.h"

namespace zebbo::sim {

void Device::StartReadRomSlot(std::int64_t t, DeviceHost& host) {
    if (!host.BitToSend(*this)) {
        host.Pull(*this, true, t);
        releaseDue = true;
        host.Schedule(*this, DeviceTimer::Release, t + timing.zeroHold);
    }
    sampleDue = true;
    host.Schedule(*this, DeviceTimer::Sample, t + timing.samplePoint);
}

void Device::EndReadRomSlot() {
    if (++romBit == 64) state = DeviceState::Idle;
}

}  // namespace zebbo::sim
