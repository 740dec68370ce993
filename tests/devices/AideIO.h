#pragma once
// What the I/O device tests share: the scripted HTTP device of tools/, the
// alarm dispatcher's datagram sink, camera streams in the camera table, and
// the cleanup of the shared I/O state.
#include "ConstructeurFiches.h"
#include "TestPaths.h"
#include "U_Dossiers.h"
#include "U_EtatEnregistreur.h"
#include "U_EvenementsIO.h"
#include "U_TH_RecupVideo.h"
#include "platform/Files.h"
#include "platform/Process.h"
#include "platform/Socket.h"
#include "platform/Text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace aideio {

// tools/peripherique_http.py on adresse:port.
class PeripheriqueScripte {
public:
    explicit PeripheriqueScripte(const std::string& adresse = "127.0.0.1")
        : adresse_(adresse), port_(testsupport::FreeTcpPort()) {
        processus_ = plat::Process::Start(testsupport::SourceFolder() + "/tools/peripherique_http.py",
                                          {adresse_, std::to_string(port_), dossier_.Path()});
        pret_ = processus_ && testsupport::WaitUntil([&] { return plat::FileExists(dossier_ / "pret"); });
    }
    ~PeripheriqueScripte() {
        if (processus_) {
            processus_->Kill();
            processus_->WaitFor(5000);
        }
    }
    bool Pret() const { return pret_; }
    int Port() const { return port_; }
    const std::string& Adresse() const { return adresse_; }
    // What the device answers to ".../<nom>?...".
    void Reponse(const std::string& nom, const std::string& texte) {
        ASSERT_TRUE(plat::ReplaceFileAtomically(dossier_ / ("reponse-" + nom), texte));
    }
    void Garde() { ASSERT_TRUE(plat::ReplaceFileAtomically(dossier_ / "garde", "")); }
    // The requests received, whole, in order.
    std::vector<std::string> Requetes() const { return Decoupe("requetes"); }
    std::vector<std::string> Refusees() const { return Decoupe("refusees"); }
    size_t NbRequetes() const { return Requetes().size(); }

private:
    std::vector<std::string> Decoupe(const std::string& nom) const {
        const std::string tout = plat::ReadWholeFile(dossier_ / nom).value_or("");
        std::vector<std::string> r;
        size_t debut = 0;
        for (size_t fin; (fin = tout.find('\0', debut)) != std::string::npos; debut = fin + 1)
            r.push_back(tout.substr(debut, fin - debut));
        return r;
    }
    testsupport::TempDir dossier_;
    std::string adresse_;
    int port_;
    std::unique_ptr<plat::Process> processus_;
    bool pret_ = false;
};

// The alarm dispatcher's port: the device threads send there.
class PuitsAlarmes {
public:
    PuitsAlarmes() {
        EXPECT_TRUE(socket_.Bind(0, "127.0.0.1"));
        plat::CopyText(AdresseAlarmes, "127.0.0.1");
        PortAlarmes = socket_.LocalPort();
    }
    ~PuitsAlarmes() {
        AdresseAlarmes[0] = 0;
        PortAlarmes = 6003;
    }
    // The next datagram, "" when none came within ms.
    std::string Recoit(int ms = 20000) {
        char tampon[2000];
        const int n = socket_.ReceiveFrom(tampon, sizeof tampon, ms);
        return n > 0 ? std::string(tampon, static_cast<size_t>(n)) : std::string();
    }

private:
    plat::UdpSocket socket_;
};

// The record of camera numero and its stream in the next slot of the camera
// table, at 127.0.0.1:portHttp.
inline std::unique_ptr<TH_RecupVideo> FluxCamera(int32_t numero, int32_t slot, int32_t portHttp, int32_t role = 1) {
    ConfigCamera c;
    std::memset(&c, 0, sizeof c);
    plat::CopyText(c.NomCamera, "Quai");
    plat::CopyText(c.NomHote, "127.0.0.1");
    c.IndiceCamera = slot;
    c.PortHttp = portHttp;
    c.RoleFlux = role;
    auto f = std::make_unique<TH_RecupVideo>(true, numero, c);
    TableCameras[slot] = f.get();
    if (NbCameras <= slot) NbCameras = slot + 1;
    return f;
}

inline void VideEtatIO() {
    FileEvenementsIO.Nombre = 0;
    std::memset(EtatsEntrees, 0, sizeof EtatsEntrees);
    std::memset(EtatsSorties, 0, sizeof EtatsSorties);
    DemandeSortieBoitier = 0;
    for (auto& f : TableCameras) f = nullptr;
    NbCameras = 0;
    for (auto& grilles : PlanningsFlux)
        for (auto& g : grilles) std::memset(g.Plages, 0, sizeof g.Plages);
    ArretDemande = 0;
}

inline std::string Journal() {
    return plat::Cp1252ToUtf8(plat::ReadWholeFile(std::string(DossierDonnees) + "/historique.txt").value_or(""));
}

inline size_t Compte(const std::string& texte, const std::string& motif) {
    size_t n = 0;
    for (size_t p = texte.find(motif); p != std::string::npos; p = texte.find(motif, p + 1)) ++n;
    return n;
}

} // namespace aideio
