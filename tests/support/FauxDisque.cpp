/*
 * Stands between the program and the machine's file system, and lets real operations through
 * unless a fault is set. Opening a file wraps the real one in an object that consults the fault
 * settings at each read, write, truncation and sync, so a fault set later also reaches files
 * already open. Settings and counters live in one shared state guarded by its mutex, which the
 * wrappers keep alive. That mutex is released before the real reads, writes and opens, so a slow
 * one does not hold up the other files or the test.
 */
#include "FauxDisque.h"

#include <algorithm>
#include <cerrno>
#include <chrono>

namespace testsupport {

namespace {

// Compares the tail of the path with each ending. An empty ending matches every path, while an
// empty list matches none, which is how a fault limited to some paths is switched off.
bool FinitParUne(const std::string& chemin, const std::vector<std::string>& fins) {
    for (const std::string& fin : fins)
        if (chemin.size() >= fin.size() && chemin.compare(chemin.size() - fin.size(), fin.size(), fin) == 0) return true;
    return false;
}

class FichierFaux final : public plat::File {
public:
    FichierFaux(std::unique_ptr<plat::File> vrai, std::shared_ptr<FauxDisque::Etat> etat, std::string chemin)
        : vrai_(std::move(vrai)), etat_(std::move(etat)), chemin_(std::move(chemin)) {}

    bool WriteAt(const void* data, size_t n, int64_t offset) override {
        return Ecrit(n, [&](size_t k) { return vrai_->WriteAt(data, k, offset); });
    }
    bool Append(const void* data, size_t n) override {
        return Ecrit(n, [&](size_t k) { return vrai_->Append(data, k); });
    }
    int64_t ReadAt(void* data, size_t n, int64_t offset) override {
        int64_t fin = -1;
        {
            std::lock_guard<std::mutex> g(etat_->m);
            fin = etat_->finLecture;
            // Noted before the limit shortens or refuses the read, so the figure is what the
            // caller asked for, not what it got.
            etat_->plusGrandeLecture = std::max(etat_->plusGrandeLecture, static_cast<int64_t>(n));
        }
        if (fin >= 0 && offset >= fin) {
            lastError_ = EIO;
            errno = EIO;
            return -1;
        }
        // A read that crosses the limit is shortened to end on it: with a limit of 100, 50 bytes
        // asked at 80 become 20, and the next read, at 100, fails with EIO.
        if (fin >= 0 && static_cast<int64_t>(n) > fin - offset) n = static_cast<size_t>(fin - offset);
        return vrai_->ReadAt(data, n, offset);
    }
    bool Truncate(int64_t size) override {
        // Reprend() always returns false, so the "||" only serves to copy the real file's error
        // when the real call fails.
        return !EnPanne(true) ? (vrai_->Truncate(size) || Reprend()) : Refuse(EIO);
    }
    bool DataSync() override { return !EnPanne() && !EnPanneSync() ? (vrai_->DataSync() || Reprend()) : Refuse(EIO); }
    int64_t Size() override { return vrai_->Size(); }
    void DropCache() override { vrai_->DropCache(); }
    bool Close() override { return vrai_->Close() || Reprend(); }
    // No descriptor: everything goes through the faults.
    int Descriptor() const override { return -1; }

private:
    // Waits while stalled, then writes what the disk takes of n bytes: all
    // of them, a part (then ENOSPC), or nothing (EIO or ENOSPC).
    template <class F>
    bool Ecrit(size_t n, F ecrire) {
        size_t permis = n;
        int erreur = 0;
        {
            std::unique_lock<std::mutex> lk(etat_->m);
            // The count goes up before the notification, so a test waiting for a stalled write
            // finds it. The wait gives the mutex back, without which the stall could not be
            // lifted. The faults are looked at after it: one set during the stall applies to the
            // write that was waiting.
            if (etat_->bloque && FinitParUne(chemin_, etat_->finsBloquees)) {
                ++etat_->bloquees;
                etat_->cv.notify_all();
                etat_->cv.wait(lk, [&] { return !etat_->bloque; });
                --etat_->bloquees;
            }
            if (etat_->panne) {
                permis = 0;
                erreur = EIO;
            } else if (etat_->budget >= 0 && static_cast<int64_t>(n) > etat_->budget) {
                // With 10 bytes left, a write of 16 stores 10, brings the budget to 0 and fails
                // with ENOSPC; the next one stores nothing. The EIO fault is tested first and uses
                // up no budget.
                permis = static_cast<size_t>(etat_->budget);
                erreur = ENOSPC;
            }
            // Charged under the lock and before the real write, so two threads writing at once
            // cannot both spend the same bytes. Nothing is given back if the real write then
            // fails.
            if (etat_->budget >= 0) etat_->budget -= static_cast<int64_t>(permis);
        }
        if (permis > 0 && !ecrire(permis)) return Reprend();
        return erreur == 0 || Refuse(erreur);
    }
    // The truncation-only fault counts just for a caller that passes true; syncs leave it out and
    // see the general fault alone.
    bool EnPanne(bool troncature = false) {
        std::lock_guard<std::mutex> g(etat_->m);
        return etat_->panne || (troncature && etat_->panneTroncature);
    }
    bool EnPanneSync() {
        std::lock_guard<std::mutex> g(etat_->m);
        return etat_->panneSync;
    }
    // Ends an operation with a simulated error: it counts the refusal, for truncations and syncs
    // as well as writes, and sets the error in both places a caller may look, the file's own and
    // errno.
    bool Refuse(int e) {
        {
            std::lock_guard<std::mutex> g(etat_->m);
            ++etat_->refusees;
        }
        lastError_ = e;
        errno = e;
        return false;
    }
    // Passes on an error of the real file, which is not counted as a refusal.
    bool Reprend() {
        lastError_ = vrai_->LastError();
        errno = lastError_;
        return false;
    }

    std::unique_ptr<plat::File> vrai_;
    std::shared_ptr<FauxDisque::Etat> etat_;
    const std::string chemin_;
};

} // namespace

FauxDisque::FauxDisque() : etat_(std::make_shared<Etat>()) { plat::SetFileSystem(this); }

FauxDisque::~FauxDisque() {
    // Writers still stalled are woken first; they would otherwise wait for a release that nobody
    // can give any more.
    Libere();
    plat::SetFileSystem(nullptr);
}

void FauxDisque::FixeBudget(int64_t octets) {
    std::lock_guard<std::mutex> g(etat_->m);
    etat_->budget = octets;
}

void FauxDisque::PanneTroncature(bool active) {
    std::lock_guard<std::mutex> lk(etat_->m);
    etat_->panneTroncature = active;
}

void FauxDisque::PanneSync(bool active) {
    std::lock_guard<std::mutex> lk(etat_->m);
    etat_->panneSync = active;
}

void FauxDisque::PanneES(bool active) {
    std::lock_guard<std::mutex> g(etat_->m);
    etat_->panne = active;
}

void FauxDisque::PanneLecture(int64_t position) {
    std::lock_guard<std::mutex> g(etat_->m);
    etat_->finLecture = position;
}

void FauxDisque::Bloque(std::vector<std::string> fins) {
    std::lock_guard<std::mutex> g(etat_->m);
    etat_->bloque = true;
    etat_->finsBloquees = std::move(fins);
}

void FauxDisque::Libere() {
    {
        std::lock_guard<std::mutex> g(etat_->m);
        etat_->bloque = false;
    }
    etat_->cv.notify_all();
}

bool FauxDisque::AttendEcritureBloquee(int64_t ms) {
    std::unique_lock<std::mutex> lk(etat_->m);
    // Returns at once when a write is already stalled, and false when the time runs out with none.
    return etat_->cv.wait_for(lk, std::chrono::milliseconds(ms), [&] { return etat_->bloquees > 0; });
}

int64_t FauxDisque::EcrituresRefusees() const {
    std::lock_guard<std::mutex> g(etat_->m);
    return etat_->refusees;
}

int64_t FauxDisque::EspacesLus() const {
    std::lock_guard<std::mutex> g(etat_->m);
    return etat_->espacesLus;
}

void FauxDisque::RefuseOuvertures(std::vector<std::string> fins) {
    std::lock_guard<std::mutex> g(etat_->m);
    etat_->ouverturesRefusees = std::move(fins);
}

int64_t FauxDisque::PlusGrandeLecture() const {
    std::lock_guard<std::mutex> g(etat_->m);
    return etat_->plusGrandeLecture;
}

int64_t FauxDisque::Ouvertures(const std::string& fin) const {
    std::lock_guard<std::mutex> g(etat_->m);
    int64_t n = 0;
    for (const auto& [path, fois] : etat_->ouvertures)
        if (path.size() >= fin.size() && path.compare(path.size() - fin.size(), fin.size(), fin) == 0) n += fois;
    return n;
}

std::unique_ptr<plat::File> FauxDisque::Open(const std::string& path, plat::OpenMode mode, mode_t permissions) {
    {
        std::lock_guard<std::mutex> g(etat_->m);
        // Counted before the refusal is decided, so a test can see a caller trying again while its
        // opens fail.
        ++etat_->ouvertures[path];
        if (FinitParUne(path, etat_->ouverturesRefusees)) {
            errno = EMFILE;
            return nullptr;
        }
    }
    auto vrai = machine_.Open(path, mode, permissions);
    if (!vrai) return nullptr;
    return std::make_unique<FichierFaux>(std::move(vrai), etat_, path);
}

std::optional<std::string> FauxDisque::ReadWhole(const std::string& path) {
    auto octets = machine_.ReadWhole(path);
    if (octets) {
        std::lock_guard<std::mutex> g(etat_->m);
        etat_->plusGrandeLecture = std::max(etat_->plusGrandeLecture, static_cast<int64_t>(octets->size()));
    }
    return octets;
}

bool FauxDisque::SyncFolder(const std::string& path) { return machine_.SyncFolder(path); }

bool FauxDisque::MakeTree(const std::string& path, mode_t permissions) { return machine_.MakeTree(path, permissions); }

void FauxDisque::FixeEspace(uint64_t libres, uint64_t total) {
    std::lock_guard<std::mutex> lk(etat_->m);
    etat_->espace = plat::VolumeSpace{libres, total};
}

std::optional<plat::VolumeSpace> FauxDisque::Space(const std::string& path) {
    {
        std::lock_guard<std::mutex> lk(etat_->m);
        // Counted whether the answer comes from the figures set by the test or from the machine.
        ++etat_->espacesLus;
        if (etat_->espace) return etat_->espace;
    }
    return machine_.Space(path);
}

std::optional<dev_t> FauxDisque::Volume(const std::string& path) { return machine_.Volume(path); }

bool FauxDisque::RemoveFile(const std::string& path) { return machine_.RemoveFile(path); }

bool FauxDisque::MoveNoReplace(const std::string& from, const std::string& to) {
    return machine_.MoveNoReplace(from, to);
}

} // namespace testsupport
