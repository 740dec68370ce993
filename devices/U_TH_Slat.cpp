/*
 * Polls the power supplies one after the other over a single UDP socket and reports each state
 * that changes. For each unit Execute saves the old states, lets Sonde send the request and wait
 * for a matching reply, has LitReponseAlimentation write the new states, and gives both sets to
 * BilanSondage. The resulting changes go to SignaleEvenementSlat, which journals, broadcasts and
 * sends them to the alarm dispatcher. The reply buffer and the charge are shared by all units, so
 * a reply must be used before the next unit is polled.
 */
#include "U_TH_Slat.h"

#include "U_CommunIO.h"
#include "U_Confiance.h"
#include "U_Dossiers.h"
#include "U_Fiches.h"
#include "U_Logs.h"
#include "U_TramesSnmp.h"
#include "platform/Clock.h"
#include "platform/Text.h"

#include <cstring>
#include <memory>

namespace {

// Where a unit puts its battery charge (0..255) and its fault bits.
constexpr size_t OctetCharge = 178;
constexpr size_t OctetDefauts1 = 156;
constexpr size_t OctetDefauts2 = 157;

struct BitDefaut {
    size_t Octet;
    uint8_t Masque;
};
// States 4 to 10 in order.
constexpr BitDefaut BitsDefauts[7] = {{OctetDefauts1, 0x08}, {OctetDefauts1, 0x04}, {OctetDefauts1, 0x02},
                                      {OctetDefauts2, 0x80}, {OctetDefauts2, 0x10}, {OctetDefauts2, 0x20},
                                      {OctetDefauts2, 0x04}};

// State n has its text at index n - 1, so the order here must follow the state numbers.
constexpr const char* TextesEtats[NbEtatsAlimentation] = {
    "Périphérique injoignable"_cp,
    "Charge Batterie Sous Seuil Bas (%d %%)",
    "Charge Batterie Sous Seuil Haut (%d %%)",
    "Charge Interrompue car T°>55°"_cp,
    "Pack énergie usé"_cp,
    "Pack énergie présente signe usure"_cp,
    "Système de charge défectueux"_cp,
    "Fusible N°1 en défaut"_cp,
    "Fusible N°2 en défaut"_cp,
    "Sonde T° défectueuse"_cp,
};

} // namespace

const char* TexteEtatAlimentation(int32_t Etat) {
    return Etat >= 1 && Etat <= NbEtatsAlimentation ? TextesEtats[Etat - 1] : nullptr;
}

// State 2 going on at 25 percent gives "DEBUT Charge Batterie Sous Seuil Bas (25 %)". Texts
// without "%d" ignore the charge, and an unknown state gives an empty string, which the caller
// takes as nothing to report.
std::string EvenementAlimentation(int32_t Etat, bool Actif, int32_t Charge) {
    const char* modele = TexteEtatAlimentation(Etat);
    if (!modele) return {};
    char texte[120];
    plat::FormatInto(texte, modele, Charge);
    return plat::Format(Actif ? "DEBUT %.50s" : "FIN %.50s", texte);
}

// Reads up to the charge byte without a check, so the size must have passed ReponseRetenue first.
// State 1 is left alone here, since BilanSondage sets it.
int32_t LitReponseAlimentation(const uint8_t* Octets, Alimentation& Unite) {
    // Integer division rounds down: a byte of 128 gives 12800 / 255 = 50 percent. With a threshold
    // of 50 the state stays off, because the charge must be strictly below it; under both
    // thresholds, both states are on.
    const int32_t charge = Octets[OctetCharge] * 100 / 255;
    Unite.Etats[1] = Unite.SeuilBas > charge ? 1 : 0;
    Unite.Etats[2] = Unite.SeuilHaut > charge ? 1 : 0;
    for (int i = 0; i < 7; ++i) Unite.Etats[3 + i] = (Octets[BitsDefauts[i].Octet] & BitsDefauts[i].Masque) ? 1 : 0;
    return charge;
}

// Avant must be copied before the reply is decoded, or no change of states 2 to 10 would show. A
// unit starts with its states at 0, so a fault present at the first answer is reported, while
// being reachable from the start is not.
std::vector<ChangementAlimentation> BilanSondage(const uint8_t (&Avant)[NbEtatsAlimentation], Alimentation& Unite,
                                                 bool Repondu) {
    std::vector<ChangementAlimentation> changements;
    Unite.Etats[0] = Repondu ? 0 : 1;
    if (Unite.Etats[0] != Avant[0]) changements.push_back({1, Unite.Etats[0]});
    if (!Repondu) {
        // Only the unreachable state moves while the unit is silent.
        for (int i = 1; i < NbEtatsAlimentation; ++i) Unite.Etats[i] = Avant[i];
        return changements;
    }
    for (int i = 1; i < NbEtatsAlimentation; ++i)
        if (Unite.Etats[i] != Avant[i]) changements.push_back({i + 1, Unite.Etats[i]});
    return changements;
}

bool ReponseRetenue(const uint8_t* Octets, size_t Taille, const std::string& Source, int PortSource,
                    const char* AdresseUnite, int PortUnite, const std::string& Communaute) {
    // Addresses are compared as numbers, so two spellings of the same IPv4 address match. Text
    // that is not an IPv4 address refuses the datagram.
    uint32_t source = 0, unite = 0;
    if (!plat::TextToIpv4(Source, source) || !plat::TextToIpv4(AdresseUnite, unite)) return false;
    if (source != unite || PortSource != PortUnite) return false;
    // The lower bound covers the highest byte that LitReponseAlimentation reads. The receive
    // buffer holds one byte more than the upper bound, so a datagram that fills it is refused
    // instead of being taken for a complete one.
    if (Taille < TailleMinReponseSnmp || Taille > TailleMaxReponseSnmp) return false;
    return ReponseSnmpConforme(Octets, Taille, Communaute);
}

std::vector<Alimentation> LitAlimentations() {
    std::vector<Alimentation> unites;
    LecteurFiches lecteur(CheminDonnees(FichePeripherique::NomFichier), FichePeripherique::Taille);
    auto f = std::make_unique<FichePeripherique>();
    // The count is tested before the read, so reading stops once the list is full. Records of
    // other types do not use up places.
    while (unites.size() < NbMaxAlimentations && lecteur.Suivante(f->octets)) {
        if (f->TypePeripherique() != TypeAlimentationSlat) continue;
        Alimentation& u = unites.emplace_back();
        u.IdPeripherique = f->IdPeripherique();
        plat::CopyText(u.Nom, f->NomPeripherique());
        plat::CopyText(u.Adresse, f->AdressePeripherique());
        u.SeuilBas = f->Seuil1();
        u.SeuilHaut = f->Seuil2();
    }
    return unites;
}

TH_Slat::TH_Slat(bool CreeSuspendu) : plat::Thread(CreeSuspendu) {}

TH_Slat::~TH_Slat() {
    // Sonde looks at the stop request between waits, and one poll waits about 2 s at most, which
    // fits within this delay.
    Terminate();
    WaitFor(5000);
}

// An address that is not IPv4 returns false at once, and Execute then counts the unit as
// unreachable.
bool TH_Slat::Sonde(const Alimentation& Unite) {
    tailleReponse_ = 0;
    uint32_t adresse = 0;
    if (!plat::TextToIpv4(Unite.Adresse, adresse)) return false;
    // A reply to an earlier unit that came too late must not count for this one.
    while (socket_.ReceiveNow(reponse_, sizeof reponse_) > 0) {
    }
    uint8_t requete[TailleMaxRequeteSnmp];
    const size_t lg = ConstruitGetBulk(requete, communaute_);
    const bool envoye = socket_.SendTo(Unite.Adresse, PortUnite, requete, lg);
    std::memset(requete, 0, sizeof requete);
    // The wait ends when the second after next begins: between 1 and 2 s.
    const int64_t limite = (plat::GetClock().EpochSeconds() + 2) * 1000;
    // A poll begun at second 10.3 has its limit at 12000 ms, so 1700 ms remain. The remainder is
    // worked out again on each turn, so datagrams that are refused do not prolong the wait.
    for (;;) {
        const int64_t maintenant =
            plat::GetClock().EpochSeconds() * 1000 + plat::GetClock().Now().millisecond;
        const int64_t reste = limite - maintenant;
        if (reste <= 0 || Terminated()) return false;
        std::string de;
        int port = 0;
        const int n = envoye ? socket_.ReceiveFrom(reponse_, sizeof reponse_,
                                                   static_cast<int>(AttenteReelleIO(reste)), &de, &port)
                             : 0;
        if (n < 0) plat::Sleep(reste); // a socket in error waits out the rest
        else if (n == 0) RattrapeHorlogeIO(reste);
        if (n <= 0) continue;
        const size_t taille = static_cast<size_t>(n);
        if (!ReponseRetenue(reponse_, taille, de, port, Unite.Adresse, PortUnite, communaute_)) continue;
        tailleReponse_ = taille;
        return true;
    }
}

// The text uses the charge of the latest reply, which Execute stores before it calls this method.
void TH_Slat::SignaleEvenementSlat(const Alimentation& Unite, int32_t Etat, uint8_t Actif) {
    const std::string evenement = EvenementAlimentation(Etat, Actif != 0, charge_);
    if (evenement.empty()) return;
    JournalPeripherique(evenement.c_str(), Unite.Nom, "");
    DiffuseDispatchAl(Unite.IdPeripherique, Etat, Actif);
    EnvoieAlarmeIO(plat::Format("IOAXIS;%d;%d;%d;", Unite.IdPeripherique, Etat, Actif));
}

void TH_Slat::EcritLogSlat(const Alimentation& Unite, const char* Texte) {
    // The unit's name from the record becomes a safe file name.
    const std::string nom = NomFichierSur(std::string_view(Unite.Nom, ::strnlen(Unite.Nom, 20)));
    // Units whose names lead to the same file name write to the same log.
    const std::string chemin = std::string(DossierProgramme) + nom + ".txt";
    const std::string temporaire = std::string(DossierProgramme) + nom + ".tmp";
    const plat::LocalTime t = plat::GetClock().Now();
    const std::string ligne = plat::Format("%02d/%02d/%04d %02d:%02d:%02d;%s\r\n", t.day, t.month, t.year, t.hour,
                                           t.minute, t.second, Texte);
    AjouteLogTournant(chemin.c_str(), temporaire.c_str(), ligne);
}

void TH_Slat::Execute() {
    if (AttenteDemarrage > 0 && WaitTerminated(AttenteDemarrage)) return;
    // The units are read once; a later change to the device file is not seen by this thread.
    std::vector<Alimentation> unites = LitAlimentations();
    if (unites.empty()) return;
    communaute_ = LitCleSecurite("CommunauteSnmp=", "kobalt");
    // Without its local port the thread ends and no unit is polled.
    if (!socket_.Bind(PortLocal)) return;
    while (!WaitTerminated(1000)) {
        const int64_t maintenant = plat::GetClock().EpochSeconds();
        for (Alimentation& u : unites) {
            if (Terminated()) break;
            // The last log time starts at 0, so the first poll of a unit is due for a log line.
            // The hour then runs from this point, whether or not the unit answers.
            if (maintenant - u.DernierLogCharge > 3600) {
                u.LogCharge = 1;
                u.DernierLogCharge = plat::GetClock().EpochSeconds();
            } else {
                u.LogCharge = 0;
            }
            uint8_t avant[NbEtatsAlimentation];
            // Decoding overwrites the states in place, so the comparison below needs this copy
            // taken before the poll.
            std::memcpy(avant, u.Etats, sizeof avant);
            const bool repondu = Sonde(u);
            // A poll cut short by the stop says nothing of the unit.
            if (!repondu && Terminated()) break;
            if (repondu) {
                charge_ = LitReponseAlimentation(reponse_, u);
                if (u.LogCharge) EcritLogSlat(u, std::to_string(charge_).c_str());
            }
            // An unanswered poll also goes through here: it can raise state 1, and the other
            // states keep their values.
            for (const ChangementAlimentation& c : BilanSondage(avant, u, repondu))
                SignaleEvenementSlat(u, c.Etat, c.Actif);
        }
    }
}
