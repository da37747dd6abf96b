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
//   - a scan of a working bus (a quiet one included) ends a run towards a fault, and ends a
//     fault of the adapter or the wires at once (an echo that comes back proves them); a noisy
//     line is over only once it has proven healthy, kHealthyScans working scans in a row over
//     kHealthyMs, since a noisy line lets a search through now and then;
//   - a run of one kind of fault broken by another kind starts over; a fault stays through
//     scans of a different fault until that one has made its own run;
//   - devices that answer while kUnreadScans searches in a row over kUnreadMs fail: a press the
//     bus saw but whose number could not be read, told once a run (UnreadPress), well before
//     the line is called noisy.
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
    // A noisy line that let one search through is still noisy: with the noise switch on and a
    // button held, searches came through now and then and the line was told "working again"
    // five times in 12 s. A second of working scans (at least 8) in a row ends it.
    static constexpr int kHealthyScans = 8;
    static constexpr std::int32_t kHealthyMs = 1000;
    // A contact's chatter lasts a few milliseconds and never failed more than 2 searches in a
    // row on a healthy bus (above): 3 in a row over 100 ms is a press that cannot be read.
    static constexpr int kUnreadScans = 3;
    static constexpr std::int32_t kUnreadMs = 100;

    // The state after this scan.
    std::int32_t Note(const ScanOutcome& scan);
    std::int32_t State() const { return state_; }
    // The scan just noted completed a run of garbled searches: a press could not be read.
    bool UnreadPress() const { return unreadPress_; }

  private:
    std::int32_t state_ = kBusWorking;
    std::int32_t candidate_ = kBusWorking;  // the fault the latest scans showed
    int run_ = 0;                           // how many scans in a row showed it
    std::int32_t runStartMs_ = 0;           // when the first of them ended
    int healthyRun_ = 0;                    // working scans in a row since the last fault
    std::int32_t healthyStartMs_ = 0;
    int garbledRun_ = 0;  // scans in a row whose devices answered and whose search failed
    std::int32_t garbledStartMs_ = 0;
    bool unreadTold_ = false;  // this run has been told
    bool unreadPress_ = false;
};

// Stores a new bus state in busState and says so in one line on standard error, named after
// the running program (state/seams.h ProgramName): "zebborank-sim: bus working". Nothing when
// the state is unchanged. A lost adapter is left for the code that lost it to clear.
void PublishBusState(std::int32_t state);

}  // namespace zebbo
