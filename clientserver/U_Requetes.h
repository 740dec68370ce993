#pragma once
// The request dispatcher of the remote-client server. A request is the bytes
// of one receive, without framing: keywords are found anywhere in it, their
// fields follow, each ended by ";".
#include "U_SessionClient.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

inline constexpr int TailleMaxRequete = 400;
inline constexpr int TailleMaxRequeteTexte = 200;

// Reads the fields behind a keyword, one after the other. A field is the text
// up to the next ";" cut to its width; a field without its ";" fails, and so
// do all after it.
class LecteurChamps {
public:
    // Starts behind the first occurrence of Cle in Texte; Trouve() says
    // whether the keyword was there.
    LecteurChamps(std::string_view Texte, std::string_view Cle);
    bool Trouve() const { return trouve_; }
    // The next field cut to Largeur characters into Sortie (Largeur + 1
    // bytes); false when it has no ";" (Sortie is then "").
    bool Texte(char* Sortie, size_t Largeur);
    template <size_t N>
    bool Texte(char (&Sortie)[N]) {
        return Texte(Sortie, N - 1);
    }
    // The next field as a number: blanks, a sign, then digits up to the
    // first other character; no digit reads 0. Cut to Largeur first.
    bool Nombre(int32_t& Valeur, size_t Largeur = 20);
    // Passes over N characters unread (fails when fewer are left): some
    // stations put a two-character tag in front of their number fields.
    bool Saute(size_t N);

private:
    std::string_view reste_;
    bool trouve_ = false;
    bool echec_ = false;
};

// The decimal reading of a field: leading blanks, a sign, digits up to the
// first other character; 0 without digits; saturates rather than overflow.
int32_t NombreChamp(std::string_view Champ);

// Dispatches one request: answers it, refuses it, or sets the session's mode.
// 0: the session ends (the caller closes the connection); 1: the session
// goes on in the mode set. Adresse is the station's dotted address.
uint8_t TraiteRequete(SessionClient& Session, ConnexionClient& Connexion, const uint8_t* Requete, int Longueur,
                      const char* Adresse);

// The request text as it may be journalled: the password fields of the
// sign-in requests replaced by "*".
void MasqueMotsDePasse(const char* Requete, char* Sortie, size_t Taille);

// "INFO_QN7;action;user;": journals a station's sign-in or sign-out. True
// when the keyword is there (served, even when the fields are not).
bool TraiteInfoQn7(const char* Requete);
