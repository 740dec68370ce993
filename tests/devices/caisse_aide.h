#pragma once
// Camera streams, viewers and datagram sinks for the point-of-sale tests,
// outside any recorder: the streams sit in TableCameras with a minute path
// of their own, the viewers in their slots, the sinks on 127.0.0.x.
#include "FakeClock.h"
#include "TestPaths.h"
#include "U_Dossiers.h"
#include "U_EtatEnregistreur.h"
#include "U_TH_RecupVideo.h"
#include "U_TexteCaisse.h"
#include "U_Verrous.h"
#include "platform/Files.h"
#include "platform/Socket.h"
#include "platform/Text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <regex>
#include <utility>
#include <string>
#include <vector>

class PointDeVente : public ::testing::Test {
protected:
    void SetUp() override {
        CreeVerrous();
        FixeDossierProgramme(dir.Path().c_str());
        ASSERT_TRUE(plat::MakeTree(DossierDonnees));
        std::memset(TexteCaisse, 0, sizeof TexteCaisse);
        ArretDemande = 0;
        // One port for every sink: each sink is its own 127.0.0.x address.
        plat::UdpSocket sonde;
        ASSERT_TRUE(sonde.Bind(0, "127.0.0.1"));
        portAvant_ = PortNotification;
        PortNotification = sonde.LocalPort();
    }
    void TearDown() override {
        for (auto& t : TableCameras) t = nullptr;
        NbCameras = 0;
        flux_.clear();
        std::memset(TexteCaisse, 0, sizeof TexteCaisse);
        PortNotification = portAvant_;
    }

    // A stream in slot Slot whose current minute opened 1,234 ms ago on the
    // fake clock; Caisses: the till and Strator registers it shows.
    TH_RecupVideo& Flux(int Slot, std::vector<int32_t> Caisses, int32_t Omc = 0, int32_t Role = 1,
                        int32_t Numero = 1) {
        ConfigCamera c;
        std::memset(&c, 0, sizeof c);
        plat::CopyText(c.NomCamera, "Caisse");
        plat::CopyText(c.NomHote, "127.0.0.1");
        c.IndiceCamera = Slot;
        c.RoleFlux = Role;
        c.Codec = 2;
        c.CaisseOmc = Omc;
        c.NbCaissesCamera = static_cast<int32_t>(Caisses.size());
        for (size_t i = 0; i < Caisses.size() && i < 5; ++i) c.CaissesCamera[i] = Caisses[i];
        flux_.push_back(std::make_unique<TH_RecupVideo>(true, Numero, c));
        TH_RecupVideo& f = *flux_.back();
        f.IndiceCamera = Slot;
        plat::MakeTree(Dossier(Slot));
        plat::CopyText(f.CheminVideo, Minute(Slot, "264"));
        f.HorlogeDebutMinute = static_cast<int32_t>(static_cast<uint32_t>(plat::NowMs() - 1234));
        TableCameras[Slot] = &f;
        if (NbCameras.load() < Slot + 1) NbCameras = Slot + 1;
        return f;
    }
    std::string Dossier(int Slot) const { return dir / ("cam" + std::to_string(Slot)); }
    std::string Minute(int Slot, const char* Extension) const {
        return Dossier(Slot) + "/14-12-2026-10-00." + Extension;
    }
    std::string Annexe(int Slot, const char* Extension) const {
        return plat::ReadWholeFile(Minute(Slot, Extension)).value_or("");
    }
    // A viewer in slot s of a stream, at an address.
    static void Visualiseur(TH_RecupVideo& f, int s, const char* Adresse) {
        f.SlotClientLibre[s] = 0;
        f.IndexSlotClient[s] = s;
        plat::CopyText(f.AdresseSlotClient[s], Adresse);
    }
    // A datagram sink at an address on PortNotification.
    std::unique_ptr<plat::UdpSocket> Puits(const std::string& Adresse) {
        auto p = std::make_unique<plat::UdpSocket>();
        EXPECT_TRUE(p->Bind(PortNotification, Adresse)) << Adresse;
        return p;
    }
    // The datagrams at a sink: the first awaited up to AttenteMs, then
    // those that follow close behind it.
    static std::vector<std::string> Recus(plat::UdpSocket& p, int AttenteMs = 2000) {
        std::vector<std::string> r;
        char tampon[2000];
        for (int n; (n = p.ReceiveFrom(tampon, sizeof tampon, r.empty() ? AttenteMs : 50)) > 0;)
            r.emplace_back(tampon, n);
        return r;
    }

    // The datagrams at a sink once N have come, or when none came for 2 s:
    // a turn's datagrams leave after its records, so a test that saw the
    // records may still have to wait for them.
    static std::vector<std::string> RecusAuMoins(plat::UdpSocket& p, size_t N) {
        std::vector<std::string> r;
        while (r.size() < N) {
            const auto suite = Recus(p);
            if (suite.empty()) break;
            r.insert(r.end(), suite.begin(), suite.end());
        }
        return r;
    }

    // The entries of the point-of-sale trace (caisse.log): each entry's
    // trace number and what it logged, in order. An entry is "N: dd/mm/yyyy
    // hh:nn:ss ", its bytes (which may hold line ends) and CR LF.
    static std::vector<std::pair<int, std::string>> TraceCaisseLue() {
        const std::string log = plat::ReadWholeFile(std::string(DossierDonnees) + "/caisse.log").value_or("");
        static const std::regex entete("(^|\r\n)([0-9]+): [0-9]{2}/[0-9]{2}/[0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2} ");
        std::vector<std::pair<int, std::string>> r;
        std::vector<std::pair<size_t, size_t>> debuts; // the entry's start, its bytes' start
        for (auto it = std::sregex_iterator(log.begin(), log.end(), entete); it != std::sregex_iterator(); ++it) {
            const size_t debut = static_cast<size_t>(it->position(2));
            debuts.emplace_back(debut, static_cast<size_t>(it->position(0) + it->length(0)));
            r.emplace_back(std::stoi((*it)[2].str()), "");
        }
        for (size_t i = 0; i < r.size(); ++i) {
            const size_t fin = i + 1 < r.size() ? debuts[i + 1].first : log.size();
            // Without the entry's own CR LF.
            r[i].second = log.substr(debuts[i].second, fin - debuts[i].second - 2);
        }
        return r;
    }
    // The point-of-sale trace's text of an event of a connection.
    static std::string LigneTrace(const std::string& texte) { return std::string(39, '*') + texte + "\r\n"; }

    testsupport::TempDir dir;
    testsupport::FakeClock horloge{plat::LocalTime{2026, 12, 14, 10, 0, 30, 0, 1}};

private:
    std::vector<std::unique_ptr<TH_RecupVideo>> flux_;
    int32_t portAvant_ = 6001;
};
