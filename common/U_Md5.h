#pragma once
// MD5 message digest (RFC 1321), for HTTP and RTSP Digest authentication.
#include <cstdint>
#include <string>

struct ContexteMd5 {
    uint32_t NombreBits[2]; // bits fed so far, low word first
    uint32_t Etat[4];       // A, B, C, D
    uint8_t Bloc[64];       // bytes not yet forming a whole block
};

void Md5Init(ContexteMd5* ctx);
void Md5Ajoute(ContexteMd5* ctx, const uint8_t* octets, int32_t longueur);
void Md5Termine(ContexteMd5* ctx, uint8_t sortie[16]);
void Md5Transforme(ContexteMd5* ctx, const uint8_t bloc[64]);

// The digest of a text as 32 lower-case hexadecimal digits.
std::string Md5Hex(const std::string& texte);
