// The main window's texts in both languages (the bus state's words: state/bus_state.h). Language 0
// is Dutch, every other value English.
#pragma once

#include <cstdint>

struct Texts {
    const char* welcomePort;  // formatted with the port number
    const char* rightPort;
    const char* portSetupButton;
    const char* reactionCaption;
    const char* reactionCaptionAfterFailure;
    const char* resetHint;
    const char* waitingHint;
    const char* inProgressHint;
    // The hint of an entry whose button may have been down when the round began.
    const char* falseStartHint;
    const char* failureTitle;
    const char* failureText;
};

inline constexpr Texts kDutchTexts{
    "Ingestelde (RS232) Compoort: %1d",
    "Compoort goed ingesteld?",
    "&CompoortSetup",
    "Reactie tijd:",
    "Reactie tijd",
    "Leegmaken onderstaande tabel",
    "Wacht op indrukken van de zebbotoetsen",
    "Volgorde van indrukken....",
    "Valse start: deze knop was misschien al ingedrukt toen de ronde begon",
    "Systeem fout",
    "Geen communicatie mogelijk!! \n1. Stel de compoort goed in bij de setup \n"
    "2. Controleer aansluiting van het interface",
};

inline constexpr Texts kEnglishTexts{
    "The comport (RS232) is: %1d",
    "Right comport?",
    "&ComportSetup",
    "Reaction time:",
    "Reaction time",
    "Clear table below",
    "Wait till zebbobuttons are pressed",
    "Button-pressed sequence....",
    "False start: this button may already have been down when the round began",
    "System error",
    "No communication possible!! \n1. Run the setup for the correct comport\n"
    "2. Check the interface connections",
};

inline const Texts& TextsFor(std::int32_t language) {
    return language == 0 ? kDutchTexts : kEnglishTexts;
}

// The roll call's texts (app/roll_call_control.h), for the main window and the audience window.
struct RollCallTexts {
    const char* command;  // the strip's command
    const char* ready;    // formatted with the ready rows and all rows
    const char* running;  // what the teams do, while it runs
    const char* ended;
    const char* notSeen;
    const char* stuck;
    const char* flaky;    // formatted with the drops
    const char* unknown;  // formatted with the chip's number
    // The status line, when a button drops out while held during the night: formatted with
    // the button and its team.
    const char* flakyNight;
};

inline constexpr RollCallTexts kDutchRollCallTexts{
    "App\u00e8l (F2)",
    "%1 / %2 gereed",
    "App\u00e8l: elk team drukt \u00e9\u00e9n keer op zijn knop \u2013 Esc stopt",
    "App\u00e8l klaar \u2013 Esc sluit",
    "niet gezien",
    "blijft ingedrukt",
    "hapert: %1\u00d7 weggevallen tijdens het indrukken",
    "onbekende chip %1",
    "Knop %1 (%2) hapert: weggevallen tijdens het indrukken",
};

inline constexpr RollCallTexts kEnglishRollCallTexts{
    "Roll call (F2)",
    "%1 / %2 ready",
    "Roll call: every team presses its button once \u2013 Esc stops",
    "Roll call done \u2013 Esc closes",
    "not seen",
    "stuck",
    "flaky: dropped out %1\u00d7 while held",
    "unknown chip %1",
    "Button %1 (%2) is flaky: it dropped out while held",
};

inline const RollCallTexts& RollCallTextsFor(std::int32_t language) {
    return language == 0 ? kDutchRollCallTexts : kEnglishRollCallTexts;
}
