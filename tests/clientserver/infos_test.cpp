// The information requests: the camera count, whether a minute can be
// played or a camera steered, and the list of cameras an account may watch.
#include "AideClients.h"
#include "U_ArborescenceEnregistrement.h"
#include "U_OrdresCamera.h"

using aideclients::SessionsClients;
using aideclients::StationMemoire;

namespace {

// Three cameras: one stream only; a main stream with a viewing stream; a
// main stream with an extra H.264 stream. Bob may play the first and the
// third and steer the first.
class Infos : public SessionsClients {
protected:
    void SetUp() override {
        SessionsClients::SetUp();
        AjouteFlux("cam1", 1, 1, 1).PtzActif = 1;
        AjouteFlux("cam2", 2, 1, 0, true);
        AjouteFlux("cam2", 2, 2, 1, true);
        AjouteFlux("cam3", 3, 1, 2, false, true);
        AjouteFlux("cam3", 3, 3, 2, false, true);
        for (int i = 0; i < NbCameras.load(); ++i)
            plat::FormatInto(TableCameras[i]->DossierCamera, "%scam%d", inst.Programme().c_str(), i);
        auto& bob = testsupport::AjouteUtilisateur(inst.fiches, "bob", "pw");
        Droits(bob, 0, 1, 1, 1, 1);
        Droits(bob, 1, 3, 1, 1, 0);
    }

    static void Droits(FicheUtilisateur& u, int entree, int32_t camera, uint8_t visu, uint8_t magneto, uint8_t ptz) {
        u.DroitsCameras(entree).NumeroCamera(camera);
        u.DroitsCameras(entree).DroitVisu(visu);
        u.DroitsCameras(entree).DroitMagneto(magneto);
        u.DroitsCameras(entree).DroitPtz(ptz);
    }

    // Whether the request was served, and what was sent.
    std::pair<bool, std::string> Demande(const std::string& requete, const char* adresse = "127.0.0.1") {
        SessionClient s;
        StationMemoire station;
        const bool servie = TraiteRequetePonctuelle(s, station, requete.c_str(), adresse);
        return {servie, station.recu};
    }
};

TEST_F(Infos, TheCameraCountIsTheNumberOfMainStreams) {
    EXPECT_EQ(Demande("NB_CAMS;"), std::make_pair(true, std::string("3")));
    EXPECT_EQ(horloge.SleptMs(), 500);
}

TEST_F(Infos, AMinuteCanBePlayedWhenItsFileHoldsMoreThan5000Bytes) {
    inst.EcritFiches();
    // Bob's second camera with the playback right is the third camera.
    const DateMinuteEnreg minute = {2019, 3, 5, 14, 5};
    char chemin[TailleCheminMinute];
    CheminMinute(chemin, sizeof chemin, TableCameras[3]->DossierCamera, minute, "264");
    char heure[TailleCheminMinute];
    DossierHeure(heure, sizeof heure, TableCameras[3]->DossierCamera, minute);
    plat::MakeTree(heure);
    const std::string requete = "CANPLAY?;2;bob;pw;05/03/2019;14:05;";
    const std::pair<size_t, std::string> tailles[] = {{5000, std::string(1, '\0')}, {5001, std::string(1, '\1')}};
    for (const auto& [taille, reponse] : tailles) {
        ASSERT_TRUE(plat::ReplaceFileAtomically(chemin, std::string(taille, 'x')));
        EXPECT_EQ(Demande(requete), std::make_pair(true, reponse)) << taille;
    }
    const std::pair<const char*, std::pair<bool, std::string>> cas[] = {
        {"CANPLAY?;2;bob;pw;05/03/2019;14:06;", {true, std::string(1, '\0')}},
        {"CANPLAY?;1;bob;pw;05/03/2019;14:05;", {true, std::string(1, '\0')}},
        {"CANPLAY?;2;bob;pw;../../2019;14:05;", {true, std::string(1, '\0')}},
        {"CANPLAY?;3;bob;pw;05/03/2019;14:05;", {false, ""}},
        {"CANPLAY?;2;bob;faux;05/03/2019;14:05;", {false, ""}},
        {"CANPLAY?;2;bob;pw;05/03/2019;14:05", {false, ""}},
    };
    for (const auto& [r, attendu] : cas) EXPECT_EQ(Demande(r), attendu) << r;
}

TEST_F(Infos, PtzIsAnsweredForTheCamerasTheUserMaySteer) {
    inst.EcritFiches();
    const std::pair<const char*, std::pair<bool, std::string>> cas[] = {
        {"CANPTZ?;1;bob;pw;", {true, std::string(1, '\1')}},
        {"CANPTZ?;2;bob;pw;", {false, ""}},
        {"CANPTZ?;1;bob;faux;", {false, ""}},
        {"CANPTZ?;1;bob;", {false, ""}},
    };
    for (const auto& [r, attendu] : cas) EXPECT_EQ(Demande(r), attendu) << r;
}

TEST_F(Infos, TheCameraListHoldsWhatAWebAccountMayWatch) {
    auto& alice = testsupport::AjouteUtilisateur(inst.fiches, "alice", "pw");
    alice.CompteWebActif(1);
    auto& carol = testsupport::AjouteUtilisateur(inst.fiches, "carol", "pw");
    for (FicheUtilisateur* u : {&alice, &carol}) {
        Droits(*u, 0, 1, 1, 0, 0);
        Droits(*u, 1, 9, 1, 0, 0);
        Droits(*u, 2, 4, 1, 0, 0);
        Droits(*u, 3, 2, 0, 1, 1);
    }
    testsupport::AjouteCamera(inst.fiches, 1, "cam1");
    testsupport::AjouteCamera(inst.fiches, 2, "cam2");
    testsupport::AjouteCamera(inst.fiches, 9, "pas chargée");
    testsupport::AjouteCamera(inst.fiches, 4, "inactive", false);
    inst.EcritFiches();
    // A camera whose extra stream is recorded without its flag is listed
    // once per stream that takes its orders.
    AjouteFlux("cam4", 4, 1, 2);
    AjouteFlux("cam4", 4, 3, 2);
    const std::pair<const char*, std::pair<bool, std::string>> cas[] = {
        {"OCX_I;alice;pw;", {true, "cam1;pas chargée;"}},
        {"OCX_I;carol;pw;", {true, ""}},
        {"OCX_I;alice;faux;", {true, ""}},
        {"OCX_I;_____ALL_USERS_____;;", {true, "cam1;cam2;cam3;cam4;cam4;"}},
        {"OCX_I;alice;", {false, ""}},
    };
    for (const auto& [r, attendu] : cas) EXPECT_EQ(Demande(r), attendu) << r;
    EXPECT_EQ(Demande("OCX_I;_____ALL_USERS_____;;", "127.0.0.9"), std::make_pair(true, std::string()))
        << "the name lists nothing from another host";
}

} // namespace
