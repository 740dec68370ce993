/*
 * Builds the tables of input and output names for the I/O points. ChargeNomsPointsIO walks the
 * device records once for inputs and once for outputs, asks LitNomPointIO for each point's name
 * and appends it with Ajoute. A point's index therefore follows record order: if the first device
 * has 2 inputs, input 1 of the second lands at index 2.
 */
#include "U_PointsIO.h"

#include "U_Dossiers.h"
#include "U_Fiches.h"
#include "platform/Text.h"

#include <cstdio>
#include <cstring>
#include <memory>

TableNomsPoints NomsEntrees;
TableNomsSorties NomsSorties;

void LitNomPointIO(const char* NomPeripherique, bool Entree, int32_t Numero, char* Nom, int TailleNom) {
    if (!Nom || TailleNom <= 0) return;
    // The default is written first, so the early returns below leave a usable name, such as "Porte
    // (e3)" for input 3 of device Porte.
    plat::FormatInto(Nom, static_cast<size_t>(TailleNom), Entree ? "%.20s (e%d)" : "%.20s (s%d)", NomPeripherique,
                     Numero);
    // The device name comes from a record a station may have written: it
    // names a file of the data folder, never a path.
    if (std::strchr(NomPeripherique, '/')) return;
    char chemin[TailleDossier + 210];
    plat::FormatInto(chemin, "%.200s/%.200s.csv", DossierDonnees, NomPeripherique);
    FILE* f = std::fopen(chemin, "r");
    if (!f) return;
    char ligne[300];
    bool trouvee = false;
    // Line n of the file describes point n, so the earlier lines are read only to be passed over.
    for (int32_t n = 1; n <= Numero; ++n) {
        if (!std::fgets(ligne, sizeof ligne, f)) break;
        if (n == Numero) trouvee = true;
    }
    std::fclose(f);
    if (!trouvee || Numero < 1) return;
    // Input name: before the first TAB; output name: between the first and
    // the second TAB.
    const char* tab1 = std::strchr(ligne, '\t');
    if (!tab1) return;
    const char* debut = ligne;
    const char* fin = tab1;
    if (!Entree) {
        debut = tab1 + 1;
        fin = std::strchr(debut, '\t');
        if (!fin) return;
    }
    // An empty field keeps the default name.
    if (fin == debut) return;
    const size_t lg = static_cast<size_t>(fin - debut) > 50 ? 50 : static_cast<size_t>(fin - debut);
    plat::CopyText(Nom, static_cast<size_t>(TailleNom), std::string_view(debut, lg));
}

namespace {

// Does not test the capacity: the caller must have checked that Nombre is below NbMaxPointsIO.
void Ajoute(TableNomsPoints& t, const char* nom) {
    plat::CopyText(t.Noms[t.Nombre], std::string_view(nom, strnlen(nom, 20)));
    ++t.Nombre;
}

} // namespace

void ChargeNomsPointsIO() {
    // Reset before the device file is tried, so that a missing one leaves both tables empty
    // instead of keeping the previous names.
    NomsEntrees.Nombre = 0;
    NomsSorties.Nombre = 0;
    const std::string chemin = CheminDonnees(FichePeripherique::NomFichier);
    auto p = std::make_unique<FichePeripherique>();
    char nom[60];
    {
        FILE* test = std::fopen(chemin.c_str(), "rb");
        if (!test) return;
        std::fclose(test);
    }
    {
        LecteurFiches lecteur(chemin, FichePeripherique::Taille);
        while (lecteur.Suivante(p->octets)) {
            const std::string nomPeripherique(p->NomPeripherique());
            for (int32_t n = 1; n <= p->NbEntrees() && NomsEntrees.Nombre < NbMaxPointsIO; ++n) {
                LitNomPointIO(nomPeripherique.c_str(), true, n, nom, sizeof nom);
                Ajoute(NomsEntrees, nom);
            }
        }
    }
    LecteurFiches lecteur(chemin, FichePeripherique::Taille);
    while (lecteur.Suivante(p->octets)) {
        const std::string nomPeripherique(p->NomPeripherique());
        for (int32_t n = 1; n <= p->NbSorties() && NomsSorties.Nombre < NbMaxPointsIO; ++n) {
            LitNomPointIO(nomPeripherique.c_str(), false, n, nom, sizeof nom);
            // Both fields are written before Ajoute, which moves Nombre on to the next slot.
            NomsSorties.NumeroPoint[NomsSorties.Nombre] = n;
            NomsSorties.IdPeripherique[NomsSorties.Nombre] = p->IdPeripherique();
            Ajoute(NomsSorties, nom);
        }
    }
}
