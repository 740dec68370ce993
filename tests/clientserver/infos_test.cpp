// The information requests: the camera count, whether a minute can be
// played or a camera steered, and the list of cameras an account may watch.
#include "AideClients.h"
#include "U_ArborescenceEnregistrement.h"
#include "U_OrdresCamera.h"
#include "U_TexteCaisse.h"

using aideclients::SessionsClients;
using aideclients::StationMemoire;

namespace {

// Three cameras: one stream only; a main stream with a viewing stream; a
// main stream with an extra H.264 stream. Bob may play the first and the
// third and steer the first.
class Infos : public SessionsClients {
protected:
    // Streams land in TableCameras in the order they are added: cam1 at 0, cam2 at 1 and 2, cam3
    // at 3 and 4, and the tests rely on those indexes. The account records are not written here:
    // each test that needs them calls EcritFiches once its own additions are made.
    void SetUp() override {
        SessionsClients::SetUp();
        AjouteFlux("cam1", 1, 1, 1).PtzActif = 1;
        AjouteFlux("cam2", 2, 1, 0, true);
        AjouteFlux("cam2", 2, 2, 1, true);
        AjouteFlux("cam3", 3, 1, 2, false, true);
        AjouteFlux("cam3", 3, 3, 2, false, true);
        // Each stream, not each camera, gets a folder of its own, so a minute file placed for one
        // index cannot answer for another.
        for (int i = 0; i < NbCameras.load(); ++i)
            plat::FormatInto(TableCameras[i]->DossierCamera, "%scam%d", inst.Programme().c_str(), i);
        auto& bob = testsupport::AjouteUtilisateur(inst.fiches, "bob", "pw");
        Droits(bob, 0, 1, 1, 1, 1);
        Droits(bob, 1, 3, 1, 1, 0);
    }

    // Fills one entry of the account's rights table; entree is the position in that table, which
    // is independent of the camera number stored in it.
    static void Droits(FicheUtilisateur& u, int entree, int32_t camera, uint8_t visu, uint8_t magneto, uint8_t ptz) {
        u.DroitsCameras(entree).NumeroCamera(camera);
        u.DroitsCameras(entree).DroitVisu(visu);
        u.DroitsCameras(entree).DroitMagneto(magneto);
        u.DroitsCameras(entree).DroitPtz(ptz);
    }

    // Whether the request was served, and what was sent.
    std::pair<bool, std::string> Demande(const std::string& requete, const char* adresse = "127.0.0.1") {
        // A new session and station for each request, so that recu holds the answer to this one
        // alone.
        SessionClient s;
        StationMemoire station;
        const bool servie = TraiteRequetePonctuelle(s, station, requete.c_str(), adresse);
        return {servie, station.recu};
    }
};

TEST_F(Infos, TheCameraCountIsTheNumberOfMainStreams) {
    // Five streams are loaded, but those with role 2 or 3 are not counted, which leaves one per
    // camera.
    EXPECT_EQ(Demande("NB_CAMS;"), std::make_pair(true, std::string("3")));
    // Serving this one request spends exactly 500 ms on the fixture's clock.
    EXPECT_EQ(horloge.SleptMs(), 500);
}

TEST_F(Infos, AMinuteCanBePlayedWhenItsFileHoldsMoreThan5000Bytes) {
    inst.EcritFiches();
    // Bob's second camera with the playback right is the third camera.
    const DateMinuteEnreg minute = {2019, 3, 5, 14, 5};
    char chemin[TailleCheminMinute];
    // The 2 in the request is a rank among Bob's cameras: his second entry names camera 3, whose
    // main stream is at index 3 because cam2 takes indexes 1 and 2.
    CheminMinute(chemin, sizeof chemin, TableCameras[3]->DossierCamera, minute, "264");
    char heure[TailleCheminMinute];
    DossierHeure(heure, sizeof heure, TableCameras[3]->DossierCamera, minute);
    // The hour folder must exist before the minute file is put into it.
    plat::MakeTree(heure);
    const std::string requete = "CANPLAY?;2;bob;pw;05/03/2019;14:05;";
    // The answer is a single raw byte, 0 or 1. The strings are built with a length because a plain
    // "\0" literal would convert to an empty string.
    const std::pair<size_t, std::string> tailles[] = {{5000, std::string(1, '\0')}, {5001, std::string(1, '\1')}};
    for (const auto& [taille, reponse] : tailles) {
        ASSERT_TRUE(plat::ReplaceFileAtomically(chemin, std::string(taille, 'x')));
        EXPECT_EQ(Demande(requete), std::make_pair(true, reponse)) << taille;
    }
    // The file now holds 5001 bytes, so each zero below comes from the request itself: another
    // minute, camera 1 that has no file, a date that is no date. A rank past Bob's two cameras, a
    // wrong password or a missing last semicolon leaves the request unserved, with no byte at all.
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
    // A refusal is silence here, not a zero byte. Rank 2 fails because Bob's entry for camera 3
    // lacks the steering right.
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
    // Both accounts get the same rights, so only the web flag set on alice can explain carol's
    // empty list.
    for (FicheUtilisateur* u : {&alice, &carol}) {
        Droits(*u, 0, 1, 1, 0, 0);
        Droits(*u, 1, 9, 1, 0, 0);
        Droits(*u, 2, 4, 1, 0, 0);
        // Playback and steering without the right to watch: cam2 must stay out of alice's list.
        Droits(*u, 3, 2, 0, 1, 1);
    }
    testsupport::AjouteCamera(inst.fiches, 1, "cam1");
    testsupport::AjouteCamera(inst.fiches, 2, "cam2");
    // No stream is loaded for camera 9, yet alice's list names it: an account's list follows the
    // camera records, whereas the all-users list follows the loaded streams.
    testsupport::AjouteCamera(inst.fiches, 9, "pas chargée");
    testsupport::AjouteCamera(inst.fiches, 4, "inactive", false);
    inst.EcritFiches();
    // A camera whose extra stream is recorded without its flag is listed
    // once per stream that takes its orders.
    AjouteFlux("cam4", 4, 1, 2);
    // cam3 has the same two roles but carries the flag on both streams, and is listed once; cam4
    // comes out twice.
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

// A mobile client on camera 1: each picture it receives makes the camera
// publish the next one; it goes away after its fourth picture.
class StationMobile final : public ConnexionClient {
public:
    // The first picture is published before the session starts; the later ones come from inside
    // Envoie, so without this one nothing would set the exchange going.
    explicit StationMobile(TH_RecupVideo& f) : f_(f) { Publie(); }
    bool Envoie(const void* Donnees, size_t Longueur) override {
        images.emplace_back(static_cast<const char*>(Donnees), Longueur);
        instants.push_back(plat::NowMs());
        int pris = 0;
        for (const auto& libre : f_.SlotClientLibre) pris += libre.load() ? 0 : 1;
        // Sticky: a single picture received while the number of taken slots is not exactly one
        // leaves it false for good.
        slotTenu = slotTenu && pris == 1;
        Publie();
        // Returning false on the fourth picture is how the station leaves, which ends the push.
        return images.size() < 4;
    }
    std::vector<std::string> images;
    std::vector<int64_t> instants;
    bool slotTenu = true;

private:
    void Publie() {
        const std::string image = "\xFF\xD8image" + std::to_string(++n_) + "\xFF\xD9";
        std::memcpy(f_.BufferImage, image.data(), image.size());
        f_.LgImage = static_cast<int32_t>(image.size());
        // The counter moves last, once the bytes and the length are in place, so that a new count
        // stands for a complete picture.
        ++f_.CompteurImage;
    }
    TH_RecupVideo& f_;
    int n_ = 0;
};

class AppleLive : public Infos {
protected:
    void SetUp() override {
        Infos::SetUp();
        inst.EcritFiches();
    }
    void Pousse(const std::string& requete, StationMobile& station) {
        SessionClient s;
        // Refused requests also count as served here, so the tests tell them apart by the pictures
        // received, not by this result.
        EXPECT_TRUE(TraiteRequetePonctuelle(s, station, requete.c_str(), "127.0.0.1")) << requete;
        EXPECT_EQ(SlotsPris(*TableCameras[0]), 0) << requete << ": the slot is given back";
    }
};

TEST_F(AppleLive, PicturesGoOutAtThePaceAsked) {
    // The last field is a rate in pictures a second: 4 gives 1000 / 4 = 250 ms. Left out or zero,
    // it falls back to one picture a second.
    const std::pair<const char*, int64_t> cas[] = {
        {"APPLELIVE;1;bob;pw;4;", 250}, {"APPLELIVE;1;bob;pw;", 1000}, {"APPLELIVE;1;bob;pw;0;", 1000}};
    for (const auto& [requete, pas] : cas) {
        StationMobile station(*TableCameras[0]);
        Pousse(requete, station);
        ASSERT_EQ(station.images.size(), 4u) << requete;
        for (size_t k = 0; k < 4; ++k) EXPECT_EQ(station.images[k], "\xFF\xD8image" + std::to_string(k + 1) + "\xFF\xD9");
        // Starts at 1 since the first picture has no predecessor; four pictures give three
        // intervals, each compared exactly.
        for (size_t k = 1; k < 4; ++k) EXPECT_EQ(station.instants[k] - station.instants[k - 1], pas) << requete;
        EXPECT_TRUE(station.slotTenu) << requete;
    }
}

TEST_F(AppleLive, ACameraInFaultSendsTheFaultPicture) {
    // The literal is split because a hex escape takes every hex digit that follows: joined,
    // "\xD8defa" would be read as one escape.
    const std::string defaut = "\xFF\xD8" "defaut\xFF\xD9";
    // The file starts with other bytes, and the expected pictures do not contain them: what is
    // sent begins at the FF D8 marker.
    ASSERT_TRUE(plat::ReplaceFileAtomically(std::string(DossierWeb) + "/defaut.jpg", "en-tete" + defaut));
    TableCameras[0]->CameraEnDefaut = 1;
    StationMobile station(*TableCameras[0]);
    Pousse("APPLELIVE;1;bob;pw;2;", station);
    // The station keeps publishing live pictures throughout, and none of them may replace the
    // fault picture.
    EXPECT_EQ(station.images, std::vector<std::string>(4, defaut));
}

TEST_F(AppleLive, NothingIsSentToWhoMayNotWatch) {
    for (const char* requete : {"APPLELIVE;1;bob;faux;", "APPLELIVE;2;bob;pw;", "APPLELIVE;1"}) {
        StationMobile station(*TableCameras[0]);
        Pousse(requete, station);
        EXPECT_TRUE(station.images.empty()) << requete;
    }
}

} // namespace

namespace {

// A viewer control's session on which a register's ticket changes once,
// during its second wait; it leaves after its sixth.
struct SessionTicket final : SessionClient {
    // Counts the waits without calling the base class. The tickets change during wait 2 and the
    // session leaves at wait 6, so four more waits follow the change and would show a ticket sent
    // twice.
    bool Patiente(int64_t) override {
        if (++attentes == 2)
            for (int32_t numero : {3, 5}) {
                FicheTexteCaisse& t = *SlotCaisse(numero);
                // The tab here and the 0x04 byte in the lines below are control characters on
                // purpose: the expected texts have a space in their place.
                plat::CopyText(t.TitreTicket, "Caisse\t3");
                plat::CopyText(t.UtilisateurTicket, "Ana");
                plat::CopyText(t.LibelleTicket, "Vente");
                plat::CopyText(t.LignesTicket, "1 CAFE\x04");
                plat::CopyText(t.TitreTicketOmc, "OMC");
                plat::CopyText(t.LignesTicketOmc, "L1\tL2");
                plat::CopyText(t.PiedTicketOmc, "Fin");
                // Raised after all the texts are filled in; this flag is what announces the
                // change.
                t.NouveauTicket = 1;
            }
        return attentes < 6;
    }
    int attentes = 0;
};

class Tickets : public Infos {
protected:
    void SetUp() override {
        Infos::SetUp();
        // The ticket table is global, so it is zeroed before and after each test to keep one
        // test's tickets from another.
        std::memset(TexteCaisse, 0, sizeof TexteCaisse);
        TableCameras[0]->NbCaissesCamera = 1;
        testsupport::AjouteCamera(inst.fiches, 1, "cam1");
    }
    void TearDown() override {
        std::memset(TexteCaisse, 0, sizeof TexteCaisse);
        Infos::TearDown();
    }
    void Registre(int32_t numero, int32_t type) {
        auto& c = inst.fiches.Ajoute<FicheCaisse>();
        c.NumeroCaisse(numero);
        c.TypeCaisse(type);
        c.NbCamerasCaisse(2);
        // Camera 1 goes into the second of the two entries, so finding the register means looking
        // past the first.
        c.CamerasCaisse(1, 1);
    }
    // Whether the request was served, the texts sent, the waits it made.
    std::tuple<bool, std::string, int> Pousse(const char* requete) {
        SessionTicket s;
        StationMemoire station;
        const bool servie = TraiteRequetePonctuelle(s, station, requete, "127.0.0.1");
        return {servie, station.recu, s.attentes};
    }
};

TEST_F(Tickets, TheLastRegisterListingTheCameraGivesItsTicketOnceEachChange) {
    Registre(3, 0);
    Registre(5, 1);
    inst.EcritFiches();
    // Register 5, of type 1, wins over register 3 and sends its three OMC texts, separated by
    // blank lines. The six waits show that the push went on after the ticket without repeating it.
    EXPECT_EQ(Pousse("OCX_TICKET;1;"), std::make_tuple(true, std::string("OMC\r\n\r\nL1 L2\r\n\r\nFin"), 6));
    EXPECT_EQ(SlotCaisse(3)->NouveauTicket, 1) << "the other register's change is left to its readers";
}

TEST_F(Tickets, TillTicketsCarryTheirFourTexts) {
    Registre(3, 2);
    inst.EcritFiches();
    EXPECT_EQ(Pousse("OCX_TICKET;1;"),
              std::make_tuple(true, std::string("Caisse 3\r\n\r\nAna\r\n\r\nVente\r\n\r\n1 CAFE "), 6));
}

TEST_F(Tickets, ARegisterOfAnotherKindEndsThePushAtItsFirstChange) {
    Registre(3, 7);
    inst.EcritFiches();
    // Two waits and no text: the session stops as soon as the flag is seen, instead of lasting
    // until the sixth wait.
    EXPECT_EQ(Pousse("OCX_TICKET;1;"), std::make_tuple(true, std::string(), 2));
}

TEST_F(Tickets, NoTicketWithoutARegisterOrItsRecords) {
    inst.EcritFiches();
    EXPECT_EQ(Pousse("OCX_TICKET;1;"), std::make_tuple(false, std::string(), 0)) << "no register lists it";
    Registre(17, 0);
    // The records are written again because register 17 was added after the first write.
    inst.EcritFiches();
    EXPECT_EQ(Pousse("OCX_TICKET;1;"), std::make_tuple(false, std::string(), 0)) << "a number without a slot";
    TableCameras[0]->NbCaissesCamera = 0;
    TableCameras[0]->CaisseOmc = -1;
    EXPECT_EQ(Pousse("OCX_TICKET;1;"), std::make_tuple(false, std::string(), 0)) << "a camera without a register";
    EXPECT_EQ(Pousse("OCX_TICKET;1"), std::make_tuple(false, std::string(), 0));
}

} // namespace
