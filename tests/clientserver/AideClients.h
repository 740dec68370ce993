#pragma once
// What the remote-client server's tests share: an installation with its
// data folder, streams of the five camera shapes in the camera table, an
// in-memory station, and a look into the journal.
#include "ConstructeurFiches.h"
#include "FakeClock.h"
#include "TestPaths.h"
#include "U_Confiance.h"
#include "U_Dossiers.h"
#include "U_EtatEnregistreur.h"
#include "U_Identification.h"
#include "U_OuvertureLive.h"
#include "U_Requetes.h"
#include "U_SessionClient.h"
#include "U_TH_RecupVideo.h"
#include "U_Th_Cnx_Client.h"
#include "StationTest.h"
#include "platform/Files.h"
#include "platform/Text.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstring>
#include <tuple>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace aideclients {

inline size_t Compte(const std::string& texte, const std::string& motif) {
    size_t n = 0;
    for (size_t p = texte.find(motif); p != std::string::npos; p = texte.find(motif, p + 1)) ++n;
    return n;
}

// Session steps that fail on demand: after Panne(n), the next run of step n
// throws, once. The probe is in place for the object's life.
class PannesEtapes {
public:
    PannesEtapes() { SondeEtapesSession = &Sonde; }
    ~PannesEtapes() {
        SondeEtapesSession = nullptr;
        Prochaine() = -1;
    }
    PannesEtapes(const PannesEtapes&) = delete;
    PannesEtapes& operator=(const PannesEtapes&) = delete;
    void Panne(int32_t etape) { Prochaine() = etape; }
    // The failure asked for has happened.
    bool Survenue() const { return Prochaine().load() == -1; }

private:
    static std::atomic<int32_t>& Prochaine() {
        static std::atomic<int32_t> etape{-1};
        return etape;
    }
    static void Sonde(int32_t etape) {
        int32_t attendue = etape;
        if (Prochaine().compare_exchange_strong(attendue, -1)) throw std::runtime_error("panne simulée");
    }
};

// A station that keeps what it is sent.
class StationMemoire final : public ConnexionClient {
public:
    bool Envoie(const void* Donnees, size_t Longueur) override {
        recu.append(static_cast<const char*>(Donnees), Longueur);
        return true;
    }
    std::string recu;
};

class BaseClients : public ::testing::Test {
protected:
    void SetUp() override {
        ArretDemande = 0;
        ReglagesCharges = ReglagesEnregistreur{};
        SessionUniqueParUtilisateur = 1;
        OptionDecodage = 0;
        OptionImageClient1 = OptionImageClient4 = 0;
        plat::MakeTree(DossierDevices);
        plat::ReplaceFileAtomically(std::string(DossierDevices) + "/modeles.lst", "Generic;generic.txt\n");
        plat::ReplaceFileAtomically(std::string(DossierDevices) + "/generic.txt", "#MJPEG:CGI\n");
        ChargeConfiance();
    }

    void TearDown() override {
        for (int i = 0; i < NbMaxFlux; ++i) TableCameras[i] = nullptr;
        NbCameras = 0;
        flux_.clear();
        NbUtilisateursConnectes = 0;
        std::memset(ReservationCamera, 0, sizeof ReservationCamera);
        ArretDemande = 0;
    }

    // A stream in the next slot of the camera table.
    TH_RecupVideo& AjouteFlux(const char* nom, int32_t numero, int32_t role, int32_t codec, bool visu = false,
                              bool h264 = false) {
        ConfigCamera c;
        std::memset(&c, 0, sizeof c);
        plat::CopyText(c.NomCamera, nom);
        plat::CopyText(c.NomHote, "127.0.0.1");
        c.IndiceCamera = static_cast<int32_t>(flux_.size());
        c.Codec = codec;
        c.RoleFlux = role;
        c.AvecFluxVisu = visu;
        c.AvecFluxH264 = h264;
        auto f = std::make_unique<TH_RecupVideo>(true, numero, c, true);
        f->NumeroCamera = numero;
        f->AvecFluxVisu = visu;
        f->AvecFluxH264 = h264;
        TableCameras[flux_.size()] = f.get();
        flux_.push_back(std::move(f));
        NbCameras = static_cast<int32_t>(flux_.size());
        return *flux_.back();
    }

    static int SlotsPris(const TH_RecupVideo& f) {
        int n = 0;
        for (const auto& s : f.SlotClientLibre) n += s.load() ? 0 : 1;
        return n;
    }

    // The journal's records, in UTF-8.
    static std::string Journal() {
        auto j = plat::ReadWholeFile(std::string(DossierDonnees) + "/historique.txt");
        return j ? plat::Cp1252ToUtf8(*j) : std::string();
    }

    uint8_t Requete(SessionClient& s, const std::string& texte, StationMemoire& station,
                    const char* adresse = "127.0.0.1") {
        return TraiteRequete(s, station, reinterpret_cast<const uint8_t*>(texte.data()),
                             static_cast<int>(texte.size()), adresse);
    }

    testsupport::InstallationTest inst;

private:
    std::vector<std::unique_ptr<TH_RecupVideo>> flux_;
};

// The dispatcher's rules run on a clock of their own: pauses take no time.
class SessionsClients : public BaseClients {
protected:
    testsupport::FakeClock horloge;
};

// The real listener of the stations on a free port, for the tests that
// talk over a socket: started and waited for until its port takes a
// connection, then stopped with every session it started.
inline void DemarreEcoute() {
    PortClients = testsupport::FreeTcpPort();
    RelanceServeurClients = 0;
    auto* ecoute = new Th_Cnx_Client(true);
    ecoute->SetFreeOnTerminate(true);
    ecoute->Start();
    // The listener thread may open its port a while after its start.
    ASSERT_TRUE(testsupport::WaitUntil(
        [] {
            testsupport::StationTest essai(PortClients);
            return essai.Connectee();
        },
        20000));
}

inline void ArreteEcoute() {
    ArretDemande = 1;
    plat::WakeAllThreads();
    EXPECT_TRUE(testsupport::WaitUntil([] { return RelanceServeurClients.load() != 0; }, 20000));
    EXPECT_TRUE(testsupport::WaitUntil([] { return NbSessionsClients() == 0; }, 20000));
    RelanceServeurClients = 0;
}

} // namespace aideclients
