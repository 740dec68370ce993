#pragma once
// A folder that outside clients may write into (an FTP drop box): every path
// is relative to its root and resolved component by component beneath it by
// the kernel (openat2 with RESOLVE_BENEATH and RESOLVE_NO_SYMLINKS), so
// neither "..", an absolute path nor a symbolic link planted by a client ever
// reaches a file outside it.
#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/File.h"

namespace plat {

class ConfinedFolder {
public:
    ConfinedFolder() = default;
    ~ConfinedFolder();
    ConfinedFolder(const ConfinedFolder&) = delete;
    ConfinedFolder& operator=(const ConfinedFolder&) = delete;

    // Takes root (a real folder, not a link) as the confinement. True when open.
    bool Open(const std::string& root);
    bool IsOpen() const { return root_ >= 0; }
    void Close();

    // relative: names joined by "/", "" for the root itself. Every call
    // fails (nullptr, false, nullopt) when the path would leave the root or
    // pass through a symbolic link.
    std::unique_ptr<File> OpenFile(const std::string& relative, OpenMode mode, mode_t permissions = 0644) const;
    // One level: the parent must exist.
    bool MakeFolder(const std::string& relative, mode_t permissions = 0755) const;
    // Removes an empty folder below the root; the root itself is never removed.
    bool RemoveEmptyFolder(const std::string& relative) const;
    // Removes a file (a link is removed itself); refuses folders.
    bool DeleteFile(const std::string& relative) const;
    // Moves a file (or a link, itself) to another name below the root;
    // refuses folders, and a target that exists already.
    bool MoveFile(const std::string& from, const std::string& to) const;
    // Moves a file (or a link, itself) to another name below the root in
    // one step, replacing a file (or a link, itself) there: whoever opens
    // the target finds the old file or the new one, whole. Refuses folders,
    // as what is moved and as what would be replaced.
    bool ReplaceFile(const std::string& from, const std::string& to) const;
    bool IsFolder(const std::string& relative) const;
    // Names in the folder, "." and ".." left out, in the system's order.
    std::optional<std::vector<std::string>> Entries(const std::string& relative) const;

private:
    int OpenBeneath(const std::string& relative, int flags, mode_t permissions) const;
    // The parent folder of relative opened beneath the root, and its last name.
    int OpenParent(const std::string& relative, std::string& name) const;
    // For a move of the file `from` to `to`: both parent folders opened
    // beneath the root (closed again on failure) and both last names; false
    // when either cannot be had, or when `from` is missing or a folder.
    bool OpenMove(const std::string& from, const std::string& to, int& fromParent, std::string& fromName,
                  int& toParent, std::string& toName) const;

    int root_ = -1;
};

} // namespace plat
