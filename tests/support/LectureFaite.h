#pragma once
// A peer of the tests that paces what it sends on its reader's progress
// rather than on the machine's time: it looks whether the reader, a thread
// of this same process, has read all that was sent.
#include <arpa/inet.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace testsupport {

// The descriptor of this process that holds the reader's end of a
// connection accepted on `port`, whose far end is `portLecteur`; -1 when
// none does (any more).
inline int BoutLecteur(int port, int portLecteur) {
    std::error_code e;
    for (const auto& f : std::filesystem::directory_iterator("/proc/self/fd", e)) {
        const int fd = std::atoi(f.path().filename().c_str());
        sockaddr_in ici{}, la{};
        socklen_t lIci = sizeof ici, lLa = sizeof la;
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&ici), &lIci) != 0 || ici.sin_family != AF_INET ||
            ntohs(ici.sin_port) != portLecteur)
            continue;
        if (getpeername(fd, reinterpret_cast<sockaddr*>(&la), &lLa) == 0 && ntohs(la.sin_port) == port) return fd;
    }
    return -1;
}

// Whether every byte sent on `fd` reached the reader's socket (none is left
// unacknowledged) and the reader took them all from its end `lecteur`; an
// end that is gone has nothing more to read.
inline bool LectureFaite(int fd, int lecteur) {
    int enRoute = 0, aLire = 0;
    return ioctl(fd, SIOCOUTQ, &enRoute) == 0 && enRoute == 0 &&
           (lecteur < 0 || ioctl(lecteur, FIONREAD, &aLire) != 0 || aLire == 0);
}

} // namespace testsupport
