/*
 * Decodes the text of a "MAGNETO;" request into a RequeteMagneto. LitRequeteMagneto finds the main
 * keyword, takes the first entry of SousCles present behind it, and lets LitChamps read the fields
 * that this code requires. DateDuChamp and HeureDuChamp are separate checks that turn a date or
 * time field into usable values. Nothing is opened or sent here, and the only state is what the
 * caller passes in.
 */
#include "U_RequeteMagneto.h"

#include "U_ArborescenceEnregistrement.h"
#include "U_Requetes.h"

#include <cstdio>
#include <cstring>

namespace {

// The sub-keywords in the order they are looked for: the first found decides.
struct SousCle {
    const char* Cle;
    CodeRequeteMagneto Code;
};
// Table order outranks position in the text: "MAGNETO;PLAN;FICHIER;" is read as FICHIER because
// that entry stands higher. A new entry must therefore be placed with care if its keyword can
// occur inside another request's fields.
constexpr SousCle SousCles[] = {
    {"PLAY;", RQ_PLAY},
    {"VOIE;", RQ_PLAY},
    {"FICHIER;", RQ_FICHIER},
    {"CAM_HEB;", RQ_CAM_HEB},
    {"FIC_INFO;", RQ_FIC_INFO},
    {"FIC_BLOC;", RQ_FIC_BLOC},
    {"OCX_BLOC;", RQ_OCX_BLOC},
    {"OCX_OMC;", RQ_OCX_OMC},
    {"OCX_SUITE;", RQ_OCX_SUITE},
    {"RECAP_CAISSE;", RQ_RECAP_CAISSE},
    {"RECAP_AXC;", RQ_RECAP_AXC},
    {"RECAP_CRD;", RQ_RECAP_CRD},
    {"PLAN;", RQ_PLAN},
    {"AL_HEURE;", RQ_AL_HEURE},
    {"AL_24HEURE;", RQ_AL_24HEURE},
    {"PLQ_JOURNEE;", RQ_PLQ_JOURNEE},
    {"FACE_JOURNEE;", RQ_FACE_JOURNEE},
    {"PLQ_MINUTE;", RQ_PLQ_MINUTE},
    {"FACE_MINUTE;", RQ_FACE_MINUTE},
    {"AL_MINUTE;", RQ_AL_MINUTE},
    {"AL_60MINUTE;", RQ_AL_60MINUTE},
    {"AL_JOURNEE;", RQ_AL_JOURNEE},
    {"DENS_MINUTE;", RQ_DENS_MINUTE},
    {"CDP_MINUTE;", RQ_CDP_MINUTE},
};

constexpr std::string_view CleMagneto = "MAGNETO;";

// Each chain of && follows the order of the fields in the request and stops at the first one
// missing, so reordering the calls changes the format. On false, the fields already read stay in
// r.
bool LitChamps(LecteurChamps& l, CodeRequeteMagneto code, RequeteMagneto& r) {
    int32_t drapeau = 0;
    switch (code) {
    case RQ_PLAY:
        return l.Nombre(r.NumeroDemande, 30) && l.Texte(r.UtilisateurRequete) && l.Texte(r.MotDePasseRequete) &&
               l.Texte(r.DateRequete) && l.Texte(r.HeureTexte);
    case RQ_FICHIER:
    case RQ_FIC_INFO:
        return l.Texte(r.CheminRequete);
    case RQ_CAM_HEB:
        return l.Texte(r.CheminRequete) && l.Texte(r.UtilisateurRequete) && l.Texte(r.MotDePasseRequete);
    case RQ_FIC_BLOC:
        return l.Texte(r.CheminRequete) && l.Nombre(r.NumeroBloc);
    case RQ_OCX_BLOC:
    case RQ_OCX_SUITE:
        if (!(l.Texte(r.CheminRequete) && l.Nombre(r.NumeroDemande) && l.Nombre(r.NumeroBloc))) return false;
        // The second block, the user and the password may be missing at the end.
        if (!l.Nombre(r.NumeroBlocSuite)) r.NumeroBlocSuite = 0;
        else if (l.Texte(r.UtilisateurRequete)) l.Texte(r.MotDePasseRequete);
        return true;
    case RQ_OCX_OMC:
        if (!(l.Texte(r.CheminRequete) && l.Nombre(r.NumeroDemande))) return false;
        // User and password are optional here: their absence does not fail the request, and the
        // fields then keep what the caller put in them.
        if (l.Texte(r.UtilisateurRequete)) l.Texte(r.MotDePasseRequete);
        return true;
    case RQ_RECAP_CAISSE:
        return l.Texte(r.NomCameraRequete) && l.Nombre(r.JourDebut) && l.Nombre(r.JourFin) &&
               l.Nombre(r.ParametreRecap);
    case RQ_RECAP_AXC:
        return l.Texte(r.NomCameraRequete) && l.Nombre(r.JourDebut) && l.Nombre(r.JourFin);
    case RQ_RECAP_CRD:
        return l.Texte(r.NomCameraRequete) && l.Texte(r.DateRequete) && l.Nombre(r.HeureRequete) &&
               l.Nombre(r.MinuteRequete);
    case RQ_PLAN:
        return l.Texte(r.CheminRequete, 40);
    case RQ_AL_HEURE:
        return l.Texte(r.DossierRequete) && l.Texte(r.DateRequete) && l.Nombre(r.HeureRequete) &&
               l.Nombre(r.CodecRequete);
    case RQ_AL_24HEURE:
        return l.Texte(r.DossierRequete) && l.Texte(r.DateRequete) && l.Nombre(r.CodecRequete);
    case RQ_AL_60MINUTE:
        if (!(l.Texte(r.DossierRequete) && l.Texte(r.DateRequete) && l.Nombre(r.HeureRequete) &&
              l.Nombre(r.CodecRequete) && l.Nombre(drapeau)))
            return false;
        // The flag travels as a number; anything but 0 turns the option on.
        r.OptionRequete = drapeau != 0;
        return true;
    case RQ_AL_MINUTE:
        if (!(l.Texte(r.DossierRequete) && l.Texte(r.DateRequete) && l.Nombre(r.HeureRequete) &&
              l.Nombre(r.MinuteRequete) && l.Nombre(r.CodecRequete) && l.Nombre(drapeau)))
            return false;
        r.OptionRequete = drapeau != 0;
        return true;
    case RQ_AL_JOURNEE:
        return l.Texte(r.DossierRequete) && l.Texte(r.DateRequete) && l.Nombre(r.CodecRequete) &&
               l.Texte(r.NomCameraRequete);
    case RQ_DENS_MINUTE:
    case RQ_CDP_MINUTE:
        return l.Texte(r.DossierRequete) && l.Texte(r.DateRequete) && l.Nombre(r.HeureRequete) &&
               l.Nombre(r.MinuteRequete);
    case RQ_PLQ_JOURNEE:
    case RQ_FACE_JOURNEE:
        return l.Texte(r.DossierRequete) && l.Texte(r.DateRequete) && l.Texte(r.NomCameraRequete) &&
               l.Texte(r.TexteRecherche);
    case RQ_PLQ_MINUTE:
    case RQ_FACE_MINUTE:
        return l.Texte(r.DossierRequete) && l.Texte(r.DateRequete) && l.Nombre(r.HeureRequete) &&
               l.Nombre(r.MinuteRequete) && l.Texte(r.TexteRecherche);
    // A code added to SousCles without a case here is refused.
    default:
        return false;
    }
}

// Reads exactly n decimal digits, or returns -1 at the first other character: "07" gives 7, "1a"
// gives -1. The terminator counts as such a character, and n is at most 4 here, so the value
// cannot overflow.
int32_t Chiffres(const char* p, int n) {
    int32_t v = 0;
    for (int i = 0; i < n; ++i) {
        if (p[i] < '0' || p[i] > '9') return -1;
        v = v * 10 + (p[i] - '0');
    }
    return v;
}

} // namespace

// The first entry found is final: if its fields are incomplete the result is false and no later
// keyword is tried. R may then already hold a code and some fields, so it is to be used only on
// true.
bool LitRequeteMagneto(std::string_view Texte, RequeteMagneto& R) {
    const size_t p = Texte.find(CleMagneto);
    if (p == std::string_view::npos) return false;
    const std::string_view apres = Texte.substr(p + CleMagneto.size());
    for (const SousCle& s : SousCles) {
        const size_t q = apres.find(s.Cle);
        if (q == std::string_view::npos) continue;
        R.CodeRequete = s.Code;
        // "PLAY;" and "VOIE;" share one code, and this flag is all that tells them apart
        // afterwards.
        R.ParPositionListe = std::strcmp(s.Cle, "VOIE;") == 0;
        // "PLAY;" and "VOIE;" count only right after "MAGNETO;": elsewhere
        // their fields are read from just behind "MAGNETO;".
        if (s.Code == RQ_PLAY && q != 0) {
            LecteurChamps ailleurs(apres, "");
            return LitChamps(ailleurs, s.Code, R);
        }
        // For "MAGNETO;FIC_BLOC;a.dat;12;" the reader starts at "FIC_BLOC;", giving the path
        // "a.dat" and block 12.
        LecteurChamps l(apres.substr(q), s.Cle);
        return LitChamps(l, s.Code, R);
    }
    return false;
}

// Takes day, month and year from fixed places and rewrites them with dashes: "05/03/2024" becomes
// "05-03-2024". The separators are not compared and text after the tenth character is ignored.
// Sortie is emptied first, so it is an empty string whenever the result is false.
bool DateDuChamp(const char* Champ, char (&Sortie)[11]) {
    Sortie[0] = 0;
    if (!Champ || std::strlen(Champ) < 10) return false;
    const int32_t j = Chiffres(Champ, 2), m = Chiffres(Champ + 3, 2), a = Chiffres(Champ + 6, 4);
    // The -1 of Chiffres falls below each lower bound, so a non-digit is refused here too. The day
    // is checked against its own month and year: 31-04-2023 fails because April has 30 days.
    if (j < 1 || m < 1 || a < 1900 || j > JoursDuMois(a, m)) return false;
    std::snprintf(Sortie, sizeof Sortie, "%02d-%02d-%04d", j, m, a);
    return true;
}

// Reads hour and minute from places 0 and 3, whatever stands between them: "08h30" gives 8 and 30.
// A null or short text leaves both outputs untouched, but a bad value is written before it is
// refused: "24:00" returns false with Heure at 24.
bool HeureDuChamp(const char* Champ, int32_t& Heure, int32_t& Minute) {
    if (!Champ || std::strlen(Champ) < 5) return false;
    Heure = Chiffres(Champ, 2);
    Minute = Chiffres(Champ + 3, 2);
    return Heure >= 0 && Heure <= 23 && Minute >= 0 && Minute <= 59;
}
