// The FTP drop box: cameras that can only push pictures on an event upload
// them here; when a camera's session ends, it raises the camera's alarm as
// a TCP alarm does and, unless the camera is being recorded already, its
// pictures are appended to the minute's .mjq, which the writer turns into
// the minute's JPEG sequence when it closes the minute.
#include "U_DepotFtp.h"
#include "U_Principale.h"

#include "U_Confiance.h"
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
// end's own, before anything is read of it. A later session of the camera
// may store the same name again (many cameras call every event picture
// "snapshot.jpg") while this end is still at work: it then writes a new
// file, which neither cuts what this end reads nor is deleted in its place.
// The name begins with a control byte, which the server refuses in every
// path a client names, so no client can store, replace or delete a file
// under it, and an end never takes it again: a taken file is appended once,
// even when it cannot be deleted afterwards.
constexpr char MarquePrise = '\x01';
// Beside a taken file that is to be appended, its note: where the append
// goes and how long that file was before it, so that a start after a crash
// in the append cuts the part appended off and appends the file whole.
constexpr char SuffixeNote[] = ".note";
constexpr char FinNote[] = "fin";

// Names the recorder and the server give their own files (taken files,
// their notes, uploads being written) begin with a control byte; the
// camera's never do.
bool EstInterne(const std::string& nom) { return !nom.empty() && static_cast<unsigned char>(nom.front()) < 0x20; }

struct Prise {
    std::string chemin; // where the camera put it
    std::string prise;  // where the end moved it
};

// What a note says.
struct Note {
    std::string depot;   // the minute's upload file the taken file goes to
    int64_t avant = 0;   // its length before the append
    std::string chemin;  // the name the camera gave the file
    std::string camera;  // the camera's name
};

std::string SansSautDeLigne(std::string texte) {
    for (char& c : texte)
        if (c == '\n' || c == '\r') c = ' ';
    return texte;
}

// Written whole and on the disk before the file is taken.
bool EcritNote(const plat::ConfinedFolder& ftp, const std::string& chemin, const Note& n) {
    const std::string texte = SansSautDeLigne(n.depot) + "\n" + std::to_string(n.avant) + "\n" +
                              SansSautDeLigne(n.chemin) + "\n" + SansSautDeLigne(n.camera) + "\n" + FinNote + "\n";
    auto f = ftp.OpenFile(chemin, plat::OpenMode::CreateTruncate, 0600);
    if (!f) return false;
    const bool ok = f->Append(texte.data(), texte.size()) && f->DataSync();
    return f->Close() && ok;
}

std::optional<Note> LitNote(const plat::ConfinedFolder& ftp, const std::string& chemin) {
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
    if (lignes.size() != 5 || lignes[4] != FinNote || lignes[0].size() < 4 ||
        lignes[0].compare(lignes[0].size() - 4, 4, ".mjq") != 0 || lignes[1].empty() || lignes[1].size() > 15 ||
        lignes[1].find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    return Note{lignes[0], std::stoll(lignes[1]), lignes[2], lignes[3]};
}

// A take that failed for a cause of the file system (a volume with neither
// the no-replace move nor hard links, say) leaves the file where it is and
// is journalled, at most once a minute.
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

// Appends the taken file whole to the upload file, which is then synced;
// true when it is all there. Otherwise the upload file is cut back to
// debut: no part of the file stays in the minute.
bool AjouteEntier(const plat::ConfinedFolder& ftp, const std::string& prise, plat::File& sortie, int64_t debut) {
    auto entree = ftp.OpenFile(prise, plat::OpenMode::Read);
    const bool complet =
        entree && plat::ReadInBlocks(*entree, [&](std::string_view b) { return sortie.Append(b.data(), b.size()); }) &&
        sortie.DataSync();
    if (!complet) sortie.Truncate(debut);
    return complet;
}

// Takes the file at chemin unless a session writes it now (it is then left
// for its own session's end, which comes after this one); a folder is never
// taken. With a note, the note is on the disk beside the name taken before
// the file is moved there.
std::optional<Prise> Prend(const plat::ConfinedFolder& ftp, plat::FtpServer* serveur, const std::string& chemin,
                           const Note* note = nullptr) {
    static std::atomic<uint64_t> numero{0};
    const size_t barre = chemin.rfind('/');
    const std::string dossier = barre == std::string::npos ? "" : chemin.substr(0, barre + 1);
    // Unique in this run; a file an earlier run left under the same name
    // makes the move refuse, and the next number is tried.
    const plat::LocalTime t = plat::GetClock().Now();
    const std::string debut = dossier + MarquePrise + std::to_string(plat::GetClock().EpochSeconds()) + "." +
                              std::to_string(t.millisecond) + "-";
    for (int essai = 0; essai < 8; ++essai) {
        const std::string prise = debut + std::to_string(numero.fetch_add(1));
        const std::string cheminNote = prise + SuffixeNote;
        if (note) {
            // A note an earlier run left is another taken file's: not this name.
            if (ftp.OpenFile(cheminNote, plat::OpenMode::Read)) continue;
            if (!EcritNote(ftp, cheminNote, *note)) return std::nullopt;
        }
        int erreur = 0; // stays 0 while a session writes the file
        const auto deplace = [&] {
            const bool ok = ftp.MoveFile(chemin, prise);
            erreur = ok ? 0 : errno;
            return ok;
        };
        if (serveur ? serveur->TakeUnlessUploading(chemin, deplace) : deplace()) return Prise{chemin, prise};
        if (note) ftp.DeleteFile(cheminNote);
        if (erreur == EEXIST) continue;
        if (erreur != 0 && erreur != ENOENT && erreur != EISDIR) JournalPriseImpossible(chemin);
        return std::nullopt;
    }
    return std::nullopt;
}

// Takes the files, in the order given, and appends each to the minute's
// upload file depot, streamed, never read whole; each is deleted once
// appended and on the disk. The drop box's lock is held from before the
// first take: a crash leaves at most the file being appended, which its
// note lets the next start append again, whole and once. The upload file
// (and its hour folder) is made when a first file is taken: an end that
// takes nothing leaves no empty upload to become an empty minute. Returns
// the files taken and not appended: those that could not be read whole, or
// every one when the upload file cannot be opened.
std::vector<Prise> PrendEtAjoute(const plat::ConfinedFolder& ftp, plat::FtpServer* serveur,
                                 const std::vector<std::string>& chemins, const std::string& depot,
                                 const std::string& camera) {
    std::vector<Prise> restes;
    std::lock_guard<std::mutex> verrou(VerrouDepotFtp());
    std::unique_ptr<plat::File> sortie;
    bool sortieRefusee = false;
    for (const std::string& chemin : chemins) {
        const int64_t avant = sortie ? sortie->Size() : std::max<int64_t>(plat::FileSize(depot), 0);
        const Note note{depot, avant, plat::JoinPath(DossierFtp, chemin), camera};
        auto p = Prend(ftp, serveur, chemin, sortieRefusee ? nullptr : &note);
        if (!p) continue;
        if (!sortie && !sortieRefusee) {
            sortie = OuvreDepot(depot);
            sortieRefusee = !sortie;
        }
        if (sortie && AjouteEntier(ftp, p->prise, *sortie, avant))
            ftp.DeleteFile(p->prise);
        else
            restes.push_back(*p);
        ftp.DeleteFile(p->prise + SuffixeNote);
    }
    if (sortie) sortie->Close();
    return restes;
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

} // namespace

namespace {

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

// Appends a taken file whose end a crash cut short, as its note says: the
// part appended goes, the file is appended whole, then removed. True when
// done.
bool RepriseFichierPris(const plat::ConfinedFolder& ftp, const std::string& prise, const Note& note) {
    std::lock_guard<std::mutex> verrou(VerrouDepotFtp());
    auto sortie = OuvreDepot(note.depot);
    if (!sortie) return false;
    const int64_t taille = sortie->Size();
    if (taille < 0) return false;
    // What the append left of the file; anything shorter is not cut.
    const int64_t debut = std::min(taille, note.avant);
    if (taille > debut && !sortie->Truncate(debut)) return false;
    if (!AjouteEntier(ftp, prise, *sortie, debut)) return false;
    sortie->Close();
    ftp.DeleteFile(prise);
    ftp.DeleteFile(prise + SuffixeNote);
    return true;
}

} // namespace

void RepriseDepotFtp() {
    plat::ConfinedFolder ftp;
    if (!ftp.Open(DossierFtp)) return;
    std::vector<std::string> fichiers;
    FichiersDuDepot(ftp, "", 0, fichiers);
    std::set<std::string> notes;
    std::vector<std::string> prises;
    for (const std::string& chemin : fichiers) {
        const size_t barre = chemin.rfind('/');
        const std::string nom = barre == std::string::npos ? chemin : chemin.substr(barre + 1);
        if (nom.empty()) continue;
        if (nom.front() == plat::kFtpPrivateUploadMark) {
            // An upload the server was still writing: never answered 226.
            ftp.DeleteFile(chemin);
        } else if (nom.front() == MarquePrise) {
            const size_t lg = chemin.size(), lgSuffixe = sizeof SuffixeNote - 1;
            if (lg > lgSuffixe && chemin.compare(lg - lgSuffixe, lgSuffixe, SuffixeNote) == 0) notes.insert(chemin);
            else prises.push_back(chemin);
        }
    }
    std::map<std::string, std::string> minutes; // minute -> camera
    for (const std::string& prise : prises) {
        const std::string cheminNote = prise + SuffixeNote;
        const auto note = notes.count(cheminNote) ? LitNote(ftp, cheminNote) : std::nullopt;
        notes.erase(cheminNote);
        if (!note) {
            // Taken by an end that meant to delete it, or by an earlier
            // version of the recorder: what it was for is not known.
            EcritHistorique("Serveur FTP", 'E', "Fichier pris laissé dans FTP"_cp, 1, "", NomLisible(prise).c_str());
            continue;
        }
        if (RepriseFichierPris(ftp, prise, *note)) {
            EcritHistorique("Serveur FTP", 'E', "Envoi ajouté après un arrêt brutal"_cp, 1, note->camera.c_str(),
                            note->chemin.c_str());
            std::string minute = note->depot;
            minute.back() = 'p';
            minutes.emplace(minute, note->camera);
        } else {
            EcritHistorique("Serveur FTP", 'E', "Envoi non repris (lecture ou écriture)"_cp, 1, note->camera.c_str(),
                            note->chemin.c_str());
        }
    }
    // Notes whose file is gone: their end finished, or never took it.
    for (const std::string& n : notes) ftp.DeleteFile(n);
    // The uploads made whole again become their minutes now, whatever
    // minute it is: the writer of the current one continues it.
    for (const auto& [minute, camera] : minutes) ConvertitDepotMinute(minute, camera.c_str(), true);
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

void TPrincipale::FtpServer1ClientDisconnect(const plat::FtpSessionEnd& Fin) {
    try {
        if (!Fin.loggedIn) return;
        const auto camera = CameraDuPair(Fin.peer);
        if (!camera) return;
        const std::string nomCamera(camera->NomCamera());
        const std::string hote(camera->NomHote());
        EcritLogNom("Alarme FTP", nomCamera.c_str());

        TH_RecupVideo* flux = nullptr;
        const int32_t nb = std::min<int32_t>(NbCameras.load(), NbMaxFlux);
        for (int32_t i = 0; i < nb && !flux; ++i) {
            TH_RecupVideo* f = TableCameras[i];
            if (!f || f->RoleFlux == 2 || (f->RoleFlux == 3 && !f->EnregistreFluxH264)) continue;
            if (std::strncmp(f->AdresseIP, hote.c_str(), sizeof f->AdresseIP) == 0) flux = f;
        }
        bool occupe = true;
        if (flux) {
            TimerAlarmesTcp.SetEnabled(true);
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
            occupe = flux->EnregPlanifie || flux->EnregForceMinute || flux->AlarmeEntree || flux->AlarmeTemperature ||
                     flux->AlarmeMouvement || flux->AlarmeObjet;
            if (flux->AlarmeCamera) flux->AlarmeEntree = 1;
        }

        plat::ConfinedFolder ftp;
        if (!ftp.Open(DossierFtp)) return;
        plat::FtpServer* serveur = FtpServer1.Serveur.get();
        const std::string dossier = plat::ftp::RelativeText(Fin.current);
        // What the session stored outside the folder it ended in: a camera
        // may make or enter folders and leave them, or upload by a path.
        std::vector<std::string> ailleurs;
        for (const plat::ftp::VirtualPath& f : Fin.stored)
            if (!f.empty() && !std::equal(Fin.current.begin(), Fin.current.end(), f.begin(), f.end() - 1))
                ailleurs.push_back(plat::ftp::RelativeText(f));
        // The files this end deals with, listed once and taken at once, so
        // the end deals with what was there when the session ended: those of
        // the folder the session ended in, in listing order, then those it
        // stored anywhere else. An upload being written then, or that ends
        // later, is left for its own session's end, which comes after this
        // one.
        std::vector<std::string> chemins;
        for (const std::string& nom : ftp.Entries(dossier).value_or(std::vector<std::string>{}))
            if (!EstInterne(nom)) chemins.push_back(dossier.empty() ? nom : dossier + "/" + nom);
        chemins.insert(chemins.end(), ailleurs.begin(), ailleurs.end());
        std::vector<Prise> restes;
        if (flux && !occupe) {
            const plat::LocalTime t = plat::GetClock().Now();
            const DateMinuteEnreg date = {static_cast<uint16_t>(t.year), static_cast<uint16_t>(t.month),
                                          static_cast<uint16_t>(t.day), static_cast<uint16_t>(t.hour),
                                          static_cast<uint16_t>(t.minute)};
            char depot[TailleCheminMinute];
            CheminMinute(depot, sizeof depot, flux->DossierCamera, date, "mjq");
            restes = PrendEtAjoute(ftp, serveur, chemins, depot, nomCamera);
        } else {
            for (const std::string& chemin : chemins)
                if (auto p = Prend(ftp, serveur, chemin)) restes.push_back(std::move(*p));
        }
        // What is left of them (the camera is recorded already, or a file
        // could not be appended) goes, each deletion in the camera's log
        // under the name the camera gave it.
        for (const Prise& p : restes)
            if (ftp.DeleteFile(p.prise))
                EcritLogNom(plat::JoinPath(DossierFtp, p.chemin).c_str(), nomCamera.c_str());
        // The session's folders, deepest first, as long as they are empty;
        // the drop folder itself stays.
        for (const plat::ftp::VirtualPath& p : DossiersDeLaSession(Fin))
            ftp.RemoveEmptyFolder(plat::ftp::RelativeText(p));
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
