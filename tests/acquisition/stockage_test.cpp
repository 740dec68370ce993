#include "U_Dossiers.h"
#include "U_Configuration.h"
#include "U_TH_RecupVideo.h"
#include "U_Verrous.h"
#include "FakeClock.h"
#include "FauxDisque.h"
#include "FluxCamera.h"
#include "EchantillonsCamera.h"
#include "TestPaths.h"
#include "platform/Files.h"
#include "platform/Socket.h"
#include "platform/Text.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using testsupport::ImagesJpeg;
using testsupport::TempDir;
using testsupport::UnitesH264;
using testsupport::WaitUntil;

namespace {

class FrameStore : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(Echantillons().erreur, "");
        CreeVerrous();
        FixeDossierProgramme(dir.Path().c_str());
        ASSERT_TRUE(plat::MakeTree(DossierDevices));
        ASSERT_TRUE(plat::MakeTree(DossierDonnees));
        ASSERT_TRUE(plat::ReplaceFileAtomically(std::string(DossierDevices) + "/modeles.lst", "Generic;generic.txt\n"));
        ASSERT_TRUE(plat::ReplaceFileAtomically(std::string(DossierDevices) + "/generic.txt", "#MJPEG:CGI\n"));
        std::memset(&config, 0, sizeof config);
        plat::CopyText(config.NomCamera, "Quai 3");
        config.IndiceCamera = 4;
        config.RoleFlux = 1;
        config.Codec = 1;
        plat::CopyText(config.NomHote, "127.0.0.1");
    }
    std::unique_ptr<TH_RecupVideo> Make(int32_t codec) {
        config.Codec = codec;
        return std::make_unique<TH_RecupVideo>(true, 9, config);
    }
    static void Stocke(TH_RecupVideo& s, const std::string& bloc) {
        s.StockeFlux(reinterpret_cast<const uint8_t*>(bloc.data()), static_cast<int32_t>(bloc.size()));
    }
    // What the distributor does: take everything stored so far.
    static std::string Vide(TH_RecupVideo& s) {
        PriseVerrouCamera verrou(s.IndiceCamera);
        std::string pris(reinterpret_cast<const char*>(s.BufferRecu), static_cast<size_t>(s.LgRecu));
        s.LgRecu = 0;
        return pris;
    }
    void Demande(TH_RecupVideo& s, const std::string& chemin) { s.DemandeImageJpeg(chemin.c_str()); }
    // A request made while another thread holds the camera lock past the
    // request's wait for it; false when that thread could not take the lock.
    bool DemandeSansVerrou(TH_RecupVideo& s, const std::string& chemin) {
        std::atomic<int> tenu{0}; // 1 held, -1 not had
        std::atomic<bool> demandee{false};
        std::thread detenteur([&] {
            PriseVerrouCamera verrou(s.IndiceCamera);
            tenu = verrou.Tenu() ? 1 : -1;
            if (verrou.Tenu()) WaitUntil([&] { return demandee.load(); }, 30000);
        });
        WaitUntil([&] { return tenu.load() != 0; }, 5000);
        if (tenu.load() == 1) Demande(s, chemin); // gives up the lock after its wait
        demandee = true;
        detenteur.join();
        return tenu.load() == 1;
    }
    // Width and height of a JPEG picture, 0 x 0 when it does not decode.
    static std::pair<int32_t, int32_t> Taille(const std::string& jpeg) {
        std::vector<uint8_t> bmp(8 * 1024 * 1024);
        int32_t taille = 0, w = 0, h = 0;
        if (DecodeJpegBmp(reinterpret_cast<const uint8_t*>(jpeg.data()), static_cast<int32_t>(jpeg.size()), 1,
                          bmp.data(), static_cast<int32_t>(bmp.size()), &taille, &w, &h) != 0)
            return {0, 0};
        return {w, h};
    }
    TempDir dir;
    ConfigCamera config;
};

// Cuts a stream into blocks of the given sizes, repeated until it is used up.
std::vector<std::string> Decoupe(const std::string& flux, const std::vector<size_t>& tailles) {
    std::vector<std::string> blocs;
    for (size_t pos = 0, k = 0; pos < flux.size(); ++k) {
        size_t t = std::min(tailles[k % tailles.size()], flux.size() - pos);
        blocs.push_back(flux.substr(pos, t));
        pos += t;
    }
    return blocs;
}

} // namespace

// Every byte reaches the distributor exactly once and in order, while the
// distributor drains concurrently; the pictures are counted whatever the
// block boundaries (a marker may be split between two blocks).
TEST_F(FrameStore, RealStreamsReachTheBufferOnceInOrderWithTheirPictureCount) {
    struct Cas {
        int32_t codec;
        std::vector<std::string> blocs;
    };
    const std::string& mjpeg = Echantillons().mjpeg;
    ASSERT_EQ(ImagesJpeg(mjpeg).size(), 12u);
    std::vector<Cas> cas = {
        {1, Decoupe(mjpeg, {1000, 7, 4096, 1, 2, 333})},
        {1, Decoupe(mjpeg, {mjpeg.size()})},
        {2, UnitesH264(Echantillons().h264)},
    };
    // Every odd position, so that some blocks end between FF and D8/D9.
    std::vector<std::string> impairs;
    for (size_t pos = 0; pos < mjpeg.size(); pos += 2 * 1024 + 1) impairs.push_back(mjpeg.substr(pos, 2 * 1024 + 1));
    cas.push_back({1, impairs});

    for (const Cas& c : cas) {
        auto s = Make(c.codec);
        std::string attendu;
        for (const auto& b : c.blocs) attendu += b;
        std::string recu;
        std::atomic<bool> fini{false};
        std::thread distributeur([&] {
            while (!fini.load()) {
                recu += Vide(*s);
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
            recu += Vide(*s);
        });
        for (const auto& b : c.blocs) Stocke(*s, b);
        fini = true;
        distributeur.join();
        EXPECT_TRUE(recu == attendu) << "codec " << c.codec << ": " << recu.size() << " of " << attendu.size();
        // The parameter sets before the first H.264 picture count with it.
        EXPECT_EQ(s->NbImagesMinute, 12) << "codec " << c.codec << ", " << c.blocs.size() << " blocks";
        // Whether the minute had no picture before the last block.
        EXPECT_EQ(s->AucuneImageMinute.load(), c.blocs.size() == 1 ? 1 : 0);
    }
}

TEST_F(FrameStore, PictureCountRulesPerCodec) {
    struct Cas {
        int32_t codec;
        std::string bloc;
        int32_t images;
    };
    const std::string vop = std::string("\x00\x00\x01\xB6", 4);
    const std::string sps = std::string("\x00\x00\x00\x01\x67", 5) + std::string(30, 'x');
    const std::string pps = std::string("\x00\x00\x00\x01\x68", 5) + std::string(4, 'x');
    // A slice that starts its picture (first macroblock 0: the header's first bit set)...
    const std::string tranche = std::string("\x00\x00\x01\x41\x9A", 5) + std::string(150, 'x');
    // ...a later slice of the same picture, an IDR slice, SEI and delimiter units.
    const std::string suite = std::string("\x00\x00\x01\x41\x40", 5) + std::string(50, 'x');
    const std::string idr = std::string("\x00\x00\x00\x01\x65\x88", 6) + std::string(400, 'x');
    const std::string sei = std::string("\x00\x00\x01\x06\x05", 5) + std::string(20, 'x');
    const std::string aud = std::string("\x00\x00\x00\x01\x09\xF0", 6);
    const Cas table[] = {
        {0, vop, 0},                                  // 4 bytes or fewer count nothing
        {0, vop + "z", 1},
        {0, vop + "zz" + vop + "zz", 2},
        {2, sps + pps + idr, 1},                      // parameter sets and their picture: one
        {2, tranche + tranche, 2},
        {2, sps + std::string(120, 'x') + pps + idr, 1},
        {2, aud + sei + tranche + suite + suite + suite, 1}, // one picture in four slices
        {2, suite + sei + aud, 0},
        {1, "\xFF\xD8" + std::string(300, 'a') + "\xFF\xD9\xFF\xD8" + std::string(30, 'b') + "\xFF\xD9", 2},
        {1, std::string(30, 'c') + "\xFF\xD9\xFF\xD8" + std::string(30, 'd'), 1}, // end of one, start of the next
        {7, "\xFF\xD8\x00\x00\x01\xB6", 0},          // unknown codec: stored, not counted
    };
    for (const Cas& c : table) {
        auto s = Make(c.codec);
        Stocke(*s, c.bloc);
        EXPECT_EQ(s->NbImagesMinute, c.images) << "codec " << c.codec << " block of " << c.bloc.size();
        EXPECT_EQ(s->LgRecu, static_cast<int32_t>(c.bloc.size()));
    }
}

TEST_F(FrameStore, FullBufferDropsTheNewBlockButCountsItsPictures) {
    auto s = Make(1);
    const std::string image = ImagesJpeg(Echantillons().mjpeg)[0];
    const int32_t place = static_cast<int32_t>(image.size());
    s->LgRecu = s->TailleBufferFlux - place; // exactly full with it: refused
    Stocke(*s, image);
    EXPECT_EQ(s->LgRecu, s->TailleBufferFlux - place);
    EXPECT_EQ(s->NbImagesMinute, 1);
    EXPECT_EQ(s->BlocsPerdus.load(), 1);
    EXPECT_EQ(s->OctetsPerdus.load(), place);
    EXPECT_FALSE(s->BlocRecu.Wait(0)) << "a dropped block wakes nobody";
    EXPECT_EQ(s->AucuneImageMinute.load(), 1); // the minute had no picture before the block
    s->LgRecu = s->TailleBufferFlux - place - 1; // one byte to spare: stored
    Stocke(*s, image);
    EXPECT_EQ(s->LgRecu, s->TailleBufferFlux - 1);
    EXPECT_EQ(0, std::memcmp(s->BufferRecu + s->TailleBufferFlux - 1 - place, image.data(), image.size()));
    EXPECT_EQ(s->NbImagesMinute, 2);
    EXPECT_EQ(s->AucuneImageMinute.load(), 0);
    EXPECT_EQ(s->BlocsPerdus.load(), 1);
    EXPECT_TRUE(s->BlocRecu.Wait(0)) << "a stored block wakes the distributor";
    // Nothing is stored for an empty block.
    Stocke(*s, "");
    EXPECT_EQ(s->LgRecu, s->TailleBufferFlux - 1);
}

TEST_F(FrameStore, CameraInFaultKeepsItsBytes) {
    auto s = Make(2);
    s->CameraEnDefaut = 1;
    s->CodeDefaut = 20;
    const auto unites = UnitesH264(Echantillons().h264);
    std::string attendu;
    for (const auto& u : unites) {
        Stocke(*s, u);
        attendu += u;
    }
    EXPECT_TRUE(Vide(*s) == attendu);
    EXPECT_EQ(s->CameraEnDefaut.load(), 1); // the store never decides the fault
}

// The snapshot holds exactly the first whole picture whose start arrives
// after the request, however the blocks cut it.
TEST_F(FrameStore, SnapshotAcrossBlocksIsOneWholePicture) {
    const std::string& flux = Echantillons().mjpeg;
    const auto images = ImagesJpeg(flux);
    const size_t debut2 = flux.find(images[2]);
    struct Cas {
        const char* nom;
        std::vector<size_t> coupes; // block ends inside the stream, after the request
    };
    const Cas table[] = {
        {"whole stream in one block", {}},
        {"small blocks", {debut2 + 100, debut2 + 101, debut2 + 5000}},
        {"start marker in the block's last pair", {debut2 + 2}},
        {"start marker split", {debut2 + 1}},
        {"end marker split", {debut2 + images[2].size() - 1}},
        {"end marker in the block's last pair", {debut2 + images[2].size()}},
    };
    for (const Cas& c : table) {
        auto s = Make(1);
        // The request arrives after the first two pictures went by.
        Stocke(*s, flux.substr(0, debut2));
        const std::string chemin = dir / (std::string("photo-") + std::to_string(&c - table) + ".jpg");
        Demande(*s, chemin);
        size_t pos = debut2;
        bool enCoursVu = false;
        std::vector<size_t> coupes = c.coupes;
        coupes.push_back(flux.size());
        for (size_t fin : coupes) {
            Stocke(*s, flux.substr(pos, fin - pos));
            pos = fin;
            if (fin == debut2 + 2 && pos < flux.size()) {
                enCoursVu = s->PhotoEnCours.load() == 1;
                EXPECT_EQ(plat::FileSize(chemin), 2) << c.nom;
            }
        }
        EXPECT_EQ(s->DemandePhotoJpeg.load(), 0) << c.nom;
        EXPECT_EQ(s->PhotoEnCours.load(), 0) << c.nom;
        auto photo = plat::ReadWholeFile(chemin);
        ASSERT_TRUE(photo.has_value()) << c.nom;
        EXPECT_TRUE(*photo == images[2]) << c.nom << ": " << photo->size() << " bytes, picture " << images[2].size();
        if (std::string(c.nom) == "start marker in the block's last pair") {
            EXPECT_TRUE(enCoursVu);
        }
        EXPECT_EQ(s->NbImagesMinute, 12) << c.nom;
        EXPECT_TRUE(Vide(*s) == flux) << c.nom;
    }
}

// Requests that come while a picture is being written over several blocks:
// the picture under way ends whole in its own file, and the later request
// takes the next picture from its start marker. Neither request is lost and
// no file holds another picture's bytes; the same file asked for again holds
// the later picture alone. A request "during the write" comes while the
// frame store's write of that block is held by the disk.
TEST_F(FrameStore, ARequestDuringAPictureGetsTheNextOneWholeAndTheEarlierEndsWhole) {
    const std::string& flux = Echantillons().mjpeg;
    const auto images = ImagesJpeg(flux);
    const size_t debut2 = flux.find(images[2]), tiers = images[2].size() / 3;
    // Picture 2 comes in three blocks, the third ending with its end marker.
    const std::vector<size_t> coupes = {debut2, debut2 + tiers, debut2 + 2 * tiers, debut2 + images[2].size(),
                                        flux.size()};
    struct Cas {
        const char* nom;
        size_t bloc; // picture 2's block (1 to 3) whose write the later request comes during; 0: after block 1
        bool memeFichier;
    };
    const Cas table[] = {
        {"during the write of the picture's first block", 1, false},
        {"between two of its blocks", 0, false},
        {"during the write of its middle block", 2, false},
        {"during the write of its last block", 3, false},
        {"the same file asked for again during its middle block", 2, true},
    };
    for (const Cas& c : table) {
        SCOPED_TRACE(c.nom);
        testsupport::FauxDisque disque;
        auto s = Make(1);
        const std::string premiere = dir / "premiere.jpg";
        const std::string seconde = c.memeFichier ? premiere : dir / "seconde.jpg";
        Stocke(*s, flux.substr(0, debut2));
        Demande(*s, premiere);
        bool tenue = true; // the write was held when the request came
        for (size_t k = 1; k < coupes.size(); ++k) {
            const std::string bloc = flux.substr(coupes[k - 1], coupes[k] - coupes[k - 1]);
            if (k != c.bloc) {
                Stocke(*s, bloc);
                if (c.bloc == 0 && k == 1) Demande(*s, seconde);
                continue;
            }
            disque.Bloque();
            std::thread lecteur([&] { Stocke(*s, bloc); });
            tenue = disque.AttendEcritureBloquee(10000);
            Demande(*s, seconde);
            disque.Libere();
            lecteur.join();
        }
        EXPECT_TRUE(tenue);
        EXPECT_EQ(s->DemandePhotoJpeg.load(), 0);
        EXPECT_EQ(s->PhotoEnCours.load(), 0);
        const std::string photo1 = plat::ReadWholeFile(premiere).value_or("");
        const std::string photo2 = plat::ReadWholeFile(seconde).value_or("");
        if (!c.memeFichier) {
            EXPECT_TRUE(photo1 == images[2]) << photo1.size() << " bytes, picture " << images[2].size();
        }
        EXPECT_TRUE(photo2 == images[3]) << photo2.size() << " bytes, picture " << images[3].size();
        EXPECT_EQ(Taille(photo2), std::make_pair(320, 240));
        EXPECT_EQ(s->NbImagesMinute, 12);
        plat::DeleteNoFollow(premiere);
        plat::DeleteNoFollow(seconde);
    }
}

// A request made while another thread holds the camera lock past its wait
// changes no path: it waits beside the stream, keeps the stream needed, and
// the first block after the lock is free begins it. The path an earlier
// request left is never written.
TEST_F(FrameStore, ARequestMadeWithoutTheLockIsTakenAtTheNextBlock) {
    const std::string& flux = Echantillons().mjpeg;
    const auto images = ImagesJpeg(flux);
    auto s = Make(1);
    s->CameraUtilisable = 1;
    const std::string ancienne = dir / "ancienne.jpg", alarme = dir / "alarme.jpg";
    Demande(*s, ancienne);
    Stocke(*s, images[0]);
    ASSERT_EQ(plat::ReadWholeFile(ancienne).value_or(""), images[0]);
    ASSERT_TRUE(s->FluxInutile());

    ASSERT_TRUE(DemandeSansVerrou(*s, alarme));
    EXPECT_EQ(std::string(s->CheminPhoto), ancienne);
    EXPECT_FALSE(s->FluxInutile()) << "a waiting request keeps the stream needed";

    Stocke(*s, images[1].substr(0, 500));
    Stocke(*s, images[1].substr(500) + images[2]);
    EXPECT_EQ(s->DemandePhotoJpeg.load(), 0);
    EXPECT_TRUE(s->FluxInutile());
    EXPECT_EQ(std::string(s->CheminPhoto), alarme);
    EXPECT_TRUE(plat::ReadWholeFile(alarme).value_or("") == images[1]);
    EXPECT_TRUE(plat::ReadWholeFile(ancienne).value_or("") == images[0]);
}

// The same request on a stream whose frame store serves none (a clip's
// snapshot or the simplified analysis asking an H.264 viewing stream): it
// does not wait beside the stream, which nothing would ever take or clear,
// so it never keeps the stream needed, before or after its reader starts.
TEST_F(FrameStore, ARequestMadeWithoutTheLockOnAStreamThatServesNoneLeavesItIdle) {
    const auto unites = UnitesH264(Echantillons().h264);
    for (const int32_t codec : {CodecH264, CodecMpeg4}) {
        SCOPED_TRACE("codec " + std::to_string(codec));
        auto s = Make(codec);
        s->CameraUtilisable = 1;
        const std::string photo = dir / ("clip" + std::to_string(codec) + ".jpg");
        ASSERT_TRUE(s->FluxInutile());
        ASSERT_TRUE(DemandeSansVerrou(*s, photo));
        EXPECT_TRUE(s->FluxInutile()) << "a request nothing serves keeps the stream needed";
        // The reader's start drops the requests it finds; blocks follow.
        s->DemandePhotoJpeg = 0;
        for (size_t i = 0; i < 5; ++i) Stocke(*s, unites.at(i));
        EXPECT_TRUE(s->FluxInutile());
        EXPECT_EQ(s->DemandePhotoJpeg.load(), 0);
        EXPECT_FALSE(plat::FileExists(photo));
    }
}

TEST_F(FrameStore, SnapshotPathNeverLeavesItsFolder) {
    const std::string& flux = Echantillons().mjpeg;
    ASSERT_TRUE(plat::MakeTree(dir / "photos/sub"));
    ASSERT_TRUE(plat::MakeTree(dir / "ailleurs"));
    ASSERT_TRUE(plat::ReplaceFileAtomically(dir / "ailleurs/cible.jpg", "intact"));
    ASSERT_EQ(0, ::symlink((dir / "ailleurs/cible.jpg").c_str(), (dir / "photos/lien.jpg").c_str()));
    for (const std::string& chemin : {dir / "photos/sub/../../ailleurs/x.jpg", dir / "photos/lien.jpg",
                                      dir / "photos\\..\\..\\ailleurs\\y.jpg"}) {
        auto s = Make(1);
        Demande(*s, chemin);
        Stocke(*s, flux);
        // Refused and dropped, so that the requester stops waiting.
        EXPECT_EQ(s->DemandePhotoJpeg.load(), 0) << chemin;
        EXPECT_EQ(s->NbImagesMinute, 12);
    }
    EXPECT_FALSE(plat::FileExists(dir / "ailleurs/x.jpg"));
    EXPECT_EQ(plat::ReadWholeFile(dir / "ailleurs/cible.jpg").value_or(""), "intact");
    // A folder that cannot be written keeps the request for the next block.
    auto s = Make(1);
    Demande(*s, dir / "manquant/photo.jpg");
    Stocke(*s, flux);
    EXPECT_EQ(s->DemandePhotoJpeg.load(), 1);
    ASSERT_TRUE(plat::MakeTree(dir / "manquant"));
    Stocke(*s, flux);
    EXPECT_EQ(s->DemandePhotoJpeg.load(), 0);
    EXPECT_TRUE(plat::ReadWholeFile(dir / "manquant/photo.jpg").value_or("") == ImagesJpeg(flux)[0]);
}

TEST_F(FrameStore, DemandTest) {
    struct Cas {
        const char* nom;
        void (*regle)(TH_RecupVideo&);
        bool inutile;
    };
    const Cas table[] = {
        {"nobody needs it", [](TH_RecupVideo&) {}, true},
        {"in fault", [](TH_RecupVideo& s) { s.CameraEnDefaut = 1; }, false},
        {"snapshot pending", [](TH_RecupVideo& s) { s.DemandePhotoJpeg = 1; }, false},
        {"forced connection, H.264", [](TH_RecupVideo& s) { s.ForceConnexion = 1; s.Codec = 2; }, false},
        {"forced connection, JPEG", [](TH_RecupVideo& s) { s.ForceConnexion = 1; }, true},
        {"a viewer", [](TH_RecupVideo& s) { s.SlotClientLibre[49] = 0; }, false},
        {"scheduled recording", [](TH_RecupVideo& s) { s.EnregPlanifie = 1; }, false},
        {"forced recording", [](TH_RecupVideo& s) { s.EnregForce = 1; }, false},
        {"motion analysis", [](TH_RecupVideo& s) { s.MouvementActif = 1; }, false},
        {"TCP alarm grid", [](TH_RecupVideo& s) { s.AlarmeTcpActif = 1; }, false},
        {"model not read, with a viewer",
         [](TH_RecupVideo& s) {
             s.CameraUtilisable = 0;
             s.SlotClientLibre[0] = 0;
             s.CameraEnDefaut = 1;
         },
         true},
    };
    for (const Cas& c : table) {
        auto s = Make(1);
        c.regle(*s);
        EXPECT_EQ(s->FluxInutile(), c.inutile) << c.nom;
    }
}

namespace {

class StateReport : public FrameStore {
protected:
    void SetUp() override {
        FrameStore::SetUp();
        ASSERT_TRUE(puits.Bind(0, "127.0.0.1"));
        plat::CopyText(AdresseAlarmes, "127.0.0.1");
        PortAlarmes = puits.LocalPort();
        HistoriserAlarmes = 0;
    }
    void TearDown() override {
        AdresseAlarmes[0] = 0;
        PortAlarmes = 6003;
        PortNotification = 6001;
        HistoriserAlarmes = 0;
    }
    // The next datagram at the sink, "" when none comes.
    std::string Recoit(int attenteMs = 1000) {
        char tampon[256];
        int n = puits.ReceiveFrom(tampon, sizeof tampon, attenteMs);
        return n > 0 ? std::string(tampon, static_cast<size_t>(n)) : std::string();
    }
    std::string Journal() const {
        return plat::Cp1252ToUtf8(plat::ReadWholeFile(std::string(DossierDonnees) + "/historique.txt").value_or(""));
    }
    testsupport::FakeClock horloge;
    plat::UdpSocket puits;
};

} // namespace

TEST_F(StateReport, FaultIsReportedAfterFiveSecondsAndItsEnd) {
    auto s = Make(2);
    s->HeureDebutAcquisition = static_cast<int32_t>(horloge.EpochSeconds());
    s->CameraEnDefaut = 1;
    s->CodeDefaut = 22;
    s->LgReception = 17;
    horloge.AdvanceMs(3000);
    s->SignaleEtat(0);
    EXPECT_EQ(Recoit(200), "");
    EXPECT_EQ(Journal().find("Etat"), std::string::npos);

    horloge.AdvanceMs(3000);
    s->SignaleEtat(0);
    EXPECT_EQ(Recoit(), "ALARME;DEF;9;OUI;");
    EXPECT_NE(Journal().find("Etat Caméra\tE\t\tC\tQuai 3\ten défaut (1,22,17)\t"), std::string::npos) << Journal();
    s->SignaleEtat(0); // nothing changed
    EXPECT_EQ(Recoit(200), "");
    s->SignaleEtat(1); // a fault that persists is repeated on demand
    EXPECT_EQ(Recoit(), "ALARME;DEF;9;OUI;");

    s->CameraEnDefaut = 0;
    s->SignaleEtat(1);
    EXPECT_EQ(Recoit(), "ALARME;DEF;9;NON;");
    EXPECT_NE(Journal().find("Etat Caméra\tE\t\tC\tQuai 3\tretour à la normale\t"), std::string::npos) << Journal();
    s->SignaleEtat(1); // force repeats only a fault
    EXPECT_EQ(Recoit(200), "");
}

TEST_F(StateReport, AlarmsAndStreamsWithoutCamera) {
    HistoriserAlarmes = 1;
    auto s = Make(1);
    s->HeureDebutAcquisition = static_cast<int32_t>(horloge.EpochSeconds()) - 10;
    s->AlarmeExterieure = 1;
    s->SignaleEtat(0);
    EXPECT_EQ(Recoit(), "ALARME;ALEXT;9;OUI;");
    s->AlarmeExterieure = 0;
    s->AlarmeTemperature = 1;
    s->SignaleEtat(0);
    EXPECT_EQ(Recoit(), "ALARME;ALEXT;9;NON;");
    EXPECT_EQ(Recoit(), "ALARME;ALEXT;9;OUI;");
    s->AlarmeTcpFtp = 1;
    s->SignaleEtat(0);
    EXPECT_EQ(Recoit(), "ALARME;ALEXT;9;OUI;");
    EXPECT_EQ(s->AlarmeTcpFtp.load(), 0);
    s->SignaleEtat(0); // a TCP/FTP alarm has no end datagram
    EXPECT_EQ(Recoit(200), "");
    const std::string journal = Journal();
    for (const char* ligne : {"Alarme extérieure\tE\t\tC\tQuai 3\tDébut", "Alarme extérieure\tE\t\tC\tQuai 3\tFin",
                              "Alarme température\tE\t\tC\tQuai 3\tDébut", "Alarme Tcp/Ftp Caméra\tE\t\tC\tQuai 3\t"})
        EXPECT_NE(journal.find(ligne), std::string::npos) << ligne << "\n" << journal;

    auto sans = std::make_unique<TH_RecupVideo>(true, 10, config, true);
    sans->HeureDebutAcquisition = 0;
    sans->CameraEnDefaut = 1;
    sans->SignaleEtat(1);
    EXPECT_EQ(Recoit(200), "");
}

TEST_F(StateReport, ViewerNoticeReachesEveryRegisteredViewer) {
    PortNotification = puits.LocalPort();
    auto s = Make(1);
    plat::CopyText(s->AdresseSlotClient[0], "pas.une.adresse");
    plat::CopyText(s->AdresseSlotClient[3], "127.0.0.1");
    s->SlotClientLibre[1] = 0;
    s->IndexSlotClient[1] = 0; // unreachable: the others still get the notice
    s->SlotClientLibre[7] = 0;
    s->IndexSlotClient[7] = 3;
    s->SlotClientLibre[8] = 0;
    s->IndexSlotClient[8] = 3;
    s->EnvoieVisualiseurs("RELOAD;");
    EXPECT_EQ(Recoit(), "RELOAD;");
    EXPECT_EQ(Recoit(), "RELOAD;");
    EXPECT_EQ(Recoit(200), "");
}

namespace {

// Streams whose consumers stall: what the frame store drops, and the
// journal line that tells it.
class StalledConsumer : public FrameStore {
protected:
    std::string Journal() const {
        return plat::Cp1252ToUtf8(plat::ReadWholeFile(std::string(DossierDonnees) + "/historique.txt").value_or(""));
    }
    static size_t Lignes(const std::string& journal, const std::string& texte) {
        size_t n = 0;
        for (size_t pos = journal.find(texte); pos != std::string::npos; pos = journal.find(texte, pos + 1)) ++n;
        return n;
    }
    testsupport::FakeClock horloge;
};

// Holds a stream's camera lock from another thread until released.
class Bloqueur {
public:
    explicit Bloqueur(int32_t indice)
        : fil_([this, indice, relache = relache_.get_future()] {
              PriseVerrouCamera verrou(indice);
              pret_.set_value(verrou.Tenu());
              relache.wait();
          }) {
        tenu_ = pret_.get_future().get();
    }
    ~Bloqueur() {
        relache_.set_value();
        fil_.join();
    }
    bool Tenu() const { return tenu_; }

private:
    std::promise<bool> pret_;
    std::promise<void> relache_;
    bool tenu_ = false;
    std::thread fil_;
};

} // namespace

// A consumer that keeps the camera lock longer than the store's wait: the
// block is dropped and counted, nothing shared is touched, and the losses
// of a minute make one journal line.
TEST_F(StalledConsumer, BlockIsDroppedWhenTheLockIsNotObtained) {
    auto s = Make(2);
    const auto unites = UnitesH264(Echantillons().h264);
    Stocke(*s, unites[0]);
    ASSERT_TRUE(s->BlocRecu.Wait(0));
    const int32_t lgRecu = s->LgRecu;
    const int32_t images = s->NbImagesMinute;
    const int32_t imagesRecues = s->NbImagesRecu;
    {
        Bloqueur bloqueur(s->IndiceCamera);
        ASSERT_TRUE(bloqueur.Tenu());
        Stocke(*s, unites[1]); // returns after the lock's bounded wait
        EXPECT_EQ(s->BlocsPerdus.load(), 1);
        EXPECT_EQ(s->OctetsPerdus.load(), static_cast<int64_t>(unites[1].size()));
    }
    EXPECT_EQ(s->LgRecu, lgRecu);
    EXPECT_EQ(s->NbImagesMinute, images);
    EXPECT_EQ(s->NbImagesRecu, imagesRecues);
    EXPECT_FALSE(s->BlocRecu.Wait(0));
    EXPECT_TRUE(Vide(*s) == unites[0]);
    const std::string premiere = "Perte de données\tE\t\tC\tQuai 3\t1 blocs perdus (" + std::to_string(unites[1].size()) +
                                 " octets)\t";
    EXPECT_EQ(Lignes(Journal(), premiere), 1u) << Journal();

    // More losses within the minute (a full incoming buffer now): counted,
    // not journalled yet.
    const std::string& u = unites[2];
    s->LgRecu = s->TailleBufferFlux - static_cast<int32_t>(u.size());
    Stocke(*s, u);
    Stocke(*s, u);
    EXPECT_EQ(s->BlocsPerdus.load(), 3);
    horloge.AdvanceMs(59000);
    Stocke(*s, u);
    EXPECT_EQ(s->BlocsPerdus.load(), 4);
    EXPECT_EQ(Lignes(Journal(), "Perte de données"), 1u) << Journal();
    // A minute after the first line, the next loss brings the next line with
    // everything dropped since.
    horloge.AdvanceMs(1000);
    Stocke(*s, u);
    const std::string suivante =
        "Perte de données\tE\t\tC\tQuai 3\t4 blocs perdus (" + std::to_string(4 * u.size()) + " octets)\t";
    EXPECT_EQ(Lignes(Journal(), suivante), 1u) << Journal();
    EXPECT_EQ(Lignes(Journal(), "Perte de données"), 2u) << Journal();
    EXPECT_EQ(s->LgRecu, s->TailleBufferFlux - static_cast<int32_t>(u.size()));
}

namespace {

// Frame store of a camera whose pictures are turned, and reduced snapshots.
class TurnedStore : public FrameStore {
protected:
    std::unique_ptr<TH_RecupVideo> MakeTourne() {
        config.RotationJpeg = 1;
        return Make(1);
    }
    // The picture turned clockwise, as the camera's pictures should come out.
    static std::string Tourne(const std::string& image) {
        TravailJpeg travail;
        std::string sortie(4 * 1024 * 1024, '\0');
        int32_t lg = 0;
        const int32_t r = TourneJpegMemoire(1, reinterpret_cast<const uint8_t*>(image.data()),
                                            static_cast<int32_t>(image.size()),
                                            reinterpret_cast<uint8_t*>(sortie.data()), &lg,
                                            static_cast<int32_t>(sortie.size()), travail);
        return r == 0 ? sortie.substr(0, static_cast<size_t>(lg)) : std::string();
    }
    void DemandeReduite(TH_RecupVideo& s, const std::string& chemin, int32_t echelle) {
        s.EchellePhoto = echelle;
        Demande(s, chemin);
    }
};

} // namespace

// Every picture comes out turned, whole and once, however the blocks cut the
// stream (blocks of one byte cut it at every position), with multipart
// headers and damaged pictures between them; the raw bytes are not stored.
TEST_F(TurnedStore, EveryPictureIsTurnedWhateverTheBlocks) {
    const std::string& flux = Echantillons().mjpeg;
    const auto images = ImagesJpeg(flux);
    std::string attendu;
    for (const auto& i : images) attendu += Tourne(i);
    // As an HTTP reader hands it over: part headers between the pictures, and
    // a damaged picture (start and end markers around garbage) in the middle.
    std::string multipart;
    for (size_t k = 0; k < images.size(); ++k) {
        multipart += "--myboundary\r\nContent-Type: image/jpeg\r\nContent-Length: " +
                     std::to_string(images[k].size()) + "\r\n\r\n" + images[k] + "\r\n";
        if (k == 5) multipart += "\xFF\xD8" + std::string(500, '\x11') + "\xFF\xD9" + std::string(40, '\xFF');
    }
    struct Cas {
        const char* nom;
        const std::string* flux;
        std::vector<size_t> tailles;
    };
    const Cas table[] = {
        {"one byte at a time", &flux, {1}},
        {"uneven blocks", &flux, {1000, 7, 4096, 1, 2, 333}},
        {"whole stream", &flux, {flux.size()}},
        {"multipart with a damaged picture", &multipart, {1400}},
        {"multipart, uneven", &multipart, {3, 5000, 2, 17}},
    };
    for (const Cas& c : table) {
        auto s = MakeTourne();
        std::string recu;
        for (const auto& b : Decoupe(*c.flux, c.tailles)) {
            Stocke(*s, b);
            recu += Vide(*s);
        }
        EXPECT_TRUE(recu == attendu) << c.nom << ": " << recu.size() << " bytes, expected " << attendu.size();
        EXPECT_EQ(s->NbImagesMinute, 12) << c.nom;
    }
    EXPECT_EQ(Taille(Tourne(images[0])), std::make_pair(240, 320));
}

// A start marker whose end never comes used to hold the camera for good; the
// held bytes now go when they would overflow, and the next pictures are
// turned.
TEST_F(TurnedStore, PictureWithoutEndDoesNotStallTheCamera) {
    auto s = MakeTourne();
    const auto images = ImagesJpeg(Echantillons().mjpeg);
    Stocke(*s, "\xFF\xD8" + std::string(1000, '\x22'));
    for (int k = 0; k < 80; ++k) Stocke(*s, std::string(8192, '\x33'));
    EXPECT_EQ(s->NbImagesMinute, 0);
    // A block larger than the whole buffer is dropped alone.
    Stocke(*s, std::string(static_cast<size_t>(s->TailleBufferFlux), '\x44'));
    for (const auto& i : images) Stocke(*s, i);
    EXPECT_EQ(s->NbImagesMinute, 12);
    EXPECT_EQ(Vide(*s).size(), [&] {
        size_t n = 0;
        for (const auto& i : images) n += Tourne(i).size();
        return n;
    }());
}

// A snapshot of a turned camera is served with the turned picture (it used
// to stay pending for ever), reduced when asked.
TEST_F(TurnedStore, SnapshotOfATurnedCameraIsTheTurnedPicture) {
    const auto images = ImagesJpeg(Echantillons().mjpeg);
    for (int32_t echelle : {1, 2}) {
        auto s = MakeTourne();
        const std::string chemin = dir / ("tourne-" + std::to_string(echelle) + ".jpg");
        DemandeReduite(*s, chemin, echelle);
        Stocke(*s, images[0].substr(0, 3000));
        EXPECT_EQ(s->DemandePhotoJpeg.load(), 1);
        Stocke(*s, images[0].substr(3000) + images[1]);
        EXPECT_EQ(s->DemandePhotoJpeg.load(), 0);
        const std::string photo = plat::ReadWholeFile(chemin).value_or("");
        if (echelle == 1) {
            EXPECT_TRUE(photo == Tourne(images[0]));
        }
        EXPECT_EQ(Taille(photo), std::make_pair(240 / echelle, 320 / echelle));
        EXPECT_EQ(s->NbImagesMinute, 2);
    }
}

// Snapshots reduced by 2, 4 and 8 whatever the blocks; a requester that sees
// the request served finds the reduced picture, never the full-size one.
TEST_F(TurnedStore, ReducedSnapshotIsReadyWhenTheRequestIsServed) {
    const std::string& flux = Echantillons().mjpeg;
    ASSERT_TRUE(plat::MakeTree(dir / "photos"));
    for (int32_t echelle : {2, 4, 8}) {
        for (size_t bloc : {size_t(1), size_t(777), flux.size()}) {
            SCOPED_TRACE("by " + std::to_string(echelle) + ", blocks of " + std::to_string(bloc));
            auto s = Make(1);
            const std::string chemin = dir / ("photos/photo-" + std::to_string(echelle) + "-" + std::to_string(bloc) + ".jpg");
            DemandeReduite(*s, chemin, echelle);
            std::pair<int32_t, int32_t> vue;
            std::thread demandeur([&] {
                if (WaitUntil([&] { return s->DemandePhotoJpeg.load() == 0; }))
                    vue = Taille(plat::ReadWholeFile(chemin).value_or(""));
            });
            for (const auto& b : Decoupe(flux, {bloc})) Stocke(*s, b);
            demandeur.join();
            EXPECT_EQ(vue, std::make_pair(320 / echelle, 240 / echelle));
            EXPECT_EQ(s->NbImagesMinute, 12);
        }
    }
    // Nothing but the snapshots in their folder: no temporary file stays.
    for (const auto& nom : plat::FolderEntries(dir / "photos"))
        EXPECT_EQ(nom.rfind("photo-", 0), 0u) << nom;
}

// The file operation: replaced whole under its own name, or untouched.
TEST_F(TurnedStore, ReductionReplacesTheFileOrLeavesItUntouched) {
    ASSERT_EQ(testsupport::RunCommand("ffmpeg -nostdin -v error -f lavfi -i testsrc=size=1280x960:rate=1 -frames:v 1 "
                                      "-q:v 3 -y '" +
                                      dir / "grande.jpg" + "'"),
              0);
    const std::string source = plat::ReadWholeFile(dir / "grande.jpg").value_or("");
    auto s = Make(1);
    for (int32_t facteur : {0, 1, 3, 16}) {
        EXPECT_EQ(s->RetailleJpeg((dir / "grande.jpg").c_str(), facteur), -1) << facteur;
        EXPECT_TRUE(plat::ReadWholeFile(dir / "grande.jpg").value_or("") == source);
    }
    ASSERT_TRUE(plat::ReplaceFileAtomically(dir / "tronquee.jpg", source.substr(0, source.size() / 2)));
    EXPECT_EQ(s->RetailleJpeg((dir / "tronquee.jpg").c_str(), 2), -1);
    EXPECT_EQ(plat::FileSize(dir / "tronquee.jpg"), static_cast<int64_t>(source.size() / 2));
    EXPECT_EQ(s->RetailleJpeg((dir / "absente.jpg").c_str(), 2), -1);

    EXPECT_EQ(s->RetailleJpeg((dir / "grande.jpg").c_str(), 4), 0);
    EXPECT_EQ(Taille(plat::ReadWholeFile(dir / "grande.jpg").value_or("")), std::make_pair(320, 240));
    std::vector<std::string> noms = plat::FolderEntries(dir.Path());
    std::sort(noms.begin(), noms.end());
    EXPECT_EQ(noms, (std::vector<std::string>{"DEVICES", "DONNEES", "grande.jpg", "tronquee.jpg"}));
}

// The sibling viewer's mode, on the fake clock: stream 0 stores at most one
// picture each 125 ms, the streams take turns, every stored block is the
// latest whole picture, and snapshot requests are dropped.
TEST_F(FrameStore, SiblingViewerModePacesStreamZeroAndAlternates) {
    testsupport::FakeClock horloge;
    struct Mode {
        Mode() { ModeMatchLens = 1, TourMatchLens = 0; }
        ~Mode() { ModeMatchLens = 0, TourMatchLens = 0; }
    } mode;
    const auto images = ImagesJpeg(Echantillons().mjpeg);
    config.IndiceCamera = 0;
    auto s0 = Make(1);
    config.IndiceCamera = 1;
    auto s1 = Make(1);
    s0->IntervalleImages = 125;
    horloge.AdvanceMs(1000);

    std::string ordre;
    std::vector<int64_t> heures0;
    int32_t stockees[2] = {0, 0};
    std::string derniere[2]; // the latest whole picture each stream was given
    auto prend = [&](int n, TH_RecupVideo& s) {
        const std::string pris = Vide(s);
        if (pris.empty()) return;
        EXPECT_TRUE(pris == derniere[n]) << "stream " << n << ": " << pris.size() << " bytes";
        ordre += char('0' + n);
        ++stockees[n];
        if (n == 0) heures0.push_back(plat::NowMs());
    };
    // Each stream gets a picture every 40 ms, in two blocks with part headers.
    for (int k = 0; k < 50; ++k) {
        horloge.AdvanceMs(40);
        for (int n : {0, 1}) {
            TH_RecupVideo& s = n == 0 ? *s0 : *s1;
            const std::string& image = images[(k + 5 * n) % images.size()];
            if (n == 1 && k == 20) s.DemandePhotoJpeg = 1;
            const std::string partie = "--b\r\nContent-Type: image/jpeg\r\n\r\n" + image + "\r\n";
            Stocke(s, partie.substr(0, 1000));
            prend(n, s);
            Stocke(s, partie.substr(1000));
            derniere[n] = image;
            prend(n, s);
        }
    }
    EXPECT_EQ(s1->DemandePhotoJpeg.load(), 0);
    ASSERT_GE(heures0.size(), 12u) << ordre; // 2 s of pictures, one each 160 ms (40 ms steps above 125)
    for (size_t i = 1; i < heures0.size(); ++i) EXPECT_GT(heures0[i] - heures0[i - 1], 125);
    for (size_t i = 0; i < ordre.size(); ++i) EXPECT_EQ(ordre[i], i % 2 ? '1' : '0') << ordre;
    EXPECT_EQ(s0->NbImagesMinute, stockees[0]);
    EXPECT_EQ(s1->NbImagesMinute, stockees[1]);
}
