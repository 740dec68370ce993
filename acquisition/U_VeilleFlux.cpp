/*
 * Lets one thread wait on behalf of many registered Guets: it attempts connections for those with
 * a port, polls their Besoin functions, watches their deadlines and wakes the owner when something
 * is due. Inscrit adds a Guet and starts the thread if needed, Boucle works through the list
 * holding m_ except while it sleeps, and Retire removes the Guet and hands over its connection.
 * The list holds bare pointers, so an owner must call Retire before its Guet goes away.
 */
#include "U_VeilleFlux.h"

#include "platform/Clock.h"

#include <algorithm>
#include <climits>

namespace {

// The first beat at or after t: attempts are never made before their time.
int64_t SurBattement(int64_t t, int64_t battement) { return (t + battement - 1) / battement * battement; }

} // namespace

class VeilleFlux::Fil final : public plat::Thread {
public:
    explicit Fil(VeilleFlux& v) : plat::Thread(true), v_(v) {}
    ~Fil() override {
        Terminate();
        // Boucle may be asleep in tentatives_.Wait without a time limit; this brings it back to
        // its test of Terminated.
        v_.tentatives_.Wake();
        WaitFor(5000);
    }

protected:
    void Execute() override { v_.Boucle(*this); }

private:
    VeilleFlux& v_;
};

VeilleFlux::VeilleFlux() = default;

VeilleFlux::~VeilleFlux() {
    // The thread goes first, since the list is then read without the lock.
    fil_.reset();
    for (Guet* g : guets_)
        if (g->connexion_ >= 0) plat::CloseDescriptor(g->connexion_);
}

VeilleFlux& VeilleFlux::Commune() {
    // Never destroyed: a stream may still wait in it while the process ends.
    static VeilleFlux* commune = new VeilleFlux;
    return *commune;
}

void VeilleFlux::Inscrit(Guet& g) {
    g.Reveille = false;
    g.Tentatives = 0;
    g.DerniereTentative = -1;
    g.Echecs = 0;
    g.prochaine_ = g.PremiereTentative;
    g.poignee_ = -1;
    g.connexion_ = -1;
    std::unique_ptr<Fil> parti;
    {
        std::lock_guard<std::mutex> l(m_);
        guets_.push_back(&g);
        // Boucle raises filParti_ under m_ as it leaves. While the flag is down, the running
        // thread is therefore sure to see the Guet just added; once it is up, a new thread is
        // needed.
        if (fil_ && filParti_) parti = std::move(fil_);
        if (!fil_) {
            filParti_ = false;
            fil_ = std::make_unique<Fil>(*this);
            fil_->Start();
        }
    }
    parti.reset(); // the thread that left is joined outside the lock
    tentatives_.Wake();
}

int VeilleFlux::Retire(Guet& g) {
    std::unique_lock<std::mutex> l(m_);
    std::erase(guets_, &g);
    if (g.poignee_ >= 0) abandons_.push_back(g.poignee_);
    g.poignee_ = -1;
    // The descriptor changes owner here: clearing the field keeps the destructor from closing it,
    // and the caller must do so.
    const int connexion = g.connexion_;
    g.connexion_ = -1;
    if (guets_.empty() || !abandons_.empty()) tentatives_.Wake();
    // The last stream gone, the waiting thread leaves before this returns:
    // nothing of it runs on a clock (a test's) that may go away next.
    std::unique_ptr<Fil> parti;
    if (guets_.empty()) {
        // (Unless another stream came meanwhile: the thread then stays.)
        repos_.wait(l, [this] { return !fil_ || filParti_ || fil_->Finished() || !guets_.empty(); });
        if (fil_ && (filParti_ || fil_->Finished())) parti = std::move(fil_);
    }
    l.unlock();
    parti.reset(); // joined outside the lock
    return connexion;
}

void VeilleFlux::Reveille(Guet& g) {
    // Set before the wake-up, so that the owner finds it true when it runs.
    g.Reveille = true;
    g.Flux->Wake();
}

void VeilleFlux::Boucle(const plat::Thread& fil) {
    std::vector<plat::ConnectAttempts::Outcome> finies;
    std::unique_lock<std::mutex> l(m_);
    while (!fil.Terminated()) {
        for (int h : abandons_) tentatives_.Abandon(h);
        abandons_.clear();
        if (guets_.empty()) {
            // Connections that completed during the last wait have no taker left and would leak if
            // not closed here.
            for (const auto& f : finies)
                if (f.connected) plat::CloseDescriptor(f.handle);
            break;
        }
        const int64_t maintenant = plat::NowMs();
        for (const auto& f : finies) {
            auto it = std::find_if(guets_.begin(), guets_.end(), [&](Guet* g) { return g->poignee_ == f.handle; });
            if (it == guets_.end()) {
                // Its stream left meanwhile.
                if (f.connected) plat::CloseDescriptor(f.handle);
                continue;
            }
            Guet& g = **it;
            g.poignee_ = -1;
            if (f.connected) {
                g.connexion_ = f.handle;
                Reveille(g);
            } else {
                ++g.Echecs;
                // With a pause of 500 ms, a failure seen at 1020 is due again at 1520, which
                // rounds up to the beat at 1550.
                g.prochaine_ = SurBattement(maintenant + g.PauseMs, BattementMs);
            }
        }
        finies.clear();

        const bool regard = maintenant >= prochainRegard_;
        // The added 1 forces the following multiple: at 5000 the next look is at 6000, not 5000
        // again.
        if (regard) prochainRegard_ = SurBattement(maintenant + 1, RegardBesoinsMs);
        int64_t echeance = INT64_MAX;
        for (Guet* g : guets_) {
            if (g->Reveille.load()) continue; // woken: it withdraws soon
            if ((g->Reveil >= 0 && maintenant >= g->Reveil) || (regard && g->Besoin && g->Besoin())) {
                Reveille(*g);
                continue;
            }
            if (g->Port > 0) {
                if (g->poignee_ >= 0 && maintenant >= g->finTentative_) {
                    tentatives_.Abandon(g->poignee_);
                    g->poignee_ = -1;
                    ++g->Echecs;
                    g->prochaine_ = SurBattement(maintenant + g->PauseMs, BattementMs);
                }
                if (g->poignee_ < 0 && maintenant >= g->prochaine_) {
                    ++g->Tentatives;
                    g->DerniereTentative = maintenant;
                    g->poignee_ = tentatives_.Begin(g->Adresse, g->Port);
                    if (g->poignee_ < 0) {
                        ++g->Echecs;
                        g->prochaine_ = SurBattement(maintenant + g->PauseMs, BattementMs);
                    } else {
                        g->finTentative_ = maintenant + g->DelaiMs;
                    }
                }
                // An attempt under way matters at its time limit, a pending one at its start; the
                // earliest such time among all Guets bounds the sleep.
                echeance = std::min(echeance, g->poignee_ >= 0 ? g->finTentative_ : g->prochaine_);
            }
            if (g->Reveil >= 0) echeance = std::min(echeance, g->Reveil);
            if (g->Besoin) echeance = std::min(echeance, prochainRegard_);
        }
        // -1 sleeps until woken, and a deadline already past gives 0 rather than a negative time.
        const int attente =
            echeance == INT64_MAX ? -1 : static_cast<int>(std::clamp<int64_t>(echeance - maintenant, 0, INT_MAX));
        dortSurHorlogeTest_ = attente >= 0 && !plat::SystemClockInForce();
        // Guets can come and go during the sleep, which is why outcomes are matched to them by
        // handle afterwards.
        l.unlock();
        tentatives_.Wait(attente, finies);
        l.lock();
        dortSurHorlogeTest_ = false;
        repos_.notify_all();
    }
    filParti_ = true;
    repos_.notify_all();
}
