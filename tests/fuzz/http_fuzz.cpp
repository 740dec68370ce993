// Peer bytes against the HTTP message reader, as requests or as responses,
// in spans cut by the first bytes of the input. The same bytes given as one
// span must give the same events; no more body bytes come out than went in;
// part bytes only come between a part's start and end; an error stays; the
// reader keeps nothing of a span once it has said Rien (each span lives in
// a heap block freed right then, so AddressSanitizer sees any such read).
#include "U_LecteurHttp.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

struct Bilan {
    std::string Evenements; // one letter per event, byte events joined
    std::string Octets;     // body and part bytes, in order
};

void Verifie(bool condition) {
    if (!condition) std::abort();
}

Bilan Lit(const uint8_t* d, size_t n, uint8_t reglage, const uint8_t* pas, size_t nbPas) {
    LecteurHttp l((reglage & 1) ? SensHttp::Requete : SensHttp::Reponse);
    l.DecoupeParties(!(reglage & 4));
    l.PourHead(reglage & 2);
    Bilan b;
    bool partie = false, fini = false;
    auto vide = [&] {
        for (EvenementHttp e; (e = l.Suivant()) != EvenementHttp::Rien;) {
            Verifie(!fini);
            const auto o = l.Octets();
            Verifie(o.empty() || o.data() != nullptr);
            char lettre = '?';
            switch (e) {
            case EvenementHttp::Entetes: lettre = 'E'; break;
            case EvenementHttp::Corps:
                Verifie(!l.Multipart() && !o.empty());
                lettre = 'C';
                break;
            case EvenementHttp::PartieDebut:
                Verifie(l.Multipart() && !partie);
                partie = true;
                lettre = 'D';
                break;
            case EvenementHttp::PartieOctets:
                Verifie(partie && !o.empty());
                lettre = 'O';
                break;
            case EvenementHttp::PartieFin:
                Verifie(partie);
                partie = false;
                lettre = 'F';
                break;
            case EvenementHttp::MessageFin:
                Verifie(!partie);
                lettre = 'M';
                break;
            case EvenementHttp::Erreur:
                Verifie(l.EnErreur() && l.Faute() != ErreurHttp::Aucune);
                Verifie(l.Suivant() == EvenementHttp::Erreur); // it stays
                fini = true;
                break;
            case EvenementHttp::Rien: break;
            }
            if (e == EvenementHttp::Erreur) {
                b.Evenements += 'X';
                b.Evenements += static_cast<char>('a' + static_cast<int>(l.Faute()));
                return;
            }
            if ((lettre == 'C' || lettre == 'O') && !b.Evenements.empty() && b.Evenements.back() == lettre) {
            } else {
                b.Evenements += lettre;
            }
            b.Octets.append(reinterpret_cast<const char*>(o.data()), o.size());
            Verifie(b.Octets.size() <= n);
            if (e == EvenementHttp::MessageFin) {
                l.Reinitialise();
                l.PourHead(reglage & 2);
            }
        }
    };
    size_t p = 0;
    for (size_t i = 0; p < n && !fini; ++i) {
        size_t lg = nbPas ? 1 + pas[i % nbPas] * ((reglage >> 3) + 1) : n;
        if (lg > n - p) lg = n - p;
        auto span = std::make_unique<uint8_t[]>(lg);
        std::memcpy(span.get(), d + p, lg);
        l.Ajoute(span.get(), lg);
        vide();
        p += lg;
    }
    if (!fini) {
        l.FinFlux();
        vide();
    }
    return b;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* d, size_t n) {
    if (n < 4) return 0;
    const uint8_t reglage = d[0];
    const size_t nbPas = 1 + d[1] % 3;
    const uint8_t* pas = d + 2;
    if (n < 2 + nbPas) return 0;
    d += 2 + nbPas;
    n -= 2 + nbPas;
    const Bilan entier = Lit(d, n, reglage, nullptr, 0);
    const Bilan coupe = Lit(d, n, reglage, pas, nbPas);
    Verifie(entier.Evenements == coupe.Evenements);
    Verifie(entier.Octets == coupe.Octets);
    return 0;
}
