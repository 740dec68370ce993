#pragma once
// The one waiting point of the camera streams that have nothing to do but
// wait: a stream whose camera is in fault, between two connection
// attempts, and an idle stream until someone needs it. One thread tries
// every camera in fault (connections begun without blocking, one wait for
// all of them, attempts gathered on a common beat) and looks at the idle
// streams' needs once a second; it wakes a stream only when that stream
// has work: its camera answered, a need or a notice appeared, its own
// deadline came. A waiting stream's thread blocks without any bound, so a
// hundred cameras out of reach cost one wake-up between them all instead of
// one per camera and attempt.
#include "platform/Socket.h"
#include "platform/Thread.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class VeilleFlux {
public:
    // One waiting stream. The stream fills the settings before Inscrit()
    // and reads the outcome after Retire(); in between only the waiting
    // point touches it.
    struct Guet {
        // The thread woken (plat::Thread::Wake) when the stream has work.
        plat::Thread* Flux = nullptr;
        // Connection attempts, when Port > 0: to Adresse:Port, the first at
        // PremiereTentative (monotonic ms), then PauseMs after each failure
        // (on the next beat), each given up after DelaiMs.
        std::string Adresse;
        int32_t Port = 0;
        int64_t PremiereTentative = 0;
        int64_t PauseMs = 500;
        int64_t DelaiMs = 3000;
        // The stream is woken at that time (monotonic ms); -1 never.
        int64_t Reveil = -1;
        // Looked at once a second from the waiting thread (it must read only
        // what other threads may read without a lock): true wakes the stream.
        std::function<bool()> Besoin;

        // Set before the stream is woken.
        std::atomic<bool> Reveille{false};
        // Attempts made since Inscrit(), the clock (ms) of the last one, and
        // those that ended without a connection.
        std::atomic<int32_t> Tentatives{0};
        std::atomic<int64_t> DerniereTentative{-1};
        std::atomic<int32_t> Echecs{0};

    private:
        friend class VeilleFlux;
        int64_t prochaine_ = 0;  // the next attempt
        int poignee_ = -1;       // the attempt under way
        int64_t finTentative_ = 0;
        int connexion_ = -1;     // the connection made, not yet taken
    };

    VeilleFlux();
    ~VeilleFlux();
    VeilleFlux(const VeilleFlux&) = delete;
    VeilleFlux& operator=(const VeilleFlux&) = delete;

    // The recorder's waiting point, shared by every stream; its thread
    // starts with the first stream that waits and then lives as long as the
    // process.
    static VeilleFlux& Commune();

    // The stream waits from now on.
    void Inscrit(Guet& g);
    // The stream waits no more (before it changes g or goes away): the
    // connection made for it, which is its own from then on (-1 none). An
    // attempt still under way is given up.
    int Retire(Guet& g);

    // Attempts due on the same beat are made together, on one wake-up.
    static constexpr int64_t BattementMs = 50;
    static constexpr int64_t RegardBesoinsMs = 1000;

private:
    class Fil;
    void Boucle(const plat::Thread& fil);
    void Reveille(Guet& g);

    std::mutex m_;
    std::condition_variable repos_;
    std::vector<Guet*> guets_;
    std::vector<int> abandons_; // attempts of streams gone, closed by the waiting thread
    bool dortSurHorlogeTest_ = false;
    // The waiting thread left its loop (nobody waits, or the stop): the next
    // stream that comes starts another.
    bool filParti_ = false;
    int64_t prochainRegard_ = 0;
    plat::ConnectAttempts tentatives_; // the waiting thread's (Wake from anywhere)
    std::unique_ptr<Fil> fil_;
};
