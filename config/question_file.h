// question.txt: how the host runs a question (round/question_settings.h). It lies beside
// config.txt, in a file of its own, so that config.txt keeps its old form for every program
// that reads it. One setting a line, key=value:
//
//   open_after_reading=0        0 or 1
//   early_lockout_ms=250        0..kMaxEarlyLockoutMs
//   answer_seconds=0            0..kMaxAnswerSeconds; 0: no answer clock
//   points_right=1              -kMaxPoints..kMaxPoints
//   points_wrong=0              -kMaxPoints..kMaxPoints
//   jokers_per_team=1           0..kMaxJokers a night; 0: no jokers
//
// The points are those of a question outside the host's rounds, and what a round the host
// starts offers (each round may have its own).
//
// Blanks around the key and the value do not count; blank lines and lines starting with #
// are skipped, and so are keys this version does not know (a later version's).
#pragma once

#include <string>

#include "round/question_settings.h"

namespace zebbo {

inline constexpr const char* kQuestionFileName = "question.txt";

// ReadQuestionSettings reads only a plain file of at most this size.
inline constexpr long kMaxQuestionFileBytes = 64 * 1024;

// Reads path into *out, which starts from the defaults. Returns true when there was nothing
// to say: the file was read and every line was taken, or there is no file at all (the
// defaults then). Returns false with *warning set (one line per problem, each naming the
// file and the line) when a value was refused, which leaves that setting as it was (the
// default), or when the file could not be read, was no plain file or was larger than
// kMaxQuestionFileBytes, which leaves every setting at its default. warning may be null.
bool ReadQuestionSettings(const std::string& path, QuestionSettings* out, std::string* warning);

// Writes s to path: a new file beside it, flushed to the disk and renamed over it, so that a
// crash leaves either the old file or the new one whole; a symbolic link is written through.
// A setting out of its range is refused before anything is written. Returns false with
// *error set (naming the file and the reason) when nothing was written; error may be null.
bool WriteQuestionSettings(const std::string& path, const QuestionSettings& s, std::string* error);

// The file's text as WriteQuestionSettings writes it.
std::string FormatQuestionSettings(const QuestionSettings& s);

// question.txt in startDir, the folder config.txt was read from; in the current folder
// while no config.txt was read.
std::string QuestionFilePath();

}  // namespace zebbo
