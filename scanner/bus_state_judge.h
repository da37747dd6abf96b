// The state of the bus (busState, state/bus_state.h) as the scanner decides it after each
// scan, and how a change is told.
//
// The judge is a small decision object without a thread of its own: the scanner's loop feeds
// it one ScanOutcome per scan and publishes what it answers (PublishBusState). It decides
// over consecutive scans, so that one garbled scan is no alarm:
//   - no echo at the scan's last reset (kResetNoEcho) makes kBusNotAnswering, a bus held low
//     (kResetBusLow) kBusShorted, each after kFaultScans such scans in a row;
//   - devices that answer the reset while the search fails (a wrong CRC-8, or a step that never
//     came to its end) make kBusNoisy, but only after kNoisyScans such scans in a row that
//     span kNoisyMs as well (the figures are with the constants);
//   - a scan of a working bus (a quiet one included) ends any fault and any run towards one;
//     a run of one kind of fault broken by another kind starts over; a fault stays through
//     scans of a different fault until that one has made its own run.
#pragma once

#include <cstdint>

#include "state/bus_state.h"

namespace zebbo {

// What one scan showed of the bus.
struct ScanOutcome {
    int lastReset = 0;          // what the scan's last reset gave (kReset..., bus/one_wire.h)
    bool searchFailed = false;  // its last search step gave up (bus/rom_search.h
                                // LastSearchFailed: a CRC error, no end, no echo)
    std::int32_t endMs = 0;     // the program's millisecond clock when the scan ended
};

// The scan the calling thread has just made, as the bus layer tells of it, ended now.
ScanOutcome LatestScanOutcome();

class BusStateJudge {
  public:
    static constexpr int kFaultScans = 3;
    // A noisy line is told over time as well as over a count. On the simulator's noise switch
    // (every pass reads bit 9 inverted) with two buttons held, every scan is one reset and one
    // failed pass, about 20.5 ms: the fault comes about 0.52 s after the noise starts. A
    // healthy bus fails a search now and then: a contact that closes mid-search or bounces for a
    // few ms, a noise spike. With bouncing contacts and noise spikes on 0.2% of the characters,
    // 1, 2, 5 or 20 buttons held throughout or pressed and let go over and over (4 seeds, 900 s
    // each in virtual time), at most 2 scans failed in a row; but one failed scan of 20 held
    // buttons lasted up to 0.73 s, so time alone would not do, and a count alone of 1-ms idle
    // scans would come within milliseconds. 8 scans over at least 0.5 s leave both margins.
    static constexpr int kNoisyScans = 8;
    static constexpr std::int32_t kNoisyMs = 500;

    // The state after this scan.
    std::int32_t Note(const ScanOutcome& scan);
    std::int32_t State() const { return state_; }

  private:
    std::int32_t state_ = kBusWorking;
    std::int32_t candidate_ = kBusWorking;  // the fault the latest scans showed
    int run_ = 0;                           // how many scans in a row showed it
    std::int32_t runStartMs_ = 0;           // when the first of them ended
};

// Stores a new bus state in busState and says so in one line on standard error, named after
// the running program (state/seams.h ProgramName): "zebborank-sim: bus working". Nothing when
// the state is unchanged. A lost adapter is left for the code that lost it to clear.
void PublishBusState(std::int32_t state);

}  // namespace zebbo
