#include "scanner/search_thread.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

#include "bus/bus_lock.h"
#include "bus/one_wire.h"
#include "bus/rom_search.h"
#include "bus/uart_port.h"
#include "state/program_state.h"
#include "state/seams.h"

namespace zebbo {
namespace {

std::atomic<bool> foundRomsClearRequested{false};

// Set on the scanner thread: its scans end at the next search step once stop is requested.
thread_local bool stopEndsScan = false;

// The port whose adapter has gone, while it is gone (0: none), and its device.
std::atomic<int> lostPort{0};
std::string lostDevice;

// When the latest scan met the bus, for the press windows (scanner thread only).
struct ScanTimes {
    std::int64_t start = 0;  // before the scan's first reset was written
    // Slot i: the end of the last reset of the search step that read the number in slot i.
    std::array<std::int64_t, kFoundSlots + 1> slotFoundAt{};
    // The enumeration ran to its end and every number was stored: a button it did not find
    // was not down when the scan started. A failed step leaves the rest of the bus unread.
    bool complete = false;
};
ScanTimes scanTimes;
// Entry j: the start of the latest complete scan that did not find button j, less the time a
// contact may chatter after its first touch.
std::array<std::int64_t, kButtonCount + 1> notSeenSince = [] {
    std::array<std::int64_t, kButtonCount + 1> times{};
    times.fill(kTimeUnknown);
    return times;
}();

// The buttons the scan before found (scanner thread only).
std::uint32_t foundBefore = 0;

// Hands over the window of every button found and notes the scan as a miss for the others,
// but only when it found what the scan before it found. A button that turned up or went away
// makes the scan suspect: the presence pulse of a contact closing mid-search can cost a device
// already there its place in the search without a trace, and a noise spike on the reset's
// presence window can make a busy bus look empty. In learn mode the numbers of the buttons
// may change under the scanner, so what it knew of them is forgotten.
void NoteButtonTimes(std::uint32_t found, const std::array<int, kButtonCount + 1>& slotOf,
                     bool learning) {
    const bool changed = found != foundBefore;
    foundBefore = found;
    if (learning) {
        notSeenSince.fill(kTimeUnknown);
        return;
    }
    for (int j = 1; j <= kButtonCount; ++j) {
        if ((found & ButtonMask[j]) != 0)
            ScanState.pressWindows[j] = {notSeenSince[j], scanTimes.slotFoundAt[slotOf[j]]};
        else if (scanTimes.complete && !changed)
            notSeenSince[j] = scanTimes.start - kContactChatterMicroseconds;
    }
}

void ClearFoundSlots() {
    for (int i = 1; i <= kFoundSlots; ++i) ScanState.foundRoms[i] = {};
}

void CarryOutFoundRomsClear() {
    if (!foundRomsClearRequested.exchange(false, std::memory_order_acq_rel)) return;
    ClearFoundSlots();
}

}  // namespace

SearchThread::SearchThread(bool createSuspended) {
    SetPriority(ThreadPriority::Raised);
    if (!createSuspended) Start();
}

SearchThread::~SearchThread() {
    WaitFor();
}

void SearchThread::BeforeStart() {
    ForgetEarlierScans();  // a new scanner has not seen the bus yet
    scannerStopped.store(0, std::memory_order_release);
    stopRequested.store(0, std::memory_order_release);
}

void SearchThread::Execute() {
    // A real port grants its registers per thread; the connection test got them for the
    // user-interface thread only. A later connection test may select another port.
    std::uint16_t grantedBase = 0;
    BusStateJudge judge;
    stopEndsScan = true;

    while (stopRequested.load(std::memory_order_acquire) != 1) {
        if (ScanState.newData.load(std::memory_order_acquire) == 1) {
            std::this_thread::yield();  // paused until the results are taken
            continue;
        }
        if (AdapterIsLost()) {
            // A few wake-ups a second while the device is gone; Stop still ends the wait
            // within one of them.
            std::this_thread::sleep_for(std::chrono::milliseconds(kAdapterRetryMs));
            if (stopRequested.load(std::memory_order_acquire) == 1) break;
            std::lock_guard bus(BusLock());
            if (TryAdapterBack("zebborank", stderr)) grantedBase = 0;
            continue;
        }
        {
            std::lock_guard bus(BusLock());
            if (UartBase() != grantedBase) {
                GrantBusAccessToThisThread();
                grantedBase = UartBase();
            }
            CarryOutFoundRomsClear();
            ScanState.pressedMask.store(MatchButtons(), std::memory_order_relaxed);
            // A lost adapter is told by the code that lost it, until it is back.
            NoteAdapterLost("zebborank", stderr);
            if (!AdapterIsLost()) PublishBusState(judge.Note(LastResetResult()));
            // A scan that Stop ended is not reported: the program is ending.
            if (stopRequested.load(std::memory_order_acquire) == 1) break;
            // Decided with the bus still held, so that whoever holds it (a Reset of the
            // ranking between two scans, the setup) comes wholly before or after this scan
            // and its report.
            const std::uint32_t pressed = ScanState.pressedMask.load(std::memory_order_relaxed);
            if ((pressed & ~ScanState.shownMask.load(std::memory_order_acquire)) != 0)
                ScanState.newData.store(1, std::memory_order_release);
        }
    }
    scannerStopped.store(1, std::memory_order_release);
}

std::int32_t ScanBus() {
    ScanState.foundCount = 0;
    // A search left in the middle by someone else ends with a call that does not reset the
    // bus: such a scan tells nothing about the buttons it did not find.
    bool complete = !LastDeviceFlag();
    for (bool first = true;; first = false) {
        const bool found = OwSearchNext() != 0;
        if (first) scanTimes.start = LastStepStartMicroseconds();
        if (!found) break;
        if (stopEndsScan && stopRequested.load(std::memory_order_acquire) == 1) {
            // Left in the middle: the next scan starts a new enumeration.
            ResetSearchState();
            complete = false;
            break;
        }
        const std::uint8_t* rom = GetSearchRom();
        if (rom[0] == 0) continue;  // family code 0: the all-zero number of a bus held low
        // A bit misread as a discrepancy (an echo that timed out, or one that a stray byte
        // pushed aside on a driver) lets the next step read the same device again. It is
        // stored once; the misread may have hidden devices from the rest of the enumeration.
        const auto same = [rom](const RomId& stored) {
            return std::equal(rom, rom + 8, stored.begin());
        };
        if (std::any_of(ScanState.foundRoms.begin() + 1,
                        ScanState.foundRoms.begin() + 1 + ScanState.foundCount, same)) {
            complete = false;
            continue;
        }
        if (ScanState.foundCount >= kFoundSlots) {
            complete = false;
            continue;
        }
        ++ScanState.foundCount;
        std::copy(rom, rom + 8, ScanState.foundRoms[ScanState.foundCount].begin());
        scanTimes.slotFoundAt[ScanState.foundCount] = LastResetEndMicroseconds();
    }
    scanTimes.complete = complete && !LastSearchFailed() && !EnumerationDisturbed();
    return ScanState.foundCount;
}

std::uint32_t MatchButtons() {
    std::uint32_t result = 0;
    std::array<int, kButtonCount + 1> slotOf{};  // the slot that took each button
    ScanState.pressedMask.store(0, std::memory_order_relaxed);
    const std::int32_t count = ScanBus();
    const bool learning = learnMode.load(std::memory_order_acquire) != 0;
    bool learnt = false;
    for (int i = 1; i <= count; ++i) {
        const RomId& found = ScanState.foundRoms[i];
        if (found[0] == 0) continue;
        if (learning) {
            learnt = true;
            continue;
        }
        for (int j = 1; j <= kButtonCount; ++j) {
            // The family code is not compared: a hand-edited number with a wrong one still
            // matches its device.
            const RomId& configured = ButtonTable[j].romId;
            if (std::equal(found.begin() + 1, found.end(), configured.begin() + 1) &&
                (result & ButtonMask[j]) == 0) {
                result |= ButtonMask[j];
                ScanState.pressOrder[i] = j;
                slotOf[j] = i;
            }
        }
    }
    NoteButtonTimes(result, slotOf, learning);
    // The report is handed over once the scan is done with the slots: from the store on they
    // are the user-interface thread's (it may clear them at once).
    if (learnt) ScanState.newData.store(1, std::memory_order_release);
    return result;
}

std::int32_t BusStateJudge::Note(int resetResult) {
    std::int32_t seen = kBusWorking;
    if (resetResult == kResetNoEcho)
        seen = kBusNotAnswering;
    else if (resetResult == kResetBusLow)
        seen = kBusShorted;
    if (seen == kBusWorking) {
        state_ = candidate_ = kBusWorking;
        run_ = 0;
        return state_;
    }
    run_ = seen == candidate_ ? run_ + 1 : 1;
    candidate_ = seen;
    if (run_ >= kFaultScans) state_ = seen;
    return state_;
}

void PublishBusState(std::int32_t state) {
    const std::int32_t before = busState.exchange(state, std::memory_order_relaxed);
    if (before == state) return;
    static constexpr const char* kWhat[] = {"bus working", "adapter not answering",
                                            "bus short-circuited (held low)", "adapter lost"};
    std::fprintf(stderr, "zebborank: %s\n", kWhat[state >= 0 && state <= 3 ? state : 1]);
}

void ForgetEarlierScans() {
    notSeenSince.fill(kTimeUnknown);
    foundBefore = 0;
}

bool NoteAdapterLost(const char* program, std::FILE* report) {
    if (lostPort.load(std::memory_order_acquire) != 0 || !PortClaimed()) return false;
    const std::string reason = PortLostReason();
    if (reason.empty()) return false;
    lostDevice = SelectedPortDevice();
    std::fprintf(report, "%s: adapter lost (%s): %s\n", program, lostDevice.c_str(),
                 reason.c_str());
    std::fflush(report);
    busState.store(kBusAdapterLost, std::memory_order_relaxed);
    lostPort.store(SelectedPortNumber(), std::memory_order_release);
    CloseComPort();
    return true;
}

bool AdapterIsLost() {
    return lostPort.load(std::memory_order_acquire) != 0;
}

bool TryAdapterBack(const char* program, std::FILE* report) {
    const int port = lostPort.load(std::memory_order_acquire);
    if (port == 0) return true;
    // A connection test of the user-interface thread may have taken the port back already.
    const bool back = (PortClaimed() && PortLostReason().empty()) ||
                      (!PortClaimed() && TestConnection(static_cast<std::uint8_t>(port)) == 1);
    if (!back) return false;
    std::fprintf(report, "%s: adapter back (%s)\n", program, lostDevice.c_str());
    std::fflush(report);
    busState.store(kBusWorking, std::memory_order_relaxed);
    lostPort.store(0, std::memory_order_release);
    return true;
}

void ForgetLostAdapter() {
    lostPort.store(0, std::memory_order_release);
}

void RequestFoundRomsClear() {
    // While results wait, the scanner touches none of them until this thread hands them
    // back, so the slots are this thread's to clear now; a request would wait for the next
    // scan, and the learn echo would meanwhile show the waiting report's number.
    if (ScanState.newData.load(std::memory_order_acquire) == 1) {
        ClearFoundSlots();
        return;
    }
    foundRomsClearRequested.store(true, std::memory_order_release);
}

}  // namespace zebbo
