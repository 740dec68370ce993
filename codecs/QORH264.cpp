#include "QORH264.h"

#include "ConversionBmp.h"

#include <array>
#include <cstring>
#include <mutex>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

namespace {

using codecs::CanalDecodeur;

std::array<CanalDecodeur, QORH264_NB_CANAUX> g_decodeurs;

bool CanalValide(int32_t canal) { return canal >= 0 && canal < QORH264_NB_CANAUX; }

void Ferme(CanalDecodeur& c) { codecs::FermeDecodeur(c); }

// One unit of an Annex-B stream as the scanners see it.
struct Unite {
    int32_t debut = 0;    // first byte of its start code (00 00 01, or 00 00 00 01)
    int32_t entete = 0;   // its header byte
    int32_t type = 0;     // nal_unit_type
    int32_t reference = 0;  // nal_ref_idc
    bool premiereTranche = false;  // a slice with first_mb_in_slice = 0
    bool complete = true;  // false when the data end before the slice header
};

// Next unit from `depuis`; false at the end of the data.
bool UniteSuivante(const uint8_t* d, int32_t lg, int32_t depuis, Unite* u) {
    const int32_t i = codecs::ProchainCodeDebut(d, lg, depuis);
    if (i < 0 || i + 3 >= lg) return false;
    u->debut = i > 0 && d[i - 1] == 0 ? i - 1 : i;
    u->entete = i + 3;
    const uint8_t h = d[i + 3];
    u->type = h & 0x1F;
    u->reference = (h >> 5) & 3;
    u->complete = true;
    u->premiereTranche = false;
    if (u->type == 1 || u->type == 2 || u->type == 5) {
        // first_mb_in_slice is the first Exp-Golomb code: 0 is the single bit 1.
        if (i + 4 >= lg)
            u->complete = false;
        else
            u->premiereTranche = (d[i + 4] & 0x80) != 0;
    }
    return true;
}

bool EstTranche(int32_t type) { return type >= 1 && type <= 5; }

// Units that come before the slices of the picture they belong to. The prefix
// unit (14) is left out: it comes before every slice of a picture, not only
// before the first.
bool EstPrefixe(int32_t type) { return (type >= 6 && type <= 9) || (type >= 15 && type <= 18); }

// Does unit u begin a new access unit, given what came before it?
// apresTranches: the units before it ended a picture's slices (or a sequence);
// enTete: it opens the data.
bool DebutePicture(const Unite& u, bool apresTranches, bool enTete) {
    if (u.type == 9) return true;
    if (EstPrefixe(u.type)) return apresTranches || enTete;
    if (u.type == 1 || u.type == 2 || u.type == 5) return u.premiereTranche && (apresTranches || enTete);
    return false;
}

// Walks the units and answers the first picture start. A unit at offset 0 may
// start a picture on its own; later ones only after a picture's slices.
// -1 when none, -2 when the data end too early to judge.
int32_t PremierDebut(const uint8_t* d, int32_t lg) {
    Unite u;
    int32_t p = 0;
    bool apresTranches = false;
    while (UniteSuivante(d, lg, p, &u)) {
        if (!u.complete) return -2;
        if (DebutePicture(u, apresTranches, u.debut == 0)) return u.debut;
        if (EstTranche(u.type) || u.type == 10 || u.type == 11) apresTranches = true;
        else if (u.type != 12) apresTranches = false;
        p = u.entete;
    }
    return -1;
}

// Length of the access unit that starts the data, -1 when its end is not in
// the data.
int32_t LongueurPicture(const uint8_t* d, int32_t lg) {
    Unite u;
    int32_t p = 0;
    bool tranchesVues = false;
    bool finSequence = false;
    bool premiere = true;
    while (UniteSuivante(d, lg, p, &u)) {
        if (!u.complete) return -1;
        if (!premiere && (tranchesVues || finSequence)) {
            if (finSequence) return u.debut;
            if (u.type == 9 || EstPrefixe(u.type)) return u.debut;
            if ((u.type == 1 || u.type == 2 || u.type == 5) && u.premiereTranche) return u.debut;
        }
        premiere = false;
        if (EstTranche(u.type)) tranchesVues = true;
        if (tranchesVues && (u.type == 10 || u.type == 11)) finSequence = true;
        p = u.entete;
    }
    return -1;
}

} // namespace

extern "C" {

int32_t QORH264_InitDecodeur(int32_t canal) {
    codecs::PrepareBibliotheque();
    if (!CanalValide(canal)) return -1;
    CanalDecodeur& c = g_decodeurs[canal];
    std::lock_guard<std::mutex> garde(c.verrou);
    return codecs::OuvreDecodeur(c, AV_CODEC_ID_H264);
}

int32_t QORH264_ChercheImageRef(const uint8_t* d, int32_t lg, int32_t* etat) {
    if (etat) *etat = 0;
    if (!d || lg < 4) return -1;
    if (d[0] == 0xFF && d[1] == 0xD8 && d[2] == 0xFF) {
        if (etat) *etat = 3;
        return 0;
    }
    Unite u;
    int32_t p = 0;
    int32_t debutPrefixes = -1;  // first unit of the run of H.264 prefix units before this one
    int32_t debutEntetesMp4 = -1;  // first MPEG-4 header since the last object plane
    while (UniteSuivante(d, lg, p, &u)) {
        const uint8_t code = d[u.entete];
        if (code == 0xB0) {
            if (etat) *etat = 2;
            return u.debut;
        }
        if (code == 0xB6) {
            if (u.entete + 1 < lg && (d[u.entete + 1] >> 6) == 0) {
                if (etat) *etat = 2;
                return debutEntetesMp4 >= 0 ? debutEntetesMp4 : u.debut;
            }
            debutEntetesMp4 = -1;
        } else if (code <= 0x2F || (code >= 0xB1 && code <= 0xB5)) {
            if (debutEntetesMp4 < 0) debutEntetesMp4 = u.debut;
        } else {
            debutEntetesMp4 = -1;
        }
        if ((code & 0x80) == 0 && u.reference != 0 && (u.type == 7 || (u.type == 5 && u.premiereTranche))) {
            if (etat) *etat = 1;
            return debutPrefixes >= 0 ? debutPrefixes : u.debut;
        }
        if ((code & 0x80) == 0 && EstPrefixe(u.type)) {
            if (debutPrefixes < 0) debutPrefixes = u.debut;
        } else {
            debutPrefixes = -1;
        }
        p = u.entete;
    }
    return -1;
}

int32_t QORH264_ChercheImage(const uint8_t* d, int32_t lg) {
    if (!d || lg < 4) return -1;
    const int32_t r = PremierDebut(d, lg);
    return r >= 0 ? r : -1;
}

int32_t QORH264_DecodePaquet(int32_t canal, const uint8_t* d, int32_t lg, uint8_t* image, int32_t* tailleImage,
                             int32_t* utilises, int32_t, int32_t* hauteur, int32_t* largeur) {
    const int32_t capacite = tailleImage ? *tailleImage : 0;
    if (tailleImage) *tailleImage = 0;
    if (utilises) *utilises = 0;
    if (hauteur) *hauteur = 0;
    if (largeur) *largeur = 0;
    if (!CanalValide(canal) || !d || lg < 5) return -1;
    CanalDecodeur& c = g_decodeurs[canal];
    std::lock_guard<std::mutex> garde(c.verrou);
    if (!c.contexte) return -1;
    const int32_t n = LongueurPicture(d, lg);
    if (n < 0) return -1;
    if (utilises) *utilises = n;
    const int32_t debut = codecs::ProchainCodeDebut(d, n, 0);
    if (debut < 0) return -1;
    if (av_new_packet(c.paquet, n - debut) < 0) return -1;
    std::memcpy(c.paquet->data, d + debut, static_cast<size_t>(n - debut));
    const int envoi = avcodec_send_packet(c.contexte, c.paquet);
    av_packet_unref(c.paquet);
    if (envoi < 0) return -1;
    int32_t taille = 0;
    while (avcodec_receive_frame(c.contexte, c.image) >= 0) {
        taille = image ? codecs::ImageVersBmp(c.image, c.conversion, image, capacite) : 0;
        if (taille > 0) {
            if (hauteur) *hauteur = c.image->height;
            if (largeur) *largeur = c.image->width;
        }
        av_frame_unref(c.image);
    }
    if (taille <= 0) {
        if (hauteur) *hauteur = 0;
        if (largeur) *largeur = 0;
        return -1;
    }
    if (tailleImage) *tailleImage = taille;
    return 0;
}

void QORH264_FermeDecodeur(int32_t canal) {
    if (!CanalValide(canal)) return;
    CanalDecodeur& c = g_decodeurs[canal];
    std::lock_guard<std::mutex> garde(c.verrou);
    Ferme(c);
}

}
