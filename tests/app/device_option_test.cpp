// The command-line options: --device COM<n>=PATH read into the device paths, bad values
// refused with a message naming them, and the real program ending with status 2 on a bad
// argument before it opens any window.
#include "app/device_option.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

struct Outcome {
    bool ok;
    std::string message;
    zebbo::DevicePaths paths;
};

// Reads the arguments as the program does, with standard error caught for the message.
Outcome Read(const std::vector<const char*>& args) {
    QStringList arguments{QStringLiteral("zebborank")};
    for (const char* a : args) arguments << QString::fromUtf8(a);
    Outcome o{false, {}, {}};
    std::FILE* caught = std::tmpfile();
    std::fflush(stderr);
    const int saved = dup(fileno(stderr));
    dup2(fileno(caught), fileno(stderr));
    int exitCode = -1;
    o.ok = zebbo::ParseCommandLine(arguments, {DeviceOption(&o.paths)}, &exitCode).has_value();
    std::fflush(stderr);
    dup2(saved, fileno(stderr));
    close(saved);
    std::rewind(caught);
    for (int c = std::fgetc(caught); c != EOF; c = std::fgetc(caught))
        o.message += static_cast<char>(c);
    std::fclose(caught);
    if (!o.ok) {
        EXPECT_EQ(exitCode, 2) << o.message;
    }
    return o;
}

TEST(DeviceOptionTest, NamedDevicesTakeTheirPorts) {
    const Outcome o = Read({"--device", "COM1=/dev/serial/by-id/usb-FTDI_FT232R_A1-if00-port0",
                            "--device=com3=/dev/ttyUSB0", "--device", "COM8=/tmp/a=b"});
    ASSERT_TRUE(o.ok) << o.message;
    EXPECT_EQ(o.paths.PathOf(1), "/dev/serial/by-id/usb-FTDI_FT232R_A1-if00-port0");
    EXPECT_EQ(o.paths.PathOf(2), "/dev/ttyS1") << "not named: the port's own device";
    EXPECT_EQ(o.paths.PathOf(3), "/dev/ttyUSB0");
    EXPECT_EQ(o.paths.PathOf(8), "/tmp/a=b") << "only the first '=' separates";
    EXPECT_TRUE(Read({}).ok);
}

TEST(DeviceOptionTest, BadArgumentsAreRefusedWithAMessage) {
    const struct {
        std::vector<const char*> args;
        const char* message;
    } cases[] = {
        {{"--device", "COM9=/dev/ttyUSB0"}, "--device COM9=/dev/ttyUSB0: expected COM<n>=PATH"},
        {{"--device", "COM0=/dev/ttyUSB0"}, "expected COM<n>=PATH"},
        {{"--device", "COM1"}, "--device COM1: expected COM<n>=PATH"},
        {{"--device", "COM1="}, "expected COM<n>=PATH"},
        {{"--device", "/dev/ttyUSB0"}, "expected COM<n>=PATH"},
        {{"--device", "LPT1=/dev/lp0"}, "expected COM<n>=PATH"},
        {{"--device", "COM12=/dev/ttyUSB0"}, "expected COM<n>=PATH"},
        {{"--device", "COM2=/a", "--device", "COM2=/b"}, "COM2 is named twice"},
        {{"--device"}, "Missing value after '--device'"},
        {{"--devices", "COM1=/a"}, "Unknown option 'devices'"},
        {{"COM1=/dev/ttyUSB0"}, "unexpected argument 'COM1=/dev/ttyUSB0'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        const Outcome o = Read(c.args);
        EXPECT_FALSE(o.ok);
        EXPECT_NE(o.message.find(c.message), std::string::npos) << o.message;
    }
}

// The installed program itself: a bad argument ends it with status 2 and its message before
// any window opens. (Like any Qt program it takes Qt's own options off the command line
// first, so it needs a window system even to refuse: here the offscreen one.)
TEST(DeviceOptionTest, TheProgramRefusesABadArgumentBeforeAnyWindow) {
    for (const char* bad : {"--device COM9=/dev/ttyUSB0", "--device", "--nonsense"}) {
        SCOPED_TRACE(bad);
        const std::string command =
            "QT_QPA_PLATFORM=offscreen " ZEBBO_PROGRAM " " + std::string(bad) + " 2>&1";
        std::FILE* pipe = popen(command.c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        std::string output;
        for (int c = std::fgetc(pipe); c != EOF; c = std::fgetc(pipe))
            output += static_cast<char>(c);
        const int status = pclose(pipe);
        ASSERT_TRUE(WIFEXITED(status)) << output;
        EXPECT_EQ(WEXITSTATUS(status), 2) << output;
        EXPECT_NE(output.find("zebborank: "), std::string::npos) << output;
    }
}

}  // namespace
