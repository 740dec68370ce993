#pragma once
// File-system helpers. Paths use "/" as the separator.
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace plat {

// Folder of the running executable, without a trailing "/".
std::string ExecutableFolder();

// Creates a folder and all its missing parents (mode 0755 unless given).
// True when the folder exists afterwards.
bool MakeTree(const std::string& path, mode_t mode = 0755);

bool FileExists(const std::string& path);
bool FolderExists(const std::string& path);
// Size in bytes, or -1 when the file is missing.
int64_t FileSize(const std::string& path);

// Bytes free for an unprivileged writer on the volume holding path; -1 on error.
int64_t FreeSpace(const std::string& path);
// Total size of that volume in bytes; -1 on error.
int64_t VolumeSize(const std::string& path);
// Identity of the volume holding path (two paths on one volume answer the same).
std::optional<dev_t> VolumeId(const std::string& path);

// Removes one file; a symbolic link is removed itself, never what it points
// to. True when nothing is left at path.
bool DeleteNoFollow(const std::string& path);
// Removes a folder tree without ever following a symbolic link out of it.
bool RemoveTree(const std::string& path);

// Reads a whole file; nullopt when it cannot be opened.
std::optional<std::string> ReadWholeFile(const std::string& path);

// Replaces a file whole: the data go to a temporary file beside it, are
// flushed, and the temporary file is renamed over the target, so a reader
// sees either the old or the new content, never a mix or nothing.
bool ReplaceFileAtomically(const std::string& path, std::string_view data, mode_t mode = 0644);

// Writes all n bytes to a file descriptor, going on after interruptions.
bool WriteAll(int fd, const void* data, size_t n);

// Joins two path pieces with one "/".
std::string JoinPath(const std::string& a, const std::string& b);

} // namespace plat
