#include "bus/line_wait.h"

#include <sys/prctl.h>
#include <time.h>

#include <algorithm>
#include <cerrno>

#include "bus/serial_frame.h"
#include "bus/uart_registers.h"

namespace zebbo {
namespace {

// A sleep that ends later than this says more about the load on the machine than about its
// timers; one such sleep must not make every later margin huge.
constexpr std::int64_t kLatenessCapNs = 1'000'000;
constexpr std::int64_t kStepNs = 1'000;

}  // namespace

void UseFineTimerSlack() {
    thread_local bool done = false;
    if (done) return;
    done = true;
    // 1 ns would do as well; 1 us keeps a little room for the kernel to merge wake-ups.
    (void)prctl(PR_SET_TIMERSLACK, 1000UL, 0UL, 0UL, 0UL);
}

void SleepUntil(SteadyClock::time_point until) {
    UseFineTimerSlack();
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(until.time_since_epoch());
    if (ns.count() <= 0) return;
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(ns.count() / 1'000'000'000);
    ts.tv_nsec = static_cast<long>(ns.count() % 1'000'000'000);
    // std::chrono::steady_clock is CLOCK_MONOTONIC on Linux.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
    }
}

std::chrono::nanoseconds SleepMargin::Margin() const {
    return std::clamp(std::chrono::nanoseconds(lateNs_.load(std::memory_order_relaxed)),
                      kLeastMargin, kMostMargin);
}

std::optional<SteadyClock::time_point> SleepMargin::Aim(SteadyClock::time_point now,
                                                        SteadyClock::time_point end) const {
    const SteadyClock::time_point aim = end - Margin();
    if (aim - now < kShortestSleep) return std::nullopt;
    return aim;
}

void SleepMargin::Record(SteadyClock::time_point aim, SteadyClock::time_point woke) {
    const std::int64_t late = std::clamp<std::int64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(woke - aim).count(), 0,
        kLatenessCapNs);
    // Follows the 67th percentile of the lateness: up two steps after a later wake-up,
    // down one after an earlier one. Two sleeps in three then end before the character does, and
    // the polling after them stays short; the mean would be pulled up by the long tail of
    // a busy machine. Lost updates between two threads only skip a sample.
    const std::int64_t estimate = lateNs_.load(std::memory_order_relaxed);
    const std::int64_t next = late > estimate ? estimate + 2 * kStepNs : estimate - kStepNs;
    lateNs_.store(std::clamp<std::int64_t>(next, 0, kLatenessCapNs), std::memory_order_relaxed);
}

void CharacterTimer::Write(int offset, std::uint8_t value, SteadyClock::time_point now) {
    const bool dlab = (lcr_ & kLcrDivisorLatch) != 0;
    if (offset == kRegLineControl) {
        lcr_ = value;
    } else if (offset == kRegData && dlab) {
        divisor_ = static_cast<std::uint16_t>((divisor_ & 0xFF00) | value);
        lowKnown_ = true;
    } else if (offset == kRegDivisorHigh && dlab) {
        divisor_ = static_cast<std::uint16_t>((divisor_ & 0x00FF) | (value << 8));
        highKnown_ = true;
    } else if (offset == kRegData) {
        if (!lowKnown_ || !highKnown_) {
            lineFreeAt_.reset();  // a rate we do not know: nothing to sleep on
            return;
        }
        // A character written while another is on the line waits in the holding register
        // and starts when the line is free.
        const SteadyClock::time_point start =
            lineFreeAt_ && *lineFreeAt_ > now ? *lineFreeAt_ : now;
        lineFreeAt_ = start + CharacterTime();
    }
}

std::optional<SteadyClock::time_point> CharacterTimer::LineFreeAt() const {
    return lineFreeAt_;
}

std::chrono::nanoseconds CharacterTimer::CharacterTime() const {
    return std::chrono::nanoseconds(CharacterNs(lcr_, divisor_));
}

std::optional<SteadyClock::time_point> CharacterTimer::SleepBeforeStatusRead(
    SteadyClock::time_point now, const SleepMargin& margin) {
    if (!lineFreeAt_) return std::nullopt;
    return margin.Aim(now, *lineFreeAt_);
}

}  // namespace zebbo
