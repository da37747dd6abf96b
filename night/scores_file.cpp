#include "night/scores_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <limits>
#include <optional>
#include <string_view>
#include <unordered_map>

#include "night/press_log.h"
#include "state/files.h"

namespace zebbo {

namespace {

constexpr std::string_view kLineEnd = "\r\n";
constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
constexpr std::size_t kColumns = 7;
// With the last column, "by": key or remote. Files begun before it have none.
constexpr std::size_t kColumnsWithBy = 8;

QString SystemError(int number) {
    return QString::fromLocal8Bit(std::strerror(number));
}

QString KeptInMemory(const QString& why) {
    return why + QStringLiteral("; tonight's scores are kept in memory only");
}

// A field's text for a message: at most 40 bytes, control characters as blanks.
QString Shown(std::string_view field) {
    constexpr std::size_t kShown = 40;
    QString text =
        QString::fromUtf8(field.data(), static_cast<qsizetype>(std::min(field.size(), kShown)));
    for (QChar& c : text)
        if (c.unicode() < 0x20 || c.unicode() == 0x7F) c = QLatin1Char(' ');
    if (field.size() > kShown) text += QStringLiteral("...");
    return text;
}

// One CSV record as RFC 4180 reads it, from pos: commas part the fields, a field that starts
// with a quote runs to the closing quote (a doubled quote inside is one quote), and LF or CR LF
// outside quotes ends the record.
struct CsvRecord {
    std::vector<std::string> fields;
    std::size_t end = 0;      // just after the record and its line end
    int lines = 1;            // the lines it spans (line feeds inside quotes, plus one)
    bool terminated = false;  // ended by a line end (not by the end of the data)
    bool malformed = false;   // a quote inside a plain field, or text after a closing quote
    bool openQuote = false;   // the data ended inside a quoted field
};

CsvRecord ReadRecord(std::string_view data, std::size_t pos) {
    enum class State { FieldStart, Plain, Quoted, QuoteInQuoted };
    CsvRecord record;
    std::string field;
    State state = State::FieldStart;
    while (pos < data.size()) {
        const char c = data[pos++];
        if (state == State::Quoted) {
            if (c == '"') {
                state = State::QuoteInQuoted;
            } else {
                if (c == '\n') ++record.lines;
                field += c;
            }
            continue;
        }
        if (state == State::QuoteInQuoted && c == '"') {  // a doubled quote
            field += '"';
            state = State::Quoted;
            continue;
        }
        if (c == '\n' || (c == '\r' && pos < data.size() && data[pos] == '\n')) {
            if (c == '\r') ++pos;
            record.fields.push_back(std::move(field));
            record.terminated = true;
            record.end = pos;
            return record;
        }
        if (c == ',') {
            record.fields.push_back(std::move(field));
            field.clear();
            state = State::FieldStart;
            continue;
        }
        if (c == '"' && state == State::FieldStart) {
            state = State::Quoted;
            continue;
        }
        if (c == '"' || state == State::QuoteInQuoted) record.malformed = true;
        field += c;
        state = State::Plain;
    }
    record.openQuote = state == State::Quoted;
    record.fields.push_back(std::move(field));
    record.end = pos;
    return record;
}

// A whole number in decimal digits, with "-" before a negative one and nothing else; why not.
template <typename Int>
std::optional<Int> ParseInteger(std::string_view text, QString* why) {
    Int value{};
    const char* last = text.data() + text.size();
    const auto [end, failure] = std::from_chars(text.data(), last, value);
    if (!text.empty() && failure == std::errc() && end == last) return value;
    *why = failure == std::errc::result_out_of_range && end == last
               ? QStringLiteral("is too large")
               : QStringLiteral("is not a whole number");
    return std::nullopt;
}

std::optional<Ruling> ParseRuling(std::string_view word) {
    for (const Ruling ruling :
         {Ruling::Right, Ruling::Wrong, Ruling::Undo, Ruling::Correction, Ruling::RoundStart,
          Ruling::RoundStartNoJokers, Ruling::Joker, Ruling::JokerTakenBack})
        if (word == RulingWord(ruling)) return ruling;
    return std::nullopt;
}

// The team as the team column holds it before CsvField: one more "'" before a name that
// starts with one, so that reading can take off exactly one leading "'" (CsvField's, or this).
std::string TeamCell(const std::string& team) {
    return !team.empty() && team.front() == '\'' ? "'" + team : team;
}

std::string TeamFromCell(std::string_view cell) {
    if (cell.starts_with('\'')) cell.remove_prefix(1);
    return std::string(cell);
}

// A score line's event, or why it is none.
struct ReadLine {
    std::optional<ScoreEvent> event;
    QString damage;
};

ReadLine ReadScoreLine(const std::vector<std::string>& fields) {
    ReadLine line;
    if (fields.size() != kColumns && fields.size() != kColumnsWithBy) {
        line.damage = QStringLiteral("it has %1 fields, not %2 or %3")
                          .arg(fields.size())
                          .arg(kColumns)
                          .arg(kColumnsWithBy);
        return line;
    }
    if (fields.size() == kColumnsWithBy && fields[7] != "key" && fields[7] != "remote") {
        line.damage =
            QStringLiteral("its by \"%1\" is neither key nor remote").arg(Shown(fields[7]));
        return line;
    }
    QString why;
    const auto notNumber = [&](const char* column, const std::string& text) {
        line.damage =
            QStringLiteral("its %1 \"%2\" %3").arg(QLatin1String(column), Shown(text), why);
        return line;
    };
    ScoreEvent event;
    const auto question = ParseInteger<int>(fields[1], &why);
    if (!question) return notNumber("question", fields[1]);
    event.question = *question;
    if (!fields[3].empty()) {
        const auto button = ParseInteger<int>(fields[3], &why);
        if (!button) return notNumber("button", fields[3]);
        event.button = *button;
    }
    const auto ruling = ParseRuling(fields[4]);
    if (!ruling) {
        line.damage = QStringLiteral(
                          "its ruling \"%1\" is none of right, wrong, undo, correction, round, "
                          "round without jokers, joker, joker taken back")
                          .arg(Shown(fields[4]));
        return line;
    }
    event.ruling = *ruling;
    const auto points = ParseInteger<std::int32_t>(fields[5], &why);
    if (!points) return notNumber("points", fields[5]);
    event.points = *points;
    const auto total = ParseInteger<std::int32_t>(fields[6], &why);
    if (!total) return notNumber("total", fields[6]);
    event.total = *total;
    event.team = TeamFromCell(fields[2]);
    line.event = std::move(event);
    return line;
}

bool IsHeader(const CsvRecord& record) {
    if (!record.terminated || record.lines != 1 || record.malformed) return false;
    std::string joined;
    for (const std::string& field : record.fields) {
        if (!joined.empty()) joined += ',';
        joined += field;
    }
    return joined == ScoresFile::kHeader || joined == ScoresFile::kHeaderWithoutBy;
}

// What the file's text holds: the totals, or that it is no scores file.
struct Replayed {
    bool scoresFile = true;  // false: the first line is neither the header nor a score line
    std::vector<std::pair<std::string, std::int32_t>> totals;
    int lastQuestion = 0;
    std::vector<ScoreEvent> events;  // every line that counted, in order
    QStringList warnings;
    std::string repair;  // to write before the next line: the header's rest, or a line's end
    std::string lines;   // every line that counted, as the file holds it
    bool by = true;      // the file has the last column, "by" (a file begun before has not)
};

Replayed Replay(std::string_view body, const QString& path) {
    Replayed replayed;
    if (body.starts_with(kUtf8Bom)) body.remove_prefix(kUtf8Bom.size());
    const std::string header = std::string(ScoresFile::kHeader) + std::string(kLineEnd);
    if (body.size() < header.size() && std::string_view(header).starts_with(body)) {
        // New, empty, or cut short while the header was being written: nothing to replay.
        replayed.repair = header.substr(body.size());
        return replayed;
    }

    int damagedCount = 0;
    const auto damage = [&](int line, const QString& why) {
        if (++damagedCount <= ScoresFile::kMaxWarnings)
            replayed.warnings << QStringLiteral("line %1 of the scores file \"%2\" is skipped: %3.")
                                     .arg(line)
                                     .arg(path, why);
    };
    std::size_t pos = 0;
    int line = 1;
    const CsvRecord first = ReadRecord(body, 0);
    replayed.by = first.fields.size() == kColumnsWithBy;
    if (IsHeader(first)) {
        pos = first.end;
        line = 2;
    } else {
        if (!first.terminated || first.lines != 1 || first.malformed ||
            !ReadScoreLine(first.fields).event) {
            replayed.scoresFile = false;
            return replayed;
        }
        replayed.warnings << QStringLiteral(
                                 "the scores file \"%1\" has no header line; its "
                                 "lines are read all the same.")
                                 .arg(path);
    }

    std::unordered_map<std::string, std::size_t> teamIndex;
    std::vector<std::int64_t> sums;
    bool lastOpenQuote = false;
    while (pos < body.size()) {
        const CsvRecord record = ReadRecord(body, pos);
        if (record.lines > 1 &&
            !(record.terminated && !record.malformed && ReadScoreLine(record.fields).event)) {
            // A quote opened on this line runs past its end: fine for a team name with a line
            // break, but in a damaged record the quote is the damage, and the lines it took in
            // are read again, each on its own.
            damage(line, QStringLiteral("it opens a quote that is not closed on it"));
            pos = body.find('\n', pos) + 1;  // there is one: the record spans lines
            ++line;
            continue;
        }
        const int recordLine = line;
        const std::size_t recordStart = pos;
        pos = record.end;
        line += record.lines;
        if (!record.terminated) {
            // The last line, read from its start (every line before it ended).
            lastOpenQuote = record.openQuote;
            damage(recordLine, QStringLiteral("it is the last line and has no line end: the "
                                              "writing of it was cut short (a power cut, a "
                                              "killed program)"));
            continue;
        }
        if (record.fields.size() == 1 && record.fields[0].empty()) continue;  // a blank line
        if (record.malformed) {
            damage(recordLine, QStringLiteral("it has a quote inside a field or text after a "
                                              "closing quote"));
            continue;
        }
        const ReadLine score = ReadScoreLine(record.fields);
        if (!score.event) {
            damage(recordLine, score.damage);
            continue;
        }
        const ScoreEvent& event = *score.event;
        if (StartsRound(event.ruling)) {
            // The round's name and points, not a team's: nothing to add up.
            replayed.events.push_back(event);
            replayed.lines.append(body.substr(recordStart, record.end - recordStart));
            continue;
        }
        const auto [found, added] = teamIndex.try_emplace(event.team, sums.size());
        if (added) sums.push_back(0);
        const std::int64_t sum = sums[found->second] + event.points;
        if (sum > std::numeric_limits<std::int32_t>::max() ||
            sum < std::numeric_limits<std::int32_t>::min()) {
            if (added) {
                teamIndex.erase(found);
                sums.pop_back();
            }
            damage(recordLine, QStringLiteral("its points take the team's total past the "
                                              "largest number a total can be"));
            continue;
        }
        sums[found->second] = sum;
        if (event.ruling != Ruling::Joker && event.ruling != Ruling::JokerTakenBack)
            replayed.lastQuestion = std::max(replayed.lastQuestion, event.question);
        replayed.events.push_back(event);
        replayed.lines.append(body.substr(recordStart, record.end - recordStart));
    }
    if (damagedCount > ScoresFile::kMaxWarnings)
        replayed.warnings << QStringLiteral(
                                 "%1 more damaged lines of the scores file \"%2\" "
                                 "are skipped.")
                                 .arg(damagedCount - ScoresFile::kMaxWarnings)
                                 .arg(path);
    replayed.totals.resize(sums.size());
    for (const auto& [team, index] : teamIndex)
        replayed.totals[index] = {team, static_cast<std::int32_t>(sums[index])};

    // A last line cut short gets its end now, or the next line would be glued to it. An empty
    // field goes before the line end (and a quote to close the one it left open): no score line
    // ends with an empty field, so it stays damaged on every later start, rather than counting
    // then because its points were whole.
    if (!body.empty() && body.back() != '\n')
        replayed.repair = std::string(lastOpenQuote ? "\"" : "") + "," + std::string(kLineEnd);
    return replayed;
}

QByteArray Name(const QString& path) {
    return QFile::encodeName(path);
}

bool SyncFolderOf(const QString& path) {
    return SyncFolder(QFile::encodeName(QFileInfo(path).absolutePath()).toStdString());
}

// A name beside path for a file moved aside: <base><tag><ext>, <base><tag>-2<ext> ..., the
// first that is free when the move is made; empty when kMaxSuffix are taken.
template <typename Move>
QString MoveAside(const QString& path, const QString& tag, Move move, int* failure) {
    const QFileInfo info(path);
    QString base = info.completeBaseName();
    QString extension = info.suffix().isEmpty() ? QString() : "." + info.suffix();
    if (base.isEmpty()) {  // ".csv"
        base = info.fileName();
        extension.clear();
    }
    constexpr int kMaxSuffix = 9999;
    *failure = EEXIST;
    for (int n = 1; n <= kMaxSuffix && *failure == EEXIST; ++n) {
        const QString candidate =
            QDir(info.absolutePath())
                .filePath(base + tag + (n > 1 ? QStringLiteral("-%1").arg(n) : QString()) +
                          extension);
        *failure = move(candidate);
        if (*failure == 0) return candidate;
    }
    return QString();
}

}  // namespace

ScoresFile::ScoresFile(WallClock wallClock)
    : wallClock_(wallClock ? std::move(wallClock)
                           : WallClock([] { return QDateTime::currentDateTime(); })) {}

ScoresFile::~ScoresFile() {
    CloseFile();
}

void ScoresFile::CloseFile() {
    if (fd_ >= 0) close(fd_);  // the lock goes with it
    fd_ = -1;
}

void ScoresFile::Warn(const QString& warning) {
    if (warnings_.size() < kMaxWarnings + 2) warnings_ << warning;
}

bool ScoresFile::Open(const QString& path, QStringList* warnings, QString* error) {
    CloseFile();
    path_ = path;
    foreign_ = false;
    totals_.clear();
    lastQuestion_ = 0;
    events_.clear();
    recordError_.clear();
    warnings_.clear();
    night_.clear();
    const auto fail = [&](const QString& why) {
        if (error) *error = KeptInMemory(why);
        Warn(KeptInMemory(why));
        CloseFile();
        return false;
    };
    const QByteArray name = Name(path);
    const QString notPlain = QStringLiteral("the scores file \"%1\" is not a plain file").arg(path);
    const auto tooLarge = [&](std::int64_t size) {
        return QStringLiteral(
                   "the scores file \"%1\" holds %2 bytes, more than the %3 MB a "
                   "night's scores can take: it is not read (a new night moves it "
                   "aside)")
            .arg(path, QString::number(size), QString::number(kMaxBytes / (1024 * 1024)));
    };
    const auto cannotWrite = [&](int failure) {
        return QStringLiteral("cannot write the scores file \"%1\": %2")
            .arg(path, SystemError(failure));
    };

    // A link to a file that is not there: creating its target could make a file anywhere the
    // link says (another user's folder, a removed disk's mount point). The host mends the link.
    bool dangling = false;
    const std::string target = FollowLinks(name.toStdString(), &dangling);
    if (dangling)
        return fail(QStringLiteral("the scores file \"%1\" is a link to \"%2\", which does not "
                                   "exist: it is not made there")
                        .arg(path, QFile::decodeName(QByteArray::fromStdString(target))));

    // Only a plain file or a new one: a named pipe would wait for a writer, and a device or a
    // folder is no scores file. The file is looked at again once open, in case it was swapped.
    struct stat info {};
    const bool existed = stat(name.constData(), &info) == 0;
    if (existed && !S_ISREG(info.st_mode)) return fail(notPlain);
    if (existed && info.st_size > kMaxBytes) return fail(tooLarge(info.st_size));

    int writeFailure = 0;
    fd_ = open(name.constData(), O_RDWR | O_APPEND | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
               0666);
    int readFd = fd_;
    if (fd_ < 0) {
        // Read what there is all the same: the totals are wanted even when nothing can be added.
        writeFailure = errno;
        readFd = open(name.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (readFd < 0 && errno != ENOENT)
            return fail(QStringLiteral("cannot open the scores file \"%1\": %2")
                            .arg(path, SystemError(errno)));
    }
    struct OwnReader {  // closes a descriptor opened only to read
        int fd;
        bool own;
        ~OwnReader() {
            if (own && fd >= 0) close(fd);
        }
    } reader{readFd, readFd != fd_};

    std::string data;
    if (readFd >= 0) {
        if (fstat(readFd, &info) != 0 || !S_ISREG(info.st_mode)) return fail(notPlain);
        if (info.st_size > kMaxBytes) return fail(tooLarge(info.st_size));
        fcntl(readFd, F_SETFL, fcntl(readFd, F_GETFL) & ~O_NONBLOCK);
        // Another program that appends to the file would mix its night into ours: the file is
        // read all the same (what it holds so far), but not written.
        const bool lockedOut =
            fd_ >= 0 && flock(fd_, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
        int failure = 0;
        if (!ReadFromStart(readFd, kMaxBytes, &data, &failure)) {
            return fail(failure == EFBIG ? tooLarge(static_cast<std::int64_t>(data.size()))
                                         : QStringLiteral("cannot read the scores file \"%1\": %2")
                                               .arg(path, SystemError(failure)));
        }
        if (lockedOut) {
            writeFailure = -1;
            CloseFile();
        }
    }

    Replayed replayed = Replay(data, path);
    if (!replayed.scoresFile) {
        // The press log or a config.txt chosen by mistake: it is left as it is.
        foreign_ = true;
        return fail(QStringLiteral("\"%1\" is not a scores file: its first line is not the "
                                   "header \"%2\"")
                        .arg(path, QLatin1String(kHeader)));
    }
    totals_ = std::move(replayed.totals);
    lastQuestion_ = replayed.lastQuestion;
    events_ = std::move(replayed.events);
    night_ = std::move(replayed.lines);
    by_ = replayed.by;
    if (warnings) *warnings << replayed.warnings;
    for (const QString& w : replayed.warnings) Warn(w);

    if (fd_ < 0) {
        if (writeFailure == -1)
            return fail(QStringLiteral("the scores file \"%1\" is in use by another program "
                                       "(is Zebborank running twice?)")
                            .arg(path));
        return fail(cannotWrite(writeFailure));
    }
    int failure = 0;
    if (!replayed.repair.empty() && !WriteDurably(fd_, replayed.repair, &failure))
        return fail(cannotWrite(failure));
    if (!existed) SyncFolderOf(path);
    return true;
}

bool ScoresFile::StillNamed() const {
    struct stat open {};
    struct stat named {};
    return fstat(fd_, &open) == 0 && open.st_nlink >= 1 &&
           stat(Name(path_).constData(), &named) == 0 && named.st_dev == open.st_dev &&
           named.st_ino == open.st_ino;
}

bool ScoresFile::WriteAnew(int* failure) {
    // Whatever took the name (an editor's or a sync tool's copy) is kept beside it.
    const QByteArray name = Name(path_);
    QString keptAs;
    struct stat found {};
    if (lstat(name.constData(), &found) == 0 && !S_ISLNK(found.st_mode)) {
        keptAs = MoveAside(
            path_, QStringLiteral("-found"),
            [&](const QString& to) {
                return RenameNoReplace(name.toStdString(), Name(to).toStdString());
            },
            failure);
        if (keptAs.isEmpty()) return false;
    }
    // Through a link to the file it named, which is gone.
    const std::string target = FollowLinks(name.toStdString());
    const int fd =
        open(target.c_str(), O_RDWR | O_APPEND | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd < 0) {
        *failure = errno;
        return false;
    }
    flock(fd, LOCK_EX | LOCK_NB);  // a file this new is nobody else's
    if (!WriteDurably(
            fd, std::string(by_ ? kHeader : kHeaderWithoutBy) + std::string(kLineEnd) + night_,
            failure)) {
        close(fd);
        return false;
    }
    SyncFolderOf(path_);
    CloseFile();
    fd_ = fd;
    QString said = QStringLiteral(
                       "the scores file \"%1\" was deleted, moved or replaced while the night "
                       "went on: it is written anew with the night so far")
                       .arg(path_);
    if (!keptAs.isEmpty())
        said += QStringLiteral("; the file found in its place is kept as \"%1\"").arg(keptAs);
    Warn(said + QStringLiteral("."));
    return true;
}

bool ScoresFile::Record(const ScoreEvent& event) {
    if (fd_ < 0) return false;
    QDateTime now = wallClock_();
    if (!now.isValid()) now = QDateTime::currentDateTime();
    const std::string line = now.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")).toStdString() +
                             ',' + std::to_string(event.question) + ',' +
                             CsvField(TeamCell(event.team)) + ',' +
                             (event.button != 0 ? std::to_string(event.button) : std::string()) +
                             ',' + RulingWord(event.ruling) + ',' + std::to_string(event.points) +
                             ',' + std::to_string(event.total) +
                             (by_ ? (byRemote_ ? ",remote" : ",key") : "") + std::string(kLineEnd);
    int failure = 0;
    // Written into a file that no name leads to any more, the line would be gone at the next
    // start.
    if ((StillNamed() || WriteAnew(&failure)) && WriteDurably(fd_, line, &failure)) {
        night_ += line;
        return true;
    }
    // A line may be half written: nothing more goes after it until Open reads the file again
    // and closes that line.
    recordError_ = KeptInMemory(
        QStringLiteral("cannot write the scores file \"%1\": %2").arg(path_, SystemError(failure)));
    Warn(recordError_);
    CloseFile();
    return false;
}

bool ScoresFile::StartNewNight(const QDate& date, QString* movedTo, QString* error) {
    const auto refuse = [&](const QString& why) {
        if (error) *error = why;
        return false;
    };
    if (path_.isEmpty()) return refuse(QStringLiteral("no scores file has been opened"));
    if (!date.isValid()) return refuse(QStringLiteral("no valid date for the old scores file"));
    if (foreign_)
        return refuse(
            QStringLiteral("\"%1\" is not a scores file: it is not moved aside").arg(path_));
    const std::string name = Name(path_).toStdString();

    QString moved;
    struct stat status {};
    if (stat(name.c_str(), &status) == 0) {
        if (!S_ISREG(status.st_mode))
            return refuse(QStringLiteral("the scores file \"%1\" is not a plain file").arg(path_));
        int failure = 0;
        moved = MoveAside(
            path_, "-" + date.toString(QStringLiteral("yyyy-MM-dd")),
            [&](const QString& to) { return RenameNoReplace(name, Name(to).toStdString()); },
            &failure);
        if (moved.isEmpty())
            return refuse(QStringLiteral("cannot move the scores file \"%1\" aside: %2")
                              .arg(path_, SystemError(failure)));
    } else if (errno != ENOENT) {
        return refuse(QStringLiteral("cannot look at the scores file \"%1\": %2")
                          .arg(path_, SystemError(errno)));
    }

    // The new file; when it cannot be made, the old one goes back to its name.
    const auto undo = [&](int failure) {
        if (!moved.isEmpty()) RenameNoReplace(Name(moved).toStdString(), name);
        SyncFolderOf(path_);
        return refuse(QStringLiteral("cannot start a new scores file \"%1\": %2")
                          .arg(path_, SystemError(failure)));
    };
    const int fd =
        open(name.c_str(), O_RDWR | O_APPEND | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd < 0) return undo(errno);
    flock(fd, LOCK_EX | LOCK_NB);  // a file this new is nobody else's
    int failure = 0;
    if (!WriteDurably(fd, std::string(kHeader) + std::string(kLineEnd), &failure)) {
        close(fd);
        unlink(name.c_str());  // the file made just now, not the night's
        return undo(failure);
    }
    SyncFolderOf(path_);

    CloseFile();
    fd_ = fd;
    totals_.clear();
    lastQuestion_ = 0;
    by_ = true;
    events_.clear();
    recordError_.clear();
    night_.clear();
    warnings_.clear();  // they were about the old night's file
    if (movedTo) *movedTo = moved;
    return true;
}

}  // namespace zebbo
