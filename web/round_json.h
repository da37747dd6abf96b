// The round as JSON, for the web view's page and for anyone who drives live graphics from it:
// the places in press order with their teams, buttons, times, press windows and marks, the
// false starts, the bus state, the question with its answer clock, the scores, and the
// audience window's own lines in the program's language (so that a page shows the same words).
// The README shows an example.
#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <cstdint>

#include "round/round.h"

namespace zebbo {

// Everything but the answer clock's time left, which changes by itself: two rounds that look
// the same to the room give equal objects. language is the program's (0 Dutch, else English).
QJsonObject RoundState(const Round& round, std::int32_t language);

// The state with the clock's milliseconds left at nowMs, as sent: compact UTF-8 JSON.
QByteArray RoundJson(const Round& round, const QJsonObject& state, std::int32_t nowMs);

// "closed", "open", "answering", "ruled": the question's state as the JSON names it (and a
// remote command names the state it was given in).
const char* QuestionStateName(QuestionState state);

}  // namespace zebbo
