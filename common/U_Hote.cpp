#include "U_Hote.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstring>

std::atomic<uint8_t> WinsockDemarre{0};

void DemarreWinsock() { WinsockDemarre.store(1); }

int32_t LitAdresseHote(const char* nom, char* sortie) {
    sortie[0] = 0;
    if (!WinsockDemarre.load()) DemarreWinsock();
    if (!WinsockDemarre.load() || !nom || !nom[0]) return 0;
    struct addrinfo hints {};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    struct addrinfo* res = nullptr;
    if (getaddrinfo(nom, nullptr, &hints, &res) != 0 || !res) return 0;
    const auto* sa = reinterpret_cast<const sockaddr_in*>(res->ai_addr);
    const auto* b = reinterpret_cast<const unsigned char*>(&sa->sin_addr.s_addr);
    snprintf(sortie, 41, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
    freeaddrinfo(res);
    return 1;
}
