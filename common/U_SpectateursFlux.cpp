/*
 * Keeps, per stream slot, the threads to wake when a block arrives. Registering and removing edit
 * the slot's list under its lock, then refresh an atomic count; the wake-up reads that count first
 * and takes the lock only when it isn't zero.
 */
#include "U_SpectateursFlux.h"

#include "U_EtatEnregistreur.h"
#include "platform/Mutex.h"

#include <algorithm>
#include <atomic>
#include <vector>

namespace {

struct Spectateurs {
    plat::Mutex verrou;
    std::vector<plat::Thread*> fils GUARDED_BY(verrou);
    std::atomic<int32_t> nombre{0};
};

Spectateurs& De(int32_t indice) {
    static Spectateurs table[NbMaxFlux];
    return table[indice];
}

bool Valide(int32_t indice) { return indice >= 0 && indice < NbMaxFlux; }

} // namespace

void InscritSpectateur(int32_t Indice, plat::Thread* Fil) {
    if (!Valide(Indice) || !Fil) return;
    Spectateurs& s = De(Indice);
    plat::MutexLock g(s.verrou);
    s.fils.push_back(Fil);
    s.nombre = static_cast<int32_t>(s.fils.size());
}

void RetireSpectateur(int32_t Indice, plat::Thread* Fil) {
    if (!Valide(Indice)) return;
    Spectateurs& s = De(Indice);
    plat::MutexLock g(s.verrou);
    // Takes out every entry equal to Fil: a thread registered twice is gone after one call.
    s.fils.erase(std::remove(s.fils.begin(), s.fils.end(), Fil), s.fils.end());
    s.nombre = static_cast<int32_t>(s.fils.size());
}

void ReveilleSpectateurs(int32_t Indice) {
    if (!Valide(Indice)) return;
    Spectateurs& s = De(Indice);
    if (s.nombre.load(std::memory_order_relaxed) == 0) return;
    // Held across the wakes, so RetireSpectateur can't take a thread out while the loop runs.
    plat::MutexLock g(s.verrou);
    for (plat::Thread* f : s.fils) f->Wake();
}
