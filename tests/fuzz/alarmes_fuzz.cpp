// Datagram bytes against the dispatcher's readers: the alarm grammar, the
// Netio frame, and the modem's replies with the text-message number check. Each span lives in a heap block of its exact size, so a read
// past the datagram is seen. What is read must stay inside the grammar's
// promises: a kind of its table, a start/end value of 0 or 1, a Netio input
// that is one signed byte.
#include "U_Sms.h"
#include "U_TramesAlarmes.h"
#include "Verifie.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

namespace {

using fuzz::Verifie;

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

    // A reply's words are found wherever they are; its first 20 characters
    // say no more than the whole.
    const ReponseModem r = LitReponseModem(datagramme), debut = LitReponseModem(datagramme, true);
    Verifie(r.Ok == (datagramme.find("OK") != std::string_view::npos));
    Verifie(r.Erreur == (datagramme.find("ERROR") != std::string_view::npos));
    Verifie(r.Invite == (datagramme.find('>') != std::string_view::npos));
    Verifie((!debut.Ok || r.Ok) && (!debut.Erreur || r.Erreur) && (!debut.Invite || r.Invite));
    // A number taken carries no byte that could end or extend the command.
    if (NumeroSmsValide(datagramme)) {
        Verifie(n >= 1 && n <= 21);
        for (size_t i = 0; i < n; ++i) Verifie((bloc[i] >= '0' && bloc[i] <= '9') || (i == 0 && bloc[i] == '+'));
    }
    const std::string texte = TexteSmsImprimable(datagramme);
    Verifie(texte.size() == n);
    for (char c : texte) Verifie(c >= 32 && c <= 126);
    return 0;
}
