/*
 * Turns a period of one camera's minute files into a clip, and builds the requests made
 * automatically when a minute closes. A request is a thread created suspended; once started it
 * waits for the single export turn, runs Exporte and gives the turn back. Exporte makes a raw
 * join, an MP4 through ffmpeg, or a parameter file for a separate converter. The first two walk
 * the minutes in Joint, which either writes the bytes or lists where they lie. Joint also sets
 * CadenceExport, so it must run before the ffmpeg command line is built.
 */
#include "U_TH_ExportVideo.h"

#include "QORH264.h"
#include "U_ArborescenceEnregistrement.h"
#include "U_Dossiers.h"
#include "U_EtatEnregistreur.h"
#include "U_Fiches.h"
#include "U_FilmsBrouilles.h"
#include "U_Messages.h"
#include "U_TH_RecupVideo.h"
#include "U_Th_TransfAVI.h"
#include "U_Verrous.h"
#include "platform/Clock.h"
#include "platform/File.h"
#include "platform/Files.h"
#include "platform/MessageBus.h"
#include "platform/Process.h"
#include "platform/Text.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <random>
#include <vector>

int32_t ExportEnCours = 0;

namespace {

// ffmpeg's longest run for one clip; a stop ends it sooner.
constexpr int AttenteFfmpegMs = 10 * 60 * 1000;
// Also the longest a stop request goes unnoticed while ffmpeg runs.
constexpr int PasAttenteFfmpegMs = 500;
// The stretch a joined minute is copied by.
constexpr int64_t TailleTroncon = 256 * 1024;

// Null for an index out of range, and also for a table entry that is itself null, so callers test
// the result.
TH_RecupVideo* FluxExporte(int32_t Indice) {
    if (Indice < 0 || Indice >= NbCameras.load() || Indice >= NbMaxFlux) return nullptr;
    return TableCameras[Indice];
}

// Reads exactly n characters without looking for the end of the text: the caller checks the length
// first. On false, valeur may hold a partial number.
bool Chiffres(const char* t, int debut, int n, int& valeur) {
    valeur = 0;
    for (int i = debut; i < debut + n; ++i) {
        if (t[i] < '0' || t[i] > '9') return false;
        valeur = valeur * 10 + (t[i] - '0');
    }
    return true;
}

bool Protege() { return ReglagesCharges.ProtectionFilms() != 0 && ReglagesCharges.ModeFilmAvi() == 0; }

// Copies a file to a name where nothing is yet; false leaves both as they were.
bool CopieSansEcraser(const std::string& De, const std::string& Vers) {
    if (plat::PathExists(Vers)) return false;
    // Read in full before the target is opened, so an unreadable source leaves no empty file
    // behind.
    const auto contenu = plat::ReadWholeFile(De);
    if (!contenu) return false;
    auto f = plat::GetFileSystem().Open(Vers, plat::OpenMode::ReadWriteCreate, 0644);
    if (!f) return false;
    const bool ok = f->Size() == 0 && f->WriteAt(contenu->data(), contenu->size(), 0) && f->Close();
    if (!ok) plat::DeleteNoFollow(Vers);
    return ok;
}

// ffmpeg's input for stretches of minute files, read one after the other
// as one stream ("concat:" of "subfile" stretches, absolute paths). Empty
// when there is nothing to read, when a path holds a character either
// protocol would take for its own, or when the list would pass the longest
// argument a program may get.
std::string EntreeFfmpeg(const std::vector<Th_export_video::MorceauMinute>& Morceaux) {
    constexpr size_t LongueurMaxArgument = 100000;
    std::string entree = "concat:";
    for (const auto& m : Morceaux) {
        const std::string chemin = std::filesystem::absolute(m.Chemin).string();
        // "|" separates concat entries and "," separates subfile options. One unusable stretch
        // empties the whole result, which sends Exporte back to a written join.
        if (chemin.find_first_of("|,") != std::string::npos || m.Longueur < 1) return {};
        char morceau[80];
        // "end" is the offset just past the stretch: Debut 100 and Longueur 50 give
        // "start,100,end,150". The bare prefix "concat:" is 7 characters long, so the first entry
        // alone goes without "|".
        plat::FormatInto(morceau, "%ssubfile,,start,%lld,end,%lld,,:", entree.size() > 7 ? "|" : "",
                         static_cast<long long>(m.Debut), static_cast<long long>(m.Debut + m.Longueur));
        entree += morceau + chemin;
        if (entree.size() > LongueurMaxArgument) return {};
    }
    return Morceaux.empty() ? std::string() : entree;
}

} // namespace

bool PrendTourExport() {
    // The lock covers just the test and the set, not the export; the flag is what holds the others
    // off afterwards. False can also mean the lock was not obtained, so the caller simply tries
    // again.
    PriseVerrou verrou(VerrouilleExport, DeverrouilleExport);
    if (!verrou.Tenu() || ExportEnCours != 0) return false;
    ExportEnCours = 1;
    return true;
}

void RendTourExport() {
    // Clears the flag without checking who set it: call it only after PrendTourExport returned
    // true.
    PriseVerrou verrou(VerrouilleExport, DeverrouilleExport);
    ExportEnCours = 0;
}

Th_export_video::Th_export_video(bool CreeSuspendu) : plat::Thread(CreeSuspendu) {}

int32_t Th_export_video::ConcateneMinutes(const std::string& Cible, bool SansEntete) {
    return Joint(&Cible, SansEntete, nullptr);
}

bool Th_export_video::MorceauxSansEntete(std::vector<MorceauMinute>& Morceaux) {
    Morceaux.clear();
    // Scrambled minutes are refused because ffmpeg would read their bytes straight from disk. True
    // with an empty list is possible, when no minute of the period could be used.
    return !Protege() && Joint(nullptr, true, &Morceaux) == 0;
}

// Exactly one of Cible and Morceaux is given. In list mode no output file is opened, yet the
// totals are kept the same way, so CadenceExport comes out for both.
int32_t Th_export_video::Joint(const std::string* Cible, bool SansEntete, std::vector<MorceauMinute>* Morceaux) {
    TH_RecupVideo* f = FluxExporte(IndiceCamera);
    // The lengths guarantee the fixed positions read below. With zero-padded hours and the same
    // separator, text order is time order; equal times are accepted and mean one minute.
    if (!f || strnlen(DateExport, sizeof DateExport) != 10 || strnlen(HeureDebut, sizeof HeureDebut) != 5 ||
        strnlen(HeureFin, sizeof HeureFin) != 5 || std::strcmp(HeureDebut, HeureFin) > 0)
        return -1;
    // Changed in the member itself: "05/03/2024" becomes "05-03-2024", and the clip and photo
    // names Exporte builds later use that form.
    DateExport[2] = DateExport[5] = '-';
    int jour, mois, annee, h, m, hFin, mFin;
    if (!Chiffres(DateExport, 0, 2, jour) || !Chiffres(DateExport, 3, 2, mois) || !Chiffres(DateExport, 6, 4, annee) ||
        !Chiffres(HeureDebut, 0, 2, h) || !Chiffres(HeureDebut, 3, 2, m) || !Chiffres(HeureFin, 0, 2, hFin) ||
        !Chiffres(HeureFin, 3, 2, mFin))
        return -1;
    // The extension decides which recorded files are opened. For codec 2 a PasExport other than 1
    // selects a different set of files; pictures are dropped during the copy for codec 1 alone.
    const char* extension = f->Codec == 0 ? "mp4" : f->Codec == 1 ? "mjp" : f->Codec == 2 ? (PasExport == 1 ? "264" : "364") : nullptr;
    if (!extension) return -1;
    const bool decime = PasExport > 1 && f->Codec == 1;
    // Listed stretches are taken as they lie: nothing to pick or unscramble.
    if (Morceaux && (decime || !SansEntete)) return -1;
    std::unique_ptr<plat::File> sortie;
    if (Cible && !(sortie = plat::GetFileSystem().Open(*Cible, plat::OpenMode::CreateTruncate, 0644))) return -1;
    const int64_t debutFlux = SansEntete ? 0 : TailleEnteteMinute;
    uint8_t entete[TailleEnteteMinute] = {};
    // Holds the header's place with zeros until the totals are known. A join interrupted here
    // reads as a minute still being written, by the same zero test as in the loop below.
    bool ecrit = SansEntete || sortie->WriteAt(entete, sizeof entete, 0);

    uint32_t images = 0, duree = 0;
    int64_t octets = 0;
    // Both live across minutes: the picture count does not restart at a minute's edge, and the
    // reference picture search is handed the same state each time.
    int32_t compteur = 0, etat = 0;
    bool debutTrouve = false, coupe = false;
    const bool brouille = Protege();
    std::vector<uint8_t> tampon;
    // Points into a buffer local to one turn of the loop; the list copies the text, so nothing
    // keeps the pointer beyond that turn.
    const char* chemin = nullptr;
    // Position: where the bytes lie in the minute file, past its header.
    const auto ajoute = [&](const uint8_t* d, size_t n, int64_t Position) {
        // List mode ignores d, which may be null. When writing, one failed write keeps ecrit false
        // to the end, though later writes are still attempted.
        if (Morceaux)
            Morceaux->push_back({chemin, TailleEnteteMinute + Position, static_cast<int64_t>(n)});
        else
            ecrit = sortie->WriteAt(d, n, debutFlux + octets) && ecrit;
        octets += static_cast<int64_t>(n);
    };
    // Both ends are included: 10H58 to 11H02 runs from 658 to 662, five minutes. The 24 * 60 bound
    // stops an hour field beyond the day, since only digits were checked.
    for (int minute = h * 60 + m; minute <= hFin * 60 + mFin && minute < 24 * 60; ++minute) {
        // A stop is not an error: what was joined so far is still closed with its totals.
        if (Terminated() || ArretDemande.load()) break;
        const DateMinuteEnreg date = {static_cast<uint16_t>(annee), static_cast<uint16_t>(mois), static_cast<uint16_t>(jour),
                                      static_cast<uint16_t>(minute / 60), static_cast<uint16_t>(minute % 60)};
        char cheminMinute[TailleCheminMinute];
        CheminMinute(cheminMinute, sizeof cheminMinute, f->DossierCamera, date, extension);
        chemin = cheminMinute;
        auto minuteLue = plat::GetFileSystem().Open(chemin, plat::OpenMode::Read);
        if (!minuteLue) continue;
        uint8_t e[TailleEnteteMinute];
        if (minuteLue->ReadAt(e, sizeof e, 0) != TailleEnteteMinute) continue;
        const uint32_t n = LitEntier32(e), ms = LitEntier32(e + 4);
        if (n == 0 || ms == 0) continue; // still being written
        const int64_t lg = minuteLue->Size() - TailleEnteteMinute;
        if (lg < 0) continue;
        // Leaves before the totals are touched, so they describe whole minutes only. The limit
        // also keeps lg within the int32_t casts used further down.
        if (octets + lg > TailleMaxExport) break;
        duree += ms;
        if (!decime) images += n;
        if (!decime && (debutTrouve || !SansEntete)) {
            // A listed minute is never read here: its reader takes it whole.
            if (Morceaux) {
                if (lg > 0) ajoute(nullptr, static_cast<size_t>(lg), 0);
                continue;
            }
            // A stretch at a time, written while it is still in the
            // processor's cache: a whole minute read at once went through
            // memory twice and cost several times more.
            const int64_t avant = octets;
            for (int64_t p = 0; p < lg; p += TailleTroncon) {
                const size_t k = static_cast<size_t>(std::min(TailleTroncon, lg - p));
                if (tampon.size() < k) tampon.resize(k);
                if (minuteLue->ReadAt(tampon.data(), k, TailleEnteteMinute + p) != static_cast<int64_t>(k)) {
                    // Left out, as a minute that cannot be read whole.
                    octets = avant;
                    // Bytes already written past octets are overwritten by the next minute, if one
                    // follows; the flag has the file cut to length at the end.
                    coupe = true;
                    break;
                }
                // Relies on unscrambling piece by piece giving the same bytes as the single call
                // on a whole minute below.
                if (brouille) DebrouilleFlux(tampon.data(), static_cast<int32_t>(k));
                ajoute(tampon.data(), k, p);
            }
            continue;
        }
        // The minute that holds the first reference picture, and JPEG
        // minutes to pick pictures from, are read whole.
        if (tampon.size() < static_cast<size_t>(lg)) tampon.resize(static_cast<size_t>(lg));
        // Taken after the resize, which may move the buffer. The buffer never shrinks, so lg, not
        // its size, bounds the valid bytes.
        uint8_t* flux = tampon.data();
        if (minuteLue->ReadAt(flux, static_cast<size_t>(lg), TailleEnteteMinute) != lg) continue;
        minuteLue.reset();
        if (brouille) DebrouilleFlux(flux, static_cast<int32_t>(lg));
        if (decime) {
            // FF D8 opens a JPEG picture and FF D9 closes it. With PasExport 3, pictures 3, 6 and
            // 9 are kept. The count is reset only once an end is found, so if a chosen picture is
            // cut short, the next start is taken instead.
            for (int64_t i = 0; i + 1 < lg; ++i) {
                if (flux[i] != 0xFF || flux[i + 1] != 0xD8) continue;
                if (++compteur < PasExport) continue;
                for (int64_t j = i + 2; j + 1 < lg; ++j)
                    if (flux[j] == 0xFF && flux[j + 1] == 0xD9) {
                        // Both markers are included: i = 100 and j = 5000 give 4902 bytes.
                        ajoute(flux + i, static_cast<size_t>(j + 2 - i), i);
                        ++images;
                        compteur = 0;
                        break;
                    }
            }
            continue;
        }
        int64_t debut = 0;
        if (SansEntete && !debutTrouve) {
            // Decoding cannot start before a reference picture, so minutes without one add no
            // bytes. Once it is found, later minutes take the faster path above.
            debut = QORH264_ChercheImageRef(flux, static_cast<int32_t>(lg), &etat);
            if (debut < 0) continue;
            debutTrouve = true;
        }
        if (debut < lg) ajoute(flux + debut, static_cast<size_t>(lg - debut), debut);
    }
    // Whole pictures per second, rounded down: 1500 pictures in 60000 ms give 25. The product is
    // taken in 64 bits because it passes 32 bits beyond about 4.29 million pictures.
    CadenceExport = duree > 0 ? static_cast<int32_t>(static_cast<uint64_t>(images) * 1000 / duree) : 1;
    if (!sortie) return 0;
    if (coupe) ecrit = sortie->Truncate(debutFlux + octets) && ecrit;
    if (!SansEntete) {
        EcritEntier32(entete, images);
        EcritEntier32(entete + 4, duree);
        ecrit = sortie->WriteAt(entete, sizeof entete, 0) && ecrit;
    }
    // Close stands first so that the file is closed even after a failed write, and its own failure
    // counts too.
    ecrit = sortie->Close() && ecrit;
    return ecrit ? 0 : -1;
}

void Th_export_video::Exporte() {
    TH_RecupVideo* f = FluxExporte(IndiceCamera);
    if (!f) return;
    // Removed first, so a failed export cannot leave an older clip under a name reused from one
    // export to the next.
    plat::DeleteNoFollow(CheminCible);
    if (ExportBrut) {
        ConcateneMinutes(CheminCible, false);
        return;
    }
    if (f->ExportMp4) {
        // The work file is emptied first, and a failed or empty join ships
        // nothing: an earlier export (maybe another camera's) would go out.
        const std::string travail = std::string(DossierDonnees) + "/tmp.qn7";
        // The name is the same for all cameras; the export turn is what keeps two joins from
        // writing it together.
        plat::DeleteNoFollow(travail);
        // ffmpeg reads the minutes where they lie when it can: writing the
        // join out first and reading it back doubled the bytes moved.
        std::vector<MorceauMinute> morceaux;
        std::string entree = MorceauxSansEntete(morceaux) ? EntreeFfmpeg(morceaux) : "";
        if (entree.empty()) {
            // Joint returns 0 even when no minute was found, hence the size test.
            if (ConcateneMinutes(travail, true) != 0 || plat::FileSize(travail) < 1) return;
            entree = std::filesystem::absolute(travail).string();
        }
        // In the command below, -r precedes -i so that it sets the input's rate, as a raw stream
        // has no container timestamps. CadenceExport can round down to 0, so at least 1 is passed.
        const std::string ffmpeg = plat::FindOnPath(ProgrammeFfmpeg);
        if (ffmpeg.empty()) return;
        // Absolute paths: no file name can ever read as an option.
        auto p = plat::Process::Start(ffmpeg, {"-nostdin", "-v", "error", "-y", "-r", std::to_string(std::max(CadenceExport, 1)),
                                               "-i", entree, "-vcodec", "copy",
                                               std::filesystem::absolute(CheminCible).string()});
        if (!p) return;
        bool fini = false;
        for (int attendu = 0; !fini && attendu < AttenteFfmpegMs && !ArretDemande.load(); attendu += PasAttenteFfmpegMs)
            fini = p->WaitFor(PasAttenteFfmpegMs);
        if (!fini) {
            p->Kill();
            // Gives the killed process time to end before the turn passes to an export that may
            // use the same files.
            p->WaitFor(5000);
            return;
        }
        if (p->ExitCode() != 0 || plat::FileSize(CheminCible) < 1) return;
        char ligne[410];
        // Written only once the clip is complete, since this file is what announces it to the FTP
        // client.
        plat::FormatInto(ligne, "%.400s\r\n", LigneClientFtp);
        plat::ReplaceFileAtomically(std::string(DossierProgramme) + "QN7_ClientFTP.fic", ligne);

        char nom[80];
        plat::FormatInto(nom, "%.20s_%.20s_%.20s", f->NomCamera, DateExport, HeureDebut);
        // Keeps an alarm clip apart from a periodic clip of the same camera starting in the same
        // minute. The photo's source name goes without it.
        const char* suffixe = ClipSurAlarme ? "B" : "";
        const std::string dossierClips(f->DossierExport, strnlen(f->DossierExport, sizeof f->DossierExport));
        if (f->RenommerExport) {
            // A refused copy keeps the target: the clip is never lost.
            if (CopieSansEcraser(CheminCible, dossierClips + "/" + nom + suffixe + ".mp4"))
                plat::DeleteNoFollow(CheminCible);
        }
        char photo[TailleCheminMinute + 100];
        // "%.2s" keeps the hour alone: "14H05" looks in folder "14".
        plat::FormatInto(photo, "%.200s/%.20s/%.2s/%.80s.jpg", f->DossierCamera, DateExport, HeureDebut, nom);
        const std::string dossierPhotos(!ReglagesCharges.DossierVideos().empty() ? ReglagesCharges.DossierVideos()
                                                                                 : ReglagesCharges.DossierExportFilms());
        char copiePhoto[300];
        plat::FormatInto(copiePhoto, "%.200s/%.80s.jpg", dossierPhotos.c_str(), nom);
        // The result is ignored: a clip without its photo is still delivered.
        CopieSansEcraser(photo, copiePhoto);
        if (f->RenommerExport) {
            if (CopieSansEcraser(copiePhoto, dossierClips + "/" + nom + suffixe + ".jpg")) plat::DeleteNoFollow(copiePhoto);
        } else {
            plat::MessageBus::Broadcast(MessagesFenetre[Msg::AVI_POUR_FTP], 0, 0);
        }
        return;
    }
    char parametres[TailleDossier + 40];
    plat::FormatInto(parametres, "%.200sexp_avi_%d.tmp", DossierProgramme, IndiceCamera);
    char texte[1200];
    // The values carry no labels, so a line added, removed or moved here needs the same change in
    // Qn7Avi.
    plat::FormatInto(texte, "%.400s\r\n%.400s\r\n%.20s\r\n%.20s\r\n%.20s\r\n%d\r\n%d\r\n%d\r\n", CheminCible,
                     f->DossierCamera, DateExport, HeureDebut, HeureFin, PasExport, f->Codec,
                     ReglagesCharges.ProtectionFilms() ? 1 : 0);
    if (!plat::ReplaceFileAtomically(parametres, texte)) return;
    plat::Process::StartDetached(std::string(DossierProgramme) + "Qn7Avi", {std::to_string(IndiceCamera)});
    // The converter reads the parameter file meanwhile: the turn is kept.
    WaitTerminatedOrStop(ArretDemande, AttenteExportAviMs);
}

void Th_export_video::Execute() {
    if (!FluxExporte(IndiceCamera)) return;
    std::minstd_rand alea(static_cast<uint32_t>(plat::NowMs()));
    bool tour = false;
    // The stop is tested before the turn is tried, so a stopped thread does not take it. The
    // random pause of 1 to 6 seconds spreads out requests that were started together.
    while (!Terminated() && !ArretDemande.load() && !(tour = PrendTourExport()))
        WaitTerminatedOrStop(ArretDemande, 1000 + static_cast<int64_t>(alea() % 5000));
    if (!tour) return;
    // Nothing may escape before RendTourExport: the flag would stay at 1 and no later export could
    // start.
    try {
        Exporte();
    } catch (...) {
    }
    RendTourExport();
}

std::vector<std::unique_ptr<Th_export_video>> DemandesExportAuto(TH_RecupVideo& f, int32_t IndiceCamera,
                                                                 const plat::LocalTime& Maintenant,
                                                                 int32_t& DernierExportPeriodique) {
    std::vector<std::unique_ptr<Th_export_video>> demandes;
    const int64_t maintenant = plat::FromLocal(Maintenant);
    const std::string dossier(!ReglagesCharges.DossierVideos().empty() ? ReglagesCharges.DossierVideos()
                                                                       : ReglagesCharges.DossierExportFilms());
    char date[24], debut[24], fin[24], nom[80];
    plat::FormatInto(date, "%02d-%02d-%04d", Maintenant.day, Maintenant.month, Maintenant.year);
    plat::FormatInto(fin, "%02dH%02d", Maintenant.hour, Maintenant.minute);
    // Also refills debut and nom, which the code after each call uses for the target path. The
    // returned pointer stays valid when the vector grows, because only the unique_ptr moves.
    const auto demande = [&](int64_t Avant, uint8_t SurAlarme) {
        const plat::LocalTime d = plat::ToLocal(maintenant - Avant);
        plat::FormatInto(debut, "%02dH%02d", d.hour, d.minute);
        plat::FormatInto(nom, "%.20s_%.20s_%.20s", f.NomCamera, date, debut);
        auto e = std::make_unique<Th_export_video>(true);
        plat::CopyText(e->DateExport, date);
        plat::CopyText(e->HeureDebut, debut);
        plat::CopyText(e->HeureFin, fin);
        e->ClipSurAlarme = SurAlarme;
        e->PasExport = 2;
        e->IndiceCamera = IndiceCamera;
        DernierExportPeriodique = static_cast<int32_t>(maintenant);
        demandes.push_back(std::move(e));
        return demandes.back().get();
    };

    if (f.DemandeExport && f.ExportMp4 && !f.OptionExport) {
        // Cleared at once, so one alarm gives one clip.
        f.DemandeExport = 0;
        // For a close at 14:05 this asks for 14H03 to 14H05; Joint passes over 14H05 while that
        // minute is absent or its header is still zero.
        Th_export_video* e = demande(120, 1);
        plat::CopyText(e->LigneClientFtp, nom);
        plat::FormatInto(e->CheminCible, "%.250s/%.80sB.mp4", dossier.c_str(), nom);
    }
    // An alarm request just made has moved this time to now, so a positive period makes the
    // periodic clip wait for a later call.
    if (maintenant - DernierExportPeriodique < static_cast<int64_t>(f.PeriodeExport) * 60) return demandes;
    const int32_t p = f.PeriodeExport;
    // These periods are aligned on the clock: 15 gives clips at minutes 00, 15, 30 and 45. Other
    // values count only the time since the last clip.
    if ((p == 5 || p == 10 || p == 15 || p == 20 || p == 30) && Maintenant.minute % p != 0) return demandes;
    // A clip never crosses midnight.
    if (plat::ToLocal(maintenant - static_cast<int64_t>(f.MinutesAvantExport) * 60).day != Maintenant.day)
        return demandes;
    Th_export_video* e = demande(static_cast<int64_t>(f.MinutesAvantExport) * 60, 0);
    if (f.ExportMp4 && f.OptionExport) {
        // A fixed name: each clip replaces the one before.
        plat::CopyText(e->LigneClientFtp, "vuestoreqn7");
        plat::FormatInto(e->CheminCible, "%.250s/vuestoreqn7.mp4", dossier.c_str());
    } else if (f.ExportMp4) {
        plat::CopyText(e->LigneClientFtp, nom);
        plat::FormatInto(e->CheminCible, "%.250s/%.80s.mp4", dossier.c_str(), nom);
    } else {
        std::string heure(f.CheminVideo, strnlen(f.CheminVideo, sizeof f.CheminVideo));
        // Keeps the folder with its final "/". Without any "/", rfind gives npos, npos + 1 wraps
        // to 0, and the folder part is empty.
        heure = heure.substr(0, heure.rfind('/') + 1);
        plat::FormatInto(e->CheminCible, "%.350s%.20s-%.20s.avi", heure.c_str(), date, debut);
    }
    return demandes;
}
