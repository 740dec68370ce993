#include "U_DecodageJpeg.h"

#include "U_ImageBmp.h"

#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <jerror.h>
#include <jpeglib.h>

// libjpeg reports a fatal error by calling error_exit, whose default ends the
// process. Ours jumps back to the call that started the work. The functions
// holding a setjmp keep only plain C locals, so nothing is skipped by the jump.

namespace {

// Memory libjpeg may take for one picture (progressive pictures keep all their
// coefficients): past it the decoding fails instead of growing.
constexpr long MemoireMaxJpeg = 256L * 1024 * 1024;

struct ErreurJpeg {
    jpeg_error_mgr pub;
    std::jmp_buf saut;
};

[[noreturn]] void SortieErreur(j_common_ptr cinfo) {
    ErreurJpeg* e = reinterpret_cast<ErreurJpeg*>(cinfo->err);
    std::longjmp(e->saut, 1);
}

// Warnings that mean picture data are missing: the decoder would fill the
// rest with grey, which the motion analysis would take for movement.
void Avertissement(j_common_ptr cinfo, int niveau) {
    if (niveau >= 0) return;  // trace messages
    switch (cinfo->err->msg_code) {
    case JWRN_JPEG_EOF:
    case JWRN_HIT_MARKER:
    case JWRN_HUFF_BAD_CODE:
    case JWRN_MUST_RESYNC:
        SortieErreur(cinfo);
    default:
        cinfo->err->num_warnings++;
    }
}

void SansMessage(j_common_ptr) {}

void PrepareErreur(ErreurJpeg* e) {
    jpeg_std_error(&e->pub);
    e->pub.error_exit = SortieErreur;
    e->pub.emit_message = Avertissement;
    e->pub.output_message = SansMessage;
}

void Met(int32_t* p, int32_t v) {
    if (p) *p = v;
}

int32_t Lit32(const uint8_t* p) {
    return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                                static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24);
}

// Picture size of a decoded picture, written once the rows are in.
struct Decodee {
    JDIMENSION largeur = 0;
    JDIMENSION hauteur = 0;
};

// Where the decoded rows go once the picture's size is known: the top row,
// with pas the step to the next row below (negative for a bottom-up layout).
// nullptr when the picture does not fit.
using DestinationRangs = uint8_t* (*)(void* contexte, JDIMENSION largeur, JDIMENSION hauteur, ptrdiff_t* pas);

// 0 decoded, 1 refused by the destination, -1 failure. rapide: the analysers'
// settings, which give up some precision for speed; otherwise the library's
// defaults, for pictures that are stored again.
int DecodeDans(const uint8_t* jpeg, int32_t lg, int32_t diviseur, bool rapide, DestinationRangs destination,
               void* contexte, Decodee* d) {
    jpeg_decompress_struct cinfo;
    ErreurJpeg err;
    cinfo.err = &err.pub;
    PrepareErreur(&err);
    if (setjmp(err.saut)) {
        jpeg_destroy_decompress(&cinfo);
        return -1;
    }
    jpeg_create_decompress(&cinfo);
    cinfo.mem->max_memory_to_use = MemoireMaxJpeg;
    jpeg_mem_src(&cinfo, jpeg, static_cast<unsigned long>(lg));
    if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK) {
        jpeg_destroy_decompress(&cinfo);
        return -1;
    }
    if (cinfo.image_width < 1 || cinfo.image_height < 1 || cinfo.image_width > static_cast<JDIMENSION>(CoteMaxJpeg) ||
        cinfo.image_height > static_cast<JDIMENSION>(CoteMaxJpeg) ||
        static_cast<int64_t>(cinfo.image_width) * cinfo.image_height > PixelsMaxJpeg) {
        jpeg_destroy_decompress(&cinfo);
        return -1;
    }
    cinfo.out_color_space = JCS_EXT_BGR;
    cinfo.scale_num = 1;
    cinfo.scale_denom = static_cast<unsigned int>(diviseur);
    if (rapide) {
        cinfo.dct_method = JDCT_IFAST;
        cinfo.do_fancy_upsampling = FALSE;
        cinfo.do_block_smoothing = FALSE;
    }
    jpeg_calc_output_dimensions(&cinfo);
    const JDIMENSION w = cinfo.output_width;
    const JDIMENSION h = cinfo.output_height;
    ptrdiff_t pas = 0;
    uint8_t* const haut = destination(contexte, w, h, &pas);
    if (!haut) {
        jpeg_destroy_decompress(&cinfo);
        return 1;
    }
    jpeg_start_decompress(&cinfo);
    if (cinfo.output_components != 3) ERREXIT(&cinfo, JERR_CONVERSION_NOTIMPL);
    const size_t utiles = static_cast<size_t>(w) * 3;
    const size_t bourrage = static_cast<size_t>(pas < 0 ? -pas : pas) - utiles;
    while (cinfo.output_scanline < h) {
        JSAMPROW rangs[16];
        JDIMENSION n = h - cinfo.output_scanline;
        if (n > 16) n = 16;
        for (JDIMENSION i = 0; i < n; ++i) rangs[i] = haut + static_cast<ptrdiff_t>(cinfo.output_scanline + i) * pas;
        const JDIMENSION lues = jpeg_read_scanlines(&cinfo, rangs, n);
        for (JDIMENSION i = 0; i < lues && bourrage > 0; ++i) std::memset(rangs[i] + utiles, 0, bourrage);
        if (lues == 0) ERREXIT(&cinfo, JERR_INPUT_EMPTY);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    d->largeur = w;
    d->hauteur = h;
    return 0;
}

// An ImageBmp of capacite bytes: padded bottom-up rows after the header.
struct CibleBmp {
    uint8_t* cible;
    int32_t capacite;
};

uint8_t* RangsBmp(void* contexte, JDIMENSION w, JDIMENSION h, ptrdiff_t* pas) {
    const CibleBmp* c = static_cast<const CibleBmp*>(contexte);
    const int64_t ligne = LongueurLigneBmp(static_cast<int32_t>(w));
    if (TailleEnteteBmp + ligne * h > c->capacite) return nullptr;
    // Bottom-up layout: the top row of the picture is the last one stored.
    *pas = -static_cast<ptrdiff_t>(ligne);
    return c->cible + TailleEnteteBmp + static_cast<ptrdiff_t>(ligne) * (h - 1);
}

// Tight top-down rows in a work zone that grows to the picture.
struct CibleTravail {
    TravailJpeg* travail;
    int zone;
};

uint8_t* RangsTravail(void* contexte, JDIMENSION w, JDIMENSION h, ptrdiff_t* pas) {
    const CibleTravail* c = static_cast<const CibleTravail*>(contexte);
    *pas = static_cast<ptrdiff_t>(w) * 3;
    return c->travail->Zone(c->zone, static_cast<size_t>(w) * h * 3);
}

struct Encodee {
    unsigned char* octets = nullptr;  // a buffer given by the caller, or one libjpeg made (to be freed)
    unsigned long taille = 0;
};

// 0 encoded into e, -1 failure. haut is the top row, pas the step to the next
// row below (negative for bottom-up rows). When e comes with a buffer, libjpeg
// writes there and makes a larger one of its own only when it runs out.
int EncodeDepuis(const uint8_t* haut, ptrdiff_t pas, int32_t largeur, int32_t hauteur, int32_t qualite, Encodee* e) {
    jpeg_compress_struct cinfo;
    ErreurJpeg err;
    cinfo.err = &err.pub;
    PrepareErreur(&err);
    if (setjmp(err.saut)) {
        jpeg_destroy_compress(&cinfo);
        return -1;
    }
    jpeg_create_compress(&cinfo);
    jpeg_mem_dest(&cinfo, &e->octets, &e->taille);
    cinfo.image_width = static_cast<JDIMENSION>(largeur);
    cinfo.image_height = static_cast<JDIMENSION>(hauteur);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_EXT_BGR;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, qualite, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW rang[1];
        // libjpeg only reads the rows it is given.
        rang[0] = const_cast<uint8_t*>(haut) + static_cast<ptrdiff_t>(cinfo.next_scanline) * pas;
        jpeg_write_scanlines(&cinfo, rang, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return 0;
}

// Encodes tight top-down rows into the travail's output zone. lg receives the
// JPEG's length; 0 or -1.
int32_t EncodeDansTravail(const uint8_t* rangs, int32_t largeur, int32_t hauteur, TravailJpeg& travail,
                          const uint8_t** jpeg, int32_t* lg) {
    // Room for a picture of a third of its raw size; libjpeg takes more
    // itself when that is short, and the zone then grows to what it took.
    const size_t prevu = static_cast<size_t>(largeur) * hauteur + 4096;
    size_t taille = travail.TailleZone(TravailJpeg::Sortie);
    if (taille < prevu) taille = prevu;
    uint8_t* const donne = travail.Zone(TravailJpeg::Sortie, taille);
    Encodee e;
    e.octets = donne;
    e.taille = taille;
    int r = EncodeDepuis(rangs, static_cast<ptrdiff_t>(largeur) * 3, largeur, hauteur, QualiteJpegRetouche, &e);
    if (r == 0 && e.taille > 0x7FFFFFFFUL) r = -1;
    const uint8_t* fin = e.octets;
    if (e.octets != donne) {
        // libjpeg outgrew the zone: the zone takes the size it needed.
        uint8_t* plus = r == 0 ? travail.Zone(TravailJpeg::Sortie, e.taille) : nullptr;
        if (plus) std::memcpy(plus, e.octets, e.taille);
        std::free(e.octets);
        fin = plus;
    }
    if (r != 0) return -1;
    *jpeg = fin;
    *lg = static_cast<int32_t>(e.taille);
    return 0;
}

// Quarter turn of tight BGR rows, largeur x hauteur, into hauteur x largeur.
// Clockwise, source column x of row y goes to column hauteur-1-y of row x;
// counter-clockwise, to column y of row largeur-1-x. Done in tiles so that
// both pictures are walked through the cache rather than across it.
void TournePixels(const uint8_t* src, int32_t largeur, int32_t hauteur, bool horaire, uint8_t* dst) {
    constexpr int32_t Tuile = 32;
    const ptrdiff_t pasSrc = static_cast<ptrdiff_t>(largeur) * 3;
    const ptrdiff_t pasDst = static_cast<ptrdiff_t>(hauteur) * 3;
    for (int32_t y0 = 0; y0 < hauteur; y0 += Tuile) {
        const int32_t y1 = y0 + Tuile < hauteur ? y0 + Tuile : hauteur;
        for (int32_t x0 = 0; x0 < largeur; x0 += Tuile) {
            const int32_t x1 = x0 + Tuile < largeur ? x0 + Tuile : largeur;
            for (int32_t y = y0; y < y1; ++y) {
                const uint8_t* s = src + y * pasSrc + x0 * 3;
                if (horaire) {
                    uint8_t* d = dst + x0 * pasDst + static_cast<ptrdiff_t>(hauteur - 1 - y) * 3;
                    for (int32_t x = x0; x < x1; ++x, s += 3, d += pasDst) {
                        d[0] = s[0];
                        d[1] = s[1];
                        d[2] = s[2];
                    }
                } else {
                    uint8_t* d = dst + static_cast<ptrdiff_t>(largeur - 1 - x0) * pasDst + static_cast<ptrdiff_t>(y) * 3;
                    for (int32_t x = x0; x < x1; ++x, s += 3, d -= pasDst) {
                        d[0] = s[0];
                        d[1] = s[1];
                        d[2] = s[2];
                    }
                }
            }
        }
    }
}

} // namespace

int32_t DiviseurEchelleJpeg(int8_t code, int32_t hauteurConnue, int32_t largeurConnue) {
    if (code == 1 || hauteurConnue < 1 || largeurConnue < 1) return 1;
    const int32_t w = largeurConnue;
    if (code == 4) return w >= 2880 ? 8 : w >= 1440 ? 4 : w >= 720 ? 2 : 1;
    return w > 1440 ? 8 : w > 720 ? 4 : w > 360 ? 2 : 1;
}

bool ChercheImageJpeg(const uint8_t* flux, int32_t lg, int32_t aPasser, int32_t* debut, int32_t* fin) {
    if (!flux || lg < 2) return false;
    int32_t passes = 0;
    int32_t depart = -1;
    for (int32_t p = 0; p < lg - 1; ++p) {
        if (depart < 0) {
            if (flux[p] == 0xFF && flux[p + 1] == 0xD8) {
                if (passes < aPasser)
                    ++passes;
                else
                    depart = p;
            }
        } else if (flux[p] == 0xFF && flux[p + 1] == 0xD9) {
            if (debut) *debut = depart;
            if (fin) *fin = p;
            return true;
        }
    }
    return false;
}

int32_t DecodeJpegBmp(const uint8_t* jpeg, int32_t lg, int32_t diviseur, uint8_t* cible, int32_t capacite,
                      int32_t* taille, int32_t* largeur, int32_t* hauteur) {
    Met(taille, 0);
    Met(largeur, 0);
    Met(hauteur, 0);
    if (!jpeg || lg < 4 || !cible || capacite < TailleEnteteBmp) return -1;
    if (diviseur != 1 && diviseur != 2 && diviseur != 4 && diviseur != 8) return -1;
    Decodee d;
    CibleBmp c{cible, capacite};
    const int r = DecodeDans(jpeg, lg, diviseur, true, RangsBmp, &c, &d);
    if (r < 0) return -1;
    if (r > 0) return 0;
    const int32_t w = static_cast<int32_t>(d.largeur);
    const int32_t h = static_cast<int32_t>(d.hauteur);
    PrepareEnteteBmp(cible, h, w);
    Met(taille, TailleEnteteBmp + LongueurLigneBmp(w) * h);
    Met(largeur, w);
    Met(hauteur, h);
    return 0;
}

int32_t DecodeFluxJpeg(const uint8_t* flux, int32_t lg, int32_t aPasser, int32_t diviseur, uint8_t* cible,
                       int32_t capacite, int32_t* taille, int32_t* consomme, int32_t* largeur, int32_t* hauteur) {
    Met(taille, 0);
    Met(consomme, 0);
    Met(largeur, 0);
    Met(hauteur, 0);
    int32_t debut = 0;
    int32_t fin = 0;
    if (!ChercheImageJpeg(flux, lg, aPasser, &debut, &fin)) return -1;
    const int32_t r = DecodeJpegBmp(flux + debut, fin - debut + 2, diviseur, cible, capacite, taille, largeur, hauteur);
    Met(consomme, fin + 2);
    return r;
}

int32_t EncodeJpegBmp(const uint8_t* image, int32_t lg, int32_t qualite, uint8_t* cible, int32_t* lgJpeg,
                      int32_t capacite) {
    Met(lgJpeg, 0);
    if (!image || lg < TailleEnteteBmp || image[0] != 'B' || image[1] != 'M') return -1;
    const int32_t decalage = Lit32(image + 10);
    const int32_t largeur = Lit32(image + 18);
    const int32_t hauteur = Lit32(image + 22);
    const int32_t bits = image[28] | image[29] << 8;
    if (Lit32(image + 14) < 40 || bits != 24 || Lit32(image + 30) != 0) return -1;
    // JPEG sides stop at 65,500 pixels.
    if (largeur < 1 || hauteur < 1 || largeur > 65500 || hauteur > 65500 || decalage < TailleEnteteBmp) return -1;
    if (static_cast<int64_t>(decalage) + static_cast<int64_t>(LongueurLigneBmp(largeur)) * hauteur > lg) return -1;
    if (qualite < 1) qualite = 1;
    if (qualite > 100) qualite = 100;
    Encodee e;
    const ptrdiff_t ligne = LongueurLigneBmp(largeur);
    const int r = EncodeDepuis(image + decalage + ligne * (hauteur - 1), -ligne, largeur, hauteur, qualite, &e);
    if (r == 0 && e.taille <= 0x7FFFFFFFUL) {
        const int32_t n = static_cast<int32_t>(e.taille);
        Met(lgJpeg, n);
        if (cible && n <= capacite) std::memcpy(cible, e.octets, static_cast<size_t>(n));
    }
    std::free(e.octets);
    return r == 0 ? 0 : -1;
}

int32_t EncodeVignetteJpeg(const uint8_t* image, int32_t lg, uint8_t* cible, int32_t* lgJpeg, int32_t capacite) {
    return EncodeJpegBmp(image, lg, 50, cible, lgJpeg, capacite);
}

uint8_t* TravailJpeg::Zone(int zone, size_t taille) {
    if (taille > tailles_[zone]) {
        zones_[zone] = std::make_unique<uint8_t[]>(taille);
        tailles_[zone] = taille;
    }
    return zones_[zone].get();
}

int32_t TourneJpegMemoire(uint8_t direction, const uint8_t* jpeg, int32_t lg, uint8_t* sortie, int32_t* lgSortie,
                          int32_t capacite, TravailJpeg& travail) {
    Met(lgSortie, 0);
    if (!jpeg || lg < 4) return -1;
    Decodee d;
    CibleTravail source{&travail, TravailJpeg::Source};
    if (DecodeDans(jpeg, lg, 1, false, RangsTravail, &source, &d) != 0) return -1;
    const int32_t w = static_cast<int32_t>(d.largeur);
    const int32_t h = static_cast<int32_t>(d.hauteur);
    uint8_t* tourne = travail.Zone(TravailJpeg::Tourne, static_cast<size_t>(w) * h * 3);
    TournePixels(travail.Zone(TravailJpeg::Source, 0), w, h, direction != 0, tourne);
    const uint8_t* resultat = nullptr;
    int32_t n = 0;
    if (EncodeDansTravail(tourne, h, w, travail, &resultat, &n) != 0) return -1;
    Met(lgSortie, n);
    if (n > capacite || !sortie) return -1;
    std::memcpy(sortie, resultat, static_cast<size_t>(n));
    return 0;
}

int32_t RetailleJpegMemoire(const uint8_t* jpeg, int32_t lg, int32_t facteur, TravailJpeg& travail,
                            const uint8_t** resultat, int32_t* lgResultat) {
    Met(lgResultat, 0);
    if (facteur != 2 && facteur != 4 && facteur != 8) return -1;
    if (!jpeg || lg < 4 || !resultat) return -1;
    Decodee d;
    CibleTravail source{&travail, TravailJpeg::Source};
    if (DecodeDans(jpeg, lg, facteur, false, RangsTravail, &source, &d) != 0) return -1;
    int32_t n = 0;
    if (EncodeDansTravail(travail.Zone(TravailJpeg::Source, 0), static_cast<int32_t>(d.largeur),
                          static_cast<int32_t>(d.hauteur), travail, resultat, &n) != 0)
        return -1;
    Met(lgResultat, n);
    return 0;
}
