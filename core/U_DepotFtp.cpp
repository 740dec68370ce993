// The FTP drop box: cameras that can only push pictures on an event upload
// them here; when a camera's session ends, it raises the camera's alarm as
// a TCP alarm does and, unless the camera is being recorded already, its
// pictures are appended to the minute's .mjq, which the writer turns into
// the minute's JPEG sequence when it closes the minute.
#include "U_DepotFtp.h"
#include "U_Principale.h"

#include "U_Confiance.h"
#include "U_DepotsMinutes.h"
#include "U_Dossiers.h"
#include "U_EtatEnregistreur.h"
#include "U_Fiches.h"
#include "U_Journal.h"
#include "U_JournalEcoute.h"
#include "U_Logs.h"
#include "U_OperationsDifferees.h"
#include "U_Plannings.h"
#include "U_TH_RecupVideo.h"
#include "U_TH_Write.h"
#include "U_Verrous.h"
#include "platform/Clock.h"
#include "platform/Confined.h"
#include "platform/File.h"
#include "platform/Files.h"
#include "platform/Mutex.h"
#include "platform/Text.h"

#include <any>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>

int PortFtp = 21;

namespace {

void JournalFtp(const char* titre, const char* detail) { EcritHistorique(titre, 'E', "", 0, "", detail); }

// The camera record whose host is the peer (its dotted address, first 20
// characters as the records are compared).
std::optional<FicheCamera> CameraDuPair(const std::string& pair) {
    for (const FicheCamera& c : LitFiches<FicheCamera>())
        if (c.NomHote().substr(0, 20) == std::string_view(pair).substr(0, 20)) return c;
    return std::nullopt;
}

// A refusal is journalled once per address and minute: a camera that
// retries with a wrong password must not fill the journal.
bool PremierRefusDeLaMinute(const std::string& pair) {
    static UneFoisParMinute refus;
    return refus.Permis(pair);
}

// A file a session's end has taken: moved, in its folder, to a name of the
// end's own, before the session's QUIT is answered. A later session of the
// camera may store the same name again at once (many cameras call every
// event picture "snapshot.jpg"): it then writes a new file, which neither
// replaces what was taken nor is appended in its place. The name begins
// with a control byte, which the server refuses in every path a client
// names, so no client can store, replace or delete a file under it, and an
// end never takes it again: a taken file is appended once, even when it
// cannot be deleted afterwards.
constexpr char MarquePrise = '\x01';
// Beside a taken file, its note, on the disk before the file is moved: the
// camera it is for and the name it came under. A start after a crash
// appends the taken files of its notes.
constexpr char SuffixeNote[] = ".note";
// Beside a taken file being appended, where the append goes and how long
// that upload file was before it, on the disk before the first byte is
// appended: a start after a crash in the append cuts the part appended off
// and appends the file whole. It goes once the append is whole, or cut back.
constexpr char SuffixeAjout[] = ".ajout";
constexpr char FinNote[] = "fin";

// Names the recorder and the server give their own files (taken files,
// their notes, uploads being written) begin with a control byte; the
// camera's never do.
bool EstInterne(const std::string& nom) { return !nom.empty() && static_cast<unsigned char>(nom.front()) < 0x20; }

bool Finit(const std::string& texte, std::string_view fin) {
    return texte.size() >= fin.size() && texte.compare(texte.size() - fin.size(), fin.size(), fin) == 0;
}

struct Prise {
    std::string chemin; // where the camera put it
    std::string prise;  // where the end moved it
    // The camera's name and address; both empty for a file a start found
    // under a camera's name, which the next end in its folder takes as its own.
    std::string camera, hote;
    // When its session ended (epoch seconds, the time its taken name holds).
    // 0 for a file a start found under a camera's name, which takes the time
    // of the end that takes it as its own.
    int64_t fin = 0;
    // The upload file its session's end sent it to (the minute that end was
    // in, in the camera's recording folder as that end knew it), written
    // into its note when it is kept: it goes there whatever the camera's
    // alarms, settings, stream or name do afterwards. Empty while no end
    // decided (a crash cut it): the first try decides as an end does.
    std::string depot;
    // Its keeping is journalled.
    bool journalisee = false;
    // depot was checked as a minute inside a recording folder (one read
    // from a note is checked before any try).
    bool depotVerifie = false;
    // A start found its append cut by a crash (its journal line says so).
    bool reprise = false;
};

// What a note says. A note of an earlier version of the recorder also
// names the upload file and its length before the append (as an .ajout
// does); a note of this one leaves them empty.
struct Note {
    std::string depot;
    int64_t avant = 0;
    std::string chemin; // the name the camera gave the file, in the drop folder
    std::string camera;
    std::string hote;
    std::string destination; // Prise::depot, once an end decided it
};

std::string SansSautDeLigne(std::string texte) {
    for (char& c : texte)
        if (c == '\n' || c == '\r') c = ' ';
    return texte;
}

// The text of a note, an .ajout or the list of minutes to make: a line
// each, then "fin", so that a file cut short is told from a whole one.
std::string TexteDesLignes(const std::vector<std::string>& lignes) {
    std::string texte;
    for (const std::string& l : lignes) texte += SansSautDeLigne(l) + "\n";
    return texte + FinNote + "\n";
}
std::optional<std::vector<std::string>> LignesDuTexte(std::string_view texte) {
    std::vector<std::string> lignes;
    for (size_t debut = 0; debut < texte.size();) {
        const size_t fin = texte.find('\n', debut);
        if (fin == std::string_view::npos) return std::nullopt;
        lignes.emplace_back(texte.substr(debut, fin - debut));
        debut = fin + 1;
    }
    if (lignes.empty() || lignes.back() != FinNote) return std::nullopt;
    lignes.pop_back();
    return lignes;
}

// Written whole and on the disk.
bool EcritLignes(const plat::ConfinedFolder& ftp, const std::string& chemin, const std::vector<std::string>& lignes) {
    const std::string texte = TexteDesLignes(lignes);
    auto f = ftp.OpenFile(chemin, plat::OpenMode::CreateTruncate, 0600);
    if (!f) return false;
    const bool ok = f->Append(texte.data(), texte.size()) && f->DataSync();
    return f->Close() && ok;
}

// The lines of a note or an .ajout, when it is whole.
std::optional<std::vector<std::string>> LitLignes(const plat::ConfinedFolder& ftp, const std::string& chemin) {
    auto f = ftp.OpenFile(chemin, plat::OpenMode::Read);
    if (!f) return std::nullopt;
    std::string texte;
    if (!plat::ReadInBlocks(*f, [&](std::string_view b) {
            texte.append(b);
            return texte.size() < 4096;
        }))
        return std::nullopt;
    return LignesDuTexte(texte);
}

bool Longueur(const std::string& texte, int64_t& n) {
    if (texte.empty() || texte.size() > 15 || texte.find_first_not_of("0123456789") != std::string::npos) return false;
    n = std::stoll(texte);
    return true;
}

bool EcritNote(const plat::ConfinedFolder& ftp, const std::string& chemin, const Note& n) {
    return EcritLignes(ftp, chemin, {n.depot, std::to_string(n.avant), n.chemin, n.camera, n.hote, n.destination});
}

// A note written again (with the destination its end decided): written
// whole beside it, then put in its place in one move, so that a crash
// leaves the note before or the note after, never a part.
constexpr char SuffixeNouvelle[] = ".nouvelle";
bool RemplaceNote(const plat::ConfinedFolder& ftp, const std::string& chemin, const Note& n) {
    const std::string nouvelle = chemin + SuffixeNouvelle;
    if (EcritNote(ftp, nouvelle, n) && ftp.ReplaceFile(nouvelle, chemin)) return true;
    ftp.DeleteFile(nouvelle);
    return false;
}

std::optional<Note> LitNote(const plat::ConfinedFolder& ftp, const std::string& chemin) {
    const auto l = LitLignes(ftp, chemin);
    // Four lines before the camera's address came into the note, five
    // before the destination did.
    if (!l || l->size() < 4 || l->size() > 6) return std::nullopt;
    Note n{(*l)[0], 0, (*l)[2], (*l)[3], l->size() >= 5 ? (*l)[4] : "", l->size() == 6 ? (*l)[5] : ""};
    if (!Longueur((*l)[1], n.avant) || (!n.depot.empty() && !Finit(n.depot, ".mjq")) ||
        (!n.destination.empty() && !Finit(n.destination, ".mjq")))
        return std::nullopt;
    return n;
}

struct Ajout {
    std::string depot;
    int64_t avant = 0;
};

std::optional<Ajout> LitAjout(const plat::ConfinedFolder& ftp, const std::string& chemin) {
    const auto l = LitLignes(ftp, chemin);
    Ajout a;
    if (!l || l->size() != 2 || !Finit((*l)[0], ".mjq") || !Longueur((*l)[1], a.avant)) return std::nullopt;
    a.depot = (*l)[0];
    return a;
}

// A take that failed for a cause of the file system (a volume with neither
// the no-replace move nor hard links, or no room for its note) leaves the
// file where it is and is journalled, at most once a minute.
void JournalPriseImpossible(const std::string& chemin) {
    static UneFoisParMinute lignes;
    if (lignes.Permis("prise")) JournalFtp("Fichier FTP non pris", plat::JoinPath(DossierFtp, chemin).c_str());
}

// The minute's upload file, made with its hour folder when missing, every
// write appended.
std::unique_ptr<plat::File> OuvreDepot(const std::string& depot) {
    const size_t barre = depot.find_last_of('/');
    if (barre != std::string::npos) plat::GetFileSystem().MakeTree(depot.substr(0, barre));
    return plat::GetFileSystem().Open(depot, plat::OpenMode::Append, 0644);
}

enum class Resultat { Entier, Coupe, NonCoupe };

// Appends the taken file, open in entree, whole to the upload file, which
// is then synced (Entier). Otherwise the upload file is cut back to debut,
// so that no part of the file stays in the minute (Coupe), unless even that
// fails (NonCoupe); lecture then tells whether the taken file could not be
// read (rather than the upload file written).
Resultat AjouteEntier(plat::File& entree, plat::File& sortie, int64_t debut, bool& lecture) {
    bool ecriture = true;
    const bool lu = plat::ReadInBlocks(entree, [&](std::string_view b) {
        ecriture = !AbandonDepots() && sortie.Append(b.data(), b.size());
        return ecriture;
    });
    // Every block written but not synced is a write fault, as a block
    // refused is: the file is kept and tried again.
    const bool complet = lu && sortie.DataSync();
    lecture = !lu && ecriture;
    if (complet) return Resultat::Entier;
    return sortie.Truncate(debut) ? Resultat::Coupe : Resultat::NonCoupe;
}

// Takes the file at chemin unless a session writes it now (it is then left
// for its own session's end, which comes after this one); a folder is never
// taken. The note is on the disk beside the name taken before the file is
// moved there.
// fin: the time its session ended, when the file is taken later (a start's
// take of a file whose end a crash cut); 0: now. The taken name holds it.
std::optional<Prise> Prend(const plat::ConfinedFolder& ftp, plat::FtpServer* serveur, const std::string& chemin,
                           const std::string& camera, const std::string& hote, int64_t fin = 0) {
    static std::atomic<uint64_t> numero{0};
    const size_t barre = chemin.rfind('/');
    const std::string dossier = barre == std::string::npos ? "" : chemin.substr(0, barre + 1);
    // Unique in this run; a file an earlier run left under the same name
    // makes the move refuse, and the next number is tried.
    const plat::LocalTime t = plat::GetClock().Now();
    const int64_t temps = fin > 0 ? fin : plat::GetClock().EpochSeconds();
    const std::string debut =
        dossier + MarquePrise + std::to_string(temps) + "." + std::to_string(fin > 0 ? 0 : t.millisecond) + "-";
    const Note note{"", 0, plat::JoinPath(DossierFtp, chemin), camera, hote, ""};
    for (int essai = 0; essai < 8; ++essai) {
        const std::string prise = debut + std::to_string(numero.fetch_add(1));
        const std::string cheminNote = prise + SuffixeNote;
        // A note an earlier run left is another taken file's: not this name.
        if (ftp.OpenFile(cheminNote, plat::OpenMode::Read)) continue;
        if (!EcritNote(ftp, cheminNote, note)) {
            ftp.DeleteFile(cheminNote);
            if (ftp.OpenFile(chemin, plat::OpenMode::Read)) JournalPriseImpossible(chemin);
            return std::nullopt;
        }
        int erreur = 0; // stays 0 while a session writes the file
        const auto deplace = [&] {
            const bool ok = ftp.MoveFile(chemin, prise);
            erreur = ok ? 0 : errno;
            return ok;
        };
        if (serveur ? serveur->TakeUnlessUploading(chemin, deplace) : deplace())
            return Prise{chemin, prise, camera, hote, temps, "", false, false, false};
        ftp.DeleteFile(cheminNote);
        if (erreur == EEXIST) continue;
        if (erreur != 0 && erreur != ENOENT && erreur != EISDIR) JournalPriseImpossible(chemin);
        return std::nullopt;
    }
    return std::nullopt;
}

// The files a session's end deals with, listed once and taken at once, so
// the end deals with what was there when the session ended: those of the
// folder the session ended in, in listing order, then those it stored
// anywhere else. An upload being written then, or that ends later, is left
// for its own session's end, which comes after this one.
std::vector<Prise> PrendLesFichiers(const plat::FtpSessionEnd& Fin, plat::FtpServer* serveur,
                                    const std::string& camera, const std::string& hote) {
    plat::ConfinedFolder ftp;
    if (!ftp.Open(DossierFtp)) return {};
    const std::string dossier = plat::ftp::RelativeText(Fin.current);
    std::vector<std::string> chemins;
    for (const std::string& nom : ftp.Entries(dossier).value_or(std::vector<std::string>{}))
        if (!EstInterne(nom)) chemins.push_back(dossier.empty() ? nom : dossier + "/" + nom);
    // What the session stored outside the folder it ended in: a camera may
    // make or enter folders and leave them, or upload by a path.
    for (const plat::ftp::VirtualPath& f : Fin.stored)
        if (!f.empty() && !std::equal(Fin.current.begin(), Fin.current.end(), f.begin(), f.end() - 1))
            chemins.push_back(plat::ftp::RelativeText(f));
    std::vector<Prise> prises;
    for (const std::string& chemin : chemins)
        if (auto p = Prend(ftp, serveur, chemin, camera, hote)) prises.push_back(std::move(*p));
    return prises;
}

void Retient(const std::string& depot, int64_t avant, const std::string& ajout) {
    CoupesDues()[depot] = {avant, ajout};
}

// The drop folder's record of a cut still due to the upload file depot,
// named after that file: a later append of the same taken file to another
// minute writes an .ajout of its own, which never replaces this record.
std::string NomCoupe(const std::string& depot) {
    uint64_t h = 14695981039346656037ull; // FNV-1a: the name only needs to be the same at every start
    for (unsigned char c : depot) h = (h ^ c) * 1099511628211ull;
    return std::string(1, MarquePrise) + "coupe-" + plat::Format("%016llx", static_cast<unsigned long long>(h)) +
           SuffixeAjout;
}
bool EstCoupe(const std::string& chemin) {
    const size_t barre = chemin.rfind('/');
    return chemin.compare(barre == std::string::npos ? 0 : barre + 1, 7, std::string(1, MarquePrise) + "coupe-") == 0;
}

// Cuts the part an append left in depot, when there is one; true when
// the upload file may take an append (and a conversion). Under the lock.
bool RegleCoupe(const plat::ConfinedFolder& ftp, const std::string& depot) {
    const auto c = CoupesDues().find(depot);
    if (c == CoupesDues().end()) return true;
    auto sortie = plat::GetFileSystem().Open(depot, plat::OpenMode::ReadWrite);
    // No upload file: nothing of the append reached it.
    if (!sortie && errno != ENOENT) return false;
    const int64_t taille = sortie ? sortie->Size() : 0;
    if (taille < 0 || (taille > c->second.avant && !sortie->Truncate(c->second.avant))) return false;
    sortie.reset();
    if (!c->second.ajout.empty() && !ftp.DeleteFile(c->second.ajout) &&
        ftp.OpenFile(c->second.ajout, plat::OpenMode::Read))
        return false;
    CoupesDues().erase(c);
    return true;
}

enum class IssueAjout {
    Fait,
    // Kept for a later try: the upload file holds nothing of it.
    SansPlace, // the volume has not room for it beside the writers' reserve
    Echec,     // the upload file could not be made or written
    Illisible, // the taken file can no longer be read
};

// Appends the taken file whole to the upload file depot, then removes it
// with its note; the caller holds the drop box (AjoutDepotFtp). Nothing is
// written while the file does not fit on the volume with the writers'
// reserve left free; when the room goes during the append all the same,
// the part appended is cut back.
IssueAjout AjoutePrise(const plat::ConfinedFolder& ftp, const Prise& p, const std::string& depot) {
    if (!RegleCoupe(ftp, depot)) return IssueAjout::Echec;
    auto entree = ftp.OpenFile(p.prise, plat::OpenMode::Read);
    if (!entree) return errno == EMFILE || errno == ENFILE || errno == ENOMEM ? IssueAjout::Echec : IssueAjout::Illisible;
    const int64_t taille = entree->Size();
    if (taille < 0) return IssueAjout::Illisible;
    // A volume that cannot be asked refuses nothing, as the server does.
    if (!PlaceDe(depot).Tient(taille)) return IssueAjout::SansPlace;
    auto sortie = OuvreDepot(depot);
    const int64_t avant = sortie ? sortie->Size() : -1;
    if (avant < 0) return IssueAjout::Echec;
    const std::string ajout = p.prise + SuffixeAjout;
    if (!EcritLignes(ftp, ajout, {depot, std::to_string(avant)})) {
        ftp.DeleteFile(ajout);
        return IssueAjout::Echec;
    }
    bool lecture = false;
    switch (AjouteEntier(*entree, *sortie, avant, lecture)) {
    case Resultat::Entier:
        sortie->Close();
        entree.reset();
        // The note and the .ajout go even when the file cannot be deleted:
        // a taken file without them is never appended again.
        ftp.DeleteFile(p.prise);
        ftp.DeleteFile(ajout);
        ftp.DeleteFile(p.prise + SuffixeNote);
        return IssueAjout::Fait;
    case Resultat::Coupe:
        sortie.reset();
        if (ftp.DeleteFile(ajout)) break;
        [[fallthrough]];
    case Resultat::NonCoupe: {
        // The record of the cut due goes under the upload file's name.
        const std::string coupe = NomCoupe(depot);
        Retient(depot, avant, ftp.MoveFile(ajout, coupe) ? coupe : ajout);
        break;
    }
    }
    return lecture ? IssueAjout::Illisible : IssueAjout::Echec;
}

// The minute's upload file of the stream at the local time now.
std::string DepotDeLaMinute(const TH_RecupVideo& flux) {
    return CheminMinuteA(flux.DossierCamera, plat::GetClock().Now(), "mjq");
}

// The stream whose minutes a camera's uploads go to: the first of the
// camera table, other than viewing streams, at the camera's address.
bool FluxDesEnvois(const TH_RecupVideo& f, const std::string& hote) {
    return f.RoleFlux != 2 && (f.RoleFlux != 3 || f.EnregistreFluxH264) &&
           std::strncmp(f.AdresseIP, hote.c_str(), sizeof f.AdresseIP) == 0;
}
TH_RecupVideo* FluxDeLHote(const std::string& hote) {
    const int32_t nb = std::min<int32_t>(NbCameras.load(), NbMaxFlux);
    for (int32_t i = 0; i < nb; ++i) {
        TH_RecupVideo* f = TableCameras[i];
        if (f && FluxDesEnvois(*f, hote)) return f;
    }
    return nullptr;
}

// A name of the drop folder as the journal shows it: the control byte that
// begins the recorder's own names written out.
std::string NomLisible(const std::string& chemin) {
    std::string r;
    for (char c : chemin) {
        if (static_cast<unsigned char>(c) < 0x20) r += "\\x" + plat::Format("%02X", static_cast<unsigned char>(c));
        else r += c;
    }
    return plat::JoinPath(DossierFtp, r);
}

// Taken files kept for a later append: their append failed (the volume
// had no room), their end was cut by a crash, or a start found them under a
// camera's name. The start fills the list before the drop box's thread
// runs; from then on only that thread uses it.
std::vector<Prise>& Gardees() {
    static std::vector<Prise> gardees;
    return gardees;
}

// Some kept files are of a known camera, or bound for a minute already, so
// that an append may take them now (the others wait for the next session's
// end in their folder).
bool GardeesDUneCamera() {
    const auto& gardees = Gardees();
    return std::any_of(gardees.begin(), gardees.end(), [](const Prise& p) { return !p.hote.empty() || !p.depot.empty(); });
}

// The camera is being recorded for a cause of its own: a session's end
// appends none of its files then, the camera's own pictures show the event.
bool Enregistree(const TH_RecupVideo& f) {
    return f.EnregPlanifie || f.EnregForceMinute || f.AlarmeEntree || f.AlarmeTemperature || f.AlarmeMouvement ||
           f.AlarmeObjet;
}

// What the drop box's thread knows of a stream that takes uploads. It never
// reads the camera table, which the main loop changes: the main loop hands
// it this at each session's end and every second.
struct FluxConnu {
    std::string hote, dossier, nom;
    bool jpeg = true;        // its minutes are JPEG minutes, which take their uploads
    bool enregistree = false; // see Enregistree
};
constexpr size_t LargeurAdresse = sizeof(TH_RecupVideo::AdresseIP);

std::vector<FluxConnu> EtatDesFlux() {
    std::vector<FluxConnu> r;
    const int32_t nb = std::min<int32_t>(NbCameras.load(), NbMaxFlux);
    for (int32_t i = 0; i < nb; ++i) {
        const TH_RecupVideo* f = TableCameras[i];
        if (!f || f->RoleFlux == 2 || (f->RoleFlux == 3 && !f->EnregistreFluxH264)) continue;
        r.push_back({std::string(f->AdresseIP, strnlen(f->AdresseIP, LargeurAdresse)), f->DossierCamera, f->NomCamera,
                     std::strcmp(ExtensionMinute(f->Codec, f->RoleFlux), "mjp") == 0, Enregistree(*f)});
    }
    return r;
}

// The stream a camera's uploads go to (see FluxDeLHote).
const FluxConnu* FluxDe(const std::vector<FluxConnu>& flux, const std::string& hote) {
    const std::string adresse = hote.substr(0, LargeurAdresse);
    for (const FluxConnu& f : flux)
        if (f.hote == adresse) return &f;
    return nullptr;
}

// How a file that no minute takes went.
enum class Suppression { Faite, Absente, Refusee };

// A file that no minute takes (its camera is recorded already, or has no
// stream) goes, the deletion written in the camera's log under the name the
// camera gave it. A file already gone has its note go too.
Suppression SupprimePrise(const plat::ConfinedFolder& ftp, const Prise& q, const std::string& nomCamera) {
    if (!ftp.DeleteFile(q.prise)) {
        if (errno != ENOENT) return Suppression::Refusee;
        ftp.DeleteFile(q.prise + SuffixeNote);
        return Suppression::Absente;
    }
    ftp.DeleteFile(q.prise + SuffixeNote);
    EcritLogNom(plat::JoinPath(DossierFtp, q.chemin).c_str(), nomCamera.c_str());
    return Suppression::Faite;
}

// A kept file no end decided for, that goes by a session's end's rule at
// its first try: journalled too, since its keeping was; a file that could
// not be deleted is journalled as such, and stays with its note for the
// next start; one that was gone already (a person deleted it) is journalled
// as gone.
void SupprimeGardee(const plat::ConfinedFolder& ftp, const Prise& p, const char* pourquoi) {
    const Suppression s = SupprimePrise(ftp, p, p.camera);
    const char* texte = s == Suppression::Faite     ? pourquoi
                        : s == Suppression::Absente ? "Envoi FTP gardé introuvable"_cp
                                                    : "Envoi FTP gardé non supprimé (écriture)"_cp;
    EcritHistorique("Serveur FTP", 'E', texte, 1, p.camera.c_str(), plat::JoinPath(DossierFtp, p.chemin).c_str());
}

// What happens to a file whose append did not take place: kept for a later
// try, journalled once with its cause (for room: its size, the room free
// and the writers' reserve on the volume of its minute); one that can no
// longer be read is journalled once as such and tried no more in this run
// (it stays in the drop folder, with its note). True when it is kept.
bool Garde(const IssueAjout r, Prise& p) {
    if (r == IssueAjout::Illisible) {
        EcritHistorique("Serveur FTP", 'E', "Envoi FTP gardé illisible"_cp, 1, p.camera.c_str(),
                        NomLisible(p.prise).c_str());
        return false;
    }
    if (p.journalisee) return true;
    p.journalisee = true;
    const std::string nom = plat::JoinPath(DossierFtp, p.chemin);
    if (r == IssueAjout::SansPlace) {
        const PlaceVolume place = PlaceDe(p.depot);
        const std::string detail =
            // The figures first: a long path is what the journal cuts.
            plat::Format("%lld octets ; libre %lld ; réserve %lld : %s"_cp,
                         static_cast<long long>(std::max<int64_t>(plat::FileSize(plat::JoinPath(DossierFtp, p.prise)), 0)),
                         static_cast<long long>(place.libre), static_cast<long long>(place.reserve), nom.c_str());
        EcritHistorique("Serveur FTP", 'E', "Envoi FTP gardé, place insuffisante"_cp, 1, p.camera.c_str(),
                        detail.c_str());
    } else {
        EcritHistorique("Serveur FTP", 'E', "Envoi FTP gardé (lecture ou écriture)"_cp, 1, p.camera.c_str(),
                        nom.c_str());
    }
    return true;
}

bool MemeJour(const plat::LocalTime& a, const plat::LocalTime& b) {
    return a.year == b.year && a.month == b.month && a.day == b.day;
}
bool MemeMinute(const plat::LocalTime& a, const plat::LocalTime& b) {
    return MemeJour(a, b) && a.hour == b.hour && a.minute == b.minute;
}

// Where a kept file no end decided for goes: the upload file of the minute
// its session ended, while that minute is today's or the day before's, else
// that of the minute now.
struct Destination {
    std::string depot;      // the upload file
    bool courante = false;  // the minute now
    bool ancienne = false;  // its own minute was older: the minute now instead
};

Destination DestinationDe(const Prise& p, const FluxConnu& f) {
    const int64_t maintenant = plat::GetClock().EpochSeconds();
    const plat::LocalTime t = plat::ToLocal(maintenant);
    plat::LocalTime cible = t;
    Destination d;
    if (p.fin > 0 && p.fin <= maintenant) {
        const plat::LocalTime propre = plat::ToLocal(p.fin);
        if (MemeJour(propre, t) || MemeJour(propre, plat::ToLocal(maintenant - 86400))) cible = propre;
        else d.ancienne = true;
    }
    d.courante = MemeMinute(cible, t);
    d.depot = CheminMinuteA(f.dossier.c_str(), cible, "mjq");
    return d;
}

std::string NomDeMinute(const std::string& chemin) {
    const size_t barre = chemin.find_last_of('/');
    const size_t point = chemin.find_last_of('.');
    const size_t debut = barre == std::string::npos ? 0 : barre + 1;
    return chemin.substr(debut, point == std::string::npos || point < debut ? std::string::npos : point - debut);
}

// The minute file an upload file becomes.
std::string MinuteDuDepot(const std::string& depot) {
    std::string minute = depot;
    if (!minute.empty()) minute.back() = 'p';
    return minute;
}

// ---------------------------------------------------------------------------
// What is left to do, on the disk

// The minutes the drop box still has to make out of their uploads, in a
// file of its own beside the record files (the cameras' drop folder stays
// theirs), written whole beside itself and moved into place. A minute goes
// in before the first byte is appended to its upload file or a file is kept
// for it, and out once it is made and no kept file is bound for it; the
// file goes when nothing is left. A start reads it: whatever the day and
// whatever cameras the settings then hold, each minute is made once there
// is room and no writer owns it.
std::string CheminAFaire() { return std::string(DossierDonnees) + "/ftp_a_faire.txt"; }

struct AFaire {
    std::string camera;        // for the journal
    int64_t prochain = 0;      // not tried again before this (recorder's clock)
    int64_t pause = 0;         // after a failure of reading or writing
    bool auDemarrage = false;  // the start found it
    bool attente = false;      // a try failed: its making is journalled
    bool journalisee = false;  // its failure was
    bool ecrivain = false;     // a writer owned it since the start found it
    int essais = 0;
};
// By upload file path. The start fills it, then the drop box's thread alone.
std::map<std::string, AFaire>& AFaires() {
    static std::map<std::string, AFaire> a;
    return a;
}

bool EcritAFaire() {
    if (AFaires().empty()) return plat::DeleteNoFollow(CheminAFaire()) || !plat::PathExists(CheminAFaire());
    std::vector<std::string> lignes;
    for (const auto& [depot, a] : AFaires()) {
        lignes.push_back(depot);
        lignes.push_back(a.camera);
    }
    return plat::ReplaceFileAtomically(CheminAFaire(), TexteDesLignes(lignes), 0600);
}

// A folder's path as compared: its separators single, none at its end.
std::string DossierNormal(const std::string& d) {
    std::string r;
    for (char c : d)
        if (c != '/' || r.empty() || r.back() != '/') r += c;
    while (r.size() > 1 && r.back() == '/') r.pop_back();
    return r;
}

// A path of ours, as a minute's upload file: a minute's path ending in
// .mjq whose folder is absolute and holds no "..". dossier: its folder, as
// compared (DossierNormal).
bool FormeDeDepot(const std::string& depot, std::string* dossier = nullptr) {
    std::string d, extension;
    int64_t cle = 0;
    if (!DecoupeCheminMinute(depot, d, cle, &extension) || extension != "mjq" || !CheminAcceptable(d)) return false;
    if (dossier) *dossier = DossierNormal(d);
    return true;
}

// The recording folders an upload may go to: those of the settings and of
// the streams, and those of the minutes the drop box still has to make
// (their camera may have left the settings since).
std::set<std::string> DossiersConnus(const std::vector<FluxConnu>& flux) {
    std::set<std::string> r;
    for (const std::string& d : DossiersEnregistrement()) r.insert(DossierNormal(d));
    for (const FluxConnu& f : flux)
        if (!f.dossier.empty()) r.insert(DossierNormal(f.dossier));
    for (const auto& [depot, a] : AFaires()) {
        std::string d;
        if (FormeDeDepot(depot, &d)) r.insert(d);
    }
    return r;
}

// An upload file read from a file of the drop folder (a note, an .ajout):
// accepted only as a minute's upload file inside a recording folder; any
// other is journalled once, and the file is decided on anew.
bool DepotAccepte(const std::string& depot, const std::set<std::string>& dossiers, const std::string& camera,
                  const std::string& fichier) {
    std::string d;
    if (FormeDeDepot(depot, &d) && dossiers.count(d) != 0) return true;
    EcritHistorique("Serveur FTP", 'E', "Destination d'envoi FTP refusée"_cp, 1, camera.c_str(),
                    (NomLisible(fichier) + " -> " + depot).c_str());
    return false;
}

// The folders a session may have left: the one it ended in, those it made,
// those it stored into, and every folder above them below the drop folder,
// deepest first.
std::vector<plat::ftp::VirtualPath> DossiersDeLaSession(const plat::FtpSessionEnd& Fin) {
    std::set<plat::ftp::VirtualPath> tous;
    const auto ajoute = [&](plat::ftp::VirtualPath p) {
        for (; !p.empty(); p.pop_back()) tous.insert(p);
    };
    ajoute(Fin.current);
    for (const auto& d : Fin.made) ajoute(d);
    for (const auto& f : Fin.stored)
        if (!f.empty()) ajoute(plat::ftp::VirtualPath(f.begin(), f.end() - 1));
    std::vector<plat::ftp::VirtualPath> r(tous.begin(), tous.end());
    std::stable_sort(r.begin(), r.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
    return r;
}

// The files of the drop folder's tree, folders below it included (a link
// is never followed: the folder is confined).
void FichiersDuDepot(const plat::ConfinedFolder& ftp, const std::string& dossier, int profondeur,
                     std::vector<std::string>& fichiers) {
    if (profondeur > 16) return;
    for (const std::string& nom : ftp.Entries(dossier).value_or(std::vector<std::string>{})) {
        const std::string chemin = dossier.empty() ? nom : dossier + "/" + nom;
        if (ftp.IsFolder(chemin)) FichiersDuDepot(ftp, chemin, profondeur + 1, fichiers);
        else fichiers.push_back(chemin);
    }
}

std::string DossierDe(const std::string& chemin) {
    const size_t barre = chemin.rfind('/');
    return barre == std::string::npos ? "" : chemin.substr(0, barre);
}
std::string NomDe(const std::string& chemin) {
    const size_t barre = chemin.rfind('/');
    return barre == std::string::npos ? chemin : chemin.substr(barre + 1);
}
// The time a taken name holds (its end's, in epoch seconds), 0 when it
// holds none.
int64_t TempsDePrise(const std::string& chemin) {
    const std::string nom = NomDe(chemin);
    if (nom.size() < 3 || nom.front() != MarquePrise) return 0;
    int64_t temps = 0;
    return Longueur(nom.substr(1, nom.find('.', 1) - 1), temps) ? temps : 0;
}

// The name the camera gave a taken file, relative to the drop folder, from
// its note's path.
std::string CheminRelatif(const std::string& chemin) {
    const std::string racine = std::string(DossierFtp) + "/";
    return chemin.compare(0, racine.size(), racine) == 0 ? chemin.substr(racine.size()) : NomDe(chemin);
}

// ---------------------------------------------------------------------------
// The drop box's thread
//
// An upload has one owner from its session's end to its minute: this
// thread. The main loop decides what a session's end does (the camera's
// alarm, the minute, whether its files go) and hands the rest over: the
// appends, the kept files' tries, and the making of every minute no writer
// owns. The main loop copies nothing and waits on no copy; a writer owns its
// minutes and copies nothing of an upload either.

// A session's end, as the main loop decided it.
struct FinConfiee {
    std::string dossier;   // the folder the session ended in, relative
    std::vector<Prise> prises;
    std::string camera, hote;
    int64_t fin = 0;       // epoch seconds
    bool ajoute = false;   // its files go to depot; otherwise they go
    bool jpeg = true;      // depot's minute is a JPEG minute, which takes them
    std::string depot;
    std::vector<std::string> dossiers; // the session's folders, deepest first
};

class DepotFtp {
public:
    void Demarre(std::vector<FluxConnu> flux);
    // Ends the thread: what is under way goes on for up to ms, then is cut
    // (an append is cut back, a minute stays as it was); what is left is on
    // the disk for the next start.
    void Arrete(int64_t ms);
    void Confie(FinConfiee fin, std::vector<FluxConnu> flux);
    void Etat(std::vector<FluxConnu> flux);
    // Everything tried now, whatever the pauses; waits for that pass.
    bool Essaie(int64_t ms);
    // Waits until the thread has nothing handed over left and rests.
    bool Attend(int64_t ms);
    void Reveille();

private:
    void Boucle();
    void TraiteFin(const plat::ConfinedFolder& ftp, FinConfiee& fin);
    void AjouteGardees(const plat::ConfinedFolder& ftp);
    void FaitLesMinutes(bool tout);
    bool MetAFaire(const std::string& depot, const std::string& camera);
    void ChercheDepotsLaisses();

    std::mutex m_;
    std::condition_variable cv_;
    std::deque<FinConfiee> fins_;
    std::optional<std::vector<FluxConnu>> etat_;
    bool reveil_ = false, arret_ = false, occupe_ = false, tourne_ = false;
    uint64_t essaisDemandes_ = 0, essaisFaits_ = 0, passesDemandees_ = 0, passesFaites_ = 0;
    std::thread thread_;

    // The thread's own.
    std::vector<FluxConnu> flux_;
    std::set<std::string> dossiersCherches_;
    int64_t prochainesGardees_ = 0;
};

DepotFtp& LeDepot() {
    static DepotFtp* d = new DepotFtp(); // outlives every writer that wakes it
    return *d;
}

void DepotFtp::Demarre(std::vector<FluxConnu> flux) {
    std::lock_guard<std::mutex> lk(m_);
    if (tourne_) {
        etat_ = std::move(flux);
        reveil_ = true;
        cv_.notify_all();
        return;
    }
    flux_ = std::move(flux);
    fins_.clear();
    etat_.reset();
    arret_ = false;
    reveil_ = true;
    tourne_ = true;
    AbandonneDepots(false);
    SurMinuteLiberee([] { LeDepot().Reveille(); });
    thread_ = std::thread([this] { Boucle(); });
}

void DepotFtp::Arrete(int64_t ms) {
    {
        std::lock_guard<std::mutex> lk(m_);
        if (!tourne_) return;
        arret_ = true;
        cv_.notify_all();
    }
    {
        std::unique_lock<std::mutex> lk(m_);
        if (!cv_.wait_for(lk, std::chrono::milliseconds(std::max<int64_t>(ms, 0)), [&] { return !tourne_; }))
            AbandonneDepots(true);
    }
    if (thread_.joinable()) thread_.join();
    AbandonneDepots(false);
}

void DepotFtp::Confie(FinConfiee fin, std::vector<FluxConnu> flux) {
    std::lock_guard<std::mutex> lk(m_);
    fins_.push_back(std::move(fin));
    etat_ = std::move(flux);
    cv_.notify_all();
}

void DepotFtp::Etat(std::vector<FluxConnu> flux) {
    std::lock_guard<std::mutex> lk(m_);
    etat_ = std::move(flux);
}

void DepotFtp::Reveille() {
    std::lock_guard<std::mutex> lk(m_);
    reveil_ = true;
    cv_.notify_all();
}

bool DepotFtp::Essaie(int64_t ms) {
    std::unique_lock<std::mutex> lk(m_);
    if (!tourne_) return false;
    const uint64_t numero = ++essaisDemandes_;
    cv_.notify_all();
    return cv_.wait_for(lk, std::chrono::milliseconds(ms), [&] { return essaisFaits_ >= numero || !tourne_; });
}

bool DepotFtp::Attend(int64_t ms) {
    std::unique_lock<std::mutex> lk(m_);
    if (!tourne_) return true;
    // A pass with the clock as it is now, after what was handed over.
    const uint64_t numero = ++passesDemandees_;
    cv_.notify_all();
    return cv_.wait_for(lk, std::chrono::milliseconds(ms),
                        [&] { return !tourne_ || (passesFaites_ >= numero && fins_.empty() && !occupe_); });
}

void DepotFtp::Boucle() {
    plat::ConfinedFolder ftp;
    const bool ouvert = ftp.Open(DossierFtp);
    bool premier = true;
    for (;;) {
        std::deque<FinConfiee> fins;
        bool arret = false;
        uint64_t essai = 0, passe = 0;
        {
            std::unique_lock<std::mutex> lk(m_);
            const auto aFaire = [&] {
                return arret_ || reveil_ || !fins_.empty() || essaisDemandes_ > essaisFaits_ ||
                       passesDemandees_ > passesFaites_;
            };
            if (!aFaire()) {
                // The next try due: a kept file's, or a minute's.
                int64_t echeance = prochainesGardees_;
                for (const auto& [depot, a] : AFaires())
                    if (a.prochain > 0 && (echeance == 0 || a.prochain < echeance)) echeance = a.prochain;
                // A test's clock moves only when the test moves it, which then
                // asks for a pass (AttendDepotFtp): no wait of the machine's
                // time stands for it.
                const int64_t reste = echeance - plat::NowMs();
                if (echeance == 0 || !plat::SystemClockInForce()) cv_.wait(lk, aFaire);
                else if (reste > 0) cv_.wait_for(lk, std::chrono::milliseconds(reste), aFaire);
            }
            fins.swap(fins_);
            if (etat_) {
                flux_ = std::move(*etat_);
                etat_.reset();
            }
            reveil_ = false;
            arret = arret_;
            essai = essaisDemandes_;
            passe = passesDemandees_;
            occupe_ = true;
        }
        if (ouvert) {
            const bool tout = essai > essaisFaits_ || premier;
            premier = false;
            ChercheDepotsLaisses();
            for (FinConfiee& f : fins) TraiteFin(ftp, f);
            if (tout || (prochainesGardees_ != 0 && plat::NowMs() >= prochainesGardees_)) AjouteGardees(ftp);
            // A file an end has just kept is tried again 10 s later.
            if (prochainesGardees_ == 0 && GardeesDUneCamera()) prochainesGardees_ = plat::NowMs() + 10000;
            FaitLesMinutes(tout);
        }
        {
            std::lock_guard<std::mutex> lk(m_);
            occupe_ = false;
            essaisFaits_ = essai;
            passesFaites_ = passe;
            if (arret) tourne_ = false;
            cv_.notify_all();
        }
        if (arret) break;
    }
    SurMinuteLiberee(nullptr);
}

bool DepotFtp::MetAFaire(const std::string& depot, const std::string& camera) {
    auto& a = AFaires();
    if (a.count(depot) != 0) return true;
    if (!FormeDeDepot(depot)) return false;
    a[depot].camera = camera;
    if (EcritAFaire()) return true;
    a.erase(depot);
    return false;
}

// The uploads an earlier version left beside the minutes of today and the
// day before of the JPEG streams, without the list: made as the others.
void DepotFtp::ChercheDepotsLaisses() {
    bool ajoute = false;
    for (const FluxConnu& f : flux_) {
        if (!f.jpeg || f.dossier.empty() || !dossiersCherches_.insert(f.dossier).second) continue;
        for (const std::string& minute : MinutesDesDepotsLaisses(f.dossier.c_str(), "mjp")) {
            std::string depot = minute;
            depot.back() = 'q';
            if (AFaires().count(depot) != 0 || !FormeDeDepot(depot)) continue;
            AFaire& a = AFaires()[depot];
            a.camera = f.nom;
            a.auDemarrage = true;
            ajoute = true;
        }
    }
    if (ajoute) EcritAFaire();
}

void DepotFtp::TraiteFin(const plat::ConfinedFolder& ftp, FinConfiee& fin) {
    // Files a start found under a camera's name in the folder this session
    // ended in came before this session's: they are dealt with as its own.
    std::vector<Prise> siennes;
    auto& gardees = Gardees();
    for (auto it = gardees.begin(); it != gardees.end();) {
        if (it->hote.empty() && it->depot.empty() && DossierDe(it->chemin) == fin.dossier) {
            siennes.push_back(std::move(*it));
            it = gardees.erase(it);
        } else {
            ++it;
        }
    }
    for (Prise& q : fin.prises) siennes.push_back(std::move(q));
    for (Prise& q : siennes) {
        q.camera = fin.camera;
        q.hote = fin.hote;
        if (q.fin == 0) q.fin = fin.fin;
    }
    if (fin.ajoute) {
        AjouteGardees(ftp);
        AjoutDepotFtp verrou;
        // The minute is on the list before anything goes to its upload file.
        const bool liste = !fin.jpeg || MetAFaire(fin.depot, fin.camera);
        for (Prise& q : siennes) {
            // The end's decision, which a kept file keeps: its note says it
            // before the file waits.
            q.depot = fin.depot;
            const IssueAjout r = liste ? AjoutePrise(ftp, q, fin.depot) : IssueAjout::Echec;
            if (r == IssueAjout::Fait) continue;
            // The decision is on the disk before the journal says the file
            // is kept.
            if (r != IssueAjout::Illisible)
                RemplaceNote(ftp, q.prise + SuffixeNote,
                             Note{"", 0, plat::JoinPath(DossierFtp, q.chemin), q.camera, q.hote, q.depot});
            if (Garde(r, q)) gardees.push_back(std::move(q));
        }
    } else {
        // The camera is recorded already, or has no stream: its files go.
        for (const Prise& q : siennes) SupprimePrise(ftp, q, fin.camera);
    }
    // The session's folders, deepest first, as long as they are empty;
    // the drop folder itself stays.
    for (const std::string& d : fin.dossiers) ftp.RemoveEmptyFolder(d);
}

// Tries the kept files of a known camera, in the order they were kept, each
// into the upload file its end decided on. A file no end decided for is
// decided for now, as its end would have (see DestinationDe): a camera being
// recorded when its file would go to the minute now, or that has no stream
// any more, has it go; the decision is then written into its note. A
// decision read from a note that names no minute inside a recording folder
// is none.
void DepotFtp::AjouteGardees(const plat::ConfinedFolder& ftp) {
    auto& gardees = Gardees();
    if (gardees.empty()) {
        prochainesGardees_ = 0;
        return;
    }
    AjoutDepotFtp verrou;
    std::set<std::string> dossiers;
    bool dossiersLus = false;
    for (auto it = gardees.begin(); it != gardees.end();) {
        // A file a start found under a camera's name waits for the next
        // session's end in its folder, which takes it as its own.
        if (it->hote.empty() && it->depot.empty()) {
            ++it;
            continue;
        }
        if (!it->depot.empty() && !it->depotVerifie) {
            if (!dossiersLus) dossiers = DossiersConnus(flux_);
            dossiersLus = true;
            if (!DepotAccepte(it->depot, dossiers, it->camera, it->prise)) it->depot.clear();
            it->depotVerifie = true;
        }
        bool ancienne = false;
        if (it->depot.empty()) {
            const FluxConnu* flux = FluxDe(flux_, it->hote);
            if (!flux) {
                // Its camera lost its stream (a RELOAD with other settings).
                SupprimeGardee(ftp, *it, "Envoi FTP gardé supprimé, caméra sans flux"_cp);
                it = gardees.erase(it);
                continue;
            }
            const Destination d = DestinationDe(*it, *flux);
            if (d.courante && flux->enregistree) {
                SupprimeGardee(ftp, *it, "Envoi FTP gardé supprimé, caméra enregistrée"_cp);
                it = gardees.erase(it);
                continue;
            }
            // Decided once: a later try, or a start, goes on with it. The
            // minute is on the list before the note names it.
            if (flux->jpeg && !MetAFaire(d.depot, it->camera)) {
                ++it;
                continue;
            }
            it->depot = d.depot;
            it->depotVerifie = true;
            ancienne = d.ancienne;
            RemplaceNote(ftp, it->prise + SuffixeNote,
                         Note{"", 0, plat::JoinPath(DossierFtp, it->chemin), it->camera, it->hote, it->depot});
        } else {
            const FluxConnu* flux = FluxDe(flux_, it->hote);
            if ((!flux || flux->jpeg) && !MetAFaire(it->depot, it->camera)) {
                ++it;
                continue;
            }
        }
        const IssueAjout r = AjoutePrise(ftp, *it, it->depot);
        if (r != IssueAjout::Fait) {
            if (Garde(r, *it)) ++it;
            else it = gardees.erase(it);
            continue;
        }
        if (it->reprise) {
            EcritHistorique("Serveur FTP", 'E', "Envoi ajouté après un arrêt brutal"_cp, 1, it->camera.c_str(),
                            plat::JoinPath(DossierFtp, it->chemin).c_str());
        } else if (ancienne) {
            const std::string detail = NomDeMinute(CheminMinuteA("", plat::ToLocal(it->fin), "mjq")) + " -> " +
                                       NomDeMinute(it->depot) + " " + plat::JoinPath(DossierFtp, it->chemin);
            EcritHistorique("Serveur FTP", 'E', "Envoi FTP gardé ajouté à la minute courante"_cp, 1,
                            it->camera.c_str(), detail.c_str());
        } else {
            EcritHistorique("Serveur FTP", 'E', "Envoi FTP gardé ajouté à sa minute"_cp, 1, it->camera.c_str(),
                            plat::JoinPath(DossierFtp, it->chemin).c_str());
        }
        it = gardees.erase(it);
    }
    // After a try that left some, the next comes 10 s later.
    prochainesGardees_ = GardeesDUneCamera() ? plat::NowMs() + 10000 : 0;
}

// Makes each minute of the list that no writer owns, and whose pause is
// over (all of them: tout). A minute a writer owns is its own to close; the
// writer's letting it go wakes the thread.
void DepotFtp::FaitLesMinutes(bool tout) {
    // A room failure costs no read: it is looked at again as often as a
    // kept file's room. A failure of reading or writing waits longer each
    // time, from a second up to a minute.
    constexpr int64_t PausePlaceMs = 10000, PauseMinMs = 1000, PauseMaxMs = 60000;
    std::vector<std::string> faits;
    for (auto& [depot, a] : AFaires()) {
        if (!tout && a.prochain > plat::NowMs()) continue;
        const std::string minute = MinuteDuDepot(depot);
        if (!PrendMinute(minute)) {
            // Its writer's letting it go wakes the thread: no try falls due
            // meanwhile. Made then, it is a writer's minute made at its
            // close, not one the start made.
            a.prochain = 0;
            a.ecrivain = true;
            continue;
        }
        CauseReessai cause = CauseReessai::Aucune;
        bool converti = false;
        // A minute a start found, made at its first try, is journalled as
        // made at the start; one made after a refused try, as such.
        const bool auDemarrage = a.auDemarrage && a.essais == 0 && !a.ecrivain;
        const bool fait = auDemarrage ? ConvertitDepotLaisse(minute, a.camera.c_str(), &cause, &converti)
                                      : ConvertitDepotMinute(minute, a.camera.c_str(), a.auDemarrage || a.attente,
                                                             &cause, &converti);
        RendMinute(minute);
        if (fait) {
            if (converti && a.attente)
                EcritHistorique("ENREGISTREMENT", 'E', "Dépôt FTP mis dans sa minute après attente"_cp, 1,
                                a.camera.c_str(), minute.c_str());
            a.prochain = 0;
            a.attente = false;
            a.auDemarrage = false;
            const std::string fichier = depot;
            const bool liee = std::any_of(Gardees().begin(), Gardees().end(),
                                          [&](const Prise& p) { return p.depot == fichier; });
            if (!liee) faits.push_back(fichier);
            continue;
        }
        ++a.essais;
        a.attente = true;
        if (!a.journalisee && !AbandonDepots()) {
            a.journalisee = true;
            EcritHistorique("ENREGISTREMENT", 'E', TexteNonConverti(cause), 1, a.camera.c_str(), minute.c_str());
        }
        if (cause == CauseReessai::Place) {
            a.prochain = plat::NowMs() + PausePlaceMs;
        } else {
            a.pause = std::clamp(2 * a.pause, PauseMinMs, PauseMaxMs);
            a.prochain = plat::NowMs() + a.pause;
        }
    }
    if (faits.empty()) return;
    for (const std::string& d : faits) AFaires().erase(d);
    EcritAFaire();
}

// The folders a session may have left, as the drop folder names them.
std::vector<std::string> DossiersRelatifs(const plat::FtpSessionEnd& Fin) {
    std::vector<std::string> r;
    for (const plat::ftp::VirtualPath& d : DossiersDeLaSession(Fin)) r.push_back(plat::ftp::RelativeText(d));
    return r;
}

} // namespace

void RepriseDepotFtp() {
    plat::ConfinedFolder ftp;
    if (!ftp.Open(DossierFtp)) return;
    std::vector<std::string> fichiers;
    FichiersDuDepot(ftp, "", 0, fichiers);
    std::set<std::string> notes, ajouts;
    std::vector<std::string> prises, laisses;
    for (const std::string& chemin : fichiers) {
        const std::string nom = NomDe(chemin);
        if (nom.empty()) continue;
        if (nom.front() == plat::kFtpPrivateUploadMark) {
            // An upload the server was still writing: never answered 226.
            ftp.DeleteFile(chemin);
        } else if (nom.front() == MarquePrise) {
            // A note being written again when a crash came: the note it
            // was to replace is still whole.
            if (Finit(chemin, SuffixeNouvelle)) ftp.DeleteFile(chemin);
            else if (Finit(chemin, SuffixeNote)) notes.insert(chemin);
            else if (Finit(chemin, SuffixeAjout)) ajouts.insert(chemin);
            else prises.push_back(chemin);
        } else if (!EstInterne(nom)) {
            laisses.push_back(chemin);
        }
    }
    AjoutDepotFtp verrou;
    // What a start keeps is read from the drop folder again: the minutes
    // left to make first, whose folders are recording folders too.
    Gardees().clear();
    CoupesDues().clear();
    AFaires().clear();
    const auto texte = plat::ReadWholeFile(CheminAFaire());
    if (const auto lignes = texte ? LignesDuTexte(*texte) : std::nullopt) {
        for (size_t i = 0; i + 1 < lignes->size(); i += 2) {
            const std::string& depot = (*lignes)[i];
            if (!FormeDeDepot(depot)) {
                EcritHistorique("Serveur FTP", 'E', "Destination d'envoi FTP refusée"_cp, 1, (*lignes)[i + 1].c_str(),
                                (CheminAFaire() + " -> " + depot).c_str());
                continue;
            }
            AFaire& a = AFaires()[depot];
            a.camera = (*lignes)[i + 1];
            a.auDemarrage = true;
        }
    }
    const std::set<std::string> dossiers = DossiersConnus({});
    // Cuts still due, before anything more is appended to their upload
    // files: made now, or still due (no conversion takes the file meanwhile).
    for (auto it = ajouts.begin(); it != ajouts.end();) {
        if (!EstCoupe(*it)) {
            ++it;
            continue;
        }
        if (const auto coupe = LitAjout(ftp, *it)) {
            if (DepotAccepte(coupe->depot, dossiers, "", *it)) {
                Retient(coupe->depot, coupe->avant, *it);
                RegleCoupe(ftp, coupe->depot);
            } else {
                ftp.DeleteFile(*it);
            }
        }
        it = ajouts.erase(it);
    }
    for (const std::string& prise : prises) {
        const std::string cheminNote = prise + SuffixeNote, cheminAjout = prise + SuffixeAjout;
        const auto note = notes.count(cheminNote) ? LitNote(ftp, cheminNote) : std::nullopt;
        const auto ajout = ajouts.count(cheminAjout) ? LitAjout(ftp, cheminAjout) : std::nullopt;
        notes.erase(cheminNote);
        ajouts.erase(cheminAjout);
        if (!note) {
            // Taken by an end that meant to delete it, or by an earlier
            // version of the recorder: what it was for is not known.
            EcritHistorique("Serveur FTP", 'E', "Fichier pris laissé dans FTP"_cp, 1, "", NomLisible(prise).c_str());
            continue;
        }
        Prise p{CheminRelatif(note->chemin), prise, note->camera, note->hote, TempsDePrise(prise), note->destination};
        const std::string depot = ajout ? ajout->depot : note->depot;
        if (!depot.empty() && !DepotAccepte(depot, dossiers, note->camera, ajout ? cheminAjout : cheminNote)) {
            // A record that names no minute of a recording folder: nothing
            // is cut, and the file is decided on anew.
            if (ajout) ftp.DeleteFile(cheminAjout);
            Gardees().push_back(std::move(p));
            continue;
        }
        if (depot.empty()) {
            // Kept by its end for a later append (it goes where that end
            // decided, once the drop box has checked where that is), or
            // taken before its session's QUIT was answered and not yet
            // appended (it goes to its camera's minute once the camera's
            // stream is known).
            Gardees().push_back(std::move(p));
            continue;
        }
        // An append begun is an append decided: the next try, and any later
        // start, goes on with the same upload file, which the note says
        // before the record of the append goes.
        p.depot = depot;
        p.depotVerifie = true;
        p.reprise = true;
        // A crash cut its append: the part appended goes (never below what
        // the upload file held then, which later appends may have added
        // to), and the file is appended whole, to the same minute, by the
        // drop box's thread.
        const int64_t avant = ajout ? ajout->avant : note->avant;
        Retient(depot, avant, ajout ? cheminAjout : std::string());
        if (!RemplaceNote(ftp, cheminNote, Note{"", 0, note->chemin, note->camera, note->hote, depot})) {
            // The cut stays due (nothing goes behind the part meanwhile),
            // its record stays for the next start.
            EcritHistorique("Serveur FTP", 'E', "Envoi non repris (écriture de sa note)"_cp, 1,
                            note->camera.c_str(), note->chemin.c_str());
            continue;
        }
        RegleCoupe(ftp, depot);
        Gardees().push_back(std::move(p));
    }
    // Notes whose file is gone: their end finished, or never took it. One
    // whose end a crash cut between the note and the move still names the
    // camera the file under its name is for, and when its session ended.
    struct Proprietaire {
        std::string camera, hote;
        int64_t fin = 0;
    };
    std::map<std::string, Proprietaire> proprietaires;
    for (const std::string& n : notes) {
        const auto note = LitNote(ftp, n);
        if (note && !note->hote.empty() && note->depot.empty())
            proprietaires[CheminRelatif(note->chemin)] = {note->camera, note->hote,
                                                          TempsDePrise(n.substr(0, n.size() - 5))};
        ftp.DeleteFile(n);
    }
    for (const std::string& a : ajouts) ftp.DeleteFile(a);
    // Whole uploads still under a camera's name, their session's end cut
    // by a crash before it took them: taken now, so that no later upload of
    // the same name replaces them. A file whose camera a note names goes to
    // that camera's minute; the others go to the next session's end in
    // their folder, which takes them as its own.
    for (const std::string& chemin : laisses) {
        const auto q = proprietaires.find(chemin);
        const Proprietaire o = q == proprietaires.end() ? Proprietaire{} : q->second;
        if (auto p = Prend(ftp, nullptr, chemin, o.camera, o.hote, o.fin)) {
            EcritHistorique("Serveur FTP", 'E', "Envoi FTP trouvé au démarrage"_cp, 1, o.camera.c_str(),
                            plat::JoinPath(DossierFtp, chemin).c_str());
            if (o.hote.empty()) p->fin = 0;
            Gardees().push_back(std::move(*p));
        }
    }
}

void DemarreDepotFtp() { LeDepot().Demarre(EtatDesFlux()); }

void EtatCamerasDepotFtp() { LeDepot().Etat(EtatDesFlux()); }

void ArreteDepotFtp(int64_t DelaiMs) { LeDepot().Arrete(DelaiMs); }

bool AttendDepotFtp(int64_t DelaiMs) { return LeDepot().Attend(DelaiMs); }

bool RepriseEnvoisGardes(int64_t DelaiMs) {
    LeDepot().Etat(EtatDesFlux());
    return LeDepot().Essaie(DelaiMs);
}

bool TPrincipale::FtpServer1Authenticate(const std::string& Pair, const std::string& Utilisateur,
                                         const std::string& MotDePasse) {
    const auto camera = CameraDuPair(Pair);
    // Only a camera of the records logs in, with the user and password of
    // its record (its address alone when the record names no user).
    const bool accepte = camera && (camera->Utilisateur().empty() ||
                                    (Utilisateur == camera->Utilisateur() && MotDePasse == camera->MotDePasse()));
    if (!accepte && PremierRefusDeLaMinute(Pair)) JournalFtp("Connexion FTP refusée"_cp, Pair.c_str());
    return accepte;
}

namespace {

// The end of a camera's session on the main loop, its files taken already.
void FinDeSession(plat::Timer* timerAlarmes, const plat::FtpSessionEnd& Fin, std::vector<Prise> prises) {
    const auto camera = CameraDuPair(Fin.peer);
    if (!camera) return;
    const std::string nomCamera(camera->NomCamera());
    const std::string hote(camera->NomHote());
    EcritLogNom("Alarme FTP", nomCamera.c_str());

    TH_RecupVideo* flux = FluxDeLHote(hote);
    bool occupe = true;
    if (flux) {
        if (timerAlarmes) timerAlarmes->SetEnabled(true);
        const int32_t k = flux->IndiceCamera;
        const bool grille = k >= 0 && k < NbMaxFlux &&
                            (PlageActive(PlanningsFlux[k][GrilleEntreesAlarme]) ||
                             PlageActive(PlanningsFlux[k][GrilleAlarmesTcp]));
        if (grille) {
            flux->AlarmeEntree = 1;
            PriseVerrouCamera verrou(k);
            if (verrou.Tenu()) flux->NbAlarmes = 1;
        }
        flux->AlarmeTcpFtp = 1;
        flux->FinAlarmeTcp = 0;
        flux->DebutAlarmeTcp = 1;
        flux->AlarmeTcpEnCours = 1;
        occupe = Enregistree(*flux);
        if (flux->AlarmeCamera) flux->AlarmeEntree = 1;
    }

    // The rest is the drop box's: its thread appends the files (or deletes
    // them when the camera is recorded already, or has no stream), and the
    // main loop goes on at once. The minute is the one the session ended
    // in, whatever the thread is busy with meanwhile.
    FinConfiee fin;
    fin.dossier = plat::ftp::RelativeText(Fin.current);
    fin.prises = std::move(prises);
    fin.camera = nomCamera;
    fin.hote = hote;
    fin.fin = plat::GetClock().EpochSeconds();
    fin.ajoute = flux && !occupe;
    if (flux) {
        fin.depot = DepotDeLaMinute(*flux);
        fin.jpeg = std::strcmp(ExtensionMinute(flux->Codec, flux->RoleFlux), "mjp") == 0;
    }
    fin.dossiers = DossiersRelatifs(Fin);
    LeDepot().Confie(std::move(fin), EtatDesFlux());
}

// In the session's thread, before its QUIT is answered: the camera's files
// are taken; the rest of the end runs on the main loop.
std::vector<Prise> PriseDeFin(const plat::FtpSessionEnd& Fin, plat::FtpServer* serveur) {
    if (!Fin.loggedIn) return {};
    const auto camera = CameraDuPair(Fin.peer);
    // A peer that is no camera of the records leaves its files where they are.
    if (!camera) return {};
    return PrendLesFichiers(Fin, serveur, std::string(camera->NomCamera()), std::string(camera->NomHote()));
}

} // namespace

void TPrincipale::FtpServer1ClientDisconnect(const plat::FtpSessionEnd& Fin) {
    try {
        if (!Fin.loggedIn) return;
        // The files the session's thread took before its QUIT was answered;
        // those it could not take are taken now.
        const auto* prises = std::any_cast<std::vector<Prise>>(&Fin.kept);
        FinDeSession(&TimerAlarmesTcp, Fin, prises ? *prises : PriseDeFin(Fin, FtpServer1.Serveur.get()));
    } catch (...) {
    }
}

void FinDeSessionFtp(const plat::FtpSessionEnd& Fin) {
    if (Fin.loggedIn) FinDeSession(nullptr, Fin, PriseDeFin(Fin, nullptr));
}

void PriseDeSessionFtp(const plat::FtpSessionEnd& Fin) { PriseDeFin(Fin, nullptr); }

void TPrincipale::FtpServer1Stop() {
    JournalFtp("Serveur FTP", "ARRET DU SERVEUR");
    TimerFTP.SetEnabled(true);
}

void TPrincipale::TimerFTPTimer() {
    TimerFTP.SetEnabled(false);
    if (DemarreServeurFtp(*this))
        JournalFtp("Serveur FTP", "REDEMARRAGE DU SERVEUR");
    else
        JournalFtp("Erreur Démarrage serveur FTP"_cp, "");
}

plat::FtpServerSettings ReglagesServeurFtp(const std::string& adresse, int port, const std::string& dossier) {
    plat::FtpServerSettings s;
    s.address = adresse;
    s.port = port;
    s.backlog = 5;
    s.home = dossier;
    s.banner = "220 ICS FTP Server ready.";
    s.createOnChangeDirectory = true;
    // Every camera of a full recorder at once, each with a second session
    // to spare: a camera turned away loses its event's pictures. Strangers
    // together hold half at most, so every camera always finds one free,
    // and a camera takes a stranger's oldest session past that.
    s.places = {2 * NbMaxFlux, 0, NbMaxFlux};
    return s;
}

void CreeServeurFtp(TPrincipale& p) {
    // The drop box's thread, with the cameras the settings now hold.
    DemarreDepotFtp();
    p.FtpServer1.Serveur = std::make_unique<plat::FtpServer>(ReglagesServeurFtp(AdresseEcoutes, PortFtp, DossierFtp),
                                                             &plat::EventLoop::Main());
    p.FtpServer1.Serveur->OnAuthenticate = &TPrincipale::FtpServer1Authenticate;
    p.FtpServer1.Serveur->OnSessionEnd = [&p](const plat::FtpSessionEnd& fin) { p.FtpServer1ClientDisconnect(fin); };
    // A session's files are taken in its own thread before its QUIT is
    // answered: the camera's next session cannot replace them, whatever the
    // main loop is waiting for. The rest of its end follows on the loop.
    p.FtpServer1.Serveur->OnSessionEnding = [serveur = p.FtpServer1.Serveur.get()](plat::FtpSessionEnd& fin) {
        if (!fin.loggedIn) return;
        try {
            fin.kept = PriseDeFin(fin, serveur);
        } catch (...) {
        }
    };
    p.FtpServer1.Serveur->OnStopped = [&p] { p.FtpServer1Stop(); };
    // The cameras of the records come first; a camera holds as many
    // sessions as it opens.
    p.FtpServer1.Serveur->OnClassify = [](const std::string& pair) {
        return AdresseNommee(RolePair::DepotFtp, pair) ? plat::PeerKind::Named : plat::PeerKind::Stranger;
    };
    // Both run on the listener's thread.
    const auto journal = std::make_shared<JournalEcoute>(PortFtp);
    p.FtpServer1.Serveur->OnOutOfDescriptors = [journal] { journal->Epuises(); };
    p.FtpServer1.Serveur->OnRefused = [journal](const std::string& pair, const plat::Admission::Holder& detenteur) {
        journal->Accepte();
        journal->Refus(pair, detenteur);
    };
    p.FtpServer1.Stop = [&p] {
        if (p.FtpServer1.Serveur) p.FtpServer1.Serveur->Stop();
    };
}

bool DemarreServeurFtp(TPrincipale& p) { return p.FtpServer1.Serveur && p.FtpServer1.Serveur->Start(); }
