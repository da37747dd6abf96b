#include "state/seams.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace zebbo {
namespace {

ErrorBoxFn errorBox;
ClockFn clock;
EndProgramFn endProgram;

} // namespace

std::int32_t SteadyMilliseconds() {
    static const auto start = std::chrono::steady_clock::now();
    const auto elapsed = std::chrono::steady_clock::now() - start;
    // The count wraps like a 32-bit tick counter would, after about 24.8 days.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count()));
}

void SetErrorBox(ErrorBoxFn box) { errorBox = std::move(box); }

void ShowErrorBox(std::string_view caption, std::string_view text) {
    if (errorBox) {
        errorBox(caption, text);
        return;
    }
    std::fprintf(stderr, "%.*s: %.*s\n", static_cast<int>(caption.size()), caption.data(),
                 static_cast<int>(text.size()), text.data());
}

void SetMillisecondClock(ClockFn fn) { clock = std::move(fn); }

ClockFn CurrentMillisecondClock() {
    return clock;
}

std::int32_t MillisecondClock() { return clock ? clock() : SteadyMilliseconds(); }

void SetEndProgram(EndProgramFn end) { endProgram = std::move(end); }

void EndProgram(int code) {
    if (endProgram) {
        endProgram(code);
        return;
    }
    std::fflush(nullptr);
    std::exit(code);
}

} // namespace zebbo
