// Live pictures of the client sessions: the mode of each pass, the camera's
// blocks relayed (the kind byte, the realignment after a missed H.264
// block, which keeps the session while the camera streams), its JPEG
// pictures cut whole, the analyser's pictures coded as JPEG and MPEG-4, the
// keep-alive of a camera in fault and the silent camera's end; and the
// picture operations the other requests share.
#include "AideClients.h"

#include "U_DecodageJpeg.h"
#include "U_ImageBmp.h"
#include "U_ImagesClient.h"
#include "U_SessionLive.h"
#include "U_TH_analyse.h"
#include "codecs/QORMP4.h"

using aideclients::SessionsClients;
using aideclients::StationMemoire;

namespace {

// An ImageBmp of w x h whose pixel (x, y from the top) holds x, y, x + y.
std::vector<uint8_t> Mire(int32_t w, int32_t h) {
    const int32_t ligne = LongueurLigneBmp(w);
    std::vector<uint8_t> bmp(static_cast<size_t>(TailleEnteteBmp + ligne * h), 0);
    PrepareEnteteBmp(bmp.data(), h, w);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            uint8_t* p = bmp.data() + TailleEnteteBmp + ligne * (h - 1 - y) + 3 * x;
            p[0] = static_cast<uint8_t>(x);
            p[1] = static_cast<uint8_t>(y);
            p[2] = static_cast<uint8_t>(x + y);
        }
    return bmp;
}

std::string Jpeg(int32_t w, int32_t h) {
    const auto bmp = Mire(w, h);
    std::string sortie(1 << 20, '\0');
    int32_t lg = 0;
    EXPECT_EQ(EncodeJpegBmp(bmp.data(), static_cast<int32_t>(bmp.size()), 80, reinterpret_cast<uint8_t*>(sortie.data()),
                            &lg, static_cast<int32_t>(sortie.size())),
              0);
    sortie.resize(static_cast<size_t>(lg));
    return sortie;
}

// Width and height of a JPEG that decodes, else (0, 0).
std::pair<int32_t, int32_t> Decode(const std::string& jpeg) {
    std::vector<uint8_t> bmp(8 << 20);
    int32_t taille = 0, w = 0, h = 0;
    if (DecodeJpegBmp(reinterpret_cast<const uint8_t*>(jpeg.data()), static_cast<int32_t>(jpeg.size()), 1, bmp.data(),
                      static_cast<int32_t>(bmp.size()), &taille, &w, &h) != 0)
        return {0, 0};
    return {w, h};
}

class Live : public SessionsClients {
protected:
    void TearDown() override {
        for (auto& a : analyses_) {
            a.reset();
        }
        for (int i = 0; i < NbMaxAnalysesConfig; ++i) TableAnalyses[i] = nullptr;
        NbAnalyses = 0;
        SessionsClients::TearDown();
    }

    // A session on the stream at position, holding its first free slot.
    void Ouvre(SessionClient& s, int32_t position, bool decode, bool ocx = false, bool images = false) {
        s.PositionCamera = position;
        s.SessionOcx = ocx;
        s.ImagesDecodees = images;
        ASSERT_EQ(ReserveSlotClient(s, position - 1), 0);
        TableCameras[position - 1]->SlotClientDecode[s.SlotClient] = decode ? 1 : 0;
    }

    // The camera hands out a new block.
    static void Bloc(TH_RecupVideo& f, const std::string& octets, int32_t saut = 1) {
        std::memcpy(f.BufferImage, octets.data(), octets.size());
        f.LgImage = static_cast<int32_t>(octets.size());
        f.CompteurImage = f.CompteurImage.load() + saut;
    }

    PasseLive Passe(SessionClient& s, StationMemoire& station) {
        return PasseLive(s, station, [this](const char* t) { journal_ += std::string(t) + "\n"; });
    }

    // Runs passes, sleeping their pauses on the fake clock, for ms; the
    // result of the last pass (-1: the session ended).
    int32_t Pendant(PasseLive& p, int64_t ms) {
        const int64_t fin = horloge.MonotonicMs() + ms;
        int32_t r = 0;
        while (horloge.MonotonicMs() < fin) {
            r = p.Passe();
            if (r < 0) return r;
            horloge.SleepMs(std::max(r, 1));
        }
        return r;
    }

    TH_analyse& Analyseur(int32_t numero, int32_t indiceFlux) {
        const int32_t a = NbAnalyses;
        analyses_.push_back(std::make_unique<TH_analyse>(true, 0, numero, a, indiceFlux));
        TableAnalyses[a] = analyses_.back().get();
        NbAnalyses = a + 1;
        return *analyses_.back();
    }

    static void Publie(TH_analyse& a, const std::vector<uint8_t>& bmp, int32_t w, int32_t h) {
        std::memcpy(a.ImagePubliee, bmp.data(), bmp.size());
        a.TailleImagePubliee = static_cast<int32_t>(bmp.size());
        a.LargeurPubliee = w;
        a.HauteurPubliee = h;
        a.ImagePrete = 1;
    }

    std::string journal_;
    std::vector<std::unique_ptr<TH_analyse>> analyses_;
};

const std::string Sps = std::string("\x00\x00\x00\x01\x67\x42\x00\x1e", 8);
const std::string Tranche = std::string("\x00\x00\x00\x01\x41\x9a\x10", 7);

} // namespace

TEST(ModeLive, EachSlotAndSettingGivesItsMode) {
    struct Cas {
        bool decode, mp4, ocx, images;
        ModeLive mode;
    };
    const Cas cas[] = {
        {false, true, true, true, ModeLive::RelaisFlux},   {true, false, false, false, ModeLive::RelaisJpeg},
        {true, true, false, false, ModeLive::DecodeMp4},   {true, false, true, false, ModeLive::DecodeJpeg},
        {true, false, true, true, ModeLive::DecodeJpeg},   {true, true, true, true, ModeLive::DecodeJpeg},
        {true, true, true, false, ModeLive::DecodeMp4},
    };
    for (const Cas& c : cas)
        EXPECT_EQ(ChoisitModeLive(c.decode, c.mp4, c.ocx, c.images), c.mode)
            << c.decode << c.mp4 << c.ocx << c.images;
    const std::pair<int32_t, int32_t> debits[] = {{1, 16384},  {2, 65536},   {3, 262144},
                                                  {4, 524288}, {5, 1048576}, {0, 524288}};
    for (const auto& [mode, debit] : debits) EXPECT_EQ(DebitPourModeFlux(mode), debit) << mode;
}

TEST(ImagesClient, CaleSurSpsKeepsTheStreamFromItsSequenceParameterSet) {
    struct Cas {
        std::string avant, apres;
        int32_t resultat;
    };
    const Cas cas[] = {
        {Tranche + Sps + Tranche, Sps.substr(1) + Tranche, 0},
        {std::string("\x00\x00\x01\x27\x10", 5), std::string("\x00\x00\x01\x27\x10", 5), 0},
        {Tranche + Tranche, "", -1},
        {std::string("\x00\x00\x01\x67", 4), "", -1}, // four bytes or fewer
        {"", "", -1},
    };
    for (const Cas& c : cas) {
        std::string t = c.avant;
        int32_t lg = static_cast<int32_t>(t.size());
        EXPECT_EQ(CaleSurSps(reinterpret_cast<uint8_t*>(t.data()), lg), c.resultat);
        EXPECT_EQ(t.substr(0, static_cast<size_t>(lg)), c.apres);
    }
}

TEST(ImagesClient, ReduitBmpTakesEveryFactorthPixelTowardsTheKindsWidth) {
    SessionClient s;
    auto large = Mire(1280, 64);
    const int32_t lg = ReduitBmp(s, large.data(), static_cast<int32_t>(large.size()), 64, 1280, 1);
    EXPECT_EQ(s.FacteurReduction, 8);
    EXPECT_EQ(lg, TailleEnteteBmp + LongueurLigneBmp(160) * 8);
    std::vector<uint8_t> attendu = Mire(160, 8);
    // Pixel (x, y) of the result is pixel (8x, 8y) of the source.
    for (int32_t y = 0; y < 8; ++y)
        for (int32_t x = 0; x < 160; ++x) {
            uint8_t* p = attendu.data() + TailleEnteteBmp + LongueurLigneBmp(160) * (7 - y) + 3 * x;
            p[0] = static_cast<uint8_t>(8 * x);
            p[1] = static_cast<uint8_t>(8 * y);
            p[2] = static_cast<uint8_t>(8 * x + 8 * y);
        }
    EXPECT_TRUE(std::equal(attendu.begin(), attendu.end(), large.begin()));

    const std::tuple<int32_t, int32_t, int32_t> facteurs[] = {{2, 479, 1}, {3, 640, 2}, {4, 2560, 4}, {1, 2560, 16}};
    for (const auto& [genre, largeur, facteur] : facteurs) {
        auto image = Mire(largeur, 16);
        const int32_t n = ReduitBmp(s, image.data(), static_cast<int32_t>(image.size()), 16, largeur, genre);
        if (facteur == 1) {
            EXPECT_EQ(n, static_cast<int32_t>(image.size())) << genre;
            continue;
        }
        EXPECT_EQ(s.FacteurReduction, facteur) << genre;
        EXPECT_EQ(n, TailleEnteteBmp + LongueurLigneBmp(largeur / facteur) * (16 / facteur)) << genre;
    }
    auto etroite = Mire(300, 10);
    const auto copie = etroite;
    EXPECT_EQ(ReduitBmp(s, etroite.data(), static_cast<int32_t>(etroite.size()), 10, 300, 1),
              static_cast<int32_t>(etroite.size()));
    EXPECT_EQ(etroite, copie);
}

TEST_F(Live, DecodeJpegLearnsTheCameraSizeThenDecodesAtItsScale) {
    SessionClient s;
    std::vector<uint8_t> sortie(4 << 20);
    int32_t lg = 0, consomme = 0, w = 0, h = 0;
    const std::string jpeg = "xx" + Jpeg(1280, 720) + "reste";
    auto decode = [&](const std::string& d) {
        return DecodeJpeg(s, reinterpret_cast<const uint8_t*>(d.data()), static_cast<int32_t>(d.size()), sortie.data(),
                          static_cast<int32_t>(sortie.size()), &lg, &consomme, &w, &h, 1);
    };
    ASSERT_EQ(decode(jpeg), 0);
    EXPECT_EQ(std::make_tuple(w, h, consomme), std::make_tuple(1280, 720, static_cast<int32_t>(jpeg.size()) - 5));
    EXPECT_EQ(lg, TailleEnteteBmp + LongueurLigneBmp(1280) * 720);
    EXPECT_EQ(std::make_pair(s.LargeurImageCamera, s.HauteurImageCamera), std::make_pair(1280, 720));
    ASSERT_EQ(decode(jpeg), 0);
    EXPECT_EQ(std::make_pair(w, h), std::make_pair(160, 90)) << "1280 is 8 x 160: one eighth";

    const std::string sansFin = jpeg.substr(0, jpeg.size() - 7);
    EXPECT_EQ(decode(sansFin), -1);
    EXPECT_EQ(std::make_tuple(lg, consomme, w, h), std::make_tuple(0, 0, 0, 0));
    std::string abimee = jpeg;
    for (size_t i = 200; i < 600; ++i) abimee[i] = '\0';
    EXPECT_EQ(decode(abimee), -1);
    EXPECT_EQ(consomme, static_cast<int32_t>(jpeg.size()) - 5) << "a broken picture is consumed";
}

TEST_F(Live, AnOcxRelayOnAnH264CameraSendsItsKindThenBlocksAndWaitsForAnSpsAfterAMiss) {
    TH_RecupVideo& f = AjouteFlux("Quai", 4, 1, 2);
    SessionClient s;
    Ouvre(s, 1, false, true);
    StationMemoire station;
    PasseLive p = Passe(s, station);
    EXPECT_GT(p.Passe(), 0) << "nothing yet";
    Bloc(f, Sps + Tranche);
    EXPECT_EQ(p.Passe(), 0);
    Bloc(f, Tranche);
    p.Passe();
    EXPECT_EQ(station.recu, "\x02" + Sps + Tranche + Tranche);
    EXPECT_EQ(p.Mode(), ModeLive::RelaisFlux);

    station.recu.clear();
    Bloc(f, Tranche, 2); // one block missed
    p.Passe();
    Bloc(f, Tranche);
    p.Passe();
    EXPECT_EQ(station.recu, "") << "no slice may follow a missed one";
    Bloc(f, Tranche + Sps + Tranche);
    p.Passe();
    Bloc(f, Tranche);
    p.Passe();
    EXPECT_EQ(station.recu, Sps.substr(1) + Tranche + Tranche);
}

// Held back after a missed block, the relay sends nothing until the next
// sequence parameter set; the camera streams all the while, which is no
// silence: the session lasts past 17 s without a send, resumes at the
// parameter set, and ends 17 s after the camera's last block.
TEST_F(Live, ARelayWaitingForAnSpsKeepsItsSessionWhileTheCameraStreams) {
    TH_RecupVideo& f = AjouteFlux("Quai", 4, 1, 2);
    SessionClient s;
    Ouvre(s, 1, false);
    StationMemoire station;
    PasseLive p = Passe(s, station);
    Bloc(f, Sps + Tranche);
    p.Passe();
    ASSERT_EQ(station.recu, Sps + Tranche);

    station.recu.clear();
    Bloc(f, Tranche, 2); // one block missed
    // A picture every half second for 30 s, none with a parameter set.
    for (int i = 0; i < 60; ++i) {
        ASSERT_GE(Pendant(p, 500), 0) << "ended after " << i * 500 << " ms of a streaming camera";
        Bloc(f, Tranche);
    }
    EXPECT_EQ(station.recu, "") << "no slice may follow a missed one";
    Bloc(f, Tranche + Sps + Tranche);
    ASSERT_GE(Pendant(p, 500), 0);
    EXPECT_EQ(station.recu, Sps.substr(1) + Tranche);
    EXPECT_EQ(journal_, "");

    // Then the camera falls silent, not yet in fault.
    ASSERT_GE(Pendant(p, 16000), 0);
    EXPECT_EQ(Pendant(p, 2000), -1);
    EXPECT_EQ(journal_, "OCX FIN 21\n");
    EXPECT_EQ(SlotsPris(f), 0);
}

TEST_F(Live, ACameraInFaultGetsBidonEveryTwoSecondsAndASilentOneEndsAfterSeventeen) {
    TH_RecupVideo& f = AjouteFlux("Quai", 4, 1, 2);
    SessionClient s;
    Ouvre(s, 1, false);
    StationMemoire station;
    PasseLive p = Passe(s, station);
    Bloc(f, Sps);
    p.Passe();
    f.CameraEnDefaut = 1;
    Bloc(f, Tranche);
    ASSERT_GE(Pendant(p, 30000), 0) << "no end while the fault lasts";
    EXPECT_EQ(station.recu.substr(0, Sps.size()), Sps);
    // About every 2 s: 30 s give 14 (each after more than 2 s of silence).
    EXPECT_GE(aideclients::Compte(station.recu, "BIDON"), 13u);
    EXPECT_LE(aideclients::Compte(station.recu, "BIDON"), 15u);
    EXPECT_EQ(station.recu.find(Tranche), std::string::npos) << "blocks of a camera in fault";

    f.CameraEnDefaut = 0;
    const size_t avant = station.recu.size();
    ASSERT_GE(Pendant(p, 17000), 0);
    EXPECT_EQ(Pendant(p, 1000), -1);
    EXPECT_EQ(station.recu.substr(avant), Tranche) << "the block that came during the fault, then silence";
    EXPECT_EQ(journal_, "OCX FIN 21\n");
    EXPECT_EQ(SlotsPris(f), 0);
}

TEST_F(Live, TheCameraJpegRelaySendsWholePicturesAndDropsWhatFollows) {
    TH_RecupVideo& f = AjouteFlux("Quai", 4, 1, 1);
    SessionClient s;
    Ouvre(s, 1, true);
    StationMemoire station;
    PasseLive p = Passe(s, station);
    const std::string a = Jpeg(64, 48), b = Jpeg(32, 16);
    Bloc(f, "bruit" + a.substr(0, 100));
    EXPECT_GT(p.Passe(), 0);
    EXPECT_EQ(p.Mode(), ModeLive::RelaisJpeg);
    Bloc(f, a.substr(100) + b.substr(0, 50));
    p.Passe();
    Bloc(f, b.substr(50));
    p.Passe();
    Bloc(f, b);
    p.Passe();
    EXPECT_EQ(station.recu, a + b) << "the first half of b went with a";
    EXPECT_EQ(Decode(station.recu.substr(a.size())), std::make_pair(32, 16));
    // No keep-alive and no end in this mode.
    EXPECT_GE(Pendant(p, 30000), 0);
}

// A block missed between two passes: the picture begun before the hole is
// not spliced with the tail of the next one; the next whole picture goes.
TEST_F(Live, TheCameraJpegRelayDropsAPictureCutByAMissedBlock) {
    TH_RecupVideo& f = AjouteFlux("Quai", 4, 1, 1);
    SessionClient s;
    Ouvre(s, 1, true);
    StationMemoire station;
    PasseLive p = Passe(s, station);
    const std::string a = Jpeg(64, 48), b = Jpeg(32, 16);
    Bloc(f, a.substr(0, 100));
    p.Passe();
    // The block with the rest of a and the start of b went by unseen.
    Bloc(f, b.substr(50), 2);
    p.Passe();
    Bloc(f, b);
    p.Passe();
    EXPECT_EQ(station.recu, b);
    EXPECT_EQ(Decode(station.recu), std::make_pair(32, 16));
}

// The camera-JPEG relay keeps the bytes of a picture on its way, however
// many blocks it takes, and starts afresh only when a block no longer fits
// behind them: bytes that never make a picture cannot stop the relay, which
// has no keep-alive and no end.
TEST_F(Live, TheCameraJpegRelayKeepsAPictureOnItsWayAndStartsAfreshWhenABlockNoLongerFits) {
    TH_RecupVideo& f = AjouteFlux("Quai", 4, 1, 1);
    SessionClient s;
    Ouvre(s, 1, true);
    StationMemoire station;
    PasseLive p = Passe(s, station);
    const size_t sixieme = static_cast<size_t>(f.TailleBufferFlux) / 6, tiers = 2 * sixieme;
    // A picture of five sixths of the buffer, in blocks of a sixth.
    const std::string grande = "\xFF\xD8" + std::string(5 * sixieme - 4, 'g') + "\xFF\xD9";
    for (size_t i = 0; i < grande.size(); i += sixieme) {
        Bloc(f, grande.substr(i, sixieme));
        p.Passe();
    }
    EXPECT_EQ(station.recu.size(), grande.size());
    EXPECT_TRUE(station.recu == grande) << "the whole picture, once";

    // Then noise that fills the buffer, and whole pictures again.
    station.recu.clear();
    for (int i = 0; i < 4; ++i) {
        Bloc(f, std::string(tiers, 'x'));
        p.Passe();
    }
    const std::string b = Jpeg(32, 16);
    for (int i = 0; i < 2; ++i) {
        Bloc(f, b);
        p.Passe();
    }
    EXPECT_EQ(station.recu, b + b);
}

TEST_F(Live, DecodedPicturesGoAsJpegsAfterTheFirstIsDropped) {
    AjouteFlux("Quai", 4, 1, 1);
    TH_analyse& a = Analyseur(4, 0);
    SessionClient s;
    Ouvre(s, 1, true, true, true);
    StationMemoire station;
    PasseLive p = Passe(s, station);
    EXPECT_GT(p.Passe(), 0);
    Publie(a, Mire(64, 48), 64, 48);
    p.Passe();
    EXPECT_EQ(station.recu, "") << "the first picture may be older than the session";
    EXPECT_EQ(a.ImagePrete.load(), 0);
    Publie(a, Mire(80, 40), 80, 40);
    p.Passe();
    Publie(a, Mire(80, 40), 80, 40);
    p.Passe();
    ASSERT_GT(station.recu.size(), 1u);
    EXPECT_EQ(station.recu[0], '\x01');
    const std::string jpegs = station.recu.substr(1);
    int32_t debut = 0, fin = 0;
    ASSERT_TRUE(ChercheImageJpeg(reinterpret_cast<const uint8_t*>(jpegs.data()), static_cast<int32_t>(jpegs.size()), 0,
                                 &debut, &fin));
    EXPECT_EQ(debut, 0);
    EXPECT_EQ(Decode(jpegs.substr(0, static_cast<size_t>(fin) + 2)), std::make_pair(80, 40));
    EXPECT_EQ(Decode(jpegs.substr(static_cast<size_t>(fin) + 2)), std::make_pair(80, 40));
    EXPECT_EQ(p.Mode(), ModeLive::DecodeJpeg);
    EXPECT_EQ(Pendant(p, 18000), -1);
    EXPECT_EQ(journal_, "OCX FIN 16\n");
}

TEST_F(Live, DecodedPicturesGoAsAnMpeg4StreamFromItsSequenceStart) {
    OptionDecodage = 1;
    AjouteFlux("Quai", 4, 1, 1);
    TH_analyse& a = Analyseur(4, 0);
    ASSERT_EQ(QORMP4_ENC_InitEncoderMPEG4(a.IndiceAnalyse, 64, 48, 262144, 30, 1), 0);
    a.EncodeurOuvert = 1;
    SessionClient s;
    Ouvre(s, 1, true);
    s.AnalyseSession = 0;
    s.ModeFlux = 3;
    StationMemoire station;
    PasseLive p = Passe(s, station);
    for (int i = 0; i < 4; ++i) {
        Publie(a, Mire(64, 48), 64, 48);
        p.Passe();
    }
    EXPECT_EQ(p.Mode(), ModeLive::DecodeMp4);
    ASSERT_GT(station.recu.size(), 4u);
    EXPECT_EQ(station.recu.substr(0, 4), std::string("\x00\x00\x01\xB0", 4));
    QORMP4_ENC_Mp4Close(a.IndiceAnalyse);
}

TEST_F(Live, AnMpeg4SessionWithoutACoderChannelEndsAfterSeventeenSeconds) {
    OptionDecodage = 1;
    AjouteFlux("Quai", 4, 1, 1);
    TH_analyse& a = Analyseur(4, 0);
    SessionClient s;
    Ouvre(s, 1, true);
    s.AnalyseSession = 0;
    StationMemoire station;
    PasseLive p = Passe(s, station);
    int32_t r = 0;
    for (int64_t t = 0; t < 20000 && r >= 0; t += 100) {
        // The analyser keeps publishing: pictures alone do not keep it open.
        Publie(a, Mire(64, 48), 64, 48);
        r = p.Passe();
        horloge.SleepMs(100);
    }
    EXPECT_EQ(r, -1);
    EXPECT_EQ(journal_, "OCX FIN 18\n");
    EXPECT_EQ(station.recu, "");
}
