#include "ZIVIVOV.h"

#include <array>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/log.h>
}

namespace {

// What a reader that stopped draining may leave queued before the oldest
// packets go: a few seconds of the largest streams.
constexpr size_t OctetsMaxEnAttente = 8'000'000;
// A camera that sends nothing for this long ends the reading; the reader
// thread gives up on it earlier (10 s) and disconnects.
constexpr const char* DelaiSocketUs = "15000000";
// Drained packets' buffers kept for the next packets of the reading (one
// allocation less a packet), as many and as large as this at most.
constexpr size_t TamponsLibresMax = 4;
constexpr size_t CapaciteLibreMax = 1 << 20;

struct Lecture {
    std::mutex m;
    std::deque<std::vector<uint8_t>> file;   // under m
    size_t octets = 0;                       // under m: bytes queued
    size_t entame = 0;                       // under m: bytes of the front packet already handed out
    std::vector<std::vector<uint8_t>> libres; // under m: emptied buffers for the next packets
    // The reader's wake-up has a lock of its own: it is called once the
    // queue's lock is released, so the woken reader finds the queue free
    // rather than blocking on it at once.
    std::mutex mRappel;
    void (*rappel)(void*) = nullptr;         // under mRappel
    void* contexte = nullptr;                // under mRappel
    std::atomic<bool> arret{false};
    std::atomic<bool> enCours{false};

    void Signale() {
        std::lock_guard<std::mutex> verrou(mRappel);
        if (rappel) rappel(contexte);
    }
    // Under m: the front packet leaves the queue, its buffer kept when there is room.
    void RetireTete() {
        std::vector<uint8_t>& tete = file.front();
        if (libres.size() < TamponsLibresMax && tete.capacity() <= CapaciteLibreMax) {
            tete.clear();
            libres.push_back(std::move(tete));
        }
        file.pop_front();
    }
};

std::array<Lecture, ZIVIVOV_NB_LECTURES> g_lectures;

bool IndexValide(int32_t index) { return index >= 0 && index < ZIVIVOV_NB_LECTURES; }

void Initialise() {
    static std::once_flag fait;
    std::call_once(fait, [] {
        // The library's messages may name the URL, and so the credentials.
        av_log_set_level(AV_LOG_QUIET);
        avformat_network_init();
    });
}

int Interruption(void* opaque) { return static_cast<Lecture*>(opaque)->arret.load() ? 1 : 0; }

// A URL component: everything but the unreserved characters percent-encoded.
std::string Encode(const char* texte) {
    std::string s;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(texte); p && *p; ++p) {
        if ((*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z') || (*p >= '0' && *p <= '9') || *p == '-' ||
            *p == '.' || *p == '_' || *p == '~') {
            s += static_cast<char>(*p);
        } else {
            char h[4];
            std::snprintf(h, sizeof h, "%%%02X", *p);
            s += h;
        }
    }
    return s;
}

bool TexteSur(const char* t) {
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(t); p && *p; ++p)
        if (*p < 0x20 || *p == 0x7F || *p == ' ') return false;
    return true;
}

// The parameter sets of a reading, put before each key picture: those of
// the session description first, then the latest the camera sent in-band.
// In-band sets are taken out where they came (a camera may send them before
// every slice, which would cut a picture in two for a decoder).
struct ParametresH264 {
    std::vector<uint8_t> sps, pps;

    // Calls f(start, end, type) for each NAL unit of an Annex B span, start
    // at its start code (with a leading zero when there is one).
    template <class F>
    static void Unites(const uint8_t* d, int lg, F f) {
        int debut = -1, type = 0;
        for (int i = 0; i + 3 < lg;) {
            // A third byte other than 0 lets no start code begin at i, i + 1
            // or i + 2 unless it is the 1 of one at i: three bytes at a time
            // through the slice data.
            if (d[i + 2] != 0) {
                if (d[i + 2] == 1 && d[i] == 0 && d[i + 1] == 0) {
                    const int ici = i > 0 && d[i - 1] == 0 ? i - 1 : i;
                    if (debut >= 0) f(debut, ici, type);
                    debut = ici;
                    type = d[i + 3] & 0x1F;
                }
                i += 3;
            } else {
                ++i;
            }
        }
        if (debut >= 0) f(debut, lg, type);
    }
    void Note(const uint8_t* d, int debut, int fin, int type) {
        std::vector<uint8_t>& v = type == 7 ? sps : pps;
        v.assign({0, 0, 0, 1});
        const int entete = d[debut] == 0 && d[debut + 1] == 0 && d[debut + 2] == 0 ? debut + 4 : debut + 3;
        v.insert(v.end(), d + entete, d + fin);
    }
    void Extradata(const uint8_t* d, int lg) {
        Unites(d, lg, [&](int debut, int fin, int type) {
            if (type == 7 || type == 8) Note(d, debut, fin, type);
        });
    }
    void Paquet(const uint8_t* d, int lg, std::vector<uint8_t>& sortie) {
        if (lg < 4 || d[0] != 0 || d[1] != 0) {
            sortie.insert(sortie.end(), d, d + lg);
            return;
        }
        Unites(d, lg, [&](int debut, int fin, int type) {
            if (type == 7 || type == 8) {
                Note(d, debut, fin, type);
                return;
            }
            const int entete = d[debut + 2] == 0 ? debut + 4 : debut + 3;
            // An IDR slice with first_mb_in_slice 0 begins the picture.
            if (type == 5 && entete + 1 < fin && (d[entete + 1] & 0x80)) {
                sortie.insert(sortie.end(), sps.begin(), sps.end());
                sortie.insert(sortie.end(), pps.begin(), pps.end());
            }
            sortie.insert(sortie.end(), d + debut, d + fin);
        });
    }
};

// The packet goes to the queue; paquet gets back an emptied buffer for the next.
void Enfile(Lecture& l, std::vector<uint8_t>& paquet) {
    {
        std::lock_guard<std::mutex> verrou(l.m);
        l.octets += paquet.size();
        l.file.push_back(std::move(paquet));
        while (l.octets > OctetsMaxEnAttente && l.file.size() > 1) {
            l.octets -= l.file.front().size() - l.entame;
            l.entame = 0;
            l.RetireTete();
        }
        if (!l.libres.empty()) {
            paquet = std::move(l.libres.back());
            l.libres.pop_back();
        }
    }
    paquet.clear();
    l.Signale();
}

int32_t Lit(int32_t index, const char* adresse, const char* utilisateur, const char* motDePasse,
            const std::string& chemin) {
    if (!IndexValide(index) || !adresse || !adresse[0] || !TexteSur(adresse) || !TexteSur(chemin.c_str()))
        return -1;
    Initialise();
    Lecture& l = g_lectures[index];
    bool libre = false;
    if (!l.enCours.compare_exchange_strong(libre, true)) return -1;
    {
        std::lock_guard<std::mutex> verrou(l.m);
        l.file.clear();
        l.octets = 0;
        l.entame = 0;
    }
    l.arret = false;

    std::string url = "rtsp://";
    if (utilisateur && utilisateur[0]) url += Encode(utilisateur) + ":" + Encode(motDePasse) + "@";
    url += adresse;
    if (!std::strchr(adresse, ':')) url += ":554";
    url += chemin.empty() || chemin[0] != '/' ? "/" + chemin : chemin;

    int32_t resultat = -1;
    AVFormatContext* ctx = avformat_alloc_context();
    if (ctx) {
        ctx->interrupt_callback.callback = Interruption;
        ctx->interrupt_callback.opaque = &l;
        AVDictionary* options = nullptr;
        av_dict_set(&options, "rtsp_transport", "tcp", 0);
        av_dict_set(&options, "timeout", DelaiSocketUs, 0);
        const int ouvert = avformat_open_input(&ctx, url.c_str(), nullptr, &options); // frees ctx on failure
        av_dict_free(&options);
        std::fill(url.begin(), url.end(), '\0');
        if (ouvert >= 0) {
            resultat = 0;
            int video = -1;
            for (unsigned i = 0; i < ctx->nb_streams; ++i) {
                if (video < 0 && ctx->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) video = static_cast<int>(i);
                else ctx->streams[i]->discard = AVDISCARD_ALL;
            }
            ParametresH264 parametres;
            if (video >= 0)
                parametres.Extradata(ctx->streams[video]->codecpar->extradata,
                                     ctx->streams[video]->codecpar->extradata_size);
            AVPacket* pkt = av_packet_alloc();
            std::vector<uint8_t> paquet;
            while (video >= 0 && pkt && !l.arret.load() && av_read_frame(ctx, pkt) >= 0) {
                if (pkt->stream_index == video && pkt->size > 0) {
                    const AVCodecParameters* par = ctx->streams[video]->codecpar;
                    if (par->codec_id == AV_CODEC_ID_MJPEG) {
                        codecs::SepareTablesJpeg(pkt->data, pkt->size, paquet);
                    } else if (par->codec_id == AV_CODEC_ID_H264) {
                        parametres.Paquet(pkt->data, pkt->size, paquet);
                    } else {
                        paquet.assign(pkt->data, pkt->data + pkt->size);
                    }
                    Enfile(l, paquet);
                }
                av_packet_unref(pkt);
            }
            av_packet_free(&pkt);
            avformat_close_input(&ctx);
        }
    }
    l.enCours = false;
    l.Signale();
    return resultat;
}

} // namespace

namespace codecs {

void SepareTablesJpeg(const uint8_t* d, int32_t n, std::vector<uint8_t>& sortie) {
    sortie.assign(d, d + (n > 0 ? n : 0));
    if (n < 4 || d[0] != 0xFF || d[1] != 0xD8) return;
    std::vector<uint8_t> r(d, d + 2);
    int32_t i = 2;
    // The marker segments up to the scan; anything unexpected leaves the picture as it came.
    while (i + 4 <= n && d[i] == 0xFF) {
        const uint8_t marqueur = d[i + 1];
        const int32_t lg = (d[i + 2] << 8) | d[i + 3];
        if (lg < 2 || i + 2 + lg > n) return;
        if (marqueur == 0xDA) break;
        if (marqueur == 0xDB) {
            std::vector<uint8_t> segments;
            int32_t j = i + 4;
            const int32_t fin = i + 2 + lg;
            while (j < fin) {
                const int32_t taille = (d[j] >> 4) ? 128 : 64;
                if (j + 1 + taille > fin) return;
                const int32_t lgSegment = 2 + 1 + taille;
                segments.insert(segments.end(), {0xFF, 0xDB, static_cast<uint8_t>(lgSegment >> 8),
                                                 static_cast<uint8_t>(lgSegment & 0xFF)});
                segments.insert(segments.end(), d + j, d + j + 1 + taille);
                j += 1 + taille;
            }
            r.insert(r.end(), segments.begin(), segments.end());
        } else {
            r.insert(r.end(), d + i, d + i + 2 + lg);
        }
        i += 2 + lg;
    }
    if (i + 4 > n || d[i] != 0xFF || d[i + 1] != 0xDA) return;
    r.insert(r.end(), d + i, d + n);
    sortie.swap(r);
}

} // namespace codecs

extern "C" {

int32_t ZIVIVOV_InitGeneral() {
    Initialise();
    return 0;
}

int32_t ZIVIVOV_ConnectionCamera(int32_t index, const char* adresse, const char* utilisateur, const char* motDePasse,
                                 int32_t canal, int32_t imagesParSeconde) {
    char chemin[96];
    std::snprintf(chemin, sizeof chemin, "/axis-media/media.amp?videocodec=h264&camera=%d&fps=%d",
                  canal < 1 ? 1 : canal, imagesParSeconde < 1 ? 20 : imagesParSeconde);
    return Lit(index, adresse, utilisateur, motDePasse, chemin);
}

int32_t ZIVIVOV_ConnectionCameraAutre(int32_t index, const char* adresse, const char* utilisateur,
                                      const char* motDePasse, const char* chemin) {
    return Lit(index, adresse, utilisateur, motDePasse, chemin ? chemin : "");
}

int32_t ZIVIVOV_ConnectionCameraAvecProfile(int32_t index, const char* adresse, const char* utilisateur,
                                            const char* motDePasse, int32_t canal, const char* profil) {
    char chemin[96];
    std::snprintf(chemin, sizeof chemin, "/axis-media/media.amp?videocodec=h264&camera=%d&streamprofile=",
                  canal < 1 ? 1 : canal);
    return Lit(index, adresse, utilisateur, motDePasse, chemin + Encode(profil));
}

int32_t ZIVIVOV_LectureBuffer(int32_t index, uint8_t* tampon, int32_t capacite) {
    if (!IndexValide(index) || !tampon || capacite < 1) return -1;
    Lecture& l = g_lectures[index];
    std::lock_guard<std::mutex> verrou(l.m);
    int32_t n = 0;
    while (!l.file.empty()) {
        const std::vector<uint8_t>& p = l.file.front();
        const size_t reste = p.size() - l.entame;
        if (reste > static_cast<size_t>(capacite - n)) {
            if (n > 0) break;
            std::memcpy(tampon, p.data() + l.entame, static_cast<size_t>(capacite));
            l.entame += static_cast<size_t>(capacite);
            l.octets -= static_cast<size_t>(capacite);
            return capacite;
        }
        std::memcpy(tampon + n, p.data() + l.entame, reste);
        n += static_cast<int32_t>(reste);
        l.octets -= reste;
        l.entame = 0;
        l.RetireTete();
    }
    return n;
}

int32_t ZIVIVOV_DeconnectionCamera(int32_t index) {
    if (!IndexValide(index)) return -1;
    g_lectures[index].arret = true;
    return 0;
}

void ZIVIVOV_SignaleDonnees(int32_t index, void (*rappel)(void*), void* contexte) {
    if (!IndexValide(index)) return;
    Lecture& l = g_lectures[index];
    std::lock_guard<std::mutex> verrou(l.mRappel);
    l.rappel = rappel;
    l.contexte = rappel ? contexte : nullptr;
}

}
