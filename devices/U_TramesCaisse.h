#pragma once
// Till frames: each ticket item a till prints arrives as the bytes before an
// EOT (0x04): six digits of register number, 13 bytes the recorder does not
// read, a kind digit ("1" title, "2" cashier, "3" label, "4" ticket lines)
// and the text.
#include "platform/Socket.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

inline constexpr char FinTrameCaisse = 0x04;
inline constexpr size_t EnteteTrameCaisse = 20;

// Cuts the bytes of one connection into frames. Free-standing: it is fed
// byte spans as they come and hands over each whole frame in order.
class DecoupeurTramesCaisse {
public:
    static constexpr size_t Capacite = 4990;

    // Room for the next receive; 0 when the held bytes fill the buffer
    // without a whole frame (the connection then ends).
    size_t Place() const { return Capacite - tenus_; }
    size_t Tenus() const { return tenus_; }
    // Adds at most Place() bytes and hands every frame now complete to
    // SurTrame. Nothing is handed over while fewer than 20 bytes are held.
    // The search for the end of a frame stops at a zero byte: a frame that
    // holds one never completes.
    void Ajoute(const char* Octets, size_t N, const std::function<void(std::string_view Trame)>& SurTrame);

private:
    char tampon_[Capacite];
    size_t tenus_ = 0;
};

// The register number of a frame (the value of its first six bytes).
int32_t NumeroTrameCaisse(std::string_view Trame);
// Writes the text of a frame into its register's slot of TexteCaisse, under
// VerrouilleAnnexes: a title, cashier or label cut to 100 characters, ticket
// lines cut to 1,000. A frame shorter than its header, a kind digit other
// than 1 to 4 or a register outside 1..16 changes no text. False when the
// lock could not be had.
bool EcritTexteTrame(std::string_view Trame);
// All a frame gives: its text, a .cai record beside the current minute of
// every stream that shows the register, and "CAISSE;" + frame to the
// viewing stations of every stream. How many streams got a record.
int TraiteTrameCaisse(std::string_view Trame, plat::UdpSocket& Emetteur);
// The same for a feed that keeps its side files and buffers.
class SortiesPointDeVente;
int TraiteTrameCaisse(std::string_view Trame, SortiesPointDeVente& Sorties);
// The same for the frames of a turn (those of every till that came
// together): PrendTrameCaisse() takes each in its order, then
// TraiteTourCaisses() writes their texts under one take of the lock, one
// record write per stream for them all and their datagrams in one batch.
// Each till's frames keep their order. How many records went to a stream.
void PrendTrameCaisse(std::string_view Trame, SortiesPointDeVente& Sorties);
int TraiteTourCaisses(SortiesPointDeVente& Sorties);
