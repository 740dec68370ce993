#pragma once
// Host names to IPv4 addresses, and byte order.
#include "Socket.h"

#include <cstdint>
#include <string>

namespace plat {

// Address (network order) of a host given as dotted text or as a name the
// system knows (its hosts file, then its resolver). Names under the reserved
// ".invalid" domain are refused here without asking anyone: they can never
// exist. False when the host has no IPv4 address.
bool ResolveIpv4(const std::string& host, uint32_t& addrNetworkOrder);

// Host order of an address kept in network order, and back.
uint32_t NetworkToHostOrder(uint32_t networkOrder);
uint32_t HostToNetworkOrder(uint32_t hostOrder);

} // namespace plat
