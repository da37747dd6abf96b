/*
 * Holds twenty fixed team names and writes them, with the simulator's device numbers, over the
 * global settings and button table in memory.
 */
#include "examples/example_config.h"

#include <cstring>

namespace zebbo::examples {

using sim::kTeamDeviceCount;
using sim::ProgramDevices;

const std::array<const char*, kTeamDeviceCount>& ExampleTeamNames() {
    static const std::array<const char*, kTeamDeviceCount> names{
        "De Slimme Vossen",  "Quizzly Bears",    "De Weetjesjagers",   "Brainstormers",
        "De Denktanks",      "Kwis Kwadraat",    "Vragenvuur",         "De Wijsneuzen",
        "Einstein Express",  "Het Antwoordteam", "De Bolletjes",       "Trivia Titans",
        "De Snelle Knoppen", "Feitenvreters",    "Nerds of a Feather", "De Puzzelaars",
        "Quizine",           "De Zoemers",       "Hersenkrakers",      "Team Eureka",
    };
    return names;
}

void LoadExampleConfiguration() {
    Settings.comPort = 1;
    Settings.language = 0;
    for (int n = 1; n <= kButtonCount; ++n) {
        ButtonEntry& entry = ButtonTable[n];
        // Buttons count from 1 but both lists from 0, so button 1 takes entry 0.
        entry.romId = ProgramDevices()[n - 1];
        std::memset(entry.teamName, 0, sizeof entry.teamName);
        // The field was zeroed and the copy stops one byte short, so a terminator always remains.
        std::strncpy(entry.teamName, ExampleTeamNames()[n - 1], sizeof entry.teamName - 1);
    }
}

}  // namespace zebbo::examples
