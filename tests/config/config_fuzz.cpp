// Fuzz target for the config reader. Under clang with -DZEBBO_FUZZ=ON it links libFuzzer;
// otherwise it is a plain program that replays the files and folders it is given.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "config/config_file.h"
#include "state/program_state.h"

namespace {

void Check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "config fuzz: %s\n", what);
        std::abort();
    }
}

bool RoundTrips() {
    for (int n = 1; n <= zebbo::kButtonCount; ++n) {
        const char* name = zebbo::ButtonTable[n].teamName;
        if (std::strpbrk(name, "\"\r") != nullptr) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zebbo;
    ResetProgramState();
    ParseConfigText(TranslateLineEnds({reinterpret_cast<const char*>(data), size}));
    for (const auto& entry : ButtonTable)
        Check(std::memchr(entry.teamName, '\0', kTeamNameSize) != nullptr, "name not terminated");
    Check(Settings.comPort <= 4, "port out of range");
    Check(Settings.language == 0 || Settings.language == 1, "language out of range");
    if (!RoundTrips()) return 0;

    // What was read, written and read again, is what was read.
    const SettingsRecord settings = Settings;
    const auto table = ButtonTable;
    const std::string text = FormatConfigText();
    ResetProgramState();
    ParseConfigText(TranslateLineEnds(text));
    Check(Settings.comPort == settings.comPort && Settings.language == settings.language,
          "options changed in a round trip");
    for (int n = 1; n <= kButtonCount; ++n) {
        Check(ButtonTable[n].romId == table[n].romId, "number changed in a round trip");
        Check(std::strcmp(ButtonTable[n].teamName, table[n].teamName) == 0,
              "name changed in a round trip");
    }
    return 0;
}

#include "tests/support/fuzz_replay.h"
