// The few things the core needs from the world outside it, each replaceable: the error
// box, the program's clock, the disk's flush and the end of the program. The program sets them once
// at start-up; tests replace them.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

namespace zebbo {

// A modal error box with one OK button and the error icon.
using ErrorBoxFn = std::function<void(std::string_view caption, std::string_view text)>;
void SetErrorBox(ErrorBoxFn box);
void ShowErrorBox(std::string_view caption, std::string_view text);

// The program's clock. Every wait and time-out of the program reads it in milliseconds; the
// scanner reads it in microseconds to tell when the bus saw a button. Both readings come
// from one source, so a microsecond reading divided by 1000 is the millisecond reading of
// the same moment. The default is the steady clock since the first reading.
//
// Milliseconds since program start, as a signed 32-bit count (it wraps after 24.8 days).
std::int32_t MillisecondClock();
// Microseconds since program start, as a 64-bit count that does not wrap.
std::int64_t MicrosecondClock();

// Replaces the clock with one that counts microseconds (a simulated machine's clock); an
// empty function restores the steady clock.
using MicrosecondClockFn = std::function<std::int64_t()>;
void SetMicrosecondClock(MicrosecondClockFn clock);
// Replaces the clock with one that only counts milliseconds (tests that stop time at chosen
// values); its microsecond reading is the millisecond count times 1000. An empty function
// restores the steady clock.
using ClockFn = std::function<std::int32_t()>;
void SetMillisecondClock(ClockFn clock);
// The clock in place, to be put back later with SetMicrosecondClock; empty while the steady
// clock is in place.
MicrosecondClockFn CurrentMicrosecondClock();

// The steady clock since its first use, as the program reads it by default.
std::int32_t SteadyMilliseconds();
std::int64_t SteadyMicroseconds();

// Flushes an open file or folder to the disk, as fsync does (0, or -1 with errno). Saving
// config.txt flushes its new file before renaming it into place; tests replace it to see
// what the disk holds at each flush. An empty function restores fsync.
using SyncFileFn = std::function<int(int fd)>;
void SetSyncFile(SyncFileFn sync);
int SyncFile(int fd);

// Ends the program with an exit code. The program's default flushes and exits; tests
// install a recorder, after which the caller simply returns.
using EndProgramFn = std::function<void(int code)>;
void SetEndProgram(EndProgramFn end);
void EndProgram(int code);

// The running program's name as standard error names it ("zebborank-sim: adapter lost ...").
// The program sets it at start from its command line; the default is "zebborank".
void SetProgramName(std::string_view name);
const char* ProgramName();

}  // namespace zebbo
