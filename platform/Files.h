#pragma once
// File-system helpers. Paths use "/" as the separator.
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// Bytes free for an unprivileged writer on the volume holding path, as the
// file system in force (GetFileSystem) tells; -1 on error.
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
// Moves a file over another of the same volume in one step: a reader of
// `to` finds the old file or the new one, never none. Folders are refused.
bool MoveOver(const std::string& from, const std::string& to);

// Reads a whole file; nullopt when it cannot be opened.
std::optional<std::string> ReadWholeFile(const std::string& path);

// Steps of a whole-file replacement, for those who must know how far a pass
// got when the process died between two of them.
enum class ReplaceStep { TempCreated, TempWritten, TempFlushed, Renamed };

struct ReplaceOptions {
    mode_t mode = 0644;
    // Name of the temporary file in the target's folder ("" = a unique name).
    // A named one left by an interrupted pass is overwritten.
    std::string tempName;
    std::function<void(ReplaceStep)> onStep;
};

// Hands out the new content piece by piece; answers false to give up.
using FileFiller = std::function<bool(const std::function<bool(std::string_view)>& write)>;

// Replaces a file whole: the data go to a temporary file in the same folder,
// which is flushed to disk and renamed over the target; the folder is then
// flushed so the rename survives a power cut. A reader sees either the old
// or the new content, never a mix or nothing. On failure the target is
// untouched and the temporary file removed.
bool ReplaceFileAtomically(const std::string& path, const FileFiller& fill, const ReplaceOptions& options);
bool ReplaceFileAtomically(const std::string& path, std::string_view data, const ReplaceOptions& options);
bool ReplaceFileAtomically(const std::string& path, std::string_view data, mode_t mode = 0644);

// Appends data to a file (created with mode when missing) in one write on a
// descriptor opened for appending, so records of concurrent writers never
// mix. sizeAfter (when given) receives the file's size after the write, -1
// when unknown. True when every byte was written.
bool AppendToFile(const std::string& path, std::string_view data, int64_t* sizeAfter = nullptr, mode_t mode = 0644);

// A file kept open for appending, for a writer of many small records: each
// Append is one write on a descriptor opened for appending (records of
// concurrent writers never mix), without opening the file for each. When the
// file was removed or replaced since it was opened (a rotation by another
// writer, an operator), the record goes to the file now at the path, created
// with mode when missing. sizeAfter as for AppendToFile.
class AppendFile {
public:
    AppendFile() = default;
    ~AppendFile();
    AppendFile(const AppendFile&) = delete;
    AppendFile& operator=(const AppendFile&) = delete;

    bool Append(const std::string& path, std::string_view data, int64_t* sizeAfter = nullptr, mode_t mode = 0644);
    // The next Append opens the path again.
    void Close();

private:
    int fd_ = -1;
};

// Creates an empty file (or empties an existing one) with mode; a symbolic
// link at path is never followed.
bool CreateEmptyFile(const std::string& path, mode_t mode = 0644);

// Makes sure a regular file exists (created empty when missing) and sets its
// permissions. True when it exists afterwards.
bool EnsureFile(const std::string& path, mode_t mode);

// Takes every right of group and others away from a regular file (its
// owner keeps theirs); a symbolic link at path is never followed. False
// when there is no such file or the change was refused.
bool RestrictToOwner(const std::string& path);

// True when anything (file, folder, link) is at path.
bool PathExists(const std::string& path);
// A folder itself, not a link to one.
bool IsRealFolder(const std::string& path);
// A file, link or anything but a folder, not followed.
bool IsNotFolderNoFollow(const std::string& path);
// A symbolic link itself, whatever it points to (or if it points nowhere).
bool IsLink(const std::string& path);
// Creates one folder (its parent must exist). True when it exists afterwards.
bool MakeFolder(const std::string& path, mode_t mode = 0755);
// Removes an empty folder. True when it was removed.
bool RemoveEmptyFolder(const std::string& path);
// Names in a folder, "." and ".." left out, in the system's order.
std::vector<std::string> FolderEntries(const std::string& path);

// A file opened for reading, closed with the object.
class InputFile {
public:
    InputFile() = default;
    explicit InputFile(const std::string& path) { Open(path); }
    ~InputFile();
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    bool Open(const std::string& path);
    bool IsOpen() const { return fd_ >= 0; }
    // Reads up to n bytes, going on after partial reads: the count read
    // (less than n at the end of the file), -1 on error.
    int64_t Read(void* buf, size_t n);
    bool Seek(int64_t offset);
    // Size of the open file, -1 when unknown.
    int64_t Size() const;
    void Close();

private:
    int fd_ = -1;
};

// Writes all n bytes to a file descriptor, going on after interruptions.
bool WriteAll(int fd, const void* data, size_t n);

// Joins two path pieces with one "/".
std::string JoinPath(const std::string& a, const std::string& b);

} // namespace plat
