// Recorded minutes played back as pictures: the mobile playback
// ("APPLEMAG;" and its controls) and the reduced-bandwidth playback
// ("MAG_ADSL_REDUIT;"), on minutes ffmpeg records in the three codecs.
#include "AideClients.h"

#include "StationTest.h"
#include "U_ArborescenceEnregistrement.h"
#include "U_DecodageJpeg.h"
#include "U_LectureMinute.h"
#include "U_LectureMobile.h"
#include "U_Th_Cnx_Client.h"

#include <memory>

using aideclients::SessionsClients;
using aideclients::StationMemoire;

namespace {

const std::string Entete(EnteteLectureMobile, sizeof EnteteLectureMobile);
const std::string Marque = "##HORSLIMITE##";

std::string Entier32(uint32_t v) {
    uint8_t o[4];
    EcritEntier32(o, v);
    return std::string(reinterpret_cast<char*>(o), 4);
}

// The pictures of a JPEG stream, each from FF D8 to the first FF D9 after it.
std::vector<std::string> Images(const std::string& flux) {
    std::vector<std::string> images;
    for (size_t p = flux.find("\xFF\xD8"); p != std::string::npos; p = flux.find("\xFF\xD8", p)) {
        const size_t fin = flux.find("\xFF\xD9", p + 2);
        if (fin == std::string::npos) break;
        images.push_back(flux.substr(p, fin + 2 - p));
        p = fin + 2;
    }
    return images;
}

// Width and height of a JPEG as decoded; 0 x 0 when it does not decode.
std::pair<int32_t, int32_t> Taille(const std::string& jpeg) {
    std::vector<uint8_t> bmp(54 + 1920 * 1088 * 3);
    int32_t taille = 0, largeur = 0, hauteur = 0;
    if (DecodeJpegBmp(reinterpret_cast<const uint8_t*>(jpeg.data()), static_cast<int32_t>(jpeg.size()), 1, bmp.data(),
                      static_cast<int32_t>(bmp.size()), &taille, &largeur, &hauteur) != 0)
        return {0, 0};
    return {largeur, hauteur};
}

// One recorded minute of each codec, 15 pictures at 10 a second with a key
// picture every 5, made once for the whole suite: MPEG-4 at 1280x720, JPEG
// at 320x240, H.264 at 640x360 (sessions run at a low priority, and a
// loaded machine gives them little time to decode).
struct Echantillons {
    testsupport::TempDir dossier;
    std::string minutes[3]; // by codec: MPEG-4, JPEG, H.264
    std::string erreur;
    static constexpr int NbImages = 15;

    Echantillons() {
        const std::string source = "ffmpeg -v error -y -f lavfi -i testsrc=size=1280x720:rate=10 -frames:v 15 ";
        const std::pair<const char*, const char*> sorties[3] = {
            {"-c:v mpeg4 -g 5 -bf 0 -q:v 5 -f m4v", "m.m4v"},
            {"-s 320x240 -q:v 5 -f mjpeg", "m.mjpeg"},
            {"-s 640x360 -c:v libx264 -threads 1 -pix_fmt yuv420p -x264-params keyint=5:min-keyint=5:bframes=0:scenecut=0 -f h264",
             "m.h264"},
        };
        for (int codec = 0; codec < 3; ++codec) {
            if (testsupport::RunCommand(source + sorties[codec].first + " " + (dossier / sorties[codec].second)) != 0) {
                erreur = "ffmpeg could not make the samples";
                return;
            }
            minutes[codec] = Entier32(NbImages) + Entier32(1500) +
                             plat::ReadWholeFile(dossier / sorties[codec].second).value_or("");
        }
    }
};

std::unique_ptr<Echantillons> gEchantillons;

class LectureEnregistree : public SessionsClients {
protected:
    static void SetUpTestSuite() {
        if (!gEchantillons) gEchantillons = std::make_unique<Echantillons>();
    }
    static void TearDownTestSuite() { gEchantillons.reset(); }

    void SetUp() override {
        SessionsClients::SetUp();
        ASSERT_EQ(gEchantillons->erreur, "");
        auto& u = testsupport::AjouteUtilisateur(inst.fiches, "bob", "pw");
        for (int k = 0; k < 3; ++k) {
            u.DroitsCameras(k).NumeroCamera(10 + k);
            u.DroitsCameras(k).DroitVisu(1);
            u.DroitsCameras(k).DroitMagneto(1);
        }
        u.DroitsCameras(3).NumeroCamera(13);
        u.DroitsCameras(3).DroitVisu(1);
        inst.EcritFiches();
        // Streams 1 to 3 record a minute of their codec; stream 4 is seen
        // live only.
        const char* noms[] = {"Hall", "Quai", "Porte"};
        for (int32_t codec = 0; codec < 3; ++codec) {
            TH_RecupVideo& f = AjouteFlux(noms[codec], 10 + codec, 1, codec);
            plat::FormatInto(f.DossierCamera, "%s/%s", video.Path().c_str(), noms[codec]);
            const std::string chemin = Chemin(f);
            plat::MakeTree(chemin.substr(0, chemin.rfind('/')));
            plat::ReplaceFileAtomically(chemin, gEchantillons->minutes[codec]);
        }
        AjouteFlux("Garage", 13, 1, 1);
    }

    static std::string Chemin(const TH_RecupVideo& f) {
        DateMinuteEnreg quand{2019, 3, 5, 14, 5};
        char chemin[TailleCheminMinute];
        CheminMinute(chemin, sizeof chemin, f.DossierCamera, quand, ExtensionMinute(f.Codec, f.RoleFlux));
        return chemin;
    }

    std::string Demande(const std::string& requete, const char* adresse = "127.0.0.1") {
        StationMemoire station;
        SessionClient s;
        EXPECT_EQ(Requete(s, requete, station, adresse), 0) << requete;
        return station.recu;
    }

    testsupport::TempDir video;
};

} // namespace

TEST(LectureMobile, PacingAndDatesFollowTheirRules) {
    const std::tuple<int64_t, int64_t, int64_t> pauses[] = {
        {166, 0, 176},  // 6 pictures a second: its own pace, plus 10
        {199, 0, 209},  {300, 150, 160}, // late by 150 ms: the rest
        {100, 0, 100},  // 10 a second: the floor of 100 ms
        {200, 0, 100},  {1000, 0, 100}, // slower than 5 a second: 100 ms, not the recording's pace
        {40, 0, 100},   {166, 100, 100}, // late past the window
    };
    for (const auto& [periode, ecoule, attendu] : pauses)
        EXPECT_EQ(PauseLectureMobile(periode, ecoule), attendu) << periode << " " << ecoule;
    const std::pair<const char*, const char*> dates[] = {
        {"05/07/24", "05-07-2024"}, {"05/07/2024", "05-07-2024"}, {"29/02/2024", "29-02-2024"},
        {"5/7/24", ""},             {"29/02/2023", ""},           {"05/13/2024", ""},
        {"../../etc", ""},          {"", ""},
    };
    for (const auto& [champ, attendu] : dates) {
        char sortie[11];
        EXPECT_EQ(DateLectureMobile(champ, sortie), attendu[0] != 0) << champ;
        EXPECT_STREQ(sortie, attendu) << champ;
    }
}

TEST_F(LectureEnregistree, EachCodecPlaysItsMinuteAfterTheHeaderAtTheRecordingsPace) {
    for (int32_t codec = 0; codec < 3; ++codec) {
        const int64_t avant = horloge.SleptMs();
        const std::string recu = Demande("APPLEMAG;" + std::to_string(codec + 1) + ";05/03/2019;14:05;bob;pw;");
        const int64_t dormi = horloge.SleptMs() - avant;
        ASSERT_GT(recu.size(), Entete.size()) << codec;
        EXPECT_EQ(recu.substr(0, Entete.size()), Entete) << codec;
        const std::string images = recu.substr(Entete.size());
        if (codec == CodecJpeg) {
            EXPECT_EQ(images, gEchantillons->minutes[codec].substr(TailleEnteteMinute)) << "as stored";
        } else {
            // The last picture has no following start to close it; every
            // other is decoded, brought to 640 wide (MPEG-4 reduced, H.264
            // as it is) and encoded again.
            const std::vector<std::string> jpegs = Images(images);
            EXPECT_GE(jpegs.size(), static_cast<size_t>(Echantillons::NbImages - 1)) << codec;
            for (const std::string& j : jpegs) EXPECT_EQ(Taille(j), std::make_pair(640, 360)) << codec;
        }
        // 10 pictures a second: 100 ms after each picture, then a second at
        // the end; a failed last decode adds its 50 ms.
        const int64_t nb = static_cast<int64_t>(Images(images).size());
        EXPECT_GE(dormi, nb * 100 + 1000) << codec;
        EXPECT_LE(dormi, nb * 100 + 1000 + 2 * 50 + 1000) << codec;
        char adresse[21];
        AdresseLecteurMobile(codec, adresse);
        EXPECT_STREQ(adresse, "") << "cleared at the end";
    }
    const std::string journal = Journal();
    EXPECT_EQ(aideclients::Compte(journal, "ACCEPTE"), 3u);
    EXPECT_NE(journal.find("127.0.0.1"), std::string::npos);
}

TEST_F(LectureEnregistree, RefusalsAndProtectedFilmsSendNothing) {
    const char* requetes[] = {
        "APPLEMAG;1;05/03/2019;14:05;bob;faux;",
        "APPLEMAG;1;05/03/2019;14:05;alice;pw;",
        "APPLEMAG;4;05/03/2019;14:05;bob;pw;", // live only
        "APPLEMAG;0;05/03/2019;14:05;bob;pw;",
        "APPLEMAG;6;05/03/2019;14:05;bob;pw;", // beyond the streams
        "APPLEMAG;1;05/03/2019;14:05;bob;",    // a field short
    };
    for (const char* r : requetes) EXPECT_EQ(Demande(r), "") << r;
    // A viewing stream counts in the streams but not in the main ones.
    AjouteFlux("Quai", 11, 2, 1);
    EXPECT_EQ(Demande("APPLEMAG;5;05/03/2019;14:05;bob;pw;"), "");
    EXPECT_NE(Journal().find("REFUSE : CAMERA INCORRECTE"), std::string::npos);
    ReglagesCharges.ProtectionFilms(1);
    EXPECT_EQ(Demande("APPLEMAG;2;05/03/2019;14:05;bob;pw;"), "");
    EXPECT_EQ(Demande("MAG_ADSL_REDUIT;Quai;1;05-03-2019;14;5;0;"), "");
    // The controls still answer.
    EXPECT_EQ(Demande("APPLE_NBIMG;2;05/03/2019;14:05;bob;pw;").size(), 301u);
}

TEST_F(LectureEnregistree, AMissingMinuteEndsAfterTheHeaderAndCountsNoPicture) {
    EXPECT_EQ(Demande("APPLEMAG;2;05/03/2019;14:06;bob;pw;"), Entete);
    EXPECT_EQ(Demande("APPLEMAG;2;5/3/19;14:05;bob;pw;"), Entete) << "a date read at fixed places names no day";
    const std::pair<const char*, const char*> comptes[] = {
        {"APPLE_NBIMG;2;05/03/2019;14:05;bob;pw;", "15"},
        {"APPLE_NBIMG;3;05/03/19;14:05;bob;pw;", "15"},
        {"APPLE_NBIMG;2;05/03/2019;14:06;bob;pw;", "0"},
    };
    for (const auto& [requete, texte] : comptes) {
        const std::string recu = Demande(requete);
        ASSERT_EQ(recu.size(), 301u) << requete;
        EXPECT_STREQ(recu.c_str(), texte) << requete;
    }
    EXPECT_EQ(Demande("APPLE_NBIMG;2;05/03/2019;14:05;bob;faux;"), "");
}

TEST_F(LectureEnregistree, AThirdDecodedPlaybackEndsAfterItsHeader) {
    const int32_t a = PrendCanalLecture(), b = PrendCanalLecture();
    EXPECT_EQ(a, 60);
    EXPECT_EQ(b, 61);
    EXPECT_EQ(PrendCanalLecture(), -1);
    EXPECT_EQ(Demande("APPLEMAG;3;05/03/2019;14:05;bob;pw;"), Entete);
    EXPECT_EQ(Demande("MAG_ADSL_REDUIT;Porte;1;05-03-2019;14;5;0;"), gEchantillons->minutes[2].substr(0, 8));
    // JPEG minutes need no channel.
    EXPECT_GT(Demande("APPLEMAG;2;05/03/2019;14:05;bob;pw;").size(), Entete.size());
    RendCanalLecture(a);
    EXPECT_GT(Demande("APPLEMAG;3;05/03/2019;14:05;bob;pw;").size(), Entete.size());
    EXPECT_EQ(PrendCanalLecture(), a) << "given back at the end";
    RendCanalLecture(a);
    RendCanalLecture(b);
}

TEST_F(LectureEnregistree, ReducedPlaybackSendsSmallJpegsFromTheAskedSecond) {
    struct Cas {
        const char* camera;
        int32_t codec, genre, largeur;
    };
    const Cas cas[] = {
        {"Hall", 0, 1, 160}, {"Quai", 1, 1, 160}, {"Porte", 2, 3, 320},
        {"Quai", 1, 4, 320}, // never enlarged
    };
    for (const Cas& c : cas) {
        const std::string base = std::string("MAG_ADSL_REDUIT;") + c.camera + ";" + std::to_string(c.genre) +
                                 ";05-03-2019;14;5;";
        const std::string recu = Demande(base + "0;");
        ASSERT_GT(recu.size(), 8 + Marque.size()) << base;
        EXPECT_EQ(recu.substr(0, 8), gEchantillons->minutes[c.codec].substr(0, 8)) << base;
        EXPECT_EQ(recu.substr(recu.size() - Marque.size()), Marque) << base;
        const std::vector<std::string> jpegs = Images(recu.substr(8, recu.size() - 8 - Marque.size()));
        EXPECT_GE(jpegs.size(), static_cast<size_t>(Echantillons::NbImages - 1)) << base;
        for (const std::string& j : jpegs) EXPECT_EQ(Taille(j).first, c.largeur) << base;
        if (c.codec == CodecJpeg) continue;
        // Second 30 of the minute: from the key picture after half its bytes.
        const std::string moitie = Demande(base + "30;");
        const size_t n = Images(moitie.substr(8)).size();
        EXPECT_GE(n, 2u) << base;
        EXPECT_LE(n, 10u) << base;
    }
    const char* rien[] = {
        "MAG_ADSL_REDUIT;Absente;1;05-03-2019;14;5;0;",
        "MAG_ADSL_REDUIT;Porte;1;05-03-2019;14;6;0;",
        "MAG_ADSL_REDUIT;Porte;1;../../x;14;5;0;",
        "MAG_ADSL_REDUIT;Porte;1;05-03-2019;14;5;",
    };
    for (const char* r : rien) EXPECT_EQ(Demande(r), "") << r;
}

namespace {

class LectureEnregistreeEcoute : public LectureEnregistree {
protected:
    void SetUp() override {
        LectureEnregistree::SetUp();
        aideclients::DemarreEcoute();
    }
    void TearDown() override {
        aideclients::ArreteEcoute();
        LectureEnregistree::TearDown();
    }
};

} // namespace

namespace {

// A phone whose playback is paused from its address after the third
// picture and resumed after five paused turns, each control on a session
// of its own as it comes over the network.
struct Telephone final : ConnexionClient, SessionClient {
    bool Envoie(const void* Donnees, size_t Longueur) override {
        recu.append(static_cast<const char*>(Donnees), Longueur);
        if (LecturePause(1)) ++envoisEnPause;
        if (++envois == 4) Controle("APPLE_PAUSE;");
        return true;
    }
    bool Patiente(int64_t Ms) override {
        if (LecturePause(1) && ++toursEnPause == 5) Controle("APPLE_REPRISE;");
        return SessionClient::Patiente(Ms);
    }
    void Controle(const std::string& cle) {
        StationMemoire station;
        SessionClient s;
        const std::string requete = cle + "2;05/03/2019;14:05;bob;pw;";
        EXPECT_EQ(TraiteRequete(s, station, reinterpret_cast<const uint8_t*>(requete.data()),
                                static_cast<int>(requete.size()), "127.0.0.1"),
                  0);
        EXPECT_EQ(station.recu, "") << "no answer";
    }
    std::string recu;
    int envois = 0, envoisEnPause = 0, toursEnPause = 0;
};

} // namespace

TEST_F(LectureEnregistree, APlaybackPausesAndResumesFromItsAddressWithoutLosingAPicture) {
    Telephone t;
    const std::string requete = "APPLEMAG;2;05/03/2019;14:05;bob;pw;";
    EXPECT_EQ(TraiteRequete(t, t, reinterpret_cast<const uint8_t*>(requete.data()), static_cast<int>(requete.size()),
                            "127.0.0.1"),
              0);
    EXPECT_EQ(t.toursEnPause, 5);
    EXPECT_EQ(t.envoisEnPause, 0);
    EXPECT_EQ(t.recu, Entete + gEchantillons->minutes[CodecJpeg].substr(TailleEnteteMinute));
    EXPECT_FALSE(LecturePause(1));
    // No playback from this address any more: the controls change nothing.
    EXPECT_EQ(Demande("APPLE_PAUSE;2;05/03/2019;14:05;bob;pw;"), "");
    EXPECT_FALSE(LecturePause(1));
}

TEST_F(LectureEnregistreeEcoute, CurlGetsTheHeaderThenEveryPictureFfmpegReads) {
    const std::string sortie = video / "lecture.bin";
    ASSERT_EQ(testsupport::RunCommand("curl -s -N --max-time 120 -o " + sortie + " 'http://127.0.0.1:" +
                                      std::to_string(PortClients) + "/APPLEMAG;2;05/03/2019;14:05;bob;pw;'"),
              0);
    const std::string recu = plat::ReadWholeFile(sortie).value_or("");
    const std::string minute = gEchantillons->minutes[CodecJpeg].substr(TailleEnteteMinute);
    // curl keeps the header's terminating zero as the first byte of the body.
    ASSERT_EQ(recu, std::string(1, '\0') + minute);
    plat::ReplaceFileAtomically(video / "images.mjpeg", recu.substr(1));
    std::string compte;
    ASSERT_EQ(testsupport::RunCommand("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                                      "stream=nb_read_frames -of csv=p=0 -f mjpeg " +
                                          (video / "images.mjpeg") + " 2>/dev/null",
                                      &compte),
              0);
    EXPECT_EQ(NombreChamp(compte), Echantillons::NbImages);
    const std::string nb = testsupport::StationTest::Demande(PortClients, "APPLE_NBIMG;2;05/03/2019;14:05;bob;pw;");
    ASSERT_EQ(nb.size(), 301u);
    EXPECT_STREQ(nb.c_str(), "15");
}

TEST_F(LectureEnregistreeEcoute, AReducedPlaybackOfAnH264MinuteDecodesPictureByPicture) {
    bool fermee = false;
    const std::string recu =
        testsupport::StationTest::Demande(PortClients, "MAG_ADSL_REDUIT;Porte;2;05-03-2019;14;5;0;", &fermee, 60000);
    ASSERT_GT(recu.size(), 8 + Marque.size());
    EXPECT_EQ(recu.substr(0, 8), gEchantillons->minutes[CodecH264].substr(0, 8));
    EXPECT_EQ(recu.substr(recu.size() - Marque.size()), Marque);
    const std::vector<std::string> jpegs = Images(recu.substr(8));
    EXPECT_GE(jpegs.size(), static_cast<size_t>(Echantillons::NbImages - 1));
    for (const std::string& j : jpegs) EXPECT_EQ(Taille(j), std::make_pair(320, 180));
}
