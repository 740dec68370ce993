/*
 * Turns one request into its reply text by probing a recording tree of day folders, hour folders
 * and minute files, where the mere presence of a file often is the answer. RepondStatistique first
 * checks the folder and date and fills a Jour; the hour, minute and reading helpers then build
 * their paths from it. RepondRecapitulatif takes another path: it finds the register and camera in
 * the record files, picks the day folders by day number and joins the side files' texts. No result
 * is kept between calls, so a reply shows the tree as it stood while it was read.
 */
#include "U_StatistiquesMagneto.h"

#include "U_ArborescenceEnregistrement.h"
#include "U_EtatEnregistreur.h"
#include "common/U_Fiches.h"
#include "U_Plaques.h"
#include "U_TH_RecupVideo.h"
#include "platform/Files.h"
#include "platform/Text.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace {

// Gives both sides of a folder comparison one spelling: "D:\Rec\" becomes "D:/Rec". A lone "/" is
// kept, since the loop stops at one character. Letter case is left alone.
std::string SansFinDossier(std::string d) {
    for (char& c : d)
        if (c == '\\') c = '/';
    while (d.size() > 1 && d.back() == '/') d.pop_back();
    return d;
}

// The recording folder of a configured stream that the request names; ""
// when it names none.
std::string DossierConfigure(const char* demande) {
    // The request's folder is only compared, after the same normalising as the configured one, so
    // a station can't make the statistics read a folder outside the table. An empty request is
    // refused before the loop.
    const std::string voulu = SansFinDossier(demande);
    if (voulu.empty()) return "";
    for (int32_t i = 0; i < NbCameras && i < NbMaxFlux; ++i) {
        const TH_RecupVideo* f = TableCameras[i];
        if (f && f->DossierCamera[0] && SansFinDossier(f->DossierCamera) == voulu) return voulu;
    }
    return "";
}

// The day and hour folder, and the path of a minute's file by extension.
struct Jour {
    std::string dossier; // "<folder>/dd-mm-yyyy"
    // Ten characters, "dd-mm-yyyy", and the final zero. The reports cut it at offsets 0, 3 and 6
    // for day, month and year.
    char date[11];

    // Two digits and the zero fit because callers pass 0 to 23, from a loop or after
    // HeureMinuteValides.
    std::string Heure(int32_t h) const {
        char t[4];
        std::snprintf(t, sizeof t, "%02d", h);
        return dossier + "/" + t;
    }
    // The date is repeated in the file name: hour 7, minute 9, "mvt" on 05-03-2024 gives
    // "<folder>/05-03-2024/07/05-03-2024-07-09.mvt".
    std::string Fichier(int32_t h, int32_t m, const char* ext) const {
        char t[40];
        std::snprintf(t, sizeof t, "/%s-%02d-%02d.%s", date, h, m, ext);
        return Heure(h) + t;
    }
};

// Any codec other than 0 and 2 falls to "mjp"; EtatHeure filters the unknown ones itself before
// calling.
const char* ExtensionCodec(int32_t codec) { return codec == 0 ? "mp4" : codec == 2 ? "264" : "mjp"; }

// The order carries meaning: EtatMinute turns an index k into state 2 + k, and the day report's
// Genres follows the same order. Moving an entry means changing both.
constexpr const char* Marqueurs[] = {"mvt", "obj", "plq", "rcf"};

// The strict size test leaves out a file named only ".mvt", with nothing before the extension. The
// comparison is case-sensitive.
bool ContientExtension(const std::string& dossier, const char* ext) {
    const std::string suffixe = std::string(".") + ext;
    for (const std::string& nom : plat::FolderEntries(dossier))
        if (nom.size() > suffixe.size() && nom.compare(nom.size() - suffixe.size(), suffixe.size(), suffixe) == 0)
            return true;
    return false;
}

// 0 nothing, 1 recordings, 2 events in the hour folder.
int EtatHeure(const Jour& j, int32_t h, int32_t codec) {
    const std::string d = j.Heure(h);
    if (!plat::FolderExists(d)) return 0;
    for (const char* m : Marqueurs)
        if (ContientExtension(d, m)) return 2;
    // Markers are looked for before this test, so an hour with events still answers 2 when the
    // codec is unknown; only the search for plain recordings needs a known codec.
    if (codec != 0 && codec != 1 && codec != 2) return 0;
    return ContientExtension(d, ExtensionCodec(codec)) ? 1 : 0;
}

// 0 nothing, 1 recorded, 2 motion, 3 object, 4 plate, 5 face (3 to 5 only
// with the option, else 2).
int EtatMinute(const Jour& j, int32_t h, int32_t m, int32_t codec, bool option) {
    if (!plat::FolderExists(j.Heure(h))) return 0;
    // The first marker found wins: a minute with both "mvt" and "plq" is 2, not 4. With the
    // option, "plq" alone (k = 2) gives 4; without it, any marker gives 2.
    for (int k = 0; k < 4; ++k)
        if (plat::FileExists(j.Fichier(h, m, Marqueurs[k]))) return k == 0 || !option ? 2 : 2 + k;
    return plat::FileExists(j.Fichier(h, m, ExtensionCodec(codec))) ? 1 : 0;
}

// A missing file and one shorter than four bytes both read as 0, the same answer as a stored zero.
uint32_t PremierMot(const std::string& chemin) {
    plat::InputFile f(chemin);
    uint8_t o[4];
    if (!f.IsOpen() || f.Read(o, 4) != 4) return 0;
    return LitEntier32(o);
}

// Queries on a whole hour pass false, so whatever the request holds as a minute can't make them
// fail.
bool HeureMinuteValides(const RequeteMagneto& r, bool avecMinute) {
    return r.HeureRequete >= 0 && r.HeureRequete <= 23 &&
           (!avecMinute || (r.MinuteRequete >= 0 && r.MinuteRequete <= 59));
}

// One reading of a plate or face side file: its second (-1: not written)
// and the plate or name shown.
struct Lecture {
    int32_t seconde;
    std::string texte;
};

// The lines of a side file, without their CR and LF, cut to 299 characters.
std::vector<std::string> Lignes(const std::string& chemin) {
    std::vector<std::string> lignes;
    const std::optional<std::string> contenu = plat::ReadWholeFile(chemin);
    if (!contenu) return lignes;
    size_t debut = 0;
    while (debut < contenu->size()) {
        size_t fin = contenu->find('\n', debut);
        // A last line without a line feed is still taken, up to the end of the text. Stepping to
        // fin + 1 then ends the loop.
        if (fin == std::string::npos) fin = contenu->size();
        std::string l = contenu->substr(debut, fin - debut);
        debut = fin + 1;
        while (!l.empty() && (l.back() == '\r' || l.back() == '\n')) l.pop_back();
        if (l.size() > 299) l.resize(299);
        lignes.push_back(std::move(l));
    }
    return lignes;
}

// The plate readings of a minute that match the search text, normalised
// as the stations show them.
std::vector<Lecture> Plaques(const Jour& j, int32_t h, int32_t m, const char* recherche) {
    std::vector<Lecture> trouvees;
    for (const std::string& l : Lignes(j.Fichier(h, m, "plq"))) {
        const size_t tab = l.find('\t');
        if (tab == std::string::npos) continue;
        char plaque[101] = {};
        plat::CopyText(plaque, l.substr(tab + 1, 20));
        // The search runs on the reading as stored; normalising or correcting comes after and
        // changes only the text that is returned.
        if (!ComparePlaques(plaque, recherche, 0, 0)) continue;
        if (!NormalisePlaque(plaque)) CorrigeLecturePlaque(plaque);
        int32_t seconde = -1;
        // Offsets 17 and 18 are the seconds of a line that begins like "05/03/2024 07:09:42",
        // which gives 42. A shorter line, or no digits there, leaves -1 and the reading is kept
        // all the same.
        if (l.size() >= 19 && std::isdigit(static_cast<unsigned char>(l[17])) &&
            std::isdigit(static_cast<unsigned char>(l[18])))
            seconde = (l[17] - '0') * 10 + (l[18] - '0');
        trouvees.push_back({seconde, plaque});
    }
    return trouvees;
}

// Applied to both the name and the search text, so case doesn't count. The cast to unsigned char
// is needed because toupper is undefined for the negative values accented letters can have.
std::string Majuscules(std::string t) {
    if (t.size() > 100) t.resize(100);
    for (char& c : t) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return t;
}

// The recognised faces of a minute whose name holds the search text.
std::vector<Lecture> Visages(const Jour& j, int32_t h, int32_t m, const char* recherche) {
    std::vector<Lecture> trouves;
    const std::string voulu = Majuscules(recherche);
    for (const std::string& l : Lignes(j.Fichier(h, m, "rcf"))) {
        size_t p1 = l.find(';');
        if (p1 == std::string::npos) continue;
        const size_t p2 = l.find(';', p1 + 1);
        // The name lies between the second and third semicolons; a line with fewer than three is
        // skipped. Passing npos on from p2 avoids a search from a wrapped position.
        const size_t p3 = p2 == std::string::npos ? p2 : l.find(';', p2 + 1);
        if (p3 == std::string::npos) continue;
        std::string nom = l.substr(p2 + 1, std::min<size_t>(p3 - p2 - 1, 100));
        if (!voulu.empty() && Majuscules(nom).find(voulu) == std::string::npos) continue;
        // The milliseconds are six digits wide: the first three read as the
        // second, as the stations expect.
        int32_t seconde = 0;
        // "042123;" gives 42. The test against p1 stops at the first semicolon, so "12;" gives 12,
        // and a line without leading digits gives 0.
        for (size_t i = 0; i < 3 && i < p1 && std::isdigit(static_cast<unsigned char>(l[i])); ++i)
            seconde = seconde * 10 + (l[i] - '0');
        trouves.push_back({seconde, std::move(nom)});
    }
    return trouves;
}

// "Le dd/mm/yyyy à hhHmm:ss : camera->text" for each reading of the day.
std::string RapportLectures(const Jour& j, const RequeteMagneto& r,
                            std::vector<Lecture> (*lectures)(const Jour&, int32_t, int32_t, const char*)) {
    // Plaques and Visages share one signature so that this walk serves both. Hours without a
    // folder are skipped at once, which saves sixty file lookups each, and a second that was not
    // written is printed as 00.
    std::string rapport;
    char jour[11];
    plat::FormatInto(jour, "%.2s/%.2s/%.4s", j.date, j.date + 3, j.date + 6);
    for (int32_t h = 0; h < 24; ++h) {
        if (!plat::FolderExists(j.Heure(h))) continue;
        for (int32_t m = 0; m < 60; ++m)
            for (const Lecture& l : lectures(j, h, m, r.TexteRecherche)) {
                char ligne[200];
                plat::FormatInto(ligne, "Le %.20s à %02dH%02d:%02d : %.20s->%.50s\r\n"_cp, jour, h, m,
                                 l.seconde < 0 ? 0 : l.seconde, r.NomCameraRequete, l.texte.c_str());
                rapport += ligne;
            }
    }
    return rapport;
}

} // namespace

// Relies on the request codes being consecutive within each range. A code added to the switch of
// RepondStatistique must also fall in one of them to be announced here.
bool EstStatistique(int32_t Code) {
    return (Code >= RQ_AL_HEURE && Code <= RQ_AL_JOURNEE) || (Code >= RQ_PLQ_JOURNEE && Code <= RQ_FACE_MINUTE);
}

std::string RepondStatistique(const RequeteMagneto& R) {
    Jour j{};
    const std::string dossier = DossierConfigure(R.DossierRequete);
    // DateDuChamp fills j.date as well as judging the date. Every case tests valide before it uses
    // j, because j.dossier stays empty otherwise and its paths would start at the root.
    const bool valide = !dossier.empty() && DateDuChamp(R.DateRequete, j.date);
    if (valide) j.dossier = dossier + "/" + j.date;
    char texte[32];
    switch (R.CodeRequete) {
    case RQ_AL_HEURE:
        plat::FormatInto(texte, "%d", valide && HeureMinuteValides(R, false) ? EtatHeure(j, R.HeureRequete, R.CodecRequete) : 0);
        return texte;
    case RQ_AL_MINUTE:
        plat::FormatInto(texte, "%d",
                         valide && HeureMinuteValides(R, true)
                             ? EtatMinute(j, R.HeureRequete, R.MinuteRequete, R.CodecRequete, R.OptionRequete != 0)
                             : 0);
        return texte;
    case RQ_DENS_MINUTE:
    case RQ_CDP_MINUTE:
        plat::FormatInto(texte, "%u",
                         valide && HeureMinuteValides(R, true)
                             ? PremierMot(j.Fichier(R.HeureRequete, R.MinuteRequete,
                                                    R.CodeRequete == RQ_DENS_MINUTE ? "mvt" : "cdp"))
                             : 0u);
        return texte;
    case RQ_AL_24HEURE: {
        std::string s(24, '0');
        // With an invalid request the loop never starts and the 24 zeros go out as they are.
        // Otherwise position h holds the state of hour h, so events at 7 o'clock put '2' in s[7].
        for (int32_t h = 0; valide && h < 24; ++h) s[h] = static_cast<char>('0' + EtatHeure(j, h, R.CodecRequete));
        return s;
    }
    case RQ_AL_60MINUTE: {
        std::string s(60, '0');
        for (int32_t m = 0; valide && HeureMinuteValides(R, false) && m < 60; ++m)
            s[m] = static_cast<char>('0' + std::min(EtatMinute(j, R.HeureRequete, m, R.CodecRequete, false), 2));
        return s;
    }
    case RQ_AL_JOURNEE: {
        // The report is in code page 1252, as the stations read it.
        const char* const Genres[] = {"Mouvement détecté"_cp, "Objet suspect détecté"_cp, "Plaque détectée"_cp,
                                      "Personne détectée"_cp};
        std::string rapport;
        if (!valide) return rapport;
        char jour[11];
        plat::FormatInto(jour, "%.2s/%.2s/%.4s", j.date, j.date + 3, j.date + 6);
        for (int32_t h = 0; h < 24; ++h) {
            if (!plat::FolderExists(j.Heure(h))) continue;
            for (int32_t m = 0; m < 60; ++m) {
                // The option is forced on here, whatever the request says, because the line names
                // the kind of event. States below 2 are skipped, which keeps e - 2 within Genres:
                // a plate, 4, takes entry 2.
                const int e = EtatMinute(j, h, m, R.CodecRequete, true);
                if (e < 2) continue;
                char ligne[160];
                plat::FormatInto(ligne, "Le %.20s à %02dH%02d : %.20s->%s\r\n"_cp, jour, h, m, R.NomCameraRequete,
                                 Genres[e - 2]);
                rapport += ligne;
            }
        }
        return rapport;
    }
    case RQ_PLQ_MINUTE:
    case RQ_FACE_MINUTE: {
        int32_t reponse = 0;
        if (valide && HeureMinuteValides(R, true) && plat::FolderExists(j.Heure(R.HeureRequete))) {
            if (R.CodeRequete == RQ_PLQ_MINUTE) {
                const auto l = Plaques(j, R.HeureRequete, R.MinuteRequete, R.TexteRecherche);
                // The reply is shifted by one so that 0 can mean no match: a first reading at
                // second 42 answers 43, and one at second 0, or without a second, answers 1. Faces
                // answer only 0 or 1.
                if (!l.empty()) reponse = 1 + (l[0].seconde < 0 ? 0 : l[0].seconde);
            } else {
                reponse = Visages(j, R.HeureRequete, R.MinuteRequete, R.TexteRecherche).empty() ? 0 : 1;
            }
        }
        plat::FormatInto(texte, "%d", reponse);
        return texte;
    }
    case RQ_PLQ_JOURNEE:
        return valide ? RapportLectures(j, R, Plaques) : "";
    case RQ_FACE_JOURNEE:
        return valide ? RapportLectures(j, R, Visages) : "";
    default:
        return "";
    }
}

namespace {

// Day number of a date, counted from 30 December 1899 as the record files'
// dates are.
int64_t NumeroJour(int64_t annee, int64_t mois, int64_t jour) {
    // Years are counted from March, so January and February belong to the year before and a leap
    // day falls at the end. For 1 January 2000: year 1999, era 4, year 399 of the era, day 306 of
    // the year, hence day 146037 of the era; 4 * 146097 + 146037 - 693899 = 36526.
    annee -= mois <= 2;
    const int64_t ere = (annee >= 0 ? annee : annee - 399) / 400;
    const int64_t an = annee - ere * 400;
    const int64_t jourAn = (153 * (mois + (mois > 2 ? -3 : 9)) + 2) / 5 + jour - 1;
    const int64_t jourEre = an * 365 + an / 4 - an / 100 + jourAn;
    return ere * 146097 + jourEre - 693899;
}

// The day folders of a recording folder whose day lies between the two day
// numbers, in day order. Listed once, so a range of any length costs what
// the folder holds.
std::vector<std::string> JoursEntre(const std::string& dossier, int32_t premier, int32_t dernier) {
    std::vector<std::pair<int64_t, std::string>> jours;
    for (const std::string& nom : plat::FolderEntries(dossier)) {
        char date[11];
        // A name is kept only if it equals the date DateDuChamp gives back, so other folders
        // beside the day folders are passed over.
        if (nom.size() != 10 || !DateDuChamp(nom.c_str(), date) || nom != date) continue;
        const int64_t n = NumeroJour(std::atoi(date + 6), std::atoi(date + 3), std::atoi(date));
        // Both bounds are included; a first day after the last gives an empty list.
        if (n >= premier && n <= dernier) jours.emplace_back(n, nom);
    }
    // Sorting on the number is what gives day order: by name, "01-02-2024" would come before
    // "31-01-2024".
    std::sort(jours.begin(), jours.end());
    std::vector<std::string> noms;
    for (auto& j : jours) noms.push_back(std::move(j.second));
    return noms;
}

constexpr size_t LimiteRecapitulatif = 5000000;
constexpr size_t LimiteFichierRecapitulatif = 5000;

} // namespace

// Same count as the one JoursEntre compares with JourDebut and JourFin, so bounds made with it
// match the folders' days.
int32_t JourDepuis1899(int32_t Annee, int32_t Mois, int32_t Jour) {
    return static_cast<int32_t>(NumeroJour(Annee, Mois, Jour));
}

std::string RepondRecapitulatif(const RequeteMagneto& R) {
    const bool clavier = R.CodeRequete == RQ_RECAP_AXC;
    const char* extension = ".axc";
    if (!clavier) {
        LecteurFiches caisses(CheminDonnees(FicheCaisse::NomFichier), FicheCaisse::Taille);
        auto caisse = std::make_unique<FicheCaisse>();
        bool trouvee = false;
        while (!trouvee && caisses.Suivante(caisse->octets)) trouvee = caisse->NumeroCaisse() == R.ParametreRecap;
        if (!trouvee) return "";
        extension = caisse->TypeCaisse() == 0 ? ".cai" : ".str";
    }
    LecteurFiches cameras(CheminDonnees(FicheCamera::NomFichier), FicheCamera::Taille);
    auto camera = std::make_unique<FicheCamera>();
    bool trouvee = false;
    while (!trouvee && cameras.Suivante(camera->octets))
        trouvee = camera->NumeroCamera() != 0 && camera->CameraActive() &&
                  camera->NomCamera() == std::string_view(R.NomCameraRequete);
    if (!trouvee) return "";
    const std::string dossier = SansFinDossier(std::string(camera->DossierCamera()));
    // Without this, the paths below would begin with "/" and be looked up from the root.
    if (dossier.empty()) return "";
    std::string texte;
    for (const std::string& jour : JoursEntre(dossier, R.JourDebut, R.JourFin)) {
        // Tested between days only: a day once begun is completed, so the text can pass the limit
        // by that day's files.
        if (texte.size() >= LimiteRecapitulatif) break;
        for (int32_t h = 0; h < 24; ++h) {
            char heure[4];
            std::snprintf(heure, sizeof heure, "%02d", h);
            const std::string dossierHeure = dossier + "/" + jour + "/" + heure;
            std::vector<std::string> noms = plat::FolderEntries(dossierHeure);
            std::sort(noms.begin(), noms.end());
            for (std::string nom : noms) {
                // At least ten characters guarantee that removing the four of the extension below
                // can't underflow.
                if (nom.size() < 10 || nom.compare(nom.size() - 4, 4, extension) != 0) continue;
                // Side files are plain files of the tree: a link is not followed.
                const std::string chemin = dossierHeure + "/" + nom;
                if (plat::IsLink(chemin)) continue;
                const std::optional<std::string> contenu = plat::ReadWholeFile(chemin);
                if (!contenu) continue;
                // Done after the path is built, as it alters the name. "05-03-2024-07-09.cai" is
                // exactly 20 characters and leaves "05-03-2024-07-09"; a longer name is reduced to
                // its first 16.
                nom.resize(std::min<size_t>(nom.size(), 20));
                texte += "##!!##";
                texte.append(nom, 0, nom.size() - 4);
                const std::string_view t(*contenu);
                // When the text has no zero, find returns npos and the limit wins; substr then
                // stops at the end of a shorter text, so a file of 120 characters is taken whole.
                texte.append(t.substr(0, std::min(t.find('\0'), LimiteFichierRecapitulatif)));
            }
        }
    }
    return texte;
}
