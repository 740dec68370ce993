#pragma once
// A window endpoint that reads nothing until asked: a bare datagram socket
// bound at a path of the bus folder (or anywhere), so a test sees how many
// datagrams a sender made and what each held. Closed and removed with it.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

namespace testsupport {

class FenetreMuette {
public:
    explicit FenetreMuette(std::string chemin) : chemin_(std::move(chemin)) {
        fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        if (fd_ < 0 || chemin_.size() >= sizeof a.sun_path) return;
        std::memcpy(a.sun_path, chemin_.c_str(), chemin_.size() + 1);
        lie_ = bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    ~FenetreMuette() {
        if (fd_ >= 0) close(fd_);
        if (lie_) unlink(chemin_.c_str());
    }
    FenetreMuette(const FenetreMuette&) = delete;
    FenetreMuette& operator=(const FenetreMuette&) = delete;

    bool Liee() const { return lie_; }
    const std::string& Chemin() const { return chemin_; }
    // The next datagram waiting, without waiting for one: its bytes, or
    // false when none is there.
    bool Prend(std::string& octets) {
        std::vector<char> tampon(64 * 1024);
        const ssize_t n = recv(fd_, tampon.data(), tampon.size(), MSG_DONTWAIT);
        if (n < 0) return false;
        octets.assign(tampon.data(), static_cast<size_t>(n));
        return true;
    }

private:
    std::string chemin_;
    int fd_ = -1;
    bool lie_ = false;
};

} // namespace testsupport
