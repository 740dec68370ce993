/*
 * Gives access to files and folders beneath one root folder, which Open() holds as the descriptor
 * root_; until it succeeds, path operations fail. A path is first checked as text by
 * PlainRelative, then resolved from root_ by the kernel in OpenBeneath. Operations that create,
 * move or remove a name open its parent folder through OpenParent and act on the last name alone,
 * so no full path is resolved a second time. Both moves share OpenMove, which hands them the two
 * parent descriptors to close.
 */
#include "platform/Confined.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace plat {

namespace {

// A relative path of plain names: no leading "/", no "." or ".." name, no
// empty name. The kernel would refuse the escapes anyway; this keeps the
// meaning of a path independent of what the folder holds.
bool PlainRelative(const std::string& relative) {
    if (relative.empty()) return true;
    // The kernel gets the path through c_str(), which ends at the first NUL: a path holding one
    // would be checked whole but used cut short.
    if (relative.find('\0') != std::string::npos) return false;
    size_t debut = 0;
    while (true) {
        const size_t fin = relative.find('/', debut);
        const std::string nom = relative.substr(debut, fin == std::string::npos ? std::string::npos : fin - debut);
        // A leading, doubled or trailing "/" shows up here as an empty name: in "a//b" the second
        // search starts at 2 and finds the "/" at 2, so nom is "".
        if (nom.empty() || nom == "." || nom == "..") return false;
        if (fin == std::string::npos) return true;
        debut = fin + 1;
    }
}

// Sole owner of a descriptor, closed at the end of the scope unless release() hands it on. It
// accepts -1, so the result of a failed open can be wrapped first and tested afterwards.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_;
};

} // namespace

ConfinedFolder::~ConfinedFolder() { Close(); }

void ConfinedFolder::Close() {
    if (root_ >= 0) ::close(root_);
    root_ = -1;
}

// The former root is given up first, so a failed Open() leaves the folder closed, not on its old
// root. O_PATH is enough because root_ only serves as the starting point of other calls.
bool ConfinedFolder::Open(const std::string& root) {
    Close();
    root_ = ::open(root.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    return root_ >= 0;
}

int ConfinedFolder::OpenBeneath(const std::string& relative, int flags, mode_t permissions) const {
    if (root_ < 0 || !PlainRelative(relative)) {
        errno = EACCES;
        return -1;
    }
    struct open_how how {};
    how.flags = static_cast<uint64_t>(flags | O_CLOEXEC | O_NOFOLLOW);
    // openat2 refuses a mode other than 0 with EINVAL when nothing is to be created.
    how.mode = (flags & O_CREAT) ? permissions : 0;
    // RESOLVE_NO_XDEV also refuses a path that crosses into another mount below the root.
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS | RESOLVE_NO_XDEV;
    // An empty path would fail with ENOENT; "." names the root itself.
    const char* chemin = relative.empty() ? "." : relative.c_str();
    long fd;
    do {
        fd = ::syscall(SYS_openat2, root_, chemin, &how, sizeof how);
    } while (fd < 0 && (errno == EINTR || errno == EAGAIN));
    return static_cast<int>(fd);
}

// For "a/b/c.txt" the last "/" is at 3: name becomes "c.txt" and "a/b" is opened. For "c.txt" the
// parent is the root. The empty path is refused, which keeps the root itself from being moved or
// removed.
int ConfinedFolder::OpenParent(const std::string& relative, std::string& name) const {
    if (relative.empty() || !PlainRelative(relative)) {
        errno = EACCES;
        return -1;
    }
    const size_t barre = relative.rfind('/');
    name = barre == std::string::npos ? relative : relative.substr(barre + 1);
    return OpenBeneath(barre == std::string::npos ? "" : relative.substr(0, barre), O_PATH | O_DIRECTORY, 0);
}

std::unique_ptr<File> ConfinedFolder::OpenFile(const std::string& relative, OpenMode mode, mode_t permissions) const {
    if (relative.empty()) return nullptr;
    // OpenBeneath adds O_NOFOLLOW again, so a link as the last name is still refused whatever the
    // mode.
    const int fd = OpenBeneath(relative, OpenModeFlags(mode) & ~O_NOFOLLOW, permissions);
    if (fd < 0) return nullptr;
    struct stat st {};
    // A folder can be opened for reading, so the kind is checked on the descriptor itself, which a
    // later rename cannot change.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        errno = EISDIR;
        return nullptr;
    }
    // The File owns fd from here on and closes it.
    return FileFromDescriptor(fd, mode);
}

bool ConfinedFolder::MakeFolder(const std::string& relative, mode_t permissions) const {
    std::string nom;
    const Descriptor parent(OpenParent(relative, nom));
    if (parent.get() < 0) return false;
    // A last name already taken, even by a dangling link, fails with EEXIST.
    return ::mkdirat(parent.get(), nom.c_str(), permissions) == 0;
}

bool ConfinedFolder::RemoveEmptyFolder(const std::string& relative) const {
    std::string nom;
    const Descriptor parent(OpenParent(relative, nom));
    if (parent.get() < 0) return false;
    return ::unlinkat(parent.get(), nom.c_str(), AT_REMOVEDIR) == 0;
}

bool ConfinedFolder::DeleteFile(const std::string& relative) const {
    std::string nom;
    const Descriptor parent(OpenParent(relative, nom));
    if (parent.get() < 0) return false;
    return ::unlinkat(parent.get(), nom.c_str(), 0) == 0;
}

bool ConfinedFolder::OpenMove(const std::string& from, const std::string& to, int& fromParent,
                              std::string& fromName, int& toParent, std::string& toName) const {
    Descriptor depart(OpenParent(from, fromName));
    if (depart.get() < 0) return false;
    Descriptor arrivee(OpenParent(to, toName));
    if (arrivee.get() < 0) return false;
    struct stat st {};
    // The link itself is examined, so a link to a folder may be moved like a file.
    if (::fstatat(depart.get(), fromName.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
    if (S_ISDIR(st.st_mode)) {
        errno = EISDIR;
        return false;
    }
    // Both descriptors are handed over only once nothing can fail; on the earlier returns the
    // Descriptor objects close them.
    fromParent = depart.release();
    toParent = arrivee.release();
    return true;
}

bool ConfinedFolder::MoveFile(const std::string& from, const std::string& to) const {
    std::string nomDepart, nomArrivee;
    int d = -1, a = -1;
    if (!OpenMove(from, to, d, nomDepart, a, nomArrivee)) return false;
    const Descriptor depart(d), arrivee(a);
    if (::renameat2(depart.get(), nomDepart.c_str(), arrivee.get(), nomArrivee.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    // Only these two errors mean that the call or its flag is unsupported; others, such as EEXIST
    // for a taken target, are final.
    if (errno != EINVAL && errno != ENOSYS) return false;
    // A file system without the no-replace rename: a hard link fails when
    // the target exists, and never follows a link.
    if (::linkat(depart.get(), nomDepart.c_str(), arrivee.get(), nomArrivee.c_str(), 0) != 0) return false;
    if (::unlinkat(depart.get(), nomDepart.c_str(), 0) == 0) return true;
    // The old name could not be removed, so the new one is taken back to leave the file under a
    // single name. errno is kept aside because this second unlinkat may change it.
    const int e = errno;
    ::unlinkat(arrivee.get(), nomArrivee.c_str(), 0);
    errno = e;
    return false;
}

bool ConfinedFolder::ReplaceFile(const std::string& from, const std::string& to) const {
    std::string nomDepart, nomArrivee;
    int d = -1, a = -1;
    if (!OpenMove(from, to, d, nomDepart, a, nomArrivee)) return false;
    const Descriptor depart(d), arrivee(a);
    struct stat st {};
    if (::fstatat(arrivee.get(), nomArrivee.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) {
        errno = EISDIR;
        return false;
    }
    // A folder made at the target meanwhile is refused by the kernel itself
    // (a file never replaces a folder).
    return ::renameat(depart.get(), nomDepart.c_str(), arrivee.get(), nomArrivee.c_str()) == 0;
}

bool ConfinedFolder::IsFolder(const std::string& relative) const {
    // Opening with O_DIRECTORY is the test itself; a link to a folder therefore answers false.
    const Descriptor d(OpenBeneath(relative, O_PATH | O_DIRECTORY, 0));
    return d.get() >= 0;
}

std::optional<std::vector<std::string>> ConfinedFolder::Entries(const std::string& relative) const {
    // Reading names needs a real read descriptor; an O_PATH one would not do.
    const int fd = OpenBeneath(relative, O_RDONLY | O_DIRECTORY, 0);
    if (fd < 0) return std::nullopt;
    // On success the stream owns fd and closedir closes it; only on failure is it closed here.
    DIR* d = ::fdopendir(fd);
    if (!d) {
        ::close(fd);
        return std::nullopt;
    }
    std::vector<std::string> noms;
    while (const struct dirent* e = ::readdir(d)) {
        const std::string nom = e->d_name;
        if (nom != "." && nom != "..") noms.push_back(nom);
    }
    ::closedir(d);
    return noms;
}

} // namespace plat
