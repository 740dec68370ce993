// An OMC connection's bytes against the message handler, in spans whose
// sizes the first byte chooses, signed in or not as the second byte says.
// Replies are whole messages, held bytes stay inside the buffer, and every
// ticket line keeps its register's texts inside their slot.
#include "U_MessagesOmc.h"
#include "U_TexteCaisse.h"
#include "U_Verrous.h"
#include "Verifie.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

namespace {

using fuzz::Verifie;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* d, size_t n) {
    static const bool verrous = (CreeVerrous(), true);
    (void)verrous;
    if (n < 2) return 0;
    const size_t pas = 1 + d[0] % 64;
    const bool accepte = d[1] & 1;
    std::unique_ptr<char[]> bloc(new char[n]);
    std::memcpy(bloc.get(), d, n);
    SessionOmc session({[](std::string_view m) {
                            Verifie(m.size() >= 9 && m[0] == DebutMessageOmc);
                            Verifie(std::stoul(std::string(m.substr(1, 8))) == m.size() - 9);
                            return true;
                        },
                        [accepte](std::string_view u, std::string_view p) {
                            Verifie(u.size() <= 30 && p.size() <= 30);
                            return accepte;
                        },
                        [](const FicheOmc& f) {
                            Verifie(std::memcmp(f.octets, ";OMC_TOLMARE;", 13) == 0);
                            Verifie(f.TexteLigne().size() <= 800);
                            Verifie(AppliqueLigneOmc(f));
                        },
                        [] { return std::string("20261214100030123"); }, [] {}},
                       d[1] & 2);
    for (size_t p = 2; p < n; p += pas) {
        const size_t k = n - p < pas ? n - p : pas;
        Verifie(session.Ajoute(bloc.get() + p, k));
        Verifie(session.Tenus() <= SessionOmc::Capacite);
    }
    for (const FicheTexteCaisse& s : TexteCaisse) {
        Verifie(strnlen(s.TitreTicketOmc, sizeof s.TitreTicketOmc) < sizeof s.TitreTicketOmc);
        Verifie(strnlen(s.LignesTicketOmc, sizeof s.LignesTicketOmc) < sizeof s.LignesTicketOmc);
        Verifie(strnlen(s.PiedTicketOmc, sizeof s.PiedTicketOmc) < sizeof s.PiedTicketOmc);
    }
    return 0;
}
