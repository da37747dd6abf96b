#include "bus/port_backend.h"

#include <atomic>

#include "bus/uart_registers.h"
#include "state/seams.h"

namespace zebbo {
namespace {
std::atomic<PortBackend*> backend{nullptr};

constexpr std::int32_t kOperationTimeoutMs = 100;
// A slot's echo is in one character time (87 us) after the character went out. One that has
// not come 2 ms after the write never will: the presence pulse of a contact closing (or noise)
// held the line low over a stop bit, the receiver took a break and resynchronised on a later
// edge, and two characters came back as one. Waiting out the operation's 100 ms for it would
// leave the bus unwatched for that long; the search starts a new pass instead.
constexpr std::int64_t kEchoLostMicroseconds = 2000;

// The clock reading is past the deadline, compared as a difference so that the wrap of the
// 32-bit count neither ends a wait early nor makes it endless.
bool Passed(std::int32_t deadline) {
    const auto diff =
        static_cast<std::uint32_t>(MillisecondClock()) - static_cast<std::uint32_t>(deadline);
    return static_cast<std::int32_t>(diff) > 0;
}

}  // namespace

void SetPortBackend(PortBackend* b) {
    backend.store(b, std::memory_order_release);
}
PortBackend* CurrentPortBackend() {
    return backend.load(std::memory_order_acquire);
}

bool SlotRun::Add(const std::uint8_t* run, int count) {
    if (groups >= kMaxGroups || count < 1 || characterCount + count > kMaxCharacters) return false;
    for (int i = 0; i < count; ++i)
        characters[static_cast<std::size_t>(characterCount + i)] = run[i];
    groupSize[static_cast<std::size_t>(groups)] = static_cast<std::uint8_t>(count);
    groupFirst[static_cast<std::size_t>(groups)] = static_cast<std::uint8_t>(characterCount);
    outcome[static_cast<std::size_t>(groups)] = Outcome::NotSent;
    characterCount += count;
    ++groups;
    return true;
}

int SlotRun::FirstOf(int g) const {
    return groupFirst[static_cast<std::size_t>(g)];
}

void PortBackend::ExchangeSlots(std::uint16_t base, SlotRun& run) {
    const auto lineStatus = [&] { return ReadRegister(base + kRegLineStatus); };
    bool stopped = false;
    int c = 0;
    for (int g = 0; g < run.groups; ++g) {
        auto& outcome = run.outcome[static_cast<std::size_t>(g)];
        const int size = run.groupSize[static_cast<std::size_t>(g)];
        if (stopped) {
            outcome = SlotRun::Outcome::NotSent;
            continue;
        }
        // One operation of the link layer: its own deadline, an idle transmitter and an
        // empty receiver first, then each character once the echo of the one before is in.
        const std::int32_t deadline = static_cast<std::int32_t>(
            static_cast<std::uint32_t>(MillisecondClock()) + kOperationTimeoutMs);
        const auto timedOut = [&] {
            outcome = SlotRun::Outcome::TimedOut;
            stopped = true;
        };
        bool ready = false;
        for (;;) {
            if (Passed(deadline)) break;
            if ((lineStatus() & kLsrTransmitterIdle) == kLsrTransmitterIdle) {
                ready = true;
                break;
            }
        }
        while (ready && (lineStatus() & kLsrDataReady) != 0) {
            ReadRegister(base + kRegData);
            if (Passed(deadline)) ready = false;
        }
        if (!ready) {
            timedOut();
            continue;
        }
        outcome = SlotRun::Outcome::Echoed;
        const int first = c;
        for (; c < first + size; ++c) {
            WriteRegister(base + kRegData, run.characters[static_cast<std::size_t>(c)]);
            const std::int64_t written = MicrosecondClock();
            bool echoed = false;
            for (;;) {
                // Late is decided before the status is read, so that a thread held off the
                // processor past the limit still takes an echo that came meanwhile.
                const bool late =
                    Passed(deadline) || MicrosecondClock() - written > kEchoLostMicroseconds;
                if ((lineStatus() & kLsrDataReady) != 0) {
                    run.echoes[static_cast<std::size_t>(c)] = ReadRegister(base + kRegData);
                    echoed = true;
                    break;
                }
                if (late) break;
            }
            if (!echoed) {
                timedOut();
                break;
            }
        }
        c = first + size;
    }
}

}  // namespace zebbo
