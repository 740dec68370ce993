// The data-folder command: a readable description in, record files out,
// read back through the record layouts.
#include "ConstructeurFiches.h"
#include "common/U_Utilisateurs.h"
#include "platform/Files.h"
#include "platform/Process.h"
#include "platform/Text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Each test hands a text description to the built fichesdonnees program and then checks what it
// wrote. Lance stores the text in a temporary file, runs the program on it and returns the exit
// code with the printed output. The results are then checked in two ways: through the record
// readers when the output went to a test installation, and at raw byte offsets with Le32 when it
// went to a plain folder. Rejected descriptions are checked too, by message and by the absence of
// any output folder.
uint32_t Le32(const std::string& s, size_t off) { return LitLe32(reinterpret_cast<const uint8_t*>(s.data()) + off); }

// Runs the command on a description; its exit code, output in *sortie.
int Lance(const testsupport::TempDir& dir, const std::string& description, const std::string& dossier,
          std::string* sortie = nullptr) {
    // The same file name is replaced at each call, so one temporary folder can serve a whole table
    // of cases.
    const std::string chemin = dir / "description.txt";
    EXPECT_TRUE(plat::ReplaceFileAtomically(chemin, description));
    const std::string programme = testsupport::BinFolder() + "/fichesdonnees";
    // EXPECT and not ASSERT: a fatal googletest assertion returns without a value, which a
    // function returning int does not allow.
    EXPECT_TRUE(plat::FileExists(programme)) << programme;
    return testsupport::RunCommand("'" + programme + "' '" + chemin + "' '" + dossier + "'", sortie);
}

} // namespace

TEST(FichesDonnees, DescriptionVersFichiers) {
    // LitFiches and LitFicheUnique take no folder, so the command has to write into the folder of
    // this installation for the readers below to find its files.
    testsupport::InstallationTest inst;
    testsupport::TempDir dir;
    // MotDePasse under [FicheUtilisateur] is not a field of that record: the command masks it into
    // MotDePasseUtilisateur and sets MotDePasseMasque, while writing MotDePasseUtilisateur
    // directly stores the text as it is. Quotes keep outer spaces, and keep a # as text.
    const std::string description = R"(# essai
[ReglagesEnregistreur]
PortWeb = 8080
CamerasEnregistreur = 1, 2, 7
NbCamerasEnregistreur = 3
DebutFermeture = 10/08/2019 00:00
FinFermeture = 20/08/2019 12:00:00
[FicheCamera]
NumeroCamera = 1
NomCamera = Entrée
NomHote = "  hote  "
CameraActive = 1
PointsMasque[159] = -40
PlanningsCamera[3] = lun-ven 08:00-18:15 1; dim 23:45-24:00 200
PlanningsCamera[0] = tout 25
[FicheCamera]
NumeroCamera = 2
[ReglagesEnregistreur]
PortClients = 6000
[FicheUtilisateur]
NomUtilisateur = admin
MotDePasse = sésame
DroitsCameras[99].NumeroCamera = 2
DroitsCameras[99].DroitPtz = 1
[FicheUtilisateur]
NomUtilisateur = brut
MotDePasseUtilisateur = "clair"
[ReglagesTransmission]
ToucheDtmfLecture = "#"
HeureMailJournalier = 23
CommandesModem[4] = AT
[FicheMesure]
NomSource = Balance
[FicheAcces autre_v1.dat]
NbCamerasSource = 1
[JourFerie]
ValeurJour = 24
Mois = 12
)";
    std::string sortie;
    ASSERT_EQ(Lance(dir, description, inst.Donnees(), &sortie), 0) << sortie;

    ReglagesEnregistreur r;
    ASSERT_EQ(LitFicheUnique(r), ReglagesEnregistreur::Taille);
    EXPECT_EQ(r.PortWeb(), 8080);
    EXPECT_EQ(r.PortClients(), 6000) << "a second [ReglagesEnregistreur] fills the same record";
    // A list without an index fills the array from element 0, so "1, 2, 7" puts 7 at index 2.
    EXPECT_EQ(r.CamerasEnregistreur(2), 7);
    // Dates are day first: 10/08/2019 is 10 August, ten days before day 43697. Noon adds the half
    // day of the next check.
    EXPECT_EQ(r.DebutFermeture(), 43687.0);
    EXPECT_EQ(r.FinFermeture(), 43697.5);

    auto cameras = LitFiches<FicheCamera>();
    ASSERT_EQ(cameras.size(), 2u);
    EXPECT_EQ(cameras[0].NomCamera(), std::string_view("Entrée"_cp));
    EXPECT_EQ(cameras[0].NomHote(), "  hote  ");
    EXPECT_EQ(cameras[0].PointsMasque(159), -40);
    const PlanningHebdo& mvt = cameras[0].PlanningsCamera(GrilleMouvement);
    // A grid has one row per day, Monday being 0, and 96 quarter hours per row. 08:00 is quarter
    // 32 and 18:15 is quarter 73, which is excluded: 72 is the last one set. Saturday, row 5,
    // stays 0, and 23:45-24:00 on Sunday is quarter 95 alone.
    EXPECT_EQ(mvt.Valeur(0, 31), 0);
    EXPECT_EQ(mvt.Valeur(0, 32), 1);
    EXPECT_EQ(mvt.Valeur(4, 72), 1);
    EXPECT_EQ(mvt.Valeur(4, 73), 0);
    EXPECT_EQ(mvt.Valeur(5, 40), 0);
    EXPECT_EQ(mvt.Valeur(6, 95), 200);
    EXPECT_EQ(cameras[0].PlanningsCamera(GrilleEnregistrement).Valeur(3, 50), 25);
    EXPECT_EQ(cameras[1].NumeroCamera(), 2);

    auto utilisateurs = LitFiches<FicheUtilisateur>();
    ASSERT_EQ(utilisateurs.size(), 2u);
    EXPECT_EQ(utilisateurs[0].MotDePasseMasque(), 1);
    // As long as the 21-byte password field it is unmasked from.
    char clair[21];
    DemasqueMotDePasse(utilisateurs[0].MotDePasseUtilisateur().data(), clair);
    EXPECT_STREQ(clair, "sésame"_cp);
    EXPECT_EQ(utilisateurs[0].DroitsCameras(99).NumeroCamera(), 2);
    EXPECT_EQ(utilisateurs[0].DroitsCameras(99).DroitPtz(), 1);
    EXPECT_EQ(utilisateurs[1].MotDePasseMasque(), 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(utilisateurs[1].MotDePasseUtilisateur().data())), "clair");

    ReglagesTransmission t;
    ASSERT_EQ(LitFicheUnique(t), ReglagesTransmission::Taille);
    EXPECT_EQ(t.ToucheDtmfLecture(), '#');
    EXPECT_EQ(t.HeureMailJournalier(), 23);
    EXPECT_EQ(t.CommandesModem(4), "AT");
    // [FicheMesure] uses the FicheAcces layout but goes to its own file.
    auto mesures = LitFiches<FicheAcces>(NomFichierMesures);
    ASSERT_EQ(mesures.size(), 1u);
    EXPECT_EQ(mesures[0].NomSource(), "Balance");
    // A file name after the record type redirects the records; the next check shows that neither
    // redirected record reached the default file.
    EXPECT_EQ(LitFiches<FicheAcces>("autre_v1.dat").size(), 1u);
    EXPECT_TRUE(LitFiches<FicheAcces>().empty());
    auto feries = LitFiches<JourFerie>();
    ASSERT_EQ(feries.size(), 1u);
    EXPECT_EQ(feries[0].ValeurJour(), 24);
}

TEST(FichesDonnees, ErreursNommentLaLigne) {
    testsupport::TempDir dir;
    const std::pair<std::string, std::string> cas[] = {
        {"[FicheCamera]\nNumeroCamer = 1\n", "line 2: FicheCamera has no field NumeroCamer"},
        {"NumeroCamera = 1\n", "line 1: a field before any [RecordType]"},
        {"[FicheVideo]\n", "line 1: unknown record type"},
        {"[FicheCamera]\nCameraActive = 256\n", "line 2: CameraActive: bad value"},
        {"[FicheCamera]\n\nNomCamera = " + std::string(32, 'x') + "\n", "line 3: NomCamera: text longer"},
        {"[FicheCamera]\nPointsMasque[160] = 1\n", "line 2: PointsMasque: index outside 0..159"},
        {"[FicheCamera]\nPlanningPtz = lun 08:10-09:00 1\n", "line 2: grid item"},
        {"[FicheCamera]\nPlanningsCamera = tout 1\n", "line 2: PlanningsCamera: give one element at a time"},
        {"[ReglagesEnregistreur]\nDebutFermeture = 32/01/2019\n", "line 2: DebutFermeture: bad value"},
    };
    for (const auto& [description, message] : cas) {
        std::string sortie;
        EXPECT_EQ(Lance(dir, description, dir / "DONNEES", &sortie), 1) << description;
        EXPECT_NE(sortie.find(message), std::string::npos) << sortie;
        // The folder is shared by the cases, so one that wrote something would make the later ones
        // fail here as well.
        EXPECT_FALSE(plat::FolderExists(dir / "DONNEES")) << "nothing is written on an error";
    }
}

// The dispatcher's rules, recipients and timetables are written through the
// same descriptions, entries of arrays included.
TEST(FichesDonnees, FichiersDuDispatcheur) {
    testsupport::TempDir dir;
    const std::string description = R"([FicheAlarme]
NomAlarme = Intrusion
SurEntree = 1
PlanningAlarme = sam-dim 22:00-24:00 1
EntreesAlarme[1].IdPeripherique = 7
EntreesAlarme[1].NumeroEntree = 3
NbEntreesAlarme = 2
DestinatairesAlarme = 4, 9
[FicheDestinataire]
IdDestinataire = 4
MailDestinataire = garde@exemple.fr
[FicheTelecommande]
SortiesTelecommande[131].SortieTelecommande = 2
NbSortiesTelecommande = 140
)";
    ASSERT_EQ(Lance(dir, description, dir / "DONNEES"), 0);
    // A missing file becomes an empty string and fails the size check, which must stay ahead of
    // the memcpy.
    const std::string regles = plat::ReadWholeFile(dir / "DONNEES/alarmes_v1.dat").value_or("");
    ASSERT_EQ(regles.size(), FicheAlarme::Taille);
    FicheAlarme a;
    std::memcpy(a.octets, regles.data(), FicheAlarme::Taille);
    EXPECT_EQ(a.NomAlarme(), "Intrusion");
    // 22:00 is quarter 88, and 24:00 as an end includes quarter 95. Friday, row 4, stays 0.
    EXPECT_EQ(a.PlanningAlarme().Valeur(5, 88), 1);
    EXPECT_EQ(a.PlanningAlarme().Valeur(6, 95), 1);
    EXPECT_EQ(a.PlanningAlarme().Valeur(4, 95), 0);
    // Pairs of 8 bytes start at 1120: entry 1 is at 1128 and its NumeroEntree at 1132.
    EXPECT_EQ(Le32(regles, 1120 + 8 + 4), 3u);
    EXPECT_EQ(Le32(regles, 1931 + 4), 9u);
    const std::string destinataires = plat::ReadWholeFile(dir / "DONNEES/destinataires_v1.dat").value_or("");
    ASSERT_EQ(destinataires.size(), FicheDestinataire::Taille);
    // Sixteen characters and the NUL; the explicit length keeps that NUL in the comparison.
    EXPECT_EQ(destinataires.substr(39, 17), std::string("garde@exemple.fr\0", 17));
    const std::string telecommandes = plat::ReadWholeFile(dir / "DONNEES/telecommandes_v1.dat").value_or("");
    ASSERT_EQ(telecommandes.size(), FicheTelecommande::Taille);
    // Entry 131 is the last of 132, each 41 bytes long: 713 + 5371 + 4 = 6088.
    EXPECT_EQ(Le32(telecommandes, 713 + 41 * 131 + 4), 2u);
    // The count is stored as given, even above the 132 entries the record holds.
    EXPECT_EQ(Le32(telecommandes, 701), 140u);
}

// The example shipped beside the command describes a valid folder.
TEST(FichesDonnees, ExempleLivre) {
    testsupport::TempDir dir;
    const std::string programme = testsupport::BinFolder() + "/fichesdonnees";
    const std::string exemple = testsupport::SourceFolder() + "/tools/fichesdonnees/exemple.txt";
    std::string sortie;
    // Lance would write its own description, so the shipped file is passed directly. The output
    // folder already exists here, which the command accepts.
    ASSERT_EQ(testsupport::RunCommand("'" + programme + "' '" + exemple + "' '" + dir.Path() + "'", &sortie), 0)
        << sortie;
    EXPECT_EQ(plat::FileSize(dir / "cameras_v1.dat"), 2 * 15928);
    EXPECT_EQ(plat::FileSize(dir / "enregistreurs_v1.dat"), 7805);
    EXPECT_EQ(plat::FileSize(dir / "utilisateurs_v1.dat"), 7873);
}
