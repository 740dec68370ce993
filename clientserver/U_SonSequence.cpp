#include "U_SonSequence.h"

#include "U_EtatEnregistreur.h"
#include "U_Requetes.h"
#include "U_TH_RecupVideo.h"
#include "U_Verrous.h"
#include "platform/Files.h"
#include "platform/Text.h"

#include <algorithm>
#include <cstring>

namespace {

// The failures of the sound pass's steps, by the number of their "OCX
// Erreur" entry.
constexpr int32_t ErreurAjoutSon = 2; // taking the camera's sound
constexpr int32_t ErreurEnvoiSon = 3; // sending the sound held

TH_RecupVideo* Flux(int32_t i) {
    if (i < 0 || i >= NbMaxFlux || i >= NbCameras) return nullptr;
    return TableCameras[i];
}

} // namespace

PasseSon::PasseSon(SessionClient& Session, ConnexionClient& Connexion, std::function<void(const char*)> Log,
                   std::function<void(const char*)> Journal)
    : s_(Session), c_(Connexion), log_(std::move(Log)), journal_(std::move(Journal)) {
    const TH_RecupVideo* f = Flux(s_.PositionCamera - 1);
    tampon_.assign(static_cast<size_t>(f ? std::max(f->TailleBufferFlux, 1) : 524288), 0);
}

int32_t PasseSon::Passe() {
    TH_RecupVideo* f = Flux(s_.PositionCamera - 1);
    if (!f || (!f->SonCamera && !f->SonLocal)) {
        log_("SON Fin 3");
        journal_("OCX FIN 6");
        return -1;
    }
    bool ajoutRate = false;
    {
        PriseVerrouCamera verrou(s_.PositionCamera - 1);
        // A failure is journalled once the camera is free again, and the
        // session goes on: the next pass takes what this one missed.
        if (verrou.Tenu())
            ajoutRate = !EtapeGardee({}, ErreurAjoutSon, [&] {
                // The first pass starts where the session was opened, else at
                // the block the reader stored last.
                if (pris_ < 0) pris_ = s_.DebutSon >= 0 ? s_.DebutSon : f->DebutDernierBlocSon();
                // Every byte stored since the last pass, once, even when the
                // recording side has emptied BufferSon meanwhile; what does not
                // fit behind the bytes held is dropped.
                lg_ += f->SonRelais.Lit(pris_, tampon_.data() + lg_, static_cast<int32_t>(tampon_.size()) - lg_ - 1);
            });
    }
    if (ajoutRate) JournaliseErreurEtape(journal_, ErreurAjoutSon);
    bool envoye = true;
    if (!EtapeGardee(journal_, ErreurEnvoiSon, [&] {
            if (lg_ <= SeuilEnvoiSon) return;
            envoye = c_.Envoie(tampon_.data(), static_cast<size_t>(lg_));
            lg_ = 0;
        })) {
        // The station can no longer tell what it heard: the session ends.
        log_("SON Fin 4b");
        journal_("OCX FIN 7b");
        return -1;
    }
    if (!envoye) {
        log_("SON Fin 4");
        journal_("OCX FIN 7");
        return -1;
    }
    // The reader wakes the session with each block it stores; a late
    // session loses nothing, it takes more at once.
    return AttentePasseSon;
}

int32_t PasseSon::StationPartie() {
    // Seen by the session's look at its connection before any send fails:
    // the end a failed send gives.
    log_("SON Fin 4");
    journal_("OCX FIN 7");
    return -1;
}

namespace {

bool MemeNom(const char* a, const char* b) {
    for (; *a && *b; ++a, ++b) {
        const auto bas = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (bas(*a) != bas(*b)) return false;
    }
    return *a == *b;
}

std::vector<std::string> Tries(const std::string& dossier) {
    std::vector<std::string> noms = plat::FolderEntries(dossier);
    std::sort(noms.begin(), noms.end());
    return noms;
}

int32_t Paire(const char* d) { return (d[0] - '0') * 10 + (d[1] - '0'); }

} // namespace

bool ChercheSequenceOmc(int32_t IndiceCamera, const char* Nom, DebutSequence& Debut, int32_t N) {
    const TH_RecupVideo* f = Flux(IndiceCamera);
    if (!f) return false;
    char racine[201];
    plat::FormatInto(racine, "%.200s", f->DossierCamera);
    return ChercheSequenceDossier(racine, Nom, Debut, N);
}

bool ChercheSequenceDossier(const std::string& Racine, const char* Nom, DebutSequence& Debut, int32_t N) {
    Debut = DebutSequence{};
    int32_t compte = 1;
    bool dansSequence = false;
    for (const std::string& jour : Tries(Racine)) {
        const std::string dossierJour = Racine + "/" + jour;
        if (!plat::FolderExists(dossierJour)) continue;
        for (const std::string& heure : Tries(dossierJour)) {
            const std::string dossierHeure = dossierJour + "/" + heure;
            if (!plat::FolderExists(dossierHeure)) continue;
            for (const std::string& fichier : Tries(dossierHeure)) {
                if (fichier.size() < 4 || fichier.compare(fichier.size() - 4, 4, ".omc") != 0) continue;
                plat::InputFile omc(dossierHeure + "/" + fichier);
                if (!omc.IsOpen()) continue;
                uint8_t fiche[TailleFicheOmc + 1];
                // A short last record (the feed may be writing it) ends the file.
                while (omc.Read(fiche, TailleFicheOmc) == TailleFicheOmc) {
                    fiche[TailleFicheOmc] = 0;
                    const char* nom = reinterpret_cast<const char*>(fiche + PositionNomSequenceOmc);
                    if (!MemeNom(nom, Nom)) {
                        if (dansSequence) ++compte;
                        dansSequence = false;
                        continue;
                    }
                    if (compte < N) {
                        dansSequence = true;
                        continue;
                    }
                    const char* t = reinterpret_cast<const char*>(fiche + PositionHorodatageOmc);
                    plat::FormatInto(Debut.Date, "%2.2s/%2.2s/%4.4s", t + 6, t + 4, t);
                    Debut.Heure = Paire(t + 8);
                    Debut.Minute = Paire(t + 10);
                    Debut.Seconde = Paire(t + 12);
                    return true;
                }
            }
        }
    }
    return false;
}

std::string RepondSequence(int32_t IndiceCamera, const char* Requete) {
    const char* cle = std::strstr(Requete, "OCX_SEQ;");
    if (!cle) return "";
    LecteurChamps champs(cle, "OCX_SEQ;");
    char nom[81] = {};
    if (!champs.Texte(nom)) return "NOK";
    int32_t n = 1;
    if (!champs.Nombre(n, 10)) n = 1;
    DebutSequence debut;
    if (!ChercheSequenceOmc(IndiceCamera, nom, debut, n)) return "NOK";
    char reponse[40];
    plat::FormatInto(reponse, "OK:%-10.10s %02d:%02d:%02d", debut.Date, debut.Heure, debut.Minute, debut.Seconde);
    return reponse;
}
