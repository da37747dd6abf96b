// Claiming a port and programming its controller: the exact register writes, the port
// table and every way an open can fail.
#include "bus/uart_port.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bus/one_wire.h"
#include "tests/support/recording_backend.h"
#include "tests/support/scoped_seams.h"
#include "tests/support/scripted_backend.h"

namespace zebbo {
namespace {

using testing::RecordingBackend;
using testing::ScriptedBackend;
using W = RecordingBackend::RegisterWrite;

// Port state lives outside the fixture, so it is reset both before and after each test. Calls pass
// through the recorder to the scripted platform behind it: a test arranges outcomes on platform
// and checks what was asked for on backend.
class UartPortTest : public ::testing::Test {
  protected:
    UartPortTest() {
        ResetPortState();
        platform.SetClaimable({"COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7", "COM8"});
        seams.UseBackend(&backend);
    }
    ~UartPortTest() override { ResetPortState(); }
    // The order of these members matters: they are destroyed from the bottom up, so seams goes
    // before the backend it points to, and backend before the platform it wraps.
    ScriptedBackend platform;
    RecordingBackend backend{platform};
    testing::ScopedSeams seams;
};

struct PortCase {
    int port;
    std::uint16_t base;
    const char* name;
};

TEST_F(UartPortTest, OpenProgramsExactlyFiveRegistersInOrderForEveryPort) {
    // The bases follow no formula from the port number, so each pair is spelled out.
    const PortCase cases[] = {{1, 0x3F8, "COM1"}, {2, 0x2F8, "COM2"}, {3, 0x3E8, "COM3"},
                              {4, 0x2E8, "COM4"}, {5, 0x268, "COM5"}, {6, 0x3E0, "COM6"},
                              {7, 0x2E0, "COM7"}, {8, 0x260, "COM8"}};
    for (const PortCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Drops the previous port's record, so that the exact comparisons below see one open only.
        backend.Clear();
        ASSERT_EQ(OpenComPort(static_cast<std::uint8_t>(c.port)), 1);
        EXPECT_EQ(UartBase(), c.base);
        // For COM1 the writes go to 0x3FB, 0x3F8, 0x3FB, 0x3F9 and 0x3FC. The order counts: while
        // bit 7 of the line control register (base + 3) is set, base and base + 1 reach the
        // divisor latch, so it must be cleared before base + 1 means interrupt enable.
        const std::uint16_t b = c.base;
        // Divisor latch on, divisor 1 (low byte only), latch off with 8N2, interrupts off,
        // DTR and RTS on.
        EXPECT_EQ(backend.Writes(), (std::vector<W>{{static_cast<std::uint16_t>(b + 3), 0x87},
                                                    {b, 0x01},
                                                    {static_cast<std::uint16_t>(b + 3), 0x07},
                                                    {static_cast<std::uint16_t>(b + 1), 0x00},
                                                    {static_cast<std::uint16_t>(b + 4), 0x03}}));
        EXPECT_EQ(backend.ReadCount(), 0u);
        char grant[16];
        std::snprintf(grant, sizeof grant, "grant 0x%X", c.base);
        // The number after "serial" is that of the claim, counted from 1 per platform, not of the
        // port. It equals c.port here only because the ports are opened in order from 1.
        EXPECT_EQ(backend.Calls(),
                  (std::vector<std::string>{std::string("claim ") + c.name,
                                            "serial " + std::to_string(c.port), grant}));
        // Without this close the next open would also release the old claim and add a call to its
        // list.
        CloseComPort();
        EXPECT_FALSE(PortClaimed());
    }
}

TEST_F(UartPortTest, PortNumbersOutsideOneToEightClaimNothingAndKeepTheBase) {
    // Selects a base first, so that there is a known value for the refused numbers to keep.
    ASSERT_EQ(OpenComPort(3), 1);
    CloseComPort();
    backend.Clear();
    // The two neighbours of the valid range and the largest value the parameter can hold.
    for (int port : {0, 9, 255}) {
        EXPECT_EQ(OpenComPort(static_cast<std::uint8_t>(port)), 0) << port;
        EXPECT_EQ(UartBase(), 0x3E8);
        EXPECT_EQ(LastPortError(), PortError::NoSuchDevice);
    }
    EXPECT_TRUE(backend.Calls().empty());
    EXPECT_TRUE(backend.Accesses().empty());
}

TEST_F(UartPortTest, FailedOpensLeaveNothingClaimedAndTouchNoRegister) {
    // An open claims, checks for a serial port, then asks for register access, and stops at the
    // first step that fails. Once the claim has succeeded, a later failure must give it back,
    // hence the closing "release 1" in the last two cases.
    struct Case {
        const char* what;
        void (*arrange)(ScriptedBackend&);
        PortError error;
        std::vector<std::string> calls;
    } cases[] = {
        {"missing device",
         [](ScriptedBackend& b) { b.SetClaimable({}); },
         PortError::NoSuchDevice,
         {"claim COM2"}},
        {"held by another program",
         [](ScriptedBackend& b) {
             PortError e;
             // Claimed on the platform directly, past the recorder, so the expected calls hold
             // just the open's own attempt.
             b.Claim("COM2", &e);
         },
         PortError::Busy,
         {"claim COM2"}},
        {"not a serial port",
         [](ScriptedBackend& b) { b.SetSerial(false); },
         PortError::NotSerial,
         {"claim COM2", "serial 1", "release 1"}},
        {"no register access",
         [](ScriptedBackend& b) { b.SetGrantResult(false); },
         PortError::NoPermission,
         {"claim COM2", "serial 1", "grant 0x2F8", "release 1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new platform for each case keeps one arranged failure out of the next and makes the
        // first claim number 1 again, even for COM2.
        ScriptedBackend freshPlatform;
        RecordingBackend fresh(freshPlatform);
        testing::ScopedSeams freshSeams;
        freshSeams.UseBackend(&fresh);
        ResetPortState();
        c.arrange(freshPlatform);
        EXPECT_EQ(OpenComPort(2), 0);
        EXPECT_EQ(LastPortError(), c.error);
        EXPECT_EQ(UartBase(), 0x2F8);  // selected even though the open failed
        EXPECT_FALSE(PortClaimed());
        EXPECT_EQ(fresh.Calls(), c.calls);
        EXPECT_TRUE(fresh.Writes().empty());
    }
}

TEST_F(UartPortTest, AClaimedPortCannotBeOpenedAgainUntilClosed) {
    ASSERT_EQ(OpenComPort(1), 1);
    // Opening the same port again does not let go of the old claim first, unlike opening a
    // different one.
    EXPECT_EQ(OpenComPort(1), 0);
    EXPECT_EQ(LastPortError(), PortError::Busy);
    EXPECT_TRUE(PortClaimed());  // the first claim is still held, not lost
    CloseComPort();
    EXPECT_EQ(OpenComPort(1), 1);
}

TEST_F(UartPortTest, CloseReleasesOnceAndLeavesTheControllerProgrammed) {
    ASSERT_EQ(OpenComPort(1), 1);
    backend.Clear();
    CloseComPort();
    // The second close finds nothing claimed and must not release again.
    CloseComPort();
    EXPECT_EQ(backend.Calls(), (std::vector<std::string>{"release 1"}));
    EXPECT_TRUE(backend.Accesses().empty());  // modem control keeps 3: the adapter stays powered
    EXPECT_EQ(UartBase(), 0x3F8);
}

TEST_F(UartPortTest, OpeningAnotherPortReleasesTheClaimStillHeld) {
    ASSERT_EQ(OpenComPort(1), 1);
    ASSERT_EQ(OpenComPort(2), 1);
    // The release comes last, so the old claim is held until COM2 has been opened.
    EXPECT_EQ(backend.Calls().back(), "release 1");
    CloseComPort();
    EXPECT_EQ(OpenComPort(1), 1);
}

TEST(UartPortWithoutBackend, NothingAnswers) {
    testing::ScopedSeams seams;
    seams.UseBackend(nullptr);
    ResetPortState();
    EXPECT_EQ(OpenComPort(1), 0);
    // With no backend a read gives all bits set; 0x3FD is COM1's base + 5, the line status
    // register.
    EXPECT_EQ(ReadIoPort(0x3FD), 0xFF);
    WriteIoPort(0x3F8, 0x12);  // must not crash
}

}  // namespace
}  // namespace zebbo
