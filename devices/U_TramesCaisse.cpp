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

namespace {

// The slot whose text a frame changes; nullptr when it changes none (a
// frame shorter than its header, a kind other than 1 to 4, a register
// outside 1..16).
FicheTexteCaisse* SlotDeTrame(std::string_view Trame) {
    FicheTexteCaisse* slot = SlotCaisse(NumeroTrameCaisse(Trame));
    if (!slot || Trame.size() < EnteteTrameCaisse) return nullptr;
    const char genre = Trame[19];
    return genre < '1' || genre > '4' ? nullptr : slot;
}

// Under VerrouilleAnnexes.
void EcritTexte(FicheTexteCaisse& Slot, std::string_view Trame) {
    const std::string_view texte = Trame.substr(EnteteTrameCaisse);
    switch (Trame[19]) {
    case '1': CopieCoupee(Slot.TitreTicket, texte, 100); break;
    case '2': CopieCoupee(Slot.UtilisateurTicket, texte, 100); break;
    case '3': CopieCoupee(Slot.LibelleTicket, texte, 100); break;
    default: CopieCoupee(Slot.LignesTicket, texte, 1000); break;
    }
    Slot.NouveauTicket = 1;
}

// The texts of every frame of the turn, in their order, under one take of
// the lock. False when the lock could not be had: no text changed.
bool EcritTextesTour(const SortiesPointDeVente& Tour) {
    bool change = false;
    for (size_t i = 0; i < Tour.NbPris() && !change; ++i) change = SlotDeTrame(Tour.Pris(i)) != nullptr;
    if (!change) return true;
    PriseVerrou verrou(VerrouilleAnnexes, DeverrouilleAnnexes);
    if (!verrou.Tenu()) return false;
    for (size_t i = 0; i < Tour.NbPris(); ++i)
        if (FicheTexteCaisse* slot = SlotDeTrame(Tour.Pris(i))) EcritTexte(*slot, Tour.Pris(i));
    return true;
}

} // namespace

bool EcritTexteTrame(std::string_view Trame) {
    FicheTexteCaisse* slot = SlotDeTrame(Trame);
    if (!slot) return true;
    PriseVerrou verrou(VerrouilleAnnexes, DeverrouilleAnnexes);
    if (!verrou.Tenu()) return false;
    EcritTexte(*slot, Trame);
    return true;
}

int TraiteTrameCaisse(std::string_view Trame, plat::UdpSocket& Emetteur) {
    SortiesPointDeVente sorties(Emetteur);
    return TraiteTrameCaisse(Trame, sorties);
}

int TraiteTrameCaisse(std::string_view Trame, SortiesPointDeVente& Sorties) {
    PrendTrameCaisse(Trame, Sorties);
    return TraiteTourCaisses(Sorties);
}

void PrendTrameCaisse(std::string_view Trame, SortiesPointDeVente& Sorties) {
    Sorties.Prend(NumeroTrameCaisse(Trame), Trame);
}

int TraiteTourCaisses(SortiesPointDeVente& Sorties) {
    EcritTextesTour(Sorties);
    return Sorties.Envoie("cai", "CAISSE;");
}
