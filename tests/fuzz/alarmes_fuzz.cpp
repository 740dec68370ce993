// Datagram bytes against the dispatcher's readers: the alarm grammar and the
// Netio frame. Each span lives in a heap block of its exact size, so a read
// past the datagram is seen. What is read must stay inside the grammar's
// promises: a kind of its table, a start/end value of 0 or 1, a Netio input
// that is one signed byte.
#include "U_TramesAlarmes.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

namespace {

void Verifie(bool condition) {
    if (!condition) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* d, size_t n) {
    std::unique_ptr<char[]> bloc(new char[n ? n : 1]);
    if (n) std::memcpy(bloc.get(), d, n);
    const std::string_view datagramme(bloc.get(), n);

    const TrameAlarmeLue a = LitTrameAlarme(datagramme);
    if (n < TailleMinTrame || n > TailleMaxTrame) Verifie(a.Genre == GenreTrame::Ignoree);
    if (a.Genre == GenreTrame::Camera) {
        Verifie(a.Type == TypeDefaut || a.Type == TypeMouvement || a.Type == TypeObjet || a.Type == TypeSens ||
                a.Type == TypeExterne);
        Verifie(a.Valeur == 0 || a.Valeur == 1);
        Verifie(datagramme.find("ALARME;") != std::string_view::npos);
    }
    if (a.Genre == GenreTrame::Systeme) Verifie(a.Valeur == 0 || a.Valeur == 1);
    if (a.Genre == GenreTrame::Arret) Verifie(datagramme.find("ALARME;") == std::string_view::npos);

    const TrameNetioLue t = LitTrameNetio(datagramme);
    if (t.Evenement) {
        Verifie(n >= 11 && bloc[0] == '$');
        Verifie(t.Etat == 0 || t.Etat == 1);
        Verifie(t.Entree >= -128 && t.Entree <= 127);
    }
    return 0;
}
