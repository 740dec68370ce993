// What the recorder program's drop box still has to make outlives any stop:
// a kept upload, an append a kill cut short, a minute whose making had no
// room, each lands whole, once, in the minute its session ended, in the
// camera's recording folder of that time, whatever cameras the settings
// hold after the stop and whatever day it is by then; the drop folder is
// empty afterwards. A note that names a destination outside the recording
// folders has that destination refused, and its file goes to its camera's
// minute all the same.
#include "AideDepotFtp.h"
#include "AideEnregistreur.h"
#include "AideIntegration.h"
#include "ConstructeurFiches.h"
#include "EspaceReseau.h"
#include "TestPaths.h"
#include "U_ArborescenceEnregistrement.h"
#include "U_Fiches.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/Process.h"
#include "platform/Socket.h"
#include "platform/Text.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {
// Beside the other drop box tests in one unit: names of this file's own.
namespace reprise {

// The drop box's list of minutes to make, in the program folder.
const std::string kListe = "DONNEES/ftp_a_faire.txt";

// The journal records of prog whose text begins with debut.
int JournalisesCommencant(const std::string& prog, const std::string& debut) {
    int n = 0;
    for (const auto& e : testsupport::Enregistrements(prog + "DONNEES")) n += e.size() > 3 && e[3].rfind(debut, 0) == 0;
    return n;
}

// The bytes kCamera uploads as "name:taille".
std::string OctetsPhoto(int64_t taille) {
    std::string r = "\xFF\xD8";
    r.reserve(static_cast<size_t>(taille));
    for (int64_t p = 0; p < taille - 2; ++p) r += static_cast<char>(p % (1 << 20) % 251);
    return r;
}

// The lines of a file, each without its end.
std::vector<std::string> Lignes(const std::string& chemin) {
    std::vector<std::string> r;
    std::istringstream in(plat::ReadWholeFile(chemin).value_or(""));
    for (std::string l; std::getline(in, l);) r.push_back(l);
    return r;
}

// The kept file of the drop folder (its path; its note is beside it), ""
// when there is none: a taken name, "\x01<time>.<ms>-<n>".
std::string PriseGardee(const std::string& ftp) {
    for (const std::string& nom : plat::FolderEntries(ftp)) {
        const size_t point = nom.find('.');
        if (nom.empty() || nom[0] != '\x01' || point == std::string::npos ||
            nom.find_first_not_of("0123456789-", point + 1) != std::string::npos)
            continue;
        return ftp + "/" + nom;
    }
    return "";
}

// The destination the kept file's note names (its sixth line).
std::string DestinationDeLaNote(const std::string& prise) {
    const std::vector<std::string> l = Lignes(prise + ".note");
    return l.size() == 7 && l[6] == "fin" ? l[5] : "";
}

// A JPEG camera that only pushes pictures, as Porte, in the records.
FicheCamera& CameraFtp(ConstructeurFiches& fiches, int32_t numero, const char* nom, const char* hote,
                       const std::string& dossier) {
    FicheCamera& c = testsupport::AjouteCamera(fiches, numero, nom);
    c.Codec(1);
    c.IndexModele(0);
    c.NomHote(hote);
    c.Utilisateur("cam");
    c.MotDePasse("pw");
    c.DossierCamera(dossier);
    return c;
}

// A RELOAD; once the recorder has ended, the records as change leaves
// them, and the start.
void RelanceAvec(DepotFtp& depot, const std::function<void()>& change) {
    ASSERT_TRUE(plat::SendUdpText("127.0.0.1", 8000, "RELOAD"));
    ASSERT_TRUE(depot.kamstor->WaitFor(30000));
    EXPECT_EQ(depot.kamstor->ExitCode(), 0);
    change();
    depot.inst.EcritFiches();
    ASSERT_NO_FATAL_FAILURE(depot.Relance());
}

// The minute files and upload files (and those being made) anywhere under
// dossier except below the folders dedans.
std::vector<std::string> MinutesHors(const std::string& dossier, const std::vector<std::string>& dedans) {
    std::vector<std::string> r;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(dossier, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        const std::string chemin = it->path().string();
        if (std::any_of(dedans.begin(), dedans.end(), [&](const std::string& d) { return chemin.rfind(d + "/", 0) == 0; }))
            continue;
        const std::string ext = it->path().extension().string();
        if (ext == ".mjq" || ext == ".mjp" || chemin.find(".mjq.") != std::string::npos ||
            chemin.find(".mjp.") != std::string::npos)
            r.push_back(chemin);
    }
    return r;
}

// What the settings hold after the RELOAD that takes Porte out of them.
enum class Apres {
    AucuneCamera,
    // Quai and Cour, pushing pictures as Porte does, recorded in folders of
    // their own on the same volume; Porte's record names another folder now.
    DeuxAutres,
};

// Porte's 2 MB upload, answered 226, does not fit on its 80 MB recording
// volume with 3 MB free (the writers keep a twentieth free there) and is
// kept; its note names the minute its session ended, which the drop
// folder's list holds. A RELOAD with settings that take Porte out; the
// start tries the kept file and keeps it again for room. Room again: it
// lands whole, once, in that minute, in the folder Porte recorded into
// then, and the drop folder is empty.
void GardeeSansSaCamera(Apres apres) {
    const Delai delai;
    DepotFtp depot;
    const std::string& prog = depot.prog;
    const std::string ftp = prog + "FTP", rec = prog + "rec";
    Volumes volume({rec}, "80m");
    ASSERT_TRUE(volume.ok) << "a mount namespace and tmpfs are needed";
    ASSERT_NO_FATAL_FAILURE(depot.Demarre());
    const std::string plein = rec + "/plein.bin";
    ASSERT_TRUE(Remplit(rec, plein, 3000000));
    const std::string garde = "Envoi FTP gardé, place insuffisante"_cp;

    // Early in a minute: the session ends in the minute it began in.
    ASSERT_TRUE(AttendSeconde(0, 45, delai.Au(70000)));
    const int64_t m = MinuteCourante();
    constexpr int64_t kTaille = 2000000;
    ASSERT_EQ(EnvoisCamera({"photo.jpg:" + std::to_string(kTaille)}), "226\n");
    ASSERT_EQ(MinuteCourante(), m) << "the session did not end in the minute it began in";
    ASSERT_TRUE(testsupport::WaitUntil([&] { return Journalises(prog, garde) == 1; }, delai.Au(30000)));
    const std::string depotM = CheminDeLaMinute(rec, m, "mjq");
    // On the disk for any later start: the note names the minute, the list
    // holds it.
    const std::string prise = PriseGardee(ftp);
    ASSERT_FALSE(prise.empty()) << Contenu(ftp);
    EXPECT_TRUE(testsupport::WaitUntil([&] { return DestinationDeLaNote(prise) == depotM; }, delai.Au(10000)))
        << "the note does not name the minute its session ended: " << DestinationDeLaNote(prise);
    EXPECT_EQ(Lignes(prog + kListe), (std::vector<std::string>{depotM, "Porte", "fin"}));

    ASSERT_NO_FATAL_FAILURE(RelanceAvec(depot, [&] {
        ReglagesEnregistreur& r = depot.inst.fiches.Unique<ReglagesEnregistreur>();
        if (apres == Apres::AucuneCamera) {
            r.NbCamerasEnregistreur(0);
            return;
        }
        CameraFtp(depot.inst.fiches, 2, "Quai", "127.0.0.5", rec + "/quai");
        CameraFtp(depot.inst.fiches, 3, "Cour", "127.0.0.6", rec + "/cour");
        r.NbCamerasEnregistreur(2);
        r.CamerasEnregistreur(0, 2);
        r.CamerasEnregistreur(1, 3);
        depot.inst.fiches.Unique<FicheCamera>().DossierCamera(prog + "ailleurs");
    }));
    const bool relanceDansLaMinute = MinuteCourante() == m;
    // The start's try, refused for room: journalled again by this run.
    const std::string supprime = "Envoi FTP gardé supprimé"_cp;
    ASSERT_TRUE(testsupport::WaitUntil([&] {
        return Journalises(prog, garde) == 2 || JournalisesCommencant(prog, supprime) > 0;
    }, delai.Au(60000))) << "the start never tried the kept file:\n" << Contenu(ftp);
    EXPECT_EQ(JournalisesCommencant(prog, supprime), 0) << Contenu(ftp);
    EXPECT_EQ(plat::FileSize(prise), kTaille) << Contenu(ftp);

    // Room again.
    const int64_t retour = plat::NowMs();
    ASSERT_TRUE(plat::DeleteNoFollow(plein));
    EXPECT_TRUE(testsupport::WaitUntil([&] {
        return MinuteDesEnvoisEst(rec, m, {{kTaille, true}}) && plat::FolderEntries(ftp).empty() &&
               !plat::FileExists(prog + kListe);
    }, delai.Au(60000))) << "the kept upload is not in the minute its session ended:\n"
                         << Contenu(DossierDe(depotM)) << "drop folder:\n"
                         << Contenu(ftp);
    std::cout << "kept upload of minute " << m << " in " << CheminDeLaMinute(rec, m, "mjp").substr(rec.size()) << " "
              << plat::NowMs() - retour << " ms after room came back (the restart "
              << (relanceDansLaMinute ? "within" : "after") << " that minute)\n";
    EXPECT_TRUE(MinutesTiennentLesEnvois(rec, m, MinuteCourante(), {{kTaille, true}}));
    // Nowhere else: not under the folder Porte's record names now, nor
    // under the other cameras'.
    EXPECT_EQ(OctetsDesEnvoisLus(prog + "ailleurs").size(), 0u);
    for (const char* autre : {"/quai", "/cour"}) {
        EXPECT_TRUE(FichiersSous(rec + autre, ".mjq").empty()) << autre;
        EXPECT_EQ(OctetsDesEnvoisLus(rec + autre).size(), 0u) << autre;
    }
    EXPECT_EQ(Journalises(prog, "Envoi FTP gardé ajouté à sa minute"_cp), 1);
    EXPECT_EQ(Journalises(prog, "Destination d'envoi FTP refusée"_cp), 0);
    depot.Arrete();
}

TEST(DepotFtpProgramme, AKeptUploadLandsInItsMinuteAfterAReloadThatTakesEveryCameraOut) {
    GardeeSansSaCamera(Apres::AucuneCamera);
}

TEST(DepotFtpProgramme, AKeptUploadLandsInItsMinuteAfterAReloadThatHoldsOnlyOtherCameras) {
    GardeeSansSaCamera(Apres::DeuxAutres);
}

// The recorder killed (SIGKILL) while a session's end appends Porte's
// 40 MB upload to its minute on a 300 MB volume. It starts again with too
// little room there to append it once more: the start cuts the part
// appended, its record of the append goes, and the note names the minute
// the append went to; the file is kept. A RELOAD with settings that hold
// Quai and not Porte, whose start keeps it again. Room again: it lands
// whole, once, in that minute, behind what the minute held before, and the
// drop folder is empty.
TEST(DepotFtpProgramme, AnAppendCutByAKillAndKeptForRoomLandsInItsMinuteOnceItsCameraIsTakenOut) {
    const Delai delai;
    DepotFtp depot;
    const std::string& prog = depot.prog;
    const std::string ftp = prog + "FTP", rec = prog + "rec";
    Volumes volume({rec}, "300m");
    ASSERT_TRUE(volume.ok) << "a mount namespace and tmpfs are needed";
    ASSERT_NO_FATAL_FAILURE(depot.Demarre());
    constexpr int64_t kGros = 40000000;
    const std::string garde = "Envoi FTP gardé, place insuffisante"_cp;

    // Frozen (SIGSTOP) once the upload file has grown past where the append
    // began, and killed when the end was still at it; otherwise it goes on
    // and the next upload is tried.
    const int64_t premiere = MinuteCourante();
    std::vector<Envoi> envois;
    NoteDeFin note;
    int64_t mAvant = 0;
    bool coupe = false;
    for (int essai = 0; essai < 3 && !coupe; ++essai) {
        SCOPED_TRACE(essai);
        note = {};
        mAvant = MinuteCourante();
        EnvoiEnFond envoi("127.0.0.4", {"gros" + std::to_string(essai) + ".jpg:" + std::to_string(kGros)});
        envois.push_back({kGros, true});
        // Looked at without a pause: a 40 MB append is over in tens of
        // milliseconds.
        const int64_t fin = plat::NowMs() + delai.Au(60000);
        int64_t repondu = 0;
        while (plat::NowMs() < fin) {
            if (note.depot.empty()) note = NoteEnCours(ftp);
            if (!note.depot.empty() && plat::FileSize(note.depot) > note.avant) break;
            // On a loaded machine the end may append before this loop gets
            // a look: a second after the 226 with no append seen, this try
            // saw none, and the next upload is tried.
            if (note.depot.empty() && envoi.Fini()) {
                if (repondu == 0) repondu = plat::NowMs();
                else if (plat::NowMs() - repondu > 1000) break;
            }
            std::this_thread::yield();
        }
        if (note.depot.empty()) {
            EXPECT_EQ(envoi.Sortie(), "226\n");
            continue;
        }
        ASSERT_EQ(kill(depot.kamstor->Pid(), SIGSTOP), 0);
        coupe = plat::FileExists(note.prise) && plat::FileSize(note.depot) < note.avant + kGros;
        if (coupe) {
            ASSERT_TRUE(depot.kamstor->Kill());
            ASSERT_TRUE(depot.kamstor->WaitFor(30000));
        } else {
            ASSERT_EQ(kill(depot.kamstor->Pid(), SIGCONT), 0);
            EXPECT_TRUE(testsupport::WaitUntil([&] {
                return !plat::FileExists(note.prise) && NoteEnCours(ftp).depot.empty();
            }, delai.Au(60000)));
        }
        EXPECT_EQ(envoi.Sortie(), "226\n");
    }
    ASSERT_TRUE(coupe) << "the end always finished its append before the recorder was frozen";
    // The minute its session ended.
    int64_t m = 0;
    for (int64_t k = mAvant; k <= MinuteCourante() && m == 0; ++k)
        if (CheminDeLaMinute(rec, k, "mjq") == note.depot) m = k;
    ASSERT_NE(m, 0) << "the append went to no minute of its session: " << note.depot;
    const int64_t partie = plat::FileSize(note.depot) - note.avant;
    const std::string cheminNote = note.prise + ".note";

    // 8 MB free beside what the cut gives back: less than the upload and
    // the writers' reserve (15 MB here).
    const std::string plein = rec + "/plein.bin";
    ASSERT_TRUE(Remplit(rec, plein, 8000000));
    ASSERT_NO_FATAL_FAILURE(depot.Relance());
    ASSERT_TRUE(testsupport::WaitUntil([&] { return Journalises(prog, garde) >= 1; }, delai.Au(60000)))
        << "the start did not keep the file whose append the kill cut:\n"
        << Contenu(ftp);
    EXPECT_EQ(Journalises(prog, garde), 1);
    EXPECT_TRUE(plat::FileExists(note.prise)) << Contenu(ftp);
    EXPECT_TRUE(NoteEnCours(ftp).depot.empty()) << "the record of the append is still there:\n" << Contenu(ftp);
    EXPECT_EQ(DestinationDeLaNote(note.prise), note.depot)
        << "the note does not name the minute the append went to:\n" << plat::ReadWholeFile(cheminNote).value_or("");
    EXPECT_EQ(std::max<int64_t>(plat::FileSize(note.depot), 0), note.avant) << "the part appended was not cut";
    for (const std::string& nom : plat::FolderEntries(ftp)) EXPECT_EQ(nom.find("coupe-"), std::string::npos) << nom;

    // Porte taken out: Quai alone.
    ASSERT_NO_FATAL_FAILURE(RelanceAvec(depot, [&] {
        CameraFtp(depot.inst.fiches, 2, "Quai", "127.0.0.5", prog + "rec2");
        ReglagesEnregistreur& r = depot.inst.fiches.Unique<ReglagesEnregistreur>();
        r.NbCamerasEnregistreur(1);
        r.CamerasEnregistreur(0, 2);
    }));
    const std::string supprime = "Envoi FTP gardé supprimé"_cp;
    ASSERT_TRUE(testsupport::WaitUntil([&] {
        return Journalises(prog, garde) == 2 || JournalisesCommencant(prog, supprime) > 0;
    }, delai.Au(60000))) << "the start never tried the kept file:\n" << Contenu(ftp);
    EXPECT_EQ(JournalisesCommencant(prog, supprime), 0) << Contenu(ftp);
    EXPECT_EQ(plat::FileSize(note.prise), kGros) << Contenu(ftp);

    // Room again.
    const int64_t retour = plat::NowMs();
    ASSERT_TRUE(plat::DeleteNoFollow(plein));
    std::string minute;
    ASSERT_TRUE(MinuteDe(note.depot, minute));
    const uint32_t avant = static_cast<uint32_t>(note.avant / kGros);
    EXPECT_TRUE(testsupport::WaitUntil([&] {
        EnteteMinute e;
        return !plat::PathExists(note.depot) && LitEnteteMinute(minute.c_str(), e) && e.NbImages == avant + 1 &&
               TientLesEnvois(minute, TailleEnteteMinute + note.avant, {{kGros, true}}) &&
               plat::FolderEntries(ftp).empty();
    }, delai.Au(60000))) << "the upload the kill cut is not whole and once in its minute:\n"
                         << Contenu(DossierDe(minute)) << "drop folder:\n"
                         << Contenu(ftp);
    std::cout << "killed " << partie << " bytes into the append at " << note.avant << " of minute " << m << " ("
              << envois.size() << " uploads); in " << minute.substr(rec.size()) << " " << plat::NowMs() - retour
              << " ms after room came back\n";
    EXPECT_TRUE(testsupport::WaitUntil([&] { return MinutesTiennentLesEnvois(rec, premiere, MinuteCourante(), envois); },
                                       delai.Au(60000)))
        << "the uploads are not all whole and once in their minutes";
    EXPECT_TRUE(FichiersSous(prog + "rec2", ".mjq").empty());
    EXPECT_EQ(Journalises(prog, "Envoi ajouté après un arrêt brutal"_cp) +
                  Journalises(prog, "Envoi FTP gardé ajouté à sa minute"_cp),
              1);
    depot.Arrete();
}

// Porte's 2 MB upload, answered 226, is appended to its minute on an 80 MB
// volume with 7 MB free, where the minute's making (the upload again beside
// it and the writers' reserve) has no room; a stop leaves the upload file
// and the drop folder's list that names it. Moved three days back, as a
// recorder stopped since then would find it, with the list naming it
// there. A start with as little room keeps it; room again: the minute is
// made, journalled, and nothing is left to do.
TEST(DepotFtpProgramme, AMinuteOfThreeDaysAgoLeftToMakeIsMadeOnceRoomIsBack) {
    const Delai delai;
    DepotFtp depot;
    const std::string& prog = depot.prog;
    const std::string ftp = prog + "FTP", rec = prog + "rec";
    Volumes volume({rec}, "80m");
    ASSERT_TRUE(volume.ok) << "a mount namespace and tmpfs are needed";
    // Kept for a month: the day-folder purge leaves that day alone.
    ASSERT_NO_FATAL_FAILURE(depot.Demarre(1, [&] { depot.inst.fiches.Unique<FicheCamera>().JoursConservation(30); }));
    const std::string plein = rec + "/plein.bin";
    ASSERT_TRUE(Remplit(rec, plein, 7000000));
    const std::string nonConverti = "Dépôt FTP non converti (place insuffisante)"_cp;

    ASSERT_TRUE(AttendSeconde(0, 45, delai.Au(70000)));
    const int64_t m = MinuteCourante();
    constexpr int64_t kTaille = 2000000;
    ASSERT_EQ(EnvoisCamera({"photo.jpg:" + std::to_string(kTaille)}), "226\n");
    ASSERT_EQ(MinuteCourante(), m) << "the session did not end in the minute it began in";
    const std::string depotM = CheminDeLaMinute(rec, m, "mjq");
    ASSERT_TRUE(testsupport::WaitUntil([&] { return plat::FileSize(depotM) == kTaille && PriseGardee(ftp).empty(); },
                                       delai.Au(30000)))
        << Contenu(ftp) << Contenu(DossierDe(depotM));
    depot.Arrete();
    // What the stop leaves: the upload file, and the list that names it.
    ASSERT_EQ(plat::FileSize(depotM), kTaille) << Contenu(DossierDe(depotM));
    ASSERT_EQ(plat::ReadWholeFile(prog + kListe).value_or(""), depotM + "\nPorte\nfin\n") << Contenu(ftp);
    ASSERT_TRUE(plat::FolderEntries(ftp).empty()) << Contenu(ftp);
    const int refusAvant = Journalises(prog, nonConverti);

    // Three days back.
    const int64_t m3 = m - 3 * 1440;
    const std::string depot3 = CheminDeLaMinute(rec, m3, "mjq");
    ASSERT_TRUE(plat::MakeTree(DossierDe(depot3)));
    ASSERT_TRUE(plat::MoveOver(depotM, depot3));
    const std::string mjpM = CheminDeLaMinute(rec, m, "mjp");
    if (plat::FileExists(mjpM)) ASSERT_TRUE(plat::MoveOver(mjpM, CheminDeLaMinute(rec, m3, "mjp")));
    ASSERT_TRUE(plat::ReplaceFileAtomically(prog + kListe, depot3 + "\nPorte\nfin\n", 0600));

    ASSERT_NO_FATAL_FAILURE(depot.Relance());
    ASSERT_TRUE(testsupport::WaitUntil([&] { return Journalises(prog, nonConverti) > refusAvant; }, delai.Au(60000)))
        << "the start did not try the minute of three days ago:\n"
        << Contenu(ftp) << Contenu(DossierDe(depot3));
    EXPECT_EQ(plat::FileSize(depot3), kTaille);
    EXPECT_TRUE(plat::FileExists(prog + kListe));

    // Room again.
    const int64_t retour = plat::NowMs();
    ASSERT_TRUE(plat::DeleteNoFollow(plein));
    EXPECT_TRUE(testsupport::WaitUntil([&] {
        return MinuteDesEnvoisEst(rec, m3, {{kTaille, true}}) && plat::FolderEntries(ftp).empty() &&
               !plat::FileExists(prog + kListe);
    }, delai.Au(60000))) << "the minute of three days ago was not made:\n"
                         << Contenu(DossierDe(depot3)) << "drop folder:\n"
                         << Contenu(ftp);
    const int attente = Journalises(prog, "Dépôt FTP mis dans sa minute après attente"_cp);
    const int demarrage = Journalises(prog, "Dépôt FTP mis dans sa minute au démarrage"_cp);
    std::cout << "the minute of three days ago (refused " << refusAvant << " time(s) before the stop) made in "
              << CheminDeLaMinute(rec, m3, "mjp").substr(rec.size()) << " " << plat::NowMs() - retour
              << " ms after room came back; journalled " << attente << " after waiting, " << demarrage
              << " at the start\n";
    EXPECT_EQ(attente + demarrage, 1);
    EXPECT_TRUE(FichiersSous(rec, ".mjq").empty());
    EXPECT_TRUE(MinutesTiennentLesEnvois(rec, m3, m3, {{kTaille, true}}));
    depot.Arrete();
}

// The first path on the way to chemin that does not exist now (what a
// write there would make), "" when it all exists.
std::string PremierAbsent(const std::string& chemin) {
    std::filesystem::path r;
    for (const auto& e : std::filesystem::path(chemin).lexically_normal()) {
        r /= e;
        if (!plat::PathExists(r.string())) return r.string();
    }
    return "";
}

// Kept files written as the recorder writes them while it is stopped, each
// with its note, whose destination names no minute inside a recording
// folder: a relative path, a minute's path in another folder of the
// program, a path through Porte's folder with "..". Their sessions ended
// eight to ten minutes ago. At the start each destination is refused and
// journalled once, and each file lands whole, once, in the minute its
// session ended in Porte's folder; nothing is written outside the
// recording folders and the drop folder.
TEST(DepotFtpProgramme, AKeptFileWhoseNoteNamesNoRecordingFolderLandsInItsCamerasMinute) {
    const Delai delai;
    DepotFtp depot;
    const std::string& prog = depot.prog;
    const std::string ftp = prog + "FTP", rec = prog + "rec";
    ASSERT_NO_FATAL_FAILURE(depot.Demarre());
    depot.Arrete();
    ASSERT_TRUE(plat::FolderEntries(ftp).empty()) << Contenu(ftp);

    struct Cas {
        const char* quoi;
        std::string destination;
        std::vector<std::string> hors; // where a write to it would go
    };
    const int64_t maintenant = plat::GetClock().EpochSeconds();
    const auto minuteDe = [&](size_t k) { return (maintenant - 600 + 60 * static_cast<int64_t>(k)) / 60; };
    // A minute's path, below its recording folder.
    const auto sousDossier = [&](size_t k) { return CheminDeLaMinute(rec, minuteDe(k), "mjq").substr(rec.size()); };
    std::vector<Cas> cas = {
        {"relative", "../../DONNEES/x.mjq", {}},
        {"in another folder", prog + "DEVICES" + sousDossier(1), {prog + "DEVICES" + sousDossier(1)}},
        {"through the camera's folder", prog + "rec/../DONNEES" + sousDossier(2), {prog + "DONNEES" + sousDossier(2)}},
    };
    for (const std::string& base : {prog, ftp, rec, DossierDe(CheminDeLaMinute(rec, minuteDe(0), "mjq"))})
        cas[0].hors.push_back(base + "/" + cas[0].destination);

    std::vector<std::string> prises, absents;
    for (size_t k = 0; k < cas.size(); ++k) {
        const int64_t fin = maintenant - 600 + 60 * static_cast<int64_t>(k);
        const std::string prise = ftp + "/\x01" + std::to_string(fin) + ".0-" + std::to_string(k);
        ASSERT_TRUE(plat::ReplaceFileAtomically(prise, OctetsPhoto(100000 + static_cast<int64_t>(k)), 0600));
        const std::string note = "\n0\n" + ftp + "/photo" + std::to_string(k) + ".jpg\nPorte\n127.0.0.4\n" +
                                 cas[k].destination + "\nfin\n";
        ASSERT_TRUE(plat::ReplaceFileAtomically(prise + ".note", note, 0600));
        prises.push_back(prise);
        for (const std::string& h : cas[k].hors) {
            const std::string a = PremierAbsent(h);
            if (a.empty()) ADD_FAILURE() << h << " exists before the start: nothing can be told of it";
            else absents.push_back(a);
        }
    }

    ASSERT_NO_FATAL_FAILURE(depot.Relance());
    const int64_t debut = plat::NowMs();
    bool tous = testsupport::WaitUntil([&] {
        for (size_t k = 0; k < cas.size(); ++k)
            if (!MinuteDesEnvoisEst(rec, minuteDe(k), {{100000 + static_cast<int64_t>(k), true}})) return false;
        return plat::FolderEntries(ftp).empty();
    }, delai.Au(60000));
    EXPECT_TRUE(tous) << "drop folder:\n" << Contenu(ftp);
    std::cout << "the kept files in their minutes " << plat::NowMs() - debut << " ms after the drop box listened\n";
    const std::string refusee = "Destination d'envoi FTP refusée"_cp;
    const auto journal = testsupport::Enregistrements(prog + "DONNEES");
    for (size_t k = 0; k < cas.size(); ++k) {
        SCOPED_TRACE(cas[k].quoi);
        EXPECT_TRUE(MinuteDesEnvoisEst(rec, minuteDe(k), {{100000 + static_cast<int64_t>(k), true}}))
            << Contenu(DossierDe(CheminDeLaMinute(rec, minuteDe(k), "mjp")));
        // Named in the journal as the drop folder's name reads.
        std::string lisible = prises[k];
        lisible.replace(lisible.find('\x01'), 1, "\\x01");
        int fois = 0;
        for (const auto& e : journal) {
            if (e.size() < 7 || e[3] != refusee) continue;
            const size_t n = std::min(e[6].size(), lisible.size());
            if (n > 0 && e[6].compare(0, n, lisible, 0, n) == 0) {
                ++fois;
                EXPECT_EQ(e[5], "Porte");
            }
        }
        EXPECT_EQ(fois, 1) << "journalled " << fois << " times";
    }
    EXPECT_EQ(Journalises(prog, refusee), static_cast<int>(cas.size()));
    for (const std::string& a : absents) {
        EXPECT_FALSE(plat::PathExists(a)) << "written outside the recording folders: " << a;
        if (plat::PathExists(a)) plat::RemoveTree(a);
    }
    EXPECT_EQ(MinutesHors(prog, {rec}), std::vector<std::string>{});
    depot.Arrete();
}

} // namespace reprise
} // namespace
