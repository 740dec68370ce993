// Bytes from outside through the simplified analysis: the cutter on a
// camera's stream, the grid helper's handling of a request (marker removal,
// decoder, grid, reply) and the recorder's reading of a helper's reply.
#include "GrilleMv264.h"
#include "U_Th_ana_simplifiee.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const int32_t n = static_cast<int32_t>(size);
    Th_ana_simplifiee::ChercheImageReference(data, n);
    Th_ana_simplifiee::ChercheImageSuivante(data, n);
    if (size >= 5) Th_ana_simplifiee::CommenceParSps(data);
    const int32_t image = Th_ana_simplifiee::LongueurImage(data, n);
    if (image > n) __builtin_trap();

    // One decoder for the whole run, as a helper keeps one for its life.
    static DecodeurGrille decodeur;
    std::vector<uint8_t> requete(data, data + size);
    decodeur.Decode(requete.data(), requete.size());
    char reponse[TailleMaxReponseGrille + 1];
    if (decodeur.FormateReponse(reponse) > TailleMaxReponseGrille) __builtin_trap();

    std::vector<char> texte(data, data + size);
    texte.push_back(0);
    uint32_t grille[16][16] = {};
    int32_t nombre = 0;
    LitReponseGrille(texte.data(), grille, &nombre);
    return 0;
}
