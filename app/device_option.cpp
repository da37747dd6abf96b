#include "app/device_option.h"

#include <QRegularExpression>
#include <cstdio>

namespace {

const QString kDevice = QStringLiteral("device");
const QString kViaTerminal = QStringLiteral("via-terminal");

}  // namespace

void AddDeviceOption(QCommandLineParser& parser) {
    parser.addOption(QCommandLineOption(
        kDevice,
        QStringLiteral("COM<n> is the serial device PATH (a USB serial adapter, say), reached "
                       "through the kernel's serial driver. Repeatable."),
        QStringLiteral("COM<n>=PATH")));
}

bool ReadDeviceOption(const QCommandLineParser& parser, zebbo::DevicePaths* paths,
                      QString* message) {
    static const QRegularExpression kForm(QStringLiteral("^COM([1-8])=(.+)$"),
                                          QRegularExpression::CaseInsensitiveOption);
    for (const QString& value : parser.values(kDevice)) {
        const QRegularExpressionMatch match = kForm.match(value);
        if (!match.hasMatch()) {
            *message = QStringLiteral(
                           "--device %1: expected COM<n>=PATH with n from 1 to 8, "
                           "e.g. --device COM1=/dev/ttyUSB0")
                           .arg(value);
            return false;
        }
        const int port = match.captured(1).toInt();
        std::string& named = paths->named[static_cast<std::size_t>(port)];
        if (!named.empty()) {
            *message = QStringLiteral("--device %1: COM%2 is named twice").arg(value).arg(port);
            return false;
        }
        named = match.captured(2).toLocal8Bit().toStdString();
    }
    return true;
}

void AddViaTerminalOption(QCommandLineParser& parser) {
    parser.addOption(QCommandLineOption(
        kViaTerminal, QStringLiteral("Reach the simulated adapter through a pseudo-terminal and "
                                     "the kernel's serial driver, as a USB serial adapter.")));
}

bool ReadViaTerminalOption(const QCommandLineParser& parser) {
    return parser.isSet(kViaTerminal);
}

QStringList ArgumentsOf(int argc, char** argv) {
    QStringList arguments;
    for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
    return arguments;
}

bool ParseArguments(QCommandLineParser& parser, const QStringList& arguments, QString* message) {
    if (!parser.parse(arguments)) {
        *message = parser.errorText();
        return false;
    }
    if (!parser.positionalArguments().isEmpty()) {
        *message =
            QStringLiteral("unexpected argument '%1'").arg(parser.positionalArguments().first());
        return false;
    }
    return true;
}

int RefuseArguments(const char* program, const QString& message) {
    std::fprintf(stderr, "%s: %s\n", program, message.toLocal8Bit().constData());
    return 2;
}
