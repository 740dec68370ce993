// The viewing stations' orders: which stream each keyword writes, which
// fields, and the requests that are not served; the output orders of the
// boxes and network modules.
#include "AideClients.h"
#include "U_EvenementsIO.h"
#include "U_OrdresCamera.h"
#include "U_Verrous.h"

#include <thread>

using aideclients::SessionsClients;
using aideclients::StationMemoire;

namespace {

// The order fields of a stream that are not 0, as "Field=value " text: a
// write into a field it should not touch shows up as well.
std::string ChampsOrdres(const TH_RecupVideo& f) {
    std::string t;
// The stringized field name gives the text its label, so an expected string must spell the field
// exactly. Each expansion is a complete statement ending in its own semicolon, which is why
// several can stand on one line with nothing between them.
#define KS_ORDRE(champ)                                                                                                \
    if (f.champ.load()) t += #champ "=" + std::to_string(f.champ.load()) + " ";
    // The order of these lines fixes the order of the text, and the expected strings must follow
    // it: a move reads "DemandeDeplacement=1 PtzX=10 ...", with the demand before its coordinates.
    // A new order field has to be added here, otherwise a stray write into it goes unnoticed.
    KS_ORDRE(DemandeSortieQor) KS_ORDRE(NumSortieQor) KS_ORDRE(EtatSortieQor);
    KS_ORDRE(DemandeSortieIsin) KS_ORDRE(NumSortieIsin) KS_ORDRE(EtatSortieIsin);
    KS_ORDRE(DemandeSortieParkit) KS_ORDRE(NumSortieParkit) KS_ORDRE(EtatSortieParkit);
    KS_ORDRE(DemandeSortieAxis) KS_ORDRE(NumSortieAxis) KS_ORDRE(EtatSortieAxis);
    KS_ORDRE(DemandeProjecteur) KS_ORDRE(EtatProjecteur) KS_ORDRE(RondesSuspendues);
    KS_ORDRE(DemandeCentrage) KS_ORDRE(DemandeDeplacement) KS_ORDRE(DemandeStopPtz);
    KS_ORDRE(PtzX) KS_ORDRE(PtzY) KS_ORDRE(PtzLargeur) KS_ORDRE(PtzHauteur);
    KS_ORDRE(DemandeZoomPlus) KS_ORDRE(DemandeZoomMoins) KS_ORDRE(DemandeZoomPlusContinu);
    KS_ORDRE(DemandeZoomMoinsContinu) KS_ORDRE(DemandeArretZoom);
    KS_ORDRE(DemandeMemoPreset) KS_ORDRE(DemandeAllerPreset) KS_ORDRE(NumeroPreset) KS_ORDRE(DureePreset);
    KS_ORDRE(DemandeReference) KS_ORDRE(EnregForce) KS_ORDRE(EnregForceMinute);
#undef KS_ORDRE
    return t;
}

// Three cameras: one stream only; a main stream with a viewing stream; a
// main stream with an extra H.264 stream.
class Ordres : public SessionsClients {
protected:
    // The five streams land in TableCameras in the order they are added: cam1 at 0, cam2 at 1 and
    // 2, cam3 at 3 and 4. The expected indexes in the tests rest on that order, so a stream added
    // in between would shift them.
    void SetUp() override {
        SessionsClients::SetUp();
        AjouteFlux("cam1", 1, 1, 1);
        AjouteFlux("cam2", 2, 1, 0, true);
        AjouteFlux("cam2", 2, 2, 1, true);
        AjouteFlux("cam3", 3, 1, 2, false, true);
        AjouteFlux("cam3", 3, 3, 2, false, true);
        ModeAffichage = 0;
    }
    // The display mode and the module port are globals that outlive a test. The port is put back
    // here because the module tests below point it at a socket of their own.
    void TearDown() override {
        ModeAffichage = 0;
        PortCommandeModulesNetio = PortModulesNetio;
        SessionsClients::TearDown();
    }

    // Calls the order handler directly, without going through the dispatcher. Each order gets a
    // new session and a new station, so nothing carries over between two orders except the global
    // tables. The result only says whether the request was served, not whether it wrote something.
    bool Ordre(const std::string& requete, const char* adresse = "127.0.0.1") {
        SessionClient s;
        StationMemoire station;
        const bool servie = TraiteRequetePonctuelle(s, station, requete.c_str(), adresse);
        EXPECT_EQ(station.recu, "") << requete << ": orders are not answered";
        return servie;
    }
};

TEST_F(Ordres, EachKeywordWritesItsFieldsIntoTheStreamItDesignates) {
    struct Cas {
        const char* requete;
        int flux;            // the stream written (0-based), -1: none
        const char* champs;  // what it holds afterwards
    };
    // For cam2, index 2 is the viewing stream and index 1 the main one; for cam3, 4 is the extra
    // H.264 stream and 3 the main one. CMD_IO;3 thus lands at 4, while OCX_Z;3, which counts main
    // streams, lands at 3.
    const Cas cas[] = {
        // By number, into the camera's command stream.
        {"CMD_QOR_IO;2;3;1;", 2, "DemandeSortieQor=1 NumSortieQor=3 EtatSortieQor=1 "},
        {"CMD_ISIN_IO;3;2;5;", 4, "DemandeSortieIsin=1 NumSortieIsin=2 EtatSortieIsin=5 "},
        {"CMD_PARKIT_IO;1;4;1;", 0, "DemandeSortieParkit=1 NumSortieParkit=4 EtatSortieParkit=1 "},
        {"CMD_IO;3;1;1;", 4, "DemandeSortieAxis=1 NumSortieAxis=1 EtatSortieAxis=1 "},
        // The floodlight goes to the main stream.
        {"CMD_PROJO;2;7;1;", 1, "DemandeProjecteur=1 EtatProjecteur=1 "},
        // By name, into the command stream.
        {"RND;cam1;0;", 0, "RondesSuspendues=1 "},
        {"RND;cam1;3;", -1, ""},
        {"MVT;cam2;X=10;Y=20;L=640;H=480;", 2, "DemandeDeplacement=1 PtzX=10 PtzY=20 PtzLargeur=640 PtzHauteur=480 "},
        {"PTZ;cam3;x:5;y:6;w:7;h:8;", 4, "DemandeCentrage=1 PtzX=5 PtzY=6 PtzLargeur=7 PtzHauteur=8 "},
        {"STP;cam1;", 0, "DemandeStopPtz=1 "},
        {"ZOO;cam1;P;", 0, "DemandeZoomPlus=1 "},
        {"ZOO;cam1;M;", 0, "DemandeZoomMoins=1 "},
        {"ZOO;cam2;plus;", 2, "DemandeZoomPlusContinu=1 "},
        {"ZOO;cam2;m;", 2, "DemandeZoomMoinsContinu=1 "},
        {"ZOO;cam3;s;", 4, "DemandeArretZoom=1 "},
        {"SPR;cam1;3;", 0, "DemandeMemoPreset=1 NumeroPreset=3 "},
        {"GPR;cam2;9;", 2, "DemandeAllerPreset=1 NumeroPreset=9 "},
        {"REF;cam3;", 4, "DemandeReference=1 "},
        {"ENR;cam1;OUI;", 0, "EnregForce=1 EnregForceMinute=1 "},
        {"ENR;cam1;oui;", -1, ""},
        // By ordinal of the main streams, into that main stream.
        {"OCX_Z;3;M;", 3, "DemandeZoomMoins=1 "},
        {"OCX_Z;1;Plus;", 0, "DemandeZoomPlus=1 "},
        {"OCX_P;1;7;S;", 0, "DemandeMemoPreset=1 NumeroPreset=7 "},
        {"OCX_P;2;4;G;", 1, "DemandeAllerPreset=1 NumeroPreset=4 "},
        {"OCX_M;2;11;12;", 1, "DemandeDeplacement=1 PtzX=11 PtzY=12 PtzLargeur=640 PtzHauteur=480 "},
        {"OCX_C;3;1;2;", 3, "DemandeCentrage=1 PtzX=1 PtzY=2 PtzLargeur=100 PtzHauteur=100 "},
        {"OCX_S;1;", 0, "DemandeStopPtz=1 "},
        {"OCX_E;2;1;", 1, "EnregForce=1 EnregForceMinute=1 "},
        {"OCX_E;2;0;", -1, ""},
    };
    // GoogleTest has already run SetUp once before the body and runs TearDown once after it.
    // Calling TearDown first and SetUp second in each round therefore keeps the pairs balanced.
    for (const Cas& c : cas) {
        // Every case starts from fresh streams.
        TearDown();
        SetUp();
        EXPECT_TRUE(Ordre(c.requete)) << c.requete;
        // With flux at -1 no index matches, so every stream must stay empty. That is the case of
        // "RND;cam1;3;" and "ENR;cam1;oui;", which are served all the same but change nothing.
        for (int i = 0; i < NbCameras.load(); ++i)
            EXPECT_EQ(ChampsOrdres(*TableCameras[i]), i == c.flux ? c.champs : "") << c.requete << " stream " << i;
    }
}

TEST_F(Ordres, RequestsThatCannotBeServedWriteNothing) {
    // The refusals come from an unknown name or one in another case ("REF;Cam1;"), an ordinal
    // outside 1 to 3, a camera number no stream has, an unknown action letter, a missing field, or
    // the absence of the semicolon that closes the last field.
    const char* requetes[] = {
        "PTZ;nope;x:1;y:1;w:1;h:1;", "MVT;cam1;X=1;Y=2;L=3;H=4", "MVT;cam1;X", "ZOO;cam1;x;", "ZOO;cam1;P",
        "OCX_Z;4;P;",                "OCX_Z;0;P;",               "OCX_Z;1;Q;", "OCX_P;1;7;X;", "OCX_P;1;7",
        "OCX_M;1;2",                 "CMD_IO;9;1;1;",            "CMD_IO;1;1;1", "CMD_PROJO;4;0;1;", "SPR;cam1;3",
        "REF;Cam1;",                 "ENR;cam1;OUI",             "OCX_E;1;",   "VISU;nope;NORMAL;", "RND;cam1",
        "CMD_QOR_IO;3;1",            "STP;cam1",
    };
    // The streams are not renewed between requests, since none of them may leave a trace. A write
    // by one of them would also make the following ones fail, so the first request reported is the
    // one to look at.
    for (const char* r : requetes) {
        EXPECT_FALSE(Ordre(r)) << r;
        for (int i = 0; i < NbCameras.load(); ++i) EXPECT_EQ(ChampsOrdres(*TableCameras[i]), "") << r << " stream " << i;
    }
}

// Switching on sets both EnregForce and EnregForceMinute. Switching off clears only the first, so
// the minute under way remains forced.
TEST_F(Ordres, ForcedRecordingOffKeepsTheMinuteAlreadyForced) {
    ASSERT_TRUE(Ordre("OCX_E;1;1;"));
    ASSERT_TRUE(Ordre("OCX_E;1;0;"));
    EXPECT_EQ(ChampsOrdres(*TableCameras[0]), "EnregForceMinute=1 ");
}

TEST_F(Ordres, DisplayModeIsSetForKnownWordsOnly) {
    const std::pair<const char*, int32_t> cas[] = {
        {"VISU;cam1;MASQUER;", 1}, {"VISU;cam3;INCONNU;", 1}, {"VISU;cam2;MONTRER;", 2}, {"VISU;cam1;NORMAL;", 0}};
    // The cases run in order on one global mode: the unknown word is served but must leave the 1
    // set by the case before it, which a fresh start at 0 would not show. The camera named changes
    // from case to case, yet the mode is common to all.
    for (const auto& [requete, mode] : cas) {
        EXPECT_TRUE(Ordre(requete)) << requete;
        EXPECT_EQ(ModeAffichage.load(), mode) << requete;
    }
}

// Bob may steer camera 1 but only view camera 3. With the right password OCX_Z;1 is therefore
// served and OCX_Z;3 refused, and a wrong password is refused even on camera 1. The records must
// be written before the first order.
TEST_F(Ordres, ViewerControlCredentialsWhenGivenNeedThePtzRight) {
    auto& bob = testsupport::AjouteUtilisateur(inst.fiches, "bob", "pw");
    bob.DroitsCameras(0).NumeroCamera(1);
    bob.DroitsCameras(0).DroitPtz(1);
    bob.DroitsCameras(1).NumeroCamera(3);
    bob.DroitsCameras(1).DroitVisu(1);
    inst.EcritFiches();
    const std::pair<const char*, bool> cas[] = {
        {"OCX_Z;1;P;bob;pw;", true},   {"OCX_Z;1;P;bob;faux;", false}, {"OCX_Z;3;P;bob;pw;", false},
        {"OCX_P;1;2;G;bob;pw;", true}, {"OCX_C;3;5;5;bob;pw;", false}, {"OCX_C;1;5;5;;", true},
        {"OCX_C;3;5;5;", true},
    };
    for (const auto& [requete, servie] : cas) EXPECT_EQ(Ordre(requete), servie) << requete;
    EXPECT_EQ(TableCameras[3]->DemandeZoomPlus.load(), 0);
    EXPECT_EQ(TableCameras[3]->DemandeCentrage.load(), 1) << "no credentials: served as before";
}

TEST_F(Ordres, AnOrderWhoseCameraLockIsHeldIsDroppedButServed) {
    // Two flags frame the order: it is given only once the other thread reports the lock as taken,
    // and the lock is let go only after the order has returned. The order is thus certain to meet
    // a held lock.
    std::atomic<bool> pris{false}, fini{false};
    std::thread teneur([&] {
        PriseVerrouCamera v(0);
        pris = v.Tenu();
        while (!fini) std::this_thread::yield();
    });
    while (!pris) std::this_thread::yield();
    EXPECT_TRUE(Ordre("STP;cam1;"));
    fini = true;
    // The thread is joined before the fields are read and before the two flags it uses go out of
    // scope. The lock object ends with the thread's function.
    teneur.join();
    EXPECT_EQ(ChampsOrdres(*TableCameras[0]), "");
}

// ---- Boxes and network modules ----

class OrdresModules : public Ordres {
protected:
    void SetUp() override {
        Ordres::SetUp();
        DemandeSortieBoitier = 0;
        std::memset(EtatsSorties, 0, sizeof EtatsSorties);
        auto& netio1 = testsupport::AjoutePeripherique(inst.fiches, 11, "netio1", 0, "127.0.0.4");
        netio1.NbSorties(4);
        auto& boite = testsupport::AjoutePeripherique(inst.fiches, 12, "boite", TypeBoitierAxis, "127.0.0.5");
        boite.PortPeripherique(8081);
        boite.NbSorties(2);
        auto& netio2 = testsupport::AjoutePeripherique(inst.fiches, 13, "netio2", 3, "127.0.0.5");
        netio2.NbSorties(4);
        inst.EcritFiches();
        // Port 0 lets the system pick a free port, so the number is known only after the bind. The
        // module commands are then directed to it, and this socket plays the module.
        ASSERT_TRUE(module_.Bind(0, "127.0.0.5"));
        PortCommandeModulesNetio = module_.LocalPort();
    }
    void TearDown() override {
        DemandeSortieBoitier = 0;
        std::memset(EtatsSorties, 0, sizeof EtatsSorties);
        Ordres::TearDown();
    }
    // The next command the module received ("" when none came).
    std::string Commande(int attenteMs = 2000) {
        // A command is five bytes and may hold a zero byte, so the string is built from the
        // received length; reading up to a terminator would cut it short.
        char tampon[16];
        const int n = module_.ReceiveFrom(tampon, sizeof tampon, attenteMs);
        return n > 0 ? std::string(tampon, static_cast<size_t>(n)) : std::string();
    }
    plat::UdpSocket module_;
};

TEST_F(OrdresModules, OnlyTheLastBoxOrderStays) {
    EXPECT_TRUE(Ordre("CMD_BAXIS;127.0.0.5;1;1;"));
    EXPECT_TRUE(Ordre("CMD_BAXIS;127.0.0.5;2;0;"));
    // The demand is a flag, not a count: two orders still leave it at 1. The second has replaced
    // output 1 and state 1 with 2 and 0. The port 8081 comes from the box's record, since the
    // order carries only the address.
    ASSERT_EQ(DemandeSortieBoitier.load(), 1);
    EXPECT_STREQ(AdresseSortieBoitier, "127.0.0.5");
    EXPECT_EQ(PortSortieBoitier, 8081);
    EXPECT_EQ(NumSortieBoitier, 2);
    EXPECT_EQ(EtatSortieBoitier, 0);
}

// The two failures differ in their result: an unknown address counts as served though nothing is
// kept, whereas a request without its closing semicolon is not served at all.
TEST_F(OrdresModules, ABoxOrderForAnUnknownAddressOrWithoutItsLastSemicolonLeavesNothing) {
    EXPECT_TRUE(Ordre("CMD_BAXIS;127.0.0.9;1;1;"));
    EXPECT_FALSE(Ordre("CMD_BAXIS;127.0.0.5;1;1"));
    EXPECT_EQ(DemandeSortieBoitier.load(), 0);
}

TEST_F(OrdresModules, TheModuleCommandIsSentAndOnlyOnAndOffAreRecorded) {
    struct Cas {
        const char* requete;
        std::string trame;
        int index;      // the output entry (netio1 has entries 0-3, the box 4-5, netio2 6-9)
        uint8_t etat;   // what it holds afterwards
    };
    // The frames carry the output and then the state: "3;0;1" gives bytes 3 and 1. Netio2 begins
    // at entry 6, so its output 3 is entry 6 + 3 - 1 = 8. Nothing is reset between cases: state 2
    // is sent but leaves the 1 recorded before it. Output 9 is beyond the module's four, so it is
    // sent without being recorded.
    const Cas cas[] = {
        {"CMD_NETIO;127.0.0.5;3;0;1;", std::string("#\x03\x01\x00%", 5), 8, 1},
        {"CMD_NETIO;127.0.0.5;3;0;2;", std::string("#\x03\x02\x00%", 5), 8, 1},
        {"CMD_NETIO;127.0.0.5;3;0;0;", std::string("#\x03\x00\x00%", 5), 8, 0},
        {"CMD_NETIO;127.0.0.5;1;0;1;", std::string("#\x01\x01\x00%", 5), 6, 1},
        {"CMD_NETIO;127.0.0.5;9;0;1;", std::string("#\x09\x01\x00%", 5), -1, 0},
    };
    for (const Cas& c : cas) {
        EXPECT_TRUE(Ordre(c.requete)) << c.requete;
        EXPECT_EQ(Commande(), c.trame) << c.requete;
        if (c.index >= 0) {
            EXPECT_EQ(EtatsSorties[c.index], c.etat) << c.requete;
        }
    }
    EXPECT_EQ(EtatsSorties[2], 0) << "the other module's output of the same number";
    int allumees = 0;
    // Entry 8 was switched off again by the third case and output 9 has no entry, so entry 6 alone
    // remains on. A write into the box's or netio1's entries would raise the sum.
    for (uint8_t e : EtatsSorties) allumees += e;
    EXPECT_EQ(allumees, 1);
}

TEST_F(OrdresModules, NoCommandGoesToAnAddressNoModuleRecordHolds) {
    EXPECT_TRUE(Ordre("CMD_NETIO;127.0.0.6;1;0;1;"));
    EXPECT_TRUE(Ordre("CMD_NETIO;127.0.0.7;1;0;1;"));
    EXPECT_FALSE(Ordre("CMD_NETIO;127.0.0.5;1;0;1"));
    EXPECT_TRUE(Ordre("CMD_NETIO;127.0.0.5;2;0;2;"));
    EXPECT_EQ(Commande(), std::string("#\x02\x02\x00%", 5)) << "the first command the module sees";
    // Both unknown addresses are refused within the same minute of the fixture's clock, and a
    // single journal line covers them although the addresses differ.
    EXPECT_EQ(aideclients::Compte(Journal(), "Commande module refusée"), 1u) << "journalled once a minute";
}

} // namespace

namespace {

TEST_F(Ordres, TheDispatcherTakesOrdersFromTrustedStationsOnly) {
    SessionClient s;
    StationMemoire station;
    // The dispatcher returns 0 for both orders here, carried out or not, because neither opens a
    // live session. The stream's fields are what tells them apart.
    EXPECT_EQ(Requete(s, "STP;cam1;", station, "127.0.0.9"), 0);
    EXPECT_EQ(ChampsOrdres(*TableCameras[0]), "") << "a foreign station without credentials";
    // The two characters in front show that the keyword is looked for inside the request, not only
    // at its start.
    EXPECT_EQ(Requete(s, "xxSTP;cam1;", station), 0);
    EXPECT_EQ(ChampsOrdres(*TableCameras[0]), "DemandeStopPtz=1 ");
}

} // namespace
