#include "ConstructeurFiches.h"

#include "common/U_Dossiers.h"
#include "common/U_Verrous.h"
#include "platform/Files.h"
#include "platform/Lock.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace testsupport {

InstallationTest::InstallationTest(bool avecWeb) {
    FixeDossierProgramme(tmp_.Path().c_str());
    plat::MakeTree(DossierDonnees);
    if (avecWeb) plat::MakeTree(DossierWeb);
    // Tests running side by side must not share the journal lock: the first
    // installation of a process scopes the process's named locks to its own
    // folder (a named lock takes the scope in force when the process first
    // creates it), and the shared object goes when the process ends.
    static const bool portee = [this] {
        plat::SetInstallationScope(tmp_.Path());
        std::atexit([] { RetireObjetsPartages(); });
        return true;
    }();
    (void)portee;
    CreeVerrous();
}

std::string InstallationTest::Programme() const { return DossierProgramme; }
std::string InstallationTest::Donnees() const { return DossierDonnees; }
std::string InstallationTest::Web() const { return DossierWeb; }

void InstallationTest::EcritFiches() {
    std::string erreur;
    ASSERT_TRUE(fiches.Ecrit(DossierDonnees, &erreur)) << erreur;
}

FicheCamera& AjouteCamera(ConstructeurFiches& c, int32_t numero, std::string_view nom, bool active) {
    FicheCamera& f = c.Ajoute<FicheCamera>();
    f.NumeroCamera(numero);
    f.NomCamera(nom);
    f.CameraActive(active ? 1 : 0);
    return f;
}

FicheUtilisateur& AjouteUtilisateur(ConstructeurFiches& c, std::string_view nom, std::string_view motDePasse,
                                    bool masque) {
    FicheUtilisateur& f = c.Ajoute<FicheUtilisateur>();
    f.NomUtilisateur(nom);
    FixeMotDePasseUtilisateur(f, motDePasse, masque);
    return f;
}

FichePeripherique& AjoutePeripherique(ConstructeurFiches& c, int32_t id, std::string_view nom, int32_t type,
                                      std::string_view adresse) {
    FichePeripherique& f = c.Ajoute<FichePeripherique>();
    f.IdPeripherique(id);
    f.NomPeripherique(nom);
    f.TypePeripherique(type);
    f.AdressePeripherique(adresse);
    return f;
}

} // namespace testsupport
