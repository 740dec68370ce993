#include "File.h"

#include "Files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace plat {

namespace {

class SystemFile final : public File {
public:
    SystemFile(int fd, bool append) : fd_(fd), append_(append) {}
    ~SystemFile() override { Close(); }

    bool WriteAt(const void* data, size_t n, int64_t offset) override {
        if (!Ouvert()) return false;
        const char* p = static_cast<const char*>(data);
        while (n > 0) {
            const ssize_t k = ::pwrite(fd_, p, n, static_cast<off_t>(offset));
            if (k < 0 && errno == EINTR) continue;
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

    void DropCache() override {
        if (fd_ >= 0) ::posix_fadvise(fd_, 0, 0, POSIX_FADV_DONTNEED);
    }

    bool Close() override {
        if (fd_ < 0) return Echec(EBADF);
        const int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0 || Echec(errno);
    }

    int Descriptor() const override { return fd_; }

private:
    bool Ouvert() { return fd_ >= 0 || Echec(EBADF); }
    bool Echec(int e) {
        lastError_ = e;
        errno = e;
        return false;
    }

    int fd_;
    const bool append_;
};

SystemFileSystem& Machine() {
    static SystemFileSystem fs;
    return fs;
}

std::atomic<FileSystem*> installe{nullptr};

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

void SetFileSystem(FileSystem* fs) { installe.store(fs, std::memory_order_release); }

std::unique_ptr<File> SystemFileSystem::Open(const std::string& path, OpenMode mode, mode_t permissions) {
    int flags = O_CLOEXEC;
    switch (mode) {
    case OpenMode::Read: flags |= O_RDONLY; break;
    case OpenMode::CreateTruncate: flags |= O_WRONLY | O_CREAT | O_TRUNC; break;
    case OpenMode::ReadWrite: flags |= O_RDWR; break;
    case OpenMode::ReadWriteCreate: flags |= O_RDWR | O_CREAT; break;
    case OpenMode::Append: flags |= O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW; break;
    }
    int fd;
    do {
        fd = ::open(path.c_str(), flags, permissions);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return nullptr;
    return std::make_unique<SystemFile>(fd, mode == OpenMode::Append);
}

std::optional<std::string> SystemFileSystem::ReadWhole(const std::string& path) { return ReadWholeFile(path); }

bool SystemFileSystem::SyncFolder(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

bool SystemFileSystem::MakeTree(const std::string& path, mode_t permissions) {
    if (path.empty()) return false;
    if (FolderExists(path)) return true;
    const std::string parent = Parent(path);
    if (parent != path && !FolderExists(parent) && !MakeTree(parent, permissions)) return false;
    if (::mkdir(path.c_str(), permissions) != 0) return errno == EEXIST && FolderExists(path);
    // The new entry is on the disk only once its parent folder is.
    SyncFolder(parent);
    return true;
}

} // namespace plat
