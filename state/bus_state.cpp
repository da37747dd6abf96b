#include "state/bus_state.h"

namespace zebbo {
namespace {

struct BusStateWords {
    const char* report;
    const char* hostLine[2];  // Dutch, English
    const char* roomLine[2];
};

// Indexed by the state. A dead adapter and a bus held low since before the port was opened
// look the same to the receiver (no echo, and no break, since the line never changed), so
// the words for "not answering" name both.
constexpr BusStateWords kWords[kBusStateCount] = {
    {"bus working", {"", ""}, {"", ""}},
    {"adapter not answering (or the bus is short-circuited)",
     {"Storing: de adapter antwoordt niet, of kortsluiting.\nControleer stekker en kabel; maak "
      "de knoppen één voor één los.",
      "Fault: the adapter does not answer, or a short circuit.\nCheck plug and cable; "
      "disconnect the buttons one by one."},
     {"STORING: geen antwoord van de adapter, of kortsluiting",
      "FAULT: no answer from the adapter, or a short circuit"}},
    {"bus short-circuited (held low)",
     {"Storing: kortsluiting op de bus.\nMaak de knoppen één voor één los en controleer de "
      "kabels.",
      "Fault: the bus is short-circuited.\nDisconnect the buttons one by one and check the "
      "cables."},
     {"STORING: kortsluiting op de bus", "FAULT: the bus is short-circuited"}},
    {"adapter lost",
     {"Storing: adapter losgekoppeld.\nSteek hem weer in; het programma gaat dan vanzelf "
      "verder.",
      "Fault: adapter unplugged.\nPlug it back in; the program carries on by itself."},
     {"STORING: de adapter is losgekoppeld", "FAULT: the adapter is unplugged"}},
    {"line noisy (the buttons' numbers come garbled)",
     {"Storing: de lijn is gestoord.\nControleer stekkers en kabel; leg de kabel weg van "
      "stroomkabels.",
      "Fault: the line is noisy.\nCheck plugs and cable; keep the cable away from mains "
      "cables."},
     {"STORING: de lijn is gestoord", "FAULT: the line is noisy"}},
};

const BusStateWords& WordsFor(std::int32_t state) {
    // An unknown value is a fault all the same.
    return kWords[state >= 0 && state < kBusStateCount ? state : kBusNotAnswering];
}

int Language(std::int32_t language) {
    return language == 0 ? 0 : 1;
}

}  // namespace

const char* BusStateReport(std::int32_t state) {
    return WordsFor(state).report;
}

const char* BusStateHostLine(std::int32_t state, std::int32_t language) {
    return WordsFor(state).hostLine[Language(language)];
}

const char* BusStateRoomLine(std::int32_t state, std::int32_t language) {
    return WordsFor(state).roomLine[Language(language)];
}

}  // namespace zebbo
