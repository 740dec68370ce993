// The main window's camera-alarm and I/O-module listeners: the texts and
// frames read alone, then the real handlers behind their sockets with real
// peers (socat from a camera's address, a Python Netio module with its own
// ports 50 and 51). Each main-window test runs in a network namespace of
// its own, so the recorder's fixed ports are free whatever runs beside it.
#include "U_Principale.h"

#include "AideEnregistreur.h"
#include "ConfigurationChargee.h"
#include "ConstructeurFiches.h"
#include "EspaceReseau.h"
#include "FakeClock.h"
#include "FauxDisque.h"
#include "MinutesTest.h"
#include "U_DepotsMinutes.h"
#include "FluxCamera.h"
#include "SansDescripteurs.h"
#include "StationTest.h"
#include "TestPaths.h"
#include "U_Confiance.h"
#include "U_Configuration.h"
#include "U_Demarrage.h"
#include "U_DemarragePeripheriques.h"
#include "U_Dossiers.h"
#include "U_EtatEnregistreur.h"
#include "U_EvenementsIO.h"
#include "U_Messages.h"
#include "U_AvisSession.h"
#include "U_SessionClient.h"
#include "U_TH_RecupVideo.h"
#include "U_TH_Write.h"
#include "U_TramesEcoutes.h"
#include "U_Verrous.h"
#include "platform/EventLoop.h"
#include "platform/Files.h"
#include "platform/FtpServer.h"
#include "platform/MessageBus.h"
#include "platform/Process.h"
#include "platform/Text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using testsupport::FakeClock;
using testsupport::WaitUntil;

namespace {

// ---------------------------------------------------------------------------
// Texts and frames.

TEST(TexteAlarmeTcp, NumberFromTheSeventhCharacterWordAnywhereTemperatureOtherwise) {
    using G = AlarmeTcp::Genre;
    struct Cas {
        std::string texte;
        G genre;
        int32_t canal;
        uint8_t etat;
    } cas[] = {
        {"ALARME2", G::Entree, 1, 0},
        {"ALARME1", G::Entree, 0, 0},
        {"ALARME", G::Entree, -1, 0},
        {"ALARME0", G::Entree, -1, 0},
        {"xxALARME3", G::Entree, -1, 0},        // the seventh character is "E"
        {"ALARME  12;", G::Entree, 11, 0},      // blanks skipped, digits up to the ";"
        {"ALARME-3", G::Entree, -4, 0},
        {"ALARME99999999999999", G::Entree, INT32_MAX - 1, 0}, // bounded, never undefined
        {"ALARME Alarm ON", G::Entree, -1, 0},  // both: an input alarm
        {"cam Alarm ON\r\n", G::Temperature, -1, 1},
        {"cam Alarm OFF", G::Temperature, -1, 0},
        {"alarme2", G::Aucune, -1, 0},          // the word is case-sensitive
        {std::string("Alarm\0 ON ALARME", 16), G::Aucune, -1, 0}, // ends at its first zero byte
        {std::string(200, 'x') + "ALARME", G::Aucune, -1, 0},      // past the 200 bytes of a read
    };
    for (const Cas& c : cas) {
        const AlarmeTcp a = LitAlarmeTcp(c.texte.data(), static_cast<int>(c.texte.size()));
        EXPECT_EQ(a.genre, c.genre) << c.texte;
        if (c.genre == G::Entree) {
            EXPECT_EQ(a.Canal, c.canal) << c.texte;
        } else if (c.genre == G::Temperature) {
            EXPECT_EQ(a.Etat, c.etat) << c.texte;
        }
    }
}

TEST(TrameNetio, LetterAndPointAfterEightBytesBetweenElevenAndOneHundredBytes) {
    const std::string corps = "$12345678";
    struct Cas {
        std::string trame;
        bool valide;
        uint8_t contact, activation;
        int32_t point;
    } cas[] = {
        {corps + "F", false, EtatAbsent, EtatAbsent, 0}, // 10 bytes
        {corps + "F\x03", true, 1, EtatAbsent, 3},
        {corps + "O\x03xyz", true, 0, EtatAbsent, 3},
        {corps + "A\x01", true, EtatAbsent, 1, 1},
        {corps + "D\x09", true, EtatAbsent, 0, 9},
        {corps + "F\xFF", true, 1, EtatAbsent, -1}, // a signed byte
        {corps + "X\x03", false, EtatAbsent, EtatAbsent, 0},
        {"#12345678F\x03", false, EtatAbsent, EtatAbsent, 0},
        {corps + "F\x03" + std::string(89, '.'), true, 1, EtatAbsent, 3},
        {corps + "F\x03" + std::string(90, '.'), false, EtatAbsent, EtatAbsent, 0}, // 101 bytes
    };
    for (const Cas& c : cas) {
        const TrameNetio t = LitTrameNetio(c.trame.data(), static_cast<int>(c.trame.size()));
        EXPECT_EQ(t.Valide, c.valide) << c.trame.size() << " " << c.trame;
        if (!c.valide) continue;
        EXPECT_EQ(t.EtatContact, c.contact) << c.trame;
        EXPECT_EQ(t.EtatActivation, c.activation) << c.trame;
        EXPECT_EQ(t.Point, c.point) << c.trame;
    }
    EXPECT_EQ(TrameCommandeNetio(2, 0xF0), std::string("#\x02\xF0\x00%", 5));
}

TEST(TextesCapteurs, FieldsEndAtTheirSeparatorAreCutAndCannotForgeLines) {
    const auto acces = [](const std::string& t) { return LitCodeAcces(t.data(), static_cast<int>(t.size())); };
    CodeAcces c = acces("A1;porte;CLE12;reste");
    ASSERT_TRUE(c.Valide);
    EXPECT_EQ(c.F1, "A1");
    EXPECT_EQ(c.F2, "porte");
    EXPECT_EQ(c.Nom, "CLE12");
    EXPECT_FALSE(acces("A1;porte;CLE12").Valide);
    c = acces(std::string("A1\r\n000000\0X;", 13) + std::string(50, 'p') + ";" + std::string(30, 'n') + ";");
    ASSERT_TRUE(c.Valide);
    EXPECT_EQ(c.F1, "A1  000000 X");
    EXPECT_EQ(c.F2, std::string(40, 'p'));
    EXPECT_EQ(c.Nom, std::string(20, 'n'));
    EXPECT_FALSE(acces(std::string(301, ';')).Valide);

    using G = Detection::Genre;
    struct Cas {
        std::string texte;
        bool mesure; // LitMesure, else LitDetection
        G genre;
        int32_t camera, valeur;
        std::string t;
    } cas[] = {
        {"xx QN7_MESURES;2;17;21.5 C;", true, G::Mesure, 2, 17, "21.5 C"},
        {"QN7_MESURES;2;17;21.5 C", true, G::Aucune, 0, 0, ""},
        {"QN7_MESURES;x;-4;t\r\n;", true, G::Mesure, 0, -4, "t  "},
        {"QN7_HUMVEIL;12;", false, G::Pieton, 12, 0, ""},
        {"QN7_HUMVEIL;12", false, G::Aucune, 0, 0, ""},
        {"QN7_RECOFACE;1;77;Jean;", false, G::Visage, 1, 77, "Jean"},
        {"QN7_RECOFACE;1;77;" + std::string(300, 'v') + ";", false, G::Visage, 1, 77, std::string(100, 'v')},
        {"QN7_HUMVEIL;3;QN7_RECOFACE;1;77;Jean;", false, G::Pieton, 3, 0, ""},
        {"QN7_MESURES;2;17;x;", false, G::Aucune, 0, 0, ""},
    };
    for (const Cas& k : cas) {
        const int n = static_cast<int>(k.texte.size());
        const Detection d = k.mesure ? LitMesure(k.texte.data(), n) : LitDetection(k.texte.data(), n);
        EXPECT_EQ(d.genre, k.genre) << k.texte;
        if (d.genre == G::Aucune) continue;
        EXPECT_EQ(d.Camera, k.camera) << k.texte;
        EXPECT_EQ(d.Valeur, k.valeur) << k.texte;
        EXPECT_EQ(d.Texte, k.t) << k.texte;
    }

    struct CasS {
        std::string texte;
        bool valide;
        std::string adresse;
        int32_t entree;
        uint8_t etat;
    } capteurs[] = {
        {"ALARM 192.168.1.40 0 ON", true, "192.168.1.40", 1, 1},
        {"ALARM 192.168.1.40 0 OFF\r\n", true, "192.168.1.40", 1, 0},
        {"SONDE 192.168.1.40 2 OFF", true, "192.168.1.40", 3, 0}, // "ON" in the first word
        {"ALARM 192.168.1.40 0", false, "", 0, 0},
        {"ALARM 192.168.1.40 0 MAYBE", false, "", 0, 0},
        {"ALARM 192.168.1.40 99999999999 ON", true, "192.168.1.40", INT32_MAX, 1},
    };
    for (const CasS& k : capteurs) {
        const TexteSensivic t = LitSensivic(k.texte.data(), static_cast<int>(k.texte.size()));
        EXPECT_EQ(t.Valide, k.valide) << k.texte;
        if (!t.Valide) continue;
        EXPECT_EQ(t.Adresse, k.adresse) << k.texte;
        EXPECT_EQ(t.Entree, k.entree) << k.texte;
        EXPECT_EQ(t.Etat, k.etat) << k.texte;
    }
}

// ---------------------------------------------------------------------------
// The main window with its listeners.

// The main loop's turns, then the drop box's thread's, which goes on with
// what a session's end handed over.
void Traite() {
    for (int i = 0; i < 5; ++i) plat::EventLoop::Main().ProcessMessages();
    EXPECT_TRUE(AttendDepotFtp(30000)) << "the drop box's thread never rested";
}

// A picture of the FTP drop box's tests: JPEG start and end around bytes
// that depend on `graine`.
std::string Photo(unsigned graine) {
    std::string s = "\xFF\xD8";
    for (int i = 0; i < 20000; ++i) s += static_cast<char>((graine * 7919u + static_cast<unsigned>(i) * 31u) >> 3);
    return s + "\xFF\xD9";
}

std::string Hex(const std::string& octets) {
    std::string h;
    for (unsigned char c : octets) h += plat::Format("%02x", c);
    return h;
}

std::vector<std::string> Lignes(const std::string& chemin) {
    std::vector<std::string> r;
    std::istringstream in(plat::ReadWholeFile(chemin).value_or(""));
    for (std::string l; std::getline(in, l);) r.push_back(l);
    return r;
}

class Ecoutes : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(testsupport::EntreEspaceReseauPrive()) << "a network namespace of its own is needed";
        ModeService = 1;
        testsupport::PlaceProgrammesEnregistreur(inst.Programme());
        AdresseEcoutes = "127.0.0.1";
        ReglagesEnregistreur& r = inst.fiches.Unique<ReglagesEnregistreur>();
        r.IpEnregistreur("127.0.0.1");
        r.AdresseAlarmes("127.0.0.1");
        r.PortAlarmes(6003);
        r.PortNetio(50);
        r.PortAlarmesExt(7001);
        r.PortAcces(9001);
        r.PortMesures(9003);
        r.PortRecoFace(9005);
        r.PortSensivic(9900);
        r.PortNotification(6001);
        r.PortCommande(0);
        r.PortClients(0);
        r.PortHttps(0);
        VideEtatIO();
    }
    void TearDown() override {
        for (auto& p : peres)
            if (p) {
                p->Kill();
                p->WaitFor(5000);
            }
        delete Principale;
        Principale = nullptr;
        LiberePeripheriques();
        for (auto& p : ProcessusFils)
            if (p) {
                p->Kill();
                p->WaitFor(2000);
                p.reset();
            }
        LibereConfiguration();
        plat::MessageBus::SetHook(nullptr);
        AdresseEcoutes.clear();
        TransmetteurActif = 0;
        HistoriserAlarmes = 0;
        ModeService = 0;
        for (auto& g : PlanningsFlux)
            for (auto& k : g) k = PlanningHebdo{};
        VideEtatIO();
    }
    static void VideEtatIO() {
        FileEvenementsIO = FileIO{};
        std::fill(std::begin(EtatsEntrees), std::end(EtatsEntrees), 0);
    }
    void Demarre() {
        inst.EcritFiches();
        Principale = new TPrincipale();
    }
    // Three connections to a listener capped at two: the third is closed.
    void AuDelaDuPlafond(int port, std::vector<std::unique_ptr<plat::TcpConnection>>& connexions) {
        for (int i = 0; i < 3; ++i) {
            connexions.push_back(std::make_unique<plat::TcpConnection>());
            ASSERT_TRUE(connexions.back()->Connect("127.0.0.1", port, 2000));
        }
        ASSERT_TRUE(WaitUntil([&] {
            Traite();
            return connexions[2]->WaitPeerClosed(0) > 0;
        }, 5000)) << "the connection past the cap is closed";
    }
    // A stream of the camera table with what the listeners read of it; its
    // input-alarm and TCP-alarm hours are on when asked.
    TH_RecupVideo& Flux(int32_t numero, const char* adresse, int32_t canal, bool k1, bool k2 = false) {
        ConfigCamera c;
        std::memset(&c, 0, sizeof c);
        plat::FormatInto(c.NomCamera, "Cam%d", numero);
        const int32_t slot = NbCameras.load();
        c.IndiceCamera = slot;
        c.RoleFlux = 1;
        auto* f = new TH_RecupVideo(true, numero, c); // the configuration's release deletes it
        plat::CopyText(f->AdresseIP, adresse);
        f->Canal = canal;
        TableCameras[slot] = f;
        NbCameras = slot + 1;
        std::fill_n(PlanningsFlux[slot][GrilleEntreesAlarme].Plages, PlanningHebdo::Taille, k1 ? 1 : 0);
        std::fill_n(PlanningsFlux[slot][GrilleAlarmesTcp].Plages, PlanningHebdo::Taille, k2 ? 1 : 0);
        return *f;
    }
    // Camera 1 "Porte", which uploads its pictures by FTP from 127.0.0.4 as cam.
    void FichePorteFtp() {
        FicheCamera& porte = testsupport::AjouteCamera(inst.fiches, 1, "Porte");
        porte.NomHote("127.0.0.4");
        porte.Utilisateur("cam");
        porte.MotDePasse("pw");
    }
    // Starts with the FTP server listening; `porte` becomes the stream of
    // Porte, its minutes under the programme's folder.
    void DemarreFtp(TH_RecupVideo*& porte) {
        ASSERT_TRUE(plat::MakeTree(DossierFtp));
        Demarre();
        ASSERT_TRUE(Principale->FtpServer1.Serveur && Principale->FtpServer1.Serveur->Listening());
        porte = &Flux(1, "127.0.0.4", 0, false);
        plat::FormatInto(porte->DossierCamera, "%.180s/Porte", inst.Programme().c_str());
    }
    // Porte and the FTP server started, the test's clock at 14:07 on
    // 14-12-2026: `minute` becomes that minute's .mjq; Porte's picture
    // Photo(8) waits in envois/q.jpg.
    void DemarreDepotPorte(std::string& minute, const std::string& envois) {
        FichePorteFtp();
        TH_RecupVideo* porte = nullptr;
        ASSERT_NO_FATAL_FAILURE(DemarreFtp(porte));
        minute = std::string(porte->DossierCamera) + "/14-12-2026/14/14-12-2026-14-07.mjq";
        ASSERT_TRUE(plat::AppendToFile(envois + "/q.jpg", Photo(8)));
    }
    // Porte uploads `fichier` with curl, whole.
    void EnvoiCurlPorte(const std::string& fichier) {
        std::string sortie;
        ASSERT_EQ(testsupport::RunCommand("curl -sS --interface 127.0.0.4 -T " + fichier + " ftp://127.0.0.1/ -u cam:pw 2>&1",
                                          &sortie), 0) << sortie;
    }
    // Porte's upload of `fichier` kept, the volume refusing every byte of its
    // append: the name it is kept under in the drop folder ("" when none).
    std::string GardeEnvoiPorte(const std::string& fichier) {
        testsupport::FauxDisque disque;
        disque.FixeBudget(0);
        EnvoiCurlPorte(fichier);
        EXPECT_TRUE(WaitUntil([&] {
            Traite();
            return Principale->FtpServer1.Serveur->Sessions() == 0;
        }, 30000));
        Traite();
        for (const std::string& nom : plat::FolderEntries(DossierFtp))
            if (nom.size() < 5 || nom.compare(nom.size() - 5, 5, ".note") != 0) return nom;
        return "";
    }
    // Every session has ended and been handled, and the drop folder is empty.
    bool DepotVide() {
        return WaitUntil([&] {
            Traite();
            return plat::FolderEntries(DossierFtp).empty() && Principale->FtpServer1.Serveur->Sessions() == 0;
        }, 30000);
    }
    // The first session's upload (envoi, a curl command) ends and its end
    // is held on its append to the minute's .mjq (the test's disk holds it)
    // while the second session, waiting on the FIFO feu, uploads and quits;
    // then the append goes on and every session's end is handled.
    void SecondeEnvoiPendantLAjout(plat::Process& seconde, const std::string& feu, const std::string& envoi) {
        testsupport::FauxDisque disque;
        disque.Bloque({".mjq"});
        std::atomic<bool> tenu{false}, finie{false};
        std::thread fenetre([&] {
            tenu = disque.AttendEcritureBloquee(30000);
            testsupport::RunCommand("echo > '" + feu + "'");
            finie = seconde.WaitFor(30000);
            disque.Libere();
        });
        std::string sortie;
        EXPECT_EQ(testsupport::RunCommand(envoi + " 2>&1", &sortie), 0) << envoi << "\n" << sortie;
        EXPECT_TRUE(DepotVide());
        fenetre.join();
        EXPECT_TRUE(tenu) << "the first end's append was never held";
        EXPECT_TRUE(finie);
        EXPECT_EQ(seconde.ExitCode(), 0) << "the second upload was not answered 226";
    }
    std::unique_ptr<plat::Process> Lance(const std::string& programme, const std::vector<std::string>& arguments) {
        auto p = plat::Process::Start(programme, arguments);
        EXPECT_TRUE(p);
        return p;
    }

    testsupport::InstallationTest inst;
    std::vector<std::unique_ptr<plat::Process>> peres;
};

// Counts the reads the alarm listener hands to its handler, so a text that
// changes nothing can be waited for too.
struct CompteLectures {
    explicit CompteLectures(EcouteTcp& e) {
        auto suite = e.OnClientRead;
        e.OnClientRead = [this, suite](plat::TcpConnection& c, const char* d, int n) {
            suite(c, d, n);
            ++lues;
        };
    }
    int lues = 0;
};


TEST_F(Ecoutes, CameraAlarmTextsRaiseEveryStreamOfTheAddressInItsHoursAndEndTogetherFiveSecondsAfterTheFirst) {
    FakeClock horloge;
    Demarre();
    ASSERT_TRUE(Principale->TcpAlarmesExt.Ouverte());
    // Two channels of one encoder at .7, k1 on, and one camera at .8 whose
    // only TCP-alarm grid is on; a camera at .9 out of its hours.
    TH_RecupVideo& c1 = Flux(1, "127.0.0.7", 1, true);
    TH_RecupVideo& c2 = Flux(2, "127.0.0.7", 2, true);
    TH_RecupVideo& c3 = Flux(3, "127.0.0.8", 0, false, true);
    TH_RecupVideo& c4 = Flux(4, "127.0.0.9", 0, false, false);
    CompteLectures compte(Principale->TcpAlarmesExt);
    auto lit = [&](const std::string& texte, const std::string& source) {
        const int avant = compte.lues;
        EnvoieAlarme(texte, source);
        ASSERT_TRUE(WaitUntil([&] {
            Traite();
            return compte.lues > avant && Principale->TcpAlarmesExt.NbConnexions() == 0;
        }, 5000)) << texte;
    };

    // "ALARME1" names channel 0: nobody here.
    lit("ALARME1", "127.0.0.7");
    for (TH_RecupVideo* f : {&c1, &c2}) EXPECT_EQ(f->NbAlarmes.load(), 0);
    EXPECT_FALSE(Principale->TimerAlarmesTcp.Enabled());
    // Out of hours, or from an address no stream has: nothing.
    lit("ALARME", "127.0.0.9");
    lit("ALARME", "127.0.0.10");
    EXPECT_EQ(c4.NbAlarmes.load(), 0);
    EXPECT_EQ(c4.AlarmeEntree.load(), 0);
    EXPECT_FALSE(Principale->TimerAlarmesTcp.Enabled());

    lit("ALARME2", "127.0.0.7");
    EXPECT_EQ(c1.NbAlarmes.load(), 1);
    EXPECT_EQ(c2.NbAlarmes.load(), 0);
    EXPECT_EQ(c1.AlarmeEntree.load(), 1);
    EXPECT_EQ(c1.AlarmeTcpFtp.load(), 1);
    EXPECT_EQ(c1.DebutAlarmeTcp.load(), 1);
    EXPECT_EQ(c1.AlarmeTcpEnCours.load(), 1);
    EXPECT_EQ(c1.FinAlarmeTcp.load(), 0);
    EXPECT_EQ(c2.AlarmeTcpEnCours.load(), 0);
    EXPECT_TRUE(Principale->TimerAlarmesTcp.Enabled());

    // 3 s later, every channel of .7 ("ALARME" alone) and a temperature
    // text from .8.
    for (int t = 0; t < 3000; t += 10) {
        horloge.AdvanceMs(10);
        Traite();
    }
    lit("ALARME", "127.0.0.7");
    lit("cam1 Alarm ON", "127.0.0.8");
    EXPECT_EQ(c1.NbAlarmes.load(), 2);
    EXPECT_EQ(c2.NbAlarmes.load(), 1);
    EXPECT_EQ(c2.AlarmeTcpEnCours.load(), 1);
    EXPECT_EQ(c3.NbAlarmes.load(), 1);
    EXPECT_EQ(c3.AlarmeTemperature.load(), 1);
    EXPECT_EQ(c3.AlarmeTcpEnCours.load(), 0);

    // The second alarm did not postpone the end: 5 s after the first,
    // both end together.
    for (int t = 0; t < 1900; t += 10) {
        horloge.AdvanceMs(10);
        Traite();
    }
    EXPECT_EQ(c2.AlarmeTcpEnCours.load(), 1);
    for (int t = 0; t < 200; t += 10) {
        horloge.AdvanceMs(10);
        Traite();
    }
    for (TH_RecupVideo* f : {&c1, &c2}) {
        EXPECT_EQ(f->AlarmeTcpEnCours.load(), 0);
        EXPECT_EQ(f->FinAlarmeTcp.load(), 1);
    }
    EXPECT_FALSE(Principale->TimerAlarmesTcp.Enabled());
    // The end leaves the temperature state as it was.
    EXPECT_EQ(c3.AlarmeTemperature.load(), 1);
    EXPECT_EQ(c3.FinAlarmeTcp.load(), 0);
}

TEST_F(Ecoutes, AlarmConnectionsAreCappedAndClosedWhenSilent) {
    FakeClock horloge;
    Demarre();
    Principale->TcpAlarmesExt.MaxConnexions = 2;
    std::vector<std::unique_ptr<plat::TcpConnection>> muettes;
    ASSERT_NO_FATAL_FAILURE(AuDelaDuPlafond(7001, muettes));
    EXPECT_EQ(Principale->TcpAlarmesExt.NbConnexions(), 2);
    EXPECT_EQ(muettes[0]->WaitPeerClosed(0), 0);
    // Silent for the whole idle time: closed.
    for (int t = 0; t <= Principale->TcpAlarmesExt.InactiviteMaxMs + 1000; t += 250) {
        horloge.AdvanceMs(250);
        Traite();
    }
    EXPECT_EQ(Principale->TcpAlarmesExt.NbConnexions(), 0);
    EXPECT_TRUE(WaitUntil([&] { return muettes[0]->WaitPeerClosed(0) > 0; }, 5000));
}

// A sound sensor holds one connection and speaks only on an alarm, which
// may come long after the last: its connection stays open however long it
// is silent, while the connection cap still holds. The sensor speaks from
// this host, so its record names 127.0.0.1.
TEST_F(Ecoutes, ASensorsConnectionSilentForMinutesStaysOpenAndDeliversItsNextAlarm) {
    FakeClock horloge;
    testsupport::AjoutePeripherique(inst.fiches, 9, "Sonde", TypeCapteurSensivic, "127.0.0.1").NbEntrees(1);
    Demarre();
    ASSERT_TRUE(Principale->TcpSensivic.Ouverte());
    Principale->TcpSensivic.MaxConnexions = 2;
    std::vector<std::unique_ptr<plat::TcpConnection>> capteurs;
    ASSERT_NO_FATAL_FAILURE(AuDelaDuPlafond(9900, capteurs));
    plat::TcpConnection& capteur = *capteurs[0];
    const auto alarme = [&](const std::string& texte, int32_t nombre) {
        ASSERT_TRUE(capteur.WriteAll(texte, 2000)) << texte;
        ASSERT_TRUE(WaitUntil([&] {
            Traite();
            return FileEvenementsIO.Nombre == nombre;
        }, 5000)) << texte;
    };
    alarme("ALARM 127.0.0.1 0 ON", 1);
    EXPECT_EQ(EtatsEntrees[0], 1);

    for (int t = 0; t <= 5 * 60 * 1000; t += 250) {
        horloge.AdvanceMs(250);
        Traite();
    }
    EXPECT_EQ(Principale->TcpSensivic.NbConnexions(), 2);
    EXPECT_EQ(capteur.WaitPeerClosed(0), 0);
    alarme("ALARM 127.0.0.1 0 OFF", 2);
    EXPECT_EQ(FileEvenementsIO.Evenements[1].IdPeripherique, 9);
    EXPECT_EQ(FileEvenementsIO.Evenements[1].Etat, 0);
    EXPECT_EQ(EtatsEntrees[0], 0);
}

// The journal's records of a title: their details.
std::vector<std::string> Details(const std::string& donnees, const std::string& titre);

// Whether the recorder closed a connection of a test peer (nothing waited for).
bool FermeeParLEnregistreur(testsupport::StationTest& pair) {
    pair.Lit(1, 0);
    return pair.Fermee();
}

// A stranger holding every place of the sensor port, and asking for more,
// never keeps a sensor of the records out: the sensor's alarm is taken in
// place of the stranger's oldest connection. The stranger's connections
// beyond the cap are closed at once, journalled once for the minute.
TEST_F(Ecoutes, ANamedSensorsAlarmIsTakenWhileAStrangerHoldsEveryPlace) {
    FakeClock horloge;
    testsupport::AjoutePeripherique(inst.fiches, 9, "Sonde", TypeCapteurSensivic, "127.0.0.3").NbEntrees(1);
    Demarre();
    EcouteTcp& ecoute = Principale->TcpSensivic;
    ASSERT_TRUE(ecoute.Ouverte());
    std::vector<std::unique_ptr<testsupport::StationTest>> etranger;
    for (int i = 0; i < 100; ++i) {
        etranger.push_back(std::make_unique<testsupport::StationTest>(9900, "127.0.0.2"));
        testsupport::StationTest& c = *etranger.back();
        ASSERT_TRUE(c.Connectee()) << i;
        ASSERT_TRUE(WaitUntil([&] {
            Traite();
            return i < ecoute.MaxConnexions ? ecoute.NbConnexions() == i + 1 : FermeeParLEnregistreur(c);
        }, 5000)) << "connection " << i;
    }
    EXPECT_EQ(ecoute.NbConnexions(), ecoute.MaxConnexions);
    ASSERT_FALSE(FermeeParLEnregistreur(*etranger[0]));

    ASSERT_EQ(testsupport::RunCommand("printf '%s' 'ALARM 127.0.0.3 0 ON' | socat -u - TCP:127.0.0.1:9900,bind=127.0.0.3"),
              0);
    ASSERT_TRUE(WaitUntil([&] {
        Traite();
        return FileEvenementsIO.Nombre == 1;
    }, 5000)) << "the sensor's alarm was lost";
    EXPECT_EQ(FileEvenementsIO.Evenements[0].IdPeripherique, 9);
    EXPECT_EQ(EtatsEntrees[0], 1);
    EXPECT_TRUE(FermeeParLEnregistreur(*etranger[0])) << "the stranger's oldest connection made room";
    EXPECT_FALSE(FermeeParLEnregistreur(*etranger[1]));
    EXPECT_EQ(Details(inst.Donnees(), "Connexion refusée"_cp), std::vector<std::string>{"127.0.0.2"});
}

// A station of the trust list (securite.ini's network covers it) is a
// stranger on the sensor and camera-alarm ports: holding every place of
// both, with 100 silent connections on each, it keeps out neither the
// sensor of the records nor the camera, at once nor a minute later, when
// it has taken its places back. The refusals name it as the host holding
// the most places.
TEST_F(Ecoutes, ATrustedStationHoldingEveryPlaceKeepsNoSensorAndNoCameraAlarmOut) {
    FakeClock horloge;
    ASSERT_TRUE(plat::ReplaceFileAtomically(inst.Donnees() + "/securite.ini", "Reseau=127.0.0.0/24\r\n"));
    testsupport::AjoutePeripherique(inst.fiches, 9, "Sonde", TypeCapteurSensivic, "127.0.0.3").NbEntrees(1);
    Demarre();
    // The camera at .5, named as the start names the cameras it loads.
    TH_RecupVideo& camera = Flux(1, "127.0.0.5", 0, true);
    AutoriseAdresse(RolePair::Alarme, "127.0.0.5");
    ASSERT_TRUE(PairDeConfiance(RolePair::Alarme, "127.0.0.2")) << "the station is not on the trust list";

    std::vector<std::unique_ptr<testsupport::StationTest>> poste;
    // The station takes every place it can get on both ports, 100 tries each.
    const auto occupe = [&] {
        for (EcouteTcp* ecoute : {&Principale->TcpSensivic, &Principale->TcpAlarmesExt}) {
            const int port = ecoute == &Principale->TcpSensivic ? 9900 : 7001;
            for (int i = 0; i < 100; ++i) {
                const int avant = ecoute->NbConnexions();
                poste.push_back(std::make_unique<testsupport::StationTest>(port, "127.0.0.2"));
                testsupport::StationTest& c = *poste.back();
                ASSERT_TRUE(c.Connectee()) << port << " " << i;
                ASSERT_TRUE(WaitUntil([&] {
                    Traite();
                    return ecoute->NbConnexions() > avant || FermeeParLEnregistreur(c);
                }, 5000)) << port << " " << i;
            }
            EXPECT_EQ(ecoute->NbConnexions(), ecoute->MaxConnexions) << port;
        }
    };
    int evenements = 0;
    const auto alarmes = [&](const char* quand) {
        SCOPED_TRACE(quand);
        ++evenements;
        // Real time: the test's clock stands still.
        const auto debut = std::chrono::steady_clock::now();
        ASSERT_EQ(testsupport::RunCommand("printf '%s' 'ALARM 127.0.0.3 0 ON' | socat -u - "
                                          "TCP:127.0.0.1:9900,bind=127.0.0.3"),
                  0);
        const int32_t avant = camera.NbAlarmes.load();
        EnvoieAlarme("ALARME", "127.0.0.5");
        EXPECT_TRUE(WaitUntil([&] {
            Traite();
            return FileEvenementsIO.Nombre == evenements;
        }, 5000)) << "the sensor's alarm was lost";
        EXPECT_TRUE(WaitUntil([&] {
            Traite();
            return camera.NbAlarmes.load() == avant + 1;
        }, 5000)) << "the camera's alarm was lost";
        std::printf("%s: the sensor's and the camera's alarms taken within %lld ms\n", quand,
                    static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                               std::chrono::steady_clock::now() - debut)
                                               .count()));
        EXPECT_EQ(camera.AlarmeEntree.load(), 1);
        camera.AlarmeEntree = 0;
    };
    ASSERT_NO_FATAL_FAILURE(occupe());
    alarmes("at once");
    // A minute on, the station has its places back.
    for (int t = 0; t < 60000; t += 250) {
        horloge.AdvanceMs(250);
        Traite();
    }
    ASSERT_NO_FATAL_FAILURE(occupe());
    alarmes("a minute later");

    int lignes = 0;
    for (const auto& e : testsupport::Enregistrements(inst.Donnees())) {
        if (e.size() < 7 || e[1] != "Connexion refusée"_cp) continue;
        ++lignes;
        EXPECT_EQ(e[6], "127.0.0.2");
        EXPECT_TRUE(e[3] == "Port 9900 ; 127.0.0.2 tient 64 places" || e[3] == "Port 7001 ; 127.0.0.2 tient 64 places")
            << e[3];
    }
    EXPECT_EQ(lignes, 4) << "each port's refusals once a minute";
}

// Who gets in when every place is taken, arrival by arrival: a sensor of
// the records in place of its own oldest connection (it reconnected), else
// of a stranger's oldest; this host (a named sensor here too, but an
// address all its programs share) in place of a stranger's only; a
// stranger never. A refusal is journalled once per address and minute.
TEST_F(Ecoutes, WhenTheSensorPortIsFullANamedSensorTakesTheOldestPlaceOfItsOwnOrOfAStranger) {
    FakeClock horloge;
    testsupport::AjoutePeripherique(inst.fiches, 9, "Sonde", TypeCapteurSensivic, "127.0.0.3").NbEntrees(1);
    testsupport::AjoutePeripherique(inst.fiches, 10, "Quai", TypeCapteurSensivic, "127.0.0.4").NbEntrees(1);
    testsupport::AjoutePeripherique(inst.fiches, 11, "Local", TypeCapteurSensivic, "127.0.0.1").NbEntrees(1);
    Demarre();
    EcouteTcp& ecoute = Principale->TcpSensivic;
    ecoute.MaxConnexions = 3;
    struct Arrivee {
        const char* depuis;
        int fermee; // the arrival whose connection is closed (its own when refused); -1: none
    } arrivees[] = {
        {"127.0.0.2", -1}, // 0 a stranger
        {"127.0.0.3", -1}, // 1 sensor .3
        {"127.0.0.5", -1}, // 2 another stranger: full
        {"127.0.0.2", 3},  // 3 a stranger: refused
        {"127.0.0.3", 1},  // 4 sensor .3 again: its own oldest
        {"127.0.0.4", 0},  // 5 sensor .4: the oldest stranger's
        {"127.0.0.4", 5},  // 6 sensor .4 again: its own oldest
        {"127.0.0.1", 2},  // 7 this host: the last stranger's
        {"127.0.0.1", 8},  // 8 this host again, no stranger left: refused, its first stays
        {"127.0.0.5", 9},  // 9 a stranger: refused
        {"127.0.0.2", 10}, // 10 refused again within the minute: not journalled again
        {"127.0.0.3", 4},  // 11 sensor .3: its own oldest, even among named peers only
    };
    std::vector<std::unique_ptr<testsupport::StationTest>> pairs;
    std::vector<bool> ouvertes;
    for (const Arrivee& a : arrivees) {
        const size_t n = pairs.size();
        pairs.push_back(std::make_unique<testsupport::StationTest>(9900, a.depuis));
        ouvertes.push_back(true);
        ASSERT_TRUE(pairs.back()->Connectee()) << n;
        const int attendues = static_cast<int>(std::count(ouvertes.begin(), ouvertes.end(), true)) - (a.fermee >= 0);
        ASSERT_TRUE(WaitUntil([&] {
            Traite();
            return a.fermee < 0 ? ecoute.NbConnexions() == attendues : FermeeParLEnregistreur(*pairs[a.fermee]);
        }, 5000)) << "arrival " << n << " from " << a.depuis;
        if (a.fermee >= 0) ouvertes[a.fermee] = false;
        EXPECT_EQ(ecoute.NbConnexions(), attendues) << "arrival " << n;
        for (size_t k = 0; k < pairs.size(); ++k)
            if (ouvertes[k]) EXPECT_FALSE(FermeeParLEnregistreur(*pairs[k])) << "arrival " << n << ", connection " << k;
    }
    EXPECT_EQ(Details(inst.Donnees(), "Connexion refusée"_cp),
              (std::vector<std::string>{"127.0.0.2", "127.0.0.1", "127.0.0.5"}));
}

// A sensor that vanishes without a close (its power or its link gone: here
// every packet towards it is dropped) frees its place within the keep-alive
// bound, set here to 1 + 1 x 2 s; a sensor silent as long but alive keeps
// its connection and is heard at its next alarm.
TEST_F(Ecoutes, AVanishedSensorsConnectionIsFreedWithinTheKeepAliveBoundAndALiveSilentOneStays) {
    testsupport::AjoutePeripherique(inst.fiches, 9, "Sonde", TypeCapteurSensivic, "127.0.0.3").NbEntrees(1);
    testsupport::AjoutePeripherique(inst.fiches, 10, "Quai", TypeCapteurSensivic, "127.0.0.4").NbEntrees(1);
    Demarre();
    EcouteTcp& ecoute = Principale->TcpSensivic;
    ecoute.KeepAliveInactiviteS = 1;
    ecoute.KeepAliveIntervalleS = 1;
    ecoute.KeepAliveEssais = 2;
    testsupport::StationTest disparu(9900, "127.0.0.3"), vivant(9900, "127.0.0.4");
    ASSERT_TRUE(disparu.Connectee() && vivant.Connectee());
    ASSERT_TRUE(WaitUntil([&] {
        Traite();
        return ecoute.NbConnexions() == 2;
    }, 5000));

    // From now on nothing reaches .3: a rule looked up before the local
    // routes drops every packet towards it.
    const std::string coupe = "ip rule add pref 10 to 127.0.0.3 blackhole && ip rule add pref 100 lookup local && "
                              "ip rule del pref 0 lookup local";
    const std::string retablit = "ip rule add pref 0 lookup local && ip rule del pref 100 lookup local && "
                                 "ip rule del pref 10";
    ASSERT_EQ(testsupport::RunCommand(coupe), 0);
    const int64_t debut = plat::NowMs();
    const bool libere = WaitUntil([&] {
        Traite();
        return ecoute.NbConnexions() == 1;
    }, 15000);
    const int64_t duree = plat::NowMs() - debut;
    EXPECT_EQ(testsupport::RunCommand(retablit), 0);
    RecordProperty("LibereEnMs", static_cast<int>(duree));
    std::printf("vanished sensor freed after %lld ms\n", static_cast<long long>(duree));
    ASSERT_TRUE(libere) << "the vanished sensor still holds its place";

    EXPECT_FALSE(FermeeParLEnregistreur(vivant));
    ASSERT_TRUE(vivant.Envoie("ALARM 127.0.0.4 0 ON"));
    ASSERT_TRUE(WaitUntil([&] {
        Traite();
        return FileEvenementsIO.Nombre == 1;
    }, 5000));
    EXPECT_EQ(FileEvenementsIO.Evenements[0].IdPeripherique, 10);
}

// A connection waiting while the process has no descriptor left does not
// keep the main loop busy: the listener rests, says so once a minute, and
// takes the connection, with the sensor's alarm, once descriptors are free.
TEST_F(Ecoutes, ASensorListenerOutOfDescriptorsRestsAndJournalsItThenTakesTheWaitingAlarm) {
    FakeClock horloge;
    testsupport::AjoutePeripherique(inst.fiches, 9, "Sonde", TypeCapteurSensivic, "127.0.0.3").NbEntrees(1);
    Demarre();
    EcouteTcp& ecoute = Principale->TcpSensivic;
    // The start's timers first (they start threads and open files): while
    // descriptors lack, only the listener has something waiting.
    for (int t = 0; t < 6000; t += 100) {
        horloge.AdvanceMs(100);
        Traite();
    }
    ASSERT_EQ(testsupport::RunCommand("printf '%s' 'ALARM 127.0.0.3 0 ON' | socat -u - TCP:127.0.0.1:9900,bind=127.0.0.3"),
              0);
    {
        testsupport::SansDescripteurs plus;
        for (int pause = 0; pause < 3; ++pause) {
            Traite();
            EXPECT_FALSE(plat::EventLoop::Main().ProcessMessages()) << "the main loop spins on the listener";
            horloge.AdvanceMs(ecoute.PauseSansDescripteurMs);
        }
        EXPECT_EQ(ecoute.NbConnexions(), 0);
        EXPECT_EQ(FileEvenementsIO.Nombre, 0);
    }
    EXPECT_EQ(Details(inst.Donnees(), "Descripteurs épuisés"_cp), std::vector<std::string>{""});
    ASSERT_TRUE(WaitUntil([&] {
        horloge.AdvanceMs(100);
        Traite();
        return FileEvenementsIO.Nombre == 1;
    }, 5000)) << "the waiting alarm was never taken";
    EXPECT_EQ(FileEvenementsIO.Evenements[0].IdPeripherique, 9);
}

// The Python module on 127.0.0.5 (ports 50 and 51) beside the recorder's
// listener on 127.0.0.1:50; the dispatcher's port is a socat sink.
class ModuleNetio : public Ecoutes {
protected:
    void SetUp() override {
        Ecoutes::SetUp();
        if (HasFatalFailure()) return;
        // Two modules before ours (8 and 16 inputs), ours third, then a
        // one-input module.
        testsupport::AjoutePeripherique(inst.fiches, 1, "Hall", TypeModuleNetio, "127.0.0.3").NbEntrees(8);
        testsupport::AjoutePeripherique(inst.fiches, 2, "Quai", TypeModuleNetio, "127.0.0.4").NbEntrees(16);
        testsupport::AjoutePeripherique(inst.fiches, 7, "Porte", TypeModuleNetio, "127.0.0.5").NbEntrees(30);
        testsupport::AjoutePeripherique(inst.fiches, 8, "Bouton", TypeNetioUneEntree, "127.0.0.6").NbEntrees(1);
        peres.push_back(Lance("/usr/bin/socat", {"-u", "UDP-RECV:6003,bind=127.0.0.1", "OPEN:" + (sortie / "alarmes") +
                                                                                          ",creat,append"}));
        ASSERT_TRUE(WaitUntil([] { return testsupport::UdpPortBound(6003); }, 5000));
    }
    // The module at adresse sends its frames (hex, "!" first: no answer
    // awaited); the loop serves the recorder meanwhile.
    void Module(const std::string& adresse, const std::vector<std::string>& trames) {
        std::vector<std::string> a{adresse, "127.0.0.1", "50", module.Path()};
        a.insert(a.end(), trames.begin(), trames.end());
        peres.push_back(Lance(testsupport::SourceFolder() + "/tests/core/module_netio.py", a));
        ASSERT_TRUE(WaitUntil([&] {
            Traite();
            return plat::FileExists(module / "fini");
        }, 20000));
    }
    const plat::WindowMessage* Dispatch(const std::vector<plat::WindowMessage>& recus, size_t n) {
        size_t vus = 0;
        for (const auto& m : recus)
            if (m.msg == MessagesFenetre[Msg::DISPATCH_AL] && vus++ == n) return &m;
        return nullptr;
    }

    testsupport::TempDir module, sortie;
};

TEST_F(ModuleNetio, FramesAreAnsweredOnceQueuedByDevicePlaceBroadcastAndRaiseTheirCamera) {
    FakeClock horloge;
    std::vector<plat::WindowMessage> recus;
    plat::Window fenetre("Visualisateur test");
    fenetre.OnMessage = [&](const plat::WindowMessage& m) { recus.push_back(m); };
    Demarre();
    ASSERT_TRUE(Principale->UDPNetio.Ouverte());
    // Camera 12 takes input 3 of the module, closed contact; an MJPEG
    // camera on the same input waits for the open contact.
    TH_RecupVideo& c = Flux(12, "127.0.0.20", 0, true);
    plat::CopyText(c.IpDeclencheur, "127.0.0.5");
    c.EntreeDeclencheur = 3;
    c.EtatDeclencheur = 1;
    TH_RecupVideo& m = Flux(13, "127.0.0.21", 0, true);
    plat::CopyText(m.IpDeclencheur, "127.0.0.5");
    m.EntreeDeclencheur = 3;
    m.EtatDeclencheur = 0;
    m.Codec = 1;
    plat::CopyText(m.NomCamera, "Entree");
    ASSERT_TRUE(plat::ReplaceFileAtomically(inst.Donnees() + "/__Entree.jpg", "ancienne"));

    const std::string corps = Hex("$12345678");
    Module("127.0.0.5", {
        corps + "46",         // 10 bytes: answered, nothing else
        "!33",                // an answer is never answered
        corps + "4603",       // input 3 closed
        corps + "4f03",       // input 3 open
        corps + "4628",       // input 40: the module has 30
    });
    const auto reponses = Lignes(module / "recus");
    EXPECT_EQ(reponses, std::vector<std::string>(4, "33"));

    ASSERT_EQ(FileEvenementsIO.Nombre, 2);
    EXPECT_EQ(FileEvenementsIO.Evenements[0].IdPeripherique, 7);
    EXPECT_EQ(FileEvenementsIO.Evenements[0].Point, 3);
    EXPECT_EQ(FileEvenementsIO.Evenements[0].Etat, 1);
    EXPECT_EQ(FileEvenementsIO.Evenements[1].Etat, 0);
    EXPECT_EQ(EtatsEntrees[26], 0);
    for (int i = 0; i < NbMaxEtatsIO; ++i) EXPECT_EQ(EtatsEntrees[i], 0) << i;

    ASSERT_TRUE(WaitUntil([&] {
        Traite();
        return Dispatch(recus, 1) != nullptr;
    }, 5000));
    EXPECT_EQ(Dispatch(recus, 0)->wParam, 7u * 65536u + 14u);
    EXPECT_EQ(Dispatch(recus, 0)->lParam, 0x10003);
    EXPECT_EQ(Dispatch(recus, 1)->lParam, 0x00003);

    // The closed contact raised camera 12 and told the dispatcher; the open
    // one cleared it and raised the MJPEG camera, whose old picture went.
    EXPECT_TRUE(WaitUntil([&] { return plat::ReadWholeFile(sortie / "alarmes").value_or("") ==
                                       "ALARME;MVT;12;OUI;ALARME;MVT;13;OUI;"; }, 5000))
        << plat::ReadWholeFile(sortie / "alarmes").value_or("");
    EXPECT_EQ(c.AlarmeExterieure.load(), 0);
    EXPECT_EQ(c.AlarmeEntree.load(), 1);
    EXPECT_EQ(m.AlarmeExterieure.load(), 1);
    EXPECT_EQ(m.DemandePhotoJpeg.load(), 1);
    EXPECT_EQ(std::string(m.CheminPhoto), inst.Donnees() + "/__Entree.jpg");
    EXPECT_FALSE(plat::FileExists(inst.Donnees() + "/__Entree.jpg"));

    // The transmitter's pulse reaches the module's order port.
    Principale->CommandeNetio("127.0.0.5", 0x0C, 0xF0);
    EXPECT_TRUE(WaitUntil([&] { return Lignes(module / "ordres") == std::vector<std::string>{"230cf00025"}; }, 5000));
}

// The answer leaves before the event is handled: while another thread holds
// the lock of the camera the frame raises, the handler waits on it, and the
// module already has its "3" (the camera's request is not made yet).
TEST_F(ModuleNetio, TheAnswerLeavesBeforeTheEventIsHandled) {
    Demarre();
    TH_RecupVideo& m = Flux(13, "127.0.0.21", 0, true);
    plat::CopyText(m.IpDeclencheur, "127.0.0.5");
    m.EntreeDeclencheur = 3;
    m.EtatDeclencheur = 1;
    m.Codec = 1;
    std::atomic<int> tenu{0}; // 1 held, -1 not had
    std::atomic<bool> repondu{false};
    std::atomic<int> demandeALaReponse{-1};
    std::thread detenteur([&] {
        PriseVerrouCamera verrou(m.IndiceCamera);
        tenu = verrou.Tenu() ? 1 : -1;
        if (!verrou.Tenu()) return;
        repondu = WaitUntil([&] { return !Lignes(module / "recus").empty(); }, 20000);
        demandeALaReponse = m.DemandePhotoJpeg.load();
    });
    EXPECT_TRUE(WaitUntil([&] { return tenu.load() != 0; }, 5000));
    if (tenu.load() == 1) Module("127.0.0.5", {Hex("$12345678") + "4603"});
    detenteur.join();
    ASSERT_EQ(tenu.load(), 1);
    ASSERT_TRUE(repondu.load());
    EXPECT_EQ(Lignes(module / "recus"), std::vector<std::string>{"33"});
    EXPECT_EQ(demandeALaReponse.load(), 0);
    // Then the event: the camera's alarm and picture request.
    EXPECT_EQ(m.AlarmeExterieure.load(), 1);
    EXPECT_EQ(m.DemandePhotoJpeg.load(), 1);
}

// The alarm picture's path is changed only under the camera's lock: a
// request made without it sent the next picture into whatever file the path
// still named, here an earlier snapshot. A lock held past the handler's wait
// no longer costs the alarm its picture: the request waits beside the stream
// and the frame store's first block once the lock is free begins it.
TEST_F(ModuleNetio, TheAlarmPictureWaitsForTheCameraLockAndNeverGoesToAnEarlierPath) {
    static testsupport::EchantillonsFfmpeg echantillons(1, 2, "");
    ASSERT_EQ(echantillons.erreur, "");
    Demarre();
    TH_RecupVideo& m = Flux(13, "127.0.0.21", 0, true);
    plat::CopyText(m.IpDeclencheur, "127.0.0.5");
    plat::CopyText(m.NomCamera, "Entree");
    m.EntreeDeclencheur = 3;
    m.EtatDeclencheur = 1;
    m.Codec = 1;
    const std::string instantane = sortie / "instantane.jpg";
    plat::CopyText(m.CheminPhoto, instantane.c_str());
    m.PhotoEnCours = 1;
    const std::string trame = Hex("$12345678") + "4603";
    const std::string alarme = inst.Donnees() + "/__Entree.jpg";

    // Held by another thread past the handler's wait: the alarm is raised,
    // the path stays as it was.
    std::atomic<int> tenu{0}; // 1 held, -1 not had
    std::thread detenteur([&] {
        PriseVerrouCamera verrou(m.IndiceCamera);
        tenu = verrou.Tenu() ? 1 : -1;
        if (verrou.Tenu()) WaitUntil([&] { return m.AlarmeExterieure.load() == 1; }, 30000);
    });
    EXPECT_TRUE(WaitUntil([&] { return tenu.load() != 0; }, 5000));
    if (tenu.load() == 1) Module("127.0.0.5", {trame});
    detenteur.join();
    ASSERT_EQ(tenu.load(), 1);
    ASSERT_EQ(m.AlarmeExterieure.load(), 1);
    EXPECT_EQ(m.DemandePhotoJpeg.load(), 0);
    EXPECT_EQ(std::string(m.CheminPhoto), instantane);

    // The lock free, the camera's next picture is the alarm picture, whole;
    // the earlier snapshot's file is never written.
    for (const std::string& image : echantillons.jpeg)
        m.StockeFlux(reinterpret_cast<const uint8_t*>(image.data()), static_cast<int32_t>(image.size()));
    EXPECT_EQ(m.DemandePhotoJpeg.load(), 0);
    EXPECT_EQ(m.PhotoEnCours.load(), 0);
    EXPECT_EQ(std::string(m.CheminPhoto), alarme);
    EXPECT_TRUE(plat::ReadWholeFile(alarme).value_or("") == echantillons.jpeg[0]);
    EXPECT_FALSE(plat::FileExists(instantane));

    // With the lock free the request is made at once (the module again,
    // its ports freed).
    peres.back()->Kill();
    peres.back()->WaitFor(5000);
    m.AlarmeExterieure = 0;
    plat::DeleteNoFollow(module / "fini");
    Module("127.0.0.5", {trame});
    ASSERT_EQ(m.AlarmeExterieure.load(), 1);
    EXPECT_EQ(m.DemandePhotoJpeg.load(), 1);
    EXPECT_EQ(m.PhotoEnCours.load(), 0);
    EXPECT_EQ(std::string(m.CheminPhoto), alarme);
    EXPECT_FALSE(plat::FileExists(alarme)) << "the earlier alarm picture goes";
}

TEST_F(ModuleNetio, AOneInputModuleQueuesPointOneAndAFullQueueStillRaisesTheCamera) {
    FakeClock horloge;
    std::vector<plat::WindowMessage> recus;
    plat::Window fenetre("Visualisateur test");
    fenetre.OnMessage = [&](const plat::WindowMessage& m) { recus.push_back(m); };
    Demarre();
    TH_RecupVideo& c = Flux(5, "127.0.0.20", 0, true);
    plat::CopyText(c.IpDeclencheur, "127.0.0.6");
    c.EntreeDeclencheur = 9;
    c.EtatDeclencheur = 1;
    const std::string corps = Hex("$12345678");

    // "A" with byte 10 = 9: the queue and the state table take point 1
    // (index 8 + 16 + 30), the message and the trigger byte 10.
    Module("127.0.0.6", {corps + "4109"});
    ASSERT_EQ(FileEvenementsIO.Nombre, 1);
    EXPECT_EQ(FileEvenementsIO.Evenements[0].IdPeripherique, 8);
    EXPECT_EQ(FileEvenementsIO.Evenements[0].Point, 1);
    EXPECT_EQ(EtatsEntrees[54], 1);
    ASSERT_TRUE(WaitUntil([&] {
        Traite();
        return Dispatch(recus, 0) != nullptr;
    }, 5000));
    EXPECT_EQ(Dispatch(recus, 0)->lParam, 0x10009);
    EXPECT_EQ(c.AlarmeExterieure.load(), 1);
    ASSERT_TRUE(WaitUntil([&] { return plat::ReadWholeFile(sortie / "alarmes").value_or("") == "ALARME;MVT;5;OUI;"; },
                          5000));

    // Queue full: nothing queued, no message, no state change, and the
    // camera of input 3 of the module at .5 still raised.
    TH_RecupVideo& d = Flux(6, "127.0.0.22", 0, true);
    plat::CopyText(d.IpDeclencheur, "127.0.0.5");
    d.EntreeDeclencheur = 3;
    d.EtatDeclencheur = 1;
    FileEvenementsIO.Nombre = NbMaxEvenementsIO;
    plat::DeleteNoFollow(module / "fini");
    plat::DeleteNoFollow(module / "recus");
    Module("127.0.0.5", {corps + "4603"});
    EXPECT_EQ(Lignes(module / "recus"), std::vector<std::string>{"33"});
    EXPECT_EQ(FileEvenementsIO.Nombre, NbMaxEvenementsIO);
    EXPECT_EQ(EtatsEntrees[26], 0);
    EXPECT_EQ(d.AlarmeExterieure.load(), 1);
    EXPECT_TRUE(WaitUntil([&] {
        return plat::ReadWholeFile(sortie / "alarmes").value_or("") == "ALARME;MVT;5;OUI;ALARME;MVT;6;OUI;";
    }, 5000));
    Traite();
    EXPECT_EQ(Dispatch(recus, 1), nullptr);
}

// The clip of a camera's extra stream waits for an input and a state, from
// whichever module: the extra stream the recorder loads from its records
// carries no module address (its camera's record names one, for the
// camera's own alarm) and no hours.
TEST_F(ModuleNetio, AnInputAsksForTheClipsOfTheExtraStreamsWaitingForItWhicheverModuleSendsIt) {
    testsupport::AjouteCameraClip(inst, 4, "Quai", "127.0.0.5", 3, 1); // input 3 closed
    testsupport::AjouteCameraClip(inst, 6, "Cour", "127.0.0.5", 4, 0); // input 4 open
    Demarre();
    TH_RecupVideo* quai = testsupport::FluxCharge(4, 3);
    TH_RecupVideo* cour = testsupport::FluxCharge(6, 3);
    ASSERT_NE(quai, nullptr);
    ASSERT_NE(cour, nullptr);
    const std::string corps = Hex("$12345678");

    // Input 4 closed, input 3 open, and an activation letter, which no
    // I/O module's record takes: no clip.
    Module("127.0.0.3", {corps + "4604", corps + "4f03", corps + "4103"});
    EXPECT_EQ(Lignes(module / "recus"), std::vector<std::string>(3, "33"));
    EXPECT_EQ(quai->DemandeExport.load(), 0);
    EXPECT_EQ(cour->DemandeExport.load(), 0);

    // From the module the records name, and from another one (each module
    // keeps its ports: one address a run).
    plat::DeleteNoFollow(module / "fini");
    Module("127.0.0.5", {corps + "4603"});
    EXPECT_EQ(quai->DemandeExport.load(), 1);
    EXPECT_EQ(cour->DemandeExport.load(), 0);
    plat::DeleteNoFollow(module / "fini");
    Module("127.0.0.4", {corps + "4f04"});
    EXPECT_EQ(cour->DemandeExport.load(), 1);
    // Their main streams' alarm hours are off: no alarm for anyone.
    EXPECT_EQ(testsupport::FluxCharge(4, 1)->AlarmeEntree.load(), 0);
}

// Keypads, measurements and detections from this host; the viewers' notices
// at a socat sink on 127.0.0.2:6001.
class Capteurs : public Ecoutes {
protected:
    void SetUp() override {
        Ecoutes::SetUp();
        if (HasFatalFailure()) return;
        peres.push_back(Lance("/usr/bin/socat", {"-u", "UDP-RECV:6001,bind=127.0.0.2", "OPEN:" + (sortie / "notices") +
                                                                                          ",creat,append"}));
        ASSERT_TRUE(WaitUntil([] { return testsupport::UdpPortBound(6001); }, 5000));
    }
    // A stream with its current minute 4.25 s old and slots of viewer .2.
    TH_RecupVideo& FluxFilme(int32_t numero, int slots) {
        TH_RecupVideo& f = Flux(numero, "127.0.0.30", 0, false);
        const std::string heure = sortie / plat::Format("cam%d/12-03-2024/10", numero);
        EXPECT_TRUE(plat::MakeTree(heure));
        plat::FormatInto(f.DossierCamera, "%s", (sortie / plat::Format("cam%d", numero)).c_str());
        plat::FormatInto(f.CheminVideo, "%s/12-03-2024-10-15.mjp", heure.c_str());
        for (int s = 0; s < slots; ++s) {
            f.SlotClientLibre[s] = 0;
            f.IndexSlotClient[s] = s;
            plat::CopyText(f.AdresseSlotClient[s], "127.0.0.2");
        }
        return f;
    }
    static void Debut(TH_RecupVideo& f) { f.HorlogeDebutMinute = static_cast<int32_t>(plat::NowMs() - 4250); }
    static std::string Annexe(TH_RecupVideo& f, const char* ext) {
        std::string c = f.CheminVideo;
        return plat::ReadWholeFile(c.replace(c.size() - 3, 3, ext)).value_or("");
    }
    // One datagram from this host, as a device sends it.
    void Envoie(const std::string& texte, int port) {
        ASSERT_EQ(testsupport::RunCommand("printf '%s' '" + texte + "' | socat -u - UDP:127.0.0.1:" + std::to_string(port)), 0);
    }
    std::string Notices() const { return plat::ReadWholeFile(sortie / "notices").value_or(""); }
    bool AttendNotices(const std::string& attendu) {
        return WaitUntil([&] {
            Traite();
            return Notices() == attendu;
        }, 5000);
    }

    testsupport::TempDir sortie;
};

TEST_F(Capteurs, KeypadAndMeasurementLinesBesideTheMinuteAndTheirNotices) {
    FakeClock horloge;
    Demarre();
    TH_RecupVideo& a = FluxFilme(3, 1);
    plat::CopyText(a.AccesCamera[1], "CLE12");
    TH_RecupVideo& b = FluxFilme(4, 1);
    TH_RecupVideo& vue = FluxFilme(5, 1);
    vue.RoleFlux = 2; // a viewing stream is no camera of the measurement ordinals
    TH_RecupVideo& c = FluxFilme(6, 1);
    for (TH_RecupVideo* f : {&a, &b, &vue, &c}) Debut(*f);

    Envoie("A1;porte;CLE12", 9001); // no third ";": nothing at all
    Envoie("A1;porte;CLE12;", 9001);
    // The notice goes to the viewers of every stream: .2 watches four.
    const std::string clavier = "CLAVIER;CLE12;porte;A1;";
    ASSERT_TRUE(AttendNotices(clavier + clavier + clavier + clavier)) << Notices();
    EXPECT_EQ(Annexe(a, "axc"), "004250;CLE12;porte;A1;\r\n");
    EXPECT_EQ(Annexe(b, "axc"), "");

    // A line break in a field cannot forge a line.
    Debut(a);
    Envoie("A1\r\n000001 X;porte;CLE12;", 9001);
    const std::string clavier2 = "CLAVIER;CLE12;porte;A1  000001 X;";
    ASSERT_TRUE(AttendNotices(clavier + clavier + clavier + clavier + clavier2 + clavier2 + clavier2 + clavier2));
    EXPECT_EQ(Annexe(a, "axc"), "004250;CLE12;porte;A1;\r\n004250;CLE12;porte;A1  000001 X;\r\n");

    // Ordinal 3: the third camera in load order (the viewing stream does not count).
    const std::string avant = Notices();
    Envoie("xx QN7_MESURES;0;17;personne;", 9003);
    Envoie("xx QN7_MESURES;3;17;21.5 C;", 9003);
    ASSERT_TRUE(AttendNotices(avant + "QN7_MESURES;6;17;21.5 C;")) << Notices();
    EXPECT_EQ(Annexe(c, "msr"), "004250;17;21.5 C;\r\n");
    for (TH_RecupVideo* f : {&a, &b, &vue}) EXPECT_EQ(Annexe(*f, "msr"), "");
}

TEST_F(Capteurs, PedestrianMovesTheCameraForASecondAndFacesAreTakenOnceInFiveSeconds) {
    FakeClock horloge;
    Demarre();
    HistoriserAlarmes = 1;
    TH_RecupVideo& p = FluxFilme(12, 2); // two slots of one viewer
    TH_RecupVideo& v = FluxFilme(13, 1);
    v.Codec = 1;
    for (TH_RecupVideo* f : {&p, &v}) Debut(*f);

    // Two notices for the two slots; the movement ends one second later.
    Envoie("QN7_HUMVEIL;12;", 9005);
    const std::string mvt = "MVT;12;H=010;W=010;N=001;X=005;Y=005;";
    ASSERT_TRUE(AttendNotices(mvt + mvt)) << Notices();
    EXPECT_EQ(p.MouvementEnCours.load(), 1);
    EXPECT_TRUE(Principale->TimerHumain.Enabled());
    Envoie("QN7_HUMVEIL;12;", 9005);
    ASSERT_TRUE(AttendNotices(mvt + mvt + mvt + mvt)) << Notices();
    for (int t = 0; t < 1100; t += 10) {
        horloge.AdvanceMs(10);
        Traite();
    }
    EXPECT_EQ(p.MouvementEnCours.load(), 0);
    // Two results within 5 s: one journal line.
    const auto titres = testsupport::Titres(inst.Donnees());
    EXPECT_EQ(std::count(titres.begin(), titres.end(), std::string("Détection Pieton"_cp)), 1);

    // The same face result 4 s later is dropped; 6 s after the first it is taken again.
    const std::string visage = "QN7_RECOFACE;2;77;Jean;";
    const plat::LocalTime t0 = plat::GetClock().Now();
    Debut(v);
    Envoie(visage, 9005);
    const std::string photo = plat::Format("%s/%02d-%02d-%04d/%02d/%02d-%02d-%04d-%02d-%02d-04.jpg", v.DossierCamera,
                                           t0.day, t0.month, t0.year, t0.hour, t0.day, t0.month, t0.year, t0.hour,
                                           t0.minute);
    const std::string notice = "QN7_RECOFACE;13;77;Jean;" + photo;
    const std::string avant = mvt + mvt + mvt + mvt;
    ASSERT_TRUE(AttendNotices(avant + notice)) << Notices();
    EXPECT_EQ(Annexe(v, "rcf"), "004250;77;Jean;\r\n");
    EXPECT_EQ(v.DemandePhotoJpeg.load(), 1);
    EXPECT_EQ(std::string(v.CheminPhoto), photo);
    horloge.AdvanceMs(3900); // with the 100 ms pause after the first: 4 s
    Envoie(visage, 9005);
    Envoie("QN7_HUMVEIL;12;", 9005); // a mark that the dropped one was served
    ASSERT_TRUE(AttendNotices(avant + notice + mvt + mvt)) << Notices();
    horloge.AdvanceMs(2000);
    Envoie(visage, 9005);
    ASSERT_TRUE(WaitUntil([&] {
        Traite();
        const std::string lignes = Annexe(v, "rcf");
        return std::count(lignes.begin(), lignes.end(), '\n') == 2;
    }, 5000)) << Annexe(v, "rcf");
}

// A face seen by a motion-JPEG camera: its next whole picture, cut from a
// real stream as a reader hands it over in blocks, is stored where the
// notice says. The other camera, fed beside it, stores nothing.
TEST_F(Capteurs, AFaceOnAMotionJpegCameraStoresTheNextWholePictureOfThatCamera) {
    ASSERT_TRUE(testsupport::OnPath("djpeg"));
    static testsupport::EchantillonsFfmpeg echantillons(0, 6, "");
    ASSERT_EQ(echantillons.erreur, "");
    // 4.25 s into the minute of the streams' files, in its hour folder.
    FakeClock horloge(plat::LocalTime{2024, 3, 12, 10, 15, 4, 250, 2});
    Demarre();
    TH_RecupVideo& autre = FluxFilme(21, 1);
    TH_RecupVideo& vue = FluxFilme(22, 1);
    const std::vector<std::string> images[] = {{echantillons.jpeg.begin(), echantillons.jpeg.begin() + 3},
                                                {echantillons.jpeg.begin() + 3, echantillons.jpeg.end()}};
    TH_RecupVideo* flux[] = {&autre, &vue};
    for (TH_RecupVideo* f : flux) {
        f->Codec = 1;
        Debut(*f);
    }
    auto stocke = [](TH_RecupVideo& f, const std::string& octets) {
        f.StockeFlux(reinterpret_cast<const uint8_t*>(octets.data()), static_cast<int32_t>(octets.size()));
    };
    // The result comes in the middle of a picture of each: that one is not taken.
    std::string restes[2];
    for (int k = 0; k < 2; ++k) {
        const std::string& premiere = images[k][0];
        stocke(*flux[k], premiere.substr(0, premiere.size() / 2));
        restes[k] = premiere.substr(premiere.size() / 2) + images[k][1] + images[k][2];
    }
    Envoie("QN7_RECOFACE;2;31;Paul;", 9005);
    const std::string photo = vue.DossierCamera + std::string("/12-03-2024/10/12-03-2024-10-15-04.jpg");
    ASSERT_TRUE(AttendNotices("QN7_RECOFACE;22;31;Paul;" + photo)) << Notices();

    // The rest of both streams in turns, in blocks of uneven sizes (markers
    // split between two blocks).
    const size_t tailles[] = {1000, 7, 333, 1, 4096, 2};
    for (size_t pos = 0, t = 0; pos < restes[0].size() || pos < restes[1].size(); pos += tailles[t], t = (t + 1) % 6)
        for (int k = 0; k < 2; ++k)
            if (pos < restes[k].size()) stocke(*flux[k], restes[k].substr(pos, tailles[t]));

    EXPECT_EQ(vue.DemandePhotoJpeg.load(), 0); // served
    EXPECT_EQ(autre.DemandePhotoJpeg.load(), 0);
    const std::string stockee = plat::ReadWholeFile(photo).value_or("");
    EXPECT_TRUE(stockee == images[1][1]) << stockee.size() << " bytes, not the camera's next picture";
    std::string pnm;
    EXPECT_EQ(testsupport::RunCommand("djpeg -pnm '" + photo + "' 2>&1", &pnm), 0);
    EXPECT_EQ(pnm.substr(0, 11), "P6\n160 120\n");
    std::string jpegs;
    testsupport::RunCommand("find '" + sortie.Path() + "' -name '*.jpg'", &jpegs);
    EXPECT_EQ(jpegs, photo + "\n");
}

// A sound sensor's texts over TCP, from its own address.
TEST_F(Capteurs, SoundSensorTextsAreInputEventsOfTheDeviceAtTheirPeersAddress) {
    FakeClock horloge;
    testsupport::AjoutePeripherique(inst.fiches, 1, "Hall", TypeModuleNetio, "127.0.0.3").NbEntrees(8);
    testsupport::AjoutePeripherique(inst.fiches, 9, "Sonde", TypeCapteurSensivic, "127.0.0.40").NbEntrees(4);
    std::vector<plat::WindowMessage> recus;
    plat::Window fenetre("Visualisateur test");
    fenetre.OnMessage = [&](const plat::WindowMessage& m) { recus.push_back(m); };
    Demarre();
    ASSERT_TRUE(Principale->TcpSensivic.Ouverte());
    CompteLectures compte(Principale->TcpSensivic);
    auto lit = [&](const std::string& texte, const std::string& source) {
        const int avant = compte.lues;
        ASSERT_EQ(testsupport::RunCommand("printf '%s' '" + texte + "' | socat -u - TCP:127.0.0.1:9900,bind=" + source), 0);
        ASSERT_TRUE(WaitUntil([&] {
            Traite();
            return compte.lues > avant;
        }, 5000)) << texte;
    };
    lit("ALARM 127.0.0.40 0 ON", "127.0.0.40");
    lit("SONDE 127.0.0.40 2 OFF", "127.0.0.40");
    lit("ALARM 127.0.0.40 1 ON", "127.0.0.41"); // another host naming the sensor
    lit("ALARM 127.0.0.40 0", "127.0.0.40");    // no state
    ASSERT_EQ(FileEvenementsIO.Nombre, 2);
    EXPECT_EQ(FileEvenementsIO.Evenements[0].IdPeripherique, 9);
    EXPECT_EQ(FileEvenementsIO.Evenements[0].Point, 1);
    EXPECT_EQ(FileEvenementsIO.Evenements[0].Etat, 1);
    EXPECT_EQ(FileEvenementsIO.Evenements[1].Point, 3);
    EXPECT_EQ(FileEvenementsIO.Evenements[1].Etat, 0);
    // Each channel its own input, after the 8 of the first device.
    EXPECT_EQ(EtatsEntrees[8], 1);
    EXPECT_EQ(EtatsEntrees[9], 0);
    ASSERT_TRUE(WaitUntil([&] {
        Traite();
        return std::count_if(recus.begin(), recus.end(), [](const plat::WindowMessage& m) {
                   return m.msg == MessagesFenetre[Msg::DISPATCH_AL];
               }) == 2;
    }, 5000));
    EXPECT_EQ(recus[0].wParam, 9u * 65536u + 14u);
    EXPECT_EQ(recus[0].lParam, 0x10001);
}

// Every channel a sensor reports is its event, whatever inputs its record
// counts: queued (so the live stations get their "NETIO;" notice) and
// broadcast. Only a channel among the record's inputs changes the state
// table, never the input of the device after it.
TEST_F(Capteurs, EveryChannelOfASensorIsQueuedAndBroadcastButOnlyItsOwnInputsChangeTheStateTable) {
    FakeClock horloge;
    testsupport::AjoutePeripherique(inst.fiches, 9, "Sonde", TypeCapteurSensivic, "127.0.0.40").NbEntrees(0);
    testsupport::AjoutePeripherique(inst.fiches, 10, "Quai", TypeCapteurSensivic, "127.0.0.41").NbEntrees(2);
    testsupport::AjoutePeripherique(inst.fiches, 1, "Hall", TypeModuleNetio, "127.0.0.3").NbEntrees(8);
    std::vector<plat::WindowMessage> dispatch;
    plat::Window fenetre("Visualisateur test");
    fenetre.OnMessage = [&](const plat::WindowMessage& m) {
        if (m.msg == MessagesFenetre[Msg::DISPATCH_AL]) dispatch.push_back(m);
    };
    Demarre();
    ASSERT_TRUE(Principale->TcpSensivic.Ouverte());
    CompteLectures compte(Principale->TcpSensivic);

    struct Cas {
        std::string texte, source;
        int32_t id, entree;
        uint8_t etat;
        int indexEcrit; // -1: the state table stays as it was
    } cas[] = {
        {"ALARM 127.0.0.40 0 ON", "127.0.0.40", 9, 1, 1, -1},  // a record with no inputs
        {"ALARM 127.0.0.41 5 ON", "127.0.0.41", 10, 6, 1, -1}, // beyond its 2: index 5 is Hall's
        {"ALARM 127.0.0.41 1 ON", "127.0.0.41", 10, 2, 1, 1},
        {"ALARM 127.0.0.41 7 OFF", "127.0.0.41", 10, 8, 0, -1},
    };
    uint8_t attendus[NbMaxEtatsIO] = {};
    for (const Cas& c : cas) {
        FileEvenementsIO = FileIO{};
        const int lues = compte.lues;
        const size_t messages = dispatch.size();
        ASSERT_EQ(testsupport::RunCommand("printf '%s' '" + c.texte + "' | socat -u - TCP:127.0.0.1:9900,bind=" +
                                          c.source),
                  0);
        ASSERT_TRUE(WaitUntil([&] {
            Traite();
            return compte.lues > lues && dispatch.size() > messages;
        }, 5000)) << c.texte;
        ASSERT_EQ(FileEvenementsIO.Nombre, 1) << c.texte;
        EXPECT_EQ(FileEvenementsIO.Evenements[0].IdPeripherique, c.id) << c.texte;
        EXPECT_EQ(FileEvenementsIO.Evenements[0].Point, c.entree) << c.texte;
        EXPECT_EQ(FileEvenementsIO.Evenements[0].Etat, c.etat) << c.texte;
        EXPECT_EQ(dispatch.back().wParam, static_cast<uint32_t>(c.id) * 65536u + 14u) << c.texte;
        EXPECT_EQ(dispatch.back().lParam, c.entree + (c.etat << 16)) << c.texte;
        // What a live station is told of it.
        SessionClient station;
        std::vector<std::string> notices;
        AvisSession(station, [&](const std::string& t) { notices.push_back(t); }).Passe();
        EXPECT_EQ(notices, std::vector<std::string>{plat::Format("NETIO;%d;%d;%d;", c.id, c.entree, c.etat)})
            << c.texte;
        if (c.indexEcrit >= 0) attendus[c.indexEcrit] = c.etat;
        for (int i = 0; i < NbMaxEtatsIO; ++i) ASSERT_EQ(EtatsEntrees[i], attendus[i]) << c.texte << " index " << i;
    }
}

// A sound sensor's input event asks for the clips waiting for that input
// and state, like a module's: the extra streams the recorder loads carry no
// device address.
TEST_F(Ecoutes, ASoundSensorAsksForTheClipsOfTheExtraStreamsWaitingForItsInput) {
    testsupport::AjoutePeripherique(inst.fiches, 9, "Sonde", TypeCapteurSensivic, "127.0.0.40").NbEntrees(4);
    testsupport::AjouteCameraClip(inst, 4, "Quai", "127.0.0.41", 2, 1); // input 2 on, another sensor named
    testsupport::AjouteCameraClip(inst, 6, "Cour", "127.0.0.40", 2, 0); // input 2 off
    Demarre();
    ASSERT_TRUE(Principale->TcpSensivic.Ouverte());
    TH_RecupVideo* quai = testsupport::FluxCharge(4, 3);
    TH_RecupVideo* cour = testsupport::FluxCharge(6, 3);
    ASSERT_NE(quai, nullptr);
    ASSERT_NE(cour, nullptr);
    CompteLectures compte(Principale->TcpSensivic);
    auto lit = [&](const std::string& texte) {
        const int avant = compte.lues;
        ASSERT_EQ(testsupport::RunCommand("printf '%s' '" + texte + "' | socat -u - TCP:127.0.0.1:9900,bind=127.0.0.40"),
                  0);
        ASSERT_TRUE(WaitUntil([&] {
            Traite();
            return compte.lues > avant;
        }, 5000)) << texte;
    };
    lit("ALARM 127.0.0.40 0 OFF"); // input 1
    EXPECT_EQ(cour->DemandeExport.load(), 0);
    lit("ALARM 127.0.0.40 1 ON"); // input 2
    EXPECT_EQ(quai->DemandeExport.load(), 1);
    EXPECT_EQ(cour->DemandeExport.load(), 0);
    lit("ALARM 127.0.0.40 1 OFF");
    EXPECT_EQ(cour->DemandeExport.load(), 1);
}

// ---------------------------------------------------------------------------
// The FTP drop box on its own port 21, with curl and lftp as the cameras.

// The journal's records of a title: their details.
std::vector<std::string> Details(const std::string& donnees, const std::string& titre) {
    std::vector<std::string> d;
    for (const auto& e : testsupport::Enregistrements(donnees))
        if (e.size() >= 7 && e[1] == titre) d.push_back(e[6]);
    return d;
}

// The journal records whose text is texte.
int Textes(const std::string& donnees, const std::string& texte) {
    int n = 0;
    for (const auto& e : testsupport::Enregistrements(donnees)) n += e.size() > 3 && e[3] == texte;
    return n;
}

TEST_F(Ecoutes, FtpUploadsBecomeTheCamerasMinuteUnlessItIsRecordedAndTheFolderIsLeftClean) {
    FakeClock horloge(plat::LocalTime{2026, 12, 14, 14, 7, 0, 0, 1});
    testsupport::ArretAvantHorloge arret([&] { TearDown(); });
    FichePorteFtp();
    testsupport::AjouteCamera(inst.fiches, 2, "Quai").NomHote("127.0.0.5"); // no user: its address alone
    TH_RecupVideo* porte = nullptr;
    ASSERT_NO_FATAL_FAILURE(DemarreFtp(porte));
    TH_RecupVideo& f = *porte;
    TH_RecupVideo& quai = Flux(2, "127.0.0.5", 0, true); // its alarm hours on: being recorded
    plat::FormatInto(quai.DossierCamera, "%.180s/Quai", inst.Programme().c_str());
    const std::string minute = std::string(f.DossierCamera) + "/14-12-2026/14/14-12-2026-14-07.mjq";
    testsupport::TempDir envois;
    for (unsigned i = 1; i <= 3; ++i) ASSERT_TRUE(plat::AppendToFile(envois / ("p" + std::to_string(i) + ".jpg"), Photo(i)));
    const auto vide = [] { return plat::FolderEntries(DossierFtp).empty(); };
    const auto envoie = [&](const std::string& commande) {
        std::string sortie;
        EXPECT_EQ(testsupport::RunCommand(commande + " 2>&1", &sortie), 0) << commande << "\n" << sortie;
        EXPECT_TRUE(WaitUntil([&] {
            Traite();
            return vide() && Principale->FtpServer1.Serveur->Sessions() == 0;
        }, 10000)) << commande;
        Traite();
    };

    // Three pictures by three roads to a data connection: back to back in
    // the minute of the hour folder, which did not exist.
    envoie("curl -sS --interface 127.0.0.4 -T " + (envois / "p1.jpg") + " ftp://127.0.0.1/ -u cam:pw");
    envoie("curl -sS --disable-epsv --interface 127.0.0.4 -T " + (envois / "p2.jpg") + " ftp://127.0.0.1/ -u cam:pw");
    envoie("curl -sS --ftp-port 127.0.0.4 --interface 127.0.0.4 -T " + (envois / "p3.jpg") + " ftp://127.0.0.1/ -u cam:pw");
    EXPECT_EQ(plat::ReadWholeFile(minute).value_or(""), Photo(1) + Photo(2) + Photo(3));
    EXPECT_TRUE(plat::FolderExists(DossierFtp));
    EXPECT_EQ(f.AlarmeTcpFtp.load(), 1);
    EXPECT_EQ(f.AlarmeTcpEnCours.load(), 1);
    EXPECT_TRUE(Principale->TimerAlarmesTcp.Enabled());
    EXPECT_EQ(f.AlarmeEntree.load(), 0);

    // Two levels made by the client: appended after the rest, both removed.
    envoie("lftp -e 'set net:max-retries 1; set ftp:use-allo true; set net:socket-bind-ipv4 127.0.0.4; "
           "mkdir -p a/b; cd a/b; put " + (envois / "p2.jpg") + "; bye' -u cam,pw 127.0.0.1");
    EXPECT_EQ(plat::ReadWholeFile(minute).value_or(""), Photo(1) + Photo(2) + Photo(3) + Photo(2));

    // A camera recorded already: its alarm is raised, nothing appended, the
    // upload deleted all the same.
    envoie("curl -sS --interface 127.0.0.5 -T " + (envois / "p1.jpg") + " ftp://127.0.0.1/ -u any:thing");
    EXPECT_EQ(quai.AlarmeEntree.load(), 1);
    EXPECT_EQ(quai.NbAlarmes.load(), 1);
    EXPECT_FALSE(plat::PathExists(std::string(quai.DossierCamera) + "/14-12-2026"));

    // A wrong password, twice in the minute: 530, one journal record that
    // names the address and never the password.
    std::string sortie;
    for (int i = 0; i < 2; ++i)
        EXPECT_NE(testsupport::RunCommand("curl -sS --interface 127.0.0.4 -T " + (envois / "p1.jpg") +
                                              " ftp://127.0.0.1/ -u cam:faux 2>&1", &sortie), 0);
    EXPECT_NE(sortie.find("530"), std::string::npos) << sortie;
    EXPECT_EQ(Details(inst.Donnees(), "Connexion FTP refusée"_cp), std::vector<std::string>{"127.0.0.4"});
    EXPECT_EQ(plat::ReadWholeFile(inst.Donnees() + "/historique.txt").value_or("").find("faux"), std::string::npos);

    // The midnight stop closes the listening socket; two seconds later the
    // server listens again.
    Principale->FtpServer1.Stop();
    Traite();
    EXPECT_FALSE(Principale->FtpServer1.Serveur->Listening());
    EXPECT_TRUE(Principale->TimerFTP.Enabled());
    Principale->TimerFTPTimer();
    EXPECT_TRUE(Principale->FtpServer1.Serveur->Listening());
    EXPECT_EQ(Details(inst.Donnees(), "Serveur FTP"),
              (std::vector<std::string>{"DEMARRAGE DU SERVEUR", "ARRET DU SERVEUR", "REDEMARRAGE DU SERVEUR"}));
}

// A camera that makes folders, uploads into them and leaves them, or
// uploads into one it never entered: each picture is appended where it was
// put (those of the folder the session ended in first, then the others in
// upload order), and what the session put anywhere goes, with every folder
// it made; nothing is left to pile up.
TEST_F(Ecoutes, FtpUploadsPutWhereverTheSessionPutThemAreAppendedAndNothingIsLeft) {
    FakeClock horloge(plat::LocalTime{2026, 12, 14, 14, 7, 0, 0, 1});
    testsupport::ArretAvantHorloge arret([&] { TearDown(); });
    FichePorteFtp();
    TH_RecupVideo* porte = nullptr;
    ASSERT_NO_FATAL_FAILURE(DemarreFtp(porte));
    TH_RecupVideo& f = *porte;
    const std::string minute = std::string(f.DossierCamera) + "/14-12-2026/14/14-12-2026-14-07.mjq";
    testsupport::TempDir envois;
    for (unsigned i = 1; i <= 4; ++i) ASSERT_TRUE(plat::AppendToFile(envois / ("p" + std::to_string(i) + ".jpg"), Photo(i)));
    std::string attendu;
    const auto envoie = [&](const std::string& commande, const std::string& ajoute) {
        std::string sortie;
        EXPECT_EQ(testsupport::RunCommand(commande + " 2>&1", &sortie), 0) << commande << "\n" << sortie;
        EXPECT_TRUE(WaitUntil([&] {
            Traite();
            return Principale->FtpServer1.Serveur->Sessions() == 0 && plat::ReadWholeFile(minute).value_or("").size() >=
                                                                           attendu.size() + ajoute.size();
        }, 10000)) << commande;
        Traite();
        attendu += ajoute;
        const std::string lu = plat::ReadWholeFile(minute).value_or("");
        EXPECT_TRUE(lu == attendu) << commande << "\n" << lu.size() << " bytes, " << attendu.size() << " expected";
        std::vector<std::string> restes;
        for (const auto& e : std::filesystem::recursive_directory_iterator(DossierFtp))
            restes.push_back(e.path().string().substr(std::strlen(DossierFtp)));
        EXPECT_EQ(restes, std::vector<std::string>{}) << commande;
    };
    const std::string lftp = "lftp -e 'set net:max-retries 1; set net:socket-bind-ipv4 127.0.0.4; ";

    // Two levels made and entered, a picture there, then back home (lftp
    // changes folder only when it must: the command itself is sent).
    envoie(lftp + "mkdir -p a/b; cd a/b; put " + (envois / "p1.jpg") + "; quote CWD /; bye' -u cam,pw 127.0.0.1",
           Photo(1));
    // A folder made and never entered, a picture put into it by its path,
    // one more at home, and a folder made for nothing.
    envoie(lftp + "mkdir c; put -O c " + (envois / "p2.jpg") + "; put " + (envois / "p3.jpg") +
               "; mkdir vide; bye' -u cam,pw 127.0.0.1",
           Photo(3) + Photo(2));
    // curl makes the folders of its path and enters them; once the picture
    // is sent it goes back home.
    envoie("curl -sS --interface 127.0.0.4 --ftp-create-dirs -Q '-CWD /' -T " + (envois / "p4.jpg") +
               " ftp://127.0.0.1/d/e/p4.jpg -u cam:pw",
           Photo(4));
}

// A camera in the middle of an upload at midnight: the nightly stop closes
// only the listening socket, the upload finishes and lands in the new
// day's minute, and the server listens again two seconds later.
const char* kEnvoiCoupe = R"PY(
import ftplib, os, sys
class F(ftplib.FTP):
    def connect(self, host, port):
        self.source_address = ('127.0.0.4', 0)
        return super().connect(host, port)
port, photo, signal, feu = sys.argv[1:5]
data = open(photo, 'rb').read()
f = F()
f.connect('127.0.0.1', int(port))
f.login('cam', 'pw')
f.voidcmd('TYPE I')
conn = f.transfercmd('STOR p.jpg')
conn.sendall(data[:len(data) // 2])
open(signal, 'w').close()
open(feu).read()
conn.sendall(data[len(data) // 2:])
conn.close()
f.voidresp()
f.quit()
)PY";

// The drop box takes two sessions at once for every stream of a full
// recorder, so a flood of connections cannot make threads without end.
// Strangers (here this host, which no camera record names) hold half of
// them at most, all together: their next one is answered 421 and closed.
// The camera of the records takes the other half, then the oldest
// stranger's session.
TEST_F(Ecoutes, FtpDropBoxKeepsHalfItsSessionsForTheCamerasAndACameraTakesAStrangersOldestPastThem) {
    FichePorteFtp();
    TH_RecupVideo* porte = nullptr;
    ASSERT_NO_FATAL_FAILURE(DemarreFtp(porte));
    std::vector<std::unique_ptr<testsupport::StationTest>> sessions;
    std::vector<std::string> premiers;
    const auto ouvre = [&](const char* depuis) {
        sessions.push_back(std::make_unique<testsupport::StationTest>(21, depuis));
        const std::string r = sessions.back()->Lit(3, 10000);
        premiers.push_back(r.size() == 3 ? r : "EOF");
    };
    for (int i = 0; i <= NbMaxFlux; ++i) ouvre("127.0.0.1");
    for (int i = 0; i <= NbMaxFlux; ++i) ouvre("127.0.0.4");
    std::vector<std::string> attendus(NbMaxFlux, "220");
    attendus.push_back("421");
    attendus.insert(attendus.end(), NbMaxFlux + 1, "220");
    EXPECT_EQ(premiers, attendus);
    EXPECT_TRUE(WaitUntil([&] {
        Traite();
        return FermeeParLEnregistreur(*sessions[0]);
    }, 10000)) << "the oldest stranger's session made room for the camera";
    EXPECT_FALSE(FermeeParLEnregistreur(*sessions[1]));
    EXPECT_EQ(Details(inst.Donnees(), "Connexion refusée"_cp), std::vector<std::string>{"127.0.0.1"});
    sessions.clear();
    EXPECT_TRUE(WaitUntil([&] {
        Traite();
        return Principale->FtpServer1.Serveur->Sessions() == 0;
    }, 30000));
}

TEST_F(Ecoutes, AnUploadOpenAtTheMidnightStopFinishesAndTheServerListensAgainTwoSecondsLater) {
    FakeClock horloge(plat::LocalTime{2026, 12, 14, 22, 0, 0, 0, 1});
    testsupport::ArretAvantHorloge arret([&] { TearDown(); });
    FichePorteFtp();
    TH_RecupVideo* porte = nullptr;
    ASSERT_NO_FATAL_FAILURE(DemarreFtp(porte));
    TH_RecupVideo& f = *porte;
    testsupport::TempDir d;
    ASSERT_TRUE(plat::AppendToFile(d / "p.jpg", Photo(7)));
    ASSERT_EQ(testsupport::RunCommand("mkfifo '" + (d / "feu") + "'"), 0);

    horloge.SetLocal(plat::LocalTime{2026, 12, 14, 23, 59, 58, 0, 1});
    peres.push_back(Lance("/usr/bin/python3", {"-c", kEnvoiCoupe, "21", d / "p.jpg", d / "moitie", d / "feu"}));
    ASSERT_TRUE(WaitUntil([&] { return plat::FileExists(d / "moitie"); }, 30000)) << "half the picture never left";

    // Midnight: the nightly action stops the server; nobody else gets in.
    horloge.SetLocal(plat::LocalTime{2026, 12, 15, 0, 0, 0, 0, 2});
    Principale->TimerInfoEnregTimer();
    Traite();
    EXPECT_FALSE(Principale->FtpServer1.Serveur->Listening());
    plat::TcpConnection tard;
    EXPECT_FALSE(tard.Connect("127.0.0.1", 21, 2000));

    // The rest of the picture: the session ends as any other.
    ASSERT_EQ(testsupport::RunCommand("echo > '" + (d / "feu") + "'"), 0);
    EXPECT_TRUE(peres.back()->WaitFor(30000));
    EXPECT_EQ(peres.back()->ExitCode(), 0);
    const std::string minute = std::string(f.DossierCamera) + "/15-12-2026/00/15-12-2026-00-00.mjq";
    EXPECT_TRUE(WaitUntil([&] {
        Traite();
        return plat::FolderEntries(DossierFtp).empty() && Principale->FtpServer1.Serveur->Sessions() == 0;
    }, 30000));
    Traite();
    EXPECT_EQ(plat::ReadWholeFile(minute).value_or(""), Photo(7));

    // Two seconds after the stop, on the recorder's clock, it listens again.
    horloge.AdvanceMs(1900);
    Traite();
    EXPECT_FALSE(Principale->FtpServer1.Serveur->Listening());
    horloge.AdvanceMs(200);
    Traite();
    EXPECT_TRUE(Principale->FtpServer1.Serveur->Listening());
    EXPECT_EQ(Details(inst.Donnees(), "Serveur FTP"),
              (std::vector<std::string>{"DEMARRAGE DU SERVEUR", "ARRET DU SERVEUR", "REDEMARRAGE DU SERVEUR"}));
}

// The minute's .mjq holds exactly `attendu`; on failure, the sizes only.
::testing::AssertionResult MinuteTient(const std::string& minute, const std::string& attendu) {
    const std::string lu = plat::ReadWholeFile(minute).value_or("");
    if (lu == attendu) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << minute << ": " << lu.size() << " bytes, " << attendu.size() << " expected";
}

// Two sessions of one camera: one ends while the other still uploads. The
// picture under way is neither appended as a part nor deleted under its
// writer; its own session's end appends it whole after the other. An end
// that finds nothing else takes nothing and makes no upload file, which
// would become a minute with no picture.
TEST_F(Ecoutes, AnUploadStillUnderWayIsTakenOnlyOnceItsOwnSessionEnds) {
    FakeClock horloge(plat::LocalTime{2026, 12, 14, 14, 7, 0, 0, 1});
    testsupport::ArretAvantHorloge arret([&] { TearDown(); });
    testsupport::TempDir d;
    std::string minute;
    ASSERT_NO_FATAL_FAILURE(DemarreDepotPorte(minute, d.Path()));
    ASSERT_TRUE(plat::AppendToFile(d / "p.jpg", Photo(7)));
    ASSERT_EQ(testsupport::RunCommand("mkfifo '" + (d / "feu") + "'"), 0);
    peres.push_back(Lance("/usr/bin/python3", {"-c", kEnvoiCoupe, "21", d / "p.jpg", d / "moitie", d / "feu"}));
    ASSERT_TRUE(WaitUntil([&] { return plat::FileExists(d / "moitie"); }, 30000)) << "half the picture never left";
    // The picture under way is in the folder, in its session's private file
    // until it ends whole; p.jpg appears then.
    const auto seuleEnCours = [] {
        const auto noms = plat::FolderEntries(DossierFtp);
        return noms.size() == 1 && noms[0][0] == plat::kFtpPrivateUploadMark;
    };

    // A session that only lists the folder, whose one file is under way.
    std::string sortie;
    ASSERT_EQ(testsupport::RunCommand("curl -sS --interface 127.0.0.4 -l ftp://127.0.0.1/ -u cam:pw 2>&1", &sortie), 0)
        << sortie;
    EXPECT_TRUE(WaitUntil([&] {
        Traite();
        return Principale->FtpServer1.Serveur->Sessions() == 1;
    }, 10000));
    Traite();
    EXPECT_FALSE(plat::PathExists(minute));
    EXPECT_TRUE(seuleEnCours());

    ASSERT_NO_FATAL_FAILURE(EnvoiCurlPorte(d / "q.jpg"));
    EXPECT_TRUE(WaitUntil([&] {
        Traite();
        return Principale->FtpServer1.Serveur->Sessions() == 1 && !plat::FileExists(DossierFtp + std::string("/q.jpg"));
    }, 10000));
    Traite();
    EXPECT_TRUE(MinuteTient(minute, Photo(8)));
    EXPECT_TRUE(seuleEnCours());

    ASSERT_EQ(testsupport::RunCommand("echo > '" + (d / "feu") + "'"), 0);
    EXPECT_TRUE(peres.back()->WaitFor(30000));
    EXPECT_EQ(peres.back()->ExitCode(), 0);
    EXPECT_TRUE(DepotVide());
    EXPECT_TRUE(MinuteTient(minute, Photo(8) + Photo(7)));
}

// A second session of the camera from 127.0.0.4 that uploads `photo` as
// `nom`, answered 226, then quits. "pendant": half the picture is sent, the
// `signal` file made, the rest sent once `feu` (a FIFO) is written to;
// "apres": logged in, it makes `signal` and begins the upload only then.
const char* kEnvoiAuFeu = R"PY(
import ftplib, sys
class F(ftplib.FTP):
    def connect(self, host, port):
        self.source_address = ('127.0.0.4', 0)
        return super().connect(host, port)
port, photo, nom, quand, signal, feu = sys.argv[1:7]
data = open(photo, 'rb').read()
coupe = len(data) // 2 if quand == 'pendant' else 0
def attend():
    open(signal, 'w').close()
    open(feu).read()
f = F()
f.connect('127.0.0.1', int(port))
f.login('cam', 'pw')
f.voidcmd('TYPE I')
if quand == 'apres':
    attend()
conn = f.transfercmd('STOR ' + nom)
conn.sendall(data[:coupe])
if quand == 'pendant':
    attend()
conn.sendall(data[coupe:])
conn.close()
reponse = f.voidresp()
f.quit()
sys.exit(0 if reponse.startswith('226') else 1)
)PY";

// Two sessions of one camera: the second's upload ends, answered 226, while
// the first session's end is appending the first's picture (the test's disk
// holds that append). Whether the second upload was under way when the
// first end listed the folder (it is listed before the first's picture,
// which was put in a folder of its own) or began after, the first end leaves
// it alone and the second's own end appends it: both pictures are in the
// minute.
TEST_F(Ecoutes, AnUploadThatEndsWhileAnotherSessionsEndAppendsIsAppendedByItsOwnEnd) {
    FakeClock horloge(plat::LocalTime{2026, 12, 14, 14, 7, 0, 0, 1});
    testsupport::ArretAvantHorloge arret([&] { TearDown(); });
    testsupport::TempDir d;
    std::string minute;
    ASSERT_NO_FATAL_FAILURE(DemarreDepotPorte(minute, d.Path()));
    ASSERT_TRUE(plat::AppendToFile(d / "p.jpg", Photo(7)));
    std::string attendu;
    for (const std::string quand : {"pendant", "apres"}) {
        SCOPED_TRACE(quand);
        const std::string signal = d / ("pret_" + quand), feu = d / ("feu_" + quand);
        ASSERT_EQ(testsupport::RunCommand("mkfifo '" + feu + "'"), 0);
        peres.push_back(Lance("/usr/bin/python3", {"-c", kEnvoiAuFeu, "21", d / "q.jpg", "q.jpg", quand, signal, feu}));
        plat::Process& seconde = *peres.back();
        ASSERT_TRUE(WaitUntil([&] { return plat::FileExists(signal); }, 30000)) << "the second session never got there";

        // Once the first end holds on its append, the second upload ends;
        // then the append goes on.
        SecondeEnvoiPendantLAjout(seconde, feu,
                                  "curl -sS --interface 127.0.0.4 --ftp-create-dirs -Q '-CWD /' -T " + (d / "p.jpg") +
                                      " ftp://127.0.0.1/a/p.jpg -u cam:pw");
        attendu += Photo(7) + Photo(8);
        EXPECT_TRUE(MinuteTient(minute, attendu));
    }
}

// A camera that gives every event picture the same name, one session an
// event: the second session stores the name again, answered 226, while the
// first session's end is appending the first picture (the test's disk
// holds that append after its first block). The first picture is in the
// minute whole, not cut by the second upload, and the second upload is not
// deleted in its place: its own end appends it. A file an end took and
// could not delete is never appended again by a later end.
TEST_F(Ecoutes, ASameNameStoredAgainWhileTheFirstSessionsEndAppendsLosesNeitherPicture) {
    FakeClock horloge(plat::LocalTime{2026, 12, 14, 14, 7, 0, 0, 1});
    testsupport::ArretAvantHorloge arret([&] { TearDown(); });
    testsupport::TempDir d;
    std::string minute;
    ASSERT_NO_FATAL_FAILURE(DemarreDepotPorte(minute, d.Path()));
    // An event picture's size: several blocks of the append.
    std::string premiere;
    for (unsigned i = 1; i <= 10; ++i) premiere += Photo(i);
    ASSERT_TRUE(plat::AppendToFile(d / "a.jpg", premiere));
    const std::string signal = d / "pret", feu = d / "feu";
    ASSERT_EQ(testsupport::RunCommand("mkfifo '" + feu + "'"), 0);
    peres.push_back(Lance("/usr/bin/python3", {"-c", kEnvoiAuFeu, "21", d / "q.jpg", "same.jpg", "apres", signal, feu}));
    plat::Process& seconde = *peres.back();
    ASSERT_TRUE(WaitUntil([&] { return plat::FileExists(signal); }, 30000)) << "the second session never logged in";

    SecondeEnvoiPendantLAjout(seconde, feu,
                              "curl -sS --interface 127.0.0.4 -T " + (d / "a.jpg") + " ftp://127.0.0.1/same.jpg -u cam:pw");
    EXPECT_TRUE(MinuteTient(minute, premiere + Photo(8)));

    // What an end took and could not delete stays under its own name,
    // which no later end takes.
    const std::string laissee = DossierFtp + std::string("/\x01") + "1-0";
    ASSERT_TRUE(plat::AppendToFile(laissee, Photo(3)));
    ASSERT_NO_FATAL_FAILURE(EnvoiCurlPorte(d / "q.jpg"));
    EXPECT_TRUE(WaitUntil([&] {
        Traite();
        return Principale->FtpServer1.Serveur->Sessions() == 0 && plat::FolderEntries(DossierFtp).size() == 1;
    }, 30000));
    Traite();
    EXPECT_TRUE(MinuteTient(minute, premiere + Photo(8) + Photo(8)));
    EXPECT_TRUE(plat::FileExists(laissee));
}

// A file that the file system will not let a session's end move (here an
// immutable one; a volume with neither the no-replace move nor hard links
// refuses every take) stays where it is, and the drop box says so, at most
// once a minute; the camera's other uploads are recorded as ever, and the
// file too once it can be taken.
TEST_F(Ecoutes, AFileThatCannotBeTakenStaysAndIsJournalledOnceAMinute) {
    FakeClock horloge(plat::LocalTime{2026, 12, 14, 14, 7, 0, 0, 1});
    testsupport::ArretAvantHorloge arret([&] { TearDown(); });
    testsupport::TempDir d;
    std::string minute;
    ASSERT_NO_FATAL_FAILURE(DemarreDepotPorte(minute, d.Path()));
    const std::string fige = DossierFtp + std::string("/fige.jpg");
    ASSERT_TRUE(plat::AppendToFile(fige, Photo(3)));
    ASSERT_EQ(testsupport::RunCommand("chattr +i '" + fige + "' 2>&1"), 0)
        << "the test folder's file system must take the immutable attribute (chattr)";
    struct Defige {
        std::string f;
        ~Defige() { testsupport::RunCommand("chattr -i '" + f + "' 2>/dev/null"); }
    } defige{fige};
    const auto seuleFige = [&] {
        return WaitUntil([&] {
            Traite();
            return Principale->FtpServer1.Serveur->Sessions() == 0 &&
                   plat::FolderEntries(DossierFtp) == std::vector<std::string>{"fige.jpg"};
        }, 30000);
    };
    for (int i = 0; i < 2; ++i) {
        ASSERT_NO_FATAL_FAILURE(EnvoiCurlPorte(d / "q.jpg"));
        EXPECT_TRUE(seuleFige());
    }
    EXPECT_TRUE(MinuteTient(minute, Photo(8) + Photo(8)));
    EXPECT_EQ(Details(inst.Donnees(), "Fichier FTP non pris"), std::vector<std::string>{fige});

    ASSERT_EQ(testsupport::RunCommand("chattr -i '" + fige + "'"), 0);
    ASSERT_NO_FATAL_FAILURE(EnvoiCurlPorte(d / "q.jpg"));
    EXPECT_TRUE(DepotVide());
    const std::string tout = plat::ReadWholeFile(minute).value_or("");
    EXPECT_TRUE(tout == Photo(8) + Photo(8) + Photo(3) + Photo(8) || tout == Photo(8) + Photo(8) + Photo(8) + Photo(3));
}

// Two sessions of a camera that calls every picture "same.jpg": the first
// stores it and quits, and the second, logged in beforehand, stores the name
// again as soon as the first's QUIT is answered, both while the main loop,
// where the ends append, is busy elsewhere. The first picture was taken
// before its 221 went: both are in the minute, in their order.
const char* kMemeNomApres221 = R"PY(
import ftplib, io, sys
def session():
    f = ftplib.FTP()
    f.connect('127.0.0.1', int(sys.argv[1]), timeout=30, source_address=('127.0.0.4', 0))
    f.login('cam', 'pw')
    f.voidcmd('TYPE I')
    return f
b = session()
a = session()
a.storbinary('STOR same.jpg', io.BytesIO(open(sys.argv[2], 'rb').read()))
print(a.quit()[:3])
b.storbinary('STOR same.jpg', io.BytesIO(open(sys.argv[3], 'rb').read()))
print(b.quit()[:3])
)PY";

TEST_F(Ecoutes, ASessionsFilesAreTakenBeforeItsQuitIsAnsweredSoTheSameNameAgainReplacesNothing) {
    FakeClock horloge(plat::LocalTime{2026, 12, 14, 14, 7, 0, 0, 1});
    testsupport::ArretAvantHorloge arret([&] { TearDown(); });
    testsupport::TempDir d;
    std::string minute;
    ASSERT_NO_FATAL_FAILURE(DemarreDepotPorte(minute, d.Path()));
    ASSERT_TRUE(plat::AppendToFile(d / "a.jpg", Photo(1)));
    ASSERT_TRUE(plat::AppendToFile(d / "b.jpg", Photo(2)));
    std::string sortie;
    // The loop is not served while the camera runs: every end waits there.
    ASSERT_EQ(testsupport::RunCommand("/usr/bin/python3 -c \"$(cat <<'EOF'\n" + std::string(kMemeNomApres221) +
                                          "EOF\n)\" 21 '" + (d / "a.jpg") + "' '" + (d / "b.jpg") + "' 2>&1",
                                      &sortie),
              0)
        << sortie;
    EXPECT_EQ(sortie, "221\n221\n");
    EXPECT_TRUE(DepotVide());
    EXPECT_TRUE(MinuteTient(minute, Photo(1) + Photo(2)));
}

// A volume that cannot take a session's upload: the taken file is kept, with
// its note, the upload file holds nothing of it, and the drop box journals
// each kept file once, with its cause. Once there is room again, the next try (the timer's, then a
// later session's end) appends the kept files whole, once, in their order.
TEST_F(Ecoutes, AnUploadWhoseAppendFindsTheVolumeFullIsKeptAndAppendedOnceThereIsRoom) {
    FakeClock horloge(plat::LocalTime{2026, 12, 14, 14, 7, 0, 0, 1});
    testsupport::ArretAvantHorloge arret([&] { TearDown(); });
    testsupport::TempDir d;
    std::string minute;
    ASSERT_NO_FATAL_FAILURE(DemarreDepotPorte(minute, d.Path()));
    std::optional<testsupport::FauxDisque> disque(std::in_place);
    disque->FixeBudget(5000); // a fourth of a picture
    const auto sessionsFinies = [&] {
        return WaitUntil([&] {
            Traite();
            return Principale->FtpServer1.Serveur->Sessions() == 0;
        }, 30000);
    };
    // The same name twice: both kept.
    ASSERT_NO_FATAL_FAILURE(EnvoiCurlPorte(d / "q.jpg"));
    ASSERT_TRUE(sessionsFinies());
    ASSERT_TRUE(plat::ReplaceFileAtomically(d / "q.jpg", Photo(9)));
    ASSERT_NO_FATAL_FAILURE(EnvoiCurlPorte(d / "q.jpg"));
    ASSERT_TRUE(sessionsFinies());
    Traite();
    EXPECT_EQ(plat::FileSize(minute) > 0 ? plat::FileSize(minute) : 0, 0);
    EXPECT_EQ(plat::FolderEntries(DossierFtp).size(), 4u) << "two taken files and their notes";
    horloge.AdvanceMs(10000);
    RepriseEnvoisGardes(); // a try again says nothing more
    EXPECT_EQ(Textes(inst.Donnees(), "Envoi FTP gardé (lecture ou écriture)"_cp), 2);

    // Room again: the timer's next try appends both.
    disque.reset();
    horloge.AdvanceMs(10000);
    RepriseEnvoisGardes();
    EXPECT_TRUE(MinuteTient(minute, Photo(8) + Photo(9)));
    EXPECT_TRUE(plat::FolderEntries(DossierFtp).empty());
    EXPECT_EQ(Textes(inst.Donnees(), "Envoi FTP gardé ajouté à sa minute"_cp), 2);

    // Full again: a later session's end appends what was kept before its own.
    disque.emplace();
    disque->FixeBudget(0);
    ASSERT_TRUE(plat::ReplaceFileAtomically(d / "q.jpg", Photo(10)));
    ASSERT_NO_FATAL_FAILURE(EnvoiCurlPorte(d / "q.jpg"));
    ASSERT_TRUE(sessionsFinies());
    disque.reset();
    ASSERT_TRUE(plat::ReplaceFileAtomically(d / "q.jpg", Photo(11)));
    ASSERT_NO_FATAL_FAILURE(EnvoiCurlPorte(d / "q.jpg"));
    EXPECT_TRUE(DepotVide());
    EXPECT_TRUE(MinuteTient(minute, Photo(8) + Photo(9) + Photo(10) + Photo(11)));
}

// An append whose blocks were all written but whose sync failed is a write
// fault: the part is cut back, the file kept and journalled as such, and the
// next try, once the disk keeps what it writes, appends it whole, once.
TEST_F(Ecoutes, AnAppendWhoseSyncFailsIsKeptAndTriedAgain) {
    FakeClock horloge(plat::LocalTime{2026, 12, 14, 14, 7, 0, 0, 1});
    testsupport::ArretAvantHorloge arret([&] { TearDown(); });
    testsupport::TempDir d;
    std::string minute;
    ASSERT_NO_FATAL_FAILURE(DemarreDepotPorte(minute, d.Path()));
    {
        testsupport::FauxDisque disque;
        disque.PanneSync(true);
        ASSERT_NO_FATAL_FAILURE(EnvoiCurlPorte(d / "q.jpg"));
        ASSERT_TRUE(WaitUntil([&] {
            Traite();
            return Principale->FtpServer1.Serveur->Sessions() == 0;
        }, 30000));
        Traite();
        EXPECT_EQ(plat::FolderEntries(DossierFtp).size(), 2u) << "the taken file and its note";
        EXPECT_LE(plat::FileSize(minute), 0) << "the part was not cut back";
        horloge.AdvanceMs(10000);
        RepriseEnvoisGardes();
        EXPECT_EQ(plat::FolderEntries(DossierFtp).size(), 2u);
    }
    EXPECT_EQ(Textes(inst.Donnees(), "Envoi FTP gardé (lecture ou écriture)"_cp), 1);
    EXPECT_EQ(Textes(inst.Donnees(), "Envoi FTP gardé illisible"_cp), 0);
    horloge.AdvanceMs(10000);
    RepriseEnvoisGardes();
    EXPECT_TRUE(plat::FolderEntries(DossierFtp).empty());
    EXPECT_TRUE(MinuteTient(minute, Photo(8)));
}

// A kept upload while the recording volume (2 GB) has 40 MB free: more than
// the picture, but the writers keep 50 MB there. For three minutes, the
// tries every 10 s write nothing, and a try looks at the room before
// anything else. With room again at 14:10, the upload goes to 14:07, where
// its session ended, which the drop box makes at once (no writer owns it). On a volume of 150 MB the writers keep a
// twentieth, 7.5 MB, and 40 MB free are room enough at the first try.
TEST_F(Ecoutes, AKeptUploadTakesNoRoomFromTheWritersAndLandsInTheMinuteItsSessionEnded) {
    FakeClock horloge(plat::LocalTime{2026, 12, 14, 14, 7, 0, 0, 1});
    testsupport::ArretAvantHorloge arret([&] { TearDown(); });
    testsupport::TempDir d;
    std::string minute;
    ASSERT_NO_FATAL_FAILURE(DemarreDepotPorte(minute, d.Path()));
    TableCameras[0]->Codec = 1; // a JPEG camera: its uploads become its minutes
    const std::string racine = std::string(TableCameras[0]->DossierCamera);
    const std::string mjp = minute.substr(0, minute.size() - 1) + "p";
    // Bytes in the camera's upload files (the end's failed append left one
    // empty).
    const auto octetsEnAttente = [&] {
        int64_t n = 0;
        for (const std::string& q : FichiersSous(racine, ".mjq")) n += plat::FileSize(q);
        return n;
    };
    for (const uint64_t volume : {uint64_t{2000000000}, uint64_t{150000000}}) {
        SCOPED_TRACE("a volume of " + std::to_string(volume) + " bytes");
        const bool grand = volume >= 1000000000;
        horloge.SetLocal(plat::LocalTime{2026, 12, 14, 14, 7, 0, 0, 1});
        plat::DeleteNoFollow(mjp);
        const std::string prise = GardeEnvoiPorte(d / "q.jpg");
        ASSERT_FALSE(prise.empty()) << "the upload was not kept";
        {
            testsupport::FauxDisque disque;
            disque.FixeEspace(40000000, volume);
            for (int i = 0; i < (grand ? 18 : 1); ++i) {
                horloge.AdvanceMs(10000);
                EXPECT_TRUE(RepriseEnvoisGardes());
            }
            if (grand) {
                EXPECT_GE(disque.EspacesLus(), 18) << "a try that does not look at the room first";
                EXPECT_EQ(disque.PlusGrandeLecture(), 0) << "a try read the upload while it could not fit";
                EXPECT_EQ(octetsEnAttente(), 0) << "a try wrote while the upload could not fit";
                EXPECT_TRUE(plat::FileExists(std::string(DossierFtp) + "/" + prise));
            }
        }
        // 14:10: room again (on the small volume, it landed already).
        horloge.AdvanceMs(10000);
        EXPECT_TRUE(RepriseEnvoisGardes());
        EXPECT_TRUE(plat::FolderEntries(DossierFtp).empty());
        EXPECT_EQ(octetsEnAttente(), 0);
        EXPECT_TRUE(plat::ReadWholeFile(mjp).value_or("") == testsupport::EnteteMinuteOctets(1, 1000) + Photo(8));
        EXPECT_EQ(FichiersSous(racine, ".mjp"), std::vector<std::string>{mjp});
    }
    EXPECT_EQ(Textes(inst.Donnees(), "Envoi FTP gardé ajouté à sa minute"_cp), 2);
}

// A kept upload goes where its session's end sent it: to the minute that end
// was in, in the recording folder that end knew, whatever the camera does
// until its try: recorded since, its own alarm raised by that very end, its
// stream gone, its folder or its name changed (a RELOAD with other
// settings). A try in the same minute, and one minutes later, land it there
// whole, once; the drop box makes the minute, no writer owning it. A kept file that
// can no longer be read is journalled once as such and tried no more.
TEST_F(Ecoutes, AKeptUploadGoesWhereItsSessionsEndSentItWhateverTheCameraDoesSince) {
    FakeClock horloge(plat::LocalTime{2026, 12, 14, 14, 7, 0, 0, 1});
    testsupport::ArretAvantHorloge arret([&] { TearDown(); });
    testsupport::TempDir d;
    std::string minute;
    ASSERT_NO_FATAL_FAILURE(DemarreDepotPorte(minute, d.Path()));
    TH_RecupVideo& porte = *TableCameras[0];
    porte.Codec = 1;
    const std::string racine = porte.DossierCamera;
    const auto essai = [&](int64_t ms) {
        horloge.AdvanceMs(ms);
        EXPECT_TRUE(RepriseEnvoisGardes());
    };
    const auto minuteDe = [&](int m, const char* extension) {
        return CheminMinuteA(racine.c_str(), plat::LocalTime{2026, 12, 14, 14, m, 0, 0, 1}, extension);
    };
    const struct Cas {
        const char* nom;
        std::function<void()> avant, apres, retour; // before the end, after it, once landed
        int64_t attente;                            // from a try without room to one with room
    } cas[] = {
        {"recorded since", nullptr, [&] { porte.EnregPlanifie = 1; }, [&] { porte.EnregPlanifie = 0; }, 10000},
        {"its own alarm", [&] { porte.AlarmeCamera = 1; }, nullptr,
         [&] {
             porte.AlarmeCamera = 0;
             porte.AlarmeEntree = 0;
         },
         10000},
        {"recorded minutes later", nullptr, [&] { porte.EnregPlanifie = 1; }, [&] { porte.EnregPlanifie = 0; },
         130000},
        {"its stream gone", nullptr, [&] { plat::CopyText(porte.AdresseIP, "127.0.0.9"); },
         [&] { plat::CopyText(porte.AdresseIP, "127.0.0.4"); }, 10000},
        {"another folder", nullptr, [&] { plat::FormatInto(porte.DossierCamera, "%.200s-2", racine.c_str()); },
         [&] { plat::CopyText(porte.DossierCamera, racine.c_str()); }, 10000},
        {"another name", nullptr, [&] { plat::CopyText(porte.NomCamera, "Portail"); },
         [&] { plat::CopyText(porte.NomCamera, "Porte"); }, 10000},
    };
    int m = 7, ajoutes = 0;
    for (const Cas& c : cas) {
        SCOPED_TRACE(c.nom);
        horloge.SetLocal(plat::LocalTime{2026, 12, 14, 14, m, 0, 0, 1});
        if (c.avant) c.avant();
        ASSERT_FALSE(GardeEnvoiPorte(d / "q.jpg").empty()) << "the upload was not kept";
        if (c.apres) c.apres();
        {
            // A try while there is still no room: kept, nothing deleted.
            testsupport::FauxDisque disque;
            disque.FixeBudget(0);
            essai(10000);
            EXPECT_EQ(plat::FolderEntries(DossierFtp).size(), 2u) << "the kept file and its note";
        }
        essai(c.attente);
        if (c.retour) c.retour();
        EXPECT_TRUE(plat::FolderEntries(DossierFtp).empty());
        EXPECT_TRUE(plat::ReadWholeFile(minuteDe(m, "mjp")).value_or("") ==
                    testsupport::EnteteMinuteOctets(1, 1000) + Photo(8));
        EXPECT_FALSE(plat::PathExists(minuteDe(m, "mjq")));
        EXPECT_EQ(Textes(inst.Donnees(), "Envoi FTP gardé ajouté à sa minute"_cp), ++ajoutes);
        m += 1 + static_cast<int>((10000 + c.attente) / 60000);
    }
    EXPECT_EQ(Textes(inst.Donnees(), "Envoi FTP gardé supprimé, caméra enregistrée"_cp), 0);
    EXPECT_EQ(Textes(inst.Donnees(), "Envoi FTP gardé supprimé, caméra sans flux"_cp), 0);
    EXPECT_TRUE(FichiersSous(racine + "-2", ".mjp").empty()) << "a kept upload went to the folder of now";

    // The kept file can no longer be read (gone, or a folder in its place):
    // journalled once as such, and the tries stop.
    for (const bool dossier : {false, true}) {
        SCOPED_TRACE(dossier ? "a folder in its place" : "gone");
        horloge.SetLocal(plat::LocalTime{2026, 12, 14, 14, dossier ? 34 : 32, 0, 0, 1});
        const std::string prise = std::string(DossierFtp) + "/" + GardeEnvoiPorte(d / "q.jpg");
        ASSERT_TRUE(plat::DeleteNoFollow(prise));
        if (dossier) ASSERT_TRUE(plat::MakeTree(prise));
        for (int i = 0; i < 8; ++i) essai(10000);
        EXPECT_EQ(Textes(inst.Donnees(), "Envoi FTP gardé illisible"_cp), dossier ? 2 : 1);
    }
    for (const std::string& q : FichiersSous(racine, ".mjq")) EXPECT_EQ(plat::FileSize(q), 0) << q;
}

// A session's end that the drop box's thread takes late (it is busy with
// another upload) across a minute change: the upload goes to the minute its
// session ended in, where its camera's pictures of that event are, and the
// main loop went on meanwhile.
TEST_F(Ecoutes, AnEndTheDropBoxTakesLateAcrossAMinuteChangeGoesToTheMinuteItsSessionEnded) {
    FakeClock horloge(plat::LocalTime{2026, 12, 14, 14, 7, 59, 0, 1});
    testsupport::ArretAvantHorloge arret([&] { TearDown(); });
    testsupport::TempDir d;
    std::string minute;
    ASSERT_NO_FATAL_FAILURE(DemarreDepotPorte(minute, d.Path()));
    const std::string suivante = minute.substr(0, minute.size() - 6) + "08.mjq";
    std::atomic<bool> tenu{false};
    std::thread occupe([&] {
        std::lock_guard<std::mutex> verrou(VerrouDepotFtp());
        tenu = true;
        // The clock moves on once the thread waits to append.
        while (AjoutsDepotFtpEnCours() == 0) std::this_thread::yield();
        horloge.SetLocal(plat::LocalTime{2026, 12, 14, 14, 8, 0, 500, 1});
    });
    while (!tenu) std::this_thread::yield();
    ASSERT_NO_FATAL_FAILURE(EnvoiCurlPorte(d / "q.jpg"));
    EXPECT_TRUE(DepotVide());
    occupe.join();
    EXPECT_FALSE(plat::PathExists(suivante)) << "appended to a minute after its session's";
    EXPECT_TRUE(MinuteTient(minute, Photo(8)));
}

// The main loop copies no upload and waits on no copy: while the drop box's
// thread is held in the middle of a session's append, a camera's TCP alarm
// is taken by the main loop at once; the append then goes on whole.
TEST_F(Ecoutes, TheMainLoopTakesAnAlarmWhileTheDropBoxAppends) {
    FakeClock horloge(plat::LocalTime{2026, 12, 14, 14, 7, 0, 0, 1});
    testsupport::ArretAvantHorloge arret([&] { TearDown(); });
    testsupport::TempDir d;
    std::string minute;
    ASSERT_NO_FATAL_FAILURE(DemarreDepotPorte(minute, d.Path()));
    TH_RecupVideo& quai = Flux(2, "127.0.0.8", 0, false, true);
    CompteLectures compte(Principale->TcpAlarmesExt);
    const auto tourne = [] {
        for (int i = 0; i < 5; ++i) plat::EventLoop::Main().ProcessMessages();
    };
    testsupport::FauxDisque disque;
    disque.Bloque({".mjq"});
    ASSERT_NO_FATAL_FAILURE(EnvoiCurlPorte(d / "q.jpg"));
    ASSERT_TRUE(WaitUntil([&] {
        tourne();
        return disque.AttendEcritureBloquee(10);
    }, 30000)) << "the end's append never began";
    EnvoieAlarme("ALARME", "127.0.0.8");
    EXPECT_TRUE(WaitUntil([&] {
        tourne();
        return compte.lues > 0 && quai.NbAlarmes.load() == 1;
    }, 10000)) << "the alarm waited for the append";
    EXPECT_TRUE(disque.AttendEcritureBloquee(0)) << "the append was no longer held";
    disque.Libere();
    EXPECT_TRUE(DepotVide());
    EXPECT_TRUE(MinuteTient(minute, Photo(8)));
}

// A camera whose connections are cut in the middle of an upload (both
// reset at once, or its control connection reset while its data connection
// hangs) leaves no part: neither its own session's end nor the next
// session records one, and the next upload is the minute's only picture.
TEST_F(Ecoutes, AnUploadCutWithItsConnectionsLeavesNoPartThatANextSessionRecords) {
    FakeClock horloge(plat::LocalTime{2026, 12, 14, 14, 7, 0, 0, 1});
    testsupport::ArretAvantHorloge arret([&] { TearDown(); });
    testsupport::TempDir d;
    std::string minute;
    ASSERT_NO_FATAL_FAILURE(DemarreDepotPorte(minute, d.Path()));
    const std::pair<const char*, const char*> cas[] = {{"tous_rompus", "-\n"}, {"controle", "ferme\n"}};
    std::string attendu;
    for (const auto& [nom, dit] : cas) {
        SCOPED_TRACE(nom);
        std::string sortie;
        testsupport::RunCommand("/usr/bin/python3 " + testsupport::SourceFolder() +
                                    "/tests/support/envoi_ftp_incomplet.py 21 " + nom + " 127.0.0.4 cam pw 2>&1",
                                &sortie);
        EXPECT_EQ(sortie, dit);
        EXPECT_TRUE(DepotVide());
        ASSERT_NO_FATAL_FAILURE(EnvoiCurlPorte(d / "q.jpg"));
        EXPECT_TRUE(DepotVide());
        attendu += Photo(8);
        EXPECT_TRUE(MinuteTient(minute, attendu));
    }
}

} // namespace
