#include "U_VeilleIO.h"

#include "U_EtatEnregistreur.h"
#include "platform/Clock.h"

#include <algorithm>
#include <climits>

namespace {

// The first beat at or after t: steps are never taken before their time.
int64_t SurBattement(int64_t t) {
    const int64_t b = VeilleIO::BattementMs;
    return t >= 0 ? (t + b - 1) / b * b : t / b * b;
}

} // namespace

class VeilleIO::Boucle final : public plat::Thread {
public:
    explicit Boucle(VeilleIO& v) : plat::Thread(true), v_(v) {}
    ~Boucle() override {
        Terminate();
        attente.Wake();
        WaitFor(5000);
    }
    plat::ReadinessWait attente;

protected:
    void Execute() override { v_.Tourne(*this); }

private:
    VeilleIO& v_;
};

VeilleIO::VeilleIO() = default;

VeilleIO::~VeilleIO() {
    std::unique_ptr<Boucle> b;
    {
        plat::MutexLock l(m_);
        b = std::move(boucle_);
    }
}

VeilleIO& VeilleIO::Commune() {
    // Never destroyed: a device thread may still leave it while the process ends.
    static VeilleIO* commune = new VeilleIO;
    return *commune;
}

void VeilleIO::Inscrit(SondeIO& s) {
    plat::MutexLock l(m_);
    s.pret_ = false;
    s.arretee_ = false;
    sondes_.push_back(&s);
    if (!boucle_) {
        boucle_ = std::make_unique<Boucle>(*this);
        boucle_->Start();
    } else {
        boucle_->attente.Wake();
    }
}

void VeilleIO::Retire(SondeIO& s) {
    std::unique_ptr<Boucle> partie;
    {
        plat::MutexLock l(m_);
        std::erase(sondes_, &s);
        // The last device gone, so is the thread: joined outside the lock.
        if (sondes_.empty() && boucle_) {
            partie = std::move(boucle_);
            partie->Terminate();
        }
    }
}

void VeilleIO::Tourne(Boucle& b) {
    std::vector<plat::ReadinessWait::Entry> entrees;
    std::vector<SondeIO*> qui;
    int64_t visee = -1;
    bool echue = false;
    plat::MutexLock l(m_);
    while (!b.Terminated()) {
        int64_t maintenant = plat::NowMs();
        if (echue && visee > maintenant) maintenant = visee;
        const bool arret = ArretDemande.load() != 0;
        int64_t prochaine = INT64_MAX;
        entrees.clear();
        qui.clear();
        for (SondeIO* s : sondes_) {
            if (s->arretee_) continue;
            if (arret) {
                // The recorder stops: nothing more is asked, each device's
                // thread ends and closes what it holds.
                s->arretee_ = true;
                if (s->Fil) s->Fil->Wake();
                continue;
            }
            const bool pret = s->pret_;
            s->pret_ = false;
            if (pret || s->Attend().Echeance <= maintenant) s->Agit(maintenant, pret);
            const SondeIO::Attente a = s->Attend();
            if (a.Fd >= 0) {
                entrees.push_back({a.Fd, a.Interet});
                qui.push_back(s);
            }
            prochaine = std::min(prochaine, a.Echeance);
        }
        visee = prochaine == INT64_MAX ? -1 : SurBattement(std::max(prochaine, maintenant));
        const int delai =
            visee < 0 ? -1 : static_cast<int>(std::clamp<int64_t>(visee - plat::NowMs(), 0, INT_MAX));
        l.unlock();
        const int r = b.attente.Wait(entrees, delai);
        l.lock();
        echue = r == 0;
        for (size_t i = 0; i < qui.size(); ++i) {
            // A device that left meanwhile is not looked at.
            if (entrees[i].ready && std::find(sondes_.begin(), sondes_.end(), qui[i]) != sondes_.end())
                qui[i]->pret_ = true;
        }
    }
}
