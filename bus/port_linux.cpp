#include "bus/port_linux.h"

#include <termios.h>

#include <array>

#include "bus/device_file.h"
#include "bus/uart_registers.h"

#if defined(__x86_64__) || defined(__i386__)
#include <sys/io.h>
#define ZEBBO_HAVE_PORT_IO 1
#else
#define ZEBBO_HAVE_PORT_IO 0
#endif

namespace zebbo {
namespace {

// The controllers this thread may reach: ioperm's grant is a property of the thread, so the
// record of it is too. A handful of entries covers every real use (one port at a time).
struct ThreadGrants {
    std::array<std::uint16_t, 8> bases{};
    int count = 0;

    bool Covers(std::uint16_t address) const {
        for (int i = 0; i < count; ++i)
            if (address >= bases[i] && address - bases[i] < kRegisterCount) return true;
        return false;
    }
    void Add(std::uint16_t base) {
        for (int i = 0; i < count; ++i)
            if (bases[i] == base) return;
        if (count < static_cast<int>(bases.size())) bases[count++] = base;
    }
};

thread_local ThreadGrants grants;

void SetError(PortError* out, PortError e) {
    if (out) *out = e;
}

}  // namespace

LinuxPortBackend::LinuxPortBackend(std::string devicePrefix) : prefix_(std::move(devicePrefix)) {}

LinuxPortBackend::~LinuxPortBackend() {
    std::lock_guard lock(mutex_);
    for (int fd : claims_) ReleaseDeviceFile(fd);
}

std::string LinuxPortBackend::DevicePath(const char* deviceName) const {
    const int n = ComPortNumber(deviceName);
    if (n == 0) return {};
    return prefix_ + std::to_string(n - 1);
}

bool LinuxPortBackend::ThreadMayAccess(std::uint16_t address) {
    return grants.Covers(address);
}

std::uint8_t LinuxPortBackend::ReadRegister(std::uint16_t address) {
#if ZEBBO_HAVE_PORT_IO
    if (grants.Covers(address)) {
        if (address % kRegisterCount == kRegLineStatus)
            SleepWhileCharacterOnLine(static_cast<std::uint16_t>(address - kRegLineStatus));
        return inb(address);
    }
#endif
    (void)address;
    return 0xFF;
}

void LinuxPortBackend::WriteRegister(std::uint16_t address, std::uint8_t value) {
#if ZEBBO_HAVE_PORT_IO
    if (grants.Covers(address)) {
        NoteWrite(address, value);
        outb(value, address);
    }
#endif
    (void)address;
    (void)value;
}

// The controllers' bases are multiples of eight, so the offset is the address's low bits.
void LinuxPortBackend::NoteWrite(std::uint16_t address, std::uint8_t value) {
    const auto base = static_cast<std::uint16_t>(address - address % kRegisterCount);
    const auto now = SteadyClock::now();
    std::lock_guard lock(timingMutex_);
    std::size_t i = 0;
    while (i < timedBases_.size() && timedBases_[i] != base && timedBases_[i] != 0) ++i;
    if (i == timedBases_.size()) return;  // more controllers than any use reaches: no timing
    timedBases_[i] = base;
    timers_[i].Write(address % kRegisterCount, value, now);
}

void LinuxPortBackend::SleepWhileCharacterOnLine(std::uint16_t base) {
    std::optional<SteadyClock::time_point> aim;
    {
        std::lock_guard lock(timingMutex_);
        for (std::size_t i = 0; i < timedBases_.size() && timedBases_[i] != 0; ++i)
            if (timedBases_[i] == base)
                aim = timers_[i].SleepBeforeStatusRead(SteadyClock::now(), margin_);
    }
    if (!aim) return;
    SleepUntil(*aim);
    margin_.Record(*aim, SteadyClock::now());
}

int LinuxPortBackend::Claim(const char* deviceName, PortError* error) {
    const std::string path = DevicePath(deviceName);
    if (path.empty()) {
        SetError(error, PortError::NoSuchDevice);
        return -1;
    }
    const int fd = ClaimDeviceFile(path, error);
    if (fd < 0) return -1;
    // The adapter draws its power from DTR and RTS. With HUPCL set, the last close of the
    // device drops both, so every release would switch the adapter off; the port must stay
    // as the program left it. A device that is no tty refuses this, and the serial check
    // then fails.
    termios settings{};
    if (tcgetattr(fd, &settings) == 0 && (settings.c_cflag & HUPCL) != 0) {
        settings.c_cflag &= ~static_cast<tcflag_t>(HUPCL);
        (void)tcsetattr(fd, TCSANOW, &settings);
    }
    std::lock_guard lock(mutex_);
    claims_.insert(fd);
    return fd;
}

bool LinuxPortBackend::IsSerialPort(int handle) {
    std::lock_guard lock(mutex_);
    if (!claims_.count(handle)) return false;
    termios settings{};
    return tcgetattr(handle, &settings) == 0;
}

void LinuxPortBackend::Release(int handle) {
    std::lock_guard lock(mutex_);
    if (claims_.erase(handle) == 0) return;
    ReleaseDeviceFile(handle);
}

bool LinuxPortBackend::GrantRegisterAccess(std::uint16_t base, PortError* error) {
#if ZEBBO_HAVE_PORT_IO
    if (ioperm(base, kRegisterCount, 1) == 0) {
        grants.Add(base);
        SetError(error, PortError::None);
        return true;
    }
#endif
    (void)base;
    SetError(error, PortError::NoPermission);
    return false;
}

}  // namespace zebbo
