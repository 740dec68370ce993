#pragma once
// Data folders for tests: a program folder of the test's own, with its
// DONNEES (and WEB) folders, and the record-file builder that fills it.
//
//   testsupport::InstallationTest inst;
//   auto& cam = inst.fiches.Ajoute<FicheCamera>();
//   cam.NumeroCamera(1);
//   cam.NomCamera("Entrée"_cp);
//   inst.EcritFiches();
#include "TestPaths.h"
#include "common/U_ConstructeurFiches.h"

#include <string>
#include <string_view>

namespace testsupport {

class InstallationTest {
public:
    // Points DossierProgramme (and every folder derived from it) into a fresh
    // temporary folder, creates DONNEES, and WEB when asked, and makes the
    // lock set usable. The first installation of a process also scopes the
    // process's named locks (plat::InstallationScope()) to its folder.
    explicit InstallationTest(bool avecWeb = true);
    InstallationTest(const InstallationTest&) = delete;
    InstallationTest& operator=(const InstallationTest&) = delete;

    // The program folder, with its trailing "/".
    std::string Programme() const;
    std::string Donnees() const;
    std::string Web() const;

    // Writes the builder's files into DONNEES; a failure fails the test.
    void EcritFiches();

    ConstructeurFiches fiches;

private:
    TempDir tmp_;
};

// Shorthands for the records most tests need.
FicheCamera& AjouteCamera(ConstructeurFiches& c, int32_t numero, std::string_view nom, bool active = true);
FicheUtilisateur& AjouteUtilisateur(ConstructeurFiches& c, std::string_view nom, std::string_view motDePasse,
                                    bool masque = true);
FichePeripherique& AjoutePeripherique(ConstructeurFiches& c, int32_t id, std::string_view nom, int32_t type,
                                      std::string_view adresse);

} // namespace testsupport
