#pragma once
// One waiting point for the polls of the I/O devices: a single thread
// starts each device's request when its time comes and hands what comes
// back to that device's own logic. Devices due in the same beat are served
// in one wake-up, so a hundred devices cost a few wake-ups a second between
// them rather than two each per poll. Each device keeps its own thread for
// what may block (orders to other hosts); that thread only waits here.
#include "platform/Mutex.h"
#include "platform/Socket.h"
#include "platform/Thread.h"

#include <cstdint>
#include <memory>
#include <vector>

// A device polled from the waiting point.
class SondeIO {
public:
    virtual ~SondeIO() = default;
    // What the device waits for now: a socket (-1 none) and the readiness
    // asked of it (plat::ReadinessWait::Interest), and the time (monotonic
    // ms) at which it acts whatever the socket does.
    struct Attente {
        int Fd = -1;
        int Interet = 0;
        int64_t Echeance = 0;
    };
    virtual Attente Attend() const = 0;
    // Its time has come, or its socket is ready (Pret; a readiness may be
    // stale: the device looks again). Maintenant is the time of the turn:
    // the beat aimed at when the wait ran its course, so that a device's
    // steps stay on the beat however late the thread woke.
    virtual void Agit(int64_t Maintenant, bool Pret) = 0;

    // The device's own thread: woken when the recorder stops, so it leaves
    // the waiting point and ends.
    plat::Thread* Fil = nullptr;

private:
    friend class VeilleIO;
    // Under the lock of the VeilleIO the device is registered with.
    bool pret_ = false;
    bool arretee_ = false;
};

class VeilleIO {
public:
    // Steps of every device fall on this beat: a step is never taken
    // before its time, and at most one beat after it.
    static constexpr int64_t BattementMs = 50;

    VeilleIO();
    ~VeilleIO();
    VeilleIO(const VeilleIO&) = delete;
    VeilleIO& operator=(const VeilleIO&) = delete;

    // The recorder's waiting point.
    static VeilleIO& Commune();

    // The device is driven from now on; its first step at its Attend().
    void Inscrit(SondeIO& s);
    // The device is no longer driven once this returns (a step under way
    // ends first). The thread leaves when its last device does.
    void Retire(SondeIO& s);

private:
    class Boucle;
    void Tourne(Boucle& b);

    plat::Mutex m_;
    std::vector<SondeIO*> sondes_ GUARDED_BY(m_);
    std::unique_ptr<Boucle> boucle_ GUARDED_BY(m_);
};
