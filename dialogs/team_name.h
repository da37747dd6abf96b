// Team names as the windows show and edit them. ButtonTable holds each name as bytes
// (UTF-8, at most 24 of them, terminated); on screen a name is always plain text.
#pragma once

#include <QString>

#include "state/program_state.h"

namespace zebbo {

// The text of a team name field (up to its terminator, at most 24 bytes).
QString TeamNameText(const char (&teamName)[kTeamNameSize]);

// Stores a text into a team name field: UTF-8, cut at a character boundary so that it fits
// in 24 bytes, always terminated. Nothing is written outside the field.
void StoreTeamName(const QString& text, char (&teamName)[kTeamNameSize]);

}  // namespace zebbo
