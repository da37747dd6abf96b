#include "sim/terminal_adapter.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "bus/serial_frame.h"
#include "bus/uart_port.h"
#include "state/thread_priority.h"

namespace zebbo::sim {
namespace {

constexpr std::uint16_t kBase = SimulatedMachine::kBases[0];
// The controller's transmit and receive queues, with its FIFO on.
constexpr int kQueueDepth = 16;
// Full-speed USB: a frame every millisecond; an adapter's packet carries 62 received bytes
// (64 less two status bytes on an FTDI).
constexpr std::int64_t kUsbFrameNs = 1'000'000;
constexpr int kUsbPacketBytes = 62;

std::int64_t SteadyNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

TerminalAdapter::TerminalAdapter(SimulatedMachine& machine)
    : machine_(machine),
      // The adapter's clock has no relation to the program's: its ticks fall anywhere.
      clockOrigin_(SteadyNs() - 377'000) {
    claim_ = machine_.Claim("COM1", nullptr);
    machine_.WriteRegister(kBase + kRegInterruptEnable, 0x00);
    machine_.WriteRegister(kBase + kRegModemControl, kMcrAdapterPower);
    // The queues on, as in the USB adapter's own controller: a run goes out back to back.
    machine_.WriteRegister(kBase + kRegFifoControl,
                           kFcrEnable | kFcrClearReceiver | kFcrClearTransmitter);
    Open();
}

TerminalAdapter::~TerminalAdapter() {
    Close();
    if (!linkPath_.empty()) (void)unlink(linkPath_.c_str());
    if (claim_ >= 0) machine_.Release(claim_);
}

bool TerminalAdapter::Open() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return false;
    char name[128];
    if (ptsname_r(master_, name, sizeof name) != 0) return false;
    // The far end keeps the terminal open itself: the settings stay readable, and the master
    // side never sees a hang-up while the program closes and reopens the device.
    terminal_ = open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (terminal_ < 0) return false;
    termios t{};
    if (tcgetattr(terminal_, &t) == 0) {
        // Until the program takes the device, nothing may be echoed back by the terminal.
        // HUPCL on, as a serial port has it by default: the program must clear it itself.
        cfmakeraw(&t);
        t.c_cflag |= HUPCL;
        (void)tcsetattr(terminal_, TCSANOW, &t);
    }
    (void)fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    devicePath_ = name;
    divisor_ = 0;
    lineControl_ = 0;
    pending_.clear();
    if (!linkPath_.empty()) {
        (void)unlink(linkPath_.c_str());
        (void)symlink(devicePath_.c_str(), linkPath_.c_str());
    }
    thread_ = std::thread([this] { Run(); });
    return true;
}

void TerminalAdapter::Close() {
    if (thread_.joinable()) {
        const char stop = 0;
        (void)write(wake_[1], &stop, 1);
        thread_.join();
    }
    for (int* fd : {&wake_[0], &wake_[1], &terminal_, &master_}) {
        if (*fd >= 0) close(*fd);
        *fd = -1;
    }
    devicePath_.clear();
}

void TerminalAdapter::Unplug() {
    if (!linkPath_.empty()) (void)unlink(linkPath_.c_str());
    Close();
}

bool TerminalAdapter::Replug() {
    Close();
    if (Open()) return true;
    Close();
    return false;
}

void TerminalAdapter::SetLinkPath(const std::string& path) {
    if (!linkPath_.empty()) (void)unlink(linkPath_.c_str());
    linkPath_ = path;
    if (!linkPath_.empty() && !devicePath_.empty()) {
        (void)unlink(linkPath_.c_str());
        (void)symlink(devicePath_.c_str(), linkPath_.c_str());
    }
}

void TerminalAdapter::SendStray(std::uint8_t byte) {
    std::lock_guard lock(strayMutex_);
    strays_ += static_cast<char>(byte);
}

bool TerminalAdapter::ReadSettings(termios* settings) const {
    return terminal_ >= 0 && tcgetattr(terminal_, settings) == 0;
}

void TerminalAdapter::Run() {
    // Character times are tens of microseconds: sleep no longer than asked.
    (void)prctl(PR_SET_TIMERSLACK, 1000UL, 0UL, 0UL, 0UL);
    // The adapter is hardware of its own, which a busy computer does not slow down: ahead of
    // ordinary work where the system allows it (the program's scanner is raised the same way).
    (void)RaiseCallingThread();
    FollowSettings();
    // After each run the receiver is watched for one more character time or two: a disturbed
    // echo brings a further character a little later. Between runs the receiver is looked at
    // every millisecond, as a USB adapter passes on what it took within its latency timer: a
    // device plugged in sends a presence pulse onto the quiet bus.
    constexpr std::int64_t kIdleLook = 1'000'000;
    std::int64_t watchUntil = 0;
    for (;;) {
        pollfd fds[2] = {{master_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        const std::int64_t now = SteadyNs();
        std::int64_t left = watchUntil != 0 ? watchUntil - now : kIdleLook;
        if (!pending_.empty()) left = std::min(left, pending_.front().at - now);
        timespec timeout{0, left > 0 ? static_cast<long>(left) : 0};
        const int ready = ppoll(fds, 2, &timeout, nullptr);
        if (ready < 0) continue;  // a signal
        if (fds[1].revents != 0) return;
        ForwardReceived(EchoesLeaveAt(SteadyNs()));
        Release(SteadyNs());
        if (watchUntil != 0 && SteadyNs() >= watchUntil) watchUntil = 0;
        if ((fds[0].revents & POLLIN) == 0) continue;
        std::uint8_t bytes[256];
        const ssize_t n = read(master_, bytes, sizeof bytes);
        if (n <= 0) continue;
        const bool strict = strict_.load(std::memory_order_acquire);
        // Strict: the write comes in with the next USB frame.
        if (strict) Wait(0, NextTick(SteadyNs(), kUsbFrameNs));
        // The round trip runs from the moment the write reached the adapter; the characters
        // go over the line within it, and a run longer than the round trip takes their time.
        // Strict: the echoes leave at the timer's ticks instead (EchoesLeaveAt).
        const std::int64_t echoFrom =
            strict ? 0 : SteadyNs() + latencyNs_.load(std::memory_order_acquire);
        FollowSettings();
        // The characters of one write go onto the line back to back, as a USB adapter sends
        // them, through the controller's transmit queue; their echoes are passed on once the
        // characters are through.
        for (ssize_t first = 0; first < n; first += kQueueDepth) {
            const ssize_t end = std::min<ssize_t>(n, first + kQueueDepth);
            // whatever the receiver still holds goes first
            ForwardReceived(strict ? EchoesLeaveAt(SteadyNs()) : echoFrom);
            const std::int64_t start = SteadyNs();
            int sent = 0;
            for (ssize_t i = first; i < end; ++i)
                if (Answer(bytes[i])) ++sent;
            // The last part of a write waits out the round trip too: what the receiver took
            // meanwhile goes back with the echoes, as the adapter sends it in one packet.
            const std::int64_t through = start + sent * characterNs_;
            if (sent > 0)
                Wait(sent * characterNs_,
                     end == n && !strict ? std::max(through, echoFrom) : through);
            ForwardReceived(strict ? EchoesLeaveAt(SteadyNs()) : echoFrom);
            Release(SteadyNs());
        }
        watchUntil = SteadyNs() + 2 * characterNs_;
    }
}

std::int64_t TerminalAdapter::NextTick(std::int64_t t, std::int64_t period) const {
    if (period <= 0) return t;
    const std::int64_t since = t - clockOrigin_;
    return clockOrigin_ + (since / period + 1) * period;
}

std::int64_t TerminalAdapter::EchoesLeaveAt(std::int64_t now) {
    const std::int64_t latency = latencyNs_.load(std::memory_order_acquire);
    if (!strict_.load(std::memory_order_acquire)) return now + latency;
    // A full packet goes at once; the rest waits for the timer's tick.
    if (heldEchoes_ >= kUsbPacketBytes) {
        heldEchoes_ = 0;
        return now;
    }
    return NextTick(now, latency);
}

bool TerminalAdapter::Answer(std::uint8_t character) {
    seen_.fetch_add(1, std::memory_order_acq_rel);
    if (!answering_.load(std::memory_order_acquire)) return false;
    if (onlyResets_.load(std::memory_order_acquire) && divisor_ < 12) return false;
    machine_.WriteRegister(kBase + kRegData, character);
    return true;
}

void TerminalAdapter::Release(std::int64_t now) {
    std::uint8_t due[64];
    std::size_t count = 0;
    if (!pending_.empty() && pending_.front().at <= now) heldEchoes_ = 0;
    while (!pending_.empty() && pending_.front().at <= now) {
        due[count++] = pending_.front().byte;
        pending_.pop_front();
        if (count == sizeof due || pending_.empty() || pending_.front().at > now) {
            (void)write(master_, due, count);
            count = 0;
        }
    }
}

void TerminalAdapter::ForwardReceived(std::int64_t notBefore) {
    // A look, not a poll: after another access the controller answers a status read at once
    // instead of waiting for the status to change.
    (void)machine_.ReadRegister(kBase + kRegScratch);
    const std::int64_t at = std::max(SteadyNs(), notBefore);
    {
        std::lock_guard lock(strayMutex_);
        for (char c : strays_) pending_.push_back({at, static_cast<std::uint8_t>(c)});
        strays_.clear();
    }
    // A bounded loop (the receive queue and a character more): a missing controller reads
    // 0xFF, data ready included.
    for (int i = 0; i <= kQueueDepth; ++i) {
        const std::uint8_t status = machine_.ReadRegister(kBase + kRegLineStatus);
        if (status == 0xFF || (status & kLsrDataReady) == 0) return;
        const std::uint8_t echo = machine_.ReadRegister(kBase + kRegData);
        if (loseEchoes_.load(std::memory_order_acquire) > 0) {
            loseEchoes_.fetch_sub(1, std::memory_order_acq_rel);
            continue;
        }
        pending_.push_back({at, echo});
        ++heldEchoes_;
        if (doubleEchoes_.load(std::memory_order_acquire) > 0) {
            doubleEchoes_.fetch_sub(1, std::memory_order_acq_rel);
            pending_.push_back({at, echo});
        }
    }
}

void TerminalAdapter::FollowSettings() {
    termios t{};
    if (tcgetattr(terminal_, &t) != 0) return;
    // A rate the controller cannot make runs at its fastest.
    const std::int64_t baud = RateOfTerminalSpeed(cfgetospeed(&t));
    const std::uint16_t divisor = LatchForRate(baud > 0 ? baud : kBaseClockHz);
    const std::uint8_t lineControl = LineControlOfTerminalFrame(t.c_cflag);
    // A microsecond more than the character, so that its echo is complete when looked at.
    characterNs_ = CharacterNs(lineControl, divisor) + 1000;
    if (divisor == divisor_ && lineControl == lineControl_) return;
    machine_.WriteRegister(kBase + kRegLineControl, lineControl | kLcrDivisorLatch);
    machine_.WriteRegister(kBase + kRegDivisorLow, static_cast<std::uint8_t>(divisor & 0xFF));
    machine_.WriteRegister(kBase + kRegDivisorHigh, static_cast<std::uint8_t>(divisor >> 8));
    machine_.WriteRegister(kBase + kRegLineControl, lineControl);
    divisor_ = divisor;
    lineControl_ = lineControl;
}

void TerminalAdapter::Wait(std::int64_t nanoseconds, std::int64_t until) {
    // Virtual time moves only when told; the echoes still leave after the characters' real
    // time, as they would from a real adapter. One sleep, to the end of the last character
    // (or of the round trip) from the moment the first was handed over, so wake-ups do not
    // add up over a run.
    machine_.AdvanceTime(std::chrono::nanoseconds(nanoseconds));
    // A wake-up comes some tens of microseconds late, which would make every round trip
    // longer than the one asked for: sleep to just before the moment and wait out the rest
    // awake.
    constexpr std::int64_t kWakeUpAllowance = 80'000;
    const std::int64_t left = until - SteadyNs();
    if (left > kWakeUpAllowance)
        std::this_thread::sleep_for(std::chrono::nanoseconds(left - kWakeUpAllowance));
    while (SteadyNs() < until) {
    }
}

}  // namespace zebbo::sim
