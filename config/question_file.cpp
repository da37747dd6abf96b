#include "config/question_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string_view>

#include "config/config_file.h"
#include "state/seams.h"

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

bool WriteAllOf(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Where the bytes of path really go: an existing symbolic link is followed, so that a save
// writes through it rather than replacing the link with a file.
std::string WriteTarget(const std::string& path) {
    std::error_code failed;
    if (!std::filesystem::is_symlink(std::filesystem::symlink_status(path, failed))) return path;
    const std::filesystem::path target = std::filesystem::weakly_canonical(path, failed);
    return failed ? path : target.string();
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

    const std::string target = WriteTarget(path);
    struct stat old {};
    const bool existing = stat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode);
    // A new name beside the target, made with the user's umask; the old file's mode when
    // there is one.
    std::string temp;
    int fd = -1;
    for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
        temp = target + ".new-" + std::to_string(getpid()) + "-" + std::to_string(attempt);
        fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) return fail(std::strerror(errno));
    bool ok = !existing || fchmod(fd, old.st_mode & 07777) == 0;
    ok = ok && WriteAllOf(fd, FormatQuestionSettings(s)) && SyncFile(fd) == 0;
    int failure = errno;
    if (close(fd) != 0 && ok) {
        ok = false;
        failure = errno;
    }
    if (ok && std::rename(temp.c_str(), target.c_str()) != 0) {
        ok = false;
        failure = errno;
    }
    if (!ok) {
        unlink(temp.c_str());
        return fail(std::string(std::strerror(failure)) +
                    (existing ? "; the file is as it was" : ""));
    }
    // Make the rename itself durable.
    const std::size_t slash = target.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : target.substr(0, slash + 1);
    const int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        SyncFile(dir);
        close(dir);
    }
    return true;
}

std::string QuestionFilePath() {
    if (startDir.empty()) return kQuestionFileName;
    return startDir + "/" + kQuestionFileName;
}

}  // namespace zebbo
