#pragma once

#include <cstdint>

namespace zebbo {

// The audience window's texts in both languages; language 0 is Dutch, every other value
// English. The times use the reaction line's wording; a bus fault is named by the bus state's
// words (state/bus_state.h).
struct AudienceTexts {
    const char* title;
    const char* ready;       // at rest: the connection test passed and the bus works
    const char* connecting;  // at rest, before the connection test has passed
    const char* tie;         // two neighbouring places the bus cannot order
    const char* falseStart;  // the heading of the buttons that were down when the round began
    const char* morePlaces;  // formatted with the number of places not shown
    // The question (when the host runs it): whose turn it is, and what happened.
    const char* closed;    // the host still reads
    const char* early;     // the heading of the teams that pressed while closed
    const char* answers;   // formatted with the team's name
    const char* right;     // formatted with the team's name
    const char* reopened;  // every team that pressed was wrong: the others may press
    const char* scores;    // the scoreboard's heading, formatted with the question's number
    const char* noScores;  // the scoreboard before anybody scored
    const char* player;    // a press of a team of several buttons: the team, then the button
};

inline constexpr AudienceTexts kDutchAudienceTexts{
    "Zebborank \u2013 Zaal",
    "Klaar \u2013 de knoppen staan aan",
    "Verbinding maken met de knoppen\u2026",
    "gelijk",
    "valse start",
    "en nog %d",
    "Even wachten – de vraag wordt voorgelezen",
    "te vroeg",
    "%s antwoordt",
    "Goed: %s",
    "Fout – de andere teams mogen drukken",
    "Stand na vraag %d",
    "Nog geen punten",
    "%s (knop %d)",
};

inline constexpr AudienceTexts kEnglishAudienceTexts{
    "Zebborank \u2013 Audience",
    "Ready \u2013 the buttons are armed",
    "Connecting to the buttons\u2026",
    "tie",
    "false start",
    "and %d more",
    "Wait – the question is being read",
    "too early",
    "%s answers",
    "Right: %s",
    "Wrong – the other teams may press",
    "Scores after question %d",
    "No points yet",
    "%s (button %d)",
};

inline const AudienceTexts& AudienceTextsFor(std::int32_t language) {
    return language == 0 ? kDutchAudienceTexts : kEnglishAudienceTexts;
}

}  // namespace zebbo
