/*
 * Turns one received request into an action: a configuration transfer, a one-shot answer, or a
 * session mode that the caller then runs. TraiteRequete bounds the bytes and ends them with a
 * zero, then Distribue tries the keywords in a fixed order. Since a keyword is looked for anywhere
 * in the text, that order decides which handler gets a request holding several. LecteurChamps cuts
 * the fields behind a keyword. One table of sign-in requests serves both the dispatch and the
 * masking of passwords.
 */
#include "U_Requetes.h"

#include "U_Confiance.h"
#include "U_EtatEnregistreur.h"
#include "U_Journal.h"
#include "U_LectureMinute.h"
#include "U_LectureMobile.h"
#include "U_OrdresCamera.h"
#include "U_Magneto.h"
#include "U_OuvertureLive.h"
#include "U_TransfertConfiguration.h"
#include "platform/Clock.h"
#include "platform/Text.h"

#include <climits>
#include <cstring>
#include <string>

std::atomic<void (*)(int32_t)> SondeEtapesSession{nullptr};

void JournaliseErreurEtape(const std::function<void(const char*)>& Journal, int32_t Numero) {
    char titre[24];
    // The longest title fits: 11 characters of text, up to 11 for a negative number, and the final
    // zero make 23 of the 24 bytes.
    plat::FormatInto(titre, "OCX Erreur %d", Numero);
    Journal(titre);
}

bool ConnexionClient::Envoie(const char* Texte) { return Envoie(Texte, std::strlen(Texte)); }

SessionClient::SessionClient() : FicheUtilisateurSession(std::make_unique<FicheUtilisateur>()) {}

bool SessionClient::Patiente(int64_t Ms) {
    // This base version sleeps the whole delay and looks at the stop flag only afterwards.
    plat::Sleep(Ms);
    return !ArretDemande;
}

// The reader keeps a view, not a copy: Texte's storage must outlive it. A missing keyword sets the
// failure flag, so every later read fails even if Trouve() was not asked.
LecteurChamps::LecteurChamps(std::string_view Texte, std::string_view Cle) {
    const size_t p = Texte.find(Cle);
    trouve_ = p != std::string_view::npos;
    if (trouve_) reste_ = Texte.substr(p + Cle.size());
    else echec_ = true;
}

bool LecteurChamps::Texte(char* Sortie, size_t Largeur) {
    Sortie[0] = 0;
    if (echec_) return false;
    const size_t fin = reste_.find(';');
    if (fin == std::string_view::npos) {
        echec_ = true;
        return false;
    }
    // The width limits the copy only; the whole field is consumed. With a width of 3, "ABCDE;7;"
    // gives "ABC" and the next field is still "7".
    const size_t n = fin < Largeur ? fin : Largeur;
    std::memcpy(Sortie, reste_.data(), n);
    Sortie[n] = 0;
    reste_.remove_prefix(fin + 1);
    return true;
}

bool LecteurChamps::Nombre(int32_t& Valeur, size_t Largeur) {
    char texte[401];
    if (Largeur > 400) Largeur = 400;
    // On failure Valeur keeps what the caller had put in it.
    if (!Texte(texte, Largeur)) return false;
    Valeur = NombreChamp(texte);
    return true;
}

bool LecteurChamps::Saute(size_t N) {
    // Too few characters left is a lasting failure, like a missing ";": the reads that follow fail
    // too.
    if (echec_ || reste_.size() < N) return echec_ = true, false;
    reste_.remove_prefix(N);
    return true;
}

int32_t NombreChamp(std::string_view Champ) {
    size_t i = 0;
    while (i < Champ.size() && (Champ[i] == ' ' || Champ[i] == '\t')) ++i;
    bool negatif = false;
    // A single sign is taken: "--5" stops at the second one and reads 0.
    if (i < Champ.size() && (Champ[i] == '-' || Champ[i] == '+')) negatif = Champ[i++] == '-';
    int64_t v = 0;
    // Digits are no longer added once v has passed INT32_MAX, so the 64-bit value cannot overflow.
    // "99999999999" stops at 9999999999 and comes out as 2147483647.
    for (; i < Champ.size() && Champ[i] >= '0' && Champ[i] <= '9'; ++i)
        if (v <= INT32_MAX) v = v * 10 + (Champ[i] - '0');
    if (negatif) v = -v;
    return static_cast<int32_t>(v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : v);
}

namespace {

// The requests that sign a user in, and which of their fields (from 0 after
// the keyword) is the password.
struct RequeteSignee {
    const char* Cle;
    int ChampMotDePasse;
};
// Field 2 is the password in camera;user;password. A keyword added here also needs its branch in
// SessionsSignees, or a complete request would end its session unserved.
constexpr RequeteSignee RequetesSignees[] = {{"OCXLIVE_WEB;", 2}, {"OCXLIVE;", 2}, {"OCXTEST;", 2}};

// A request that carries its user and password: it is served to anyone,
// through the sign-in. The live ones are tested in the dispatch order.
bool PorteIdentifiants(std::string_view texte) {
    for (const RequeteSignee& r : RequetesSignees) {
        LecteurChamps l(texte, r.Cle);
        if (!l.Trouve()) continue;
        char camera[21], utilisateur[21], motDePasse[21];
        // Only the presence of the three fields and a non-empty user are tested. The first table
        // keyword found decides alone, even if another one follows in the text.
        const bool complet = l.Texte(camera) && l.Texte(utilisateur) && l.Texte(motDePasse) && utilisateur[0];
        std::memset(motDePasse, 0, sizeof motDePasse);
        return complet;
    }
    return false;
}

// The short live family, in the order in which its keywords are looked for.
struct CleLive {
    const char* Cle;
    FamilleLive Famille;
    int32_t Echelle;
};
// The closing ";" keeps the keywords apart: "XNC_WEB;" is not found inside "XNC_WEB_16;".
constexpr CleLive FamilleCourte[] = {
    {"XNC_WEB_16;", FamilleLive::Web, 16}, {"XNC_WEB_4;", FamilleLive::Web, 4}, {"XNC_WEB;", FamilleLive::Web, 1},
    {"YNC;", FamilleLive::Ync, 0},         {"XNC;", FamilleLive::Xnc, 0},       {"ZNC;", FamilleLive::Xnc, 0},
};

// servie tells whether a keyword was found; the return value cannot, since 0 is also how an
// opening says that the session ends.
uint8_t SessionsSignees(SessionClient& s, ConnexionClient& c, std::string_view texte, const char* t,
                        const char* adresse, bool& servie) {
    servie = true;
    s.ImagesParSecondeSession = 5;
    if (texte.find("OCXLIVE_WEB;") != std::string_view::npos) return OuvreOcxLive(s, true, t, adresse);
    if (texte.find("OCXLIVE;") != std::string_view::npos) return OuvreOcxLive(s, false, t, adresse);
    if (texte.find("OCXTEST;") != std::string_view::npos) return OuvreOcxTest(s, c, t, adresse);
    servie = false;
    return 0;
}

uint8_t Distribue(SessionClient& s, ConnexionClient& c, const char* t, const char* adresse) {
    // The view stops at the first zero byte, so keywords behind one are not seen.
    const std::string_view texte(t);
    bool servie = false;
    // A request with credentials goes to its sign-in, from wherever it
    // comes; everything else only from the trusted stations.
    if (PorteIdentifiants(texte)) {
        // As for every opening: the mode of a session that was in another
        // one (a query session's next request) is the one this request sets.
        s.ModeSon = s.ModeRequete = s.ModeSequence = 0;
        return SessionsSignees(s, c, texte, t, adresse, servie);
    }
    if (!PairAutorise(RolePair::Client, adresse)) return 0;

    // The one-shot requests: orders, information and tickets.
    if (TraiteInfoQn7(t)) return 0;
    // One-shot requests are tried before the modes are cleared, and end the session with 0.
    if (TraiteRequetePonctuelle(s, c, t, adresse)) return 0;

    s.ModeSon = s.ModeRequete = s.ModeSequence = 0;
    for (const CleLive& l : FamilleCourte)
        if (texte.find(l.Cle) != std::string_view::npos) return OuvreLiveCourt(s, l.Famille, l.Cle, l.Echelle, t, adresse);
    if (texte.find("GetStream.cgi?") != std::string_view::npos) return OuvreGetStream(s, adresse);
    // "INFO_QN7;" contains this keyword, so TraiteInfoQn7 must have run earlier or its requests
    // would open a live session.
    if (texte.find("QN7;") != std::string_view::npos) return OuvreLiveCourt(s, FamilleLive::Qn7, "QN7;", 0, t, adresse);

    if (texte.find("OCX_FICHIER;") != std::string_view::npos) return TraiteOcxFichier(s, c, t);
    if (TraiteAppleControle(s, c, t, adresse)) return 0;
    if (texte.find("APPLEMAG;") != std::string_view::npos) return TraiteAppleMag(s, c, t, adresse), 0;

    // Reached by sign-in requests whose fields are incomplete or whose user is empty, once the
    // station has passed PairAutorise.
    const uint8_t r = SessionsSignees(s, c, texte, t, adresse, servie);
    if (servie) return r;
    if (texte.find("SON;") != std::string_view::npos) return OuvreLiveCourt(s, FamilleLive::Son, "SON;", 0, t, adresse);
    if (texte.find("VERSION?") != std::string_view::npos) {
        c.Envoie("  ");
        // Returning 0 closes the connection; the pause keeps it open a little longer after the
        // answer.
        plat::Sleep(100);
        return 0;
    }
    if (texte.find("MAG_ADSL_REDUIT;") != std::string_view::npos) return TraiteMagAdslReduit(s, c, t);
    if (texte.find("MAGNETO;") != std::string_view::npos) return TraiteMagneto(s, c, t, adresse);
    return 0;
}

} // namespace

uint8_t TraiteRequete(SessionClient& Session, ConnexionClient& Connexion, const uint8_t* Requete, int Longueur,
                      const char* Adresse) {
    if (!Requete || Longueur <= 0) return 0;
    // A longer request is cut, not refused, so a transfer sees its first 400 bytes. Anything else
    // above 200 bytes is dropped below.
    if (Longueur > TailleMaxRequete) Longueur = TailleMaxRequete;
    // Configuration transfers are recognised in the first 30 bytes, before the
    // length rule: a file's first bytes follow their name.
    try {
        if (TraiteTransfertConfiguration(Session, Connexion, Requete, Longueur, Adresse ? Adresse : "")) return 0;
    } catch (...) {
        return 0;
    }
    if (Longueur > TailleMaxRequeteTexte) return 0;
    char texte[TailleMaxRequeteTexte + 1];
    std::memcpy(texte, Requete, static_cast<size_t>(Longueur));
    texte[Longueur] = 0;
    try {
        return Distribue(Session, Connexion, texte, Adresse ? Adresse : "");
    } catch (...) {
        // A failure in a handler ends the session; nothing it held stays held
        // (the session's end gives back what the opening took).
        return 0;
    }
}

void MasqueMotsDePasse(const char* Requete, char* Sortie, size_t Taille) {
    if (Taille == 0) return;
    std::string t(Requete ? Requete : "");
    for (const RequeteSignee& r : RequetesSignees) {
        // Every occurrence is masked, not just the first one that LecteurChamps would read.
        // "OCXLIVE;3;bob;pw;" skips two ";" and becomes "OCXLIVE;3;bob;*;".
        for (size_t p = t.find(r.Cle); p != std::string::npos; p = t.find(r.Cle, p + 1)) {
            size_t debut = p + std::strlen(r.Cle);
            for (int champ = 0; champ < r.ChampMotDePasse && debut != std::string::npos; ++champ) {
                debut = t.find(';', debut);
                if (debut != std::string::npos) ++debut;
            }
            // Fewer than two ";" behind the keyword means there is no password field to mask.
            if (debut == std::string::npos) continue;
            size_t fin = t.find(';', debut);
            // A password without its ";" is masked to the end of the text.
            if (fin == std::string::npos) fin = t.size();
            if (fin > debut) t.replace(debut, fin - debut, "*");
        }
    }
    plat::CopyText(Sortie, Taille, t);
}

bool TraiteInfoQn7(const char* Requete) {
    LecteurChamps l(Requete, "INFO_QN7;");
    if (!l.Trouve()) return false;
    char action[31], utilisateur[21];
    // Missing fields still count as served, which stops Distribue from trying the other keywords.
    if (!l.Texte(action) || !l.Texte(utilisateur)) return true;
    const char* detail = std::strcmp(action, "CNX") == 0    ? "Début"_cp
                         : std::strcmp(action, "DCNX") == 0 ? "Fin"
                                                            : nullptr;
    // An action other than "CNX" or "DCNX" is served without a journal entry.
    if (detail) EcritHistorique("Identification", 'E', utilisateur, 0, "Accès distant"_cp, detail);
    return true;
}
