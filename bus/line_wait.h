// Waiting for the serial line without keeping a processor busy.
//
// The bus layer polls the line status register for every echo. A reset character takes
// 1.04 ms at 9600 baud, and with no button held the scanner sends one after the other, so
// polling through them keeps one core fully busy all evening. A backend that knows when the
// line can next change sleeps for most of that time inside the status read instead.
//
// Linux ends a sleep late: by up to the thread's timer slack (50 us unless the thread asks
// for less) plus the time the scheduler takes to run the thread again. A sleep aimed at the
// end of the character itself would make every scan that much longer, so sleeps are aimed a
// margin before it and the rest is polled; the margin is learnt from how late this
// machine's sleeps actually end. A slot character (95.5 us) is too short to sleep through.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>

namespace zebbo {

using SteadyClock = std::chrono::steady_clock;

// Sets the calling thread's timer slack to 1 us (once per thread; later calls do nothing).
void UseFineTimerSlack();

// Sleeps until `until` with fine timer slack; returns at once when it has passed.
void SleepUntil(SteadyClock::time_point until);

// Where to aim a sleep that must not end after a given time.
class SleepMargin {
  public:
    // A wait shorter than this (after the margin) is polled: a sleep and a wake-up cost
    // more than they save, and a slot character is never slept through.
    static constexpr std::chrono::nanoseconds kShortestSleep{200'000};
    static constexpr std::chrono::nanoseconds kLeastMargin{5'000};
    static constexpr std::chrono::nanoseconds kMostMargin{200'000};

    // How long before the end a sleep is aimed: the lateness that two sleeps in three stay
    // within, as learnt so far.
    std::chrono::nanoseconds Margin() const;
    // The time to sleep until, for a wait from now until end; nothing when the wait is too
    // short to sleep.
    std::optional<SteadyClock::time_point> Aim(SteadyClock::time_point now,
                                               SteadyClock::time_point end) const;
    // A sleep aimed at `aim` ended at `woke` (sleeps cut short by a wake-up are not told).
    void Record(SteadyClock::time_point aim, SteadyClock::time_point woke);

  private:
    // The lateness estimate, in nanoseconds; starts at a typical PC's figure.
    std::atomic<std::int64_t> lateNs_{30'000};
};

// What the direct backend knows of the character on the line. It sees every register write
// of one controller: the line control and the divisor give the character time, a write of
// the transmit holding register starts a character (or queues it behind the one on the
// line, since the controller has a holding register and a shift register).
class CharacterTimer {
  public:
    // A register write at `offset` (0..7 from the controller's base) at time now.
    void Write(int offset, std::uint8_t value, SteadyClock::time_point now);
    // The time the latest character written leaves the line (and its echo is complete);
    // nothing when no character was written.
    std::optional<SteadyClock::time_point> LineFreeAt() const;
    // The time of one character at the present settings: start bit, data bits, parity and
    // stop bits at 115200 baud divided by the divisor.
    std::chrono::nanoseconds CharacterTime() const;
    // A status read at time now: until when it may sleep. Nothing when no character is in
    // flight or when the rest is too short, as it is after the sleep: the reads after it
    // poll.
    std::optional<SteadyClock::time_point> SleepBeforeStatusRead(SteadyClock::time_point now,
                                                                 const SleepMargin& margin);

  private:
    std::uint8_t lcr_ = 0;
    std::uint16_t divisor_ = 0;
    // The two divisor bytes are known only once written: the controller may hold anything.
    bool lowKnown_ = false;
    bool highKnown_ = false;
    std::optional<SteadyClock::time_point> lineFreeAt_;
};

}  // namespace zebbo
