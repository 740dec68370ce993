#pragma once
// A TCP peer played by a test on 127.0.0.1: each connection is served on a
// thread of its own by the given function, and every one is joined when
// the server goes. Services end once Fini() is true.
#include "platform/Socket.h"

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

namespace testsupport {

class ServeurSessions {
public:
    using Service = std::function<void(plat::TcpConnection&)>;
    explicit ServeurSessions(Service service) : service_(std::move(service)) {
        ecoute_.Listen(0, "127.0.0.1");
        t_ = std::thread([this] {
            while (!ecoute_.Stopped()) {
                auto c = ecoute_.Accept(200);
                if (!c) continue;
                ++connexions;
                std::lock_guard<std::mutex> l(m_);
                sessions_.emplace_back(
                    [this, c = std::shared_ptr<plat::TcpConnection>(std::move(c))] { service_(*c); });
            }
        });
    }
    ~ServeurSessions() {
        fin_ = true;
        ecoute_.Stop();
        t_.join();
        std::lock_guard<std::mutex> l(m_);
        for (auto& s : sessions_) s.join();
    }
    int Port() const { return ecoute_.LocalPort(); }
    bool Fini() const { return fin_; }
    // Connections accepted so far.
    std::atomic<int> connexions{0};

private:
    Service service_;
    plat::TcpListener ecoute_;
    std::atomic<bool> fin_{false};
    std::mutex m_;
    std::list<std::thread> sessions_;
    std::thread t_;
};

} // namespace testsupport
