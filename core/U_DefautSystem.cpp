/*
 * Ties the window's timer to a handler that, at each tick while the window is visible, counts and
 * writes a bell character to stderr.
 */
#include "U_DefautSystem.h"

#include "platform/Text.h"

#include <cstdio>

TDefautSystem* DefautSystem = nullptr;

TDefautSystem::TDefautSystem() : plat::Form("DefautSystem"), Label1("  DEFAUT SYSTEME\r\nConsultez l'historique") {
    Timer1.OnTimer = [this] { Timer1Timer(); };
}

TDefautSystem::~TDefautSystem() = default;

void TDefautSystem::Timer1Timer() {
    if (!Visible()) return;
    ++NbBips;
    std::fputc('\a', stderr);
    std::fflush(stderr);
}
