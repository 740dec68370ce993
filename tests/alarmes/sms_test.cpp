// Text messages: the modem dialogue on a played line and the fake clock,
// then on a pseudo-terminal with a fake modem program at its far end.
#include "AideAlarmes.h"
#include "TestPaths.h"
#include "U_Sms.h"
#include "platform/Files.h"
#include "platform/Process.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using testsupport::MoteurTest;

namespace {

enum class Mode { Ok, ErreurCmgs, ErreurTexte, Silence, Muet };

// A modem that answers at once what the mode says, the reply read at the
// next turn.
class FausseLigne : public LigneModem {
public:
    Mode mode = Mode::Ok;
    std::string ecrit, aLire;
    bool ouverte = false;
    Ouverture resultat = Ouverture::Ok;

    Ouverture Ouvre() override {
        ouverte = resultat == Ouverture::Ok;
        return resultat;
    }
    bool Ouverte() const override { return ouverte; }
    int Lit(char* d, size_t n) override {
        const size_t k = std::min(n, aLire.size());
        aLire.copy(d, k);
        aLire.erase(0, k);
        return static_cast<int>(k);
    }
    bool Ecrit(const std::string& o) override {
        ecrit += o;
        if (mode == Mode::Muet) return true;
        if (o.rfind("AT+CMGS=", 0) == 0) aLire += mode == Mode::ErreurCmgs ? "\r\nERROR\r\n" : "\r\n> ";
        else if (!o.empty() && o.back() == '\x1a')
            aLire += mode == Mode::Ok ? "\r\n+CMGS: 7\r\n\r\nOK\r\n" : mode == Mode::ErreurTexte ? "\r\nERROR\r\n" : "";
        else aLire += "\r\nOK\r\n";
        return true;
    }
    bool Rupture() override { return false; }
    void Ferme() override { ouverte = false; }
};

class Sms : public MoteurTest {
protected:
    void Cree(const std::string (&commandes)[5] = {"", "", "", "", ""}, bool avecLigne = true) {
        Charge();
        std::unique_ptr<FausseLigne> l;
        if (avecLigne) l = std::make_unique<FausseLigne>();
        ligne = l.get();
        automate = std::make_unique<AutomateSms>(Moteur, std::move(l), commandes);
        automate->Demarre();
    }
    // Turns 200 ms apart.
    void Tours(int n) {
        for (int i = 0; i < n; ++i) {
            automate->Tour();
            Avance(200);
        }
    }
    void Remet(const char* numero, const char* texte) {
        DemandeSmsAlarme& d = DemandeSms();
        plat::CopyText(d.NumeroSms, numero);
        plat::CopyText(d.TexteSms, texte);
        d.SmsDemande = 1;
    }

    FausseLigne* ligne = nullptr;
    std::unique_ptr<AutomateSms> automate;
};

struct CasSms {
    Mode mode;
    const char* journal;
    bool texteEcrit;
    int64_t attente; // ms after the exchange
};

class ModesSms : public Sms, public ::testing::WithParamInterface<CasSms> {};

} // namespace

// Each reply of the modem to its journal line; the text goes only after the
// prompt, with its accents and line breaks as blanks.
TEST_P(ModesSms, IssueJournalisee) {
    const CasSms& c = GetParam();
    Cree();
    ligne->mode = c.mode;
    Tours(15);
    EXPECT_EQ(automate->EtapeInit, 6);
    EXPECT_EQ(ligne->ecrit, "AT\rAT\rAT\rAT\rAT\r") << "each command after the reply to the one before";
    EXPECT_EQ(DemandeSms().SmsEnCours, 0);
    EXPECT_TRUE(automate->Repos());
    ligne->ecrit.clear();
    Remet("+33611223344", "Entr\xe9" "e :\r\nporte");
    EXPECT_FALSE(automate->Repos()) << "a message waits, woken or not";
    Tours(10);
    Avance(c.attente);
    Tours(2);
    const std::string texte = std::string("Entr e :  porte") + '\x1a';
    EXPECT_EQ(ligne->ecrit, "AT+CMGS=+33611223344\r" + (c.texteEcrit ? texte : ""));
    ASSERT_FALSE(Journal().empty());
    EXPECT_EQ(Journal().back(), std::string("+33611223344 ") + c.journal);
    EXPECT_EQ(automate->EtapeEnvoi, 0);
    EXPECT_EQ(DemandeSms().SmsEnCours, 0) << "free for the next message";
}

INSTANTIATE_TEST_SUITE_P(Alarmes, ModesSms,
                         ::testing::Values(CasSms{Mode::Ok, "EMISSION SMS OK", true, 0},
                                           CasSms{Mode::ErreurCmgs, "ERREUR EMISSION SMS", false, 0},
                                           CasSms{Mode::ErreurTexte, "ERREUR EMISSION SMS", true, 0},
                                           CasSms{Mode::Silence, "ERREUR EMISSION SMS (timeout)", true, 21'000}));

// A modem that never answers: one "Erreur MODEM SMS" after 15 s, messages
// dropped meanwhile, the initialisation sent again each minute, and the
// first reply ends the fault.
TEST_F(Sms, ModemMuetPuisRetabli) {
    Cree({"ATZ", "", "AT+CMGF=1", "", ""});
    ligne->mode = Mode::Muet;
    Tours(75); // the last turn at 14.8 s
    EXPECT_EQ(DemandeSms().ErreurModem, 0);
    Tours(10);
    EXPECT_EQ(DemandeSms().ErreurModem, 1);
    Remet("0611223344", "Alarme");
    Tours(2);
    Tours(200);
    EXPECT_EQ(ligne->ecrit, "ATZ\r") << "no second start within the minute";
    EXPECT_EQ(Journal(), (std::vector<std::string>{"Erreur MODEM SMS", "0611223344 ERREUR MODEM SMS"}));
    Tours(100);
    EXPECT_EQ(ligne->ecrit, "ATZ\rATZ\r");
    ligne->mode = Mode::Ok;
    ligne->aLire = "OK\r";
    Tours(12);
    EXPECT_EQ(ligne->ecrit, "ATZ\rATZ\rAT\rAT+CMGF=1\rAT\rAT\r");
    EXPECT_EQ(DemandeSms().ErreurModem, 0);
    EXPECT_EQ(Journal().back(), "MODEM SMS OK");
}

// A number that would carry a command of its own is never written.
TEST_F(Sms, NumeroRefuse) {
    Cree();
    Tours(15);
    ligne->ecrit.clear();
    Remet("0611\rATD112;", "Alarme");
    Tours(5);
    EXPECT_EQ(ligne->ecrit, "");
    EXPECT_EQ(Journal().back(), "0611 ATD112; ERREUR EMISSION SMS");
    for (const char* bon : {"0611223344", "+33611223344", "1"}) EXPECT_TRUE(NumeroSmsValide(bon)) << bon;
    for (const char* mauvais : {"", "+", "++33", "06 11", "06-11", "123456789012345678901", "0611;", "0611\r"})
        EXPECT_FALSE(NumeroSmsValide(mauvais)) << mauvais;
}

// A port that cannot be opened is journalled once, then the modem fault.
TEST_F(Sms, PortIntrouvable) {
    Cree();
    ligne->resultat = LigneModem::Ouverture::Echec;
    Tours(85);
    EXPECT_EQ(Journal(), (std::vector<std::string>{"Erreur ouverture port Série SMS"_cp, "Erreur MODEM SMS"}));
    EXPECT_EQ(automate->PortOuvert, 0);
}

// Without a modem configured, an input alarm asking for a text message is
// not held by it: the request is refused at once and the alarm retires.
TEST_F(Sms, SansModemLAlarmeDEntreeSeRetire) {
    auto& r = Regle("Porte");
    r.SurEntree(1);
    r.ToutesEntrees(1);
    r.TousDestinataires(1);
    r.ActionSms(1);
    Destinataire(1).TelephoneDestinataire("0611223344");
    auto& p = testsupport::AjoutePeripherique(inst.fiches, 3, "Module", TypeModuleNetio, "127.0.0.3");
    p.PointsES(0).NiveauActif(1);
    Cree({"", "", "", "", ""}, false);
    EXPECT_EQ(DemandeSms().ErreurModem, 1);
    Moteur.AlarmeEntree(p, 1, 1);
    Moteur.Exploite();
    Moteur.AlarmeEntree(p, 1, 0);
    Moteur.Exploite();
    Moteur.Exploite();
    EXPECT_TRUE(Moteur.FileAlarmesEntrees.empty());
    EXPECT_EQ(DemandeSms().SmsDemande, 0);
}

namespace {

// The fake modem program on a pseudo-terminal that COM2 names.
class ModemPty : public Sms, public ::testing::WithParamInterface<const char*> {
protected:
    void SetUp() override {
        lien = dossier / "ttyGSM";
        trace = dossier / "recu";
        modem = plat::Process::Start(
            "/usr/bin/socat", {"PTY,link=" + lien + ",raw,echo=0",
                               "EXEC:/usr/bin/python3 -u " + testsupport::SourceFolder() +
                                   "/tests/alarmes/faux_modem.py " + GetParam() + " " + trace});
        ASSERT_TRUE(modem);
        ASSERT_TRUE(testsupport::WaitUntil([&] { return plat::PathExists(lien); }));
        inst.fiches.AjouteQueue("alarmes.ini", "AdresseEcoute=127.0.0.1\r\nCOM2=" + lien + "\r\n");
    }
    void TearDown() override {
        if (modem && modem->Running()) modem->Terminate(), modem->WaitFor(5000);
    }

    testsupport::TempDir dossier;
    std::string lien, trace;
    std::unique_ptr<plat::Process> modem;
};

} // namespace

// The serial layer on a real line: the whole dialogue, each outcome.
TEST_P(ModemPty, Dialogue) {
    Charge();
    auto l = std::make_unique<LigneSerieModem>(2);
    LigneSerieModem* ligne = l.get();
    const std::string commandes[5] = {"ATZ", "AT+CMGF=1", "", "", ""};
    AutomateSms automate(Moteur, std::move(l), commandes);
    automate.Demarre();
    const std::string mode = GetParam();
    // A turn, then a wait for the modem's bytes (a bounded wait, not a pace).
    auto tourne = [&](const std::function<bool()>& fini) {
        return testsupport::WaitUntil([&] {
            automate.Tour();
            ligne->AttendLecture(50);
            return fini();
        });
    };
    ASSERT_TRUE(tourne([&] { return automate.EtapeInit == 6; }));
    Remet("0611223344", "Porte ouverte");
    ASSERT_TRUE(tourne([&] { return automate.EtapeEnvoi == 2 || !Journal().empty(); }));
    if (mode == "silence") {
        Avance(21'000);
        automate.Tour();
    } else {
        ASSERT_TRUE(tourne([&] { return automate.EtapeEnvoi == 0; }));
    }
    const char* attendu = mode == "ok"       ? "0611223344 EMISSION SMS OK"
                          : mode == "erreur" ? "0611223344 ERREUR EMISSION SMS"
                                             : "0611223344 ERREUR EMISSION SMS (timeout)";
    EXPECT_EQ(Journal(), std::vector<std::string>{attendu});
    ASSERT_TRUE(testsupport::WaitUntil([&] {
        return plat::ReadWholeFile(trace).value_or("").find('\x1a') != std::string::npos;
    }));
    EXPECT_EQ(plat::ReadWholeFile(trace).value_or(""),
              "ATZ\rAT+CMGF=1\rAT\rAT\rAT\rAT+CMGS=0611223344\rPorte ouverte\x1a");
}

INSTANTIATE_TEST_SUITE_P(Alarmes, ModemPty, ::testing::Values("ok", "erreur", "silence"));
