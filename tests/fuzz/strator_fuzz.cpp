// A Strator connection's bytes against the event cutter, in spans whose
// sizes the first byte chooses, and every event against the ticket of a
// register with the lines dropped as the second byte says, which folds its
// texts with ReplieUtf8. Events run from their declaration to their end tag,
// held bytes stay inside the buffer, every text stays inside its slot.
#include "U_EvenementsStrator.h"
#include "U_TexteCaisse.h"
#include "U_Verrous.h"
#include "Verifie.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

namespace {

using fuzz::Verifie;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* d, size_t n) {
    static const bool verrous = (CreeVerrous(), true);
    (void)verrous;
    if (n < 2) return 0;
    const size_t pas = 1 + d[0] % 128;
    const LignesIgnorees ignorees{d[1] & 0x0F, d[1] >> 4};
    std::unique_ptr<char[]> bloc(new char[n]);
    std::memcpy(bloc.get(), d, n);
    DecoupeurStrator decoupeur;
    for (size_t p = 2; p < n; p += pas) {
        const size_t k = n - p < pas ? n - p : pas;
        decoupeur.Ajoute(bloc.get() + p, k, [&](std::string_view e) {
            Verifie(e.substr(0, 5) == "<?xml");
            Verifie(e.size() >= 16 && e.substr(e.size() - 11) == "</PosEvent>");
            const std::string charge = EcritTicketStrator(e, 1 + d[1] % 16, ignorees);
            Verifie(!charge.empty() && charge.size() <= 100 * 3 + 1000 + 4);
            Verifie(ReplieUtf8(e, 1000).size() <= 1000);
        });
        Verifie(decoupeur.Tenus() <= DecoupeurStrator::Capacite);
    }
    for (const FicheTexteCaisse& s : TexteCaisse) {
        Verifie(strnlen(s.UtilisateurTicket, sizeof s.UtilisateurTicket) < sizeof s.UtilisateurTicket);
        Verifie(strnlen(s.LibelleTicket, sizeof s.LibelleTicket) < sizeof s.LibelleTicket);
        Verifie(strnlen(s.LignesTicket, sizeof s.LignesTicket) < sizeof s.LignesTicket);
    }
    return 0;
}
