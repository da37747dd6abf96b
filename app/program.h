// The program's start, shared by zebborank (a real COM port) and zebborank-sim (the
// simulated bus): application title, the four windows, the message loop, the outer guard.
#pragma once

#include <functional>
#include <vector>

#include "app/command_line.h"

// Runs the program; `beforeLoop` runs after the windows exist, just before the message loop
// (the simulator adds its button panel there); `ownOptions` are the program's own command
// line options beside the shared ones (app/command_line.h). Qt's own options (-platform,
// -style, -session, ...) are taken by the application object first. A command line the
// program cannot run with, or a press log that cannot be opened, ends it with exit code 2
// before any window opens. Returns the process's exit code.
int RunProgram(int argc, char** argv, const std::function<void()>& beforeLoop = {},
               const std::vector<zebbo::ProgramOption>& ownOptions = {});
