/*
 * Turns a host given as text or as a name into one IPv4 address, leaving the system resolver,
 * which can block, until last.
 */
#include "Network.h"

#include "Socket.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>

namespace plat {

namespace {

// Takes a copy to normalise: "Cam.INVALID." becomes "cam.invalid" and matches, while "notinvalid"
// lacks the dot and does not.
bool UnderInvalidDomain(std::string name) {
    while (!name.empty() && name.back() == '.') name.pop_back();
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    const std::string suffix = ".invalid";
    return name == "invalid" || (name.size() > suffix.size() && name.ends_with(suffix));
}

} // namespace

bool ResolveIpv4(const std::string& host, uint32_t& addrNetworkOrder) {
    addrNetworkOrder = 0;
    if (host.empty()) return false;
    if (TextToIpv4(host, addrNetworkOrder)) return true;
    // The .invalid domain is reserved never to exist, so the answer is known without a lookup.
    if (UnderInvalidDomain(host)) return false;
    addrinfo hints {};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &res) != 0 || !res) return false;
    // The AF_INET hint makes this cast valid; only the first result counts, copied before the list
    // is freed.
    addrNetworkOrder = reinterpret_cast<const sockaddr_in*>(res->ai_addr)->sin_addr.s_addr;
    freeaddrinfo(res);
    return true;
}

uint32_t NetworkToHostOrder(uint32_t networkOrder) { return ntohl(networkOrder); }
uint32_t HostToNetworkOrder(uint32_t hostOrder) { return htonl(hostOrder); }

} // namespace plat
