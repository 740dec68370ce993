// Digest access authentication with MD5.
#include "U_Digest.h"

#include "U_Md5.h"

#include <initializer_list>

namespace {

std::string Joint(std::initializer_list<std::string_view> morceaux) {
    std::string r;
    for (std::string_view m : morceaux) {
        if (!r.empty()) r.push_back(':');
        r.append(m);
    }
    return r;
}

} // namespace

std::string Ha1Digest(std::string_view utilisateur, std::string_view realm, std::string_view motDePasse) {
    std::string texte = Joint({utilisateur, realm, motDePasse});
    std::string ha1 = Md5Hex(texte);
    // The text held the password.
    texte.assign(texte.size(), '\0');
    return ha1;
}

std::string ReponseDigestHa1(std::string_view ha1, std::string_view nonce, std::string_view methode,
                          std::string_view uri, std::string_view qop, std::string_view nc, std::string_view cnonce) {
    const std::string ha2 = Md5Hex(Joint({methode, uri}));
    if (qop.empty()) return Md5Hex(Joint({ha1, nonce, ha2}));
    return Md5Hex(Joint({ha1, nonce, nc, cnonce, qop, ha2}));
}

std::string ReponseDigest(std::string_view utilisateur, std::string_view realm, std::string_view motDePasse,
                          std::string_view nonce, std::string_view methode, std::string_view uri,
                          std::string_view qop, std::string_view nc, std::string_view cnonce) {
    return ReponseDigestHa1(Ha1Digest(utilisateur, realm, motDePasse), nonce, methode, uri, qop, nc, cnonce);
}

std::string CiteDigest(std::string_view valeur) {
    std::string r;
    r.reserve(valeur.size());
    for (char c : valeur) {
        if (c == '"' || c == '\\') r.push_back('\\');
        r.push_back(c);
    }
    return r;
}
