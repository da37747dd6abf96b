// zebborank-probe config [FILE]: what the program reads from a configuration file.
#include <cstdio>
#include <string>
#include <vector>

#include "config/config_file.h"
#include "state/program_state.h"
#include "state/rom_text.h"
#include "state/seams.h"
#include "tools/probe.h"

namespace zebbo::probe {
namespace {

// Keeps each name on one line of printable ASCII within its quotes. It works on bytes, not
// characters: an é stored as UTF-8 comes out as \xC3\xA9.
std::string EscapedName(const char* name) {
    std::string out;
    for (const char* p = name; *p; ++p) {
        // Without the cast, a byte above 0x7F could be negative where char is signed, and would
        // print as more than two hexadecimal digits.
        const auto c = static_cast<unsigned char>(*p);
        if (c == '\\' || c == '"') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c >= 0x20 && c <= 0x7E) {
            out += static_cast<char>(c);
        } else {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        }
    }
    return out;
}

}  // namespace

int ConfigCommand(const std::vector<std::string>& args, std::FILE* out, std::FILE* err) {
    // Status 2 means wrong usage; 1 means the file could not be read as a configuration.
    if (args.size() > 1) {
        std::fprintf(err, "usage: zebborank-probe config [FILE]\n");
        return 2;
    }
    ResetProgramState();
    // Sends the reader's messages to err instead of a dialog; the box's first text is dropped.
    SetErrorBox([err](std::string_view, std::string_view text) {
        std::fprintf(err, "%.*s\n", static_cast<int>(text.size()), text.data());
    });
    if (ReadConfigFrom(args.empty() ? kConfigFileName : args[0]) != 1) return 1;
    std::fprintf(out, "comPort: %d\n", Settings.comPort);
    std::fprintf(out, "language: %d\n", Settings.language);
    for (int n = 1; n <= kButtonCount; ++n) {
        std::fprintf(out, "button %2d: \"%s\" \"%s\"\n", n,
                     RomIdText(ButtonTable[n].romId, RomTextForm::File).c_str(),
                     EscapedName(ButtonTable[n].teamName).c_str());
    }
    return 0;
}

}  // namespace zebbo::probe
