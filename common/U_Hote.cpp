/*
 * Resolves a host name to dotted IPv4 text, setting the shared start flag on first use.
 */
#include "U_Hote.h"

#include "platform/Network.h"
#include "platform/Socket.h"
#include "platform/Text.h"

std::atomic<uint8_t> WinsockDemarre{0};

void DemarreWinsock() { WinsockDemarre.store(1); }

int32_t LitAdresseHote(const char* nom, char* sortie) {
    // Cleared first so each failure return leaves an empty string.
    sortie[0] = 0;
    if (!WinsockDemarre.load()) DemarreWinsock();
    if (!WinsockDemarre.load() || !nom || !nom[0]) return 0;
    uint32_t adresse = 0;
    if (!plat::ResolveIpv4(nom, adresse)) return 0;
    plat::FormatInto(sortie, 41, "%s", plat::Ipv4ToText(adresse).c_str());
    return 1;
}
