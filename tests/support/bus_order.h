// The order in which the ROM search finds a set of devices, for tests that need to know
// which of several held buttons comes first.
#pragma once

#include "state/program_state.h"

namespace zebbo::testing {

// Bit n (1..64) of a number as it travels on the bus: the lowest bit of byte 0 first.
inline int RomBit(const RomId& rom, int n) {
    return (rom[(n - 1) / 8] >> ((n - 1) % 8)) & 1;
}

// Bus order: bit 1 first and most significant. At the first bit where two numbers differ,
// the search takes the 0 branch first, so the number with the 0 there is found first.
inline bool BusOrderLess(const RomId& a, const RomId& b) {
    for (int n = 1; n <= 64; ++n)
        if (RomBit(a, n) != RomBit(b, n)) return RomBit(a, n) < RomBit(b, n);
    return false;
}

}  // namespace zebbo::testing
