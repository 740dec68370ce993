#pragma once
// The suite's push button: a two-part vertical gradient inside rounded
// borders, an optional picture drawn transparent, colours that follow the
// mouse (over, pressed, disabled). It has no window of its own: its parent
// hands it the mouse and has it paint on a canvas.
#include "platform/Canvas.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

// Colour values of the class library (red in the low byte).
inline constexpr uint32_t clGray = 8421504;
inline constexpr uint32_t clSilver = 12632256;
inline constexpr uint32_t clWhite = 16777215;

// A caption font: its colour and the size of its pixels.
struct PoliceBouton {
    uint32_t Color = 0;
    int Scale = 1;
};

enum class BoutonSouris : uint8_t { Gauche, Droit, Milieu };
enum class StyleOmbre : uint8_t { Creuse, Relief };

class TVurelBouton {
public:
    TVurelBouton();

    // Size (65 × 65 at creation).
    int Width = 65, Height = 65;

    uint32_t ColorFrom = clGray, ColorTo = clSilver;
    uint32_t DisabledColorFrom = 8355711, DisabledColorTo = clWhite;
    uint32_t OverColorFrom = clGray, OverColorTo = clSilver;
    uint32_t ShadowColor = clSilver, TextShadowColor = clWhite, BorderColor = 6710886;
    PoliceBouton Font, OverFont, DisabledFont{clSilver, 1};
    std::string Caption;
    bool TextShadow = false;
    StyleOmbre TextShadowStyle = StyleOmbre::Creuse;
    bool BorderVisible = true;
    int ImageTop = 0, ImageLeft = 0;
    bool Visible = true;

    std::function<void()> OnClick, OnDblClick;
    std::function<void(BoutonSouris, int, int)> OnMouseDown, OnMouseUp;
    std::function<void(int, int)> OnMouseMove;

    // Setters: each repaints.
    void SetColorFrom(uint32_t c);
    void SetColorTo(uint32_t c);
    void SetBorderColor(uint32_t c);
    void SetEnabled(bool e);
    bool Enabled() const { return enabled_; }
    // Copies the picture and centres it.
    void SetImage(const plat::Canvas& image);

    // Mouse, from the parent.
    void CMMouseEnter();
    void CMMouseLeave();
    void MouseDown(BoutonSouris b, bool doubleClic, int x, int y);
    void MouseMove(int x, int y);
    void MouseUp(BoutonSouris b, int x, int y);

    // Paints the control (the whole canvas of its size) and answers it.
    const plat::Canvas& Paint();
    const plat::Canvas& Canvas() const { return *canvas_; }
    void DoVertical(plat::Canvas& c);

    uint32_t CurrentColorFrom = clGray, CurrentColorTo = clSilver;
    PoliceBouton CurrentFont;
    int PressOffset = 0;

private:
    bool enabled_ = true;
    std::unique_ptr<plat::Canvas> image_;
    std::unique_ptr<plat::Canvas> canvas_;
};
