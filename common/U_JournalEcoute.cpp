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

void JournalEcoute::Refus(const std::string& Adresse, const plat::Admission::Holder& Detenteur) {
    if (!lignes_.Permis(Adresse)) return;
    char texte[100];
    if (Detenteur.places > 0)
        plat::FormatInto(texte, "Port %d ; %.45s tient %d places", port_, Detenteur.address.c_str(), Detenteur.places);
    else
        plat::FormatInto(texte, "Port %d", port_);
    // A line that could not be written keeps its minute all the same: tried
    // at every refusal, it would be tried thousands of times a second under
    // a flood, on the thread that accepts (the main loop for some ports).
    Ecrit("Connexion refusée"_cp, texte, Adresse);
}

bool JournalEcoute::SansDescripteur(int Erreur) {
    if (!plat::OutOfDescriptors(Erreur)) return false;
    Epuises();
    return true;
}

void JournalEcoute::Epuises() {
    // An address never begins with a blank: one key of its own.
    if (!lignes_.Permis(" ")) return;
    char texte[16];
    plat::FormatInto(texte, "Port %d", port_);
    // Tried again at the next failed accept, which comes after a rest of a
    // second: that line is due exactly when descriptors lack.
    if (!Ecrit("Descripteurs épuisés"_cp, texte, "")) lignes_.Rend(" ");
}

bool JournalEcoute::Ecrit(const char* Titre, const char* Texte, const std::string& Detail) {
    // When no descriptor is left, the reserve is the one the journal opens.
    reserve_.Release();
    const bool ecrit = EcritHistorique(Titre, 'E', Texte, 0, "", Detail.c_str());
    reserve_.Retake();
    return ecrit;
}
