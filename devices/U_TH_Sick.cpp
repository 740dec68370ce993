/*
 * Polls one laser sensor over TCP and turns its output states into input events of its device
 * record. Execute finds the record, connects and hands the connection to Dialogue, which sends
 * requests and passes each usable reply through LitSortiesSick to TraiteSorties. TraiteSorties
 * compares the values with the shared input states under the general lock, then raises the alarm
 * and the camera triggers once the lock is released. The error flag is set by Execute after a
 * failed cycle and cleared by Dialogue on the next bytes received, so an outage is journalled
 * once.
 */
#include "U_TH_Sick.h"

#include "U_EtatEnregistreur.h"
#include "U_EvenementsIO.h"
#include "U_Journal.h"
#include "U_Verrous.h"
#include "platform/Clock.h"
#include "platform/Text.h"

#include <cstring>
#include <string_view>

namespace {

// The pause before each request: the sensor is asked again as soon as it
// has answered, at this pace.
constexpr int64_t PauseRequeteSickMs = 20;
constexpr int64_t AttenteReponseSickMs = 5000;
constexpr int NbEssais = 3;

void JournalSick(const char* Detail) {
    EcritHistorique("Periphériques"_cp, 'E', "", 0, "", Detail);
}

// The limit of nine digits keeps the sum within 32 bits, 999999999 being the largest value. A lone
// sign or an empty token is refused, and v may hold a partial number when the result is false.
bool EntierDecimal(std::string_view t, int32_t& v) {
    size_t i = 0;
    bool negatif = false;
    if (!t.empty() && (t[0] == '-' || t[0] == '+')) negatif = t[0] == '-', i = 1;
    if (i >= t.size() || t.size() - i > 9) return false;
    v = 0;
    for (; i < t.size(); ++i) {
        if (t[i] < '0' || t[i] > '9') return false;
        v = v * 10 + (t[i] - '0');
    }
    if (negatif) v = -v;
    return true;
}

} // namespace

std::vector<SortieSick> LitSortiesSick(const char* Reponse, size_t Taille, int32_t NbSorties) {
    std::vector<SortieSick> sorties;
    const std::string_view texte(Reponse, Taille);
    const size_t debut = texte.find(PrefixeReponseSick);
    if (debut == std::string_view::npos) return sorties;
    // The tokens that a blank ends, in order; what follows the last blank
    // ends no token.
    std::vector<std::string_view> jetons;
    size_t p = debut + std::strlen(PrefixeReponseSick);
    for (size_t blanc; (blanc = texte.find(' ', p)) != std::string_view::npos; p = blanc + 1) {
        jetons.push_back(texte.substr(p, blanc - p));
        // Pairs 0 to NbSorties make 2 * NbSorties + 2 tokens, so 3 outputs need 8 and the rest of
        // the reply is left unread.
        if (jetons.size() >= 2 * static_cast<size_t>(std::max<int32_t>(NbSorties, 0)) + 2) break;
    }
    // Output j has its A at token 2j and its B at 2j + 1. With 2 outputs, "0 0 1 0 0 0 " gives
    // {1,1} and {2,0}; without the last blank there are 5 tokens and output 2 is left out.
    for (int32_t j = 1; j <= NbSorties && 2 * static_cast<size_t>(j) + 1 < jetons.size(); ++j) {
        int32_t a = 0;
        if (EntierDecimal(jetons[2 * j], a)) sorties.push_back({j, a});
    }
    return sorties;
}

TH_Sick::TH_Sick(bool CreeSuspendu, int32_t IdPeripherique_, int32_t Port_, const char* Adresse_)
    : plat::Thread(CreeSuspendu), IdPeripherique(IdPeripherique_), Port(Port_) {
    plat::FormatInto(Adresse, "%.20s", Adresse_ ? Adresse_ : "");
}

TH_Sick::~TH_Sick() {
    // The thread works on members of this object, so it must be asked to stop and waited for
    // before they are destroyed.
    Terminate();
    WaitFor(5000);
}

void TH_Sick::TraiteSorties(const std::vector<SortieSick>& Sorties) {
    for (const SortieSick& s : Sorties) {
        // Outputs count from 1 but the record's points from 0. The flag means "active": it is 1
        // when the value equals the level configured as active, which may be 0.
        const int32_t niveau = place_.Fiche->PointsES(s.Numero - 1).NiveauActif();
        const uint8_t drapeau = s.Valeur == niveau ? 1 : 0;
        const int32_t index = place_.IndexEntree(s.Numero);
        // Without a byte of the input states there is nothing to compare with.
        if (index < 0 || index >= NbMaxEtatsIO) continue;
        bool change = false;
        {
            PriseVerrou verrou(VerrouilleGeneral, DeverrouilleGeneral);
            // When the lock is not obtained the stored state stays as it was, so the next reply
            // shows the same change again.
            if (!verrou.Tenu()) continue;
            if (EtatsEntrees[index] != drapeau) {
                EtatsEntrees[index] = drapeau;
                change = true;
                // The queue entry carries the level, not the active flag: with active level 0 and
                // value 0 the flag is 1 but 0 is queued. A full queue takes no entry, while the
                // alarm and cameras below still get the change.
                if (FileEvenementsIO.Nombre >= 0 && FileEvenementsIO.Nombre < NbMaxEvenementsIO)
                    FileEvenementsIO.Evenements[FileEvenementsIO.Nombre++] = {
                        place_.Fiche->IdPeripherique(), s.Numero, niveau != 0 ? drapeau : 1 - drapeau};
            }
        }
        if (!change) continue;
        EnvoieAlarmeIO(plat::Format("IOSICK;%d;%d;%d;", place_.Fiche->IdPeripherique(), s.Numero, drapeau));
        DeclencheCameras(s.Numero, drapeau, Adresse);
    }
}

void TH_Sick::Dialogue(plat::TcpConnection& Connexion) {
    const int32_t nb = std::min<int32_t>(place_.Fiche->NbEntrees(), NbMaxPointsPeripherique);
    // Misses add up over the whole connection; a good reply does not reset them.
    for (int manques = 0; manques < NbEssais && Connexion.Connected();) {
        if (AttendOuArret(*this, PauseRequeteSickMs)) return;
        if (!Connexion.WriteAll(RequeteSick, sizeof RequeteSick - 1, DelaiConnexionIO)) return;
        const int pret = Connexion.WaitData(static_cast<int>(AttenteReelleIO(AttenteReponseSickMs)));
        if (pret < 0) return;
        if (pret == 0) {
            RattrapeHorlogeIO(AttenteReponseSickMs);
            ++manques;
            continue;
        }
        const int lus = Connexion.Read(reponse_, TailleReponseSick);
        // A sensor that closed has nothing more to say on this connection.
        if (lus == 0) return;
        if (lus < 0) {
            ++manques;
            continue;
        }
        // The buffer is one byte longer than the largest read, which leaves room for this
        // terminator.
        reponse_[lus] = 0;
        if (erreurSignalee_) {
            erreurSignalee_ = false;
            JournalSick("Capteur Sick OK");
        }
        if (std::string_view(reponse_, static_cast<size_t>(lus)).find(PrefixeReponseSick) == std::string_view::npos) {
            ++manques;
            continue;
        }
        TraiteSorties(LitSortiesSick(reponse_, static_cast<size_t>(lus), nb));
    }
}

void TH_Sick::Execute() {
    place_ = TrouvePeripherique([&](const FichePeripherique& f) { return f.IdPeripherique() == IdPeripherique; });
    if (!place_.Trouvee) return;
    // The link ends with the recorder, within a second while it waits.
    while (!AttendOuArret(*this, 1000)) {
        int echecs = 0;
        // Only a refused connection counts as a failure here. A dialogue that ends leads to a new
        // connection after the pause, with the count unchanged.
        while (echecs < NbEssais) {
            if (AttendOuArret(*this, 1000)) return;
            plat::TcpConnection c;
            if (!c.Connect(Adresse, Port, DelaiConnexionIO)) {
                ++echecs;
                continue;
            }
            Dialogue(c);
        }
        if (!erreurSignalee_) {
            erreurSignalee_ = true;
            JournalSick("Erreur Capteur Sick");
        }
    }
}
