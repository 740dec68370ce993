/*
 * Cuts the bytes of a connection into whole XML events and turns each one into a ticket.
 * DecoupeurStrator holds an incomplete event between two receives; what it hands over is a view
 * into its own buffer, good only during the callback. TraiteEvenementStrator has
 * EcritTicketStrator fill the register's slot under the annexes lock, then passes the resulting
 * text on for the records and the viewers. The counts of lines to ignore come from the caller, so
 * no event reads strator.ini again.
 */
#include "U_EvenementsStrator.h"

#include "U_Dossiers.h"
#include "U_PointDeVente.h"
#include "U_TexteCaisse.h"
#include "U_Verrous.h"
#include "platform/Text.h"

#include <cstdio>
#include <cstring>
#include <optional>

namespace {

constexpr std::string_view DebutEvenement = "<?xml", FinEvenement = "</PosEvent>";

// The text of the first element of that tag, when its closing tag follows.
std::optional<std::string_view> Element(std::string_view e, std::string_view ouvre, std::string_view ferme,
                                        size_t& depuis) {
    // depuis moves past the closing tag only on success, so repeated calls walk from element to
    // element. The opening tag must match to the letter: one with attributes is not found.
    const size_t o = e.find(ouvre, depuis);
    if (o == std::string_view::npos) return std::nullopt;
    const size_t d = o + ouvre.size(), f = e.find(ferme, d);
    if (f == std::string_view::npos) return std::nullopt;
    depuis = f + ferme.size();
    return e.substr(d, f - d);
}

std::optional<std::string_view> Element(std::string_view e, std::string_view ouvre, std::string_view ferme) {
    size_t depuis = 0;
    return Element(e, ouvre, ferme, depuis);
}

} // namespace

void DecoupeurStrator::Ajoute(const char* Octets, size_t N,
                              const std::function<void(std::string_view)>& SurEvenement) {
    // What exceeds Place() is not kept, so a caller must offer at most that many bytes to lose
    // none.
    if (N > Place()) N = Place();
    if (N) std::memcpy(tampon_ + tenus_, Octets, N);
    tenus_ += N;
    if (tenus_ < 20) return;
    size_t p = 0;
    while (p < tenus_) {
        const std::string_view tenus(tampon_, tenus_);
        const size_t debut = tenus.find(DebutEvenement, p);
        if (debut == std::string_view::npos) {
            // Nothing of an event is dropped, but for a declaration that
            // the next receive may complete.
            p = tenus_;
            // The longest start is tried first: when the held bytes end in "<?x", k = 3 matches
            // and those three bytes stay for the next receive.
            for (size_t k = DebutEvenement.size() - 1; k > 0; --k)
                if (tenus_ >= k && tenus.substr(tenus_ - k) == DebutEvenement.substr(0, k)) {
                    p = tenus_ - k;
                    break;
                }
            break;
        }
        p = debut;
        const size_t fin = tenus.find(FinEvenement, p);
        // The event has begun but not ended: p stays on its "<?xml", so the move below keeps it
        // and drops what came before.
        if (fin == std::string_view::npos) break;
        const size_t apres = fin + FinEvenement.size();
        SurEvenement(tenus.substr(p, apres - p));
        p = apres;
        // A line break between events goes with the event before; the next
        // event may as well follow at once.
        while (p < tenus_ && (tampon_[p] == '\r' || tampon_[p] == '\n')) ++p;
    }
    if (p >= tenus_) {
        tenus_ = 0;
    } else if (p > 0) {
        std::memmove(tampon_, tampon_ + p, tenus_ - p);
        tenus_ -= p;
    }
}

std::string ReplieUtf8(std::string_view t, size_t Max) {
    std::string r;
    for (size_t i = 0; i < t.size() && r.size() < Max;) {
        const auto b = static_cast<uint8_t>(t[i]);
        if (b < 0xC2) {
            r += static_cast<char>(b);
            ++i;
        } else if (b <= 0xDF) {
            if (i + 1 >= t.size()) break;
            // For example 0xC3 0xA9 gives 3 << 6 | 0x29 = 0xE9, the Latin-1 e acute.
            r += static_cast<char>(((b & 0x1F) << 6 | (static_cast<uint8_t>(t[i + 1]) & 0x3F)) & 0xFF);
            i += 2;
        } else {
            const size_t longueur = b <= 0xEF ? 3 : 4;
            if (t.size() - i < longueur) break;
            r += ' ';
            i += longueur;
        }
    }
    return r;
}

LignesIgnorees LitStratorIni() {
    LignesIgnorees l;
    char chemin[TailleDossier + 20];
    plat::FormatInto(chemin, "%.200sstrator.ini", DossierProgramme);
    if (FILE* f = std::fopen(chemin, "re")) {
        char ligne[20];
        if (std::fgets(ligne, sizeof ligne, f)) {
            l.Debut = LitNombre(ligne, true);
            // The rest of a long first line is not the second.
            while (!std::strchr(ligne, '\n') && std::fgets(ligne, sizeof ligne, f)) {}
            if (std::fgets(ligne, sizeof ligne, f)) l.Fin = LitNombre(ligne, true);
        }
        std::fclose(f);
    }
    return l;
}

std::string EcritTicketStrator(std::string_view e, int32_t Numero, LignesIgnorees Ignorees) {
    FicheTexteCaisse* slot = SlotCaisse(Numero);
    if (!slot) return {};
    // Lines with their closing tag, up to the first without.
    int32_t k = 0;
    for (size_t depuis = 0; Element(e, "<Line>", "</Line>", depuis);) ++k;
    std::string lignes;
    {
        size_t depuis = 0;
        // A line adds at most 48 + 2 bytes, so one started at 950 or below ends at 1000 at most,
        // the limit of the folding and of the copy.
        for (int32_t i = 1; lignes.size() <= 950; ++i) {
            const auto l = Element(e, "<Line>", "</Line>", depuis);
            if (!l) break;
            if (i > Ignorees.Debut && i <= k - Ignorees.Fin) lignes.append(l->substr(0, 48)).append("\r\n");
        }
    }
    // Folded as they come from the event: the texts kept from an earlier
    // event are already single bytes and must not be folded again.
    lignes = ReplieUtf8(lignes, 1000);
    const auto utilisateur = Element(e, "<PosUser>", "</PosUser>");
    const auto libelle = Element(e, "<EventLabel>", "</EventLabel>");
    PriseVerrou verrou(VerrouilleAnnexes, DeverrouilleAnnexes);
    if (!verrou.Tenu()) return {};
    slot->NouveauTicket = 1;
    plat::FormatInto(slot->TitreTicket, "Caisse N\xB0%d", Numero);
    if (utilisateur) CopieCoupee(slot->UtilisateurTicket, ReplieUtf8(utilisateur->substr(0, 100), 100), 100);
    if (libelle) CopieCoupee(slot->LibelleTicket, ReplieUtf8(libelle->substr(0, 100), 100), 100);
    CopieCoupee(slot->LignesTicket, lignes, 1000);
    // Read back from the slot while the lock is still held, so a cashier or label kept from an
    // earlier event is in the payload too.
    return std::string(slot->TitreTicket) + ";" + slot->UtilisateurTicket + ";" + slot->LibelleTicket + ";" +
           slot->LignesTicket + ";";
}

int TraiteEvenementStrator(std::string_view Evenement, int32_t Numero, LignesIgnorees Ignorees,
                           plat::UdpSocket& Emetteur) {
    const std::string charge = EcritTicketStrator(Evenement, Numero, Ignorees);
    // A payload holds at least the title and its separators, so empty can only mean no slot or no
    // lock.
    if (charge.empty()) return 0;
    char tete[40];
    // A payload of 345 bytes from register 3 is headed "STRATOR;3;000000000345".
    plat::FormatInto(tete, "STRATOR;%d;000000%06d", Numero, static_cast<int>(charge.size()));
    SortiesPointDeVente sorties(Emetteur);
    return sorties.AnnexesEtRelais(Numero, "str", charge, tete);
}
