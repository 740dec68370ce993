#include "GrilleMv264.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libavutil/motion_vector.h>
}

namespace {

// Coverage is counted on 4 x 4 pixel units, the smallest block H.264 moves.
constexpr int Unite = 4;
// Mean luma change (of 255) under which a block with a vector is taken as
// still: in flat areas the encoder carries its neighbours' vectors into
// skipped blocks, which would spread a motion along a whole row.
constexpr int ChangementMinimal = 2;

// Mean absolute luma difference of the rectangle between two pictures.
int Changement(const uint8_t* a, int pasA, const uint8_t* b, int pasB, int x0, int y0, int x1, int y1) {
    int64_t somme = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) somme += std::abs(int(a[size_t(y) * pasA + x]) - int(b[size_t(y) * pasB + x]));
    const int64_t aire = int64_t(x1 - x0) * (y1 - y0);
    return aire > 0 ? int(somme / aire) : 0;
}

} // namespace

size_t RetireMarqueursH264(uint8_t* d, size_t n) {
    static const uint8_t marqueur[] = {0, 0, 1, 'H', '2', '6', '4'};
    size_t lu = 0, ecrit = 0;
    while (lu < n) {
        if (n - lu >= sizeof marqueur && std::memcmp(d + lu, marqueur, sizeof marqueur) == 0) {
            lu += sizeof marqueur;
            continue;
        }
        d[ecrit++] = d[lu++];
    }
    return ecrit;
}

struct DecodeurGrille::Etat {
    AVCodecContext* contexte = nullptr;
    AVCodecParserContext* parseur = nullptr;
    AVPacket* paquet = nullptr;
    AVFrame* image = nullptr;
    std::vector<uint8_t> couvert;
    std::vector<uint8_t> entree;
    // The previous picture's luma: a block counts only where the picture changed.
    std::vector<uint8_t> lumaPrecedente;
    int largeurPrecedente = 0, hauteurPrecedente = 0;

    ~Etat() {
        av_frame_free(&image);
        av_packet_free(&paquet);
        if (parseur) av_parser_close(parseur);
        avcodec_free_context(&contexte);
    }
};

DecodeurGrille::DecodeurGrille() : etat_(std::make_unique<Etat>()) {
    // Damaged pieces are normal input here (cuts, garbage): nothing to tell.
    av_log_set_level(AV_LOG_QUIET);
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    if (!codec) return;
    etat_->contexte = avcodec_alloc_context3(codec);
    etat_->parseur = av_parser_init(AV_CODEC_ID_H264);
    etat_->paquet = av_packet_alloc();
    etat_->image = av_frame_alloc();
    if (!etat_->contexte || !etat_->parseur || !etat_->paquet || !etat_->image) return;
    // One helper per camera: one thread each keeps a recorder of many cameras
    // from spreading decoders over every core.
    etat_->contexte->thread_count = 1;
    etat_->contexte->export_side_data |= AV_CODEC_EXPORT_DATA_MVS;
    if (avcodec_open2(etat_->contexte, codec, nullptr) < 0) avcodec_free_context(&etat_->contexte);
}

DecodeurGrille::~DecodeurGrille() = default;

bool DecodeurGrille::Pret() const { return etat_->contexte && etat_->parseur && etat_->paquet && etat_->image; }

void DecodeurGrille::Decode(uint8_t* donnees, size_t longueur) {
    if (!Pret()) return;
    longueur = RetireMarqueursH264(donnees, longueur);
    // The parser reads a little past the end of what it is given: it works
    // on a copy followed by the zeros libavcodec asks for.
    etat_->entree.assign(donnees, donnees + longueur);
    etat_->entree.resize(longueur + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    donnees = etat_->entree.data();
    // The parser gathers the pieces into whole pictures: the recorder may cut
    // a picture of several slices into several requests.
    while (longueur > 0) {
        uint8_t* sortie = nullptr;
        int taille = 0;
        const int pris = av_parser_parse2(etat_->parseur, etat_->contexte, &sortie, &taille, donnees,
                                          int(std::min<size_t>(longueur, 1 << 30)), AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
        if (pris < 0) return;
        donnees += pris;
        longueur -= size_t(pris);
        if (taille > 0) {
            etat_->paquet->data = sortie;
            etat_->paquet->size = taille;
            if (avcodec_send_packet(etat_->contexte, etat_->paquet) >= 0) Recoit();
        }
        if (pris == 0 && taille == 0) return;
    }
}

void DecodeurGrille::Recoit() {
    AVFrame* f = etat_->image;
    while (avcodec_receive_frame(etat_->contexte, f) >= 0) {
        ++images_;
        std::memset(grille_, 0, sizeof grille_);
        const int w = f->width, h = f->height;
        const AVFrameSideData* cote = av_frame_get_side_data(f, AV_FRAME_DATA_MOTION_VECTORS);
        Etat& e = *etat_;
        const bool comparable = e.largeurPrecedente == w && e.hauteurPrecedente == h;
        if (comparable && w >= CotesGrille && h >= CotesGrille && cote && f->pict_type != AV_PICTURE_TYPE_I) {
            const int ux = (w + Unite - 1) / Unite, uy = (h + Unite - 1) / Unite;
            etat_->couvert.assign(size_t(ux) * size_t(uy), 0);
            const auto* mv = reinterpret_cast<const AVMotionVector*>(cote->data);
            const size_t nb = cote->size / sizeof(AVMotionVector);
            for (size_t k = 0; k < nb; ++k) {
                const AVMotionVector& v = mv[k];
                const int echelle = v.motion_scale > 0 ? v.motion_scale : 1;
                if (std::abs(v.motion_x) < echelle && std::abs(v.motion_y) < echelle) continue;
                // dst_x, dst_y: the block's centre in this picture.
                const int x0 = std::max(0, v.dst_x - v.w / 2), y0 = std::max(0, v.dst_y - v.h / 2);
                const int x1 = std::min(w, v.dst_x - v.w / 2 + v.w), y1 = std::min(h, v.dst_y - v.h / 2 + v.h);
                if (x0 >= x1 || y0 >= y1) continue;
                if (Changement(f->data[0], f->linesize[0], e.lumaPrecedente.data(), w, x0, y0, x1, y1) <
                    ChangementMinimal)
                    continue;
                for (int y = y0 / Unite; y * Unite < y1; ++y)
                    for (int x = x0 / Unite; x * Unite < x1; ++x) etat_->couvert[size_t(y) * ux + x] = 1;
            }
            uint32_t couverts[CotesGrille][CotesGrille] = {}, total[CotesGrille][CotesGrille] = {};
            for (int y = 0; y < uy; ++y) {
                const int j = std::min(CotesGrille - 1, (y * Unite + Unite / 2) * CotesGrille / h);
                for (int x = 0; x < ux; ++x) {
                    const int i = std::min(CotesGrille - 1, (x * Unite + Unite / 2) * CotesGrille / w);
                    ++total[i][j];
                    couverts[i][j] += etat_->couvert[size_t(y) * ux + x];
                }
            }
            for (int i = 0; i < CotesGrille; ++i)
                for (int j = 0; j < CotesGrille; ++j)
                    if (total[i][j]) grille_[i][j] = couverts[i][j] * 10000 / total[i][j];
        }
        if (w > 0 && h > 0 && f->data[0]) {
            e.lumaPrecedente.resize(size_t(w) * size_t(h));
            for (int y = 0; y < h; ++y)
                std::memcpy(&e.lumaPrecedente[size_t(y) * w], f->data[0] + size_t(y) * f->linesize[0], size_t(w));
            e.largeurPrecedente = w;
            e.hauteurPrecedente = h;
        }
        av_frame_unref(f);
    }
}

size_t DecodeurGrille::FormateReponse(char* sortie) const {
    int mobiles = 0;
    for (const auto& colonne : grille_)
        for (uint32_t v : colonne) mobiles += v != 0;
    size_t n = size_t(std::snprintf(sortie, 12, "%d\t", mobiles));
    for (const auto& colonne : grille_)
        for (uint32_t v : colonne) n += size_t(std::snprintf(sortie + n, 12, "%u\t", v));
    return n;
}

void* QORMV264_Ouvre() {
    auto* d = new DecodeurGrille;
    if (d->Pret()) return d;
    delete d;
    return nullptr;
}

void QORMV264_Decode(void* d, uint8_t* donnees, size_t longueur) {
    static_cast<DecodeurGrille*>(d)->Decode(donnees, longueur);
}

size_t QORMV264_Reponse(const void* d, char* sortie) {
    return static_cast<const DecodeurGrille*>(d)->FormateReponse(sortie);
}

void QORMV264_Ferme(void* d) { delete static_cast<DecodeurGrille*>(d); }
