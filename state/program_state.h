// The program's whole working state: settings, the table of the 20 buttons, the results
// of the latest bus scan and the flags through which the user-interface thread and the
// scanner thread work together. Everything is program-wide and statically allocated.
//
// Who writes what:
//   Settings, ButtonTable       user-interface thread (config reader, setup dialog), only
//                               while the scanner does not compare numbers; ButtonTable
//                               under BusLock() as well, which a scan holds
//   foundRoms, foundCount,      scanner thread, only while newData is 0 (the user-interface
//   pressOrder, pressedMask,    thread's clear of foundRoms: RequestFoundRomsClear)
//   pressWindows
//   newData                     set to 1 by the scanner (release), cleared by the
//                               user-interface thread (release) after its last read
//   shownMask                   user-interface thread
//   stopRequested               user-interface thread; scannerStopped: both
//   busState                    scanner thread (relaxed; a single word read on each tick)
//   unreadPresses               scanner thread (relaxed; counts up, read on each tick)
//   everything else             user-interface thread only
#pragma once

#include <array>
#include <atomic>
#include <climits>
#include <cstdint>
#include <string>

#include "state/bus_state.h"

namespace zebbo {

// A 1-Wire ROM number in bus order: byte 0 the family code, bytes 1..6 the serial number,
// byte 7 the CRC-8. All zero means "no number".
using RomId = std::array<std::uint8_t, 8>;

inline constexpr int kButtonCount = 20;   // buttons 1..20; index 0 of every table unused
inline constexpr int kFoundSlots = 20;    // found-device slots 1..20
inline constexpr int kTeamNameSize = 25;  // 24 characters and the terminator

struct SettingsRecord {
    std::uint8_t comPort = 0;   // serial port number, normally 1..4; 0 when nothing set it
    std::int32_t language = 0;  // 0 Dutch, anything else English
};

struct ButtonEntry {
    RomId romId{};
    char teamName[kTeamNameSize]{};  // always terminated
};

// Button j (1..20) owns bit j-1 of every mask.
inline constexpr std::array<std::uint32_t, kButtonCount + 1> ButtonMask = [] {
    std::array<std::uint32_t, kButtonCount + 1> masks{};
    for (int j = 1; j <= kButtonCount; ++j) masks[j] = std::uint32_t{1} << (j - 1);
    return masks;
}();
static_assert(ButtonMask[0] == 0 && ButtonMask[1] == 1 && ButtonMask[20] == 0x80000);

// What the bus knows about when a button went down, on the program's clock in microseconds
// (state/seams.h), drawn from every pass of the search (scanner/scan_history.h). foundAt: the
// first reset after the window's start at which the button was proven on the bus (its device
// took part in the search that followed), at the latest the end of the last reset of the search
// step that read its number. notSeenSince: the last reset at which it was proven off the bus,
// less `chatter`: a contact touched just before that reset can have sprung open again at it,
// when this bus's contacts chatter. Two buttons whose windows overlap may have been pressed in
// either order, whatever order the search found them in.
inline constexpr std::int64_t kContactChatterMicroseconds = 5000;
inline constexpr std::int64_t kTimeUnknown = INT64_MIN;  // no scan is known to have missed it

struct PressWindow {
    std::int64_t notSeenSince = kTimeUnknown;
    std::int64_t foundAt = 0;
    // The chatter allowance taken off the start: kContactChatterMicroseconds or 0.
    std::int64_t chatter = kContactChatterMicroseconds;
};

// One button of a scan's report, as the round takes it: the button and its press window.
struct ReportedButton {
    int button = 0;  // 1..20
    PressWindow window;
};

struct ScanStateRecord {
    std::array<RomId, kFoundSlots + 1> foundRoms{};
    std::int32_t foundCount = 0;
    std::array<std::int32_t, kFoundSlots + 1> pressOrder{};
    // Entry j: the window of button j, written with pressOrder for every button the scan
    // found (entry 0 unused).
    std::array<PressWindow, kButtonCount + 1> pressWindows{};
    std::atomic<std::uint32_t> pressedMask{0};
    std::atomic<std::uint32_t> shownMask{0};
    // The hand-over of the scan results. The scanner stores 1 with release after its writes
    // of foundRoms/foundCount/pressOrder/pressWindows/pressedMask; the user-interface thread loads
    // it with acquire before reading them and stores 0 with release after its last read.
    std::atomic<std::int32_t> newData{0};
};

extern SettingsRecord Settings;
extern std::array<ButtonEntry, kButtonCount + 1> ButtonTable;
extern ScanStateRecord ScanState;

// Flags (0 or 1). The ones the scanner reads or writes are atomic; the stop hand-over
// (stopRequested, scannerStopped) uses release stores and acquire loads.
extern std::atomic<std::int32_t> stopRequested;
extern std::atomic<std::int32_t> scannerStopped;
extern std::atomic<std::int32_t> learnMode;
extern std::atomic<std::int32_t> setupRequested;
extern std::atomic<std::int32_t> rankingActive;
extern std::atomic<std::int32_t> learnBlink;
extern std::atomic<std::int32_t> portReady;

// What the scanner last decided about the bus (state/bus_state.h).
extern std::atomic<std::int32_t> busState;
// How many times a press was seen on the bus whose number could not be read: devices
// answered the reset, but several searches in a row came garbled (counted once a run).
extern std::atomic<std::int32_t> unreadPresses;

// Counters and timing: user-interface thread only.
extern std::int32_t pressCount;
extern std::int32_t firstPressTime;
extern std::array<std::int32_t, kButtonCount> reactionTimes;  // entry k: place k+1; 0 unused
extern std::int32_t controllerState;
extern std::int32_t blinkCountdown;

// The values of controllerState: the states of the main window's controller, a step of which
// runs on every timer tick.
inline constexpr std::int32_t kStateStartPass = 0;  // read config.txt, open the welcome dialog
inline constexpr std::int32_t kStateWelcome = 1;    // the welcome dialog's progress bar runs
inline constexpr std::int32_t kStateConnect = 2;    // the connection test
inline constexpr std::int32_t kStateRunning = 3;    // ranking presses; the setup dialog when asked
inline constexpr std::int32_t kStateStop = 99;      // the program ends

// Puts every item back to its start value (all zero). Each probe command starts with it, so
// that a command run in the same process as another (the probe's tests run many) reads no
// table or flag the other left behind; tests use it between cases as well.
void ResetProgramState();

}  // namespace zebbo
