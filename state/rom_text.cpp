/*
 * Builds the text pair by pair from the highest byte down, keeping or dropping the blank after
 * byte 0.
 */
#include "state/rom_text.h"

#include <cstdio>

namespace zebbo {

std::string RomIdText(const RomId& id, RomTextForm form) {
    std::string text;
    text.reserve(24);
    for (int b = 7; b >= 0; --b) {
        // Room for two digits, the blank and the terminator.
        char pair[4];
        std::snprintf(pair, sizeof pair, "%02X ", id[b]);
        text.append(pair, b > 0 || form == RomTextForm::Screen ? 3 : 2);
    }
    return text;
}

}  // namespace zebbo
