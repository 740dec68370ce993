#include "U_TramesCaisse.h"

#include "U_PointDeVente.h"
#include "U_TexteCaisse.h"
#include "U_Verrous.h"

#include <cstring>

void DecoupeurTramesCaisse::Ajoute(const char* Octets, size_t N,
                                   const std::function<void(std::string_view)>& SurTrame) {
    if (N > Place()) N = Place();
    if (N) std::memcpy(tampon_ + tenus_, Octets, N);
    tenus_ += N;
    // Short of a header nothing is looked at: more bytes are awaited.
    if (tenus_ < EnteteTrameCaisse) return;
    size_t debut = 0;
    while (debut < tenus_) {
        size_t fin = debut;
        while (fin < tenus_ && tampon_[fin] != FinTrameCaisse && tampon_[fin] != 0) ++fin;
        if (fin >= tenus_ || tampon_[fin] != FinTrameCaisse) break;
        SurTrame(std::string_view(tampon_ + debut, fin - debut));
        debut = fin + 1;
    }
    if (debut >= tenus_) {
        tenus_ = 0;
    } else if (debut > 0) {
        std::memmove(tampon_, tampon_ + debut, tenus_ - debut);
        tenus_ -= debut;
    }
}

int32_t NumeroTrameCaisse(std::string_view Trame) { return LitNombre(Trame.substr(0, 6)); }

bool EcritTexteTrame(std::string_view Trame) {
    FicheTexteCaisse* slot = SlotCaisse(NumeroTrameCaisse(Trame));
    if (!slot || Trame.size() < EnteteTrameCaisse) return true;
    const char genre = Trame[19];
    if (genre < '1' || genre > '4') return true;
    const std::string_view texte = Trame.substr(EnteteTrameCaisse);
    PriseVerrou verrou(VerrouilleAnnexes, DeverrouilleAnnexes);
    if (!verrou.Tenu()) return false;
    switch (genre) {
    case '1': CopieCoupee(slot->TitreTicket, texte, 100); break;
    case '2': CopieCoupee(slot->UtilisateurTicket, texte, 100); break;
    case '3': CopieCoupee(slot->LibelleTicket, texte, 100); break;
    default: CopieCoupee(slot->LignesTicket, texte, 1000); break;
    }
    slot->NouveauTicket = 1;
    return true;
}

int TraiteTrameCaisse(std::string_view Trame, plat::UdpSocket& Emetteur) {
    SortiesPointDeVente sorties(Emetteur);
    return TraiteTrameCaisse(Trame, sorties);
}

int TraiteTrameCaisse(std::string_view Trame, SortiesPointDeVente& Sorties) {
    EcritTexteTrame(Trame);
    return Sorties.AnnexesEtRelais(NumeroTrameCaisse(Trame), "cai", Trame, "CAISSE;");
}
