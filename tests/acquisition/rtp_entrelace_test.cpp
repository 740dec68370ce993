// The interleaved stream parser and the H.264 reassembly, fed byte streams
// cut every possible way.
#include "U_Configuration.h"
#include "U_Dossiers.h"
#include "U_TH_RecupVideo.h"
#include "U_Verrous.h"
#include "FakeClock.h"
#include "TestPaths.h"
#include "platform/Files.h"
#include "platform/Socket.h"
#include "platform/Text.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using testsupport::TempDir;

namespace {

using Octets = std::string;

Octets O(std::initializer_list<int> v) {
    Octets o;
    for (int x : v) o += static_cast<char>(x);
    return o;
}

const Octets SC = O({0, 0, 0, 1});

// One interleaved frame: '$', channel, length, a 12-byte RTP header, payload.
Octets Trame(int canal, const Octets& charge, int seq = 0) {
    Octets corps = O({0x80, 96, (seq >> 8) & 0xFF, seq & 0xFF, 0, 0, 0, 0, 0, 0, 0, 1}) + charge;
    return O({'$', canal, static_cast<int>(corps.size() >> 8), static_cast<int>(corps.size() & 0xFF)}) + corps;
}

class Entrelace : public ::testing::Test {
protected:
    void SetUp() override {
        CreeVerrous();
        AdresseAlarmes[0] = 0;
        FixeDossierProgramme(dir.Path().c_str());
        ASSERT_TRUE(plat::MakeTree(DossierDevices));
        ASSERT_TRUE(plat::MakeTree(DossierDonnees));
        ASSERT_TRUE(plat::ReplaceFileAtomically(std::string(DossierDevices) + "/modeles.lst",
                                                "Vivotek;vivotek.txt\nDahua;dahua.txt\n"));
        ASSERT_TRUE(plat::ReplaceFileAtomically(std::string(DossierDevices) + "/vivotek.txt", "#MP4:RTSP_VIVOTEK\n"));
        ASSERT_TRUE(plat::ReplaceFileAtomically(std::string(DossierDevices) + "/dahua.txt", "#H264:H264_DAHUA\n"));
    }
    std::unique_ptr<TH_RecupVideo> Flux(int32_t codec) {
        ConfigCamera c;
        std::memset(&c, 0, sizeof c);
        plat::CopyText(c.NomCamera, "Quai");
        plat::CopyText(c.NomHote, "127.0.0.1");
        c.IndiceCamera = 11;
        c.RoleFlux = 1;
        c.Codec = codec;
        c.IndexModele = codec == 2 ? 1 : 0;
        auto s = std::make_unique<TH_RecupVideo>(true, 3, c);
        s->EnregForce = 1; // needed: the parser stops for a stream nobody needs
        return s;
    }
    static void Remet(TH_RecupVideo& s, TourRtsp& t) {
        t = TourRtsp();
            s.LgReception = 0;
        s.LgTravail = 0;
        PriseVerrouCamera verrou(s.IndiceCamera);
        s.LgRecu = 0;
    }
    // One read of these bytes, parsed.
    static int32_t Lit(TH_RecupVideo& s, TourRtsp& t, const Octets& d) {
        std::memcpy(s.BufferReception + s.LgReception, d.data(), d.size());
        return s.AnalyseEntrelace(t, static_cast<int32_t>(d.size()));
    }
    static Octets Stocke(TH_RecupVideo& s) {
        PriseVerrouCamera verrou(s.IndiceCamera);
        Octets pris(reinterpret_cast<const char*>(s.BufferRecu), static_cast<size_t>(s.LgRecu));
        s.LgRecu = 0;
        return pris;
    }
    static Octets Tenu(TH_RecupVideo& s) {
        return Octets(reinterpret_cast<const char*>(s.BufferReception), static_cast<size_t>(s.LgReception));
    }
    testsupport::FakeClock horloge;
    TempDir dir;
};

} // namespace

// Whatever the read boundaries, every payload of the reference channel
// reaches the frame store once and in order; other channels and an answer
// inside the stream are skipped.
TEST_F(Entrelace, StreamCutAtEveryPosition) {
    auto s = Flux(0);
    TourRtsp t;
    const Octets rtcp = O({0x80, 0xC8, 0, 6}) + Octets(24, 'r');
    const Octets flux = Trame(0, Octets(300, 'A')) + Trame(1, rtcp) + Trame(0, "BBBBB") +
                        "RTSP/1.0 200 OK\r\nCSeq: 9\r\nSession: 77\r\n\r\n" + Trame(0, "CC") + Trame(1, O({0x80, 0xC9, 0, 1}) + "wxyz") +
                        Trame(0, Octets(1200, 'D'));
    const Octets attendu = Octets(300, 'A') + "BBBBB" + "CC" + Octets(1200, 'D');
    for (size_t k = 0; k <= flux.size(); ++k) {
        Remet(*s, t);
        ASSERT_EQ(Lit(*s, t, flux.substr(0, k)), 0);
        Octets pris = Stocke(*s);
        ASSERT_EQ(Lit(*s, t, flux.substr(k)), 0);
        pris += Stocke(*s);
        ASSERT_EQ(pris, attendu) << "cut at " << k;
        ASSERT_EQ(s->LgReception, 0) << "cut at " << k;
    }
    // Byte by byte, and three ways.
    Remet(*s, t);
    Octets pris;
    for (char c : flux) {
        ASSERT_EQ(Lit(*s, t, Octets(1, c)), 0);
        pris += Stocke(*s);
    }
    EXPECT_EQ(pris, attendu);
    for (size_t k = 1; k < flux.size(); k += 97) {
        for (size_t m = k; m < flux.size(); m += 89) {
            Remet(*s, t);
            Lit(*s, t, flux.substr(0, k));
            Lit(*s, t, flux.substr(k, m - k));
            Lit(*s, t, flux.substr(m));
            ASSERT_EQ(Stocke(*s), attendu) << k << "/" << m;
        }
    }
    // Every channel when the model says so.
    Remet(*s, t);
    s->CmdNoIdent = 1;
    Lit(*s, t, Trame(0, "aa") + Trame(1, "bb"));
    EXPECT_EQ(Stocke(*s), "aabb");
}

// Answers to session keep-alives inside the stream, one with a body that
// looks like a frame (a server may answer GET_PARAMETER with a text): the
// body goes with its answer, whatever the read boundaries, and every picture
// still reaches the store once. A refusal of GET_PARAMETER turns the next
// keep-alive to OPTIONS; an accepted one, or an answer to no keep-alive of
// ours, changes nothing. Both the plain kinds and the H.264 kind.
TEST_F(Entrelace, KeepAliveAnswersWithTheirBodiesCostNoPicture) {
    const Octets corps = O({'$', 0, 0, 0x30}) + Octets(36, 'z');
    const Octets accepte = "RTSP/1.0 200 OK\r\nCSeq: 9\r\nSession: 77\r\ncontent-LENGTH: 40\r\n\r\n" + corps;
    const Octets refuse = "RTSP/1.0 501 Not Implemented\r\nCSeq: 10\r\n\r\n";
    const Octets rapport = Trame(1, O({0x80, 0xC9, 0, 1}) + "wxyz");
    struct Cas {
        int32_t codec;
        Octets p1, p2, p3, attendu;
    };
    const Octets h1 = O({0x41, 0x9A, 1, 2}), h2 = O({0x41, 0x9A, 3}), h3 = O({0x41, 0x9A, 4, 5, 6});
    for (const Cas& c : {Cas{0, Octets(300, 'A'), "BBBBB", Octets(700, 'C'), Octets(300, 'A') + "BBBBB" + Octets(700, 'C')},
                         Cas{2, h1, h2, h3, SC + h1 + SC + h2 + SC + h3}}) {
        SCOPED_TRACE(c.codec);
        auto s = Flux(c.codec);
        TourRtsp t;
        const Octets flux = Trame(0, c.p1, 1) + accepte + Trame(0, c.p2, 2) + rapport + refuse + Trame(0, c.p3, 3);
        for (size_t k = 0; k <= flux.size(); ++k) {
            Remet(*s, t);
            t.DelaiSession = 6;
            t.EntretiensEnvoyes = 1;
            ASSERT_EQ(Lit(*s, t, flux.substr(0, k)), 0);
            Octets pris = Stocke(*s);
            ASSERT_EQ(Lit(*s, t, flux.substr(k)), 0);
            pris += Stocke(*s);
            ASSERT_EQ(pris, c.attendu) << "cut at " << k;
            ASSERT_EQ(s->LgReception, 0) << "cut at " << k;
            ASSERT_TRUE(t.EntretienOptions) << "cut at " << k;
        }
        Remet(*s, t);
        t.DelaiSession = 6;
        t.EntretiensEnvoyes = 1;
        Lit(*s, t, Trame(0, c.p1, 1) + accepte + Trame(0, c.p2, 2));
        EXPECT_FALSE(t.EntretienOptions);
        Remet(*s, t);
        Lit(*s, t, Trame(0, c.p1, 1) + refuse + Trame(0, c.p2, 2));
        EXPECT_FALSE(t.EntretienOptions);
        // A body announced larger than any keep-alive answer is no body: the
        // bytes behind the head are read as the stream.
        Remet(*s, t);
        Lit(*s, t, Trame(0, c.p1, 1) + "RTSP/1.0 200 OK\r\nContent-Length: 99999999\r\n\r\n" + Trame(0, c.p2, 2));
        EXPECT_EQ(Stocke(*s), c.codec == 2 ? SC + c.p1 + SC + c.p2 : c.p1 + c.p2);
    }
}

// A sender report on channel 1 that comes before any video frame: the turn's
// video channel is still the one the first RTP frame comes on.
TEST_F(Entrelace, ControlReportFirstDoesNotMakeTheVideoForeign) {
    auto s = Flux(0);
    TourRtsp t;
    const Octets rapport = O({'$', 1, 0, 28, 0x80, 0xC8, 0, 6}) + Octets(24, 'r');
    Remet(*s, t);
    Lit(*s, t, rapport + Trame(0, "aaa"));
    Lit(*s, t, rapport + Trame(0, "bbb") + Trame(1, "ccc"));
    EXPECT_EQ(Stocke(*s), "aaabbb");
    // An RTP frame on channel 1 first still sets the channel, as before.
    Remet(*s, t);
    Lit(*s, t, Trame(1, "xx") + Trame(0, "yy") + Trame(1, "zz"));
    EXPECT_EQ(Stocke(*s), "xxzz");
}

// The thermal kind on the RTSP connection: each read less its first 12
// bytes is video; an answer of the camera is not.
TEST_F(Entrelace, ThermalKindOnTheConnectionStripsTheHeaderOfEachRead) {
    ASSERT_TRUE(plat::ReplaceFileAtomically(std::string(DossierDevices) + "/modeles.lst",
                                            "Thermo;thermo.txt\n"));
    ASSERT_TRUE(plat::ReplaceFileAtomically(std::string(DossierDevices) + "/thermo.txt", "#MP4:RTSP_THERMOVISION\n"));
    auto s = Flux(0);
    ASSERT_EQ(s->TypeFluxMp4, 9);
    TourRtsp t;
    Remet(*s, t);
    Lit(*s, t, Octets(12, 'h') + "image1");
    Lit(*s, t, "RTSP/1.0 200 OK\r\nCSeq: 9\r\n\r\n");
    Lit(*s, t, Octets(12, 'h'));
    Lit(*s, t, Octets(12, 'h') + "image2");
    EXPECT_EQ(Stocke(*s), "image1image2");
    EXPECT_EQ(s->LgReception, 0);
}

TEST_F(Entrelace, OneHandOverPerReadAndPartialFrameKept) {
    auto s = Flux(0);
    TourRtsp t;
    Remet(*s, t);
    const Octets troisieme = Trame(0, "third");
    Lit(*s, t, Trame(0, "one") + Trame(0, "two") + troisieme.substr(0, 3));
    EXPECT_EQ(Stocke(*s), "onetwo");
    EXPECT_EQ(Tenu(*s), troisieme.substr(0, 3));
    Lit(*s, t, troisieme.substr(3));
    EXPECT_EQ(Stocke(*s), "third");
}

// Lengths from the camera: none of them may wedge the session.
TEST_F(Entrelace, BadLengths) {
    auto s = Flux(0);
    TourRtsp t;
    struct Cas {
        const char* nom;
        Octets lu;
        Octets stocke;
        int32_t code;
    };
    const Octets courte = O({'$', 0, 0, 8}) + Octets(8, 'z'); // shorter than an RTP header
    const Cas table[] = {
        {"empty packet drops what is held", Trame(0, "a") + Trame(0, "") + Trame(0, "b"), "a", 0},
        {"packet shorter than its header is skipped", Trame(0, "a") + courte + Trame(0, "b"), "ab", 0},
        {"bytes between frames are skipped", Trame(0, "a") + "garbage!" + Trame(0, "b"), "ab", 0},
        {"garbage before the first frame", Octets("\x01\x02\x03", 3) + Trame(0, "ab"), "ab", 0},
        {"answer whose header never ends is dropped", "RTSP/1.0 200 OK\r\n" + Octets(5000, 'h'), "", 0},
    };
    for (const Cas& c : table) {
        Remet(*s, t);
        EXPECT_EQ(Lit(*s, t, c.lu), c.code) << c.nom;
        EXPECT_EQ(Stocke(*s), c.stocke) << c.nom;
    }

    // A frame longer than the buffer can ever hold ends the session at once.
    Remet(*s, t);
    s->TailleBufferReception = 8000;
    EXPECT_EQ(Lit(*s, t, O({'$', 0, 0xEA, 0x60}) + Octets(100, 'x')), TH_RecupVideo::DefautLectureVide);
    EXPECT_EQ(s->LgReception, 0);

    // Held bytes that fill the buffer: the read itself ends the session with a fault.
    s->LgReception = s->TailleBufferReception - 1500;
    s->CameraEnDefaut = 0;
    EXPECT_EQ(s->LitEntrelace(t), TH_RecupVideo::DefautLectureVide);
    EXPECT_EQ(s->CodeDefaut.load(), TH_RecupVideo::DefautLectureVide);
    EXPECT_EQ(s->CameraEnDefaut.load(), 1);
    EXPECT_EQ(s->LgReception, 0);
}

TEST_F(Entrelace, ResynchronisationOnChannelTwo) {
    auto s = Flux(0);
    TourRtsp t;
    Remet(*s, t);
    s->Rtsp2402 = 1;
    Lit(*s, t, "noise" + Trame(0, "dropped"));
    EXPECT_EQ(Stocke(*s), "");
    EXPECT_EQ(s->LgReception, 0);
    Lit(*s, t, "xy" + Trame(2, "kept") + Trame(2, "too"));
    EXPECT_EQ(Stocke(*s), "kepttoo");
}

TEST_F(Entrelace, FramesBehindThePlayAnswer) {
    auto s = Flux(0);
    TourRtsp t;
    const Octets reponse = "RTSP/1.0 200 OK\r\nCSeq: 8\r\nSession: 1\r\n\r\n";
    const Octets troisieme = Trame(0, "333");
    struct Cas {
        Octets lu;
        int32_t etape;
        Octets stocke;
        Octets tenu;
    };
    const Cas table[] = {
        {reponse + Trame(0, "111") + Trame(0, "222") + troisieme.substr(0, 5), 6, "111222", troisieme.substr(0, 5)},
        {"RTSP/1.0 200 OK\r\nCSeq: 8\r\n", 5, "", ""},
        {reponse + Trame(0, ""), 5, "", ""},
        {reponse, 6, "", ""},
    };
    for (const Cas& c : table) {
        Remet(*s, t);
        s->EtapeRtsp = 5;
        std::memcpy(s->BufferReception, c.lu.data(), c.lu.size());
        s->TraiteReponseRtsp(t, static_cast<int32_t>(c.lu.size()));
        EXPECT_EQ(s->EtapeRtsp, c.etape) << c.lu;
        EXPECT_EQ(Stocke(*s), c.stocke) << c.lu;
        EXPECT_EQ(Tenu(*s), c.tenu) << c.lu;
    }
}

namespace {

struct CasH264 {
    const char* nom;
    std::vector<std::pair<Octets, int>> charges; // payload and RTP sequence number
    Octets attendu;
};

const Octets SPS = O({0x67, 0x42, 0xC0, 0x1E, 0xDA});
const Octets PPS = O({0x68, 0xCE, 0x32, 0xC8});
const Octets PREFIXE = SC + SPS + SC + PPS; // parameter sets in front of a key picture

} // namespace

// Every unit reaches the frame store whole with its start code; a unit
// that lost a fragment is dropped whole.
TEST_F(Entrelace, H264Reassembly) {
    auto s = Flux(2);
    TourRtsp t;
    const CasH264 table[] = {
        {"single slices pass whole",
         {{O({0x41, 0x9A, 1, 2}), 1}, {O({0x06, 5, 1, 0x80}), 2}, {O({0x09, 0x10}), 3}, {O({0x41, 0x9A, 3}), 4}},
         SC + O({0x41, 0x9A, 1, 2}) + SC + O({0x06, 5, 1, 0x80}) + SC + O({0x09, 0x10}) + SC + O({0x41, 0x9A, 3})},
        // A block never ends with the opening of a picture whose slices are
        // still to come: a minute closed there would hold half a picture.
        {"delimiter and SEI wait for their picture's slice",
         {{O({0x41, 0x9A, 1, 2}), 1}, {O({0x09, 0x10}), 2}, {O({0x06, 5, 1, 0x80}), 3}},
         SC + O({0x41, 0x9A, 1, 2})},
        {"parameter sets held and put before the key picture",
         {{SPS, 1}, {PPS, 2}, {O({0x65, 0x88, 0x11}), 3}, {O({0x65, 0x08, 0x12}), 4}},
         PREFIXE + SC + O({0x65, 0x88, 0x11}) + SC + O({0x65, 0x08, 0x12})},
        {"aggregate split into its units",
         {{O({0x18, 0, 5}) + SPS + O({0, 4}) + PPS + O({0, 3, 0x65, 0x88, 0x21}) + O({0, 2, 0x41, 0x9A}), 1}},
         PREFIXE + SC + O({0x65, 0x88, 0x21}) + SC + O({0x41, 0x9A})},
        {"aggregate with a size past its end keeps the whole units before it",
         {{O({0x18, 0, 2, 0x41, 0x9A, 0, 9, 0x41}), 1}}, SC + O({0x41, 0x9A})},
        {"fragments rebuilt",
         {{SPS, 1}, {PPS, 2}, {O({0x7C, 0x85, 0x88, 0x11}), 3}, {O({0x7C, 0x05, 0x22}), 4}, {O({0x7C, 0x45, 0x33}), 5},
          {O({0x5C, 0x81, 0x9A, 0x44}), 6}, {O({0x5C, 0x41, 0x55}), 7}},
         PREFIXE + SC + O({0x65, 0x88, 0x11, 0x22, 0x33}) + SC + O({0x41, 0x9A, 0x44, 0x55})},
        {"lost middle fragment drops the unit",
         {{O({0x7C, 0x81, 0x9A, 0x11}), 1}, {O({0x7C, 0x45, 0x33}), 3}, {O({0x41, 0x9A, 9}), 4}}, SC + O({0x41, 0x9A, 9})},
        {"lost start fragment drops the rest",
         {{O({0x7C, 0x01, 0x22}), 1}, {O({0x7C, 0x41, 0x33}), 2}, {O({0x41, 0x9A, 9}), 3}}, SC + O({0x41, 0x9A, 9})},
        {"lost end fragment drops the unit",
         {{O({0x7C, 0x81, 0x9A, 0x11}), 1}, {O({0x41, 0x9A, 9}), 2}}, SC + O({0x41, 0x9A, 9})},
        {"start of a new unit while one is open",
         {{O({0x7C, 0x81, 0x9A, 0x11}), 1}, {O({0x7C, 0x81, 0x9A, 0x22}), 2}, {O({0x7C, 0x41, 0x33}), 3}},
         SC + O({0x41, 0x9A, 0x22, 0x33})},
        {"camera trailer ends the open unit; forbidden-bit slice passes",
         {{O({0x7C, 0x81, 0x9A, 0x11}), 1}, {O({0x10, 0x0F, 0, 0x5C, 0x45, 7, 8}), 2}, {O({0x9A, 1, 2}), 3}},
         SC + O({0x41, 0x9A, 0x11, 7, 8}) + SC + O({0x9A, 1, 2})},
        {"fragment start without a type is a slice", {{O({0x7C, 0x80, 0x9A, 1}), 1}, {O({0x7C, 0x40, 2}), 2}},
         SC + O({0x41, 0x9A, 1, 2})},
        {"units of no known form are dropped", {{O({0x00, 1}), 1}, {O({0x99, 1}), 2}, {O({0x19, 0, 1}), 3}}, ""},
    };
    for (const CasH264& c : table) {
        Remet(*s, t);
        s->LgBlocSps = s->LgBlocPps = 0;
        Octets pris;
        for (const auto& [charge, seq] : c.charges) {
            Lit(*s, t, Trame(0, charge, seq));
            pris += Stocke(*s);
        }
        EXPECT_EQ(pris, c.attendu) << c.nom;
    }
}

// A unit rebuilt from fragments gets the header byte stored minutes have
// always carried, whatever importance the camera's fragment header gives
// it: each case's bytes are built from the reassembly rules of the minute
// format (an IDR start: the held sequence set, the held picture set, a start
// code and the key slice header that ends the picture set's block; any
// other slice start: 00 00 00 01 41; then the fragments behind their two
// header bytes). Units the rules never stored keep the camera's importance.
TEST_F(Entrelace, FragmentedUnitsKeepTheHeaderBytesOfStoredMinutes) {
    auto s = Flux(2);
    TourRtsp t;
    const Octets pps28 = O({0x28, 0xCE, 0x32, 0xC8});
    // The held blocks as the format lays them out.
    const Octets blocSps = SC + SPS;
    const Octets blocPps = SC + PPS + SC + O({0x65});
    const Octets blocPps28 = SC + pps28 + SC + O({0x25});
    struct Cas {
        const char* nom;
        Octets pps; // the picture set the camera sends first
        int fu;     // the fragments' first byte
        int debut;  // the start fragment's second byte
        Octets attendu;
    };
    const Octets corps = O({0x88, 0x11}), suite = O({0x22}), fin = O({0x33});
    const Octets donnees = corps + suite + fin;
    const Cas table[] = {
        {"key picture, importance 3", PPS, 0x7C, 0x85, blocSps + blocPps + donnees},
        {"key picture, importance 2", PPS, 0x5C, 0x85, blocSps + blocPps + donnees},
        {"key picture, importance 1", PPS, 0x3C, 0x85, blocSps + blocPps + donnees},
        {"key picture behind a picture set headed 28", pps28, 0x7C, 0x85, blocSps + blocPps28 + donnees},
        {"slice, importance 3", PPS, 0x7C, 0x81, SC + O({0x41}) + donnees},
        {"slice, importance 2", PPS, 0x5C, 0x81, SC + O({0x41}) + donnees},
        {"slice, importance 1", PPS, 0x3C, 0x81, SC + O({0x41}) + donnees},
        {"start that names no type", PPS, 0x7C, 0x80, SC + O({0x41}) + donnees},
        // Never stored by the earlier rules: what the camera says.
        {"slice nothing refers to", PPS, 0x1C, 0x81, SC + O({0x01}) + donnees},
        {"partition in fragments", PPS, 0x5C, 0x82, SC + O({0x42}) + donnees},
    };
    for (const Cas& c : table) {
        Remet(*s, t);
        s->LgBlocSps = s->LgBlocPps = 0;
        Lit(*s, t, Trame(0, SPS, 1) + Trame(0, c.pps, 2));
        EXPECT_EQ(Stocke(*s), "") << c.nom;
        Lit(*s, t,
            Trame(0, O({c.fu, c.debut}) + corps, 3) + Trame(0, O({c.fu, c.debut & 0x1F}) + suite, 4) +
                Trame(0, O({c.fu, 0x40 | (c.debut & 0x1F)}) + fin, 5));
        EXPECT_EQ(Stocke(*s), c.attendu) << c.nom;
    }
    // A key picture whose picture set has not come yet still gets its header.
    Remet(*s, t);
    s->LgBlocSps = s->LgBlocPps = 0;
    Lit(*s, t, Trame(0, O({0x5C, 0xC5}) + corps, 1));
    EXPECT_EQ(Stocke(*s), SC + O({0x65}) + corps);
}

TEST_F(Entrelace, H264UnitAcrossReadsAndParameterSetRules) {
    auto s = Flux(2);
    TourRtsp t;
    Remet(*s, t);
    s->LgBlocSps = s->LgBlocPps = 0;
    // A unit whose fragments come in several reads reaches the store in one piece.
    Lit(*s, t, Trame(0, O({0x41, 0x9A, 5}), 1) + Trame(0, O({0x7C, 0x81, 0x9A, 0x11}), 2));
    EXPECT_EQ(Stocke(*s), SC + O({0x41, 0x9A, 5}));
    Lit(*s, t, Trame(0, O({0x7C, 0x01, 0x22}), 3));
    EXPECT_EQ(Stocke(*s), "");
    Lit(*s, t, Trame(0, O({0x7C, 0x41, 0x33}), 4));
    EXPECT_EQ(Stocke(*s), SC + O({0x41, 0x9A, 0x11, 0x22, 0x33}));

    // Long sets are cut; a second set changes nothing unless the model says so.
    Remet(*s, t);
    s->LgBlocSps = s->LgBlocPps = 0;
    Lit(*s, t, Trame(0, O({0x67}) + Octets(249, 's'), 1) + Trame(0, O({0x28, 1, 2}), 2));
    EXPECT_EQ(s->LgBlocSps, 204);
    EXPECT_EQ(s->LgBlocPps, 3 + 9);
    EXPECT_EQ(Octets(reinterpret_cast<const char*>(s->BlocPps), 12), SC + O({0x28, 1, 2}) + SC + O({0x25}));
    Lit(*s, t, Trame(0, SPS, 3));
    EXPECT_EQ(s->LgBlocSps, 204);
    s->Rtsp2400 = 1;
    Lit(*s, t, Trame(0, SPS, 4));
    EXPECT_EQ(s->LgBlocSps, 4 + static_cast<int32_t>(SPS.size()));
}

// A model that sends its parameter sets in band ("#RTSP_2400") has them taken
// again whatever they replace, and a key picture gets both of them in front,
// whether its packets come interleaved or as datagrams: the sets of its
// session description are not those of its pictures.
TEST_F(Entrelace, InBandParameterSetsOfA2400ModelReplaceTheHeldOnesOnBothRoads) {
    auto s = Flux(2);
    s->Rtsp2400 = 1;
    const Octets sps2 = O({0x67, 0x42, 0xC0, 0x28, 0x99}), pps2 = O({0x68, 0xCE, 0x3C, 0x80});
    const std::vector<Octets> charges = {sps2, pps2, O({0x7C, 0x85, 0x88, 0x11}), O({0x7C, 0x45, 0x22, 0x33})};
    const Octets attendu = SC + sps2 + SC + pps2 + SC + O({0x65, 0x88, 0x11, 0x22, 0x33});
    // The sets a session description gave at the connection.
    auto sdp = [&] {
        std::memcpy(s->BlocSps, (SC + SPS).data(), SC.size() + SPS.size());
        s->LgBlocSps = static_cast<int32_t>(SC.size() + SPS.size());
        const Octets bloc = SC + PPS + SC + O({0x65});
        std::memcpy(s->BlocPps, bloc.data(), bloc.size());
        s->LgBlocPps = static_cast<int32_t>(bloc.size());
    };

    TourRtsp t;
    Remet(*s, t);
    sdp();
    Octets entrelace;
    for (size_t i = 0; i < charges.size(); ++i) entrelace += Trame(0, charges[i], static_cast<int>(i) + 1);
    Lit(*s, t, entrelace);
    EXPECT_EQ(Stocke(*s), attendu) << "interleaved";

    Remet(*s, s->EtatRtsp);
    sdp();
    s->SocketRtpUdp = std::make_unique<plat::UdpSocket>();
    ASSERT_TRUE(s->SocketRtpUdp->Bind(0, "127.0.0.1"));
    plat::UdpSocket camera;
    ASSERT_TRUE(camera.Bind(0, "127.0.0.1"));
    for (size_t i = 0; i < charges.size(); ++i) {
        const Octets paquet = Trame(0, charges[i], static_cast<int>(i) + 1).substr(4);
        ASSERT_TRUE(camera.SendTo("127.0.0.1", s->SocketRtpUdp->LocalPort(), paquet.data(), paquet.size()));
    }
    Octets udp;
    for (int essai = 0; essai < 20 && udp.size() < attendu.size(); ++essai) {
        s->RecoitRtpUdp(100);
        udp += Stocke(*s);
    }
    EXPECT_EQ(udp, attendu) << "over UDP";
    s->SocketRtpUdp.reset();
}

// A unit larger than the work buffer still reaches the store whole, in order.
TEST_F(Entrelace, H264UnitLargerThanTheWorkBuffer) {
    auto s = Flux(2);
    TourRtsp t;
    Remet(*s, t);
    s->TailleBufferReception = 4000; // the buffers themselves stay larger
    Octets attendu = SC + O({0x41, 0x9A});
    Octets pris;
    for (int i = 0; i < 10; ++i) {
        const Octets morceau(1000, static_cast<char>('a' + i));
        const int entete = i == 0 ? 0x81 : i == 9 ? 0x41 : 0x01;
        const Octets corps = i == 0 ? O({0x9A}) + morceau : morceau;
        attendu += morceau;
        Lit(*s, t, Trame(0, O({0x7C, entete}) + corps, i + 1));
        pris += Stocke(*s);
    }
    Lit(*s, t, Trame(0, O({0x41, 0x9A, 1}), 11));
    pris += Stocke(*s);
    EXPECT_EQ(pris, attendu + SC + O({0x41, 0x9A, 1}));
}

// A read that fills the room behind the held bytes says so (the reader then
// reads again at once rather than sleeping to its next step); one that
// takes all there was does not. Nothing is lost either way, not even when
// one read brings more payload than the work buffer holds.
TEST_F(Entrelace, AReadThatFillsTheBufferSaysSo) {
    auto s = Flux(0);
    TourRtsp t;
    Remet(*s, t);
    s->TailleBufferReception = 4000; // the buffers themselves stay larger
    plat::TcpListener ecoute;
    ASSERT_TRUE(ecoute.Listen(0, "127.0.0.1"));
    ASSERT_TRUE(s->SocketCamera.Connect("127.0.0.1", ecoute.LocalPort(), 1000));
    auto camera = ecoute.Accept(1000);
    ASSERT_TRUE(camera);
    Octets flux, charges;
    for (int i = 0; flux.size() < 12000; ++i) {
        const Octets charge(500, static_cast<char>('a' + i % 26));
        flux += Trame(0, charge, i + 1);
        charges += charge;
    }
    ASSERT_TRUE(camera->WriteAll(flux));
    ASSERT_TRUE(testsupport::WaitUntil([&] { return s->SocketCamera.WaitData(0) > 0; }, 2000));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(s->LitEntrelace(t), 0);
    EXPECT_TRUE(t.FluxCoule);
    EXPECT_TRUE(t.LecturePleine);
    Octets pris = Stocke(*s);
    for (int i = 0; i < 10 && t.LecturePleine; ++i) {
        ASSERT_EQ(s->LitEntrelace(t), 0);
        pris += Stocke(*s);
    }
    EXPECT_FALSE(t.LecturePleine);
    EXPECT_TRUE(pris == charges) << pris.size() << " bytes of " << charges.size();

    ASSERT_TRUE(camera->WriteAll(Trame(0, "tail", 99)));
    ASSERT_TRUE(testsupport::WaitUntil([&] { return s->SocketCamera.WaitData(0) > 0; }, 2000));
    ASSERT_EQ(s->LitEntrelace(t), 0);
    EXPECT_TRUE(t.FluxCoule);
    EXPECT_FALSE(t.LecturePleine);
    EXPECT_EQ(Stocke(*s), "tail");
    s->SocketCamera.Close();
}
