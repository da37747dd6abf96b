// What the probe's commands share: numbers on the command line, the DEVICES file of the
// simulated bus, and the connection test with its messages.
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "bus/one_wire.h"
#include "bus/port_termios.h"
#include "bus/uart_port.h"
#include "tools/probe.h"

namespace zebbo::probe {
namespace {

// Returns -1 for anything but a digit, so callers can test the sign.
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Adds the hexadecimal digits of one blank-separated word to the number (byte 7 first); false
// for a word that is not whole pairs of digits, or one past the 16th digit.
bool AddDigits(const std::string& word, RomId* rom, int* digits) {
    if (word.size() % 2 != 0) return false;  // a blank inside a pair
    for (char c : word) {
        const int v = HexValue(c);
        if (v < 0 || *digits == 16) return false;
        // Digits 0 and 1 fill byte 7, digits 14 and 15 byte 0. The check for 16 above keeps the
        // index from going below 0.
        auto& byte = (*rom)[static_cast<std::size_t>(7 - *digits / 2)];
        // The first digit of a pair sets the whole byte, the second adds to it: "28" gives 2 * 16
        // = 32, then 32 + 8 = 40, which is 0x28.
        byte = static_cast<std::uint8_t>(*digits % 2 == 0 ? v * 16 : byte + v);
        ++*digits;
    }
    return true;
}

bool IsHexWord(const std::string& word) {
    for (char c : word)
        if (HexValue(c) < 0) return false;
    return true;
}

// One device line: 16 hexadecimal digits, byte 7 first, pairs optionally separated by blanks,
// then the button's switches. Returns "" or what is wrong.
std::string ParseDeviceLine(const std::string& line, DeviceLine* device) {
    std::istringstream words(line);
    std::string word;
    int digits = 0;
    while (words >> word) {
        // Until 16 digits are in, each word must be part of the number, so a switch placed too
        // early is reported as a bad number. After that, a word of hexadecimal digits still goes
        // to AddDigits, which refuses it: a number that is too long is not mistaken for an unknown
        // switch.
        if (digits < 16 || IsHexWord(word)) {
            if (!AddDigits(word, &device->rom, &digits))
                return "expected a device number as 16 hexadecimal digits, byte 7 first";
            continue;
        }
        if (word == "up")
            device->up = true;
        else if (word == "stuck")
            device->stuck = true;
        else if (word == "unlearned")
            device->unlearned = true;
        else if (word == "intermittent")
            device->intermittent = true;
        else
            return "'" + word + "' is no switch: up, stuck, unlearned or intermittent";
    }
    // Reached with too few digits when the line simply ends, as "28 00" does.
    if (digits != 16) return "expected a device number as 16 hexadecimal digits, byte 7 first";
    return {};
}

}  // namespace

bool ParseNumber(const std::string& text, long min, long max, long* value) {
    // strtol would skip leading blanks and accept a sign; asking for a digit first refuses " 5",
    // "+5" and "-5".
    if (text.empty() || !std::isdigit(static_cast<unsigned char>(text[0]))) return false;
    // strtol reports an overflow through errno and does not clear an older error itself.
    errno = 0;
    char* end = nullptr;
    const long v = std::strtol(text.c_str(), &end, 10);
    // The test of *end refuses "12x". On failure *value keeps what it had.
    if (errno != 0 || *end != '\0' || v < min || v > max) return false;
    *value = v;
    return true;
}

bool ReadDevices(const std::string& path, std::vector<DeviceLine>* devices, std::FILE* err) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        std::fprintf(err, "zebborank-probe: cannot read %s\n", path.c_str());
        return false;
    }
    std::string line;
    int lineNumber = 0;
    bool ok = true;
    // The end of the file also ends a line, so a last line without a newline is still read.
    for (int c = std::fgetc(file);; c = std::fgetc(file)) {
        if (c != EOF && c != '\n') {
            line += static_cast<char>(c);
            continue;
        }
        if (c == EOF && line.empty()) break;
        // Blank lines and comments count too, so the number in a message matches the line in an
        // editor.
        ++lineNumber;
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
            line.pop_back();
        std::size_t first = line.find_first_not_of(" \t");
        if (first != std::string::npos && line[first] != '#') {
            DeviceLine device;
            const std::string wrong = ParseDeviceLine(line.substr(first), &device);
            if (!wrong.empty()) {
                std::fprintf(err, "zebborank-probe: %s:%d: %s\n", path.c_str(), lineNumber,
                             wrong.c_str());
                ok = false;
                break;
            }
            // Devices read before a bad line stay in the vector, so a caller must go by the result
            // and not by its contents.
            devices->push_back(device);
        }
        line.clear();
        if (c == EOF) break;
    }
    std::fclose(file);
    return ok;
}

std::unique_ptr<sim::SimulatedMachine> MakeSimulatedBus(const std::vector<DeviceLine>& devices,
                                                        std::FILE* err) {
    auto machine = std::make_unique<sim::SimulatedMachine>(sim::TimeMode::Virtual);
    for (const DeviceLine& device : devices) {
        // The index returned here is the one the faults are set on. The switch "up" is no fault
        // and is not applied here; it stays in the DeviceLine.
        const int k = machine->AddDevice(device.rom);
        if (k < 0) {
            std::fprintf(err, "zebborank-probe: the simulated bus holds at most %d devices\n",
                         sim::SimulatedMachine::kMaxDevices);
            return nullptr;
        }
        if (device.unlearned) machine->SetButtonFault(k, sim::ButtonFault::Unlearned, true);
        if (device.intermittent) machine->SetButtonFault(k, sim::ButtonFault::Intermittent, true);
        if (device.stuck) machine->SetButtonFault(k, sim::ButtonFault::Stuck, true);
    }
    return machine;
}

bool TestProbeConnection(long port, const std::string& devicePath, std::FILE* err) {
    // The port is narrowed to 8 bits, so it must be at most 255.
    if (TestConnection(static_cast<std::uint8_t>(port)) == 1) return true;
    const ConnectionFailure failure = LastConnectionFailure();
    if (devicePath.empty()) {
        std::fprintf(err, "No communication possible: %s (COM%ld)\n",
                     ConnectionFailureText(failure), port);
        return false;
    }
    // The user named a path here, not a COM port, so the message shows the path and words one
    // failure differently.
    std::fprintf(err, "No communication possible: %s (%s)\n",
                 failure == ConnectionFailure::NotSerialPort ? "not a terminal"
                                                             : ConnectionFailureText(failure),
                 devicePath.c_str());
    // Only the driver route gets this hint; a direct port has already returned above.
    if (failure == ConnectionFailure::NoPermission)
        std::fputs(
            "Serial devices are open to the group dialout: join it with\n"
            "  sudo usermod -aG dialout \"$USER\"\n"
            "and log in again.\n",
            err);
    return false;
}

bool OpenProbeBus(const std::string& devicesPath, const std::string& devicePath, long* port,
                  ProbeBus* bus, std::FILE* err,
                  const std::function<void(ProbeBus&)>& beforeStart) {
    // A DEVICES file wins when both paths are given.
    if (!devicesPath.empty()) {
        if (!ReadDevices(devicesPath, &bus->devices, err)) return false;
        bus->machine = MakeSimulatedBus(bus->devices, err);
        if (!bus->machine) return false;
        if (beforeStart) beforeStart(*bus);
        bus->machine->InstallProgramClock();
        // The backend is passed as a plain pointer while bus owns it, so bus must outlive every
        // use of the port.
        SetPortBackend(bus->machine.get());
        // A negative port means that none was chosen; a chosen one is kept.
        if (*port < 0) *port = 1;  // the adapter's port
    } else if (!devicePath.empty()) {
        DevicePaths paths;
        paths.prefix.clear();  // PATH alone, never a port's default device
        // The path is entered as port 1, and *port is set to 1 to match, so the later test opens
        // this device.
        paths.named[1] = devicePath;
        bus->realPort = std::make_unique<TermiosPortBackend>(paths);
        SetPortBackend(bus->realPort.get());
        *port = 1;
    } else {
        bus->realPort = MakeRealPortBackend();
        SetPortBackend(bus->realPort.get());
    }
    return true;
}

}  // namespace zebbo::probe
