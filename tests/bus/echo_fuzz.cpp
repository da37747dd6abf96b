// Fuzz target for the read side of the port through the kernel's serial driver: whatever
// bytes the driver hands over (marks of breaks and framing errors, cut-off marks, strays,
// doubled echoes) go through the PARMRK decoder and are matched to a run of slots. Under
// clang with -DZEBBO_FUZZ=ON it links libFuzzer; otherwise it is a plain program that replays
// the files and folders it is given.
//
// Input: the first byte lays out the run (bit 0: the Search ROM command's eight slots first;
// bits 1-2: how many single slots follow, 0..3), the rest is what the driver delivered.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bus/port_backend.h"
#include "bus/port_termios.h"
#include "bus/uart_registers.h"

namespace {

void Check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "echo fuzz: %s\n", what);
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zebbo;
    if (size == 0) return 0;
    SlotRun run;
    if ((data[0] & 1) != 0) {
        const std::uint8_t command[8] = {0x80, 0x80, 0x80, 0x80, 0xFF, 0xFF, 0xFF, 0xFF};
        Check(run.Add(command, 8), "a byte fits an empty run");
    }
    for (int i = 0; i < ((data[0] >> 1) & 3); ++i) {
        const std::uint8_t slot = (data[0] & (8 << i)) != 0 ? 0xFF : 0x80;
        Check(run.Add(&slot, 1), "three slots fit after a byte");
    }
    if (run.groups == 0) return 0;

    // The driver's bytes, decoded as the backend decodes them, into a receiver as big as its.
    ParmrkDecoder decoder;
    std::vector<ParmrkDecoder::Character> received;
    for (std::size_t i = 1; i < size && received.size() < 64; ++i) {
        ParmrkDecoder::Character c{};
        if (!decoder.Feed(data[i], &c)) continue;
        Check((c.errors & ~(kLsrBreak | kLsrFramingError)) == 0, "unknown line status bits");
        Check((c.errors & kLsrBreak) == 0 || c.value == 0, "a break reads other than 0");
        received.push_back(c);
    }
    Check(received.size() < size, "more characters than bytes");

    const int used = MatchEchoes(received.data(), static_cast<int>(received.size()), run);
    Check(used >= 0 && used <= static_cast<int>(received.size()), "used more echoes than came");
    bool timedOut = false;
    for (int g = 0; g < run.groups; ++g) {
        const auto outcome = run.outcome[static_cast<std::size_t>(g)];
        Check(outcome != SlotRun::Outcome::NotSent, "a driver leaves nothing unsent");
        if (outcome == SlotRun::Outcome::TimedOut) {
            timedOut = true;
            continue;
        }
        Check(!timedOut, "an operation echoed after one that timed out");
        const int first = run.FirstOf(g);
        for (int i = first; i < first + run.groupSize[static_cast<std::size_t>(g)]; ++i)
            Check(run.echoes[static_cast<std::size_t>(i)] ==
                      received[static_cast<std::size_t>(i)].value,
                  "echoes out of order");
    }
    Check(timedOut == (used < run.characterCount), "time-outs and echoes disagree");
    return 0;
}

#include "tests/support/fuzz_replay.h"
