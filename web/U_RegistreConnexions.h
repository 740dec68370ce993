#pragma once
// The connections of a server alive, so that the listener's end can stop
// them and wait for them before what they read goes.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>

template <class Connexion>
class RegistreConnexions {
public:
    void Inscrit(Connexion* c) {
        std::lock_guard<std::mutex> g(verrou_);
        vivantes_.insert(c);
    }
    void Retire(Connexion* c) {
        std::lock_guard<std::mutex> g(verrou_);
        vivantes_.erase(c);
        finie_.notify_all();
    }
    // A connection closes its socket here, under the lock that ArreteTout
    // holds while it shuts the sockets down: a descriptor being closed (or
    // already handed to someone else) is never shut down.
    template <class Fermeture>
    void Ferme(Fermeture&& f) {
        std::lock_guard<std::mutex> g(verrou_);
        f();
    }
    // Asks each connection to stop (Arrete() only signals) and waits for
    // them all, at most Attente.
    void ArreteTout(std::chrono::milliseconds Attente) {
        std::unique_lock<std::mutex> g(verrou_);
        for (Connexion* c : vivantes_) c->Arrete();
        finie_.wait_for(g, Attente, [this] { return vivantes_.empty(); });
    }

private:
    std::mutex verrou_;
    std::condition_variable finie_;
    std::set<Connexion*> vivantes_;
};
