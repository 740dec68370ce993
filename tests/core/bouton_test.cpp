// The gradient button painted on a canvas: its bands, colours and border at
// the sizes the dialogs use, released and pressed, and its mouse states.
// KAMSTOR_PNG=<folder> leaves the four states there as PNG to look at.
#include "U_VurelBouton.h"

#include "ConstructeurFiches.h"
#include "U_DSecurise.h"
#include "platform/Files.h"

#include "TestPaths.h"
#include "platform/Text.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

const plat::Rgb Gris{128, 128, 128}, Argent{192, 192, 192};

TEST(VurelBouton, ReleasedAndPressedBandsOfA113By33Button) {
    TVurelBouton b;
    b.Width = 113;
    b.Height = 33;
    const plat::Canvas& c = b.Paint();
    // Upper part, 12 bands over rows 1 to 13: the top band grey, band 11 silver.
    EXPECT_EQ(c.Pixel(50, 1), Gris);
    EXPECT_EQ(c.Pixel(50, 12), Argent);
    // Lower part to row 29; its last band (rows 27 to 29) from 155 grey,
    // inset to left 2 (the bands before it start at 1).
    const plat::Rgb fin{155, 155, 155};
    EXPECT_EQ(c.Pixel(50, 29), fin);
    EXPECT_EQ(c.Pixel(2, 28), fin);
    EXPECT_NE(c.Pixel(1, 28), fin);
    EXPECT_NE(c.Pixel(1, 27), c.Pixel(1, 28));
    // The inner border (0, 0, 110, 31).
    const plat::Rgb bord = plat::FromColorRef(6710886);
    EXPECT_EQ(c.Pixel(0, 15), bord);
    EXPECT_EQ(c.Pixel(109, 15), bord);
    EXPECT_EQ(c.Pixel(50, 30), bord);
    EXPECT_EQ(c.Pixel(50, 0), bord);

    // Pressed: 9 upper bands over rows 1 to 10, the lower part to row 26.
    b.MouseDown(BoutonSouris::Gauche, false, 5, 5);
    const plat::Rgb milieu = b.Canvas().Pixel(50, 10);
    EXPECT_EQ(b.Canvas().Pixel(50, 9), Argent);
    EXPECT_EQ(milieu, Argent);
    const plat::Rgb dernier = b.Canvas().Pixel(50, 26);
    EXPECT_NE(dernier, Argent);
    EXPECT_EQ(b.Canvas().Pixel(106, 25), dernier) << "no inset band when pressed";
}

// Every height of the dialogs' buttons, released and pressed, including
// those too low for a gradient: the top row is the top colour, nothing
// divides by zero, the border closes the shape.
TEST(VurelBouton, EveryHeightFromFiveToFortyPaintsWithinItsBorder) {
    for (int h = 5; h <= 40; ++h)
        for (int presse : {0, 1}) {
            TVurelBouton b;
            b.Width = 60;
            b.Height = h;
            if (presse) b.MouseDown(BoutonSouris::Gauche, false, 1, 1);
            const plat::Canvas& c = b.Paint();
            const plat::Rgb bord = plat::FromColorRef(b.BorderColor);
            EXPECT_EQ(c.Pixel(0, h / 2 - 1 < 0 ? 0 : (h - 2) / 2), bord) << h << " " << presse;
            if (h >= 12) {
                EXPECT_EQ(c.Pixel(30, 1), Gris) << h << " " << presse;
            }
        }
}

TEST(VurelBouton, ColoursFollowTheMouseAndAnyReleaseClicks) {
    TVurelBouton b;
    b.Width = 80;
    b.Height = 30;
    b.OverColorFrom = 0x0000FF; // red
    b.BorderVisible = false;
    int clics = 0;
    b.OnClick = [&] { ++clics; };
    b.CMMouseEnter();
    EXPECT_EQ(b.Canvas().Pixel(40, 1), (plat::Rgb{255, 0, 0}));
    b.CMMouseLeave();
    EXPECT_EQ(b.BorderColor, b.ColorFrom);
    EXPECT_EQ(b.Canvas().Pixel(40, 1), Gris);
    b.MouseDown(BoutonSouris::Droit, false, 3, 3);
    EXPECT_EQ(b.PressOffset, 3);
    b.MouseUp(BoutonSouris::Droit, 3, 3);
    EXPECT_EQ(b.PressOffset, 0);
    EXPECT_EQ(clics, 1);
    b.SetEnabled(false);
    EXPECT_EQ(b.Canvas().Pixel(40, 1), plat::FromColorRef(b.DisabledColorFrom));
    b.SetEnabled(true);
    EXPECT_EQ(b.Canvas().Pixel(40, 1), Gris);

    // A picture is centred and drawn without its key colour.
    plat::Canvas image(4, 4, {0, 255, 0});
    image.SetPixel(1, 1, {0, 0, 255});
    const plat::Rgb sous = b.Canvas().Pixel(38, 14);
    b.SetImage(image);
    EXPECT_EQ(b.Canvas().Pixel(38 + 1 - 0, 13 + 1), (plat::Rgb{0, 0, 255}));
    EXPECT_EQ(b.Canvas().Pixel(38, 14), sous);
}

TEST(VurelBouton, FourStatesAsPictures) {
    const char* dossier = std::getenv("KAMSTOR_PNG");
    TVurelBouton b;
    b.Width = 113;
    b.Height = 33;
    b.OverColorFrom = 0x804000;
    struct Etat {
        const char* nom;
        std::function<void()> pose;
    } etats[] = {
        {"relache", [&] { b.Paint(); }},
        {"survole", [&] { b.CMMouseEnter(); }},
        {"enfonce", [&] { b.MouseDown(BoutonSouris::Gauche, false, 1, 1); }},
        {"inactif", [&] {
             b.MouseUp(BoutonSouris::Gauche, 1, 1);
             b.SetEnabled(false);
         }},
    };
    for (const Etat& e : etats) {
        e.pose();
        const std::string bmp = b.Canvas().Bmp();
        ASSERT_EQ(bmp.size(), 54u + 340u * 33u);
        EXPECT_EQ(bmp.substr(0, 2), "BM");
        if (!dossier) continue;
        testsupport::TempDir tmp;
        ASSERT_TRUE(b.Canvas().SaveBmp(tmp / "b.bmp"));
        EXPECT_EQ(testsupport::RunCommand("convert " + (tmp / "b.bmp") + " " + dossier + "/bouton-" + e.nom + ".png"), 0);
    }
}

// The caption is centred in the canvas's fixed font, its lowered shadow a
// pixel right and below; a disabled button writes it in silver.
TEST(VurelBouton, CaptionCentredWithItsShadow) {
    TVurelBouton b;
    b.Width = 113;
    b.Height = 33;
    b.Caption = "OK";
    b.TextShadow = true;
    const plat::Canvas& c = b.Paint();
    // 11 × 7 pixels: drawn from (50, 12); the first column of "O" holds rows 1 to 5.
    const plat::Rgb noir{0, 0, 0}, blanc{255, 255, 255};
    EXPECT_EQ(c.Pixel(50, 13), noir);
    EXPECT_NE(c.Pixel(50, 12), noir);
    EXPECT_EQ(c.Pixel(51, 14), blanc) << "the shadow of the first column";
    EXPECT_EQ(c.Pixel(51, 12), noir) << "the second column's top";
    b.TextShadowStyle = StyleOmbre::Relief;
    b.Paint();
    EXPECT_EQ(b.Canvas().Pixel(49, 12), blanc);
    b.SetEnabled(false);
    EXPECT_EQ(b.Canvas().Pixel(50, 13), plat::FromColorRef(clSilver));
}

// The kiosk reminder's OK is this button: any release on it answers.
TEST(VurelBouton, AReleaseOnTheKioskDialogsOkClosesItWithTheBoxTicked) {
    testsupport::InstallationTest inst;
    TDSecurise d;
    d.FlagPlusLaQuestion.Checked = true;
    d.BoutonOK.MouseDown(BoutonSouris::Droit, false, 2, 2);
    EXPECT_FALSE(d.Ferme());
    d.BoutonOK.MouseUp(BoutonSouris::Droit, 2, 2);
    EXPECT_TRUE(d.Ferme());
    EXPECT_EQ(plat::ReadWholeFile(inst.Donnees() + "/vuestore.sec").value_or(""), "0");
}

} // namespace
