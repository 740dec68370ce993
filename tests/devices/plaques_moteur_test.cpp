// Plate-engine clients: the request and answer forms, the queues, the
// hand-over time-outs and restart windows on the fake clock, and both engine
// modes against the stand-in engine of tools/.
#include "../core/EspaceReseau.h"
#include "AideIO.h"
#include "FakeClock.h"
#include "U_Logs.h"
#include "U_TH_Plaque_Unitaire.h"
#include "U_TH_Plaques.h"
#include "U_TH_QOR_CAR.h"
#include "U_Verrous.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using aideio::Journal;

TEST(ReponsePlaque, LaRegleDeReponse) {
    const std::pair<const char*, const char*> cas[] = {
        {"#1#AB123CD#", "AB123CD"},
        {"X1#AB123CD#", "AB123CD"}, // the first character is not looked at
        {"#01#AB123CD#", "AB123CD"},
        {"#2##", ""},
        {"#1#AB123CD", ""}, // no closing separator
        {"#1", ""},
        {"", ""},
        {"#1#ABCDEFGHIJKLMNOPQRSTUVWXYZ#", "ABCDEFGHIJKLMNOPQRST"}, // cut to 20
        {"#1##", ""},
        {"#123456789012345678901#P#", ""}, // a status past 20 characters is cut, then not 1
    };
    for (const auto& [reponse, plaque] : cas) {
        char lue[21] = "garbage";
        EXPECT_EQ(LitReponsePlaque(reponse, lue), *plaque != '\0' || std::strcmp(reponse, "#1##") == 0) << reponse;
        EXPECT_STREQ(lue, plaque) << reponse;
    }
}

TEST(RequetePlaque, HeureSurSeptEtCheminBrouilleCoupeA100) {
    const std::string chemin(150, 'a');
    const std::string r = RequetePlaque(7000006, chemin);
    const std::string attendu = "#1000000#" + std::string(100, static_cast<char>('a' + CleCheminPlaque)) + "#";
    EXPECT_EQ(r, attendu);
}

TEST(FilePlaques, OrdreEtCapacite) {
    FilePlaques f;
    for (int32_t i = 0; i < FilePlaques::Capacite; ++i) ASSERT_TRUE(f.Ajoute(i % 3, std::to_string(i)));
    EXPECT_FALSE(f.Ajoute(9, "plein"));
    EntreeFilePlaques e;
    ASSERT_TRUE(f.Retire(f.Cherche(2), &e));
    EXPECT_STREQ(e.Texte, "2");
    EXPECT_EQ(f.Cherche(2), 4); // the next entry of camera 2, shifted down by one
    ASSERT_TRUE(f.Retire(0, &e));
    EXPECT_STREQ(e.Texte, "0");
    EXPECT_STREQ(f.Entrees[0].Texte, "1");
    EXPECT_FALSE(f.Retire(-1));
    EXPECT_EQ(f.Nb, FilePlaques::Capacite - 2);
}

TEST(RelanceMoteur, FenetresDeRelance) {
    const struct {
        int64_t monotone, maintenant, depuis;
        bool due;
    } cas[] = {
        {180000, 1000, 0, false},  // the recorder has not run 180 s
        {180001, 1000, 939, true}, // 61 s of failure
        {180001, 1000, 940, false},
        {500000, 1000, 1000, false},
    };
    for (const auto& c : cas) EXPECT_EQ(RelanceMoteurDue(c.monotone, c.maintenant, c.depuis), c.due) << c.depuis;
}

// The plate state of the recorder for one test, put back afterwards.
class MoteurPlaques : public ::testing::Test {
protected:
    void SetUp() override {
        LogEnregistreurActif = 1;
        aideio::VideEtatIO();
    }
    void TearDown() override {
        LogEnregistreurActif = 0;
        LogNomActif = 0;
        PortNotification = portNotification;
        ReglagesCharges = ReglagesEnregistreur();
        aideio::VideEtatIO();
        for (auto& t : TablePlaques) t = nullptr;
        ThreadQorCar = nullptr;
        clients.clear();
        partage.reset();
        for (auto& p : ProcessusFils)
            if (p) {
                p->Kill();
                p->WaitFor(5000);
                p.reset();
            }
        FileRequetesPlaques.Vide();
        FileReponsesPlaques.Vide();
        BasePortPlaques = 0;
        ModeMoteurPlaques = MoteurParLecteur;
        AttenteReponseMoteur = 10000;
        FilsTermines = 0;
    }
    TH_Plaques& Client(int32_t lecteur, bool demarre) {
        auto t = std::make_unique<TH_Plaques>(true, BasePortPlaques + lecteur, "127.0.0.1");
        t->DelaiDemarrageMs = 0;
        TablePlaques[lecteur] = t.get();
        if (demarre) t->Start();
        clients.push_back(std::move(t));
        return *clients.back();
    }
    std::string LogEnregistreur() const {
        return plat::ReadWholeFile(inst.Programme() + "vuestore.log").value_or("");
    }
    // The stand-in engine, as the recorder would start it from its folder.
    void MoteurDans(const char* nom) {
        const std::string script = "#!/bin/sh\nKAMSTOR_MOTEUR_PLAQUES='" + inst.Programme() +
                                   "moteur_plaques' exec /usr/bin/python3 '" + testsupport::SourceFolder() +
                                   "/tools/moteur_plaques.py' \"$@\"\n";
        ASSERT_TRUE(plat::ReplaceFileAtomically(inst.Programme() + nom, script));
        ASSERT_EQ(testsupport::RunCommand("chmod +x '" + inst.Programme() + nom + "'"), 0);
    }
    void Reponses(const std::string& lignes) {
        plat::MakeFolder(inst.Programme() + "moteur_plaques");
        ASSERT_TRUE(plat::ReplaceFileAtomically(inst.Programme() + "moteur_plaques/reponses", lignes));
    }
    bool MoteurPret(int port) {
        return testsupport::WaitUntil(
            [&] { return plat::FileExists(inst.Programme() + "moteur_plaques/pret-" + std::to_string(port)); });
    }
    std::string Moteur(const std::string& nom) const {
        return plat::ReadWholeFile(inst.Programme() + "moteur_plaques/" + nom).value_or("");
    }
    // A per-reader engine at BasePortPlaques, answering lignes.
    std::unique_ptr<plat::Process> LanceMoteurLecteur(const std::string& lignes) {
        BasePortPlaques = testsupport::FreeTcpPort();
        Reponses(lignes);
        MoteurDans("QOR_Plaques");
        auto moteur = plat::Process::Start(inst.Programme() + "QOR_Plaques", {std::to_string(BasePortPlaques), "0"});
        EXPECT_TRUE(moteur && MoteurPret(BasePortPlaques));
        return moteur;
    }
    // Camera 3, its plate grid on all week.
    FicheCamera& CameraBarriere() {
        auto& cam = testsupport::AjouteCamera(inst.fiches, 3, "Barriere");
        for (int j = 0; j < 7; ++j)
            for (int q = 0; q < 96; ++q) cam.PlanningsCamera(GrillePlaques).Fixe(j, q, 1);
        return cam;
    }
    // The stream hands out its next block; saut 2 when the one between was missed.
    static void Donne(TH_RecupVideo& flux, const std::string& bloc, int32_t saut = 1) {
        PriseVerrouCamera g(0);
        std::memcpy(flux.BufferImage, bloc.data(), bloc.size());
        flux.LgImage = static_cast<int32_t>(bloc.size());
        flux.CompteurImage += saut;
    }
    const int32_t portNotification = PortNotification;
    testsupport::InstallationTest inst;
    std::vector<std::unique_ptr<TH_Plaques>> clients;
    std::unique_ptr<TH_QOR_CAR> partage;
};

TEST_F(MoteurPlaques, SansPortNiClientRienNEstDemande) {
    char plaque[21] = "avant";
    DemandeLecturePlaque("x", 1, 0, plaque);
    EXPECT_STREQ(plaque, "avant");
    BasePortPlaques = 7000;
    DemandeLecturePlaque("x", 1, 0, plaque);
    EXPECT_STREQ(plaque, "avant");
}

TEST_F(MoteurPlaques, UnLecteurOccupeRendLaMainApresQuinzeSecondes) {
    BasePortPlaques = 7000;
    TH_Plaques& t = Client(0, false);
    t.LecteurOccupe = 1;
    testsupport::FakeClock horloge;
    const int64_t debut = plat::NowMs();
    char plaque[21] = "avant";
    DemandeLecturePlaque("/tmp/x", 4, 0, plaque);
    EXPECT_GE(plat::NowMs() - debut, 15000);
    EXPECT_LT(plat::NowMs() - debut, 17000);
    EXPECT_STREQ(plaque, "avant");
    EXPECT_EQ(t.LecteurOccupe, 0) << "the requester frees the slot itself";
    EXPECT_NE(LogEnregistreur().find("4 : TO-1"), std::string::npos);
}

TEST_F(MoteurPlaques, UneDemandeSansReponseFinitApresDixSecondes) {
    BasePortPlaques = 7000;
    TH_Plaques& t = Client(0, false);
    testsupport::FakeClock horloge;
    const int64_t debut = plat::NowMs();
    char plaque[21] = "avant";
    DemandeLecturePlaque("/tmp/x", 4, 0, plaque);
    EXPECT_GE(plat::NowMs() - debut, 10000);
    EXPECT_LT(plat::NowMs() - debut, 12000);
    EXPECT_STREQ(plaque, "");
    EXPECT_STREQ(t.CheminImagePlaque, "/tmp/x");
    EXPECT_EQ(t.RequeteEnAttente, 1);
    EXPECT_NE(LogEnregistreur().find("4 : TO-2"), std::string::npos);
}

TEST_F(MoteurPlaques, LeMoteurDUnLecteurNestRelanceQuApresSesFenetres) {
    BasePortPlaques = testsupport::FreeTcpPort();
    MoteurDans("QOR_Plaques");
    TH_Plaques& t = Client(0, false);
    auto horloge = std::make_unique<testsupport::FakeClock>();
    const int64_t maintenant = plat::GetClock().EpochSeconds();
    t.MoteurEnEchec = 1;
    t.EchecDepuis = maintenant - 61;
    char plaque[21] = "avant";
    // Within the first 180 s the request goes to the engine as usual.
    DemandeLecturePlaque("/tmp/x", 4, 0, plaque);
    EXPECT_EQ(t.MoteurEnEchec, 1);
    EXPECT_FALSE(ProcessusFils[0]);
    horloge->AdvanceMs(180001 - plat::NowMs());
    t.RequeteEnAttente = t.LecteurOccupe = 0;
    t.EchecDepuis = plat::GetClock().EpochSeconds() - 60;
    DemandeLecturePlaque("/tmp/x", 4, 0, plaque);
    EXPECT_FALSE(ProcessusFils[0]) << "a failure of 60 s is not old enough";
    t.RequeteEnAttente = t.LecteurOccupe = 0;
    horloge->AdvanceMs(1000);
    std::strcpy(plaque, "avant");
    DemandeLecturePlaque("/tmp/x", 4, 0, plaque);
    EXPECT_STREQ(plaque, "avant") << "the restart is the whole call";
    EXPECT_EQ(t.MoteurEnEchec, 0);
    ASSERT_TRUE(ProcessusFils[0]);
    horloge.reset();
    EXPECT_TRUE(MoteurPret(BasePortPlaques)) << "started with its port";
    EXPECT_NE(Journal().find("Erreur Process 1 ("), std::string::npos);
}

// An engine missing from the program folder is journalled once, not at
// every restart; once it is there it is started, and gone again it is told
// once more.
TEST_F(MoteurPlaques, UnMoteurAbsentNEstJournaliseQuUneFois) {
    const auto compte = [](const std::string& texte) { return aideio::Compte(Journal(), texte); };
    EXPECT_FALSE(MoteurPlaquesPresent("QOR_Plaques"));
    EXPECT_FALSE(MoteurPlaquesPresent("QOR_Plaques"));
    EXPECT_EQ(compte("Moteur absent : QOR_Plaques"), 1u);
    MoteurDans("QOR_Plaques");
    EXPECT_TRUE(MoteurPlaquesPresent("QOR_Plaques"));
    ASSERT_TRUE(plat::DeleteNoFollow(inst.Programme() + "QOR_Plaques"));
    EXPECT_FALSE(MoteurPlaquesPresent("QOR_Plaques"));
    EXPECT_EQ(compte("Moteur absent : QOR_Plaques"), 2u);

    // The shared engine's client restarts it after each failed connection:
    // while it is missing the journal has its one line and nothing more.
    BasePortPlaques = testsupport::FreeTcpPort();
    ModeMoteurPlaques = MoteurPartage;
    LogNomActif = 1; // the client's log counts its failed connections
    partage = std::make_unique<TH_QOR_CAR>(true, BasePortPlaques, "127.0.0.1");
    ThreadQorCar = partage.get();
    partage->Start();
    const auto echecs = [&] {
        return aideio::Compte(plat::ReadWholeFile(inst.Programme() + "Plaque_CAR.log").value_or(""), "Echec Connexion");
    };
    ASSERT_TRUE(testsupport::WaitUntil([&] { return echecs() >= 3; }, 20000));
    EXPECT_EQ(compte("Moteur absent : qn7_car"), 1u);
    EXPECT_EQ(compte("Erreur Process"), 0u) << "a missing engine is not restarted";
    EXPECT_FALSE(ProcessusFils[0]);
    // Put in place, it is started at the next failed connection.
    Reponses("nom\n");
    MoteurDans("qn7_car");
    EXPECT_TRUE(MoteurPret(BasePortPlaques));
    EXPECT_GE(compte("Erreur Process 1"), 1u);
    EXPECT_EQ(compte("Moteur absent : qn7_car"), 1u);
    ThreadQorCar = nullptr;
    partage.reset();
}

TEST_F(MoteurPlaques, UnMoteurParLecteurLuRefuseMuetEtFerme) {
    BasePortPlaques = testsupport::FreeTcpPort();
    AttenteReponseMoteur = 3000;
    Reponses("#1#AB123CD#\n#2##\nsilence\nferme\n#1#EF456GH#\n");
    MoteurDans("QOR_Plaques");
    auto moteur = plat::Process::Start(inst.Programme() + "QOR_Plaques", {std::to_string(BasePortPlaques), "0"});
    ASSERT_TRUE(moteur);
    ASSERT_TRUE(MoteurPret(BasePortPlaques));
    TH_Plaques& t = Client(0, true);
    const std::string image = inst.Programme() + "tmp__3";
    ASSERT_TRUE(plat::ReplaceFileAtomically(image + ".jpg", "\xFF\xD8 picture \xFF\xD9"));

    const char* attendues[] = {"AB123CD", "", "", "", "EF456GH"};
    for (const char* attendue : attendues) {
        char plaque[21] = "avant";
        DemandeLecturePlaque(image.c_str(), 7, 0, plaque);
        EXPECT_STREQ(plaque, attendue);
    }
    moteur->Kill();
    moteur->WaitFor(5000);
    // Every request reached the engine with its path restored.
    const std::string requetes = Moteur("requetes");
    EXPECT_EQ(aideio::Compte(requetes, "\t" + image + "\n"), 5u) << requetes;
    EXPECT_EQ(Moteur("images/5.jpg"), "\xFF\xD8 picture \xFF\xD9");
    // The silent engine and the closed connection were failures.
    EXPECT_EQ(aideio::Compte(Journal(), "Echec de lecture de réponse"), 2u);
    EXPECT_EQ(t.MoteurEnEchec, 0) << "cleared by the next connection";
    EXPECT_EQ(LogEnregistreur().find("TO-2"), std::string::npos) << "a failed exchange ends the wait at once";
}

TEST_F(MoteurPlaques, LeMoteurPartageRepondAChaqueLecteur) {
    BasePortPlaques = testsupport::FreeTcpPort();
    ModeMoteurPlaques = MoteurPartage;
    MoteurDans("qn7_car");
    Reponses("nom\nnom\nnom\nnom\n");
    // Its client starts the engine at its first failed connection.
    partage = std::make_unique<TH_QOR_CAR>(true, BasePortPlaques, "127.0.0.1");
    ThreadQorCar = partage.get();
    partage->Start();
    ASSERT_TRUE(MoteurPret(BasePortPlaques));
    EXPECT_NE(Journal().find("Erreur Process 1"), std::string::npos);
    Client(0, true);
    Client(1, true);
    // A stale answer of camera 2 is dropped when its next request goes out.
    {
        PriseVerrou g(VerrouilleGeneral, DeverrouilleGeneral);
        FileReponsesPlaques.Ajoute(2, "#1#VIEILLE#");
    }
    std::string lues[2];
    std::vector<std::unique_ptr<std::thread>> lecteurs;
    for (int32_t i = 0; i < 2; ++i)
        lecteurs.push_back(std::make_unique<std::thread>([&, i] {
            char plaque[21] = {};
            DemandeLecturePlaque((inst.Programme() + "tmp__" + std::to_string(i)).c_str(), i + 1, i, plaque);
            lues[i] = plaque;
        }));
    for (auto& l : lecteurs) l->join();
    EXPECT_EQ(lues[0], "tmp__0");
    EXPECT_EQ(lues[1], "tmp__1");
    {
        PriseVerrou g(VerrouilleGeneral, DeverrouilleGeneral);
        EXPECT_EQ(FileReponsesPlaques.Nb, 0);
    }
    // A request of a camera whose request is still queued is empty at once.
    ThreadQorCar = nullptr;
    partage.reset();
    {
        PriseVerrou g(VerrouilleGeneral, DeverrouilleGeneral);
        FileRequetesPlaques.Ajoute(1, "queued");
    }
    char plaque[21] = "avant";
    DemandeLecturePlaque("x", 1, 0, plaque);
    EXPECT_STREQ(plaque, "");
}

// A plate-like picture in colour: a dark band on a shaded plate, shifted by n.
std::string Jpeg(const testsupport::TempDir& dir, int n, const std::string& taille = "320x120") {
    std::string sortie;
    const std::string chemin = dir / "plaque.jpg";
    EXPECT_EQ(testsupport::RunCommand("convert -size " + taille + " gradient:khaki-steelblue -fill black -draw 'rectangle " +
                                          std::to_string(20 + n) + ",30 " + std::to_string(120 + n) + ",90' '" +
                                          chemin + "'",
                                      &sortie),
              0)
        << sortie;
    return plat::ReadWholeFile(chemin).value_or("");
}

// A reader of camera 3 in direct mode, driven turn by turn: the stream's
// pictures arrive cut in two blocks, the engine reads them, and each new
// plate is relayed, noticed, written, looked up, pulsed and opens the gate.
TEST_F(MoteurPlaques, UnLecteurDirectAgitSurChaqueNouvellePlaque) {
    auto moteur = LanceMoteurLecteur("#1#AB123CD#\n#1#AB123CD#\n#2##\n#1#AB123CD#\n#1#ZZ999ZZ#\n");
    plat::UdpSocket relais, visualiseur, impulsion;
    ASSERT_TRUE(relais.Bind(0, "127.0.0.1") && visualiseur.Bind(0, "127.0.0.1") && impulsion.Bind(0, "127.0.0.1"));
    PortNotification = visualiseur.LocalPort();
    ReglagesCharges.CamerasEnregistreur(0, 9);
    ReglagesCharges.CamerasEnregistreur(1, 3);
    ReglagesCharges.ValeurRelaisPlaques(relais.LocalPort());

    auto& cam = testsupport::AjouteCamera(inst.fiches, 3, "Barriere");
    const std::string dossierCamera = inst.Programme() + "cam3";
    cam.DossierCamera(dossierCamera);
    for (int j = 0; j < 7; ++j)
        for (int q = 0; q < 96; ++q) cam.PlanningsCamera(GrillePlaques).Fixe(j, q, 1);
    cam.PlaqueEnregistre(1);
    cam.PlaqueRelaisActif(1);
    cam.PlaqueRelaisHote("127.0.0.1");
    cam.PlaqueImpulsionActive(1);
    cam.PlaqueImpulsionAdresse("127.0.0.1");
    cam.PlaqueImpulsionPort(impulsion.LocalPort());
    cam.PlaqueSortieActive(1);
    cam.PlaquePeripheriqueSortie(12);
    cam.PlaqueNumSortie(2);
    testsupport::AjoutePeripherique(inst.fiches, 12, "Barriere", TypeBoitierAxis, "127.0.0.5").PortPeripherique(8080);
    auto& liste = inst.fiches.Ajoute<FichePlaque>();
    liste.NumeroPlaque("AB123CD");
    liste.NbCamerasPlaque(1);
    liste.CamerasPlaque(0, 3);
    liste.CodeRelaisPlaque(0x0102);
    inst.EcritFiches();

    auto flux = aideio::FluxCamera(3, 0, 80);
    flux->SlotClientLibre[0] = 0;
    plat::CopyText(flux->AdresseSlotClient[0], "127.0.0.1");
    Client(0, true);
    TH_Plaque_Unitaire lecteur(true, 0, 3, 0);
    ASSERT_TRUE(lecteur.ChargeReglages());

    testsupport::TempDir images;
    const std::string image = Jpeg(images, 0);
    ASSERT_GT(image.size(), 100u);
    // The stream's own picture buffer takes each block.
    ASSERT_TRUE(flux->BufferImage);
    auto donne = [&](const std::string& bloc) {
        PriseVerrouCamera g(0);
        std::memcpy(flux->BufferImage, bloc.data(), bloc.size());
        flux->LgImage = static_cast<int32_t>(bloc.size());
        ++flux->CompteurImage;
    };
    auto recu = [](plat::UdpSocket& s, int ms = 5000) {
        char d[200];
        const int n = s.ReceiveFrom(d, sizeof d, ms);
        return n > 0 ? std::string(d, static_cast<size_t>(n)) : std::string();
    };
    for (int i = 0; i < 5; ++i) {
        donne(image.substr(0, 60));
        lecteur.Tour(); // half a picture: nothing yet
        ASSERT_EQ(lecteur.LgAccumulation, 60);
        donne(image.substr(60) + "trailing");
        lecteur.Tour();
        EXPECT_EQ(lecteur.LgAccumulation, 0);
        if (i == 0) {
            EXPECT_EQ(recu(relais).substr(0, 11), "#2#AB123CD#");
            EXPECT_EQ(recu(visualiseur), "PLAQUE;3;AB123CD;");
            EXPECT_EQ(recu(impulsion), std::string("\x23\x08\x01\x02\x24", 5));
            EXPECT_EQ(DemandeSortieBoitier.load(), 1);
            EXPECT_STREQ(AdresseSortieBoitier, "127.0.0.5");
            EXPECT_EQ(NumSortieBoitier, 2);
            EXPECT_EQ(EtatSortieBoitier, 1);
            EXPECT_EQ(flux->AlarmePlaque.load(), 1);
            DemandeSortieBoitier = 0;
        }
    }
    // The same plate again triggers nothing; after an empty answer it is new
    // again (but pulses only past 5 s for the same code); an unlisted plate
    // opens nothing.
    std::string notices = recu(visualiseur);
    notices += recu(visualiseur);
    notices += recu(visualiseur, 300);
    EXPECT_EQ(notices, "PLAQUE;3;AB123CD;PLAQUE;3;ZZ999ZZ;");
    EXPECT_EQ(recu(impulsion, 300), "");
    EXPECT_EQ(DemandeSortieBoitier.load(), 1) << "the second reading opens the gate again";
    // Each new plate has its line beside the minute, and its snapshot.
    std::string lignes;
    for (const auto& jour : plat::FolderEntries(dossierCamera))
        for (const auto& heure : plat::FolderEntries(dossierCamera + "/" + jour))
            for (const auto& f : plat::FolderEntries(dossierCamera + "/" + jour + "/" + heure))
                if (f.ends_with(".plq")) lignes += plat::ReadWholeFile(dossierCamera + "/" + jour + "/" + heure + "/" + f).value_or("");
                else EXPECT_EQ(plat::ReadWholeFile(dossierCamera + "/" + jour + "/" + heure + "/" + f).value_or(""), image);
    EXPECT_EQ(aideio::Compte(lignes, "\tAB123CD\r\n"), 2u) << lignes;
    EXPECT_EQ(aideio::Compte(lignes, "\tZZ999ZZ\r\n"), 1u) << lignes;
    // What the engine saw is the camera's picture.
    EXPECT_EQ(Moteur("images/1.jpg"), image);

    // The gate is released 5 s after its activation, once.
    {
        testsupport::FakeClock horloge;
        testsupport::ArretAvantHorloge arret([&] {
            TablePlaques[0] = nullptr;
            clients.clear();
        });
        lecteur.HeureLiberation = plat::GetClock().EpochSeconds() - 4;
        lecteur.Tour();
        EXPECT_EQ(EtatSortieBoitier, 1);
        horloge.AdvanceMs(1000);
        lecteur.Tour();
        EXPECT_EQ(EtatSortieBoitier, 0);
        EXPECT_EQ(lecteur.LiberationEnAttente, 0);
    }
    moteur->Kill();
    moteur->WaitFor(5000);
}

// A block the reader missed leaves a hole in the picture it was gathering:
// that picture is dropped, not spliced with the next one's tail, and the
// next whole picture is read.
TEST_F(MoteurPlaques, UnBlocManqueJetteLImageCommencee) {
    auto moteur = LanceMoteurLecteur("#1#AB123CD#\n");
    CameraBarriere();
    inst.EcritFiches();
    auto flux = aideio::FluxCamera(3, 0, 80);
    Client(0, true);
    TH_Plaque_Unitaire lecteur(true, 0, 3, 0);
    ASSERT_TRUE(lecteur.ChargeReglages());
    testsupport::TempDir images;
    const std::string image = Jpeg(images, 0);
    Donne(*flux, image.substr(0, 60));
    lecteur.Tour();
    Donne(*flux, image.substr(60), 2); // the block between was missed
    lecteur.Tour();
    EXPECT_EQ(lecteur.LgAccumulation, static_cast<int32_t>(image.size()) - 60) << "only the tail is held";
    EXPECT_EQ(Moteur("requetes"), "") << "no spliced picture reached the engine";
    Donne(*flux, image);
    lecteur.Tour();
    EXPECT_EQ(aideio::Compte(Moteur("requetes"), "\n"), 1u);
    EXPECT_EQ(Moteur("images/1.jpg"), image);
    moteur->Kill();
    moteur->WaitFor(5000);
}

// A listed plate switches a network I/O module's gate output directly: the
// 5-byte order to its UDP port 51 (a namespace of its own binds that port).
TEST_F(MoteurPlaques, UnePlaqueListeeOuvreLaPorteNetio) {
    ASSERT_TRUE(testsupport::EntreEspaceReseauPrive()) << "a network namespace of its own is needed";
    auto moteur = LanceMoteurLecteur("#1#AB123CD#\n");
    plat::UdpSocket module;
    ASSERT_TRUE(module.Bind(51, "127.0.0.9"));
    auto& cam = CameraBarriere();
    cam.PlaqueSortieActive(1);
    cam.PlaquePeripheriqueSortie(12);
    cam.PlaqueNumSortie(3);
    testsupport::AjoutePeripherique(inst.fiches, 12, "Barriere", TypeModuleNetio, "127.0.0.9");
    auto& liste = inst.fiches.Ajoute<FichePlaque>();
    liste.NumeroPlaque(""); // every plate of camera 3
    liste.NbCamerasPlaque(1);
    liste.CamerasPlaque(0, 3);
    inst.EcritFiches();
    auto flux = aideio::FluxCamera(3, 0, 80);
    Client(0, true);
    TH_Plaque_Unitaire lecteur(true, 0, 3, 0);
    ASSERT_TRUE(lecteur.ChargeReglages());
    testsupport::TempDir images;
    Donne(*flux, Jpeg(images, 0));
    lecteur.Tour();
    char trame[16] = {};
    ASSERT_EQ(module.ReceiveFrom(trame, sizeof trame, 5000), 5);
    EXPECT_EQ(std::string(trame, 5), std::string("\x23\x03\x05\x00\x25", 5));
    EXPECT_EQ(lecteur.LiberationEnAttente, 0) << "a module's output is not released by the reader";
    EXPECT_NE(Journal().find("Commande STOR activée"), std::string::npos);
    moteur->Kill();
    moteur->WaitFor(5000);
}

// The loop takes no picture off schedule, while the trigger input is off,
// or within PlaqueDelai of a reading; on the fake clock.
TEST_F(MoteurPlaques, HorairesEntreeEtDelaiRetiennentLesImages) {
    auto& avant = testsupport::AjoutePeripherique(inst.fiches, 4, "Avant", TypeModuleNetio, "127.0.0.9");
    avant.NbEntrees(5);
    testsupport::AjoutePeripherique(inst.fiches, 12, "Boucle", TypeModuleNetio, "127.0.0.9").NbEntrees(4);
    auto& cam = testsupport::AjouteCamera(inst.fiches, 3, "Barriere");
    cam.PlaqueEntreeActive(1);
    cam.PlaquePeripheriqueEntree(12);
    cam.PlaqueNumEntree(2);
    cam.PlaqueDelai(3);
    inst.EcritFiches();
    auto flux = aideio::FluxCamera(3, 0, 80);
    TH_Plaque_Unitaire lecteur(true, 0, 3, 0);
    ASSERT_TRUE(lecteur.ChargeReglages());
    EXPECT_EQ(lecteur.IndiceEntree, 6) << "five inputs before the device, then its second";
    testsupport::FakeClock horloge;
    auto bloc = [&] {
        PriseVerrouCamera g(0);
        std::memcpy(flux->BufferImage, "\xFF\xD8", 2);
        flux->LgImage = 2;
        ++flux->CompteurImage;
    };
    auto prend = [&] {
        bloc();
        const int32_t avantTour = lecteur.LgAccumulation;
        lecteur.Tour();
        return lecteur.LgAccumulation > avantTour;
    };
    EXPECT_FALSE(prend()) << "no active quarter-hour";
    for (int j = 0; j < 7; ++j)
        for (int q = 0; q < 96; ++q) lecteur.Fiche->PlanningsCamera(GrillePlaques).Fixe(j, q, 1);
    EXPECT_FALSE(prend()) << "the trigger input is off";
    EtatsEntrees[6] = 1;
    lecteur.HeureDerniereLecture = plat::GetClock().EpochSeconds();
    EXPECT_FALSE(prend()) << "within the pause after a reading";
    horloge.AdvanceMs(2000);
    EXPECT_FALSE(prend());
    horloge.AdvanceMs(1000);
    EXPECT_TRUE(prend());
}

// Data that never holds a whole picture cannot fill the reader for good:
// once the buffer nears its end it starts again.
TEST_F(MoteurPlaques, UnTamponSansImageEstVide) {
    auto& cam = testsupport::AjouteCamera(inst.fiches, 3, "Barriere");
    for (int j = 0; j < 7; ++j)
        for (int q = 0; q < 96; ++q) cam.PlanningsCamera(GrillePlaques).Fixe(j, q, 1);
    inst.EcritFiches();
    auto flux = aideio::FluxCamera(3, 0, 80);
    TH_Plaque_Unitaire lecteur(true, 0, 3, 0);
    ASSERT_TRUE(lecteur.ChargeReglages());
    int32_t plusGrand = 0;
    for (int i = 0; i < 12; ++i) {
        {
            PriseVerrouCamera g(0);
            std::memset(flux->BufferImage, 0x55, 500000);
            flux->LgImage = 500000;
            ++flux->CompteurImage;
        }
        lecteur.Tour();
        plusGrand = std::max(plusGrand, lecteur.LgAccumulation);
        ASSERT_LT(lecteur.LgAccumulation, TailleAccumulationPlaque);
    }
    EXPECT_GE(plusGrand, 2000000);
    EXPECT_LT(lecteur.LgAccumulation, plusGrand) << "emptied on the way";
}

// Burst mode: a moving box starts a burst of two pictures (three taken
// from the camera), each cropped before the engine sees it; a zone away
// from the motion starts nothing.
TEST_F(MoteurPlaques, UnMouvementLanceUneRafaleRecadree) {
    auto moteur = LanceMoteurLecteur("nom\nnom\nnom\nnom\n");
    auto& cam = testsupport::AjouteCamera(inst.fiches, 3, "Barriere");
    for (int j = 0; j < 7; ++j)
        for (int q = 0; q < 96; ++q) cam.PlanningsCamera(GrillePlaques).Fixe(j, q, 1);
    cam.PlaqueRafale(1);
    cam.PlaqueNbImagesRafale(2);
    cam.PlaqueRecadrageGauche(10);
    cam.PlaqueRecadrageHaut(10);
    cam.PlaqueRecadrageLargeur(2);
    cam.PlaqueRecadrageHauteur(2);
    // The right-hand fifth of the picture: the box moves in the left half.
    for (int i = 0; i < 4; ++i) cam.PlaqueZone(i, std::array{80, 0, 9, 0}[i]);
    for (const bool zoneAilleurs : {true, false}) {
        SCOPED_TRACE(zoneAilleurs);
        cam.PlaqueZoneActive(zoneAilleurs ? 1 : 0);
        inst.EcritFiches();
        auto flux = aideio::FluxCamera(3, 0, 80);
        if (clients.empty()) Client(0, true);
        TH_Plaque_Unitaire lecteur(true, 0, 3, 0);
        ASSERT_TRUE(lecteur.ChargeReglages());
        testsupport::TempDir images;
        for (int n : {0, 150, 150, 150, 150, 150}) {
            const std::string image = Jpeg(images, n, "640x480");
            {
                PriseVerrouCamera g(0);
                std::memcpy(flux->BufferImage, image.data(), image.size());
                flux->LgImage = static_cast<int32_t>(image.size());
                ++flux->CompteurImage;
            }
            lecteur.Tour();
        }
    }
    moteur->Kill();
    moteur->WaitFor(5000);
    // Only the burst without a zone reached the engine: two cropped pictures.
    EXPECT_EQ(aideio::Compte(Moteur("requetes"), "\n"), 2u)
        << Moteur("requetes") << plat::ReadWholeFile(inst.Programme() + "Plaques_0.log").value_or("");
    for (const char* nom : {"images/1.jpg", "images/2.jpg"}) {
        const std::string copie = Moteur(nom);
        std::vector<uint8_t> bmp(1 << 20);
        int32_t taille = 0, h = 0, w = 0;
        ASSERT_EQ(JpegVersBmp(reinterpret_cast<const uint8_t*>(copie.data()), static_cast<int32_t>(copie.size()),
                              bmp.data(), &taille, static_cast<int32_t>(bmp.size()), &h, &w, 0),
                  0)
            << nom;
        EXPECT_EQ(w, 320);
        EXPECT_EQ(h, 240);
    }
}

} // namespace
