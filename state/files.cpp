/*
 * Reads whole files and writes them through system calls, with failures reported as errno values
 * or phrases. ReadSmallFile checks an open file and hands it to ReadFromStart; WriteThenRename
 * builds on WriteDurably, which is WriteAll plus a flush, and ends with SyncFolder.
 */
#include "state/files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "state/seams.h"

namespace zebbo {

// The open must not wait (a pipe without a writer, a modem line without its carrier), hence
// O_NONBLOCK, and never takes a terminal over.
bool ReadSmallFile(const std::string& path, long limit, std::string* bytes, std::string* reason,
                   bool* missing) {
    std::string ignored;
    if (reason == nullptr) reason = &ignored;
    if (missing != nullptr) *missing = false;
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        if (missing != nullptr) *missing = errno == ENOENT;
        *reason = std::strerror(errno);
        return false;
    }
    // The open descriptor is examined and not the path, so the file that passes the checks is the
    // one that is read.
    struct stat info {};
    bool ok = fstat(fd, &info) == 0;
    const std::string tooLarge = "larger than " + std::to_string(limit / 1024) + " KB";
    if (!ok) {
        *reason = std::strerror(errno);
    } else if (!S_ISREG(info.st_mode)) {
        ok = false;
        *reason = "not a plain file";
    } else if (info.st_size > limit) {
        ok = false;
        *reason = tooLarge;
    }
    if (ok) {
        int failure = 0;
        ok = ReadFromStart(fd, limit, bytes, &failure);
        if (!ok) *reason = failure == EFBIG ? tooLarge : std::strerror(failure);
    }
    close(fd);
    return ok;
}

// The length read so far is the next offset, so a short read needs no care of its own. A file of
// exactly limit bytes passes; after a failure bytes keeps what was read, at most one buffer beyond
// the limit.
bool ReadFromStart(int fd, std::int64_t limit, std::string* bytes, int* failure) {
    char buffer[65536];
    bytes->clear();
    for (;;) {
        const ssize_t got = pread(fd, buffer, sizeof buffer, static_cast<off_t>(bytes->size()));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            *failure = errno;
            return false;
        }
        if (got == 0) return true;
        bytes->append(buffer, static_cast<std::size_t>(got));
        if (static_cast<std::int64_t>(bytes->size()) > limit) {
            *failure = EFBIG;
            return false;
        }
    }
}

bool WriteAll(int fd, std::string_view bytes, int* failure) {
    while (!bytes.empty()) {
        const ssize_t written = write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) continue;
        // A write that takes 0 bytes could repeat for ever, so it ends the loop as a full disk.
        if (written <= 0) {
            if (failure != nullptr) *failure = written < 0 ? errno : ENOSPC;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

bool WriteDurably(int fd, std::string_view bytes, int* failure) {
    if (!WriteAll(fd, bytes, failure)) return false;
    if (SyncFile(fd) != 0) {
        if (failure != nullptr) *failure = errno;
        return false;
    }
    return true;
}

// "dir/a" gives "dir". For "/a" the cut would leave nothing, hence the root by name.
std::string FolderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

bool SyncFolder(const std::string& folder) {
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = SyncFile(fd) == 0;
    // close may change errno, which the caller reads after a false.
    const int failure = errno;
    close(fd);
    errno = failure;
    return ok;
}

std::string FollowLinks(std::string path, bool* dangling) {
    if (dangling != nullptr) *dangling = false;
    constexpr int kMaxLinks = 40;  // as the kernel's own limit: beyond it, a loop
    for (int depth = 0; depth < kMaxLinks; ++depth) {
        struct stat info {};
        // Missing at depth 0 means that path itself does not exist; only after a link was followed
        // is it a dangling one.
        if (lstat(path.c_str(), &info) != 0) {
            if (dangling != nullptr) *dangling = depth > 0 && errno == ENOENT;
            return path;
        }
        if (!S_ISLNK(info.st_mode)) return path;
        std::string target(4096, '\0');
        const ssize_t n = readlink(path.c_str(), target.data(), target.size());
        // readlink cuts a long target without an error, so a full buffer may hold part of a path;
        // the link itself is returned then.
        if (n <= 0 || static_cast<std::size_t>(n) >= target.size()) return path;
        target.resize(static_cast<std::size_t>(n));
        // A relative target counts from the link's folder: /a/link pointing to b/c becomes /a/b/c.
        if (target.front() != '/') {
            const std::size_t slash = path.rfind('/');
            if (slash != std::string::npos) target = path.substr(0, slash + 1) + target;
        }
        path = target;
    }
    return path;  // a loop of links: opening it fails, as a plain write would
}

int RenameNoReplace(const std::string& from, const std::string& to) {
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    const int failure = errno;
    if (failure != EINVAL && failure != ENOSYS && failure != EOPNOTSUPP) return failure;
    // A file system without RENAME_NOREPLACE (some FUSE and network ones): look first.
    struct stat info {};
    // lstat and not stat, so that a link with a missing target counts as existing too.
    if (lstat(to.c_str(), &info) == 0) return EEXIST;
    if (errno != ENOENT) return errno;
    return std::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

// rename replaces a link itself and not the file behind it, so a caller that wants to keep the
// link passes the path from FollowLinks. The new file is made in target's folder because rename
// cannot cross file systems.
Replaced WriteThenRename(const std::string& target, std::string_view bytes, const struct stat* old,
                         int* failure) {
    std::string temporary = target + ".XXXXXX";
    const int fd = mkstemp(temporary.data());
    if (fd < 0) {
        *failure = errno;
        return Replaced::NoNewFile;
    }
    // Takes the reason from errno, so errno must still be that of the failed step; it is copied
    // before close and unlink can change it.
    const auto giveUp = [&](Replaced how) {
        *failure = errno;
        close(fd);
        unlink(temporary.c_str());
        return how;
    };
    mode_t mode = 0;
    if (old != nullptr) {
        mode = old->st_mode & 07777;
    } else {
        // umask can be read only by setting it, hence the second call to put it back. A mask of
        // 022 gives 0666 & ~022 = 0644.
        const mode_t mask = umask(0);
        umask(mask);
        mode = 0666 & ~mask;
    }
    if (fchmod(fd, mode) != 0) return giveUp(Replaced::Failed);
    // A file of another owner (a shared folder) keeps its owner, or is not replaced this way.
    if (old != nullptr && (old->st_uid != geteuid() || old->st_gid != getegid()) &&
        fchown(fd, old->st_uid, old->st_gid) != 0)
        return giveUp(Replaced::NoNewFile);
    int wrote = 0;
    if (!WriteDurably(fd, bytes, &wrote)) {
        errno = wrote;
        return giveUp(Replaced::Failed);
    }
    // After a failed close the rename is skipped, and fd is not closed again, as its number may
    // already belong to another file.
    if (close(fd) != 0 || std::rename(temporary.c_str(), target.c_str()) != 0) {
        *failure = errno;
        unlink(temporary.c_str());
        return Replaced::Failed;
    }
    // The result is not used: target has its new text by now, whether or not the folder can be
    // synced.
    SyncFolder(FolderOf(target));
    return Replaced::Written;
}

}  // namespace zebbo
