/*
 * Reads and writes files through descriptors, and works on paths for the file system in force.
 * SystemFile wraps one descriptor and repeats partial transfers until done. Those opened for
 * writing enter their device and inode in a process-wide set, and leave it on Close(). RemoveFile
 * and MoveNoReplace consult that set through FichierLibre before touching a name. GetFileSystem()
 * answers the installed file system, or the machine's own when none is installed.
 */
#include "File.h"

#include "Files.h"
#include "Mutex.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <set>
#include <vector>
#include <utility>

namespace plat {

namespace {

// Files this process holds open for writing, by identity: removing or
// moving one of them is refused, so a minute being written is never
// dropped from under its writer.
using IdentiteFichier = std::pair<dev_t, ino_t>;
plat::Mutex ouvertsMutex;
// A multiset, because one file may be open for writing several times: with two writers it holds
// two equal entries, and the file stays held until both have closed.
std::multiset<IdentiteFichier> ouvertsEnEcriture GUARDED_BY(ouvertsMutex);

void Retient(const IdentiteFichier& id) {
    plat::MutexLock lk(ouvertsMutex);
    ouvertsEnEcriture.insert(id);
}

void Relache(const IdentiteFichier& id) {
    plat::MutexLock lk(ouvertsMutex);
    const auto it = ouvertsEnEcriture.find(id);
    // Erasing by iterator takes away one entry; erasing by value would also drop those of the
    // other writers.
    if (it != ouvertsEnEcriture.end()) ouvertsEnEcriture.erase(it);
}

bool EstRetenu(const struct stat& st) {
    plat::MutexLock lk(ouvertsMutex);
    return ouvertsEnEcriture.count({st.st_dev, st.st_ino}) > 0;
}

class SystemFile final : public File {
public:
    SystemFile(int fd, bool append, bool ecriture) : fd_(fd), append_(append) {
        struct stat st {};
        // The identity comes from the descriptor, not from a path, so it stays right when the file
        // is renamed.
        if (ecriture && ::fstat(fd, &st) == 0) {
            retenu_ = {st.st_dev, st.st_ino};
            Retient(retenu_);
            estRetenu_ = true;
        }
    }
    ~SystemFile() override { Close(); }

    // pwrite may take only part of the data: with 100 bytes asked and 60 written, p and offset
    // move on by 60 and the loop asks for the other 40. On failure, what was already written stays
    // in the file.
    bool WriteAt(const void* data, size_t n, int64_t offset) override {
        if (!Ouvert()) return false;
        const char* p = static_cast<const char*>(data);
        while (n > 0) {
            const ssize_t k = ::pwrite(fd_, p, n, static_cast<off_t>(offset));
            if (k < 0 && errno == EINTR) continue;
            // A write of 0 bytes leaves errno unset and would loop for ever, so it counts as EIO.
            if (k <= 0) return Echec(k == 0 ? EIO : errno);
            p += k;
            n -= static_cast<size_t>(k);
            offset += k;
        }
        return true;
    }

    bool Append(const void* data, size_t n) override {
        if (!Ouvert()) return false;
        // Without O_APPEND the end is looked up once; the writes then go on
        // from the descriptor's own position.
        if (!append_ && ::lseek(fd_, 0, SEEK_END) < 0) return Echec(errno);
        const char* p = static_cast<const char*>(data);
        while (n > 0) {
            const ssize_t k = ::write(fd_, p, n);
            if (k < 0 && errno == EINTR) continue;
            if (k <= 0) return Echec(k == 0 ? EIO : errno);
            p += k;
            n -= static_cast<size_t>(k);
        }
        return true;
    }

    // Answers fewer than n bytes only at the end of the file: from offset 120 of a 150-byte file,
    // asking for 100 gives 30, then 0 ends the loop. An error answers -1 even when earlier bytes
    // were read.
    int64_t ReadAt(void* data, size_t n, int64_t offset) override {
        if (!Ouvert()) return -1;
        size_t lu = 0;
        while (lu < n) {
            const ssize_t k = ::pread(fd_, static_cast<char*>(data) + lu, n - lu, static_cast<off_t>(offset + lu));
            if (k < 0 && errno == EINTR) continue;
            if (k < 0) {
                Echec(errno);
                return -1;
            }
            if (k == 0) break;
            lu += static_cast<size_t>(k);
        }
        return static_cast<int64_t>(lu);
    }

    bool Truncate(int64_t size) override {
        if (!Ouvert()) return false;
        // Echec records the error and answers false, which becomes the result.
        return ::ftruncate(fd_, static_cast<off_t>(size)) == 0 || Echec(errno);
    }

    bool DataSync() override {
        if (!Ouvert()) return false;
        return ::fdatasync(fd_) == 0 || Echec(errno);
    }

    int64_t Size() override {
        if (!Ouvert()) return -1;
        struct stat st {};
        if (::fstat(fd_, &st) != 0) {
            Echec(errno);
            return -1;
        }
        return static_cast<int64_t>(st.st_size);
    }

    // The kernel drops only pages already on the disk, so data not yet written out stay cached
    // until a sync.
    void DropCache() override {
        if (fd_ >= 0) ::posix_fadvise(fd_, 0, 0, POSIX_FADV_DONTNEED);
    }

    bool Close() override {
        if (fd_ < 0) return Echec(EBADF);
        const int fd = fd_;
        // Forgotten before the close, so a second Close() fails with EBADF and cannot close a
        // number the system has since given to another file.
        fd_ = -1;
        if (estRetenu_) Relache(retenu_);
        estRetenu_ = false;
        // Not repeated on EINTR: Linux has already freed the descriptor by then.
        return ::close(fd) == 0 || Echec(errno);
    }

    int Descriptor() const override { return fd_; }

private:
    bool Ouvert() { return fd_ >= 0 || Echec(EBADF); }
    // Always answers false, so a failing method can record the error and return in one expression.
    bool Echec(int e) {
        lastError_ = e;
        errno = e;
        return false;
    }

    int fd_;
    const bool append_;
    // Meaningful only while estRetenu_ is true.
    IdentiteFichier retenu_{};
    bool estRetenu_ = false;
};

SystemFileSystem& Machine() {
    static SystemFileSystem fs;
    return fs;
}

std::atomic<FileSystem*> installe{nullptr};

// "/a/b" gives "/a", "/a" gives "/" and "a" gives ".". "/" and "." are their own parents, which
// MakeTree relies on to stop climbing.
std::string Parent(const std::string& path) {
    const size_t p = path.find_last_of('/');
    if (p == std::string::npos) return ".";
    if (p == 0) return "/";
    return path.substr(0, p);
}

} // namespace

FileSystem& GetFileSystem() {
    FileSystem* fs = installe.load(std::memory_order_acquire);
    return fs ? *fs : Machine();
}

// Only the pointer is kept: the caller still owns fs and must keep it alive while it is installed.
// Null brings back the machine's own. The release store pairs with the acquire load in
// GetFileSystem(), so other threads see the object fully built.
void SetFileSystem(FileSystem* fs) { installe.store(fs, std::memory_order_release); }

int OpenModeFlags(OpenMode mode) {
    int flags = O_CLOEXEC;
    switch (mode) {
    case OpenMode::Read: flags |= O_RDONLY; break;
    // Read and ReadWrite lack O_CREAT and so need an existing file.
    case OpenMode::CreateTruncate: flags |= O_WRONLY | O_CREAT | O_TRUNC; break;
    case OpenMode::ReadWrite: flags |= O_RDWR; break;
    case OpenMode::ReadWriteCreate: flags |= O_RDWR | O_CREAT; break;
    case OpenMode::Append: flags |= O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW; break;
    }
    return flags;
}

std::unique_ptr<File> SystemFileSystem::Open(const std::string& path, OpenMode mode, mode_t permissions) {
    const int flags = OpenModeFlags(mode);
    int fd;
    do {
        fd = ::open(path.c_str(), flags, permissions);
    } while (fd < 0 && errno == EINTR);
    return FileFromDescriptor(fd, mode);
}

// A file of 150,000 bytes arrives as blocks of 65,536, 65,536 and 18,928; the next read gives 0
// and ends it with true. False means either a read error or that bloc asked to stop. The view is
// good only during the call, since the next block overwrites the buffer.
bool ReadInBlocks(File& f, const std::function<bool(std::string_view)>& bloc, int64_t from) {
    std::vector<char> tampon(size_t{1} << 16);
    for (int64_t pos = from;;) {
        const int64_t lu = f.ReadAt(tampon.data(), tampon.size(), pos);
        if (lu < 0) return false;
        if (lu == 0) return true;
        if (!bloc(std::string_view(tampon.data(), static_cast<size_t>(lu)))) return false;
        pos += lu;
    }
}

// Takes ownership of fd. mode must be the one fd was opened with: it decides whether Append()
// seeks the end itself and whether the file is entered as held for writing.
std::unique_ptr<File> FileFromDescriptor(int fd, OpenMode mode) {
    if (fd < 0) return nullptr;
    return std::make_unique<SystemFile>(fd, mode == OpenMode::Append, mode != OpenMode::Read);
}

std::optional<std::string> SystemFileSystem::ReadWhole(const std::string& path) { return ReadWholeFile(path); }

bool SystemFileSystem::SyncFolder(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    // Syncing the folder puts its entries on the disk, that is, names just created, moved or
    // removed in it.
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

bool SystemFileSystem::MakeTree(const std::string& path, mode_t permissions) {
    if (path.empty()) return false;
    if (FolderExists(path)) return true;
    const std::string parent = Parent(path);
    // Missing parents are made first: for "/a/b/c" with only "/a" present, the inner call makes
    // "/a/b", then this one makes "c".
    if (parent != path && !FolderExists(parent) && !MakeTree(parent, permissions)) return false;
    // Another process or thread may have made the folder since the check; that counts as success,
    // but a file of that name does not.
    if (::mkdir(path.c_str(), permissions) != 0) return errno == EEXIST && FolderExists(path);
    // The new entry is on the disk only once its parent folder is.
    SyncFolder(parent);
    return true;
}

bool HeldOpenForWriting(const std::string& path) {
    struct stat st {};
    // lstat looks at the name itself, so a link to a held file does not count as held.
    return ::lstat(path.c_str(), &st) == 0 && EstRetenu(st);
}

std::optional<VolumeSpace> SystemFileSystem::Space(const std::string& path) {
    struct statvfs v {};
    if (::statvfs(path.c_str(), &v) != 0) return std::nullopt;
    // Both counts are in units of f_frsize bytes; f_bavail leaves out the blocks reserved for the
    // superuser.
    return VolumeSpace{static_cast<uint64_t>(v.f_bavail), static_cast<uint64_t>(v.f_blocks),
                       static_cast<uint64_t>(v.f_frsize)};
}

std::optional<dev_t> SystemFileSystem::Volume(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
    return st.st_dev;
}

namespace {

// What may be removed or moved as a file: anything but a folder, not held
// open for writing. errno says why not.
bool FichierLibre(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return false;
    if (S_ISDIR(st.st_mode)) {
        errno = EISDIR;
        return false;
    }
    if (EstRetenu(st)) {
        errno = EBUSY;
        return false;
    }
    return true;
}

} // namespace

bool SystemFileSystem::RemoveFile(const std::string& path) {
    return FichierLibre(path) && ::unlink(path.c_str()) == 0;
}

bool SystemFileSystem::MoveNoReplace(const std::string& from, const std::string& to) {
    // Only the source needs the check, since an existing target is refused by the move itself.
    if (!FichierLibre(from)) return false;
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS) return false;
    // A file system without the no-replace rename: a hard link fails when
    // the target exists, and never follows a link.
    if (::link(from.c_str(), to.c_str()) != 0) return false;
    if (::unlink(from.c_str()) == 0) return true;
    // The source name could not be removed, so the new link is taken back and the first error is
    // the one reported.
    const int e = errno;
    ::unlink(to.c_str());
    errno = e;
    return false;
}

} // namespace plat
