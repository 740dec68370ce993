// Loading of the configuration: settings, transmitter, camera streams by
// role and slot, and every thread and outside program the loader starts,
// in its order and at its priority.
#include "U_Configuration.h"

#include "ConstructeurFiches.h"
#include "TestPaths.h"
#include "U_Arret.h"
#include "U_Dossiers.h"
#include "U_Journal.h"
#include "U_TH_Distrib.h"
#include "U_TH_EncodageMP4.h"
#include "U_TH_Plaque_Unitaire.h"
#include "U_TH_Plaques.h"
#include "U_TH_Purge.h"
#include "U_TH_QOR_CAR.h"
#include "U_TH_RecupCaisse.h"
#include "U_TH_RecupOMC.h"
#include "U_TH_RecupStrator.h"
#include "U_TH_RecupVideo.h"
#include "U_TH_Web.h"
#include "U_TH_WebMjpeg.h"
#include "U_TH_Write.h"
#include "U_TH_analyse.h"
#include "U_Th_Cnx_Client.h"
#include "U_Th_TransfAVI.h"
#include "U_Th_ana_simplifiee.h"
#include "platform/Thread.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/Socket.h"
#include "platform/Text.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

// What the loader reported through its hook, one line per creation:
// "class index priority", the priority as I(dle), L(owest), N(ormal),
// T(ime-critical), or "-" for an outside program.
std::vector<std::string> gCreations;

// Gives each priority a distinct letter. Case matters: Lower is 'l' and Lowest is 'L', Higher is
// 'h' and Highest is 'H', so the expected strings in the tests must be typed with care.
char Lettre(plat::Priority p) {
    switch (p) {
    case plat::Priority::Idle: return 'I';
    case plat::Priority::Lowest: return 'L';
    case plat::Priority::Lower: return 'l';
    case plat::Priority::Normal: return 'N';
    case plat::Priority::Higher: return 'h';
    case plat::Priority::Highest: return 'H';
    case plat::Priority::TimeCritical: return 'T';
    }
    // Reached only by a value that is none of the enumerators. With no default label above, a
    // compiler can warn when a new priority is added without a letter.
    return '?';
}

// The hook that SetUp installs in SuiviCreations. It appends in call order, so comparing
// gCreations with a list checks the order of creation as well as its content. A writer thread at
// Idle for slot 0 gives "TH_Write 0 I". The vector has no lock, so calls to the hook must not
// overlap.
void Note(const char* classe, int32_t indice, const plat::Thread* objet) {
    // The priority is read at the moment of the call; a change made after it does not show in the
    // line. A null object is how an outside program is reported.
    gCreations.push_back(std::string(classe) + " " + std::to_string(indice) + " " +
                         (objet ? std::string(1, Lettre(objet->GetPriority())) : std::string("-")));
}

// Polls the condition every 10 ms until it holds or the limit has passed. The condition is tested
// first, so one that already holds returns at once, even with a limit of 0. The steady clock keeps
// the limit right if the system time is changed meanwhile.
bool Attend(const std::function<bool()>& fait, int bornesMs = 10000) {
    const auto fin = std::chrono::steady_clock::now() + std::chrono::milliseconds(bornesMs);
    while (!fait()) {
        if (std::chrono::steady_clock::now() > fin) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// Splits on newlines. A final newline adds no empty line, so "a\nb\n" gives two entries and an
// empty text gives none; a test relies on this to count engine starts.
std::vector<std::string> Lignes(const std::string& texte) {
    std::vector<std::string> l;
    std::istringstream in(texte);
    for (std::string s; std::getline(in, s);) l.push_back(s);
    return l;
}

// Every quarter-hour on, holding v.
void Toujours(PlanningHebdo& g, uint8_t v = 1) { std::fill(std::begin(g.Plages), std::end(g.Plages), v); }
// One quarter-hour on, three days away from today: the grid is not empty but
// off now, whatever the time of the test.
void Ailleurs(PlanningHebdo& g) {
    // The day is taken from the platform clock and turned from Sunday 0 to Monday 0: a Wednesday,
    // 3, becomes 2. Adding 3 gives day 5, Saturday, where quarter 40 is 10:00. The day chosen is
    // three days ahead and four behind, so a test that runs past midnight still finds the grid
    // off.
    const plat::LocalTime t = plat::GetClock().Now();
    const int jour = (t.weekday + 6) % 7; // Monday 0
    g.Fixe((jour + 3) % 7, 40, 1);
}

// Each test fills records through the helpers, then calls Charge, which writes them and runs the
// loader; the tables and globals are checked afterwards. A change made to a record after Charge
// reaches the loader only at the next Charge.
class Chargement : public ::testing::Test {
protected:
    void SetUp() override {
        // The list is global and outlives the fixture object, so without this a test would begin
        // with the lines of the one before it.
        gCreations.clear();
        SuiviCreations = Note;
        // The loader looks up camera models in this folder. Entry 0 of the list is the generic
        // model and entry 1 the Uniview one, which the relay tests select by that index. A failed
        // ASSERT here makes the test framework skip the test body, while TearDown still runs.
        ASSERT_TRUE(plat::MakeTree(DossierDevices));
        ASSERT_TRUE(plat::ReplaceFileAtomically(std::string(DossierDevices) + "/modeles.lst",
                                                "Generique;generique.txt\nUniview;uniview.txt\n"));
        ASSERT_TRUE(plat::ReplaceFileAtomically(std::string(DossierDevices) + "/generique.txt", "#MJPEG:CGI\n"));
        ASSERT_TRUE(plat::ReplaceFileAtomically(std::string(DossierDevices) + "/uniview.txt", "#PTZ:PTZ_UNIVIEW\n"));
    }
    void TearDown() override {
        // Releasing here lets the workers go while the installation folder still exists, since the
        // member inst is destroyed only after TearDown returns. The hook is removed after the
        // release.
        LibereConfiguration();
        SuiviCreations = nullptr;
        // The stop flag is global too: a test that left it raised would pass the stop request on
        // to the tests that follow.
        EXPECT_EQ(ArretDemande.load(), 0);
    }

    // Repeated calls reach the same record, so settings accumulate; Liste depends on this to read
    // back the count it wrote earlier. A test that never calls it, directly or through Liste,
    // loads without a settings file.
    ReglagesEnregistreur& Reglages() { return inst.fiches.Unique<ReglagesEnregistreur>(); }
    // A camera record in use, listed in the recorder's cameras unless told otherwise.
    FicheCamera& Camera(int32_t numero, int32_t codec, bool listee = true, bool active = true) {
        // Tests keep the returned reference while they add more cameras and read it again after
        // loading, so the record store must not move its records when it grows.
        FicheCamera& f = testsupport::AjouteCamera(inst.fiches, numero, "Camera " + std::to_string(numero), active);
        f.Codec(codec);
        if (listee) Liste(numero);
        return f;
    }
    // Appends at the current count, then raises the count: the first number goes to entry 0 and
    // the count becomes 1. Neither duplicates nor the 120 entries of the list are checked here, so
    // a test that lists more cameras must watch the limit itself.
    void Liste(int32_t numero) {
        ReglagesEnregistreur& r = Reglages();
        const int32_t n = r.NbCamerasEnregistreur();
        r.CamerasEnregistreur(n, numero);
        r.NbCamerasEnregistreur(n + 1);
    }
    // Puts the stand-in program under an outside program's name.
    void Programme(const std::string& nom) {
        // copy_file throws if the target already exists, so each name can be put in place once per
        // test. This must come before Charge, because the loader starts the programs.
        std::filesystem::copy_file(testsupport::TestBinFolder() + "/stub_programme", inst.Programme() + nom);
    }
    // The stub program leaves its arguments in a file named after itself with ".appels" added. A
    // program that has not run, or has not written yet, reads as an empty text, so a test
    // expecting a call has to wait for it with Attend.
    std::string Appels(const std::string& nom) {
        return plat::ReadWholeFile(inst.Programme() + nom + ".appels").value_or("");
    }
    std::string Journal() {
        return plat::ReadWholeFile(inst.Donnees() + "/historique.txt").value_or("");
    }
    // The records live in memory until this point. They have to be on disk before the loader runs,
    // as it reads the files and not the builder.
    void Charge() {
        inst.EcritFiches();
        ChargeConfiguration();
    }
    // The stream of a slot; a test that reaches an empty slot fails there.
    static const TH_RecupVideo& Flux(int s) {
        // An exception is used because the ASSERT macros can only return from void functions, and
        // this one returns a reference. The framework reports the exception as a failure of that
        // test alone.
        if (!TableCameras[s]) throw std::runtime_error("slot " + std::to_string(s) + " is empty");
        return *TableCameras[s];
    }

    // The framework builds a new fixture object for each test, so each one gets its own
    // installation and its own set of records.
    testsupport::InstallationTest inst;
};

// Role 1 is the main stream, 2 the viewing stream and 3 the extra one. Codec 0 is MPEG-4, 1 is
// JPEG and 2 is H.264. The entry {4, 3, 2} therefore means camera 4's extra stream, in H.264.
struct FluxAttendu {
    int32_t numero, role, codec;
};

// The position in the list is the slot, so the list must name the streams without gaps. An ASSERT
// that fails here leaves this helper only; the calling test carries on with its next line.
void VerifieFlux(const std::vector<FluxAttendu>& attendus) {
    ASSERT_EQ(NbCameras.load(), static_cast<int32_t>(attendus.size()));
    for (size_t s = 0; s < attendus.size(); ++s) {
        const TH_RecupVideo* f = TableCameras[s];
        ASSERT_NE(f, nullptr) << "slot " << s;
        EXPECT_EQ(f->IndiceCamera, static_cast<int32_t>(s));
        EXPECT_EQ(f->NumeroCamera, attendus[s].numero) << "slot " << s;
        EXPECT_EQ(f->RoleFlux, attendus[s].role) << "slot " << s;
        EXPECT_EQ(f->Codec, attendus[s].codec) << "slot " << s;
        EXPECT_TRUE(f->Started()) << "slot " << s;
    }
    // Slots past the last expected stream have to be null up to the end of the table, which
    // catches a stream left over from an earlier load.
    for (size_t s = attendus.size(); s < NbMaxFlux; ++s) EXPECT_EQ(TableCameras[s], nullptr) << "slot " << s;
}

// Index -1 stands for threads that belong to no stream. They come after all the streams and in
// this fixed order, the client listener first and the web server last, provided at least one
// stream was made.
const std::vector<std::string> Singletons = {"Th_Cnx_Client -1 N",   "TH_Purge -1 N",    "TH_RecupStrator -1 N",
                                             "TH_RecupCaisse -1 N",  "TH_RecupOMC -1 N", "TH_WebMjpeg -1 N",
                                             "TH_Web -1 N"};

// The first list is taken by value and extended as a copy, so Singletons, which is passed as the
// second list, stays unchanged for the next test.
std::vector<std::string> Plus(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

} // namespace

// ---------------------------------------------------------------------------
// Stream roles, slots and the threads of each stream.

TEST_F(Chargement, EachCodecAndOptionGivesItsStreamsInConsecutiveSlots) {
    // Six of the cameras below load and share twelve slots: camera 1 takes 0 and 1, camera 2 takes
    // 2, camera 3 takes 3 and 4, camera 4 takes 5 to 7, camera 5 takes 8 to 10 and camera 6 takes
    // 11.
    Camera(1, 0);                          // MPEG-4: main and JPEG viewing stream
    Camera(2, 1);                          // JPEG: main stream only
    Camera(3, 1).AvecFluxVisu(1);          // JPEG with a viewing stream
    FicheCamera& h = Camera(4, 2);         // H.264 with viewing and extra stream
    h.AvecFluxVisu(1);
    h.AvecFluxH264(1);
    // Only the recording option is set, neither the viewing nor the extra stream option, yet three
    // streams are expected: asking to record the extra stream is enough to create it, and an H.264
    // camera has its viewing stream without asking.
    Camera(5, 2).EnregistreFluxH264(1);    // the extra stream, recorded
    Camera(6, 1).AvecFluxH264(1);          // an extra stream needs H.264
    Camera(7, 0, true, false);             // listed but not in use
    Camera(8, 0, false);                   // in use but not this recorder's
    // Number 0 is put in the recorder's list on purpose: the record must give no stream, even
    // though a search of the list for 0 would find it.
    testsupport::AjouteCamera(inst.fiches, 0, "Vide");
    Liste(0);
    Charge();

    VerifieFlux({{1, 1, 0}, {1, 2, 1}, {2, 1, 1}, {3, 1, 1}, {3, 2, 1}, {4, 1, 2}, {4, 2, 1}, {4, 3, 2},
                 {5, 1, 2}, {5, 2, 1}, {5, 3, 2}, {6, 1, 1}});
    // For each stream the reader comes first, then the distributor, then the writer if the stream
    // is recorded. The main stream's reader is time-critical and the others are normal.
    const std::vector<std::string> attendu = Plus(
        {
            // camera 1
            "TH_RecupVideo 0 T", "TH_Distrib 0 L", "TH_Write 0 I", "TH_RecupVideo 1 N", "TH_Distrib 1 L",
            // camera 2
            "TH_RecupVideo 2 T", "TH_Distrib 2 L", "TH_Write 2 I",
            // camera 3
            "TH_RecupVideo 3 T", "TH_Distrib 3 L", "TH_Write 3 I", "TH_RecupVideo 4 N", "TH_Distrib 4 L",
            // camera 4: the extra stream is not recorded
            "TH_RecupVideo 5 T", "TH_Distrib 5 L", "TH_Write 5 I", "TH_RecupVideo 6 N", "TH_Distrib 6 L",
            "TH_RecupVideo 7 N", "TH_Distrib 7 L",
            // camera 5: it is
            "TH_RecupVideo 8 T", "TH_Distrib 8 L", "TH_Write 8 I", "TH_RecupVideo 9 N", "TH_Distrib 9 L",
            "TH_RecupVideo 10 N", "TH_Distrib 10 L", "TH_Write 10 I",
            // camera 6
            "TH_RecupVideo 11 T", "TH_Distrib 11 L", "TH_Write 11 I",
        },
        Singletons);
    EXPECT_EQ(gCreations, attendu);

    for (int s = 0; s < NbCameras; ++s) {
        ASSERT_NE(TableDistrib[s], nullptr);
        EXPECT_EQ(TableDistrib[s]->IndiceCamera, s);
        EXPECT_EQ(TableDistrib[s]->Secondaire, 0);
        EXPECT_EQ(TableDistrib[s]->GetPriority(), plat::Priority::Lowest);
        EXPECT_EQ(TableCameras[s]->GetPriority(),
                  TableCameras[s]->RoleFlux == 1 ? plat::Priority::TimeCritical : plat::Priority::Normal);
        // Main streams are written in any case. Slot 10 is the one other recorded stream, the
        // extra stream of camera 5; camera 4's extra stream in slot 7 has a distributor but no
        // writer.
        const bool ecrit = TableCameras[s]->RoleFlux == 1 || s == 10;
        ASSERT_EQ(TableWrite[s] != nullptr, ecrit) << "slot " << s;
        if (ecrit) {
            EXPECT_EQ(TableWrite[s]->IndiceCamera, s);
            EXPECT_EQ(TableWrite[s]->Desactive, 0);
        }
        // Periodic films depend on the ModeFilmAvi setting, which this test leaves alone, so even
        // main streams get no film thread.
        EXPECT_EQ(TableTransfAVI[s], nullptr);
    }
    EXPECT_EQ(NbAnalyses.load(), 0);
    EXPECT_EQ(NbEncodageMP4.load(), 0);
    EXPECT_EQ(NbAnaSimplifiees.load(), 0);
    for (plat::Thread* t : std::initializer_list<plat::Thread*>{ThreadPurge, ThreadStrator, ThreadCaisse, ThreadOmc,
                                                                 ThreadWebMjpeg, ThreadWeb}) {
        // Started only: a server whose port is left at 0 ends on its own a
        // moment later, which a slow machine may already have seen.
        ASSERT_NE(t, nullptr);
        EXPECT_TRUE(t->Started());
    }
    EXPECT_FALSE(ThreadPurge->Finished());
}

TEST_F(Chargement, GridsAndOptionsChooseAnalysersTranscodersAndFilms) {
    // With this setting each main stream gets a film thread straight after its writer, whatever
    // the camera's own options.
    Reglages().ModeFilmAvi(1);
    FicheCamera& jpeg = Camera(1, 1); // objects: a decoding analyser; re-encoded
    jpeg.TranscodageMp4(1);
    jpeg.QualiteMp4(2);
    // The grid holds 10 everywhere except one cell, day 2 and quarter 3. That hole makes the later
    // comparison meaningful: a grid filled from a constant, or copied with a shift, would not
    // match.
    Toujours(jpeg.PlanningsCamera(GrilleEnregistrement), 10);
    jpeg.PlanningsCamera(GrilleEnregistrement).Fixe(2, 3, 0);
    // The cell is off at the time of the test, so an analyser can appear only if the loader looks
    // at whether the grid holds anything, not at whether it is on now.
    Ailleurs(jpeg.PlanningsCamera(GrilleObjets));
    FicheCamera& mpeg4 = Camera(2, 0); // motion on the viewing stream
    Ailleurs(mpeg4.PlanningsCamera(GrilleMouvement));
    mpeg4.DetectionMouvement(1);
    mpeg4.TranscodageMp4(1); // only JPEG cameras are re-encoded
    FicheCamera& simple = Camera(3, 2); // simplified motion on the extra stream
    simple.AvecFluxH264(1);
    Ailleurs(simple.PlanningsCamera(GrilleMouvement));
    simple.DetectionMouvement(1);
    simple.AnalyseSimplifiee(1);
    // These two values reach the simplified analyser in another form: 30 is expected as a
    // threshold of 7000, and 55 as a history depth of 5.
    simple.ReglageSensibiliteMouvement(30);
    simple.ParametreMouvement(55);
    FicheCamera& zoom = Camera(4, 1); // automatic zoom alone asks for an analyser
    zoom.AutoZoom(1);
    zoom.TranscodageMp4(1);
    FicheCamera& decode = Camera(5, 2); // motion, not simplified: decoded on the viewing stream
    decode.AvecFluxH264(1);
    Ailleurs(decode.PlanningsCamera(GrilleMouvement));
    decode.DetectionMouvement(1);
    FicheCamera& sansDetection = Camera(6, 2); // simplified mode without detection: decoded too
    sansDetection.AvecFluxH264(1);
    Ailleurs(sansDetection.PlanningsCamera(GrilleComptage));
    Ailleurs(sansDetection.PlanningsCamera(GrilleMouvement));
    // The motion grid and the simplified option match camera 3, but DetectionMouvement stays off.
    // The simplified analyser needs both options, so this camera gets a decoding analyser on its
    // viewing stream, slot 11, instead of one on slot 12.
    sansDetection.AnalyseSimplifiee(1);
    Camera(7, 1); // no schedule: nothing to analyse
    Charge();

    VerifieFlux({{1, 1, 1}, {2, 1, 0}, {2, 2, 1}, {3, 1, 2}, {3, 2, 1}, {3, 3, 2}, {4, 1, 1}, {5, 1, 2}, {5, 2, 1},
                 {5, 3, 2}, {6, 1, 2}, {6, 2, 1}, {6, 3, 2}, {7, 1, 1}});
    // An analyser is created with the stream it watches, before the camera's next stream. Camera
    // 5's therefore stands between the threads of slots 8 and 9, while camera 3's simplified one
    // follows its extra stream in slot 5. On a main stream the order is writer, film, re-encoder,
    // analyser.
    const std::vector<std::string> attendu = Plus(
        {
            // camera 1
            "TH_RecupVideo 0 T", "TH_Distrib 0 L", "TH_Write 0 I", "Th_TransfAVI 0 N", "TH_EncodageMP4 0 L",
            "TH_analyse 0 N",
            // camera 2
            "TH_RecupVideo 1 T", "TH_Distrib 1 L", "TH_Write 1 I", "Th_TransfAVI 1 N", "TH_RecupVideo 2 N",
            "TH_Distrib 2 L", "TH_analyse 2 N",
            // camera 3
            "TH_RecupVideo 3 T", "TH_Distrib 3 L", "TH_Write 3 I", "Th_TransfAVI 3 N", "TH_RecupVideo 4 N",
            "TH_Distrib 4 L", "TH_RecupVideo 5 N", "TH_Distrib 5 L", "Th_ana_simplifiee 5 N",
            // camera 4
            "TH_RecupVideo 6 T", "TH_Distrib 6 L", "TH_Write 6 I", "Th_TransfAVI 6 N", "TH_EncodageMP4 6 L",
            "TH_analyse 6 N",
            // camera 5
            "TH_RecupVideo 7 T", "TH_Distrib 7 L", "TH_Write 7 I", "Th_TransfAVI 7 N", "TH_RecupVideo 8 N",
            "TH_Distrib 8 L", "TH_analyse 8 N", "TH_RecupVideo 9 N", "TH_Distrib 9 L",
            // camera 6
            "TH_RecupVideo 10 T", "TH_Distrib 10 L", "TH_Write 10 I", "Th_TransfAVI 10 N", "TH_RecupVideo 11 N",
            "TH_Distrib 11 L", "TH_analyse 11 N", "TH_RecupVideo 12 N", "TH_Distrib 12 L",
            // camera 7
            "TH_RecupVideo 13 T", "TH_Distrib 13 L", "TH_Write 13 I", "Th_TransfAVI 13 N",
        },
        Singletons);
    EXPECT_EQ(gCreations, attendu);

    // Re-encoders: their index, channel, quality and copy of the recording grid.
    ASSERT_EQ(NbEncodageMP4.load(), 2);
    const TH_EncodageMP4& e0 = *TableEncodageMP4[0];
    EXPECT_EQ(e0.IndiceCamera, 0);
    EXPECT_EQ(e0.CanalEncodeur, 31);
    EXPECT_EQ(e0.QualiteMp4, 2);
    // A grid has 672 bytes, one for each quarter-hour of a week: 7 days of 96 quarters.
    EXPECT_EQ(std::memcmp(e0.PlanningEncodage.Plages, jpeg.PlanningsCamera(GrilleEnregistrement).Plages, 672), 0);
    // The buffer sizes are compared with those of the stream in the same slot rather than with
    // fixed numbers: twice the bitmap size for JPEG, once for the bitmap, and the stream buffer's
    // size for MP4.
    EXPECT_EQ(e0.TailleTamponJpeg, 2 * TableCameras[0]->TailleImageBmp);
    EXPECT_EQ(e0.TailleTamponBmp, TableCameras[0]->TailleImageBmp);
    EXPECT_EQ(e0.TailleTamponMp4, TableCameras[0]->TailleBufferFlux);
    EXPECT_EQ(TableEncodageMP4[1]->IndiceCamera, 6);
    // Channels count re-encoders, not slots: the second one works on slot 6 and still takes
    // channel 32.
    EXPECT_EQ(TableEncodageMP4[1]->CanalEncodeur, 32);

    // Analysers: their arguments, and each one hands its stream a buffer.
    ASSERT_EQ(NbAnalyses.load(), 5);
    EXPECT_EQ(NbAnalysesConfig.load(), 5);
    // JPEG cameras are analysed on their main stream, slots 0 and 6. The others are analysed on
    // their JPEG viewing stream, slots 2, 8 and 11.
    const int32_t slots[] = {0, 2, 6, 8, 11};
    const int32_t numeros[] = {1, 2, 4, 5, 6};
    for (int i = 0; i < 5; ++i) {
        const TH_analyse& a = *TableAnalyses[i];
        EXPECT_EQ(a.IndiceAnalyse, i);
        EXPECT_EQ(a.IndiceCamera.load(), slots[i]);
        EXPECT_EQ(a.NumeroCamera, numeros[i]);
        EXPECT_EQ(a.Reference, 0);
        EXPECT_EQ(a.AnalyseADemande.load(), 0);
        EXPECT_NE(TableCameras[slots[i]]->BufferAnalyse, nullptr);
    }
    // Slot 1 is camera 2's main stream. Its analyser watches the viewing stream in slot 2, so the
    // main stream must not have been given a buffer.
    EXPECT_EQ(TableCameras[1]->BufferAnalyse, nullptr);

    // The simplified analyser: its threshold and history from the record.
    ASSERT_EQ(NbAnaSimplifiees.load(), 1);
    const Th_ana_simplifiee& sa = *TableAnaSimplifiee[0];
    EXPECT_EQ(sa.IndiceCamera, 5);
    EXPECT_EQ(sa.NumeroCamera, 3);
    EXPECT_EQ(sa.Drapeau, 0);
    EXPECT_EQ(sa.SeuilGrille, 7000);
    EXPECT_EQ(sa.ProfondeurHistorique, 5);

    // Periodic films: one per main stream.
    for (int s : {0, 1, 3, 6, 7, 10, 13}) {
        // The slots listed are the main streams of the seven cameras; viewing and extra streams
        // have no film thread, as the exact creation list above also shows.
        ASSERT_NE(TableTransfAVI[s], nullptr) << s;
        EXPECT_EQ(TableTransfAVI[s]->IndiceCamera, s);
    }
}

TEST_F(Chargement, AtMost31ReencodersAnd60Analysers) {
    // One camera more than the analyser limit. Each is a JPEG camera without a viewing stream, so
    // camera n sits in slot n - 1 and the table indexes line up with the slots.
    for (int n = 1; n <= 61; ++n) {
        FicheCamera& f = Camera(n, 1);
        f.TranscodageMp4(1);
        // Automatic zoom brings in an analyser without a schedule, which keeps the set-up to
        // options alone.
        f.AutoZoom(1);
    }
    Charge();

    ASSERT_EQ(NbCameras.load(), 61);
    ASSERT_EQ(NbEncodageMP4.load(), 31);
    for (int e = 0; e < 31; ++e) {
        EXPECT_EQ(TableEncodageMP4[e]->IndiceCamera, e);
        // The channels run from 31 for the first re-encoder to 61 for the last one, number 30.
        EXPECT_EQ(TableEncodageMP4[e]->CanalEncodeur, 31 + e);
    }
    ASSERT_EQ(NbAnalyses.load(), 60);
    EXPECT_EQ(NbAnalysesConfig.load(), 60);
    for (int i = 0; i < 60; ++i) EXPECT_EQ(TableAnalyses[i]->IndiceCamera.load(), i);
    // Camera 61 loses its analyser and not its stream: slot 60 is filled, its reader is started as
    // usual, and no analysis buffer is attached.
    EXPECT_EQ(TableCameras[60]->BufferAnalyse, nullptr);
    EXPECT_EQ(std::count(gCreations.begin(), gCreations.end(), "TH_RecupVideo 60 T"), 1);
    // Finding the name at position 0 is a test for a prefix, so the line is counted whatever its
    // index and priority.
    EXPECT_EQ(std::count_if(gCreations.begin(), gCreations.end(),
                            [](const std::string& c) { return c.rfind("TH_analyse", 0) == 0; }),
              60);
}

TEST_F(Chargement, MainStreamInTheLastSlotGetsNoViewingStreamAndTheRestIsNotRead) {
    // Camera n takes slots 2(n - 1) and 2(n - 1) + 1, so camera 59 ends at 117. The two JPEG and
    // H.264 cameras that follow are chosen to bring the count to exactly the last slot.
    for (int n = 1; n <= 59; ++n) Camera(n, 0); // slots 0 to 117
    Camera(60, 1);                              // slot 118
    FicheCamera& h = Camera(61, 2);             // slot 119: main stream only
    h.AvecFluxVisu(1);
    h.AvecFluxH264(1);
    // This schedule asks for an analyser, which on an H.264 camera would normally go to the
    // viewing stream. Here there is no room for that stream, so the choice of stream is put to the
    // test.
    Ailleurs(h.PlanningsCamera(GrilleObjets));
    // In use and listed, but the table is full when its turn comes, so it must not appear in any
    // slot.
    Camera(62, 1);
    Charge();

    ASSERT_EQ(NbCameras.load(), NbMaxFlux);
    for (int n = 1; n <= 59; ++n) {
        EXPECT_EQ(TableCameras[2 * (n - 1)]->RoleFlux, 1);
        EXPECT_EQ(TableCameras[2 * (n - 1) + 1]->RoleFlux, 2);
    }
    EXPECT_EQ(TableCameras[118]->NumeroCamera, 60);
    EXPECT_EQ(TableCameras[119]->NumeroCamera, 61);
    EXPECT_EQ(TableCameras[119]->RoleFlux, 1);
    EXPECT_EQ(TableCameras[119]->GetPriority(), plat::Priority::TimeCritical);
    // Without its viewing stream, the camera's analyser takes the main stream.
    ASSERT_EQ(NbAnalyses.load(), 1);
    EXPECT_EQ(TableAnalyses[0]->IndiceCamera.load(), 119);
    // A full stream table must not keep the recorder-wide threads from starting; the last line is
    // still the web server.
    EXPECT_EQ(gCreations.back(), "TH_Web -1 N");
    for (int s = 0; s < NbMaxFlux; ++s) EXPECT_NE(TableCameras[s]->NumeroCamera, 62);
}

TEST_F(Chargement, ExtraStreamIsNeverMadeInTheLastSlot) {
    // Camera 58 ends at slot 115 and camera 59 takes 116, so camera 60 starts at 117 and has
    // exactly one free slot left after its viewing stream.
    for (int n = 1; n <= 58; ++n) Camera(n, 0); // slots 0 to 115
    Camera(59, 1);                              // slot 116
    Camera(60, 2).AvecFluxH264(1);              // 117, 118; the extra stream would take 119
    // The slot refused to the extra stream stays free, and the next camera's main stream takes it.
    Camera(61, 1);                              // slot 119
    Charge();

    ASSERT_EQ(NbCameras.load(), NbMaxFlux);
    EXPECT_EQ(TableCameras[117]->NumeroCamera, 60);
    EXPECT_EQ(TableCameras[117]->RoleFlux, 1);
    EXPECT_EQ(TableCameras[118]->NumeroCamera, 60);
    EXPECT_EQ(TableCameras[118]->RoleFlux, 2);
    EXPECT_EQ(TableCameras[119]->NumeroCamera, 61);
    EXPECT_EQ(TableCameras[119]->RoleFlux, 1);
    for (int s = 0; s < NbMaxFlux; ++s) EXPECT_NE(TableCameras[s]->RoleFlux, 3) << s;
}

TEST_F(Chargement, RecorderListDecidesWhichCamerasLoad) {
    ReglagesEnregistreur& r = Reglages();
    // The file order decides the slots; the list only filters.
    Camera(9, 1, false);
    Camera(3, 1, false);
    Camera(5, 1, false);
    Camera(4, 1, false, false);
    r.CamerasEnregistreur(0, 5);
    r.CamerasEnregistreur(1, 3);
    r.CamerasEnregistreur(2, 4);
    r.CamerasEnregistreur(3, 9); // beyond the count
    r.NbCamerasEnregistreur(3);
    Charge();
    // The list says 5, 3, 4, but the slots follow the camera file, so 3 comes before 5. Camera 4
    // is listed and not in use; camera 9 stands in entry 3, and a count of 3 covers entries 0 to 2
    // only.
    VerifieFlux({{3, 1, 1}, {5, 1, 1}});
    // The first load left two streams running, so they are released before the next one. The tests
    // that load several times without this step have no streams.
    LibereConfiguration();

    // A count beyond the list's room reads the 120 entries and no further.
    r.NbCamerasEnregistreur(100000);
    // Clearing entry 3 leaves entry 119, the last of the list, as the only place where camera 9
    // can be found. It then comes first, since it is first in the camera file.
    r.CamerasEnregistreur(3, 0);
    r.CamerasEnregistreur(119, 9);
    Charge();
    VerifieFlux({{9, 1, 1}, {3, 1, 1}, {5, 1, 1}});
}

TEST_F(Chargement, WithoutAStreamNoServerStarts) {
    Charge(); // no camera file at all
    EXPECT_EQ(NbCameras.load(), 0);
    EXPECT_TRUE(gCreations.empty());
    EXPECT_EQ(ThreadWeb, nullptr);

    // Each camera misses one of the two conditions: the first is listed but not in use, the second
    // is in use but not listed.
    Camera(1, 1, true, false);
    Camera(2, 1, false);
    Charge();
    EXPECT_EQ(NbCameras.load(), 0);
    // An empty list shows that not even the recorder-wide threads are created: they are wanted
    // only when there is a stream to serve.
    EXPECT_TRUE(gCreations.empty());
    EXPECT_EQ(ThreadPurge, nullptr);
}

// ---------------------------------------------------------------------------
// The working record of each role, as the stream objects got it.

TEST_F(Chargement, EachRoleGetsItsShareOfTheCameraRecord) {
    // Most fields below get a value of their own, so that a field copied into its neighbour, or
    // given to the wrong role, shows up as a wrong number.
    ReglagesEnregistreur& r = Reglages();
    r.DossierPhotos(inst.Programme() + "photos");
    r.DossierVideos(inst.Programme() + "videos");
    FicheCamera& f = Camera(7, 2);
    f.AvecFluxVisu(1);
    f.AvecFluxH264(1);
    f.EnregistreFluxH264(1);
    f.NomCamera("Quai Est");
    // The record counts from 0 and the stream from 1: this 3 is expected as 4. UneImageSurN is
    // shifted in the same way, from 2 to 3.
    f.Canal(3);
    f.NomHote("127.0.0.1");
    f.Utilisateur("op");
    f.MotDePasse("pw");
    f.PortHttp(8080);
    f.PortRtsp(554);
    f.PortRtp(5000);
    f.JoursConservation(9);
    f.DossierCamera(inst.Programme() + "rec7");
    f.IpDeclencheur("10.0.0.9");
    f.EntreeDeclencheur(2);
    f.EtatDeclencheur(1);
    f.UneImageSurN(2);
    f.SonCamera(1);
    f.ExportAuto(1);
    f.MinutesAvantExport(4);
    f.PeriodeExport(6);
    f.ExportMp4(1);
    f.OptionExport(1);
    f.RenommerExport(1);
    f.DossierExport("exports");
    f.MinutesPostAlarme(2);
    f.ImagesParSeconde(5);
    // The stream holds the complement to 100, so 30 is expected as a sensitivity of 70.
    f.ReglageSensibiliteMouvement(30);
    f.PtzSecondaire(1);
    f.AdressePtzSecondaire("10.0.0.20");
    f.PortPtzSecondaire(8001);
    f.NbPointsMasque(3, 4);
    // The record is addressed by one flat index and the stream by three. With 20 points a row and
    // 2 coordinates a point, (1 * 20 + 2) * 2 + 1 is 45 and must come back as
    // PointsMasque[1][2][1].
    f.PointsMasque((1 * 20 + 2) * 2 + 1, 77);
    // The same scheme with 3 points a row: the flat index is 14, and it must come back as
    // PointsPorte[2][1][0].
    f.PointsPorte((2 * 3 + 1) * 2 + 0, 55);
    // Sixteen durations a row: index 18 must come back as DureesRonde[1][2] in the tour state of
    // each slot.
    f.DureesRonde(1 * 16 + 2, 30);
    f.PlanningPtz().Fixe(4, 10, 17);
    // The recording grid's value is a frame rate: 12 images a second. This camera also has motion
    // scheduled all week, and the streams are then expected to ask for its own rate, 5, instead.
    Toujours(f.PlanningsCamera(GrilleEnregistrement), 12);
    Toujours(f.PlanningsCamera(GrilleMouvement));
    // The last quarter-hour of the week, which is the last byte of the grid. A copy that stops
    // short of 672 bytes would miss it.
    f.PlanningsCamera(11).Fixe(6, 95, 3);
    // A second camera without motion: the recording's rate.
    FicheCamera& g = Camera(8, 0);
    g.ImagesParSeconde(5);
    Toujours(g.PlanningsCamera(GrilleEnregistrement), 12);
    FicheCaisse& till = inst.fiches.Ajoute<FicheCaisse>();
    till.NumeroCaisse(3);
    till.NbCamerasCaisse(1);
    // Registers, monitoring links and access points name a camera by its number, 7, and not by the
    // slot it will get.
    till.CamerasCaisse(0, 7);
    FicheCaisse& omc = inst.fiches.Ajoute<FicheCaisse>();
    omc.TypeCaisse(1);
    omc.NumeroCaisse(8);
    omc.NbCamerasCaisse(1);
    omc.CamerasCaisse(0, 7);
    FicheAcces& porte = inst.fiches.Ajoute<FicheAcces>();
    porte.NomSource("Porte A");
    porte.NbCamerasSource(1);
    porte.CamerasSource(0, 7);
    Charge();

    VerifieFlux({{7, 1, 2}, {7, 2, 1}, {7, 3, 2}, {8, 1, 0}, {8, 2, 1}});
    const std::string photos = inst.Programme() + "photos", videos = inst.Programme() + "videos";
    for (int s = 0; s < 3; ++s) {
        SCOPED_TRACE("slot " + std::to_string(s));
        const TH_RecupVideo& v = Flux(s);
        // Camera 7 takes slots 0 to 2, in the order of the roles. Slot 1, the viewing stream, is
        // the case where both flags are false.
        const bool principal = s == 0, extra = s == 2;
        EXPECT_STREQ(v.NomCamera, "Quai Est");
        EXPECT_EQ(v.Canal, 4);
        EXPECT_STREQ(v.AdresseIP, "127.0.0.1");
        EXPECT_STREQ(v.Utilisateur, "op");
        EXPECT_STREQ(v.MotDePasse, "pw");
        EXPECT_EQ(v.PortHttp, 8080);
        EXPECT_EQ(v.PortRtsp, 554);
        EXPECT_EQ(v.PortRtp, 5000);
        EXPECT_EQ(v.UneImageSurN, 3);
        EXPECT_EQ(v.MinutesPostAlarme[1].load(), 2);
        EXPECT_EQ(v.SensibiliteMouvement, 70);
        EXPECT_EQ(v.EnregPlanifie.load(), principal ? 1 : 0);
        EXPECT_EQ(v.MouvementActif.load(), 1);
        EXPECT_EQ(v.ImagesParSeconde.load(), 5) << "motion asks for the camera's own rate";
        EXPECT_EQ(v.FrequenceMouvement.load(), principal ? 5 : 0);
        // The main and viewing streams get the retention time and the trigger address; the extra
        // stream gets neither.
        EXPECT_EQ(v.JoursConservation, extra ? 0 : 9);
        EXPECT_STREQ(v.IpDeclencheur, extra ? "" : "10.0.0.9");
        EXPECT_EQ(v.EntreeDeclencheur, 2);
        EXPECT_EQ(v.EtatDeclencheur, 1);
        EXPECT_STREQ(v.DossierPhotos, principal ? photos.c_str() : "");
        EXPECT_STREQ(v.DossierVideos, principal ? videos.c_str() : "");
        EXPECT_EQ(v.SonCamera, principal ? 1 : 0);
        EXPECT_EQ(v.CaisseOmc, principal ? 8 : 0);
        EXPECT_EQ(v.NbCaissesCamera, principal ? 1 : 0);
        EXPECT_EQ(v.NbAccesCamera, principal ? 1 : 0);
        if (principal) {
            EXPECT_EQ(v.CaissesCamera[0], 3);
            EXPECT_STREQ(v.AccesCamera[0], "Porte A");
        }
        // The export settings go the other way round: the extra stream alone receives them.
        EXPECT_EQ(v.ExportAuto, extra ? 1 : 0);
        EXPECT_EQ(v.MinutesAvantExport, extra ? 4 : 0);
        EXPECT_EQ(v.PeriodeExport, extra ? 6 : 0);
        EXPECT_EQ(v.ExportMp4, extra ? 1 : 0);
        EXPECT_EQ(v.OptionExport, extra ? 1 : 0);
        EXPECT_EQ(v.RenommerExport, extra ? 1 : 0);
        EXPECT_STREQ(v.DossierExport, extra ? "exports" : "");
        // From here on the values are the same for the three roles, options and PTZ data included.
        EXPECT_EQ(v.AvecFluxVisu, 1);
        EXPECT_EQ(v.AvecFluxH264, 1);
        EXPECT_EQ(v.EnregistreFluxH264, 1);
        EXPECT_EQ(v.PtzSecondaire, 1);
        EXPECT_STREQ(v.AdressePtzSecondaire, "10.0.0.20");
        EXPECT_EQ(v.PortPtzSecondaire, 8001);
        EXPECT_EQ(v.NbPointsMasque[3], 4);
        EXPECT_EQ(v.PointsMasque[1][2][1], 77);
        EXPECT_EQ(v.PointsPorte[2][1][0], 55);
        // The grids and the tour state of every slot of the camera.
        for (int k = 0; k < NbGrillesCamera; ++k)
            EXPECT_EQ(std::memcmp(PlanningsFlux[s][k].Plages, f.PlanningsCamera(k).Plages, 672), 0) << k;
        EXPECT_EQ(EtatRondePtz[s].DureesRonde[1][2], 30);
        EXPECT_EQ(EtatRondePtz[s].PlanningPtz.Valeur(4, 10), 17);
        EXPECT_EQ(EtatRondePtz[s].EnCours, 0);
    }
    ASSERT_NE(TableWrite[2], nullptr) << "the extra stream is recorded";
    // Without motion, a main stream asks for the recording's rate and a
    // viewing stream for none.
    EXPECT_EQ(Flux(3).ImagesParSeconde.load(), 12);
    EXPECT_EQ(Flux(3).FrequenceMouvement.load(), 5);
    EXPECT_EQ(Flux(4).ImagesParSeconde.load(), 0);
    EXPECT_EQ(Flux(3).CaisseOmc, -1) << "no monitoring link shows camera 8";
}

TEST_F(Chargement, RegistersAndAccessPointsAreLinkedUpToFive) {
    Camera(1, 1);
    Camera(2, 1);
    // Monitoring links: a later match wins.
    for (int numero : {20, 21}) {
        FicheCaisse& omc = inst.fiches.Ajoute<FicheCaisse>();
        omc.TypeCaisse(1);
        omc.NumeroCaisse(numero);
        omc.NbCamerasCaisse(2);
        // Camera 1 is written in entry 1 with a count of 2, the last entry that counts. Both links
        // match, and the second, 21, is the one expected.
        omc.CamerasCaisse(1, 1);
    }
    const struct {
        // The number, the kind, the count claimed by the record, and the entry in which camera 1
        // is written. An entry is looked at only if its position is below the count.
        int32_t numero, type, nb, position;
    } caisses[] = {
        {1, 0, 10, 9}, // the tenth entry counts
        {2, 0, 9, 9},  // past the record's count: not looked at
        {3, 2, 1, 0},  // Strator feeds are registers too
        {4, 7, 1, 0},  // an unknown kind is not
        {5, 0, 0, 0},  // an empty list
        {6, 0, 1, 0}, {7, 0, 1, 0}, {8, 2, 1, 0},
        {9, 0, 1, 0},  // a sixth: reading has stopped at the fifth
    };
    for (const auto& c : caisses) {
        FicheCaisse& k = inst.fiches.Ajoute<FicheCaisse>();
        k.NumeroCaisse(c.numero);
        k.TypeCaisse(c.type);
        k.NbCamerasCaisse(c.nb);
        k.CamerasCaisse(c.position, 1);
    }
    // Past the fifth register of camera 1, so only camera 2 reaches it.
    FicheCaisse& omcTard = inst.fiches.Ajoute<FicheCaisse>();
    omcTard.TypeCaisse(1);
    omcTard.NumeroCaisse(22);
    omcTard.NbCamerasCaisse(2);
    omcTard.CamerasCaisse(0, 1);
    omcTard.CamerasCaisse(1, 2);
    for (int i = 0; i < 7; ++i) {
        FicheAcces& a = inst.fiches.Ajoute<FicheAcces>();
        // Record 1 has a name longer than the 20 characters a stream keeps: it is expected as "Un
        // nom de plus de vi".
        a.NomSource(i == 1 ? "Un nom de plus de vingt caracteres" : "Acces " + std::to_string(i));
        // Record 2 lists the camera past its count; the others in the last
        // entry of the record, whatever larger count they claim.
        a.NbCamerasSource(i == 2 ? 3 : 100000);
        a.CamerasSource(i == 2 ? 3 : 1258, 1);
    }
    Charge();

    const TH_RecupVideo& v = Flux(0);
    ASSERT_EQ(v.NbCaissesCamera, 5);
    // Registers 2 and 5 fail on their count and 4 on its kind, so the first five matches are 1, 3,
    // 6, 7 and 8. Register 9 would be the sixth.
    EXPECT_EQ(std::vector<int32_t>(v.CaissesCamera, v.CaissesCamera + 5), (std::vector<int32_t>{1, 3, 6, 7, 8}));
    // Link 22 also names camera 1, but it stands after the fifth register, where reading stops for
    // this camera. Camera 2 has no registers, so its search goes on and finds it.
    EXPECT_EQ(v.CaisseOmc, 21);
    ASSERT_EQ(v.NbAccesCamera, 5);
    const std::vector<std::string> acces(v.AccesCamera, v.AccesCamera + 5);
    // Record 2 drops out, which leaves six matches for five places; "Acces 6" is the one left
    // over.
    EXPECT_EQ(acces, (std::vector<std::string>{"Acces 0", "Un nom de plus de vi", "Acces 3", "Acces 4", "Acces 5"}));
    EXPECT_EQ(Flux(1).NbCaissesCamera, 0);
    EXPECT_EQ(Flux(1).CaisseOmc, 22);
    EXPECT_EQ(Flux(1).NbAccesCamera, 0);
}

TEST_F(Chargement, OnlyTheFirstCameraAskingForTheSoundCardGetsIt) {
    Camera(1, 1);
    // This camera takes slots 1 and 2, so the sound card belongs to slot 1. Camera 3, in slot 3,
    // asks for it as well and comes too late.
    Camera(2, 0).SonLocal(1);
    Camera(3, 1).SonLocal(1);
    Charge();

    VerifieFlux({{1, 1, 1}, {2, 1, 0}, {2, 2, 1}, {3, 1, 1}});
    EXPECT_EQ(Flux(0).SonLocal, 0);
    EXPECT_EQ(Flux(1).SonLocal, 1);
    EXPECT_NE(Flux(1).ThreadAudio, nullptr) << "the sound card is read with the main stream";
    EXPECT_EQ(Flux(2).SonLocal, 0) << "never a viewing stream";
    EXPECT_EQ(Flux(3).SonLocal, 0);
    EXPECT_EQ(Flux(3).ThreadAudio, nullptr);
}

// ---------------------------------------------------------------------------
// Settings.

TEST_F(Chargement, MissingSettingsFileKeepsEveryDefault) {
    // Wrong values are put into the globals first. Without them, defaults left by an earlier test
    // would hide a loader that does not set them again.
    PortWeb = 1;
    PortOmc = 1;
    TailleHistorique = 1;
    SessionUniqueParUtilisateur = 0;
    Charge();
    EXPECT_EQ(PortWeb, 80);
    // The MJPEG port has no setting of its own here: it is the web port plus 1, so 80 gives 81,
    // 8080 gives 8081 and 0 gives 1.
    EXPECT_EQ(PortWebMjpeg, 81);
    EXPECT_EQ(PortClients, 6000);
    EXPECT_EQ(PortNotification, 6001);
    EXPECT_EQ(PortAlarmes, 6003);
    EXPECT_EQ(PortNetio, 50);
    EXPECT_EQ(PortAlarmesExt, 7001);
    EXPECT_EQ(PortCommande, 8000);
    EXPECT_EQ(PortCaisses, 9000);
    EXPECT_EQ(PortAcces, 9001);
    EXPECT_EQ(PortOmc, 9002);
    EXPECT_EQ(PortMesures, 9003);
    EXPECT_EQ(PortRecoFace, 9005);
    EXPECT_EQ(PortSensivic, 9900);
    EXPECT_EQ(PortStrator, 9000);
    EXPECT_EQ(PortHttps, 443);
    EXPECT_EQ(SessionUniqueParUtilisateur, 1);
    EXPECT_EQ(TailleHistorique.load(), 500000);
    EXPECT_EQ(BasePortPlaques, 0);
    EXPECT_STREQ(AdresseAlarmes, "");
    // The defaults go into the working variables, not into the loaded record, which still reads as
    // 0.
    EXPECT_EQ(ReglagesCharges.PortWeb(), 0);
    EXPECT_FALSE(plat::FileExists(inst.Donnees() + "/enregistreurs_v1.dat")) << "nothing is written";
}

TEST_F(Chargement, SettingsAreCopiedWithTheirRules) {
    ReglagesEnregistreur& r = Reglages();
    // This is the version the loader itself writes, so the file needs no rewriting and can be
    // compared byte for byte at the end.
    r.VersionConfiguration("4.6.4.2");
    r.SeuilPurgeUrgence(12);
    r.ActionSeuilCritique(1);
    r.RedemarrageMinuit(1);
    r.RebootCamerasAuDemarrage(1);
    r.HistoriserAlarmes(1);
    r.HistoriserRondes(1);
    r.PasZoomAxis(7);
    r.OptionDecodage(2);
    r.OptionImageClient1(3);
    r.OptionImageClient4(4);
    // A negative HTTPS port is kept as it is, and so is a register port of 0 below. The monitoring
    // port has its own rule: -4 is refused and the default 9002 stays.
    r.PortHttps(-1);
    r.PortClients(6100);
    r.PortNotification(6101);
    r.PortAlarmes(6103);
    r.AdresseAlarmes("192.168.100.200.extra.name.text");
    r.PortNetio(51);
    r.PortCommande(8100);
    r.PortAlarmesExt(7101);
    r.PortSensivic(9901);
    r.PortCaisses(0);
    r.PortOmc(-4); // not taken
    r.PortStrator(9100);
    r.PortAcces(9101);
    r.PortMesures(9103);
    r.PortRecoFace(9105);
    r.PortWeb(8080);
    r.SessionUniqueParUtilisateur(0);
    r.BasePortPlaques(7000);
    // Above the limit of 10,000 kilobytes, so 10,000,000 bytes are expected. The record in memory
    // is lowered to 10000, while the file keeps 50000.
    r.TailleHistorique(50000);
    Charge();

    EXPECT_EQ(SeuilPurgeUrgence, 12);
    EXPECT_EQ(ActionSeuilCritique, 1);
    EXPECT_EQ(RedemarrageMinuit, 1);
    EXPECT_EQ(RebootCamerasAuDemarrage, 1);
    EXPECT_EQ(HistoriserAlarmes, 1);
    EXPECT_EQ(HistoriserRondes, 1);
    EXPECT_EQ(PasZoomAxis, 7);
    EXPECT_EQ(OptionDecodage, 2);
    EXPECT_EQ(OptionImageClient1, 3);
    EXPECT_EQ(OptionImageClient4, 4);
    EXPECT_EQ(PortHttps, -1);
    EXPECT_EQ(PortClients, 6100);
    EXPECT_EQ(PortNotification, 6101);
    EXPECT_EQ(PortAlarmes, 6103);
    // The text is cut to 20 characters: the 15 of the address, a full stop and "extr".
    EXPECT_STREQ(AdresseAlarmes, "192.168.100.200.extr");
    EXPECT_EQ(PortNetio, 51);
    EXPECT_EQ(PortCommande, 8100);
    EXPECT_EQ(PortAlarmesExt, 7101);
    EXPECT_EQ(PortSensivic, 9901);
    EXPECT_EQ(PortCaisses, 0);
    EXPECT_EQ(PortOmc, 9002);
    EXPECT_EQ(PortStrator, 9100);
    EXPECT_EQ(PortAcces, 9101);
    EXPECT_EQ(PortMesures, 9103);
    EXPECT_EQ(PortRecoFace, 9105);
    EXPECT_EQ(PortWeb, 8080);
    EXPECT_EQ(PortWebMjpeg, 8081);
    EXPECT_EQ(SessionUniqueParUtilisateur, 0);
    EXPECT_EQ(BasePortPlaques, 7000);
    // The journal limit: at most 10,000 kilobytes, and the loaded record says so.
    EXPECT_EQ(TailleHistorique.load(), 10000000);
    EXPECT_EQ(ReglagesCharges.TailleHistorique(), 10000);
    EXPECT_EQ(ReglagesCharges.PortWeb(), 8080);
    const std::string surDisque = plat::ReadWholeFile(inst.Donnees() + "/enregistreurs_v1.dat").value_or("");
    EXPECT_EQ(surDisque, inst.fiches.Contenu("enregistreurs_v1.dat")) << "the file keeps its own value";
}

TEST_F(Chargement, JournalLimitFollowsTheSetting) {
    const struct {
        // A kilobyte counts as 1000 bytes here: 7 gives 7000. Zero and negative values fall back
        // to 500000, and everything from 10000 up gives the same limit.
        int32_t ko, octets;
    } cas[] = {{0, 500000}, {-3, 500000}, {7, 7000}, {10000, 10000000}, {10001, 10000000}, {50000, 10000000}};
    for (const auto& c : cas) {
        Reglages().TailleHistorique(c.ko);
        Charge();
        EXPECT_EQ(TailleHistorique.load(), c.octets) << c.ko;
        // Only the upper bound is applied to the loaded record. A value of -3 stays -3 there, even
        // though the limit in use is the default.
        EXPECT_EQ(ReglagesCharges.TailleHistorique(), std::min(c.ko, 10000)) << c.ko;
    }
}

TEST_F(Chargement, VersionTextIsRewrittenInAWholeRecordOnly) {
    const std::string chemin = inst.Donnees() + "/enregistreurs_v1.dat";
    const struct {
        const char* version;
        int64_t taille; // 0: a whole record; below: cut there; above: bytes behind
        bool reecrit;
    } cas[] = {
        {"4.6.4.1", 0, true}, {"", 0, true}, {"4.6.4.2", 0, false}, {"4.6.4.1", 5000, false}, {"4.6.4.1", 7900, false},
    };
    for (const auto& c : cas) {
        SCOPED_TRACE(std::string(c.version) + " " + std::to_string(c.taille));
        // A new set of records for each case, written straight to the data folder: cutting or
        // lengthening the file in one case must not carry over to the next.
        ConstructeurFiches fiches;
        ReglagesEnregistreur& r = fiches.Unique<ReglagesEnregistreur>();
        r.VersionConfiguration(c.version);
        r.PortWeb(8080);
        r.LibelleEnregistreur("Site");
        r.TailleHistorique(50000);
        // A whole settings record has 7805 bytes. The case of 7900 appends 95 bytes, the case of
        // 5000 cuts the file, and a size of 0 leaves it whole.
        if (c.taille > 7805) fiches.AjouteQueue(ReglagesEnregistreur::NomFichier, std::string(c.taille - 7805, 'x'));
        if (c.taille > 0 && c.taille < 7805) fiches.Coupe(ReglagesEnregistreur::NomFichier, c.taille);
        ASSERT_TRUE(fiches.Ecrit(inst.Donnees()));
        const std::string avant = fiches.Contenu(ReglagesEnregistreur::NomFichier);
        // The state of the file before loading. Its inode number shows afterwards whether the file
        // was replaced or left alone.
        struct stat st0 {};
        ASSERT_EQ(stat(chemin.c_str(), &st0), 0);

        ChargeConfiguration();
        const std::string apres = plat::ReadWholeFile(chemin).value_or("");
        struct stat st1 {};
        ASSERT_EQ(stat(chemin.c_str(), &st1), 0);
        if (c.reecrit) {
            ASSERT_EQ(apres.size(), 7805u);
            // The expected bytes are the record as written with the version changed. They still
            // hold a journal size of 50000, so this also shows that the lowered value is not
            // saved.
            ReglagesEnregistreur attendu = r;
            attendu.VersionConfiguration("4.6.4.2");
            EXPECT_EQ(apres, std::string(reinterpret_cast<const char*>(attendu.octets), 7805))
                << "only the version text changes";
            // The new file must be readable and writable by its owner and nobody else.
            EXPECT_EQ(st1.st_mode & 0777, 0600u);
            EXPECT_NE(st1.st_ino, st0.st_ino) << "replaced, not rewritten in place";
        } else {
            EXPECT_EQ(apres, avant);
            EXPECT_EQ(st1.st_ino, st0.st_ino);
        }
        // Nothing but the record files is left in the data folder.
        for (const auto& e : std::filesystem::directory_iterator(inst.Donnees()))
            EXPECT_EQ(e.path().filename().string().find("enregistreurs_v1.dat."), std::string::npos)
                << e.path();
        // Whatever the length, the settings are used as read.
        EXPECT_EQ(PortWeb, 8080);
    }
}

TEST_F(Chargement, ShortOrEmptySettingsFileIsUsedAsRead) {
    ReglagesEnregistreur& r = Reglages();
    r.PortWeb(8080);
    r.PortCommande(8100);
    r.PortCaisses(9100);
    r.PortAcces(9101);
    r.PortOmc(9102);
    r.SessionUniqueParUtilisateur(1);
    r.TailleHistorique(20);
    r.PortHttps(444);
    // The cut falls after PortCaisses and before PortAcces. The fields before it keep their
    // values, and those after it read as 0.
    inst.fiches.Coupe(ReglagesEnregistreur::NomFichier, 2820);
    Charge();
    EXPECT_EQ(PortWeb, 8080);
    EXPECT_EQ(PortCommande, 8100);
    EXPECT_EQ(PortCaisses, 9100);
    // This is 0 and not the default 9001: a short file is still a file, and a missing field is
    // taken as a setting of 0. The monitoring port and the journal size reject 0, so they show
    // their defaults.
    EXPECT_EQ(PortAcces, 0) << "past the end reads as 0";
    EXPECT_EQ(SessionUniqueParUtilisateur, 0);
    EXPECT_EQ(PortHttps, 0);
    EXPECT_EQ(PortOmc, 9002);
    EXPECT_EQ(TailleHistorique.load(), 500000);
    EXPECT_EQ(plat::FileSize(inst.Donnees() + "/enregistreurs_v1.dat"), 2820);

    // An empty file is not the same as a missing one. Here the web port becomes 0, where a missing
    // file would leave 80.
    inst.fiches.Coupe(ReglagesEnregistreur::NomFichier, 0);
    Charge();
    EXPECT_EQ(PortWeb, 0);
    EXPECT_EQ(PortWebMjpeg, 1);
    EXPECT_EQ(PortClients, 0);
    EXPECT_EQ(PortOmc, 9002);
    EXPECT_EQ(TailleHistorique.load(), 500000);
    EXPECT_EQ(plat::FileSize(inst.Donnees() + "/enregistreurs_v1.dat"), 0);
}

TEST_F(Chargement, TransmitterIsTheDeviceOfTheDispatchersRecord) {
    const struct {
        // The device number and the output set for the transmitter, then the number given to two
        // device records. The transmitter is active only with a positive number, an output other
        // than 0 and a device of that number.
        int32_t id, sortie, idTrouve;
        bool actif;
    } cas[] = {
        {7, 2, 7, true}, {7, 0, 7, false}, {0, 2, 7, false}, {7, 2, 8, false}, {-7, 2, -7, false},
    };
    for (const auto& c : cas) {
        SCOPED_TRACE(std::to_string(c.id) + " " + std::to_string(c.sortie) + " " + std::to_string(c.idTrouve));
        ConstructeurFiches fiches;
        ReglagesTransmission& t = fiches.Unique<ReglagesTransmission>();
        t.IdPeripheriqueTransmetteur(c.id);
        t.SortieTransmetteur(c.sortie);
        t.TransmetteurSansDefautCamera(1);
        testsupport::AjoutePeripherique(fiches, 3, "Autre", 0, "10.0.0.3");
        testsupport::AjoutePeripherique(fiches, c.idTrouve, "Transmetteur", 0, "192.168.200.201.and.more.text");
        // A second device with the same number, after the first. The address expected is that of
        // the first, so the search has to stop there.
        testsupport::AjoutePeripherique(fiches, c.idTrouve, "Double", 0, "10.0.0.99");
        ASSERT_TRUE(fiches.Ecrit(inst.Donnees()));
        ChargeConfiguration();
        EXPECT_EQ(TransmetteurActif, c.actif ? 1 : 0);
        EXPECT_EQ(TransmetteurSansDefaut, c.actif ? 1 : 0);
        EXPECT_EQ(SortieTransmetteurActive, c.actif ? c.sortie : 0);
        // The address is cut to 20 characters, as the alarm address is. An inactive transmitter
        // leaves it empty.
        EXPECT_STREQ(AdresseTransmetteur, c.actif ? "192.168.200.201.and." : "");
        // The loaded record keeps what the file says, even when the transmitter is not used.
        EXPECT_EQ(ReglagesTransmissionCharges.IdPeripheriqueTransmetteur(), c.id);
    }
}

// ---------------------------------------------------------------------------
// Plate readers and their engines.

TEST_F(Chargement, SharedPlateEngineStartsOnceWithTheBaseNumber) {
    inst.fiches.AjouteQueue(NomFichierModePlaques, "[Plaques]\r\nMoteurPartage=1\r\n");
    // Both engines are installed, so the choice between them can come only from the mode file, and
    // the empty call list of the other one means something.
    Programme("qn7_car");
    Programme("QOR_Plaques");
    Reglages().BasePortPlaques(7000);
    Reglages().IpEnregistreur("127.0.0.1");
    for (int n = 1; n <= 3; ++n) Ailleurs(Camera(n, 1).PlanningsCamera(GrillePlaques));
    Charge();

    EXPECT_EQ(ModeMoteurPlaques, MoteurPartage);
    // The engine and its client thread appear once, within the first camera's lines and ahead of
    // the first reader. The later cameras add only their own reader and its companion thread.
    const std::vector<std::string> attendu = Plus(
        {
            "TH_RecupVideo 0 T", "TH_Distrib 0 L", "TH_Write 0 I", "qn7_car 0 -", "TH_QOR_CAR 0 N",
            "TH_Plaques 0 N",    "TH_Plaque_Unitaire 0 N",
            "TH_RecupVideo 1 T", "TH_Distrib 1 L", "TH_Write 1 I", "TH_Plaques 1 N", "TH_Plaque_Unitaire 1 N",
            "TH_RecupVideo 2 T", "TH_Distrib 2 L", "TH_Write 2 I", "TH_Plaques 2 N", "TH_Plaque_Unitaire 2 N",
        },
        Singletons);
    EXPECT_EQ(gCreations, attendu);
    ASSERT_NE(ProcessusFils[0], nullptr);
    EXPECT_EQ(ProcessusFils[1], nullptr);
    EXPECT_EQ(ProcessusFils[2], nullptr);
    // The engine is a separate process and writes its line in its own time, so its text cannot be
    // read right after loading.
    ASSERT_TRUE(Attend([&] { return !Appels("qn7_car").empty(); }));
    EXPECT_EQ(Appels("qn7_car"), "7000\n");
    EXPECT_TRUE(ProcessusFils[0]->Running());
    EXPECT_EQ(Appels("QOR_Plaques"), "");
    EXPECT_EQ(MoteurPlaquesLance, 1);
    EXPECT_EQ(IndiceMoteurPartage, 0);
    ASSERT_NE(ThreadQorCar, nullptr);
    EXPECT_EQ(ThreadQorCar->Port, 7000);
    EXPECT_STREQ(ThreadQorCar->Adresse, "127.0.0.1");
    ASSERT_EQ(NbLecteursPlaques.load(), 3);
    for (int i = 0; i < 3; ++i) {
        // Each reader has its own port, counted from the base number, even though they share one
        // engine.
        EXPECT_EQ(TablePlaques[i]->Port, 7000 + i);
        EXPECT_STREQ(TablePlaques[i]->Adresse, "127.0.0.1");
        EXPECT_EQ(TablePlaques[i]->RequeteEnAttente, 0);
        const TH_Plaque_Unitaire& u = *TablePlaquesUnitaires[i];
        EXPECT_EQ(u.IndiceLecteur, i);
        EXPECT_EQ(u.NumeroCamera, i + 1);
        EXPECT_EQ(u.IndiceCamera, i);
        EXPECT_GE(u.CanalMouvement, 200) << "never an analyser's channel";
    }
}

TEST_F(Chargement, OneEnginePerReaderWatchingTheJpegStream) {
    // No mode file is written in this test, which is what selects one engine per reader.
    Programme("QOR_Plaques");
    Programme("qn7_car");
    Reglages().BasePortPlaques(7000);
    Ailleurs(Camera(1, 1).PlanningsCamera(GrillePlaques)); // main stream, slot 0
    Ailleurs(Camera(2, 0).PlanningsCamera(GrillePlaques)); // viewing stream, slot 2
    Camera(3, 1);                                          // no plate schedule
    FicheCamera& h = Camera(4, 2);                         // viewing stream, slot 5
    Ailleurs(h.PlanningsCamera(GrillePlaques));
    // Objects are to be analysed on the same viewing stream, so slot 5 carries both a plate reader
    // and an analyser; the analyser comes last.
    Ailleurs(h.PlanningsCamera(GrilleObjets));
    Charge();

    EXPECT_EQ(ModeMoteurPlaques, MoteurParLecteur);
    const std::vector<std::string> attendu = Plus(
        {
            "TH_RecupVideo 0 T", "TH_Distrib 0 L", "TH_Write 0 I", "QOR_Plaques 0 -", "TH_Plaques 0 N",
            "TH_Plaque_Unitaire 0 N",
            "TH_RecupVideo 1 T", "TH_Distrib 1 L", "TH_Write 1 I", "TH_RecupVideo 2 N", "TH_Distrib 2 L",
            "QOR_Plaques 1 -", "TH_Plaques 1 N", "TH_Plaque_Unitaire 1 N",
            "TH_RecupVideo 3 T", "TH_Distrib 3 L", "TH_Write 3 I",
            "TH_RecupVideo 4 T", "TH_Distrib 4 L", "TH_Write 4 I", "TH_RecupVideo 5 N", "TH_Distrib 5 L",
            "QOR_Plaques 2 -", "TH_Plaques 2 N", "TH_Plaque_Unitaire 2 N", "TH_analyse 5 N",
        },
        Singletons);
    EXPECT_EQ(gCreations, attendu);
    for (int i = 0; i < 3; ++i) ASSERT_NE(ProcessusFils[i], nullptr) << i;
    // Waiting for three lines, not just for some text, because each engine is a process of its own
    // and adds its line independently.
    ASSERT_TRUE(Attend([&] { return Lignes(Appels("QOR_Plaques")).size() == 3; }));
    std::vector<std::string> appels = Lignes(Appels("QOR_Plaques"));
    // The order in which the processes get to write is not fixed, so the lines are sorted before
    // they are compared.
    std::sort(appels.begin(), appels.end());
    // Each engine gets its port and a second number that grows by 25000 per reader: reader 2 has
    // 7002 and 50000.
    EXPECT_EQ(appels, (std::vector<std::string>{"7000|0", "7001|25000", "7002|50000"}));
    EXPECT_EQ(Appels("qn7_car"), "");
    EXPECT_EQ(ThreadQorCar, nullptr);
    // The index is that of the reader whose engine was started last. With a shared engine it stays
    // at 0.
    EXPECT_EQ(IndiceMoteurPartage, 2);
    const int32_t slots[] = {0, 2, 5};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(TablePlaques[i]->Port, 7000 + i);
        EXPECT_EQ(TablePlaquesUnitaires[i]->IndiceCamera, slots[i]);
    }
}

TEST_F(Chargement, PlateReadersNeedABaseNumberAndStopAtEight) {
    // Nine cameras ask for plate reading, one more than there are readers.
    for (int n = 1; n <= 9; ++n) Ailleurs(Camera(n, 1).PlanningsCamera(GrillePlaques));
    Charge();
    EXPECT_EQ(NbLecteursPlaques.load(), 0) << "no base number, no plate reading";
    LibereConfiguration();

    // Engines missing from the installation: the readers run all the same.
    Reglages().BasePortPlaques(7000);
    // The first load has filled the list as well; without this the counts below would cover both
    // loads.
    gCreations.clear();
    Charge();
    ASSERT_EQ(NbLecteursPlaques.load(), NbMaxLecteursPlaques);
    for (int i = 0; i < NbMaxLecteursPlaques; ++i) {
        EXPECT_EQ(ProcessusFils[i], nullptr);
        EXPECT_EQ(TablePlaquesUnitaires[i]->IndiceCamera, i);
    }
    // The hook reports a program even when its start fails, so the line for reader 7 is there
    // although its process pointer is null.
    EXPECT_EQ(std::count(gCreations.begin(), gCreations.end(), "QOR_Plaques 7 -"), 1);
    EXPECT_EQ(std::count(gCreations.begin(), gCreations.end(), "TH_Plaques 8 N"), 0);
}

// ---------------------------------------------------------------------------
// The PTZ relay program of PTZ family 28.

class Pivoral : public Chargement {
protected:
    // A text that appears nowhere else in the set-up, so finding it in the journal or on a command
    // line can only mean that the password got there.
    static constexpr const char* MotDePasse = "Zx9-secret";
    FicheCamera& CameraPtz(int32_t numero) {
        FicheCamera& f = Camera(numero, 1);
        // Index 1 is the second line of the model list, uniview.txt, whose PTZ entry gives family
        // 28. The relay also needs PTZ to be switched on, hence the next line.
        f.IndexModele(1);
        f.PtzActif(1);
        f.NomHote("127.0.0.1");
        f.Utilisateur("admin");
        f.MotDePasse(MotDePasse);
        return f;
    }
};

TEST_F(Pivoral, GetsItsPasswordThroughAPrivateFileNeverOnItsCommandLine) {
    Programme("Pivoral");
    CameraPtz(5);
    Charge();

    EXPECT_EQ(Flux(0).TypePtz, 28);
    // The relay is started between the stream's reader and its distributor. Only the first four
    // lines are compared; the recorder-wide threads follow them.
    const std::vector<std::string> debut = {"TH_RecupVideo 0 T", "Pivoral 0 -", "TH_Distrib 0 L", "TH_Write 0 I"};
    ASSERT_GE(gCreations.size(), debut.size());
    EXPECT_EQ(std::vector<std::string>(gCreations.begin(), gCreations.begin() + 4), debut);
    ASSERT_NE(ProcessusPivoral[0], nullptr);
    ASSERT_TRUE(Attend([&] { return !Appels("Pivoral").empty(); }));
    // The number is the relay's port, 12000 plus the camera number, and it is part of the file
    // name, so each camera has a file of its own.
    const std::string fichier = inst.Donnees() + "/pivoral_12005.mdp";
    // The stub reports its arguments, then the mode and content of the file named after the "@".
    // Mode 600 means that the owner alone can read it.
    EXPECT_EQ(Appels("Pivoral"), "12005|127.0.0.1|admin|@" + fichier + "|mode=600|contenu=" + MotDePasse + "\n");
    // On Linux this file holds the arguments the process was started with, separated by null
    // bytes, which a std::string search passes over without stopping.
    const std::string ligneCommande =
        plat::ReadWholeFile("/proc/" + std::to_string(ProcessusPivoral[0]->Pid()) + "/cmdline").value_or("");
    // Finding the port first shows that the command line was really read. If the process had
    // ended, the text would be empty and the next check would pass without proving anything.
    EXPECT_NE(ligneCommande.find("12005"), std::string::npos);
    EXPECT_EQ(ligneCommande.find(MotDePasse), std::string::npos);
    EXPECT_EQ(Journal().find(MotDePasse), std::string::npos);
}

TEST_F(Pivoral, AFailedStartIsJournalledWithoutThePassword) {
    // The relay program is not put in place in this test, so starting it has to fail.
    CameraPtz(5);
    FicheCamera& sansPtz = Camera(6, 1); // the same model, PTZ off: no relay
    sansPtz.IndexModele(1);
    sansPtz.NomHote("127.0.0.1");
    Charge();

    EXPECT_EQ(ProcessusPivoral[0], nullptr);
    EXPECT_EQ(ProcessusPivoral[1], nullptr);
    EXPECT_EQ(std::count(gCreations.begin(), gCreations.end(), "Pivoral 0 -"), 1);
    EXPECT_EQ(std::count(gCreations.begin(), gCreations.end(), "Pivoral 1 -"), 0);
    EXPECT_EQ(NbCameras.load(), 2) << "loading goes on";
    const std::string journal = Journal();
    EXPECT_NE(journal.find("Erreur Connexion"), std::string::npos) << journal;
    // The journal shows the command as it was tried. The "@" begins the file argument, which
    // stands where the password would be.
    EXPECT_NE(journal.find("Pivoral\" 12005 127.0.0.1 admin @"), std::string::npos) << journal;
    EXPECT_EQ(journal.find(MotDePasse), std::string::npos) << journal;
}

TEST_F(Pivoral, ConnectsToTheRelayOnItsPort) {
    Programme("Pivoral");
    plat::TcpListener relais;
    // The listener has to be open before Charge, because the stream connects while it is being
    // loaded. The port is 12000 + 4321.
    ASSERT_TRUE(relais.Listen(BasePortPivoral + 4321, "127.0.0.1")) << "port 16321 is taken on this host";
    CameraPtz(4321);
    Charge();

    ASSERT_NE(ProcessusPivoral[0], nullptr);
    EXPECT_TRUE(TableCameras[0]->SocketPivoral.Connected());
    // Taking the connection on the listening side shows that it arrived at this port, and not just
    // that the stream believes it is connected.
    auto cote = relais.Accept(5000);
    EXPECT_NE(cote, nullptr);
    EXPECT_EQ(Journal().find("Erreur Connexion"), std::string::npos);
}

// ---------------------------------------------------------------------------
// Lifetimes of the workers.

TEST_F(Chargement, AnalyserOwnsTheBufferItGaveItsStream) {
    Ailleurs(Camera(1, 1).PlanningsCamera(GrilleComptage));
    Charge();
    ASSERT_EQ(NbAnalyses.load(), 1);
    TH_RecupVideo& flux = *TableCameras[0];
    ASSERT_NE(flux.BufferAnalyse, nullptr);
    // Given a value first, so that the 0 expected below can come only from the analyser's
    // destruction.
    flux.LgAnalyse = 100;
    delete TableAnalyses[0];
    // The table entry is cleared by hand because TearDown releases the configuration afterwards
    // and must not find a pointer to a deleted object.
    TableAnalyses[0] = nullptr;
    EXPECT_EQ(flux.BufferAnalyse, nullptr) << "the stream never keeps a freed buffer";
    EXPECT_EQ(flux.LgAnalyse, 0);
}

TEST_F(Chargement, DistributorTakesTheSideFilesOfTheCurrentMinuteAlong) {
    Camera(1, 1);
    Charge();
    const std::string base = inst.Programme() + "minute.";
    // The last two are the files to tell apart: the video itself and its "mvt" companion must
    // remain, while "axc", "cai" and "omc" go with the distributor.
    for (const char* ext : {"mjp", "axc", "cai", "omc", "mvt"})
        ASSERT_TRUE(plat::ReplaceFileAtomically(base + ext, "x"));
    // The stream's current video path is what ties the side files to this minute: they share its
    // name up to the extension.
    plat::CopyText(TableCameras[0]->CheminVideo, base + "mjp");
    delete TableDistrib[0];
    TableDistrib[0] = nullptr;
    for (const char* ext : {"axc", "cai", "omc"}) EXPECT_FALSE(plat::FileExists(base + ext)) << ext;
    for (const char* ext : {"mjp", "mvt"}) EXPECT_TRUE(plat::FileExists(base + ext)) << ext;
}

TEST(ServeurClients, AListenerThatEndsAsksForItsSuccessor) {
    testsupport::InstallationTest inst;
    RelanceServeurClients = 0;
    auto* ecoute = new Th_Cnx_Client(true);
    // The thread frees its own object when it ends, so the pointer must not be used once the
    // thread has been started.
    ecoute->SetFreeOnTerminate(true);
    ecoute->Start();
    // Here the wait is meant to run out: in 200 ms the listener must not have asked for a
    // successor.
    EXPECT_FALSE(Attend([] { return RelanceServeurClients.load() != 0; }, 200)) << "it runs until asked to stop";
    ArretDemande = 1;
    // The flag alone would not reach a thread that is asleep, so the sleepers are woken to look at
    // it.
    plat::WakeAllThreads(); // as every stop of the recorder does
    EXPECT_TRUE(Attend([] { return RelanceServeurClients.load() != 0; }));
    // Both flags are global. The loading tests require the stop flag to be 0 when they finish.
    ArretDemande = 0;
    RelanceServeurClients = 0;
}
