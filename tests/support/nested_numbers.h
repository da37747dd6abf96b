// Three valid ROM numbers whose bits nest: the wired-AND of `wide` and `other` is `narrow`, a
// valid number itself, so two devices on the bus read together look like a third. Real parts
// of one family seldom nest so, but nothing forbids it; a program that reads numbers together
// (Read ROM) must not take the pair for the third.
#pragma once

#include <cstdint>

#include "sim/devices.h"
#include "state/program_state.h"

namespace zebbo::testing {

struct NestedNumbers {
    RomId narrow{};
    RomId wide{};
    RomId other{};
};

inline bool Covers(const RomId& outer, const RomId& inner) {
    for (int i = 0; i < 8; ++i)
        if ((outer[i] & inner[i]) != inner[i]) return false;
    return true;
}

// Found by trying serial numbers: the narrow number with few 1s, the others with extra bits
// in serial bytes of their own, until their CRC bytes fit.
inline NestedNumbers MakeNestedNumbers() {
    NestedNumbers n;
    for (std::uint64_t s = 1;; ++s) {
        n.narrow = sim::MakeRom(sim::kFamilyDs2401, s);
        if (__builtin_popcount(n.narrow[7]) <= 2) break;
    }
    const std::uint64_t base = static_cast<std::uint64_t>(n.narrow[1]) |
                               static_cast<std::uint64_t>(n.narrow[2]) << 8 |
                               static_cast<std::uint64_t>(n.narrow[3]) << 16;
    bool wideFound = false;
    for (std::uint64_t extra = 1; extra < (1u << 16); ++extra) {
        const RomId candidate = sim::MakeRom(sim::kFamilyDs2401, base | extra << 24);
        if (!Covers(candidate, n.narrow)) continue;
        if (!wideFound) {
            n.wide = candidate;
            wideFound = true;
            continue;
        }
        RomId both{};
        for (int i = 0; i < 8; ++i) both[i] = static_cast<std::uint8_t>(n.wide[i] & candidate[i]);
        if (both == n.narrow) {
            n.other = candidate;
            return n;
        }
    }
    return n;
}

}  // namespace zebbo::testing
