/*
 * Raises the process's descriptor limit, recognises errors of exhaustion, and keeps one descriptor
 * open on /dev/null to be given up and retaken.
 */
#include "Descriptors.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>

namespace plat {

long RaiseDescriptorLimit() {
    struct rlimit l {};
    if (getrlimit(RLIMIT_NOFILE, &l) != 0) return -1;
    if (l.rlim_cur != l.rlim_max) {
        struct rlimit voulu = l;
        voulu.rlim_cur = l.rlim_max;
        // l changes only when the system accepted the new limit, so the answer is the one in
        // force.
        if (setrlimit(RLIMIT_NOFILE, &voulu) == 0) l = voulu;
    }
    // No limit at all also answers -1.
    return l.rlim_cur == RLIM_INFINITY ? -1 : static_cast<long>(l.rlim_cur);
}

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
