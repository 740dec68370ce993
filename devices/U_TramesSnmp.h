#pragma once
// The power supplies' SNMP exchange, free of any socket: the one GetBulk
// request the monitor sends (v2c, enterprise subtree 1.3.6.1.4.1.17568) and
// the check that a datagram is a well-formed v2c Response to it. The units
// put their battery charge and fault bits at fixed places of that reply,
// which no MIB names: the monitor reads them by offset once the reply is
// known to be ours.
#include <cstddef>
#include <cstdint>
#include <string>

// The request-id of every request: a reply carries it back.
inline constexpr uint32_t IdRequeteSnmp = 0x0AB08D08u;
// Room for the request with the longest community kept.
inline constexpr size_t TailleMaxRequeteSnmp = 128;
// A community is cut to this length so that every length of the request
// stays in one byte.
inline constexpr size_t TailleMaxCommunaute = 64;

// Writes the request into Tampon (TailleMaxRequeteSnmp bytes at least) and
// gives its length: 43 bytes with the six-letter default community.
size_t ConstruitGetBulk(uint8_t* Tampon, const std::string& Communaute);

// True when the bytes are exactly one v2c Response-PDU of that community,
// with our request-id, no error, and well-formed variable bindings. Every
// length is checked against the bytes that are there.
bool ReponseSnmpConforme(const uint8_t* Octets, size_t Taille, const std::string& Communaute);
