// PTZ request builder: one command of one camera stream, in the language of
// its head's family (HTTP request texts, calls of the camera SDK, or text
// lines to the local relay program). It keeps nothing of its own: what it
// remembers between commands lives in the stream object.
#include "U_TH_RecupVideo.h"

#include "CLIENT.h"
#include "U_EtatEnregistreur.h"
#include "U_LectureHttp.h"
#include "platform/Clock.h"
#include "platform/Text.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Where a point lies against the centre of the picture, a tenth of the
// picture on either side of it counting as the centre.
struct Zone {
    bool Gauche = false, Droite = false, Haut = false, Bas = false;
    bool Centre() const { return !Gauche && !Droite && !Haut && !Bas; }
};

Zone ZoneMorte(int32_t x, int32_t y, int32_t l, int32_t h) {
    const int32_t cx = l / 2, cy = h / 2, dx = (l * 20) / 200, dy = (h * 20) / 200;
    Zone z;
    z.Gauche = x < cx && cx - x > dx;
    z.Droite = x > cx && x - cx > dx;
    z.Haut = y < cy && cy - y > dy;
    z.Bas = y > cy && y - cy > dy;
    return z;
}

int Signe(int32_t v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

// The first of left, right, up, down that holds (0..3), -1 at the centre.
int SansDiagonale(const Zone& z) {
    if (z.Gauche) return 0;
    if (z.Droite) return 1;
    if (z.Haut) return 2;
    if (z.Bas) return 3;
    return -1;
}

// By signs of a move vector, for the families without diagonals: x = 0 up
// when y > 0, else down; else left or right.
int ParSignes(int32_t x, int32_t y) {
    if (x == 0) return y > 0 ? 2 : 3;
    return x < 0 ? 0 : 1;
}

// Percent-encodes a value that goes into a query: only the unreserved
// characters stay, so '&', '=', '#' or a space cannot add a parameter.
std::string EncodeRequete(const char* v, size_t largeur) {
    static const char hex[] = "0123456789ABCDEF";
    std::string s;
    for (size_t i = 0; i < largeur && v[i]; ++i) {
        const unsigned char c = static_cast<unsigned char>(v[i]);
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
            c == '.' || c == '~') {
            s += static_cast<char>(c);
        } else {
            s += '%';
            s += hex[c >> 4];
            s += hex[c & 15];
        }
    }
    return s;
}

enum class Forme { Rien, G10, G11, P10, P10B, Sanyo, Digitus, Continu, PresetK, GotoK, Ivs, SansAuth };

constexpr const char* kEnteteK =
    " HTTP/1.1\r\nAccept: */*\r\nAccept-Langage: fr\r\nReferer: http://%.20s/doc/en/config.asp\r\n"
    "Authorization: Basic %.100s\r\nIf-Modified-Since: 0\r\nContent-Type: text/xml; charset=utf-8\r\n"
    "User-Agent: Mozilla/4.0\r\nHost: %.20s\r\nContent-Length: %d\r\nConnection: Keep-Alive\r\n\r\n%.200s";
constexpr const char* kXml = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n";

} // namespace

void TH_RecupVideo::ConstruitCommandePTZ(uint8_t Secondaire, uint32_t Type, int32_t X, int32_t Y, int32_t L,
                                         int32_t H, int32_t P, char* Sortie, int32_t& LgSortie) {
    Sortie[0] = 0;
    LgSortie = 0;
    const char* user = Secondaire ? UserPtzSecondaire : Utilisateur;
    const char* mdp = Secondaire ? MdpPtzSecondaire : MotDePasse;
    const int32_t famille = Secondaire ? 1 : TypePtz;
    // Values of the records and of the model that go into the texts: a
    // control character would add lines to the request.
    if (!TexteSurHttp(user) || !TexteSurHttp(mdp) || !TexteSurHttp(AdresseIP)) return;

    char chemin[TailleTexteModele + 100] = {};
    char corps[256] = {};
    Forme forme = Forme::Rien;
    const bool taille = L > 0 && H > 0;
    auto chemins = [&](int sens, const char* g, const char* d, const char* h, const char* b) {
        const char* t[] = {g, d, h, b};
        if (sens >= 0) plat::FormatInto(chemin, sizeof chemin, "%s", t[sens]);
    };
    // The +30 rule: a move vector taken as a point.
    auto plus30 = [&] {
        X += 30;
        Y += 30;
        Type = 0;
    };

    switch (famille) {
    case 1:
    case 2: { // family A (and every second controller)
        forme = Forme::G10;
        const char* base = "/axis-cgi/com/ptz.cgi?camera=%d";
        char debut[64];
        plat::FormatInto(debut, base, Canal);
        switch (Type) {
        case 0: plat::FormatInto(chemin, sizeof chemin, "%s&center=%d,%d&imagewidth=%d&imageheight=%d", debut, X, Y, L, H); break;
        case 1: {
            if (!taille) return;
            const int f = TypePtz == 2 ? 10 : 1;
            plat::FormatInto(chemin, sizeof chemin, "%s&continuouspantiltmove=%d,%d", debut, X * f, Y * f);
            break;
        }
        case 2: plat::FormatInto(chemin, sizeof chemin, "%s&continuouspantiltmove=0,0", debut); break;
        case 3:
        case 4: {
            const char* signe = Type == 3 ? "" : "-";
            if (ZoomContinu) plat::FormatInto(chemin, sizeof chemin, "%s&continuouszoommove=%s1", debut, signe);
            else plat::FormatInto(chemin, sizeof chemin, "%s&rzoom=%s%d", debut, signe, PasZoomAxis + 100);
            break;
        }
        case 5: {
            const char* pelco[] = {Pelco13, Pelco14, Pelco15, Pelco16};
            if (P >= 13 && P <= 16 && pelco[P - 13][0]) {
                if (!TexteSurHttp(pelco[P - 13])) return;
                plat::FormatInto(chemin, sizeof chemin, "%.100s", pelco[P - 13]);
            } else {
                plat::FormatInto(chemin, sizeof chemin, "%s&gotoserverpresetno=%d", debut, P);
            }
            break;
        }
        case 6: plat::FormatInto(chemin, sizeof chemin, "%s&setserverpresetno=%d", debut, P); break;
        case 8:
            ZoomContinu = 0;
            plat::FormatInto(chemin, sizeof chemin, "%s&continuouszoommove=0", debut);
            break;
        default: return;
        }
        break;
    }
    case 3:
    case 4: { // family B
        forme = Forme::G10;
        if (Type == 1) {
            const int32_t m = std::max(std::abs(X), std::abs(Y));
            X = 320 + Signe(X) * m;
            Y = 240 + Signe(Y) * m;
            L = 640;
            H = 480;
            Type = 0;
        }
        switch (Type) {
        case 0:
            if (L <= 0 || H <= 0) return;
            plat::FormatInto(chemin, sizeof chemin, "/command/ptzf.cgi?directPT=%d,%d",
                             static_cast<int>((640.0 / L) * X), static_cast<int>((480.0 / H) * Y));
            break;
        case 3:
            plat::FormatInto(chemin, sizeof chemin, "%s",
                             famille == 3 ? "/command/ptzf.cgi?RelativeZoom=0200" : "/command/ptzf.cgi?relative=1107");
            break;
        case 4:
            plat::FormatInto(chemin, sizeof chemin, "%s",
                             famille == 3 ? "/command/ptzf.cgi?RelativeZoom=FE00" : "/command/ptzf.cgi?relative=1007");
            break;
        case 5:
            if (famille == 3) plat::FormatInto(chemin, sizeof chemin, "/command/presetposition.cgi?PresetCall=%d,24", P);
            else plat::FormatInto(chemin, sizeof chemin, "/command/ptzf.cgi?VISCA=8101043F02%02xFF", P & 0xFF);
            break;
        case 6:
            if (famille == 3) plat::FormatInto(chemin, sizeof chemin, "/command/presetposition.cgi?PresetSet=%d,%d", P, P);
            else plat::FormatInto(chemin, sizeof chemin, "/command/ptzf.cgi?VISCA=8101043F01%02xFF", P & 0xFF);
            break;
        default: return;
        }
        break;
    }
    case 5: { // family C
        forme = Forme::G10;
        if (Type == 1) plus30();
        switch (Type) {
        case 0: {
            if (!taille) return;
            const char* codec = Codec == 0 ? "mpeg4" : (Codec == 2 ? "h264" : "jpeg");
            plat::FormatInto(chemin, sizeof chemin, "/command/ptzf.cgi?AreaZoom=%d,%d,0,0,%.20s",
                             static_cast<int>(X - L * 0.5), static_cast<int>(Y - H * 0.5), codec);
            break;
        }
        case 3: plat::FormatInto(chemin, sizeof chemin, "/command/ptzf.cgi?RelativeZoom=0200"); break;
        case 4: plat::FormatInto(chemin, sizeof chemin, "/command/ptzf.cgi?RelativeZoom=FE00"); break;
        case 5: plat::FormatInto(chemin, sizeof chemin, "/command/presetposition.cgi?PresetCall=%d,24", P); break;
        case 6: plat::FormatInto(chemin, sizeof chemin, "/command/presetposition.cgi?PresetSet=%d,%d", P, P); break;
        default: return;
        }
        break;
    }
    case 6: { // family D
        forme = Forme::G10;
        if (Type == 1) plus30();
        switch (Type) {
        case 0: {
            if (!taille) return;
            const Zone z = ZoneMorte(X, Y, L, H);
            std::string c;
            if (z.Gauche) c = "/api/param?camera.motion.pan=+10.00";
            else if (z.Droite) c = "/api/param?camera.motion.pan=-10.00";
            const char* tilt = z.Haut ? "camera.motion.tilt=-10.00" : (z.Bas ? "camera.motion.tilt=+10.00" : nullptr);
            if (tilt) c += (c.empty() ? "/api/param?" : "&") + std::string(tilt);
            plat::FormatInto(chemin, sizeof chemin, "%s", c.c_str());
            break;
        }
        case 3: plat::FormatInto(chemin, sizeof chemin, "/api/param?camera.motion.zoom=+5.00"); break;
        case 4: plat::FormatInto(chemin, sizeof chemin, "/api/param?camera.motion.zoom=-5.00"); break;
        case 5: plat::FormatInto(chemin, sizeof chemin, "/api/param?camera.position(%d).status=goto", P); break;
        case 6: plat::FormatInto(chemin, sizeof chemin, "/api/param?camera.position(%d).status=save", P); break;
        default: return;
        }
        break;
    }
    case 7: { // family E
        forme = Forme::Sanyo;
        if (!TexteSurHttp(LigneCookie)) return;
        if (Type == 1) plus30();
        const char* ope = "/cgi-bin/opecmd.cgi?ope=51&cmd=%d";
        switch (Type) {
        case 0: {
            if (!taille) return;
            const Zone z = ZoneMorte(X, Y, L, H);
            int cmd = 0;
            if (z.Gauche) cmd = z.Haut ? 1 : (z.Bas ? 6 : 4);
            else if (z.Droite) cmd = z.Haut ? 3 : (z.Bas ? 8 : 5);
            else if (z.Haut) cmd = 2;
            else if (z.Bas) cmd = 7;
            if (cmd) plat::FormatInto(chemin, sizeof chemin, ope, cmd);
            ArretPtzAttendu = 1;
            break;
        }
        case 3:
        case 4:
            if (!ZoomContinu) ArretZoomAttendu = 1;
            plat::FormatInto(chemin, sizeof chemin, ope, Type == 3 ? 9 : 10);
            break;
        case 5: plat::FormatInto(chemin, sizeof chemin, "/cgi-bin/opecmd.cgi?ope=11&execution=%d", P); break;
        case 6: plat::FormatInto(chemin, sizeof chemin, "/cgi-bin/opecmd.cgi?ope=8&registration=%d", P); break;
        case 7:
            ArretPtzAttendu = 0;
            plat::FormatInto(chemin, sizeof chemin, ope, 12);
            break;
        case 8:
            ArretZoomAttendu = 0;
            plat::FormatInto(chemin, sizeof chemin, ope, 11);
            break;
        default: return;
        }
        break;
    }
    case 8: // family F
        forme = Forme::G10;
        if (Type == 3) plat::FormatInto(chemin, sizeof chemin, "/cgi-bin/camctrl?times=up");
        else if (Type == 4) plat::FormatInto(chemin, sizeof chemin, "/cgi-bin/camctrl?times=down");
        else return;
        break;
    case 9: { // family G
        forme = Forme::G10;
        if (Type == 1) plus30();
        switch (Type) {
        case 0: {
            if (!taille) return;
            const Zone z = ZoneMorte(X, Y, L, H);
            // A diagonal point sends the tilt alone.
            if (z.Haut) plat::FormatInto(chemin, sizeof chemin, "/nphControlCamera?Direction=TiltUp");
            else if (z.Bas) plat::FormatInto(chemin, sizeof chemin, "/nphControlCamera?Direction=TiltDown");
            else if (z.Gauche) plat::FormatInto(chemin, sizeof chemin, "/nphControlCamera?Direction=PanLeft");
            else if (z.Droite) plat::FormatInto(chemin, sizeof chemin, "/nphControlCamera?Direction=PanRight");
            break;
        }
        case 3: plat::FormatInto(chemin, sizeof chemin, "/nphControlCamera?Direction=ZoomTele"); break;
        case 4: plat::FormatInto(chemin, sizeof chemin, "/nphControlCamera?Direction=ZoomWide"); break;
        case 5:
            plat::FormatInto(chemin, sizeof chemin, "/nphControlCamera?Direction=Preset&PresetOperation=Move&Data=%d", P);
            break;
        case 6: plat::FormatInto(chemin, sizeof chemin, "/Set?Func=PresetName&Kind=%d&Data=Preset=%d", P, P); break;
        default: return;
        }
        break;
    }
    case 10: { // family H: every type it does not know goes as an empty path
        forme = Forme::G10;
        if (Type == 1) plus30();
        switch (Type) {
        case 0:
            if (!taille) return;
            chemins(SansDiagonale(ZoneMorte(X, Y, L, H)), "/cgi-bin/camctrl.cgi?move=left",
                    "/cgi-bin/camctrl.cgi?move=right", "/cgi-bin/camctrl.cgi?move=up", "/cgi-bin/camctrl.cgi?move=down");
            break;
        case 3: plat::FormatInto(chemin, sizeof chemin, "/cgi-bin/camctrl.cgi?zoom=tele"); break;
        case 4: plat::FormatInto(chemin, sizeof chemin, "/cgi-bin/camctrl.cgi?zoom=wide"); break;
        case 5: plat::FormatInto(chemin, sizeof chemin, "/cgi-bin/recall.cgi?recall=%d", P); break;
        default: break;
        }
        break;
    }
    case 11: { // family I: a serial frame through the camera, its check byte the sum of the bytes from D0
        forme = Forme::Digitus;
        if (Type == 1) plus30();
        const char* ecrit = "action=write&device=MASTER&data=07 D0 00 ";
        switch (Type) {
        case 0:
            if (!taille) return;
            plat::FormatInto(corps, "action=set&info=coordinates&PointX=%d&PointY=%d&Resolution=%dx%d", X, Y, L, H);
            break;
        case 3: plat::FormatInto(corps, "%s55 4B FE FF 6D 00 23", ecrit); break;
        case 4: plat::FormatInto(corps, "%s55 4B FD FF 6C 00 23", ecrit); break;
        case 5: plat::FormatInto(corps, "%s55 50 %02x 00 %02x 00 23", ecrit, (P - 1) & 0xFF, (P + 116) & 0xFF); break;
        case 6: plat::FormatInto(corps, "%s3C 51 %02x 00 %02x", ecrit, (P - 1) & 0xFF, (P + 92) & 0xFF); break;
        default: return;
        }
        plat::FormatInto(chemin, sizeof chemin, "%s", Type == 0 ? "/cgi-bin/user/PTZ.cgi" : "/cgi-bin/user/Serial.cgi");
        break;
    }
    case 12: { // family J
        forme = Forme::G10;
        int commande = -1;
        switch (Type) {
        case 0: {
            if (!taille) return;
            ArretPtzAttendu = 1;
            const int sens = SansDiagonale(ZoneMorte(X, Y, L, H));
            const int cmd[] = {6, 4, 0, 2}, arret[] = {5, 5, 1, 3};
            if (sens >= 0) {
                commande = cmd[sens];
                CodeArretPtz = static_cast<int8_t>(arret[sens]);
            }
            break;
        }
        case 1: {
            if (!taille) return;
            const int sens = X == 0 ? (Y > 0 ? 2 : 3) : (X > 0 ? 1 : 0);
            const int cmd[] = {6, 4, 0, 2}, arret[] = {5, 5, 1, 3};
            commande = cmd[sens];
            CodeArretPtz = static_cast<int8_t>(arret[sens]);
            break;
        }
        case 2:
        case 7: commande = CodeArretPtz; break;
        case 5:
        case 6:
            if (P < 1 || P > 16) return;
            commande = 2 * P + (Type == 5 ? 29 : 28);
            break;
        default: return;
        }
        if (commande >= 0) plat::FormatInto(chemin, sizeof chemin, "/decoder_control.cgi?command=%d", commande);
        break;
    }
    case 13: { // family K
        forme = Forme::Continu;
        auto mouvement = [&](int pan, int tilt) {
            plat::FormatInto(corps, "%s<PTZData><pan>%d</pan><tilt>%d</tilt><zoom>0</zoom></PTZData>\r\n", kXml, pan,
                             tilt);
        };
        auto zoom = [&](int z) {
            plat::FormatInto(corps, "%s<PTZData><pan>0</pan><tilt>0</tilt><zoom>%d</zoom></PTZData>\r\n", kXml, z);
        };
        switch (Type) {
        case 0: {
            if (!taille) return;
            ArretPtzAttendu = 1;
            const Zone z = ZoneMorte(X, Y, L, H);
            mouvement(z.Gauche ? 100 : (z.Droite ? -100 : 0), z.Haut ? 100 : (z.Bas ? -100 : 0));
            break;
        }
        case 1: {
            if (!taille) return;
            const int s = (std::abs(X) < 30 && std::abs(Y) < 30) ? 20 : 50;
            mouvement(s * Signe(X), s * Signe(Y));
            break;
        }
        case 3:
        case 4:
            if (!ZoomContinu) ArretZoomAttendu = 1;
            zoom(Type == 3 ? 50 : -50);
            break;
        case 2:
        case 7:
        case 8:
            ArretPtzAttendu = 0;
            ArretZoomAttendu = 0;
            mouvement(0, 0);
            break;
        case 5: forme = Forme::GotoK; break;
        case 6:
            forme = Forme::PresetK;
            plat::FormatInto(corps,
                             "%s<PTZPreset><enabled>true</enabled><id>%d</id><presetName>Preset %d</presetName>"
                             "</PTZPreset>\r\n",
                             kXml, P, P);
            break;
        default: return;
        }
        break;
    }
    case 14: { // family L
        forme = Forme::P10;
        switch (Type) {
        case 0:
        case 1: {
            if (!taille) return;
            const int sens = Type == 0 ? SansDiagonale(ZoneMorte(X, Y, L, H)) : ParSignes(X, Y);
            chemins(sens, "/admin/ptctl.cgi?move=left", "/admin/ptctl.cgi?move=right", "/admin/ptctl.cgi?move=up",
                    "/admin/ptctl.cgi?move=down");
            break;
        }
        case 5:
            if (P < 1 || P > 16) return;
            plat::FormatInto(chemin, sizeof chemin, "/admin/ptctl.cgi?move=p%d", P - 1);
            break;
        case 6:
            if (P < 1 || P > 16) return;
            plat::FormatInto(chemin, sizeof chemin, "/admin/ptctl.cgi?position=%d&positionname=", P - 1);
            break;
        default: return;
        }
        break;
    }
    case 15: { // family M
        forme = Forme::G10;
        switch (Type) {
        case 0:
        case 1: {
            if (!taille) return;
            const int sens = Type == 0 ? SansDiagonale(ZoneMorte(X, Y, L, H)) : ParSignes(X, Y);
            chemins(sens, "/cgi-bin/camctrl/camctrl.cgi?move=left", "/cgi-bin/camctrl/camctrl.cgi?move=right",
                    "/cgi-bin/camctrl/camctrl.cgi?move=up", "/cgi-bin/camctrl/camctrl.cgi?move=down");
            break;
        }
        case 3: plat::FormatInto(chemin, sizeof chemin, "/cgi-bin/camctrl/camctrl.cgi?zoom=tele"); break;
        case 4: plat::FormatInto(chemin, sizeof chemin, "/cgi-bin/camctrl/camctrl.cgi?zoom=wide"); break;
        case 5:
            forme = Forme::P10B;
            plat::FormatInto(chemin, sizeof chemin, "/cgi-bin/camctrl/recall.cgi");
            plat::FormatInto(corps, "presetname=preset%d&recall=preset%d", P, P);
            break;
        case 6:
        case 10:
            forme = Forme::P10B;
            plat::FormatInto(chemin, sizeof chemin, "/cgi-bin/operator/preset.cgi");
            plat::FormatInto(corps, Type == 6 ? "addpos=preset%d&addpos=preset%d" : "delpos=preset%d&delpos=preset%d",
                             P, P);
            break;
        default: return;
        }
        break;
    }
    case 16: { // family N
        forme = Forme::G10;
        const int s = Codec == 1 ? 1 : 0;
        switch (Type) {
        case 0:
        case 1: {
            if (!taille) return;
            const int sens = Type == 0 ? SansDiagonale(ZoneMorte(X, Y, L, H)) : ParSignes(X, Y);
            const char* mots[] = {"left", "right", "up", "down"};
            if (sens >= 0) plat::FormatInto(chemin, sizeof chemin, "/cgi-bin/camctrl/eCamCtrl.cgi?stream=%d&move=%s", s, mots[sens]);
            break;
        }
        case 3:
        case 4:
            plat::FormatInto(chemin, sizeof chemin, "/cgi-bin/camctrl/eCamCtrl.cgi?stream=%d&zoom=%s", s,
                             Type == 3 ? "tele" : "wide");
            break;
        case 5: plat::FormatInto(chemin, sizeof chemin, "/cgi-bin/camctrl/eRecall.cgi?stream=%d&recall=%d", s, P); break;
        case 6:
            forme = Forme::P10B;
            plat::FormatInto(chemin, sizeof chemin, "/cgi-bin/operator/ePreset.cgi");
            plat::FormatInto(corps, "addpos=%d&stream=%d", P, s);
            break;
        default: return;
        }
        break;
    }
    case 17:
    case 18:
    case 19:
    case 20: { // family O, one channel per word
        forme = Forme::G10;
        const int c = famille - 17;
        switch (Type) {
        case 0:
        case 1: {
            if (!taille) return;
            const int sens = Type == 0 ? SansDiagonale(ZoneMorte(X, Y, L, H)) : ParSignes(X, Y);
            const char* mots[] = {"Left", "Right", "Up", "Down"};
            if (sens >= 0) plat::FormatInto(chemin, sizeof chemin, "/SetPTZ.cgi?Dir=%s&CH=%d", mots[sens], c);
            break;
        }
        case 3:
        case 4:
            plat::FormatInto(chemin, sizeof chemin, "/SetPTZ.cgi?Dir=%s&CH=%d", Type == 3 ? "ZoomIn" : "ZoomOut", c);
            break;
        case 5:
            if (P < 1 || P > 16) return;
            plat::FormatInto(chemin, sizeof chemin, "/SetPTZ.cgi?Dir=Point%d&CH=%d", P, c);
            break;
        case 6:
            if (P < 1 || P > 16) return;
            plat::FormatInto(chemin, sizeof chemin, "/SetPTZ.cgi?PointName=%d:&Dir=Preset%d&CH=%d", P, P, c);
            break;
        default: return;
        }
        break;
    }
    case 21: { // family P
        forme = Forme::G10;
        const char* debut = "/httpapi/SendPTZ?action=sendptz&";
        switch (Type) {
        case 0:
            if (!taille) return;
            plat::FormatInto(chemin, sizeof chemin, "%sPTZ_RELATIVEPOSITION=%d,%d,0,0", debut, X * 2400 / L - 1200,
                             Y * 1800 / H - 900);
            break;
        case 1: {
            if (!taille) return;
            const char* mot = nullptr;
            if (X < 0) mot = Y < 0 ? "leftdown" : (Y > 0 ? "leftup" : "left");
            else if (X > 0) mot = Y < 0 ? "rightdown" : (Y > 0 ? "rightup" : "right");
            else if (Y != 0) mot = Y < 0 ? "down" : "up";
            if (mot) plat::FormatInto(chemin, sizeof chemin, "%sPTZ_MOVE=%s,1,1", debut, mot);
            break;
        }
        case 2:
        case 7:
            ArretPtzAttendu = 0;
            plat::FormatInto(chemin, sizeof chemin, "%sPTZ_MOVE=stop", debut);
            break;
        case 3:
        case 4: plat::FormatInto(chemin, sizeof chemin, "%sPTZ_MOVE=%s", debut, Type == 3 ? "zoomin" : "zoomout"); break;
        case 5:
        case 6:
            if (P < 1 || P > 16) return;
            plat::FormatInto(chemin, sizeof chemin, "%sPTZ_PRESET%s=%d", debut, Type == 5 ? "GOTO" : "SET", P);
            break;
        default: return;
        }
        break;
    }
    case 22: { // family Q
        forme = Forme::Ivs;
        const char* cpt = "ptzid=1&cpantiltmove=%d,%d";
        switch (Type) {
        case 0: {
            if (!taille) return;
            ArretPtzAttendu = 1;
            plat::FormatInto(corps, cpt, std::clamp(X * 100 / L, -100, 100), std::clamp(Y * 100 / H, -100, 100));
            break;
        }
        case 1:
            if (!taille) return;
            plat::FormatInto(corps, cpt, X, Y);
            break;
        case 2:
        case 7:
            ArretPtzAttendu = 0;
            plat::FormatInto(corps, "ptzid=1&cpantiltmove=0,0");
            break;
        case 3:
        case 4:
            if (!ZoomContinu) ArretZoomAttendu = 1;
            plat::FormatInto(corps, "ptzid=1&czoommove=%d", Type == 3 ? 100 : -100);
            break;
        case 8:
            ArretZoomAttendu = 0;
            plat::FormatInto(corps, "ptzid=1&czoommove=0");
            break;
        case 5: plat::FormatInto(corps, "ptzid=1&gotodevicepreset=%d", P); break;
        case 6: plat::FormatInto(corps, "ptzid=1&storedevicepreset=%d", P); break;
        default: return;
        }
        break;
    }
    case 23: { // family R (its preset texts are the head's own, "camctrl.cg")
        forme = Forme::G10;
        switch (Type) {
        case 0:
        case 1: {
            if (!taille) return;
            const int sens = SansDiagonale(ZoneMorte(X, Y, L, H));
            if (sens < 0) return;
            chemins(sens, "/cgi-bin/camctrl.cgi?move=left", "/cgi-bin/camctrl.cgi?move=right",
                    "/cgi-bin/camctrl.cgi?move=up", "/cgi-bin/camctrl.cgi?move=down");
            break;
        }
        case 5:
            if (P < 1 || P > 16) return;
            plat::FormatInto(chemin, sizeof chemin, "/cgi-bin/camctrl.cg?recall=%d", P);
            break;
        case 6:
            forme = Forme::P10;
            plat::FormatInto(chemin, sizeof chemin, "/cgi-bin/camctrl.cg?addpos=%d", P);
            break;
        default: return;
        }
        break;
    }
    case 24:
    case 25: { // family S: the SDK calls or the same commands over HTTP
        const bool sdk = famille == 24;
        const int v = (std::abs(X) < 30 && std::abs(Y) < 30) ? 1 : 5;
        auto appel = [&](int32_t code, int32_t valeur, int32_t arret) {
            if (LoginDahua != 0) CLIENT_PTZControl(LoginDahua, CanalPtz, code, valeur, arret);
        };
        // Direction words of the HTTP requests, by CodeArretPtz.
        static const char* const mots[] = {"Up", "Down", "Left", "Right", "LeftUp", "RightUp", "LeftDown", "RightDown"};
        int code = -1; // index into mots of a start request
        switch (Type) {
        case 1: {
            if (!taille) return;
            struct Ligne {
                int sdk1, sdk2, mot, arret;
            };
            const int sx = Signe(X), sy = Signe(Y);
            Ligne l{-1, -1, -1, -1};
            if (sx < 0) l = sy < 0 ? Ligne{2, 1, 4, 4} : (sy > 0 ? Ligne{2, 0, 6, 6} : Ligne{2, -1, 2, 2});
            else if (sx > 0) l = sy < 0 ? Ligne{3, 1, 5, 5} : (sy > 0 ? Ligne{3, 0, 7, 7} : Ligne{3, -1, 3, 3});
            else if (sy != 0) l = sy < 0 ? Ligne{1, -1, 1, 0} : Ligne{0, -1, 0, 1};
            if (l.sdk1 >= 0) {
                if (sdk) {
                    appel(l.sdk1, v, 0);
                    if (l.sdk2 >= 0) appel(l.sdk2, v, 0);
                }
                CommandeSdk = l.sdk1;
                CommandeSdk2 = l.sdk2;
                CodeArretPtz = static_cast<int8_t>(l.arret);
                code = l.mot;
            }
            break;
        }
        case 0: {
            if (!taille) return;
            ArretPtzAttendu = 1;
            const Zone z = ZoneMorte(X, Y, L, H);
            if (sdk) {
                const int c = z.Gauche ? 2 : z.Droite ? 3 : z.Haut ? 0 : z.Bas ? 1 : -1;
                if (c >= 0) {
                    appel(c, v, 0);
                    CommandeSdk = c;
                }
            }
            int a = -1;
            if (z.Gauche) a = z.Haut ? 4 : (z.Bas ? 6 : 2);
            else if (z.Droite) a = z.Haut ? 5 : (z.Bas ? 7 : 3);
            else if (z.Haut) a = 0;
            else if (z.Bas) a = 1;
            if (a >= 0) {
                CodeArretPtz = static_cast<int8_t>(a);
                code = a;
            }
            break;
        }
        case 2:
        case 7:
            ArretPtzAttendu = 0;
            if (sdk) {
                appel(CommandeSdk, v, 1);
                if (CommandeSdk2 != -1) appel(CommandeSdk2, v, 1);
                CommandeSdk2 = -1;
            } else {
                const int a = CodeArretPtz >= 0 && CodeArretPtz <= 7 ? CodeArretPtz : 7;
                plat::FormatInto(chemin, sizeof chemin,
                                 "/cgi-bin/ptz.cgi?action=stop&channel=%d&code=%s&arg1=0&arg2=2&arg3=0", CanalPtz,
                                 mots[a]);
            }
            break;
        case 3:
        case 4:
            if (!ZoomContinu) ArretZoomAttendu = 1;
            TopDebutZoom = plat::NowMs();
            if (sdk) {
                appel(Type == 3 ? 4 : 5, 1, 0);
                CommandeSdk = Type == 3 ? 4 : 5;
            }
            plat::FormatInto(chemin, sizeof chemin, "/cgi-bin/ptz.cgi?action=start&channel=%d&code=%s&arg1=0&arg2=0&arg3=0",
                             CanalPtz, Type == 3 ? "ZoomTele" : "ZoomWide");
            break;
        case 8:
            ArretZoomAttendu = 0;
            if (sdk) appel(CommandeSdk, 1, 1);
            plat::FormatInto(chemin, sizeof chemin,
                             "/cgi-bin/ptz.cgi?action=stop&channel=%d&code=ZoomWide&arg1=0&arg2=0&arg3=0", CanalPtz);
            break;
        case 5:
        case 6:
            if (sdk) {
                appel(Type == 5 ? 10 : 11, P, 0);
                CommandeSdk = -1;
            }
            plat::FormatInto(chemin, sizeof chemin, "/cgi-bin/ptz.cgi?action=start&channel=%d&code=%s&arg1=0&arg2=%d&arg3=0",
                             CanalPtz, Type == 5 ? "GotoPreset" : "SetPreset", P);
            break;
        case 9:
        case 10: break;
        default: return;
        }
        if (sdk) return;
        if (code >= 4) {
            plat::FormatInto(chemin, sizeof chemin,
                             "/cgi-bin/ptz.cgi?action=start&channel=%d&code=%s&arg1=%d&arg2=%d&arg3=0", CanalPtz,
                             mots[code], v, v);
        } else if (code >= 0) {
            plat::FormatInto(chemin, sizeof chemin,
                             "/cgi-bin/ptz.cgi?action=start&channel=%d&code=%s&arg1=0&arg2=%d&arg3=0", CanalPtz,
                             mots[code], v);
        }
        plat::FormatInto(DernierCheminPtz, "%.100s", chemin);
        forme = Forme::G11;
        break;
    }
    case 26: { // family T: the lens zoom steps between 0 and 500
        forme = Forme::G10;
        switch (Type) {
        case 3: ValeurZoomAf = ValeurZoomAf + 50 >= 500 ? 500 : ValeurZoomAf + 50; break;
        case 4: ValeurZoomAf = ValeurZoomAf - 50 <= 0 ? 0 : ValeurZoomAf - 50; break;
        case 5:
            if (P < 1 || P > 3) return;
            ValeurZoomAf = (P - 1) * 250;
            break;
        default: return;
        }
        plat::FormatInto(chemin, sizeof chemin,
                         "/cgi-bin/action.fcgi?action=set_setup&menu=video.af&af_cmd=zoom&af_value=%d", ValeurZoomAf);
        break;
    }
    case 27: { // family U: the login travels in the query
        forme = Forme::SansAuth;
        const char* mot = nullptr;
        switch (Type) {
        case 2:
        case 7: mot = "ptzStopRun"; break;
        case 1:
            if (!taille) return;
            if (X < 0) mot = Y > 0 ? "ptzMoveTopLeft" : (Y < 0 ? "ptzMoveBottomLeft" : "ptzMoveLeft");
            else if (X > 0) mot = Y > 0 ? "ptzMoveTopRight" : (Y < 0 ? "ptzMoveBottomRight" : "ptzMoveRight");
            else if (Y != 0) mot = Y < 0 ? "ptzMoveDown" : "ptzMoveUp";
            break;
        case 0: {
            if (!taille) return;
            ArretPtzAttendu = 1;
            const Zone z = ZoneMorte(X, Y, L, H);
            if (z.Gauche) mot = z.Haut ? "ptzMoveTopLeft" : (z.Bas ? "ptzMoveBottomLeft" : "ptzMoveLeft");
            else if (z.Droite) mot = z.Haut ? "ptzMoveTopRight" : (z.Bas ? "ptzMoveBottomRight" : "ptzMoveRight");
            else if (z.Haut) mot = "ptzMoveUp";
            else if (z.Bas) mot = "ptzMoveDown";
            break;
        }
        default: return;
        }
        if (mot) {
            plat::FormatInto(chemin, sizeof chemin, "/cgi-bin/CGIProxy.fcgi?cmd=%s&usr=%s&pwd=%s", mot,
                             EncodeRequete(user, 20).c_str(), EncodeRequete(mdp, 20).c_str());
        }
        break;
    }
    case 28: { // family V: lines to the relay program
        const int v = (std::abs(X) < 30 && std::abs(Y) < 30) ? 2 : 8;
        char ligne[40] = {};
        switch (Type) {
        case 1: {
            if (!taille) return;
            int c = 0;
            if (X < 0) c = Y < 0 ? 4 : (Y > 0 ? 5 : 3);
            else if (X > 0) c = Y < 0 ? 7 : (Y > 0 ? 8 : 6);
            else if (Y != 0) c = Y < 0 ? 9 : 10;
            if (c) plat::FormatInto(ligne, "%d;%d;", c, v);
            break;
        }
        case 0: {
            if (!taille) return;
            ArretPtzAttendu = 1;
            const Zone z = ZoneMorte(X, Y, L, H);
            int c = 0;
            if (z.Gauche) c = z.Haut ? 4 : (z.Bas ? 5 : 3);
            else if (z.Droite) c = z.Haut ? 7 : (z.Bas ? 8 : 6);
            else if (z.Haut) c = 9;
            else if (z.Bas) c = 10;
            if (c) plat::FormatInto(ligne, "%d;5;", c);
            break;
        }
        case 2:
        case 7:
            ArretPtzAttendu = 0;
            plat::FormatInto(ligne, "%d;2;", 0);
            break;
        case 3:
        case 4:
            if (!ZoomContinu) ArretZoomAttendu = 1;
            TopDebutZoom = plat::NowMs();
            plat::FormatInto(ligne, "%d;%d;", Type == 3 ? 1 : 2, v);
            break;
        case 8:
            ArretZoomAttendu = 0;
            plat::FormatInto(ligne, "%d;%d;", 0, v);
            break;
        case 5:
        case 6: plat::FormatInto(ligne, "%d;5;%d;", Type == 5 ? 12 : 11, P); break;
        default: return;
        }
        EnvoiePivoral(ligne);
        return;
    }
    case 29: // family W
        forme = Forme::G10;
        if (Type == 3 || Type == 4) {
            if (!ZoomContinu) ArretZoomAttendu = 1;
            plat::FormatInto(chemin, sizeof chemin, "%s", Type == 3 ? "/SetPTZ.cgi?Dir=ZoomInStart" : "/SetPTZ.cgi?Dir=ZoomOutStart");
        } else if (Type == 8) {
            ArretZoomAttendu = 0;
            plat::FormatInto(chemin, sizeof chemin, "/SetPTZ.cgi?Dir=Stop");
        } else {
            return;
        }
        break;
    default: return;
    }

    // The request text.
    char identite[48];
    plat::FormatInto(identite, "%.20s:%.20s", user, mdp);
    const std::string basic = EncodeTexte(1, identite);
    std::memset(identite, 0, sizeof identite);
    const char* b = basic.c_str();
    const int lc = static_cast<int>(std::strlen(corps));
    char* s = Sortie;
    const size_t n = TailleCommandePtz;
    switch (forme) {
    case Forme::Rien: return;
    case Forme::G10: plat::FormatInto(s, n, "GET %.100s HTTP/1.0\r\nAuthorization: Basic %.100s\r\n\r\n", chemin, b); break;
    case Forme::G11:
        // Host is required in HTTP/1.1: without it a conforming server
        // refuses the request before any challenge.
        plat::FormatInto(s, n, "GET %.100s HTTP/1.1\r\nHost: %.40s\r\nAuthorization: Basic %.100s\r\n\r\n", chemin,
                         AdresseIP, b);
        break;
    case Forme::P10: plat::FormatInto(s, n, "POST %.100s HTTP/1.0\r\nAuthorization: Basic %.100s\r\n\r\n", chemin, b); break;
    case Forme::P10B:
        plat::FormatInto(s, n, "POST %.100s HTTP/1.0\r\nAuthorization: Basic %.100s\r\nContent-Length: %d\r\n\r\n%.80s",
                         chemin, b, lc, corps);
        break;
    case Forme::Sanyo:
        plat::FormatInto(s, n,
                         "GET %.100s HTTP/1.1\r\nConnection: Close\r\nHost: %.20s\r\nAuthorization: Basic %.100s\r\n"
                         "%.80s\r\n\r\n",
                         chemin, AdresseIP, b, LigneCookie);
        break;
    case Forme::Digitus:
        plat::FormatInto(s, n,
                         "POST %s HTTP/1.1\r\nAccept: */*\r\nUser-Agent: QORAtelier\r\nHost: %.20s:%d\r\n"
                         "Content-Length: %d\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                         "Connection: Keep-Alive\r\nAuthorization: Basic %.100s\r\n\r\n%s",
                         chemin, AdresseIP, PortHttp, lc, b, corps);
        break;
    case Forme::Continu: {
        const std::string f = std::string("PUT /PTZCtrl/channels/1/continuous") + kEnteteK;
        plat::FormatInto(s, n, f.c_str(), AdresseIP, b, AdresseIP, lc, corps);
        break;
    }
    case Forme::PresetK: {
        const std::string f = std::string("PUT /PTZCtrl/channels/1/presets/%d") + kEnteteK;
        plat::FormatInto(s, n, f.c_str(), P, AdresseIP, b, AdresseIP, lc, corps);
        break;
    }
    case Forme::GotoK:
        plat::FormatInto(s, n, "PUT /PTZCtrl/channels/1/presets/%d/goto HTTP/1.0\r\nAuthorization: Basic %.100s\r\n\r\n",
                         P, b);
        break;
    case Forme::Ivs:
        plat::FormatInto(s, n,
                         "POST /nvc-cgi/ptz/ptz2.fcgi HTTP/1.1\r\nAccept: text/*\r\nUser-Agent: QORAtelier\r\n"
                         "Host: %.20s\r\nContent-Length: %d\r\nCache-Control: no-cache\r\nAuthorization: Basic "
                         "%.100s\r\n\r\n%s",
                         AdresseIP, lc, b, corps);
        break;
    case Forme::SansAuth: plat::FormatInto(s, n, "GET %.160s HTTP/1.0\r\n\r\n", chemin); break;
    }
    LgSortie = static_cast<int32_t>(std::strlen(Sortie));
}

void TH_RecupVideo::EnvoiePivoral(const char* Ligne) {
    // The relay's connection is made at start-up; a relay restarted since
    // (or never reached) is connected again here, at the next command.
    // The relay never writes: anything readable is its close.
    if (SocketPivoral.Connected() && SocketPivoral.WaitData(0) != 0) SocketPivoral.Close();
    if (!SocketPivoral.Connected() && !SocketPivoral.Connect("127.0.0.1", BasePortPivoral + NumeroCamera, 1000))
        return;
    const size_t n = std::strlen(Ligne);
    if (n > 0 && !SocketPivoral.WriteAll(Ligne, n, 1000)) SocketPivoral.Close();
}
