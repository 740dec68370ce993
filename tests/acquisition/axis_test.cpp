// The Axis reader library's side of a stream: the JPEG header correction,
// the choice of the library call, and the reader thread's exits (on a
// source of our own and the test clock).
#include "CameraRtspTest.h"
#include "FakeClock.h"
#include "U_DecodageJpeg.h"
#include "U_ImageBmp.h"
#include "U_Th_Recup_Axis.h"
#include "ZIVIVOV.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using testsupport::TempDir;

namespace {

using Octets = std::vector<uint8_t>;

// A JPEG of libjpeg at the given quality: its two tables in two segments.
Octets JpegLibjpeg(int qualite, int largeur = 32, int hauteur = 16) {
    Octets bmp(TailleEnteteBmp + static_cast<size_t>(LongueurLigneBmp(largeur) * hauteur));
    PrepareEnteteBmp(bmp.data(), hauteur, largeur);
    for (size_t i = TailleEnteteBmp; i < bmp.size(); ++i) bmp[i] = static_cast<uint8_t>(i * 7);
    Octets jpeg(100000);
    int32_t lg = 0;
    EXPECT_EQ(EncodeJpegBmp(bmp.data(), static_cast<int32_t>(bmp.size()), qualite, jpeg.data(), &lg,
                            static_cast<int32_t>(jpeg.size())),
              0);
    jpeg.resize(static_cast<size_t>(lg));
    return jpeg;
}

size_t Cherche(const Octets& d, uint8_t a, uint8_t b, size_t depuis = 0) {
    for (size_t i = depuis; i + 1 < d.size(); ++i)
        if (d[i] == a && d[i + 1] == b) return i;
    return std::string::npos;
}

// The tables of the DQT segments of a picture, by table number.
std::vector<Octets> Tables(const Octets& d) {
    std::vector<Octets> t(2);
    for (size_t j = Cherche(d, 0xFF, 0xDB); j != std::string::npos && j < Cherche(d, 0xFF, 0xDA);
         j = Cherche(d, 0xFF, 0xDB, j + 2)) {
        const size_t fin = j + 2 + ((d[j + 2] << 8) | d[j + 3]);
        for (size_t k = j + 4; k + 65 <= fin; k += 65)
            if (d[k] < 2) t[d[k]] = Octets(d.begin() + static_cast<long>(k) + 1, d.begin() + static_cast<long>(k) + 65);
    }
    return t;
}

Octets Luminance70() { return Octets(TableLuminanceAxis.begin(), TableLuminanceAxis.end()); }
Octets Chrominance70() { return Octets(TableChrominanceAxis.begin(), TableChrominanceAxis.end()); }

} // namespace

TEST(CorrectionJpegAxis, TheTablesAreThoseLibjpegWritesAtQualitySeventy) {
    const std::vector<Octets> t = Tables(JpegLibjpeg(70));
    EXPECT_EQ(t[0], Luminance70());
    EXPECT_EQ(t[1], Chrominance70());
}

TEST(CorrectionJpegAxis, SizeAndTablesOfEveryPictureOfTheBlock) {
    struct Cas {
        const char* nom;
        int qualite;
        bool combine; // both tables in one segment
    };
    for (const Cas& c : {Cas{"quality 50, two segments", 50, false}, Cas{"quality 90, two segments", 90, false},
                         Cas{"quality 50, one segment", 50, true}}) {
        SCOPED_TRACE(c.nom);
        Octets image = JpegLibjpeg(c.qualite);
        if (c.combine) {
            // The layout libavformat writes: one segment, both tables.
            const size_t j = Cherche(image, 0xFF, 0xDB);
            ASSERT_EQ(image[j + 69], 0xFF);
            image.erase(image.begin() + static_cast<long>(j) + 69, image.begin() + static_cast<long>(j) + 73);
            image[j + 2] = 0;
            image[j + 3] = 132;
        }
        Octets bloc = image;
        bloc.insert(bloc.end(), image.begin(), image.end()); // two pictures in one block
        const Octets avant = bloc;
        CorrigeJpegAxis(bloc.data(), static_cast<int32_t>(bloc.size()), 1080, 1920);
        for (size_t debut : {size_t{0}, image.size()}) {
            const Octets une(bloc.begin() + static_cast<long>(debut),
                             bloc.begin() + static_cast<long>(debut + image.size()));
            const size_t sof = Cherche(une, 0xFF, 0xC0);
            ASSERT_NE(sof, std::string::npos);
            EXPECT_EQ(Octets(une.begin() + static_cast<long>(sof) + 5, une.begin() + static_cast<long>(sof) + 9),
                      (Octets{0x04, 0x38, 0x07, 0x80}));
            const std::vector<Octets> t = Tables(une);
            EXPECT_EQ(t[0], Luminance70());
            EXPECT_EQ(t[1], Chrominance70());
        }
        // Nothing outside the frame header and the tables moved.
        size_t differents = 0;
        for (size_t i = 0; i < bloc.size(); ++i) differents += bloc[i] != avant[i];
        EXPECT_LE(differents, 2u * (4 + 2 * 64 + 2));
    }
}

TEST(CorrectionJpegAxis, MarkersTooCloseToTheEndAndBytesWithoutMarkersStayAsTheyCame) {
    const Octets image = JpegLibjpeg(50);
    const size_t sof = Cherche(image, 0xFF, 0xC0), dqt = Cherche(image, 0xFF, 0xDB);
    struct Cas {
        const char* nom;
        Octets bloc;
    };
    // The block ends where the frame header's marker is at n - 10, the
    // tables' at n - 138: neither is rewritten.
    for (const Cas& c : {Cas{"SOF0 at n - 10", Octets(image.begin(), image.begin() + static_cast<long>(sof) + 10)},
                         Cas{"DQT at n - 138", Octets(image.begin(), image.begin() + static_cast<long>(dqt) + 138)},
                         Cas{"not a JPEG", Octets(300, 0xFF)},
                         Cas{"start marker only", Octets{0xFF, 0xD8, 0xFF}}}) {
        SCOPED_TRACE(c.nom);
        Octets bloc = c.bloc;
        CorrigeJpegAxis(bloc.data(), static_cast<int32_t>(bloc.size()), 1080, 1920);
        if (std::string(c.nom) == "SOF0 at n - 10") {
            EXPECT_TRUE(std::equal(bloc.begin() + static_cast<long>(sof), bloc.end(), c.bloc.begin() + static_cast<long>(sof)));
        } else {
            EXPECT_EQ(bloc, c.bloc);
        }
    }
}

TEST(CorrectionJpegAxis, TheLibraryCutsACombinedSegmentIntoOneTableEach) {
    Octets image = JpegLibjpeg(50);
    const Octets attendu = image;
    const size_t j = Cherche(image, 0xFF, 0xDB);
    image.erase(image.begin() + static_cast<long>(j) + 69, image.begin() + static_cast<long>(j) + 73);
    image[j + 3] = 132;
    Octets sortie;
    codecs::SepareTablesJpeg(image.data(), static_cast<int32_t>(image.size()), sortie);
    EXPECT_EQ(sortie, attendu);
    // Bytes that are not a whole header come back as they are.
    const Octets coupe(attendu.begin(), attendu.begin() + 100);
    codecs::SepareTablesJpeg(coupe.data(), static_cast<int32_t>(coupe.size()), sortie);
    EXPECT_EQ(sortie, coupe);
}

namespace {

class AxisFlux : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(InstalleFlux(dir.Path(), {{"Axis", "axis.txt", "#H264:H264_AXIS\n"}}));
        flux = std::make_unique<TH_RecupVideo>(true, 14, ConfigEssai("Quai", 14, 2));
        flux->EnregForce = 1;
    }
    void TearDown() override { ArretDemande = 0; }
    std::string Log() const {
        return plat::Cp1252ToUtf8(plat::ReadWholeFile(std::string(DossierProgramme) + "RecupAxis14.log").value_or(""));
    }
    TempDir dir;
    std::unique_ptr<TH_RecupVideo> flux;
};

// The library as a script: one answer per read, an empty read once they are used up.
class LecteurScripte : public Th_Recup_Axis {
public:
    LecteurScripte(TH_RecupVideo& c, std::deque<std::string> lectures, uint8_t corrige = 0)
        : Th_Recup_Axis(true, c, corrige, 1080, 1920), lectures_(std::move(lectures)) {}
    ~LecteurScripte() override {
        Terminate();
        WaitFor(5000);
    }
    std::atomic<int> deconnexions{0};
    std::atomic<int64_t> heureDeconnexion{0}, heureDerniereLecture{0};
    std::function<void()> apresLecture;

protected:
    int32_t LitTampon(uint8_t* t, int32_t) override {
        if (lectures_.empty()) return 0;
        const std::string l = lectures_.front();
        lectures_.pop_front();
        std::copy(l.begin(), l.end(), t);
        heureDerniereLecture = plat::GetClock().EpochSeconds();
        if (apresLecture) apresLecture();
        return static_cast<int32_t>(l.size());
    }
    void Deconnecte() override {
        heureDeconnexion = plat::GetClock().EpochSeconds();
        ++deconnexions;
    }
    void InscritReveil(bool) override {}

private:
    std::deque<std::string> lectures_;
};

} // namespace

TEST_F(AxisFlux, ElevenSecondsOfSilenceDisconnectWithTheFaultRaised) {
    testsupport::FakeClock horloge;
    flux->LectureAxisActive = 1;
    flux->CameraEnDefaut = 0;
    LecteurScripte lecteur(*flux, {std::string("\0\0\0\1\x09\x10", 6)});
    lecteur.Start();
    ASSERT_TRUE(testsupport::WaitUntil([&] { return lecteur.Finished(); }, 10000));
    EXPECT_EQ(lecteur.deconnexions.load(), 1);
    // Whole seconds: more than ten, not a second later than the next look.
    EXPECT_GT(lecteur.heureDeconnexion - lecteur.heureDerniereLecture, 10);
    EXPECT_LE(lecteur.heureDeconnexion - lecteur.heureDerniereLecture, 12);
    EXPECT_EQ(flux->CameraEnDefaut.load(), 1);
    const std::string log = Log();
    EXPECT_NE(log.find("Début Thread"), std::string::npos) << log;
    EXPECT_NE(log.find("Lecture Buffer = 6"), std::string::npos) << log;
    EXPECT_NE(log.find(" TimeOut\r\n"), std::string::npos) << log;
    EXPECT_LT(log.find("TimeOut"), log.find("Déconnecté")) << log;
}

TEST_F(AxisFlux, TheExitsOfAReadingThatFlows) {
    testsupport::FakeClock horloge;
    struct Cas {
        const char* nom;
        std::function<void(TH_RecupVideo&)> fin; // done after the second read
        const char* ligne;
        int deconnexions;
    };
    for (const Cas& c : {Cas{"withdrawn", [](TH_RecupVideo& f) { f.LectureAxisActive = 0; }, "Fin demandée", 1},
                         Cas{"stop", [](TH_RecupVideo&) { ArretDemande = 1; }, "Terminé", 1},
                         Cas{"nobody needs it", [](TH_RecupVideo& f) { f.EnregForce = 0; }, "Terminé", 1}}) {
        SCOPED_TRACE(c.nom);
        ArretDemande = 0;
        flux->EnregForce = 1;
        flux->LectureAxisActive = 1;
        plat::DeleteNoFollow(std::string(DossierProgramme) + "RecupAxis14.log");
        const std::string h264("\0\0\0\1\x65\x88\x84\x21\xA0", 9);
        std::deque<std::string> lectures(20, h264);
        {
            LecteurScripte lecteur(*flux, lectures);
            int n = 0;
            lecteur.apresLecture = [&] {
                if (++n == 2) c.fin(*flux);
            };
            lecteur.Start();
            ASSERT_TRUE(testsupport::WaitUntil([&] { return lecteur.Finished(); }, 10000));
            EXPECT_EQ(lecteur.deconnexions.load(), c.deconnexions);
        }
        const std::string log = Log();
        EXPECT_NE(log.find(std::string(c.ligne) + "\r\n"), std::string::npos) << log;
        EXPECT_LT(log.find(c.ligne), log.find("Déconnecté")) << log;
        EXPECT_EQ(log.find("Lecture Buffer", log.find(c.ligne)), std::string::npos) << log;
        EXPECT_NE(log.find("Fin Thread"), std::string::npos) << log;
        // Correction off: the H.264 bytes reach the frame store as they came.
        PriseVerrouCamera verrou(flux->IndiceCamera);
        ASSERT_TRUE(verrou.Tenu());
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(flux->BufferRecu), static_cast<size_t>(flux->LgRecu)),
                  h264 + h264);
        flux->LgRecu = 0;
        flux->NbImagesRecu = 0;
    }
}

TEST_F(AxisFlux, AWithdrawnReadingEndsWithoutALineBeforeItsFirstRead) {
    testsupport::FakeClock horloge;
    flux->LectureAxisActive = 0;
    LecteurScripte lecteur(*flux, {"x"});
    lecteur.Start();
    ASSERT_TRUE(testsupport::WaitUntil([&] { return lecteur.Finished(); }, 10000));
    EXPECT_EQ(lecteur.deconnexions.load(), 0);
    EXPECT_EQ(Log().find("Lecture"), std::string::npos);
}

// The reading keeps its log open between lines: a log removed while the
// stream flows (an operator, another rotation) gets the next lines again,
// in a new file at its path.
TEST_F(AxisFlux, ALogRemovedWhileTheStreamFlowsIsWrittenAgainAtItsPath) {
    testsupport::FakeClock horloge;
    flux->LectureAxisActive = 1;
    const std::string chemin = std::string(DossierProgramme) + "RecupAxis14.log";
    plat::DeleteNoFollow(chemin);
    const std::string h264("\0\0\0\1\x65\x88\x84\x21\xA0", 9);
    {
        LecteurScripte lecteur(*flux, std::deque<std::string>(3, h264));
        int n = 0;
        lecteur.apresLecture = [&] {
            ++n;
            if (n == 2) {
                EXPECT_TRUE(plat::DeleteNoFollow(chemin));
            }
            if (n == 3) flux->LectureAxisActive = 0;
        };
        lecteur.Start();
        ASSERT_TRUE(testsupport::WaitUntil([&] { return lecteur.Finished(); }, 10000));
    }
    const std::string log = Log();
    EXPECT_EQ(log.find("Début Thread"), std::string::npos) << log;
    size_t lectures = 0;
    for (size_t i = log.find("Lecture Buffer = 9\r\n"); i != std::string::npos;
         i = log.find("Lecture Buffer = 9\r\n", i + 1))
        ++lectures;
    EXPECT_EQ(lectures, 2u) << log;
    EXPECT_LT(log.find("Fin demandée\r\n"), log.find("Fin Thread\r\n")) << log;
    EXPECT_NE(log.find("Fin Thread\r\n"), std::string::npos) << log;
}

TEST_F(AxisFlux, TheLibraryCallOfEachSetting) {
    struct Cas {
        const char* nom;
        int32_t codec, typePtz, roleFlux, ips;
        uint8_t mobotix;
        const char *profilLive, *profilRecord;
        ConnexionAxis::Appel appel;
        const char* chemin;
        int32_t canal, ipsDemandees;
    };
    using A = ConnexionAxis::Appel;
    for (const Cas& c : {
             Cas{"generic MJPEG path", 1, 13, 1, 0, 0, "", "", A::Autre, "/mjpeg/1", 0, 0},
             Cas{"Mobotix", 2, 13, 1, 0, 1, "", "", A::Autre, "/mobotix.h264", 0, 0},
             Cas{"Hikvision head", 2, 13, 1, 12, 0, "live", "rec", A::Canal, "", 0, 20},
             Cas{"Dynlan head", 2, 21, 1, 12, 0, "", "", A::Autre, "/video1", 0, 0},
             Cas{"main stream with a record profile", 2, 0, 1, 12, 0, "live", "rec", A::Profil, "rec", 3, 0},
             Cas{"main stream without one", 2, 0, 1, 12, 0, "live", "", A::Canal, "", 3, 12},
             Cas{"rate 0 asks for 20", 2, 0, 1, 0, 0, "", "", A::Canal, "", 3, 20},
             Cas{"extra stream with both profiles", 2, 0, 3, 12, 0, "live", "rec", A::Profil, "live", 3, 0},
             Cas{"extra stream without a live profile", 2, 0, 3, 12, 0, "", "rec", A::Canal, "", 3, 12},
         }) {
        SCOPED_TRACE(c.nom);
        TH_RecupVideo& f = *flux;
        f.Codec = c.codec;
        f.TypePtz = c.typePtz;
        f.RoleFlux = c.roleFlux;
        f.ImagesParSecondeH264 = c.ips;
        f.H264Mobotix = c.mobotix;
        f.Canal = 3;
        plat::CopyText(f.ProfilLive, c.profilLive);
        plat::CopyText(f.ProfilRecord, c.profilRecord);
        plat::CopyText(f.CheminRtsp, "/mjpeg/1");
        const ConnexionAxis r = ChoixConnexionAxis(f);
        EXPECT_EQ(r.Sorte, c.appel);
        EXPECT_STREQ(r.Chemin, c.chemin);
        if (c.appel != A::Autre) {
            EXPECT_EQ(r.Canal, c.canal);
        }
        if (c.appel == A::Canal) {
            EXPECT_EQ(r.ImagesParSeconde, c.ipsDemandees);
        }
    }
    // The rate asked for stays in the stream.
    EXPECT_EQ(flux->ImagesParSecondeH264, 12);
    flux->ImagesParSecondeH264 = 0;
    ChoixConnexionAxis(*flux);
    EXPECT_EQ(flux->ImagesParSecondeH264, 20);
}

namespace {

// The library as a queue the test fills from a thread of its own, waking
// the reader the way the library's wake-up does; every read takes all
// that is queued and notes its time and size.
class LecteurFile : public Th_Recup_Axis {
public:
    explicit LecteurFile(TH_RecupVideo& c) : Th_Recup_Axis(true, c, 0, 0, 0) {}
    ~LecteurFile() override {
        Terminate();
        WaitFor(5000);
    }
    void Enfile(const std::string& paquet) {
        {
            std::lock_guard<std::mutex> verrou(m_);
            file_ += paquet;
        }
        DonneesEnFile();
    }
    struct Lecture {
        int64_t ms;
        int32_t octets;
    };
    std::vector<Lecture> Lectures() {
        std::lock_guard<std::mutex> verrou(m_);
        return lectures_;
    }
    std::atomic<int> videsDepuis{0}; // empty reads (the test resets the count)

protected:
    int32_t LitTampon(uint8_t* t, int32_t capacite) override {
        const int64_t ms = plat::NowMs();
        std::lock_guard<std::mutex> verrou(m_);
        if (file_.empty()) {
            ++videsDepuis;
            return 0;
        }
        const int32_t n = static_cast<int32_t>(std::min<size_t>(file_.size(), static_cast<size_t>(capacite)));
        std::copy(file_.begin(), file_.begin() + n, t);
        file_.erase(0, static_cast<size_t>(n));
        lectures_.push_back({ms, n});
        return n;
    }
    void Deconnecte() override {}
    void InscritReveil(bool) override {}

private:
    std::mutex m_;
    std::string file_;
    std::vector<Lecture> lectures_;
};

std::string PaquetNumerote(int i) {
    return std::string("\0\0\0\1\x41", 5) + static_cast<char>(0x80 | (i & 0x3F)) + static_cast<char>(i >> 6) + "\x11";
}

std::string Stocke(TH_RecupVideo& f) {
    PriseVerrouCamera verrou(f.IndiceCamera);
    EXPECT_TRUE(verrou.Tenu());
    return std::string(reinterpret_cast<const char*>(f.BufferRecu), static_cast<size_t>(f.LgRecu));
}

} // namespace

// Packets queued faster than the step are taken together: a read at most
// every step while the stream flows, every byte stored once and in order.
TEST_F(AxisFlux, AFlowingStreamIsReadOnceAStepWithNothingLostOrMoved) {
    flux->LectureAxisActive = 1;
    LecteurFile lecteur(*flux);
    lecteur.Start();
    // The packets come once the reader reads (its start pause over).
    ASSERT_TRUE(testsupport::WaitUntil([&] { return lecteur.videsDepuis.load() > 0; }, 15000));
    std::string attendu;
    for (int i = 0; i < 150; ++i) {
        const std::string p = PaquetNumerote(i);
        attendu += p;
        lecteur.Enfile(p);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(testsupport::WaitUntil([&] { return Stocke(*flux).size() == attendu.size(); }, 15000));
    flux->LectureAxisActive = 0;
    lecteur.Wake();
    ASSERT_TRUE(testsupport::WaitUntil([&] { return lecteur.Finished(); }, 10000));
    EXPECT_EQ(Stocke(*flux), attendu);
    const auto lectures = lecteur.Lectures();
    ASSERT_GE(lectures.size(), 2u);
    // Each read starts a step after the one before, or later.
    const int64_t duree = lectures.back().ms - lectures.front().ms;
    EXPECT_LE(static_cast<int64_t>(lectures.size()), duree / Th_Recup_Axis::PasLectureMs + 2) << duree << " ms";
    EXPECT_LT(lectures.size(), 150u / 2);
}

// Bytes queued once a read found nothing end the reader's wait at once: twenty
// packets, each queued after an empty read, are stored in half the time
// the silence rule's one-second bound would take after each step.
TEST_F(AxisFlux, BytesQueuedAfterAnEmptyReadWakeTheReader) {
    flux->LectureAxisActive = 1;
    LecteurFile lecteur(*flux);
    lecteur.Start();
    std::string attendu;
    // From the first empty read on (the reader's start pause left out).
    ASSERT_TRUE(testsupport::WaitUntil([&] { return lecteur.videsDepuis.load() > 0; }, 15000));
    const int64_t debut = plat::NowMs();
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(testsupport::WaitUntil([&] { return lecteur.videsDepuis.load() > 0; }, 15000));
        lecteur.videsDepuis = 0;
        attendu += PaquetNumerote(i);
        lecteur.Enfile(PaquetNumerote(i));
        ASSERT_TRUE(testsupport::WaitUntil([&] { return Stocke(*flux).size() == attendu.size(); }, 15000));
    }
    EXPECT_LT(plat::NowMs() - debut, 20 * (Th_Recup_Axis::PasLectureMs + 1000) / 2);
    flux->LectureAxisActive = 0;
    lecteur.Wake();
    ASSERT_TRUE(testsupport::WaitUntil([&] { return lecteur.Finished(); }, 10000));
    EXPECT_EQ(Stocke(*flux), attendu);
}

// When the library's reading ends, what it queued since the reader's last
// read is stored before the hand-shake drops, not lost with the step it
// would have waited for; a reader already gone answers at once.
TEST_F(AxisFlux, TheEndOfTheReadingStoresWhatTheStepStillHeld) {
    flux->LectureAxisActive = 1;
    LecteurFile lecteur(*flux);
    lecteur.Start();
    ASSERT_TRUE(testsupport::WaitUntil([&] { return lecteur.videsDepuis.load() > 0; }, 15000));
    lecteur.Enfile(PaquetNumerote(1));
    ASSERT_TRUE(testsupport::WaitUntil([&] { return Stocke(*flux) == PaquetNumerote(1); }, 15000));
    // The reader is now in its step: the last packet comes, then the end.
    lecteur.Enfile(PaquetNumerote(2));
    lecteur.DerniereLecture(60000);
    flux->LectureAxisActive = 0;
    lecteur.Wake();
    EXPECT_EQ(Stocke(*flux), PaquetNumerote(1) + PaquetNumerote(2));
    ASSERT_TRUE(testsupport::WaitUntil([&] { return lecteur.Finished(); }, 10000));
    const int64_t debut = plat::NowMs();
    lecteur.DerniereLecture(60000);
    EXPECT_LT(plat::NowMs() - debut, 30000);
    EXPECT_EQ(Stocke(*flux), PaquetNumerote(1) + PaquetNumerote(2));
}
