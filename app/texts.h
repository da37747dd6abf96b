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
    // The hint of an entry whose team was ruled wrong in this question.
    const char* wrongHint;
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
    "Fout: dit team heeft deze vraag fout beantwoord",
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
    "Wrong: this team answered this question wrongly",
    "System error",
    "No communication possible!! \n1. Run the setup for the correct comport\n"
    "2. Check the interface connections",
};

inline const Texts& TextsFor(std::int32_t language) {
    return language == 0 ? kDutchTexts : kEnglishTexts;
}
