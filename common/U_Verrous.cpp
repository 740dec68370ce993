/*
 * Owns the locks as process-wide pointers that stay null until created. CreeVerrous makes or
 * reopens them, the Verrouille and Deverrouille pairs forward to them, and FermeVerrous closes
 * them but keeps the objects for a later CreeVerrous. Taking a lock that was never created answers
 * -1, and releasing it does nothing.
 */
#include "U_Verrous.h"

#include "platform/Lock.h"

#include <array>
#include <memory>

namespace {

std::unique_ptr<plat::OwnerLock> gSon, gGeneral, gExport, gClients, gAnnexes;
std::unique_ptr<plat::NamedLock> gJournal;
std::array<std::unique_ptr<plat::OwnerLock>, NbVerrousCamera> gCameras;

// An existing lock is reopened in place, so its address doesn't change; attente then has no effect
// and the wait given at the first creation stays.
void Cree(std::unique_ptr<plat::OwnerLock>& l, int attente) {
    if (l) l->Reopen();
    else l = std::make_unique<plat::OwnerLock>(attente);
}

int32_t Prend(const std::unique_ptr<plat::OwnerLock>& l) { return l ? l->Acquire() : -1; }
// The set's takes and releases are paired by their callers, out of the analysis's sight.
void Rend(const std::unique_ptr<plat::OwnerLock>& l) NO_THREAD_SAFETY_ANALYSIS {
    if (l) l->Release();
}

} // namespace

int CreeVerrouJournal() {
    // A lock made for another installation scope is not this one's.
    if (gJournal && gJournal->SharedName() != plat::ScopedName(NomVerrouJournal)) gJournal.reset();
    if (!gJournal) gJournal = std::make_unique<plat::NamedLock>(NomVerrouJournal, AttenteJournal);
    // Runs on a kept object too, not just on a new one, so a call after FermeVerrous opens the
    // journal lock again.
    return gJournal->Open() ? 0 : -1;
}

int CreeVerrous(void (*surEchec)(const char*)) {
    int echecs = 0;
    Cree(gSon, AttenteSon);
    Cree(gGeneral, AttenteGeneral);
    Cree(gExport, AttenteExport);
    Cree(gClients, AttenteClients);
    Cree(gAnnexes, AttenteAnnexes);
    // The one creation whose failure is counted here, so the result is 0 or 1.
    if (CreeVerrouJournal() != 0) {
        ++echecs;
        if (surEchec) surEchec(NomVerrouJournal);
    }
    for (auto& c : gCameras) Cree(c, AttenteCamera);
    return echecs;
}

void FermeVerrous() {
    for (auto* l : {&gSon, &gGeneral, &gExport, &gClients, &gAnnexes})
        if (*l) (*l)->Close();
    if (gJournal) gJournal->Close();
    for (auto& c : gCameras)
        if (c) c->Close();
}

int32_t VerrouilleGeneral() { return Prend(gGeneral); }
void DeverrouilleGeneral() { Rend(gGeneral); }
int32_t VerrouilleExport() { return Prend(gExport); }
void DeverrouilleExport() { Rend(gExport); }
int32_t VerrouilleSon() { return Prend(gSon); }
void DeverrouilleSon() { Rend(gSon); }
int32_t VerrouilleClients() { return Prend(gClients); }
void DeverrouilleClients() { Rend(gClients); }
int32_t VerrouilleAnnexes() { return Prend(gAnnexes); }
void DeverrouilleAnnexes() { Rend(gAnnexes); }

int32_t VerrouilleJournal() { return gJournal ? gJournal->Acquire() : -1; }
// Paired with VerrouilleJournal() by the caller, out of the analysis's sight.
void DeverrouilleJournal() NO_THREAD_SAFETY_ANALYSIS {
    if (gJournal) gJournal->Release();
}

int32_t VerrouilleCamera(int32_t IndiceCamera) {
    // Tested before the cast to size_t, which would turn -1 into a huge index. The release applies
    // the same range.
    if (IndiceCamera < 0 || IndiceCamera >= NbVerrousCamera) return -1;
    return Prend(gCameras[static_cast<size_t>(IndiceCamera)]);
}

void DeverrouilleCamera(int32_t IndiceCamera) {
    if (IndiceCamera < 0 || IndiceCamera >= NbVerrousCamera) return;
    Rend(gCameras[static_cast<size_t>(IndiceCamera)]);
}
