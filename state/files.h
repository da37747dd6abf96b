// The program's files on disk, in one place: config.txt, the question's settings and the
// scores file read and write through these, so that every flush goes through the SyncFile seam
// (state/seams.h) and a test sees each promise of durability.
//
// Linux only. Every function keeps errno's meaning in what it returns: a failure is an errno
// value (0 for none), a reason is one short phrase in English ("not a plain file").
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace zebbo {

// A small file whole, or false with the reason (and *missing set when there is no such file):
// nothing but a plain file of at most limit bytes is read, and it never waits (a named pipe or
// a terminal is refused at once). reason and missing may be null.
bool ReadSmallFile(const std::string& path, long limit, std::string* bytes,
                   std::string* reason = nullptr, bool* missing = nullptr);

// An open file read whole from its start (its offset stays), at most limit bytes: false with
// the errno value in *failure when a read fails, EFBIG when the file holds more (it may have
// grown while being read).
bool ReadFromStart(int fd, std::int64_t limit, std::string* bytes, int* failure);

// Writes all of bytes at the file's offset, again after an interruption or a short write;
// false with the errno value in *failure (ENOSPC for a write that takes nothing).
bool WriteAll(int fd, std::string_view bytes, int* failure = nullptr);
// WriteAll, then SyncFile: once it returns true the bytes are on the disk.
bool WriteDurably(int fd, std::string_view bytes, int* failure = nullptr);

// The folder that holds path ("." for a bare name).
std::string FolderOf(const std::string& path);
// A new or renamed file's name lasts only once its folder is on the disk too. False with
// errno when the folder cannot be opened or synced (some file systems cannot sync a folder:
// nothing more can be done there).
bool SyncFolder(const std::string& folder);

// Where path's bytes really are: symbolic links are followed to their end, also to a target
// that does not exist yet, so that a save writes through a link and keeps it. *dangling, when
// given, says that path is a link whose end does not exist.
std::string FollowLinks(std::string path, bool* dangling = nullptr);

// Renames from to to unless to exists (EEXIST then): 0 or the errno value.
int RenameNoReplace(const std::string& from, const std::string& to);

// Write-then-rename: bytes go into a new file beside target, which is synced, renamed over
// target, and the folder synced, so that target holds either its old text or the new, never
// a mix. The new file gets old's mode and owner when old is given (target as it is now), the
// user's default mode otherwise.
enum class Replaced {
    Written,
    NoNewFile,  // no file can be made beside target, or given its owner: target untouched
    Failed,     // a write, the flush or the rename failed: target untouched
};
Replaced WriteThenRename(const std::string& target, std::string_view bytes, const struct stat* old,
                         int* failure);

}  // namespace zebbo
