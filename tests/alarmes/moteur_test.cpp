// The engine tick: one order per tick, frames to the receivers, input
// alarms with their cameras, and the hand-off of calls.
#include "AideAlarmes.h"
#include "platform/Text.h"

#include <gtest/gtest.h>

#include <string>

using testsupport::MoteurTest;

namespace {

class Exploitation : public MoteurTest {
protected:
    FicheAlarme& RegleMouvement() {
        auto& r = Regle("Intrusion");
        r.SurMouvement(1);
        r.ToutesCameras(1);
        r.TousDestinataires(1);
        return r;
    }
};

} // namespace

// Two cameras with orders: the first in table order now, the second at the
// next tick.
TEST_F(Exploitation, UnOrdreParTick) {
    RegleMouvement().ActionBip(1);
    Charge();
    Trame("ALARME;MVT;2;OUI;");
    Trame("ALARME;MVT;1;OUI;");
    EXPECT_EQ(Tick(), (std::vector<std::string>{"8000 ALARME;Entrée;BIP;"_cp, "6001 ALARME;Entrée;BIP;"_cp}));
    EXPECT_EQ(Tick(), (std::vector<std::string>{"8000 ALARME;Parking;BIP;", "6001 ALARME;Parking;BIP;"}));
    EXPECT_TRUE(Tick().empty());
}

// The order items in their fixed order, then the transmission frame and
// the code frame to the recipient's receiver.
TEST_F(Exploitation, ItemsEtTrames) {
    auto& r = RegleMouvement();
    r.ActionBip(1), r.ActionSon(1), r.ActionConsigne(1), r.ActionPlan(1), r.ActionEcran(1), r.ActionPhoto(1);
    r.ActionTransmission(1), r.ActionCodeAlarme(1);
    r.ConsigneAlarme("Appeler le gardien");
    r.SurDefautCamera(1);
    auto& d = Destinataire(1);
    d.AdresseEnregistreur("127.0.0.8");
    d.PortEnregistreur(7000);
    auto& cam = inst.fiches.Ajoute<FicheCamera>(); // not recorded here: not in the table
    cam.NumeroCamera(9);
    inst.fiches.Premiere(FicheCamera::NomFichier, FicheCamera::Taille)[10672] = 's';
    Charge();
    auto& c = Moteur.TableCamerasAlarmes[0];
    c.CodeAlarme = 42;
    c.OptionCodeAlarme = 1;
    ASSERT_EQ(c.RangEnregistreur, 1);

    Trame("ALARME;DEF;1;OUI;");
    Moteur.Exploite();
    std::vector<std::string> vus;
    for (const auto& e : envois)
        if (vus.empty() || vus.back() != std::to_string(e.port) + " " + e.octets)
            vus.push_back(std::to_string(e.port) + " " + e.octets);
    const std::string ordre = "ALARME;Entrée;BIP;NVG;WAV;s;CNS;Appeler le gardien;PLAN;ECRAN;PHOTO;"_cp;
    const std::string transmission = std::string("$TTTTTTTTF") + char(128) + char(2) + "127.0.0.1";
    EXPECT_EQ(vus, (std::vector<std::string>{"8000 " + ordre, "6001 " + ordre, "7000 " + transmission,
                                             "7000 $004201$!!"}));
    EXPECT_EQ(envois.back().adresse, "127.0.0.8");
    EXPECT_EQ(std::count_if(envois.begin(), envois.end(), [](auto& e) { return e.octets == "$004201$!!"; }), 1)
        << "the code frame goes once";
}

// An external alarm's end leaves only its outputs and mails pending.
TEST_F(Exploitation, FinDAlarmeExterne) {
    auto& r = RegleMouvement();
    r.ActionBip(1);
    r.ActionMail(1);
    Destinataire(1).MailDestinataire("garde@exemple.fr");
    Charge();
    Trame("ALARME;ALEXT;1;NON;");
    const PlanAlarme& p = Moteur.TableCamerasAlarmes[0].Plan;
    EXPECT_EQ(p[Act::Bip].AFaire, 0);
    EXPECT_EQ(p[Act::Mail].AFaire, 1);
    EXPECT_TRUE(Tick().empty());
    EXPECT_EQ(DemandeMail().MailDemande, 1);
    EXPECT_STREQ(DemandeMail().Destinataire, "garde@exemple.fr");
    // A motion end afterwards is no new alarm: no mail again.
    DemandeMail().MailDemande = 0;
    Trame("ALARME;MVT;1;NON;");
    EXPECT_TRUE(Tick().empty());
    EXPECT_EQ(DemandeMail().MailDemande, 0);
}

// An input alarm walks its preset cameras, announces its end with the first
// one and leaves the queue once everything is done.
TEST_F(Exploitation, AlarmeDEntreeAvecCameras) {
    auto& r = Regle("Porte");
    r.SurEntree(1);
    r.ToutesEntrees(1);
    r.TousDestinataires(1);
    r.ActionPlan(1);
    r.ActionCamNetio(1);
    r.ActionPreset(1);
    r.ActionBip(1);
    for (int32_t cam : {2, 1}) {
        auto& d = Destinataire(cam);
        d.CameraPresetDestinataire(cam);
        d.PresetDestinataire(cam);
        d.DureePresetDestinataire(5);
        d.ValeurCamNetio(10 * cam);
    }
    auto& p = testsupport::AjoutePeripherique(inst.fiches, 3, "Module", TypeModuleNetio, "127.0.0.3");
    p.PointsES(0).NiveauActif(1);
    Charge();
    Moteur.AlarmeEntree(p, 1, 1);
    EXPECT_EQ(Tick(), (std::vector<std::string>{"8000 ALARME;Parking;PLAN;ALCAMNETIO;Parking;20;Entrée;PRESET;02;005;BIP;"_cp,
                                                "6001 ALARME;Parking;PLAN;ALCAMNETIO;Parking;20;Entrée;PRESET;02;005;BIP;"_cp}));
    Moteur.AlarmeEntree(p, 1, 0);
    EXPECT_TRUE(Tick().empty()) << "the list is used up";
    EXPECT_EQ(Tick(), (std::vector<std::string>{"8000 FINCAMNETIO;Parking;20;", "6001 FINCAMNETIO;Parking;20;"}));
    EXPECT_TRUE(Moteur.FileAlarmesEntrees.empty());
}

// Calls wait while the SIP side is busy or has not taken the last request;
// a list of two numbers with one more round gives four calls.
TEST_F(Exploitation, AppelsRemisUnParUn) {
    Transmission().NbRelancesAppel(1);
    Transmission().PrefixeAppel("0");
    Transmission().AdresseServeurSip("127.0.0.2");
    RegleMouvement().ActionAppel(1);
    Destinataire(1).TelephoneDestinataire("0612345678");
    Destinataire(2).TelephoneDestinataire("112");
    Charge();
    Trame("ALARME;MVT;1;OUI;");
    std::vector<std::string> numeros;
    for (int tick = 0; tick < 12; ++tick) {
        Moteur.Exploite();
        if (DemandeAppel().AppelDemande && tick % 2 == 1) {
            numeros.push_back(DemandeAppel().NumeroSip);
            EXPECT_STREQ(DemandeAppel().ServeurSip, "127.0.0.2");
            EXPECT_EQ(DemandeAppel().RefAlarme, 0);
            DemandeAppel().AppelDemande = 0; // taken by the SIP side
        }
    }
    EXPECT_EQ(numeros, (std::vector<std::string>{"00612345678@", "112@", "00612345678@", "112@"}));
}

// An input alarm leaves the queue once ended and done, whether or not its
// actions walk its cameras: with none walking them, or with plan and screen
// orders and no camera to show.
TEST_F(Exploitation, AlarmeDEntreeSansParcoursDesCameras) {
    struct {
        bool plan, ecran, camera;
    } cas[] = {{false, false, true}, {true, false, true}, {true, true, false}};
    for (const auto& c : cas) {
        SCOPED_TRACE(std::to_string(c.plan) + std::to_string(c.ecran) + std::to_string(c.camera));
        inst.fiches = ConstructeurFiches();
        auto& r = Regle("Porte");
        r.SurEntree(1);
        r.ToutesEntrees(1);
        r.TousDestinataires(1);
        r.ActionBip(1);
        r.ActionPlan(c.plan);
        r.ActionEcran(c.ecran);
        auto& d = Destinataire(1);
        if (c.camera) d.CameraPresetDestinataire(1);
        testsupport::AjouteCamera(inst.fiches, 1, "Entrée"_cp);
        auto& p = testsupport::AjoutePeripherique(inst.fiches, 3, "Module", TypeModuleNetio, "127.0.0.3");
        p.PointsES(0).NiveauActif(1);
        inst.EcritFiches();
        Moteur.AlarmeEntree(p, 1, 1);
        Moteur.AlarmeEntree(p, 1, 0);
        for (int tick = 0; tick < 3; ++tick) Moteur.Exploite();
        EXPECT_TRUE(Moteur.FileAlarmesEntrees.empty());
        Moteur.FileAlarmesEntrees.clear();
    }
}

// A camera without motion for longer than the delay raises one inactivity
// alarm per check, the first camera of the first rule first.
TEST_F(Exploitation, Inactivite) {
    Transmission().DelaiInactivite(60);
    auto& r = Regle("Silence");
    r.SurInactivite(1);
    r.ToutesCameras(1);
    r.ActionBip(1);
    Charge();
    Avance(60'000);
    Moteur.ControleInactivite();
    EXPECT_TRUE(Tick().empty()) << "sixty seconds are not more than sixty";
    Avance(1'000);
    Trame("ALARME;MVT;2;OUI;"); // motion on the second camera: still active
    Moteur.ControleInactivite();
    EXPECT_EQ(Moteur.TableCamerasAlarmes[0].EtatInactivite, 1);
    EXPECT_EQ(Moteur.TableCamerasAlarmes[1].EtatInactivite, 0);
    EXPECT_EQ(Tick(), (std::vector<std::string>{"8000 ALARME;Entrée;BIP;"_cp, "6001 ALARME;Entrée;BIP;"_cp}));
    EXPECT_EQ(Journal(), (std::vector<std::string>{"Prise en compte Alarme inactivité"_cp}));
}

// The daily status mail goes at its minute, once, and only while the
// system alarm is not on.
TEST_F(Exploitation, MailJournalier) {
    auto& t = Transmission();
    t.MailJournalier(1);
    t.HeureMailJournalier(10);
    t.MinuteMailJournalier(1);
    t.DestinataireMailJournalier("exploitation@exemple.fr");
    Regle("Vide");
    Charge();
    Moteur.MailJournalier();
    EXPECT_EQ(DemandeMail().MailDemande, 0) << "10:00 is not 10:01";
    Avance(60'000);
    Trame("ALARME;SYSTEM;OUI;");
    Moteur.MailJournalier();
    EXPECT_EQ(DemandeMail().MailDemande, 0) << "the system alarm is on";
    Trame("ALARME;SYSTEM;NON;");
    Moteur.MailJournalier();
    EXPECT_EQ(DemandeMail().MailDemande, 1);
    EXPECT_STREQ(DemandeMail().Corps, "Systeme OK");
    EXPECT_STREQ(DemandeMail().Destinataire, "exploitation@exemple.fr");
    DemandeMail().MailDemande = 0;
    Avance(5'000);
    Moteur.MailJournalier();
    EXPECT_EQ(DemandeMail().MailDemande, 0) << "once";
}

// Outputs: a pulse sends the low byte of its duration; a held output is
// switched on once, renewed by a second alarm, and off when it ages out.
TEST_F(Exploitation, Sorties) {
    Transmission().DelaiCoupureSorties(1);
    auto& r = Regle("Sirene");
    r.SurMouvement(1);
    r.ToutesCameras(1);
    r.TousDestinataires(1);
    r.ActionSortie(1);
    auto& impulsion = Destinataire(1);
    impulsion.PeripheriqueDestinataire(3);
    impulsion.SortieDestinataire(2);
    impulsion.DureeSortieDestinataire(300);
    auto& tenue = Destinataire(2);
    tenue.PeripheriqueDestinataire(3);
    tenue.SortieDestinataire(4);
    tenue.DureeSortieDestinataire(1);
    tenue.SortieSuitAlarme(1);
    testsupport::AjoutePeripherique(inst.fiches, 3, "Module", TypeModuleNetio, "127.0.0.3");
    Charge();
    auto trames = [this] {
        std::vector<std::string> t;
        for (const auto& d : netio) {
            EXPECT_EQ(d.adresse, "127.0.0.3");
            EXPECT_EQ(d.port, 51);
            if (t.empty() || t.back() != d.octets) t.push_back(d.octets);
        }
        netio.clear();
        return t;
    };
    const std::string pulse("#\x02\x2c\x00%", 5), marche("#\x04\x01\x00%", 5), arret("#\x04\x00\x00%", 5);
    Moteur.Exploite(); // the first tick's timetable run: no file, nothing
    Trame("ALARME;MVT;1;OUI;");
    Moteur.Exploite();
    EXPECT_EQ(trames(), std::vector<std::string>{pulse});
    Moteur.Exploite();
    EXPECT_EQ(trames(), std::vector<std::string>{marche});
    Avance(30'000);
    Trame("ALARME;MVT;2;OUI;");
    Moteur.Exploite();
    Moteur.Exploite();
    EXPECT_EQ(trames(), std::vector<std::string>{pulse}) << "the held output is only renewed";
    Avance(31'000);
    Moteur.Exploite();
    EXPECT_TRUE(trames().empty()) << "a minute from the renewal, not from the start";
    Avance(30'000);
    Moteur.Exploite();
    EXPECT_EQ(trames(), std::vector<std::string>{arret});
    EXPECT_TRUE(Moteur.SortiesMaintenues.empty());
}

// The output timetables run at the first tick and at each quarter hour,
// once; an entry whose device is unknown is skipped without a word, and at
// most 132 entries of a timetable are taken.
TEST_F(Exploitation, SortiesProgrammees) {
    auto& t = inst.fiches.Ajoute<FicheTelecommande>();
    t.PlanningTelecommande().Fixe(0, 40, 1); // Monday 10:00-10:15
    t.NbSortiesTelecommande(140);
    for (int i = 0; i < 132; ++i) {
        t.SortiesTelecommande(i).PeripheriqueTelecommande(i == 0 ? 3 : 99);
        t.SortiesTelecommande(i).SortieTelecommande(7);
    }
    testsupport::AjoutePeripherique(inst.fiches, 3, "Module", TypeModuleNetio, "127.0.0.3");
    Charge();
    Moteur.Exploite();
    ASSERT_EQ(netio.size(), 5u);
    EXPECT_EQ(netio[0].octets, std::string("#\x07\x01\x00%", 5));
    netio.clear();
    Avance(60'000);
    Moteur.Exploite(); // 10:01: no quarter
    EXPECT_TRUE(netio.empty());
    horloge.SetLocal(testsupport::Lundi(10, 15));
    Moteur.Exploite();
    Moteur.Exploite();
    ASSERT_EQ(netio.size(), 5u) << "once per quarter hour";
    EXPECT_EQ(netio[0].octets, std::string("#\x07\x00\x00%", 5));
    EXPECT_EQ(Journal(), (std::vector<std::string>{"Sortie Programmée"_cp, "Sortie Programmée"_cp}));
}

// An alarm that no rule takes leaves the camera's pending actions as they
// are: a camera fault without a fault rule does not cancel a motion preset.
TEST_F(Exploitation, AlarmeSansRegleNEffacePasLePlan) {
    auto& r = RegleMouvement();
    r.ActionBip(1);
    r.ActionPreset(1);
    auto& d = Destinataire(1);
    d.CameraPresetDestinataire(2);
    d.DureePresetDestinataire(10);
    Charge();
    Trame("ALARME;MVT;1;OUI;");
    EXPECT_EQ(Tick().size(), 2u);
    Trame("ALARME;DEF;1;OUI;");
    EXPECT_EQ(Tick(), (std::vector<std::string>{"8000 ALARME;Parking;PRESET;01;010;", "6001 ALARME;Parking;PRESET;01;010;"}));
}

// With a pacing timer the repeated datagrams leave one per turn, in the
// order they were asked, the first at once: the loop is never held 10 ms.
TEST_F(Exploitation, EnvoisEspacesParLeMinuteur) {
    Charge();
    int armements = 0;
    Moteur.ArmeEnvois = [&] { ++armements; };
    Moteur.CommandeNetio("127.0.0.3", 2, 1);
    Moteur.EnvoieUdpAlarmes("127.0.0.1", 8000, "ALARME;AL_SYSTEM;BIP;", true);
    EXPECT_EQ(armements, 1);
    ASSERT_EQ(netio.size(), 1u);
    EXPECT_TRUE(envois.empty());
    int tours = 0;
    while (Moteur.EnvoieSuivant()) ++tours;
    EXPECT_EQ(tours, 5);
    ASSERT_EQ(netio.size(), 5u);
    ASSERT_EQ(envois.size(), 1u);
    EXPECT_EQ(envois[0].octets, "ALARME;AL_SYSTEM;BIP;");
    // The queue is empty and the timer told so: the next datagram leaves at once again.
    Moteur.EnvoieUdpAlarmes("127.0.0.1", 8000, "STOP", true);
    EXPECT_EQ(armements, 2);
    EXPECT_EQ(envois.size(), 2u);
}

// An input alarm's held output goes off at the alarm's end; one the alarm
// ended before it was switched on is switched off, never on.
TEST_F(Exploitation, SortiesTenuesDUneAlarmeDEntree) {
    auto& r = Regle("Porte");
    r.SurEntree(1);
    r.ToutesEntrees(1);
    r.TousDestinataires(1);
    r.ActionSortie(1);
    for (int sortie : {4, 5}) {
        auto& d = Destinataire(sortie);
        d.PeripheriqueDestinataire(3);
        d.SortieDestinataire(sortie);
        d.DureeSortieDestinataire(1);
        d.SortieSuitAlarme(1);
    }
    auto& p = testsupport::AjoutePeripherique(inst.fiches, 3, "Module", TypeModuleNetio, "127.0.0.3");
    p.PointsES(0).NiveauActif(1);
    Charge();
    auto trames = [this] {
        std::vector<std::string> t;
        for (const auto& d : netio)
            if (t.empty() || t.back() != d.octets) t.push_back(d.octets);
        netio.clear();
        return t;
    };
    auto trame = [](int sortie, int etat) {
        return std::string{'#', static_cast<char>(sortie), static_cast<char>(etat), '\0', '%'};
    };
    Moteur.AlarmeEntree(p, 1, 1);
    Moteur.Exploite();
    EXPECT_EQ(trames(), std::vector<std::string>{trame(4, 1)});
    Moteur.AlarmeEntree(p, 1, 0);
    EXPECT_EQ(trames(), (std::vector<std::string>{trame(4, 0), trame(5, 0)}));
    Moteur.Exploite();
    EXPECT_EQ(trames(), std::vector<std::string>{trame(5, 0)}) << "output 5 was never switched on";
    Moteur.Exploite();
    Moteur.Exploite();
    EXPECT_TRUE(trames().empty());
    EXPECT_TRUE(Moteur.FileAlarmesEntrees.empty());
}
