#pragma once
// The OMC monitoring protocol: messages STX, the body length as eight
// digits, then the body (0x1F, the command, and for most commands 0x1F and
// the fields, separated by 0x1F). Requests: "L" sign-in, "O" ticket line,
// "T" time, "V" version; every reply is one such message.
#include "platform/Socket.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

inline constexpr char DebutMessageOmc = 0x02;
inline constexpr char SeparateurOmc = 0x1F;

// One ticket line as recorded (.omc) and relayed: 959 bytes, all zero but
// for its fields; texts zero-terminated, integers 32-bit little-endian.
struct FicheOmc {
    static constexpr size_t Taille = 959;
    uint8_t octets[Taille];

    int32_t NumeroCaisse() const { return Lit32(56); }
    int32_t TypeLigne() const { return Lit32(141); }
    std::string_view TexteLigne() const;
    std::string_view Octets() const { return {reinterpret_cast<const char*>(octets), Taille}; }
    int32_t Lit32(size_t offset) const {
        return static_cast<int32_t>(static_cast<uint32_t>(octets[offset]) | static_cast<uint32_t>(octets[offset + 1]) << 8 |
                                    static_cast<uint32_t>(octets[offset + 2]) << 16 |
                                    static_cast<uint32_t>(octets[offset + 3]) << 24);
    }
};

// Builds the record from the fields of an "O" request (what follows the
// command's separator, up to the end of its message). False when one of the
// first five fields is not followed by its separator: the line is dropped.
bool ConstruitFicheOmc(std::string_view Champs, FicheOmc& Fiche);

// The OMC texts of the line's register slot, under VerrouilleAnnexes: type 0
// empties them, 2 sets the header, 3 adds a line while the lines hold fewer
// than 780 characters, 4 sets the footer. False when the lock was not had.
bool AppliqueLigneOmc(const FicheOmc& Fiche);

// The OMC register of the camera a stream belongs to: the main stream's
// CaisseOmc (RoleFlux 1, the first one of the same camera number), -1 when
// the camera has no main stream.
int32_t CaisseOmcDuFlux(int Indice);

// All an accepted line gives: its texts, its record beside the current
// minute of the first stream linked to its register, and the 959 bytes to
// the viewers of every stream of that register's camera.
void TraiteLigneOmc(const FicheOmc& Fiche, plat::UdpSocket& Emetteur);

// The reply bodies' envelope: STX, "%08d" of the body's length, the body.
std::string MessageOmc(std::string_view Corps);

// The held bytes of one connection, handled message by message.
class SessionOmc {
public:
    static constexpr size_t Capacite = 50000;

    struct Liens {
        // Sends a reply; false when it could not be sent (the connection ends).
        std::function<bool(std::string_view Message)> Envoie;
        // Whether a user name and password sign in.
        std::function<bool(std::string_view Utilisateur, std::string_view MotDePasse)> Identifie;
        // An accepted ticket line.
        std::function<void(const FicheOmc&)> Ligne;
        // "yyyymmddhhnnss" and three digits of milliseconds.
        std::function<std::string()> Horodatage;
        // The first ticket line of the connection refused for want of an
        // accepted sign-in (the later ones are refused without a word).
        std::function<void()> Refus;
    };

    // PairDeConfiance: the peer is an OMC system of the records, whose lines
    // are taken without a sign-in.
    SessionOmc(Liens L, bool PairDeConfiance) : liens_(std::move(L)), confiance_(PairDeConfiance) {}

    size_t Place() const { return Capacite - tenus_.size(); }
    size_t Tenus() const { return tenus_.size(); }
    // Whether the last sign-in of the connection was accepted.
    bool Identifiee() const { return identifiee_; }
    // Adds at most Place() bytes and handles every whole message. False when
    // a reply could not be sent: the connection ends.
    bool Ajoute(const char* Octets, size_t N);

private:
    bool Traite(std::string_view Corps);

    Liens liens_;
    const bool confiance_;
    bool identifiee_ = false;
    bool refusSignale_ = false;
    std::string tenus_;
    int incomplets_ = 0;
};
