// Team names as the windows show and edit them. ButtonTable holds each name as bytes
// (UTF-8, at most 24 of them, terminated); on screen a name is always plain text.
#pragma once

#include <QString>
#include <QValidator>

#include "state/program_state.h"

namespace zebbo {

// The text of a team name field (up to its terminator, at most 24 bytes).
QString TeamNameText(const char (&teamName)[kTeamNameSize]);

// Stores a text into a team name field: UTF-8, cut at a character boundary so that it fits
// in 24 bytes, always terminated. Nothing is written outside the field.
void StoreTeamName(const QString& text, char (&teamName)[kTeamNameSize]);

// Refuses typing that would make a name longer than a team name field holds (24 bytes in
// UTF-8), so that a name with many non-ASCII letters is never cut when it is stored, and a
// double quote, which config.txt cannot hold in a name.
class TeamNameValidator : public QValidator {
  public:
    using QValidator::QValidator;
    State validate(QString& input, int& pos) const override;
};

}  // namespace zebbo
