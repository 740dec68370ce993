// Outside bytes against the main window's readers: the cameras' alarm
// texts, the Netio frames, the keypad, measurement and detection datagrams
// and the sound sensors' texts. Each span lives in a heap block of its exact
// size, so a read past it is seen. What is read must keep the readers'
// promises: field widths, no line break or zero byte in a field that
// becomes a side-file line, a state of 0 or 1.
#include "U_TramesEcoutes.h"
#include "Verifie.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

using fuzz::Verifie;

void VerifieChamp(const std::string& champ, size_t largeur) {
    Verifie(champ.size() <= largeur);
    Verifie(champ.find_first_of(std::string("\r\n\0", 3)) == std::string::npos);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* d, size_t n) {
    std::unique_ptr<char[]> bloc(new char[n ? n : 1]);
    if (n) std::memcpy(bloc.get(), d, n);
    const char* octets = bloc.get();
    const int lg = static_cast<int>(std::min<size_t>(n, 1 << 20));

    const AlarmeTcp a = LitAlarmeTcp(octets, lg);
    if (a.genre == AlarmeTcp::Genre::Temperature) Verifie(a.Etat <= 1);

    const TrameNetio t = LitTrameNetio(octets, lg);
    if (t.Valide) {
        Verifie(lg >= TailleMinTrameNetio && lg <= TailleMaxTrameNetio);
        Verifie((t.EtatContact == EtatAbsent) != (t.EtatActivation == EtatAbsent));
        Verifie(t.Point >= -128 && t.Point <= 127);
    }

    const CodeAcces c = LitCodeAcces(octets, lg);
    if (c.Valide) {
        VerifieChamp(c.F1, 40);
        VerifieChamp(c.F2, 40);
        VerifieChamp(c.Nom, 20);
    }
    for (const Detection& m : {LitMesure(octets, lg), LitDetection(octets, lg)})
        if (m.genre != Detection::Genre::Aucune)
            VerifieChamp(m.Texte, m.genre == Detection::Genre::Visage ? TailleTexteVisage : TailleTexteMesure);

    const TexteSensivic s = LitSensivic(octets, lg);
    if (s.Valide) {
        Verifie(s.Etat <= 1);
        Verifie(s.Adresse.size() <= 50);
    }
    return 0;
}
