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

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace aideio {

// tools/peripherique_http.py on adresse:port.
class PeripheriqueScripte {
public:
    explicit PeripheriqueScripte(const std::string& adresse = "127.0.0.1", int port = 0)
        : adresse_(adresse), port_(port ? port : testsupport::FreeTcpPort()) {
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
        const auto fin = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            const auto reste =
                std::chrono::duration_cast<std::chrono::milliseconds>(fin - std::chrono::steady_clock::now()).count();
            char tampon[2000];
            const int n = socket_.ReceiveFrom(tampon, sizeof tampon, static_cast<int>(std::max<int64_t>(reste, 0)));
            if (n <= 0) return {};
            std::string d(tampon, static_cast<size_t>(n));
            if (d.rfind(prefixe_, 0) == 0) return d;
        }
    }
    // From now on only the datagrams that begin so: the loaded cameras'
    // own reports (faults, external alarms) go to the same port.
    void NeGardeQue(const std::string& prefixe) { prefixe_ = prefixe; }

private:
    plat::UdpSocket socket_;
    std::string prefixe_;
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

// An Axis box played by lighttpd: its input reply as a static file behind
// Basic authentication (user "root"), every answer's status in its access log.
class BoiteLighttpd {
public:
    explicit BoiteLighttpd(const std::string& dossier, const std::string& adresse = "127.0.0.1", int port = 0)
        : dossier_(dossier), adresse_(adresse), port_(port ? port : testsupport::FreeTcpPort()) {
        EXPECT_TRUE(plat::MakeTree(dossier + "/www/axis-cgi/io"));
        EXPECT_TRUE(plat::ReplaceFileAtomically(dossier + "/www/axis-cgi/io/input.cgi", "input1=1\r\n"));
        EXPECT_TRUE(plat::ReplaceFileAtomically(dossier + "/mots", "root:Pa:ss w0rd\n"));
        const std::string conf =
            "server.document-root = \"" + dossier + "/www\"\nserver.bind = \"" + adresse + "\"\nserver.port = " +
            std::to_string(port_) + "\nserver.errorlog = \"" + dossier + "/erreurs.log\"\n" +
            "server.modules = (\"mod_auth\", \"mod_authn_file\", \"mod_accesslog\")\n" + "accesslog.filename = \"" +
            dossier + "/acces.log\"\naccesslog.format = \"%s %u\"\nmimetype.assign = (\"\" => \"text/plain\")\n" +
            "auth.backend = \"plain\"\nauth.backend.plain.userfile = \"" + dossier + "/mots\"\n" +
            "auth.require = (\"/\" => (\"method\" => \"basic\", \"realm\" => \"axis\", \"require\" => \"valid-user\"))\n";
        EXPECT_TRUE(plat::ReplaceFileAtomically(dossier + "/lighttpd.conf", conf));
        processus_ = plat::Process::Start("/usr/sbin/lighttpd", {"-D", "-f", dossier + "/lighttpd.conf"});
        prete_ = processus_ && testsupport::WaitUntil([this] {
                     plat::TcpConnection c;
                     return c.Connect(adresse_, port_, 1000);
                 });
    }
    ~BoiteLighttpd() { Arrete(); }
    bool Prete() const { return prete_; }
    int Port() const { return port_; }
    // The access log's lines, once lighttpd has ended.
    std::string Acces() {
        Arrete();
        return plat::ReadWholeFile(dossier_ + "/acces.log").value_or("");
    }

private:
    void Arrete() {
        if (processus_ && processus_->Running()) processus_->Terminate(), processus_->WaitFor(10000);
    }
    std::string dossier_;
    std::string adresse_;
    int port_;
    std::unique_ptr<plat::Process> processus_;
    bool prete_ = false;
};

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

// Ends a test's device threads when it leaves its scope, however it
// leaves: declared after a loaded configuration, the threads end before the
// streams they read go.
template <class Fils>
class FinFils {
public:
    explicit FinFils(Fils& fils) : fils_(fils) {}
    ~FinFils() { fils_.clear(); }
    FinFils(const FinFils&) = delete;
    FinFils& operator=(const FinFils&) = delete;

private:
    Fils& fils_;
};

inline std::string Journal() {
    return plat::Cp1252ToUtf8(plat::ReadWholeFile(std::string(DossierDonnees) + "/historique.txt").value_or(""));
}

inline size_t Compte(const std::string& texte, const std::string& motif) {
    size_t n = 0;
    for (size_t p = texte.find(motif); p != std::string::npos; p = texte.find(motif, p + 1)) ++n;
    return n;
}

// A scripted peer of tools/ (SCRIPT ADDRESS PORT FOLDER) driven through the
// files of its folder; it writes "pret" there once it listens.
class PairScripte {
public:
    PairScripte(const std::string& script, const std::string& adresse, int port) : port_(port) {
        processus_ = plat::Process::Start(testsupport::SourceFolder() + "/tools/" + script,
                                          {adresse, std::to_string(port_), dossier_.Path()});
        pret_ = processus_ && testsupport::WaitUntil([&] { return plat::FileExists(dossier_ / "pret"); });
    }
    ~PairScripte() {
        if (processus_) processus_->Kill(), processus_->WaitFor(5000);
    }
    bool Pret() const { return pret_; }
    int Port() const { return port_; }
    // Writes a file of the folder; "" removes it.
    void Ecrit(const std::string& nom, const std::string& texte) {
        if (texte.empty()) plat::DeleteNoFollow(dossier_ / nom);
        else ASSERT_TRUE(plat::ReplaceFileAtomically(dossier_ / nom, texte));
    }
    std::string Lit(const std::string& nom) const { return plat::ReadWholeFile(dossier_ / nom).value_or(""); }

private:
    testsupport::TempDir dossier_;
    int port_;
    std::unique_ptr<plat::Process> processus_;
    bool pret_ = false;
};

// Debian's SNMP agent playing a power supply on adresse:port: the
// enterprise subtree served by a pass script whose one object is an OCTET
// STRING of 130 bytes; the agent's Response puts that value from byte 50 on
// (every length in one byte).
class AgentSnmp {
public:
    AgentSnmp(const std::string& adresse, int port) : port_(port) {
        const std::string d = dossier_.Path();
        EXPECT_TRUE(plat::ReplaceFileAtomically(
            dossier_ / "pass.sh", "oid=.1.3.6.1.4.1.17568.1.0\n"
                                  "case \"$1 $2\" in \"-g $oid\"|\"-n .1.3.6.1.4.1.17568\") ;; *) exit 0 ;; esac\n"
                                  "echo $oid; echo octet; cat " + d + "/valeur\n"));
        EXPECT_TRUE(plat::ReplaceFileAtomically(
            dossier_ / "agent.conf", "[snmp] persistentDir " + d + "/etat\nagentaddress udp:" + adresse + ":" +
                                         std::to_string(port) + "\nrocommunity kobalt 127.0.0.1 .1.3.6.1.4.1.17568\n" +
                                         "pass .1.3.6.1.4.1.17568 /bin/sh " + d + "/pass.sh\n"));
        Valeur(0, 0, 0);
        Relance();
    }
    ~AgentSnmp() { Arrete(); }
    bool Pret() const { return pret_; }
    void Valeur(uint8_t charge, uint8_t o156, uint8_t o157) {
        std::string hex;
        for (int i = 0; i < 130; ++i) {
            const uint8_t o = i == 156 - 50 ? o156 : i == 157 - 50 ? o157 : i == 178 - 50 ? charge : 0;
            hex += plat::Format("%02X ", o);
        }
        ASSERT_TRUE(plat::ReplaceFileAtomically(dossier_ / "valeur", hex + "\n"));
    }
    void Arrete() {
        if (processus_ && processus_->Running()) processus_->Terminate(), processus_->WaitFor(10000);
        pret_ = false;
    }
    // Starts the agent (again); Pret() once it listens.
    void Relance() {
        Arrete();
        processus_ = plat::Process::Start("/usr/sbin/snmpd",
                                          {"-f", "-C", "-c", dossier_ / "agent.conf", "-Lf", dossier_ / "agent.log"});
        const int port = port_;
        pret_ = processus_ && testsupport::WaitUntil([port] { return testsupport::UdpPortBound(port); });
    }

private:
    testsupport::TempDir dossier_;
    int port_;
    std::unique_ptr<plat::Process> processus_;
    bool pret_ = false;
};

} // namespace aideio
