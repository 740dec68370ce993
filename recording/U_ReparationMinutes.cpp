#include "U_ReparationMinutes.h"

#include "U_ArborescenceEnregistrement.h"
#include "U_CompteImages.h"
#include "U_EtatEnregistreur.h"
#include "U_Fiches.h"
#include "U_FilmsBrouilles.h"
#include "U_Journal.h"
#include "U_TH_RecupVideo.h"
#include "platform/Clock.h"
#include "platform/File.h"
#include "platform/Files.h"
#include "platform/Text.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace {

// The content is read in pieces: a minute of a busy camera is tens of MB.
constexpr int64_t TaillePiece = 1 << 20;
constexpr uint32_t DureeMinuteMaxMs = 60000;

struct LigneIndex {
    int64_t ms = 0;
    int64_t octets = 0;
};

// The lines of an index as its writer leaves them: "ms:bytes\r\n". Returns
// the length of the whole lines that point inside the content (the lines
// beyond, and a last line without its CR LF, are what a crash left), or
// nullopt when a line is not one of ours.
std::optional<size_t> LongueurIndexValide(const std::string& texte, int64_t contenu,
                                          std::vector<LigneIndex>& lignes) {
    size_t debut = 0, garde = 0;
    int64_t precedents = 0;
    bool depasse = false;
    while (debut < texte.size()) {
        const size_t fin = texte.find("\r\n", debut);
        const size_t finTexte = fin == std::string::npos ? texte.size() : fin;
        // One line: optional minus, digits, ':', digits.
        size_t i = debut;
        auto nombre = [&](int64_t& valeur) {
            const size_t d = i;
            valeur = 0;
            while (i < finTexte && texte[i] >= '0' && texte[i] <= '9' && i - d < 15)
                valeur = valeur * 10 + (texte[i++] - '0');
            return i > d;
        };
        LigneIndex l;
        const bool negatif = i < finTexte && texte[i] == '-';
        if (negatif) ++i;
        const bool msLu = nombre(l.ms);
        if (negatif) l.ms = -l.ms;
        const bool deuxPoints = msLu && i < finTexte && texte[i] == ':';
        if (deuxPoints) ++i;
        const bool octetsLus = deuxPoints && nombre(l.octets);
        const bool complete = octetsLus && i == finTexte;
        if (fin == std::string::npos) {
            // The last piece of a line cut by the crash: still the
            // beginning of a line of ours, or something else. A cut right
            // after its CR leaves the CR at the end.
            const size_t utile = texte.back() == '\r' ? texte.size() - 1 : texte.size();
            if (i < utile) return std::nullopt;
            break;
        }
        if (!complete || l.octets < precedents) return std::nullopt;
        precedents = l.octets;
        if (l.octets > contenu) depasse = true;
        if (!depasse) {
            lignes.push_back(l);
            garde = fin + 2;
        }
        debut = fin + 2;
    }
    return garde;
}

// What the content says: pictures that begin in it, and whether the last of
// them is known to be cut.
struct Contenu {
    int32_t images = 0;
    bool lu = false;
};

Contenu LitContenu(plat::File& fichier, int64_t octets, int32_t codec, bool brouille) {
    Contenu r;
    const int32_t codeCompte = codec == 0 ? 0 : codec == 2 ? 2 : 1;
    CompteurImages compteur;
    compteur.Raz(codeCompte);
    std::vector<uint8_t> tampon(static_cast<size_t>(std::min<int64_t>(octets, TaillePiece)) + 4);
    // The last bytes of the previous piece, so a marker across two pieces
    // is seen whole.
    uint8_t report[4] = {};
    int32_t lgReport = 0;
    // Where the last unit (or JPEG picture) starts, and its type, for the
    // last picture's end.
    int64_t dernierDebut = -1, derniereFinJpeg = -1;
    uint8_t dernierType = 0;
    uint8_t dernierOctet = 0;
    for (int64_t position = 0; position < octets;) {
        const int64_t voulu = std::min<int64_t>(octets - position, TaillePiece);
        uint8_t* piece = tampon.data() + lgReport;
        const int64_t lu = fichier.ReadAt(piece, static_cast<size_t>(voulu), TailleEnteteMinute + position);
        if (lu <= 0) return r;
        if (brouille) DebrouilleFlux(piece, static_cast<int32_t>(lu));
        r.images += compteur.Ajoute(piece, static_cast<int32_t>(lu));
        std::memcpy(tampon.data(), report, static_cast<size_t>(lgReport));
        const int64_t n = lgReport + lu;
        const int64_t base = position - lgReport;
        const uint8_t* d = tampon.data();
        for (int64_t i = 0; i + 1 < n; ++i) {
            if (codeCompte == 1) {
                if (d[i] == 0xFF && d[i + 1] == 0xD8) dernierDebut = base + i;
                else if (d[i] == 0xFF && d[i + 1] == 0xD9) derniereFinJpeg = base + i;
            } else if (i + 4 < n && d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 1) {
                dernierDebut = base + i;
                dernierType = d[i + 3];
            }
        }
        dernierOctet = d[n - 1];
        lgReport = static_cast<int32_t>(std::min<int64_t>(n, 4));
        std::memcpy(report, d + n - lgReport, static_cast<size_t>(lgReport));
        position += lu;
    }
    r.lu = true;
    bool coupee = false;
    if (codeCompte == 1) {
        // A whole JPEG picture ends with its end marker.
        coupee = dernierDebut >= 0 && derniereFinJpeg < dernierDebut;
    } else if (dernierDebut >= 0 && dernierOctet == 0) {
        // A whole unit ends with its stop bit, never with a zero byte; zeros
        // at the end are pages the disk had not written at a power cut. Only
        // a cut slice (or a cut picture plane) cuts a picture: a cut
        // parameter set belongs to the picture that never came.
        const uint8_t type = dernierType & 0x1F;
        coupee = codeCompte == 2 ? (type == 1 || type == 5) : dernierType == 0xB6;
    }
    if (coupee && r.images > 0) --r.images;
    return r;
}

bool EcritEntete(plat::File& fichier, uint32_t images, uint32_t dureeMs) {
    uint8_t entete[TailleEnteteMinute];
    EcritEntier32(entete, images);
    EcritEntier32(entete + 4, dureeMs);
    return fichier.WriteAt(entete, sizeof entete, 0) && fichier.DataSync();
}

} // namespace

EtatMinuteReparee RepareMinute(const char* chemin, const char* cheminIndex, int32_t codec, int32_t cadence,
                               bool brouille) {
    plat::FileSystem& fs = plat::GetFileSystem();
    auto fichier = fs.Open(chemin, plat::OpenMode::Read);
    if (!fichier) return EtatMinuteReparee::Absente;
    const int64_t taille = fichier->Size();
    if (taille < 0) return EtatMinuteReparee::Echec;
    // An empty file is a minute its writer had just created.
    if (taille == 0) return EtatMinuteReparee::Saine;
    uint8_t octets[TailleEnteteMinute];
    if (taille < TailleEnteteMinute) return EtatMinuteReparee::Etrangere;
    if (fichier->ReadAt(octets, sizeof octets, 0) != TailleEnteteMinute) return EtatMinuteReparee::Echec;
    const uint32_t images = LitEntier32(octets), duree = LitEntier32(octets + 4);
    const int64_t contenu = taille - TailleEnteteMinute;
    // Every picture takes at least one byte.
    if (static_cast<int64_t>(images) > contenu) return EtatMinuteReparee::Etrangere;
    if (images != 0) return EtatMinuteReparee::Saine;
    // Our writer never closes a minute without pictures: it removes it.
    if (duree != 0) return EtatMinuteReparee::Etrangere;
    if (contenu == 0) return EtatMinuteReparee::Saine;

    // Left open by a crash. The index first: a line that is not ours makes
    // the whole minute someone else's.
    std::vector<LigneIndex> lignes;
    std::optional<std::string> index;
    size_t garde = 0;
    if (cheminIndex && cheminIndex[0]) {
        index = fs.ReadWhole(cheminIndex);
        if (index) {
            const auto valide = LongueurIndexValide(*index, contenu, lignes);
            if (!valide) return EtatMinuteReparee::Etrangere;
            garde = *valide;
        }
    }
    const Contenu c = LitContenu(*fichier, contenu, codec, brouille);
    if (!c.lu) return EtatMinuteReparee::Echec;
    if (c.images == 0) return EtatMinuteReparee::Saine;
    fichier.reset();

    uint32_t dureeMs;
    if (lignes.size() >= 2) {
        const int64_t ecart = lignes.back().ms - lignes.front().ms;
        dureeMs = static_cast<uint32_t>(std::clamp<int64_t>(ecart, 0, UINT32_MAX));
    } else {
        const int64_t parSeconde = cadence > 0 ? cadence : CadenceReparationDefaut;
        dureeMs = static_cast<uint32_t>(std::min<int64_t>(c.images * 1000LL / parSeconde, DureeMinuteMaxMs));
    }

    // The index is made consistent before the header is written: the
    // header is what marks the minute repaired, so a crash in between is
    // repaired again at the next start.
    if (index && garde < index->size()) {
        auto fi = fs.Open(cheminIndex, plat::OpenMode::ReadWrite);
        if (!fi || !fi->Truncate(static_cast<int64_t>(garde)) || !fi->DataSync()) return EtatMinuteReparee::Echec;
        fi->Close();
    }
    auto ecriture = fs.Open(chemin, plat::OpenMode::ReadWrite);
    if (!ecriture || !EcritEntete(*ecriture, static_cast<uint32_t>(c.images), dureeMs))
        return EtatMinuteReparee::Echec;
    ecriture->DropCache();
    if (!ecriture->Close()) return EtatMinuteReparee::Echec;
    return EtatMinuteReparee::Reparee;
}

EtatMinuteReparee RepareMinuteJournalisee(const char* chemin, const char* index, int32_t codec, int32_t cadence,
                                          bool brouille, const char* camera) {
    const EtatMinuteReparee etat = RepareMinute(chemin, index, codec, cadence, brouille);
    switch (etat) {
    case EtatMinuteReparee::Reparee:
        EcritHistorique("ENREGISTREMENT", 'E', "Minute réparée après un arrêt brutal"_cp, 1, camera, chemin);
        break;
    case EtatMinuteReparee::Etrangere:
        EcritHistorique("ENREGISTREMENT", 'E', "Fichier minute étranger laissé intact"_cp, 1, camera, chemin);
        break;
    case EtatMinuteReparee::Echec:
        EcritHistorique("ENREGISTREMENT", 'E', "Minute non réparée (lecture ou écriture)"_cp, 1, camera, chemin);
        break;
    default: break;
    }
    return etat;
}

ResultatReparation RepareMinutesRecentes(const char* dossierCamera, const char* nomCamera, int32_t codec,
                                         int32_t roleFlux, int32_t cadence, bool brouille) {
    ResultatReparation r;
    if (!dossierCamera || !dossierCamera[0]) return r;
    const char* camera = nomCamera ? nomCamera : "";
    const char* extension = ExtensionMinute(codec, roleFlux);
    const char* extensionIndex = ExtensionIndex(roleFlux);
    // The current hour and the one before; in the autumn's repeated hour
    // the hour before has the same folder, and the one before it is read.
    const int64_t maintenant = plat::GetClock().EpochSeconds();
    std::vector<std::string> dossiers;
    for (int64_t recul = 0; recul <= 2 && dossiers.size() < 2; ++recul) {
        const plat::LocalTime t = plat::ToLocal(maintenant - recul * 3600);
        const DateMinuteEnreg date = {static_cast<uint16_t>(t.year), static_cast<uint16_t>(t.month),
                                      static_cast<uint16_t>(t.day), static_cast<uint16_t>(t.hour), 0};
        char dossier[TailleCheminMinute];
        DossierHeure(dossier, sizeof dossier, dossierCamera, date);
        if (std::find(dossiers.begin(), dossiers.end(), dossier) != dossiers.end()) continue;
        dossiers.emplace_back(dossier);
        if (!plat::FolderExists(dossier)) continue;
        for (uint16_t m = 0; m < 60; ++m) {
            DateMinuteEnreg minute = {date[0], date[1], date[2], date[3], m};
            char chemin[TailleCheminMinute], index[TailleCheminMinute];
            CheminMinute(chemin, sizeof chemin, dossierCamera, minute, extension);
            if (!CheminAnnexe(index, sizeof index, chemin, extensionIndex)) index[0] = 0;
            switch (RepareMinuteJournalisee(chemin, index, codec, cadence, brouille, camera)) {
            case EtatMinuteReparee::Reparee: ++r.Reparees; break;
            case EtatMinuteReparee::Etrangere: ++r.Etrangeres; break;
            case EtatMinuteReparee::Echec: ++r.Echecs; break;
            default: break;
            }
        }
    }
    return r;
}

namespace {

struct ParametresFlux {
    int32_t cadence;
    bool brouille;
};

ParametresFlux ParametresDuFlux(const TH_RecupVideo& f) {
    // Protected recordings hold shifted stream bytes (see TH_Write).
    return {f.RoleFlux == 3 ? f.ImagesParSecondeH264 : f.ImagesParSeconde.load(),
            ReglagesCharges.ProtectionFilms() != 0 && ReglagesCharges.ModeFilmAvi() == 0};
}

} // namespace

EtatMinuteReparee RepareMinuteFlux(int32_t IndiceCamera, const char* chemin, const char* cheminIndex) {
    if (IndiceCamera < 0 || IndiceCamera >= NbMaxFlux || !TableCameras[IndiceCamera])
        return EtatMinuteReparee::Echec;
    const TH_RecupVideo& f = *TableCameras[IndiceCamera];
    const ParametresFlux p = ParametresDuFlux(f);
    return RepareMinuteJournalisee(chemin, cheminIndex, f.Codec, p.cadence, p.brouille, f.NomCamera);
}

ResultatReparation RepareMinutesFlux(int32_t IndiceCamera) {
    if (IndiceCamera < 0 || IndiceCamera >= NbMaxFlux || !TableCameras[IndiceCamera]) return {};
    const TH_RecupVideo& f = *TableCameras[IndiceCamera];
    const ParametresFlux p = ParametresDuFlux(f);
    return RepareMinutesRecentes(f.DossierCamera, f.NomCamera, f.Codec, f.RoleFlux, p.cadence, p.brouille);
}
