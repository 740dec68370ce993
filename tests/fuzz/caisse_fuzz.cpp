// A till connection's bytes against the frame cutter, in spans whose sizes
// the first byte chooses, and every frame against the ticket texts. Frames
// never hold their end byte or a zero byte, the held bytes stay inside the
// buffer, and every text stays inside its slot.
#include "U_TexteCaisse.h"
#include "U_TramesCaisse.h"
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
    if (n == 0) return 0;
    const size_t pas = 1 + d[0] % 64;
    std::unique_ptr<char[]> bloc(new char[n]);
    std::memcpy(bloc.get(), d, n);
    DecoupeurTramesCaisse decoupeur;
    for (size_t p = 1; p < n; p += pas) {
        const size_t k = n - p < pas ? n - p : pas;
        decoupeur.Ajoute(bloc.get() + p, k, [](std::string_view t) {
            Verifie(t.find(FinTrameCaisse) == std::string_view::npos);
            Verifie(t.find('\0') == std::string_view::npos);
            Verifie(EcritTexteTrame(t));
        });
        Verifie(decoupeur.Tenus() <= DecoupeurTramesCaisse::Capacite);
    }
    for (const FicheTexteCaisse& s : TexteCaisse) {
        Verifie(strnlen(s.TitreTicket, sizeof s.TitreTicket) < sizeof s.TitreTicket);
        Verifie(strnlen(s.UtilisateurTicket, sizeof s.UtilisateurTicket) < sizeof s.UtilisateurTicket);
        Verifie(strnlen(s.LibelleTicket, sizeof s.LibelleTicket) < sizeof s.LibelleTicket);
        Verifie(strnlen(s.LignesTicket, sizeof s.LignesTicket) < sizeof s.LignesTicket);
    }
    return 0;
}
