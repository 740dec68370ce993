// fichesdonnees DESCRIPTION DOSSIER
// Writes the record files described in DESCRIPTION ("-" for standard input)
// into the data folder DOSSIER, created when missing.
#include "Description.h"

#include "platform/Files.h"

#include <cstdio>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: fichesdonnees DESCRIPTION DOSSIER\n"
                             "  writes the record files described in DESCRIPTION (\"-\": standard input)\n"
                             "  into the data folder DOSSIER\n");
        return 2;
    }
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
