// The ROM numbers of the simulated devices.
#include <array>
#include <cstdint>
#include <vector>

#include "sim/simulator.h"

namespace zebbo::sim {

namespace {

struct DeviceRecipe {
    std::uint8_t family;
    std::uint64_t serial;
};

// Fixed serial numbers in the style of factory-lasered parts: a few high bytes shared by a
// production lot, the rest spread out. Teams 1..20, then the two spares.
constexpr std::array<DeviceRecipe, kProgramDeviceCount> kRecipes{{
    {kFamilyDs2401, 0x00000A3F1C52},  // team 1
    {kFamilyDs1820, 0x0008025B7E11},  // team 2
    {kFamilyDs2401, 0x00000A3F2D07},  // team 3
    {kFamilyDs2401, 0x00000A41B3C9},  // team 4
    {kFamilyDs1820, 0x0008025B9A40},  // team 5
    {kFamilyDs2401, 0x00000A420E6D},  // team 6
    {kFamilyDs1820, 0x000802604F23},  // team 7
    {kFamilyDs2401, 0x00000A4477B8},  // team 8
    {kFamilyDs2401, 0x00000A449015},  // team 9
    {kFamilyDs1820, 0x00080261C3E6},  // team 10
    {kFamilyDs2401, 0x00000B0102AA},  // team 11
    {kFamilyDs1820, 0x0008026A5D34},  // team 12
    {kFamilyDs2401, 0x00000B013F81},  // team 13
    {kFamilyDs2401, 0x00000B05E45C},  // team 14
    {kFamilyDs1820, 0x0008027011F9},  // team 15
    {kFamilyDs2401, 0x00000B0A6B3E},  // team 16
    {kFamilyDs1820, 0x000802748872},  // team 17
    {kFamilyDs2401, 0x00000B0C9D0F},  // team 18
    {kFamilyDs2401, 0x00000B10C6E4},  // team 19
    {kFamilyDs1820, 0x00080279F5A8},  // team 20
    {kFamilyDs2401, 0x00000C77D213},  // spare: on no team
    {kFamilyDs1820, 0x000802A0B7C5},  // spare: on no team
}};

}  // namespace

const std::array<RomId, kProgramDeviceCount>& ProgramDevices() {
    static const std::array<RomId, kProgramDeviceCount> devices = [] {
        std::array<RomId, kProgramDeviceCount> roms{};
        for (int k = 0; k < kProgramDeviceCount; ++k)
            roms[k] = MakeRom(kRecipes[k].family, kRecipes[k].serial);
        return roms;
    }();
    return devices;
}

std::vector<RomId> ProgramDeviceList() {
    const auto& devices = ProgramDevices();
    return {devices.begin(), devices.end()};
}

}  // namespace zebbo::sim
