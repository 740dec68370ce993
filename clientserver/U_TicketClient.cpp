// "OCX_TICKET;": the ticket texts of a camera's register, pushed to the
// viewer control each time the register's ticket changes.
#include "U_EtatEnregistreur.h"
#include "U_Fiches.h"
#include "U_InfosClients.h"
#include "U_Requetes.h"
#include "U_TH_RecupVideo.h"
#include "U_TexteCaisse.h"
#include "U_Verrous.h"
#include "platform/Text.h"

#include <algorithm>
#include <memory>
#include <string>

namespace {

// How long the push waits between two looks at the register's slot: the
// feeds raise no event of their own, so this bounds the latency of a change.
constexpr int64_t AttenteTicketMs = 50;

int32_t FluxAffichageOrdinal(int32_t ordinal) {
    int32_t compte = 0;
    for (int32_t i = 0; i < NbCameras.load() && i < NbMaxFlux; ++i)
        if (TableCameras[i] && FluxAffichage(*TableCameras[i]) && ++compte == ordinal) return i;
    return -1;
}

// The camera's id as its record gives it; -1 when no record has it, and
// false when the file cannot be read.
bool IdCameraFiche(int32_t numero, int32_t& id) {
    LecteurFiches l(CheminDonnees(FicheCamera::NomFichier), FicheCamera::Taille);
    if (!l.Ouvert()) return false;
    auto f = std::make_unique<FicheCamera>();
    id = -1;
    while (l.Suivante(f->octets))
        if (f->NumeroCamera() == numero) {
            id = f->NumeroCamera();
            break;
        }
    return true;
}

// The register that lists the camera: the last record that does wins.
void RegistreCamera(int32_t id, int32_t& numero, int32_t& type) {
    numero = type = -1;
    LecteurFiches l(CheminDonnees(FicheCaisse::NomFichier), FicheCaisse::Taille);
    auto f = std::make_unique<FicheCaisse>();
    while (l.Suivante(f->octets))
        for (int32_t k = 0; k < CompteBorne(f->NbCamerasCaisse(), 10); ++k)
            if (f->CamerasCaisse(k) == id) {
                numero = f->NumeroCaisse();
                type = f->TypeCaisse();
                break;
            }
}

// The slot's text when its ticket changed since the last look (the flag is
// taken), "" otherwise or for a register of another kind.
bool TicketNouveau(int32_t numero, int32_t type, std::string& texte) {
    PriseVerrou verrou(VerrouilleAnnexes, DeverrouilleAnnexes);
    FicheTexteCaisse* slot = SlotCaisse(numero);
    if (!verrou.Tenu() || !slot || !slot->NouveauTicket) return false;
    slot->NouveauTicket = 0;
    char t[2001] = {};
    if (type == 0 || type == 2)
        plat::FormatInto(t, "%.100s\r\n\r\n%.100s\r\n\r\n%.100s\r\n\r\n%.1000s", slot->TitreTicket,
                         slot->UtilisateurTicket, slot->LibelleTicket, slot->LignesTicket);
    else if (type == 1)
        plat::FormatInto(t, "%.100s\r\n\r\n%.800s\r\n\r\n%.100s", slot->TitreTicketOmc, slot->LignesTicketOmc,
                         slot->PiedTicketOmc);
    texte = t;
    return true;
}

} // namespace

bool TraiteTicket(SessionClient& Session, ConnexionClient& Connexion, const char* Requete, const char*) {
    LecteurChamps l(Requete, "OCX_TICKET;");
    int32_t ordinal = 0, id = -1, numero = -1, type = -1;
    if (!l.Nombre(ordinal, 30)) return false;
    const int32_t i = FluxAffichageOrdinal(ordinal);
    if (i < 0) return false;
    const TH_RecupVideo& f = *TableCameras[i];
    if (f.NbCaissesCamera < 1 && f.CaisseOmc == -1) return false;
    if (!IdCameraFiche(f.NumeroCamera, id)) return false;
    RegistreCamera(id, numero, type);
    if (numero < 1 || numero > NbTextesCaisse) return false;
    std::string texte;
    while (Session.Patiente(AttenteTicketMs)) {
        if (!TicketNouveau(numero, type, texte)) continue;
        std::replace(texte.begin(), texte.end(), '\x04', ' ');
        std::replace(texte.begin(), texte.end(), '\t', ' ');
        // An empty text transfers nothing: the push ends as on a failed send.
        if (texte.empty() || !Connexion.Envoie(texte.data(), texte.size())) break;
    }
    return true;
}
