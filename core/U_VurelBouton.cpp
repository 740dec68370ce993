#include "U_VurelBouton.h"

namespace {

// One channel of a band: from a towards b by i steps of n.
uint8_t Canal(int a, int b, int i, int n) { return static_cast<uint8_t>(a + i * (b - a) / n); }

// A button too low for its gradient (no step, or fewer than none) paints
// its bands in the top colour rather than dividing by zero or running
// past the colours.
plat::Rgb Degrade(plat::Rgb a, plat::Rgb b, int i, int n, plat::Rgb haut) {
    if (n <= 0) return haut;
    return {Canal(a.r, b.r, i, n), Canal(a.g, b.g, i, n), Canal(a.b, b.b, i, n)};
}

constexpr int Arrondi = 10;

} // namespace

TVurelBouton::TVurelBouton() : canvas_(std::make_unique<plat::Canvas>(Width, Height)) {}

void TVurelBouton::SetColorFrom(uint32_t c) {
    ColorFrom = CurrentColorFrom = c;
    Paint();
}

void TVurelBouton::SetColorTo(uint32_t c) {
    ColorTo = CurrentColorTo = c;
    Paint();
}

void TVurelBouton::SetBorderColor(uint32_t c) {
    BorderColor = c;
    Paint();
}

void TVurelBouton::SetEnabled(bool e) {
    enabled_ = e;
    if (e) {
        CurrentColorFrom = ColorFrom;
        CurrentColorTo = ColorTo;
        CurrentFont = Font;
    }
    Paint();
}

void TVurelBouton::SetImage(const plat::Canvas& image) {
    image_ = std::make_unique<plat::Canvas>(image);
    ImageTop = (Height - image.Height()) / 2;
    ImageLeft = (Width - image.Width()) / 2;
    Paint();
}

void TVurelBouton::CMMouseEnter() {
    if (enabled_) {
        CurrentColorFrom = OverColorFrom;
        CurrentColorTo = OverColorTo;
        CurrentFont = OverFont;
        if (!BorderVisible) BorderColor = OverColorFrom;
    }
    Paint();
}

void TVurelBouton::CMMouseLeave() {
    if (enabled_) {
        CurrentColorFrom = ColorFrom;
        CurrentColorTo = ColorTo;
        CurrentFont = Font;
        if (!BorderVisible) BorderColor = ColorFrom;
    }
    Paint();
}

void TVurelBouton::MouseDown(BoutonSouris b, bool doubleClic, int x, int y) {
    PressOffset = 3;
    Paint();
    if (doubleClic && OnDblClick) OnDblClick();
    if (OnMouseDown) OnMouseDown(b, x, y);
}

void TVurelBouton::MouseMove(int x, int y) {
    if (OnMouseMove) OnMouseMove(x, y);
}

// Every release that reaches the button is a click, whichever the button.
void TVurelBouton::MouseUp(BoutonSouris b, int x, int y) {
    PressOffset = 0;
    Paint();
    if (OnClick) OnClick();
    if (OnMouseUp) OnMouseUp(b, x, y);
}

const plat::Canvas& TVurelBouton::Paint() {
    if (canvas_->Width() != Width || canvas_->Height() != Height)
        canvas_ = std::make_unique<plat::Canvas>(Width, Height);
    DoVertical(*canvas_);
    return *canvas_;
}

void TVurelBouton::DoVertical(plat::Canvas& c) {
    const int W = Width, H = Height, P = PressOffset, Q = P / 4;
    if (BorderVisible) c.RoundRect(2, 2, W - 2, H - 1, Arrondi, Arrondi, 2, plat::FromColorRef(ShadowColor));
    if (!enabled_) {
        CurrentColorFrom = DisabledColorFrom;
        CurrentColorTo = DisabledColorTo;
        CurrentFont = DisabledFont;
    }
    // Upper part: from the top colour to the middle one, 2-pixel bands a
    // pixel apart.
    const plat::Rgb haut = plat::FromColorRef(CurrentColorFrom);
    plat::Rgb a = haut, b = plat::FromColorRef(CurrentColorTo);
    int left = 1, right = W - 6;
    int n = (H - 6) / 2 - P - 2;
    plat::Rgb derniere = a;
    for (int i = 0; i <= n; ++i) {
        if (i <= 2) left = 2;
        if (i == 1) right = W - 4;
        if (i >= 3) {
            left = 1;
            right = W - 3;
        }
        derniere = Degrade(a, b, i, n, haut);
        c.FillRect(left, i + 1, right, i + 3, derniere);
    }
    // Lower part: from the middle colour back towards the top one, 3-pixel
    // bands 2 apart.
    a = b;
    b = haut;
    n = n + 1;
    const int k = (n + P) / 2;
    for (int i = 0; i <= k + 1; ++i) {
        right = W - 4;
        if (P == 0 && i > k) {
            left = 2;
            right = W - 6;
        }
        derniere = Degrade(a, b, i, n, haut);
        c.FillRect(left, n + 1 + 2 * i, right, n + 4 + 2 * i, derniere);
    }
    c.FillRect(left, H - 7, W - 5, H - 3, derniere);
    c.RoundRect(0, 0, W - 3, H - 2, Arrondi, Arrondi, 1, plat::FromColorRef(BorderColor));
    if (image_ && image_->Width() > 0) c.DrawTransparent(*image_, ImageLeft + Q, ImageTop - Q);
    if (Caption.empty()) return;
    // Centred; the shadow one pixel right and below (lowered) or left and
    // above (raised) of the caption.
    const int x0 = (W - plat::Canvas::TextWidth(Caption, CurrentFont.Scale)) / 2;
    const int y0 = (H - plat::Canvas::TextHeight(Caption, CurrentFont.Scale)) / 2;
    if (TextShadow) {
        const plat::Rgb ombre = plat::FromColorRef(TextShadowColor);
        if (TextShadowStyle == StyleOmbre::Creuse) c.TextOut(x0 + Q, y0 - Q, Caption, ombre, CurrentFont.Scale);
        else c.TextOut(x0 - 2 + Q, y0 - 2 + Q, Caption, ombre, CurrentFont.Scale);
    }
    c.TextOut(x0 - 1 + Q, y0 - 1 - Q, Caption, plat::FromColorRef(CurrentFont.Color), CurrentFont.Scale);
}
