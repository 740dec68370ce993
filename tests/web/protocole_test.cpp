// The streaming server's wire: which command a request carries, its fields,
// the exact reply headers, the repeat rule, and how a camera's blocks are
// cut into whole JPEG pictures and H.264 parts.
#include "U_ProtocoleFlux.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The keyword is looked for anywhere in the text, with or without "GET /" before it, and its case
// counts: "cnx_web_mjpeg;" is no command. Rank decides between two keywords, not place: in
// "CNX_WEB_STOP;CNX_WEB_H264;1;0;u;" the stop comes first, yet H264 is found and the fields are
// "1;0;u;".
TEST(CommandeFlux, FirstKeywordOfTheDispatchOrderWins) {
    struct Cas {
        const char* Requete;
        CommandeFlux Attendue;
        // What follows the keyword and its ";". An empty string means a command without fields;
        // nullptr means that no command was found.
        const char* Reste;
    };
    const Cas cas[] = {
        {"GET /CNX_WEB_MJPEG;1;0;bob; HTTP/1.1\r\n", CommandeFlux::MjpegNumero, "1;0;bob; HTTP/1.1\r\n"},
        {"GET /CNX_WAB_MJPEG;Hall%20A;0;x;", CommandeFlux::MjpegNom, "Hall%20A;0;x;"},
        {"CNX_WEB_H264;2;0;u;", CommandeFlux::H264Numero, "2;0;u;"},
        {"CNX_WAB_H264;n;0;u;", CommandeFlux::H264Nom, "n;0;u;"},
        {"CNX_WEB_SNAP;3;5;u;", CommandeFlux::Instantane, "3;5;u;"},
        {"CNX_WEB_STOP;", CommandeFlux::Stop, ""},
        {"CMD_TOR;1;", CommandeFlux::Sortie, "1;"},
        // A stream request wins over a stop in the same text.
        {"CNX_WEB_STOP;CNX_WEB_H264;1;0;u;", CommandeFlux::H264Numero, "1;0;u;"},
        {"GET / HTTP/1.1\r\n\r\n", CommandeFlux::Aucune, nullptr},
        {"cnx_web_mjpeg;1;0;u;", CommandeFlux::Aucune, nullptr},
    };
    for (const Cas& c : cas) {
        const char* champs = nullptr;
        EXPECT_EQ(TrouveCommande(c.Requete, &champs), c.Attendue) << c.Requete;
        if (c.Reste)
            EXPECT_STREQ(champs, c.Reste) << c.Requete;
        else
            EXPECT_EQ(champs, nullptr) << c.Requete;
    }
}

// A field longer than its width loses its tail, but reading still resumes past the separator:
// after "12345" is cut to "123" the next field is "0", not "45". "rest" has no ";" behind it, so
// it is refused, and asking again gives the same refusal.
TEST(ChampsFlux, FieldsAreCutToTheirWidthAndNeedTheirSeparator) {
    ChampsFlux champs("12345;0;_____ALL_USERS_____;rest");
    std::string a, b, c, d;
    ASSERT_TRUE(champs.Lit(a, 3));
    ASSERT_TRUE(champs.Lit(b, 30));
    ASSERT_TRUE(champs.Lit(c, 50));
    EXPECT_FALSE(champs.Lit(d, 30));
    EXPECT_EQ(a, "123");
    EXPECT_EQ(b, "0");
    EXPECT_EQ(c, "_____ALL_USERS_____");
    EXPECT_FALSE(champs.Lit(d, 30)) << "a missing separator ends the fields for good";
}

// A number is its leading digits: "42abc" gives 42, and a text without any gives 0. A value too
// large for 32 signed bits stops at 0x7FFFFFFF instead of wrapping to a negative one.
TEST(ChampsFlux, NumbersAndNames) {
    EXPECT_EQ(NombreFlux("42abc"), 42);
    EXPECT_EQ(NombreFlux("x1"), 0);
    EXPECT_EQ(NombreFlux(""), 0);
    EXPECT_EQ(NombreFlux("99999999999999"), 0x7FFFFFFF);
    // Only the blank is decoded: both "%20" become spaces while "%41" stays as written, so this is
    // not a general URL decoder.
    EXPECT_EQ(DecodeNomCamera("Hall%20A%20b%41"), "Hall A b%41");
}

// Clients parse these bytes, so each header is compared whole, down to its blank line.
TEST(RepliesFlux, ExactHeaders) {
    const std::string& entete = EnteteFluxWeb();
    // 81 characters of text plus a closing NUL that belongs to the reply and is sent with it. The
    // text is therefore compared over its first 81 bytes only.
    ASSERT_EQ(entete.size(), 82u);
    EXPECT_EQ(entete.back(), '\0');
    EXPECT_EQ(entete.substr(0, 81),
              "HTTP/1.0 200 OK\r\nContent-Type: multipart/x-mixed-replace; boundary=lxboundary\r\n\r\n");
    // The JPEG part announces two bytes more than the picture holds, 10002 for 10000; the H.264
    // part below announces its exact size, 417. A reader of JPEG parts has to take 2 off to find
    // the end of the picture.
    EXPECT_EQ(EntetePartieJpeg(10000),
              "\r\n--lxboundary\r\nContent-Type: image/jpeg\r\nContent-Length: 10002\r\n\r\n");
    EXPECT_EQ(EntetePartieH264(417), "\r\n--lxboundary\r\nContent-Type: video/h264\r\nContent-Length: 417\r\n\r\n");
    EXPECT_STREQ(ReponseStop, "HTTP/1.0 204 No Change\r\n\r\n");
}

// A repeat needs the same address, the same text and less than six seconds: 105 - 100 = 5 is one,
// 111 - 105 = 6 is not. For the last row 50 - 112 = -62 is also below six, so a negative gap has
// to be ruled out by itself.
TEST(RegleRepetition, SameAddressAndTextWithinSixSeconds) {
    struct Pas {
        const char* Adresse;
        const char* Texte;
        int64_t Seconde;
        bool Repetee;
    };
    const Pas pas[] = {
        {"127.0.0.2", "A", 100, false},
        {"127.0.0.2", "A", 105, true},  // the same browser retrying
        {"127.0.0.3", "A", 105, false}, // a second viewer of the camera
        {"127.0.0.3", "A", 111, false}, // six seconds on
        {"127.0.0.3", "B", 112, false},
        {"127.0.0.3", "B", 50, false}, // the clock went back: never a repeat
    };
    // One object serves all the rows, so their order matters: each is judged against what the rows
    // before it left.
    RegleRepetition regle;
    for (const Pas& p : pas)
        EXPECT_EQ(regle.Repetee(p.Adresse, p.Texte, p.Seconde), p.Repetee) << p.Adresse << " " << p.Seconde;
}

// Building from the two iterators turns each int into a byte; values must stay within 0 to 255 or
// they wrap.
std::vector<uint8_t> Octets(std::initializer_list<int> l) { return std::vector<uint8_t>(l.begin(), l.end()); }

// The marks FF D8 and FF D9 arrive in different blocks. Joined, the nine bytes are 11 FF D8 01 02
// 03 FF D9 22: the picture starts at offset 1 and runs through offset 7, hence a length of 7 with
// both marks counted.
TEST(TamponFlux, WholeJpegPicturesOnly) {
    TamponFlux t(64);
    const auto debut = Octets({0x11, 0xFF, 0xD8, 1, 2});
    const auto fin = Octets({3, 0xFF, 0xD9, 0x22});
    size_t d = 0, n = 0;
    t.Ajoute(debut.data(), 5, 1, 1000);
    EXPECT_FALSE(t.ImageJpeg(d, n));
    t.Ajoute(fin.data(), 4, 2, 1000);
    ASSERT_TRUE(t.ImageJpeg(d, n));
    EXPECT_EQ(d, 1u);
    EXPECT_EQ(n, 7u);
}

// Counter 3 after 1 shows a gap, so the four bytes held are thrown away before the new block goes
// in. The three left have an end mark but no start, hence no picture.
TEST(TamponFlux, MissedBlockDropsThePartialPicture) {
    TamponFlux t(64);
    const auto debut = Octets({0xFF, 0xD8, 1, 2});
    const auto fin = Octets({3, 0xFF, 0xD9});
    t.Ajoute(debut.data(), 4, 1, 1000);
    t.Ajoute(fin.data(), 3, 3, 1000); // block 2 was missed
    size_t d = 0, n = 0;
    EXPECT_FALSE(t.ImageJpeg(d, n));
    EXPECT_EQ(t.Taille(), 3u);
}

// Blocks of 6 in a buffer of 16: two make 12, a third would make 18, so the buffer is emptied and
// keeps only the newest 6. With the camera's limit of 10, 6 + 6 is too much in the same way. The
// last block, 16 bytes for a capacity of 16, is refused and the 6 held stay.
TEST(TamponFlux, FullBufferWithoutPictureStartsOver) {
    TamponFlux t(16);
    const std::vector<uint8_t> bruit(6, 0x55);
    int32_t compteur = 0;
    // The counters follow each other throughout, so that size alone, not a missed block, explains
    // each restart.
    for (int i = 0; i < 2; ++i) t.Ajoute(bruit.data(), 6, ++compteur, 1000);
    EXPECT_EQ(t.Taille(), 12u);
    t.Ajoute(bruit.data(), 6, ++compteur, 1000);
    EXPECT_EQ(t.Taille(), 6u);
    // The camera's own buffer size bounds it too.
    t.Ajoute(bruit.data(), 6, ++compteur, 10);
    EXPECT_EQ(t.Taille(), 6u);
    const std::vector<uint8_t> enorme(16, 0x55);
    t.Ajoute(enorme.data(), 16, ++compteur, 1000);
    EXPECT_EQ(t.Taille(), 6u) << "a block larger than the buffer is dropped";
}

// Whole JPEG pictures cut once for every viewer: the exact part each one
// becomes, the block its start came in, what a missed block drops, and how
// many are kept.
struct ImagesFluxTest : ::testing::Test {
    // The caller picks the counter, which lets a test skip one. The limit of 1 << 20 is above the
    // 1 << 16 of `images`, so the camera's own bound plays no part here.
    void Bloc(const std::string& o, int32_t compteur) {
        images.Ajoute(reinterpret_cast<const uint8_t*>(o.data()), static_cast<int32_t>(o.size()), compteur, 1 << 20);
    }
    static std::string Partie(const std::string& jpeg) {
        return EntetePartieJpeg(static_cast<int32_t>(jpeg.size())) + jpeg;
    }
    ImagesFlux images{1 << 16};
};

// A picture is filed under the block that brought its first bytes, not the one that completed it.
// The first starts in block 1 and ends in 2; the third starts in 2 and ends in 3, so asking from
// block 3 finds nothing even though it has just become whole.
TEST_F(ImagesFluxTest, EachPictureOnceWithTheBlockOfItsStart) {
    const std::string p1 = "\xFF\xD8" + std::string(30, 'a') + "\xFF\xD9";
    const std::string p2 = "\xFF\xD8" + std::string(5, 'b') + "\xFF\xD9";
    const std::string p3 = "\xFF\xD8" + std::string(20, 'c') + "\xFF\xD9";
    // Zero stands for no block received; the first one is number 1.
    EXPECT_EQ(images.DernierBloc(), 0u);
    Bloc("xx" + p1.substr(0, 10), 1);
    EXPECT_EQ(images.Premiere(1), nullptr) << "the picture is not whole yet";
    // The end of the first, the whole second and the start of the third.
    Bloc(p1.substr(10) + "yy" + p2 + p3.substr(0, 4), 2);
    Bloc(p3.substr(4) + "zz", 3);
    EXPECT_EQ(images.DernierBloc(), 3u);
    struct Cas {
        uint64_t Depuis;
        const std::string* Image; // nullptr: none
        uint64_t Bloc;
    };
    const Cas cas[] = {{1, &p1, 1}, {2, &p2, 2}, {3, nullptr, 0}};
    for (const Cas& c : cas) {
        const auto partie = images.Premiere(c.Depuis);
        if (!c.Image) {
            EXPECT_EQ(partie, nullptr) << c.Depuis;
            continue;
        }
        ASSERT_NE(partie, nullptr) << c.Depuis;
        EXPECT_EQ(partie->Octets, Partie(*c.Image)) << c.Depuis;
        EXPECT_EQ(partie->Bloc, c.Bloc) << c.Depuis;
    }
    // The third began in block 2 too: after the second.
    Bloc(p1, 4);
    // Block 3 started no picture, so the search goes on to block 4: the argument is a lower bound,
    // not an exact number.
    EXPECT_EQ(images.Premiere(3)->Octets, Partie(p1));
    EXPECT_EQ(images.Premiere(3)->Bloc, 4u);
}

// The second picture is filed under block 2 although its camera counter is 9: blocks are numbered
// as they arrive. The tail of the first has no start mark left to attach to and vanishes.
TEST_F(ImagesFluxTest, AMissedBlockDropsThePictureUnderWay) {
    const std::string p1 = "\xFF\xD8" + std::string(30, 'a') + "\xFF\xD9";
    const std::string p2 = "\xFF\xD8" + std::string(8, 'b') + "\xFF\xD9";
    Bloc(p1.substr(0, 12), 7);
    // Counter 8 never seen: the end of the first would splice two pictures.
    Bloc(p1.substr(12) + p2, 9);
    const auto partie = images.Premiere(1);
    ASSERT_NE(partie, nullptr);
    EXPECT_EQ(partie->Octets, Partie(p2));
    EXPECT_EQ(partie->Bloc, 2u);
}

// Each picture fills one block, so picture i sits in block i + 1. Asking from block 1 gives the
// oldest one still kept, at index 12 - PartiesGardees; that constant must not exceed 12 for the
// index to hold.
TEST_F(ImagesFluxTest, KeepsTheLastPicturesOnly) {
    std::vector<std::string> jpeg;
    for (int i = 0; i < 12; ++i) {
        jpeg.push_back("\xFF\xD8" + std::string(4, static_cast<char>('a' + i)) + "\xFF\xD9");
        Bloc(jpeg.back(), i + 1);
    }
    const auto plusVieille = images.Premiere(1);
    ASSERT_NE(plusVieille, nullptr);
    EXPECT_EQ(plusVieille->Octets, Partie(jpeg[12 - ImagesFlux::PartiesGardees]));
    EXPECT_EQ(images.Premiere(12)->Octets, Partie(jpeg[11]));
}

// An access unit: SPS, PPS and a slice, each with a 4-byte start code, the
// slice of the given size.
std::vector<uint8_t> UniteAcces(bool avecSps, size_t tranche) {
    std::vector<uint8_t> u;
    // Appends 4 + 1 + n bytes: n counts the filler alone. An access unit with an SPS and a slice
    // of 100 is thus 25 + 9 + 105 = 139 bytes, and a lone slice of 50 is 55.
    auto unite = [&](uint8_t entete, size_t n) {
        for (int b : {0, 0, 0, 1}) u.push_back(static_cast<uint8_t>(b));
        u.push_back(entete);
        // The filler stays within 0x80 to 0xBF, so it can never look like a start code and shift
        // the expected cuts.
        for (size_t i = 0; i < n; ++i) u.push_back(static_cast<uint8_t>(0x80 | (i & 0x3F)));
    };
    if (avecSps) {
        unite(0x67, 20);
        unite(0x68, 4);
        unite(0x65, tranche);
    } else {
        unite(0x41, tranche);
    }
    return u;
}

// In the first case units start at 139, 194, 249, 304, 359 and 414; the first past 400 is 414,
// which is 139 + 5 * 55. The large one is 25 + 9 + 605 = 639 bytes, with no start code between 400
// and its end. A part led by a slice is searched from 10 only, so it ends at 55.
TEST(TamponFlux, H264PartsStartAtTheFirstSpsAndEndPastTheirOffset) {
    struct Cas {
        const char* Nom;
        std::vector<uint8_t> Octets;
        size_t Partie; // the first part's length, 0 when it does not end yet
    };
    const auto idr = UniteAcces(true, 100);   // SPS + PPS + IDR within 400 bytes
    const auto p1 = UniteAcces(false, 50);
    const auto grand = UniteAcces(true, 600); // the IDR passes offset 400
    auto concat = [](std::initializer_list<std::vector<uint8_t>> l) {
        std::vector<uint8_t> v;
        for (const auto& x : l) v.insert(v.end(), x.begin(), x.end());
        return v;
    };
    const Cas cas[] = {
        {"idr in 400 bytes goes as one part with what follows up to past 400",
         concat({idr, p1, p1, p1, p1, p1, p1, p1}), idr.size() + 5 * p1.size()},
        {"large idr ends at the next unit", concat({grand, p1, p1}), grand.size()},
        {"a slice part ends at the next start code past 10", concat({p1, p1, p1}), p1.size()},
        {"nothing after the unit: not yet", concat({p1}), 0},
    };
    for (const Cas& c : cas) {
        TamponFlux t(1 << 16);
        t.Ajoute(c.Octets.data(), static_cast<int32_t>(c.Octets.size()), 1, 1 << 20);
        // Offset 4 is the byte after the 4-byte start code, the one that tells the unit's type.
        if (c.Octets[4] == 0x67) {
            ASSERT_TRUE(t.CaleH264()) << c.Nom;
        }
        // Without an SPS first, a slice-led buffer waits for one: tested below.
        if (c.Octets[4] != 0x67) {
            // Another buffer is shown an SPS, then emptied. Having seen it outlasts the bytes, and
            // counter 2 follows 1, so the slices added next are accepted without an SPS of their
            // own.
            TamponFlux sps(1 << 16);
            sps.Ajoute(idr.data(), static_cast<int32_t>(idr.size()), 1, 1 << 20);
            ASSERT_TRUE(sps.CaleH264());
            sps.Retire(sps.Taille());
            sps.Ajoute(c.Octets.data(), static_cast<int32_t>(c.Octets.size()), 2, 1 << 20);
            ASSERT_TRUE(sps.CaleH264()) << c.Nom;
            EXPECT_EQ(sps.PartieH264(), c.Partie) << c.Nom;
            continue;
        }
        EXPECT_EQ(t.PartieH264(), c.Partie) << c.Nom;
    }
}

// CaleH264 changes the buffer: it empties it while no SPS is there, and later removes the three
// stray bytes so that the SPS starts at offset 0. Counter 5 after 2 clears SpsVu as soon as the
// block is added, before any new alignment.
TEST(TamponFlux, H264WaitsForTheFirstSpsAndRealignsAfterAMissedBlock) {
    const auto p1 = UniteAcces(false, 50);
    const auto idr = UniteAcces(true, 100);
    TamponFlux t(1 << 16);
    t.Ajoute(p1.data(), static_cast<int32_t>(p1.size()), 1, 1 << 20);
    EXPECT_FALSE(t.CaleH264()) << "slices before any SPS are dropped";
    EXPECT_EQ(t.Taille(), 0u);
    std::vector<uint8_t> v{9, 9, 9};
    v.insert(v.end(), idr.begin(), idr.end());
    v.insert(v.end(), p1.begin(), p1.end());
    t.Ajoute(v.data(), static_cast<int32_t>(v.size()), 2, 1 << 20);
    ASSERT_TRUE(t.CaleH264());
    EXPECT_EQ(t.Donnees()[4], 0x67);
    EXPECT_TRUE(t.SpsVu());
    t.Ajoute(p1.data(), static_cast<int32_t>(p1.size()), 5, 1 << 20);
    EXPECT_FALSE(t.SpsVu()) << "a missed block waits for the next SPS";
    EXPECT_FALSE(t.CaleH264());
}

// A code must start below size - 8. In 12 bytes that limit is 4 and the code at 1 is found; given
// only 9 bytes it is 1, and the same code is not. The last argument accepts an SPS only, which is
// why the 0x41 unit at 0 gives -1.
TEST(TamponFlux, StartCodesOnlyBelowTheLastEightBytes) {
    const auto v = Octets({9, 0, 0, 1, 0x67, 1, 2, 3, 4, 5, 6, 7});
    EXPECT_EQ(ChercheCodeDebut(v.data(), v.size(), 0, true), 1);
    EXPECT_EQ(ChercheCodeDebut(v.data(), 9, 0, false), -1);
    const auto w = Octets({0, 0, 0, 1, 0x41, 1, 2, 3, 4, 5, 6, 7});
    EXPECT_EQ(ChercheCodeDebut(w.data(), w.size(), 0, false), 0);
    EXPECT_EQ(ChercheCodeDebut(w.data(), w.size(), 0, true), -1);
}

} // namespace
