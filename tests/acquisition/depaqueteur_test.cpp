// The RTP depacketiser on its own: real camera samples packetised as a
// camera does, fed in spans of every size, give the same bytes and picture
// counts as when fed in one piece.
#include "U_CompteImages.h"
#include "U_DepaqueteurRtp.h"
#include "EchantillonsCamera.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

using Octets = std::string;

struct Sortie {
    Octets octets;
    int32_t images = 0;
    int32_t blocs = 0;
};

// Annex B units of a stream, each without its start code.
std::vector<Octets> Unites(const Octets& flux) {
    std::vector<size_t> debuts;
    for (size_t i = 0; i + 3 <= flux.size(); ++i)
        if (flux[i] == 0 && flux[i + 1] == 0 && flux[i + 2] == 1) debuts.push_back(i + 3);
    std::vector<Octets> u;
    for (size_t k = 0; k < debuts.size(); ++k) {
        size_t fin = k + 1 < debuts.size() ? debuts[k + 1] - 3 : flux.size();
        while (fin > debuts[k] && flux[fin - 1] == 0) --fin; // the zero of a 4-byte start code
        u.push_back(flux.substr(debuts[k], fin - debuts[k]));
    }
    return u;
}

Octets Rtp(const Octets& charge, int seq) {
    const char tete[12] = {char(0x80), 96, char(seq >> 8), char(seq), 0, 0, 0, 0, 0, 0, 0, 1};
    return Octets(tete, 12) + charge;
}

Octets Entrelace(const Octets& paquet) {
    const char tete[4] = {'$', 0, char(paquet.size() >> 8), char(paquet.size())};
    return Octets(tete, 4) + paquet;
}

// RTP packets of an H.264 stream as cameras send them: the parameter sets
// together in an aggregate, small units whole, large ones in fragments.
std::vector<Octets> PaquetsH264(const Octets& flux, size_t mtu = 1000) {
    std::vector<Octets> paquets;
    int seq = 0;
    Octets stap;
    for (const Octets& u : Unites(flux)) {
        const int type = u[0] & 0x1F;
        if (type == 7 || type == 8) {
            if (stap.empty()) stap = Octets(1, char(0x18));
            stap += Octets{char(u.size() >> 8), char(u.size())} + u;
            continue;
        }
        if (!stap.empty()) {
            paquets.push_back(Rtp(stap, seq++));
            stap.clear();
        }
        if (u.size() <= mtu) {
            paquets.push_back(Rtp(u, seq++));
            continue;
        }
        const char fu = char((u[0] & 0xE0) | 28);
        for (size_t p = 1; p < u.size(); p += mtu) {
            char tete = char(u[0] & 0x1F);
            if (p == 1) tete = char(tete | 0x80);
            if (p + mtu >= u.size()) tete = char(tete | 0x40);
            paquets.push_back(Rtp(Octets{fu, tete} + u.substr(p, mtu), seq++));
        }
    }
    return paquets;
}

// RTP packets of an MJPEG stream carried as they come (no JPEG header rebuild).
std::vector<Octets> PaquetsBruts(const Octets& flux, size_t mtu = 1400) {
    std::vector<Octets> paquets;
    int seq = 0;
    for (size_t p = 0; p < flux.size(); p += mtu) paquets.push_back(Rtp(flux.substr(p, mtu), seq++));
    return paquets;
}

class Depaqueteur : public ::testing::Test {
protected:
    void SetUp() override {
        if (!Echantillons().erreur.empty()) GTEST_FAIL() << Echantillons().erreur;
    }
    static DepaqueteurRtp Nouveau(const ReglagesDepaqueteur& r, Sortie& sortie) {
        DepaqueteurRtp d;
        d.Regle(r);
        d.FixeReceveur([&sortie](const uint8_t* o, int32_t n, int32_t images) {
            sortie.octets.append(reinterpret_cast<const char*>(o), static_cast<size_t>(n));
            sortie.images += images;
            ++sortie.blocs;
        });
        return d;
    }
    // The interleaved stream cut into spans of the given sizes (0: random, 1 to 3000).
    static Sortie Lit(const ReglagesDepaqueteur& r, const Octets& flux, size_t pas, uint32_t graine = 1) {
        Sortie sortie;
        DepaqueteurRtp d = Nouveau(r, sortie);
        std::minstd_rand alea(graine);
        for (size_t p = 0; p < flux.size();) {
            const size_t n = std::min(flux.size() - p, pas ? pas : 1 + alea() % 3000);
            EXPECT_EQ(d.Ajoute(reinterpret_cast<const uint8_t*>(flux.data() + p), n), DepaqueteurRtp::Pris);
            p += n;
        }
        EXPECT_EQ(d.Tenus(), 0);
        return sortie;
    }
    static ReglagesDepaqueteur H264() {
        ReglagesDepaqueteur r;
        r.Codec = CodecH264;
        r.H264Rtp = true;
        return r;
    }
};

} // namespace

TEST_F(Depaqueteur, SampleStreamsGiveTheSameUnitsAndCountsWhateverTheSpans) {
    const Octets& h264 = Echantillons().h264;
    Octets entrelace;
    for (const Octets& p : PaquetsH264(h264)) entrelace += Entrelace(p);
    Octets mjpeg;
    for (const Octets& p : PaquetsBruts(Echantillons().mjpeg)) mjpeg += Entrelace(p);
    ReglagesDepaqueteur rj;
    rj.Codec = CodecJpeg;

    const Sortie entier = Lit(H264(), entrelace, entrelace.size());
    // Every picture of the sample, each counted once, and the units as the
    // encoder wrote them (with their start codes).
    EXPECT_EQ(entier.images, 12);
    EXPECT_EQ(entier.images, CompteImagesH264(reinterpret_cast<const uint8_t*>(entier.octets.data()),
                                              static_cast<int32_t>(entier.octets.size())));
    EXPECT_EQ(Unites(entier.octets), Unites(h264));
    const Sortie entierJpeg = Lit(rj, mjpeg, mjpeg.size());
    EXPECT_EQ(entierJpeg.octets, Echantillons().mjpeg);

    struct Cas {
        size_t pas;
        uint32_t graine;
    };
    for (const Cas& c : {Cas{1, 0}, Cas{3, 0}, Cas{17, 0}, Cas{1400, 0}, Cas{1500, 0}, Cas{4096, 0}, Cas{65536, 0},
                         Cas{0, 1}, Cas{0, 2}, Cas{0, 3}}) {
        SCOPED_TRACE(testing::Message() << "span " << c.pas << " seed " << c.graine);
        const Sortie s = Lit(H264(), entrelace, c.pas, c.graine);
        EXPECT_EQ(s.octets, entier.octets);
        EXPECT_EQ(s.images, entier.images);
        EXPECT_EQ(Lit(rj, mjpeg, c.pas, c.graine).octets, entierJpeg.octets);
    }
}

// The same packets as datagrams: the same stream, handed over once per burst.
TEST_F(Depaqueteur, DatagramsGiveTheSameStreamOnePiecePerBurst) {
    const std::vector<Octets> paquets = PaquetsH264(Echantillons().h264);
    Octets entrelace;
    for (const Octets& p : paquets) entrelace += Entrelace(p);
    const Sortie reference = Lit(H264(), entrelace, entrelace.size());

    Sortie sortie;
    DepaqueteurRtp d = Nouveau(H264(), sortie);
    size_t k = 0;
    int rafales = 0;
    for (size_t taille : {1, 5, 40, 1000}) {
        for (size_t i = 0; i < taille && k < paquets.size(); ++i, ++k)
            d.AjouteDatagramme(reinterpret_cast<const uint8_t*>(paquets[k].data()), paquets[k].size());
        d.Livre();
        ++rafales;
    }
    ASSERT_EQ(k, paquets.size());
    EXPECT_EQ(sortie.octets, reference.octets);
    EXPECT_EQ(sortie.images, reference.images);
    EXPECT_LE(sortie.blocs, rafales);
}

// A lost fragment drops its unit whole, and its picture is not counted;
// a unit still being rebuilt is neither handed over nor counted.
TEST_F(Depaqueteur, LostFragmentsAndOpenUnitsAreNotCounted) {
    auto fu = [](int tete, Octets corps) { return Octets{char(0x7C), char(tete)} + corps; };
    struct Cas {
        const char* nom;
        std::vector<std::pair<Octets, int>> charges;
        int32_t images;
        Octets attendu;
    };
    const Octets sc("\0\0\0\1", 4);
    const Cas table[] = {
        {"whole picture in fragments", {{fu(0x81, "\x9A" "a"), 1}, {fu(0x01, "b"), 2}, {fu(0x41, "c"), 3}}, 1,
         sc + "\x41\x9A" "abc"},
        {"middle fragment lost", {{fu(0x81, "\x9A" "a"), 1}, {fu(0x41, "c"), 3}}, 0, ""},
        {"end not come yet", {{fu(0x81, "\x9A" "a"), 1}, {fu(0x01, "b"), 2}}, 0, ""},
        {"second slice of a picture is no picture", {{Octets("\x41\x1A" "x", 3), 1}}, 0, sc + "\x41\x1A" "x"},
        {"aggregate of two first slices", {{Octets("\x18\x00\x02\x41\x9A\x00\x02\x41\x88", 9), 1}}, 2,
         sc + "\x41\x9A" + sc + "\x41\x88"},
    };
    for (const Cas& c : table) {
        Sortie sortie;
        DepaqueteurRtp d = Nouveau(H264(), sortie);
        for (const auto& [charge, seq] : c.charges)
            d.DepaquetteH264(reinterpret_cast<const uint8_t*>(charge.data()), static_cast<int32_t>(charge.size()), seq);
        d.Livre();
        EXPECT_EQ(sortie.octets, c.attendu) << c.nom;
        EXPECT_EQ(sortie.images, c.images) << c.nom;
    }
}

// What the depacketiser reads of a camera's answer in the stream: the status
// of its first line, the body its head announces, and the last status of a
// span (one answer split over spans counts once it is whole).
TEST(ReponseDansLeFlux, StatusBodyAndTheLastAnswerOfASpan) {
    const auto u = [](const char* t) { return reinterpret_cast<const uint8_t*>(t); };
    const auto n = [](const char* t) { return static_cast<int32_t>(std::string(t).size()); };
    struct Cas {
        const char* texte;
        int32_t statut;
    };
    for (const Cas& c : {Cas{"RTSP/1.0 200 OK\r\n", 200}, Cas{"RTSP/1.0 501 Not Implemented\r\n", 501},
                         Cas{"RTSP/2.0 405 Method Not Allowed\r\n", 405}, Cas{"RTSP/1.0 454\r\n", 454},
                         Cas{"RTSP/1.0 20 OK\r\n", 0}, Cas{"RTSP/1.0 2000 OK\r\n", 0}, Cas{"RTSP/1.0 2x0 OK\r\n", 0},
                         Cas{"HTTP/1.0 200 OK\r\n", 0}, Cas{"RTSP/1.0 200", 200}, Cas{"RTSP/1.0 20", 0},
                         Cas{"RTSP/1.0123456789 200 OK\r\n", 0}, Cas{"", 0}})
        EXPECT_EQ(StatutReponseRtsp(u(c.texte), n(c.texte)), c.statut) << c.texte;
    struct Corps {
        const char* tete;
        int32_t lg;
    };
    for (const Corps& c : {Corps{"RTSP/1.0 200 OK\r\nContent-Length: 10\r\n", 10},
                           Corps{"RTSP/1.0 200 OK\r\nCSeq: 4\r\ncontent-length:7\r\n", 7},
                           Corps{"RTSP/1.0 200 OK\r\nCONTENT-LENGTH: \t0\r\n", 0},
                           Corps{"RTSP/1.0 200 OK\r\nContent-Length: 65536\r\n", 65536},
                           Corps{"RTSP/1.0 200 OK\r\nContent-Length: 65537\r\n", 0},
                           Corps{"RTSP/1.0 200 OK\r\nContent-Length: 99999999999999999999\r\n", 0},
                           Corps{"RTSP/1.0 200 OK\r\nContent-Length: x\r\n", 0},
                           Corps{"RTSP/1.0 200 OK\r\nX-Content-Length: 5\r\n", 0},
                           Corps{"RTSP/1.0 200 OK\r\nCSeq: 4\r\n", 0}, Corps{"Content-Length: 5\r\n", 0}})
        EXPECT_EQ(LongueurCorpsRtsp(u(c.tete), n(c.tete)), c.lg) << c.tete;

    ReglagesDepaqueteur r;
    r.Codec = CodecMpeg4;
    DepaqueteurRtp d;
    d.Regle(r);
    const Octets refus = "RTSP/1.0 501 Not Implemented\r\nCSeq: 10\r\n\r\n";
    d.Ajoute(u(refus.c_str()), 20);
    EXPECT_EQ(d.StatutReponse(), 0); // its head is not whole yet
    d.Ajoute(u(refus.c_str() + 20), refus.size() - 20);
    EXPECT_EQ(d.StatutReponse(), 501);
    const Octets deux = "RTSP/1.0 200 OK\r\n\r\nRTSP/1.0 454 Session Not Found\r\n\r\n";
    d.Ajoute(u(deux.c_str()), deux.size());
    EXPECT_EQ(d.StatutReponse(), 454);
    d.Ajoute(u("$\0\0\0"), 4);
    EXPECT_EQ(d.StatutReponse(), 0);
}

// The packets that close a fragmented unit, fed as datagrams and as
// interleaved frames: the same unit on both roads. A payload is as short as
// what it carries allows (an end fragment of one byte is 3 bytes long), and
// a maker's trailer (10 0F or 09 0F, then the end fragment behind its two
// header bytes) ends the unit being rebuilt but never adds its bytes to a
// unit already whole.
TEST_F(Depaqueteur, ShortPayloadsAndTrailersEndTheirUnitOnBothRoads) {
    const Octets sc("\0\0\0\1", 4);
    const Octets debut("\x7C\x81\x9A\x11", 4);
    struct Cas {
        const char* nom;
        std::vector<Octets> charges;
        int32_t images;
        Octets attendu;
    };
    const Cas table[] = {
        {"end fragment carrying one byte", {debut, Octets("\x7C\x01\x22", 3), Octets("\x5C\x41\x80", 3)}, 1,
         sc + "\x41\x9A\x11\x22\x80"},
        {"end fragment with nothing else behind the start", {debut, Octets("\x5C\x41\x80", 3)}, 1,
         sc + "\x41\x9A\x11\x80"},
        {"unit of one byte", {Octets("\x41\x9A\x01", 3), Octets("\x0B", 1)}, 1, sc + "\x41\x9A\x01" + sc + "\x0B"},
        {"trailer 10 0F", {debut, Octets("\x10\x0F\xAB\xCD\x5C\x41\x22", 7)}, 1, sc + "\x41\x9A\x11\x22"},
        {"trailer 09 0F", {debut, Octets("\x09\x0F\xAB\xCD\x5C\x41\x22", 7)}, 1, sc + "\x41\x9A\x11\x22"},
        {"trailer with no unit open", {Octets("\x41\x9A\x01", 3), Octets("\x10\x0F\xAB\xCD\x5C\x41\x22", 7)}, 1,
         sc + "\x41\x9A\x01"},
    };
    for (const Cas& c : table) {
        SCOPED_TRACE(c.nom);
        Sortie udp;
        DepaqueteurRtp d = Nouveau(H264(), udp);
        Octets entrelace;
        int seq = 0;
        for (const Octets& charge : c.charges) {
            const Octets paquet = Rtp(charge, seq++);
            d.AjouteDatagramme(reinterpret_cast<const uint8_t*>(paquet.data()), paquet.size());
            entrelace += Entrelace(paquet);
        }
        d.Livre();
        EXPECT_EQ(udp.octets, c.attendu) << "over UDP";
        EXPECT_EQ(udp.images, c.images) << "over UDP";
        const Sortie tcp = Lit(H264(), entrelace, entrelace.size());
        EXPECT_EQ(tcp.octets, c.attendu) << "interleaved";
        EXPECT_EQ(tcp.images, c.images) << "interleaved";
    }
}
