#include "scanner/search_thread.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>

#include "bus/bus_lock.h"
#include "bus/one_wire.h"
#include "bus/rom_search.h"
#include "bus/uart_port.h"
#include "scanner/contact_watch.h"
#include "scanner/scan_history.h"
#include "state/contacts.h"
#include "state/program_state.h"
#include "state/seams.h"

namespace zebbo {
namespace {

// What one scan leaves for the next: owned by the thread that scans (scanner/scan_history.h).
ScanHistory history;
// The contacts as the scans see them (scanner/contact_watch.h): owned the same way.
ContactWatch contacts;

// Set on the scanner thread: its scans end at the next search step once stop is requested.
thread_local bool stopEndsScan = false;

void ClearFoundSlots() {
    for (int i = 1; i <= kFoundSlots; ++i) ScanState.foundRoms[i] = {};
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
    const auto grantOnce = [&grantedBase] {
        if (UartBase() != grantedBase) {
            GrantBusAccessToThisThread();
            grantedBase = UartBase();
        }
    };
    BusStateJudge judge;
    stopEndsScan = true;

    while (stopRequested.load(std::memory_order_acquire) != 1) {
        if (ScanState.newData.load(std::memory_order_acquire) == 1) {
            // The results are the user-interface thread's until it hands them back. Meanwhile
            // the scanner only looks at the bus: what it sees narrows the press windows of
            // the buttons its next report carries, and touches none of the results.
            if (AdapterIsLost() || learnMode.load(std::memory_order_acquire) != 0) {
                std::this_thread::yield();
                continue;
            }
            std::lock_guard bus(BusLock());
            grantOnce();
            if (ScanState.newData.load(std::memory_order_acquire) == 1) LookAtTheBus();
            continue;
        }
        if (AdapterIsLost()) {
            // A few wake-ups a second while the device is gone; Stop still ends the wait
            // within one of them.
            std::this_thread::sleep_for(std::chrono::milliseconds(kAdapterRetryMs));
            if (stopRequested.load(std::memory_order_acquire) == 1) break;
            std::lock_guard bus(BusLock());
            if (TryAdapterBack(ProgramName(), stderr)) grantedBase = 0;
            continue;
        }
        {
            std::lock_guard bus(BusLock());
            grantOnce();
            if (history.TakeClearRequest()) ClearFoundSlots();
            ScanState.pressedMask.store(MatchButtons(), std::memory_order_relaxed);
            // A lost adapter is told by the code that lost it, until it is back.
            NoteAdapterLost(ProgramName(), stderr);
            if (!AdapterIsLost()) {
                PublishBusState(judge.Note(LatestScanOutcome()));
                if (judge.UnreadPress()) unreadPresses.fetch_add(1, std::memory_order_relaxed);
            }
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
    ScanHistory::ScanTimes& times = history.latest;
    ScanState.foundCount = 0;
    history.Begin(learnMode.load(std::memory_order_acquire) != 0, false);
    SetPassWatcher(&history);
    for (;;) {
        const bool found = OwSearchNext() != 0;
        if (!found) break;
        if (stopEndsScan && stopRequested.load(std::memory_order_acquire) == 1) {
            // Left in the middle: the next scan starts a new enumeration.
            ResetSearchState();
            break;
        }
        const std::uint8_t* rom = GetSearchRom();
        if (rom[0] == 0) continue;  // family code 0: the all-zero number of a bus held low
        // A bit misread as a discrepancy (an echo that timed out, or one that a stray byte
        // pushed aside on a driver) lets the next step read the same device again. It is
        // stored once.
        const auto same = [rom](const RomId& stored) {
            return std::equal(rom, rom + 8, stored.begin());
        };
        if (std::any_of(ScanState.foundRoms.begin() + 1,
                        ScanState.foundRoms.begin() + 1 + ScanState.foundCount, same))
            continue;
        if (ScanState.foundCount >= kFoundSlots) continue;
        ++ScanState.foundCount;
        std::copy(rom, rom + 8, ScanState.foundRoms[ScanState.foundCount].begin());
        times.slotFoundAt[ScanState.foundCount] = LastJoinMicroseconds();
    }
    SetPassWatcher(nullptr);
    return ScanState.foundCount;
}

void LookAtTheBus() {
    history.Begin(learnMode.load(std::memory_order_acquire) != 0, true);
    SetPassWatcher(&history);
    OwLookPass();
    SetPassWatcher(nullptr);
}

std::uint32_t MatchButtons() {
    std::uint32_t result = 0;
    std::array<int, kButtonCount + 1> slotOf{};  // the slot that took each button
    std::array<RomId, kFoundSlots> strangers{};  // the numbers no button holds
    int strangerCount = 0;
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
        bool matched = false;
        for (int j = 1; j <= kButtonCount; ++j) {
            // The family code is not compared: a hand-edited number with a wrong one still
            // matches its device.
            const RomId& configured = ButtonTable[j].romId;
            if (std::equal(found.begin() + 1, found.end(), configured.begin() + 1)) {
                matched = true;
                if ((result & ButtonMask[j]) != 0) continue;
                result |= ButtonMask[j];
                ScanState.pressOrder[i] = j;
                slotOf[j] = i;
            }
        }
        if (!matched) strangers[static_cast<std::size_t>(strangerCount++)] = found;
    }
    history.NoteButtonTimes(result, slotOf, learning);
    if (!learning) {
        // Every scan that matched counts for the contacts, whether it brings a report or not.
        contacts.Note(MicrosecondClock(), result, strangers.data(), strangerCount);
        PublishContacts(contacts.Counts());
    }
    // The report is handed over once the scan is done with the slots: from the store on they
    // are the user-interface thread's (it may clear them at once).
    if (learnt) ScanState.newData.store(1, std::memory_order_release);
    return result;
}

void ForgetEarlierScans() {
    history.Forget();
}

void ForgetContacts() {
    contacts = ContactWatch{};
    PublishContacts(contacts.Counts());
}

void RequestFoundRomsClear() {
    // While results wait, the scanner touches none of them until this thread hands them
    // back, so the slots are this thread's to clear now; a request would wait for the next
    // scan, and the learn echo would meanwhile show the waiting report's number.
    if (ScanState.newData.load(std::memory_order_acquire) == 1) {
        ClearFoundSlots();
        return;
    }
    history.RequestClear();
}

}  // namespace zebbo
