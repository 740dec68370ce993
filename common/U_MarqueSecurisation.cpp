/*
 * Turns any nonzero Securise into "1" and zero into "0" before replacing the marker.
 */
#include "U_MarqueSecurisation.h"

#include "platform/Files.h"

bool EcritMarqueSecurisationDans(const std::string& Dossier, uint8_t Securise) {
    return plat::ReplaceFileAtomically(Dossier + "/" + NomMarqueSecurisation, Securise ? "1" : "0", 0600);
}
