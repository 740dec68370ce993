/*
 * Turns alarm datagrams and Netio frames into small structures, without keeping anything between
 * calls. LitTrameAlarme picks the kind by keyword and leaves the fields to Camera, ChampNumerique
 * and OuiNon, while LitTrameNetio reads fixed byte positions. A failed reading comes back as the
 * default structure, which callers see as Ignoree or as no event.
 */
#include "U_TramesAlarmes.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr size_t Absent = std::string_view::npos;

// The text from debut up to the next ";", cut to 20 characters and read as a
// decimal number; false when no ";" follows. *suite is the position after it.
bool ChampNumerique(std::string_view t, size_t debut, int32_t& valeur, size_t* suite) {
    if (debut > t.size()) return false;
    const size_t fin = t.find(';', debut);
    if (fin == Absent) return false;
    char texte[21];
    // strtol needs a terminated string, which a view is not, hence the copy with room for the
    // zero. An empty field gives 0 and "12ab" gives 12; *suite still passes the whole field, even
    // when it was cut.
    const size_t n = std::min<size_t>(fin - debut, 20);
    std::memcpy(texte, t.data() + debut, n);
    texte[n] = 0;
    valeur = static_cast<int32_t>(std::strtol(texte, nullptr, 10));
    if (suite) *suite = fin + 1;
    return true;
}

// 1 for "OUI" from debut on, else 0 for "NON", else -1.
int32_t OuiNon(std::string_view t, size_t debut) {
    // substr throws when its start lies past the end.
    if (debut > t.size()) return -1;
    const std::string_view reste = t.substr(debut);
    if (reste.find("OUI") != Absent) return 1;
    if (reste.find("NON") != Absent) return 0;
    return -1;
}

TrameAlarmeLue Camera(std::string_view t, size_t apresAlarme) {
    TrameAlarmeLue r;
    const std::string_view reste = t.substr(apresAlarme);
    static constexpr struct {
        const char* mot;
        int32_t type;
    } genres[] = {{"MVT;", TypeMouvement}, {"OBJ;", TypeObjet}, {"SNS;", TypeSens},
                  {"DEF;", TypeDefaut},    {"ALEXT;", TypeExterne}};
    // The table order decides, not the order in the text. In "MVT;12;OUI" the number starts at 4,
    // its ";" is at 6, and OUI is sought from 7 on: camera 12, Valeur 1.
    for (const auto& g : genres) {
        const size_t p = reste.find(g.mot);
        if (p == Absent) continue;
        size_t suite = 0;
        int32_t id = 0;
        // The first keyword found settles the matter: if its fields are bad, the others are not
        // tried.
        if (!ChampNumerique(reste, p + std::strlen(g.mot), id, &suite)) return r;
        const int32_t valeur = OuiNon(reste, suite);
        if (valeur < 0) return r;
        r.Genre = GenreTrame::Camera;
        r.Type = g.type;
        r.IdCamera = id;
        r.Valeur = valeur;
        return r;
    }
    return r;
}

} // namespace

TrameAlarmeLue LitTrameAlarme(std::string_view t) {
    TrameAlarmeLue r;
    if (t.size() < TailleMinTrame || t.size() > TailleMaxTrame) return r;
    const size_t alarme = t.find("ALARME;");
    if (alarme != Absent) {
        const size_t systeme = t.find("SYSTEM;");
        if (systeme != Absent) {
            // With SYSTEM present but neither OUI nor NON after it, the datagram is ignored and
            // not tried as a camera alarm.
            const int32_t valeur = OuiNon(t, systeme + 1);
            if (valeur >= 0) {
                r.Genre = GenreTrame::Systeme;
                r.Valeur = valeur;
            }
            return r;
        }
        return Camera(t, alarme + 7);
    }
    if (t.find("STOP") != Absent) {
        r.Genre = GenreTrame::Arret;
        return r;
    }
    for (const char* mot : {"IOAXIS;", "IOQOR;", "IOSICK;"}) {
        const size_t p = t.find(mot);
        if (p == Absent) continue;
        size_t suite = p + std::strlen(mot);
        // Each field needs its closing ";", the last one too: "IOQOR;3;2;1;" is read, but
        // "IOQOR;3;2;1" is not. The reset below wipes fields already filled before the failure.
        if (ChampNumerique(t, suite, r.IdPeripherique, &suite) && ChampNumerique(t, suite, r.Entree, &suite) &&
            ChampNumerique(t, suite, r.Etat, &suite))
            r.Genre = GenreTrame::Dispositif;
        else
            r = TrameAlarmeLue{};
        return r;
    }
    return r;
}

TrameNetioLue LitTrameNetio(std::string_view t) {
    TrameNetioLue r;
    if (t.size() > TailleMaxNetio) t = t.substr(0, TailleMaxNetio);
    // Eleven bytes make both t[9] and t[10] readable.
    if (t.size() < 11 || t[0] != '$') return r;
    switch (t[9]) {
    case 'A': r.UneEntree = true, r.Etat = 1; break;
    case 'D': r.UneEntree = true, r.Etat = 0; break;
    case 'F': r.Etat = 1; break;
    case 'O': r.Etat = 0; break;
    default: return r;
    }
    r.Evenement = true;
    // The cast makes the byte signed on every platform: 0xFF gives -1.
    r.Entree = static_cast<int8_t>(t[10]);
    return r;
}
