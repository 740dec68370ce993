/*
 * Builds the power supplies' SNMP request and decides whether a datagram answers it, working only
 * on bytes the caller holds. Both directions cut the community with the same helper, so a long one
 * is compared in the form it was sent. The check goes down the nested elements with one reader:
 * the content of each element gives the bounds of the next level, and the first mismatch ends it
 * with false.
 */
#include "U_TramesSnmp.h"

#include <cstring>

namespace {

// One BER element: its tag and its content inside the bytes read.
struct ElementBer {
    uint8_t Type = 0;
    const uint8_t* Contenu = nullptr;
    size_t Taille = 0;
};

// Reads the element at p (definite lengths only, up to four length bytes)
// and moves p past it; false when it does not fit before fin.
bool LitElement(const uint8_t*& p, const uint8_t* fin, ElementBer& e) {
    if (fin - p < 2) return false;
    e.Type = p[0];
    size_t taille = p[1];
    p += 2;
    // Below 0x80 the byte is the length itself; otherwise its low seven bits count the length
    // bytes that follow, so 82 01 00 gives 256. A count of 0 is the indefinite form and is
    // refused. p may already have moved when false is returned, so a caller must stop there.
    if (taille & 0x80u) {
        const size_t nb = taille & 0x7Fu;
        if (nb == 0 || nb > 4 || static_cast<size_t>(fin - p) < nb) return false;
        taille = 0;
        for (size_t i = 0; i < nb; ++i) taille = (taille << 8) | *p++;
    }
    if (static_cast<size_t>(fin - p) < taille) return false;
    e.Contenu = p;
    e.Taille = taille;
    p += taille;
    return true;
}

bool Entier(const ElementBer& e, uint32_t attendu) {
    // Five bytes are let through because a four-byte value may carry a leading zero: 00 0A B0 8D
    // 08 still matches the request-id.
    if (e.Type != 0x02 || e.Taille == 0 || e.Taille > 5) return false;
    uint64_t v = 0;
    for (size_t i = 0; i < e.Taille; ++i) v = (v << 8) | e.Contenu[i];
    // A leading byte with its high bit set would make the value negative.
    return (e.Contenu[0] & 0x80u) == 0 && v == attendu;
}

std::string Coupee(const std::string& Communaute) {
    return Communaute.substr(0, TailleMaxCommunaute);
}

} // namespace

size_t ConstruitGetBulk(uint8_t* Tampon, const std::string& Communaute) {
    const std::string communaute = Coupee(Communaute);
    const uint8_t n = static_cast<uint8_t>(communaute.size());
    // The PDU: request-id, non-repeaters 0, max-repetitions 10, and one
    // binding of the enterprise subtree to NULL.
    static const uint8_t pdu[] = {0xA5, 0x1C, 0x02, 0x04, 0x0A, 0xB0, 0x8D, 0x08, 0x02, 0x01, 0x00, 0x02, 0x01, 0x0A, 0x30,
                                  0x0E, 0x30, 0x0C, 0x06, 0x08, 0x2B, 0x06, 0x01, 0x04, 0x01, 0x81, 0x89, 0x20, 0x05, 0x00};
    size_t i = 0;
    Tampon[i++] = 0x30;
    // Version (3 bytes), community tag and length (2), its text and the 30-byte PDU: 41 for six
    // letters, 99 for 64, still under the 128 where a length needs more than one byte.
    Tampon[i++] = static_cast<uint8_t>(3 + 2 + n + sizeof pdu);
    for (uint8_t o : {0x02, 0x01, 0x01, 0x04}) Tampon[i++] = o;
    Tampon[i++] = n;
    std::memcpy(Tampon + i, communaute.data(), n);
    i += n;
    std::memcpy(Tampon + i, pdu, sizeof pdu);
    return i + sizeof pdu;
}

bool ReponseSnmpConforme(const uint8_t* Octets, size_t Taille, const std::string& Communaute) {
    if (!Octets) return false;
    const uint8_t* p = Octets;
    const uint8_t* fin = Octets + Taille;
    ElementBer message;
    if (!LitElement(p, fin, message) || message.Type != 0x30 || p != fin) return false;
    p = message.Contenu;
    fin = p + message.Taille;
    ElementBer version, communaute, pdu;
    if (!LitElement(p, fin, version) || !Entier(version, 1)) return false;
    const std::string attendue = Coupee(Communaute);
    if (!LitElement(p, fin, communaute) || communaute.Type != 0x04 || communaute.Taille != attendue.size() ||
        std::memcmp(communaute.Contenu, attendue.data(), attendue.size()) != 0)
        return false;
    if (!LitElement(p, fin, pdu) || pdu.Type != 0xA2 || p != fin) return false;
    p = pdu.Contenu;
    fin = p + pdu.Taille;
    ElementBer id, erreur, index, liaisons;
    if (!LitElement(p, fin, id) || !Entier(id, IdRequeteSnmp)) return false;
    if (!LitElement(p, fin, erreur) || !Entier(erreur, 0)) return false;
    // The error index has to be a non-empty integer, but its value is not compared.
    if (!LitElement(p, fin, index) || index.Type != 0x02 || index.Taille == 0) return false;
    if (!LitElement(p, fin, liaisons) || liaisons.Type != 0x30 || p != fin) return false;
    p = liaisons.Contenu;
    fin = p + liaisons.Taille;
    // The bindings must fill the list to its last byte, and one name and one value must fill each
    // binding. An empty list passes.
    while (p != fin) {
        ElementBer liaison, nom, valeur;
        if (!LitElement(p, fin, liaison) || liaison.Type != 0x30) return false;
        const uint8_t* q = liaison.Contenu;
        const uint8_t* finLiaison = q + liaison.Taille;
        if (!LitElement(q, finLiaison, nom) || nom.Type != 0x06 || nom.Taille == 0) return false;
        if (!LitElement(q, finLiaison, valeur) || q != finLiaison) return false;
    }
    return true;
}
