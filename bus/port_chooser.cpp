/*
 * Each call is sent to one of two backends, direct registers or the serial driver, by way of a
 * port number. Claim picks the path and records it with the handle. Handle calls then find the
 * port by its stored handle and register calls by address, and both follow the recorded path. A
 * port with no claim yet goes to the direct backend.
 */
#include "bus/port_chooser.h"

#include <cstdio>

#include "bus/device_file.h"

namespace zebbo {

// driver_ is declared before paths_, so it gets its copy before paths is moved from.
PortChooser::PortChooser(PortBackend& direct, DevicePaths paths, Notice notice)
    : direct_(direct), driver_(paths), paths_(std::move(paths)), notice_(std::move(notice)) {
    if (!notice_)
        notice_ = [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); };
    // Zero is a valid handle, so the arrays' zero fill would make every port look held.
    handle_.fill(-1);
}

int PortChooser::PortOfHandle(int handle) const {
    for (int port = 1; port <= kPortCount; ++port)
        if (handle >= 0 && handle_[port] == handle) return port;
    return 0;
}

int PortChooser::PortOfAddress(std::uint16_t address) {
    for (int port = 1; port <= kPortCount; ++port) {
        const std::uint16_t base = PortBaseAddress(port);
        // The first test is needed because the difference is signed: an address 5 below base gives
        // -5, which is also less than 8.
        if (address >= base && address - base < 8) return port;
    }
    return 0;
}

PortBackend& PortChooser::BackendOf(int port) {
    return path_[port] == Path::Driver ? static_cast<PortBackend&>(driver_) : direct_;
}

PortChooser::Path PortChooser::PathOf(int port) const {
    return port >= 1 && port <= kPortCount ? path_[port] : Path::None;
}

int PortChooser::Claim(const char* deviceName, PortError* error) {
    const int port = ComPortNumber(deviceName);
    if (port == 0) {
        if (error) *error = PortError::NoSuchDevice;
        return -1;
    }
    if (handle_[port] >= 0) {  // held: whichever path it took refuses a second claim
        if (error) *error = PortError::Busy;
        return -1;
    }
    if (paths_.named[port].empty()) {
        PortError refusal = PortError::None;
        // A grant can hold for the calling thread only, so other threads ask again through
        // GrantRegisterAccess.
        if (direct_.GrantRegisterAccess(PortBaseAddress(port), &refusal)) {
            path_[port] = Path::Direct;
            // Once access is granted, a failed claim is final and does not fall back to the
            // driver. The stored -1 leaves the port free for another try.
            handle_[port] = direct_.Claim(deviceName, error);
            return handle_[port];
        }
        if (!announced_[port]) {
            announced_[port] = true;
            notice_("Zebborank: no direct access to the serial controller of " +
                    std::string(deviceName) + "; using " + paths_.PathOf(port) +
                    " through the serial driver");
        }
    }
    path_[port] = Path::Driver;
    handle_[port] = driver_.Claim(deviceName, error);
    return handle_[port];
}

bool PortChooser::IsSerialPort(int handle) {
    const int port = PortOfHandle(handle);
    return port != 0 && BackendOf(port).IsSerialPort(handle);
}

void PortChooser::Release(int handle) {
    const int port = PortOfHandle(handle);
    if (port == 0) return;
    BackendOf(port).Release(handle);
    // path_ stays, so register calls keep their route until the next claim.
    handle_[port] = -1;
}

bool PortChooser::GrantRegisterAccess(std::uint16_t base, PortError* error) {
    const int port = PortOfAddress(base);
    if (port == 0) {
        if (error) *error = PortError::NoPermission;
        return false;
    }
    return BackendOf(port).GrantRegisterAccess(base, error);
}

std::uint8_t PortChooser::ReadRegister(std::uint16_t address) {
    const int port = PortOfAddress(address);
    return port == 0 ? 0xFF : BackendOf(port).ReadRegister(address);
}

void PortChooser::WriteRegister(std::uint16_t address, std::uint8_t value) {
    const int port = PortOfAddress(address);
    if (port != 0) BackendOf(port).WriteRegister(address, value);
}

}  // namespace zebbo
