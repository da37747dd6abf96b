// The exclusive claim of a serial device file, shared by the two backends that reach a real
// port (direct register access and the kernel's serial driver): the file is opened with
// O_RDWR | O_NOCTTY | O_NONBLOCK, made exclusive with TIOCEXCL and flock(LOCK_EX | LOCK_NB),
// so that a second claim by any program (this one included) fails, and closed again on
// release.
#pragma once

#include <string>

#include "bus/port_backend.h"

namespace zebbo {

// Port number of "COM1".."COM8", 0 for anything else.
int ComPortNumber(const char* name);

// Opens and locks path. Returns the descriptor, or -1 with NoSuchDevice (no such file,
// not a device that opens), NoPermission (EACCES/EPERM/EROFS) or Busy (EBUSY from an
// exclusive tty, or the lock is held) in *error.
int ClaimDeviceFile(const std::string& path, PortError* error);

// Ends the exclusive mode and closes the descriptor.
void ReleaseDeviceFile(int fd);

}  // namespace zebbo
