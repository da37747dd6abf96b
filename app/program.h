// The program's start, shared by zebborank (a real COM port) and zebborank-sim (the
// simulated bus): application title, the four windows, the message loop, the outer guard.
#pragma once

#include <functional>

// Runs the program; `beforeLoop` runs after the windows exist, just before the message loop
// (the simulator adds its button panel there). Returns the process's exit code.
int RunProgram(int argc, char** argv, const std::function<void()>& beforeLoop = {});
