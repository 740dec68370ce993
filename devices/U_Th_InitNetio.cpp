/*
 * Asks the network I/O modules once for their output states and marks the active ones in the
 * recorder's output list. LitModules first works out where the outputs of each device start in
 * that list. LitEtatsSortiesNetio then queries the modules in file order, SortiesActivesNetio
 * extracts the active output numbers from a reply, and IndexSortie turns them into list positions.
 */
#include "U_Th_InitNetio.h"

#include "U_CommunIO.h"
#include "U_EtatEnregistreur.h"
#include "U_Fiches.h"
#include "platform/Socket.h"

#include <cstring>
#include <memory>
#include <string>

namespace {

// What the pass needs of each record, and where its outputs start in the
// output list.
struct Module {
    int32_t Id = 0;
    int32_t Type = 0;
    std::string Adresse;
    int32_t Port = 0;
    int32_t NbSorties = 0;
    int32_t PremiereSortie = 0;
};

// Records that are not queried are kept too, because their outputs also take places in the list:
// devices with 4, 0 and 2 outputs start at 0, 4 and 4.
std::vector<Module> LitModules() {
    std::vector<Module> modules;
    LecteurFiches lecteur(CheminDonnees(FichePeripherique::NomFichier), FichePeripherique::Taille);
    auto f = std::make_unique<FichePeripherique>();
    int32_t premiere = 0;
    while (lecteur.Suivante(f->octets)) {
        Module m;
        m.Id = f->IdPeripherique();
        m.Type = f->TypePeripherique();
        m.Adresse = std::string(f->AdressePeripherique());
        m.Port = f->PortPeripherique();
        // A negative count is taken as 0, otherwise the devices after it would start too early.
        m.NbSorties = std::max<int32_t>(f->NbSorties(), 0);
        m.PremiereSortie = premiere;
        premiere += m.NbSorties;
        modules.push_back(std::move(m));
    }
    return modules;
}

// Index in the output list of output k of device id: its first entry.
int32_t IndexSortie(const std::vector<Module>& modules, int32_t id, int32_t k) {
    // For a device that starts at 4 with 2 outputs, output 2 is at 5. An output beyond the
    // device's own count gives -1 instead of reaching into the next device.
    for (const Module& m : modules)
        if (m.Id == id && k >= 1 && k <= m.NbSorties) return m.PremiereSortie + k - 1;
    return -1;
}

} // namespace

std::vector<int32_t> SortiesActivesNetio(const char* Reponse) {
    std::vector<int32_t> actives;
    if (!Reponse) return actives;
    const char* ligne = Reponse;
    // Headers would shift every output by their count.
    if (std::strncmp(ligne, "HTTP/", 5) == 0) {
        const char* fin = std::strstr(ligne, "\r\n\r\n");
        if (!fin) return actives;
        ligne = fin + 4;
    }
    // The reply "0", CR LF, "1", CR LF gives output 2 alone. An empty line still counts as an
    // output, which is off.
    for (int32_t k = 1; k < 136; ++k) {
        const char* crlf = std::strstr(ligne, "\r\n");
        if (!crlf) break;
        bool nonNul = false;
        // Looking for a digit other than 0 avoids converting the number, so a long one cannot
        // overflow.
        for (int i = 0; i < 20 && ligne + i < crlf && ligne[i] >= '0' && ligne[i] <= '9'; ++i)
            nonNul = nonNul || ligne[i] != '0';
        if (nonNul) actives.push_back(k);
        ligne = crlf + 2;
    }
    return actives;
}

void LitEtatsSortiesNetio(plat::Thread* Fil) {
    const std::vector<Module> modules = LitModules();
    auto reponse = std::make_unique<char[]>(TailleReponseIO + 1);
    for (const Module& m : modules) {
        // The stop is checked between modules, so an exchange under way runs to its end first.
        // Without a thread the recorder's own stop flag still applies.
        if (ArretDemande || (Fil && Fil->Terminated())) return;
        if (m.Type < TypeModuleNetio || m.Type > 3) continue;
        // A module that refuses the connection is passed over: the modules
        // after it are still asked.
        plat::TcpConnection c;
        if (!OuvreEtEcritIO(c, m.Adresse.c_str(), m.Port, RequeteIOSansAutorisation("/cgi?TS", m.Adresse.c_str())))
            continue;
        if (LitReponseIO(c, reponse.get()) <= 0) continue;
        c.Close();
        for (int32_t k : SortiesActivesNetio(reponse.get())) MarqueSortieActive(IndexSortie(modules, m.Id, k));
    }
}

Th_InitNetio::Th_InitNetio(bool CreeSuspendu) : plat::Thread(CreeSuspendu) {}

Th_InitNetio::~Th_InitNetio() {
    Terminate();
    WaitFor(5000);
}

void Th_InitNetio::Execute() {
    LitEtatsSortiesNetio(this);
}
