// The streaming server's outside input: the request text against the
// command table and its fields, and the bytes of a camera against the JPEG
// and H.264 cutting. The first byte splits the input between a request and
// a run of camera blocks; parts must lie inside the buffer, an H.264 part
// must begin at a start code, a JPEG at FF D8 and end after FF D9.
#include "U_ProtocoleFlux.h"
#include "Verifie.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

using fuzz::Verifie;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const size_t coupe = std::min<size_t>(data[0] * 4, size - 1);
    const std::string requete(reinterpret_cast<const char*>(data + 1), std::min<size_t>(coupe, 1000));
    const char* champs = nullptr;
    const CommandeFlux c = TrouveCommande(requete.c_str(), &champs);
    Verifie((c == CommandeFlux::Aucune) == (champs == nullptr));
    if (champs) {
        Verifie(champs >= requete.c_str() && champs <= requete.c_str() + requete.size());
        ChampsFlux lecteur(champs);
        std::string champ;
        for (size_t largeur : {30, 30, 50})
            if (lecteur.Lit(champ, largeur)) Verifie(champ.size() <= largeur && champ.find(';') == std::string::npos);
        Verifie(DecodeNomCamera(champ).size() <= champ.size());
        Verifie(NombreFlux(champ) >= 0);
    }

    // The rest, in blocks of up to 256 bytes; byte 1 of each block jumps
    // the picture counter when odd.
    TamponFlux jpeg(4096), h264(4096);
    int32_t compteur = 0;
    for (size_t p = 1 + coupe; p < size;) {
        const size_t n = std::min<size_t>(size - p, 1 + data[p] % 256);
        compteur += 1 + (data[p] & 1);
        jpeg.Ajoute(data + p, static_cast<int32_t>(n), compteur, 3000);
        h264.Ajoute(data + p, static_cast<int32_t>(n), compteur, 3000);
        p += n;
        size_t debut = 0, lg = 0;
        if (jpeg.ImageJpeg(debut, lg)) {
            Verifie(debut + lg <= jpeg.Taille() && lg >= 4);
            const uint8_t* i = jpeg.Donnees() + debut;
            Verifie(i[0] == 0xFF && i[1] == 0xD8 && i[lg - 2] == 0xFF && i[lg - 1] == 0xD9);
            jpeg.Vide();
        }
        while (h264.CaleH264()) {
            const uint8_t* d = h264.Donnees();
            Verifie(d[0] == 0 && d[1] == 0 && (d[2] == 1 || (d[2] == 0 && d[3] == 1)));
            const size_t partie = h264.PartieH264();
            if (partie == 0) break;
            Verifie(partie > 10 && partie <= h264.Taille());
            h264.Retire(partie);
        }
        Verifie(jpeg.Taille() < 3000 && h264.Taille() < 3000);
    }
    return 0;
}
