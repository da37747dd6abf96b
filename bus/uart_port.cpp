#include "bus/uart_port.h"

#include <array>
#include <string>

namespace zebbo {
namespace {

struct PortEntry {
    std::uint16_t base;
    const char* deviceName;
};

// Index 0 is never used: port number 0 is refused before anything is claimed.
constexpr std::array<PortEntry, kPortCount + 1> kPortTable{{
    {0x000, "    "},
    {0x3F8, "COM1"},
    {0x2F8, "COM2"},
    {0x3E8, "COM3"},
    {0x2E8, "COM4"},
    {0x268, "COM5"},
    {0x3E0, "COM6"},
    {0x2E0, "COM7"},
    {0x260, "COM8"},
}};

constexpr int kNoHandle = -1;

std::uint16_t uartBase = 0;
int portHandle = kNoHandle;
PortError lastPortError = PortError::None;

}  // namespace

std::uint16_t PortBaseAddress(int port) {
    return port >= 1 && port <= kPortCount ? kPortTable[port].base : 0;
}

int OpenComPort(std::uint8_t port) {
    if (port >= 1 && port <= kPortCount) uartBase = kPortTable[port].base;
    if (port == 0 || port > kPortCount) {
        lastPortError = PortError::NoSuchDevice;
        return 0;
    }
    PortBackend* backend = CurrentPortBackend();
    if (backend == nullptr) {
        lastPortError = PortError::NoSuchDevice;
        return 0;
    }

    PortError error = PortError::None;
    const int handle = backend->Claim(kPortTable[port].deviceName, &error);
    if (handle < 0) {
        lastPortError = error == PortError::None ? PortError::NoSuchDevice : error;
        return 0;
    }
    if (!backend->IsSerialPort(handle)) {
        backend->Release(handle);
        lastPortError = PortError::NotSerial;
        return 0;
    }
    // A real port refuses register access without the right privilege; never touch the
    // controller then.
    if (!backend->GrantRegisterAccess(uartBase, &error)) {
        backend->Release(handle);
        lastPortError = error == PortError::None ? PortError::NoPermission : error;
        return 0;
    }
    // A claim of another port still held would otherwise be lost for good.
    if (portHandle != kNoHandle) backend->Release(portHandle);
    portHandle = handle;

    WriteIoPort(uartBase + kRegLineControl, kLcrSlotDivisor);
    WriteIoPort(uartBase + kRegDivisorLow, kSlotDivisor);
    WriteIoPort(uartBase + kRegLineControl, kLcrSlot);
    WriteIoPort(uartBase + kRegInterruptEnable, 0x00);  // received characters wait to be polled
    PowerOnAdapter();
    // The divisor's high byte is written by every reset, and a connection test always
    // resets right after the open.
    lastPortError = PortError::None;
    return 1;
}

void CloseComPort() {
    if (portHandle == kNoHandle) return;
    if (PortBackend* backend = CurrentPortBackend()) backend->Release(portHandle);
    portHandle = kNoHandle;
}

std::uint8_t ReadIoPort(std::uint16_t address) {
    PortBackend* backend = CurrentPortBackend();
    // Without a backend nothing answers, as with no controller at the address.
    return backend != nullptr ? backend->ReadRegister(address) : 0xFF;
}

void WriteIoPort(std::uint16_t address, std::uint8_t value) {
    if (PortBackend* backend = CurrentPortBackend()) backend->WriteRegister(address, value);
}

void PowerOnAdapter() {
    WriteIoPort(uartBase + kRegModemControl, kMcrAdapterPower);
}

std::uint16_t UartBase() {
    return uartBase;
}

bool PortClaimed() {
    return portHandle != kNoHandle;
}

PortError LastPortError() {
    return lastPortError;
}

bool GrantBusAccessToThisThread() {
    PortBackend* backend = CurrentPortBackend();
    if (backend == nullptr || uartBase == 0) return false;
    PortError error = PortError::None;
    return backend->GrantRegisterAccess(uartBase, &error);
}

int SelectedPortNumber() {
    for (int port = 1; port <= kPortCount; ++port)
        if (kPortTable[port].base == uartBase) return port;
    return 0;
}

std::string PortLostReason() {
    PortBackend* backend = CurrentPortBackend();
    if (backend == nullptr || portHandle == kNoHandle) return {};
    return backend->LostReason(portHandle);
}

std::string SelectedPortDevice() {
    const int port = SelectedPortNumber();
    PortBackend* backend = CurrentPortBackend();
    if (port == 0) return {};
    if (backend == nullptr) return kPortTable[port].deviceName;
    return backend->DevicePath(kPortTable[port].deviceName);
}

void ResetPortState() {
    CloseComPort();
    uartBase = 0;
    lastPortError = PortError::None;
}

}  // namespace zebbo
