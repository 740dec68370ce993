#include "U_DecodageJpeg.h"

#include "U_ImageBmp.h"

#include <csetjmp>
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

// 0 decoded, 1 too large for the capacity, -1 failure.
int DecodeDans(const uint8_t* jpeg, int32_t lg, int32_t diviseur, uint8_t* cible, int32_t capacite, Decodee* d) {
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
    cinfo.dct_method = JDCT_IFAST;
    cinfo.do_fancy_upsampling = FALSE;
    cinfo.do_block_smoothing = FALSE;
    jpeg_calc_output_dimensions(&cinfo);
    const JDIMENSION w = cinfo.output_width;
    const JDIMENSION h = cinfo.output_height;
    const int64_t ligne = LongueurLigneBmp(static_cast<int32_t>(w));
    if (TailleEnteteBmp + ligne * h > capacite) {
        jpeg_destroy_decompress(&cinfo);
        return 1;
    }
    jpeg_start_decompress(&cinfo);
    if (cinfo.output_components != 3) ERREXIT(&cinfo, JERR_CONVERSION_NOTIMPL);
    uint8_t* const lignes = cible + TailleEnteteBmp;
    const size_t pas = static_cast<size_t>(ligne);
    const size_t utiles = static_cast<size_t>(w) * 3;
    while (cinfo.output_scanline < h) {
        // Bottom-up layout: the top row of the picture is the last one stored.
        JSAMPROW rangs[16];
        JDIMENSION n = h - cinfo.output_scanline;
        if (n > 16) n = 16;
        for (JDIMENSION i = 0; i < n; ++i) rangs[i] = lignes + (h - 1 - (cinfo.output_scanline + i)) * pas;
        const JDIMENSION lues = jpeg_read_scanlines(&cinfo, rangs, n);
        for (JDIMENSION i = 0; i < lues; ++i)
            if (pas > utiles) std::memset(rangs[i] + utiles, 0, pas - utiles);
        if (lues == 0) ERREXIT(&cinfo, JERR_INPUT_EMPTY);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    d->largeur = w;
    d->hauteur = h;
    return 0;
}

struct Encodee {
    unsigned char* octets = nullptr;
    unsigned long taille = 0;
};

// 0 encoded into e (to be freed with free), -1 failure.
int EncodeDepuis(const uint8_t* lignes, int32_t largeur, int32_t hauteur, int32_t qualite, Encodee* e) {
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
    const size_t pas = static_cast<size_t>(LongueurLigneBmp(largeur));
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW rang[1];
        // libjpeg only reads the rows it is given.
        rang[0] = const_cast<uint8_t*>(lignes) + (cinfo.image_height - 1 - cinfo.next_scanline) * pas;
        jpeg_write_scanlines(&cinfo, rang, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return 0;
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
    const int r = DecodeDans(jpeg, lg, diviseur, cible, capacite, &d);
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
    const int r = EncodeDepuis(image + decalage, largeur, hauteur, qualite, &e);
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
