// fichesdonnees DESCRIPTION DOSSIER
// Writes the record files described in DESCRIPTION ("-" for standard input)
// into the data folder DOSSIER, created when missing.
//
// fichesdonnees --ne-plus-afficher DOSSIER
// Does what ticking "Ne plus afficher cette fenêtre" in the recorder's kiosk
// reminder does, for a recorder without a desktop: writes "0" into
// DOSSIER/vuestore.sec, so the reminder is shown no more. A marker already
// there (the station secured, or the reminder already ended) is left as it is.
#include "Description.h"

#include "common/U_MarqueSecurisation.h"
#include "platform/Files.h"

#include <cstdio>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>

namespace {

int NePlusAfficher(const std::string& dossier) {
    const std::string marque = dossier + "/" + NomMarqueSecurisation;
    // The recorder's own test: the reminder is shown while the file does not exist.
    if (plat::FileExists(marque)) {
        const std::string contenu = plat::ReadWholeFile(marque).value_or("");
        std::printf("%s: already there (\"%.1s\"), left as it is\n", marque.c_str(), contenu.c_str());
        return 0;
    }
    if (!plat::MakeTree(dossier) || !EcritMarqueSecurisationDans(dossier, 0)) {
        std::fprintf(stderr, "fichesdonnees: cannot write %s\n", marque.c_str());
        return 1;
    }
    std::printf("%s: \"0\" written, the kiosk reminder is shown no more\n", marque.c_str());
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: fichesdonnees DESCRIPTION DOSSIER\n"
                             "  writes the record files described in DESCRIPTION (\"-\": standard input)\n"
                             "  into the data folder DOSSIER\n"
                             "       fichesdonnees --ne-plus-afficher DOSSIER\n"
                             "  ends the recorder's kiosk reminder as ticking its box does: writes \"0\"\n"
                             "  into DOSSIER/vuestore.sec unless that file is there already\n");
        return 2;
    }
    if (std::string(argv[1]) == "--ne-plus-afficher") return NePlusAfficher(argv[2]);
    std::string texte;
    if (std::string(argv[1]) == "-") {
        texte.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
    } else {
        auto contenu = plat::ReadWholeFile(argv[1]);
        if (!contenu) {
            std::fprintf(stderr, "fichesdonnees: cannot read %s\n", argv[1]);
            return 1;
        }
        texte = *contenu;
    }
    ConstructeurFiches fiches;
    std::string erreur;
    if (!ChargeDescription(texte, fiches, erreur) || !fiches.Ecrit(argv[2], &erreur)) {
        std::fprintf(stderr, "fichesdonnees: %s\n", erreur.c_str());
        return 1;
    }
    for (const std::string& nom : fiches.Fichiers())
        std::printf("%s: %zu record(s)\n", nom.c_str(), fiches.Nombre(nom));
    return 0;
}
