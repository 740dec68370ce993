/*
 * Holds one append-only descriptor, with -1 for closed, so that Close can be repeated and Open can
 * reuse the object.
 */
#include "AppendFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "Files.h"

namespace plat {

AppendFile::Result AppendFile::Open(const char* path) {
    Close();
    fd_ = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0640);
    if (fd_ >= 0) return Result::Opened;
    // O_NOFOLLOW makes open fail with ELOOP on a final symbolic link.
    return errno == ELOOP ? Result::Link : Result::Failed;
}

bool AppendFile::Write(const void* data, size_t n) {
    if (fd_ < 0) return false;
    return n == 0 || WriteAll(fd_, data, n);
}

void AppendFile::Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

} // namespace plat
