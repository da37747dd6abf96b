// The start every bench scan needs: the program's state, the port layer and the search as at
// program start, then the program's connection test on COM1 through the backend now set.
#pragma once

#include "bus/one_wire.h"
#include "bus/rom_search.h"
#include "bus/uart_port.h"
#include "state/program_state.h"

namespace zebbo::bench {

// True when the connection test passed; COM1 then stays claimed for the scans.
inline bool FreshConnection() {
    ResetProgramState();
    ResetPortState();
    ResetSearchState();
    return TestConnection(1) == 1;
}

}  // namespace zebbo::bench
