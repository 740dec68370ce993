// Configuration upload from the configuration station: what is staged,
// what is installed where, what is saved first, and what is refused.
#include "AideClients.h"

#include "StationTest.h"
#include "U_Th_Cnx_Client.h"
#include "U_TransfertConfiguration.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <deque>
#include <filesystem>
#include <map>
#include <optional>

using aideclients::SessionsClients;

namespace {

// A configuration station that sends its file in blocks after the request,
// then closes in order (0) or loses the connection (-1).
class StationConfiguration final : public ConnexionClient {
public:
    // Only the length is added up, so a test can tell whether anything was answered. The comma
    // expression returns true whatever the length.
    bool Envoie(const void*, size_t Longueur) override { return envoye += Longueur, true; }
    // Hands out at most Taille bytes of the front block and never joins two blocks, so a test
    // decides where the stream is cut. With a block of 20000 bytes and a Taille of 4096, five
    // calls return 4096 or less before the next block starts. Once the blocks are used up, each
    // further call returns fin. An empty block would return 0, which reads like an orderly close,
    // so none should be queued.
    int Recoit(void* Tampon, size_t Taille, int) override {
        if (blocs.empty()) return fin;
        const size_t n = std::min(Taille, blocs.front().size());
        std::memcpy(Tampon, blocs.front().data(), n);
        blocs.front().erase(0, n);
        if (blocs.front().empty()) blocs.pop_front();
        return static_cast<int>(n);
    }
    std::deque<std::string> blocs;
    int fin = 0;
    size_t envoye = 0;
};

// Copies the record's raw bytes, the form in which it lies in its file; files of several records
// are these strings put end to end.
template <class Fiche>
std::string Octets(const Fiche& f) {
    return std::string(reinterpret_cast<const char*>(f.octets), Fiche::Taille);
}

// The same arguments must give the same bytes each time: the backup checks build the old record
// again and compare it with the saved file.
std::string Reglages(const char* ip, const char* alarmes, int32_t port) {
    auto r = std::make_unique<ReglagesEnregistreur>();
    r->IpEnregistreur(ip);
    r->AdresseAlarmes(alarmes);
    r->PortClients(port);
    return Octets(*r);
}

// One record per name with nothing between them, so the file's length is a multiple of the record
// size: two names give 2 * 15928 = 31856 bytes.
std::string Cameras(std::initializer_list<const char*> noms) {
    std::string fichier;
    for (const char* nom : noms) {
        auto c = std::make_unique<FicheCamera>();
        c->NomCamera(nom);
        fichier += Octets(*c);
    }
    return fichier;
}

// Gives the permission bits alone. A path that can't be read gives 0, which matches neither 0600
// nor 0700, so a missing file fails the check as well.
mode_t Mode(const std::string& chemin) {
    struct stat s {};
    return ::stat(chemin.c_str(), &s) == 0 ? (s.st_mode & 0777) : 0;
}

class Transfert : public SessionsClients {
protected:
    // Each test starts with transfers allowed, no restart pending and three old files. The tests
    // upload settings and cameras but not feries_v1.dat, which shows what happens to a file left
    // out of the set.
    void SetUp() override {
        SessionsClients::SetUp();
        ReglagesCharges.TransfertDistantAutorise(1);
        RechargeDemandee = 0;
        Place("enregistreurs_v1.dat", Reglages("10.0.0.5", "10.0.0.6", 6000));
        Place("cameras_v1.dat", Cameras({"Ancienne"}));
        Place("feries_v1.dat", std::string(22, 'f'));
    }
    void TearDown() override {
        RechargeDemandee = 0;
        // The observer is a global: left in place, it would go on counting steps, and perhaps kill
        // the process, in a later test.
        ObservateurInstallation = nullptr;
        SessionsClients::TearDown();
    }

    void Place(const std::string& nom, const std::string& contenu) {
        plat::ReplaceFileAtomically(inst.Donnees() + "/" + nom, contenu, 0600);
    }
    // A missing file reads as "(absent)", so presence and content are checked by one comparison
    // and a removed file differs from an empty one.
    std::string Donnee(const std::string& nom) { return plat::ReadWholeFile(inst.Donnees() + "/" + nom).value_or("(absent)"); }
    std::string Attente() const { return inst.Programme() + "TMP_TRF"; }

    // One connection: the request and its first bytes, then the blocks.
    uint8_t Envoie(const std::string& premier, std::deque<std::string> blocs = {}, int fin = 0,
                   const char* adresse = "127.0.0.1") {
        StationConfiguration station;
        station.blocs = std::move(blocs);
        station.fin = fin;
        SessionClient s;
        // The request goes straight to the handler without a socket; premier plays the first
        // receive, and the handler fetches the rest through Recoit.
        const uint8_t r = TraiteRequete(s, station, reinterpret_cast<const uint8_t*>(premier.data()),
                                        static_cast<int>(premier.size()), adresse);
        // Holds for refused requests too. As these also return 0, a refusal shows only in the
        // staging folder and the journal.
        EXPECT_EQ(station.envoye, 0u) << "no answer";
        return r;
    }

    std::vector<std::string> Sauvegardes() const {
        std::vector<std::string> d = plat::FolderEntries(inst.Programme() + "DONNEES.BAK");
        std::sort(d.begin(), d.end());
        return d;
    }
};

} // namespace

TEST(TransfertConfiguration, TheSetHasFifteenNamesWithTheirRecordSizes) {
    const std::pair<const char*, int64_t> cas[] = {
        {"enregistreurs_v1.dat", 7805}, {"cameras_v1.dat", 15928}, {"plaques_v1.dat", 573},
        {"plans_v1.dat", 0},            {"mesures_v1.dat", 5072},  {"telecommandes_v1.dat", -1},
        {"../cameras_v1.dat", -1},      {"CAMERAS_V1.DAT", -1},    {"", -1},
    };
    // 0 and -1 are not the same answer: plans_v1.dat gives 0 and belongs to the set, while -1
    // means the name is not in it. The match is exact, so a path in front or capitals give -1.
    for (const auto& [nom, taille] : cas) EXPECT_EQ(TailleFicheTransfert(nom), taille) << nom;
    for (const char* nom : FichiersTransfert) EXPECT_GE(TailleFicheTransfert(nom), 0) << nom;
}

TEST_F(Transfert, AWholeUploadReplacesTheSetKeepsTheLocalAddressesAndSavesTheOldFiles) {
    const std::string reglages = Reglages("192.168.1.1", "192.168.1.2", 7000);
    const std::string cameras = Cameras({"Nouvelle", "Autre"});
    // Sent as the station does: the first bytes with the request, the rest after.
    EXPECT_EQ(Envoie("TRF_BDD;enregistreurs_v1.dat;" + reglages.substr(0, 300), {reglages.substr(300)}), 0);
    // The cut at 20000 falls 4072 bytes into the second record (20000 - 15928). Whole records can
    // therefore be judged only on the full upload, not block by block.
    EXPECT_EQ(Envoie("TRF_BDD;cameras_v1.dat;", {cameras.substr(0, 20000), cameras.substr(20000)}), 0);
    EXPECT_EQ(Donnee("cameras_v1.dat"), Cameras({"Ancienne"})) << "staged only";
    EXPECT_EQ(Mode(Attente()), 0700u);
    EXPECT_EQ(Mode(Attente() + "/cameras_v1.dat"), 0600u);
    EXPECT_EQ(RechargeDemandee.load(), 0);

    EXPECT_EQ(Envoie("FIN_TRF;RELOAD;"), 0);
    EXPECT_EQ(RechargeDemandee.load(), 1);
    EXPECT_EQ(Donnee("cameras_v1.dat"), cameras);
    EXPECT_EQ(Donnee("feries_v1.dat"), "(absent)") << "not sent: removed, as the set is replaced whole";
    const std::string installe = Donnee("enregistreurs_v1.dat");
    // Asserted rather than expected, because the copy below writes the file's whole length into a
    // record of fixed size.
    ASSERT_EQ(installe.size(), ReglagesEnregistreur::Taille);
    ReglagesEnregistreur r;
    std::memcpy(r.octets, installe.data(), installe.size());
    // Only the two addresses come from the file that was installed before; the port, 7000 instead
    // of 6000, shows that the rest is the uploaded record.
    EXPECT_EQ(r.IpEnregistreur(), "10.0.0.5");
    EXPECT_EQ(r.AdresseAlarmes(), "10.0.0.6");
    EXPECT_EQ(r.PortClients(), 7000);
    EXPECT_EQ(Mode(inst.Donnees() + "/cameras_v1.dat"), 0600u);
    EXPECT_TRUE(plat::FolderEntries(Attente()).empty());

    const std::vector<std::string> sauvegardes = Sauvegardes();
    ASSERT_EQ(sauvegardes.size(), 1u);
    const std::string dossier = inst.Programme() + "DONNEES.BAK/" + sauvegardes[0];
    EXPECT_EQ(Mode(dossier), 0700u);
    EXPECT_EQ(plat::ReadWholeFile(dossier + "/cameras_v1.dat"), Cameras({"Ancienne"}));
    EXPECT_EQ(plat::ReadWholeFile(dossier + "/feries_v1.dat"), std::string(22, 'f'));
    EXPECT_EQ(plat::ReadWholeFile(dossier + "/enregistreurs_v1.dat"), Reglages("10.0.0.5", "10.0.0.6", 6000));

    // A second transfer saves into a folder of its own: the first backups stay.
    EXPECT_EQ(Envoie("TRF_BDD;cameras_v1.dat;", {Cameras({"Troisieme"})}), 0);
    // This set holds no settings file, so there is no record to carry the addresses into and the
    // installed settings go like any other file not sent.
    EXPECT_EQ(Envoie("FIN_TRF;REDUIT;"), 0);
    EXPECT_EQ(Donnee("cameras_v1.dat"), Cameras({"Troisieme"}));
    EXPECT_EQ(Donnee("enregistreurs_v1.dat"), "(absent)") << "the reduced set is replaced whole too";
    // The two installs run back to back, and the folder names must differ even then, or the second
    // backup would land on the first.
    ASSERT_EQ(Sauvegardes().size(), 2u);
    EXPECT_EQ(plat::ReadWholeFile(dossier + "/cameras_v1.dat"), Cameras({"Ancienne"}));
    EXPECT_NE(Journal().find("INSTALLE"), std::string::npos);
}

TEST_F(Transfert, FilesNotReceivedWholeOrNotOfTheSetAreNeitherStagedNorInstalled) {
    const std::string cameras = Cameras({"Nouvelle"});
    struct Cas {
        std::string requete;
        std::deque<std::string> blocs;
        int fin;
        const char* adresse;
    };
    // The first two cases send the same 9000 of 15928 bytes and differ only in how the connection
    // ends: an orderly close does not make a cut record acceptable. The 7804 bytes are one short
    // of the 7805 of a settings record.
    const Cas cas[] = {
        {"TRF_BDD;cameras_v1.dat;", {cameras.substr(0, 9000)}, -1, "127.0.0.1"},     // connection lost
        {"TRF_BDD;cameras_v1.dat;", {cameras.substr(0, 9000)}, 0, "127.0.0.1"},      // closed mid-record
        {"TRF_BDD;enregistreurs_v1.dat;", {std::string(7804, 'r')}, 0, "127.0.0.1"}, // settings a byte short
        {"TRF_BDD;../utilisateurs_v1.dat;", {cameras}, 0, "127.0.0.1"},
        {"TRF_BDD;telecommandes_v1.dat;", {cameras}, 0, "127.0.0.1"},
        {"TRF_BDD;cameras_v1.dat", {cameras}, 0, "127.0.0.1"},                       // no end to the name
        {"TRF_PLQ;cameras_v1.dat;", {cameras}, 0, "127.0.0.1"},                      // the plate list only
        {"TRF_BDD;cameras_v1.dat;", {cameras}, 0, "127.0.0.2"},                      // not a configuration peer
    };
    for (const Cas& c : cas) {
        EXPECT_EQ(Envoie(c.requete, c.blocs, c.fin, c.adresse), 0) << c.requete;
        // Looked at after each case, so a file wrongly staged is reported with the request that
        // left it.
        EXPECT_TRUE(plat::FolderEntries(Attente()).empty()) << c.requete;
    }
    EXPECT_NE(Journal().find("REFUSE : INCOMPLET"), std::string::npos);
    EXPECT_NE(Journal().find("REFUSE : NOM"), std::string::npos);
    // A keyword past the first 30 bytes, or with transfers off, is no transfer.
    EXPECT_EQ(Envoie(std::string(30, ' ') + "TRF_BDD;cameras_v1.dat;" + "x;", {cameras}), 0);
    ReglagesCharges.TransfertDistantAutorise(0);
    EXPECT_EQ(Envoie("TRF_BDD;cameras_v1.dat;", {cameras}), 0);
    EXPECT_TRUE(plat::FolderEntries(Attente()).empty());
    // Nothing staged: the end of a transfer removes nothing.
    ReglagesCharges.TransfertDistantAutorise(1);
    // An install removes the files that the set lacks. Taken as a set, an empty staging folder
    // would therefore wipe every record file, so it must lead to no install and no restart.
    EXPECT_EQ(Envoie("FIN_TRF;RELOAD;"), 0);
    EXPECT_EQ(Donnee("cameras_v1.dat"), Cameras({"Ancienne"}));
    EXPECT_EQ(Donnee("feries_v1.dat"), std::string(22, 'f'));
    EXPECT_EQ(RechargeDemandee.load(), 0);
}

TEST_F(Transfert, ThePlateListIsInstalledAtOnceAndTheSlowLinkEndRestartsWhenAsked) {
    Place("plaques_v1.dat", std::string(573, 'a'));
    // A first receive holds at most 400 bytes: the rest follows it.
    EXPECT_EQ(Envoie("TRF_PLQ;plaques_v1.dat;" + std::string(300, 'b'), {std::string(273, 'b') + std::string(573, 'c')}), 0);
    // The 1146 bytes are two records of 573, the first one split 300 + 273 between the request and
    // the block. They replace the old single record and are not added to it.
    EXPECT_EQ(Donnee("plaques_v1.dat"), std::string(573, 'b') + std::string(573, 'c'));
    EXPECT_EQ(Donnee("cameras_v1.dat"), Cameras({"Ancienne"})) << "only the plate list";
    ASSERT_EQ(Sauvegardes().size(), 1u);
    EXPECT_EQ(plat::ReadWholeFile(inst.Programme() + "DONNEES.BAK/" + Sauvegardes()[0] + "/plaques_v1.dat"),
              std::string(573, 'a'));
    // The plate list asks for the restart by itself, with no FIN_TRF after it.
    EXPECT_EQ(RechargeDemandee.load(), 1);
    for (const uint8_t rechargeAdsl : {0, 1}) {
        // Cleared on each turn, since the plate list has just left it at 1 and the turn with the
        // setting at 0 would otherwise fail.
        RechargeDemandee = 0;
        ReglagesCharges.RechargeApresAdsl(rechargeAdsl);
        EXPECT_EQ(Envoie("FIN_CNX;ADSL;"), 0);
        EXPECT_EQ(RechargeDemandee.load(), rechargeAdsl);
    }
}

// The recorder killed at each step of an install in turn (a backup being
// written, a new file written beside its target, renamed over it, an old file
// removed): at the next start each record file is whole, old or new, the
// files saved before the kill are whole copies of the old ones, and every
// old file is saved before the first is touched. The set stays staged: the
// station's next end of transfer installs it whole, the first backup kept.
TEST_F(Transfert, AnInstallKilledAtAnyStepLeavesEachFileOldOrNewAndTheBackupWhole) {
    const char* noms[] = {"enregistreurs_v1.dat", "cameras_v1.dat", "feries_v1.dat"};
    std::map<std::string, std::string> anciens;
    for (const char* nom : noms) anciens[nom] = Donnee(nom);
    // Every turn must start from the same disk: old files back, and no backup or staged file from
    // the turn before, or the counts of folders and copies would mix two installs.
    const auto remetAnciens = [&] {
        for (const char* nom : noms) Place(nom, anciens[nom]);
        plat::RemoveTree(inst.Programme() + "DONNEES.BAK");
        plat::RemoveTree(Attente());
    };
    // The whole copies of the old files in a backup folder.
    const auto copiesAnciennes = [&](const std::string& dossier) {
        // Counts the old files present in the folder and fails on one that is there but differs,
        // such as a half-written copy. With no folder yet the count is 0.
        size_t n = 0;
        for (const char* nom : noms) {
            const std::optional<std::string> copie =
                dossier.empty() ? std::nullopt : plat::ReadWholeFile(dossier + "/" + nom);
            if (!copie) continue;
            EXPECT_TRUE(*copie == anciens[nom]) << nom << ": " << copie->size() << " bytes";
            ++n;
        }
        return n;
    };
    const auto envoieLot = [&] {
        // feries_v1.dat is left out on purpose, so that the install also has a removal among its
        // steps.
        EXPECT_EQ(Envoie("TRF_BDD;enregistreurs_v1.dat;", {Reglages("192.168.1.1", "192.168.1.2", 7000)}), 0);
        EXPECT_EQ(Envoie("TRF_BDD;cameras_v1.dat;", {Cameras({"Nouvelle", "Autre"})}), 0);
    };

    // An install to its end: its steps counted, the new files kept.
    static int pas, pasFatal;
    // Called at each step of the install. SIGKILL can't be caught, so no destructor or cleanup
    // runs and the disk stays as it was at that step.
    ObservateurInstallation = [](PhaseInstallation, std::string_view, plat::ReplaceStep) {
        if (++pas == pasFatal) ::kill(::getpid(), SIGKILL);
    };
    pas = 0;
    // The count only goes up from 0 and never meets -1, so this first install runs to its end and
    // serves as the reference.
    pasFatal = -1;
    envoieLot();
    EXPECT_EQ(Envoie("FIN_TRF;RELOAD;"), 0);
    const int nbPas = pas;
    std::map<std::string, std::string> nouveaux;
    for (const char* nom : noms) nouveaux[nom] = Donnee(nom);
    ASSERT_EQ(nouveaux["feries_v1.dat"], "(absent)");
    ASSERT_NE(nouveaux["cameras_v1.dat"], anciens["cameras_v1.dat"]);
    // Three backups, two replacements, one removal.
    ASSERT_EQ(nbPas, 3 * 4 + 2 * 4 + 1);

    for (pasFatal = 1; pasFatal <= nbPas; ++pasFatal) {
        SCOPED_TRACE("killed at step " + std::to_string(pasFatal));
        remetAnciens();
        envoieLot();
        // The child inherits the staged set's paths, the observer and pasFatal, and dies in the
        // parent's place; the parent then examines the files left behind.
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        // The child calls the handler directly, with no test assertions. If it outlives the
        // install it leaves through _exit, which skips the fixture's teardown and the tests that
        // follow.
        if (pid == 0) {
            pas = 0;
            SessionClient s;
            StationConfiguration station;
            const std::string fin = "FIN_TRF;RELOAD;";
            TraiteRequete(s, station, reinterpret_cast<const uint8_t*>(fin.data()), static_cast<int>(fin.size()),
                          "127.0.0.1");
            ::_exit(0);
        }
        int statut = 0;
        ASSERT_EQ(::waitpid(pid, &statut, 0), pid);
        // An exit with status 0 would mean that the step was never reached, and the checks below
        // would then examine a finished install.
        ASSERT_TRUE(WIFSIGNALED(statut) && WTERMSIG(statut) == SIGKILL) << "the install ended before its step";

        bool touche = false;
        for (const char* nom : noms) {
            const std::string apres = Donnee(nom);
            // For feries_v1.dat the new state is "(absent)", so a removal counts as new in the
            // same comparison.
            EXPECT_TRUE(apres == anciens[nom] || apres == nouveaux[nom]) << nom << ": " << apres.size() << " bytes";
            touche = touche || apres != anciens[nom];
        }
        const std::vector<std::string> sauvegardes = Sauvegardes();
        ASSERT_LE(sauvegardes.size(), 1u);
        const std::string dossier =
            sauvegardes.empty() ? std::string() : inst.Programme() + "DONNEES.BAK/" + sauvegardes[0];
        const size_t copies = copiesAnciennes(dossier);
        // One changed file is enough to require all three copies. With none changed, a partial
        // backup or no folder at all is accepted.
        if (touche) {
            EXPECT_EQ(copies, std::size(noms)) << "a file changed before every old one was saved";
        }

        // The set is still staged whole: the station's next end of transfer
        // installs it.
        pas = 0;
        // This install runs in the test process itself. Made negative, the fatal step can't be met
        // by the count; the sign is put back afterwards because pasFatal is also the loop's
        // counter.
        pasFatal = -pasFatal;
        EXPECT_EQ(Envoie("FIN_TRF;RELOAD;"), 0);
        pasFatal = -pasFatal;
        // Holds after the last step too, so the staged files may go only once the whole install is
        // done. The settings come out the same whether the kill left them old or new, as both hold
        // the local addresses to carry over.
        for (const char* nom : noms) EXPECT_TRUE(Donnee(nom) == nouveaux[nom]) << nom << " after the end sent again";
        std::vector<std::string> donnees = plat::FolderEntries(inst.Donnees());
        std::sort(donnees.begin(), donnees.end());
        // The exact list would show a temporary file left beside its target. historique.txt is
        // there besides the set's two files, and feries_v1.dat is gone.
        EXPECT_EQ(donnees, std::vector<std::string>({"cameras_v1.dat", "enregistreurs_v1.dat", "historique.txt"}))
            << "nothing left of the install cut short";
        // The second install must neither complete nor overwrite the first folder: by then some
        // installed files may be new, and copying them there would lose the old ones.
        EXPECT_EQ(copiesAnciennes(dossier), copies) << "the first backup kept";
    }
}

namespace {

class TransfertEcoute : public Transfert {
protected:
    // The settings and old files are in place before the port opens, so the first session already
    // finds transfers allowed.
    void SetUp() override {
        Transfert::SetUp();
        aideclients::DemarreEcoute();
    }
    void TearDown() override {
        // Stopped before the base teardown, which resets the globals that the sessions use.
        aideclients::ArreteEcoute();
        Transfert::TearDown();
    }

    // One file on a connection of its own, closed by the station.
    void Televerse(const std::string& nom, const std::string& contenu) {
        // The request carries no length: the close alone marks the end of the file, so every file
        // needs its own connection.
        testsupport::StationTest station(PortClients);
        ASSERT_TRUE(station.Connectee());
        ASSERT_TRUE(station.Envoie("TRF_BDD;" + nom + ";"));
        ASSERT_TRUE(station.Envoie(contenu));
        station.Ferme();
    }
};

} // namespace

TEST_F(TransfertEcoute, AStationUploadsOverTheClientPortAndACutFileIsLeftOut) {
    const std::string cameras = Cameras({"Nouvelle", "Autre"});
    Televerse("cameras_v1.dat", cameras);
    // 5000 of the 7805 bytes followed by an orderly close: only the record size can show that the
    // file was cut.
    Televerse("enregistreurs_v1.dat", Reglages("192.168.1.1", "192.168.1.2", 7000).substr(0, 5000));
    ASSERT_TRUE(testsupport::WaitUntil([&] { return plat::PathExists(Attente() + "/cameras_v1.dat"); }, 20000));
    // Waiting for the sessions to end gives the absence check below its meaning; earlier, the cut
    // file might just not have been dealt with yet.
    ASSERT_TRUE(testsupport::WaitUntil([] { return NbSessionsClients() == 0; }, 20000));
    EXPECT_FALSE(plat::PathExists(Attente() + "/enregistreurs_v1.dat"));
    testsupport::StationTest fin(PortClients);
    ASSERT_TRUE(fin.Envoie("FIN_TRF;RELOAD;"));
    // Reads until the recorder closes or 20 seconds pass. The empty result and the closed
    // connection together show an end without an answer, and the install is checked only after
    // that.
    EXPECT_EQ(fin.Lit(static_cast<size_t>(-1), 20000), "");
    EXPECT_TRUE(fin.Fermee());
    EXPECT_EQ(RechargeDemandee.load(), 1);
    EXPECT_EQ(Donnee("cameras_v1.dat"), cameras);
}
