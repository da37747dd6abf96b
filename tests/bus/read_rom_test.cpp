// Read ROM as the search's first pass on a bus the reset before found empty: the number read
// stands for one device only where nothing else on the bus could have given the same bits, and
// everything else goes back to the search, which must then find what it always found.
#include "bus/read_rom.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "bus/one_wire.h"
#include "bus/rom_search.h"
#include "tests/bus/bus_fixture.h"
#include "tests/support/nested_numbers.h"

namespace zebbo {
namespace {

using testing::BusOrderLess;
using testing::Rom;

const testing::NestedNumbers kNested = testing::MakeNestedNumbers();

TEST(ReadRomStandsAlone, OnlyAKnownNumberWithoutAKnownWiderOne) {
    const std::uint64_t narrow = RomBits(kNested.narrow), wide = RomBits(kNested.wide),
                        other = RomBits(kNested.other);
    const std::uint64_t program[] = {RomBits(sim::ProgramDevices()[0]),
                                     RomBits(sim::ProgramDevices()[1]), narrow};
    struct Case {
        const char* what;
        std::uint64_t read;
        std::vector<std::uint64_t> known;
        bool alone;
    } cases[] = {
        {"a known number, no other covers it", program[1], {program, program + 3}, true},
        {"a number nobody holds", program[1] & program[0], {program, program + 3}, false},
        {"no numbers known", program[1], {}, false},
        // Two devices whose AND is a known third: the table sees it coming.
        {"the AND of two known numbers", narrow, {narrow, wide, other}, false},
        {"a known number one other covers", narrow, {narrow, wide}, false},
        {"the wider of two nested numbers", wide, {narrow, wide}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ReadRomStandsAlone(c.read, c.known.data(), static_cast<int>(c.known.size())),
                  c.alone);
    }
}

std::vector<PassRecord> passes;
void Collect(const PassRecord& record) {
    passes.push_back(record);
}

class ReadRomSearchTest : public testing::SimFixture {
  protected:
    ReadRomSearchTest() {
        SetPassObserver(&Collect);
        passes.clear();
    }
    ~ReadRomSearchTest() override {
        SetPassObserver(nullptr);
        SetKnownNumbers(nullptr, 0);
        SetReadRomFirst(ReadRomFirst::OnDriver);
    }
    std::vector<RomId> added_;
    std::vector<RomId> Enumerate() {
        std::vector<RomId> found;
        for (int guard = 0; guard < 100 && OwSearchNext() == 1; ++guard) {
            RomId rom;
            std::copy(GetSearchRom(), GetSearchRom() + 8, rom.begin());
            found.push_back(rom);
        }
        return found;
    }
    // The machine's device with this number, added on first use (the machine holds 64).
    int DeviceOf(const RomId& rom) {
        const auto it = std::find(added_.begin(), added_.end(), rom);
        if (it != added_.end()) return static_cast<int>(it - added_.begin());
        added_.push_back(rom);
        return machine.AddDevice(rom);
    }
    void Know(const std::vector<RomId>& roms) {
        std::vector<std::uint64_t> bits;
        for (const RomId& rom : roms) bits.push_back(RomBits(rom));
        SetKnownNumbers(bits.data(), static_cast<int>(bits.size()));
    }
};

TEST_F(ReadRomSearchTest, NamesOneDeviceInOnePassAndLeavesTheRestToTheSearch) {
    const auto& program = sim::ProgramDevices();
    const std::vector<RomId> learned(program.begin(), program.begin() + 20);
    const RomId stranger = Rom(0x01, 0xABCDEF);
    enum class First { Named, Refused, NoReadRom };
    struct Case {
        const char* what;
        std::vector<RomId> devices;
        std::vector<int> held;
        std::vector<RomId> known;
        bool emptyBefore;  // the reset before the enumeration found nobody
        ReadRomFirst mode;
        First first;
    } cases[] = {
        {"one learned device", learned, {4}, learned, true, ReadRomFirst::Always, First::Named},
        {"two learned devices, a garbled AND",
         learned,
         {0, 2},
         learned,
         true,
         ReadRomFirst::Always,
         First::Refused},
        {"two whose AND is a learned third",
         {kNested.narrow, kNested.wide, kNested.other},
         {1, 2},
         {kNested.narrow, kNested.wide, kNested.other},
         true,
         ReadRomFirst::Always,
         First::Refused},
        {"one that a learned wider number could hide",
         {kNested.narrow, kNested.wide},
         {0},
         {kNested.narrow, kNested.wide},
         true,
         ReadRomFirst::Always,
         First::Refused},
        {"a stranger", {stranger}, {0}, learned, true, ReadRomFirst::Always, First::Refused},
        {"somebody on the bus before",
         learned,
         {4},
         learned,
         false,
         ReadRomFirst::Always,
         First::NoReadRom},
        {"no numbers known (learning)",
         learned,
         {4},
         {},
         true,
         ReadRomFirst::Always,
         First::NoReadRom},
        {"switched off", learned, {4}, learned, true, ReadRomFirst::Off, First::NoReadRom},
        // The program's setting: Read ROM only where runs move whole (a driver, or the tests'
        // block exchange), the search alone on the registers.
        {"the program's setting",
         learned,
         {4},
         learned,
         true,
         ReadRomFirst::OnDriver,
         CurrentPortBackend() != nullptr && CurrentPortBackend()->MovesRunsWhole()
             ? First::Named
             : First::NoReadRom},
    };
    OpenCom1();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        machine.ReleaseAllButtons();
        std::vector<int> index;
        for (const RomId& rom : c.devices) index.push_back(DeviceOf(rom));
        std::vector<RomId> expected;
        for (int k : c.held) {
            machine.PressButton(index[static_cast<std::size_t>(k)]);
            expected.push_back(c.devices[static_cast<std::size_t>(k)]);
        }
        std::sort(expected.begin(), expected.end(), BusOrderLess);
        Know(c.known);
        SetReadRomFirst(c.mode);
        ResetSearchState();
        if (c.emptyBefore) {
            machine.ReleaseAllButtons();
            ASSERT_EQ(OwReset(), kResetNoDevice);
            for (int k : c.held) machine.PressButton(index[static_cast<std::size_t>(k)]);
        } else {
            ASSERT_EQ(OwReset(), kResetPresence);
        }
        passes.clear();
        const std::uint64_t resets = machine.Counters().resets;
        EXPECT_EQ(Enumerate(), expected);
        ASSERT_FALSE(passes.empty());
        const PassRecord& first = passes.front();
        switch (c.first) {
            case First::Named:
                EXPECT_TRUE(first.readRom);
                EXPECT_EQ(first.end, PassEnd::Read);
                EXPECT_EQ(first.bits, 64);
                EXPECT_EQ(first.path, RomBits(expected.front()));
                EXPECT_EQ(first.firstReads, RomBits(expected.front()));
                EXPECT_EQ(first.secondReads, ~RomBits(expected.front()));
                EXPECT_EQ(machine.Counters().resets - resets, 1u) << "one pass";
                break;
            case First::Refused:
                EXPECT_TRUE(first.readRom);
                EXPECT_EQ(first.bits, 0) << "a refused read proves nothing";
                EXPECT_NE(first.end, PassEnd::Read);
                for (std::size_t i = 1; i < passes.size(); ++i) EXPECT_FALSE(passes[i].readRom);
                break;
            case First::NoReadRom:
                for (const PassRecord& p : passes) EXPECT_FALSE(p.readRom);
                break;
        }
        EXPECT_EQ(Enumerate(), expected) << "the next enumeration finds the same";
    }
}

// A device that joins while the Read ROM is under way sends its presence pulse into the slots:
// the read is refused (a foreign low, or an AND that fails), and the search finds both.
TEST_F(ReadRomSearchTest, APressDuringTheReadIsNoNumber) {
    const auto& program = sim::ProgramDevices();
    const std::vector<RomId> learned(program.begin(), program.begin() + 20);
    std::vector<int> index;
    for (const RomId& rom : learned) index.push_back(machine.AddDevice(rom));
    Know(learned);
    SetReadRomFirst(ReadRomFirst::Always);
    OpenCom1();
    ASSERT_EQ(OwReset(), kResetNoDevice);
    machine.PressButton(index[7]);
    // Pressed about 30 slots into the read: the reset's 1 ms and some 3 ms of slots.
    machine.SetButtonAt(index[11], true,
                        std::chrono::nanoseconds(machine.NowNanoseconds() + 4'000'000));
    passes.clear();
    std::vector<RomId> expected{learned[7], learned[11]};
    std::sort(expected.begin(), expected.end(), BusOrderLess);
    EXPECT_EQ(Enumerate(), expected);
    ASSERT_FALSE(passes.empty());
    EXPECT_TRUE(passes.front().readRom);
    EXPECT_NE(passes.front().end, PassEnd::Read);
}

}  // namespace
}  // namespace zebbo
