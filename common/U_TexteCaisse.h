#pragma once
// The ticket texts of the registers numbered 1 to 16, one slot each: written
// by the three point-of-sale feeds, read by the viewing-station server and
// the web access for their live ticket overlays.
//
// Every writer and every reader takes VerrouilleAnnexes (U_Verrous.h), copies
// or writes its texts and releases it; a writer sets NouveauTicket of the
// slot, and the readers that follow changes read and clear it under the same
// lock. A take that fails within its wait skips the step: no text is ever
// touched without the lock. Every text is zero-terminated.
#include <cstdint>

inline constexpr int NbTextesCaisse = 16;

struct FicheTexteCaisse {
    uint8_t NouveauTicket;       // a text changed since a reader last took it
    // Till frames and Strator events.
    char TitreTicket[101];
    char UtilisateurTicket[101]; // cashier
    char LibelleTicket[101];     // event label
    char LignesTicket[1001];
    // OMC monitoring.
    char TitreTicketOmc[101];
    char LignesTicketOmc[801];   // lines separated by CRLF
    char PiedTicketOmc[101];
};

extern FicheTexteCaisse TexteCaisse[NbTextesCaisse];

// The slot of a register, nullptr outside 1..16: other numbers have no slot
// (their side files and relays still happen).
FicheTexteCaisse* SlotCaisse(int32_t NumeroCaisse);
