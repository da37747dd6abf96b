#include "scanner/search_thread.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

#include "bus/bus_lock.h"
#include "bus/rom_search.h"
#include "bus/uart_port.h"
#include "state/program_state.h"

namespace zebbo {
namespace {

std::atomic<bool> foundRomsClearRequested{false};

void CarryOutFoundRomsClear() {
    if (!foundRomsClearRequested.exchange(false, std::memory_order_acq_rel)) return;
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
    scannerStopped.store(0, std::memory_order_release);
    stopRequested.store(0, std::memory_order_release);
}

void SearchThread::Execute() {
    // A real port grants its registers per thread; the connection test got them for the
    // user-interface thread only. A later connection test may select another port.
    std::uint16_t grantedBase = 0;

    while (stopRequested.load(std::memory_order_acquire) != 1) {
        if (ScanState.newData.load(std::memory_order_acquire) == 1) {
            std::this_thread::yield();  // paused until the results are taken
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
        }
        const std::uint32_t pressed = ScanState.pressedMask.load(std::memory_order_relaxed);
        if ((pressed & ~ScanState.shownMask.load(std::memory_order_acquire)) != 0)
            ScanState.newData.store(1, std::memory_order_release);
    }
    scannerStopped.store(1, std::memory_order_release);
}

std::int32_t ScanBus() {
    ScanState.foundCount = 0;
    while (OwSearchNext() != 0) {
        const std::uint8_t* rom = GetSearchRom();
        if (rom[0] == 0) continue;  // family code 0: the all-zero number of a bus held low
        if (ScanState.foundCount >= kFoundSlots) continue;
        ++ScanState.foundCount;
        std::copy(rom, rom + 8, ScanState.foundRoms[ScanState.foundCount].begin());
    }
    return ScanState.foundCount;
}

std::uint32_t MatchButtons() {
    std::uint32_t result = 0;
    ScanState.pressedMask.store(0, std::memory_order_relaxed);
    if (ScanBus() == 0) return 0;
    for (int i = 1; i <= ScanState.foundCount; ++i) {
        const RomId& found = ScanState.foundRoms[i];
        if (found[0] == 0) continue;
        if (learnMode.load(std::memory_order_acquire) != 0) {
            ScanState.newData.store(1, std::memory_order_release);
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
            }
        }
    }
    return result;
}

void RequestFoundRomsClear() {
    foundRomsClearRequested.store(true, std::memory_order_release);
}

}  // namespace zebbo
