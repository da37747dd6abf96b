// The port through the kernel's serial driver, driven by the unchanged link layer, search and
// connection test over a pseudo-terminal whose far end is the simulated adapter and bus (or,
// for the line errors a pseudo-terminal cannot carry, a far end that writes the driver's
// marks itself).
#include "bus/port_termios.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bus/one_wire.h"
#include "bus/port_chooser.h"
#include "bus/port_linux.h"
#include "bus/rom_search.h"
#include "bus/uart_port.h"
#include "sim/simulator.h"
#include "sim/terminal_adapter.h"
#include "state/seams.h"
#include "tests/bus/bus_fixture.h"
#include "tests/support/com1_paths.h"
#include "tests/support/recording_backend.h"
#include "tests/support/scripted_backend.h"
#include "tests/support/temp_dir.h"

namespace zebbo {
namespace {

using testing::BusOrderLess;
using testing::Rom;

// Lets go of the port on the way out of a scope, while the backend that claimed it is still in
// place: declare it after the ScopedSeams that put that backend in.
struct ReleasePortFirst {
    ~ReleasePortFirst() { ResetPortState(); }
};

TEST(ParmrkDecoderTest, MarksBecomeLineStatusBits) {
    const struct {
        const char* what;
        std::vector<std::uint8_t> bytes;
        std::vector<ParmrkDecoder::Character> expected;
    } cases[] = {
        {"plain bytes", {0xF0, 0x00, 0xE0}, {{0xF0, 0}, {0x00, 0}, {0xE0, 0}}},
        {"a doubled 0xFF is one 0xFF", {0xFF, 0xFF, 0xFF, 0xFF}, {{0xFF, 0}, {0xFF, 0}}},
        {"break", {0xFF, 0x00, 0x00}, {{0x00, kLsrBreak | kLsrFramingError}}},
        {"framing error", {0xFF, 0x00, 0xE0, 0xFE}, {{0xE0, kLsrFramingError}, {0xFE, 0}}},
        {"framing error on 0xFF", {0xFF, 0x00, 0xFF}, {{0xFF, kLsrFramingError}}},
        {"cut-off mark waits", {0x12, 0xFF}, {{0x12, 0}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ParmrkDecoder decoder;
        std::vector<ParmrkDecoder::Character> got;
        for (std::uint8_t b : c.bytes) {
            ParmrkDecoder::Character ch{};
            if (decoder.Feed(b, &ch)) got.push_back(ch);
        }
        ASSERT_EQ(got.size(), c.expected.size());
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].value, c.expected[i].value) << i;
            EXPECT_EQ(got[i].errors, c.expected[i].errors) << i;
        }
    }
    // The rest of a cut-off mark completes it.
    ParmrkDecoder decoder;
    ParmrkDecoder::Character ch{};
    EXPECT_FALSE(decoder.Feed(0xFF, &ch));
    EXPECT_FALSE(decoder.Feed(0x00, &ch));
    ASSERT_TRUE(decoder.Feed(0x00, &ch));
    EXPECT_EQ(ch.errors, kLsrBreak | kLsrFramingError);
}

TEST(DevicePathsTest, NamedDevicesFirstThenThePrefix) {
    DevicePaths paths;
    paths.named[3] = "/dev/serial/by-id/usb-FTDI_FT232R-if00-port0";
    EXPECT_EQ(paths.PathOf(1), "/dev/ttyS0");
    EXPECT_EQ(paths.PathOf(3), "/dev/serial/by-id/usb-FTDI_FT232R-if00-port0");
    EXPECT_EQ(paths.PathOf(8), "/dev/ttyS7");
    EXPECT_EQ(paths.PathOf(0), "");
    EXPECT_EQ(paths.PathOf(9), "");
    paths.prefix.clear();
    EXPECT_EQ(paths.PathOf(1), "") << "no prefix: only named ports exist";
    EXPECT_EQ(paths.PathOf(3), paths.named[3]);
}

// The program side of a pseudo-terminal whose far end is the simulated adapter, as COM1.
// The real-time tests here give the far end ten times the program's deadlines (see
// ScopedSeams::UseSlowedSteadyClock).
constexpr int kSlowdown = 10;

class DriverPathTest : public ::testing::Test {
  protected:
    DriverPathTest() : adapter(machine), backend(testing::Com1At(adapter.DevicePath())) {}

    void SetUp() override {
        ASSERT_TRUE(adapter.Running());
        seams.UseBackend(&backend);
        seams.UseSlowedSteadyClock(kSlowdown);
        ResetPortState();
        ResetSearchState();
    }
    void TearDown() override {  // the port let go through the backend that claimed it
        ResetPortState();
        ResetSearchState();
    }

    int Hold(const RomId& rom) {
        const int k = machine.AddDevice(rom);
        machine.PressButton(k);
        LetPresencePulsesPass();
        return k;
    }

    // A device that gets power sends a presence pulse, which reaches the program as a character
    // nobody sent; through the driver it would take the place of the next echo. A real adapter
    // passes it on within a millisecond or so, and the next reset empties it.
    static void LetPresencePulsesPass() {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }

    std::vector<RomId> Enumerate() {
        std::vector<RomId> found;
        while (OwSearchNext() != 0 && found.size() < 30) {
            RomId rom{};
            std::copy(GetSearchRom(), GetSearchRom() + 8, rom.begin());
            found.push_back(rom);
        }
        return found;
    }

    sim::SimulatedMachine machine{sim::TimeMode::RealTime};
    sim::TerminalAdapter adapter;
    TermiosPortBackend backend;
    testing::ScopedSeams seams;  // after the backend, so that it is put back first
};

TEST_F(DriverPathTest, OpeningSetsTheTerminalForSlotsAndResetsSwitchTheRate) {
    ASSERT_EQ(OpenComPort(1), 1);
    termios t{};
    ASSERT_TRUE(adapter.ReadSettings(&t));
    EXPECT_EQ(cfgetospeed(&t), B115200);
    EXPECT_EQ(cfgetispeed(&t), B115200);
    EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_NE(t.c_cflag & CSTOPB, 0u);
    EXPECT_EQ(t.c_cflag & PARENB, 0u);
    EXPECT_NE(t.c_cflag & CLOCAL, 0u) << "modem lines local";
    EXPECT_NE(t.c_cflag & CREAD, 0u) << "receiver on";
    EXPECT_EQ(t.c_cflag & HUPCL, 0u) << "closing must not drop DTR and RTS, the adapter's supply";
    EXPECT_EQ(t.c_cflag & CRTSCTS, 0u);
    EXPECT_EQ(t.c_iflag & (IXON | IXOFF | ISTRIP | ICRNL | IGNBRK | BRKINT | IGNPAR), 0u);
    EXPECT_EQ(t.c_iflag & (PARMRK | INPCK), static_cast<tcflag_t>(PARMRK | INPCK));
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
    EXPECT_EQ(t.c_oflag & OPOST, 0u);

    // Register writes as the link layer makes them, raw values: line control, divisor.
    const struct {
        std::uint8_t lineControl;
        std::uint8_t divisorLow;
        speed_t speed;
        bool twoStop;
    } modes[] = {
        {0x03, 0x0C, B9600, false},   // reset mode
        {0x07, 0x01, B115200, true},  // slot mode
        {0x03, 0x02, B57600, false},
        {0x07, 0x0C, B9600, true},
    };
    speed_t before = B115200;
    for (const auto& m : modes) {
        SCOPED_TRACE(m.lineControl * 256 + m.divisorLow);
        WriteIoPort(0x3F8 + 3, static_cast<std::uint8_t>(m.lineControl | 0x80));
        WriteIoPort(0x3F8 + 1, 0x00);
        WriteIoPort(0x3F8 + 0, m.divisorLow);
        ASSERT_TRUE(adapter.ReadSettings(&t));
        EXPECT_EQ(cfgetospeed(&t), before) << "nothing changes while the divisor latch is open";
        WriteIoPort(0x3F8 + 3, m.lineControl);
        ASSERT_TRUE(adapter.ReadSettings(&t));
        EXPECT_EQ(cfgetospeed(&t), m.speed);
        EXPECT_EQ((t.c_cflag & CSTOPB) != 0, m.twoStop);
        EXPECT_EQ(ReadIoPort(0x3F8 + 3), m.lineControl);
        before = m.speed;
    }
}

TEST_F(DriverPathTest, ResetCodesThroughTheTerminal) {
    const struct Case {
        const char* what;
        bool devicePressed = false;
        std::optional<sim::Fault> fault{};
        bool farEndAnswers = true;
        int code;
    } cases[] = {
        {.what = "no device", .code = kResetNoDevice},
        {.what = "presence", .devicePressed = true, .code = kResetPresence},
        {.what = "the far end stops answering",
         .devicePressed = true,
         .farEndAnswers = false,
         .code = kResetNoEcho},
        {.what = "the adapter gives no echo", .fault = sim::Fault::NoEcho, .code = kResetNoEcho},
        // A pseudo-terminal carries no line errors: the disturbed echo is a plain presence.
        {.what = "disturbed echo", .fault = sim::Fault::DisturbedReset, .code = kResetPresence},
    };
    const int device = machine.AddDevice(sim::ProgramDevices()[3]);
    ASSERT_EQ(TestConnection(1), 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        machine.ClearFaults();
        adapter.SetAnswering(true);
        machine.SetButton(device, c.devicePressed);
        LetPresencePulsesPass();
        ASSERT_EQ(OwReset(), c.devicePressed ? kResetPresence : kResetNoDevice);  // settle
        if (c.fault) machine.SetFault(*c.fault, true);
        adapter.SetAnswering(c.farEndAnswers);
        EXPECT_EQ(OwReset(), c.code);
        // Slot mode again afterwards, on every path.
        termios t{};
        ASSERT_TRUE(adapter.ReadSettings(&t));
        EXPECT_EQ(cfgetospeed(&t), B115200);
    }
    adapter.SetAnswering(true);
    machine.ClearFaults();
    machine.SetButton(device, false);
    EXPECT_EQ(OwReset(), kResetNoDevice) << "stray echoes are emptied before the next reset";
}

// A reset whose line was still low at its stop bit brings a further character (0xFF) a
// character time after its echo. The slot after it must get its own echo, not that one.
TEST_F(DriverPathTest, TheCharacterAfterADisturbedResetIsNotTakenForTheNextSlotsEcho) {
    const int device = machine.AddDevice(sim::ProgramDevices()[3]);
    machine.SetButton(device, true);
    ASSERT_EQ(TestConnection(1), 1);
    LetPresencePulsesPass();
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        machine.SetFault(sim::Fault::DisturbedReset, true);
        ASSERT_EQ(OwReset(), kResetPresence);
        machine.SetFault(sim::Fault::DisturbedReset, false);
        EXPECT_EQ(OwTouchBit(0), 0) << "a written 0 reads back as 0";
        EXPECT_EQ(OwTouchBit(1), 1);
    }
}

// CPU time this thread has used, in milliseconds.
double ThreadCpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

TEST_F(DriverPathTest, ConnectionTestWaitsForTheMissingEchoWithoutSpinning) {
    adapter.SetAnswering(false);
    const std::int32_t start = MillisecondClock();
    const std::int64_t wallStart = SteadyMicroseconds();
    const double cpuStart = ThreadCpuMs();
    EXPECT_EQ(TestConnection(1), 0);
    const double cpu = ThreadCpuMs() - cpuStart;
    const std::int32_t took = MillisecondClock() - start;
    const double wallMs = static_cast<double>(SteadyMicroseconds() - wallStart) / 1000.0;
    EXPECT_EQ(LastConnectionFailure(), ConnectionFailure::NoEcho);
    EXPECT_FALSE(PortClaimed());
    EXPECT_GE(took, 200) << "two resets of 100 ms each";
    EXPECT_EQ(adapter.CharactersSeen(), 2u) << "one reset character each";
    // The waiting was spent asleep in poll(), not polling the status in a loop.
    EXPECT_LT(cpu, 0.25 * wallMs) << cpu << " ms of CPU in " << wallMs << " ms";
    adapter.SetAnswering(true);
    EXPECT_EQ(TestConnection(1), 1) << "the port was left free";
}

TEST_F(DriverPathTest, TheSearchFindsTheHeldDevicesInBusOrder) {
    std::vector<RomId> held = {sim::ProgramDevices()[5], sim::ProgramDevices()[12],
                               sim::ProgramDevices()[0], Rom(0x10, 0xFFFFFFFFFFFF)};
    for (const RomId& rom : held) Hold(rom);
    machine.AddDevice(sim::ProgramDevices()[7]);  // on the bus, button up
    ASSERT_EQ(TestConnection(1), 1);
    std::sort(held.begin(), held.end(), BusOrderLess);
    EXPECT_EQ(Enumerate(), held);
    EXPECT_EQ(Enumerate(), held) << "and again, from a fresh enumeration";
}

TEST_F(DriverPathTest, ADeviceLetGoMidSearch) {
    const RomId a = Rom(0x01, 0x1000);
    RomId b = a;
    b[2] ^= 0x08;  // differs at bit 20
    b[7] = Crc8Of(b.data(), 7);
    const bool aFirst = BusOrderLess(a, b);
    const RomId first = aFirst ? a : b, second = aFirst ? b : a;
    Hold(first);
    Hold(second);
    ASSERT_EQ(TestConnection(1), 1);
    machine.ReleaseButtonDuringSearch(0, 40);
    ASSERT_EQ(OwSearchNext(), 1);
    EXPECT_TRUE(std::equal(second.begin(), second.end(), GetSearchRom()))
        << "the restart finds the device still held";
    EXPECT_TRUE(LastDeviceFlag());
}

TEST_F(DriverPathTest, TheClaimIsExclusiveAndOnlyTerminalsAreTaken) {
    ASSERT_EQ(OpenComPort(1), 1);
    TermiosPortBackend otherProgram(testing::Com1At(adapter.DevicePath()));
    PortError error = PortError::None;
    EXPECT_EQ(otherProgram.Claim("COM1", &error), -1);
    EXPECT_EQ(error, PortError::Busy);
    EXPECT_EQ(backend.Claim("COM1", &error), -1) << "our own second claim fails as well";
    EXPECT_EQ(error, PortError::Busy);
    CloseComPort();
    const int again = otherProgram.Claim("COM1", &error);
    EXPECT_GE(again, 0) << "free after the release";
    otherProgram.Release(again);

    testing::TempDir dir;
    testing::WriteFile(dir.path() / "plain", "not a terminal\n");
    const struct {
        std::string path;
        ConnectionFailure failure;
    } cases[] = {
        {(dir.path() / "plain").string(), ConnectionFailure::NotSerialPort},
        {"/dev/null", ConnectionFailure::NotSerialPort},
        {(dir.path() / "missing").string(), ConnectionFailure::NoSuchDevice},
        {dir.path().string(), ConnectionFailure::NoSuchDevice},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        TermiosPortBackend other(testing::Com1At(c.path));
        testing::ScopedSeams scoped;
        scoped.UseBackend(&other);
        EXPECT_EQ(TestConnection(1), 0);
        EXPECT_EQ(LastConnectionFailure(), c.failure);
        EXPECT_FALSE(PortClaimed());
    }
    EXPECT_EQ(backend.Claim("COM2", &error), -1) << "COM2 has no device here";
    EXPECT_EQ(error, PortError::NoSuchDevice);
}

// A far end of our own, for what the simulated adapter cannot send through a
// pseudo-terminal: the driver's marks of a break or framing error. It answers each
// character with the bytes the script gives; a script that sets `unmarked` has its bytes
// taken as they are (the terminal's own marking off), so the test can write the marks.
class ScriptedFarEnd {
  public:
    struct Answer {
        std::vector<std::uint8_t> bytes;
        bool unmarked = false;
        std::vector<std::uint8_t> later{};  // after one 9600-baud character time
    };
    using Script = std::function<Answer(std::uint8_t)>;

    explicit ScriptedFarEnd(Script script) : script_(std::move(script)) {
        master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        grantpt(master_);
        unlockpt(master_);
        path_ = ptsname(master_);
        terminal_ = open(path_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        thread_ = std::thread([this] { Run(); });
    }
    ~ScriptedFarEnd() {
        stop_ = true;
        thread_.join();
        close(terminal_);
        close(master_);
    }
    const std::string& path() const { return path_; }

  private:
    void Run() {
        while (!stop_) {
            pollfd p{master_, POLLIN, 0};
            if (poll(&p, 1, 10) <= 0) continue;
            std::uint8_t c = 0;
            if (read(master_, &c, 1) != 1) continue;
            const Answer a = script_(c);
            std::this_thread::sleep_for(std::chrono::microseconds(100));
            if (a.unmarked) {
                termios t{};
                tcgetattr(terminal_, &t);
                t.c_iflag &= ~PARMRK;
                tcsetattr(terminal_, TCSANOW, &t);
            }
            if (!a.bytes.empty()) (void)!write(master_, a.bytes.data(), a.bytes.size());
            if (!a.later.empty()) {
                std::this_thread::sleep_for(std::chrono::microseconds(1042));
                (void)!write(master_, a.later.data(), a.later.size());
            }
        }
    }

    Script script_;
    int master_ = -1, terminal_ = -1;
    std::string path_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

TEST(DriverPathMarksTest, BreakAndFramingErrorGiveTheDisturbedResetCodes) {
    const struct {
        const char* what;
        ScriptedFarEnd::Answer resetAnswer;
        int code;
    } cases[] = {
        {"echo with a framing error, then the line comes back",
         {.bytes = {0xFF, 0x00, 0xE0}, .unmarked = true, .later = {0xFE}},
         kResetDisturbed},
        {"a break and nothing more: the bus is held low",
         {.bytes = {0xFF, 0x00, 0x00}, .unmarked = true},
         kResetBusLow},
        {"a doubled 0xFF is a plain echo", {.bytes = {0xFF, 0xFF}}, kResetPresence},
        {"the echo of a quiet bus", {.bytes = {0xF0}}, kResetNoDevice},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedFarEnd farEnd([&](std::uint8_t ch) {
            // Resets answered by the script, slots by a plain echo.
            return ch == 0xF0 ? c.resetAnswer : ScriptedFarEnd::Answer{.bytes = {ch}};
        });
        DevicePaths paths;
        paths.prefix.clear();
        paths.named[1] = farEnd.path();
        TermiosPortBackend backend(paths);
        testing::ScopedSeams scoped;
        scoped.UseBackend(&backend);
        ResetPortState();
        const ReleasePortFirst release;
        EXPECT_EQ(OpenComPort(1), 1);
        EXPECT_EQ(OwReset(), c.code);
    }
}

// A far end that the test works by hand: the master of a pseudo-terminal that nobody reads or
// answers unless the test does.
class HandheldFarEnd {
  public:
    HandheldFarEnd() {
        master_ = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (master_ >= 0 && grantpt(master_) == 0 && unlockpt(master_) == 0)
            path_ = ptsname(master_);
    }
    ~HandheldFarEnd() {
        if (master_ >= 0) close(master_);
    }
    HandheldFarEnd(const HandheldFarEnd&) = delete;
    HandheldFarEnd& operator=(const HandheldFarEnd&) = delete;
    int master() const { return master_; }
    const std::string& path() const { return path_; }

  private:
    int master_ = -1;
    std::string path_;
};

constexpr std::uint16_t kCom1 = 0x3F8;
// Reads the line status until data is ready, for at most a few seconds of wall time.
std::uint8_t StatusOnceDataReady(TermiosPortBackend& backend) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    std::uint8_t status = 0;
    do {
        status = backend.ReadRegister(kCom1 + 5);
    } while ((status & 0x01) == 0 && std::chrono::steady_clock::now() < end);
    return status;
}

// A character written while the driver takes nothing more: it waits for room within its
// operation's deadline and goes out when the adapter takes the queue in; when the queue stays
// full it was not sent, and a byte that comes meanwhile is not its echo.
TEST(DriverFullQueueTest, ACharacterTheDriverCannotTakeWaitsForRoomOrIsNotSent) {
    const struct {
        const char* what;
        bool adapterTakesTheQueue;
        bool sent;
    } cases[] = {
        {"the adapter takes the queue in a little later", true, true},
        {"the adapter takes nothing more", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        HandheldFarEnd farEnd;
        ASSERT_FALSE(farEnd.path().empty());
        TermiosPortBackend backend(testing::Com1At(farEnd.path()));
        testing::ScopedSeams seams;
        seams.UseSlowedSteadyClock(kSlowdown);  // the deadline: a second of wall time
        PortError error = PortError::None;
        const int fd = backend.Claim("COM1", &error);
        ASSERT_GE(fd, 0);
        // The output stopped, as by an adapter that cannot keep up: the driver takes nothing.
        ASSERT_EQ(tcflow(fd, TCOOFF), 0);

        std::atomic<bool> stop{false};
        std::thread adapter;
        if (c.adapterTakesTheQueue) {
            // After a while the adapter takes what waits again, and answers the reset (0xF0)
            // with a presence (0xE0).
            adapter = std::thread([&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                (void)tcflow(fd, TCOON);
                while (!stop.load()) {
                    std::uint8_t bytes[64];
                    const ssize_t n = read(farEnd.master(), bytes, sizeof bytes);
                    for (ssize_t i = 0; i < n; ++i)
                        if (bytes[i] == 0xF0) (void)!write(farEnd.master(), "\xE0", 1);
                    if (n <= 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
            });
        } else {
            // A byte from the adapter that looks like a presence, though nothing asked for it.
            ASSERT_EQ(write(farEnd.master(), "\xE0", 1), 1);
        }
        const auto before = backend.GetCounters();
        backend.WriteRegister(kCom1 + 0, 0xF0);
        const std::uint64_t sent = backend.GetCounters().characters - before.characters;
        if (c.sent) {
            EXPECT_EQ(sent, 1u);
            EXPECT_NE(StatusOnceDataReady(backend) & 0x01, 0) << "the echo of the character";
            EXPECT_EQ(backend.ReadRegister(kCom1 + 0), 0xE0);
        } else {
            EXPECT_EQ(sent, 0u) << "a character the driver did not take was not sent";
            for (int i = 0; i < 5; ++i)
                EXPECT_EQ(backend.ReadRegister(kCom1 + 5) & 0x01, 0) << "never as echoed: " << i;
        }
        stop = true;
        if (adapter.joinable()) adapter.join();
        backend.Release(fd);
    }
}

// An echo that has not come by its deadline is given up: a status read after the deadline
// returns at once, where one before it waits in poll() for the echo.
TEST(DriverEchoDeadlineTest, AnEchoNotInByItsDeadlineIsGivenUp) {
    const struct {
        const char* what;
        std::int32_t after;   // ms from the character
        std::uint64_t waits;  // status reads of the two that waited for the echo
    } cases[] = {
        {"before the deadline: still awaited", 99, 2},
        {"past the deadline: given up", 101, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        HandheldFarEnd farEnd;  // takes the character and never answers
        ASSERT_FALSE(farEnd.path().empty());
        TermiosPortBackend backend(testing::Com1At(farEnd.path()));
        testing::ScopedSeams seams;
        std::atomic<std::int32_t> now{5000};
        seams.UseClock([&] { return now.load(); });
        PortError error = PortError::None;
        const int fd = backend.Claim("COM1", &error);
        ASSERT_GE(fd, 0);
        backend.WriteRegister(kCom1 + 0, 0xF0);
        now += c.after;
        const auto before = backend.GetCounters();
        for (int i = 0; i < 2; ++i) EXPECT_EQ(backend.ReadRegister(kCom1 + 5) & 0x01, 0) << i;
        EXPECT_EQ(backend.GetCounters().emptyWaits - before.emptyWaits, c.waits);
        backend.Release(fd);
    }
}

// COM1's device is a pseudo-terminal in a folder of the test's own, standing in for
// /dev/ttyS0; the direct register access is refused, as on every machine without port I/O.
class FallbackTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(adapter.Running());
        clock.UseSlowedSteadyClock(kSlowdown);
        std::filesystem::create_symlink(adapter.DevicePath(), dir.path() / "ttyS0");
        paths.prefix = (dir.path() / "ttyS").string();
        ResetPortState();
        ResetSearchState();
    }
    void TearDown() override { ResetSearchState(); }

    testing::TempDir dir;
    sim::SimulatedMachine machine{sim::TimeMode::RealTime, sim::ProgramDeviceList()};
    sim::TerminalAdapter adapter{machine};
    DevicePaths paths;
    std::vector<std::string> notices;
    testing::ScopedSeams clock;
};

TEST_F(FallbackTest, RefusedRegisterAccessFallsBackToTheDriverAndSaysSoOnce) {
    LinuxPortBackend direct(paths.prefix);
    bool granted = false;
    std::thread([&] { granted = direct.GrantRegisterAccess(0x3F8, nullptr); }).join();
    if (granted) GTEST_SKIP() << "this machine grants port I/O; the fallback cannot be shown";

    // The program's own chooser, which says so on standard error.
    PortChooser chooser(direct, paths);
    testing::ScopedSeams seams;
    seams.UseBackend(&chooser);
    const ReleasePortFirst release;
    machine.PressButton(6);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));  // its presence pulse passes
    ::testing::internal::CaptureStderr();
    const int connected = TestConnection(1);
    const std::string said = ::testing::internal::GetCapturedStderr();
    ASSERT_EQ(connected, 1);
    EXPECT_EQ(chooser.PathOf(1), PortChooser::Path::Driver);
    EXPECT_EQ(said, "Zebborank: no direct access to the serial controller of COM1; using " +
                        paths.prefix + "0 through the serial driver\n");

    ASSERT_EQ(OwSearchNext(), 1);
    const RomId& pressed = sim::ProgramDevices()[6];
    EXPECT_TRUE(std::equal(pressed.begin(), pressed.end(), GetSearchRom()));

    // A later start-up pass tests the connection again: no second notice.
    CloseComPort();
    ::testing::internal::CaptureStderr();
    ASSERT_EQ(TestConnection(1), 1);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    // The scanner thread asks for the registers too; the driver needs no grant.
    bool scannerGranted = false;
    std::thread([&] { scannerGranted = GrantBusAccessToThisThread(); }).join();
    EXPECT_TRUE(scannerGranted);
}

TEST_F(FallbackTest, GrantedRegistersAreUsedDirectlyAndNamedDevicesGoThroughTheDriver) {
    // A legacy port whose registers the program may drive: every grant succeeds.
    testing::ScriptedBackend legacy;
    legacy.SetGrantResult(true, PortError::None);
    testing::RecordingBackend direct(legacy);
    paths.named[3] = adapter.DevicePath();
    PortChooser chooser(direct, paths, [&](const std::string& line) { notices.push_back(line); });
    testing::ScopedSeams seams;
    seams.UseBackend(&chooser);
    const ReleasePortFirst release;

    ASSERT_EQ(OpenComPort(1), 1);
    EXPECT_EQ(chooser.PathOf(1), PortChooser::Path::Direct);
    EXPECT_EQ(direct.Writes().size(), 5u) << "the controller programmed through its registers";
    CloseComPort();

    ASSERT_EQ(TestConnection(3), 1) << "COM3 named: the adapter through the driver";
    EXPECT_EQ(chooser.PathOf(3), PortChooser::Path::Driver);
    EXPECT_EQ(direct.Writes().size(), 5u) << "nothing of COM3 reached the registers";
    EXPECT_TRUE(notices.empty()) << notices.front();
}

}  // namespace
}  // namespace zebbo
