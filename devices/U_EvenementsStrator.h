#pragma once
// Strator point-of-sale events: one XML document per event, taken as plain
// text from "<?xml" to "</PosEvent>"; only <PosUser>, <EventLabel> and the
// <Line> elements are read.
#include "platform/Socket.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

// Cuts the bytes of one connection into events. Free-standing: fed byte
// spans as they come, it hands over each whole event in order. Bytes before
// an event's "<?xml" are skipped; held bytes without one are dropped.
class DecoupeurStrator {
public:
    static constexpr size_t Capacite = 4990;

    size_t Place() const { return Capacite - tenus_; }
    size_t Tenus() const { return tenus_; }
    void Ajoute(const char* Octets, size_t N, const std::function<void(std::string_view Evenement)>& SurEvenement);

private:
    char tampon_[Capacite];
    size_t tenus_ = 0;
};

// Folds UTF-8 into single bytes: a two-byte sequence becomes its Latin-1
// byte, a three- or four-byte sequence one space; other bytes stay. Stops
// at a sequence cut short and after Max characters.
std::string ReplieUtf8(std::string_view Texte, size_t Max);

// Lines dropped at the start and at the end of every event (strator.ini).
struct LignesIgnorees {
    int32_t Debut = 0;
    int32_t Fin = 0;
};
// strator.ini of the program folder: the first line, then the second; 0
// for what is missing.
LignesIgnorees LitStratorIni();

// Rebuilds the ticket of register Numero (1 to 16) from an event, under
// VerrouilleAnnexes: title "Caisse N°n", cashier and label when the event
// holds them (else the previous ones stay), the kept lines each cut to 48
// characters and ended by CRLF. Returns the payload "title;cashier;label;
// lines;", empty when the register has no slot or the lock was not had.
std::string EcritTicketStrator(std::string_view Evenement, int32_t Numero, LignesIgnorees Ignorees);
// All an event gives: the ticket, a .str record beside the current minute of
// every stream showing the register, "STRATOR;n;000000%06d" + payload to the
// viewing stations. How many streams got a record.
int TraiteEvenementStrator(std::string_view Evenement, int32_t Numero, LignesIgnorees Ignorees,
                           plat::UdpSocket& Emetteur);
