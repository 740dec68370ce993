/*
 * Measures one temperature per poll from a thermal camera and reports whether it exceeds the
 * threshold of this input. Execute reads the login once, then calls Sonde about once a second.
 * Sonde opens a new connection, sends the four frames in order, each after the reply to the one
 * before, and decodes the last reply. TraiteMesure compares the result with the threshold and
 * decides whether EmetEtatFlir sends the state now. The reply buffer is reused for each frame, so
 * after the loop it holds the answer to the fourth.
 */
#include "U_Th_Temp_Flir.h"

#include "U_CommunIO.h"
#include "U_Confiance.h"
#include "U_Dossiers.h"
#include "U_EtatEnregistreur.h"
#include "U_Logs.h"
#include "platform/Clock.h"
#include "platform/Mutex.h"
#include "platform/Socket.h"
#include "platform/Text.h"


namespace {

// The camera's stream gives up on a reply after this long; each wait for
// data is at most one step of it.
constexpr int64_t DelaiReponseFlirMs = 20000;
// Waiting in steps lets the thread notice a stop request before the full reply delay has passed.
constexpr int64_t PasAttenteFlirMs = 5000;
constexpr int64_t RepetitionEtatS = 5;

// The length has a single byte at the end of the 8-byte header, so a payload must stay under 256
// bytes. The longest here is the login: 1 + 1 + 20 + 1 + 20 = 43.
std::string EnTeteFlir(size_t Longueur) {
    std::string t(8, '\0');
    t[0] = static_cast<char>(0xFE);
    t[7] = static_cast<char>(Longueur);
    return t;
}

plat::Mutex MutexLogFlir;

} // namespace

std::string TrameFlir(int32_t Numero, const std::string& Utilisateur, const std::string& MotDePasse) {
    std::string charge;
    switch (Numero) {
    case 1: charge = "\xC0"; break;
    case 2: charge = "\xF0"; break;
    case 3: {
        // Cutting both to 20 characters keeps each length within the one byte that precedes its
        // text.
        const std::string u = Utilisateur.substr(0, 20), m = MotDePasse.substr(0, 20);
        charge = "\xD0";
        charge += static_cast<char>(u.size());
        charge += u;
        charge += static_cast<char>(m.size());
        charge += m;
        break;
    }
    // The count 38 covers the leading byte and the 37 characters of the name; the closing zero is
    // added apart, for a payload of 39 bytes.
    case 4: charge = std::string("\x01image.sysimg.measureFuncs.mbox.1.maxT", 38) + '\0'; break;
    default: return {};
    }
    return EnTeteFlir(charge.size()) + charge;
}

int32_t TemperatureFlir(uint16_t Brute) {
    // A raw 29315 gives 315 * 615 / 1000 = 193, plus 38 = 231, that is 23.1 degrees. The largest
    // raw value keeps the product near 22.5 million, well within 32 bits.
    return (static_cast<int32_t>(Brute) - 29000) * 615 / 1000 + 38;
}

bool LitReponseFlir(const uint8_t* Octets, size_t Taille, int32_t& Temperature) {
    if (Taille != 18) return false;
    // The high byte comes first: 114 and 131 give 114 * 256 + 131 = 29315. Temperature is left
    // untouched when the size is wrong.
    Temperature = TemperatureFlir(static_cast<uint16_t>(Octets[11] * 256 + Octets[12]));
    return true;
}

void EcritLogFlir(const char* Texte) {
    const std::string chemin = std::string(DossierProgramme) + "FLIR.log";
    const std::string temporaire = std::string(DossierProgramme) + "FLIR.tmp";
    // Every thermal thread writes the same file: one line and its trimming at a time.
    plat::MutexLock g(MutexLogFlir);
    EcritLogTournant(chemin.c_str(), temporaire.c_str(), Texte);
}

Th_Temp_Flir::Th_Temp_Flir(bool CreeSuspendu, int32_t Seuil2_, int32_t Seuil1_, int32_t IdPeripherique_,
                           int32_t Entree_, int32_t Port_, const char* Hote_)
    : plat::Thread(CreeSuspendu), Seuil2(Seuil2_), Seuil1(Seuil1_), IdPeripherique(IdPeripherique_), Entree(Entree_),
      Port(Port_) {
    plat::FormatInto(Hote, "%.20s", Hote_ ? Hote_ : "");
    // Thresholds come in whole degrees and measurements in tenths: 60 becomes 600, so 600 raises
    // no alarm and 601 does. The constructor takes Seuil2 before Seuil1, which is easy to swap in
    // a call.
    SeuilAlarme = (Entree == 1 ? Seuil1 : Seuil2) * 10;
    EcritLogFlir(plat::Format("DEBUT FLIR %d : %.20s:%d", Entree, Hote, Port).c_str());
}

Th_Temp_Flir::~Th_Temp_Flir() {
    Terminate();
    WaitFor(5000);
    EcritLogFlir(plat::Format("FIN FLIR %d : %.20s:%d", Entree, Hote, Port).c_str());
}

void Th_Temp_Flir::EmetEtatFlir(int32_t Etat) {
    const std::string alarme = plat::Format("IOAXIS;%d;%d;%d;", IdPeripherique, Entree, Etat);
    EnvoieAlarmeIO(alarme);
    EcritLogFlir(alarme.c_str());
    const std::string notice = plat::Format("NETIO;%d;%d;%d;", IdPeripherique, Entree, Etat);
    char adresse[21];
    plat::CopyText(adresse, AdresseAlarmes);
    plat::SendUdpText(adresse, PortNotification, notice);
    EcritLogFlir(notice.c_str());
}

void Th_Temp_Flir::TraiteMesure(int32_t Temperature) {
    EcritLogFlir(plat::Format("Temperature %d", Temperature).c_str());
    if (Entree != 1 && Entree != 2) return;
    etat_ = Temperature > SeuilAlarme ? 1 : 0;
    if (etat_) EcritLogFlir(Entree == 1 ? "Alarme T1" : "Alarme T2");
    const int64_t maintenant = plat::GetClock().EpochSeconds();
    // The last state starts at -1, so the first measurement is sent at once. An unchanged state
    // sent at second 100 is held back at 105 and sent again from 106, as the comparison is strict.
    if (etat_ != dernierEtatEmis_ || maintenant - dernierEnvoi_ > RepetitionEtatS) {
        dernierEnvoi_ = maintenant;
        EmetEtatFlir(etat_);
    }
    dernierEtatEmis_ = etat_;
}

Th_Temp_Flir::Attente Th_Temp_Flir::AttendReponse(plat::TcpConnection& Connexion) {
    lus_ = 0;
    // The deadline is fixed before the loop, so the steps together cannot exceed the reply delay:
    // 20 s is at most four full waits of 5 s.
    const int64_t fin = plat::NowMs() + DelaiReponseFlirMs;
    for (int64_t reste = DelaiReponseFlirMs; reste > 0; reste = fin - plat::NowMs()) {
        if (Terminated() || ArretDemande.load()) return Attente::Finie;
        const int64_t pas = std::min(reste, PasAttenteFlirMs);
        const int pret = Connexion.WaitData(static_cast<int>(AttenteReelleIO(pas)));
        if (pret < 0) return Attente::Finie;
        if (pret == 0) {
            RattrapeHorlogeIO(pas);
            continue;
        }
        // A camera that closed (or failed) has nothing more to say this poll.
        lus_ = Connexion.Read(reponse_, sizeof reponse_ - 1);
        return lus_ > 0 ? Attente::Recue : Attente::Finie;
    }
    return Attente::Finie;
}

void Th_Temp_Flir::Sonde() {
    plat::TcpConnection c;
    if (!c.Connect(Hote, Port, DelaiConnexionIO)) {
        AttendOuArret(*this, 500);
        return;
    }
    // A frame left without a reply ends the poll with no measurement and no report; the next poll
    // starts again from the first frame.
    for (int32_t n = 1; n <= 4; ++n) {
        const std::string trame = TrameFlir(n, utilisateur_, motDePasse_);
        if (!c.WriteAll(trame, DelaiConnexionIO)) {
            AttendOuArret(*this, 500);
            return;
        }
        // The replies to the handshake are not examined.
        if (AttendReponse(c) != Attente::Recue) return;
    }
    int32_t temperature = 0;
    if (LitReponseFlir(reponse_, static_cast<size_t>(lus_), temperature)) TraiteMesure(temperature);
}

void Th_Temp_Flir::Execute() {
    if (AttendDelaiOuArret(*this, AttenteDemarrage)) return;
    utilisateur_ = LitCleSecurite("UtilisateurFlir=", "root");
    motDePasse_ = LitCleSecurite("MotDePasseFlir=", "5tyrk");
    // Starts the repetition delay at a real time before the first measurement.
    dernierEnvoi_ = plat::GetClock().EpochSeconds();
    while (!AttendOuArret(*this, 1000)) Sonde();
}
