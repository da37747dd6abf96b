/*
 * Composes a short text of two or more lines about a failed connection from a reason code, a port
 * number and a device path. Each language has one table of texts; ConnectionFailureDetails picks
 * the table, and ReasonText picks the entry for the reason.
 */
#include "app/failure_reason.h"

namespace zebbo {
namespace {

// Both tables below fill these fields by position, so a new field must go in at the same place in
// each of them.
struct ReasonTexts {
    const char* reasonLabel;
    const char* portLabel;
    const char* noSuchDevice;
    const char* portBusy;
    const char* notSerialPort;
    const char* noPermission;
    const char* noEcho;
    const char* noController;
    const char* joinDialout;  // after a refused device file
};

constexpr ReasonTexts kDutch{
    "Oorzaak: ",
    "Poort: ",
    "apparaat bestaat niet",
    "poort bezet (door een ander programma, of door dit programma een tweede keer)",
    "geen seriële poort",
    "geen toestemming",
    "geen echo van het interface (niet aangesloten of zonder voeding)",
    "geen seriële controller op het adres van de poort",
    "Seriële poorten zijn er voor de groep dialout: word lid met\n"
    "  sudo usermod -aG dialout \"$USER\"\n"
    "en meld opnieuw aan.",
};

constexpr ReasonTexts kEnglish{
    "Reason: ",
    "Port: ",
    "no such device",
    "port busy (another program holds it, or a second copy of this one)",
    "not a serial port",
    "no permission",
    "no echo from the interface (not connected, or without power)",
    "no serial controller at the port's address",
    "Serial devices are open to the group dialout: join it with\n"
    "  sudo usermod -aG dialout \"$USER\"\n"
    "and log in again.",
};

const char* ReasonText(const ReasonTexts& t, ConnectionFailure failure) {
    // There is no default case, so a compiler can warn when a new reason is not handled here. A
    // new reason needs a field, a text in both tables and a case.
    switch (failure) {
        case ConnectionFailure::None:
            return "";
        case ConnectionFailure::NoSuchDevice:
            return t.noSuchDevice;
        case ConnectionFailure::PortBusy:
            return t.portBusy;
        case ConnectionFailure::NotSerialPort:
            return t.notSerialPort;
        case ConnectionFailure::NoPermission:
            return t.noPermission;
        case ConnectionFailure::NoEcho:
            return t.noEcho;
        case ConnectionFailure::NoController:
            return t.noController;
    }
    // Reached only by a value outside the named ones; the details then show an empty reason but
    // still name the port.
    return "";
}

}  // namespace

std::string ConnectionFailureDetails(ConnectionFailure failure, int port,
                                     const std::string& devicePath, int language) {
    if (failure == ConnectionFailure::None) return {};
    const ReasonTexts& t = language == 0 ? kDutch : kEnglish;
    // The leading std::string makes each + a string concatenation. A busy port 1 in English gives
    // "Reason: port busy (...)", then "Port: COM1" on the next line.
    std::string details = std::string(t.reasonLabel) + ReasonText(t, failure) + "\n" + t.portLabel +
                          "COM" + std::to_string(port);
    if (!devicePath.empty()) details += " (" + devicePath + ")";
    // The advice is about access to a device file, so it is left out when there is no path.
    if (failure == ConnectionFailure::NoPermission && !devicePath.empty())
        details += std::string("\n") + t.joinDialout;
    return details;
}

}  // namespace zebbo
