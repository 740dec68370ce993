// Pictures cut out of camera answers: marker walking, multipart streams,
// snapshots, bare sources and the challenge of a protected source.
#include "U_ExtraitJpeg.h"
#include "common/U_DecodageJpeg.h"
#include "common/U_ImageBmp.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Octets = std::vector<uint8_t>;

// The whole buffer takes the grey first and the header is then written over its front, so pixels
// and row padding hold the same value.
Octets Jpeg(int32_t largeur, int32_t hauteur, uint8_t gris) {
    const int32_t pas = LongueurLigneBmp(largeur);
    Octets bmp(TailleEnteteBmp + static_cast<size_t>(pas) * hauteur, gris);
    PrepareEnteteBmp(bmp.data(), hauteur, largeur);
    Octets j(1 << 20);
    int32_t lg = 0;
    // EXPECT rather than ASSERT, since a fatal gtest assertion can only stand in a function
    // returning void.
    EXPECT_EQ(EncodeJpegBmp(bmp.data(), static_cast<int32_t>(bmp.size()), 80, j.data(), &lg,
                            static_cast<int32_t>(j.size())),
              0);
    j.resize(static_cast<size_t>(lg));
    return j;
}

// The picture with an EXIF segment that holds a whole thumbnail picture.
Octets AvecVignette(const Octets& j) {
    Octets vignette = Jpeg(8, 8, 50);
    // The two zeros after the FF E1 marker hold the place of the segment length, filled in once
    // the thumbnail is appended.
    Octets app1 = {0xFF, 0xE1, 0, 0, 'E', 'x', 'i', 'f', 0, 0};
    app1.insert(app1.end(), vignette.begin(), vignette.end());
    // The length counts its own two bytes but not the marker: a 600-byte thumbnail makes app1 610
    // bytes and lg 608, stored high byte first as 02 60.
    const size_t lg = app1.size() - 2;
    app1[2] = static_cast<uint8_t>(lg >> 8), app1[3] = static_cast<uint8_t>(lg);
    // The segment goes right after the two-byte start marker, ahead of the picture's own segments.
    Octets r(j.begin(), j.begin() + 2);
    r.insert(r.end(), app1.begin(), app1.end());
    r.insert(r.end(), j.begin() + 2, j.end());
    return r;
}

Octets operator+(Octets a, const std::string& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
// The detour through a string reuses the overload above; built from iterators, it keeps zero
// bytes.
Octets operator+(const std::string& a, const Octets& b) { return Octets(a.begin(), a.end()) + std::string(b.begin(), b.end()); }
Octets operator+(Octets a, const Octets& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(ChercheJpeg, LaVignetteExifNeFinitPasLImage) {
    const Octets j = AvecVignette(Jpeg(64, 48, 90));
    // The stray FF makes the bytes FF FF D8, so the start must be found on the second FF, at index
    // 3.
    const Octets flux = std::string("xx\xFF") + j + std::string("reste");
    size_t debut = 0, fin = 0;
    ASSERT_EQ(ChercheJpeg(flux.data(), flux.size(), &debut, &fin), EtatJpeg::Complet);
    EXPECT_EQ(debut, 3u);
    EXPECT_EQ(fin, 3 + j.size());
    // Every cut short of the end waits for more, from the same start.
    for (size_t n = 5; n < 3 + j.size(); n += 7) {
        // The cuts begin at 5 bytes, the shortest length that shows both bytes of the start
        // marker, at 3 and 4.
        ASSERT_EQ(ChercheJpeg(flux.data(), n, &debut, &fin), EtatJpeg::Incomplet) << n;
        EXPECT_EQ(debut, 3u);
    }
}

TEST(ChercheJpeg, SansDebutOuSegmentsCasses) {
    // An end marker without a start must not count as a picture. The empty Octets on the left
    // selects the overload that yields bytes.
    const Octets rien = Octets{} + std::string("HTTP/1.0 200 OK\r\n\r\nno picture \xFF\xD9");
    size_t debut = 0, fin = 0;
    EXPECT_EQ(ChercheJpeg(rien.data(), rien.size(), &debut, &fin), EtatJpeg::Absent);
    // A start marker followed by something that is no segment is passed over.
    const Octets j = Jpeg(16, 16, 10);
    // The g also ends the hex escape, which would swallow a following hex digit. Two marker bytes
    // and seven letters put the real picture at 9.
    const Octets flux = std::string("\xFF\xD8garbage") + j;
    ASSERT_EQ(ChercheJpeg(flux.data(), flux.size(), &debut, &fin), EtatJpeg::Complet);
    EXPECT_EQ(debut, 9u);
    EXPECT_EQ(fin, flux.size());
}

struct Recu {
    std::vector<Octets> images;
    // The callback captures this, so a Recu must stay where it was built. It copies the bytes,
    // leaving the checks independent of the receiver's buffer.
    RecepteurImages r{[this](const uint8_t* p, size_t n) { images.emplace_back(p, p + n); }};
    // Gives the bytes in slices of `tranche`; the last state.
    RecepteurImages::Etat Donne(const Octets& o, size_t tranche) {
        auto e = RecepteurImages::Etat::Continue;
        // Feeding stops at the first state other than Continue, and later slices are not given.
        // Ten bytes in slices of 3 go in as 3, 3, 3 and 1; a slice size of zero would never
        // advance.
        for (size_t i = 0; i < o.size() && e == RecepteurImages::Etat::Continue; i += tranche)
            e = r.Ajoute(o.data() + i, std::min(tranche, o.size() - i));
        return e;
    }
};

class Tranches : public ::testing::TestWithParam<size_t> {};

TEST_P(Tranches, FluxMultipartImageParImage) {
    const Octets a = AvecVignette(Jpeg(64, 48, 90)), b = Jpeg(32, 24, 200);
    const std::string partie = "--ffmpeg\r\nContent-Type: image/jpeg\r\nContent-Length: ";
    // The last boundary opens another part instead of closing the stream, so the receiver must
    // still answer Continue after two pictures.
    const Octets flux = std::string("HTTP/1.1 200 OK\r\nContent-Type: multipart/x-mixed-replace;boundary=ffmpeg\r\n\r\n") +
                        (partie + std::to_string(a.size()) + "\r\n\r\n" + a) + std::string("\r\n") +
                        (partie + std::to_string(b.size()) + "\r\n\r\n" + b) + std::string("\r\n--ffmpeg\r\n");
    Recu r;
    EXPECT_EQ(r.Donne(flux, GetParam()), RecepteurImages::Etat::Continue);
    ASSERT_EQ(r.images.size(), 2u);
    EXPECT_EQ(r.images[0], a);
    EXPECT_EQ(r.images[1], b);
    EXPECT_EQ(r.r.Code(), 200);
}

TEST_P(Tranches, InstantaneEtSourceSansEntete) {
    const Octets a = Jpeg(40, 30, 60);
    Recu r;
    const Octets rep = std::string("HTTP/1.0 200 OK\r\nContent-Type: image/jpeg\r\nContent-Length: ") +
                       (std::to_string(a.size()) + "\r\n\r\n" + a);
    // Unlike the multipart stream, a single image/jpeg answer is over once its picture is
    // delivered.
    EXPECT_EQ(r.Donne(rep, GetParam()), RecepteurImages::Etat::Fin);
    ASSERT_EQ(r.images.size(), 1u);
    EXPECT_EQ(r.images[0], a);

    // The next connection to a source that sends pictures without any header.
    r.r.Nouvelle();
    // The list belongs to Recu, so the test empties it itself before counting again.
    r.images.clear();
    // With no header to announce a length or a type, the pictures are found by their markers
    // alone, and the text between them is skipped.
    EXPECT_EQ(r.Donne(a + std::string("\r\n--x\r\n") + a, GetParam()), RecepteurImages::Etat::Continue);
    EXPECT_EQ(r.images.size(), 2u);
}

// Slices of 1 split every marker and header line between calls; 1 << 20 gives these small streams
// in a single call, several pictures at once.
INSTANTIATE_TEST_SUITE_P(Tailles, Tranches, ::testing::Values(1, 3, 100, 1 << 20));

TEST(Recepteur, DefiDigestEtRefus) {
    Recu r;
    const Octets defi = Octets{} + std::string("HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"b\"\r\n"
                                               "WWW-Authenticate: Digest realm=\"cam\", qop=\"auth\", nonce=\"abc\"\r\n"
                                               "Content-Length: 0\r\n\r\n");
    // Digest must win although Basic is listed first, with header lines cut every 5 bytes.
    EXPECT_EQ(r.Donne(defi, 5), RecepteurImages::Etat::Authentification);
    EXPECT_EQ(r.r.Defi().Type, DefiAuthHttp::Schema::Digest);
    EXPECT_EQ(r.r.Defi().Domaine, "cam");
    EXPECT_EQ(r.r.Defi().Nonce, "abc");

    // A refusal carries no picture, even one in its body.
    r.r.Nouvelle();
    const Octets a = Jpeg(16, 16, 1);
    // One slice holds header and picture together, so the picture's bytes are already there when
    // the 404 is read.
    EXPECT_EQ(r.Donne(std::string("HTTP/1.0 404 Not Found\r\n\r\n") + a, 1 << 20), RecepteurImages::Etat::Fin);
    EXPECT_EQ(r.r.Code(), 404);
    EXPECT_TRUE(r.images.empty());
}

} // namespace
