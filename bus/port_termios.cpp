#include "bus/port_termios.h"

#include <linux/serial.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>

#include "bus/device_file.h"
#include "bus/serial_frame.h"
#include "bus/uart_registers.h"
#include "state/seams.h"

namespace zebbo {
namespace {

constexpr std::uint8_t kMark = 0xFF;

// How long one line-status read may sleep in poll() for a byte. The link layer checks its
// 100 ms deadline between reads, so this is also how far a time-out can overrun.
constexpr int kStatusWaitMs = 5;
// A status read without a byte and without an echo due returns at once twice in a row (the
// link layer empties the receiver that way before each slot); beyond that it waits too, so
// no loop of the link layer can spin.
constexpr int kFreeEmptyReads = 2;

// Each operation of a run, and each echo the link layer waits for, is given up this long
// after it began: the link layer's deadline.
constexpr std::int32_t kEchoDeadlineMs = 100;

// A reset echo that shows the bus still low near its end (or a line error) may be followed
// by a further character (the bus coming back high late, a bouncing contact), which a driver
// passes on a little after the echo. Before the next character goes out, the line is given
// this long after such an echo, and what came meanwhile is dropped, so it is not taken for
// that character's echo.
constexpr std::int32_t kStrayWindowMs = 3;

// Whether the echo of `sent` may have a further character behind it: its line was low when
// the stop bit was due. A marked error says so; through a driver that cannot mark errors (a
// pseudo-terminal) the last data bit tells: sent high and read low, the line was low just
// before the stop bit. A presence pulse answering a reset is over long before that (at most
// 300 us after the reset pulse, which ends halfway through the reset character), so a plain
// presence echo costs no wait.
bool FurtherCharacterMayFollow(int sent, const ParmrkDecoder::Character& echo) {
    return echo.errors != 0 || ((sent & 0x80) != 0 && (echo.value & 0x80) == 0);
}

bool Passed(std::int32_t deadline) {
    const auto diff =
        static_cast<std::uint32_t>(MillisecondClock()) - static_cast<std::uint32_t>(deadline);
    return static_cast<std::int32_t>(diff) > 0;
}
std::int32_t DeadlineFromNow() {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(MillisecondClock()) +
                                     static_cast<std::uint32_t>(kEchoDeadlineMs));
}

const char* ErrnoName(int err) {
    switch (err) {
        case EIO:
            return "EIO";
        case ENXIO:
            return "ENXIO";
        case ENODEV:
            return "ENODEV";
        default:
            return "error";
    }
}

}  // namespace

std::string DevicePaths::PathOf(int port) const {
    if (port < 1 || port > kPortCount) return {};
    if (!named[port].empty()) return named[port];
    if (prefix.empty()) return {};
    return prefix + std::to_string(port - 1);
}

bool ParmrkDecoder::Feed(std::uint8_t byte, Character* out) {
    switch (state_) {
        case 1:
            if (byte == 0x00) {
                state_ = 2;
                return false;
            }
            state_ = 0;
            // 0xFF 0xFF is the byte 0xFF; the driver marks nothing else with 0xFF alone.
            *out = {kMark, 0};
            return true;
        case 2:
            state_ = 0;
            *out = byte == 0x00 ? Character{0x00, kLsrBreak | kLsrFramingError}
                                : Character{byte, kLsrFramingError};
            return true;
        default:
            if (byte == kMark) {
                state_ = 1;
                return false;
            }
            *out = {byte, 0};
            return true;
    }
}

int MatchEchoes(const ParmrkDecoder::Character* echoes, int count, SlotRun& run) {
    int used = 0;
    for (int g = 0; g < run.groups; ++g) {
        const auto gi = static_cast<std::size_t>(g);
        const int first = run.FirstOf(g);
        const int end = first + run.groupSize[gi];
        if (end > count || end > SlotRun::kMaxCharacters) {
            run.outcome[gi] = SlotRun::Outcome::TimedOut;
            continue;
        }
        run.outcome[gi] = SlotRun::Outcome::Echoed;
        for (int i = first; i < end; ++i) run.echoes[static_cast<std::size_t>(i)] = echoes[i].value;
        used = end;
    }
    return used;
}

struct TermiosPortBackend::Line {
    int fd = -1;
    std::uint16_t base = 0;
    termios settings{};  // raw, as set at the claim; rate and frame are filled in per change

    // The controller's registers as the link layer wrote them.
    std::uint8_t lcr = 0, divisorLow = 0, divisorHigh = 0, ier = 0, mcr = 0, scratch = 0;
    bool applied = false;
    speed_t speed = B0;
    tcflag_t frame = 0;
    bool breakOn = false;

    ParmrkDecoder decoder;
    std::array<ParmrkDecoder::Character, 64> received{};  // a ring: what the receiver holds
    int head = 0;
    int count = 0;
    std::uint8_t receiveBuffer = 0;
    int echoesDue = 0;              // characters sent whose echo has not come yet
    std::int32_t echoDeadline = 0;  // when the latest character's echo is given up
    bool afterError = false;        // the latest character was marked: another may follow
    int emptyStatusReads = 0;       // status reads in a row that found nothing
    std::string lost;               // why the device has gone; "" while it is there
    int windowFor = -1;             // a character whose differing echo opens the stray window
    // The latest character written was not taken by the driver: nothing received is its echo,
    // so the receiver shows nothing until the next character or run, which drops it.
    bool unsent = false;
    std::int32_t strayUntil = 0;
    bool strayWindow = false;
};

TermiosPortBackend::TermiosPortBackend(DevicePaths paths) : paths_(std::move(paths)) {}

TermiosPortBackend::~TermiosPortBackend() {
    std::lock_guard lock(mutex_);
    for (Line*& line : lines_) {
        if (line == nullptr) continue;
        ReleaseDeviceFile(line->fd);
        delete line;
        line = nullptr;
    }
}

std::string TermiosPortBackend::DevicePath(const char* deviceName) const {
    return paths_.PathOf(ComPortNumber(deviceName));
}

TermiosPortBackend::Counters TermiosPortBackend::GetCounters() const {
    std::lock_guard lock(mutex_);
    return counters_;
}

int TermiosPortBackend::Claim(const char* deviceName, PortError* error) {
    const int port = ComPortNumber(deviceName);
    const std::string path = paths_.PathOf(port);
    if (path.empty()) {
        if (error) *error = PortError::NoSuchDevice;
        return -1;
    }
    std::lock_guard lock(mutex_);
    if (lines_[port] != nullptr) {
        if (error) *error = PortError::Busy;
        return -1;
    }
    const int fd = ClaimDeviceFile(path, error);
    if (fd < 0) return -1;

    auto* line = new Line;
    line->fd = fd;
    line->base = PortBaseAddress(port);
    termios t{};
    if (tcgetattr(fd, &t) == 0) {
        cfmakeraw(&t);
        // Breaks and framing errors are marked in the byte stream (a bus held low shows as a
        // break); nothing is stripped, translated or taken as flow control.
        t.c_iflag &= ~(IGNBRK | BRKINT | IGNPAR | ISTRIP | IXON | IXOFF | IXANY);
        t.c_iflag |= PARMRK | INPCK;
        t.c_cflag |= CLOCAL | CREAD;
        t.c_cflag &= ~(CRTSCTS | HUPCL);
        t.c_cc[VMIN] = 0;
        t.c_cc[VTIME] = 0;
        (void)tcsetattr(fd, TCSANOW, &t);
        (void)tcflush(fd, TCIOFLUSH);
        line->settings = t;
        // USB adapters hold received bytes back for up to their latency timer (16 ms on
        // FTDI) unless asked not to; every echo waits for that. Drivers without the flag,
        // and pseudo-terminals, refuse the request, which is fine.
        serial_struct serial{};
        if (ioctl(fd, TIOCGSERIAL, &serial) == 0 && (serial.flags & ASYNC_LOW_LATENCY) == 0) {
            serial.flags |= ASYNC_LOW_LATENCY;
            (void)ioctl(fd, TIOCSSERIAL, &serial);
        }
    }
    lines_[port] = line;
    return fd;
}

bool TermiosPortBackend::IsSerialPort(int handle) {
    std::lock_guard lock(mutex_);
    for (Line* line : lines_) {
        if (line == nullptr || line->fd != handle) continue;
        termios t{};
        return tcgetattr(handle, &t) == 0;
    }
    return false;
}

void TermiosPortBackend::Release(int handle) {
    std::lock_guard lock(mutex_);
    for (Line*& line : lines_) {
        if (line == nullptr || line->fd != handle) continue;
        ReleaseDeviceFile(line->fd);
        delete line;
        line = nullptr;
        return;
    }
}

bool TermiosPortBackend::GrantRegisterAccess(std::uint16_t, PortError* error) {
    if (error) *error = PortError::None;
    return true;
}

TermiosPortBackend::Line* TermiosPortBackend::LineAt(std::uint16_t address, int* offset) {
    for (Line* line : lines_) {
        if (line == nullptr || address < line->base || address - line->base >= 8) continue;
        *offset = address - line->base;
        return line;
    }
    return nullptr;
}

void TermiosPortBackend::ApplySettings(Line& line) {
    // The standard rate nearest to the latch's (the two the link layer uses, 115200 and 9600,
    // are exact).
    const speed_t speed = NearestTerminalSpeed(
        RateOfLatch(static_cast<std::uint16_t>((line.divisorHigh << 8) | line.divisorLow)));
    const tcflag_t frame = TerminalFrameOf(line.lcr);
    if (!line.applied || speed != line.speed || frame != line.frame) {
        termios t = line.settings;
        t.c_cflag &= ~(CSIZE | CSTOPB | PARENB | PARODD | CMSPAR);
        t.c_cflag |= frame;
        cfsetispeed(&t, speed);
        cfsetospeed(&t, speed);
        if (tcsetattr(line.fd, TCSANOW, &t) != 0) Gone(line, errno);
        line.applied = true;
        line.speed = speed;
        line.frame = frame;
        ++counters_.settingsChanges;
    }
    const bool breakOn = (line.lcr & kLcrBreak) != 0;
    if (breakOn != line.breakOn) {
        (void)ioctl(line.fd, breakOn ? TIOCSBRK : TIOCCBRK);
        line.breakOn = breakOn;
    }
}

bool TermiosPortBackend::Gone(Line& line, int err) {
    if (err != EIO && err != ENXIO && err != ENODEV) return false;
    if (line.lost.empty()) line.lost = std::string("device gone (") + ErrnoName(err) + ")";
    return true;
}

bool TermiosPortBackend::Send(Line& line, std::uint8_t value) {
    const std::int32_t deadline = DeadlineFromNow();
    for (;;) {
        const ssize_t n = write(line.fd, &value, 1);
        if (n == 1) return true;
        if (n < 0 && errno != EAGAIN && errno != EINTR) {
            Gone(line, errno);
            return false;
        }
        if (!line.lost.empty() || Passed(deadline)) return false;
        pollfd p{line.fd, POLLOUT, 0};
        const std::int32_t left = deadline - MillisecondClock();
        (void)poll(&p, 1, std::clamp(left, 1, kStatusWaitMs));
    }
}

void TermiosPortBackend::DropStrays(Line& line) {
    while (line.strayWindow && line.lost.empty() && !Passed(line.strayUntil)) {
        const std::int32_t left = line.strayUntil - MillisecondClock();
        Pump(line, std::clamp(left, 1, kStatusWaitMs));
    }
    line.strayWindow = false;
    Pump(line, 0);
    line.count = 0;
}

int TermiosPortBackend::OutputQueued(Line& line) {
    int queued = 0;
    if (ioctl(line.fd, TIOCOUTQ, &queued) != 0) {
        Gone(line, errno);
        return 0;
    }
    return queued;
}

void TermiosPortBackend::Pump(Line& line, int waitMs) {
    if (!line.lost.empty()) return;
    pollfd p{line.fd, POLLIN, 0};
    if (poll(&p, 1, std::max(waitMs, 0)) < 0) return;  // a signal: the caller looks again
    if ((p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0 && (p.revents & POLLIN) == 0) {
        line.lost = "hang-up";
        return;
    }
    if ((p.revents & POLLIN) == 0) return;
    const int room = static_cast<int>(line.received.size()) - line.count;
    if (room <= 0) return;  // the driver keeps the rest until the receiver is read
    std::uint8_t bytes[64];
    const ssize_t n = read(line.fd, bytes, std::min<std::size_t>(sizeof bytes, room));
    if (n < 0) {
        Gone(line, errno);
        return;
    }
    if (n == 0) {  // readable, yet nothing to read: the far end has hung up
        line.lost = "end of file";
        return;
    }
    for (ssize_t i = 0; i < n; ++i) {
        ParmrkDecoder::Character c{};
        if (!line.decoder.Feed(bytes[i], &c)) continue;
        line.received[(line.head + line.count) % line.received.size()] = c;
        ++line.count;
        if (line.windowFor >= 0 && FurtherCharacterMayFollow(line.windowFor, c)) {
            line.strayWindow = true;
            line.strayUntil = static_cast<std::int32_t>(
                static_cast<std::uint32_t>(MillisecondClock()) + kStrayWindowMs);
        }
        if (line.echoesDue > 0) --line.echoesDue;
        line.afterError = c.errors != 0;
    }
}

std::uint8_t TermiosPortBackend::LineStatus(Line& line) {
    if (!line.lost.empty()) {
        // Nothing comes from a device that has gone; a short sleep keeps the link layer's
        // polls from spinning until its deadline ends them.
        std::this_thread::sleep_for(std::chrono::milliseconds(kStatusWaitMs));
        return kLsrTransmitterIdle;
    }
    // An echo that did not come by its deadline is given up, so that later status reads do
    // not wait for it.
    if (line.echoesDue > 0 && Passed(line.echoDeadline)) line.echoesDue = 0;
    int queued = OutputQueued(line);
    Pump(line, 0);
    if (line.unsent) {
        // Whatever comes is no echo of the character that did not go; after the free reads,
        // a short sleep keeps the link layer's polls from spinning until its deadline.
        if (line.emptyStatusReads++ >= kFreeEmptyReads)
            std::this_thread::sleep_for(std::chrono::milliseconds(kStatusWaitMs));
        return queued == 0 ? kLsrTransmitterIdle : 0;
    }
    if (line.count == 0) {
        const bool worthWaiting = line.echoesDue > 0 || line.afterError || queued > 0 ||
                                  line.emptyStatusReads >= kFreeEmptyReads;
        if (worthWaiting) {
            Pump(line, kStatusWaitMs);
            if (line.count == 0) ++counters_.emptyWaits;
            if (queued > 0) queued = OutputQueued(line);
        }
    }
    std::uint8_t status = 0;
    if (line.count > 0) {
        auto& c = line.received[line.head];
        status |= kLsrDataReady | c.errors;
        c.errors = 0;  // reported once, as the controller clears them on a status read
        line.emptyStatusReads = 0;
    } else {
        ++line.emptyStatusReads;
    }
    if (queued == 0) status |= kLsrTransmitterIdle;
    return status;
}

std::uint8_t TermiosPortBackend::ReadRegister(std::uint16_t address) {
    std::lock_guard lock(mutex_);
    int offset = 0;
    Line* line = LineAt(address, &offset);
    if (line == nullptr) return 0xFF;
    if (!line->lost.empty() && offset != kRegLineStatus) return 0xFF;
    const bool latch = (line->lcr & kLcrDivisorLatch) != 0;
    switch (offset) {
        case kRegData:
            if (latch) return line->divisorLow;
            if (line->unsent) return line->receiveBuffer;
            if (line->count == 0) Pump(*line, 0);
            if (line->count > 0) {
                line->receiveBuffer = line->received[line->head].value;
                line->head = (line->head + 1) % static_cast<int>(line->received.size());
                --line->count;
            }
            return line->receiveBuffer;
        case kRegInterruptEnable:
            return latch ? line->divisorHigh : line->ier;
        case kRegFifoControl:
            return 0x01;  // no interrupt pending
        case kRegLineControl:
            return line->lcr;
        case kRegModemControl:
            return line->mcr;
        case kRegLineStatus:
            return LineStatus(*line);
        case kRegModemStatus:
            return 0;  // the passive adapter drives no handshake line
        default:
            return line->scratch;
    }
}

void TermiosPortBackend::WriteRegister(std::uint16_t address, std::uint8_t value) {
    std::lock_guard lock(mutex_);
    int offset = 0;
    Line* line = LineAt(address, &offset);
    if (line == nullptr || !line->lost.empty()) return;
    const bool latch = (line->lcr & kLcrDivisorLatch) != 0;
    switch (offset) {
        case kRegData:
            if (latch) {
                line->divisorLow = value;
            } else {
                if (line->strayWindow) DropStrays(*line);
                if (line->unsent) {  // what came after a character that did not go
                    Pump(*line, 0);
                    line->count = 0;
                }
                line->afterError = false;
                line->emptyStatusReads = 0;
                line->unsent = !Send(*line, value);
                if (line->unsent) {
                    line->windowFor = -1;
                    line->echoesDue = 0;
                    break;
                }
                ++counters_.characters;
                ++counters_.roundTrips;
                // The link layer sends a character once it has the echo of the one before,
                // or has given it up.
                line->windowFor = value;
                line->echoesDue = 1;
                line->echoDeadline = DeadlineFromNow();
                line->emptyStatusReads = 0;
            }
            break;
        case kRegInterruptEnable:
            if (latch)
                line->divisorHigh = value;
            else
                line->ier = value;  // the driver owns the interrupts
            break;
        case kRegFifoControl:
            if (value & kFcrClearReceiver) {
                (void)tcflush(line->fd, TCIFLUSH);
                line->count = 0;
                line->decoder.Clear();
                line->echoesDue = 0;
                line->unsent = false;
            }
            if (value & kFcrClearTransmitter) (void)tcflush(line->fd, TCOFLUSH);
            break;
        case kRegLineControl:
            line->lcr = value;
            if ((value & kLcrDivisorLatch) == 0) ApplySettings(*line);
            break;
        case kRegModemControl: {
            line->mcr = value;
            int bits = 0;
            (void)ioctl(line->fd, TIOCMGET, &bits);
            bits &= ~(TIOCM_DTR | TIOCM_RTS);
            if (value & kMcrDtr) bits |= TIOCM_DTR;
            if (value & kMcrRts) bits |= TIOCM_RTS;
            // A pseudo-terminal has no modem lines and refuses; the adapter then has its
            // supply some other way, or none, which the connection test will show.
            (void)ioctl(line->fd, TIOCMSET, &bits);
            break;
        }
        case kRegScratch:
            line->scratch = value;
            break;
        default:  // line and modem status: read only
            break;
    }
}

std::string TermiosPortBackend::LostReason(int handle) {
    std::lock_guard lock(mutex_);
    for (Line* line : lines_)
        if (line != nullptr && line->fd == handle) return line->lost;
    return {};
}

void TermiosPortBackend::ExchangeSlots(std::uint16_t base, SlotRun& run) {
    std::lock_guard lock(mutex_);
    int offset = 0;
    Line* line = LineAt(base, &offset);
    const auto timeOutFrom = [&run](int g) {
        for (; g < run.groups; ++g)
            run.outcome[static_cast<std::size_t>(g)] = SlotRun::Outcome::TimedOut;
    };
    if (line == nullptr || offset != 0 || !line->lost.empty() || run.characterCount == 0) {
        timeOutFrom(0);
        return;
    }
    std::int32_t deadline = DeadlineFromNow();
    // An idle transmitter, then an empty receiver: strays, doubled and late echoes go.
    while (OutputQueued(*line) > 0 && line->lost.empty()) {
        if (Passed(deadline)) {
            timeOutFrom(0);
            return;
        }
        Pump(*line, 1);
    }
    DropStrays(*line);
    line->unsent = false;
    line->windowFor = -1;
    line->afterError = false;
    line->emptyStatusReads = 0;

    int written = 0;
    while (written < run.characterCount && line->lost.empty()) {
        const ssize_t n = write(line->fd, run.characters.data() + written,
                                static_cast<std::size_t>(run.characterCount - written));
        if (n > 0) {
            written += static_cast<int>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR && !Gone(*line, errno)) break;
        if (Passed(deadline)) break;
        pollfd p{line->fd, POLLOUT, 0};
        (void)poll(&p, 1, 1);
    }
    ++counters_.roundTrips;
    counters_.characters += static_cast<std::uint64_t>(written);
    line->echoesDue = written;
    line->echoDeadline = deadline;

    // The echoes, operation by operation; each operation's deadline runs from the moment the
    // one before it was complete, as if the link layer had made it alone. Once one times out,
    // so do the rest: their echoes were to come after its.
    std::array<ParmrkDecoder::Character, SlotRun::kMaxCharacters> echoes{};
    int got = 0;
    for (int g = 0; g < run.groups; ++g) {
        const int end =
            std::min(run.FirstOf(g) + run.groupSize[static_cast<std::size_t>(g)], written);
        while (got < end) {
            if (line->count > 0) {
                echoes[static_cast<std::size_t>(got++)] = line->received[line->head];
                line->head = (line->head + 1) % static_cast<int>(line->received.size());
                --line->count;
                continue;
            }
            if (!line->lost.empty() || Passed(deadline)) break;
            const std::int32_t left = deadline - MillisecondClock();
            Pump(*line, std::clamp(left, 1, kStatusWaitMs));
        }
        if (got < end) break;
        deadline = DeadlineFromNow();
    }
    MatchEchoes(echoes.data(), got, run);
    line->echoesDue = 0;  // what has not come is given up
}

}  // namespace zebbo
