#pragma once
// A listener on 127.0.0.1 that never accepts, its queue full: a connection
// to it never ends its handshake (the kernel drops the attempt), the case of
// a host that stops answering in the middle of a connect.
#include "platform/Socket.h"

#include <memory>
#include <vector>

namespace testsupport {

class EcouteSaturee {
public:
    EcouteSaturee() {
        if (!ecoute_.Listen(0, "127.0.0.1", 0)) return;
        // A queue of 0 still takes one or two: a few more fill it for sure.
        for (int i = 0; i < 4; ++i) {
            file_.push_back(std::make_unique<plat::TcpConnection>());
            file_.back()->Connect("127.0.0.1", ecoute_.LocalPort(), 300);
        }
        prete_ = true;
    }
    bool Prete() const { return prete_; }
    int Port() const { return ecoute_.LocalPort(); }

private:
    plat::TcpListener ecoute_;
    std::vector<std::unique_ptr<plat::TcpConnection>> file_;
    bool prete_ = false;
};

} // namespace testsupport
