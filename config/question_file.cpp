#include "config/question_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "config/config_file.h"
#include "state/files.h"

namespace zebbo {

namespace {

struct NumberField {
    const char* key;
    std::int32_t QuestionSettings::*field;
    std::int32_t min;
    std::int32_t max;
};

constexpr const char* kOpenAfterReadingKey = "open_after_reading";
constexpr NumberField kNumberFields[] = {
    {"early_lockout_ms", &QuestionSettings::earlyLockoutMs, 0, kMaxEarlyLockoutMs},
    {"answer_seconds", &QuestionSettings::answerSeconds, 0, kMaxAnswerSeconds},
    {"points_right", &QuestionSettings::pointsRight, -kMaxPoints, kMaxPoints},
    {"points_wrong", &QuestionSettings::pointsWrong, -kMaxPoints, kMaxPoints},
    {"jokers_per_team", &QuestionSettings::jokersPerTeam, 0, kMaxJokers},
};

std::string_view Trim(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return text;
}

// A value as a message quotes it: a line of junk is cut, not repeated whole.
std::string Quoted(std::string_view value) {
    constexpr std::size_t kShown = 40;
    if (value.size() <= kShown) return "\"" + std::string(value) + "\"";
    return "\"" + std::string(value.substr(0, kShown)) + "...\"";
}

// A whole decimal number, an optional minus sign and digits, nothing else. One too large
// for a long long reads as the largest (or smallest) long long: out of every range.
bool ReadWholeNumber(std::string_view text, long long* value) {
    const char* begin = text.data();
    const char* end = text.data() + text.size();
    const auto [stop, failure] = std::from_chars(begin, end, *value);
    if (stop != end || text.empty()) return false;
    if (failure == std::errc::result_out_of_range) {
        *value = text.front() == '-' ? LLONG_MIN : LLONG_MAX;
        return true;
    }
    return failure == std::errc();
}

}  // namespace

bool ReadQuestionSettings(const std::string& path, QuestionSettings* out, std::string* warning) {
    *out = QuestionSettings{};
    std::string said;
    const auto say = [&said](const std::string& line) {
        if (!said.empty()) said += '\n';
        said += line;
    };

    std::string bytes;
    std::string reason;
    bool missing = false;
    if (!ReadSmallFile(path, kMaxQuestionFileBytes, &bytes, &reason, &missing)) {
        if (missing) return true;
        say("cannot read " + path + ": " + reason + "; the question settings are the defaults");
        if (warning != nullptr) *warning = said;
        return false;
    }

    std::string_view text = bytes;
    for (int lineNumber = 1; !text.empty(); ++lineNumber) {
        const std::size_t end = text.find('\n');
        const std::string_view line = Trim(text.substr(0, end));
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (line.empty() || line.front() == '#') continue;

        const std::string where = path + ", line " + std::to_string(lineNumber) + ": ";
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos) {
            say(where + Quoted(line) + " is not key=value; the line is ignored");
            continue;
        }
        const std::string key(Trim(line.substr(0, equals)));
        const std::string_view value = Trim(line.substr(equals + 1));

        if (key == kOpenAfterReadingKey) {
            if (value == "0" || value == "1") {
                out->openAfterReading = value == "1";
            } else {
                say(where + key + " takes 0 or 1, not " + Quoted(value) + "; it stays " +
                    (out->openAfterReading ? "1" : "0"));
            }
            continue;
        }
        for (const NumberField& field : kNumberFields) {
            if (key != field.key) continue;
            std::int32_t& setting = out->*field.field;
            long long number = 0;
            if (!ReadWholeNumber(value, &number)) {
                say(where + key + " takes a whole number, not " + Quoted(value) + "; it stays " +
                    std::to_string(setting));
            } else if (number < field.min || number > field.max) {
                say(where + key + " " + Quoted(value) + " is out of range " +
                    std::to_string(field.min) + ".." + std::to_string(field.max) + "; it stays " +
                    std::to_string(setting));
            } else {
                setting = static_cast<std::int32_t>(number);
            }
        }
        // Any other key is a later version's: skipped.
    }
    if (said.empty()) return true;
    if (warning != nullptr) *warning = said;
    return false;
}

std::string FormatQuestionSettings(const QuestionSettings& s) {
    std::string text = "# How Zebborank runs a question (config.txt holds the port and buttons)\n";
    text += std::string(kOpenAfterReadingKey) + "=" + (s.openAfterReading ? "1" : "0") + "\n";
    for (const NumberField& field : kNumberFields)
        text += std::string(field.key) + "=" + std::to_string(s.*field.field) + "\n";
    return text;
}

bool WriteQuestionSettings(const std::string& path, const QuestionSettings& s, std::string* error) {
    const auto fail = [&](const std::string& reason) {
        if (error != nullptr) *error = "cannot save " + path + ": " + reason;
        return false;
    };
    for (const NumberField& field : kNumberFields) {
        const std::int32_t value = s.*field.field;
        if (value < field.min || value > field.max)
            return fail(std::string(field.key) + " " + std::to_string(value) + " is out of range " +
                        std::to_string(field.min) + ".." + std::to_string(field.max));
    }

    // Through a symbolic link to its target, so that the link stays.
    const std::string target = FollowLinks(path);
    struct stat old {};
    const bool existing = stat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode);
    int failure = 0;
    if (WriteThenRename(target, FormatQuestionSettings(s), existing ? &old : nullptr, &failure) !=
        Replaced::Written)
        return fail(std::string(std::strerror(failure)) +
                    (existing ? "; the file is as it was" : ""));
    return true;
}

std::string QuestionFilePath() {
    if (startDir.empty()) return kQuestionFileName;
    return startDir + "/" + kQuestionFileName;
}

}  // namespace zebbo
