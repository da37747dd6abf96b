#include "bus/device_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zebbo {
namespace {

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

int ComPortNumber(const char* name) {
    if (name == nullptr || std::strncmp(name, "COM", 3) != 0) return 0;
    if (name[3] < '1' || name[3] > '8' || name[4] != '\0') return 0;
    return name[3] - '0';
}

int ClaimDeviceFile(const std::string& path, PortError* error) {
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
    SetError(error, PortError::None);
    return fd;
}

void ReleaseDeviceFile(int fd) {
    (void)ioctl(fd, TIOCNXCL);
    close(fd);
}

}  // namespace zebbo
