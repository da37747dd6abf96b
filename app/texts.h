// The main window's texts in both languages. Language 0 is Dutch, every other value English.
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
    const char* failureTitle;
    const char* failureText;
    // The red line over the list while the bus does not work: by busState (kBusNotAnswering,
    // kBusShorted, kBusAdapterLost), the reason and what to do.
    const char* busNotAnswering;
    const char* busShorted;
    const char* busAdapterLost;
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
    "Systeem fout",
    "Geen communicatie mogelijk!! \n1. Stel de compoort goed in bij de setup \n"
    "2. Controleer aansluiting van het interface",
    "Storing: de adapter antwoordt niet.\nControleer de stekker van de adapter en de kabel "
    "naar de knoppen.",
    "Storing: kortsluiting op de bus.\nMaak de knoppen een voor een los en controleer de "
    "kabels.",
    "Storing: adapter losgekoppeld.\nSteek hem weer in; het programma gaat dan vanzelf "
    "verder.",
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
    "System error",
    "No communication possible!! \n1. Run the setup for the correct comport\n"
    "2. Check the interface connections",
    "Fault: the adapter does not answer.\nCheck the adapter's plug and the cable to the buttons.",
    "Fault: the bus is short-circuited.\nDisconnect the buttons one by one and check the "
    "cables.",
    "Fault: adapter unplugged.\nPlug it back in; the program carries on by itself.",
};

inline const Texts& TextsFor(std::int32_t language) {
    return language == 0 ? kDutchTexts : kEnglishTexts;
}

// The audience window's texts. The places and times use the ranking list's and the reaction
// line's formats; a bus fault is named by the bus state (state/program_state.h).
struct AudienceTexts {
    const char* title;
    const char* ready;  // at rest: the buttons are armed
    const char* tie;    // two neighbouring places the bus cannot order
    const char* falseStart;
    const char* morePlaces;  // formatted with the number of places not shown
    const char* busNotAnswering;
    const char* busShorted;
    const char* busAdapterLost;
    const char* busFault;  // any other fault
};

inline constexpr AudienceTexts kDutchAudienceTexts{
    "Zebborank \u2013 Zaal",
    "Klaar \u2013 de knoppen staan aan",
    "gelijk",
    "valse start",
    "en nog %d",
    "STORING: de adapter antwoordt niet",
    "STORING: kortsluiting op de bus",
    "STORING: de adapter is losgekoppeld",
    "STORING: de bus werkt niet",
};

inline constexpr AudienceTexts kEnglishAudienceTexts{
    "Zebborank \u2013 Audience",
    "Ready \u2013 the buttons are armed",
    "tie",
    "false start",
    "and %d more",
    "FAULT: the adapter does not answer",
    "FAULT: the bus is short-circuited",
    "FAULT: the adapter is unplugged",
    "FAULT: the bus does not work",
};

inline const AudienceTexts& AudienceTextsFor(std::int32_t language) {
    return language == 0 ? kDutchAudienceTexts : kEnglishAudienceTexts;
}
