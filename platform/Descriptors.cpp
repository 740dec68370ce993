#include "Descriptors.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace plat {

bool OutOfDescriptors(int error) { return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM; }

SpareDescriptor::SpareDescriptor() = default;

SpareDescriptor::~SpareDescriptor() { Release(); }

void SpareDescriptor::Release() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
}

bool SpareDescriptor::Retake() {
    if (fd_ < 0) fd_ = open("/dev/null", O_RDONLY | O_CLOEXEC);
    return fd_ >= 0;
}

} // namespace plat
