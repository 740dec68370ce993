// Alarm intake and rule matching on a fake clock: schedules, holidays,
// inhibition, the repetition delay, deferred faults and the input queue.
#include "AideAlarmes.h"
#include "platform/Text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

using testsupport::Lundi;
using testsupport::MoteurTest;

namespace {

bool Contient(const std::vector<std::string>& v, const std::string& s) {
    return std::find(v.begin(), v.end(), s) != v.end();
}

class Regles : public MoteurTest {};

plat::LocalTime Le(int jour, int heure, int minute, int seconde = 0) {
    plat::LocalTime t = Lundi(heure, minute, seconde);
    t.day = jour;
    t.weekday = (1 + jour - 14) % 7; // 14 December 2026 is a Monday
    return t;
}

} // namespace

// The grid is read for the quarter hour and day of one instant; a holiday
// of the holiday file reads the Sunday row, by the stored day itself.
TEST_F(Regles, PlagesAuQuartDHeureEtJoursFeries) {
    struct {
        plat::LocalTime quand;
        int jour, plage;
        int32_t ferieJour; // 0: no holiday record
        bool active;
    } cas[] = {
        {Le(14, 10, 14, 59), 0, 40, 0, true},  // Monday 10:14:59, slot 10:00-10:15
        {Le(14, 10, 15, 0), 0, 40, 0, false},  // the next quarter hour
        {Le(14, 9, 59, 59), 0, 40, 0, false},
        {Le(20, 23, 59, 59), 6, 95, 0, true},  // Sunday's last slot
        {Le(21, 0, 0, 0), 6, 95, 0, false},    // past midnight: Monday's first slot
        {Le(21, 0, 0, 0), 0, 0, 0, true},
        {Le(19, 12, 0), 5, 48, 0, true},       // Saturday is row 5
        {Le(16, 12, 0), 6, 48, 16, true},      // Wednesday 16, a holiday: row 6
        {Le(16, 12, 0), 2, 48, 16, false},
        {Le(16, 12, 0), 2, 48, 15, true},      // the day before: no holiday here
    };
    for (const auto& c : cas) {
        inst.fiches = ConstructeurFiches();
        if (c.ferieJour) {
            auto& f = inst.fiches.Ajoute<JourFerie>();
            f.ValeurJour(c.ferieJour);
            f.Mois(12);
        } else {
            inst.fiches.AjouteQueue(JourFerie::NomFichier);
        }
        inst.EcritFiches();
        horloge.SetLocal(c.quand);
        PlanningHebdo p;
        p.Fixe(c.jour, c.plage, 1);
        EXPECT_EQ(PlageActiveAlarmes(p), c.active)
            << c.quand.day << " " << c.quand.hour << ":" << c.quand.minute << ":" << c.quand.second << " row "
            << c.jour << " slot " << c.plage << " holiday " << c.ferieJour;
    }
}

TEST_F(Regles, MouvementPuisPresetAuTickSuivant) {
    auto& r = Regle("Intrusion");
    r.SurMouvement(1);
    r.ToutesCameras(1);
    r.ActionBip(1);
    r.ActionPreset(1);
    r.NbDestinatairesAlarme(1);
    r.DestinatairesAlarme(0, 4);
    auto& d = Destinataire(4);
    d.CameraPresetDestinataire(2);
    d.PresetDestinataire(2);
    d.DureePresetDestinataire(10);
    d.AdresseEnregistreur("127.0.0.9");
    Charge();

    Trame("ALARME;MVT;1;OUI;");
    EXPECT_EQ(Tick(), (std::vector<std::string>{"8000 ALARME;Entrée;BIP;"_cp, "6001 ALARME;Entrée;BIP;"_cp}));
    // Five sends of each, to the recorder and to the plan's recorder.
    Moteur.Exploite();
    ASSERT_EQ(envois.size(), 15u);
    EXPECT_EQ(envois[10].adresse, "127.0.0.9");
    EXPECT_EQ(envois[0].octets, "ALARME;Parking;PRESET;03;010;");
    envois.clear();
    EXPECT_TRUE(Tick().empty()) << "the preset list is used up";
}

// A second motion start within the delay only sets the state; after the
// delay it rebuilds the plan and the orders go out again.
TEST_F(Regles, DelaiDeRepetition) {
    Transmission().DelaiRepetition(2);
    auto& r = Regle("Intrusion");
    r.SurMouvement(1);
    r.ToutesCameras(1);
    r.ActionBip(1);
    Charge();
    Trame("ALARME;MVT;1;OUI;");
    EXPECT_EQ(Tick().size(), 2u);
    Avance(60'000);
    Trame("ALARME;MVT;1;OUI;");
    EXPECT_TRUE(Tick().empty());
    EXPECT_EQ(Moteur.TableCamerasAlarmes[0].EtatMouvement, 1);
    Avance(61'000);
    Trame("ALARME;MVT;1;OUI;");
    EXPECT_EQ(Tick().size(), 2u);
}

// Held inhibition follows the input; timed inhibition lasts its minutes
// from the last holding event. Neither stops the system alarm.
class Inhibition : public MoteurTest, public ::testing::WithParamInterface<bool> {};

TEST_P(Inhibition, TenueOuTemporisee) {
    const bool suitEntree = GetParam();
    auto& t = Transmission();
    t.IdPeripheriqueInhibition(5);
    t.EntreeInhibition(2);
    t.EtatInhibition(1);
    t.InhibitionSuitEntree(suitEntree);
    t.DureeInhibition(2);
    auto& r = Regle("Tout");
    r.SurMouvement(1);
    r.SurAlarmeSysteme(1);
    r.ToutesCameras(1);
    r.ActionBip(1);
    auto& p = testsupport::AjoutePeripherique(inst.fiches, 5, "Clavier", TypeModuleNetio, "127.0.0.7");
    p.PointsES(1).NiveauActif(1);
    Charge();

    Moteur.AlarmeEntree(p, 2, 1);
    EXPECT_EQ(Moteur.AlarmesInhibees, 1);
    EXPECT_TRUE(Moteur.FileAlarmesEntrees.empty()) << "the inhibition input is no alarm";
    Trame("ALARME;MVT;1;OUI;");
    Trame("ALARME;SYSTEM;OUI;");
    EXPECT_EQ(Tick(), (std::vector<std::string>{"8000 ALARME;AL_SYSTEM;BIP;", "6001 ALARME;AL_SYSTEM;BIP;"}));
    Avance(60'000);
    Moteur.AlarmeEntree(p, 2, 1); // holds again: a timed inhibition starts again
    Avance(61'000);
    Moteur.FinInhibitionTemporisee();
    EXPECT_EQ(Moteur.AlarmesInhibees, 1) << "two minutes from the second holding event";
    Moteur.AlarmeEntree(p, 2, 0);
    EXPECT_EQ(Moteur.AlarmesInhibees, suitEntree ? 0 : 1);
    Avance(60'000);
    Moteur.FinInhibitionTemporisee();
    EXPECT_EQ(Moteur.AlarmesInhibees, 0);
    Trame("ALARME;MVT;1;OUI;");
    EXPECT_EQ(Tick(), (std::vector<std::string>{"8000 ALARME;Entrée;BIP;"_cp, "6001 ALARME;Entrée;BIP;"_cp}));
    const auto j = Journal();
    EXPECT_EQ(std::count(j.begin(), j.end(), std::string("Fin inhibition alarmes")), 1);
}
INSTANTIATE_TEST_SUITE_P(Alarmes, Inhibition, ::testing::Values(true, false));

// A deferred fault ended before its delay never becomes an alarm; one that
// lasts becomes one at the tick after the delay.
TEST_F(Regles, DefautsDifferes) {
    Transmission().DefautDiffere(1);
    Transmission().DelaiDefautDiffere(30);
    auto& r = Regle("Panne");
    r.SurDefautCamera(1);
    r.ToutesCameras(1);
    r.ActionBip(1);
    Charge();
    Trame("ALARME;DEF;2;OUI;");
    Trame("ALARME;DEF;2;NON;");
    Avance(31'000);
    EXPECT_TRUE(Tick().empty());
    EXPECT_EQ(Journal(), (std::vector<std::string>{"Mise en FDA Défaut"_cp, "Retrait FDA Défaut"_cp}));
    Trame("ALARME;DEF;2;NON;"); // nothing waits: a fault end, with its orders
    EXPECT_EQ(Moteur.TableCamerasAlarmes[1].FinDefaut, 1);
    EXPECT_EQ(Tick(), (std::vector<std::string>{"8000 ALARME;Parking;BIP;", "6001 ALARME;Parking;BIP;"}));

    Trame("ALARME;DEF;2;OUI;");
    Avance(30'000);
    EXPECT_TRUE(Tick().empty()) << "thirty seconds are not more than thirty";
    Avance(1'000);
    EXPECT_EQ(Tick(), (std::vector<std::string>{"8000 ALARME;Parking;BIP;", "6001 ALARME;Parking;BIP;"}));
    EXPECT_EQ(Moteur.TableCamerasAlarmes[1].EnDefaut, 1);
}

// The input queue holds 100 alarms; the 101st is journalled and dropped.
TEST_F(Regles, FileDesEntreesPleine) {
    auto& r = Regle("Portes");
    r.SurEntree(1);
    r.ToutesEntrees(1);
    auto& p = testsupport::AjoutePeripherique(inst.fiches, 3, "Module", TypeModuleNetio, "127.0.0.3");
    for (int i = 0; i < 136; ++i) p.PointsES(i).NiveauActif(1);
    Charge();
    for (int e = 1; e <= 101; ++e) Moteur.AlarmeEntree(p, e, 1);
    EXPECT_EQ(Moteur.FileAlarmesEntrees.size(), 100u);
    const auto j = Journal();
    EXPECT_EQ(j.back(), "File d'attente trop pleine : pas de traitement");
    EXPECT_EQ(j.front(), "Début Alarme Portes (Module entrée 1)"_cp);
    // Inputs outside the device's points are no alarm.
    Moteur.FileAlarmesEntrees.clear();
    Moteur.AlarmeEntree(p, 137, 1);
    Moteur.AlarmeEntree(p, 0, 1);
    EXPECT_TRUE(Moteur.FileAlarmesEntrees.empty());
}

// An input alarm ends by its key even once its rule's schedule has closed,
// and leaves the queue: the input can alarm again.
TEST_F(Regles, FinDEntreeApresFermetureDuPlanning) {
    auto& r = Regle("Nuit");
    for (int p = 0; p < 96; ++p) r.PlanningAlarme().Fixe(0, p, p == 40); // Monday 10:00-10:15 only
    r.SurEntree(1);
    r.NbEntreesAlarme(1);
    r.EntreesAlarme(0).IdPeripherique(3);
    r.EntreesAlarme(0).NumeroEntree(4);
    r.ActionTransmission(1);
    r.ActionCodeAlarme(1);
    r.ActionBip(1);
    r.TousDestinataires(1);
    auto& d = Destinataire(1);
    d.AdresseEnregistreur("127.0.0.8");
    d.PortEnregistreur(7000);
    auto& p = testsupport::AjoutePeripherique(inst.fiches, 3, "Module", TypeModuleNetio, "127.0.0.3");
    Charge();

    Moteur.AlarmeEntree(p, 4, 0); // NiveauActif 0: a raw 1
    ASSERT_EQ(Moteur.FileAlarmesEntrees.size(), 1u);
    EXPECT_EQ(Tick(), (std::vector<std::string>{"8000 ALARME;Module-4;BIP;", "6001 ALARME;Module-4;BIP;"}));
    horloge.SetLocal(Lundi(11, 0));
    Moteur.AlarmeEntree(p, 4, 1);
    EXPECT_EQ(Moteur.FileAlarmesEntrees[0].EntreeTerminee, 1);
    EXPECT_TRUE(Tick().empty()) << "no camera: no FINCAMNETIO";
    EXPECT_TRUE(Moteur.FileAlarmesEntrees.empty());
    const auto j = Journal();
    EXPECT_TRUE(Contient(j, "Fin Alarme Nuit (Module entrée 4)"_cp));
    EXPECT_TRUE(Contient(j, "Fin Alarme Module-4: traitement de la disparition"));
}

// Counts stored in a rule are used only up to their arrays.
TEST_F(Regles, ComptesBornes) {
    auto& r = Regle("Large");
    r.SurMouvement(1);
    r.NbCamerasAlarme(1 << 30);
    r.CamerasAlarme(99, 2);
    r.NbDestinatairesAlarme(-5);
    r.ActionBip(1);
    inst.fiches.Unique<ReglagesEnregistreur>().NbCamerasEnregistreur(5000);
    Charge();
    EXPECT_EQ(Moteur.TableCamerasAlarmes.size(), 2u);
    Trame("ALARME;MVT;1;OUI;");
    EXPECT_TRUE(Tick().empty());
    Trame("ALARME;MVT;2;OUI;");
    EXPECT_EQ(Tick().size(), 2u);
}

// A Netio frame is always acknowledged; only a module's own kind of frame
// from its address is an input alarm.
TEST_F(Regles, TramesNetio) {
    Transmission().PortNetioAlarmes(5151);
    auto& r = Regle("Portes");
    r.SurEntree(1);
    r.ToutesEntrees(1);
    testsupport::AjoutePeripherique(inst.fiches, 3, "Module", TypeModuleNetio, "127.0.0.3");
    testsupport::AjoutePeripherique(inst.fiches, 4, "Contact", TypeNetioUneEntree, "127.0.0.4");
    Charge();
    const std::string f5 = std::string("$12345678F") + char(5);
    const std::string a1 = std::string("$12345678A") + char(9);
    struct {
        std::string trame, adresse;
        size_t alarmes;
    } cas[] = {{f5, "127.0.0.9", 0}, {f5, "127.0.0.4", 0}, {f5.substr(0, 10), "127.0.0.3", 0},
               {a1, "127.0.0.3", 0}, {f5, "127.0.0.3", 1}, {a1, "127.0.0.4", 2}};
    for (const auto& c : cas) {
        netio.clear();
        Moteur.TraiteTrameNetio(c.trame, c.adresse);
        ASSERT_EQ(netio.size(), 1u);
        EXPECT_EQ(netio[0].octets, "3");
        EXPECT_EQ(netio[0].adresse, c.adresse);
        EXPECT_EQ(netio[0].port, 5151);
        EXPECT_EQ(Moteur.FileAlarmesEntrees.size(), c.alarmes) << c.adresse;
    }
    EXPECT_STREQ(Moteur.FileAlarmesEntrees[1].CleEntree, "Contact-1");
}

// Device events wait in their queue for the 250 ms timer, one per tick;
// an unknown device is dropped on arrival.
TEST_F(Regles, EvenementsDesDispositifs) {
    auto& r = Regle("Portes");
    r.SurEntree(1);
    r.ToutesEntrees(1);
    auto& p = testsupport::AjoutePeripherique(inst.fiches, 41, "Boitier", TypeBoitierAxis, "127.0.0.6");
    p.PointsES(2).NiveauActif(1);
    Charge();
    Trame("IOAXIS;42;3;1;");
    Trame("IOQOR;41;3;1;");
    Trame("IOSICK;41;200;1;");
    ASSERT_EQ(FileEvenements().size(), 2u);
    Moteur.TraiteEvenementDispositif();
    ASSERT_EQ(Moteur.FileAlarmesEntrees.size(), 1u);
    EXPECT_STREQ(Moteur.FileAlarmesEntrees[0].CleEntree, "Boitier-3");
    Moteur.TraiteEvenementDispositif(); // input 200: no such point
    EXPECT_EQ(Moteur.FileAlarmesEntrees.size(), 1u);
    EXPECT_TRUE(FileEvenements().empty());
}
