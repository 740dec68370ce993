/*
 * Wraps POSIX file calls into small helpers that answer with a bool, -1 or an empty optional
 * instead of throwing. Most work on a path for a single call, while AppendFile and InputFile keep
 * a descriptor between calls and close it in their destructors. WriteAll carries the bytes for
 * both appending routes and for whole-file replacement, which also relies on FolderOf, JoinPath
 * and SyncFolder. Free and total space come from the installed FileSystem, the rest from the
 * system directly. Whether a symbolic link is followed differs per helper: stat follows it, while
 * lstat and O_NOFOLLOW do not.
 */
#include "Files.h"

#include "File.h"

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

namespace plat {

std::string ExecutableFolder() {
    char buf[PATH_MAX];
    // readlink adds no terminating zero, so one byte of the buffer is held back for it.
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return ".";
    buf[n] = 0;
    std::string p(buf);
    auto slash = p.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return p.substr(0, slash);
}

bool FolderExists(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool FileExists(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

int64_t FileSize(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return -1;
    return static_cast<int64_t>(st.st_size);
}

// Each pass takes a longer prefix of path and creates it if missing. For "/a/b" the prefixes are
// "" (skipped), "/a" and "/a/b"; then pos is 5, past the size of 4, and the loop ends.
bool MakeTree(const std::string& path, mode_t mode) {
    if (path.empty()) return false;
    if (FolderExists(path)) return true;
    std::string cur;
    size_t pos = 0;
    while (pos <= path.size()) {
        size_t next = path.find('/', pos);
        if (next == std::string::npos) next = path.size();
        cur = path.substr(0, next);
        if (!cur.empty() && !FolderExists(cur)) {
            // EEXIST is tolerated because another process may create the same folder between the
            // check and mkdir. If a plain file is in the way instead, the final FolderExists
            // answers false.
            if (mkdir(cur.c_str(), mode) != 0 && errno != EEXIST) return false;
        }
        pos = next + 1;
    }
    return FolderExists(path);
}

int64_t FreeSpace(const std::string& path) {
    // Through the file system in force, so a test can play a volume that fills up.
    const auto v = GetFileSystem().Space(path);
    if (!v) return -1;
    // The product is bytes in both cases: 1000 blocks of 4096 give 4096000, and a volume already
    // counted in bytes has a block size of 1.
    return static_cast<int64_t>(v->freeBlocks * v->bytesPerBlock);
}

int64_t VolumeSize(const std::string& path) {
    // Through the file system in force too: a test's volume has the size it
    // is given.
    const auto v = GetFileSystem().Space(path);
    if (!v) return -1;
    return static_cast<int64_t>(v->totalBlocks * v->bytesPerBlock);
}

// stat follows a link at the end of path, so the answer is the volume of the link's target, unlike
// FileSystem::Volume.
std::optional<dev_t> VolumeId(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return std::nullopt;
    return st.st_dev;
}

bool DeleteNoFollow(const std::string& path) {
    struct stat st {};
    // A path that is already missing counts as success, here and again after unlink, where another
    // process may have removed it in between.
    if (lstat(path.c_str(), &st) != 0) return errno == ENOENT;
    if (S_ISDIR(st.st_mode)) return false;
    // unlink() acts on the link itself when path names a symbolic link.
    return unlink(path.c_str()) == 0 || errno == ENOENT;
}

bool MoveOver(const std::string& from, const std::string& to) {
    struct stat st {};
    // rename would also accept a folder, so the source is checked first. lstat makes a symbolic
    // link count as a link, and the link itself is moved.
    if (lstat(from.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return false;
    return rename(from.c_str(), to.c_str()) == 0;
}

namespace {
// Called by nftw for each entry. FTW_DP marks a folder whose contents were already visited, so
// rmdir finds it empty; a nonzero answer stops the walk and leaves the remaining entries in place.
int RemoveEntry(const char* p, const struct stat*, int flag, struct FTW*) {
    if (flag == FTW_DP) return rmdir(p) == 0 ? 0 : -1;
    return unlink(p) == 0 ? 0 : -1;
}
} // namespace

bool RemoveTree(const std::string& path) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) return errno == ENOENT;
    if (!S_ISDIR(st.st_mode)) return DeleteNoFollow(path);
    // FTW_PHYS: links are reported as links and removed, never entered.
    return nftw(path.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS | FTW_MOUNT) == 0;
}

std::optional<std::string> ReadWholeFile(const std::string& path) {
    FILE* f = fopen(path.c_str(), "rbe");
    if (!f) return std::nullopt;
    std::string out;
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    fclose(f);
    return out;
}

// write may take only part of the data: if 4 of 10 bytes are accepted, the next round starts 4
// bytes further with 6 left. A result of 0 counts as failure so the loop cannot spin forever, and
// n of 0 succeeds without writing.
bool WriteAll(int fd, const void* data, size_t n) {
    const char* p = static_cast<const char*>(data);
    while (n > 0) {
        ssize_t w = write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

namespace {

// Gives a folder that can always be opened: "x" yields "." and "/x" yields "/", where cutting at
// the slash would leave an empty string.
std::string FolderOf(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

void SyncFolder(const std::string& folder) {
    int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);
    close(fd);
}

} // namespace

// The order carries the guarantee: content is written and flushed before the rename, so the target
// name never points at data not yet on disk, and the folder is flushed last. The first failure
// clears ok, which skips the remaining work but still closes the descriptor and removes the
// temporary file.
bool ReplaceFileAtomically(const std::string& path, const FileFiller& fill, const ReplaceOptions& options) {
    const std::string folder = FolderOf(path);
    std::string tmp;
    int fd = -1;
    if (options.tempName.empty()) {
        // A short temporary name beside the target: the target's own name
        // may already be near the longest a folder entry can have.
        tmp = JoinPath(folder, ".remplace.XXXXXX");
        // mkostemp overwrites the X characters in place, so tmp afterwards holds the real name
        // needed by rename and unlink.
        fd = mkostemp(tmp.data(), O_CLOEXEC);
    } else {
        tmp = JoinPath(folder, options.tempName);
        fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, options.mode);
    }
    if (fd < 0) return false;
    auto step = [&](ReplaceStep s) {
        if (options.onStep) options.onStep(s);
    };
    // Sets the exact mode: mkostemp creates files as 0600, the umask trims the mode given to open,
    // and a leftover named file keeps its old one.
    bool ok = fchmod(fd, options.mode) == 0;
    step(ReplaceStep::TempCreated);
    if (ok && fill) ok = fill([fd](std::string_view piece) { return WriteAll(fd, piece.data(), piece.size()); });
    step(ReplaceStep::TempWritten);
    if (ok) ok = fdatasync(fd) == 0;
    if (close(fd) != 0) ok = false;
    if (ok) step(ReplaceStep::TempFlushed);
    if (ok) ok = rename(tmp.c_str(), path.c_str()) == 0;
    if (!ok) {
        unlink(tmp.c_str());
        return false;
    }
    SyncFolder(folder);
    step(ReplaceStep::Renamed);
    return true;
}

// Wraps the data in a filler that hands it over as a single piece.
bool ReplaceFileAtomically(const std::string& path, std::string_view data, const ReplaceOptions& options) {
    return ReplaceFileAtomically(
        path, [data](const std::function<bool(std::string_view)>& write) { return write(data); }, options);
}

bool ReplaceFileAtomically(const std::string& path, std::string_view data, mode_t mode) {
    ReplaceOptions options;
    options.mode = mode;
    return ReplaceFileAtomically(path, data, options);
}

bool AppendToFile(const std::string& path, std::string_view data, int64_t* sizeAfter, mode_t mode) {
    if (sizeAfter) *sizeAfter = -1;
    int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, mode);
    if (fd < 0) return false;
    const bool ok = WriteAll(fd, data.data(), data.size());
    struct stat st {};
    // The size is read from the same descriptor after the write, so it may include records that
    // other writers added meanwhile. It is filled in even when the write failed.
    if (sizeAfter && fstat(fd, &st) == 0) *sizeAfter = static_cast<int64_t>(st.st_size);
    close(fd);
    return ok;
}

AppendFile::~AppendFile() { Close(); }

void AppendFile::Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
}

// The path is opened only when no descriptor is held, so a caller switching to another path must
// call Close first.
bool AppendFile::Append(const std::string& path, std::string_view data, int64_t* sizeAfter, mode_t mode) {
    if (sizeAfter) *sizeAfter = -1;
    // Twice at most: a record that went to a file no longer linked is
    // written again to the one now at the path.
    for (int attempt = 0; attempt < 2; ++attempt) {
        // Not through a link planted at the path: records go only into a
        // file of their own folder.
        if (fd_ < 0) fd_ = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, mode);
        if (fd_ < 0) return false;
        const bool ok = WriteAll(fd_, data.data(), data.size());
        struct stat st {};
        // Without the link count there is no telling whether the file is still in place, so the
        // descriptor is dropped and the write's own result returned, with sizeAfter left at -1.
        if (fstat(fd_, &st) != 0) {
            Close();
            return ok;
        }
        // A link count of 0 means the open file has lost its last name, so the record would vanish
        // with the descriptor. Closing makes the next round open the path afresh.
        if (st.st_nlink > 0) {
            if (sizeAfter) *sizeAfter = static_cast<int64_t>(st.st_size);
            return ok;
        }
        Close();
    }
    return false;
}

bool CreateEmptyFile(const std::string& path, mode_t mode) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd < 0) return false;
    close(fd);
    return true;
}

bool EnsureFile(const std::string& path, mode_t mode) {
    int fd = open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, mode);
    if (fd < 0) return false;
    // open applies mode only to a file it creates, and trimmed by the umask, so it is set again
    // here.
    fchmod(fd, mode);
    close(fd);
    return true;
}

// Check and change go through one descriptor, so both concern the same file even if the path is
// replaced meanwhile. O_NONBLOCK keeps the open from waiting on a FIFO.
bool RestrictToOwner(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    // With 0644, the test finds 044 and the mode becomes 0600; a file already at 0600 is left
    // untouched.
    if (ok && (st.st_mode & 077) != 0) ok = fchmod(fd, st.st_mode & 0700) == 0;
    close(fd);
    return ok;
}

bool PathExists(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

bool IsRealFolder(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsNotFolderNoFollow(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool IsLink(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool MakeFolder(const std::string& path, mode_t mode) {
    // An existing folder, or a link to one, counts as success; a file of that name does not.
    return mkdir(path.c_str(), mode) == 0 || (errno == EEXIST && FolderExists(path));
}

bool RemoveEmptyFolder(const std::string& path) { return rmdir(path.c_str()) == 0; }

std::vector<std::string> FolderEntries(const std::string& path) {
    std::vector<std::string> names;
    DIR* d = opendir(path.c_str());
    // A folder that cannot be opened gives the same empty list as an empty one.
    if (!d) return names;
    while (dirent* e = readdir(d)) {
        if (!std::strcmp(e->d_name, ".") || !std::strcmp(e->d_name, "..")) continue;
        names.emplace_back(e->d_name);
    }
    closedir(d);
    return names;
}

InputFile::~InputFile() { Close(); }

bool InputFile::Open(const std::string& path) {
    // Releases the descriptor of an earlier Open, so one object can be reused for several files.
    Close();
    fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    return fd_ >= 0;
}

int64_t InputFile::Read(void* buf, size_t n) {
    if (fd_ < 0) return -1;
    char* p = static_cast<char*>(buf);
    size_t done = 0;
    while (done < n) {
        ssize_t r = read(fd_, p + done, n - done);
        if (r < 0 && errno == EINTR) continue;
        // Bytes read before an error are still delivered as a short count; -1 is returned only
        // when nothing was read.
        if (r < 0) return done > 0 ? static_cast<int64_t>(done) : -1;
        if (r == 0) break;
        done += static_cast<size_t>(r);
    }
    return static_cast<int64_t>(done);
}

bool InputFile::Seek(int64_t offset) { return fd_ >= 0 && lseek(fd_, offset, SEEK_SET) >= 0; }

int64_t InputFile::Size() const {
    struct stat st {};
    if (fd_ < 0 || fstat(fd_, &st) != 0) return -1;
    return static_cast<int64_t>(st.st_size);
}

void InputFile::Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
}

std::string JoinPath(const std::string& a, const std::string& b) {
    if (a.empty()) return b;
    if (b.empty()) return a;
    // Exactly one slash remains at the seam: "a/" and "/b" give "a/b", as do "a" and "b".
    if (a.back() == '/') return b.front() == '/' ? a + b.substr(1) : a + b;
    return b.front() == '/' ? a + b : a + "/" + b;
}

} // namespace plat
