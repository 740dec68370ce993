#pragma once
// Open files for the writers of recordings, reached through a small seam
// (FileSystem) so tests can put a disk that fills up, fails or stalls under
// the code that writes. Every call reports failure with errno kept in
// LastError(); nothing throws.
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace plat {

class File {
public:
    virtual ~File() = default; // closes when still open
    // Writes all n bytes at offset, going on after interruptions and short
    // writes. False when not everything was written (a part may have been).
    virtual bool WriteAt(const void* data, size_t n, int64_t offset) = 0;
    // Writes all n bytes at the end of the file. A file opened with
    // OpenMode::Append appends atomically with other writers of it.
    virtual bool Append(const void* data, size_t n) = 0;
    // Reads up to n bytes at offset; the count read, -1 on error.
    virtual int64_t ReadAt(void* data, size_t n, int64_t offset) = 0;
    virtual bool Truncate(int64_t size) = 0;
    // Data (and the size) on the disk before it returns (fdatasync).
    virtual bool DataSync() = 0;
    // Current size in bytes, -1 on error.
    virtual int64_t Size() = 0;
    // Tells the kernel the written pages will not be read again soon: a
    // recorder writing all day would otherwise push everything else out of
    // the page cache. Best effort.
    virtual void DropCache() = 0;
    // True when the close itself reported no error. Later calls fail.
    virtual bool Close() = 0;
    // The descriptor underneath, -1 when there is none (a test double) or
    // once closed. Only for a reader of the same file that still writes by
    // descriptor.
    virtual int Descriptor() const = 0;
    // errno of the last failed call.
    int LastError() const { return lastError_; }

protected:
    int lastError_ = 0;
};

// Reads a file from offset `from` (its start by default) to its end in
// blocks of at most 64 KB, each handed to `bloc` in order: a file of any
// size is never held whole. False on a read error, or as soon as `bloc`
// answers false.
bool ReadInBlocks(File& f, const std::function<bool(std::string_view)>& bloc, int64_t from = 0);

struct VolumeSpace {
    uint64_t freeBlocks = 0;
    uint64_t totalBlocks = 0;
    // Bytes in a block: the machine's block size, or 1 where the figures
    // are bytes already (a test's volume).
    uint64_t bytesPerBlock = 1;
};

enum class OpenMode {
    // Read only; fails when the file is missing.
    Read,
    // Write only; created, or emptied when it exists.
    CreateTruncate,
    // Read and write an existing file; fails when it is missing.
    ReadWrite,
    // Read and write; created when missing, never emptied.
    ReadWriteCreate,
    // Appends only (every write goes to the end); created when missing,
    // never emptied, never through a symbolic link (errno ELOOP).
    Append,
};

class FileSystem {
public:
    virtual ~FileSystem() = default;
    // nullptr on failure, with errno set.
    virtual std::unique_ptr<File> Open(const std::string& path, OpenMode mode, mode_t permissions = 0644) = 0;
    // The whole content of a file; nullopt when it cannot be read.
    virtual std::optional<std::string> ReadWhole(const std::string& path) = 0;
    // Makes the entries of a folder durable (fsync of the folder): a file
    // or folder just created in it survives a power cut.
    virtual bool SyncFolder(const std::string& path) = 0;
    // Creates a folder and its missing parents; each folder created is made
    // durable in its parent. True when the folder exists afterwards.
    virtual bool MakeTree(const std::string& path, mode_t permissions = 0755) = 0;
    // Free (for an unprivileged writer) and total blocks of the volume that
    // holds path; nullopt when the volume cannot be asked.
    virtual std::optional<VolumeSpace> Space(const std::string& path) = 0;
    // Identity (st_dev) of the volume of what lies at path, a link at the
    // end of path not followed; nullopt when nothing is there.
    virtual std::optional<dev_t> Volume(const std::string& path) = 0;
    // Removes one file; a link is removed itself, never what it points to.
    // A folder is refused (EISDIR), and so is a file this process holds
    // open for writing (EBUSY): a file being written stays whole, as
    // recorders expect of their disks.
    virtual bool RemoveFile(const std::string& path) = 0;
    // Moves one file (or link) to another name of the same volume. Never
    // replaces what is at the target (EEXIST), never copies across volumes
    // (EXDEV), refuses folders (EISDIR) and files held open for writing
    // (EBUSY).
    virtual bool MoveNoReplace(const std::string& from, const std::string& to) = 0;
};

// True when this process holds the file at path open for writing through
// the machine's file system (a link at the end of path is not followed).
bool HeldOpenForWriting(const std::string& path);

// The file system in force (the machine's unless a test installed another).
FileSystem& GetFileSystem();
// Installs a file system; nullptr restores the machine's. Install before
// starting the threads that use it.
void SetFileSystem(FileSystem* fs);

// Wraps a descriptor already opened with mode (the object closes it); for
// files opened another way than by path, e.g. beneath a confined folder.
std::unique_ptr<File> FileFromDescriptor(int fd, OpenMode mode);
// The open(2) flags of mode (close-on-exec included).
int OpenModeFlags(OpenMode mode);

// The machine's file system.
class SystemFileSystem final : public FileSystem {
public:
    std::unique_ptr<File> Open(const std::string& path, OpenMode mode, mode_t permissions = 0644) override;
    std::optional<std::string> ReadWhole(const std::string& path) override;
    bool SyncFolder(const std::string& path) override;
    bool MakeTree(const std::string& path, mode_t permissions = 0755) override;
    std::optional<VolumeSpace> Space(const std::string& path) override;
    std::optional<dev_t> Volume(const std::string& path) override;
    bool RemoveFile(const std::string& path) override;
    bool MoveNoReplace(const std::string& from, const std::string& to) override;
};

} // namespace plat
