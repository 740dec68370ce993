#pragma once
// Turns a camera's host name or dotted address into dotted IPv4 text.
#include <atomic>
#include <cstdint>

// The name resolver is ready (always so on this platform once started).
extern std::atomic<uint8_t> WinsockDemarre;
void DemarreWinsock();

// Writes the dotted address of the host (at most 15 characters, the caller's
// area holds 41) and answers 1, or writes "" and answers 0.
int32_t LitAdresseHote(const char* nom, char* sortie);
