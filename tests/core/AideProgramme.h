#pragma once
// What the whole-program tests of the listeners and devices share: the real
// recorder in a program folder of the test's own (the caller has entered a
// network namespace of its own first), the settings every one of them starts
// from, datagram sinks on 127.0.0.x, and the end of every program the test
// started, however the test ends.
#include "AideEnregistreur.h"
#include "EspaceReseau.h"
#include "ConstructeurFiches.h"
#include "TestPaths.h"
#include "U_Fiches.h"
#include "platform/Files.h"
#include "platform/Lock.h"
#include "platform/Process.h"
#include "platform/Socket.h"
#include "platform/Text.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

namespace aideio {

// Every file under the tree whose name ends so.
inline std::vector<std::string> Fichiers(const std::string& racine, const std::string& fin) {
    std::vector<std::string> r;
    if (!plat::FolderExists(racine)) return r;
    for (const auto& e : std::filesystem::recursive_directory_iterator(racine))
        if (e.is_regular_file() && e.path().string().ends_with(fin)) r.push_back(e.path().string());
    return r;
}

class EnregistreurTest {
public:
    // The recorder and the stand-ins of the programs it starts, and one
    // camera model when `fichier` is given (as PlaceEnregistreurSeul).
    explicit EnregistreurTest(const std::string& modele = "", const std::string& fichier = "",
                              const std::string& texte = "") {
        pret_ = testsupport::PlaceEnregistreurSeul(Prog(), modele, fichier, texte);
        testsupport::PlaceProgrammesEnregistreur(inst.Programme());
        auto& r = Reglages();
        r.IpEnregistreur("127.0.0.1");
        r.AdresseAlarmes("127.0.0.1");
        r.PortAlarmes(6003);
        r.PortCommande(8000);
        r.PortNotification(6001);
        r.PortHttps(-1);
    }
    EnregistreurTest(const EnregistreurTest&) = delete;
    EnregistreurTest& operator=(const EnregistreurTest&) = delete;
    ~EnregistreurTest() {
        for (auto p = programmes_.rbegin(); p != programmes_.rend(); ++p)
            if (*p && (*p)->Running()) (*p)->Kill(), (*p)->WaitFor(5000);
        testsupport::RetireObjetsPartages();
    }

    bool Pret() const { return pret_; }
    // The program folder, ending in '/'.
    std::string Prog() const { return inst.Programme(); }
    ReglagesEnregistreur& Reglages() { return inst.fiches.Unique<ReglagesEnregistreur>(); }
    ConstructeurFiches& Fiches() { return inst.fiches; }
    // The data folder, without its final '/'.
    std::string Donnees() const { return inst.Donnees(); }
    // The cameras the recorder records, by number, in its table's order.
    void Enregistre(std::initializer_list<int32_t> cameras) {
        Reglages().NbCamerasEnregistreur(static_cast<int32_t>(cameras.size()));
        int32_t i = 0;
        for (int32_t c : cameras) Reglages().CamerasEnregistreur(i++, c);
    }

    // A program that ends with the test.
    plat::Process* Garde(std::unique_ptr<plat::Process> p) {
        programmes_.push_back(std::move(p));
        return programmes_.back().get();
    }
    // Every datagram to adresse:port appended to the file `nom` of the
    // program folder, whose path it returns once socat listens.
    std::string Puits(int port, const std::string& nom, const std::string& adresse = "127.0.0.1") {
        const std::string fichier = Prog() + nom;
        EXPECT_TRUE(Garde(plat::Process::Start("/usr/bin/socat", {"-u", "UDP4-RECV:" + std::to_string(port) +
                                                                             ",bind=" + adresse,
                                                                         "OPEN:" + fichier + ",creat,append"})));
        EXPECT_TRUE(testsupport::WaitUntil([port] { return testsupport::UdpPortBound(port); }));
        return fichier;
    }
    static std::string Lu(const std::string& fichier) { return plat::ReadWholeFile(fichier).value_or(""); }

    // Writes the records, then starts the recorder in its folder.
    bool Demarre() {
        inst.EcritFiches();
        kamstor_ = Garde(plat::Process::Start(Prog() + "Kamstor", {}, Prog()));
        return kamstor_ != nullptr;
    }
    plat::Process* Kamstor() const { return kamstor_; }
    // The orderly stop through the command port; true when the recorder
    // ended by itself with status 0.
    bool Arrete() {
        if (!kamstor_ || !kamstor_->Running()) return false;
        plat::SendUdpText("127.0.0.1", 8000, "STOP");
        if (kamstor_->WaitFor(30000)) return kamstor_->ExitCode() == 0;
        kamstor_->Kill();
        kamstor_->WaitFor(5000);
        return false;
    }
    // The journal's records, each split into its fields.
    std::vector<std::vector<std::string>> Journal() const { return testsupport::Enregistrements(inst.Donnees()); }
    bool JournalContient(const std::string& titre, size_t champ, const std::string& texte) const {
        for (const auto& e : Journal())
            if (e.size() > champ && e[1] == titre && e[champ] == texte) return true;
        return false;
    }

    testsupport::InstallationTest inst;

private:
    bool pret_ = false;
    std::vector<std::unique_ptr<plat::Process>> programmes_;
    plat::Process* kamstor_ = nullptr;
};

} // namespace aideio
