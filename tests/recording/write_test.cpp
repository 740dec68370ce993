#include "MinutesTest.h"
#include "U_Arret.h"
#include "U_ArborescenceEnregistrement.h"
#include "U_Configuration.h"
#include "U_ConstantesFilms.h"
#include "U_Dossiers.h"
#include "U_Fiches.h"
#include "U_FilmsBrouilles.h"
#include "U_ReparationMinutes.h"
#include "U_Supervision.h"
#include "U_TH_Distrib.h"
#include "U_TH_ExportVideo.h"
#include "U_TH_RecupVideo.h"
#include "U_TH_Write.h"
#include "U_Verrous.h"
#include "FakeClock.h"
#include "FauxDisque.h"
#include "FluxCamera.h"
#include "TestPaths.h"
#include "platform/Files.h"
#include "platform/Socket.h"
#include "platform/Text.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

using testsupport::TempDir;

namespace {

// Real camera data made once by ffmpeg: a 10 fps H.264 stream with a key
// picture (and its parameter sets) every second, cut into access units as
// the RTP reader hands them over, and motion-JPEG pictures.
struct Echantillons : testsupport::EchantillonsFfmpeg {
    Echantillons()
        : EchantillonsFfmpeg(300, 50, "-g 10 -keyint_min 10 -sc_threshold 0 -bf 0 -bsf:v filter_units=remove_types=6") {
        if (erreur.empty() && !testsupport::OnPath("ffprobe")) erreur = "ffprobe is needed";
    }
};

const Echantillons& Donnees() {
    static Echantillons e;
    return e;
}

std::string Lit(const std::string& chemin) { return plat::ReadWholeFile(chemin).value_or(""); }

// Lines "clock:bytes" of an index file.
struct LigneIndex {
    double horloge;
    long octets;
};
std::vector<LigneIndex> LitIndex(const std::string& chemin, std::string* defaut) {
    std::vector<LigneIndex> lignes;
    const std::string texte = Lit(chemin);
    size_t debut = 0;
    while (debut < texte.size()) {
        size_t fin = texte.find("\r\n", debut);
        if (fin == std::string::npos) {
            *defaut = "line without CR LF";
            break;
        }
        const std::string ligne = texte.substr(debut, fin - debut);
        LigneIndex l{};
        char reste = 0;
        if (std::sscanf(ligne.c_str(), "%lf:%ld%c", &l.horloge, &l.octets, &reste) != 2 ||
            ligne.find('.') != std::string::npos)
            *defaut = "bad line '" + ligne + "'";
        lignes.push_back(l);
        debut = fin + 2;
    }
    return lignes;
}

// A JPEG stream recorded all the time into rec, each kept minute copied to
// secours, and its writer after its first turn.
struct FluxSecours {
    std::string racine, secours;
    TH_RecupVideo& s;
    TH_Write& w;
};

class Ecriture : public ::testing::Test {
protected:
    void SetUp() override {
        CreeVerrous();
        FixeDossierProgramme(dir.Path().c_str());
        ASSERT_TRUE(plat::MakeTree(DossierDonnees));
        ReglagesCharges = ReglagesEnregistreur{};
        AlarmeSystemeEnvoyee = 0;
        SystemeOk = 1;
        DefautStockageSecours = 0;
        ArretDemande = 0;
        plat::CopyText(AdresseAlarmes, "127.0.0.1");
        PortAlarmes = 9; // discard: no alarm is expected unless a test listens
        Horloge(10, 0, 0);
    }
    void TearDown() override {
        // Writers go first: their destruction closes their minute.
        ecrivains.clear();
        disque.reset();
        for (auto& t : TableWrite) t = nullptr;
        for (auto& t : TableCameras) t = nullptr;
        flux.clear();
        NbCameras = 0;
        horloge.reset();
        ReglagesCharges = ReglagesEnregistreur{};
        AdresseAlarmes[0] = 0;
    }
    // Between the cases of one test: writers first (their destruction closes
    // their minute), then the cameras and their streams.
    void FinCas() {
        ecrivains.clear();
        depots.clear();
        for (auto& t : TableCameras) t = nullptr;
        NbCameras = 0;
        flux.clear();
    }
    // The fake clock, half a second before the given time: the writer's
    // calibration takes that half second.
    void Horloge(int h, int m, int s) {
        horloge.reset();
        plat::LocalTime t{2026, 12, 14, h, m, s, 0, 1};
        horloge = std::make_unique<testsupport::FakeClock>(t);
        horloge->SetLocal(plat::ToLocal(plat::FromLocal(t) - 1, 500));
    }
    FluxSecours AvecSecours() {
        const std::string racine = dir / "rec", secours = dir / "secours";
        TH_RecupVideo& s = Flux(0, 1, 1, racine);
        s.EnregPlanifie = 1;
        s.CopieSecours = 1;
        plat::CopyText(s.DossierSecours, secours);
        TH_Write& w = Ecrivain(0);
        w.Tour();
        return {racine, secours, s, w};
    }
    TH_RecupVideo& Flux(int slot, int role, int codec, const std::string& racine, int numero = 7) {
        ConfigCamera c;
        std::memset(&c, 0, sizeof c);
        plat::CopyText(c.NomCamera, "Quai 3");
        plat::CopyText(c.NomHote, "127.0.0.1");
        plat::CopyText(c.DossierCamera, racine);
        c.IndiceCamera = slot;
        c.RoleFlux = role;
        c.Codec = codec;
        c.MinutesPostAlarme = 2;
        c.EnregistreFluxH264 = 1;
        flux.push_back(std::make_unique<TH_RecupVideo>(true, numero, c));
        TableCameras[slot] = flux.back().get();
        if (NbCameras.load() < slot + 1) NbCameras = slot + 1;
        return *flux.back();
    }
    // Stream 0 recorded by a running distributor and writer, under the
    // machine's clock and real threads, started before second SecondeMax of
    // a minute so that no minute change falls in the test; minute is the
    // open minute's path (empty when none opened).
    struct RouteReelle {
        TH_RecupVideo* flux = nullptr;
        std::unique_ptr<TH_Distrib> distributeur;
        TH_Write* ecrivain = nullptr;
        std::string minute;
    };
    RouteReelle DemarreRoute(int SecondeMax) {
        horloge.reset();
        while (plat::GetClock().Now().second > SecondeMax)
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        RouteReelle r;
        r.flux = &Flux(0, 1, 2, dir / "rec");
        r.flux->EnregPlanifie = 1;
        r.distributeur = std::make_unique<TH_Distrib>(true, 0);
        r.distributeur->Start();
        r.ecrivain = new TH_Write(true, 0, 0);
        ecrivains.emplace_back(r.ecrivain);
        TableWrite[0] = r.ecrivain;
        r.ecrivain->Start();
        if (testsupport::WaitUntil([&] { return r.flux->VideoOuverte.load() != 0; }, 5000)) {
            PriseVerrouCamera v(0);
            r.minute = r.flux->CheminVideo;
        }
        return r;
    }
    TH_Write& Ecrivain(int slot) {
        ecrivains.push_back(std::make_unique<TH_Write>(true, slot, 0));
        TH_Write& w = *ecrivains.back();
        EXPECT_TRUE(w.Initialise());
        return w;
    }
    // What the distributor does: one block appended to the recording feed,
    // with the pictures the frame store counted in it.
    static void Donne(TH_RecupVideo& s, const std::string& bloc, int images = 1) {
        PriseVerrouCamera verrou(s.IndiceCamera);
        ASSERT_TRUE(verrou.Tenu());
        ASSERT_LT(s.LgEnreg + static_cast<int64_t>(bloc.size()), s.TailleBufferFlux);
        std::memcpy(s.BufferEnreg + s.LgEnreg, bloc.data(), bloc.size());
        s.LgEnreg += static_cast<int32_t>(bloc.size());
        s.NbImagesEnreg += images;
        s.NbImagesMinute += images;
        s.BlocEnreg.Set();
    }
    // Turns of the writer while the clock moves on by ms, one every pas ms.
    void Avance(TH_Write& w, int64_t ms, int64_t pas = 10) {
        for (int64_t t = 0; t < ms; t += pas) {
            horloge->AdvanceMs(pas);
            w.Tour();
            if (!depots.empty()) FaitLesMinutesLibres();
        }
    }
    // What the drop box does with the uploads of the folder depots (a JPEG
    // camera's): each one whose minute no writer owns is made into it,
    // under that minute's claim; one a writer owns waits. The minutes made.
    std::vector<std::string> FaitLesMinutesLibres() {
        std::vector<std::string> faites;
        if (depots.empty() || !plat::FolderExists(depots)) return faites;
        for (const auto& e : std::filesystem::recursive_directory_iterator(depots)) {
            const std::string chemin = e.path().string();
            if (chemin.size() < 4 || chemin.compare(chemin.size() - 4, 4, ".mjq") != 0) continue;
            std::string minute = chemin;
            minute.back() = 'p';
            if (!PrendMinute(minute)) continue;
            if (ConvertitDepotMinute(minute, "Quai 3", true)) faites.push_back(minute);
            RendMinute(minute);
        }
        return faites;
    }
    // The recording folder whose uploads the drop box makes ("": none).
    std::string depots;
    std::string Minute(const std::string& racine, int h, int m, const char* extension) const {
        char chemin[TailleCheminMinute];
        const DateMinuteEnreg date = {2026, 12, 14, static_cast<uint16_t>(h), static_cast<uint16_t>(m)};
        CheminMinute(chemin, sizeof chemin, racine.c_str(), date, extension);
        return chemin;
    }
    static std::string SansEntete(const std::string& minute) { return Lit(minute).substr(TailleEnteteMinute); }
    static std::string Entete(uint32_t images, uint32_t duree) { return testsupport::EnteteMinuteOctets(images, duree); }

    // Feeds a 10 fps camera from 10:00:30 for the given number of 10 ms
    // turns, then stops the writer; checks every minute it wrote against
    // what ffprobe reads in it.
    void EnregistreEtVerifie(int codec, const std::vector<std::string>& images, const char* format, int tours);

    TempDir dir;
    std::unique_ptr<testsupport::FakeClock> horloge;
    std::vector<std::unique_ptr<TH_RecupVideo>> flux;
    std::vector<std::unique_ptr<TH_Write>> ecrivains;
    // The disk under the writers when a test plays a failing or slow one.
    std::unique_ptr<testsupport::FauxDisque> disque;
};

void Ecriture::EnregistreEtVerifie(int codec, const std::vector<std::string>& images, const char* format,
                                   int tours) {
    ASSERT_EQ(Donnees().erreur, "");
    Horloge(10, 0, 30);
    const std::string racine = dir / "rec";
    TH_RecupVideo& s = Flux(0, 1, codec, racine);
    s.EnregPlanifie = 1;
    TH_Write& w = Ecrivain(0);
    // Per minute: the bytes handed over and the offsets after each block.
    struct Attendu {
        std::string octets;
        std::set<long> bornes;
        int images = 0;
    };
    std::vector<Attendu> minutes(3);
    size_t k = 0;
    auto donne = [&] {
        const std::string& image = images[k++ % images.size()];
        Attendu& a = minutes[static_cast<size_t>(plat::GetClock().Now().minute)];
        Donne(s, image);
        a.octets += image;
        a.bornes.insert(static_cast<long>(a.octets.size()));
        ++a.images;
    };
    w.Tour(); // 10:00:30.000: the first file set opens at once
    donne();
    for (int tour = 1; tour <= tours; ++tour) {
        horloge->AdvanceMs(10);
        w.Tour();
        if (tour % 10 == 0) donne();
    }
    ASSERT_TRUE(w.FermeMinuteArret());

    double premiereHorloge = -1;
    for (int m = 0; m < 3; ++m) {
        const Attendu& a = minutes[static_cast<size_t>(m)];
        if (a.images == 0) continue;
        SCOPED_TRACE("minute 10-0" + std::to_string(m));
        const std::string minute = Minute(racine, 10, m, ExtensionMinute(codec, 1));
        ASSERT_TRUE(plat::FileExists(minute));
        // Every byte handed over, in order, behind the header.
        EXPECT_TRUE(SansEntete(minute) == a.octets);
        EnteteMinute e;
        ASSERT_TRUE(LitEnteteMinute(minute.c_str(), e));
        EXPECT_EQ(e.NbImages, static_cast<uint32_t>(a.images));

        const std::string brut = minute + ".brut";
        ASSERT_TRUE(plat::ReplaceFileAtomically(brut, SansEntete(minute)));
        std::string sortie;
        const int code = testsupport::RunCommand(std::string("ffprobe -v error -f ") + format +
                                                     " -framerate 10 -count_frames -select_streams v:0 "
                                                     "-show_entries stream=nb_read_frames -of csv=p=0 '" +
                                                     brut + "'",
                                                 &sortie);
        EXPECT_EQ(code, 0);
        // Nothing but the count: ffprobe reported no decoding error.
        EXPECT_EQ(sortie, std::to_string(e.NbImages) + "\n");
        // The header's duration is the frames' time at 10 fps, within one frame.
        const long dureeImages = static_cast<long>(std::atol(sortie.c_str())) * 100;
        EXPECT_NEAR(static_cast<double>(e.DureeMs), static_cast<double>(dureeImages), 100.0);

        // The index: at most one line per 100 ms, each at a block's end.
        std::string defaut;
        const auto lignes = LitIndex(Minute(racine, 10, m, "ndx"), &defaut);
        EXPECT_EQ(defaut, "");
        ASSERT_FALSE(lignes.empty());
        EXPECT_GE(lignes.size(), static_cast<size_t>(a.images / 3));
        for (size_t i = 0; i < lignes.size(); ++i) {
            EXPECT_TRUE(a.bornes.count(lignes[i].octets)) << lignes[i].octets;
            if (i > 0) {
                EXPECT_GT(lignes[i].horloge - lignes[i - 1].horloge, 100.0);
                EXPECT_GT(lignes[i].octets, lignes[i - 1].octets);
            }
        }
        // The writer's clock runs on across minutes.
        if (premiereHorloge >= 0) {
            EXPECT_GT(lignes.front().horloge, premiereHorloge + 25000);
        } else {
            EXPECT_LT(lignes.front().horloge, 1000);
        }
        premiereHorloge = lignes.front().horloge;
        // Audio file of the minute (filled by the distributor) is there, closed.
        EXPECT_TRUE(plat::FileExists(Minute(racine, 10, m, "pcm")));
    }
    EXPECT_EQ(s.VideoOuverte.load(), 0);
    EXPECT_EQ(s.SonOuvert.load(), 0);
    EXPECT_EQ(SystemeOk.load(), 1);
}

TEST_F(Ecriture, H264MinutesDecodeAndHeadersMatchWhatFfprobeCounts) {
    // 10:00:30 to 10:02:15: a part minute, a whole one and the stop's one.
    EnregistreEtVerifie(2, Donnees().h264, "h264", 10500);
}

TEST_F(Ecriture, JpegMinutesDecodeAndHeadersMatchWhatFfprobeCounts) {
    EnregistreEtVerifie(1, Donnees().jpeg, "mjpeg", 4000);
}

// ---------------------------------------------------------------------------
// Keep policy: one picture a minute from 10:05 to 10:16, an event in 10:10,
// then the close of 10:16; which minutes are left?

struct LigneGarde {
    const char* nom;
    bool fluxVisu; // the camera has a viewing stream, which is the analysed one
    std::function<void(TH_RecupVideo& f, TH_RecupVideo& a)> reglage, evenement, apres;
    std::set<int> attendu;
};

TEST_F(Ecriture, KeepPolicyTable) {
    const std::vector<LigneGarde> lignes = {
        {"motion, M = 2", false,
         [](TH_RecupVideo& f, TH_RecupVideo&) { f.MouvementActif = 1; },
         [](TH_RecupVideo&, TH_RecupVideo& a) {
             a.AlarmeMouvement = 1;
             a.NbAlarmes = 7;
         },
         nullptr, {9, 10, 11, 12, 16}},
        {"motion seen on the viewing stream", true,
         [](TH_RecupVideo& f, TH_RecupVideo& a) {
             f.MouvementActif = 1;
             a.MouvementActif = 1;
         },
         [](TH_RecupVideo&, TH_RecupVideo& a) { a.AlarmeMouvement = 1; }, nullptr, {9, 10, 11, 12, 16}},
        {"recording schedule", false, [](TH_RecupVideo& f, TH_RecupVideo&) { f.EnregPlanifie = 1; }, nullptr,
         nullptr, {5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}},
        {"nothing scheduled", false, nullptr, nullptr, nullptr, {}},
        {"input alarm, input schedule only", false,
         [](TH_RecupVideo& f, TH_RecupVideo&) { f.AlarmeEntreeActif = 1; },
         [](TH_RecupVideo& f, TH_RecupVideo&) { f.AlarmeEntree = 1; }, nullptr, {5, 6, 7, 10, 11, 12, 13}},
        {"counting", false, [](TH_RecupVideo& f, TH_RecupVideo&) { f.ComptageActif = 1; },
         [](TH_RecupVideo&, TH_RecupVideo& a) {
             a.AlarmeComptage = 1;
             a.CompteurPassages = 3;
         },
         nullptr, {5, 6, 9, 10, 11, 12, 16}},
        {"forced recording during 10:10", false, nullptr,
         [](TH_RecupVideo& f, TH_RecupVideo&) { f.EnregForce = 1; },
         [](TH_RecupVideo& f, TH_RecupVideo&) { f.EnregForce = 0; }, {10, 11}},
    };
    int numero = 0;
    for (const LigneGarde& l : lignes) {
        SCOPED_TRACE(l.nom);
        Horloge(10, 5, 0);
        const std::string racine = dir / ("garde" + std::to_string(++numero));
        TH_RecupVideo& f = Flux(0, 1, 1, racine);
        TH_RecupVideo& a = l.fluxVisu ? Flux(1, 2, 1, dir / "visu") : f;
        if (l.reglage) l.reglage(f, a);
        TH_Write& w = Ecrivain(0);
        w.Tour();
        for (int m = 5; m <= 16; ++m) {
            Avance(w, 30000, 1000);
            Donne(f, "\xFF\xD8 image \xFF\xD9");
            if (m == 10 && l.evenement) l.evenement(f, a);
            if (m == 11 && l.apres) l.apres(f, a);
            Avance(w, 30000, 1000);
        }
        std::set<int> gardees;
        for (int m = 5; m <= 16; ++m)
            if (plat::FileExists(Minute(racine, 10, m, "mjp"))) gardees.insert(m);
        EXPECT_EQ(gardees, l.attendu);
        // Indexes go with their minutes.
        for (int m = 5; m <= 16; ++m)
            EXPECT_EQ(plat::FileExists(Minute(racine, 10, m, "ndx")), gardees.count(m) > 0) << m;
        EXPECT_EQ(a.AlarmeMouvement.load(), 0);
        EXPECT_EQ(a.AlarmeComptage.load(), 0);
        EXPECT_EQ(f.AlarmeEntree.load(), 0);
        // Kept minutes carry their final header.
        for (int m : gardees) {
            EnteteMinute e;
            ASSERT_TRUE(LitEnteteMinute(Minute(racine, 10, m, "mjp").c_str(), e));
            EXPECT_EQ(e.NbImages, 1u) << m;
            EXPECT_EQ(e.DureeMs, 60000u) << m;
        }
        FinCas();
    }
}

// A camera that records its extra H.264 stream too has two writers closing
// each minute; only one of them advances the minutes after an event of the
// stream the events come from, so both keep the minutes a camera with one
// writer keeps (the motion case of the table above). An extra stream whose
// events are its own advances its own counters: its writer keeps what a lone
// writer without event keeps, not every minute.
TEST_F(Ecriture, BothStreamsOfACameraKeepTheMinutesAfterAnEventOfOneWriter) {
    struct Cas {
        const char* nom;
        bool fluxVisu;
        std::set<int> principal, extra;
    } const cas[] = {
        {"motion seen on the viewing stream", true, {9, 10, 11, 12, 16}, {9, 10, 11, 12, 16}},
        // Its last minute stays as the minute before a possible event.
        {"no viewing stream: the extra stream's events are its own", false, {9, 10, 11, 12, 16}, {16}},
    };
    int numero = 0;
    for (const Cas& c : cas) {
        SCOPED_TRACE(c.nom);
        Horloge(10, 5, 0);
        const std::string racine = dir / ("deux" + std::to_string(++numero));
        TH_RecupVideo& principal = Flux(0, 1, 2, racine);
        TH_RecupVideo& extra = Flux(1, 3, 2, racine);
        TH_RecupVideo& a = c.fluxVisu ? Flux(2, 2, 1, dir / "visu") : principal;
        // The schedules set every stream's flags.
        for (TH_RecupVideo* s : {&principal, &extra, &a}) s->MouvementActif = 1;
        TH_Write& w1 = Ecrivain(0);
        TH_Write& w3 = Ecrivain(1);
        w1.Tour();
        w3.Tour();
        auto avance = [&](int64_t ms) {
            for (int64_t t = 0; t < ms; t += 1000) {
                horloge->AdvanceMs(1000);
                w1.Tour();
                w3.Tour();
            }
        };
        for (int m = 5; m <= 16; ++m) {
            avance(30000);
            Donne(principal, std::string("\0\0\0\1\x65 main", 10));
            Donne(extra, std::string("\0\0\0\1\x65 extra", 11));
            if (m == 10) {
                a.AlarmeMouvement = 1;
                a.NbAlarmes = 4;
            }
            avance(30000);
        }
        for (const auto& [extension, attendu] : {std::pair{"264", c.principal}, std::pair{"364", c.extra}}) {
            std::set<int> gardees;
            for (int m = 5; m <= 16; ++m)
                if (plat::FileExists(Minute(racine, 10, m, extension))) gardees.insert(m);
            EXPECT_EQ(gardees, attendu) << extension;
        }
        FinCas();
    }
}

// What goes with a minute that is not kept: its index and the side files
// of the till, keypad, measure and OMC links; the Strator tickets (.str)
// stay, as its markers and analysis files do, until its day is purged. A
// kept minute without a picture loses its minute file only: what the links
// wrote meanwhile (tickets while the camera was out) stays with its day.
TEST_F(Ecriture, SideFilesOfAMinuteNotKeptAndOfAKeptMinuteWithoutPicture) {
    struct Cas {
        const char* nom;
        bool planifie, image;
        std::set<std::string> restent;
    } const cas[] = {
        {"not kept", false, true, {"str"}},
        {"kept, without picture", true, false, {"ndx", "cai", "axc", "msr", "omc", "str"}},
    };
    int numero = 0;
    for (const Cas& c : cas) {
        SCOPED_TRACE(c.nom);
        Horloge(10, 5, 0);
        const std::string racine = dir / ("annexes" + std::to_string(++numero));
        TH_RecupVideo& f = Flux(0, 1, 1, racine);
        f.EnregPlanifie = c.planifie ? 1 : 0;
        TH_Write& w = Ecrivain(0);
        w.Tour();
        Avance(w, 1000, 1000); // 10:05 is open
        ASSERT_TRUE(plat::FileExists(Minute(racine, 10, 5, "mjp")));
        for (const char* e : {"cai", "axc", "msr", "omc", "str"})
            ASSERT_TRUE(plat::ReplaceFileAtomically(Minute(racine, 10, 5, e), "ticket"));
        Avance(w, 30000, 1000);
        if (c.image) Donne(f, "\xFF\xD8 image \xFF\xD9");
        Avance(w, 30000, 1000); // 10:05 is closed
        EXPECT_FALSE(plat::FileExists(Minute(racine, 10, 5, "mjp")));
        for (const char* e : {"ndx", "cai", "axc", "msr", "omc", "str"})
            EXPECT_EQ(plat::FileExists(Minute(racine, 10, 5, e)), c.restent.count(e) > 0) << e;
        FinCas();
    }
}

// Markers of one closed minute.
TEST_F(Ecriture, MarkersOfTheClosedMinute) {
    struct Cas {
        const char* nom;
        std::function<void(TH_RecupVideo&)> evenement;
        long mvt, cdp; // -1: no file
        bool obj;
    } cas[] = {
        {"motion", [](TH_RecupVideo& s) { s.AlarmeMouvement = 1; s.NbAlarmes = 7; }, 7, -1, false},
        {"input alarm", [](TH_RecupVideo& s) { s.AlarmeEntree = 1; s.NbAlarmes = 4; }, 4, -1, false},
        {"input alarm without amount", [](TH_RecupVideo& s) { s.AlarmeEntree = 1; }, -1, -1, false},
        {"counting, 3 persons", [](TH_RecupVideo& s) { s.AlarmeComptage = 1; s.CompteurPassages = 3; }, -1, 3, true},
        {"counting, nobody", [](TH_RecupVideo& s) { s.AlarmeComptage = 1; }, -1, -1, true},
        {"suspect object", [](TH_RecupVideo& s) { s.AlarmeObjet = 1; }, -1, -1, true},
        {"plate", [](TH_RecupVideo& s) { s.AlarmePlaque = 1; }, -1, -1, false},
    };
    int numero = 0;
    for (const Cas& c : cas) {
        SCOPED_TRACE(c.nom);
        Horloge(10, 0, 0);
        const std::string racine = dir / ("marques" + std::to_string(++numero));
        TH_RecupVideo& s = Flux(0, 1, 2, racine);
        TH_Write& w = Ecrivain(0);
        w.Tour();
        Donne(s, Donnees().h264.at(0));
        Avance(w, 20000, 1000);
        c.evenement(s);
        Avance(w, 40000, 1000); // the close of 10:00
        auto valeur = [&](const char* extension) -> long {
            const std::string chemin = Minute(racine, 10, 0, extension);
            if (!plat::FileExists(chemin)) return -1;
            const std::string o = Lit(chemin);
            EXPECT_EQ(o.size(), 4u);
            return o.size() == 4 ? static_cast<long>(LitEntier32(reinterpret_cast<const uint8_t*>(o.data()))) : -2;
        };
        EXPECT_EQ(valeur("mvt"), c.mvt);
        EXPECT_EQ(valeur("cdp"), c.cdp);
        EXPECT_EQ(plat::FileExists(Minute(racine, 10, 0, "obj")), c.obj);
        if (c.obj) {
            EXPECT_EQ(plat::FileSize(Minute(racine, 10, 0, "obj")), 0);
        }
        // Every event keeps its minute.
        EXPECT_TRUE(plat::FileExists(Minute(racine, 10, 0, "264")));
        FinCas();
    }
}

TEST_F(Ecriture, KeptMinutesAreCopiedToTheBackupFolder) {
    auto [racine, secours, s, w] = AvecSecours();
    for (const auto& image : {Donnees().jpeg.at(0), Donnees().jpeg.at(1), Donnees().jpeg.at(2)}) {
        Donne(s, image);
        Avance(w, 100);
    }
    Avance(w, 60000 - 300); // 10:01: closes 10:00
    Avance(w, 60000);       // 10:02: closes 10:01, which got no picture
    EXPECT_EQ(Lit(Minute(secours, 10, 0, "mjp")), Lit(Minute(racine, 10, 0, "mjp")));
    EnteteMinute e;
    ASSERT_TRUE(LitEnteteMinute(Minute(secours, 10, 0, "mjp").c_str(), e));
    EXPECT_EQ(e.NbImages, 3u);
    // The empty minute is gone, and no backup fault comes of it.
    EXPECT_FALSE(plat::FileExists(Minute(racine, 10, 1, "mjp")));
    EXPECT_FALSE(plat::FileExists(Minute(secours, 10, 1, "mjp")));
    EXPECT_EQ(DefautStockageSecours.load(), 0);
    EXPECT_TRUE(plat::FolderExists(secours + "/14-12-2026/10"));

    // A backup folder that cannot be written: the fault is raised, the
    // minute itself stays.
    ASSERT_TRUE(plat::ReplaceFileAtomically(dir / "pas_un_dossier", "x"));
    plat::CopyText(s.DossierSecours, dir / "pas_un_dossier");
    Donne(s, Donnees().jpeg.at(3));
    Avance(w, 60000);
    EXPECT_TRUE(plat::FileExists(Minute(racine, 10, 2, "mjp")));
    EXPECT_EQ(DefautStockageSecours.load(), 1);
}

// The backup copy of a kept minute goes through in blocks: a minute larger
// than a block is copied whole, never read whole.
TEST_F(Ecriture, TheBackupCopyOfALargeMinuteIsMadeInBlocks) {
    disque = std::make_unique<testsupport::FauxDisque>();
    auto [racine, secours, s, w] = AvecSecours();
    // Ten pictures of 100,000 bytes, each of its own bytes: a million in all.
    for (int i = 0; i < 10; ++i) {
        std::string image(100000, static_cast<char>('a' + i));
        image.replace(0, 2, "\xFF\xD8");
        Donne(s, image);
        Avance(w, 1000, 1000);
    }
    Avance(w, 50000, 1000); // 10:01: closes 10:00
    const std::string minute = Lit(Minute(racine, 10, 0, "mjp"));
    ASSERT_EQ(minute.size(), TailleEnteteMinute + 1000000u);
    EXPECT_TRUE(Lit(Minute(secours, 10, 0, "mjp")) == minute);
    EXPECT_EQ(DefautStockageSecours.load(), 0);
    EXPECT_LE(disque->PlusGrandeLecture(), 1 << 16);
}

// An extra H.264 stream with clip export: the first close starts the
// periodic clip of the minute just closed, an MP4 that ffmpeg made from
// the minute's pictures, listed for the FTP client.
TEST_F(Ecriture, TheExtraStreamsCloseExportsItsClip) {
    ASSERT_EQ(Donnees().erreur, "");
    const std::string racine = dir / "rec";
    ReglagesCharges.DossierVideos((dir / "exports").c_str());
    ASSERT_TRUE(plat::MakeTree(dir / "exports"));
    Flux(0, 2, 1, racine); // the viewing stream takes the clip's snapshot
    TH_RecupVideo& s = Flux(1, 3, 2, racine);
    s.EnregPlanifie = 1;
    s.ExportAuto = 1;
    s.ExportMp4 = 1;
    s.PeriodeExport = 60;
    s.MinutesAvantExport = 1;
    TH_Write& w = Ecrivain(1);
    w.Tour();
    for (int i = 0; i < 30; ++i) {
        Donne(s, Donnees().h264.at(static_cast<size_t>(i)));
        Avance(w, 100);
    }
    Avance(w, 60000 - 3000); // 10:01: closes 10:00
    const std::string clip = dir / "exports/Quai 3_14-12-2026_10H00.mp4";
    EXPECT_TRUE(testsupport::WaitUntil([&] {
        if (!PrendTourExport()) return false;
        RendTourExport();
        return plat::FileSize(clip) > 0;
    }));
    std::string sortie;
    EXPECT_EQ(testsupport::RunCommand("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                                      "stream=nb_read_frames -of csv=p=0 '" + clip + "'",
                                      &sortie),
              0);
    EXPECT_EQ(sortie, "30\n");
    EXPECT_EQ(Lit(dir / "QN7_ClientFTP.fic"), "Quai 3_14-12-2026_10H00\r\n");
}

TEST_F(Ecriture, FtpUploadBecomesTheMinuteOfAJpegCamera) {
    // Pictures one after the other; or, for a dense upload, a start marker
    // every third byte over more than a megabyte (so some lie across any
    // two blocks the upload is read in) and one more as its last two bytes,
    // which begins no picture.
    auto upload = [](int images, bool dense) {
        std::string o;
        if (dense) {
            for (int i = 0; i < images; ++i) o += std::string("\xFF\xD8\x00", 3);
            return o + "\xFF\xD8";
        }
        for (int i = 0; i < images; ++i) o += std::string("\xFF\xD8photo ") + std::to_string(i) + "\xFF\xD9";
        return o;
    };
    // Recorded, analysed only (the minute before a possible event goes at
    // the next close) or neither: an upload is the minute's recording. The
    // next minute may be kept by what happens in it (a recording schedule
    // that starts, an input alarm), so that nothing is deleted at its close.
    enum Planning { Enregistre, Analyse, Aucun };
    enum Suivante { Rien, EnregistrementCommence, AlarmeEntree };
    struct Cas {
        int codec, images;
        uint32_t duree;
        Planning planning;
        bool dense = false;
        Suivante suivante = Rien;
    } cas[] = {{1, 75, 60000, Enregistre},
               {1, 3, 3000, Enregistre},
               {1, 0, 0, Enregistre},
               {1, 0, 0, Enregistre, true}, // bytes, but no picture: a minute as they are
               {2, 3, 0, Enregistre},
               {1, 3, 3000, Analyse},
               {1, 3, 3000, Aucun},
               {1, 400000, 60000, Aucun, true},
               {1, 3, 3000, Analyse, false, EnregistrementCommence},
               {1, 3, 3000, Analyse, false, AlarmeEntree}};
    int numero = 0;
    for (const Cas& c : cas) {
        SCOPED_TRACE(std::to_string(c.images) + " pictures, codec " + std::to_string(c.codec) + ", schedule " +
                     std::to_string(c.planning) + ", next minute " + std::to_string(c.suivante));
        Horloge(10, 0, 0);
        const std::string racine = dir / ("ftp" + std::to_string(++numero));
        TH_RecupVideo& s = Flux(0, 1, c.codec, racine);
        s.EnregPlanifie = c.planning == Enregistre;
        s.MouvementActif = c.planning == Analyse;
        s.MinutesPostAlarme[1] = 10; // the after-event minutes of motion long run out
        TH_Write& w = Ecrivain(0);
        // Only a JPEG camera's minutes take their uploads.
        if (c.codec == 1) depots = racine;
        w.Tour();
        const std::string donnees = upload(c.images, c.dense);
        ASSERT_TRUE(plat::ReplaceFileAtomically(Minute(racine, 10, 0, "mjq"), donnees));
        Avance(w, 90000, 1000); // the close of 10:00, then 10:01:30
        if (c.suivante == EnregistrementCommence) s.EnregPlanifie = 1;
        if (c.suivante == AlarmeEntree) s.AlarmeEntree = 1;
        Avance(w, 30000, 1000); // the close of 10:01
        if (c.suivante != Rien) {
            EXPECT_EQ(s.GarderMinute.load(), 1) << "10:01 was not kept";
        }
        if (c.codec == 1 && donnees.empty()) {
            // An upload with no byte is no picture: neither it nor a minute
            // with no data stays.
            EXPECT_FALSE(plat::FileExists(Minute(racine, 10, 0, "mjp")));
            EXPECT_FALSE(plat::FileExists(Minute(racine, 10, 0, "mjq")));
        } else if (c.codec == 1) {
            const std::string mjp = Lit(Minute(racine, 10, 0, "mjp"));
            ASSERT_EQ(mjp.size(), 8 + donnees.size());
            EnteteMinute e;
            ASSERT_TRUE(LitEnteteMinute(Minute(racine, 10, 0, "mjp").c_str(), e));
            EXPECT_EQ(e.NbImages, static_cast<uint32_t>(c.images));
            EXPECT_EQ(e.DureeMs, c.duree);
            EXPECT_TRUE(mjp.substr(8) == donnees);
            EXPECT_FALSE(plat::FileExists(Minute(racine, 10, 0, "mjq")));
        } else {
            // Beside a minute of another kind the upload stays as it is.
            EXPECT_EQ(Lit(Minute(racine, 10, 0, "mjq")), donnees);
        }
        FinCas();
    }
}

// A camera that only pushes pictures, recorded on no schedule or analysed
// only: a stop (or a RELOAD) at 10:00:20 makes the minute of its upload; the
// recorder starts again in the same minute and its writer continues that
// minute. The uploads stay in it whatever the keep policy says at its close
// and at the next one, and an upload later in the minute is added behind
// them: every upload once, whole, in its order. A camera that also streams
// pictures after the start keeps them behind the uploads, with their index.
TEST_F(Ecriture, AStartWithinAMinuteThatAStopClosedKeepsItsUploadsAndAddsTheLaterOnes) {
    const std::string jpeg = "\xFF\xD8photo 1\xFF\xD9\xFF\xD8photo 2\xFF\xD9", plus = "\xFF\xD8photo 3\xFF\xD9";
    struct Cas {
        const char* nom;
        std::string premier, suivant; // "" : no later upload
        bool analyse;
        uint32_t images, duree;
        std::string flux = ""; // a picture the camera streams after the start
    } const cas[] = {
        {"pictures, no later upload", jpeg, "", false, 2, 2000},
        {"pictures, a later upload", jpeg, plus, false, 3, 3000},
        {"pictures, a later upload, analysed", jpeg, plus, true, 3, 3000},
        {"bytes without a picture, no later upload", std::string(100000, 'x'), "", false, 0, 0},
        {"bytes without a picture, a later upload", std::string(100000, 'x'), plus, false, 1, 1000},
        {"pictures, a streamed picture, a later upload, analysed", jpeg, plus, true, 4, 0, "\xFF\xD8streamed\xFF\xD9"},
    };
    int numero = 0;
    for (const Cas& c : cas) {
        SCOPED_TRACE(c.nom);
        Horloge(10, 0, 0);
        const std::string racine = dir / ("relance" + std::to_string(++numero));
        const std::string minute = Minute(racine, 10, 0, "mjp"), depot = Minute(racine, 10, 0, "mjq");
        {
            TH_RecupVideo& s = Flux(0, 1, 1, racine);
            s.MouvementActif = c.analyse;
            TH_Write& w = Ecrivain(0);
            depots = racine;
            w.Tour();
            ASSERT_TRUE(plat::ReplaceFileAtomically(depot, c.premier));
            Avance(w, 20000, 1000);
            EXPECT_TRUE(plat::FileExists(depot)) << "made while its writer writes it";
            ASSERT_TRUE(w.FermeMinuteArret());
            // What the stop leaves: the minute its writer let go, made of
            // the upload.
            FaitLesMinutesLibres();
            ASSERT_TRUE(Lit(minute) == Entete(c.premier == jpeg ? 2 : 0, c.premier == jpeg ? 2000 : 0) + c.premier);
            FinCas();
        }
        // The next run, in the same minute.
        TH_RecupVideo& s = Flux(0, 1, 1, racine);
        s.MouvementActif = c.analyse;
        TH_Write& w = Ecrivain(0);
        depots = racine;
        w.Tour();
        if (!c.flux.empty()) Donne(s, c.flux);
        Avance(w, 5000, 1000);
        if (!c.suivant.empty()) ASSERT_TRUE(plat::ReplaceFileAtomically(depot, c.suivant));
        Avance(w, 40000, 1000); // the close of 10:00
        // The streamed picture's minute has the length the writer measured.
        const auto ferme = [&] {
            const std::string contenu = c.premier + c.flux + c.suivant;
            EnteteMinute e;
            EXPECT_TRUE(LitEnteteMinute(minute.c_str(), e));
            EXPECT_EQ(e.NbImages, c.images);
            if (c.flux.empty()) EXPECT_EQ(e.DureeMs, c.duree);
            EXPECT_TRUE(Lit(minute) == Lit(minute).substr(0, TailleEnteteMinute) + contenu) << Lit(minute).size() << " bytes";
        };
        ferme();
        EXPECT_FALSE(plat::FileExists(depot));
        const std::string avant = Lit(minute);
        Avance(w, 60000, 1000); // the close of 10:01, which deletes 10:00 as the minute before
        EXPECT_TRUE(Lit(minute) == avant);
        std::string defaut;
        if (!c.flux.empty()) EXPECT_FALSE(LitIndex(Minute(racine, 10, 0, "ndx"), &defaut).empty()) << "the index went";
        FinCas();
    }
}

// A minute has one owner at a time. The writer owns, from its making, the
// minute it is to open and every later one, and the one before while its
// keep policy may still delete it; the drop box makes only the others: an
// older minute at once; the one the writer writes, or a later one the
// clock reached before the writer did, once the writer lets it go (an
// analysed camera's minute kept as the minute before a possible event, then
// deleted: the upload alone; the one before, kept by an event at the next
// close: the upload behind the camera's picture); the last two at the stop.
TEST_F(Ecriture, TheDropBoxMakesOnlyTheMinutesNoWriterOwns) {
    const std::string photo = "\xFF\xD8photo\xFF\xD9", envoi = "\xFF\xD8" "envoi\xFF\xD9";
    Horloge(10, 0, 0); // 09:59:59.5
    const std::string racine = dir / "possession";
    TH_RecupVideo& s = Flux(0, 1, 1, racine);
    s.MouvementActif = 1;
    s.MinutesPostAlarme[1] = 10; // the after-event minutes of motion long run out
    TH_Write& w = Ecrivain(0);
    depots = racine;
    const auto envoie = [&](int h, int m) { EXPECT_TRUE(plat::ReplaceFileAtomically(Minute(racine, h, m, "mjq"), envoi)); };
    const auto faite = [&](int h, int m) { return !plat::FileExists(Minute(racine, h, m, "mjq")); };
    ASSERT_TRUE(plat::MakeTree(Minute(racine, 9, 0, "mjq").substr(0, Minute(racine, 9, 0, "mjq").find_last_of('/'))));
    ASSERT_TRUE(plat::MakeTree(Minute(racine, 10, 0, "mjq").substr(0, Minute(racine, 10, 0, "mjq").find_last_of('/'))));

    // 09:58, long closed: at once. 09:59 is the writer's first minute from
    // its making, until its first turn opens 10:00.
    envoie(9, 58);
    envoie(9, 59);
    FaitLesMinutesLibres();
    EXPECT_TRUE(Lit(Minute(racine, 9, 58, "mjp")) == Entete(1, 1000) + envoi);
    EXPECT_FALSE(faite(9, 59)) << "made before its writer's first turn";
    w.Tour();
    FaitLesMinutesLibres();
    EXPECT_TRUE(Lit(Minute(racine, 9, 59, "mjp")) == Entete(1, 1000) + envoi);

    // 10:00, written now with the camera's picture, and 10:01, which the
    // writer is still to open.
    Donne(s, photo);
    envoie(10, 0);
    envoie(10, 1);
    Avance(w, 30000, 1000);
    EXPECT_FALSE(faite(10, 0)) << "made while its writer writes it";
    EXPECT_FALSE(faite(10, 1)) << "made before its writer opened it";
    Avance(w, 30000, 1000); // the close of 10:00: kept as the minute before a possible event
    EXPECT_FALSE(faite(10, 0)) << "made while the keep policy may delete it";
    // 10:01, with a picture and its upload; its close deletes 10:00 (no
    // event): its upload alone is the minute.
    Donne(s, photo);
    Avance(w, 60000, 1000);
    EXPECT_TRUE(Lit(Minute(racine, 10, 0, "mjp")) == Entete(1, 1000) + envoi);
    EXPECT_FALSE(faite(10, 1));
    // Motion in 10:02: its close keeps 10:02, and 10:01 with it, whose
    // upload goes behind the camera's picture.
    s.AlarmeMouvement = 1;
    Avance(w, 60000, 1000);
    ASSERT_TRUE(faite(10, 1));
    EXPECT_EQ(SansEntete(Minute(racine, 10, 1, "mjp")), photo + envoi);
    EnteteMinute e;
    ASSERT_TRUE(LitEnteteMinute(Minute(racine, 10, 1, "mjp").c_str(), e));
    EXPECT_EQ(e.NbImages, 2u);

    // The stop: nothing deletes the last two minutes any more.
    Donne(s, photo);
    envoie(10, 3);
    Avance(w, 10000, 1000);
    EXPECT_FALSE(faite(10, 3));
    ASSERT_TRUE(w.FermeMinuteArret());
    FaitLesMinutesLibres();
    ASSERT_TRUE(faite(10, 3));
    EXPECT_EQ(SansEntete(Minute(racine, 10, 3, "mjp")), photo + envoi);
    FinCas();
}

// A writer that is to open a minute the drop box is making (the clock went
// back to it) waits until it is made, then continues it: the minute never
// has two owners, and what the drop box made stays at its start.
TEST_F(Ecriture, AWriterWaitsForAMinuteTheDropBoxIsMakingBeforeItOpensIt) {
    const std::string envoi = "\xFF\xD8" "envoi\xFF\xD9";
    const std::string racine = dir / "attente";
    Flux(0, 1, 1, racine);
    TH_Write& w = Ecrivain(0);
    w.Tour();
    Avance(w, 150000, 1000); // 10:02:30: 10:00 and 10:01 closed without a picture
    const std::string m0 = Minute(racine, 10, 0, "mjp");
    EXPECT_FALSE(PrendMinute(Minute(racine, 10, 2, "mjp"))) << "the minute it writes";
    EXPECT_FALSE(PrendMinute(Minute(racine, 10, 7, "mjp"))) << "a minute it is still to open";
    EXPECT_TRUE(PrendMinute(Minute(racine, 10, 2, "264"))) << "a minute of another extension is not its own";
    RendMinute(Minute(racine, 10, 2, "264"));
    ASSERT_TRUE(PrendMinute(m0));
    EXPECT_FALSE(PrendMinute(m0)) << "taken twice";
    ASSERT_TRUE(plat::ReplaceFileAtomically(m0, Entete(1, 1000) + envoi));

    horloge->SetLocal(plat::LocalTime{2026, 12, 14, 10, 0, 10, 0, 1});
    auto tour = std::async(std::launch::async, [&] { w.Tour(); });
    EXPECT_EQ(tour.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout)
        << "the writer opened a minute the drop box was making";
    RendMinute(m0);
    EXPECT_EQ(tour.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    tour.get();
    EXPECT_TRUE(Lit(m0).substr(TailleEnteteMinute, envoi.size()) == envoi);
    FinCas();
}

TEST_F(Ecriture, ProtectedMinutesAreScrambledBehindAPlainHeader) {
    ReglagesCharges.ProtectionFilms(1);
    ReglagesCharges.MotDePasseFilms("secret08");
    const std::string racine = dir / "rec";
    TH_RecupVideo& s = Flux(0, 1, 2, racine);
    s.EnregPlanifie = 1;
    TH_Write& w = Ecrivain(0);
    w.Tour();
    std::string clair;
    for (int i = 0; i < 5; ++i) {
        Donne(s, Donnees().h264.at(static_cast<size_t>(i)));
        clair += Donnees().h264.at(static_cast<size_t>(i));
        Avance(w, 100);
    }
    Avance(w, 60000 - 500);
    const std::string minute = Lit(Minute(racine, 10, 0, "264"));
    ASSERT_EQ(minute.size(), 8 + clair.size());
    EXPECT_EQ(LitEntier32(reinterpret_cast<const uint8_t*>(minute.data())), 5u);
    std::string octets = minute.substr(8);
    EXPECT_FALSE(octets == clair);
    DebrouilleFlux(reinterpret_cast<uint8_t*>(octets.data()), static_cast<int32_t>(octets.size()));
    EXPECT_TRUE(octets == clair);

    const std::string mdp = Minute(racine, 10, 0, "mdp");
    const std::string d = Lit(mdp);
    ASSERT_EQ(d.size(), 80u);
    std::string motDePasse, nom;
    for (int i = 0; i < 20 && static_cast<char>(d[13 + i] - TableMotDePasseFilm[i]); ++i)
        motDePasse += static_cast<char>(d[13 + i] - TableMotDePasseFilm[i]);
    for (int i = 0; i < 30 && static_cast<char>(d[50 + i] - TableNomFilm[i]); ++i)
        nom += static_cast<char>(d[50 + i] - TableNomFilm[i]);
    EXPECT_EQ(motDePasse, "secret08");
    EXPECT_EQ(nom, "\\14-12-2026-10-00");
    struct stat st{};
    ASSERT_EQ(stat(mdp.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // Films mode: plain minutes and no descriptor.
    ReglagesCharges.ModeFilmAvi(1);
    Donne(s, Donnees().h264.at(0));
    Avance(w, 60000);
    EXPECT_TRUE(Lit(Minute(racine, 10, 1, "264")).substr(8) == Donnees().h264.at(0));
    EXPECT_FALSE(plat::FileExists(Minute(racine, 10, 1, "mdp")));
}

// ---------------------------------------------------------------------------
// Stop

TEST_F(Ecriture, StopClosesTheCurrentMinuteAsAShorterOne) {
    struct Cas {
        const char* nom;
        bool planifie;
        bool garde41;
    } cas[] = {{"motion schedule, no event", false, false}, {"recording schedule", true, true}};
    int numero = 0;
    for (const Cas& c : cas) {
        SCOPED_TRACE(c.nom);
        Horloge(10, 41, 0);
        const std::string racine = dir / ("arret" + std::to_string(++numero));
        TH_RecupVideo& s = Flux(0, 1, 2, racine);
        s.MouvementActif = 1;
        s.EnregPlanifie = c.planifie ? 1 : 0;
        TH_Write& w = Ecrivain(0);
        w.Tour();
        Donne(s, Donnees().h264.at(0));
        Avance(w, 60000); // 10:42
        std::string attendu;
        for (int i = 0; i < 30; ++i) {
            Donne(s, Donnees().h264.at(static_cast<size_t>(i)));
            attendu += Donnees().h264.at(static_cast<size_t>(i));
            Avance(w, 1000);
        }
        // 10:42:30: the last block has reached the writer, not the disk.
        Donne(s, Donnees().h264.at(30));
        attendu += Donnees().h264.at(30);
        ASSERT_TRUE(w.FermeMinuteArret());
        EXPECT_TRUE(w.Arrete());

        const std::string minute = Minute(racine, 10, 42, "264");
        ASSERT_TRUE(plat::FileExists(minute));
        EXPECT_TRUE(Lit(minute).substr(8) == attendu);
        EnteteMinute e;
        ASSERT_TRUE(LitEnteteMinute(minute.c_str(), e));
        EXPECT_EQ(e.NbImages, 31u);
        EXPECT_EQ(e.DureeMs, 30000u);
        // One line a block, the stop's block included.
        std::string defaut;
        const auto lignes = LitIndex(Minute(racine, 10, 42, "ndx"), &defaut);
        EXPECT_EQ(defaut, "");
        ASSERT_EQ(lignes.size(), 31u);
        EXPECT_EQ(lignes.back().octets, static_cast<long>(attendu.size()));
        EXPECT_TRUE(plat::FileExists(Minute(racine, 10, 42, "pcm")));
        EXPECT_EQ(s.VideoOuverte.load(), 0);
        EXPECT_EQ(s.IndexOuvert.load(), 0);
        EXPECT_EQ(s.SonOuvert.load(), 0);
        EXPECT_EQ(s.LgEnreg, 0);
        // The keep policy applied as at a minute change: without an event the
        // minute before goes and this one stays as the minute before a
        // possible event.
        EXPECT_EQ(plat::FileExists(Minute(racine, 10, 41, "264")), c.garde41);
        EXPECT_EQ(plat::FileExists(Minute(racine, 10, 41, "pcm")), c.garde41);

        // A stopped writer opens nothing more.
        EXPECT_FALSE(w.Tour());
        horloge->AdvanceMs(60000);
        EXPECT_FALSE(w.Tour());
        EXPECT_FALSE(plat::FileExists(Minute(racine, 10, 43, "264")));
        EXPECT_TRUE(w.FermeMinuteArret()); // a second call does nothing
        EXPECT_TRUE(plat::FileExists(minute));
        FinCas();
    }
}

TEST_F(Ecriture, StopFlagEndsTheTurnWithTheClose) {
    const std::string racine = dir / "rec";
    TH_RecupVideo& s = Flux(0, 1, 2, racine);
    s.EnregPlanifie = 1;
    TH_Write& w = Ecrivain(0);
    w.Tour();
    Donne(s, Donnees().h264.at(0));
    Avance(w, 5000);
    ArretDemande = 1;
    EXPECT_FALSE(w.Tour());
    ArretDemande = 0;
    EnteteMinute e;
    ASSERT_TRUE(LitEnteteMinute(Minute(racine, 10, 0, "264").c_str(), e));
    EXPECT_EQ(e.NbImages, 1u);
    EXPECT_EQ(e.DureeMs, 5000u);
}

TEST_F(Ecriture, RunningWritersCloseTheirMinuteWithinTheStopBound) {
    horloge.reset(); // the machine's clock and a real thread
    // Keep clear of a minute change during the test.
    while (plat::GetClock().Now().second > 50) std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const std::string racine = dir / "rec";
    TH_RecupVideo& s = Flux(0, 1, 2, racine);
    s.EnregPlanifie = 1;
    auto* w = new TH_Write(true, 0, 0);
    ecrivains.emplace_back(w);
    TableWrite[0] = w;
    w->Start();
    ASSERT_TRUE(testsupport::WaitUntil([&] { return s.VideoOuverte.load() != 0; }, 5000));
    std::string attendu;
    for (int i = 0; i < 5; ++i) {
        Donne(s, Donnees().h264.at(static_cast<size_t>(i)));
        attendu += Donnees().h264.at(static_cast<size_t>(i));
        ASSERT_TRUE(testsupport::WaitUntil(
            [&] {
                PriseVerrouCamera v(0);
                return s.LgEnreg == 0;
            },
            2000));
    }
    char minute[TailleCheminMinute];
    {
        PriseVerrouCamera v(0);
        plat::CopyText(minute, s.CheminVideo);
    }
    const auto debut = std::chrono::steady_clock::now();
    FermeMinutesArret(2000);
    EXPECT_LT(std::chrono::steady_clock::now() - debut, std::chrono::milliseconds(2100));
    EXPECT_TRUE(w->Arrete());
    EXPECT_TRUE(w->WaitFor(1000));
    EnteteMinute e;
    ASSERT_TRUE(LitEnteteMinute(minute, e));
    EXPECT_EQ(e.NbImages, 5u);
    EXPECT_GT(e.DureeMs, 0u);
    EXPECT_TRUE(Lit(minute).substr(8) == attendu);
    EXPECT_EQ(s.VideoOuverte.load(), 0);
}

// A running writer fed by a running distributor, as in the recorder: a
// camera streaming at 25 pictures a second, then one picture at a time with
// the camera silent in between. Every block reaches the minute in order,
// index lines stay more than 100 ms apart at block ends, each picture of the
// trickle is written while the camera is still silent (the writer's pacing
// never leaves it waiting for a next block that does not come), and the
// stop stays prompt.
TEST_F(Ecriture, AStreamThenATrickleReachTheMinuteAndTheStopStaysPrompt) {
    ASSERT_EQ(Donnees().erreur, ""); // made before the clock is looked at
    RouteReelle r = DemarreRoute(35);
    ASSERT_FALSE(r.minute.empty());
    TH_RecupVideo& s = *r.flux;
    const char* minute = r.minute.c_str();
    const auto& unites = Donnees().h264;
    std::string attendu;
    std::set<long> bornes;
    size_t k = 0;
    auto stocke = [&] {
        const std::string& u = unites[k++ % unites.size()];
        s.StockeFlux(reinterpret_cast<const uint8_t*>(u.data()), static_cast<int32_t>(u.size()));
        attendu += u;
        bornes.insert(static_cast<long>(attendu.size()));
    };
    auto surDisque = [&] { return static_cast<int64_t>(TailleEnteteMinute + attendu.size()); };
    // Two seconds of a camera at 25 pictures a second.
    for (int i = 0; i < 50; ++i) {
        stocke();
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
    }
    EXPECT_TRUE(testsupport::WaitUntil([&] { return plat::FileSize(minute) == surDisque(); }, 5000))
        << "the last pictures of the stream wait in memory";
    // Then one picture at a time, the camera silent in between.
    for (int i = 0; i < 4; ++i) {
        stocke();
        EXPECT_TRUE(testsupport::WaitUntil([&] { return plat::FileSize(minute) == surDisque(); }, 5000))
            << "picture " << i << " of the trickle waits in memory";
    }
    const auto debut = std::chrono::steady_clock::now();
    FermeMinutesArret(2000);
    EXPECT_LT(std::chrono::steady_clock::now() - debut, std::chrono::milliseconds(2100));
    EXPECT_TRUE(r.ecrivain->Arrete());
    r.distributeur.reset();
    EXPECT_TRUE(SansEntete(minute) == attendu);
    EnteteMinute e;
    ASSERT_TRUE(LitEnteteMinute(minute, e));
    EXPECT_EQ(e.NbImages, static_cast<uint32_t>(k));
    std::string defaut;
    const auto lignes = LitIndex(std::string(minute, std::strlen(minute) - 3) + "ndx", &defaut);
    EXPECT_EQ(defaut, "");
    EXPECT_GE(lignes.size(), 6u) << "lines while the camera streams";
    for (size_t i = 0; i < lignes.size(); ++i) {
        EXPECT_TRUE(bornes.count(lignes[i].octets)) << lignes[i].octets;
        // More than 100 ms of the writer's clock apart, written to the ms:
        // the rounded clocks are at least 100 apart.
        if (i > 0) {
            EXPECT_GE(lignes[i].horloge - lignes[i - 1].horloge, 100.0);
        }
    }
}

// A camera of many megabits fills the recording buffer faster than the
// writer's half-second turns would drain it: the distributor's turn that
// leaves it a quarter full wakes the writer, so no block is dropped.
//
// The route runs on the test clock, held: only the test moves it, 40 ms a
// block, so the writer's half-second turn never comes while the test waits,
// and only the wake makes the writer take the buffer. Each block waits for
// the distributor's turn, and a turn that left the buffer a quarter full
// waits for the writer to take it: a loaded machine that holds either
// thread back only slows the test down.
TEST_F(Ecriture, AFastCameraWakesTheWriterBeforeItsBufferFills) {
    horloge->HoldTime(true);
    // However the test ends, the threads' sleeps pass again, so they end.
    testsupport::ArretAvantHorloge relache([&] { horloge->HoldTime(false); });
    TH_RecupVideo& s = Flux(0, 1, 2, dir / "rec");
    s.EnregPlanifie = 1;
    auto distributeur = std::make_unique<TH_Distrib>(true, 0);
    distributeur->Start();
    TH_Write* ecrivain = new TH_Write(true, 0, 0);
    ecrivains.emplace_back(ecrivain);
    TableWrite[0] = ecrivain;
    ecrivain->Start();
    // Moves the clock by steps of 10 ms, up to Ms in all, while it waits.
    auto avance = [&](int64_t Ms) {
        return [this, Ms, fait = int64_t{0}]() mutable {
            if (fait < Ms) {
                horloge->AdvanceMs(10);
                fait += 10;
            }
        };
    };
    // The writer's start and calibration (1.5 s) and the distributor's
    // start, the clock moved by the test; the minute stays 10:00.
    auto demarrage = avance(2000);
    ASSERT_TRUE(testsupport::WaitUntil(
        [&] {
            demarrage();
            return s.VideoOuverte.load() != 0;
        },
        60000));
    std::string minute;
    {
        PriseVerrouCamera v(0);
        minute = s.CheminVideo;
    }
    // 16 Mbit/s: 80 kB every 40 ms, a whole buffer in about a quarter of a
    // second, twice over in a turn of half a second.
    const std::string image = std::string("\0\0\0\1\x65", 5) + std::string(80 * 1024 - 5, '\x5a');
    ASSERT_GT(static_cast<int64_t>(image.size()) * 12, s.TailleBufferFlux) << "a turn's worth overflows";
    auto enreg = [&] {
        PriseVerrouCamera v(0);
        return std::make_pair(v.Tenu() ? s.LgRecu : -1, v.Tenu() ? s.LgEnreg : -1);
    };
    for (int i = 0; i < 50; ++i) {
        horloge->AdvanceMs(40);
        s.StockeFlux(reinterpret_cast<const uint8_t*>(image.data()), static_cast<int32_t>(image.size()));
        ASSERT_TRUE(testsupport::WaitUntil([&] { return enreg().first == 0; }, 60000))
            << "block " << i << " not turned";
        ASSERT_TRUE(testsupport::WaitUntil(
            [&] {
                const int32_t lg = enreg().second;
                return lg >= 0 && lg < s.TailleBufferFlux / 4;
            },
            60000))
            << "the writer left a quarter of its buffer after block " << i;
    }
    // The last blocks, less than a quarter, go at the writer's next turn,
    // half a second on.
    const int64_t attendu = TailleEnteteMinute + 50 * static_cast<int64_t>(image.size());
    auto tourSuivant = avance(1000);
    EXPECT_TRUE(testsupport::WaitUntil(
        [&] {
            tourSuivant();
            return plat::FileSize(minute.c_str()) == attendu;
        },
        60000))
        << plat::FileSize(minute.c_str()) << " of " << attendu;
    EXPECT_EQ(s.BlocsPerdus.load(), 0);
    horloge->HoldTime(false);
    FermeMinutesArret(2000);
    EXPECT_TRUE(ecrivain->Arrete());
    distributeur.reset();
}

// ---------------------------------------------------------------------------
// Disk failures

class EcritureDisque : public Ecriture {
protected:
    void SetUp() override {
        Ecriture::SetUp();
        ASSERT_TRUE(puits.Bind(0, "127.0.0.1"));
        PortAlarmes = puits.LocalPort();
    }
    // Datagrams that reached the alarm sink.
    std::vector<std::string> Alarmes() {
        std::vector<std::string> recues;
        char tampon[512];
        int n;
        while ((n = puits.ReceiveFrom(tampon, sizeof tampon, 300)) > 0) recues.emplace_back(tampon, static_cast<size_t>(n));
        return recues;
    }
    int RecordsJournal(const std::string& texte) {
        const std::string journal = Lit(std::string(DossierDonnees) + "/historique.txt");
        int n = 0;
        for (size_t p = journal.find(texte); p != std::string::npos; p = journal.find(texte, p + 1)) ++n;
        return n;
    }
    plat::UdpSocket puits;
};

TEST_F(EcritureDisque, MinuteThatCannotBeCreatedRaisesTheAlarmAndRecordingResumes) {
    Horloge(10, 59, 0);
    const std::string racine = dir / "rec";
    TH_RecupVideo& s = Flux(0, 1, 2, racine);
    s.EnregPlanifie = 1;
    TH_Write& w = Ecrivain(0);
    w.Tour();
    std::string avant;
    for (int i = 0; i < 10; ++i) {
        Donne(s, Donnees().h264.at(static_cast<size_t>(i)));
        avant += Donnees().h264.at(static_cast<size_t>(i));
        Avance(w, 100);
    }
    // The hour folder of 11:00 cannot be made: its place holds a file.
    ASSERT_TRUE(plat::ReplaceFileAtomically(racine + "/14-12-2026/11", "occupe"));
    Avance(w, 60000 - 1000);
    EXPECT_EQ(s.VideoOuverte.load(), 0);
    // Data arriving meanwhile wait in the recording feed.
    std::string attente;
    for (int i = 10; i < 15; ++i) {
        Donne(s, Donnees().h264.at(static_cast<size_t>(i)));
        attente += Donnees().h264.at(static_cast<size_t>(i));
        Avance(w, 100);
    }
    EXPECT_EQ(s.LgEnreg, static_cast<int32_t>(attente.size()));
    EXPECT_EQ(Alarmes(), std::vector<std::string>{"ALARME;SYSTEM;OUI;"});
    EXPECT_EQ(SystemeOk.load(), 0);
    EXPECT_EQ(RecordsJournal("ALARME SYSTEME"), 1);
    EXPECT_EQ(RecordsJournal("Problème écriture disque"_cp), 1);
    EXPECT_EQ(RecordsJournal("Début"_cp), 1);

    // Writable again: the next minute opens with the waiting data first.
    ASSERT_TRUE(plat::DeleteNoFollow(racine + "/14-12-2026/11"));
    Avance(w, 60000 - 500);
    Donne(s, Donnees().h264.at(15));
    Avance(w, 100);
    EXPECT_TRUE(Lit(Minute(racine, 11, 1, "264")).substr(8) == attente + Donnees().h264.at(15));
    // Nothing of the minute written while the disk was fine was lost.
    EXPECT_TRUE(Lit(Minute(racine, 10, 59, "264")).substr(8) == avant);
    EnteteMinute e;
    ASSERT_TRUE(LitEnteteMinute(Minute(racine, 10, 59, "264").c_str(), e));
    EXPECT_EQ(e.NbImages, 10u);
    // The alarm goes out once per run.
    EXPECT_TRUE(Alarmes().empty());
    EXPECT_EQ(RecordsJournal("ALARME SYSTEME"), 1);
}

TEST_F(EcritureDisque, RefusedWritesLoseOnlyTheirBlocksAndRecordingRecoversInTheSameMinute) {
    struct Cas {
        const char* nom;
        int64_t budget;  // bytes the volume takes, -1: no limit
        int panneApres;  // blocks written before the disk fails with EIO, -1: never
    } cas[] = {{"full volume", 20000, -1}, {"I/O error", -1, 4}};
    int numero = 0;
    for (const Cas& c : cas) {
        SCOPED_TRACE(c.nom);
        Horloge(10, 0, 0);
        AlarmeSystemeEnvoyee = 0;
        SystemeOk = 1;
        plat::DeleteNoFollow(std::string(DossierDonnees) + "/historique.txt");
        disque = std::make_unique<testsupport::FauxDisque>();
        const std::string racine = dir / ("disque" + std::to_string(++numero));
        TH_RecupVideo& s = Flux(0, 1, 1, racine);
        s.EnregPlanifie = 1;
        TH_Write& w = Ecrivain(0);
        w.Tour();
        ASSERT_EQ(s.VideoOuverte.load(), 1);
        disque->FixeBudget(c.budget);
        std::string ecrit;
        int donnes = 0, acceptes = 0, refuses = 0, acceptesApres = 0;
        // One 3,000-byte block, distinct from the others; true when written.
        auto bloc = [&] {
            if (donnes == c.panneApres) disque->PanneES(true);
            // One picture: a start marker, then bytes that hold none.
            std::string b(3000, static_cast<char>('a' + donnes % 26));
            b.replace(0, 10, std::string("\xFF\xD8", 2) + "bloc" + std::to_string(1000 + donnes));
            ++donnes;
            const int32_t avant = s.OctetsMinute;
            Donne(s, b);
            Avance(w, 40);
            EXPECT_EQ(s.LgEnreg, 0);
            if (s.OctetsMinute != avant + 3000) {
                EXPECT_EQ(s.OctetsMinute, avant);
                return false;
            }
            ecrit += b;
            return true;
        };
        while (refuses < 3 && donnes < 40) {
            if (bloc()) ++acceptes;
            else ++refuses;
        }
        ASSERT_EQ(refuses, 3) << "the disk never failed";
        // Room again: the next blocks go on in the same minute.
        disque->FixeBudget(-1);
        disque->PanneES(false);
        for (int i = 0; i < 5; ++i)
            if (bloc()) ++acceptesApres;
        EXPECT_GT(acceptes, 0);
        EXPECT_EQ(acceptesApres, 5);
        // The minute holds exactly the accepted blocks: a block cut by the
        // full volume was taken back.
        const std::string minute = Minute(racine, 10, 0, "mjp");
        EXPECT_TRUE(Lit(minute).substr(8) == ecrit);
        std::string defaut;
        const auto lignes = LitIndex(Minute(racine, 10, 0, "ndx"), &defaut);
        // Index lines cut by the disk were taken back too.
        EXPECT_EQ(defaut, "");
        EXPECT_FALSE(lignes.empty());
        for (const auto& l : lignes) {
            EXPECT_EQ(l.octets % 3000, 0);
            EXPECT_LE(l.octets, static_cast<long>(ecrit.size()));
        }
        EXPECT_EQ(Alarmes(), std::vector<std::string>{"ALARME;SYSTEM;OUI;"});
        EXPECT_EQ(RecordsJournal("ALARME SYSTEME"), 1);
        EXPECT_EQ(SystemeOk.load(), 0);
        ecrivains.clear(); // closes the minute
        EnteteMinute e;
        ASSERT_TRUE(LitEnteteMinute(minute.c_str(), e));
        // The pictures the file holds: the refused blocks are not in it.
        EXPECT_EQ(e.NbImages, static_cast<uint32_t>(acceptes + acceptesApres));
        TableCameras[0] = nullptr;
        NbCameras = 0;
        flux.clear();
        disque.reset();
    }
}

TEST_F(EcritureDisque, SecondFailureOfAnotherCameraSendsNothing) {
    AlarmeSystemeEnvoyee = 1; // a first failure earlier in the run
    const std::string racine = dir / "rec";
    ASSERT_TRUE(plat::ReplaceFileAtomically(racine, "pas un dossier"));
    TH_RecupVideo& s = Flux(0, 1, 2, racine);
    s.EnregPlanifie = 1;
    TH_Write& w = Ecrivain(0);
    w.Tour();
    EXPECT_EQ(s.VideoOuverte.load(), 0);
    EXPECT_TRUE(Alarmes().empty());
    EXPECT_EQ(RecordsJournal("ALARME SYSTEME"), 0);
    EXPECT_EQ(SystemeOk.load(), 1);
}

// The sound handed over for a minute's file and not yet written when the
// minute changes (the writer's share, and what the distributor has still to
// move) was heard in that minute: it ends that minute's file and does not
// begin the next one.
TEST_F(Ecriture, SoundHandedOverBeforeTheMinuteChangesEndsItsOwnMinute) {
    const std::string racine = dir / "rec";
    TH_RecupVideo& s = Flux(0, 1, 1, racine);
    s.EnregPlanifie = 1;
    TH_Write& w = Ecrivain(0);
    uint8_t lecteur[TailleBufferSon] = {};
    s.BufferSon = lecteur;
    const auto donneSon = [&](uint8_t* tampon, int32_t& lg, const std::string& octets) {
        PriseVerrouCamera verrou(0);
        std::memcpy(tampon + lg, octets.data(), octets.size());
        lg += static_cast<int32_t>(octets.size());
    };
    w.Tour(); // 10:00:00: the minute opens
    ASSERT_EQ(s.SonOuvert.load(), 1);
    donneSon(s.BufferSonEnreg, s.LgSonEnreg, "debut");
    Avance(w, 1000, 1000);
    // Heard at the end of 10:00: one part taken by the distributor, one not yet.
    donneSon(s.BufferSonEnreg, s.LgSonEnreg, "-fin");
    donneSon(s.BufferSon, s.LgSon, "-reste");
    Avance(w, 59000, 59000); // 10:01:00: closes 10:00
    Avance(w, 1000, 1000);
    s.BufferSon = nullptr;
    EXPECT_EQ(Lit(Minute(racine, 10, 0, "pcm")), "debut-fin-reste");
    EXPECT_EQ(Lit(Minute(racine, 10, 1, "pcm")), "");
    EXPECT_EQ(s.LgSon, 0);
}

// A minute begun while the process had no descriptor to spare gets its
// index and audio file as soon as they can be had, later in the minute:
// what came before is in the minute file, and the index places it from the
// minute's start.
TEST_F(Ecriture, SideFilesThatCouldNotBeOpenedAreOpenedLaterInTheMinute) {
    disque = std::make_unique<testsupport::FauxDisque>();
    const std::string racine = dir / "rec";
    TH_RecupVideo& s = Flux(0, 1, 1, racine);
    s.EnregPlanifie = 1;
    TH_Write& w = Ecrivain(0);
    disque->RefuseOuvertures({".ndx", ".pcm"});
    w.Tour(); // 10:00:00: the minute opens, its side files do not
    ASSERT_EQ(s.VideoOuverte.load(), 1);
    std::string ecrit, son;
    // Block k is handed over at second k and written by the turn one
    // second later: (clock, bytes) of each.
    std::vector<std::pair<double, long>> blocs;
    for (int k = 0; k < 12; ++k) {
        if (k == 4) disque->RefuseOuvertures({});
        std::string image(1000, static_cast<char>('a' + k));
        image.replace(0, 2, "\xFF\xD8");
        Donne(s, image);
        ecrit += image;
        blocs.emplace_back(1000.0 * (k + 1), static_cast<long>(ecrit.size()));
        {
            // What the distributor does with the camera's sound.
            PriseVerrouCamera verrou(0);
            if (s.SonOuvert.load()) {
                const std::string bloc = "son" + std::to_string(k);
                std::memcpy(s.BufferSonEnreg + s.LgSonEnreg, bloc.data(), bloc.size());
                s.LgSonEnreg += static_cast<int32_t>(bloc.size());
                son += bloc;
            }
        }
        Avance(w, 1000, 1000);
    }
    EXPECT_EQ(s.IndexOuvert.load(), 1);
    EXPECT_EQ(s.SonOuvert.load(), 1);
    Avance(w, 48000, 1000); // 10:01: closes 10:00
    EXPECT_TRUE(SansEntete(Minute(racine, 10, 0, "mjp")) == ecrit);
    EXPECT_FALSE(son.empty());
    EXPECT_EQ(Lit(Minute(racine, 10, 0, "pcm")), son);
    std::string defaut;
    const auto lignes = LitIndex(Minute(racine, 10, 0, "ndx"), &defaut);
    EXPECT_EQ(defaut, "");
    ASSERT_GE(lignes.size(), 6u);
    // The first line is the minute's start, before any byte; each other
    // line is the end of a block, as far from the start as it was.
    EXPECT_EQ(lignes.front().octets, 0);
    for (size_t i = 1; i < lignes.size(); ++i) {
        const auto bloc = std::find_if(blocs.begin(), blocs.end(),
                                       [&](const auto& b) { return b.second == lignes[i].octets; });
        ASSERT_NE(bloc, blocs.end()) << lignes[i].octets;
        EXPECT_NEAR(lignes[i].horloge - lignes.front().horloge, bloc->first, 1.0) << lignes[i].octets;
    }
    // The later lines are all there: from the block after the files could
    // be had, one line a turn.
    EXPECT_EQ(lignes.back().octets, static_cast<long>(ecrit.size()));
}

// ---------------------------------------------------------------------------
// Two writers of one camera: main H.264 stream and recorded extra stream

TEST_F(Ecriture, MainAndExtraStreamsKeepApartFiles) {
    const std::string racine = dir / "rec";
    TH_RecupVideo& principal = Flux(0, 1, 2, racine);
    TH_RecupVideo& extra = Flux(1, 3, 2, racine);
    principal.EnregPlanifie = 1; // the extra stream has no schedule of its own
    TH_Write& w1 = Ecrivain(0);
    TH_Write& w3 = Ecrivain(1);
    w1.Tour();
    w3.Tour();
    const std::string cai = Minute(racine, 10, 0, "cai");
    ASSERT_TRUE(plat::ReplaceFileAtomically(cai, "ticket"));
    for (int i = 0; i < 10; ++i) {
        Donne(principal, Donnees().h264.at(static_cast<size_t>(i)));
        Donne(extra, Donnees().h264.at(static_cast<size_t>(i + 10)));
        horloge->AdvanceMs(100);
        w1.Tour();
        w3.Tour();
    }
    horloge->AdvanceMs(60000);
    w1.Tour();
    w3.Tour();
    std::string defaut;
    // Each writer has its own index; only the main stream has audio.
    EXPECT_EQ(LitIndex(Minute(racine, 10, 0, "ndx"), &defaut).size(), 5u);
    EXPECT_EQ(defaut, "");
    EXPECT_TRUE(plat::FileExists(Minute(racine, 10, 0, "pcm")));
    EXPECT_EQ(extra.SonOuvert.load(), 0);
    EXPECT_EQ(extra.FichierSon, -1);
    // The extra minute was not kept (no schedule of its own); its removal
    // took its own files only.
    EXPECT_FALSE(plat::FileExists(Minute(racine, 10, 0, "364")));
    EXPECT_FALSE(plat::FileExists(Minute(racine, 10, 0, "nd3")));
    EXPECT_TRUE(plat::FileExists(Minute(racine, 10, 0, "264")));
    EXPECT_EQ(Lit(cai), "ticket");
    EXPECT_TRUE(plat::FileExists(Minute(racine, 10, 1, "nd3")));
    EXPECT_TRUE(plat::FileExists(Minute(racine, 10, 1, "ndx")));
}

// ---------------------------------------------------------------------------
// A slow disk and minutes that are already there

// Units of the H.264 sample, one after the other.
std::string Unites(const std::vector<size_t>& indices) {
    std::string o;
    for (size_t i : indices) o += Donnees().h264.at(i);
    return o;
}

// Pictures ffprobe decodes in the stream bytes of an H.264 minute file;
// "error" when it reports anything else.
std::string ImagesDecodees(const std::string& minute) {
    const std::string brut = minute + ".brut";
    if (!plat::ReplaceFileAtomically(brut, Lit(minute).substr(TailleEnteteMinute))) return "error";
    std::string sortie;
    const int code = testsupport::RunCommand("ffprobe -v error -f h264 -framerate 10 -count_frames -select_streams v:0 "
                                             "-show_entries stream=nb_read_frames -of csv=p=0 '" + brut + "'",
                                             &sortie);
    plat::DeleteNoFollow(brut);
    return code == 0 ? sortie : "error";
}

// The index of a minute goes on from start to end: clocks and offsets grow
// line after line, and the last line ends at the last byte.
void VerifieIndex(const std::string& index, long octets) {
    std::string defaut;
    const auto lignes = LitIndex(index, &defaut);
    EXPECT_EQ(defaut, "");
    ASSERT_FALSE(lignes.empty());
    for (size_t i = 1; i < lignes.size(); ++i) {
        EXPECT_GT(lignes[i].horloge, lignes[i - 1].horloge) << i;
        EXPECT_GT(lignes[i].octets, lignes[i - 1].octets) << i;
    }
    EXPECT_EQ(lignes.back().octets, octets);
}

TEST_F(Ecriture, StalledDiskNeverHoldsTheCameraLock) {
    ASSERT_EQ(Donnees().erreur, "");
    disque = std::make_unique<testsupport::FauxDisque>();
    const std::string racine = dir / "rec";
    TH_RecupVideo& s = Flux(0, 1, 2, racine);
    s.EnregPlanifie = 1;
    TH_Write& w = Ecrivain(0);
    w.Tour();
    Donne(s, Donnees().h264.at(0));
    disque->Bloque();
    std::thread tour([&] {
        horloge->AdvanceMs(200);
        w.Tour();
    });
    ASSERT_TRUE(disque->AttendEcritureBloquee(10000));
    // While the writer waits for the disk, the camera's threads go on: the
    // lock is free and new blocks are stored behind the one being written.
    for (size_t i = 1; i < 10; ++i) Donne(s, Donnees().h264.at(i));
    {
        PriseVerrouCamera verrou(0);
        EXPECT_TRUE(verrou.Tenu());
        EXPECT_EQ(s.LgEnreg, static_cast<int32_t>(Unites({1, 2, 3, 4, 5, 6, 7, 8, 9}).size()));
        EXPECT_EQ(s.NbImagesEnreg, 9);
    }
    disque->Libere();
    tour.join();
    Avance(w, 200);
    Donne(s, Donnees().h264.at(10));
    ASSERT_TRUE(w.FermeMinuteArret());
    const std::string minute = Minute(racine, 10, 0, "264");
    const std::string attendu = Unites({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
    EXPECT_TRUE(SansEntete(minute) == attendu);
    EnteteMinute e;
    ASSERT_TRUE(LitEnteteMinute(minute.c_str(), e));
    EXPECT_EQ(e.NbImages, 11u);
    EXPECT_EQ(ImagesDecodees(minute), "11\n");
    VerifieIndex(Minute(racine, 10, 0, "ndx"), static_cast<long>(attendu.size()));
}

// The local clock jumps: back an hour in autumn (the minutes of that hour
// come again), forward an hour in spring (an hour that does not exist).
TEST_F(Ecriture, ClockChangesLoseNothingAndContinueRepeatedMinutes) {
    ASSERT_EQ(Donnees().erreur, "");
    struct MinuteAttendue {
        int h, m;
        std::vector<size_t> unites;
    };
    struct Cas {
        const char* nom;
        int debut[3];
        std::vector<size_t> premiers; // one a second from the start
        int avantSaut[3];             // the clock runs on to here
        std::vector<size_t> juste;    // one a second before the jump
        int saut[3];                  // the local time after the jump
        std::vector<size_t> apres;    // one a second after it
        std::vector<MinuteAttendue> minutes;
        const char* nouveauDossier;
    } cas[] = {
        {"autumn: 02:59:50 back to 02:00:00", {2, 0, 30}, {0, 1, 2, 3, 4}, {2, 59, 50}, {20, 21}, {2, 0, 0},
         {10, 11, 12}, {{2, 0, {0, 1, 2, 3, 4, 10, 11, 12}}, {2, 59, {20, 21}}}, nullptr},
        {"spring: 01:59 forward to 03:00", {1, 59, 30}, {0, 1, 2, 3, 4}, {1, 59, 50}, {5, 6}, {3, 0, 0},
         {10, 11, 12}, {{1, 59, {0, 1, 2, 3, 4, 5, 6}}, {3, 0, {10, 11, 12}}}, "/14-12-2026/03"},
    };
    int numero = 0;
    for (const Cas& c : cas) {
        SCOPED_TRACE(c.nom);
        Horloge(c.debut[0], c.debut[1], c.debut[2]);
        const std::string racine = dir / ("heure" + std::to_string(++numero));
        TH_RecupVideo& s = Flux(0, 1, 2, racine);
        s.EnregPlanifie = 1;
        TH_Write& w = Ecrivain(0);
        w.Tour();
        auto donne = [&](const std::vector<size_t>& unites) {
            for (size_t i : unites) {
                Donne(s, Donnees().h264.at(i));
                Avance(w, 1000, 100);
            }
        };
        auto jusqua = [&](const int (&hms)[3]) {
            const plat::LocalTime but{2026, 12, 14, hms[0], hms[1], hms[2], 0, 1};
            while (plat::GetClock().EpochSeconds() < plat::FromLocal(but)) Avance(w, 1000, 1000);
        };
        donne(c.premiers);
        jusqua(c.avantSaut);
        donne(c.juste);
        horloge->SetLocal(plat::LocalTime{2026, 12, 14, c.saut[0], c.saut[1], c.saut[2], 0, 1});
        w.Tour();
        donne(c.apres);
        Avance(w, 60000, 1000);
        ASSERT_TRUE(w.FermeMinuteArret());

        for (const MinuteAttendue& m : c.minutes) {
            SCOPED_TRACE(std::to_string(m.h) + ":" + std::to_string(m.m));
            const std::string minute = Minute(racine, m.h, m.m, "264");
            const std::string attendu = Unites(m.unites);
            EXPECT_TRUE(SansEntete(minute) == attendu);
            EnteteMinute e;
            ASSERT_TRUE(LitEnteteMinute(minute.c_str(), e));
            EXPECT_EQ(e.NbImages, m.unites.size());
            EXPECT_EQ(ImagesDecodees(minute), std::to_string(m.unites.size()) + "\n");
            VerifieIndex(Minute(racine, m.h, m.m, "ndx"), static_cast<long>(attendu.size()));
        }
        if (c.nouveauDossier) {
            EXPECT_TRUE(plat::FolderExists(racine + c.nouveauDossier));
        }
        FinCas();
    }
}

TEST_F(Ecriture, RestartWithinTheMinuteContinuesItsFiles) {
    ASSERT_EQ(Donnees().erreur, "");
    const std::string racine = dir / "rec";
    TH_RecupVideo& s = Flux(0, 1, 2, racine);
    s.EnregPlanifie = 1;
    TH_Write& premier = Ecrivain(0); // 10:00:00
    premier.Tour();
    for (size_t i = 0; i < 5; ++i) {
        Donne(s, Donnees().h264.at(i));
        Avance(premier, 1000, 100);
    }
    ASSERT_TRUE(premier.FermeMinuteArret()); // 10:00:05, a shorter minute
    const std::string minute = Minute(racine, 10, 0, "264");
    const std::string index = Minute(racine, 10, 0, "ndx");
    const std::string lignesAvant = Lit(index);
    ASSERT_FALSE(lignesAvant.empty());
    ASSERT_TRUE(plat::ReplaceFileAtomically(Minute(racine, 10, 0, "pcm"), "son1"));

    TH_Write& second = Ecrivain(0); // calibrated by 10:00:05.5
    second.Tour();
    for (size_t i = 10; i < 13; ++i) {
        Donne(s, Donnees().h264.at(i));
        Avance(second, 1000, 100);
    }
    Avance(second, 60000, 1000); // the close of 10:00

    const std::string attendu = Unites({0, 1, 2, 3, 4, 10, 11, 12});
    EXPECT_TRUE(SansEntete(minute) == attendu);
    EnteteMinute e;
    ASSERT_TRUE(LitEnteteMinute(minute.c_str(), e));
    EXPECT_EQ(e.NbImages, 8u);
    // 5 s from the first writer, then from 10:00:05.5 to its turn at
    // 10:01:00.5 for the second.
    EXPECT_EQ(e.DureeMs, 5000u + 55000u);
    EXPECT_EQ(ImagesDecodees(minute), "8\n");
    // The first writer's lines stay as they were; the second's follow them.
    EXPECT_EQ(Lit(index).substr(0, lignesAvant.size()), lignesAvant);
    VerifieIndex(index, static_cast<long>(attendu.size()));
    // The audio file of the minute is continued too.
    EXPECT_EQ(Lit(Minute(racine, 10, 0, "pcm")).substr(0, 4), "son1");
}

// A camera recorded on its alarms only: an alarm in 10:05 keeps that minute,
// then the recorder stops there (STOP, RELOAD or a signal: the minute is
// closed) or is killed (it is not: the next start repairs it) and starts
// again within 10:05, where nothing happens any more. The new run's alarm
// flags and post-event counters start empty, and know nothing of the alarm:
// the minute it continues holds pictures, and that run never deletes it,
// whatever its codec or stream, with its index and sound, at its close or
// at the next (where a minute before a possible event goes). The minutes
// after it follow the keep policy as usual.
TEST_F(Ecriture, AMinuteAStartContinuesStaysWithItsIndexAndSoundWhateverItsCodecAndAlarm) {
    ASSERT_EQ(Donnees().erreur, "");
    struct FluxCas {
        const char* nom;
        int role, codec;
    } const fluxCas[] = {{"H.264", 1, 2}, {"extra H.264", 3, 2}, {"MPEG-4", 1, 0}, {"JPEG", 1, 1}};
    // Picture k of a codec's stream, whole: what the repair after a kill
    // counts as one picture.
    const auto image = [](int codec, size_t k) {
        if (codec == 2) return Donnees().h264.at(k);
        if (codec == 0) return std::string("\0\0\1\xB6 vop ", 9) + std::to_string(k) + "\x55";
        return "\xFF\xD8 image " + std::to_string(k) + "\xFF\xD9";
    };
    using Reglage = std::function<void(TH_RecupVideo&)>;
    struct Alarme {
        const char* nom;
        int32_t minutesPostAlarme;
        Reglage plannings; // both runs
        Reglage evenement; // the first run, in 10:05
        Reglage relance = nullptr; // what the restart changed
    } const alarmes[] = {
        {"motion", 1, [](TH_RecupVideo& f) { f.MouvementActif = 1; },
         [](TH_RecupVideo& f) {
             f.AlarmeMouvement = 1;
             f.NbAlarmes = 5;
         }},
        {"suspect object", 1, [](TH_RecupVideo& f) { f.ObjetsActif = 1; }, [](TH_RecupVideo& f) { f.AlarmeObjet = 1; }},
        {"input, motion analysed too", 0,
         [](TH_RecupVideo& f) {
             f.AlarmeEntreeActif = 1;
             f.MouvementActif = 1;
         },
         [](TH_RecupVideo& f) { f.AlarmeEntree = 1; }},
        {"input, its schedule turned off by the restart", 2, [](TH_RecupVideo& f) { f.AlarmeEntreeActif = 1; },
         [](TH_RecupVideo& f) { f.AlarmeEntree = 1; }, [](TH_RecupVideo& f) { f.AlarmeEntreeActif = 0; }},
        {"plate", 0, [](TH_RecupVideo& f) { f.PlaquesActif = 1; }, [](TH_RecupVideo& f) { f.AlarmePlaque = 1; }},
        {"counting", 0, [](TH_RecupVideo& f) { f.ComptageActif = 1; },
         [](TH_RecupVideo& f) {
             f.AlarmeComptage = 1;
             f.CompteurPassages = 2;
         }},
        {"temperature, not raised again", 2, nullptr, [](TH_RecupVideo& f) { f.AlarmeTemperature = 1; }},
        {"camera's own alarm, not raised again", 2, nullptr, [](TH_RecupVideo& f) { f.AlarmeEntree = 1; }},
    };
    int numero = 0;
    for (const bool tue : {false, true})
        for (const FluxCas& fc : fluxCas)
            for (const Alarme& a : alarmes) {
                SCOPED_TRACE(std::string(tue ? "killed, " : "stopped, ") + fc.nom + ", " + a.nom);
                Horloge(10, 5, 0);
                const std::string racine = dir / ("alarme" + std::to_string(++numero));
                const char* extension = ExtensionMinute(fc.codec, fc.role);
                const std::string minute = Minute(racine, 10, 5, extension);
                const std::string index = Minute(racine, 10, 5, ExtensionIndex(fc.role));
                const std::string son = Minute(racine, 10, 5, "pcm");
                const bool avecSon = fc.role == 1;
                const auto nouveauFlux = [&] {
                    TH_RecupVideo& s = Flux(0, fc.role, fc.codec, racine);
                    s.MinutesPostAlarme[0] = a.minutesPostAlarme + 1;
                    s.MinutesPostAlarme[1] = a.minutesPostAlarme;
                    s.MinutesPostAlarme[2] = a.minutesPostAlarme;
                    if (a.plannings) a.plannings(s);
                    return &s;
                };
                const auto donneSon = [](TH_RecupVideo& s, const std::string& octets) {
                    PriseVerrouCamera verrou(0);
                    std::memcpy(s.BufferSonEnreg + s.LgSonEnreg, octets.data(), octets.size());
                    s.LgSonEnreg += static_cast<int32_t>(octets.size());
                };
                // A stop closes the first part, which an MPEG-4 minute outlives
                // with more than 50 pictures only: three a block. A kill leaves
                // it as it was, one a block: the whole minute keeps fewer than
                // 51 pictures.
                const int parBloc = tue ? 1 : 3;
                std::string attendu;
                size_t k = 0;
                const auto donne = [&](TH_RecupVideo& s, int images) {
                    std::string bloc;
                    for (int i = 0; i < images; ++i) bloc += image(fc.codec, k++);
                    Donne(s, bloc, images);
                    attendu += bloc;
                };
                {
                    TH_RecupVideo& s = *nouveauFlux();
                    TH_Write& w = Ecrivain(0);
                    w.Tour(); // 10:05:00
                    for (int i = 0; i < 20; ++i) {
                        donne(s, parBloc);
                        if (i == 10) a.evenement(s);
                        if (avecSon && i == 12) donneSon(s, "son1");
                        Avance(w, 1000, 1000);
                    }
                    // 10:05:20.
                    if (!tue) ASSERT_TRUE(w.FermeMinuteArret());
                    ASSERT_TRUE(plat::FileExists(minute));
                    const std::string octets = Lit(minute), lignes = Lit(index), sonLu = Lit(son);
                    FinCas(); // a writer that goes closes its minute
                    if (tue) {
                        // What the kill left: the minute, its index and sound
                        // as far as they were written, and no close.
                        ASSERT_TRUE(plat::ReplaceFileAtomically(minute, octets));
                        ASSERT_TRUE(plat::ReplaceFileAtomically(index, lignes));
                        if (avecSon) ASSERT_TRUE(plat::ReplaceFileAtomically(son, sonLu));
                    }
                }
                // The next run, in the same minute: the start repairs what the
                // kill left open, and nothing happens any more.
                TH_RecupVideo& s = *nouveauFlux();
                if (a.relance) a.relance(s);
                if (tue) EXPECT_EQ(RepareMinutesFlux(0).Reparees, 1);
                TH_Write& w = Ecrivain(0);
                w.Tour();
                for (int i = 0; i < 5; ++i) {
                    donne(s, 1);
                    if (avecSon && i == 2) donneSon(s, "son2");
                    Avance(w, 1000, 1000);
                }
                Avance(w, 35000, 1000); // the close of 10:05
                for (int m = 6; m <= 7; ++m) {
                    Avance(w, 30000, 1000);
                    Donne(s, image(fc.codec, k++)); // pictures of the later minutes
                    Avance(w, 30000, 1000);          // the close of 10:06, then 10:07
                }
                const std::string contenu = Lit(minute);
                EXPECT_TRUE(contenu.size() >= TailleEnteteMinute && contenu.substr(TailleEnteteMinute) == attendu)
                    << "the minute the start continued holds " << contenu.size() << " bytes";
                EnteteMinute e;
                EXPECT_TRUE(LitEnteteMinute(minute.c_str(), e));
                EXPECT_EQ(e.NbImages, static_cast<uint32_t>(20 * parBloc + 5));
                EXPECT_TRUE(plat::FileExists(index));
                if (plat::FileExists(index)) VerifieIndex(index, static_cast<long>(attendu.size()));
                if (avecSon) EXPECT_EQ(Lit(son), "son1son2");
                // The rule holds for that minute alone: 10:06 went as the
                // keep policy says, with its files.
                EXPECT_FALSE(plat::FileExists(Minute(racine, 10, 6, extension)));
                EXPECT_FALSE(plat::FileExists(Minute(racine, 10, 6, ExtensionIndex(fc.role))));
                EXPECT_FALSE(plat::FileExists(Minute(racine, 10, 6, "pcm")));
                FinCas();
            }
}

// A kill may come at any point of a minute's close. A minute the keep
// policy deletes loses its sound and its index before its minute file: a
// close held at the last write of its sound (where the earlier order had
// already deleted the minute, and not yet its sound), as a kill there would
// leave it, shows no sound file beside no minute, which no later close
// names again and which would stay for good.
TEST_F(Ecriture, AMinuteTheKeepPolicyDeletesLosesItsSoundBeforeItsFile) {
    ASSERT_EQ(Donnees().erreur, "");
    struct Cas {
        const char* nom;
        bool analyse;
        int closes; // the close that deletes 10:00: its own, or the next
    } const cas[] = {{"no schedule: the minute just closed goes", false, 1},
                     {"motion schedule: the minute before goes", true, 2}};
    int numero = 0;
    for (const Cas& c : cas) {
        SCOPED_TRACE(c.nom);
        Horloge(10, 0, 0);
        disque = std::make_unique<testsupport::FauxDisque>();
        const std::string racine = dir / ("ordre" + std::to_string(++numero));
        TH_RecupVideo& s = Flux(0, 1, 2, racine);
        s.MouvementActif = c.analyse;
        TH_Write& w = Ecrivain(0);
        w.Tour();
        Donne(s, Donnees().h264.at(0));
        Avance(w, 60000 * c.closes - 1000, 1000);
        // Sound heard at the end of the minute being closed: the close writes it.
        {
            PriseVerrouCamera verrou(0);
            std::memcpy(s.BufferSonEnreg, "son", 3);
            s.LgSonEnreg = 3;
        }
        disque->Bloque({".pcm"});
        horloge->AdvanceMs(1000);
        std::thread tour([&] { w.Tour(); });
        const bool tenu = disque->AttendEcritureBloquee(10000);
        const bool minute = plat::FileExists(Minute(racine, 10, 0, "264"));
        const bool son = plat::FileExists(Minute(racine, 10, 0, "pcm"));
        const bool index = plat::FileExists(Minute(racine, 10, 0, "ndx"));
        disque->Libere();
        tour.join();
        ASSERT_TRUE(tenu) << "the close wrote no sound";
        EXPECT_FALSE(minute);
        EXPECT_FALSE(son) << "the sound of a deleted minute is left beside nothing";
        EXPECT_FALSE(index);
        disque.reset();
        FinCas();
    }
}

// A recorder killed twice in one minute, with a start after each (a crash
// loop under a watchdog, or power that comes and goes). A kill leaves the
// minute and its index as far as they were written, and no close. Each
// start repairs the minute it finds open, the second one too: a writer that
// continues a minute carries an open minute's header on the disk until its
// close. Once closed, the header counts every picture of the file, and the
// index's times never go back.
TEST_F(EcritureDisque, AMinuteCutTwiceIsRepairedAtEachStartAndItsHeaderCountsEveryPicture) {
    ASSERT_EQ(Donnees().erreur, "");
    const std::string racine = dir / "rec";
    TH_RecupVideo& s = Flux(0, 1, 2, racine);
    s.EnregPlanifie = 1;
    const std::string minute = Minute(racine, 10, 0, "264");
    const std::string index = Minute(racine, 10, 0, "ndx");
    const auto tueEtRedemarre = [&] {
        const std::string octets = Lit(minute), lignes = Lit(index);
        ecrivains.clear();
        ASSERT_TRUE(plat::ReplaceFileAtomically(minute, octets));
        ASSERT_TRUE(plat::ReplaceFileAtomically(index, lignes));
        const ResultatReparation r = RepareMinutesFlux(0);
        EXPECT_EQ(r.Reparees, 1);
    };
    const auto ecrit = [&](size_t premiere) {
        TH_Write& w = Ecrivain(0);
        w.Tour();
        for (size_t i = premiere; i < premiere + 5; ++i) {
            Donne(s, Donnees().h264.at(i));
            Avance(w, 1000, 100);
        }
        return &w;
    };

    ecrit(0); // 10:00:00 to 10:00:05
    ASSERT_NO_FATAL_FAILURE(tueEtRedemarre());
    ecrit(10); // to 10:00:10.5
    // What the second kill finds on the disk: the header of an open minute.
    EnteteMinute ouvert;
    ASSERT_TRUE(LitEnteteMinute(minute.c_str(), ouvert));
    EXPECT_EQ(ouvert.NbImages, 0u);
    EXPECT_EQ(ouvert.DureeMs, 0u);
    ASSERT_NO_FATAL_FAILURE(tueEtRedemarre());
    TH_Write* dernier = ecrit(20);
    Avance(*dernier, 60000, 1000); // the close of 10:00

    const std::string attendu = Unites({0, 1, 2, 3, 4, 10, 11, 12, 13, 14, 20, 21, 22, 23, 24});
    EXPECT_TRUE(SansEntete(minute) == attendu);
    EnteteMinute e;
    ASSERT_TRUE(LitEnteteMinute(minute.c_str(), e));
    EXPECT_EQ(e.NbImages, 15u);
    EXPECT_EQ(ImagesDecodees(minute), "15\n");
    VerifieIndex(index, static_cast<long>(attendu.size()));
    std::string defaut;
    const auto lignes = LitIndex(index, &defaut);
    ASSERT_FALSE(lignes.empty());
    EXPECT_GE(static_cast<double>(e.DureeMs), lignes.back().horloge - lignes.front().horloge);
    EXPECT_EQ(RecordsJournal("Minute réparée après un arrêt brutal"_cp), 2);
}

// A writer that finds its minute left open by a crash that no start
// repaired (the start could not, or the minute lies beyond the hours a
// start reads) counts what it continues from the content, and says so in
// the journal as a start does.
TEST_F(EcritureDisque, AWriterThatContinuesAMinuteLeftOpenCountsItsContent) {
    ASSERT_EQ(Donnees().erreur, "");
    const std::string racine = dir / "rec";
    TH_RecupVideo& s = Flux(0, 1, 2, racine);
    s.EnregPlanifie = 1;
    const std::string minute = Minute(racine, 10, 0, "264");
    const std::string avant = std::string(TailleEnteteMinute, '\0') + Unites({0, 1, 2, 3, 4});
    ASSERT_TRUE(plat::MakeTree(racine + "/14-12-2026/10"));
    ASSERT_TRUE(plat::ReplaceFileAtomically(minute, avant));
    TH_Write& w = Ecrivain(0);
    w.Tour();
    for (size_t i = 10; i < 13; ++i) {
        Donne(s, Donnees().h264.at(i));
        Avance(w, 1000, 100);
    }
    Avance(w, 60000, 1000); // the close of 10:00
    EnteteMinute e;
    ASSERT_TRUE(LitEnteteMinute(minute.c_str(), e));
    EXPECT_EQ(e.NbImages, 8u);
    EXPECT_EQ(ImagesDecodees(minute), "8\n");
    EXPECT_EQ(RecordsJournal("Minute réparée après un arrêt brutal"_cp), 1);
}

TEST_F(EcritureDisque, FileThatIsNotAMinuteOfOursIsLeftAsItIs) {
    ASSERT_EQ(Donnees().erreur, "");
    std::string entete(8, '\0');
    EcritEntier32(reinterpret_cast<uint8_t*>(entete.data()), 1000);
    struct Cas {
        const char* nom;
        std::string contenu;
        bool planifie; // recording schedule, else motion schedule without event
    } cas[] = {
        {"shorter than a header", "abc", true},
        {"more pictures than bytes", entete + "xyz", false},
    };
    int numero = 0;
    for (const Cas& c : cas) {
        SCOPED_TRACE(c.nom);
        Horloge(10, 0, 0);
        plat::DeleteNoFollow(std::string(DossierDonnees) + "/historique.txt");
        const std::string racine = dir / ("etranger" + std::to_string(++numero));
        const std::string etranger = Minute(racine, 10, 0, "264");
        ASSERT_TRUE(plat::MakeTree(racine + "/14-12-2026/10"));
        ASSERT_TRUE(plat::ReplaceFileAtomically(etranger, c.contenu));
        TH_RecupVideo& s = Flux(0, 1, 2, racine);
        s.EnregPlanifie = c.planifie ? 1 : 0;
        s.MouvementActif = c.planifie ? 0 : 1;
        TH_Write& w = Ecrivain(0);
        w.Tour();
        for (size_t i = 0; i < 3; ++i) {
            Donne(s, Donnees().h264.at(i));
            Avance(w, 1000, 100);
        }
        Avance(w, 60000 - 3000, 1000); // 10:01
        Donne(s, Donnees().h264.at(10));
        Avance(w, 1000, 100);
        if (c.planifie) {
            // The next minute is written as usual, without the bytes of the
            // minute that went to no file.
            EXPECT_TRUE(SansEntete(Minute(racine, 10, 1, "264")) == Donnees().h264.at(10));
        }
        Avance(w, 60000, 1000); // 10:02: the keep policy has run on both
        ASSERT_TRUE(w.FermeMinuteArret());
        EXPECT_TRUE(Lit(etranger) == c.contenu);
        EXPECT_FALSE(plat::FileExists(Minute(racine, 10, 0, "ndx")));
        EXPECT_EQ(RecordsJournal(etranger.substr(etranger.size() - 20)), 1);
        FinCas();
    }
}

} // namespace
