#include "bus/port_linux.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <sys/io.h>
#define ZEBBO_HAVE_PORT_IO 1
#else
#define ZEBBO_HAVE_PORT_IO 0
#endif

namespace zebbo {
namespace {

constexpr std::uint16_t kRegisterCount = 8;
constexpr std::uint16_t kLineStatusOffset = 5;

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

// Port number of "COM1".."COM8", 0 for anything else.
int PortNumber(const char* name) {
    if (name == nullptr || std::strncmp(name, "COM", 3) != 0) return 0;
    if (name[3] < '1' || name[3] > '8' || name[4] != '\0') return 0;
    return name[3] - '0';
}

PortError OpenError(int err) {
    switch (err) {
        case EACCES:
        case EPERM:
        case EROFS:
            return PortError::NoPermission;
        case EBUSY:
            return PortError::Busy;
        default:  // ENOENT, ENXIO, ENODEV, ENOTDIR, EISDIR, ...
            return PortError::NoSuchDevice;
    }
}

void SetError(PortError* out, PortError e) {
    if (out) *out = e;
}

}  // namespace

LinuxPortBackend::LinuxPortBackend(std::string devicePrefix) : prefix_(std::move(devicePrefix)) {}

LinuxPortBackend::~LinuxPortBackend() {
    std::lock_guard lock(mutex_);
    for (int fd : claims_) {
        (void)ioctl(fd, TIOCNXCL);
        close(fd);
    }
}

std::string LinuxPortBackend::DevicePath(const char* deviceName) const {
    const int n = PortNumber(deviceName);
    if (n == 0) return {};
    return prefix_ + std::to_string(n - 1);
}

bool LinuxPortBackend::ThreadMayAccess(std::uint16_t address) {
    return grants.Covers(address);
}

std::uint8_t LinuxPortBackend::ReadRegister(std::uint16_t address) {
#if ZEBBO_HAVE_PORT_IO
    if (grants.Covers(address)) {
        if (address % kRegisterCount == kLineStatusOffset)
            SleepWhileCharacterOnLine(static_cast<std::uint16_t>(address - kLineStatusOffset));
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
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        SetError(error, OpenError(errno));
        return -1;
    }
    // Exclusive mode refuses further opens of the tty to everyone without CAP_SYS_ADMIN; a
    // device that is no tty refuses the request itself, and the serial check then fails.
    const bool exclusive = ioctl(fd, TIOCEXCL) == 0;
    // The lock also keeps out this program's own second claim and privileged programs.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        if (exclusive) (void)ioctl(fd, TIOCNXCL);
        close(fd);
        SetError(error, err == EWOULDBLOCK ? PortError::Busy : OpenError(err));
        return -1;
    }
    std::lock_guard lock(mutex_);
    claims_.insert(fd);
    SetError(error, PortError::None);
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
    (void)ioctl(handle, TIOCNXCL);
    close(handle);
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
