#pragma once
// The recorder program installed for the whole-program tests.
#include "AideEnregistreur.h"
#include "ConstructeurFiches.h"
#include "TestPaths.h"
#include "U_ArborescenceEnregistrement.h"
#include "U_Fiches.h"
#include "U_Plannings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

// What a recorder program leaves outside its installation: the message bus
// folder and its named locks.
struct NettoyageEnregistreur {
    ~NettoyageEnregistreur() { testsupport::RetireObjetsPartages(); }
};

// The recorder program in the installation's program folder, recording one
// H.264 camera of the generic model (or the models given, the first one its)
// at 127.0.0.1:port into "rec" (or the folder given) all week, its command
// port 8000.
inline void InstalleEnregistreur(testsupport::InstallationTest& inst, int port, const std::string& racine = "",
                                 const std::string& modeles = "") {
    const std::string prog = inst.Programme();
    if (modeles.empty()) {
        ASSERT_TRUE(
            testsupport::PlaceEnregistreurSeul(prog, "Generique", "generique.txt", testsupport::ModeleH264Generique));
    } else {
        ASSERT_TRUE(testsupport::PlaceEnregistreurSeul(prog, "", "", ""));
        ASSERT_TRUE(plat::ReplaceFileAtomically(prog + "DEVICES/modeles.lst", modeles));
    }

    ReglagesEnregistreur& r = inst.fiches.Unique<ReglagesEnregistreur>();
    r.NbCamerasEnregistreur(1);
    r.CamerasEnregistreur(0, 1);
    r.PortCommande(8000);
    r.PortHttps(-1);
    FicheCamera& c = testsupport::AjouteCamera(inst.fiches, 1, "Entree");
    c.Codec(2);
    c.IndexModele(0);
    c.NomHote("127.0.0.1");
    c.PortRtsp(port);
    c.Utilisateur("admin");
    c.MotDePasse("secret");
    c.DossierCamera(racine.empty() ? prog + "rec" : racine);
    std::fill(std::begin(c.PlanningsCamera(GrilleEnregistrement).Plages),
              std::end(c.PlanningsCamera(GrilleEnregistrement).Plages), uint8_t{10});
    inst.EcritFiches();
}

// The files of an extension (".mjp") anywhere under a folder, sorted.
inline std::vector<std::string> FichiersSous(const std::string& dossier, const std::string& extension) {
    std::vector<std::string> r;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(dossier, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        if (it->path().extension() == extension) r.push_back(it->path());
    std::sort(r.begin(), r.end());
    return r;
}

// The streams of the minutes of an extension under a folder, their headers
// left out, back to back in the order they were written.
inline std::string FluxDesMinutes(const std::string& dossier, const std::string& extension) {
    std::vector<std::string> minutes = FichiersSous(dossier, extension);
    std::error_code ec;
    std::stable_sort(minutes.begin(), minutes.end(), [&](const std::string& a, const std::string& b) {
        return std::filesystem::last_write_time(a, ec) < std::filesystem::last_write_time(b, ec);
    });
    std::string flux;
    for (const std::string& m : minutes) {
        const std::string octets = plat::ReadWholeFile(m).value_or("");
        if (octets.size() > static_cast<size_t>(TailleEnteteMinute)) flux += octets.substr(TailleEnteteMinute);
    }
    return flux;
}
