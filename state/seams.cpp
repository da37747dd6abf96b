/*
 * Keeps one replaceable function for each outside service and uses a built-in default while that
 * function is empty. Both clock readings pass through MicrosecondClock, so replacing the one
 * stored function moves them together. The stored functions are plain variables without a lock, so
 * they have to be set while no other thread is calling through them.
 */
#include "state/seams.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace zebbo {
namespace {

ErrorBoxFn errorBox;
MicrosecondClockFn clock;
SyncFileFn syncFile;
EndProgramFn endProgram;
std::string programName = "zebborank";

}  // namespace

std::int64_t SteadyMicroseconds() {
    // The first call fixes the zero point; initialising a local static is thread-safe.
    static const auto start = std::chrono::steady_clock::now();
    const auto elapsed = std::chrono::steady_clock::now() - start;
    return std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count();
}

std::int32_t SteadyMilliseconds() {
    // The count wraps like a 32-bit tick counter would, after about 24.8 days.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(SteadyMicroseconds() / 1000));
}

void SetErrorBox(ErrorBoxFn box) {
    errorBox = std::move(box);
}

void ShowErrorBox(std::string_view caption, std::string_view text) {
    if (errorBox) {
        errorBox(caption, text);
        return;
    }
    // A string_view need not end in a terminator, so the lengths are passed as precisions.
    std::fprintf(stderr, "%.*s: %.*s\n", static_cast<int>(caption.size()), caption.data(),
                 static_cast<int>(text.size()), text.data());
}

void SetMicrosecondClock(MicrosecondClockFn fn) {
    clock = std::move(fn);
}

void SetMillisecondClock(ClockFn fn) {
    if (!fn) {
        clock = nullptr;
        return;
    }
    // Widened to 64 bits before multiplying, so large counts do not overflow: 3,000,000 ms becomes
    // 3,000,000,000 us.
    clock = [fn = std::move(fn)] { return std::int64_t{fn()} * 1000; };
}

std::int64_t MicrosecondClock() {
    return clock ? clock() : SteadyMicroseconds();
}

std::int32_t MillisecondClock() {
    // Floor division, so that a clock stopped at a negative millisecond reads back the same.
    const std::int64_t us = MicrosecondClock();
    // Plain division would round towards zero. Here -1500 us gives -(2499 / 1000) = -2, and -2000
    // us gives -(2999 / 1000) = -2.
    const std::int64_t ms = us >= 0 ? us / 1000 : -((-us + 999) / 1000);
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(ms)));
}

MicrosecondClockFn CurrentMicrosecondClock() {
    return clock;
}

void SetSyncFile(SyncFileFn sync) {
    syncFile = std::move(sync);
}

int SyncFile(int fd) {
    return syncFile ? syncFile(fd) : fsync(fd);
}

void SetEndProgram(EndProgramFn end) {
    endProgram = std::move(end);
}

void EndProgram(int code) {
    if (endProgram) {
        endProgram(code);
        return;
    }
    std::fflush(nullptr);
    std::exit(code);
}

void SetProgramName(std::string_view name) {
    programName.assign(name);
}

const char* ProgramName() {
    // The pointer holds only until the next SetProgramName.
    return programName.c_str();
}

}  // namespace zebbo
