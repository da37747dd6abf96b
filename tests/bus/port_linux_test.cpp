#include "bus/port_linux.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>

#include "bus/one_wire.h"
#include "bus/uart_port.h"
#include "tests/support/scoped_seams.h"
#include "tests/support/temp_dir.h"

namespace zebbo {
namespace {

// COM1 is a pseudo-terminal (a tty, so a serial port as far as tcgetattr goes), COM2 a plain
// file, COM3 a folder, COM4 nothing at all.
class LinuxPortTest : public ::testing::Test {
  protected:
    void SetUp() override {
        master_ = posix_openpt(O_RDWR | O_NOCTTY);
        ASSERT_GE(master_, 0);
        ASSERT_EQ(grantpt(master_), 0);
        ASSERT_EQ(unlockpt(master_), 0);
        std::filesystem::create_symlink(ptsname(master_), dir_.path() / "ttyS0");
        testing::WriteFile(dir_.path() / "ttyS1", "not a serial port\n");
        std::filesystem::create_directory(dir_.path() / "ttyS2");
    }
    void TearDown() override {
        if (master_ >= 0) close(master_);
    }

    std::string Prefix() const { return (dir_.path() / "ttyS").string(); }

    zebbo::testing::TempDir dir_;
    int master_ = -1;
};

TEST_F(LinuxPortTest, PortNamesMapToDeviceFiles) {
    LinuxPortBackend real;
    EXPECT_EQ(real.DevicePath("COM1"), "/dev/ttyS0");
    EXPECT_EQ(real.DevicePath("COM8"), "/dev/ttyS7");
    for (const char* bad : {"COM0", "COM9", "COM10", "COM", "com1", "LPT1", ""})
        EXPECT_EQ(real.DevicePath(bad), "") << bad;
    LinuxPortBackend backend(Prefix());
    EXPECT_EQ(backend.DevicePath("COM2"), Prefix() + "1");
}

TEST_F(LinuxPortTest, TerminalIsClaimedExclusivelyCheckedAndReleased) {
    // A terminal as the system leaves it: hang-up on close set, which would drop DTR and RTS.
    const int before = open(ptsname(master_), O_RDWR | O_NOCTTY);
    ASSERT_GE(before, 0);
    termios settings{};
    ASSERT_EQ(tcgetattr(before, &settings), 0);
    settings.c_cflag |= HUPCL;
    ASSERT_EQ(tcsetattr(before, TCSANOW, &settings), 0);
    const tcflag_t otherFlags = settings.c_cflag & ~static_cast<tcflag_t>(HUPCL);

    LinuxPortBackend backend(Prefix());
    PortError error = PortError::NoPermission;
    const int handle = backend.Claim("COM1", &error);
    close(before);
    ASSERT_GE(handle, 0);
    EXPECT_EQ(error, PortError::None);
    EXPECT_TRUE(backend.IsSerialPort(handle));
    ASSERT_EQ(tcgetattr(handle, &settings), 0);
    EXPECT_EQ(settings.c_cflag & HUPCL, 0u) << "closing the port must not power the adapter down";
    EXPECT_EQ(settings.c_cflag & ~static_cast<tcflag_t>(HUPCL), otherFlags)
        << "nothing else of the line settings changes";

    EXPECT_EQ(backend.Claim("COM1", &error), -1) << "a second claim, even our own, fails";
    EXPECT_EQ(error, PortError::Busy);
    LinuxPortBackend otherProgram(Prefix());
    EXPECT_EQ(otherProgram.Claim("COM1", &error), -1);
    EXPECT_EQ(error, PortError::Busy);

    backend.Release(handle);
    EXPECT_EQ(fcntl(handle, F_GETFD), -1) << "the descriptor is closed";
    EXPECT_FALSE(backend.IsSerialPort(handle)) << "a released handle is no port any more";
    backend.Release(handle);  // a second release does nothing

    const int again = otherProgram.Claim("COM1", &error);
    EXPECT_GE(again, 0) << "free again after the release";
    otherProgram.Release(again);
}

TEST_F(LinuxPortTest, PlainFileIsClaimedButIsNoSerialPort) {
    LinuxPortBackend backend(Prefix());
    PortError error = PortError::NoPermission;
    const int handle = backend.Claim("COM2", &error);
    ASSERT_GE(handle, 0);
    EXPECT_FALSE(backend.IsSerialPort(handle));
    EXPECT_EQ(backend.Claim("COM2", &error), -1);
    EXPECT_EQ(error, PortError::Busy);
    backend.Release(handle);
    const int again = backend.Claim("COM2", &error);
    EXPECT_GE(again, 0);
    backend.Release(again);
}

TEST_F(LinuxPortTest, MissingDevicesAndBadNames) {
    LinuxPortBackend backend(Prefix());
    for (const char* name : {"COM3", "COM4", "COM8", "COM9", "LPT1"}) {
        PortError error = PortError::None;
        EXPECT_EQ(backend.Claim(name, &error), -1) << name;
        EXPECT_EQ(error, PortError::NoSuchDevice) << name;
    }
    EXPECT_FALSE(backend.IsSerialPort(0)) << "never a descriptor it did not claim";
    backend.Release(0);  // ignored: standard input stays open
    EXPECT_NE(fcntl(0, F_GETFD), -1);
}

TEST_F(LinuxPortTest, UnreadableDeviceIsNoPermission) {
    // The folder stays open to everyone; the device file itself is closed to all.
    std::filesystem::permissions(dir_.path(), std::filesystem::perms::all);
    std::filesystem::permissions(dir_.path() / "ttyS1", std::filesystem::perms::none);
    auto claim = [&] {
        LinuxPortBackend backend(Prefix());
        PortError error = PortError::None;
        const int handle = backend.Claim("COM2", &error);
        return handle == -1 && error == PortError::NoPermission;
    };
    if (geteuid() != 0) {
        EXPECT_TRUE(claim());
        return;
    }
    // Root opens any file: show it as an ordinary user, in a child process.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const bool dropped = setgid(65534) == 0 && setuid(65534) == 0;
        _exit(!dropped ? 2 : claim() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 2) GTEST_SKIP() << "cannot drop root here";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(LinuxPortTest, ThreadWithoutGrantNeverTouchesThePort) {
    LinuxPortBackend backend(Prefix());
    // A thread that never asked: reads as if no controller were there, writes go nowhere.
    std::thread([&] {
        EXPECT_FALSE(LinuxPortBackend::ThreadMayAccess(0x3FD));
        EXPECT_EQ(backend.ReadRegister(0x3FD), 0xFF);
        backend.WriteRegister(0x3F8, 0xF0);
    }).join();

    PortError error = PortError::None;
    const bool granted = backend.GrantRegisterAccess(0x2E8, &error);
    if (granted) {
        // A machine with port I/O and the right to it: the grant covers exactly 8 registers.
        EXPECT_TRUE(LinuxPortBackend::ThreadMayAccess(0x2E8));
        EXPECT_TRUE(LinuxPortBackend::ThreadMayAccess(0x2EF));
        EXPECT_FALSE(LinuxPortBackend::ThreadMayAccess(0x2F0));
        EXPECT_FALSE(LinuxPortBackend::ThreadMayAccess(0x2E7));
    } else {
        EXPECT_EQ(error, PortError::NoPermission);
        EXPECT_FALSE(LinuxPortBackend::ThreadMayAccess(0x2E8));
        EXPECT_EQ(backend.ReadRegister(0x2ED), 0xFF);
    }
}

// The whole refusal path: the port can be claimed and is a serial port, but the registers
// are refused, so the connection test fails cleanly, says why, and leaves the port free.
TEST_F(LinuxPortTest, RefusedRegisterAccessFailsTheConnectionTestCleanly) {
    LinuxPortBackend backend(Prefix());
    bool granted = false;
    std::thread([&] { granted = backend.GrantRegisterAccess(0x3F8, nullptr); }).join();
    if (granted) GTEST_SKIP() << "this machine grants port I/O; the refusal cannot be shown";

    testing::ScopedSeams seams;
    seams.UseBackend(&backend);
    ResetPortState();
    EXPECT_EQ(TestConnection(1), 0);
    EXPECT_EQ(LastConnectionFailure(), ConnectionFailure::NoPermission);
    EXPECT_FALSE(PortClaimed());
    PortError error = PortError::None;
    const int handle = backend.Claim("COM1", &error);
    EXPECT_GE(handle, 0) << "nothing of the failed test stays claimed";
    backend.Release(handle);
    ResetPortState();
}

}  // namespace
}  // namespace zebbo
