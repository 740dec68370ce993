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
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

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

// Written whole and on the disk.
bool EcritLignes(const plat::ConfinedFolder& ftp, const std::string& chemin, const std::vector<std::string>& lignes) {
    std::string texte;
    for (const std::string& l : lignes) texte += SansSautDeLigne(l) + "\n";
    texte += std::string(FinNote) + "\n";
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
    std::vector<std::string> lignes;
    for (size_t debut = 0; debut < texte.size();) {
        const size_t fin = texte.find('\n', debut);
        if (fin == std::string::npos) return std::nullopt;
        lignes.push_back(texte.substr(debut, fin - debut));
        debut = fin + 1;
    }
    if (lignes.empty() || lignes.back() != FinNote) return std::nullopt;
    lignes.pop_back();
    return lignes;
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
        ecriture = sortie.Append(b.data(), b.size());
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
            return Prise{chemin, prise, camera, hote, temps, "", false};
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
// camera's name. Only the main loop (ends, the start, the timer) uses them.
std::vector<Prise>& Gardees() {
    static std::vector<Prise> gardees;
    return gardees;
}

// Some kept files are of a known camera, so that an append may take them now
// (the others wait for the next session's end in their folder).
bool GardeesDUneCamera() {
    const auto& gardees = Gardees();
    return std::any_of(gardees.begin(), gardees.end(), [](const Prise& p) { return !p.hote.empty(); });
}

// The camera is being recorded for a cause of its own: a session's end
// appends none of its files then, the camera's own pictures show the event.
bool Enregistree(const TH_RecupVideo& f) {
    return f.EnregPlanifie || f.EnregForceMinute || f.AlarmeEntree || f.AlarmeTemperature || f.AlarmeMouvement ||
           f.AlarmeObjet;
}

// A file that no minute takes (its camera is recorded already, or has no
// stream) goes, the deletion written in the camera's log under the name the
// camera gave it. False when it could not be deleted.
bool SupprimePrise(const plat::ConfinedFolder& ftp, const Prise& q, const std::string& nomCamera) {
    if (!ftp.DeleteFile(q.prise)) return false;
    ftp.DeleteFile(q.prise + SuffixeNote);
    EcritLogNom(plat::JoinPath(DossierFtp, q.chemin).c_str(), nomCamera.c_str());
    return true;
}

// A kept file no end decided for, that goes by a session's end's rule at
// its first try: journalled too, since its keeping was; a file that could
// not be deleted is journalled as such, and stays with its note for the
// next start.
void SupprimeGardee(const plat::ConfinedFolder& ftp, const Prise& p, const char* pourquoi) {
    const bool supprimee = SupprimePrise(ftp, p, p.camera);
    EcritHistorique("Serveur FTP", 'E', supprimee ? pourquoi : "Envoi FTP gardé non supprimé (écriture)"_cp, 1,
                    p.camera.c_str(), plat::JoinPath(DossierFtp, p.chemin).c_str());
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
// its session ended, while that minute is one a start still makes (today's
// or the day before's), else that of the minute now.
struct Destination {
    std::string depot;      // the upload file
    bool courante = false;  // the minute now
    bool ancienne = false;  // its own minute was older: the minute now instead
};

Destination DestinationDe(const Prise& p, const TH_RecupVideo& f) {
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
    d.depot = CheminMinuteA(f.DossierCamera, cible, "mjq");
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

// The writer that makes a minute an upload went into: that of the camera's
// stream when the minute is in its recording folder, else that of the
// stream whose folder holds it, else any (a camera whose stream or folder a
// RELOAD changed since: what a conversion needs is the minute's path). None
// when the recorder records nothing: the upload then waits beside its
// minute for a start that records.
TH_Write* EcrivainDe(const std::string& minute, const std::string& hote) {
    const auto dans = [&](const TH_RecupVideo& f) {
        const size_t n = std::strlen(f.DossierCamera);
        return n > 0 && minute.size() > n && minute.compare(0, n, f.DossierCamera) == 0 && minute[n] == '/';
    };
    const int32_t nb = std::min<int32_t>(NbCameras.load(), NbMaxFlux);
    if (const TH_RecupVideo* f = FluxDeLHote(hote))
        if (f->IndiceCamera >= 0 && f->IndiceCamera < nb && TableWrite[f->IndiceCamera] && dans(*f))
            return TableWrite[f->IndiceCamera];
    TH_Write* autre = nullptr;
    for (int32_t i = 0; i < nb; ++i) {
        if (!TableWrite[i]) continue;
        if (TableCameras[i] && dans(*TableCameras[i])) return TableWrite[i];
        if (!autre) autre = TableWrite[i];
    }
    return autre;
}

// Hands the minute of an upload file just appended to its writer. A camera
// whose minutes are not JPEG minutes keeps its uploads as their .mjq beside
// its minutes, as its writer's closes do.
void ConfieMinute(const std::string& depot, const std::string& hote) {
    const TH_RecupVideo* f = FluxDeLHote(hote);
    if (f && std::strcmp(ExtensionMinute(f->Codec, f->RoleFlux), "mjp") != 0) return;
    if (TH_Write* w = EcrivainDe(MinuteDuDepot(depot), hote)) w->ConfieDepot(MinuteDuDepot(depot));
}

// Tries the kept files of a known camera (all of them, or those of one
// stream, which a start is making and the camera table does not count
// yet), in the order they were kept, each into the upload file its end
// decided on. A file no end decided for is decided for now, as its end
// would have (see DestinationDe): a camera being recorded when its file
// would go to the minute now, or that has no stream any more, has it go;
// the decision is then written into its note. The caller holds the drop
// box. Each minute appended to is handed to its writer; at a start (seul),
// whose writer is yet to be made, it is added to minutes instead. Returns
// how many were appended.
int AjouteGardees(const plat::ConfinedFolder& ftp, const TH_RecupVideo* seul = nullptr,
                  std::vector<std::string>* minutes = nullptr) {
    int faits = 0;
    auto& gardees = Gardees();
    for (auto it = gardees.begin(); it != gardees.end();) {
        if (it->hote.empty() || (seul && !FluxDesEnvois(*seul, it->hote))) {
            ++it;
            continue;
        }
        bool ancienne = false;
        if (it->depot.empty()) {
            const TH_RecupVideo* flux = seul ? seul : FluxDeLHote(it->hote);
            if (!flux) {
                // Its camera lost its stream (a RELOAD with other settings).
                SupprimeGardee(ftp, *it, "Envoi FTP gardé supprimé, caméra sans flux"_cp);
                it = gardees.erase(it);
                continue;
            }
            const Destination d = DestinationDe(*it, *flux);
            if (d.courante && Enregistree(*flux)) {
                SupprimeGardee(ftp, *it, "Envoi FTP gardé supprimé, caméra enregistrée"_cp);
                it = gardees.erase(it);
                continue;
            }
            it->depot = d.depot;
            ancienne = d.ancienne;
            // Decided once: a later try, or a start, goes on with it.
            const std::string cheminNote = it->prise + SuffixeNote;
            RemplaceNote(ftp, cheminNote,
                         Note{"", 0, plat::JoinPath(DossierFtp, it->chemin), it->camera, it->hote, it->depot});
        }
        const IssueAjout r = AjoutePrise(ftp, *it, it->depot);
        if (r != IssueAjout::Fait) {
            if (Garde(r, *it)) ++it;
            else it = gardees.erase(it);
            continue;
        }
        if (!seul) ConfieMinute(it->depot, it->hote);
        else if (minutes) minutes->push_back(MinuteDuDepot(it->depot));
        if (ancienne) {
            const std::string detail = NomDeMinute(CheminMinuteA("", plat::ToLocal(it->fin), "mjq")) + " -> " +
                                       NomDeMinute(it->depot) + " " + plat::JoinPath(DossierFtp, it->chemin);
            EcritHistorique("Serveur FTP", 'E', "Envoi FTP gardé ajouté à la minute courante"_cp, 1,
                            it->camera.c_str(), detail.c_str());
        } else {
            EcritHistorique("Serveur FTP", 'E', "Envoi FTP gardé ajouté à sa minute"_cp, 1, it->camera.c_str(),
                            plat::JoinPath(DossierFtp, it->chemin).c_str());
        }
        ++faits;
        it = gardees.erase(it);
    }
    return faits;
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
std::string DossierDe(const std::string& chemin) {
    const size_t barre = chemin.rfind('/');
    return barre == std::string::npos ? "" : chemin.substr(0, barre);
}

// The name the camera gave a taken file, relative to the drop folder, from
// its note's path.
std::string CheminRelatif(const std::string& chemin) {
    const std::string racine = std::string(DossierFtp) + "/";
    return chemin.compare(0, racine.size(), racine) == 0 ? chemin.substr(racine.size()) : NomDe(chemin);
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
    // What a start keeps is read from the drop folder again.
    Gardees().clear();
    CoupesDues().clear();
    // Cuts still due, before anything more is appended to their upload
    // files: made now, or still due (no conversion takes the file meanwhile).
    for (auto it = ajouts.begin(); it != ajouts.end();) {
        if (!EstCoupe(*it)) {
            ++it;
            continue;
        }
        if (const auto coupe = LitAjout(ftp, *it)) {
            Retient(coupe->depot, coupe->avant, *it);
            RegleCoupe(ftp, coupe->depot);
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
        if (depot.empty()) {
            // Kept by its end for a later append (it goes where that end
            // decided), or taken before its session's QUIT was answered and
            // not yet appended (it goes to its camera's minute once the
            // camera's stream is known).
            Gardees().push_back(std::move(p));
            continue;
        }
        // An append begun is an append decided: a later try goes on with
        // the same upload file.
        p.depot = depot;
        // A crash cut its append: the part appended goes (never below what
        // the upload file held then, which later appends may have added
        // to), and the file is appended whole, to the same minute.
        const int64_t avant = ajout ? ajout->avant : note->avant;
        Retient(depot, avant, ajout ? cheminAjout : std::string());
        IssueAjout r = IssueAjout::Echec;
        if (RegleCoupe(ftp, depot)) {
            // A note of an earlier version names the minute itself: it is
            // written again without it before anything more is appended.
            if (!ajout && !RemplaceNote(ftp, cheminNote, Note{"", 0, note->chemin, note->camera, note->hote, depot})) {
                EcritHistorique("Serveur FTP", 'E', "Envoi non repris (lecture ou écriture)"_cp, 1,
                                note->camera.c_str(), note->chemin.c_str());
                continue;
            }
            r = AjoutePrise(ftp, p, depot);
        }
        if (r == IssueAjout::Fait) {
            EcritHistorique("Serveur FTP", 'E', "Envoi ajouté après un arrêt brutal"_cp, 1, note->camera.c_str(),
                            note->chemin.c_str());
        } else if (r == IssueAjout::Illisible) {
            Garde(r, p);
        } else {
            EcritHistorique("Serveur FTP", 'E', "Envoi non repris (lecture ou écriture)"_cp, 1, note->camera.c_str(),
                            note->chemin.c_str());
            Gardees().push_back(std::move(p));
        }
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

int32_t AjouteEnvoisGardes(const TH_RecupVideo& flux, std::vector<std::string>* minutes) {
    if (!GardeesDUneCamera()) return 0;
    plat::ConfinedFolder ftp;
    if (!ftp.Open(DossierFtp)) return 0;
    AjoutDepotFtp verrou;
    return AjouteGardees(ftp, &flux, minutes);
}

void RepriseEnvoisGardes() {
    if (!GardeesDUneCamera()) return;
    // After a try that left some, the next waits 10 s.
    static int64_t prochain = 0;
    if (plat::NowMs() < prochain) return;
    plat::ConfinedFolder ftp;
    if (!ftp.Open(DossierFtp)) return;
    {
        AjoutDepotFtp verrou;
        AjouteGardees(ftp);
    }
    prochain = GardeesDUneCamera() ? plat::NowMs() + 10000 : 0;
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
void FinDeSession(TPrincipale& p, const plat::FtpSessionEnd& Fin, std::vector<Prise> prises) {
    const auto camera = CameraDuPair(Fin.peer);
    if (!camera) return;
    const std::string nomCamera(camera->NomCamera());
    const std::string hote(camera->NomHote());
    EcritLogNom("Alarme FTP", nomCamera.c_str());

    TH_RecupVideo* flux = FluxDeLHote(hote);
    bool occupe = true;
    if (flux) {
        p.TimerAlarmesTcp.SetEnabled(true);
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

    plat::ConfinedFolder ftp;
    if (!ftp.Open(DossierFtp)) return;
    // Files a start found under a camera's name in the folder this session
    // ended in came before this session's: they are dealt with as its own.
    const std::string dossier = plat::ftp::RelativeText(Fin.current);
    std::vector<Prise> siennes;
    auto& gardees = Gardees();
    for (auto it = gardees.begin(); it != gardees.end();) {
        if (it->hote.empty() && DossierDe(it->chemin) == dossier) {
            siennes.push_back(std::move(*it));
            it = gardees.erase(it);
        } else {
            ++it;
        }
    }
    for (Prise& q : prises) siennes.push_back(std::move(q));
    const int64_t maintenant = plat::GetClock().EpochSeconds();
    for (Prise& q : siennes) {
        q.camera = nomCamera;
        q.hote = hote;
        if (q.fin == 0) q.fin = maintenant;
    }
    if (flux && !occupe) {
        std::string depot;
        bool ajoute = false;
        {
            // The minute is the one in which the end holds the drop box: an
            // end that waited for it across a minute change appends to the
            // new minute, whose close is still to come.
            AjoutDepotFtp verrou;
            AjouteGardees(ftp);
            depot = DepotDeLaMinute(*flux);
            for (Prise& q : siennes) {
                // The end's decision, which a kept file keeps: its note says
                // it before the file waits.
                q.depot = depot;
                const IssueAjout r = AjoutePrise(ftp, q, depot);
                ajoute = ajoute || r == IssueAjout::Fait;
                if (r == IssueAjout::Fait || !Garde(r, q)) continue;
                RemplaceNote(ftp, q.prise + SuffixeNote,
                             Note{"", 0, plat::JoinPath(DossierFtp, q.chemin), q.camera, q.hote, q.depot});
                gardees.push_back(std::move(q));
            }
        }
        // Its writer makes the minute at its close, or now when the close
        // came while the end waited.
        if (ajoute) ConfieMinute(depot, hote);
    } else {
        // The camera is recorded already, or has no stream: its files go.
        for (const Prise& q : siennes) SupprimePrise(ftp, q, nomCamera);
    }
    // The session's folders, deepest first, as long as they are empty;
    // the drop folder itself stays.
    for (const plat::ftp::VirtualPath& d : DossiersDeLaSession(Fin)) ftp.RemoveEmptyFolder(plat::ftp::RelativeText(d));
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
        FinDeSession(*this, Fin, prises ? *prises : PriseDeFin(Fin, FtpServer1.Serveur.get()));
    } catch (...) {
    }
}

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
