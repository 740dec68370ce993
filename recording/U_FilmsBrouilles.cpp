#include "U_FilmsBrouilles.h"

#include "U_ConstantesFilms.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/Text.h"

#include <cstdlib>
#include <cstring>
#include <string_view>

void BrouilleFlux(uint8_t* Tampon, int32_t Longueur) {
    if (!Tampon) return;
    for (int32_t i = 0; i < Longueur; ++i) Tampon[i] = static_cast<uint8_t>(Tampon[i] + OctetBrouillage);
}

void DebrouilleFlux(uint8_t* Tampon, int32_t Longueur) {
    if (!Tampon) return;
    for (int32_t i = 0; i < Longueur; ++i) Tampon[i] = static_cast<uint8_t>(Tampon[i] - OctetBrouillage);
}

void NomDeBase(const char* Chemin, char* Sortie, int32_t LongueurMax) {
    if (!Sortie || LongueurMax < 0) return;
    char copie[301];
    plat::FormatInto(copie, "%.300s", Chemin ? Chemin : "");
    if (char* point = std::strrchr(copie, '.')) *point = 0;
    size_t p = 0;
    for (size_t i = std::strlen(copie); i > 0; --i)
        if (copie[i - 1] == '/' || copie[i - 1] == '\\') {
            p = i - 1;
            // Outside viewers of protected minutes read the name with a
            // backslash in front, whatever separator our own paths use.
            copie[p] = '\\';
            break;
        }
    plat::FormatInto(Sortie, static_cast<size_t>(LongueurMax) + 1, "%s", copie + p);
}

void ComposeDescripteurFilm(const uint8_t* MotDePasse, const char* Nom, uint8_t* Descripteur) {
    // A generator of its own, reseeded from the time in seconds for each
    // descriptor: the filler must not disturb anyone else's sequence.
    unsigned int graine = static_cast<unsigned int>(plat::GetClock().EpochSeconds());
    auto remplissage = [&] { return static_cast<uint8_t>(rand_r(&graine) % 255); };
    for (int i = 0; i < 13; ++i) Descripteur[i] = remplissage();
    for (int i = 0; i < 20; ++i) Descripteur[13 + i] = static_cast<uint8_t>(MotDePasse[i] + TableMotDePasseFilm[i]);
    for (int i = 0; i < 17; ++i) Descripteur[33 + i] = remplissage();
    for (int i = 0; i < 30; ++i)
        Descripteur[50 + i] = static_cast<uint8_t>(static_cast<uint8_t>(Nom[i]) + TableNomFilm[i]);
}

void EcritDescripteurFilm(const char* CheminMinute, const uint8_t* MotDePasse) {
    char nom[100] = {};
    NomDeBase(CheminMinute, nom, 99);
    uint8_t descripteur[TailleDescripteurFilm];
    ComposeDescripteurFilm(MotDePasse, nom, descripteur);
    char chemin[301];
    plat::FormatInto(chemin, "%.300s", CheminMinute ? CheminMinute : "");
    const size_t lg = std::strlen(chemin);
    if (lg < 4) return;
    std::memcpy(chemin + lg - 3, "mdp", 3);
    // Replaced whole, private to the owner whatever an older run left.
    plat::ReplaceFileAtomically(
        chemin, std::string_view(reinterpret_cast<const char*>(descripteur), sizeof descripteur), 0600);
}
