// Start-up repair of the minutes a crash left open, on minute files made the
// way the writer makes them from real camera data.
#include "MinutesTest.h"
#include "U_ArborescenceEnregistrement.h"
#include "U_DepotsMinutes.h"
#include "U_Dossiers.h"
#include "U_FilmsBrouilles.h"
#include "U_ReparationMinutes.h"
#include "U_Verrous.h"
#include "FakeClock.h"
#include "FluxCamera.h"
#include "TestPaths.h"
#include "platform/Files.h"
#include "platform/Lock.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using testsupport::TempDir;

namespace {

// A 10 fps H.264 stream with a key picture every second, cut into access
// units as the reader hands them over (one picture each), and motion-JPEG
// pictures; made once by ffmpeg.
struct Echantillons : testsupport::EchantillonsFfmpeg {
    Echantillons() : EchantillonsFfmpeg(40, 12, "-g 10 -bf 0") {}
};

const Echantillons& Donnees() {
    static Echantillons e;
    return e;
}

std::string Lit(const std::string& chemin) { return plat::ReadWholeFile(chemin).value_or(""); }

std::string Entete(uint32_t images, uint32_t duree) { return testsupport::EnteteMinuteOctets(images, duree); }

EnteteMinute EnteteDe(const std::string& chemin) {
    EnteteMinute e;
    EXPECT_TRUE(LitEnteteMinute(chemin.c_str(), e)) << chemin;
    return e;
}

class Reparation : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(Donnees().erreur, "");
        plat::SetInstallationScope(dir.Path());
        ASSERT_EQ(CreeVerrouJournal(), 0);
        FixeDossierProgramme(dir.Path().c_str());
        ASSERT_TRUE(plat::MakeTree(DossierDonnees));
        // Ten past midnight: the hour before is the previous day's 23h.
        horloge = std::make_unique<testsupport::FakeClock>(plat::LocalTime{2026, 12, 15, 0, 10, 30, 0, 2});
    }
    void TearDown() override {
        horloge.reset();
        FermeVerrous();
        testsupport::RetireObjetsPartages(dir.Path());
    }
    std::string Camera() const { return dir / "cam"; }
    // Path of a minute of the camera's tree.
    std::string Minute(int jour, int h, int m, const char* extension = "264") const {
        const DateMinuteEnreg d = {2026, 12, static_cast<uint16_t>(jour), static_cast<uint16_t>(h),
                                   static_cast<uint16_t>(m)};
        char chemin[TailleCheminMinute];
        CheminMinute(chemin, sizeof chemin, Camera().c_str(), d, extension);
        char dossier[TailleCheminMinute];
        DossierHeure(dossier, sizeof dossier, Camera().c_str(), d);
        EXPECT_TRUE(plat::MakeTree(dossier));
        return chemin;
    }
    static std::string Index(const std::string& minute) { return minute.substr(0, minute.size() - 3) + "ndx"; }
    // Records of the journal holding texte.
    int RecordsJournal(const std::string& texte) const {
        const std::string journal = Lit(std::string(DossierDonnees) + "/historique.txt");
        int n = 0;
        for (size_t p = journal.find(texte); p != std::string::npos; p = journal.find(texte, p + 1)) ++n;
        return n;
    }
    ResultatReparation RepareCamera(int32_t codec = 2, int32_t cadence = 10, bool brouille = false) {
        return RepareMinutesRecentes(Camera().c_str(), "Quai 3", codec, 1, cadence, brouille);
    }

    TempDir dir;
    std::unique_ptr<testsupport::FakeClock> horloge;
};

// One index line "ms:bytes" every second unit written, as the writer's
// clock (100 ms a unit, from 73000) and byte count go; *dureeMs: its last
// line's clock less its first's.
std::string IndexDe(const std::vector<std::string>& unites, int64_t* dureeMs) {
    int64_t premiere = -1;
    std::string index;
    int64_t octets = 0;
    for (size_t i = 0; i < unites.size(); ++i) {
        octets += static_cast<int64_t>(unites[i].size());
        if (i % 2 == 1 || i + 1 == unites.size()) {
            const int64_t ms = 73000 + static_cast<int64_t>(i) * 100;
            index += std::to_string(ms) + ":" + std::to_string(octets) + "\r\n";
            if (premiere < 0) premiere = ms;
            *dureeMs = ms - premiere;
        }
    }
    return index;
}

} // namespace

TEST_F(Reparation, GivesACrashedMinuteTheHeaderOfItsContentAndKeepsItsBytes) {
    const auto& e = Donnees();
    const std::vector<std::string> h264(e.h264.begin(), e.h264.begin() + 25);
    std::string coupee = e.h264[25].substr(0, e.h264[25].size() / 2);
    struct Cas {
        const char* nom;
        int32_t codec;
        std::vector<std::string> entieres; // whole pictures, one a unit
        std::string queue;                 // what the crash left after them
        bool index;
        std::string indexAuDela; // index lines a crash left past the content
        bool brouille;
        uint32_t dureeAttendue; // 0: from the index
    };
    const std::vector<Cas> cas = {
        {"whole pictures, index", 2, h264, "", true, "", false, 0},
        // A power cut: the last picture's second half never reached the
        // disk, which filled its pages with zeros; the index went further.
        {"cut last picture, index past the end", 2, h264, coupee + std::string(700, '\0'), true,
         "76000:999999\r\n76100:1000", false, 0},
        {"no index: the stream's rate", 2, h264, "", false, "", false, 2500},
        {"protected recording", 2, h264, "", true, "", true, 0},
        {"JPEG cut in its last picture", 1,
         std::vector<std::string>(e.jpeg.begin(), e.jpeg.begin() + 10), e.jpeg[10].substr(0, 300), true, "7", false,
         0},
    };
    for (const Cas& c : cas) {
        SCOPED_TRACE(c.nom);
        const std::string chemin = Minute(15, 0, 7, c.codec == 2 ? "264" : "mjp");
        std::string contenu;
        for (const auto& u : c.entieres) contenu += u;
        contenu += c.queue;
        std::string stocke = contenu;
        if (c.brouille)
            BrouilleFlux(reinterpret_cast<uint8_t*>(stocke.data()), static_cast<int32_t>(stocke.size()));
        ASSERT_TRUE(plat::ReplaceFileAtomically(chemin, Entete(0, 0) + stocke));
        int64_t dureeIndex = 0;
        const std::string index = IndexDe(c.entieres, &dureeIndex);
        if (c.index) {
            ASSERT_TRUE(plat::ReplaceFileAtomically(Index(chemin), index + c.indexAuDela));
        }

        const ResultatReparation r = RepareCamera(c.codec, 10, c.brouille);
        EXPECT_EQ(r.Reparees, 1);
        EXPECT_EQ(r.Etrangeres, 0);
        const EnteteMinute h = EnteteDe(chemin);
        EXPECT_EQ(h.NbImages, c.entieres.size());
        EXPECT_EQ(h.DureeMs, c.dureeAttendue ? c.dureeAttendue : static_cast<uint32_t>(dureeIndex));
        EXPECT_EQ(Lit(chemin).substr(TailleEnteteMinute), stocke) << "the stream bytes are kept as they were";
        if (c.index) {
            EXPECT_EQ(Lit(Index(chemin)), index) << "the index points inside the content, whole lines";
        } else {
            EXPECT_FALSE(plat::FileExists(Index(chemin)));
        }
        EXPECT_EQ(RecordsJournal(chemin), 1);

        // Repaired once: a second start leaves it as it is.
        EXPECT_EQ(RepareCamera(c.codec, 10, c.brouille).Reparees, 0);
        plat::DeleteNoFollow(chemin);
        plat::DeleteNoFollow(Index(chemin));
        plat::DeleteNoFollow(std::string(DossierDonnees) + "/historique.txt");
    }
}

TEST_F(Reparation, LeavesMinutesThatAreNotOursByteIdenticalAndJournalsThemOnce) {
    const auto& e = Donnees();
    std::string flux;
    for (int i = 0; i < 12; ++i) flux += e.h264[static_cast<size_t>(i)];
    struct Cas {
        const char* nom;
        std::string minute, index;
    };
    const std::vector<Cas> cas = {
        {"shorter than a header", "\x01\x02\x03", ""},
        {"more pictures than bytes", Entete(5000, 60000) + "0123456789", ""},
        {"a duration without pictures", Entete(0, 4000) + flux, ""},
        {"an index that is not ours", Entete(0, 0) + flux, "73000:100\r\nbonjour\r\n73200:300\r\n"},
        {"an index going backwards", Entete(0, 0) + flux, "73000:900\r\n73100:300\r\n"},
    };
    for (size_t i = 0; i < cas.size(); ++i) {
        SCOPED_TRACE(cas[i].nom);
        const std::string chemin = Minute(15, 0, static_cast<int>(i));
        ASSERT_TRUE(plat::ReplaceFileAtomically(chemin, cas[i].minute));
        if (!cas[i].index.empty()) {
            ASSERT_TRUE(plat::ReplaceFileAtomically(Index(chemin), cas[i].index));
        }
    }
    const ResultatReparation r = RepareCamera();
    EXPECT_EQ(r.Etrangeres, static_cast<int32_t>(cas.size()));
    EXPECT_EQ(r.Reparees, 0);
    for (size_t i = 0; i < cas.size(); ++i) {
        SCOPED_TRACE(cas[i].nom);
        const std::string chemin = Minute(15, 0, static_cast<int>(i));
        EXPECT_EQ(Lit(chemin), cas[i].minute);
        if (!cas[i].index.empty()) {
            EXPECT_EQ(Lit(Index(chemin)), cas[i].index);
        }
        EXPECT_EQ(RecordsJournal(chemin), 1);
    }
}

TEST_F(Reparation, ReadsOnlyTheRecentHoursAndLeavesHealthyMinutesAlone) {
    const auto& e = Donnees();
    std::string flux;
    for (int i = 0; i < 10; ++i) flux += e.h264[static_cast<size_t>(i)];
    const std::string crash = Entete(0, 0) + flux;
    // A healthy minute whose index even points past its content (no
    // business of the repair), the crashed minutes of this hour and of the
    // hour before (the day before), one of two hours ago, and a crashed
    // minute of the camera's other stream.
    const std::string saine = Minute(15, 0, 3), avantMinuit = Minute(14, 23, 59), courante = Minute(15, 0, 10),
                      ancienne = Minute(14, 22, 40), autreFlux = Minute(15, 0, 9, "364");
    ASSERT_TRUE(plat::ReplaceFileAtomically(saine, Entete(10, 1000) + flux));
    ASSERT_TRUE(plat::ReplaceFileAtomically(Index(saine), "5:1\r\n9:99999999\r\n"));
    for (const auto& c : {avantMinuit, courante, ancienne, autreFlux}) ASSERT_TRUE(plat::ReplaceFileAtomically(c, crash));

    const ResultatReparation r = RepareCamera();
    EXPECT_EQ(r.Reparees, 2);
    EXPECT_EQ(r.Etrangeres, 0);
    EXPECT_EQ(EnteteDe(courante).NbImages, 10u);
    EXPECT_EQ(EnteteDe(avantMinuit).NbImages, 10u);
    EXPECT_EQ(Lit(ancienne), crash) << "older hours are not read";
    EXPECT_EQ(Lit(autreFlux), crash) << "the other stream's minutes are its own repair's";
    EXPECT_EQ(Lit(saine), Entete(10, 1000) + flux);
    EXPECT_EQ(Lit(Index(saine)), "5:1\r\n9:99999999\r\n");
    EXPECT_EQ(RecordsJournal(saine), 0);
}

// An upload beside its minute, in each state a crash (or a failed write)
// may leave a conversion in, becomes the minute's pictures once: behind
// what the minute held, never twice, never instead of it. The start turns
// the uploads left in the day's and the day before's tree into their
// minutes and journals each.
TEST_F(Reparation, UploadsLeftBesideTheirMinutesAreAddedOnceWhereverACrashCutTheirConversion) {
    const auto photos = [](int premiere, int n) {
        std::string o;
        for (int i = premiere; i < premiere + n; ++i) o += "\xFF\xD8photo " + std::to_string(i) + "\xFF\xD9";
        return o;
    };
    const std::string a = photos(1, 3), b = photos(4, 2), c = photos(6, 1);
    const std::string ferme = Entete(3, 3000) + a; // a minute of uploads a close made
    struct Cas {
        const char* nom;
        int jour, h, m;
        std::string minute;                  // "" for none
        std::vector<std::pair<std::string, std::string>> a_cote; // extension after the minute's name, content
        std::string attendu;                 // the minute afterwards
    } const cas[] = {
        {"an upload alone", 15, 0, 1, "", {{"mjq", a}}, ferme},
        {"an upload behind a minute of uploads", 15, 0, 2, ferme, {{"mjq", b}}, Entete(5, 5000) + a + b},
        {"behind the empty file of a writer killed as it opened the minute", 15, 0, 3, Entete(0, 0), {{"mjq", a}},
         ferme},
        // Killed while a conversion wrote the new minute: the upload had
        // been taken aside under the minute's size, the minute unchanged.
        {"taken aside, the new minute not yet in place", 15, 0, 4, ferme,
         {{"mjq." + std::to_string(ferme.size()), b}, {"mjp.tmp", "part of a new minute"}},
         Entete(5, 5000) + a + b},
        // Killed after the new minute was put in place, before the upload
        // taken aside was removed: it is in the minute already.
        {"taken aside and already in the minute", 15, 0, 5, Entete(5, 5000) + a + b,
         {{"mjq." + std::to_string(ferme.size()), b}}, Entete(5, 5000) + a + b},
        // And the drop box appended a new upload after the crash.
        {"taken aside, and a newer upload", 15, 0, 6, ferme, {{"mjq." + std::to_string(ferme.size()), b}, {"mjq", c}},
         Entete(6, 6000) + a + b + c},
        {"an upload the day before", 14, 23, 59, "", {{"mjq", a}}, ferme},
        // A stream minute a crash left open: repaired first (its three
        // pictures at 25 a second), then the upload's two seconds.
        {"behind a minute left open", 15, 0, 7, Entete(0, 0) + a, {{"mjq", b}}, Entete(5, 2120) + a + b},
        // Pictures without a JPEG marker: bytes as they came.
        {"bytes that hold no picture", 15, 0, 8, "", {{"mjq", "no picture here"}}, Entete(0, 0) + "no picture here"},
    };
    for (const Cas& k : cas) {
        const std::string minute = Minute(k.jour, k.h, k.m, "mjp");
        if (!k.minute.empty()) ASSERT_TRUE(plat::ReplaceFileAtomically(minute, k.minute));
        for (const auto& [extension, contenu] : k.a_cote)
            ASSERT_TRUE(plat::ReplaceFileAtomically(minute.substr(0, minute.size() - 3) + extension, contenu));
    }
    // A minute of another kind, and a file at a minute's path that is not
    // ours: their uploads stay as they are.
    const std::string etranger = Minute(15, 0, 9, "mjp");
    ASSERT_TRUE(plat::ReplaceFileAtomically(etranger, "abc"));
    ASSERT_TRUE(plat::ReplaceFileAtomically(Minute(15, 0, 9, "mjq"), a));

    // What a start makes of them: each minute found, the uploads that went
    // into one counted.
    const auto laisses = [&](const char* extension) {
        int faits = 0;
        for (const std::string& m : MinutesDesDepotsLaisses(Camera().c_str(), extension)) {
            bool converti = false;
            if (ConvertitDepotLaisse(m, "Quai 3", nullptr, &converti) && converti) ++faits;
        }
        return faits;
    };
    EXPECT_EQ(laisses("264"), 0);
    EXPECT_TRUE(plat::FileExists(Minute(15, 0, 1, "mjq")));
    // Every case but the upload already in its minute, of which only the
    // copy aside went: that start put nothing into a minute.
    EXPECT_EQ(laisses("mjp"), 8);
    for (const Cas& k : cas) {
        SCOPED_TRACE(k.nom);
        const std::string minute = Minute(k.jour, k.h, k.m, "mjp");
        EXPECT_TRUE(Lit(minute) == k.attendu) << Lit(minute).size() << " bytes";
        const std::string prefixe = minute.substr(minute.find_last_of('/') + 1, minute.size() - 3 -
                                                                                   minute.find_last_of('/') - 1);
        for (const std::string& nom : plat::FolderEntries(minute.substr(0, minute.find_last_of('/'))))
            if (nom.rfind(prefixe, 0) == 0) EXPECT_TRUE(nom == prefixe + "mjp" || nom == prefixe + "mjp.tmp") << nom;
    }
    EXPECT_EQ(Lit(etranger), "abc");
    EXPECT_EQ(Lit(Minute(15, 0, 9, "mjq")), a);
    EXPECT_EQ(RecordsJournal("mis dans sa minute au d"), 8);
    EXPECT_EQ(RecordsJournal("Minute r"), 1) << "the minute left open is journalled as repaired";

    // A second start finds nothing left to do.
    EXPECT_EQ(laisses("mjp"), 0);
    EXPECT_TRUE(Lit(Minute(15, 0, 6, "mjp")) == Entete(6, 6000) + a + b + c);
}
