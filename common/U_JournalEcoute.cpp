#include "U_JournalEcoute.h"

#include "U_Journal.h"
#include "platform/Clock.h"
#include "platform/Text.h"

bool UneFoisParMinute::Permis(const std::string& Cle) {
    const int64_t minute = plat::GetClock().EpochSeconds() / 60;
    plat::MutexLock g(m_);
    if (derniers_.size() > 4096) derniers_.clear();
    auto [it, nouveau] = derniers_.try_emplace(Cle, minute);
    if (!nouveau && it->second == minute) return false;
    it->second = minute;
    return true;
}

void UneFoisParMinute::Rend(const std::string& Cle) {
    plat::MutexLock g(m_);
    derniers_.erase(Cle);
}

JournalEcoute::JournalEcoute(int Port) : port_(Port) { reserve_.Retake(); }

void JournalEcoute::Refus(const std::string& Adresse) {
    if (lignes_.Permis(Adresse)) Ecrit("Connexion refusée"_cp, Adresse);
}

bool JournalEcoute::SansDescripteur(int Erreur) {
    if (!plat::OutOfDescriptors(Erreur)) return false;
    Epuises();
    return true;
}

void JournalEcoute::Epuises() {
    // An address never begins with a blank: one key of its own.
    if (lignes_.Permis(" ")) Ecrit("Descripteurs épuisés"_cp, "");
}

void JournalEcoute::Ecrit(const char* Titre, const std::string& Detail) {
    char texte[16];
    plat::FormatInto(texte, "Port %d", port_);
    // When no descriptor is left, the reserve is the one the journal opens.
    reserve_.Release();
    EcritHistorique(Titre, 'E', texte, 0, "", Detail.c_str());
    reserve_.Retake();
}
