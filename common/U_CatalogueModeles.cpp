/*
 * Looks up a camera model by its line number in the catalogue and turns the text lines of its
 * model file into the fields of a ModeleCamera. LitModele sets the defaults, gets the file name
 * from LitFichierModele, then gives each line to a short-lived Ligne object, whose Applique tests
 * the known keys in a fixed order. Words such as a stream kind are translated through the Mot
 * tables, and request texts have their placeholders filled by RemplaceMotsCles while the line is
 * read. The stored texts therefore already hold the values of one stream, and the model must be
 * read again when those values change.
 */
#include "U_CatalogueModeles.h"

#include "platform/Text.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr int TailleLigne = 300; // reads of at most 299 characters

// Reads one piece of a text file as the catalogue's tools wrote it: a CR
// before the line feed is dropped, as a text-mode read would.
bool LitLigne(FILE* f, char* ligne) {
    // A line longer than 299 characters comes back in several pieces, and the callers treat each
    // piece as a line of its own.
    if (!fgets(ligne, TailleLigne, f)) return false;
    size_t n = std::strlen(ligne);
    if (n >= 2 && ligne[n - 2] == '\r' && ligne[n - 1] == '\n') {
        ligne[n - 2] = '\n';
        ligne[n - 1] = 0;
    }
    return true;
}

// A word of a model file and the code stored for it. The codes are independent of the order in the
// table.
struct Mot {
    const char* mot;
    int32_t valeur;
};

// The whole word must match, case and trailing blanks included. On -1 the callers leave the field
// as it was, so an unknown word does not erase an earlier setting.
int32_t ChercheMot(const Mot* table, size_t n, const char* mot) {
    for (size_t i = 0; i < n; ++i)
        if (std::strcmp(table[i].mot, mot) == 0) return table[i].valeur;
    return -1;
}

const Mot kMp4[] = {{"RTSP", 1},          {"CGI", 12},          {"DIRECT", 15},      {"RTSP_PLANET", 2},
                    {"RTSP_BRICKCOM", 4}, {"RTSP_VIVOTEK", 6},  {"RTSP_IVS", 10},    {"RTSP_NG", 11},
                    {"RTSP_ENEO_V2", 8},  {"RTSP_SAMSUNG", 14}, {"RTSP_DIGITUS", 5}, {"RTSP_TTLINK", 3},
                    {"RTSP_ENEO", 7},     {"RTSP_THERMOVISION", 9}, {"CGI_RTP", 13}};
// Shared by "#H264:" and "#R264:" (H264_MOBOTIX is handled apart).
const Mot kH264[] = {{"RTSP", 1},        {"CGI", 8},        {"RTSP_BRICKCOM", 2}, {"RTSP_NG", 5},
                     {"RTSP_DYNLAN", 3}, {"H264_AXIS", 4},  {"H264_DAHUA", 6},    {"H264_QIHAN", 7}};
// CGI and CGI_PHOTO share code 1; Applique sets PhotoCgi to tell them apart.
const Mot kMjpeg[] = {{"CGI", 1},          {"CGI_PHOTO", 1},    {"CGI_SANYO", 2},  {"DIRECT", 3},
                      {"RTSP_PLANET", 4},  {"RTSP_BRICKCOM", 5}, {"RTSP_VIVOTEK", 6}, {"RTSP_IVS", 7},
                      {"RTSP_NG", 8},      {"MJPEG_QIHAN", 9},  {"MJPEG_DAHUA", 10}, {"RTSP_ENEO_V2", 11},
                      {"RTSP_SAMSUNG", 12}, {"QOR", 13},        {"BINAIRE", 14},   {"SESSION", 15},
                      {"MJPEG_RTSP_GENERIC", 16}};
const Mot kPtz[] = {{"PTZ_AXIS", 1},           {"PTZ_241Q_AXIS", 2},      {"PTZ_SONY_RZ25", 3},
                    {"PTZ_SONY_RZ30", 4},      {"PTZ_SONY_RX550", 5},     {"PTZ_JVC", 6},
                    {"PTZ_SANYO", 7},          {"PTZ_PANA_WV", 8},        {"PTZ_PANA_NW", 9},
                    {"PTZ_VIVOTEK", 10},       {"PTZ_DIGITUS", 11},       {"PTZ_ZZZZ", 12},
                    {"PTZ_HIKVISION", 13},     {"PTZ_TRENDNET", 14},      {"PTZ_VIVOTEK_PZ7121", 15},
                    {"PTZ_VIVOTEK_IP7361", 16}, {"PTZ_DYNSERV_1", 17},    {"PTZ_DYNSERV_2", 18},
                    {"PTZ_DYNSERV_3", 19},     {"PTZ_DYNSERV_4", 20},     {"PTZ_DYNLAN690", 21},
                    {"PTZ_IVS", 22},           {"PTZ_DLINK", 23},         {"PTZ_DAHUA", 24},
                    {"PTZ_DAHUU", 25},         {"PTZ_GANZ", 26},          {"PTZ_F9821", 27},
                    {"PTZ_UNIVIEW", 28},       {"PTZ_QOR", 29}};

// Takes the entry count from the array type at compile time, so a word added to a table needs no
// other change.
template <size_t N>
constexpr size_t Taille(const Mot (&)[N]) {
    return N;
}

// One read of a model file, and the key rules applied to it.
class Ligne {
public:
    // Keeps a pointer and references, no copies: the line, the model and the values must outlive
    // the object, as they do in LitModele.
    Ligne(const char* texte, ModeleCamera& m, const ValeursMotsCles& v) : texte_(texte), m_(m), v_(v) {}

    // Where the value of key starts, or nullptr when the key is not on the line.
    const char* Cle(const char* cle) const {
        // The key may stand anywhere on the line, and its first occurrence counts. Text in front
        // of it does not disable it.
        const char* p = std::strstr(texte_, cle);
        return p ? p + std::strlen(cle) : nullptr;
    }
    // The value up to the newline, cut to largeur; false without a newline.
    static bool Valeur(const char* debut, int largeur, std::string& out) {
        // The newline is the proof that the value is complete. A last line without one, or the
        // first piece of an overlong line, gives false and the key's value is ignored.
        const char* fin = std::strchr(debut, '\n');
        if (!fin) return false;
        size_t n = static_cast<size_t>(fin - debut);
        if (n > static_cast<size_t>(largeur)) n = static_cast<size_t>(largeur);
        out.assign(debut, n);
        return true;
    }
    // Needs no newline, unlike Valeur: atoi stops at the first character that is not part of the
    // number, and gives 0 when there is none.
    static int32_t NombreDirect(const char* debut) { return static_cast<int32_t>(std::atoi(debut)); }

    template <size_t N>
    void Texte(const char* debut, char (&champ)[N], int mode /* -1 none, 1 RTSP, 0 CGI */) {
        std::string v;
        // The raw value is cut to 100 characters even for the 150-character session fields; the
        // rest of such a field is room for placeholders that grow when they are replaced.
        if (!Valeur(debut, 100, v)) return;
        plat::CopyText(champ, v);
        if (mode >= 0) RemplaceMotsCles(champ, static_cast<int>(N), static_cast<uint8_t>(mode), v_);
    }
    // The width is the caller's: 20 for the stream kinds, 40 for the PTZ family.
    bool Mot20(const char* debut, int largeur, std::string& mot) { return Valeur(debut, largeur, mot); }
    bool NombreApresTexte(const char* debut, int largeur, int32_t& n) {
        std::string v;
        if (!Valeur(debut, largeur, v)) return false;
        // A value without digits stores 0, whereas a missing newline leaves n as it was.
        n = static_cast<int32_t>(std::atoi(v.c_str()));
        return true;
    }

    // The order of the tests matters. A key followed by return ends the line, while the others let
    // later tests find a second key on the same line. A new key must be placed with this in mind.
    void Applique() {
        const char* p;
        std::string mot;
        if (Cle("#MJPEG_HTTP")) {
        }
        if ((p = Cle("#CHANNEL_PTZ:"))) {
            int32_t n = NombreDirect(p);
            // A number outside 0 to 16 is ignored and the previous channel stays.
            if (n >= 0 && n <= 16) m_.CanalPtz = n;
        }
        if ((p = Cle("#MEGAPIXEL:"))) {
            int32_t n = NombreDirect(p);
            // The default branch takes 4 and above, but also 0, negative numbers and text without
            // digits, so these get the largest buffers. A model without this key keeps the 512 KiB
            // of the structure's defaults.
            switch (n) {
            case 1: m_.TailleBufferFlux = 1048576; m_.TailleImageBmp = 3145782; break;
            case 2: m_.TailleBufferFlux = 1048576; m_.TailleImageBmp = 6291510; break;
            case 3: m_.TailleBufferFlux = 2097152; m_.TailleImageBmp = 9437238; break;
            default: m_.TailleBufferFlux = 4194304; m_.TailleImageBmp = 15728694; break;
            }
            // The reception buffer follows the stream buffer, so both change together.
            m_.TailleBufferReception = m_.TailleBufferFlux;
            return;
        }
        // For the flag keys their presence is enough; whatever follows on the line is not read.
        if (Cle("#FORCE_CNX")) { m_.ForceConnexion = 1; return; }
        if (Cle("#SANS_ENTETE:")) { m_.SansEntete = 1; return; }
        if (Cle("#AVEC_ENTE_H264:")) { m_.AvecEnteteH264 = 1; return; }
        if ((p = Cle("#PROFILE_LIVE:"))) {
            if (Valeur(p, 20, mot)) plat::CopyText(m_.ProfilLive, mot);
            return;
        }
        if ((p = Cle("#PROFILE_RECORD:"))) {
            if (Valeur(p, 20, mot)) plat::CopyText(m_.ProfilRecord, mot);
            return;
        }
        if ((p = Cle("#ENTETE_AUDIO:"))) {
            // Kept for the audio reader; the line ends here all the same.
            m_.EnteteAudio = NombreDirect(p);
            return;
        }
        if (Cle("#CMD_NOIDENT")) m_.CmdNoIdent = 1;
        if (Cle("#RTSP_2402")) m_.Rtsp2402 = 1;
        if (Cle("#RTSP_2400")) m_.Rtsp2400 = 1;
        // These command keys end without a colon, so the value begins with the very next character
        // and a colon there would belong to it. Mode 1 fills placeholders by the RTSP rules, and
        // -1 stores the text as written.
        if ((p = Cle("#CMD_RTSP"))) Texte(p, m_.CmdRtsp, 1);
        if ((p = Cle("#RMD_RTSP"))) Texte(p, m_.RmdRtsp, 1);
        if ((p = Cle("#CMD_TRACK"))) Texte(p, m_.CmdTrack, -1);
        if ((p = Cle("#CMD_PARAM"))) Texte(p, m_.CmdParam, 1);
        if ((p = Cle("#RMD_PARAM"))) Texte(p, m_.RmdParam, 1);
        if ((p = Cle("#LOST_REINIT:"))) NombreApresTexte(p, 100, m_.LostReinit);
        if ((p = Cle("#CMD_REINIT"))) Texte(p, m_.CmdReinit, -1);
        if ((p = Cle("#R264:"))) {
            if (Mot20(p, 20, mot)) {
                // This word switches on the MPEG-4 kind instead, with the same code 8 that kMp4
                // gives it; TypeFluxR264 is not touched.
                if (mot == "RTSP_ENEO_V2") m_.TypeFluxMp4 = 8;
                else if (int32_t v = ChercheMot(kH264, Taille(kH264), mot.c_str()); v >= 0) m_.TypeFluxR264 = v;
            }
            return;
        }
        if ((p = Cle("#H264:"))) {
            if (Mot20(p, 20, mot)) {
                if (mot == "RTSP_ENEO_V2") m_.TypeFluxMp4 = 8;
                else if (mot == "H264_MOBOTIX") {
                    // Code 4 is also that of H264_AXIS, so H264Mobotix is what distinguishes the
                    // two.
                    m_.TypeFluxH264 = 4;
                    m_.H264Mobotix = 1;
                } else if (int32_t v = ChercheMot(kH264, Taille(kH264), mot.c_str()); v >= 0) m_.TypeFluxH264 = v;
            }
            return;
        }
        if ((p = Cle("#MP4:"))) {
            if (Mot20(p, 20, mot))
                if (int32_t v = ChercheMot(kMp4, Taille(kMp4), mot.c_str()); v >= 0) m_.TypeFluxMp4 = v;
            return;
        }
        if ((p = Cle("#CHANNEL_MP4:"))) { NombreApresTexte(p, 20, m_.CanalMp4); return; }
        if ((p = Cle("#CHANNEL_MJPEG:"))) { NombreApresTexte(p, 20, m_.CanalMjpeg); return; }
        if ((p = Cle("#CHANNEL_H264:"))) { NombreApresTexte(p, 20, m_.CanalH264); return; }
        if ((p = Cle("#CGI_H264:"))) { Texte(p, m_.CgiH264, 0); return; }
        if ((p = Cle("#CGI_R264:"))) { Texte(p, m_.CgiR264, 0); return; }
        if ((p = Cle("#CGI_MP4:"))) { Texte(p, m_.CgiMp4, 0); return; }
        if ((p = Cle("#CGI_MP4_STOP:"))) { Texte(p, m_.CgiMp4Stop, 0); return; }
        if ((p = Cle("#PHOTO_LENT:"))) {
            // The flag is set even when the delay cannot be read; the delay then keeps its earlier
            // value.
            m_.PhotoLente = 1;
            NombreApresTexte(p, 20, m_.DelaiPhotoLente);
        }
        if ((p = Cle("#HEIGHT:"))) NombreApresTexte(p, 100, m_.HauteurImage);
        if ((p = Cle("#WIDTH:"))) NombreApresTexte(p, 100, m_.LargeurImage);
        if ((p = Cle("#CHEMIN_RTSP:"))) Texte(p, m_.CheminRtsp, -1);
        if ((p = Cle("#MJPEG:"))) {
            if (Mot20(p, 20, mot)) {
                // As with RTSP_ENEO_V2, the MPEG-4 kind is set, here to the code 5 that kMp4 has
                // for the word, and TypeFluxMjpeg stays as it was.
                if (mot == "RTSP_DIGITUS") m_.TypeFluxMp4 = 5;
                else if (int32_t v = ChercheMot(kMjpeg, Taille(kMjpeg), mot.c_str()); v >= 0) {
                    m_.TypeFluxMjpeg = v;
                    if (mot == "CGI_PHOTO") m_.PhotoCgi = 1;
                }
            }
            return;
        }
        if (Cle("#TRANSP_RTSP_UDP")) { m_.TransportRtspUdp = 1; return; }
        if ((p = Cle("#CGI_REBOOT:"))) { Texte(p, m_.CgiReboot, -1); return; }
        if ((p = Cle("#CGI_MJPEG:"))) { Texte(p, m_.CgiMjpeg, 0); return; }
        if ((p = Cle("#SESSION1:"))) { Texte(p, m_.Session1, 0); return; }
        if ((p = Cle("#SESSION2:"))) { Texte(p, m_.Session2, 0); return; }
        if ((p = Cle("#SESSION3:"))) { Texte(p, m_.Session3, 0); return; }
        if (Cle("#POST_LOGIN")) { m_.PostLogin = 1; return; }
        if (Cle("#LOGIN_RTSP")) { m_.LoginRtsp = 1; return; }
        if ((p = Cle("#CGI_AUDIO:"))) { Texte(p, m_.CgiAudio, -1); return; }
        if ((p = Cle("#PTZ:"))) {
            if (Mot20(p, 40, mot))
                if (int32_t v = ChercheMot(kPtz, Taille(kPtz), mot.c_str()); v >= 0) m_.TypePtz = v;
            return;
        }
        if ((p = Cle("#PELCO_13:"))) { Texte(p, m_.Pelco13, -1); return; }
        if ((p = Cle("#PELCO_14:"))) { Texte(p, m_.Pelco14, -1); return; }
        if ((p = Cle("#PELCO_15:"))) { Texte(p, m_.Pelco15, -1); return; }
        if ((p = Cle("#PELCO_16:"))) { Texte(p, m_.Pelco16, -1); return; }
    }

private:
    const char* texte_;
    ModeleCamera& m_;
    const ValeursMotsCles& v_;
};

} // namespace

void ModeleParDefaut(ModeleCamera& m) { m = ModeleCamera{}; }

int32_t LitFichierModele(const char* dossierDevices, int32_t numero, char* nomFichier, int capacite) {
    // Emptied first, so that each failure below leaves "" for the caller.
    if (capacite > 0) nomFichier[0] = 0;
    if (numero < 0) return -1;
    char chemin[240];
    plat::FormatInto(chemin, "%.200s/%.30s", dossierDevices, "modeles.lst");
    // The "e" in the mode closes the file in programs started by exec.
    FILE* f = fopen(chemin, "re");
    if (!f) return -1;
    char ligne[TailleLigne];
    bool trouvee = false;
    // Lines are counted from 0: numero 2 needs three successful reads. A catalogue that ends
    // earlier leaves trouvee false.
    for (int32_t i = 0; i <= numero; ++i) {
        if (!LitLigne(f, ligne)) break;
        if (i == numero) trouvee = true;
    }
    fclose(f);
    if (!trouvee) return -1;
    // The file name lies between the first semicolon and the newline. An entry lacking either one
    // is refused, so the last entry needs its line end too.
    const char* pv = std::strchr(ligne, ';');
    if (!pv) return -1;
    const char* nl = std::strchr(pv + 1, '\n');
    if (!nl) return -1;
    size_t n = static_cast<size_t>(nl - (pv + 1));
    // 80 characters and the final zero just fill the nom[81] of LitModele.
    if (n > 80) n = 80;
    plat::CopyText(nomFichier, static_cast<size_t>(capacite), std::string_view(pv + 1, n));
    return 0;
}

int32_t LitModele(const char* dossierDevices, int32_t numero, const ValeursMotsCles& valeurs, ModeleCamera& m) {
    // Done before anything can fail, so m never keeps values of a model read earlier.
    ModeleParDefaut(m);
    char nom[81];
    if (LitFichierModele(dossierDevices, numero, nom, sizeof nom) != 0) return -1;
    char chemin[300];
    plat::FormatInto(chemin, "%.200s/%.80s", dossierDevices, nom);
    FILE* f = fopen(chemin, "re");
    if (!f) return -1;
    char ligne[TailleLigne];
    // Lines apply in file order: when a key appears twice, the later usable value wins.
    while (LitLigne(f, ligne)) {
        if (ligne[0] == 0) continue;
        Ligne(ligne, m, valeurs).Applique();
    }
    fclose(f);
    return 0;
}

// Works on the text in place, one placeholder after the other; a placeholder that is absent costs
// only a search.
void RemplaceMotsCles(char* texte, int capacite, uint8_t mode, const ValeursMotsCles& v) {
    char nombre[16];
    auto remplace = [&](const char* motCle, const char* valeur) {
        char* p = std::strstr(texte, motCle);
        if (!p) return;
        // Each placeholder is three characters long, hence the 3; one of another length would need
        // this changed. The result is built apart because the text is both source and target.
        std::string suite(p + 3);
        std::string resultat = std::string(texte, static_cast<size_t>(p - texte)) + valeur + suite;
        plat::CopyText(texte, static_cast<size_t>(capacite), resultat);
    };
    const char* images;
    // Picks the frame rate for "[v]". An RTSP text with Codec 2 takes the H.264 rate, or 20 when
    // that is 0 or less. Otherwise RoleFlux 2 gives a fixed 20, and the remaining streams take
    // ImagesParSeconde, or 25 when it is not set.
    if (mode == 1 && v.Codec == 2) {
        images = v.ImagesParSecondeH264 > 0 ? (plat::FormatInto(nombre, "%d", v.ImagesParSecondeH264), nombre) : "20";
    } else if (v.RoleFlux == 2) {
        images = "20";
    } else {
        images = v.ImagesParSeconde > 0 ? (plat::FormatInto(nombre, "%d", v.ImagesParSeconde), nombre) : "25";
    }
    // Copied because images may point into nombre, which the next numbers overwrite.
    std::string img = images;
    remplace("[v]", img.c_str());
    plat::FormatInto(nombre, "%d", v.Canal);
    std::string canal = nombre;
    remplace("[c]", canal.c_str());
    // Each camera index gets its own number: index 3 gives 42003.
    plat::FormatInto(nombre, "%d", 42000 + v.IndiceCamera);
    std::string port = nombre;
    remplace("[p]", port.c_str());
    char u[21], w[21];
    // A null pointer counts as an empty text, and both values are cut to 20 characters.
    plat::FormatInto(u, "%.20s", v.Utilisateur ? v.Utilisateur : "");
    plat::FormatInto(w, "%.20s", v.MotDePasse ? v.MotDePasse : "");
    remplace("[u]", u);
    remplace("[w]", w);
}
