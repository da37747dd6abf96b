#include "sim/devices.h"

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

DeviceTiming SeededTiming(std::uint64_t seed, int device) {
    SeededRandom random(seed * 1000003u + static_cast<std::uint64_t>(device));
    auto draw = [&](TimingRange r) { return random.Between(r.low, r.high); };
    DeviceTiming t;
    t.presenceDelay = draw(kDataSheetPresenceDelay);
    t.presenceLength = draw(kDataSheetPresenceLength);
    t.samplePoint = draw(kDataSheetSamplePoint);
    t.zeroHold = draw(kDataSheetZeroHold);
    return t;
}

}  // namespace zebbo::sim
