// The dispatcher program itself, in a network namespace of its own: started
// by the real recorder, an alarm to orders at a sink on the command port, a
// Netio module played from 127.0.0.3, and each way the program ends.
#include "../core/AideEnregistreur.h"
#include "../core/EspaceReseau.h"
#include "ConstructeurFiches.h"
#include "TestPaths.h"
#include "TonsDtmf.h"
#include "U_AlPrincipale.h"
#include "common/U_Messages.h"
#include "common/U_Verrous.h"
#include "platform/Files.h"
#include "platform/Lock.h"
#include "platform/MessageBus.h"
#include "platform/Process.h"
#include "platform/Socket.h"
#include "platform/Text.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

using testsupport::TempDir;
using testsupport::WaitUntil;

namespace {

constexpr int PortNetioAlarmes = 7050;

size_t Occurrences(const std::string& texte, const std::string& motif) {
    size_t n = 0;
    for (size_t p = texte.find(motif); p != std::string::npos; p = texte.find(motif, p + 1)) ++n;
    return n;
}

class Dispatcheur : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(testsupport::EntreEspaceReseauPrive()) << "a network namespace of its own is needed";
        EnregistreMessages();
        plat::SetInstallationScope(inst.Path());
        std::filesystem::copy_file(testsupport::BinFolder() + "/Alarmes", inst / "Alarmes");

        auto& r = fiches.Unique<ReglagesEnregistreur>();
        r.IpEnregistreur("127.0.0.1");
        r.AdresseAlarmes("127.0.0.1");
        r.NbCamerasEnregistreur(1);
        r.CamerasEnregistreur(0, 1);
        r.PortCommande(8000);
        r.PortNotification(6001);
        r.PortAlarmes(6003);
        r.PortNetio(50);
        r.PortHttps(-1);
        auto& c = testsupport::AjouteCamera(fiches, 1, "Entrée"_cp);
        c.NomHote("127.0.0.1");
        c.PortRtsp(9);
        fiches.Unique<ReglagesTransmission>().PortNetioAlarmes(PortNetioAlarmes);

        auto& mouvement = fiches.Ajoute<FicheAlarme>();
        mouvement.NomAlarme("Intrusion");
        mouvement.SurMouvement(1);
        mouvement.ToutesCameras(1);
        mouvement.ActionBip(1);
        mouvement.ActionPreset(1);
        mouvement.TousDestinataires(1);
        auto& entrees = fiches.Ajoute<FicheAlarme>();
        entrees.NomAlarme("Entrées"_cp);
        entrees.SurEntree(1);
        entrees.ToutesEntrees(1);
        entrees.ActionBip(1);
        for (FicheAlarme* a : {&mouvement, &entrees})
            for (int j = 0; j < 7; ++j)
                for (int p = 0; p < 96; ++p) a->PlanningAlarme().Fixe(j, p, 1);
        auto& d = fiches.Ajoute<FicheDestinataire>();
        d.IdDestinataire(1);
        d.CameraPresetDestinataire(1);
        d.PresetDestinataire(0);
        d.DureePresetDestinataire(10);
        // Input alarms pulse output 2 and hold output 4 while they last.
        entrees.ActionSortie(1);
        entrees.TousDestinataires(1);
        for (int sortie : {2, 4}) {
            auto& s = fiches.Ajoute<FicheDestinataire>();
            s.IdDestinataire(sortie);
            s.PeripheriqueDestinataire(3);
            s.SortieDestinataire(sortie);
            s.DureeSortieDestinataire(300);
            s.SortieSuitAlarme(sortie == 4);
        }
        auto& netio = testsupport::AjoutePeripherique(fiches, 3, "Netio", TypeModuleNetio, "127.0.0.3");
        netio.PointsES(0).NiveauActif(1);
        fiches.AjouteQueue("alarmes.ini", "AdresseEcoute=127.0.0.1\r\n");
    }
    void TearDown() override {
        // Whatever still runs is ended; nothing of the run is left behind.
        if (auto f = plat::MessageBus::FindWindow(TitreAlarmes))
            plat::MessageBus::PostMessage(f, MessagesFenetre[Msg::ARRET_URGENT], 0, 0);
        for (auto* p : {&kamstor, &alarmes})
            if (*p && (*p)->Running()) {
                (*p)->Terminate();
                if (!(*p)->WaitFor(15000)) (*p)->Kill(), (*p)->WaitFor(5000);
            }
        for (auto& s : sinks)
            if (s->Running()) s->Kill(), s->WaitFor(5000);
        testsupport::RetireObjetsPartages();
    }

    void Ecrit() {
        std::string erreur;
        ASSERT_TRUE(fiches.Ecrit(inst / "DONNEES", &erreur)) << erreur;
    }
    // A socat taking every datagram of address:port into a file.
    std::string Puits(const std::string& adresse, int port) {
        const std::string fichier = inst / ("puits_" + adresse + "_" + std::to_string(port));
        sinks.push_back(plat::Process::Start(
            "/usr/bin/socat", {"-u", "UDP4-RECV:" + std::to_string(port) + ",bind=" + adresse,
                               "OPEN:" + fichier + ",creat,append"}));
        EXPECT_TRUE(WaitUntil([&] { return Ecoute(adresse, port); })) << "socat on " << adresse << ":" << port;
        return fichier;
    }
    // One datagram from a socat bound to the sender's address.
    void Envoie(const std::string& de, const std::string& vers, int port, const std::string& octets) {
        const std::string f = inst / "datagramme";
        ASSERT_TRUE(plat::ReplaceFileAtomically(f, octets));
        ASSERT_EQ(testsupport::RunCommand("/usr/bin/socat -u OPEN:" + f + " UDP4-SENDTO:" + vers + ":" +
                                          std::to_string(port) + ",bind=" + de),
                  0);
    }
    static bool Ecoute(const std::string& adresse, int port) {
        std::string sortie;
        testsupport::RunCommand("ss -lunH 'sport = :" + std::to_string(port) + "'", &sortie);
        return sortie.find(adresse + ":" + std::to_string(port)) != std::string::npos;
    }
    std::string Lu(const std::string& f) { return plat::ReadWholeFile(f).value_or(""); }
    std::vector<std::vector<std::string>> Journal() { return testsupport::Enregistrements(inst / "DONNEES"); }
    bool Journalise(const std::string& titre, const std::string& origine) {
        for (const auto& e : Journal())
            if (e.size() > 2 && e[1] == titre && e[2] == origine) return true;
        return false;
    }

    TempDir inst;
    ConstructeurFiches fiches;
    std::unique_ptr<plat::Process> kamstor, alarmes;
    std::vector<std::unique_ptr<plat::Process>> sinks;
};

} // namespace

TEST_F(Dispatcheur, LancePathEnregistreurDesAlarmesAuxOrdres) {
    std::filesystem::copy_file(testsupport::BinFolder() + "/Kamstor", inst / "Kamstor");
    for (const char* nom : {"Visualisateur", "Velkast", "qn7_dis"})
        testsupport::PlaceProgramme(inst.Path(), nom, "stub_programme");
    testsupport::PlaceProgramme(inst.Path(), "Humveil", "stub_detache");
    testsupport::PlaceProgramme(inst.Path(), "Lanceur", "stub_lanceur");
    Ecrit();
    // The sink holds the command port before the recorder comes.
    const std::string commande = Puits("127.0.0.1", 8000);
    const std::string acquits = Puits("127.0.0.3", PortNetioAlarmes);
    const std::string sorties = Puits("127.0.0.3", 51);

    kamstor = plat::Process::Start(inst / "Kamstor", {}, inst.Path());
    ASSERT_TRUE(kamstor);
    ASSERT_TRUE(WaitUntil([] { return bool(plat::MessageBus::FindWindow(TitreAlarmes)); }, 20000))
        << "the recorder did not start the dispatcher";
    ASSERT_TRUE(WaitUntil([] { return Ecoute("127.0.0.1", 6003) && Ecoute("127.0.0.1", PortNetioAlarmes); }));

    // A motion alarm: its BIP order five times, then the preset order.
    Envoie("127.0.0.1", "127.0.0.1", 6003, "ALARME;MVT;1;OUI;");
    const std::string bip = "ALARME;Entrée;BIP;"_cp, preset = "ALARME;Entrée;PRESET;01;010;"_cp;
    ASSERT_TRUE(WaitUntil([&] { return Occurrences(Lu(commande), preset) == 5; })) << Lu(commande);
    EXPECT_EQ(Lu(commande), bip + bip + bip + bip + bip + preset + preset + preset + preset + preset);

    // An outside host can neither stop nor raise anything.
    Envoie("127.0.0.2", "127.0.0.1", 6003, "STOP");
    Envoie("127.0.0.2", "127.0.0.1", 6003, "ALARME;SYSTEM;OUI;");
    ASSERT_TRUE(WaitUntil([&] { return Journalise("Accès refusé"_cp, "T"); }));

    // The Netio module: acknowledged, and its input alarm to its end.
    Envoie("127.0.0.3", "127.0.0.1", PortNetioAlarmes, std::string("$12345678F") + char(1));
    ASSERT_TRUE(WaitUntil([&] { return Lu(acquits) == "3"; })) << Lu(acquits);
    ASSERT_TRUE(WaitUntil([&] { return Occurrences(Lu(commande), "ALARME;Netio-1;BIP;") == 5; })) << Lu(commande);
    ASSERT_TRUE(WaitUntil([&] { return Occurrences(Lu(sorties), std::string("#\x04\x01\x00%", 5)) == 5; }))
        << Lu(sorties);
    Envoie("127.0.0.3", "127.0.0.1", PortNetioAlarmes, std::string("$12345678O") + char(1));
    ASSERT_TRUE(WaitUntil([&] { return Journalise("Fin Alarme Netio-1: traitement de la disparition", "T"); }));
    EXPECT_EQ(Lu(acquits), "33");
    // The module's outputs: the pulse, the held output on, and off at the end.
    const std::string impulsion("#\x02\x2c\x00%", 5), marche("#\x04\x01\x00%", 5), arret("#\x04\x00\x00%", 5);
    ASSERT_TRUE(WaitUntil([&] { return Occurrences(Lu(sorties), arret) == 5; })) << Lu(sorties);
    std::string attendu;
    for (const std::string* t : {&impulsion, &marche, &arret})
        for (int i = 0; i < 5; ++i) attendu += *t;
    EXPECT_EQ(Lu(sorties), attendu);
    EXPECT_EQ(Occurrences(Lu(commande), "AL_SYSTEM"), 0u);

    // The journal holds both programs' records, each one whole.
    const auto journal = Journal();
    bool enregistreur = false, dispatcheur = false;
    for (const auto& e : journal) {
        ASSERT_GE(e.size(), 3u);
        EXPECT_TRUE(e[2] == "E" || e[2] == "T") << e[1];
        enregistreur = enregistreur || e[2] == "E";
        dispatcheur = dispatcheur || e[2] == "T";
    }
    EXPECT_TRUE(enregistreur && dispatcheur);
    EXPECT_TRUE(Journalise("Début Alarme Entrées (Netio entrée 1)"_cp, "T"));
    EXPECT_TRUE(Journalise("Fin Alarme Entrées (Netio entrée 1)"_cp, "T"));

    // FIN_DE_VISU closes the dispatcher; the recorder goes on.
    ASSERT_TRUE(plat::MessageBus::PostMessage(plat::MessageBus::FindWindow(TitreAlarmes),
                                              MessagesFenetre[Msg::FIN_DE_VISU], 0, 0));
    EXPECT_TRUE(WaitUntil([] { return !plat::MessageBus::FindWindow(TitreAlarmes); }));
    EXPECT_TRUE(WaitUntil([] { return !Ecoute("127.0.0.1", 6003); })) << "the dispatcher still runs";
    EXPECT_TRUE(kamstor->Running());
}

// Alone, the program ends on "STOP" from this host, and on the emergency
// stop message.
TEST_F(Dispatcheur, FinSurStopEtArretUrgent) {
    Ecrit();
    for (bool parStop : {true, false}) {
        alarmes = plat::Process::Start(inst / "Alarmes", {"2"}, inst.Path());
        ASSERT_TRUE(alarmes);
        ASSERT_TRUE(WaitUntil([] { return Ecoute("127.0.0.1", 6003); }));
        if (parStop) {
            Envoie("127.0.0.2", "127.0.0.1", 6003, "STOP");
            ASSERT_TRUE(WaitUntil([&] { return Journalise("Accès refusé"_cp, "T"); }));
            EXPECT_TRUE(alarmes->Running()) << "a foreign STOP ended the dispatcher";
            Envoie("127.0.0.1", "127.0.0.1", 6003, "--STOP--");
        } else {
            ASSERT_TRUE(plat::MessageBus::PostMessage(plat::MessageBus::FindWindow(TitreAlarmes),
                                                      MessagesFenetre[Msg::ARRET_URGENT], 0, 0));
        }
        ASSERT_TRUE(alarmes->WaitFor(10000));
        EXPECT_EQ(alarmes->ExitCode(), 0);
    }
    EXPECT_TRUE(plat::FolderExists(inst / "DONNEES/MESSAGES"));
    EXPECT_TRUE(plat::FolderExists(inst / "DEVICES"));
}

// A port another program holds is journalled and said on standard error.
// Without the alarm port the dispatcher would be deaf to every sender (and
// stand beside the one that holds it), so it ends with status 1; without
// the SIP port only calls are lost, and mail, texts and outputs go on.
TEST_F(Dispatcheur, UnPortTenuEstSignaleEtSansLePortDesAlarmesLeProgrammeSArrete) {
    Ecrit();
    struct Cas {
        int port;
        bool arret;
    } const cas[] = {{6003, true}, {5060, false}};
    for (const Cas& c : cas) {
        SCOPED_TRACE(c.port);
        plat::UdpSocket occupant;
        ASSERT_EQ(occupant.BindExclusive(c.port, "127.0.0.1"), 0);
        plat::DeleteNoFollow(inst / "DONNEES/historique.txt");
        const std::string erreurs = inst / "erreurs";
        alarmes = plat::Process::Start("/bin/sh", {"-c", "exec '" + inst / "Alarmes" + "' 2 2>'" + erreurs + "'"},
                                       inst.Path());
        ASSERT_TRUE(alarmes);
        const std::string nom = "UDP " + std::to_string(c.port);
        const auto signale = [&] {
            for (const auto& e : Journal())
                if (e.size() > 2 && e[1] == "Port d'écoute indisponible"_cp && e[2] == "T" &&
                    std::find(e.begin(), e.end(), nom) != e.end())
                    return true;
            return false;
        };
        if (c.arret) {
            ASSERT_TRUE(alarmes->WaitFor(20000)) << "a dispatcher without its alarm port ran on";
            EXPECT_EQ(alarmes->ExitCode(), 1);
            EXPECT_FALSE(plat::MessageBus::FindWindow(TitreAlarmes));
        } else {
            ASSERT_TRUE(WaitUntil(signale));
            ASSERT_TRUE(WaitUntil([] { return Ecoute("127.0.0.1", 6003); }));
            EXPECT_TRUE(alarmes->Running());
            // It still hears its own host's orders on the alarm port.
            Envoie("127.0.0.1", "127.0.0.1", 6003, "--STOP--");
            ASSERT_TRUE(alarmes->WaitFor(10000));
            EXPECT_EQ(alarmes->ExitCode(), 0);
        }
        EXPECT_TRUE(signale()) << testing::PrintToString(Journal());
        const std::string sortie = Lu(erreurs);
        EXPECT_NE(sortie.find("Port d'écoute indisponible"), std::string::npos) << sortie;
        EXPECT_NE(sortie.find(nom), std::string::npos) << sortie;
        alarmes.reset();
    }
}

// One motion alarm through the program gives together its order, its
// output pulse at the module's port 51, a text message through a fake
// modem on a pseudo-terminal and a mail with the alarm picture in an SMTP
// sink.
TEST_F(Dispatcheur, UneAlarmeOrdreSortieSmsEtMail) {
    std::filesystem::copy_file(testsupport::BinFolder() + "/CMail", inst / "CMail");
    const std::string source = testsupport::SourceFolder() + "/tests/alarmes/";
    const std::string tty = inst / "ttyGSM", recu = inst / "modem", mails = inst / "mails";
    ASSERT_TRUE(plat::MakeTree(mails));
    sinks.push_back(plat::Process::Start(
        "/usr/bin/socat", {"PTY,link=" + tty + ",raw,echo=0",
                           "EXEC:/usr/bin/python3 -u " + source + "faux_modem.py ok " + recu}));
    ASSERT_TRUE(WaitUntil([&] { return plat::PathExists(tty); }));
    const int portSmtp = testsupport::FreeTcpPort();
    sinks.push_back(plat::Process::Start("/usr/bin/python3", {source + "puits_smtp.py", std::to_string(portSmtp), mails}));
    ASSERT_TRUE(WaitUntil([&] { return plat::FileExists(mails + "/pret"); }));

    auto& t = fiches.Unique<ReglagesTransmission>();
    t.PortComSms(2);
    t.DelaiRepetition(1); // the motion state, whose text waits for the modem's start, lasts a minute
    t.ServeurMail("127.0.0.1:" + std::to_string(portSmtp));
    t.ExpediteurMail("enregistreur@exemple.fr");
    auto& r = fiches.Ajoute<FicheAlarme>();
    r.NomAlarme("Sirène"_cp);
    r.SurMouvement(1);
    r.ToutesCameras(1);
    r.TousDestinataires(1);
    r.ActionSortie(1), r.ActionSms(1), r.ActionMail(1);
    for (int j = 0; j < 7; ++j)
        for (int p = 0; p < 96; ++p) r.PlanningAlarme().Fixe(j, p, 1);
    auto& d = fiches.Ajoute<FicheDestinataire>();
    d.IdDestinataire(9);
    d.TelephoneDestinataire("0611223344");
    d.MailDestinataire("garde@exemple.fr");
    fiches.AjouteQueue("alarmes.ini", "COM2=" + tty + "\r\n");
    Ecrit();
    // The recorder's alarm picture of the camera: 16 x 8 pixels.
    {
        std::string image(54 + 48 * 8, '\0');
        const uint8_t entete[54] = {'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0, 40, 0, 0, 0, 16, 0, 0, 0, 8, 0, 0,
                                    0, 1, 0, 24};
        std::copy(entete, entete + 54, image.begin());
        ASSERT_TRUE(plat::ReplaceFileAtomically(inst / ("DONNEES/__" + std::string("Entrée"_cp) + ".bmp"), image));
    }
    const std::string commande = Puits("127.0.0.1", 8000);
    const std::string sorties = Puits("127.0.0.3", 51);

    alarmes = plat::Process::Start(inst / "Alarmes", {"2"}, inst.Path());
    ASSERT_TRUE(alarmes);
    ASSERT_TRUE(WaitUntil([] { return Ecoute("127.0.0.1", 6003); }));
    Envoie("127.0.0.1", "127.0.0.1", 6003, "ALARME;MVT;1;OUI;");

    EXPECT_TRUE(WaitUntil([&] { return Occurrences(Lu(commande), "ALARME;Entrée;BIP;"_cp) == 5; })) << Lu(commande);
    EXPECT_TRUE(WaitUntil([&] { return Occurrences(Lu(sorties), std::string("#\x02\x2c\x00%", 5)) == 5; }));
    EXPECT_TRUE(WaitUntil([&] { return Journalise("0611223344 EMISSION SMS OK", "T"); })) << [&] {
        std::string j;
        for (const auto& e : Journal()) j += (e.size() > 1 ? e[1] : "") + "\n";
        return j;
    }();
    EXPECT_NE(Lu(recu).find("AT+CMGS=0611223344\rEntr e : Mouvements d tect s\x1a"), std::string::npos) << Lu(recu);
    ASSERT_TRUE(WaitUntil([&] { return Journalise("garde@exemple.fr : Mail envoyé"_cp, "T"); }));
    ASSERT_EQ(testsupport::RunCommand("/usr/bin/python3 " + source + "puits_smtp.py extrait " + mails + "/1.eml " + mails),
              0);
    EXPECT_NE(Lu(mails + "/corps").find("Entrée : Le "_cp), std::string::npos);
    EXPECT_NE(Lu(mails + "/corps").find(" Mouvements détectés"_cp), std::string::npos);
    const std::string pj = Lu(mails + "/pj");
    ASSERT_GE(pj.size(), 4u);
    EXPECT_EQ(pj.substr(0, 2), "\xFF\xD8");
    std::string taille;
    const std::string fichierPj = mails + "/pj";
    ASSERT_EQ(testsupport::RunCommand("/usr/bin/identify -format %wx%h " + fichierPj, &taille), 0);
    EXPECT_EQ(taille, "16x8");
}

namespace {

// The phone: sipp answers on 127.0.0.2, announces its audio on port 7002
// (where socat keeps our packets) and, once our ACK is in, plays the key
// tones of its file from its own media socket on the same address.
// sipp's scenario of the phone: its steps in the XML frame.
std::string ScenarioSipp(const std::string& etapes) {
    return "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<scenario name=\"telephone\">\n" + etapes + "</scenario>\n";
}

// The phone's response to the request it has just received, in its
// dialogue: the To gets the phone's tag unless the request carried it.
std::string ReponseSipp(const std::string& statut, const std::string& suite = "Content-Length: 0\n", bool tag = true,
                        const std::string& options = "", const std::string& cseq = "[last_CSeq:]") {
    return "  <send" + options + "><![CDATA[\nSIP/2.0 " + statut + "\n[last_Via:]\n[last_From:]\n[last_To:]" +
           (tag ? ";tag=[pid]tel[call_number]" : "") + "\n[last_Call-ID:]\n" + cseq + "\n" + suite + "]]></send>\n";
}

const std::string InviteSipp = "  <recv request=\"INVITE\"/>\n", AckSipp = "  <recv request=\"ACK\"/>\n";
const std::string SonneSipp = ReponseSipp("180 Ringing");
// Picked up: the phone's audio is announced on its address, port 7002.
const std::string DecrocheSipp = ReponseSipp("200 OK",
                                             "Contact: <sip:[local_ip]:[local_port]>\n"
                                             "Content-Type: application/sdp\n"
                                             "Content-Length: [len]\n\n"
                                             "v=0\n"
                                             "o=tel 1 1 IN IP4 [local_ip]\n"
                                             "s=-\n"
                                             "c=IN IP4 [local_ip]\n"
                                             "t=0 0\n"
                                             "m=audio 7002 RTP/AVP 0\n"
                                             "a=rtpmap:0 PCMU/8000\n",
                                             true, " retrans=\"500\"");

const std::string TelephoneSipp =
    ScenarioSipp(InviteSipp + SonneSipp + DecrocheSipp +
                 "  <recv request=\"ACK\">\n    <action><exec rtp_stream=\"TONS,1,0\"/></action>\n  </recv>\n"
                 "  <recv request=\"BYE\"/>\n" +
                 ReponseSipp("200 OK", "Content-Length: 0\n", false));

} // namespace

// A motion alarm calls the first of two numbers; the phone answers, its
// listen key starts the messages and the code typed as tones acknowledges
// the alarm, so the second number is never called.
// Voice calls from a motion alarm to two numbers through the phone played
// by sipp on 127.0.0.2, two rounds at most.
class AppelsVocaux : public Dispatcheur {
protected:
    void SetUp() override {
        Dispatcheur::SetUp();
        auto& t = fiches.Unique<ReglagesTransmission>();
        t.AdresseServeurSip("127.0.0.2");
        t.DelaiSonnerie(10);
        t.DelaiRepetition(60); // the motion state outlives the ticks that hand the calls over
        t.NbRelancesAppel(1);
        auto& r = fiches.Ajoute<FicheAlarme>();
        r.NomAlarme("Appel");
        r.SurMouvement(1);
        r.ToutesCameras(1);
        r.TousDestinataires(1);
        r.ActionAppel(1);
        for (int j = 0; j < 7; ++j)
            for (int p = 0; p < 96; ++p) r.PlanningAlarme().Fixe(j, p, 1);
        for (const char* numero : {"100", "200"}) {
            auto& d = fiches.Ajoute<FicheDestinataire>();
            d.IdDestinataire(numero[0] == '1' ? 10 : 20);
            d.TelephoneDestinataire(numero);
        }
    }
    // sipp playing a scenario from 127.0.0.2:port (to the dispatcher when
    // it places the calls itself).
    plat::Process* Sipp(const std::string& nom, const std::string& scenario, int port, const std::string& options) {
        EXPECT_TRUE(plat::ReplaceFileAtomically(inst / (nom + ".xml"), scenario));
        sinks.push_back(plat::Process::Start(
            "/bin/sh", {"-c", "exec /usr/bin/sipp -sf " + inst / (nom + ".xml") + " -i 127.0.0.2 -p " +
                                  std::to_string(port) + " -mi 127.0.0.2 -nostdin -trace_err -error_file " +
                                  inst / (nom + "_erreurs") + " " + options + " >" + inst / (nom + "_sortie") +
                                  " 2>&1"}));
        return sinks.back().get();
    }
    void DemarreEtAlarme() {
        alarmes = plat::Process::Start(inst / "Alarmes", {"2"}, inst.Path());
        ASSERT_TRUE(alarmes);
        ASSERT_TRUE(WaitUntil([] { return Ecoute("127.0.0.1", 6003) && Ecoute("127.0.0.1", 5060); }));
        Envoie("127.0.0.1", "127.0.0.1", 6003, "ALARME;MVT;1;OUI;");
    }
    // The dispatcher's journal titles.
    std::vector<std::string> Titres() {
        std::vector<std::string> r;
        for (const auto& e : Journal())
            if (e.size() > 1) r.push_back(e[1]);
        return r;
    }
};

// The phone answers, its listen key starts the messages and the code typed
// as tones acknowledges the alarm, so the second number is never called.
TEST_F(AppelsVocaux, UnAppelAcquitteParLesTonsDuTelephone) {
    auto& t = fiches.Unique<ReglagesTransmission>();
    t.ToucheDtmfLecture('5');
    t.AcquitParCode(1);
    t.CodeAcquittement("1234");
    t.NbEssaisCode(2);
    t.NbRepetitionsMessage(0);
    t.ArretAppelsSurAcquit(1);
    t.MessageVocalAlarme("intrus.wav");
    t.MessageInvitation("invitation.wav");
    t.MessageSaisieCode("code.wav");
    t.MessageAcquittement("merci.wav");
    Ecrit();
    // The messages: the invitation lasts (it plays until the key), the
    // others end quickly.
    ASSERT_TRUE(plat::MakeTree(inst / "DONNEES/MESSAGES"));
    for (const auto& [nom, octets] : std::vector<std::pair<std::string, size_t>>{
             {"invitation.wav", 64000}, {"intrus.wav", 3200}, {"code.wav", 3200}, {"merci.wav", 3200}})
        ASSERT_TRUE(plat::ReplaceFileAtomically(inst / ("DONNEES/MESSAGES/" + nom),
                                                std::string(88 + octets, '\x10')));
    // The phone's keys: the listen key, then the code.
    std::string tons = testsupport::TonUlaw(0, 0, 400) + testsupport::ToucheUlaw('5', 300) +
                       testsupport::TonUlaw(0, 0, 1200);
    for (char c : std::string("1234")) tons += testsupport::ToucheUlaw(c, 300) + testsupport::TonUlaw(0, 0, 600);
    ASSERT_TRUE(plat::ReplaceFileAtomically(inst / "tons.ulaw", tons));
    std::string scenario = TelephoneSipp;
    scenario.replace(scenario.find("TONS"), 4, inst / "tons.ulaw");

    // socat dumps each datagram with its time and length.
    const std::string rtp = inst / "rtp";
    sinks.push_back(plat::Process::Start(
        "/bin/sh", {"-c", "exec /usr/bin/socat -u -x UDP4-RECV:7002,bind=127.0.0.2 OPEN:/dev/null 2>" + rtp}));
    // Before sipp, which takes media ports of its own.
    ASSERT_TRUE(WaitUntil([] { return Ecoute("127.0.0.2", 7002); }));
    plat::Process* telephone = Sipp("telephone", scenario, 5060, "-m 1");
    ASSERT_TRUE(WaitUntil([] { return Ecoute("127.0.0.2", 5060); }));
    DemarreEtAlarme();

    ASSERT_TRUE(WaitUntil([&] { return Journalise("Fin de communication", "T"); }, 20000))
        << testing::PrintToString(Titres()) << Lu(inst / "telephone_sortie") << Lu(inst / "telephone_erreurs");
    // A few ticks more: the acknowledged alarm calls nobody else.
    plat::Sleep(1500);
    const auto j = Titres();
    EXPECT_EQ(std::count(j.begin(), j.end(), "Appel sortant : 100"), 1) << testing::PrintToString(j);
    EXPECT_EQ(std::count(j.begin(), j.end(), "Appel sortant : 200"), 0) << testing::PrintToString(j);
    EXPECT_EQ(std::count(j.begin(), j.end(), "Réception dtmf 5"_cp), 1) << testing::PrintToString(j);
    EXPECT_EQ(std::count(j.begin(), j.end(), "Alarme acquittée (Entrée)"_cp), 1) << testing::PrintToString(j);
    for (const auto& titre : j) EXPECT_EQ(titre.find("1234"), std::string::npos) << titre;
    EXPECT_TRUE(alarmes->Running());
    EXPECT_TRUE(telephone->WaitFor(15000)) << "the phone saw no BYE";
    EXPECT_EQ(telephone->ExitCode(), 0) << Lu(inst / "telephone_erreurs");

    // Our audio: PCMU packets of 172 bytes numbered from 0, about 20 ms
    // apart (loosely: the machine may be loaded).
    std::istringstream dump(Lu(rtp));
    std::vector<int64_t> heures;
    int attendu = 0;
    for (std::string ligne, octets; std::getline(dump, ligne);) {
        if (ligne.rfind("> ", 0) != 0) continue;
        ASSERT_NE(ligne.find("length=172 "), std::string::npos) << ligne;
        // "> yyyy/mm/dd hh:mm:ss.000uuuuuu": this socat prints microseconds.
        const size_t point = ligne.find('.');
        heures.push_back(std::stoll(ligne.substr(point - 2, 2)) * 1000000 + std::stoll(ligne.substr(point + 1, 9)));
        ASSERT_TRUE(std::getline(dump, octets));
        unsigned v = 0, pt = 0, hi = 0, lo = 0;
        ASSERT_EQ(std::sscanf(octets.c_str(), " %x %x %x %x", &v, &pt, &hi, &lo), 4) << octets;
        EXPECT_EQ(v, 0x80u);
        EXPECT_EQ(pt, 0u);
        EXPECT_EQ(static_cast<int>(hi * 256 + lo), attendu++);
    }
    // Three messages at least (20 packets for each short one); how much of
    // each goes out before the next key depends on the machine.
    ASSERT_GE(heures.size(), 30u);
    std::vector<int64_t> ecarts;
    for (size_t i = 1; i < heures.size(); ++i) ecarts.push_back((heures[i] - heures[i - 1] + 60000000) % 60000000);
    std::sort(ecarts.begin(), ecarts.end());
    EXPECT_GT(ecarts[ecarts.size() / 2], 15000);
    EXPECT_LT(ecarts[ecarts.size() / 2], 25000);
}

namespace {

const std::string OccupeSipp = ScenarioSipp(InviteSipp + ReponseSipp("486 Busy Here") + AckSipp);

// A REGISTER in the compact forms, as a small gateway sends it.
constexpr const char* RegisterSipp = R"(<?xml version="1.0" encoding="ISO-8859-1" ?>
<scenario name="register">
  <send><![CDATA[
REGISTER sip:127.0.0.1 SIP/2.0
v: SIP/2.0/UDP [local_ip]:[local_port];branch=[branch];rport
f: passerelle <sip:passerelle@[local_ip]:[local_port]>;tag=[pid]reg
t: passerelle <sip:passerelle@[local_ip]:[local_port]>
i: [call_id]
CSeq: 1 REGISTER
m: <sip:passerelle@[local_ip]:[local_port]>
Expires: 3600
l: 0
]]></send>
  <recv response="200"/>
</scenario>
)";

} // namespace

// A line always busy: each number is called once per round, two rounds,
// and the call thread answers a REGISTER of the gateway meanwhile.
TEST_F(AppelsVocaux, UneLigneOccupeeEstRappeleeAChaqueTour) {
    Ecrit();
    plat::Process* telephone = Sipp("occupe", OccupeSipp, 5060, "-m 4");
    ASSERT_TRUE(WaitUntil([] { return Ecoute("127.0.0.2", 5060); }));
    DemarreEtAlarme();
    plat::Process* passerelle = Sipp("register", RegisterSipp, 5070, "-m 1 127.0.0.1:5060");
    ASSERT_TRUE(passerelle->WaitFor(10000));
    EXPECT_EQ(passerelle->ExitCode(), 0) << Lu(inst / "register_sortie") << Lu(inst / "register_erreurs");

    ASSERT_TRUE(telephone->WaitFor(20000)) << testing::PrintToString(Titres()) << Lu(inst / "occupe_erreurs");
    EXPECT_EQ(telephone->ExitCode(), 0) << Lu(inst / "occupe_erreurs");
    ASSERT_TRUE(WaitUntil([&] {
        const auto j = Titres();
        return std::count(j.begin(), j.end(), "Occupation") == 4;
    }));
    // A few ticks more: the rounds are used up.
    plat::Sleep(1500);
    std::vector<std::string> appels;
    for (const auto& t : Titres())
        if (t.rfind("Appel sortant", 0) == 0 || t == "Occupation") appels.push_back(t);
    EXPECT_EQ(appels, (std::vector<std::string>{"Appel sortant : 100", "Occupation", "Appel sortant : 200", "Occupation",
                                                "Appel sortant : 100", "Occupation", "Appel sortant : 200",
                                                "Occupation"}));
}

namespace {

// The phone refuses: the SIP peer has no way to the number.
const std::string RefusSipp = ScenarioSipp(InviteSipp + ReponseSipp("503 Service Unavailable") + AckSipp);

// The phone rings and nobody picks it up: our CANCEL ends the ringing, the
// phone ends its INVITE with a 487, repeated until our ACK comes.
const std::string SansReponseSipp = ScenarioSipp(
    "  <recv request=\"INVITE\">\n"
    "    <action><ereg regexp=\".*\" search_in=\"hdr\" header=\"CSeq:\" assign_to=\"cseq\"/></action>\n"
    "  </recv>\n" +
    SonneSipp + "  <recv request=\"CANCEL\"/>\n" + ReponseSipp("200 OK") +
    ReponseSipp("487 Request Terminated", "Content-Length: 0\n", true, " retrans=\"200\"", "CSeq:[$cseq]") + AckSipp);

// The phone answers and hangs up before any key: its BYE carries the
// dialogue's lines the other way round.
const std::string RaccrocheSipp = ScenarioSipp(
    "  <recv request=\"INVITE\">\n"
    "    <action>\n"
    "      <ereg regexp=\".*\" search_in=\"hdr\" header=\"From:\" assign_to=\"appelant\"/>\n"
    "      <ereg regexp=\".*\" search_in=\"hdr\" header=\"To:\" assign_to=\"appele\"/>\n"
    "    </action>\n"
    "  </recv>\n" +
    DecrocheSipp + AckSipp + R"(  <pause milliseconds="200"/>
  <send retrans="500"><![CDATA[
BYE sip:alarmes@127.0.0.1:5060 SIP/2.0
Via: SIP/2.0/UDP [local_ip]:[local_port];branch=[branch]
From: [$appele];tag=[pid]tel[call_number]
To: [$appelant]
[last_Call-ID:]
CSeq: 1 BYE
Max-Forwards: 70
Content-Length: 0
]]></send>
  <recv response="200"/>
)");

// One way a call ends: the phone's scenario (its calls for sipp's -m), the
// rounds and ringing bound, and the call lines of the journal it gives.
struct CasAppel {
    const char* Nom;
    std::string Scenario;
    int Appels;
    int Relances;
    int DelaiSonnerie;
    std::vector<std::string> Journal;
};

std::ostream& operator<<(std::ostream& o, const CasAppel& c) { return o << c.Nom; }

class FinsDAppel : public AppelsVocaux, public ::testing::WithParamInterface<CasAppel> {
protected:
    // The journal titles of the calls: who is called and how each ends.
    std::vector<std::string> LignesAppels() {
        static const std::vector<std::string> fins = {
            "Occupation", "Occupation détectée"_cp, "Appel rejeté"_cp, "Pas de réponse"_cp, "Fin de communication",
            "Alarme acquittée (Entrée)"_cp};
        std::vector<std::string> r;
        for (const auto& t : Titres())
            if (t.rfind("Appel sortant", 0) == 0 || t.rfind("Code d'acquittement", 0) == 0 ||
                t.rfind("Réception dtmf"_cp, 0) == 0 || std::find(fins.begin(), fins.end(), t) != fins.end())
                r.push_back(t);
        return r;
    }
};

} // namespace

// Each way a call ends without acknowledgement is journalled, and the next
// number or round follows; nothing is called past the last round.
TEST_P(FinsDAppel, JournaliseeEtSuivieDuNumeroSuivant) {
    const CasAppel& cas = GetParam();
    auto& t = fiches.Unique<ReglagesTransmission>();
    t.DelaiSonnerie(cas.DelaiSonnerie);
    t.NbRelancesAppel(cas.Relances);
    t.ToucheDtmfLecture('5');
    t.AcquitParCode(1);
    t.CodeAcquittement("12");
    t.NbEssaisCode(1);
    Ecrit();
    // Without message files the code is asked for right after the listen
    // key; the phone types a wrong one.
    const std::string tons = testsupport::TonUlaw(0, 0, 200) + testsupport::ToucheUlaw('5', 300) +
                             testsupport::TonUlaw(0, 0, 400) + testsupport::ToucheUlaw('3', 300) +
                             testsupport::TonUlaw(0, 0, 300) + testsupport::ToucheUlaw('4', 300) +
                             testsupport::TonUlaw(0, 0, 200);
    ASSERT_TRUE(plat::ReplaceFileAtomically(inst / "tons.ulaw", tons));
    std::string scenario = cas.Scenario;
    if (const size_t p = scenario.find("TONS"); p != std::string::npos) scenario.replace(p, 4, inst / "tons.ulaw");

    plat::Process* telephone = Sipp("telephone", scenario, 5060, "-m " + std::to_string(cas.Appels));
    ASSERT_TRUE(WaitUntil([] { return Ecoute("127.0.0.2", 5060); }));
    DemarreEtAlarme();

    ASSERT_TRUE(telephone->WaitFor(20000)) << testing::PrintToString(LignesAppels()) << Lu(inst / "telephone_erreurs");
    EXPECT_EQ(telephone->ExitCode(), 0) << Lu(inst / "telephone_sortie") << Lu(inst / "telephone_erreurs");
    ASSERT_TRUE(WaitUntil([&] { return LignesAppels().size() >= cas.Journal.size(); }))
        << testing::PrintToString(LignesAppels());
    // A few ticks more: the rounds are used up, no call follows.
    EXPECT_FALSE(WaitUntil([&] { return LignesAppels().size() > cas.Journal.size(); }, 1500));
    EXPECT_EQ(LignesAppels(), cas.Journal);
    for (const auto& titre : Titres()) EXPECT_EQ(titre.find("34"), std::string::npos) << titre;
    EXPECT_TRUE(alarmes->Running());
}

INSTANTIATE_TEST_SUITE_P(
    Telephone, FinsDAppel,
    ::testing::Values(
        CasAppel{"CodeIncorrect", TelephoneSipp, 2, 0, 10,
                 {"Appel sortant : 100", "Réception dtmf 5"_cp, "Code d'acquittement incorrect : **", "Fin de communication",
                  "Appel sortant : 200", "Réception dtmf 5"_cp, "Code d'acquittement incorrect : **",
                  "Fin de communication"}},
        CasAppel{"Refus", RefusSipp, 2, 0, 10,
                 {"Appel sortant : 100", "Appel rejeté"_cp, "Appel sortant : 200", "Appel rejeté"_cp}},
        CasAppel{"SansReponse", SansReponseSipp, 2, 0, 1,
                 {"Appel sortant : 100", "Pas de réponse"_cp, "Appel sortant : 200", "Pas de réponse"_cp}},
        CasAppel{"Raccroche", RaccrocheSipp, 4, 1, 10,
                 {"Appel sortant : 100", "Occupation détectée"_cp, "Fin de communication", "Appel sortant : 200",
                  "Occupation détectée"_cp, "Fin de communication", "Appel sortant : 100", "Occupation détectée"_cp,
                  "Fin de communication", "Appel sortant : 200", "Occupation détectée"_cp, "Fin de communication"}}),
    [](const ::testing::TestParamInfo<CasAppel>& i) { return std::string(i.param.Nom); });
