// Recorded video for the viewing stations: the "MAGNETO;" sub-requests, the
// files they send, and the confinement of every path a station names.
#include "AideClients.h"

#include "U_ArborescenceEnregistrement.h"
#include "U_Magneto.h"
#include "U_RequeteMagneto.h"
#include "U_StatistiquesMagneto.h"
#include "U_Th_Cnx_Client.h"
#include "StationTest.h"

#include <filesystem>

using aideclients::SessionsClients;
using aideclients::StationMemoire;

namespace {

// The explicit length of 4 keeps the zero bytes a small number contains; a string built from the
// bare pointer would stop at the first of them. The byte order is the one EcritEntier32 writes, so
// the expected answers follow that helper.
std::string Entier32(uint32_t v) {
    uint8_t o[4];
    EcritEntier32(o, v);
    return std::string(reinterpret_cast<char*>(o), 4);
}

// Builds a recorded minute as it lies on disk: the picture count, the duration in milliseconds,
// then the stream. The two numbers make a header of 8 bytes, so 3,000 bytes of stream give a file
// of 3,008, and it is this full size that the expected lengths and offsets below are worked out
// from.
std::string Minute(uint32_t images, uint32_t dureeMs, const std::string& flux) {
    return Entier32(images) + Entier32(dureeMs) + flux;
}

} // namespace

TEST(RequeteMagneto, EachSubKeywordGivesItsCodeAndFields) {
    struct Cas {
        const char* requete;
        bool lu;
        int32_t code;
        const char* champ; // the row's text field that matters
        int32_t nombre;    // and its number field
    };
    // A row whose lu is false can still expect a code: the sub-keyword is recognised before its
    // fields are read, so "FIC_BLOC;x.mp4;7" without the closing semicolon fails with RQ_FIC_BLOC
    // set. RQ_AUCUNE is left for an unknown sub-keyword or a text without "MAGNETO;".
    const Cas cas[] = {
        {"MAGNETO;PLAY;2;bob;pw;05/03/2019;14:05;", true, RQ_PLAY, "14:05", 2},
        {"MAGNETO;VOIE;3;bob;pw;05/03/2019;14:05;", true, RQ_PLAY, "14:05", 3},
        {"MAGNETO;FICHIER;a\\b.mp4;", true, RQ_FICHIER, "a\\b.mp4", 0},
        {"MAGNETO;CAM_HEB;cameras_v1.dat;bob;pw;", true, RQ_CAM_HEB, "cameras_v1.dat", 0},
        {"MAGNETO;FIC_INFO;x.mp4;", true, RQ_FIC_INFO, "x.mp4", 0},
        {"MAGNETO;FIC_BLOC;x.mp4;7;", true, RQ_FIC_BLOC, "x.mp4", 7},
        {"MAGNETO;OCX_BLOC;m;1;30;", true, RQ_OCX_BLOC, "m", 30},
        {"MAGNETO;OCX_SUITE;m;1;4000;2;bob;pw;", true, RQ_OCX_SUITE, "m", 4000},
        {"MAGNETO;OCX_OMC;m;2;", true, RQ_OCX_OMC, "m", 0},
        {"MAGNETO;RECAP_CAISSE;Quai;43000;43002;5;", true, RQ_RECAP_CAISSE, "Quai", 5},
        {"MAGNETO;RECAP_AXC;Quai;43000;43002;", true, RQ_RECAP_AXC, "Quai", 0},
        {"MAGNETO;RECAP_CRD;Quai;05-03-2019;14;5;", true, RQ_RECAP_CRD, "Quai", 14},
        {"MAGNETO;PLAN;etage.jpg;", true, RQ_PLAN, "etage.jpg", 0},
        {"MAGNETO;AL_HEURE;/v/quai;05-03-2019;14;2;", true, RQ_AL_HEURE, "/v/quai", 14},
        {"MAGNETO;AL_24HEURE;/v/quai;05-03-2019;2;", true, RQ_AL_24HEURE, "/v/quai", 0},
        {"MAGNETO;AL_60MINUTE;/v/quai;05-03-2019;14;2;1;", true, RQ_AL_60MINUTE, "/v/quai", 14},
        {"MAGNETO;AL_MINUTE;/v/quai;05-03-2019;14;5;2;0;", true, RQ_AL_MINUTE, "/v/quai", 14},
        {"MAGNETO;AL_JOURNEE;/v/quai;05-03-2019;2;Quai;", true, RQ_AL_JOURNEE, "/v/quai", 0},
        {"MAGNETO;DENS_MINUTE;/v/quai;05-03-2019;14;5;", true, RQ_DENS_MINUTE, "/v/quai", 14},
        {"MAGNETO;CDP_MINUTE;/v/quai;05-03-2019;14;5;", true, RQ_CDP_MINUTE, "/v/quai", 14},
        {"MAGNETO;PLQ_JOURNEE;/v/quai;05-03-2019;Quai;AB123CD;", true, RQ_PLQ_JOURNEE, "/v/quai", 0},
        {"MAGNETO;PLQ_MINUTE;/v/quai;05-03-2019;14;5;AB;", true, RQ_PLQ_MINUTE, "/v/quai", 14},
        {"MAGNETO;FACE_JOURNEE;/v/quai;05-03-2019;Quai;x;", true, RQ_FACE_JOURNEE, "/v/quai", 0},
        {"MAGNETO;FACE_MINUTE;/v/quai;05-03-2019;14;5;x;", true, RQ_FACE_MINUTE, "/v/quai", 14},
        // The order decides: "OCX_BLOC;" is tested before "OCX_SUITE;".
        {"MAGNETO;OCX_SUITE;m;1;9;OCX_BLOC;n;1;3;", true, RQ_OCX_BLOC, "n", 3},
        // "VOIE;" away from "MAGNETO;" reads its fields from behind "MAGNETO;".
        {"MAGNETO;x;VOIE;3;bob;pw;05/03/2019;14:05;", true, RQ_PLAY, "bob", 0},
        {"MAGNETO;FIC_BLOC;x.mp4;7", false, RQ_FIC_BLOC, "x.mp4", 0},
        {"MAGNETO;AL_MINUTE;/v/quai;05-03-2019;14;5;2;", false, RQ_AL_MINUTE, "/v/quai", 14},
        {"MAGNETO;INCONNU;a;", false, RQ_AUCUNE, "", 0},
        {"PLAY;2;bob;pw;05/03/2019;14:05;", false, RQ_AUCUNE, "", 0},
    };
    for (const Cas& c : cas) {
        RequeteMagneto r;
        EXPECT_EQ(LitRequeteMagneto(c.requete, r), c.lu) << c.requete;
        EXPECT_EQ(r.CodeRequete, c.code) << c.requete;
        std::string texte;
        int32_t nombre = 0;
        // The sub-requests store their text and number in different fields of the same structure,
        // so the code found decides which pair is compared with the row. A new code that falls
        // into the default branch is compared on its folder and hour.
        switch (r.CodeRequete) {
        // NumeroDemande is 0 in the row where "VOIE;" stands away from "MAGNETO;". Its fields are
        // then "x" as the number, read as 0, "VOIE" as the user, "3" as the password, "bob" as the
        // date and "pw" as the time, so the date is the field that shows where reading began.
        case RQ_PLAY: texte = r.NumeroDemande == 0 ? r.DateRequete : r.HeureTexte; nombre = r.NumeroDemande; break;
        case RQ_FIC_BLOC: case RQ_OCX_BLOC: case RQ_OCX_SUITE: texte = r.CheminRequete; nombre = r.NumeroBloc; break;
        case RQ_RECAP_CAISSE: texte = r.NomCameraRequete; nombre = r.ParametreRecap; break;
        case RQ_RECAP_AXC: case RQ_RECAP_CRD: texte = r.NomCameraRequete; nombre = r.HeureRequete; break;
        case RQ_FICHIER: case RQ_CAM_HEB: case RQ_FIC_INFO: case RQ_OCX_OMC: case RQ_PLAN: texte = r.CheminRequete; break;
        case RQ_AUCUNE: break;
        default: texte = r.DossierRequete; nombre = r.HeureRequete; break;
        }
        // The fields are compared for accepted requests only. In the rows that fail, champ and
        // nombre are not checked, because reading stopped partway and nothing is promised about
        // the fields.
        if (c.lu) {
            EXPECT_EQ(texte, c.champ) << c.requete;
            EXPECT_EQ(nombre, c.nombre) << c.requete;
        }
    }
    RequeteMagneto r;
    ASSERT_TRUE(LitRequeteMagneto("MAGNETO;OCX_SUITE;m;1;4000;2;bob;pw;", r));
    EXPECT_EQ(r.NumeroBlocSuite, 2);
    EXPECT_STREQ(r.MotDePasseRequete, "pw");
    ASSERT_TRUE(LitRequeteMagneto("MAGNETO;RECAP_CAISSE;Quai;43000;43002;5;", r));
    EXPECT_EQ(r.JourDebut, 43000);
    EXPECT_EQ(r.JourFin, 43002);
    // The last field, 7, comes back as 1: the option is kept as a flag and not as the number sent,
    // while the codec before it keeps its value of 2.
    ASSERT_TRUE(LitRequeteMagneto("MAGNETO;AL_60MINUTE;/v;05-03-2019;14;2;7;", r));
    EXPECT_EQ(r.OptionRequete, 1);
    EXPECT_EQ(r.CodecRequete, 2);
}

TEST(RequeteMagneto, DatesAndTimesAreRebuiltFromTheirDigits) {
    // Either separator is accepted and the result is written with dashes. Day and month need two
    // digits, so "5/3/2019" is refused, and the day must exist: 29 February passes in 2020 and
    // fails in 2019. What follows the tenth character is ignored.
    const std::pair<const char*, const char*> dates[] = {
        {"05/03/2019", "05-03-2019"}, {"29/02/2020", "29-02-2020"}, {"29/02/2019", ""},
        {"00/03/2019", ""},           {"05/13/2019", ""},           {"05/03/../", ""},
        {"5/3/2019", ""},             {"05-03-2019x", "05-03-2019"},
    };
    for (const auto& [champ, attendu] : dates) {
        // Ten characters and the final zero. A refused date must leave an empty string here, which
        // the comparison below checks together with the result.
        char sortie[11];
        EXPECT_EQ(DateDuChamp(champ, sortie), attendu[0] != 0) << champ;
        EXPECT_STREQ(sortie, attendu) << champ;
    }
    int32_t h = 0, m = 0;
    EXPECT_TRUE(HeureDuChamp("14:05", h, m));
    // Hour and minute are checked in one number: 14 x 100 + 5 = 1405, which an exchange of the two
    // would not give.
    EXPECT_EQ(h * 100 + m, 1405);
    EXPECT_FALSE(HeureDuChamp("24:00", h, m));
    EXPECT_FALSE(HeureDuChamp("14:60", h, m));
    EXPECT_FALSE(HeureDuChamp("1:05", h, m));
}

TEST(RequeteMagneto, BlockStartsMapSecondsToBytesIn64Bits) {
    struct Cas {
        int32_t seconde;
        uint32_t duree;
        int64_t longueur;
        int32_t secondeApres;
        int64_t decalage;
    };
    // A minute of 45,000 ms is taken to have begun 60,000 - 45,000 = 15,000 ms late. A second
    // before that point is moved up to 15 and starts at byte 0; a later one is placed in
    // proportion to the time actually recorded. With 90,000 ms the difference would be negative
    // and counts as 0, so second 30 gives 30,000 x 1,000 / 90,000 = 333.
    const Cas cas[] = {
        {10, 45000, 900000, 15, 0},            // within the 15 s the recording missed
        {15, 45000, 900000, 15, 0},
        {30, 45000, 900000, 30, 300000},       // (30,000 - 15,000) x length / 45,000
        {0, 60000, 900000, 0, 0},
        {59, 60000, 40000000, 59, 39333333},   // 59,000 x 40,000,000 passes 2^31
        {30, 90000, 1000, 30, 333},            // a header past the minute misses nothing
    };
    for (const Cas& c : cas) {
        int32_t s = c.seconde;
        // Starts at -1 so that a call that leaves the offset unset cannot pass in the rows that
        // expect 0.
        int64_t d = -1;
        DebutBloc(s, c.duree, c.longueur, d);
        EXPECT_EQ(s, c.secondeApres) << c.seconde << " " << c.duree;
        EXPECT_EQ(d, c.decalage) << c.seconde << " " << c.duree;
    }
}

TEST(ConfinementChemins, OnlyEntriesUnderTheRootAreHandedOut) {
    testsupport::TempDir t;
    const std::string racine = t / "video";
    plat::MakeTree(racine + "/05-03-2019/14");
    plat::ReplaceFileAtomically(racine + "/05-03-2019/14/m.mp4", "x");
    plat::ReplaceFileAtomically(t / "secret.dat", "s");
    // The two links differ only in where they lead. What counts is the target once the link is
    // followed, so this one must be refused although the name itself lies under the root.
    std::filesystem::create_symlink(t / "secret.dat", racine + "/lien");
    std::filesystem::create_symlink(racine + "/05-03-2019/14/m.mp4", racine + "/interne");
    const std::string minute = racine + "/05-03-2019/14/m.mp4";
    // An accepted path comes back in full, with forward slashes and links followed: "interne"
    // gives the path of m.mp4 and not its own. A path that is refused and one that does not exist
    // both give the empty string, so a caller has one case to handle. A folder is handed out as
    // well as a file. In the last row the length of 20 covers the 19 characters of the name and
    // the control character behind them.
    const std::pair<std::string, std::string> cas[] = {
        {"05-03-2019\\14\\m.mp4", minute},
        {"\\05-03-2019\\14\\m.mp4", minute},
        {racine + "/05-03-2019/14/m.mp4", minute},        // the root named in full
        {racine + "\\05-03-2019\\14\\m.mp4", minute},
        {"interne", minute},                              // a link that stays inside
        {"05-03-2019/./14//m.mp4", minute},
        {"..\\secret.dat", ""},
        {"05-03-2019/../../secret.dat", ""},
        {"lien", ""},                                     // a link out
        {t / "secret.dat", ""},                           // another absolute path
        {"05-03-2019/14/absent.mp4", ""},
        {"", ""},
        {"05-03-2019", racine + "/05-03-2019"},
        {std::string("05-03-2019/14/m.mp4\x01", 20), ""},
    };
    for (const auto& [chemin, attendu] : cas) EXPECT_EQ(ConfineChemin(racine, chemin), attendu) << chemin;
    EXPECT_EQ(ConfineChemin(racine + "/", "05-03-2019/14/m.mp4"), minute);
    // An empty root must confine everything out. Treated as a plain prefix it would match any
    // path.
    EXPECT_EQ(ConfineChemin("", "x"), "");
    // NomSimple takes a name of a single part, with no separator of either kind, no control
    // character, and neither of the two dot names. It suits requests such as PLAN, where the
    // station gives a file name and no folder.
    EXPECT_TRUE(NomSimple("etage.jpg"));
    for (const char* nom : {"", ".", "..", "a/b", "..\\utilisateurs_v1.dat", "a\tb"}) EXPECT_FALSE(NomSimple(nom)) << nom;
}

// Fixture with two cameras recorded under a temporary folder and one user, bob, who may view both
// but play back only the second. Tests write minutes and side files with Ecrit, then send a
// request with Demande, which runs the dispatcher and, if it accepts, the query. The order of the
// streams matters: Quai is first and Porte second, and requests name them by number.
class Magneto : public SessionsClients {
protected:
    void SetUp() override {
        SessionsClients::SetUp();
        auto& u = testsupport::AjouteUtilisateur(inst.fiches, "bob", "pw");
        u.DroitsCameras(0).NumeroCamera(4);
        u.DroitsCameras(0).DroitVisu(1);
        u.DroitsCameras(1).NumeroCamera(5);
        u.DroitsCameras(1).DroitVisu(1);
        u.DroitsCameras(1).DroitMagneto(1);
        // The records are written out once bob's rights are complete; a test that adds records
        // later has to call EcritFiches again, as the camera list and register tests do.
        inst.EcritFiches();
        ReglagesCharges.NbCamerasEnregistreur(2);
        ReglagesCharges.CamerasEnregistreur(0, 4);
        ReglagesCharges.CamerasEnregistreur(1, 5);
        // The last argument is the codec that later heads the answers: 1 for Quai and 2 for Porte.
        // It also decides which extension is looked for, .mjp for the first and .264 for the
        // second.
        Dossier(AjouteFlux("Quai", 4, 1, 1), "quai");
        Dossier(AjouteFlux("Porte", 5, 1, 2), "porte");
    }

    void Dossier(TH_RecupVideo& f, const char* nom) {
        plat::FormatInto(f.DossierCamera, "%s/%s", video.Path().c_str(), nom);
        plat::MakeTree(f.DossierCamera);
    }

    // Creates the folders up to the last slash before writing, so a test can name a day and hour
    // that do not exist yet. The path is relative to the temporary folder and the full one is
    // returned.
    std::string Ecrit(const std::string& chemin, const std::string& contenu) {
        const std::string complet = video / chemin;
        plat::MakeTree(complet.substr(0, complet.rfind('/')));
        plat::ReplaceFileAtomically(complet, contenu);
        return complet;
    }

    // The dispatcher's answer, then what the session thread sends for the query.
    std::pair<uint8_t, std::string> Demande(const std::string& requete) {
        StationMemoire station;
        // Each call gets a new session, so nothing from an earlier query can influence the next.
        // It is kept in a member because tests read its state after the call.
        session = std::make_unique<SessionClient>();
        const uint8_t r = Requete(*session, requete, station);
        // Only the answer 1 leaves a query to run. With 0 the text returned is whatever the
        // dispatcher itself sent, which is why refused requests can be checked for an empty reply.
        if (r == 1) ExecuteRequeteMagneto(*session, station);
        return {r, station.recu};
    }

    // Two registers (a till, 5, and a Strator terminal, 6), the camera record
    // of Quai (and one that is off), and side files over three days.
    void PlaceCaissesEtCotes() {
        for (const auto& [numero, genre] : {std::pair{5, 0}, std::pair{6, 2}}) {
            auto& caisse = inst.fiches.Ajoute<FicheCaisse>();
            caisse.NumeroCaisse(numero);
            caisse.TypeCaisse(genre);
        }
        // Both records carry camera number 4 and the same folder, so a report asked for Eteinte
        // can differ from one asked for Quai only through the active flag and the name.
        for (const auto& [nom, active] : {std::pair{"Eteinte", 0}, std::pair{"Quai", 1}}) {
            auto& camera = inst.fiches.Ajoute<FicheCamera>();
            camera.NumeroCamera(4);
            camera.CameraActive(static_cast<uint8_t>(active));
            camera.NomCamera(nom);
            camera.DossierCamera(video / "quai");
        }
        inst.EcritFiches();
        // The length of 14 keeps the zero byte and the text behind it: 8 + 1 + 5. The reports
        // expect "ticket A" alone, so a side file is read up to its first zero.
        Ecrit("quai/05-03-2019/14/05-03-2019-14-05.cai", std::string("ticket A\0reste", 14));
        Ecrit("quai/05-03-2019/14/05-03-2019-14-05.str", "S");
        Ecrit("quai/05-03-2019/14/05-03-2019-14-05.axc", "1;2;");
        // A name without date and time, in the right folder and with the right extension. No
        // report expects "court", so such a file must be passed over.
        Ecrit("quai/05-03-2019/14/x.cai", "court");
        Ecrit("quai/06-03-2019/09/06-03-2019-09-00.cai", "ticket B");
        // Longer than the 5,000 bytes a report takes from one side file; the rest is cut off.
        Ecrit("quai/07-03-2019/10/07-03-2019-10-00.cai", std::string(6000, 'x'));
        Ecrit("dehors.cai", "secret");
        // The link bears a proper minute name on a day the reports cover, but leads out of the
        // camera's folder. "secret" must therefore not appear among the results for 6 March.
        std::filesystem::create_symlink(video / "dehors.cai", video / "quai/06-03-2019/09/06-03-2019-09-01.cai");
    }

    testsupport::TempDir video;
    std::unique_ptr<SessionClient> session;
};

TEST_F(Magneto, PlaySendsTheCodecTheMinuteAndTheMarker) {
    const std::string minute = Minute(3, 60000, "\x00\x00\x00\x01\x67h264");
    Ecrit("porte/05-03-2019/14/05-03-2019-14-05.264", minute);
    // The second main stream bob may play back is Porte; Quai has no playback right.
    auto [r, recu] = Demande("MAGNETO;PLAY;1;bob;pw;05/03/2019;14:05;");
    // PLAY counts from 0 and VOIE from 1, so PLAY;1 and VOIE;2 both reach Porte and get the same
    // bytes: the codec in four bytes, the minute as stored, then the marker.
    EXPECT_EQ(r, 1);
    EXPECT_EQ(session->Magneto.VoieLecture, 2);
    EXPECT_EQ(recu, Entier32(2) + minute + "##HORSLIMITE##");
    // "VOIE;" counts the recorder's list: Porte is its second camera.
    std::tie(r, recu) = Demande("MAGNETO;VOIE;2;bob;pw;05/03/2019;14:05;");
    EXPECT_EQ(r, 1);
    EXPECT_EQ(recu, Entier32(2) + minute + "##HORSLIMITE##");
    // A minute not recorded (nothing is sent), a user without the right, dates that are no days.
    const std::pair<const char*, uint8_t> cas[] = {
        {"MAGNETO;PLAY;1;bob;pw;05/03/2019;14:06;", 1},
        {"MAGNETO;PLAY;2;bob;pw;05/03/2019;14:05;", 0},
        {"MAGNETO;VOIE;1;bob;pw;05/03/2019;14:05;", 0},
        {"MAGNETO;VOIE;0;bob;pw;05/03/2019;14:05;", 0},
        {"MAGNETO;VOIE;3;bob;pw;05/03/2019;14:05;", 0},
        {"MAGNETO;PLAY;1;bob;faux;05/03/2019;14:05;", 0},
        {"MAGNETO;PLAY;1;bob;pw;../../../x;14:05;", 0},
        {"MAGNETO;PLAY;1;bob;pw;05/03/2019;1/:05;", 0},
    };
    // The dispatcher checks the number, the sign-in, the right and the date, but not whether the
    // minute exists. That is why 14:06 is accepted with 1 and then sends nothing at all, not even
    // the marker, while the other rows are refused with 0.
    for (const auto& [requete, attendu] : cas) {
        std::tie(r, recu) = Demande(requete);
        EXPECT_EQ(r, attendu) << requete;
        EXPECT_EQ(recu, "") << requete;
    }
}

// "VOIE;" writes each step it passes in the session's log, and why it
// stops when it does: out of the list, a refused sign-in, no playback right.
TEST_F(Magneto, AVoieRequestTracesItsStepsInTheSessionLog) {
    const std::string porte = std::string(TableCameras[1]->DossierCamera) + "/05-03-2019/14/05-03-2019-14-05.";
    const std::string quai = "i=0, compression=" + std::to_string(TableCameras[0]->Codec);
    const std::vector<std::string> debut = {"VOIE - 1", "VOIE - 2", "VOIE - 3"};
    // Returns a copy of the three common first steps with the row's own lines behind them, so
    // debut stays unchanged for the next row.
    const auto puis = [&](std::vector<std::string> suite) {
        std::vector<std::string> r = debut;
        r.insert(r.end(), suite.begin(), suite.end());
        return r;
    };
    struct Cas {
        const char* requete;
        std::vector<std::string> lignes; // a line ending in "." stands for the path without its extension
    } const cas[] = {
        {"MAGNETO;VOIE;2;bob;pw;05/03/2019;14:05;",
         puis({"VOIE - 4", "VOIE - 5", "i=1, compression=" + std::to_string(TableCameras[1]->Codec), porte})},
        {"MAGNETO;VOIE;0;bob;pw;05/03/2019;14:05;", puis({"retour 1 : 0/2"})},
        {"MAGNETO;VOIE;3;bob;pw;05/03/2019;14:05;", puis({"retour 1 : 3/2"})},
        {"MAGNETO;VOIE;2;bob;faux;05/03/2019;14:05;", puis({"retour 2 : 2/2"})},
        {"MAGNETO;VOIE;1;bob;pw;05/03/2019;14:05;", puis({"VOIE - 4", "VOIE - 5", quai, "retour 3 : 1/2"})},
    };
    // The "retour" lines give the reason number, then the camera asked for over the size of the
    // recorder's list: "3/2" is camera 3 of a list of two. The right is tested after the camera
    // has been found, so reason 3 comes behind steps 4 and 5 and the compression line.
    for (const Cas& c : cas) {
        SCOPED_TRACE(c.requete);
        // The log's name is made from two numbers of the session. This unused session has the same
        // starting values as the one Demande creates, which lets the path be known before the
        // request is sent.
        SessionClient modele;
        char chemin[TailleDossier + 40];
        plat::FormatInto(chemin, "%.200sClient%d-%d.log", DossierProgramme, modele.PositionCamera, modele.SlotClient);
        // Every row writes to the same log, so it is removed first; lines left by an earlier row
        // or run would otherwise be counted with this one's.
        plat::DeleteNoFollow(chemin);
        Demande(c.requete);
        std::vector<std::string> lignes;
        const std::string log = plat::ReadWholeFile(chemin).value_or("");
        // Cuts the log at each line end. The stamp takes 10 characters for the date, a space, 8
        // for the time and another space, hence the 20 skipped at the start and taken off the
        // length. Text without a line end behind it is not collected.
        for (size_t p = 0, q; (q = log.find("\r\n", p)) != std::string::npos; p = q + 2)
            lignes.push_back(log.substr(p + 20, q - p - 20)); // after "dd/mm/yyyy hh:nn:ss "
        ASSERT_EQ(lignes.size(), c.lignes.size()) << log;
        for (size_t i = 0; i < lignes.size(); ++i) {
            // Searching backwards from position 0 can match at the very start only, which makes
            // this a test for a prefix. The extension after it is left open.
            if (c.lignes[i].back() == '.')
                EXPECT_EQ(lignes[i].rfind(c.lignes[i], 0), 0u) << lignes[i];
            else
                EXPECT_EQ(lignes[i], c.lignes[i]);
        }
        plat::DeleteNoFollow(chemin);
    }
}

TEST_F(Magneto, FileRequestsStayInsideTheRecordingFolders) {
    const std::string minute = Minute(25, 45000, std::string(3000, 'v'));
    Ecrit("quai/05-03-2019/14/05-03-2019-14-05.mjp", minute);
    Ecrit("quai/vide.txt", "");
    plat::MakeTree(DossierPlans);
    plat::ReplaceFileAtomically(std::string(DossierPlans) + "/etage.jpg", "plan");
    struct Cas {
        std::string requete;
        std::string reponse;
    };
    // The replies differ in how they end. FICHIER closes with the marker even when it sends no
    // file. FIC_INFO is 12 bytes: the minute's 8 bytes of header and the file size, here 25,
    // 45,000 and 3,008, or 12 zeros for a missing file. FIC_BLOC and PLAN add no marker, so a
    // block past the end and a refused plan are both empty. The dispatcher answers 1 in every row,
    // refused paths included.
    const Cas cas[] = {
        {"MAGNETO;FICHIER;" + video.Path() + "/quai\\05-03-2019\\14\\05-03-2019-14-05.mjp;", minute + "##HORSLIMITE##"},
        {"MAGNETO;FICHIER;05-03-2019\\14\\05-03-2019-14-05.mjp;", minute + "##HORSLIMITE##"},
        {"MAGNETO;FICHIER;..\\..\\etc\\passwd;", "##HORSLIMITE##"},
        {"MAGNETO;FICHIER;/etc/passwd;", "##HORSLIMITE##"},
        {"MAGNETO;FIC_INFO;05-03-2019\\14\\05-03-2019-14-05.mjp;",
         minute.substr(0, 8) + Entier32(static_cast<uint32_t>(minute.size()))},
        {"MAGNETO;FIC_INFO;05-03-2019\\14\\absent.mjp;", std::string(12, '\0')},
        {"MAGNETO;FIC_BLOC;05-03-2019\\14\\05-03-2019-14-05.mjp;0;", minute},
        {"MAGNETO;FIC_BLOC;05-03-2019\\14\\05-03-2019-14-05.mjp;1;", ""},
        {"MAGNETO;PLAN;etage.jpg;", "plan"},
        {"MAGNETO;PLAN;..\\utilisateurs_v1.dat;", ""},
        {"MAGNETO;PLAN;../utilisateurs_v1.dat;", ""},
    };
    for (const Cas& c : cas) {
        auto [r, recu] = Demande(c.requete);
        EXPECT_EQ(r, 1) << c.requete;
        EXPECT_EQ(recu, c.reponse) << c.requete;
    }
    StationMemoire station;
    SessionClient s;
    // This request is served inside the dispatcher, which returns 0 and leaves no query to run.
    // The file is preceded by its size in four bytes and has no marker behind it.
    EXPECT_EQ(Requete(s, "OCX_FICHIER;05-03-2019\\14\\05-03-2019-14-05.mjp;1;", station), 0);
    EXPECT_EQ(station.recu, Entier32(static_cast<uint32_t>(minute.size())) + minute);
    // An empty file, a path that leaves the stream's folder for its neighbour's, and a missing
    // file all get the marker alone, without a size. A stream number that does not exist gets
    // nothing, as checked below.
    for (const char* requete : {"OCX_FICHIER;vide.txt;1;", "OCX_FICHIER;..\\porte\\x;1;", "OCX_FICHIER;absent;1;"}) {
        station.recu.clear();
        EXPECT_EQ(Requete(s, requete, station), 0);
        EXPECT_EQ(station.recu, "##HORSLIMITE##") << requete;
    }
    station.recu.clear();
    EXPECT_EQ(Requete(s, "OCX_FICHIER;vide.txt;3;", station), 0);
    EXPECT_EQ(station.recu, "") << "no third main stream";
}

TEST_F(Magneto, BlocksCarryTheirHeaderAndEndWithTheMarker) {
    std::string flux(4500, '\0');
    // Neighbouring bytes differ by 7, so a block that starts a byte too early or too late no
    // longer matches. A constant filling would hide that.
    for (size_t i = 0; i < flux.size(); ++i) flux[i] = static_cast<char>(i * 7);
    const std::string minute = Minute(450, 45000, flux);
    Ecrit("quai/05-03-2019/14/05-03-2019-14-05.mjp", minute);
    auto [r, recu] = Demande("MAGNETO;OCX_BLOC;05-03-2019\\14\\05-03-2019-14-05;1;30;0;bob;pw;");
    ASSERT_EQ(r, 1);
    // The file has 8 + 4,500 = 4,508 bytes and the minute began 15 s late, so second 30 lies at
    // 15,000 x 4,508 / 45,000 = 1,502, rounded down. The offset counts from the start of the file,
    // its 8 bytes of header included.
    const int64_t decalage = (30000 - 15000) * static_cast<int64_t>(minute.size()) / 45000;
    // The block header takes 21 bytes: the codec in one, then five numbers of four: the second,
    // the milliseconds per picture (45,000 / 450 = 100), the offset, the file size and the
    // duration.
    const std::string entete = std::string(1, '\x01') + Entier32(30) + Entier32(100) +
                               Entier32(static_cast<uint32_t>(decalage)) +
                               Entier32(static_cast<uint32_t>(minute.size())) + Entier32(45000);
    EXPECT_EQ(recu, entete + minute.substr(decalage) + "##HORSLIMITE##");
    // Here the number is a byte offset and not a second, so 4,000 leaves the last 508 bytes. The
    // 21 bytes of header are skipped in the comparison.
    std::tie(r, recu) = Demande("MAGNETO;OCX_SUITE;05-03-2019\\14\\05-03-2019-14-05;1;4000;0;bob;pw;");
    ASSERT_EQ(r, 1);
    EXPECT_EQ(recu.substr(21), minute.substr(4000) + "##HORSLIMITE##");
    // When there is no data to send, the block header is left out too and the marker stands alone.
    // This holds for an offset past the 4,508 bytes, a path outside the camera's folder and a
    // missing minute.
    const std::pair<const char*, std::string> cas[] = {
        {"MAGNETO;OCX_SUITE;05-03-2019\\14\\05-03-2019-14-05;1;99999;0;bob;pw;", "##HORSLIMITE##"},
        {"MAGNETO;OCX_BLOC;..\\porte\\05-03-2019\\14\\05-03-2019-14-05;1;0;0;bob;pw;", "##HORSLIMITE##"},
        {"MAGNETO;OCX_BLOC;05-03-2019\\14\\absent;1;0;0;bob;pw;", "##HORSLIMITE##"},
    };
    for (const auto& [requete, reponse] : cas) {
        std::tie(r, recu) = Demande(requete);
        EXPECT_EQ(r, 1) << requete;
        EXPECT_EQ(recu, reponse) << requete;
    }
    EXPECT_EQ(Demande("MAGNETO;OCX_BLOC;m;3;0;0;bob;pw;").first, 0) << "bob sees two cameras";
    EXPECT_EQ(Demande("MAGNETO;OCX_BLOC;m;1;0;0;bob;faux;").first, 0);
}

TEST_F(Magneto, MotionTraceIsAnsweredByTheDispatcher) {
    Ecrit("quai/05-03-2019/14/05-03-2019-14-05.crd", "trace");
    const std::pair<const char*, std::string> cas[] = {
        {"MAGNETO;RECAP_CRD;Quai;05-03-2019;14;5;", "trace##HORSLIMITE##"},
        {"MAGNETO;RECAP_CRD;Quai;05-03-2019;14;6;", "##HORSLIMITE##"},
        {"MAGNETO;RECAP_CRD;Quai;../../x;14;6;", "##HORSLIMITE##"},
    };
    // Demande would join what the two stages send. They are run apart here to show that the trace
    // comes from the dispatcher although it returns 1, and that running the query afterwards adds
    // nothing.
    for (const auto& [requete, reponse] : cas) {
        StationMemoire station;
        SessionClient s;
        EXPECT_EQ(Requete(s, requete, station), 1) << requete;
        EXPECT_EQ(station.recu, reponse) << requete;
        EXPECT_EQ(s.PositionCamera, 1);
        station.recu.clear();
        ExecuteRequeteMagneto(s, station);
        EXPECT_EQ(station.recu, "") << "answered once";
    }
    StationMemoire station;
    SessionClient s;
    // An unknown camera name, an unknown sub-keyword and a missing last semicolon are refused with
    // 0 and no marker, unlike a known camera with an impossible date, which gets 1 and the marker.
    EXPECT_EQ(Requete(s, "MAGNETO;RECAP_CRD;Absente;05-03-2019;14;5;", station), 0);
    EXPECT_EQ(Requete(s, "MAGNETO;INCONNU;", station), 0);
    EXPECT_EQ(Requete(s, "MAGNETO;FICHIER;x", station), 0);
    EXPECT_EQ(station.recu, "");
    // Complete FICHIER requests are accepted elsewhere even when their file cannot be found, so
    // the 0 comes from the address given as the last argument.
    EXPECT_EQ(Requete(s, "MAGNETO;FICHIER;x;", station, "127.0.0.2"), 0) << "an outside host";
}

namespace {

// Runs the same setting behind the real listener. The records and streams must be in place before
// it starts accepting stations, and it is stopped before they are taken down, so that no session
// works on them while they change.
class MagnetoEcoute : public Magneto {
protected:
    void SetUp() override {
        Magneto::SetUp();
        aideclients::DemarreEcoute();
    }
    void TearDown() override {
        aideclients::ArreteEcoute();
        Magneto::TearDown();
    }
};

} // namespace

TEST_F(MagnetoEcoute, OneConnectionRunsQueryAfterQueryUntilARequestEndsIt) {
    const std::string minute = Minute(25, 60000, std::string(5000, 'v'));
    Ecrit("quai/05-03-2019/14/05-03-2019-14-05.mjp", minute);
    testsupport::StationTest station(PortClients);
    ASSERT_TRUE(station.Connectee());
    ASSERT_TRUE(station.Envoie("MAGNETO;FIC_INFO;05-03-2019\\14\\05-03-2019-14-05.mjp;"));
    // The answers are awaited long: a loaded machine may be slow to give them.
    EXPECT_EQ(station.Lit(12, 20000), minute.substr(0, 8) + Entier32(static_cast<uint32_t>(minute.size())));
    // The second query goes out on the same connection. Replies without a marker can only be read
    // by their length, and a surplus byte in the first would appear at the head of this one.
    ASSERT_TRUE(station.Envoie("MAGNETO;FIC_BLOC;05-03-2019\\14\\05-03-2019-14-05.mjp;0;"));
    EXPECT_EQ(station.Lit(minute.size(), 20000), minute);
    ASSERT_TRUE(station.Envoie("BONJOUR;"));
    // A word that is no known request gets no reply and ends the connection; both are checked, as
    // silence alone could also mean a slow answer.
    EXPECT_EQ(station.Lit(), "");
    EXPECT_TRUE(station.Fermee());
}

TEST_F(MagnetoEcoute, TillAndKeypadReportsFollowEachOtherOnOneConnection) {
    PlaceCaissesEtCotes();
    testsupport::StationTest station(PortClients);
    ASSERT_TRUE(station.Connectee());
    ASSERT_TRUE(station.Envoie("MAGNETO;RECAP_CAISSE;Quai;43529;43530;5;"));
    // Days 43529 and 43530 are 5 and 6 March 2019. The report has neither a total length nor an
    // end marker, so exactly the expected number of bytes is read before the next request is sent.
    const std::string caisse = "##!!##05-03-2019-14-05ticket A##!!##06-03-2019-09-00ticket B";
    EXPECT_EQ(station.Lit(caisse.size(), 20000), caisse);
    ASSERT_TRUE(station.Envoie("MAGNETO;RECAP_AXC;Quai;43529;43531;"));
    const std::string clavier = "##!!##05-03-2019-14-051;2;";
    EXPECT_EQ(station.Lit(clavier.size(), 20000), clavier);
}

TEST_F(Magneto, TheCameraListHoldsTheCamerasTheUserMaySee) {
    // Camera 6 stands between the two bob may view, so the test shows that it is taken out and
    // that the others keep the order of the file. The list is whole records of FicheCamera::Taille
    // bytes end to end, with the camera number at byte 4 of each.
    for (int32_t numero : {4, 6, 5}) inst.fiches.Ajoute<FicheCamera>().NumeroCamera(numero);
    inst.EcritFiches();
    // The station sends a full Windows path, but the list is recognised by its file name. The same
    // request for the user file is refused below.
    auto [r, recu] = Demande("MAGNETO;CAM_HEB;C:\\QOR\\DONNEES\\cameras_v1.dat;bob;pw;");
    ASSERT_EQ(r, 1);
    ASSERT_EQ(recu.size(), 2 * FicheCamera::Taille);
    EXPECT_EQ(recu.substr(4, 4), Entier32(4));
    EXPECT_EQ(recu.substr(FicheCamera::Taille + 4, 4), Entier32(5));
    for (const char* requete : {"MAGNETO;CAM_HEB;utilisateurs_v1.dat;bob;pw;", "MAGNETO;CAM_HEB;cameras_v1.dat;bob;faux;",
                                "MAGNETO;CAM_HEB;cameras_v1.dat;alice;pw;"}) {
        std::tie(r, recu) = Demande(requete);
        EXPECT_EQ(r, 0) << requete;
        EXPECT_EQ(recu, "") << requete;
    }
}

namespace {

// A picture of 24 bytes: start marker, 20 equal bytes, end marker. Callers pass 1 to 250, so the
// filling is never 0xFF and cannot be taken for a marker.
std::string Jpeg(int numero) { return std::string("\xFF\xD8", 2) + std::string(20, static_cast<char>(numero)) + "\xFF\xD9"; }

} // namespace

TEST(MinuteReduite, KeepsTheKeyPicturesOrOneJpegInN) {
    std::string jpegs;
    for (int i = 0; i < 300; ++i) jpegs += Jpeg(i % 250 + 1);
    std::string attendu;
    for (int i = 0; i < 300; i += 5) attendu += Jpeg(i % 250 + 1);
    // One picture in 5 of 300 leaves 60. The header must carry the new count, while the duration
    // stays at 60,000 because the pictures kept still span the whole minute.
    EXPECT_EQ(ReduitMinute(Minute(300, 60000, jpegs), 1, 5), Minute(60, 60000, attendu));

    // MPEG-4: the sequence header with its intra picture, then an intra
    // picture alone twice, each ended by a predicted picture (dropped).
    const std::string b0("\x00\x00\x01\xB0\x01", 5), intra("\x00\x00\x01\xB6\x10", 5), p("\x00\x00\x01\xB6\x50", 5);
    // More than 1,000 bytes, so that the start code following it is far enough from the beginning
    // of the piece to end it.
    const std::string corps(1200, 'i');
    const std::string m4v = b0 + corps + intra + corps + p + corps + intra + corps + p + corps;
    // A piece ends two bytes into the next start code, hence the two zero bytes taken from intra
    // and from p. The first piece stops at the intra picture, which then opens the second, so
    // those two bytes are sent twice.
    const std::string partie1 = b0 + corps + intra.substr(0, 2), partie2 = intra + corps + p.substr(0, 2);
    // The new picture count is the number of pieces, 3. The last argument, 2, does not thin them
    // out: it applies to JPEG minutes, while here every key picture is kept.
    EXPECT_EQ(ReduitMinute(Minute(5, 60000, m4v), 0, 2), Minute(3, 60000, partie1 + partie2 + partie2));

    // H.264: from each sequence parameter set to the next start code past
    // its first 1,000 bytes.
    const std::string sps("\x00\x00\x01\x67\x42", 5), idr("\x00\x00\x01\x65\x88", 5), pb("\x00\x00\x01\x41\x9A", 5);
    const std::string h264 = sps + corps + idr + corps + pb + corps + sps + corps + idr + corps;
    EXPECT_EQ(ReduitMinute(Minute(4, 60000, h264), 2, 2),
              Minute(2, 60000, sps + corps + idr.substr(0, 2) + sps + corps + idr.substr(0, 2)));

    // A minute that announces no pictures and a text shorter than the 8 bytes of header both give
    // an empty result, which a caller has to tell from a reduced minute.
    EXPECT_EQ(ReduitMinute(Minute(0, 60000, jpegs), 1, 5), "");
    EXPECT_EQ(ReduitMinute("abc", 1, 5), "");
}

TEST_F(Magneto, ABlockOfAReducedMinuteAndItsFollowingBlocks) {
    std::string jpegs;
    for (int i = 0; i < 300; ++i) jpegs += Jpeg(i % 250 + 1);
    Ecrit("quai/05-03-2019/14/05-03-2019-14-05.mjp", Minute(300, 60000, jpegs));
    // 60 pictures of 24 bytes and the header make 1,448 bytes. Sizes and offsets in the answers
    // refer to this reduced minute and not to the file on disk.
    const std::string reduite = ReduitMinute(Minute(300, 60000, jpegs), 1, 5);
    StationMemoire station;
    SessionClient s;
    ASSERT_EQ(Requete(s, "MAGNETO;OCX_BLOC;05-03-2019\\14\\05-03-2019-14-05;1;0;5;bob;pw;", station), 1);
    ExecuteRequeteMagneto(s, station);
    // The assertion stops the test before the calls to substr, which throw when their start lies
    // beyond the end of the string.
    ASSERT_GT(station.recu.size(), 21u);
    EXPECT_EQ(station.recu.substr(5, 4), Entier32(1000)) << "60,000 ms over 60 pictures";
    EXPECT_EQ(station.recu.substr(13, 4), Entier32(static_cast<uint32_t>(reduite.size())));
    EXPECT_EQ(station.recu.substr(21), reduite + "##HORSLIMITE##");
    station.recu.clear();
    ASSERT_EQ(Requete(s, "MAGNETO;OCX_SUITE;05-03-2019\\14\\05-03-2019-14-05;1;100;5;bob;pw;", station), 1);
    ExecuteRequeteMagneto(s, station);
    // The offset 100 is counted in the reduced minute. The second request must therefore repeat
    // the same reduction, 5, for its bytes to continue the first block.
    EXPECT_EQ(station.recu.substr(21), reduite.substr(100) + "##HORSLIMITE##");
}

// A failure inside a step of a block query is journalled with the step's
// number and costs that step only: a reduction that fails sends the minute
// itself, a failed send or query sends nothing, and the station's next
// query is served.
TEST_F(Magneto, AFailedStepOfAQueryIsJournalledWithItsNumberAndCostsThatStepOnly) {
    std::string jpegs;
    for (int i = 0; i < 300; ++i) jpegs += Jpeg(i % 250 + 1);
    const std::string quai = Minute(300, 60000, jpegs), porte = Minute(2, 60000, std::string(3000, 'h'));
    Ecrit("quai/05-03-2019/14/05-03-2019-14-05.mjp", quai);
    Ecrit("porte/05-03-2019/14/05-03-2019-14-05.264", porte);
    aideclients::PannesEtapes pannes;
    // The whole minute as one block from its start, then the end marker.
    const auto blocEntier = [](char codec, const std::string& minute, uint32_t msParImage) {
        return std::string(1, codec) + Entier32(0) + Entier32(msParImage) + Entier32(0) +
               Entier32(static_cast<uint32_t>(minute.size())) + Entier32(60000) + minute + "##HORSLIMITE##";
    };
    const std::string bloc = "MAGNETO;OCX_BLOC;05-03-2019\\14\\05-03-2019-14-05;";
    struct Cas {
        int32_t etape;
        std::string requete;
        std::string recu; // what the failing run sends
    } cas[] = {
        {6, bloc + "1;0;5;bob;pw;", blocEntier('\x01', quai, 200)},  // reducing a JPEG minute
        {5, bloc + "2;0;5;bob;pw;", blocEntier('\x02', porte, 30000)}, // reducing an H.264 minute
        {7, bloc + "1;0;0;bob;pw;", ""},                              // sending the block
        {8, bloc + "1;0;0;bob;pw;", ""},                              // the rest of the query
        {9, "MAGNETO;FIC_INFO;05-03-2019\\14\\absent.mjp;", ""},   // the zeros of a missing file
    };
    for (const Cas& c : cas) {
        StationMemoire station;
        SessionClient s;
        std::string journal;
        const auto journalise = [&](const char* titre) { journal += std::string(titre) + "\n"; };
        ASSERT_EQ(Requete(s, c.requete, station), 1) << c.requete;
        // The failure is armed after the dispatcher has accepted the request, so it strikes the
        // query alone.
        pannes.Panne(c.etape);
        ExecuteRequeteMagneto(s, station, journalise);
        EXPECT_EQ(journal, "OCX Erreur " + std::to_string(c.etape) + "\n") << c.requete;
        EXPECT_EQ(station.recu, c.recu) << c.requete;
        // The station asks again: served, nothing more journalled.
        station.recu.clear();
        // The query stays in the session, so it can be run again without a new request. The
        // failure was used up by the first run; this one must send something, and something other
        // than before: the reduced minute, the missing block or the 12 zeros.
        ExecuteRequeteMagneto(s, station, journalise);
        EXPECT_EQ(journal, "OCX Erreur " + std::to_string(c.etape) + "\n") << c.requete;
        EXPECT_FALSE(station.recu.empty()) << c.requete;
        EXPECT_NE(station.recu, c.recu) << c.requete;
    }
}

TEST_F(Magneto, StatisticsAnswerFromTheMarkersAndSideFilesOfTheTree) {
    const std::string q = video.Path() + "/quai";
    const std::string h14 = "quai/05-03-2019/14/05-03-2019-14-", h15 = "quai/05-03-2019/15/05-03-2019-15-";
    Ecrit(h14 + "05.mjp", "m");
    Ecrit(h14 + "05.mvt", Entier32(1234));
    Ecrit(h14 + "05.plq", "x");
    Ecrit(h14 + "06.mjp", "m");
    Ecrit(h14 + "06.plq", "x");
    Ecrit(h14 + "07.cdp", Entier32(7));
    Ecrit(h15 + "00.mjp", "m");
    Ecrit("quai/05-03-2019/16/05-03-2019-16-00.264", "m");
    const std::string h10 = "quai/05-03-2019/10/05-03-2019-10-";
    // A plate line is a date and time, a tab, then the plate; the third line has no tab and must
    // be skipped. In the .rcf file below, the first field is milliseconds into the minute, so
    // 004000 is reported as second 04 and 012000 as second 12.
    Ecrit(h10 + "12.plq", "05/03/2019 10:12:03\tZZ999ZZ\r\n05/03/2019 10:12:07\tAB123CD\r\nsans tabulation\r\n");
    Ecrit(h10 + "13.rcf", "004000;1;Jean Dupont;\r\n012000;2;Marie;\r\nmauvais\r\n");
    // One digit per hour. Hour 10 has side files only and still gives 2, hour 14 has motion and
    // gives 2, hour 15 has a plain recording and gives 1.
    const std::string jour = "000000000020002100000000"; // hour 16 holds H.264 minutes only
    // AL_MINUTE gives 0 for nothing, 1 for a recording and 2 for motion. A plate without motion
    // gives 4 when the option is set and 2 when it is not. AL_60MINUTE puts the same digits side
    // by side, so minutes 5 and 6 make "00000220". PLQ_MINUTE adds 1 to the second to keep 0 for
    // "not found", whereas FACE_MINUTE answers just 1 or 0 and ignores case. In the journal, 14:05
    // has both motion and a plate but gets the motion line only.
    const std::pair<std::string, std::string> cas[] = {
        {"AL_HEURE;" + q + ";05/03/2019;14;1;", "2"},
        {"AL_HEURE;" + q + ";05/03/2019;15;1;", "1"},
        {"AL_HEURE;" + q + ";05/03/2019;16;1;", "0"}, // minutes of another codec
        {"AL_HEURE;" + q + ";05/03/2019;16;2;", "1"},
        {"AL_HEURE;" + q + ";05/03/2019;17;1;", "0"},
        {"AL_MINUTE;" + q + ";05/03/2019;14;5;1;1;", "2"}, // motion first, whatever the option
        {"AL_MINUTE;" + q + ";05/03/2019;14;6;1;1;", "4"},
        {"AL_MINUTE;" + q + ";05/03/2019;14;6;1;0;", "2"},
        {"AL_MINUTE;" + q + ";05/03/2019;15;0;1;0;", "1"},
        {"AL_MINUTE;" + q + ";05/03/2019;15;1;1;0;", "0"},
        {"DENS_MINUTE;" + q + ";05/03/2019;14;5;", "1234"},
        {"DENS_MINUTE;" + q + ";05/03/2019;14;6;", "0"},
        {"CDP_MINUTE;" + q + ";05/03/2019;14;7;", "7"},
        {"AL_24HEURE;" + q + ";05/03/2019;1;", jour},
        {"AL_24HEURE;" + q + ";06/03/2019;1;", std::string(24, '0')},
        {"AL_60MINUTE;" + q + ";05/03/2019;14;1;0;", "00000220" + std::string(52, '0')},
        // Another folder, a date that is no day, an hour out of the day.
        {"AL_HEURE;" + video.Path() + ";05/03/2019;14;1;", "0"},
        {"AL_HEURE;" + q + "/..;05/03/2019;14;1;", "0"},
        {"AL_HEURE;" + q + ";32/03/2019;14;1;", "0"},
        {"AL_24HEURE;" + q + ";05/03/../../;1;", std::string(24, '0')},
        {"DENS_MINUTE;" + q + ";05/03/2019;14;60;", "0"},
        {"AL_JOURNEE;" + q + ";05/03/2019;1;Quai;",
         "Le 05/03/2019 \xE0 10H12 : Quai->Plaque d\xE9tect\xE9" "e\r\nLe 05/03/2019 \xE0 10H13 : Quai->Personne d\xE9tect\xE9" "e\r\n"
         "Le 05/03/2019 \xE0 14H05 : Quai->Mouvement d\xE9tect\xE9\r\nLe 05/03/2019 \xE0 14H06 : Quai->Plaque d\xE9tect\xE9" "e\r\n"},
        {"AL_JOURNEE;" + q + ";06/03/2019;1;Quai;", ""},
        {"PLQ_MINUTE;" + q + ";05/03/2019;10;12;AB123CD;", "8"}, // second 7, plus 1
        {"PLQ_MINUTE;" + q + ";05/03/2019;10;12;;", "4"},        // an empty search matches the first
        {"PLQ_MINUTE;" + q + ";05/03/2019;10;12;XY000XY;", "0"},
        {"PLQ_MINUTE;" + q + ";05/03/2019;10;13;AB123CD;", "0"},
        {"FACE_MINUTE;" + q + ";05/03/2019;10;13;marie;", "1"},
        {"FACE_MINUTE;" + q + ";05/03/2019;10;13;paul;", "0"},
        {"FACE_MINUTE;" + q + ";32/03/2019;10;13;marie;", "0"},
        {"PLQ_JOURNEE;" + q + ";05/03/2019;Quai;AB123CD;", "Le 05/03/2019 \xE0 10H12:07 : Quai->AB123CD\r\n"},
        {"FACE_JOURNEE;" + q + ";05/03/2019;Quai;;",
         "Le 05/03/2019 \xE0 10H13:04 : Quai->Jean Dupont\r\nLe 05/03/2019 \xE0 10H13:12 : Quai->Marie\r\n"},
        {"FACE_JOURNEE;" + video.Path() + ";05/03/2019;Quai;;", ""},
    };
    // A foreign folder or an impossible date is answered with 1 and the same zeros or empty text
    // as a day without recordings. Accents are compared as single bytes; the expected literals are
    // split after \xE9 because the "e" behind it would be read as another hexadecimal digit.
    for (const auto& [requete, reponse] : cas) {
        auto [r, recu] = Demande("MAGNETO;" + requete);
        EXPECT_EQ(r, 1) << requete;
        EXPECT_EQ(recu, reponse) << requete;
    }
}

// Day 0 is 30 December 1899. From 1 January 1900, day 2, the 31 days of January and 28 of February
// lead to 61 on 1 March, as 1900 is no leap year. The report requests give their days in this
// count.
TEST(RequeteMagneto, DayNumbersCountFromTheLastDaysOf1899) {
    const std::tuple<int32_t, int32_t, int32_t, int32_t> jours[] = {
        {1899, 12, 30, 0}, {1900, 1, 1, 2}, {1900, 3, 1, 61}, {2019, 3, 5, 43529}, {2024, 2, 29, 45351},
    };
    for (const auto& [a, m, j, n] : jours) EXPECT_EQ(JourDepuis1899(a, m, j), n) << j << "/" << m << "/" << a;
}

TEST_F(Magneto, TillAndKeypadReportsGatherTheSideFilesOfTheDays) {
    PlaceCaissesEtCotes();
    // Each side file adds "##!!##", its name without the extension and its text. Both end days are
    // included, and a range given backwards is empty. The register's type chooses the files: .cai
    // for 5 and .str for 6. The range up to 2,000,000,000 must still answer with the one keypad
    // file present. Unknown registers and cameras send nothing, though the dispatcher returns 1.
    const std::pair<const char*, std::string> cas[] = {
        {"RECAP_CAISSE;Quai;43529;43530;5;", "##!!##05-03-2019-14-05ticket A##!!##06-03-2019-09-00ticket B"},
        {"RECAP_CAISSE;Quai;43530;43529;5;", ""},
        {"RECAP_CAISSE;Quai;43529;43529;6;", "##!!##05-03-2019-14-05S"}, // a Strator register
        {"RECAP_CAISSE;Quai;43531;43531;5;", "##!!##07-03-2019-10-00" + std::string(5000, 'x')},
        {"RECAP_AXC;Quai;0;2000000000;", "##!!##05-03-2019-14-051;2;"},
        {"RECAP_CAISSE;Quai;43529;43530;9;", ""},    // no such register
        {"RECAP_CAISSE;Eteinte;43529;43530;5;", ""}, // a camera that is off
        {"RECAP_AXC;Absente;43529;43530;", ""},
        {"RECAP_CAISSE;Quai;43000;43002;5;", ""},    // days without side files
    };
    for (const auto& [requete, reponse] : cas) {
        auto [r, recu] = Demande(std::string("MAGNETO;") + requete);
        EXPECT_EQ(r, 1) << requete;
        EXPECT_EQ(recu, reponse) << requete;
    }
}
