// The key tone detector and the window of received audio it runs over.
#include "TonsDtmf.h"
#include "U_Rtp.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <string>
#include <vector>

using testsupport::TonUlaw;
using testsupport::ToucheUlaw;

namespace {

char Detecte(const std::string& ulaw) {
    return DetecteDtmf(reinterpret_cast<const uint8_t*>(ulaw.data()), ulaw.size());
}

TEST(Dtmf, ChaqueToucheDuClavierEstReconnueSeuleOuDansLeBruit) {
    for (char touche : std::string("0123456789*#ABCD")) {
        EXPECT_EQ(Detecte(ToucheUlaw(touche, 250)), touche) << touche;
        EXPECT_EQ(Detecte(ToucheUlaw(touche, 250, 3000)), touche) << touche << " with noise";
    }
}

struct CasSansTouche {
    const char* nom;
    std::string ulaw;
};

TEST(Dtmf, CeQuiNEstPasUneToucheNeDonneRien) {
    const CasSansTouche cas[] = {
        {"silence", TonUlaw(0, 0, 250)},
        {"noise alone", TonUlaw(0, 0, 250, 0, 0, 6000)},
        {"one row tone", TonUlaw(697, 0, 250)},
        {"one column tone", TonUlaw(0, 1336, 250)},
        {"two rows (keys 1 and 4 held)", TonUlaw(697, 770, 250)},
        {"two columns (keys 1 and 2 held)", TonUlaw(1209, 1336, 250)},
        {"pair off the grid", TonUlaw(600, 1100, 250)},
        {"tones 30 Hz apart are one peak", TonUlaw(697, 727, 250)},
        {"fewer than 2,000 bytes", ToucheUlaw('5', 240)},
    };
    for (const auto& c : cas) EXPECT_EQ(Detecte(c.ulaw), 0) << c.nom;
}

TEST(Dtmf, UnTonDeColonnePlusFortQueLaLigneDonneEncoreLaTouche) {
    // A line that loses the lower tones more than the higher (twist).
    EXPECT_EQ(Detecte(TonUlaw(852, 1477, 250, 4000, 8000)), '9');
    EXPECT_EQ(Detecte(TonUlaw(941, 1209, 250, 8000, 4000)), '*');
}

// The window keeps its newer half after each analysis: a tone of 300 ms
// sent as 20 ms payloads after silence is heard, and only that key; nothing
// is analysed before a quarter of a second of audio has come.
TEST(Dtmf, LaFenetreEntendUnTonTenuDesQuElleEstPleine) {
    auto entend = [](const std::string& audio) {
        FenetreReception f;
        std::string touches;
        for (size_t p = 0; p + OctetsParPaquet <= audio.size(); p += OctetsParPaquet)
            if (char t = f.Ajoute(reinterpret_cast<const uint8_t*>(audio.data() + p), OctetsParPaquet)) touches += t;
        return touches;
    };
    const std::string silence = TonUlaw(0, 0, 300);
    const std::string tenu = entend(silence + ToucheUlaw('7', 300) + silence);
    ASSERT_FALSE(tenu.empty());
    EXPECT_EQ(tenu.find_first_not_of('7'), std::string::npos) << tenu;
    EXPECT_EQ(entend(ToucheUlaw('7', 240)), "");
}

// On sizes that halve down to one the transform is the exact one (with the
// + sign); an odd size leaves its last value out.
TEST(Dtmf, LaTransformeeParMoitiesEstExacteSurLesPuissancesDeDeux) {
    using C = std::complex<long double>;
    const long double pi = std::numbers::pi_v<long double>;
    std::vector<C> v;
    for (int i = 0; i < 16; ++i) v.emplace_back(std::sin(i * 0.7L) * 100, 0);
    const auto x = TransformeeSpectre(v);
    for (size_t k = 0; k < v.size(); ++k) {
        C attendu = 0;
        for (size_t i = 0; i < v.size(); ++i) attendu += v[i] * std::polar(1.0L, 2 * pi * i * k / v.size());
        EXPECT_NEAR(std::abs(x[k] - attendu), 0, 1e-9) << k;
    }
    const auto trois = TransformeeSpectre({C(1), C(2), C(100)});
    for (size_t j = 0; j < 3; ++j) EXPECT_NEAR(std::abs(trois[j] - (C(1) + std::polar(1.0L, 2 * pi * j / 3) * C(2))), 0, 1e-12);
}

TEST(Rtp, LePaquetPorteSesCompteursDansLOrdreDuReseauEtLaSourceALEnvers) {
    uint8_t voix[OctetsParPaquet];
    for (size_t i = 0; i < sizeof voix; ++i) voix[i] = static_cast<uint8_t>(i);
    uint8_t p[TaillePaquetRtp];
    ConstruitPaquetRtp(p, 0x1234, 0xA0B0C0D0, 0x01020304, voix);
    const uint8_t tete[12] = {0x80, 0x00, 0x12, 0x34, 0xA0, 0xB0, 0xC0, 0xD0, 0x04, 0x03, 0x02, 0x01};
    EXPECT_EQ(std::string(p, p + 12), std::string(tete, tete + 12));
    EXPECT_EQ(std::string(p + 12, p + TaillePaquetRtp), std::string(voix, voix + sizeof voix));
}

TEST(Rtp, UnMessageSeLitEnMuLawJusquAuDernierMorceauQuiNEstPasJoue) {
    std::string fichier(EnteteMessage, 'H');
    for (int i = 0; i < 2000; ++i) fichier += std::string("\x10\x27", 2); // 10,000
    size_t pos = EnteteMessage;
    const std::string a = MuLawDuMessage(fichier, pos, 640);
    EXPECT_EQ(a, std::string(320, static_cast<char>(EncodeUnUlaw(10000))));
    EXPECT_EQ(pos, EnteteMessage + 640);
    EXPECT_FALSE(MessageTermine(fichier, pos));
    pos = fichier.size() - 1599;
    EXPECT_TRUE(MessageTermine(fichier, pos));
    // A file shorter than its header and 1,600 bytes ends at once.
    EXPECT_TRUE(MessageTermine(std::string(1687, 'x'), EnteteMessage));
}

} // namespace
