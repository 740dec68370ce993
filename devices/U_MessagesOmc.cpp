/*
 * Reads the monitoring requests of a connection, answers them and turns accepted ticket lines into
 * 959-byte records. SessionOmc::Ajoute gathers bytes until a message is whole and gives its body
 * to Traite, which replies or, for a ticket line, has ConstruitFicheOmc build the record and
 * passes it to the Ligne link. TraiteLigneOmc takes such a record to the register's texts, the
 * .omc record and the viewers. The builder and the record's accessors share fixed offsets, so they
 * must change together.
 */
#include "U_MessagesOmc.h"

#include "U_EtatEnregistreur.h"
#include "U_PointDeVente.h"
#include "U_TH_RecupVideo.h"
#include "U_TexteCaisse.h"
#include "U_Verrous.h"
#include "platform/Text.h"

#include <cstring>
#include <optional>

namespace {

constexpr char EtiquetteOmc[] = ";OMC_TOLMARE;";

void Ecrit32(FicheOmc& f, size_t offset, int32_t v) {
    const auto u = static_cast<uint32_t>(v);
    // Written byte by byte, low byte first, so the layout depends neither on the host's byte order
    // nor on the alignment of the offset.
    for (int i = 0; i < 4; ++i) f.octets[offset + i] = static_cast<uint8_t>(u >> (8 * i));
}

void EcritTexte(FicheOmc& f, size_t offset, std::string_view t, size_t max) {
    CopieCoupee(reinterpret_cast<char*>(f.octets + offset), t, max);
}

// The fields of a request, one after the other.
class Champs {
public:
    explicit Champs(std::string_view reste) : reste_(reste) {}
    // The next field when a separator follows it.
    std::optional<std::string_view> Suivant() {
        if (!reste_) return std::nullopt;
        const size_t p = reste_->find(SeparateurOmc);
        if (p == std::string_view::npos) return std::nullopt;
        std::string_view c = reste_->substr(0, p);
        reste_ = reste_->substr(p + 1);
        return c;
    }
    // The next field, up to a separator or to the end of the message.
    std::string_view Dernier() {
        if (!reste_) return {};
        const size_t p = reste_->find(SeparateurOmc);
        std::string_view c = reste_->substr(0, p);
        // nullopt means the message is used up, which differs from an empty field after a last
        // separator: Suivant then finds nothing more.
        reste_ = p == std::string_view::npos ? std::nullopt : std::optional(reste_->substr(p + 1));
        return c;
    }
    std::optional<std::string_view> Reste() const { return reste_; }

private:
    std::optional<std::string_view> reste_;
};

int32_t Nombre(std::string_view c) { return LitNombre(c.substr(0, 30), true); }

} // namespace

std::string_view FicheOmc::TexteLigne() const {
    const char* t = reinterpret_cast<const char*>(octets + 145);
    // The bound keeps the read inside the text's bytes, 145 to 945; the view lives only as long as
    // the record.
    return {t, strnlen(t, 801)};
}

bool ConstruitFicheOmc(std::string_view Texte, FicheOmc& f) {
    std::memset(f.octets, 0, sizeof f.octets);
    std::memcpy(f.octets, EtiquetteOmc, sizeof EtiquetteOmc - 1);
    Champs c(Texte);
    std::optional<std::string_view> premiers[5];
    for (auto& p : premiers)
        if (!(p = c.Suivant())) return false;
    // Each text has one byte more than its limit, for the closing zero: 25 + 30 + 1 = 56, 60 + 80
    // + 1 = 141, 145 + 800 + 1 = 946.
    Ecrit32(f, 21, Nombre(*premiers[0]));
    EcritTexte(f, 25, *premiers[1], 30);
    Ecrit32(f, 56, Nombre(*premiers[2]));
    EcritTexte(f, 60, *premiers[3], 80);
    Ecrit32(f, 141, Nombre(*premiers[4]));
    const std::string_view ligne = c.Dernier();
    EcritTexte(f, 145, ligne.empty() ? std::string_view("   ") : ligne, 800);
    // Fields 7 to 11 count only when a separator follows them.
    const auto present = [](const std::optional<std::string_view>& v) { return v && !v->empty(); };
    const auto c7 = c.Suivant();
    if (present(c7) && Nombre(*c7) >= 550) f.octets[946] = 1;
    // A missing separator ends the optional fields: those not reached stay zero and the record
    // still counts.
    if (!c7) return true;
    for (size_t o = 947; o <= 949; ++o) {
        const auto v = c.Suivant();
        if (!v) return true;
        if (present(v) && Nombre(*v) != 0) f.octets[o] = 1;
    }
    const auto c11 = c.Suivant();
    if (!c11) return true;
    if (present(c11)) Ecrit32(f, 950, Nombre(*c11));
    // The colour: the rest, "R,G,B".
    const std::string_view couleur = c.Reste().value_or("").substr(0, 80);
    const size_t v1 = couleur.find(','), v2 = v1 == std::string_view::npos ? v1 : couleur.find(',', v1 + 1);
    if (v2 != std::string_view::npos) {
        const auto octet = [](std::string_view s) { return static_cast<uint32_t>(Nombre(s)) & 0xFFu; };
        // Red goes to the low byte: "255,128,0" gives 255 | 128 << 8 = 33023. Byte 954 is needed
        // because black gives 0, the same as no colour.
        const uint32_t rvb = octet(couleur.substr(0, v1)) | octet(couleur.substr(v1 + 1, v2 - v1 - 1)) << 8 |
                             octet(couleur.substr(v2 + 1)) << 16;
        f.octets[954] = 1;
        Ecrit32(f, 955, static_cast<int32_t>(rvb));
    }
    return true;
}

bool AppliqueLigneOmc(const FicheOmc& f) {
    FicheTexteCaisse* slot = SlotCaisse(f.NumeroCaisse());
    if (!slot) return true;
    const int32_t type = f.TypeLigne();
    // Another type changes no text, which is not a failure: the answer is true and the lock is not
    // asked for.
    if (type != 0 && type != 2 && type != 3 && type != 4) return true;
    const std::string_view texte = f.TexteLigne();
    PriseVerrou verrou(VerrouilleAnnexes, DeverrouilleAnnexes);
    if (!verrou.Tenu()) return false;
    switch (type) {
    case 0:
        slot->TitreTicketOmc[0] = slot->PiedTicketOmc[0] = slot->LignesTicketOmc[0] = 0;
        break;
    case 2: CopieCoupee(slot->TitreTicketOmc, texte, 100); break;
    case 4: CopieCoupee(slot->PiedTicketOmc, texte, 100); break;
    default: {
        size_t n = strnlen(slot->LignesTicketOmc, sizeof slot->LignesTicketOmc);
        // Past 780 characters the ticket stops growing until it is cleared.
        if (n < 780) {
            if (n > 0) {
                std::memcpy(slot->LignesTicketOmc + n, "\r\n", 2);
                n += 2;
            }
            // With n = 779 the line break brings it to 781 and the text is given the 19 characters
            // left, so the whole stays within 800.
            CopieCoupee(slot->LignesTicketOmc + n, texte, 800 - n);
        }
    }
    }
    slot->NouveauTicket = 1;
    return true;
}

int32_t CaisseOmcDuFlux(int Indice) {
    TH_RecupVideo* f = Indice >= 0 && Indice < NbMaxFlux ? TableCameras[Indice] : nullptr;
    if (!f) return -1;
    if (f->RoleFlux == 1) return f->CaisseOmc;
    int32_t caisse = -1;
    bool trouve = false;
    PourChaqueFlux([&](int, TH_RecupVideo& p) {
        // trouve makes the first main stream win; caisse could not tell, since a stream already
        // found may itself hold -1.
        if (!trouve && p.RoleFlux == 1 && p.NumeroCamera == f->NumeroCamera) {
            trouve = true;
            caisse = p.CaisseOmc;
        }
    });
    return caisse;
}

void TraiteLigneOmc(const FicheOmc& Fiche, plat::UdpSocket& Emetteur) {
    // The result is not looked at: a line whose texts could not be updated for want of the lock is
    // still recorded and relayed.
    AppliqueLigneOmc(Fiche);
    const int32_t numero = Fiche.NumeroCaisse();
    // Streams with no monitoring link hold 0 or -1: no register of that
    // number exists, so such lines go nowhere.
    if (numero <= 0) return;
    bool ecrit = false;
    PourChaqueFlux([&](int, TH_RecupVideo& f) {
        // ecrit follows the result, so when one linked stream takes no record the next one is
        // tried.
        if (!ecrit && f.CaisseOmc == numero) ecrit = AjouteAnnexe(f, "omc", Fiche.Octets(), false);
    });
    Relaie(Emetteur, AdressesVisualiseurs([&](int i, TH_RecupVideo&) { return CaisseOmcDuFlux(i) == numero; }),
           Fiche.Octets());
}

std::string MessageOmc(std::string_view Corps) {
    char tete[16];
    // The version reply's body has 8 bytes, so its head is STX and "00000008": the 9 bytes that
    // Ajoute counts before a body.
    plat::FormatInto(tete, "%c%08d", DebutMessageOmc, static_cast<int>(Corps.size()));
    return std::string(tete) + std::string(Corps);
}

bool SessionOmc::Ajoute(const char* Octets, size_t N) {
    tenus_.append(Octets, N < Place() ? N : Place());
    while (!tenus_.empty()) {
        if (tenus_[0] != DebutMessageOmc) {
            tenus_.clear();
            incomplets_ = 0;
            return true;
        }
        // An incomplete message waits for one more receive, not for ever.
        const auto incomplet = [&] {
            // A whole message sets the count back to 0, so a message must be complete by the
            // receive after the one that brought its first bytes.
            if (++incomplets_ > 1) {
                tenus_.clear();
                incomplets_ = 0;
            }
            return true;
        };
        const size_t us = tenus_.find(SeparateurOmc, 1);
        if (us == std::string::npos) return incomplet();
        const int32_t l = LitNombre(std::string_view(tenus_).substr(1, us - 1 < 20 ? us - 1 : 20), true);
        // A length no message can have: what is held is not one of ours.
        if (l < 0 || static_cast<size_t>(l) > Capacite - 9) {
            tenus_.clear();
            incomplets_ = 0;
            return true;
        }
        const size_t taille = 9 + static_cast<size_t>(l);
        if (taille > tenus_.size()) return incomplet();
        incomplets_ = 0;
        // Copied out before the erase, because Traite works on views that must not point into the
        // bytes being moved.
        const std::string message = tenus_.substr(0, taille);
        tenus_.erase(0, taille);
        if (!Traite(std::string_view(message).substr(9))) return false;
    }
    return true;
}

bool SessionOmc::Traite(std::string_view Corps) {
    const size_t p1 = Corps.find(SeparateurOmc);
    if (p1 == std::string_view::npos) return true;
    const std::string_view reste = Corps.substr(p1 + 1);
    const size_t p2 = reste.find(SeparateurOmc);
    const char commande = reste.empty() ? 0 : reste[0];
    // Only the first letter of the command counts. 'V' and 'T' carry no fields, so they alone may
    // end the body without a second separator.
    if (p2 == std::string_view::npos && commande != 'V' && commande != 'T') return true;
    const std::string_view champs = p2 == std::string_view::npos ? std::string_view() : reste.substr(p2 + 1);
    switch (commande) {
    case 'L': {
        std::string_view utilisateur, motDePasse;
        const size_t s = champs.find(SeparateurOmc);
        if (s != std::string_view::npos) {
            utilisateur = champs.substr(0, s).substr(0, 30);
            motDePasse = champs.substr(s + 1);
            motDePasse = motDePasse.substr(0, motDePasse.find(SeparateurOmc)).substr(0, 30);
        }
        // Each sign-in replaces the result of the one before, so a refused one ends an accepted
        // one. The reply literals are split because a digit right after \x1F would be read as part
        // of the escape.
        identifiee_ = liens_.Identifie && liens_.Identifie(utilisateur, motDePasse);
        return liens_.Envoie(MessageOmc(identifiee_ ? "\x1FRL\x1F" "1\x1FIdentification OK"
                                                    : "\x1FRL\x1F" "0\x1FIdentification Incorrecte"));
    }
    case 'O': {
        // Ticket lines only from a signed-in monitoring system or one the
        // records name: nobody writes tickets past a refused sign-in.
        if (!identifiee_ && !confiance_) {
            if (!refusSignale_ && liens_.Refus) liens_.Refus();
            refusSignale_ = true;
            return true;
        }
        // Left uninitialised because ConstruitFicheOmc clears it first. A ticket line gets no
        // reply, whether it is taken or dropped.
        FicheOmc f;
        if (ConstruitFicheOmc(champs, f) && liens_.Ligne) liens_.Ligne(f);
        return true;
    }
    // Envoie and Horodatage are called without a test, so both links must be set; the other three
    // may be empty.
    case 'T': return liens_.Envoie(MessageOmc("\x1FRT\x1F" "1\x1F\x1F" + liens_.Horodatage()));
    case 'V': return liens_.Envoie(MessageOmc("\x1FRV\x1F" "1\x1F\x1F" "1"));
    default: return true;
    }
}
