#include "U_DepotsMinutes.h"

#include "U_ArborescenceEnregistrement.h"
#include "U_CompteImages.h"
#include "U_EtatEnregistreur.h"
#include "U_Journal.h"
#include "U_ReparationMinutes.h"
#include "platform/Clock.h"
#include "platform/File.h"
#include "platform/Files.h"
#include "platform/Text.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cerrno>
#include <cstring>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace {

// JPEG pictures of an upload: its start markers, also those across two
// blocks; one that ends the upload begins no picture and does not count.
bool CompteImagesDepot(plat::File& f, int32_t& images) {
    CompteurImages compteur;
    compteur.Raz(1);
    images = 0;
    uint8_t fin[2] = {};
    int64_t n = 0;
    const bool lu = plat::ReadInBlocks(f, [&](std::string_view b) {
        const auto* d = reinterpret_cast<const uint8_t*>(b.data());
        images += compteur.Ajoute(d, static_cast<int32_t>(b.size()));
        fin[0] = b.size() >= 2 ? d[b.size() - 2] : fin[1];
        fin[1] = d[b.size() - 1];
        n += static_cast<int64_t>(b.size());
        return true;
    });
    if (!lu) return false;
    if (n >= 2 && fin[0] == 0xFF && fin[1] == 0xD8 && images > 0) --images;
    return true;
}

// An upload's pictures shown one a second, a minute at most: behind a
// minute that already has a length, the upload adds its seconds up to a
// minute (a minute longer already keeps its own).
uint32_t DureeAvecDepot(uint32_t duree, int32_t images) {
    if (duree >= 60000u) return duree;
    const uint64_t total = static_cast<uint64_t>(duree) + static_cast<uint64_t>(images) * 1000u;
    return static_cast<uint32_t>(std::min<uint64_t>(total, 60000u));
}

std::string Dossier(const std::string& chemin) {
    const size_t barre = chemin.find_last_of('/');
    return barre == std::string::npos ? std::string(".") : chemin.substr(0, barre);
}
std::string NomSeul(const std::string& chemin) {
    const size_t barre = chemin.find_last_of('/');
    return barre == std::string::npos ? chemin : chemin.substr(barre + 1);
}

// Where a conversion puts the upload it takes: "<minute>.mjq.<size>", the
// size being what the minute file held when it was taken (0: no minute).
// The new minute holds the taken upload exactly when its size is that size
// (the header's at least) plus the upload's: a crash after the new minute was
// put in place and before the taken upload was removed is told that way
// from one before it, and the upload is added once.
std::string CheminPris(const std::string& depot, int64_t tailleMinute) {
    return depot + "." + std::to_string(tailleMinute);
}

// The uploads taken by conversions that a crash (or a failure) cut short,
// with the minute's size when each was taken.
std::vector<std::pair<std::string, int64_t>> DepotsPris(const std::string& depot) {
    std::vector<std::pair<std::string, int64_t>> pris;
    const std::string prefixe = NomSeul(depot) + ".";
    const std::string dossier = Dossier(depot);
    for (const std::string& nom : plat::FolderEntries(dossier)) {
        if (nom.size() <= prefixe.size() || nom.compare(0, prefixe.size(), prefixe) != 0) continue;
        const std::string chiffres = nom.substr(prefixe.size());
        if (chiffres.size() > 15 || chiffres.find_first_not_of("0123456789") != std::string::npos) continue;
        pris.emplace_back(dossier + "/" + nom, std::stoll(chiffres));
    }
    std::sort(pris.begin(), pris.end());
    return pris;
}

// DejaFait: the minute held the upload already (a crash came after the new
// minute was put in place); only the copy aside went.
enum class Ajout { Fait, DejaFait, AReessayer, SansPlace, Laisse };

// Adds the taken upload at pris behind the minute at chemin (which held
// tailleAvant bytes when the upload was taken), then removes it. Under
// VerrouDepotFtp.
Ajout AjoutePris(const std::string& chemin, const std::string& pris, int64_t tailleAvant, const char* camera) {
    plat::FileSystem& fs = plat::GetFileSystem();
    auto entree = fs.Open(pris, plat::OpenMode::Read);
    if (!entree) return errno == ENOENT ? Ajout::Fait : Ajout::AReessayer;
    const int64_t taillePris = entree->Size();
    if (taillePris < 0) return Ajout::AReessayer;

    auto existant = fs.Open(chemin, plat::OpenMode::Read);
    if (!existant && errno != ENOENT && errno != ENOTDIR) return Ajout::AReessayer;
    int64_t taille = existant ? existant->Size() : 0;
    if (taille < 0) return Ajout::AReessayer;
    // Already in the minute: put in place before a crash or a failure.
    const int64_t base = std::max<int64_t>(tailleAvant, TailleEnteteMinute);
    if (taille == base + taillePris && taille > tailleAvant) {
        entree->Close();
        fs.RemoveFile(pris);
        fs.SyncFolder(Dossier(chemin));
        return Ajout::DejaFait;
    }
    // The new minute is written beside the old one and the upload: while the
    // volume has not room for it and the writers' reserve, nothing is read
    // or written, and the upload waits for a later try. Sizes only: a try
    // that cannot fit costs no read of the upload.
    if (!PlaceDe(chemin).Tient(std::max<int64_t>(taille, TailleEnteteMinute) + taillePris)) return Ajout::SansPlace;
    EnteteMinute avant;
    if (taille > 0) {
        uint8_t octets[TailleEnteteMinute];
        if (taille < TailleEnteteMinute) return Ajout::Laisse; // not a minute of ours
        if (existant->ReadAt(octets, sizeof octets, 0) != TailleEnteteMinute) return Ajout::AReessayer;
        avant.NbImages = LitEntier32(octets);
        avant.DureeMs = LitEntier32(octets + 4);
        if (static_cast<int64_t>(avant.NbImages) > taille - TailleEnteteMinute) return Ajout::Laisse;
        if (avant.NbImages == 0 && avant.DureeMs == 0 && taille > TailleEnteteMinute) {
            // A minute left open by a crash: its header counts its content
            // before anything is added behind it.
            existant.reset();
            char index[TailleCheminMinute];
            if (!CheminAnnexe(index, sizeof index, chemin.c_str(), "ndx")) index[0] = 0;
            const bool brouille = ReglagesCharges.ProtectionFilms() != 0 && ReglagesCharges.ModeFilmAvi() == 0;
            const EtatMinuteReparee r = RepareMinuteJournalisee(chemin.c_str(), index, 1, 0, brouille, camera);
            if (r == EtatMinuteReparee::Etrangere) return Ajout::Laisse;
            if (r == EtatMinuteReparee::Echec) return Ajout::AReessayer;
            if (!LitEnteteMinute(chemin.c_str(), avant)) return Ajout::AReessayer;
            existant = fs.Open(chemin, plat::OpenMode::Read);
            if (!existant) return Ajout::AReessayer;
        }
    } else {
        existant.reset(); // an empty file is a minute its writer had just created
    }

    int32_t images = 0;
    if (!CompteImagesDepot(*entree, images)) return Ajout::AReessayer;
    uint8_t entete[TailleEnteteMinute];
    EcritEntier32(entete, avant.NbImages + static_cast<uint32_t>(images));
    EcritEntier32(entete + 4, DureeAvecDepot(avant.DureeMs, images));

    // Written aside and put in place whole, never over a file being made: a
    // failed write or a crash leaves the minute as it was.
    const std::string enCours = chemin + ".tmp";
    std::unique_ptr<plat::File> sortie = fs.Open(enCours, plat::OpenMode::CreateTruncate);
    if (!sortie) return Ajout::AReessayer;
    int64_t position = 0;
    const auto ecrit = [&](std::string_view b) {
        if (AbandonDepots() || !sortie->WriteAt(b.data(), b.size(), position)) return false;
        position += static_cast<int64_t>(b.size());
        return true;
    };
    bool ok = ecrit(std::string_view(reinterpret_cast<const char*>(entete), sizeof entete)) &&
              (!existant || plat::ReadInBlocks(*existant, ecrit, TailleEnteteMinute)) &&
              plat::ReadInBlocks(*entree, ecrit);
    if (!FermeDurable(sortie)) ok = false;
    existant.reset();
    entree->Close();
    if (!ok || !plat::MoveOver(enCours, chemin)) {
        fs.RemoveFile(enCours);
        return Ajout::AReessayer;
    }
    fs.SyncFolder(Dossier(chemin));
    fs.RemoveFile(pris);
    fs.SyncFolder(Dossier(chemin));
    return Ajout::Fait;
}

} // namespace

int64_t ReserveEcrivains(int64_t tailleVolume) {
    if (tailleVolume <= 0) return ReserveEcrivainsMax;
    return std::min<int64_t>(ReserveEcrivainsMax, tailleVolume / 20);
}

PlaceVolume PlaceDe(const std::string& chemin) {
    const auto de = [](const std::string& dossier) {
        PlaceVolume p;
        p.libre = plat::FreeSpace(dossier);
        p.reserve = ReserveEcrivains(plat::VolumeSize(dossier));
        return p;
    };
    std::string dossier = chemin;
    for (int i = 0; i < 64; ++i) {
        const size_t barre = dossier.find_last_of('/');
        if (barre == std::string::npos || barre == 0) return de(barre == 0 ? "/" : ".");
        dossier.resize(barre);
        if (plat::FolderExists(dossier)) return de(dossier);
    }
    return PlaceVolume{};
}

const char* TexteNonConverti(CauseReessai cause) {
    return cause == CauseReessai::Place ? "Dépôt FTP non converti (place insuffisante)"_cp
                                        : "Dépôt FTP non converti (lecture ou écriture)"_cp;
}

std::mutex& VerrouDepotFtp() {
    static std::mutex verrou;
    return verrou;
}

namespace {
std::atomic<int32_t> ajoutsEnCours{0};
std::atomic<bool> abandon{false};
} // namespace

void AbandonneDepots(bool a) { abandon = a; }
bool AbandonDepots() { return abandon.load(); }

AjoutDepotFtp::AjoutDepotFtp() {
    ajoutsEnCours.fetch_add(1);
    verrou_ = std::unique_lock<std::mutex>(VerrouDepotFtp());
}

AjoutDepotFtp::~AjoutDepotFtp() {
    verrou_.unlock();
    ajoutsEnCours.fetch_sub(1);
}

int32_t AjoutsDepotFtpEnCours() { return ajoutsEnCours.load(); }

std::map<std::string, CoupeDue>& CoupesDues() {
    static std::map<std::string, CoupeDue> coupes;
    return coupes;
}

namespace {

bool Convertit(const std::string& chemin, const char* camera, bool prisAussi, bool* converti, CauseReessai& cause) {
    cause = CauseReessai::LectureEcriture;
    if (converti) *converti = false;
    const size_t lg = chemin.size();
    if (lg < 4 || chemin.compare(lg - 3, 3, "mjp") != 0) return true;
    std::string depot = chemin;
    depot[lg - 1] = 'q';
    plat::FileSystem& fs = plat::GetFileSystem();

    // Nothing to convert, and no append that may still make an upload of
    // this minute: the count is read before the file is looked for (see
    // AjoutDepotFtp). A start also looks for the uploads a crash left aside.
    if (!prisAussi && ajoutsEnCours.load() == 0 && !plat::PathExists(depot)) return true;
    std::lock_guard<std::mutex> depotVerrouille(VerrouDepotFtp());
    // An upload file that holds the part of an append not yet cut back waits.
    if (CoupesDues().count(depot) != 0) return false;
    // Uploads a conversion took before a crash first: they came before the
    // one waiting now. Only a start looks for them (a conversion at run time
    // puts an upload it could not add back under its name).
    if (prisAussi)
        for (const auto& [pris, tailleAvant] : DepotsPris(depot)) {
            const Ajout a = AjoutePris(chemin, pris, tailleAvant, camera);
            if (a == Ajout::SansPlace) cause = CauseReessai::Place;
            if (a == Ajout::AReessayer || a == Ajout::SansPlace) return false;
            if (a == Ajout::Laisse) return true;
            if (converti && a == Ajout::Fait) *converti = true;
        }
    const auto entree = fs.Open(depot, plat::OpenMode::Read);
    // No upload; or one that cannot be opened now (no descriptor left, say),
    // which is kept for a later try: a file is never deleted for that.
    if (!entree) return errno == ENOENT || errno == ENOTDIR;
    const int64_t taille = entree->Size();
    if (taille < 0) return false;
    // An upload with no byte holds no picture: it goes, and no minute with
    // no data is made of it, as any minute with no data goes at its close.
    if (taille == 0) {
        fs.RemoveFile(depot);
        return true;
    }
    // The upload is taken aside under the minute's size: the drop box's next
    // append makes a new upload, which this conversion does not touch.
    const int64_t tailleMinute = std::max<int64_t>(plat::FileSize(chemin), 0);
    const std::string pris = CheminPris(depot, tailleMinute);
    if (!fs.MoveNoReplace(depot, pris)) return false;
    fs.SyncFolder(Dossier(chemin));
    switch (AjoutePris(chemin, pris, tailleMinute, camera)) {
    case Ajout::Fait:
    case Ajout::DejaFait:
        if (converti) *converti = true;
        return true;
    case Ajout::Laisse:
        // Beside a file that is not a minute of ours the upload stays as it
        // came.
        fs.MoveNoReplace(pris, depot);
        return true;
    case Ajout::SansPlace:
        cause = CauseReessai::Place;
        [[fallthrough]];
    case Ajout::AReessayer:
        // Back under its name until the next try (the lock kept any other
        // upload from taking the name meanwhile); only a crash leaves it
        // aside, for the next conversion of the minute.
        fs.MoveNoReplace(pris, depot);
        break;
    }
    return false;
}

} // namespace

bool ConvertitDepotMinute(const std::string& chemin, const char* camera, bool apresArret, CauseReessai* cause,
                          bool* converti) {
    CauseReessai c = CauseReessai::Aucune;
    const bool fait = Convertit(chemin, camera ? camera : "", apresArret, converti, c);
    if (cause) *cause = fait ? CauseReessai::Aucune : c;
    return fait;
}

std::vector<std::string> MinutesDesDepotsLaisses(const char* dossierCamera, const char* extension) {
    std::vector<std::string> r;
    if (!dossierCamera || !dossierCamera[0] || !extension || std::strcmp(extension, "mjp") != 0) return r;
    const int64_t maintenant = plat::GetClock().EpochSeconds();
    std::set<std::string> jours;
    for (int64_t recul : {int64_t{86400}, int64_t{0}}) {
        const plat::LocalTime t = plat::ToLocal(maintenant - recul);
        const DateMinuteEnreg date = {static_cast<uint16_t>(t.year), static_cast<uint16_t>(t.month),
                                      static_cast<uint16_t>(t.day), 0, 0};
        char heure[TailleCheminMinute];
        DossierHeure(heure, sizeof heure, dossierCamera, date);
        const std::string jour = Dossier(heure);
        if (!jours.insert(jour).second) continue;
        std::vector<std::string> heures = plat::FolderEntries(jour);
        std::sort(heures.begin(), heures.end());
        for (const std::string& h : heures) {
            const std::string dossier = jour + "/" + h;
            std::set<std::string> minutes;
            for (const std::string& nom : plat::FolderEntries(dossier)) {
                // "<minute>.mjq", and "<minute>.mjq.<size>": an upload a
                // conversion had taken when a crash cut it short.
                const size_t q = nom.find(".mjq");
                if (q == std::string::npos || (q + 4 < nom.size() && nom[q + 4] != '.')) continue;
                minutes.insert(dossier + "/" + nom.substr(0, q) + ".mjp");
            }
            r.insert(r.end(), minutes.begin(), minutes.end());
        }
    }
    return r;
}

bool ConvertitDepotLaisse(const std::string& minute, const char* nomCamera, CauseReessai* cause, bool* converti) {
    const char* camera = nomCamera ? nomCamera : "";
    bool fait = false;
    if (!ConvertitDepotMinute(minute, camera, true, cause, &fait)) return false;
    if (fait)
        EcritHistorique("ENREGISTREMENT", 'E', "Dépôt FTP mis dans sa minute au démarrage"_cp, 1, camera,
                        minute.c_str());
    if (converti) *converti = fait;
    return true;
}

// ---------------------------------------------------------------------------
// Who may make a minute out of its upload

int64_t CleMinute(const plat::LocalTime& t) {
    return ((((static_cast<int64_t>(t.year) * 100 + t.month) * 100 + t.day) * 100 + t.hour) * 100) + t.minute;
}

int64_t CleDate(const DateMinuteEnreg& d) {
    return ((((static_cast<int64_t>(d[AnneeMinute]) * 100 + d[MoisMinute]) * 100 + d[JourMinute]) * 100 +
             d[HeureMinute]) *
            100) +
           d[MinuteMinute];
}

namespace {

bool Chiffres(std::string_view texte, size_t debut, size_t n, int& valeur) {
    if (debut + n > texte.size()) return false;
    valeur = 0;
    for (size_t i = debut; i < debut + n; ++i) {
        if (texte[i] < '0' || texte[i] > '9') return false;
        valeur = valeur * 10 + (texte[i] - '0');
    }
    return true;
}

} // namespace

bool DecoupeCheminMinute(const std::string& chemin, std::string& dossier, int64_t& cle, std::string* extension) {
    // ".../dd-mm-yyyy/hh/dd-mm-yyyy-hh-mm.ext"
    const size_t b3 = chemin.find_last_of('/');
    if (b3 == std::string::npos || b3 < 2) return false;
    const size_t b2 = chemin.find_last_of('/', b3 - 1);
    if (b2 == std::string::npos || b2 < 1) return false;
    const size_t b1 = chemin.find_last_of('/', b2 - 1);
    if (b1 == std::string::npos || b1 == 0) return false;
    const std::string_view jour(chemin.data() + b1 + 1, b2 - b1 - 1);
    const std::string_view heure(chemin.data() + b2 + 1, b3 - b2 - 1);
    const std::string_view nom(chemin.data() + b3 + 1, chemin.size() - b3 - 1);
    int j = 0, m = 0, a = 0, h = 0, j2 = 0, m2 = 0, a2 = 0, h2 = 0, mi = 0;
    if (jour.size() != 10 || jour[2] != '-' || jour[5] != '-' || !Chiffres(jour, 0, 2, j) ||
        !Chiffres(jour, 3, 2, m) || !Chiffres(jour, 6, 4, a))
        return false;
    if (heure.size() != 2 || !Chiffres(heure, 0, 2, h)) return false;
    if (nom.size() < 18 || nom.compare(0, 10, jour) != 0 || nom[10] != '-' || nom[13] != '-' || nom[16] != '.' ||
        !Chiffres(nom, 0, 2, j2) || !Chiffres(nom, 3, 2, m2) || !Chiffres(nom, 6, 4, a2) ||
        !Chiffres(nom, 11, 2, h2) || !Chiffres(nom, 14, 2, mi) || h2 != h)
        return false;
    if (m < 1 || m > 12 || j < 1 || j > 31 || h > 23 || mi > 59) return false;
    const std::string_view ext = nom.substr(17);
    if (ext.empty() || ext.find_first_of("/.") != std::string_view::npos) return false;
    dossier = chemin.substr(0, b1);
    cle = ((((static_cast<int64_t>(a) * 100 + m) * 100 + j) * 100 + h) * 100) + mi;
    if (extension) *extension = std::string(ext);
    return true;
}

namespace {

struct Possessions {
    std::mutex m;
    std::condition_variable cv;
    std::map<const void*, PossessionEcrivain> ecrivains;
    std::set<std::string> enCours; // minutes the drop box is making
    std::function<void()> surLiberation;
};
Possessions& LesPossessions() {
    static Possessions p;
    return p;
}

// True when one of the writers owns the minute (its folder and extension
// split out already).
bool Possedee(const Possessions& p, const std::string& dossier, const std::string& extension, int64_t cle) {
    for (const auto& [ecrivain, e] : p.ecrivains) {
        if (e.dossier != dossier || e.extension != extension) continue;
        if (cle >= e.courante) return true;
        if (e.precedenteTenue && cle == e.precedente) return true;
    }
    return false;
}

// A writer lets a minute go when what it owns now is less than before.
bool Libere(const PossessionEcrivain* avant, const PossessionEcrivain* apres) {
    if (!avant) return false;
    if (!apres) return true;
    return apres->courante > avant->courante || apres->dossier != avant->dossier ||
           apres->extension != avant->extension || (avant->precedenteTenue && !apres->precedenteTenue) ||
           (avant->precedenteTenue && apres->precedente != avant->precedente);
}

void ChangePossession(const void* ecrivain, const PossessionEcrivain* nouvelle, bool attend) {
    Possessions& p = LesPossessions();
    std::function<void()> appel;
    {
        std::unique_lock<std::mutex> lk(p.m);
        if (nouvelle && attend) {
            char chemin[TailleCheminMinute];
            const auto prise = [&](int64_t cle) {
                if (cle <= 0) return false;
                const DateMinuteEnreg d = {static_cast<uint16_t>(cle / 100000000), static_cast<uint16_t>(cle / 1000000 % 100),
                                           static_cast<uint16_t>(cle / 10000 % 100), static_cast<uint16_t>(cle / 100 % 100),
                                           static_cast<uint16_t>(cle % 100)};
                CheminMinute(chemin, sizeof chemin, nouvelle->dossier.c_str(), d, nouvelle->extension.c_str());
                return p.enCours.count(chemin) != 0;
            };
            // The minute the writer takes now is never one the drop box is
            // making: it waits until that minute is whole.
            p.cv.wait(lk, [&] { return !prise(nouvelle->courante); });
        }
        const auto it = p.ecrivains.find(ecrivain);
        const PossessionEcrivain* avant = it == p.ecrivains.end() ? nullptr : &it->second;
        if (Libere(avant, nouvelle)) appel = p.surLiberation;
        if (nouvelle) p.ecrivains[ecrivain] = *nouvelle;
        else if (it != p.ecrivains.end()) p.ecrivains.erase(it);
    }
    if (appel) appel();
}

} // namespace

void PubliePossession(const void* ecrivain, const PossessionEcrivain& p) { ChangePossession(ecrivain, &p, true); }
void EnregistrePossession(const void* ecrivain, const PossessionEcrivain& p) {
    ChangePossession(ecrivain, &p, false);
}
void RetirePossession(const void* ecrivain) { ChangePossession(ecrivain, nullptr, false); }

bool PrendMinute(const std::string& chemin) {
    std::string dossier, extension;
    int64_t cle = 0;
    if (!DecoupeCheminMinute(chemin, dossier, cle, &extension)) return false;
    Possessions& p = LesPossessions();
    std::lock_guard<std::mutex> lk(p.m);
    if (Possedee(p, dossier, extension, cle) || p.enCours.count(chemin) != 0) return false;
    p.enCours.insert(chemin);
    return true;
}

void RendMinute(const std::string& chemin) {
    Possessions& p = LesPossessions();
    {
        std::lock_guard<std::mutex> lk(p.m);
        p.enCours.erase(chemin);
    }
    p.cv.notify_all();
}

void SurMinuteLiberee(std::function<void()> f) {
    Possessions& p = LesPossessions();
    std::lock_guard<std::mutex> lk(p.m);
    p.surLiberation = std::move(f);
}
