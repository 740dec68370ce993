/*
 * Warns of a backup storage fault in a form at position 0,0, whose timer sounds the terminal bell
 * on standard error while it is visible.
 */
#include "U_DefautSecours.h"

#include <cstdio>

TDefautSecours* DefautSecours = nullptr;

TDefautSecours::TDefautSecours() : plat::Form("DefautSecours"), Label1("DEFAUT STOCKAGE \r\n    DE SECOURS") {
    Timer1.OnTimer = [this] { Timer1Timer(); };
    FormCreate();
}

TDefautSecours::~TDefautSecours() = default;

void TDefautSecours::FormCreate() {
    Top = 0;
    Left = 0;
}

void TDefautSecours::Timer1Timer() {
    if (!Visible()) return;
    ++NbBips;
    std::fputc('\a', stderr);
    std::fflush(stderr);
}
