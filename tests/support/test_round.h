// The round the program would create and wire, for tests that build the program's windows:
// a fresh one for each test (the windows keep a reference to it until DestroyProgramWindows).
#pragma once

#include <memory>

#include "round/round.h"

namespace zebbo::testing {

inline Round& FreshRound() {
    static std::unique_ptr<Round> round;
    round = std::make_unique<Round>();
    return *round;
}

}  // namespace zebbo::testing
