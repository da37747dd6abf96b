#include "config/config_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "state/files.h"
#include "state/program_state.h"
#include "state/rom_text.h"
#include "state/seams.h"

namespace zebbo {

std::string startDir;

namespace {

constexpr int kMaxNameLength = kTeamNameSize - 1;

// "0".."9" give 0..9 and "A".."F" 10..15; every other character gives something too, since
// the reader rejects nothing (a lower-case low digit therefore reads 32 too high).
int HexDigitValue(unsigned char c) {
    return (c >= 58 && c <= 127) ? c - 55 : c - 48;
}

bool IsButtonNumber(int n) {
    return n >= 1 && n <= kButtonCount;
}

// The reader: a character-driven state machine that picks "-" entries and quoted fields out
// of free text. Entries for numbers outside 1..20 are parsed as usual but stored nowhere.
class ConfigParser {
  public:
    explicit ConfigParser(std::string_view text) : text_(text) {}

    void Run() {
        while (pos_ < text_.size()) {
            switch (parseState_) {
                case 0:
                    BetweenEntries();
                    break;
                case 1:
                    IdText();
                    break;
                case 2:
                    Name();
                    break;
                case 3:
                    PortDigit();
                    break;
                case 4:
                    LanguageDigit();
                    break;
            }
            if (stopped_) return;
        }
    }

  private:
    // The character at pos_, or nothing (ending the parse) when pos_ is past the end.
    bool At(unsigned char& c) {
        if (pos_ >= text_.size()) {
            stopped_ = true;
            return false;
        }
        c = static_cast<unsigned char>(text_[pos_]);
        return true;
    }

    void BetweenEntries() {
        unsigned char c = 0;
        At(c);
        ++pos_;
        if (c != '-') return;
        if (!At(c)) return;
        if (c >= '1' && c <= '9') {
            // The second character is looked at but not stepped over; state 1 skips it.
            ++pos_;
            unsigned char next = 0;
            if (!At(next)) return;
            --pos_;
            buttonNo_ = next == ' ' ? c - '0' : 10 * (c - '0') + (next - 48);
            fieldPos_ = -1;
            parseState_ = 1;
        } else if (c == 'C' || c == 'c') {
            parseState_ = 3;
        } else if (c == 'L' || c == 'l') {
            parseState_ = 4;
        }
        ++pos_;
    }

    void IdText() {
        unsigned char c = 0;
        At(c);
        if (fieldPos_ == -1) {
            ++pos_;
            if (c != '"') return;  // everything before the opening quote is skipped
            fieldPos_ = 7;
            if (!At(c)) return;
        }
        if (c == '"') {
            fieldPos_ = -1;
            parseState_ = 2;
            ++pos_;
            return;
        }
        // A pair: the high digit is stored before the low digit is looked at.
        int byte = (16 * HexDigitValue(c)) & 0xFF;
        StoreIdByte(byte);
        ++pos_;
        if (!At(c)) return;
        byte = (byte + HexDigitValue(c)) & 0xFF;
        StoreIdByte(byte);
        if (fieldPos_ > 0) {
            ++pos_;  // the separator, whatever character it is
            --fieldPos_;
        }
        ++pos_;
    }

    void StoreIdByte(int value) {
        if (IsButtonNumber(buttonNo_))
            ButtonTable[buttonNo_].romId[fieldPos_] = static_cast<std::uint8_t>(value);
    }

    void Name() {
        unsigned char c = 0;
        At(c);
        if (fieldPos_ == -1) {
            ++pos_;
            if (c != '"') return;
            fieldPos_ = 0;
            if (!At(c)) return;
        }
        if (c == '"') {
            // The name is exactly what stood between the quotes (cut to 24 characters).
            if (IsButtonNumber(buttonNo_))
                ButtonTable[buttonNo_].teamName[std::min(fieldPos_, kMaxNameLength)] = '\0';
            fieldPos_ = -1;
            parseState_ = 0;
        } else {
            if (IsButtonNumber(buttonNo_) && fieldPos_ < kMaxNameLength)
                ButtonTable[buttonNo_].teamName[fieldPos_] = static_cast<char>(c);
            ++fieldPos_;
        }
        ++pos_;
    }

    void PortDigit() {
        unsigned char c = 0;
        At(c);
        ++pos_;
        if (c == ' ') return;
        int port = (c - 48) & 0xFF;
        Settings.comPort = static_cast<std::uint8_t>(port > 4 ? 1 : port);
        parseState_ = 0;
    }

    void LanguageDigit() {
        unsigned char c = 0;
        At(c);
        ++pos_;
        if (c == ' ') return;
        int v = (c - 48) & 0xFF;
        Settings.language = v > 1 ? 1 : v;
        parseState_ = 0;
    }

    std::string_view text_;
    std::size_t pos_ = 0;
    int parseState_ = 0;
    int buttonNo_ = 0;
    int fieldPos_ = -1;
    bool stopped_ = false;
};

std::string CurrentDirectory() {
    std::string path(256, '\0');
    while (getcwd(path.data(), path.size()) == nullptr) {
        if (errno != ERANGE) return {};
        path.resize(path.size() * 2);
    }
    path.resize(std::strlen(path.c_str()));
    return path;
}

// The whole file, or nothing: a folder, a file the user may not read, a dangling link or a
// read error half-way all count as a file that cannot be read, never as a shorter file. So
// does anything but a plain file of at most kMaxConfigBytes: a named pipe or a terminal
// would hold the program up (on a later pass with the bus lock held, so the scanner too),
// and /dev/zero never ends.
bool ReadWholeFile(const std::string& path, std::string& bytes) {
    return ReadSmallFile(path, kMaxConfigBytes, &bytes);
}

// Where config.txt's bytes really are: a symbolic link is followed to its target (also to a
// target that does not exist yet), so that saving writes through the link and keeps it.

// How a save ended.
enum class SaveResult {
    Written,
    NotWritten,  // nothing of config.txt was changed (it could not be opened or made)
    KeptOld,     // writing failed, and config.txt holds its old text
    Damaged,     // writing in place failed and the old text could not be put back
};

// Writes bytes at the start of the file; *done counts the bytes that reached it.
bool WriteFromStart(int fd, std::string_view bytes, std::size_t* done) {
    *done = 0;
    while (*done < bytes.size()) {
        const ssize_t n =
            pwrite(fd, bytes.data() + *done, bytes.size() - *done, static_cast<off_t>(*done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) return false;
        *done += static_cast<std::size_t>(n);
    }
    return true;
}

bool ReadOldText(int fd, std::size_t size, std::string& bytes) {
    bytes.assign(size, '\0');
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = pread(fd, bytes.data() + done, size - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Overwrites a plain file from its start and cuts it to the new length. A full disk or the
// file size limit must not leave a cut mix of new and old text, through every name of the
// file: room for a longer text is taken first, which fails cleanly with the file untouched,
// and if a write or the flush fails all the same, the old text is written back.
SaveResult WriteInPlace(int fd, const std::string& bytes, bool readable) {
    struct stat info {};
    if (fstat(fd, &info) != 0) return SaveResult::NotWritten;
    const auto oldSize = static_cast<std::size_t>(info.st_size);
    std::string old;
    const bool restorable = readable && ReadOldText(fd, oldSize, old);
    if (bytes.size() > oldSize) {
        const int refused = posix_fallocate(fd, 0, static_cast<off_t>(bytes.size()));
        // EINVAL and EOPNOTSUPP: a file system that cannot tell; the write-back still guards.
        if (refused != 0 && refused != EINVAL && refused != EOPNOTSUPP) {
            // A refusal part way can leave the file longer, padded with zeros.
            if (fstat(fd, &info) == 0 && static_cast<std::size_t>(info.st_size) != oldSize &&
                ftruncate(fd, static_cast<off_t>(oldSize)) != 0)
                return SaveResult::Damaged;
            return SaveResult::KeptOld;
        }
    }
    std::size_t written = 0;
    const bool whole = WriteFromStart(fd, bytes, &written);
    // Once it is cut, the old text's tail is gone too.
    if (whole && ftruncate(fd, static_cast<off_t>(bytes.size())) == 0 && SyncFile(fd) == 0)
        return SaveResult::Written;
    if (!restorable) return SaveResult::Damaged;
    // Only what was overwritten goes back: rewriting more could meet the same limit.
    const std::size_t overwritten = whole ? oldSize : std::min(written, oldSize);
    std::size_t restored = 0;
    const bool back = WriteFromStart(fd, std::string_view(old).substr(0, overwritten), &restored) &&
                      ftruncate(fd, static_cast<off_t>(oldSize)) == 0 && SyncFile(fd) == 0;
    return back ? SaveResult::KeptOld : SaveResult::Damaged;
}

// Saving must fail exactly where writing the file in place would fail (a file the user may
// not write stays untouched), and must never lose the old file half-way. So: a new file is
// written beside the target, synced and renamed over it, and the old file survives any
// failure up to the rename. Where no file can be made beside it (a folder the user may not
// write to) the file is written in place, as is a file with other hard links or another
// owner, which a rename would split off or take over.
SaveResult ReplaceConfigFile(const std::string& bytes) {
    const std::string target = FollowLinks(kConfigFileName);
    // Read access too, where the user has it, to put the old text back after a failed write
    // in place. Never waits (a named pipe) and never takes a terminal over.
    bool readable = true;
    int existing = open(target.c_str(), O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (existing < 0 && errno == EACCES) {
        readable = false;
        existing = open(target.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    }
    if (existing < 0 && errno != ENOENT) return SaveResult::NotWritten;
    struct stat old {};
    if (existing >= 0 && fstat(existing, &old) != 0) {
        close(existing);
        return SaveResult::NotWritten;
    }

    const auto inPlace = [&] {
        if (existing < 0) {
            const int fd = open(target.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
            if (fd < 0) return SaveResult::NotWritten;
            std::size_t written = 0;
            const bool ok = WriteFromStart(fd, bytes, &written) && SyncFile(fd) == 0;
            return (close(fd) == 0) && ok ? SaveResult::Written : SaveResult::Damaged;
        }
        SaveResult result = SaveResult::NotWritten;
        if (S_ISREG(old.st_mode)) {
            result = WriteInPlace(existing, bytes, readable);
        } else {
            // Not a plain file (a named pipe, a device): written through as it is, or refused.
            std::size_t written = 0;
            if (WriteFromStart(existing, bytes, &written) &&
                ftruncate(existing, static_cast<off_t>(bytes.size())) == 0 &&
                SyncFile(existing) == 0)
                result = SaveResult::Written;
        }
        if (close(existing) != 0 && result == SaveResult::Written) result = SaveResult::Damaged;
        return result;
    };
    if (existing >= 0 && (old.st_nlink > 1 || !S_ISREG(old.st_mode))) return inPlace();

    int failure = 0;
    const Replaced replaced =
        WriteThenRename(target, bytes, existing >= 0 ? &old : nullptr, &failure);
    if (replaced == Replaced::NoNewFile) return inPlace();
    if (existing >= 0) close(existing);
    if (replaced == Replaced::Written) return SaveResult::Written;
    return existing >= 0 ? SaveResult::KeptOld : SaveResult::NotWritten;
}

void AppendFormat(std::string& out, const char* format, auto... args) {
    char buffer[64];
    int n = std::snprintf(buffer, sizeof buffer, format, args...);
    out.append(buffer, static_cast<std::size_t>(n));
}

}  // namespace

std::string TranslateLineEnds(std::string_view raw) {
    std::string text;
    text.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n') continue;
        text.push_back(raw[i]);
    }
    return text;
}

void ParseConfigText(std::string_view text) {
    ConfigParser(text).Run();
}

int ReadConfig() {
    return ReadConfigFrom(kConfigFileName);
}

int ReadConfigFrom(const std::string& path) {
    startDir = CurrentDirectory();
    for (auto& entry : ButtonTable) std::memset(entry.teamName, 0, sizeof entry.teamName);
    std::string raw;
    if (!ReadWholeFile(path, raw)) {
        ShowErrorBox(kSystemErrorCaption, kConfigMissingText);
        return 0;
    }
    ParseConfigText(TranslateLineEnds(raw));
    return 1;
}

std::string FormatConfigText() {
    std::string out;
    out.reserve(1300);
    out += "Config file \r\n\r\n";
    AppendFormat(out, "-c %1d /* Com port */ \r\n\r\n", Settings.comPort);
    AppendFormat(out, "-l %1d /* Language: 0 = dutch, 1 = english */ \r\n\r\n", Settings.language);
    out += "Nr      Switch id                   Name\r\n\r\n";
    for (int n = 1; n <= kButtonCount; ++n) {
        const ButtonEntry& entry = ButtonTable[n];
        out += '-';
        AppendFormat(out, n < 10 ? "%d  " : "%d ", n);
        out += '"';
        out += RomIdText(entry.romId, RomTextForm::File);
        out += "\" \"";
        out.append(entry.teamName, strnlen(entry.teamName, kTeamNameSize - 1));
        out += "\"\r\n";
    }
    return out;
}

int WriteConfig() {
    if (!startDir.empty()) (void)chdir(startDir.c_str());  // failing that, the current folder
    switch (ReplaceConfigFile(FormatConfigText())) {
        case SaveResult::Written:
            return 1;
        case SaveResult::NotWritten:
            ShowErrorBox(kSystemErrorCaption, kConfigWriteText);
            return 0;
        case SaveResult::KeptOld:
            ShowErrorBox(kSystemErrorCaption,
                         std::string(kConfigWriteText) + "\n" + kConfigKeptText);
            return 0;
        case SaveResult::Damaged:
            ShowErrorBox(kSystemErrorCaption,
                         std::string(kConfigWriteText) + "\n" + kConfigDamagedText);
            return 0;
    }
    return 0;
}

}  // namespace zebbo
