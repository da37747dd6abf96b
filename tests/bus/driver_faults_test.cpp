// The port through the kernel's serial driver when the adapter misbehaves as real USB
// adapters and cables do: echoes lost, late, doubled or from nowhere, and the adapter pulled
// out and plugged in again. The far end is the simulated adapter behind a pseudo-terminal,
// reached through a link of the test's own as a /dev/serial/by-id/ name would be.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "bus/one_wire.h"
#include "bus/port_termios.h"
#include "bus/rom_search.h"
#include "bus/uart_port.h"
#include "sim/simulator.h"
#include "sim/terminal_adapter.h"
#include "state/seams.h"
#include "tests/support/bus_order.h"
#include "tests/support/com1_paths.h"
#include "tests/support/scoped_seams.h"
#include "tests/support/temp_dir.h"

namespace zebbo {
namespace {

using testing::BusOrderLess;

// The program's deadlines last ten times as long as the far end's (see
// ScopedSeams::UseSlowedSteadyClock): a loaded or sanitised machine still answers in time.
constexpr int kSlowdown = 10;

class DriverFaultTest : public ::testing::Test {
  protected:
    DriverFaultTest()
        : link((dir.path() / "usb-adapter").string()),
          adapter(machine),
          backend(testing::Com1At(link)) {
        adapter.SetLinkPath(link);
    }
    void SetUp() override {
        ASSERT_TRUE(adapter.Running());
        seams.UseBackend(&backend);
        seams.UseSlowedSteadyClock(kSlowdown);
        ResetPortState();
        ResetSearchState();
    }
    void TearDown() override {
        ResetPortState();
        ResetSearchState();
    }
    std::vector<RomId> Hold(std::initializer_list<int> devices) {
        std::vector<RomId> held;
        for (int k : devices) {
            machine.PressButton(k);
            held.push_back(machine.DeviceRom(k));
        }
        std::sort(held.begin(), held.end(), BusOrderLess);
        // The presence pulses of the devices that just got power pass before the first reset
        // (they would be taken for echoes): a real adapter passes them on within its latency.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return held;
    }
    std::vector<RomId> Enumerate() {
        std::vector<RomId> found;
        while (OwSearchNext() != 0 && found.size() < 30) {
            found.emplace_back();
            std::copy(GetSearchRom(), GetSearchRom() + 8, found.back().begin());
        }
        return found;
    }
    // The numbers of one enumeration, each once, as the scanner stores them: on a loaded
    // machine (the sanitizers) a bit is now and then misread as a discrepancy, and the step
    // after it reads the same device again.
    std::vector<RomId> ScanOnce() {
        std::vector<RomId> found = Enumerate();
        found.erase(std::unique(found.begin(), found.end()), found.end());
        return found;
    }

    testing::TempDir dir;
    std::string link;
    sim::SimulatedMachine machine{sim::TimeMode::RealTime, sim::ProgramDeviceList()};
    sim::TerminalAdapter adapter;
    TermiosPortBackend backend;
    testing::ScopedSeams seams;  // after the backend, so that it is put back first
};

// An echo that never came is given up at its deadline: the resets after it wait in poll()
// only for their own echoes (before, every later status read slept in vain for the lost one,
// and every scan took about 150 times as long).
TEST_F(DriverFaultTest, AnEchoThatNeverCameCostsOneDeadlineNotEveryLaterRead) {
    const struct {
        const char* what;
        bool beforeTheConnectionTest;
        void (*fault)(sim::TerminalAdapter&);
    } cases[] = {
        {"the first reset's echo lost", true, [](sim::TerminalAdapter& a) { a.LoseEchoes(1); }},
        {"the adapter silent for one reset", false,
         [](sim::TerminalAdapter& a) { a.SetAnswering(false); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ResetPortState();
        if (c.beforeTheConnectionTest) c.fault(adapter);
        ASSERT_EQ(TestConnection(1), 1);
        if (!c.beforeTheConnectionTest) {
            c.fault(adapter);
            EXPECT_EQ(OwReset(), kResetNoEcho);
            adapter.SetAnswering(true);
        }
        // A read still waiting for the lost echo would sleep in vain at every status read of
        // every later reset. On a loaded machine an echo now and then comes later than one
        // read's wait (10 of the 20 resets once did so), so a few vain reads a reset pass.
        const TermiosPortBackend::Counters before = backend.GetCounters();
        for (int i = 0; i < 20; ++i) ASSERT_EQ(OwReset(), kResetNoDevice) << i;
        EXPECT_LT(backend.GetCounters().emptyWaits - before.emptyWaits, 20u * 3u)
            << "status reads still waiting for the echo given up";
    }
    const std::vector<RomId> held = Hold({4, 9});
    EXPECT_EQ(Enumerate(), held);
}

// A USB adapter's default latency timer: every echo comes 16 ms late. A run of slots is one
// round trip, so a byte's eight slots fit well within its deadline, and every device is found
// in every scan. The steered search needs a reset and one run a device once a scan has found
// them; a misread bit on a loaded machine sends one scan back to bit by bit, so of the later
// scans one such is enough.
TEST_F(DriverFaultTest, EchoesSixteenMillisecondsLateStillFindEveryHeldButton) {
    const std::vector<RomId> held = Hold({1, 6, 11, 15, 19});
    adapter.SetLatency(std::chrono::milliseconds(16));
    ASSERT_EQ(TestConnection(1), 1);
    const bool steered = CurrentSteeredSearch() != SteeredSearch::Off;
    int expectedScans = 0;  // later scans that took a reset and one run a device
    for (int scan = 0; scan < (steered ? 4 : 2); ++scan) {
        SCOPED_TRACE(scan);
        const TermiosPortBackend::Counters before = backend.GetCounters();
        std::vector<RomId> found = Enumerate();
        const auto roundTrips = backend.GetCounters().roundTrips - before.roundTrips;
        if (!steered) {
            // 66 a device, more only when a misread bit cost a restart; one round trip per
            // character took 201.
            EXPECT_GE(roundTrips, 5u * 66u);
            EXPECT_LE(roundTrips, 5u * 2u * 66u) << "runs of slots, not single characters";
        } else {
            // Steered (bus/rom_search.h): never more than bit by bit.
            EXPECT_LE(roundTrips, 5u * 2u * 66u);
            if (scan > 0 && roundTrips <= 5u * 2u) ++expectedScans;
        }
        found.erase(std::unique(found.begin(), found.end()), found.end());
        EXPECT_EQ(found, held);
    }
    if (steered) {
        EXPECT_GT(expectedScans, 0) << "no scan expected the devices found before";
    }
}

// Bytes the program did not ask for (a stray byte, an echo that arrives twice) cost at most the
// search step they meet and never give a wrong number, and the scan after finds every held
// device again. (A byte that pushes an echo aside can make a read look like a discrepancy,
// after which the next step reads the same device again; the scan stores it once.)
TEST_F(DriverFaultTest, StrayAndDoubledEchoesNeverGiveAWrongNumber) {
    const std::vector<RomId> held = Hold({2, 8, 13});
    ASSERT_EQ(TestConnection(1), 1);
    const struct {
        const char* what;
        void (*fault)(sim::TerminalAdapter&);
    } cases[] = {
        {"a stray 0x00", [](sim::TerminalAdapter& a) { a.SendStray(0x00); }},
        {"a stray 0xFF", [](sim::TerminalAdapter& a) { a.SendStray(0xFF); }},
        {"one echo doubled", [](sim::TerminalAdapter& a) { a.DoubleEchoes(1); }},
        {"three echoes doubled", [](sim::TerminalAdapter& a) { a.DoubleEchoes(3); }},
    };
    for (const auto& c : cases) {
        for (int at = 0; at < 3; ++at) {  // before the first, second or third search step
            SCOPED_TRACE(std::string(c.what) + " before step " + std::to_string(at + 1));
            ResetSearchState();
            std::vector<RomId> found;
            for (int step = 0; step < 10; ++step) {
                if (step == at) c.fault(adapter);
                if (OwSearchNext() == 0) break;
                found.emplace_back();
                std::copy(GetSearchRom(), GetSearchRom() + 8, found.back().begin());
            }
            for (std::size_t i = 0; i < found.size(); ++i)
                EXPECT_NE(std::find(held.begin(), held.end(), found[i]), held.end()) << i;
            EXPECT_EQ(ScanOnce(), held) << "the next scan";
        }
    }
}

// A USB adapter pulled out in the middle of a search step: the step fails at once, the
// backend says why and touches the device no more; plugged in again, the same path opens and
// answers.
TEST_F(DriverFaultTest, AnAdapterPulledOutIsLostAndTheSamePathOpensWhenItIsBack) {
    const std::vector<RomId> held = Hold({3, 12});
    ASSERT_EQ(TestConnection(1), 1);
    ASSERT_EQ(OwSearchNext(), 1);
    adapter.Unplug();
    EXPECT_EQ(OwSearchNext(), 0);
    EXPECT_EQ(PortLostReason(), "device gone (EIO)");
    const TermiosPortBackend::Counters before = backend.GetCounters();
    EXPECT_EQ(OwReset(), kResetNoEcho);
    EXPECT_EQ(OwTouchBit(1), kTimeOut);
    EXPECT_EQ(backend.GetCounters().characters, before.characters) << "nothing sent any more";
    CloseComPort();
    EXPECT_EQ(TestConnection(1), 0) << "the path has gone with the device";
    EXPECT_EQ(LastConnectionFailure(), ConnectionFailure::NoSuchDevice);

    ASSERT_TRUE(adapter.Replug());
    ASSERT_EQ(TestConnection(1), 1);
    EXPECT_EQ(PortLostReason(), "");
    EXPECT_EQ(Enumerate(), held);
}

// Each way a device goes away is told apart, and the device is then touched no more.
TEST(DriverLostDeviceTest, EachWayADeviceGoesGivesItsOwnReason) {
    struct Device {
        std::string path;
        std::function<void(int fd)> goAway;
    };
    sim::SimulatedMachine machine{sim::TimeMode::RealTime, sim::ProgramDeviceList()};
    sim::TerminalAdapter adapter(machine);
    ASSERT_TRUE(adapter.Running());
    const struct {
        const char* what;
        std::function<Device()> make;
        const char* reason;
    } cases[] = {
        // A USB adapter pulled out: the driver hangs the terminal up, and every later call on
        // it fails with EIO.
        {"the adapter pulled out",
         [&] {
             return Device{adapter.DevicePath(), [&](int) { adapter.Unplug(); }};
         },
         "device gone (EIO)"},
        // The far end of the device closes, and nothing is left to read: poll() reports a
        // hang-up alone, while the driver's calls still succeed. (The device here is the
        // master side of a fresh pseudo-terminal; its far end is the slave side.)
        {"the far end hung up",
         [] {
             return Device{"/dev/ptmx", [](int fd) {
                               ASSERT_EQ(unlockpt(fd), 0);
                               const int slave = open(ptsname(fd), O_RDWR | O_NOCTTY);
                               ASSERT_GE(slave, 0);
                               close(slave);
                           }};
         },
         "hang-up"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Device device = c.make();
        TermiosPortBackend backend(testing::Com1At(device.path));
        PortError error = PortError::None;
        const int fd = backend.Claim("COM1", &error);
        ASSERT_GE(fd, 0);
        constexpr std::uint16_t kCom1 = 0x3F8;
        (void)backend.ReadRegister(kCom1 + 5);
        EXPECT_EQ(backend.LostReason(fd), "") << "there before it goes";
        device.goAway(fd);
        (void)backend.ReadRegister(kCom1 + 5);  // a line-status read finds it gone
        EXPECT_EQ(backend.LostReason(fd), c.reason);
        const TermiosPortBackend::Counters before = backend.GetCounters();
        backend.WriteRegister(kCom1 + 0, 0xF0);
        SlotRun run;
        const std::uint8_t slot = 0xFF;
        run.Add(&slot, 1);
        backend.ExchangeSlots(kCom1, run);
        EXPECT_EQ(run.outcome[0], SlotRun::Outcome::TimedOut);
        EXPECT_EQ(backend.GetCounters().characters, before.characters) << "nothing sent any more";
        EXPECT_EQ(backend.LostReason(fd), c.reason) << "the first reason stays";
        backend.Release(fd);
    }
}

}  // namespace
}  // namespace zebbo
