// Teams named after their buttons: button j is "Team j".
#pragma once

#include <cstdio>

#include "state/program_state.h"

namespace zebbo::testing {

inline void NameTeamsAfterButtons() {
    for (int j = 1; j <= kButtonCount; ++j)
        std::snprintf(ButtonTable[j].teamName, kTeamNameSize, "Team %d", j);
}

}  // namespace zebbo::testing
