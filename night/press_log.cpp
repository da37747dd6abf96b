#include "night/press_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QIODevice>
#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "night/standard_error.h"
#include "state/bus_state.h"

namespace zebbo {

std::string CsvField(std::string_view text) {
    // A spreadsheet runs a cell that starts with one of these as a formula, quoted or not
    // (a team called "=HYPERLINK(...)"); a leading apostrophe makes it plain text.
    std::string cell;
    if (!text.empty() && std::string_view("=+-@\t\r").find(text.front()) != std::string_view::npos)
        cell = "'";
    cell += text;
    const bool quote = cell.find_first_of(",\"\r\n") != std::string::npos ||
                       (!cell.empty() && (cell.front() == ' ' || cell.back() == ' '));
    if (!quote) return cell;
    std::string field = "\"";
    for (const char c : cell) {
        if (c == '"') field += '"';
        field += c;
    }
    field += '"';
    return field;
}

std::string MillisecondsText(std::int64_t microseconds) {
    const std::uint64_t magnitude = microseconds < 0 ? 0 - static_cast<std::uint64_t>(microseconds)
                                                     : static_cast<std::uint64_t>(microseconds);
    char text[32];
    std::snprintf(text, sizeof text, "%s%" PRIu64 ".%03" PRIu64, microseconds < 0 ? "-" : "",
                  magnitude / 1000, magnitude % 1000);
    return text;
}

namespace {

bool Known(std::int64_t time) {
    return time != kTimeUnknown;
}

// A time on the program's clock relative to the round's reference; empty when unknown.
std::string Relative(std::int64_t time, std::int64_t reference) {
    return Known(time) ? MillisecondsText(time - reference) : std::string();
}

}  // namespace

PressLog::PressLog(WallClock wallClock, ErrorReport report)
    : wallClock_(wallClock ? std::move(wallClock)
                           : WallClock([] { return QDateTime::currentDateTime(); })),
      report_(report ? std::move(report) : ErrorReport(ReportOnStandardError)) {}

PressLog::~PressLog() = default;

bool PressLog::Open(const QString& path, QString* error) {
    const QByteArray name = QFile::encodeName(path);
    const auto refuse = [&](const QString& why) {
        if (error) *error = QStringLiteral("cannot open the press log \"%1\": %2").arg(path, why);
        return false;
    };
    const QString notPlain = QStringLiteral("not a plain file");
    // Only a plain file or a new one: opening a named pipe would wait for a reader before
    // the first window, and a device is no log. The open itself never waits, and the file is
    // looked at again once open, in case it was swapped meanwhile.
    struct stat info {};
    if (stat(name.constData(), &info) == 0 && !S_ISREG(info.st_mode)) return refuse(notPlain);
    const int fd = open(name.constData(),
                        O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd < 0) return refuse(QString::fromLocal8Bit(std::strerror(errno)));
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(fd);
        return refuse(notPlain);
    }
    fcntl(fd, F_SETFL, O_WRONLY | O_APPEND);
    auto file = std::make_unique<QFile>();
    // Unbuffered: every line goes to the system in one write, so a line is on disk before
    // the next press is ranked, and a failing write is seen at once.
    if (!file->open(fd, QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered,
                    QFileDevice::AutoCloseHandle)) {
        close(fd);
        return refuse(file->errorString());
    }
    return Open(std::move(file), path, info.st_size == 0, error);
}

bool PressLog::Open(std::unique_ptr<QIODevice> device, const QString& name, bool isNew,
                    QString* error) {
    device_ = std::move(device);
    name_ = name;
    if (isNew && !WriteLine(kHeader)) {
        if (error)
            *error = QStringLiteral("cannot write the press log \"%1\": %2")
                         .arg(name, device_->errorString());
        device_.reset();
        return false;
    }
    return true;
}

std::string PressLog::WallTime() const {
    return wallClock_().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")).toStdString();
}

void PressLog::WriteOrStop(const std::string& line) {
    if (!device_) return;
    if (WriteLine(line)) return;
    report_(QStringLiteral("cannot write the press log \"%1\": %2; presses are no longer logged")
                .arg(name_, device_->errorString()));
    device_.reset();
}

void PressLog::BusStateChanged(const Round& round) {
    const std::int32_t state = round.BusState();
    if (state == loggedBusState_) return;
    loggedBusState_ = state;
    const std::string what = state == kBusWorking
                                 ? std::string("bus working again")
                                 : std::string("bus fault: ") + BusStateReport(state);
    WriteOrStop(WallTime() + ',' + std::to_string(round.QuestionNumber()) + ",,," + CsvField(what) +
                ",,,,,,,");
}

void PressLog::PressUnread(const Round& round) {
    WriteOrStop(WallTime() + ',' + std::to_string(round.QuestionNumber()) +
                ",,,a press could not be read,,,,,,,");
}

void PressLog::EarlyPressed(const Round& round, const EarlyPress& press) {
    WriteOrStop(WallTime() + ',' + std::to_string(round.QuestionNumber()) + ",," +
                std::to_string(press.button) + ',' + CsvField(press.team) + ",early,,,,,,");
}

void PressLog::PlacesEntered(const Round& round, std::size_t first) {
    const std::vector<Place>& places = round.Places();
    const std::string time = WallTime();
    const std::int64_t zero = round.Start() != kTimeUnknown ? round.Start() : 0;
    for (std::size_t k = first; k < places.size(); ++k) {
        const Place& p = places[k];
        const PressWindow& w = p.window;
        const Place* previous = round.PressBefore(k);  // the gap is from its press
        std::string gapMin, gapMax, tie;
        if (!p.falseStart) {
            tie = p.tie ? "yes" : "no";
            if (previous) {
                // Pressed in (start, end] of its own window, the previous press in its window.
                if (!WindowHasNoStart(w))
                    gapMin = MillisecondsText(w.notSeenSince - previous->window.foundAt);
                if (Known(previous->window.notSeenSince))
                    gapMax = MillisecondsText(w.foundAt - previous->window.notSeenSince);
            }
        }
        WriteOrStop(time + ',' + std::to_string(round.QuestionNumber()) + ',' +
                    std::to_string(p.place) + ',' + std::to_string(p.button) + ',' +
                    CsvField(p.team) + ',' + CsvField(p.shown) + ',' +
                    Relative(w.notSeenSince, zero) + ',' + Relative(w.foundAt, zero) + ',' +
                    gapMin + ',' + gapMax + ',' + tie + ',' + (p.falseStart ? "yes" : "no"));
    }
}

bool PressLog::WriteLine(const std::string& line) {
    // RFC 4180 ends every record with CR LF.
    const std::string record = line + "\r\n";
    const auto size = static_cast<qint64>(record.size());
    return device_->write(record.data(), size) == size;
}

void PressLog::NoteButton(const Round& round, int button, const std::string& team,
                          const std::string& finding) {
    WriteOrStop(WallTime() + ',' + std::to_string(round.QuestionNumber()) + ",," +
                (button != 0 ? std::to_string(button) : std::string()) + ',' + CsvField(team) +
                ',' + CsvField(finding) + ",,,,,,");
}

}  // namespace zebbo
