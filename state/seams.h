// The few things the core needs from the world outside it, each replaceable: the error
// box, the millisecond clock and the end of the program. The program sets them once at
// start-up; tests replace them.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

namespace zebbo {

// A modal error box with one OK button and the error icon.
using ErrorBoxFn = std::function<void(std::string_view caption, std::string_view text)>;
void SetErrorBox(ErrorBoxFn box);
void ShowErrorBox(std::string_view caption, std::string_view text);

// Milliseconds since program start, as a signed 32-bit count. Every wait and time-out of
// the program reads this clock; the default is the steady clock since the first call.
using ClockFn = std::function<std::int32_t()>;
void SetMillisecondClock(ClockFn clock); // an empty function restores the steady clock
ClockFn CurrentMillisecondClock();       // empty while the steady clock is in place
std::int32_t MillisecondClock();
// The steady clock since its first use, as the program reads it by default.
std::int32_t SteadyMilliseconds();

// Ends the program with an exit code. The program's default flushes and exits; tests
// install a recorder, after which the caller simply returns.
using EndProgramFn = std::function<void(int code)>;
void SetEndProgram(EndProgramFn end);
void EndProgram(int code);

} // namespace zebbo
