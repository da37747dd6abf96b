#include "sim/devices.h"

#include <algorithm>

namespace zebbo::sim {
std::uint8_t DallasCrc8(const std::uint8_t* data, std::size_t n) {
    std::uint8_t crc = 0;
    for (std::size_t i = 0; i < n; ++i) {
        std::uint8_t byte = data[i];
        for (int bit = 0; bit < 8; ++bit) {
            const bool mix = ((crc ^ byte) & 1) != 0;
            crc = static_cast<std::uint8_t>(crc >> 1);
            if (mix) crc ^= 0x8C;  // x^8 + x^5 + x^4 + 1, reflected
            byte = static_cast<std::uint8_t>(byte >> 1);
        }
    }
    return crc;
}

RomId MakeRom(std::uint8_t family, std::uint64_t serial) {
    RomId rom{};
    rom[0] = family;
    for (int i = 0; i < 6; ++i) rom[1 + i] = static_cast<std::uint8_t>(serial >> (8 * i));
    rom[7] = DallasCrc8(rom.data(), 7);
    return rom;
}

std::uint64_t SeededRandom::Next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

std::int64_t SeededRandom::Between(std::int64_t low, std::int64_t high) {
    if (high <= low) return low;
    return low + static_cast<std::int64_t>(Next() % static_cast<std::uint64_t>(high - low + 1));
}

bool SeededRandom::Chance(double p) {
    return static_cast<double>(Next() >> 11) * 0x1.0p-53 < p;
}

bool PresenceUnseenByReset(const DeviceTiming& t, std::int64_t lateRelease) {
    const std::int64_t from = lateRelease + t.presenceDelay;
    return from > kResetFirstPresenceSample &&
           from + t.presenceLength <= kResetSecondPresenceSample;
}

DeviceTiming SeededTiming(std::uint64_t seed, int device) {
    SeededRandom random(seed * 1000003u + static_cast<std::uint64_t>(device));
    auto draw = [&](TimingRange r) { return random.Between(r.low, r.high); };
    DeviceTiming t;
    for (;;) {
        t.presenceDelay = draw(kDataSheetPresenceDelay);
        t.presenceLength = draw(kDataSheetPresenceLength);
        // The late release that moves the first sample just before the pulse hides it, if any
        // can.
        const std::int64_t late =
            std::max<std::int64_t>(0, kResetFirstPresenceSample - t.presenceDelay + 1);
        if (late > kReadSlotMargin || !PresenceUnseenByReset(t, late)) break;
    }
    t.samplePoint = draw(kDataSheetSamplePoint);
    t.zeroHold = draw(kDataSheetZeroHold);
    return t;
}

// ----- the state machine -----

void Device::PowerOn(std::int64_t t, DeviceHost& host) {
    ++timerGeneration;
    sampleDue = releaseDue = false;
    lowSince = -1;
    StartPresence(t, host);
}

void Device::PowerOff(std::int64_t t, DeviceHost& host) {
    ++timerGeneration;
    StopPulling(t, host);
    sampleDue = releaseDue = false;
    lowSince = -1;
    state = DeviceState::Unpowered;
}

void Device::StartPresence(std::int64_t from, DeviceHost& host) {
    state = DeviceState::Presence;
    host.Schedule(*this, DeviceTimer::PresenceStart, from + timing.presenceDelay);
}

void Device::StopPulling(std::int64_t t, DeviceHost& host) {
    if (pulling) host.Pull(*this, false, t);
}

void Device::OnFall(std::int64_t t, DeviceHost& host) {
    if (!Powered()) return;
    lowSince = t;
    // A device waiting for or sending its presence pulse, or in the middle of a slot, takes
    // no edge as a new slot.
    if (state == DeviceState::Presence || sampleDue || releaseDue) return;
    if (state == DeviceState::Command || state == DeviceState::Search ||
        state == DeviceState::ReadRom)
        StartSlot(t, host);
}

void Device::OnRise(std::int64_t t, DeviceHost& host) {
    if (!Powered()) return;
    // Any low of tRSTL or more is a reset, however long: the device never runs out of power
    // on a long low.
    const bool reset = lowSince >= 0 && t - lowSince >= kResetMinLow;
    lowSince = -1;
    if (!reset) return;
    // Whatever it was doing, a reset starts it afresh: presence after its delay.
    ++timerGeneration;
    StopPulling(t, host);
    sampleDue = releaseDue = false;
    StartPresence(t, host);
}

void Device::OnTimer(DeviceTimer timer, std::int64_t t, DeviceHost& host) {
    switch (timer) {
        case DeviceTimer::PresenceStart:
            host.Pull(*this, true, t);
            host.Schedule(*this, DeviceTimer::PresenceEnd, t + timing.presenceLength);
            break;
        case DeviceTimer::PresenceEnd:
            StopPulling(t, host);
            state = DeviceState::Command;
            commandBits = 0;
            command = 0;
            break;
        case DeviceTimer::Release:
            releaseDue = false;
            StopPulling(t, host);
            break;
        case DeviceTimer::Sample:
            sampleDue = false;
            EndSlot(host.BusHigh(), host);
            break;
    }
}

void Device::StartSlot(std::int64_t t, DeviceHost& host) {
    if (state == DeviceState::ReadRom) {
        StartReadRomSlot(t, host);
        return;
    }
    if (state == DeviceState::Search && phase == 0) {
        const int armed = releaseAtBit.load(std::memory_order_acquire);
        if (armed == romBit + 1) {
            host.LetGo(*this, t);
            return;
        }
    }
    if (state == DeviceState::Search && phase < 2) {
        const bool bit = host.BitToSend(*this);
        const bool send = phase == 0 ? bit : !bit;
        if (!send) {
            host.Pull(*this, true, t);
            releaseDue = true;
            host.Schedule(*this, DeviceTimer::Release, t + timing.zeroHold);
        }
    }
    // One fixed sample point; a real part's moves a little with its oscillator.
    sampleDue = true;
    host.Schedule(*this, DeviceTimer::Sample, t + timing.samplePoint);
}

void Device::EndSlot(bool sampledHigh, DeviceHost& host) {
    if (state == DeviceState::Command) {
        if (sampledHigh) command = static_cast<std::uint8_t>(command | (1u << commandBits));
        if (++commandBits == 8) {
            // Only Search ROM and Read ROM are understood; any other command waits for the
            // next reset.
            state = command == kSearchRomCommand ? DeviceState::Search
                    : command == kReadRomCommand ? DeviceState::ReadRom
                                                 : DeviceState::Idle;
            romBit = 0;
            phase = 0;
        }
    } else if (state == DeviceState::ReadRom) {
        EndReadRomSlot();
    } else if (state == DeviceState::Search) {
        if (phase < 2) {
            ++phase;  // the bit or its complement went out
        } else if (sampledHigh != host.BitToSend(*this)) {
            state = DeviceState::Idle;  // not our branch: out until the next reset
        } else {
            phase = 0;
            if (++romBit == 64) state = DeviceState::Idle;
        }
    }
}

}  // namespace zebbo::sim
