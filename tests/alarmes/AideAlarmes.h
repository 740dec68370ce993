#pragma once
// A dispatcher engine on a data folder of its own and a fake clock, its
// datagrams captured instead of sent, and the journal read back.
#include "ConstructeurFiches.h"
#include "FakeClock.h"
#include "U_MoteurAlarmes.h"
#include "platform/Files.h"
#include "platform/Text.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace testsupport {

struct Datagramme {
    std::string adresse;
    int port;
    std::string octets;
};

// Monday 14 December 2026 at the given time.
inline plat::LocalTime Lundi(int heure, int minute, int seconde = 0) {
    plat::LocalTime t;
    t.year = 2026, t.month = 12, t.day = 14, t.hour = heure, t.minute = minute, t.second = seconde;
    t.weekday = 1;
    return t;
}

class MoteurTest : public ::testing::Test {
protected:
    MoteurTest() {
        auto& r = inst.fiches.Unique<ReglagesEnregistreur>();
        r.IpEnregistreur("127.0.0.1");
        r.NbCamerasEnregistreur(2);
        r.CamerasEnregistreur(0, 1);
        r.CamerasEnregistreur(1, 2);
        r.PortCommande(8000);
        r.PortNotification(6001);
        r.PortAlarmes(6003);
        AjouteCamera(inst.fiches, 1, "Entrée"_cp);
        AjouteCamera(inst.fiches, 2, "Parking");
        Moteur.Envoie = [this](const std::string& a, int p, std::string_view o) {
            envois.push_back({a, p, std::string(o)});
        };
        Moteur.EnvoieNetio = [this](const std::string& a, int p, std::string_view o) {
            netio.push_back({a, p, std::string(o)});
        };
    }

    ReglagesTransmission& Transmission() { return inst.fiches.Unique<ReglagesTransmission>(); }

    // A rule active at every quarter hour of every day.
    FicheAlarme& Regle(const char* nom) {
        auto& a = inst.fiches.Ajoute<FicheAlarme>();
        a.NomAlarme(nom);
        for (int j = 0; j < 7; ++j)
            for (int p = 0; p < 96; ++p) a.PlanningAlarme().Fixe(j, p, 1);
        return a;
    }
    FicheDestinataire& Destinataire(int32_t id) {
        auto& d = inst.fiches.Ajoute<FicheDestinataire>();
        d.IdDestinataire(id);
        return d;
    }

    void Charge() {
        inst.EcritFiches();
        Moteur.ChargeReglages();
    }
    void Avance(int64_t ms) { horloge.AdvanceMs(ms); }
    void Trame(const std::string& t) { Moteur.TraiteTrameAlarme(t); }

    // The distinct texts sent (each five-fold send counted once) since the
    // last call, in order, with their destination ports.
    std::vector<std::string> Ordres() {
        std::vector<std::string> r;
        for (size_t i = 0; i < envois.size(); ++i) {
            if (i > 0 && envois[i].octets == envois[i - 1].octets && envois[i].port == envois[i - 1].port) continue;
            r.push_back(std::to_string(envois[i].port) + " " + envois[i].octets);
        }
        envois.clear();
        return r;
    }
    // The orders of one tick.
    std::vector<std::string> Tick() {
        envois.clear();
        Moteur.Exploite();
        return Ordres();
    }

    std::vector<std::string> Journal() {
        std::vector<std::string> titres;
        std::istringstream in(plat::ReadWholeFile(inst.Donnees() + "/historique.txt").value_or(""));
        for (std::string ligne; std::getline(in, ligne);) {
            std::istringstream l(ligne);
            std::string date, titre, origine;
            std::getline(l, date, '\t');
            std::getline(l, titre, '\t');
            std::getline(l, origine, '\t');
            EXPECT_EQ(origine, "T") << titre;
            titres.push_back(titre);
        }
        return titres;
    }

    // The hand-off records as the test reads and fills them between the steps
    // it drives itself. NO_THREAD_SAFETY_ANALYSIS: the test stands for the
    // engine's side, which owns them between those steps.
    DemandeAppelAlarme& DemandeAppel() NO_THREAD_SAFETY_ANALYSIS { return Moteur.DemandeAppel; }
    DemandeSmsAlarme& DemandeSms() NO_THREAD_SAFETY_ANALYSIS { return Moteur.DemandeSms; }
    DemandeMailAlarme& DemandeMail() NO_THREAD_SAFETY_ANALYSIS { return Moteur.DemandeMail; }
    std::vector<EvenementDispositif>& FileEvenements() NO_THREAD_SAFETY_ANALYSIS {
        return Moteur.FileEvenementsDispositifs;
    }

    InstallationTest inst;
    FakeClock horloge{Lundi(10, 0)};
    MoteurAlarmes Moteur;
    std::vector<Datagramme> envois, netio;
};

} // namespace testsupport
