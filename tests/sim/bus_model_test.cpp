// The bus models (sim/bus_model.h) as a master sees them: what a chip reading out its number
// does when its contact opens for a moment between two slots.
#include "sim/bus_model.h"

#include <gtest/gtest.h>

#include <string>

#include "sim/simulator.h"
#include "tests/sim/sim_master.h"

namespace zebbo::sim {
namespace {

using testing::Master;

struct OpeningCase {
    const char* name;
    BusModel model;
    std::chrono::microseconds open;
    bool pulse;         // closing again sends a presence pulse the receiver takes as a character
    bool keepsReading;  // the chip goes on sending its number where it was
};

void PrintTo(const OpeningCase& c, std::ostream* os) {
    *os << c.name;
}

class ContactOpening : public ::testing::TestWithParam<OpeningCase> {};

TEST_P(ContactOpening, BetweenTwoSlotsOfARead) {
    const OpeningCase& c = GetParam();
    const RomId rom = MakeRom(kFamilyDs2401, 0x00C0FFEE1234);
    SimulatedMachine m(TimeMode::Virtual, {rom});
    m.SetBusModel(c.model, 5);
    m.PressButton(0);
    Master bus(m);
    bus.Open();
    ASSERT_TRUE(bus.Presence());
    bus.WriteByte(0x33);
    for (int n = 1; n <= 32; ++n) ASSERT_EQ(bus.Slot(true), testing::Bit(rom, n)) << n;
    m.ReleaseButton(0);
    EXPECT_FALSE(bus.WaitEcho(c.open)) << "an opening sends nothing";
    m.PressButton(0);
    const auto echo = bus.WaitEcho(std::chrono::milliseconds(1));
    EXPECT_EQ(echo.has_value(), c.pulse);
    bus.WaitEcho(std::chrono::microseconds(300));  // the pulse's tail
    bus.Drain();
    bool same = true, allOnes = true;
    for (int n = 33; n <= 64; ++n) {
        const bool bit = bus.Slot(true);
        same = same && bit == testing::Bit(rom, n);
        allOnes = allOnes && bit;
    }
    EXPECT_EQ(same, c.keepsReading);
    // A chip that lost its state heard the read slots as a command of 0xFF, and is silent.
    if (!c.keepsReading) {
        EXPECT_TRUE(allOnes);
    }
    EXPECT_TRUE(bus.Presence()) << "the next reset brings it back in every model";
}

INSTANTIATE_TEST_SUITE_P(
    Models, ContactOpening,
    ::testing::Values(OpeningCase{"PowerCutShort", BusModel::PowerCut,
                                  std::chrono::microseconds(50), true, false},
                      OpeningCase{"RideThroughShort", BusModel::RideThrough,
                                  std::chrono::microseconds(50), false, true},
                      OpeningCase{"RideThroughLongerThanAnyHoldUp", BusModel::RideThrough,
                                  std::chrono::microseconds(5000), true, false},
                      OpeningCase{"ChargingDipShort", BusModel::ChargingDip,
                                  std::chrono::microseconds(50), true, false}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace zebbo::sim
