#pragma once
// Host names to IPv4 addresses, byte order, and the exclusive UDP bind.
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

// Binds a UDP socket to port on every address without sharing it: when
// another socket holds the port the bind fails rather than splitting the
// datagrams between the two.
bool BindUdpExclusive(UdpSocket& socket, int port);

} // namespace plat
