/*
 * Gives the program-wide state its storage and one routine that clears it. The atomics carry flags
 * between the user-interface thread and the scanner, while the plain variables have no protection
 * of their own. The reset therefore belongs at a moment when no scanner thread is running.
 */
#include "state/program_state.h"

namespace zebbo {

SettingsRecord Settings;
std::array<ButtonEntry, kButtonCount + 1> ButtonTable;
ScanStateRecord ScanState;

std::atomic<std::int32_t> stopRequested{0};
std::atomic<std::int32_t> scannerStopped{0};
std::atomic<std::int32_t> learnMode{0};
std::atomic<std::int32_t> setupRequested{0};
std::atomic<std::int32_t> rankingActive{0};
std::atomic<std::int32_t> learnBlink{0};
std::atomic<std::int32_t> portReady{0};
std::atomic<std::int32_t> busState{kBusWorking};
std::atomic<std::int32_t> unreadPresses{0};

std::int32_t pressCount = 0;
std::int32_t firstPressTime = 0;
std::array<std::int32_t, kButtonCount> reactionTimes{};
std::int32_t controllerState = 0;
std::int32_t blinkCountdown = 0;

void ResetProgramState() {
    Settings = SettingsRecord{};
    ButtonTable = {};
    // Cleared field by field: the record holds atomics, which makes it impossible to assign a
    // fresh one over it.
    ScanState.foundRoms = {};
    ScanState.foundCount = 0;
    ScanState.pressOrder = {};
    ScanState.pressWindows = {};
    ScanState.pressedMask.store(0);
    ScanState.shownMask.store(0);
    ScanState.newData.store(0);
    // Pointers, because atomics cannot be copied into a list.
    for (auto* flag : {&stopRequested, &scannerStopped, &learnMode, &setupRequested, &rankingActive,
                       &learnBlink, &portReady, &busState, &unreadPresses})
        flag->store(0);
    pressCount = 0;
    firstPressTime = 0;
    reactionTimes = {};
    controllerState = 0;
    blinkCountdown = 0;
}

}  // namespace zebbo
