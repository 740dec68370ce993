// Opening of live sessions: the stream each request takes on each camera
// shape, the viewer slots, the exclusive use and the per-user rule.
#include "AideClients.h"

#include "U_TH_analyse.h"
#include "platform/Socket.h"

using aideclients::Compte;
using aideclients::SessionsClients;
using aideclients::StationMemoire;

// The choice is made on a plain table of stream shapes, without any camera running. The result is
// a position counted from 1 in that table, and 0 means that no stream suits the request.
TEST(ChoixFlux, EachRequestTakesItsStreamOnEachCameraShape) {
    // Codec 1 is JPEG, 2 H.264. Positions: Simple 1; Visu 2-3; VisuJpeg 4-5;
    // Extra 6-7; Tout 8-10.
    const std::vector<FormeFlux> table = {
        {"Simple", 1, 1, 1, false, false},
        {"Visu", 2, 1, 2, true, false},     {"Visu", 2, 2, 1, true, false},
        {"VisuJpeg", 3, 1, 1, true, false}, {"VisuJpeg", 3, 2, 1, true, false},
        {"Extra", 4, 1, 2, false, true},    {"Extra", 4, 3, 2, false, true},
        {"Tout", 5, 1, 2, true, true},      {"Tout", 5, 2, 1, true, true},       {"Tout", 5, 3, 2, true, true},
    };
    struct Cas {
        FamilleLive famille;
        const char* nom;
        int32_t simple, visu, visuJpeg, extra, tout;
    };
    // On Visu, the web takes position 3, the JPEG viewing stream, instead of the H.264 main one at
    // 2. On Extra, YNC takes the main stream at 6 and XNC the extra one at 7. A 0 is a refusal,
    // even when the camera exists.
    const Cas cas[] = {
        {FamilleLive::Web, "web", 1, 3, 4, 0, 9},
        {FamilleLive::Ync, "YNC", 1, 3, 5, 6, 9},
        {FamilleLive::Xnc, "XNC", 1, 3, 5, 7, 0},
        {FamilleLive::Son, "SON", 1, 0, 0, 6, 0},
    };
    for (const Cas& c : cas) {
        EXPECT_EQ(ChoisitFlux(c.famille, table, "Simple"), c.simple) << c.nom;
        EXPECT_EQ(ChoisitFlux(c.famille, table, "Visu"), c.visu) << c.nom;
        EXPECT_EQ(ChoisitFlux(c.famille, table, "VisuJpeg"), c.visuJpeg) << c.nom;
        EXPECT_EQ(ChoisitFlux(c.famille, table, "Extra"), c.extra) << c.nom;
        EXPECT_EQ(ChoisitFlux(c.famille, table, "Tout"), c.tout) << c.nom;
        EXPECT_EQ(ChoisitFlux(c.famille, table, "simple"), 0) << c.nom << ": names are case-sensitive";
    }
    // "QN7;" counts the main streams kept and the extra H.264 streams.
    const std::pair<const char*, int32_t> qn7[] = {{"1", 1}, {"2", 4}, {"3", 7}, {"4", 0}, {"0", 0}, {"x", 0}};
    // "2" gives position 4, so neither stream of Visu is counted. "3" gives 7, so Extra counts
    // through its H.264 stream and not through its main one at 6. "4" finds nothing, which shows
    // that Tout is not counted either. A number that is zero or not a number gives 0 too.
    for (const auto& [n, position] : qn7) EXPECT_EQ(ChoisitFlux(FamilleLive::Qn7, table, n), position) << n;
}

TEST_F(SessionsClients, AShortRequestTakesAViewerSlotUntilTheFiftyAreGone) {
    NbAnalyses = NbMaxAnalysesConfig; // no analyser here
    AjouteFlux("Quai", 4, 1, 1);
    TH_RecupVideo& f = AjouteFlux("Porte", 5, 1, 1);
    std::vector<std::unique_ptr<SessionClient>> sessions;
    // Even sessions ask for decoded pictures at scale 4 and odd ones for undecoded pictures
    // without a scale, so both kinds draw on the same fifty slots. The sessions are kept in the
    // vector because their slots are examined and released after the loop.
    for (int i = 0; i < NbSlotsClients; ++i) {
        sessions.push_back(std::make_unique<SessionClient>());
        StationMemoire station;
        ASSERT_EQ(Requete(*sessions.back(), i % 2 ? "XNC;Porte;" : "XNC_WEB_4;Porte;2;", station), 1) << i;
        EXPECT_EQ(station.recu, "");
    }
    EXPECT_EQ(SlotsPris(f), NbSlotsClients);
    // Positions count from 1 and slots from 0: Porte, the second stream added, is position 2,
    // while its first viewer holds slot 0.
    EXPECT_EQ(sessions[0]->PositionCamera, 2);
    EXPECT_EQ(sessions[0]->SlotClient, 0);
    EXPECT_EQ(f.SlotClientDecode[0].load(), 1);
    EXPECT_EQ(f.EchelleSlotClient[0].load(), 4);
    EXPECT_EQ(sessions[0]->ModeFlux, 2);
    EXPECT_EQ(f.SlotClientDecode[1].load(), 0);
    // A request that names no scale gets 16.
    EXPECT_EQ(f.EchelleSlotClient[1].load(), 16);
    EXPECT_STREQ(f.AdresseSlotClient[1], "127.0.0.1");
    EXPECT_EQ(f.SlotClientLocal[1].load(), 1);

    SessionClient cinquanteEtUnieme;
    StationMemoire station;
    EXPECT_EQ(Requete(cinquanteEtUnieme, "XNC;Porte;", station), 0);
    // Slot 7 is freed from the middle of a full table, and the next viewer must get that very
    // slot. A search that only went on from the last slot given would still find the table full.
    LibereSlotClient(*sessions[7]);
    EXPECT_EQ(SlotsPris(f), NbSlotsClients - 1);
    EXPECT_EQ(Requete(cinquanteEtUnieme, "XNC;Porte;", station), 1);
    EXPECT_EQ(cinquanteEtUnieme.SlotClient, 7);

    SessionClient autre, inconnue, son;
    // This request names no camera and gets the first stream, whereas an unknown name is refused
    // and does not fall back on it.
    EXPECT_EQ(Requete(autre, "GetStream.cgi?", station), 1);
    EXPECT_EQ(autre.PositionCamera, 1);
    EXPECT_EQ(Requete(inconnue, "XNC;Hangar;", station), 0);
    EXPECT_EQ(Requete(son, "SON;Quai;", station), 1);
    EXPECT_EQ(son.ModeSon, 1);
    EXPECT_EQ(son.SlotClient, -1) << "sound takes no slot";
    // The stop comes last because it closes the door to new sessions. Quai still has free slots,
    // so the refusal can only come from the stop.
    ArretDemande = 1;
    SessionClient pendantArret;
    EXPECT_EQ(Requete(pendantArret, "XNC;Quai;", station), 0);
}

TEST_F(SessionsClients, ExclusiveUseFollowsTheDecodingOption) {
    NbAnalyses = NbMaxAnalysesConfig;
    AjouteFlux("Quai", 4, 1, 1);
    ReglagesCharges.AccesLibre(1);
    // Bob opens several sessions here, so the one-session-per-user rule is switched off; it would
    // otherwise mix its own effects with those of the exclusive use.
    SessionUniqueParUtilisateur = 0;
    for (const int32_t directMp4 : {0, 1}) {
        OptionDecodage = directMp4;
        SessionClient premiere, seconde, ocx, xnc;
        StationMemoire station;
        ASSERT_EQ(Requete(premiere, "XNC_WEB;Quai;3;bob;", station), 1);
        EXPECT_EQ(premiere.UsageExclusif, 1);
        EXPECT_EQ(ReservationCamera[0], 1);
        // With OptionDecodage at 0, a second web session on Quai opens beside the first without
        // holding the reservation; with 1 it is refused. The viewer session is refused in both
        // rounds.
        EXPECT_EQ(Requete(seconde, "XNC_WEB;Quai;3;bob;", station), directMp4 ? 0 : 1) << directMp4;
        EXPECT_EQ(seconde.UsageExclusif, 0);
        EXPECT_EQ(Requete(ocx, "OCXLIVE_WEB;1;;;", station), 0) << "held by a web session";
        EXPECT_EQ(Requete(xnc, "XNC;Quai;", station), 1) << "undecoded pictures share";
        // Slots and reservations are given back by two separate calls, and both are needed for the
        // second round to start from an unreserved camera. They are also made for the sessions
        // that were refused and hold nothing.
        for (SessionClient* s : {&premiere, &seconde, &ocx, &xnc}) {
            LibereSlotClient(*s);
            RendReservations(*s);
        }
        EXPECT_EQ(ReservationCamera[0], 0);
    }
}

TEST_F(SessionsClients, AUserSignedInElsewhereIsAskedToLeaveBeforeTheNewSessionOpens) {
    NbAnalyses = NbMaxAnalysesConfig;
    ASSERT_TRUE(plat::ReplaceFileAtomically(std::string(DossierDonnees) + "/securite.ini", "Station=127.0.0.2\n"));
    ChargeConfiance();
    AjouteFlux("Quai", 4, 1, 1);
    // This socket plays the station where bob is already signed in. The notification port is set
    // to the one the system gave it, so that the request to leave arrives here.
    plat::UdpSocket ancienne;
    ASSERT_TRUE(ancienne.Bind(0, "127.0.0.1"));
    PortNotification = ancienne.LocalPort();

    SessionClient a, memeAdresse, b, autreNom;
    StationMemoire station;
    ASSERT_EQ(Requete(a, "XNC_WEB;Quai;1;bob;", station, "127.0.0.1"), 1);
    ASSERT_EQ(Requete(memeAdresse, "XNC_WEB;Quai;1;bob;", station, "127.0.0.1"), 1);
    ASSERT_EQ(Requete(autreNom, "XNC_WEB;Quai;1;;", station, "127.0.0.2"), 1);
    EXPECT_EQ(horloge.SleptMs(), 0) << "same address or another name: nobody is asked to leave";
    char recu[64] = {};
    // The wait is 0 ms: a datagram sent by one of the three openings would already be queued, so
    // the test need not linger to see that there is none.
    EXPECT_EQ(ancienne.ReceiveFrom(recu, sizeof recu, 0), 0);

    ASSERT_EQ(Requete(b, "XNC_WEB;Quai;1;bob;", station, "127.0.0.2"), 1);
    // The 1500 ms pass on the fixture's fake clock and cost no real time. They are the delay left
    // to the earlier station before the new session opens.
    EXPECT_EQ(horloge.SleptMs(), 1500);
    for (int i = 0; i < 2; ++i) { // one datagram per earlier entry of bob at 127.0.0.1
        std::string de;
        EXPECT_EQ(ancienne.ReceiveFrom(recu, sizeof recu, 5000, &de), 14);
        EXPECT_EQ(std::string(recu, 14), "ARRET_DEMANDE;");
    }
    // Asking a station to leave does not remove its entries: a, memeAdresse, autreNom and b are
    // all still listed. An entry goes when its own session gives its reservations back, as b does
    // next.
    EXPECT_EQ(NbUtilisateursConnectes, 4);
    RendReservations(b);
    ASSERT_EQ(NbUtilisateursConnectes, 3);
    // The table must stay packed after a removal, since it is read from 0 up to the count. The
    // entry of autreNom shares b's address but not its name, so it has to survive.
    for (int i = 0; i < NbUtilisateursConnectes; ++i)
        EXPECT_FALSE(std::string(UtilisateursConnectes[i].Nom) == "bob" &&
                     std::string(UtilisateursConnectes[i].Adresse) == "127.0.0.2")
            << "only b's own entry left";
}

TEST_F(SessionsClients, OcxTestAnswersAccordingToTheSignInAndTheRights) {
    AjouteFlux("Quai", 4, 1, 1);
    AjouteFlux("Porte", 5, 1, 2, true);
    AjouteFlux("Porte", 5, 2, 1, true);
    auto& u = testsupport::AjouteUtilisateur(inst.fiches, "bob", "pw");
    u.DroitsCameras(0).NumeroCamera(5);
    u.DroitsCameras(0).DroitVisu(1);
    inst.EcritFiches();
    struct Cas {
        const char* requete;
        uint8_t resultat;
        const char* reponse;
        int32_t position;
    };
    // The ordinal counts the streams bob may view, not the recorder's cameras: 1 is already Porte,
    // at position 3, and 2 goes beyond his list. That refusal is answered in words, whereas a
    // wrong password or an incomplete request gets no answer.
    const Cas cas[] = {
        {"OCXTEST;1;bob;pw;", 1, "ACCEPTE", 3}, // the only allowed stream: Porte's viewing stream
        {"OCXTEST;2;bob;pw;", 0, "REFUSE: UTILISATEUR INCONNU OU CAMERA INCORRECTE", -1},
        {"OCXTEST;1;bob;faux;", 0, "", -1},
        {"OCXTEST;", 0, "", -1},
    };
    for (const Cas& c : cas) {
        SessionClient s;
        StationMemoire station;
        EXPECT_EQ(Requete(s, c.requete, station, "127.0.0.2"), c.resultat) << c.requete;
        EXPECT_EQ(station.recu, c.reponse) << c.requete;
        EXPECT_EQ(s.PositionCamera, c.position) << c.requete;
        EXPECT_EQ(s.ModeSequence, c.resultat) << c.requete;
        EXPECT_EQ(s.SlotClient, -1) << "the sequence mode holds no slot";
    }

    // Refused sign-ins are journalled once per address and minute, without
    // their password.
    const std::string refus = "Identification refusée\tE\tbob\t\tAccès distant\t127.0.0.2\t";
    const auto essaie = [&](const char* adresse) {
        SessionClient s;
        StationMemoire station;
        Requete(s, "OCXTEST;1;bob;essai;", station, adresse);
    };
    essaie("127.0.0.2");
    // The wrong password tried in the loop above has already left a line for this address, so this
    // attempt in the same minute adds none.
    EXPECT_EQ(Compte(Journal(), refus), 1u) << Journal();
    horloge.AdvanceMs(60000);
    essaie("127.0.0.2");
    essaie("127.0.0.3");
    EXPECT_EQ(Compte(Journal(), refus), 2u);
    EXPECT_NE(Journal().find("Identification refusée\tE\tbob\t\tAccès distant\t127.0.0.3\t"), std::string::npos);
    EXPECT_EQ(Journal().find("faux"), std::string::npos);
    EXPECT_EQ(Journal().find("essai"), std::string::npos);
}

TEST_F(SessionsClients, OcxLiveTakesTheAllowedStreamAndJournalsTheConnection) {
    NbAnalyses = NbMaxAnalysesConfig;
    AjouteFlux("Quai", 4, 1, 1);
    AjouteFlux("Porte", 5, 1, 1);
    // The recorder's list puts camera 5 first although camera 4 was added first. Ordinal 1 must
    // therefore lead to Porte at position 2; taking the order of the table would lead to Quai.
    ReglagesCharges.CamerasEnregistreur(0, 5);
    ReglagesCharges.CamerasEnregistreur(1, 4);
    OptionImageClient4 = 1;
    auto& u = testsupport::AjouteUtilisateur(inst.fiches, "bob", "pw");
    u.DroitsCameras(0).NumeroCamera(5);
    u.DroitsCameras(0).DroitVisu(1);
    inst.EcritFiches();

    SessionClient web, liste, interdit;
    StationMemoire station;
    ASSERT_EQ(Requete(web, "OCXLIVE_WEB;1;bob;pw;12;", station, "127.0.0.2"), 1);
    EXPECT_EQ(web.PositionCamera, 2);
    EXPECT_EQ(web.SessionOcx, 1);
    EXPECT_EQ(web.ImagesDecodees, 1);
    // The last field of the request sets the pace, 12 pictures a second here. The next request
    // leaves it out and gets 5.
    EXPECT_EQ(web.ImagesParSecondeSession, 12);
    EXPECT_EQ(TableCameras[1]->EchelleSlotClient[web.SlotClient].load(), 4);
    ASSERT_EQ(Requete(liste, "OCXLIVE;1;bob;pw;", station, "127.0.0.2"), 1);
    EXPECT_EQ(liste.PositionCamera, 2) << "the first id of the recorder's list is camera 5";
    EXPECT_EQ(liste.ImagesDecodees, 0);
    EXPECT_EQ(liste.ImagesParSecondeSession, 5);
    EXPECT_EQ(Requete(interdit, "OCXLIVE;2;bob;pw;", station, "127.0.0.2"), 0) << "no right on camera 4";
    EXPECT_EQ(interdit.SessionOcx, 1) << "its end is journalled as a viewer session's";
    EXPECT_EQ(station.recu, "");
    EXPECT_NE(Journal().find("Connexion OCX (1)\tE\tbob\t\tPorte\t127.0.0.2\t"), std::string::npos) << Journal();
    EXPECT_EQ(Journal().find("pw"), std::string::npos);
}

TEST_F(SessionsClients, DecodedPicturesShareTheCamerasAnalyserOrStartOneBelowSixty) {
    AjouteFlux("Quai", 4, 1, 1);
    AjouteFlux("Porte", 5, 1, 1);
    NbAnalyses = 0;
    // The analyser a request starts goes before the fixture's clock, however the test ends.
    testsupport::ArretAvantHorloge arret([] {
        // Once deleted, the entry is cleared and the count set back to 0. The end of the test
        // raises the count to the maximum without filling the table, so the count must not be left
        // for the fixture to go by.
        delete TableAnalyses[0];
        TableAnalyses[0] = nullptr;
        NbAnalyses = 0;
    });
    SessionClient premiere, seconde, autre;
    StationMemoire station;
    ASSERT_EQ(Requete(premiere, "XNC_WEB;Quai;1;;", station), 1);
    EXPECT_EQ(premiere.AnalyseCreee, 1);
    EXPECT_EQ(premiere.AnalyseSession, 0);
    ASSERT_EQ(NbAnalyses.load(), 1);
    EXPECT_EQ(TableAnalyses[0]->NumeroCamera, 4);
    EXPECT_EQ(TableAnalyses[0]->AnalyseADemande.load(), 1);
    // Its own waits would move the fake clock too: it is stopped, and stays
    // in the table to be shared.
    TableAnalyses[0]->Terminate();
    ASSERT_TRUE(TableAnalyses[0]->WaitFor(10000));
    // What it published for the first viewer is dropped for the second, and
    // it starts again from its next picture.
    TableAnalyses[0]->PremiereImage = 0;
    TableAnalyses[0]->ImagePrete = 1;
    TableAnalyses[0]->TailleImagePubliee = 5000;
    // The time already slept is noted so that only the wait of the second opening is measured,
    // whatever the first one took.
    const int64_t avant = horloge.SleptMs();
    ASSERT_EQ(Requete(seconde, "XNC_WEB_16;Quai;1;;", station), 1);
    EXPECT_EQ(seconde.AnalyseCreee, 0);
    EXPECT_EQ(seconde.AnalyseSession, 0) << "shared, not duplicated";
    EXPECT_EQ(TableAnalyses[0]->PremiereImage.load(), 1);
    EXPECT_EQ(TableAnalyses[0]->ImagePrete.load(), 0);
    EXPECT_EQ(TableAnalyses[0]->TailleImagePubliee, 0);
    EXPECT_EQ(NbAnalyses.load(), 1);
    EXPECT_EQ(horloge.SleptMs() - avant, 300) << "the shared analyser settles on its new viewer";

    NbAnalyses = NbMaxAnalysesConfig; // sixty in use: a new camera gets none
    ASSERT_EQ(Requete(autre, "XNC_WEB;Porte;1;;", station), 1);
    EXPECT_EQ(autre.AnalyseCreee, 0);
    // The lack of an analyser does not refuse the viewer: the session opens and -1 marks that it
    // has none.
    EXPECT_EQ(autre.AnalyseSession, -1);
}
