#include "U_Arret.h"
#include "U_Configuration.h"
#include "U_Dossiers.h"
#include "U_TH_Distrib.h"
#include "U_TH_RecupVideo.h"
#include "U_Th_ana_simplifiee.h"
#include "U_Verrous.h"
#include "FakeClock.h"
#include "FluxCamera.h"
#include "EchantillonsCamera.h"
#include "TestPaths.h"
#include "platform/Files.h"
#include "platform/Text.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using testsupport::TempDir;

namespace {
const auto Images = testsupport::ImagesJpeg;
const auto Unites = testsupport::UnitesH264;

// Cuts a stream into packets of at most the given size.
std::vector<std::string> Paquets(const std::string& flux, size_t taille) {
    std::vector<std::string> blocs;
    for (size_t pos = 0; pos < flux.size(); pos += taille) blocs.push_back(flux.substr(pos, taille));
    return blocs;
}

std::string Joint(const std::vector<std::string>& blocs) {
    std::string tout;
    for (const auto& b : blocs) tout += b;
    return tout;
}

// Waits (real time) until the condition holds.
bool AttendQue(const std::function<bool()>& condition, int ms = 10000) {
    const auto fin = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < fin) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return condition();
}

std::string Texte(const uint8_t* d, int32_t n) {
    return std::string(reinterpret_cast<const char*>(d), static_cast<size_t>(n));
}

// Streams in the camera table with a running distributor each. The fake
// clock turns the distributor's 40 ms pauses into mere yields, so turns
// follow each other as fast as the machine goes.
class Distribution : public ::testing::Test {
protected:
    struct Flux {
        std::unique_ptr<TH_RecupVideo> s;
        std::unique_ptr<TH_Distrib> d;
        std::unique_ptr<uint8_t[]> analyse; // the analyser's buffer, when one is attached
    };

    void SetUp() override {
        ASSERT_EQ(Echantillons().erreur, "");
        ArretDemande = 0;
        CreeVerrous();
        FixeDossierProgramme(dir.Path().c_str());
        ASSERT_TRUE(plat::MakeTree(DossierDevices));
        ASSERT_TRUE(plat::MakeTree(DossierDonnees));
        ASSERT_TRUE(plat::ReplaceFileAtomically(std::string(DossierDevices) + "/modeles.lst", "Generic;generic.txt\n"));
        ASSERT_TRUE(plat::ReplaceFileAtomically(std::string(DossierDevices) + "/generic.txt", "#MJPEG:CGI\n"));
    }

    void TearDown() override {
        for (auto& f : flux) f.d.reset();
        for (int i = 0; i < NbMaxFlux; ++i) TableCameras[i] = nullptr;
        NbCameras = 0;
        for (auto& a : TableAnaSimplifiee) a = nullptr;
        NbAnaSimplifiees = 0;
        analyseurs.clear();
        flux.clear();
        ArretDemande = 0;
    }

    struct Reglage {
        int32_t codec = 1;
        int32_t role = 1;
        int32_t uneSurN = 1;
        uint8_t avecFluxVisu = 0;
        uint8_t enregistreH264 = 0;
        bool analyse = false; // attach an analysis buffer
        bool demarre = true;  // start the distributor
    };

    // A stream in the next slot of the camera table, camera number 9.
    Flux& Ajoute(const Reglage& r) {
        ConfigCamera c;
        std::memset(&c, 0, sizeof c);
        plat::CopyText(c.NomCamera, "Quai 3");
        plat::CopyText(c.NomHote, "127.0.0.1");
        const int32_t slot = static_cast<int32_t>(flux.size());
        c.IndiceCamera = slot;
        c.Codec = r.codec;
        c.RoleFlux = r.role;
        c.UneImageSurN = r.uneSurN;
        c.AvecFluxVisu = r.avecFluxVisu;
        c.EnregistreFluxH264 = r.enregistreH264;
        Flux f;
        f.s = std::make_unique<TH_RecupVideo>(true, 9, c);
        if (r.analyse) {
            f.analyse = std::make_unique<uint8_t[]>(4 * static_cast<size_t>(f.s->TailleBufferFlux));
            f.s->BufferAnalyse = f.analyse.get();
        }
        TableCameras[slot] = f.s.get();
        NbCameras = slot + 1;
        flux.push_back(std::move(f));
        Flux& ajoute = flux.back();
        if (r.demarre) Demarre(ajoute);
        return ajoute;
    }

    static void Demarre(Flux& f) {
        f.d = std::make_unique<TH_Distrib>(true, f.s->IndiceCamera);
        f.d->Start();
    }

    // A suspended simplified analyser of the given camera and stream.
    Th_ana_simplifiee& Analyseur(int32_t numero, int32_t indice) {
        analyseurs.push_back(std::make_unique<Th_ana_simplifiee>(true, 0, numero, indice));
        TableAnaSimplifiee[NbAnaSimplifiees] = analyseurs.back().get();
        NbAnaSimplifiees = NbAnaSimplifiees + 1;
        return *analyseurs.back();
    }

    template <class F>
    static auto SousVerrou(TH_RecupVideo& s, F lire) {
        PriseVerrouCamera verrou(s.IndiceCamera);
        return lire();
    }

    static void Stocke(TH_RecupVideo& s, const std::string& bloc) {
        s.StockeFlux(reinterpret_cast<const uint8_t*>(bloc.data()), static_cast<int32_t>(bloc.size()));
    }

    // Stores one block and waits until the distributor has taken it, so
    // that each block is distributed in a turn of its own.
    static bool Passe(TH_RecupVideo& s, const std::string& bloc) {
        Stocke(s, bloc);
        return AttendQue([&] { return SousVerrou(s, [&] { return s.LgRecu == 0; }); });
    }

    // Waits for at least that many more turns of the running distributors.
    void Tours(int n) {
        const int64_t depart = horloge.SleptMs();
        ASSERT_TRUE(AttendQue([&] { return horloge.SleptMs() >= depart + 40 * (n + 1); }));
    }

    static std::string Enreg(TH_RecupVideo& s) {
        return SousVerrou(s, [&] { return Texte(s.BufferEnreg, s.LgEnreg); });
    }
    static std::string Analyse(TH_RecupVideo& s) {
        return SousVerrou(s, [&] { return s.BufferAnalyse ? Texte(s.BufferAnalyse, s.LgAnalyse) : std::string(); });
    }
    static std::string Image(TH_RecupVideo& s) {
        return SousVerrou(s, [&] { return Texte(s.BufferImage, s.LgImage); });
    }

    TempDir dir;
    testsupport::FakeClock horloge;
    std::deque<Flux> flux; // references stay valid as streams are added
    std::vector<std::unique_ptr<Th_ana_simplifiee>> analyseurs;
};

} // namespace

// Each block reaches the recording, last-image and analysis feeds exactly
// once and in order: the last-image copy holds just that block and its
// counter moves by one; the feeds hold the whole stream.
TEST_F(Distribution, RealStreamsReachEveryFeedOnceInOrder) {
    struct Cas {
        const char* nom;
        int32_t codec;
        std::vector<std::string> blocs;
        int32_t images;
    };
    const Cas table[] = {
        {"JPEG, one picture per block", 1, Images(Echantillons().mjpeg), 12},
        {"JPEG, 1,400-byte packets", 1, Paquets(Echantillons().mjpeg, 1400), 12},
        {"H.264 access units", 2, Unites(Echantillons().h264), 12},
    };
    for (const Cas& c : table) {
        ASSERT_FALSE(c.blocs.empty()) << c.nom;
        Reglage r;
        r.codec = c.codec;
        r.analyse = true;
        Flux& f = Ajoute(r);
        TH_RecupVideo& s = *f.s;
        s.MouvementActif = 1;
        for (const std::string& bloc : c.blocs) {
            const int32_t compteur = s.CompteurImage.load();
            ASSERT_TRUE(Passe(s, bloc)) << c.nom;
            EXPECT_TRUE(Image(s) == bloc) << c.nom;
            EXPECT_EQ(s.CompteurImage.load(), compteur + 1) << c.nom;
        }
        const std::string tout = Joint(c.blocs);
        EXPECT_TRUE(Enreg(s) == tout) << c.nom << ": " << s.LgEnreg << " of " << tout.size();
        EXPECT_EQ(s.NbImagesMinute, c.images) << c.nom;
        if (c.codec == 1) {
            EXPECT_TRUE(Analyse(s) == tout) << c.nom;
            EXPECT_EQ(Images(Enreg(s)).size(), 12u) << c.nom;
        } else {
            EXPECT_EQ(s.LgAnalyse, 0) << c.nom << ": H.264 never reaches the analysers";
        }
    }
}

// While the minute writer and the analyser drain their feeds concurrently,
// a burst of packets still arrives whole and in order in each of them.
TEST_F(Distribution, ConcurrentConsumersGetEveryByteOnce) {
    Reglage r;
    r.analyse = true;
    Flux& f = Ajoute(r);
    TH_RecupVideo& s = *f.s;
    s.ObjetsActif = 1;
    const auto paquets = Paquets(Echantillons().mjpeg + Echantillons().mjpeg, 1400);
    std::string enreg, analyse;
    std::atomic<bool> fini{false};
    std::thread consommateur([&] {
        auto vide = [&] {
            PriseVerrouCamera verrou(s.IndiceCamera);
            if (!verrou.Tenu()) return false; // not had within its bound: next turn
            enreg.append(reinterpret_cast<const char*>(s.BufferEnreg), static_cast<size_t>(s.LgEnreg));
            s.LgEnreg = 0;
            analyse.append(reinterpret_cast<const char*>(s.BufferAnalyse), static_cast<size_t>(s.LgAnalyse));
            s.LgAnalyse = 0;
            return true;
        };
        while (!fini.load()) {
            vide();
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
        while (!vide()) {
        }
    });
    for (const auto& p : paquets) Stocke(s, p);
    EXPECT_TRUE(AttendQue([&] { return SousVerrou(s, [&] { return s.LgRecu == 0; }); }));
    fini = true;
    consommateur.join();
    const std::string tout = Joint(paquets);
    EXPECT_TRUE(enreg == tout) << enreg.size() << " of " << tout.size();
    EXPECT_TRUE(analyse == tout) << analyse.size() << " of " << tout.size();
    EXPECT_EQ(s.NbImagesMinute, 24);
}

// One JPEG picture in N goes to the recording, whole, whatever the blocks.
TEST_F(Distribution, JpegDecimationKeepsOnePictureInN) {
    const auto p = Images(Echantillons().mjpeg);
    ASSERT_EQ(p.size(), 12u);
    const std::string& fin2 = p[2];
    struct Cas {
        const char* nom;
        int32_t n;
        std::vector<std::string> blocs;
        std::vector<int> gardees; // pictures expected in the recording
    };
    const Cas table[] = {
        {"one picture per block", 3, p, {2, 5, 8, 11}},
        {"every picture kept", 1, p, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
        {"kept picture split over two blocks",
         3,
         {p[0], p[1] + p[2].substr(0, 700), p[2].substr(700) + p[3], p[4], p[5], p[6]},
         {2, 6}},
        // The second picture's start is not counted: the next kept one is
        // N markers later, counted from the next block.
        {"two pictures in a block at N - 1", 3, {p[0], p[1], p[2] + p[3], p[4], p[5], p[6]}, {2, 6}},
        // The kept picture ends with its end marker even when the marker
        // itself is split: nothing of the next picture is recorded.
        {"end marker split over two blocks",
         3,
         {p[0], p[1], fin2.substr(0, fin2.size() - 1), fin2.substr(fin2.size() - 1) + p[3], p[4], p[5], p[6]},
         {2, 6}},
        {"kept picture over three blocks", 2, {p[0], p[1].substr(0, 10), p[1].substr(10, 500), p[1].substr(510)}, {1}},
    };
    for (const Cas& c : table) {
        Reglage r;
        r.uneSurN = c.n;
        TH_RecupVideo& s = *Ajoute(r).s;
        for (const auto& b : c.blocs) ASSERT_TRUE(Passe(s, b)) << c.nom;
        std::string attendu;
        for (int k : c.gardees) attendu += p[static_cast<size_t>(k)];
        const std::string enreg = Enreg(s);
        EXPECT_TRUE(enreg == attendu) << c.nom << ": " << Images(enreg).size() << " pictures, " << enreg.size()
                                      << " bytes for " << attendu.size();
        // The store counts every picture; the recording keeps some.
        EXPECT_EQ(s.NbImagesMinute, static_cast<int32_t>(Images(Joint(c.blocs)).size())) << c.nom;
        EXPECT_EQ(s.ImageDecimeeEnCours, 0) << c.nom;
        // The recording counts the pictures it kept, once.
        EXPECT_EQ(s.NbImagesEnreg, static_cast<int32_t>(c.gardees.size())) << c.nom;
    }

    // Packets as an HTTP camera gives them: the kept pictures are whole
    // pictures of the stream, in order. The packet that ends a kept picture
    // mostly carries the next picture's start too, which is not counted, so
    // the rhythm lies between one in N + 1 and one in N.
    Reglage r;
    r.uneSurN = 2;
    TH_RecupVideo& s = *Ajoute(r).s;
    const std::string trois = Echantillons().mjpeg + Echantillons().mjpeg + Echantillons().mjpeg;
    for (const auto& b : Paquets(trois, 1400)) ASSERT_TRUE(Passe(s, b));
    const auto gardees = Images(Enreg(s));
    EXPECT_TRUE(Joint(gardees) == Enreg(s)) << "only whole pictures";
    EXPECT_GE(gardees.size(), 11u);
    EXPECT_LE(gardees.size(), 18u);
    EXPECT_EQ(s.NbImagesEnreg, static_cast<int32_t>(gardees.size()));
    size_t k = 0;
    for (const auto& g : gardees) {
        while (k < 36 && p[k % 12] != g) ++k;
        EXPECT_LT(k, 36u) << "a recorded picture that is not the next ones of the stream";
        ++k;
    }
}

// The picture count travels with the bytes from the frame store to the
// recording feed: the store's own count or the reader's, carried as given,
// however many blocks a turn gathers; one JPEG picture in N counts the kept
// pictures only.
TEST_F(Distribution, PictureCountTravelsFromTheStoreToTheRecording) {
    const auto p = Images(Echantillons().mjpeg);
    const auto unites = Unites(Echantillons().h264);
    ASSERT_EQ(p.size(), 12u);
    ASSERT_EQ(unites.size(), 12u);
    struct Cas {
        const char* nom;
        int32_t codec, n;
        std::vector<std::string> blocs;
        std::vector<int32_t> images; // the reader's counts, one per block; empty: the store counts
        bool ensemble;               // every block stored before one turn
        int32_t enreg;
    };
    const Cas table[] = {
        {"H.264 access units, counted by the store", 2, 1, unites, {}, false, 12},
        {"H.264 access units gathered in one turn", 2, 1, unites, {}, true, 12},
        // The reader's count is taken as it comes, never counted again.
        {"H.264 cut by the reader", 2, 1, {Joint(unites)}, {5}, false, 5},
        {"H.264 cut by the reader, gathered", 2, 1, {unites[0], unites[1], unites[2]}, {1, 0, 2}, true, 3},
        {"JPEG in 1,400-byte packets", 1, 1, Paquets(Echantillons().mjpeg, 1400), {}, false, 12},
        {"JPEG one in 3", 1, 3, p, {}, false, 4},
        {"JPEG one in 3, kept picture split", 1, 3, {p[0], p[1] + p[2].substr(0, 700), p[2].substr(700) + p[3], p[4], p[5], p[6]}, {}, false, 2},
        {"JPEG one in 2, kept picture over three blocks", 1, 2, {p[0], p[1].substr(0, 10), p[1].substr(10, 500), p[1].substr(510)}, {}, false, 1},
    };
    for (const Cas& c : table) {
        Reglage r;
        r.codec = c.codec;
        r.uneSurN = c.n;
        TH_RecupVideo& s = *Ajoute(r).s;
        auto stocke = [&](size_t k) {
            const std::string& b = c.blocs[k];
            if (c.images.empty())
                Stocke(s, b);
            else
                s.StockeFlux(reinterpret_cast<const uint8_t*>(b.data()), static_cast<int32_t>(b.size()), c.images[k]);
        };
        if (c.ensemble) {
            SousVerrou(s, [&] {
                for (size_t k = 0; k < c.blocs.size(); ++k) stocke(k);
                return 0;
            });
            ASSERT_TRUE(AttendQue([&] { return SousVerrou(s, [&] { return s.LgRecu == 0; }); })) << c.nom;
        } else {
            for (size_t k = 0; k < c.blocs.size(); ++k) {
                stocke(k);
                ASSERT_TRUE(AttendQue([&] { return SousVerrou(s, [&] { return s.LgRecu == 0; }); })) << c.nom;
            }
        }
        SousVerrou(s, [&] {
            EXPECT_EQ(s.NbImagesEnreg, c.enreg) << c.nom;
            EXPECT_EQ(s.NbImagesRecu, 0) << c.nom;
            return 0;
        });
    }
}

// Every append to the recording feed wakes the minute writer; a turn that
// adds nothing does not.
TEST_F(Distribution, RecordingGrowthWakesTheWriter) {
    Reglage r;
    r.codec = 2;
    TH_RecupVideo& s = *Ajoute(r).s;
    const auto unites = Unites(Echantillons().h264);
    ASSERT_TRUE(Passe(s, unites[0]));
    EXPECT_TRUE(AttendQue([&] { return s.BlocEnreg.Wait(0); }));
    Tours(3);
    EXPECT_FALSE(s.BlocEnreg.Wait(0));
    // A recording buffer that is full takes nothing and wakes nobody.
    SousVerrou(s, [&] { return s.LgEnreg = s.TailleBufferFlux - 1; });
    ASSERT_TRUE(Passe(s, unites[1]));
    Tours(3);
    EXPECT_FALSE(s.BlocEnreg.Wait(0));
    EXPECT_EQ(s.BlocsPerdus.load(), 1);
}

// A camera in fault keeps its bytes in the incoming buffer, moves nothing
// (audio included) and hands everything over in the first turn after the
// fault clears.
TEST_F(Distribution, CameraInFaultKeepsItsBytesUntilTheFaultClears) {
    Reglage r;
    r.codec = 2;
    TH_RecupVideo& s = *Ajoute(r).s;
    uint8_t son[16000];
    std::memset(son, 0x7F, sizeof son);
    TempDir d;
    const int fd = ::open((d / "m.pcm").c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0640);
    ASSERT_GE(fd, 0);
    SousVerrou(s, [&] {
        s.CameraEnDefaut = 1;
        s.BufferSon = son;
        s.LgSon = 100;
        s.FichierSon = fd;
        s.SonOuvert = 1;
        return 0;
    });
    const auto unites = Unites(Echantillons().h264);
    for (const auto& u : unites) Stocke(s, u);
    Tours(10);
    const std::string tout = Joint(unites);
    SousVerrou(s, [&] {
        EXPECT_TRUE(Texte(s.BufferRecu, s.LgRecu) == tout);
        EXPECT_EQ(s.LgEnreg, 0);
        EXPECT_EQ(s.LgImage, 0);
        EXPECT_EQ(s.CompteurImage.load(), 0);
        EXPECT_EQ(s.LgSon, 100);
        EXPECT_EQ(s.LgSonEnreg, 0);
        s.CameraEnDefaut = 0;
        return 0;
    });
    EXPECT_TRUE(AttendQue([&] { return SousVerrou(s, [&] { return s.LgRecu == 0 && s.LgSon == 0; }); }));
    EXPECT_TRUE(Enreg(s) == tout);
    EXPECT_TRUE(Image(s) == tout);
    EXPECT_EQ(s.CompteurImage.load(), 1);
    EXPECT_EQ(SousVerrou(s, [&] { return s.LgSonEnreg; }), 100);
    EXPECT_EQ(plat::FileSize(d / "m.pcm"), 0) << "the minute writer writes the audio, not the distributor";
    SousVerrou(s, [&] {
        s.SonOuvert = 0;
        s.FichierSon = -1;
        s.BufferSon = nullptr;
        return 0;
    });
    ::close(fd);
}

// A feed without room drops the block for that feed only; the others get it.
TEST_F(Distribution, FullFeedsDropTheBlockForThatFeedOnly) {
    const std::string bloc = Images(Echantillons().mjpeg)[0];
    const int32_t lg = static_cast<int32_t>(bloc.size());
    struct Cas {
        const char* nom;
        int32_t lgEnreg; // before the block; -1 leaves it empty
        int32_t lgAnalyse;
        bool enregistre, analyse;
        int32_t lgAnalyseApres; // -2: the previous length plus the block
        int32_t pertes = 0;     // blocks counted as dropped
    };
    Reglage r;
    r.analyse = true;
    TH_RecupVideo& s = *Ajoute(r).s;
    s.ComptageActif = 1;
    const int32_t t = s.TailleBufferFlux;
    const Cas table[] = {
        {"both have room", 0, 0, true, true, -2},
        {"recording exactly full with it", t - lg, 0, false, true, -2, 1},
        {"recording with one byte to spare", t - lg - 1, 0, true, true, -2},
        {"analysis exactly full with it", 0, 4 * t - lg, true, false, 4 * t - lg, 1},
        {"analysis with one byte to spare", 0, 4 * t - lg - 1, true, true, -2},
        {"negative analysis length repaired", 0, -5, true, false, 0},
    };
    for (const Cas& c : table) {
        const int32_t compteur = s.CompteurImage.load();
        const int32_t pertes = s.BlocsPerdus.load();
        const int64_t octetsPerdus = s.OctetsPerdus.load();
        // The lengths and the block arrive together, in one turn.
        SousVerrou(s, [&] {
            s.LgEnreg = c.lgEnreg;
            s.LgAnalyse = c.lgAnalyse;
            Stocke(s, bloc);
            return 0;
        });
        ASSERT_TRUE(Passe(s, "")) << c.nom;
        SousVerrou(s, [&] {
            EXPECT_EQ(s.LgEnreg, c.enregistre ? c.lgEnreg + lg : c.lgEnreg) << c.nom;
            if (c.enregistre) {
                EXPECT_TRUE(Texte(s.BufferEnreg + c.lgEnreg, lg) == bloc) << c.nom;
            }
            EXPECT_EQ(s.LgAnalyse, c.lgAnalyseApres == -2 ? c.lgAnalyse + lg : c.lgAnalyseApres) << c.nom;
            if (c.analyse) {
                EXPECT_TRUE(Texte(s.BufferAnalyse + c.lgAnalyse, lg) == bloc) << c.nom;
            }
            EXPECT_TRUE(Texte(s.BufferImage, s.LgImage) == bloc) << c.nom << ": the viewers always get it";
            return 0;
        });
        EXPECT_EQ(s.CompteurImage.load(), compteur + 1) << c.nom;
        EXPECT_EQ(s.BlocsPerdus.load(), pertes + c.pertes) << c.nom;
        EXPECT_EQ(s.OctetsPerdus.load(), octetsPerdus + static_cast<int64_t>(c.pertes) * lg) << c.nom;
    }
    // The distributor journals the losses (its clock runs fast here, so
    // the once-a-minute rule is shown with the frame store's test).
    const std::string journal =
        plat::Cp1252ToUtf8(plat::ReadWholeFile(std::string(DossierDonnees) + "/historique.txt").value_or(""));
    EXPECT_NE(journal.find("Perte de données\tE\t\tC\tQuai 3\t1 blocs perdus"), std::string::npos) << journal;
    // The change counter runs 0..1000 and starts again.
    s.CompteurImage = 1000;
    ASSERT_TRUE(Passe(s, bloc));
    EXPECT_EQ(s.CompteurImage.load(), 0);
}

// The main stream's audio moves, at every turn, video or not, into the
// recording-side audio buffer for the minute writer; no file is written
// under the camera lock. Other streams and a closed minute file leave it
// alone; audio that finds that buffer full is dropped and counted.
TEST_F(Distribution, CameraAudioMovesToTheRecordingSideBuffer) {
    const std::string& son = Echantillons().ulaw;
    ASSERT_EQ(son.size(), 8000u);
    Reglage principal;
    TH_RecupVideo& s = *Ajoute(principal).s;
    Reglage visu;
    visu.role = 2;
    TH_RecupVideo& v = *Ajoute(visu).s;
    ASSERT_NE(s.BufferSonEnreg, nullptr);
    EXPECT_EQ(v.BufferSonEnreg, nullptr) << "only the main stream carries audio";
    uint8_t tampon[16000], tamponVisu[16000];
    std::memcpy(tamponVisu, son.data(), 100);
    TempDir d;
    const std::string chemin = d / "14-12-2026-10-00.pcm";
    const int fd = ::open(chemin.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0640);
    ASSERT_GE(fd, 0);
    auto ouvre = [&](TH_RecupVideo& f, uint8_t* t) {
        SousVerrou(f, [&] {
            plat::CopyText(f.CheminSon, chemin);
            f.BufferSon = t;
            f.FichierSon = fd;
            f.SonOuvert = 1;
            return 0;
        });
    };
    ouvre(s, tampon);
    ouvre(v, tamponVisu);
    auto depose = [&](TH_RecupVideo& f, uint8_t* t, const std::string& octets) {
        SousVerrou(f, [&] {
            std::memcpy(t, octets.data(), octets.size());
            f.LgSon = static_cast<int32_t>(octets.size());
            f.CompteurSon = f.CompteurSon + 1;
            return 0;
        });
    };
    auto sonEnreg = [&] { return SousVerrou(s, [&] { return Texte(s.BufferSonEnreg, s.LgSonEnreg); }); };
    // Audio without video: moved, the writer is woken, and the viewers'
    // counter stays.
    while (s.BlocEnreg.Wait(0)) {
    }
    depose(s, tampon, son.substr(0, 4000));
    SousVerrou(v, [&] { return v.LgSon = 100; });
    EXPECT_TRUE(AttendQue([&] { return SousVerrou(s, [&] { return s.LgSon == 0; }); }));
    EXPECT_TRUE(AttendQue([&] { return s.BlocEnreg.Wait(0); }));
    EXPECT_EQ(s.CompteurImage.load(), 0);
    // Audio with video.
    depose(s, tampon, son.substr(4000));
    ASSERT_TRUE(Passe(s, Images(Echantillons().mjpeg)[0]));
    EXPECT_TRUE(AttendQue([&] { return SousVerrou(s, [&] { return s.LgSon == 0; }); }));
    EXPECT_TRUE(sonEnreg() == son);
    EXPECT_EQ(plat::FileSize(chemin), 0) << "the minute writer writes the file, outside the lock";
    Tours(3);
    EXPECT_EQ(SousVerrou(v, [&] { return v.LgSon; }), 100) << "only the main stream moves audio";
    // Once the minute writer has closed the file nothing is moved.
    SousVerrou(s, [&] { return s.SonOuvert = 0; });
    depose(s, tampon, son.substr(0, 50));
    Tours(3);
    EXPECT_EQ(SousVerrou(s, [&] { return s.LgSon; }), 50);
    EXPECT_TRUE(sonEnreg() == son);
    // A writer that is behind: the audio that does not fit is dropped and
    // counted, and the reader's buffer is free again.
    EXPECT_EQ(s.BlocsPerdus.load(), 0);
    SousVerrou(s, [&] {
        s.LgSonEnreg = TH_RecupVideo::TailleBufferSonEnreg - 49;
        return s.SonOuvert = 1;
    });
    EXPECT_TRUE(AttendQue([&] { return SousVerrou(s, [&] { return s.LgSon == 0; }); }));
    EXPECT_EQ(SousVerrou(s, [&] { return s.LgSonEnreg; }), TH_RecupVideo::TailleBufferSonEnreg - 49);
    EXPECT_EQ(s.BlocsPerdus.load(), 1);
    EXPECT_EQ(s.OctetsPerdus.load(), 50);
    // Exactly room for it: moved.
    SousVerrou(s, [&] { return s.LgSonEnreg = TH_RecupVideo::TailleBufferSonEnreg - 50; });
    depose(s, tampon, son.substr(0, 50));
    EXPECT_TRUE(AttendQue([&] { return SousVerrou(s, [&] { return s.LgSon == 0; }); }));
    EXPECT_EQ(SousVerrou(s, [&] { return s.LgSonEnreg; }), TH_RecupVideo::TailleBufferSonEnreg);
    EXPECT_EQ(s.BlocsPerdus.load(), 1);
    for (TH_RecupVideo* f : {&s, &v})
        SousVerrou(*f, [&] {
            f->SonOuvert = 0;
            f->FichierSon = -1;
            f->BufferSon = nullptr;
            return 0;
        });
    ::close(fd);
}

// The analysis feed is JPEG only and only while something looks at the
// pictures; with a separate viewing stream, that stream alone publishes.
TEST_F(Distribution, AnalysisFeedNeedsAReasonAndTheRightStream) {
    const std::string bloc = Images(Echantillons().mjpeg)[1];
    const int32_t lg = static_cast<int32_t>(bloc.size());
    Reglage r;
    r.analyse = true;
    TH_RecupVideo& s = *Ajoute(r).s;
    struct Cas {
        const char* nom;
        std::function<void(TH_RecupVideo&, bool)> regle; // sets (true) or clears (false) the reason
        bool nourrit;
    };
    const Cas table[] = {
        {"no reason", [](TH_RecupVideo&, bool) {}, false},
        {"motion schedule", [](TH_RecupVideo& f, bool v) { f.MouvementActif = v; }, true},
        {"motion analysed by the simplified analysis",
         [](TH_RecupVideo& f, bool v) {
             f.MouvementActif = v;
             f.AnalyseSimplifiee = v;
         },
         false},
        {"automatic zoom", [](TH_RecupVideo& f, bool v) { f.AutoZoom = v; }, true},
        {"objects schedule", [](TH_RecupVideo& f, bool v) { f.ObjetsActif = v; }, true},
        {"counting schedule", [](TH_RecupVideo& f, bool v) { f.ComptageActif = v; }, true},
        {"viewer wants decoded pictures",
         [](TH_RecupVideo& f, bool v) {
             f.SlotClientLibre[3] = !v;
             f.IndexSlotClient[3] = 7;
             f.SlotClientDecode[7] = v;
         },
         true},
        {"free slot asking for decoding",
         [](TH_RecupVideo& f, bool v) {
             f.IndexSlotClient[3] = 7;
             f.SlotClientDecode[7] = v;
         },
         false},
        {"slot entry outside the table",
         [](TH_RecupVideo& f, bool v) {
             f.SlotClientLibre[4] = !v;
             f.IndexSlotClient[4] = v ? 50 : 0;
             f.SlotClientDecode[0] = v;
         },
         false},
    };
    for (const Cas& c : table) {
        SousVerrou(s, [&] {
            c.regle(s, true);
            s.LgAnalyse = 0;
            s.MouvementEnCours = 1;
            s.AlarmeMouvement = 0;
            return 0;
        });
        ASSERT_TRUE(Passe(s, bloc)) << c.nom;
        const bool decodage = std::string(c.nom) == "viewer wants decoded pictures";
        EXPECT_EQ(TH_Distrib::DemandeDecodageClient(s.IndiceCamera), decodage) << c.nom;
        SousVerrou(s, [&] {
            EXPECT_EQ(s.LgAnalyse, c.nourrit ? lg : 0) << c.nom;
            // A movement in progress marks the minute with each analysed block.
            EXPECT_EQ(s.AlarmeMouvement.load(), c.nourrit ? 1 : 0) << c.nom;
            c.regle(s, false);
            s.MouvementEnCours = 0;
            return 0;
        });
    }

    // A camera with a viewing stream: the main stream records only; the
    // viewing stream publishes and feeds the analysis (JPEG), and is never
    // recorded.
    Reglage principal;
    principal.avecFluxVisu = 1;
    principal.analyse = true;
    TH_RecupVideo& m = *Ajoute(principal).s;
    Reglage visu = principal;
    visu.role = 2;
    TH_RecupVideo& v = *Ajoute(visu).s;
    for (TH_RecupVideo* f : {&m, &v}) {
        f->MouvementActif = 1;
        ASSERT_TRUE(Passe(*f, bloc));
    }
    EXPECT_TRUE(Enreg(m) == bloc);
    EXPECT_EQ(m.CompteurImage.load(), 0);
    EXPECT_EQ(m.LgAnalyse, 0);
    EXPECT_EQ(v.LgEnreg, 0);
    EXPECT_TRUE(Image(v) == bloc);
    EXPECT_TRUE(Analyse(v) == bloc);

    // An H.264 main stream of a camera without viewing stream: recorded and
    // published, never analysed here.
    Reglage h264;
    h264.codec = 2;
    h264.analyse = true;
    TH_RecupVideo& h = *Ajoute(h264).s;
    h.MouvementActif = 1;
    const std::string unite = Unites(Echantillons().h264)[0];
    ASSERT_TRUE(Passe(h, unite));
    EXPECT_TRUE(Enreg(h) == unite);
    EXPECT_TRUE(Image(h) == unite);
    EXPECT_EQ(h.LgAnalyse, 0);
}

// The extra H.264 stream feeds the deposit of its camera's simplified
// analyser, is recorded only when the camera records it, and never reaches
// the picture analysers.
TEST_F(Distribution, ExtraH264StreamFeedsItsSimplifiedAnalyser) {
    Reglage r;
    r.codec = 2;
    r.role = 3;
    r.analyse = true;
    r.demarre = false;
    Flux& f = Ajoute(r);
    TH_RecupVideo& s = *f.s;
    Th_ana_simplifiee& sien = Analyseur(9, s.IndiceCamera);
    Th_ana_simplifiee& autre = Analyseur(10, s.IndiceCamera);
    // Same camera number on another stream: its deposit is guarded by that
    // stream's lock, not the one this distributor holds.
    Th_ana_simplifiee& ailleurs = Analyseur(9, s.IndiceCamera + 50);
    s.MouvementActif = 1;
    s.AnalyseSimplifiee = 1;
    Demarre(f);
    const auto unites = Unites(Echantillons().h264);
    for (const auto& u : unites) ASSERT_TRUE(Passe(s, u));
    const std::string tout = Joint(unites);
    SousVerrou(s, [&] {
        EXPECT_TRUE(Texte(sien.BufferDepot.get(), sien.LgDepot) == tout);
        EXPECT_EQ(autre.LgDepot, 0) << "another camera's analyser";
        EXPECT_EQ(ailleurs.LgDepot, 0) << "an analyser of another stream";
        EXPECT_EQ(s.LgEnreg, 0) << "the camera does not record this stream";
        EXPECT_EQ(s.LgAnalyse, 0);
        EXPECT_EQ(s.AlarmeMouvement.load(), 0);
        // A full deposit drops the block; a movement in progress marks the
        // minute only for a block that was deposited.
        sien.LgDepot = TailleDepotSimplifie - static_cast<int32_t>(unites[1].size());
        s.MouvementEnCours = 1;
        return 0;
    });
    ASSERT_TRUE(Passe(s, unites[1]));
    SousVerrou(s, [&] {
        EXPECT_EQ(sien.LgDepot, TailleDepotSimplifie - static_cast<int32_t>(unites[1].size()));
        EXPECT_EQ(s.AlarmeMouvement.load(), 0);
        sien.LgDepot = TailleDepotSimplifie - static_cast<int32_t>(unites[1].size()) - 1;
        return 0;
    });
    ASSERT_TRUE(Passe(s, unites[1]));
    SousVerrou(s, [&] {
        EXPECT_EQ(sien.LgDepot, TailleDepotSimplifie - 1);
        EXPECT_EQ(s.AlarmeMouvement.load(), 1);
        // Without the motion schedule nothing is deposited.
        sien.LgDepot = 0;
        s.MouvementActif = 0;
        return 0;
    });
    ASSERT_TRUE(Passe(s, unites[2]));
    EXPECT_EQ(SousVerrou(s, [&] { return sien.LgDepot; }), 0);

    // The same camera recording its extra stream.
    Reglage enreg = r;
    enreg.enregistreH264 = 1;
    enreg.demarre = true;
    TH_RecupVideo& e = *Ajoute(enreg).s;
    for (const auto& u : unites) ASSERT_TRUE(Passe(e, u));
    EXPECT_TRUE(Enreg(e) == tout);
    EXPECT_EQ(e.LgAnalyse, 0);
}

// The reader runs the turn itself when one is due as it stores a block, and
// leaves what it stores sooner to the distributor's thread; whoever turns,
// every byte reaches the recording feed once and in order. Once the
// distributor is gone nobody turns: readers that go on storing, as they do
// while the configuration is released, only fill the incoming buffer.
TEST_F(Distribution, ReaderTurnsWhenDueAndNobodyOnceTheDistributorIsGone) {
    plat::SetClock(nullptr);
    Reglage r;
    r.codec = 2;
    constexpr size_t NbFlux = 3;
    for (size_t i = 0; i < NbFlux; ++i) Ajoute(r);
    const auto unites = Unites(Echantillons().h264);
    const auto maintenant = [] { return plat::GetClock().MonotonicMs(); };

    // Past its start-up wait the distributor opens the turn and, after a
    // turn with nothing to move, waits for a block without a bound.
    TH_RecupVideo& a = *flux[0].s;
    for (auto& f : flux)
        ASSERT_TRUE(AttendQue([&] {
            return f.s->EtatTour.load() == TH_RecupVideo::TourLibre && f.s->DernierTourVide.load();
        }));
    ASSERT_TRUE(AttendQue([&] { return maintenant() - a.HeureDernierTour.load() > 50; }));
    // Due: turned in the storing thread, the feeds hold the block as the
    // store returns.
    Stocke(a, unites[0]);
    EXPECT_EQ(SousVerrou(a, [&] { return a.LgRecu; }), 0);
    EXPECT_TRUE(Enreg(a) == unites[0]);
    EXPECT_TRUE(Image(a) == unites[0]);
    // Not due: the distributor's thread takes it.
    Stocke(a, unites[1]);
    EXPECT_TRUE(AttendQue([&] { return SousVerrou(a, [&] { return a.LgRecu == 0; }); }));
    EXPECT_TRUE(Enreg(a) == unites[0] + unites[1]);

    // Readers storing faster than the turns, so that both kinds of turn
    // come, while the distributors go one by one. Each stores up to the
    // count it is given (the buffers, undrained here, never fill).
    std::atomic<bool> fin{false};
    std::vector<std::string> stockes(NbFlux);
    std::vector<std::atomic<int>> nbStockes(NbFlux);
    std::atomic<int> objectif{24};
    stockes[0] = unites[0] + unites[1];
    std::vector<std::thread> lecteurs;
    for (size_t i = 0; i < NbFlux; ++i)
        lecteurs.emplace_back([&, i] {
            TH_RecupVideo& f = *flux[i].s;
            for (size_t k = 0; !fin.load(); ++k) {
                if (nbStockes[i].load() < objectif.load()) {
                    const std::string& u = unites[k % unites.size()];
                    Stocke(f, u);
                    stockes[i] += u;
                    ++nbStockes[i];
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(3));
            }
        });
    for (size_t i = 0; i < NbFlux; ++i)
        EXPECT_TRUE(AttendQue([&] { return nbStockes[i].load() >= 24; })) << i;
    objectif = 48;
    std::vector<std::string> enregFin(NbFlux);
    std::vector<int32_t> compteurFin(NbFlux);
    std::vector<int> stockesFin(NbFlux);
    for (size_t i = 0; i < NbFlux; ++i) {
        TH_RecupVideo& f = *flux[i].s;
        flux[i].d.reset();
        EXPECT_EQ(f.EtatTour.load(), TH_RecupVideo::TourFerme) << i;
        enregFin[i] = Enreg(f);
        compteurFin[i] = f.CompteurImage.load();
        stockesFin[i] = nbStockes[i].load();
        EXPECT_GT(enregFin[i].size(), 0u) << i;
    }
    objectif = 48 + 12;
    for (size_t i = 0; i < NbFlux; ++i)
        EXPECT_TRUE(AttendQue([&] { return nbStockes[i].load() >= std::max(stockesFin[i] + 12, 48); })) << i;
    fin = true;
    for (auto& l : lecteurs) l.join();

    for (size_t i = 0; i < NbFlux; ++i) {
        TH_RecupVideo& f = *flux[i].s;
        EXPECT_TRUE(Enreg(f) == enregFin[i]) << i << ": a turn after the distributor went";
        EXPECT_EQ(f.CompteurImage.load(), compteurFin[i]) << i;
        const std::string recu = SousVerrou(f, [&] { return Texte(f.BufferRecu, f.LgRecu); });
        EXPECT_TRUE(enregFin[i] + recu == stockes[i])
            << i << ": " << enregFin[i].size() << " + " << recu.size() << " bytes for " << stockes[i].size();
        EXPECT_EQ(f.BlocsPerdus.load(), 0) << i;
    }
    plat::SetClock(&horloge);
}

// The loop ends on the recorder's stop, on an index that designates no
// loaded stream, and on its terminate request.
TEST_F(Distribution, LoopEndsOnStopAndOnAnUnloadedIndex) {
    Reglage r;
    Flux& a = Ajoute(r);
    Flux& b = Ajoute(r);
    Flux& c = Ajoute(r);
    Tours(2);
    EXPECT_FALSE(a.d->Finished());
    ArretDemande = 1;
    EXPECT_TRUE(a.d->WaitFor(5000));
    EXPECT_TRUE(b.d->WaitFor(5000));
    EXPECT_TRUE(c.d->WaitFor(5000));
    ArretDemande = 0;

    // Index not below NbCameras, or an empty slot.
    TableCameras[1] = nullptr;
    for (int32_t indice : {NbCameras.load(), -1, 1}) {
        TH_Distrib d(true, indice);
        d.Start();
        EXPECT_TRUE(d.WaitFor(5000)) << indice;
    }
    TableCameras[1] = b.s.get();

    // A terminate request ends the first wait at once, even on a real clock.
    plat::SetClock(nullptr);
    const auto debut = std::chrono::steady_clock::now();
    {
        TH_Distrib d(true, 0);
        d.Start();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_LT(std::chrono::steady_clock::now() - debut, std::chrono::milliseconds(1000));
    plat::SetClock(&horloge);
}
