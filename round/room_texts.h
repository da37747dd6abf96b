#pragma once

#include <cstdint>

namespace zebbo {

// What the room is told, in both languages (round/screen_model.h words it); language 0 is
// Dutch, every other value English. A bus fault is named by the bus state's words
// (state/bus_state.h).
struct AudienceTexts {
    const char* title;
    const char* ready;       // at rest: the connection test passed and the bus works
    const char* connecting;  // at rest, before the connection test has passed
    const char* tie;         // two neighbouring places the bus cannot order
    const char* falseStart;  // the heading of the buttons that were down when the round began
    const char* morePlaces;  // formatted with the number of places not shown
    // The question (when the host runs it): whose turn it is, and what happened.
    const char* closed;       // the host still reads
    const char* early;        // the heading of the teams that pressed while closed
    const char* answers;      // formatted with the team's name
    const char* right;        // formatted with the team's name
    const char* reopened;     // every team that pressed was wrong: the others may press
    const char* scores;       // the scoreboard's heading, formatted with the question's number
    const char* noScores;     // the scoreboard before anybody scored
    const char* player;       // a team of several buttons: the team, then the button that pressed
    const char* players;      // the same when more than one of them pressed
    const char* opened;       // the host has read the question and opened the buttons
    const char* unread;       // the bus saw a press but could not read its number
    const char* question;     // formatted with the question's number
    const char* and_;         // between the last two of a list of buttons
    char decimal;             // the decimal separator of the room's times
    const char* total;        // the scoreboard's column of the night's totals
    const char* roundPoints;  // the scoreboard's column of the current round's points
    const char* joker;        // the mark beside a team whose joker is on the round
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
    "%s (knop %s)",
    "%s (knoppen %s)",
    "De knoppen staan open – drukken maar",
    "Een druk kon niet gelezen worden",
    "Vraag %d",
    " en ",
    ',',
    "Totaal",
    "Deze ronde",
    "JOKER ×2",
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
    "%s (button %s)",
    "%s (buttons %s)",
    "The buttons are open – press now",
    "A press could not be read",
    "Question %d",
    " and ",
    '.',
    "Total",
    "This round",
    "JOKER ×2",
};

inline const AudienceTexts& AudienceTextsFor(std::int32_t language) {
    return language == 0 ? kDutchAudienceTexts : kEnglishAudienceTexts;
}

}  // namespace zebbo
