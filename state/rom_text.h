// A ROM number as text, the one way the program writes it: upper-case hexadecimal pairs
// from byte 7 (the CRC) down to byte 0 (the family code).
#pragma once

#include <string>

#include "state/program_state.h"

namespace zebbo {

enum class RomTextForm {
    // Every pair followed by a blank, 24 characters: "A5 00 00 0B 2C 7D 12 01 ". The setup
    // dialog reads this form back (TextToRomId), so the trailing blank stays.
    Screen,
    // Without the last blank, 23 characters: "A5 00 00 0B 2C 7D 12 01", as config.txt holds
    // it between its quotes and as the probe and the simulator window print it.
    File,
};

std::string RomIdText(const RomId& id, RomTextForm form);

}  // namespace zebbo
