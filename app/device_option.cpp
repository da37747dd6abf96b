/*
 * Builds the two program-specific options as pairs of a declaration and a reader, which
 * ParseCommandLine declares and later runs. The readers write straight into the caller's
 * variables, so what the pointers refer to must live until parsing is over.
 */
#include "app/device_option.h"

#include <QRegularExpression>

namespace {

const QString kDevice = QStringLiteral("device");
const QString kViaTerminal = QStringLiteral("via-terminal");

bool ReadDevices(const QCommandLineParser& parser, zebbo::DevicePaths* paths, QString* message) {
    // One digit from 1 to 8 must stand directly before the "=", so COM12=x is refused, and the
    // path needs at least one character. Case does not matter: com1=/dev/ttyUSB0 names port 1.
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
        // The port number is the index itself, so entry 0 is never filled here. The pattern has
        // already limited it to 1 to 8.
        std::string& named = paths->named[static_cast<std::size_t>(port)];
        // An empty entry means not named yet, which works because an accepted path is never empty.
        if (!named.empty()) {
            *message = QStringLiteral("--device %1: COM%2 is named twice").arg(value).arg(port);
            return false;
        }
        // Stored as bytes in the locale's encoding, not as Unicode text.
        named = match.captured(2).toLocal8Bit().toStdString();
    }
    return true;
}

}  // namespace

zebbo::ProgramOption DeviceOption(zebbo::DevicePaths* paths) {
    QCommandLineOption option(
        kDevice,
        QStringLiteral("COM<n> is the serial device PATH (a USB serial adapter, say), reached "
                       "through the kernel's serial driver. Repeatable."),
        QStringLiteral("COM<n>=PATH"));
    return {option, [paths](const QCommandLineParser& parser, QString* error) {
                return ReadDevices(parser, paths, error);
            }};
}

zebbo::ProgramOption ViaTerminalOption(bool* set) {
    QCommandLineOption option(
        kViaTerminal, QStringLiteral("Reach the simulated adapter through a pseudo-terminal and "
                                     "the kernel's serial driver, as a USB serial adapter."));
    // The reader also runs when the option is absent, so *set is overwritten in either case, and
    // there is no value to refuse.
    return {option, [set](const QCommandLineParser& parser, QString*) {
                *set = parser.isSet(kViaTerminal);
                return true;
            }};
}
