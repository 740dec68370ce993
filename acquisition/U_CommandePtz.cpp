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
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Where a point lies against the centre of the picture, a tenth of the
// picture on either side of it counting as the centre.
struct Zone {
    // Filled by ZoneMorte, which never sets Gauche with Droite, nor Haut with Bas; one flag of
    // each pair together makes a diagonal.
    bool Gauche = false, Droite = false, Haut = false, Bas = false;
    bool Centre() const { return !Gauche && !Droite && !Haut && !Bas; }
};

// The margin is a tenth of each side, in whole pixels, and the comparison is strict. For 640 x 480
// the centre is (320,240) with margins 64 and 48: x = 256 still counts as centre, x = 255 is left.
// y grows downwards, so a small y is up.
Zone ZoneMorte(int32_t x, int32_t y, int32_t l, int32_t h) {
    const int32_t cx = l / 2, cy = h / 2, dx = (l * 20) / 200, dy = (h * 20) / 200;
    Zone z;
    z.Gauche = x < cx && cx - x > dx;
    z.Droite = x > cx && x - cx > dx;
    z.Haut = y < cy && cy - y > dy;
    z.Bas = y > cy && y - cy > dy;
    return z;
}

// Reduces a component to its direction, so that a builder can put its own speed or distance on it.
int Signe(int32_t v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

// The first of left, right, up, down that holds (0..3), -1 at the centre.
int SansDiagonale(const Zone& z) {
    // Left and right are tested first, so a diagonal loses its vertical part: a point up and to
    // the left gives 0. The numbers are the order of the paths in Commande::chemins and of the
    // word and code tables indexed by the builders.
    if (z.Gauche) return 0;
    if (z.Droite) return 1;
    if (z.Haut) return 2;
    if (z.Bas) return 3;
    return -1;
}

// By signs of a move vector, for the families without diagonals: x = 0 up
// when y > 0, else down; else left or right.
int ParSignes(int32_t x, int32_t y) {
    // In a move vector y > 0 is up, the reverse of a point in the picture. A non-zero x hides y,
    // and -1 is never returned, so a move always gets a direction.
    if (x == 0) return y > 0 ? 2 : 3;
    return x < 0 ? 0 : 1;
}

// Percent-encodes a value that goes into a query: only the unreserved
// characters stay, so '&', '=', '#' or a space cannot add a parameter.
std::string EncodeRequete(const char* v, size_t largeur) {
    // Upper-case digits, indexed below by the two halves of a byte.
    static const char hex[] = "0123456789ABCDEF";
    std::string s;
    // Stops at the terminator or after largeur bytes of the input, whichever comes first. The
    // limit counts characters before encoding, so the result can be three times as long.
    for (size_t i = 0; i < largeur && v[i]; ++i) {
        // Unsigned, because a plain char above 127 may be negative and its shift would then index
        // outside hex.
        const unsigned char c = static_cast<unsigned char>(v[i]);
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
            c == '.' || c == '~') {
            s += static_cast<char>(c);
        } else {
            // One byte becomes three characters: '&' is 0x26, so hex[2] and hex[6] give "%26".
            s += '%';
            s += hex[c >> 4];
            s += hex[c & 15];
        }
    }
    return s;
}

// The envelope that ConstruitCommandePTZ puts around the path and body. A builder sets it and may
// change it for a single command type; a new value needs its own case in the final switch there.
enum class Forme { Rien, G10, G11, P10, P10B, Sanyo, Digitus, Continu, PresetK, GotoK, Ivs, SansAuth };

// The tail of a request line, used as a format: address, login, address, body length, body, in
// that order. Conversions of the text put in front of it take their arguments first. The length is
// counted on the whole body while at most 200 characters of it are printed, so bodies sent this
// way must stay within 200.
constexpr const char* kEnteteK =
    " HTTP/1.1\r\nAccept: */*\r\nAccept-Langage: fr\r\nReferer: http://%.20s/doc/en/config.asp\r\n"
    "Authorization: Basic %.100s\r\nIf-Modified-Since: 0\r\nContent-Type: text/xml; charset=utf-8\r\n"
    "User-Agent: Mozilla/4.0\r\nHost: %.20s\r\nContent-Length: %d\r\nConnection: Keep-Alive\r\n\r\n%.200s";
constexpr const char* kXml = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n";

// One command as the family builders see it: the numbers (the +30 rule
// changes them), the path and body they fill, and the request form.
struct Commande {
    // The stream itself, not a copy: builders write their stop flags, last codes and zoom position
    // through it, and the next command reads them.
    TH_RecupVideo& f;
    uint32_t Type;
    // For Type 0, X and Y are a point in a picture of L by H; for Type 1 they are a signed move
    // vector. P is the preset number.
    int32_t X, Y, L, H, P;
    // The index into kFamilles. Builders that serve several families test it to choose the dialect
    // or the channel.
    int32_t famille;
    const char* user;
    const char* mdp;
    // Worked out once, when the command is created from L and H, and not again if a builder
    // changes them. It also guards the divisions by L and H further down.
    bool taille = L > 0 && H > 0;
    // Starts empty and stays so when a builder finds no direction to send.
    char chemin[TailleTexteModele + 100] = {};
    // Request body, empty for the forms that carry none; its length becomes the Content-Length.
    char corps[256] = {};
    Forme forme = Forme::Rien;

    // The format is argument 2 and the values start at 3 because the hidden object pointer counts
    // as argument 1. The attribute lets the compiler check each call's values against its format.
    void Chemin(const char* format, ...) __attribute__((format(printf, 2, 3))) {
        va_list a;
        va_start(a, format);
        plat::VFormatInto(chemin, sizeof chemin, format, a);
        va_end(a);
    }
    // One of four direction paths (left, right, up, down); none at -1.
    void chemins(int sens, const char* g, const char* d, const char* h, const char* b) {
        // Same order as the numbers of SansDiagonale and ParSignes: left 0, right 1, up 2, down 3.
        const char* t[] = {g, d, h, b};
        // The path is passed as a value and not as the format, so a '%' in it would be copied as
        // it stands.
        if (sens >= 0) Chemin("%s", t[sens]);
    }
    // The direction of a centring by point without diagonals, or of a
    // move by its signs.
    int Sens() const { return Type == 0 ? SansDiagonale(ZoneMorte(X, Y, L, H)) : ParSignes(X, Y); }
    // The +30 rule: a move vector taken as a point.
    void plus30() {
        // Builders call this before their switch, so the move then runs through their case 0 with
        // L and H unchanged. A family using it has no separate case 1.
        X += 30;
        Y += 30;
        Type = 0;
    }
};

// Each builder fills the command's path, body and form; false when the
// family builds nothing for it (or has sent it itself).

// Family A (and every second controller)
bool FamilleA(Commande& ordre) {
    ordre.forme = Forme::G10;
    const char* base = "/axis-cgi/com/ptz.cgi?camera=%d";
    char debut[64];
    // The common start of the family's queries: with channel 1 it is
    // "/axis-cgi/com/ptz.cgi?camera=1", and the parameters that follow each begin with '&'.
    plat::FormatInto(debut, base, ordre.f.Canal);
    switch (ordre.Type) {
    case 0:
        ordre.Chemin("%s&center=%d,%d&imagewidth=%d&imageheight=%d", debut, ordre.X, ordre.Y, ordre.L, ordre.H);
        break;
    case 1: {
        if (!ordre.taille) return false;
        // The test is on the stream's own TypePtz and not on ordre.famille, which is 1 for every
        // secondary command. With type 2 a vector (5,-3) goes out as 50,-30, otherwise as 5,-3.
        const int f = ordre.f.TypePtz == 2 ? 10 : 1;
        ordre.Chemin("%s&continuouspantiltmove=%d,%d", debut, ordre.X * f, ordre.Y * f);
        break;
    }
    case 2: ordre.Chemin("%s&continuouspantiltmove=0,0", debut); break;
    case 3:
    case 4: {
        // Only the sign separates the two zoom directions: type 3 sends a positive value, type 4
        // the same value behind a minus.
        const char* signe = ordre.Type == 3 ? "" : "-";
        // A continuous zoom runs at speed 1 until type 8 sends 0; otherwise the zoom is a single
        // relative step that needs no stop.
        if (ordre.f.ZoomContinu) ordre.Chemin("%s&continuouszoommove=%s1", debut, signe);
        else ordre.Chemin("%s&rzoom=%s%d", debut, signe, PasZoomAxis + 100);
        break;
    }
    case 5: {
        const char* pelco[] = {ordre.f.Pelco13, ordre.f.Pelco14, ordre.f.Pelco15, ordre.f.Pelco16};
        // Presets 13 to 16 can be replaced by a path text of the stream. The range is tested
        // before the index P - 13 is used, and an empty text falls back to the ordinary numbered
        // preset.
        if (ordre.P >= 13 && ordre.P <= 16 && pelco[ordre.P - 13][0]) {
            // This text comes from the stream's settings and becomes the request path, so it is
            // checked like the login and the address; a refusal builds no request.
            if (!TexteSurHttp(pelco[ordre.P - 13])) return false;
            ordre.Chemin("%.100s", pelco[ordre.P - 13]);
        } else {
            ordre.Chemin("%s&gotoserverpresetno=%d", debut, ordre.P);
        }
        break;
    }
    case 6: ordre.Chemin("%s&setserverpresetno=%d", debut, ordre.P); break;
    case 8:
        // Ends the continuous mode as well as the movement: until the flag is set again, types 3
        // and 4 send relative steps.
        ordre.f.ZoomContinu = 0;
        ordre.Chemin("%s&continuouszoommove=0", debut);
        break;
    default: return false;
    }
    return true;
}

// Family B
bool FamilleB(Commande& ordre) {
    ordre.forme = Forme::G10;
    if (ordre.Type == 1) {
        // This family only goes to points, so a move becomes a point around the centre of a 640 x
        // 480 picture, the larger component serving both axes. (-40,10) gives m = 40 and the point
        // (280,280); a zero component stays on the centre line.
        const int32_t m = std::max(std::abs(ordre.X), std::abs(ordre.Y));
        ordre.X = 320 + Signe(ordre.X) * m;
        ordre.Y = 240 + Signe(ordre.Y) * m;
        // The size is replaced too, so the scaling in case 0 has a factor of 1 and a move works
        // without a picture size from the caller.
        ordre.L = 640;
        ordre.H = 480;
        ordre.Type = 0;
    }
    switch (ordre.Type) {
    case 0:
        // L and H are tested directly, because ordre.taille still reflects the size from before
        // the replacement above.
        if (ordre.L <= 0 || ordre.H <= 0) return false;
        // Scales the point to 640 x 480, in floating point and then cut to whole numbers: x = 100
        // in a picture 320 wide becomes 200.
        ordre.Chemin("/command/ptzf.cgi?directPT=%d,%d", static_cast<int>((640.0 / ordre.L) * ordre.X),
                     static_cast<int>((480.0 / ordre.H) * ordre.Y));
        break;
    case 3:
        // Families 3 and 4 share this builder but not their query words, here and in the zoom and
        // preset commands below.
        ordre.Chemin("%s",
                     ordre.famille == 3 ? "/command/ptzf.cgi?RelativeZoom=0200" : "/command/ptzf.cgi?relative=1107");
        break;
    case 4:
        ordre.Chemin("%s",
                     ordre.famille == 3 ? "/command/ptzf.cgi?RelativeZoom=FE00" : "/command/ptzf.cgi?relative=1007");
        break;
    case 5:
        // Family 4 puts the preset into the command as one byte of exactly two hex digits: preset
        // 26 gives "1a". The mask keeps a larger number from adding digits.
        if (ordre.famille == 3) ordre.Chemin("/command/presetposition.cgi?PresetCall=%d,24", ordre.P);
        else ordre.Chemin("/command/ptzf.cgi?VISCA=8101043F02%02xFF", ordre.P & 0xFF);
        break;
    case 6:
        if (ordre.famille == 3) ordre.Chemin("/command/presetposition.cgi?PresetSet=%d,%d", ordre.P, ordre.P);
        else ordre.Chemin("/command/ptzf.cgi?VISCA=8101043F01%02xFF", ordre.P & 0xFF);
        break;
    default: return false;
    }
    return true;
}

// Family C
bool FamilleC(Commande& ordre) {
    ordre.forme = Forme::G10;
    if (ordre.Type == 1) ordre.plus30();
    switch (ordre.Type) {
    case 0: {
        if (!ordre.taille) return false;
        // The request names the picture format of the stream: 0 is mpeg4, 2 is h264 and any other
        // value goes as jpeg.
        const char* codec = ordre.f.Codec == 0 ? "mpeg4" : (ordre.f.Codec == 2 ? "h264" : "jpeg");
        // The point is sent as its offset from the centre: (480,120) in 640 x 480 gives 160,-120.
        ordre.Chemin("/command/ptzf.cgi?AreaZoom=%d,%d,0,0,%.20s", static_cast<int>(ordre.X - ordre.L * 0.5),
                     static_cast<int>(ordre.Y - ordre.H * 0.5), codec);
        break;
    }
    case 3: ordre.Chemin("/command/ptzf.cgi?RelativeZoom=0200"); break;
    case 4: ordre.Chemin("/command/ptzf.cgi?RelativeZoom=FE00"); break;
    case 5: ordre.Chemin("/command/presetposition.cgi?PresetCall=%d,24", ordre.P); break;
    case 6: ordre.Chemin("/command/presetposition.cgi?PresetSet=%d,%d", ordre.P, ordre.P); break;
    default: return false;
    }
    return true;
}

// Family D
bool FamilleD(Commande& ordre) {
    ordre.forme = Forme::G10;
    if (ordre.Type == 1) ordre.plus30();
    switch (ordre.Type) {
    case 0: {
        if (!ordre.taille) return false;
        const Zone z = ZoneMorte(ordre.X, ordre.Y, ordre.L, ordre.H);
        // Pan and tilt are separate parameters of one query, so a diagonal needs only one request.
        std::string c;
        if (z.Gauche) c = "/api/param?camera.motion.pan=+10.00";
        else if (z.Droite) c = "/api/param?camera.motion.pan=-10.00";
        const char* tilt = z.Haut ? "camera.motion.tilt=-10.00" : (z.Bas ? "camera.motion.tilt=+10.00" : nullptr);
        // The tilt opens the query when there is no pan and joins it with '&' otherwise. Up and
        // left gives "/api/param?camera.motion.pan=+10.00&camera.motion.tilt=-10.00".
        if (tilt) c += (c.empty() ? "/api/param?" : "&") + std::string(tilt);
        ordre.Chemin("%s", c.c_str());
        break;
    }
    case 3: ordre.Chemin("/api/param?camera.motion.zoom=+5.00"); break;
    case 4: ordre.Chemin("/api/param?camera.motion.zoom=-5.00"); break;
    case 5: ordre.Chemin("/api/param?camera.position(%d).status=goto", ordre.P); break;
    case 6: ordre.Chemin("/api/param?camera.position(%d).status=save", ordre.P); break;
    default: return false;
    }
    return true;
}

// Family E
bool FamilleE(Commande& ordre) {
    ordre.forme = Forme::Sanyo;
    // The cookie line is written into the request as a header line of its own, so control
    // characters in it stop the command before any flag changes.
    if (!TexteSurHttp(ordre.f.LigneCookie)) return false;
    if (ordre.Type == 1) ordre.plus30();
    const char* ope = "/cgi-bin/opecmd.cgi?ope=51&cmd=%d";
    switch (ordre.Type) {
    case 0: {
        if (!ordre.taille) return false;
        const Zone z = ZoneMorte(ordre.X, ordre.Y, ordre.L, ordre.H);
        // The codes run row by row around the centre: 1 to 3 along the top, 4 left, 5 right, 6 to
        // 8 along the bottom. 0 stands for the centre, where no path is written.
        int cmd = 0;
        if (z.Gauche) cmd = z.Haut ? 1 : (z.Bas ? 6 : 4);
        else if (z.Droite) cmd = z.Haut ? 3 : (z.Bas ? 8 : 5);
        else if (z.Haut) cmd = 2;
        else if (z.Bas) cmd = 7;
        if (cmd) ordre.Chemin(ope, cmd);
        // Notes in the stream that a move by point awaits its stop; type 7 below clears the flag.
        ordre.f.ArretPtzAttendu = 1;
        break;
    }
    case 3:
    case 4:
        // Only a zoom that is not continuous awaits a stop; type 8 clears the flag.
        if (!ordre.f.ZoomContinu) ordre.f.ArretZoomAttendu = 1;
        ordre.Chemin(ope, ordre.Type == 3 ? 9 : 10);
        break;
    case 5: ordre.Chemin("/cgi-bin/opecmd.cgi?ope=11&execution=%d", ordre.P); break;
    case 6: ordre.Chemin("/cgi-bin/opecmd.cgi?ope=8&registration=%d", ordre.P); break;
    case 7:
        ordre.f.ArretPtzAttendu = 0;
        ordre.Chemin(ope, 12);
        break;
    case 8:
        ordre.f.ArretZoomAttendu = 0;
        ordre.Chemin(ope, 11);
        break;
    default: return false;
    }
    return true;
}

// Family F
bool FamilleF(Commande& ordre) {
    ordre.forme = Forme::G10;
    // This family knows nothing but the two zoom steps; every other type builds no request.
    if (ordre.Type == 3) ordre.Chemin("/cgi-bin/camctrl?times=up");
    else if (ordre.Type == 4) ordre.Chemin("/cgi-bin/camctrl?times=down");
    else return false;
    return true;
}

// Family G
bool FamilleG(Commande& ordre) {
    ordre.forme = Forme::G10;
    if (ordre.Type == 1) ordre.plus30();
    switch (ordre.Type) {
    case 0: {
        if (!ordre.taille) return false;
        // Pan and tilt have separate commands here, and only one of them can go in a request.
        const Zone z = ZoneMorte(ordre.X, ordre.Y, ordre.L, ordre.H);
        // A diagonal point sends the tilt alone.
        if (z.Haut) ordre.Chemin("/nphControlCamera?Direction=TiltUp");
        else if (z.Bas) ordre.Chemin("/nphControlCamera?Direction=TiltDown");
        else if (z.Gauche) ordre.Chemin("/nphControlCamera?Direction=PanLeft");
        else if (z.Droite) ordre.Chemin("/nphControlCamera?Direction=PanRight");
        break;
    }
    case 3: ordre.Chemin("/nphControlCamera?Direction=ZoomTele"); break;
    case 4: ordre.Chemin("/nphControlCamera?Direction=ZoomWide"); break;
    case 5: ordre.Chemin("/nphControlCamera?Direction=Preset&PresetOperation=Move&Data=%d", ordre.P); break;
    case 6: ordre.Chemin("/Set?Func=PresetName&Kind=%d&Data=Preset=%d", ordre.P, ordre.P); break;
    default: return false;
    }
    return true;
}

// Family H: every type it does not know goes as an empty path
bool FamilleH(Commande& ordre) {
    ordre.forme = Forme::G10;
    if (ordre.Type == 1) ordre.plus30();
    switch (ordre.Type) {
    case 0:
        if (!ordre.taille) return false;
        // A point in the centre leaves the path empty, as -1 selects none of the four.
        ordre.chemins(SansDiagonale(ZoneMorte(ordre.X, ordre.Y, ordre.L, ordre.H)), "/cgi-bin/camctrl.cgi?move=left",
                      "/cgi-bin/camctrl.cgi?move=right", "/cgi-bin/camctrl.cgi?move=up",
                      "/cgi-bin/camctrl.cgi?move=down");
        break;
    case 3: ordre.Chemin("/cgi-bin/camctrl.cgi?zoom=tele"); break;
    case 4: ordre.Chemin("/cgi-bin/camctrl.cgi?zoom=wide"); break;
    case 5: ordre.Chemin("/cgi-bin/recall.cgi?recall=%d", ordre.P); break;
    default: break;
    }
    return true;
}

// Family I: a serial frame through the camera, its check byte the sum of the bytes from D0
bool FamilleI(Commande& ordre) {
    ordre.forme = Forme::Digitus;
    if (ordre.Type == 1) ordre.plus30();
    // Common start of the serial commands. The check byte counts from D0, so the 07 before it is
    // left out: D0+00+55+4B+FE+FF is 0x36D, whose low byte is the 6D of the zoom below.
    const char* ecrit = "action=write&device=MASTER&data=07 D0 00 ";
    switch (ordre.Type) {
    case 0:
        if (!ordre.taille) return false;
        // The camera gets the point and the picture size and does the scaling itself, so no zone
        // is worked out here.
        plat::FormatInto(ordre.corps, "action=set&info=coordinates&PointX=%d&PointY=%d&Resolution=%dx%d", ordre.X,
                         ordre.Y, ordre.L, ordre.H);
        break;
    case 3: plat::FormatInto(ordre.corps, "%s55 4B FE FF 6D 00 23", ecrit); break;
    case 4: plat::FormatInto(ordre.corps, "%s55 4B FD FF 6C 00 23", ecrit); break;
    case 5:
        // The preset goes as P - 1. The fixed bytes D0, 55 and 50 add up to 0x75, or 117, so the
        // check byte is P + 116: preset 5 gives 04 and 79. Changing a fixed byte means changing
        // this constant.
        plat::FormatInto(ordre.corps, "%s55 50 %02x 00 %02x 00 23", ecrit, (ordre.P - 1) & 0xFF,
                         (ordre.P + 116) & 0xFF);
        break;
    case 6:
        // Same rule with D0, 3C and 51, whose low byte is 0x5D, or 93; adding P - 1 gives P + 92.
        // Preset 5 gives 04 and 61.
        plat::FormatInto(ordre.corps, "%s3C 51 %02x 00 %02x", ecrit, (ordre.P - 1) & 0xFF, (ordre.P + 92) & 0xFF);
        break;
    default: return false;
    }
    // Type is read after plus30, so a move that became a point goes to the PTZ path too; the zooms
    // and presets go to the serial one.
    ordre.Chemin("%s", ordre.Type == 0 ? "/cgi-bin/user/PTZ.cgi" : "/cgi-bin/user/Serial.cgi");
    return true;
}

// Family J
bool FamilleJ(Commande& ordre) {
    ordre.forme = Forme::G10;
    // -1 means no command: the path then stays empty.
    int commande = -1;
    switch (ordre.Type) {
    case 0: {
        if (!ordre.taille) return false;
        ordre.f.ArretPtzAttendu = 1;
        const int sens = SansDiagonale(ZoneMorte(ordre.X, ordre.Y, ordre.L, ordre.H));
        // Start codes and the codes that stop them, in the order left, right, up, down. Both pans
        // share stop code 5, while up and down each have their own.
        const int cmd[] = {6, 4, 0, 2}, arret[] = {5, 5, 1, 3};
        if (sens >= 0) {
            commande = cmd[sens];
            // The stop depends on the direction started, so it is kept in the stream for the type
            // 2 or 7 that follows.
            ordre.f.CodeArretPtz = static_cast<int8_t>(arret[sens]);
        }
        break;
    }
    case 1: {
        if (!ordre.taille) return false;
        const int sens = ordre.X == 0 ? (ordre.Y > 0 ? 2 : 3) : (ordre.X > 0 ? 1 : 0);
        const int cmd[] = {6, 4, 0, 2}, arret[] = {5, 5, 1, 3};
        commande = cmd[sens];
        ordre.f.CodeArretPtz = static_cast<int8_t>(arret[sens]);
        break;
    }
    case 2:
    // Sends the stop code kept by the last move; a negative value sends no path.
    case 7: commande = ordre.f.CodeArretPtz; break;
    case 5:
    case 6:
        if (ordre.P < 1 || ordre.P > 16) return false;
        // Each preset owns two neighbouring codes, the even one to store it and the odd one to
        // recall it: preset 1 has 30 and 31, preset 16 has 60 and 61.
        commande = 2 * ordre.P + (ordre.Type == 5 ? 29 : 28);
        break;
    default: return false;
    }
    if (commande >= 0) ordre.Chemin("/decoder_control.cgi?command=%d", commande);
    return true;
}

// Family K
bool FamilleK(Commande& ordre) {
    ordre.forme = Forme::Continu;
    // The body always carries all three axes, so a pan or tilt order also sets the zoom to 0.
    auto mouvement = [&](int pan, int tilt) {
        plat::FormatInto(ordre.corps, "%s<PTZData><pan>%d</pan><tilt>%d</tilt><zoom>0</zoom></PTZData>\r\n", kXml, pan,
                         tilt);
    };
    // Likewise sets pan and tilt to 0 while the zoom runs.
    auto zoom = [&](int z) {
        plat::FormatInto(ordre.corps, "%s<PTZData><pan>0</pan><tilt>0</tilt><zoom>%d</zoom></PTZData>\r\n", kXml, z);
    };
    switch (ordre.Type) {
    case 0: {
        if (!ordre.taille) return false;
        ordre.f.ArretPtzAttendu = 1;
        const Zone z = ZoneMorte(ordre.X, ordre.Y, ordre.L, ordre.H);
        // Both axes go in one body, so diagonals are kept; each runs at full value 100, and a
        // centre point sends zeros.
        mouvement(z.Gauche ? 100 : (z.Droite ? -100 : 0), z.Haut ? 100 : (z.Bas ? -100 : 0));
        break;
    }
    case 1: {
        if (!ordre.taille) return false;
        // Two speeds only: 20 when both components are below 30, else 50. The vector gives the
        // direction alone, so (40,10) sends both axes at 50.
        const int s = (std::abs(ordre.X) < 30 && std::abs(ordre.Y) < 30) ? 20 : 50;
        mouvement(s * Signe(ordre.X), s * Signe(ordre.Y));
        break;
    }
    case 3:
    case 4:
        if (!ordre.f.ZoomContinu) ordre.f.ArretZoomAttendu = 1;
        zoom(ordre.Type == 3 ? 50 : -50);
        break;
    case 2:
    case 7:
    case 8:
        // One body of zeros halts pan, tilt and zoom together, which is why the three stop types
        // share this case and clear both flags.
        ordre.f.ArretPtzAttendu = 0;
        ordre.f.ArretZoomAttendu = 0;
        mouvement(0, 0);
        break;
    // The preset number is in the request line written by the final switch, so there is no body to
    // fill.
    case 5: ordre.forme = Forme::GotoK; break;
    case 6:
        ordre.forme = Forme::PresetK;
        // The same number is the id in the body and the last part of the path that Forme::PresetK
        // writes; the two have to agree.
        plat::FormatInto(ordre.corps,
                         "%s<PTZPreset><enabled>true</enabled><id>%d</id><presetName>Preset %d</presetName>"
                         "</PTZPreset>\r\n",
                         kXml, ordre.P, ordre.P);
        break;
    default: return false;
    }
    return true;
}

// Family L
bool FamilleL(Commande& ordre) {
    ordre.forme = Forme::P10;
    switch (ordre.Type) {
    case 0:
    case 1: {
        // A picture size is required even for a move vector, which does not use it.
        if (!ordre.taille) return false;
        const int sens = ordre.Sens();
        ordre.chemins(sens, "/admin/ptctl.cgi?move=left", "/admin/ptctl.cgi?move=right", "/admin/ptctl.cgi?move=up",
                      "/admin/ptctl.cgi?move=down");
        break;
    }
    case 5:
        // Presets 1 to 16 are accepted and sent as 0 to 15.
        if (ordre.P < 1 || ordre.P > 16) return false;
        ordre.Chemin("/admin/ptctl.cgi?move=p%d", ordre.P - 1);
        break;
    case 6:
        if (ordre.P < 1 || ordre.P > 16) return false;
        ordre.Chemin("/admin/ptctl.cgi?position=%d&positionname=", ordre.P - 1);
        break;
    default: return false;
    }
    return true;
}

// Family M
bool FamilleM(Commande& ordre) {
    ordre.forme = Forme::G10;
    switch (ordre.Type) {
    case 0:
    case 1: {
        if (!ordre.taille) return false;
        const int sens = ordre.Sens();
        ordre.chemins(sens, "/cgi-bin/camctrl/camctrl.cgi?move=left", "/cgi-bin/camctrl/camctrl.cgi?move=right",
                      "/cgi-bin/camctrl/camctrl.cgi?move=up", "/cgi-bin/camctrl/camctrl.cgi?move=down");
        break;
    }
    case 3: ordre.Chemin("/cgi-bin/camctrl/camctrl.cgi?zoom=tele"); break;
    case 4: ordre.Chemin("/cgi-bin/camctrl/camctrl.cgi?zoom=wide"); break;
    case 5:
        // Recalling a preset is a POST with its parameters in the body, unlike the moves and
        // zooms, which stay GET requests.
        ordre.forme = Forme::P10B;
        ordre.Chemin("/cgi-bin/camctrl/recall.cgi");
        plat::FormatInto(ordre.corps, "presetname=preset%d&recall=preset%d", ordre.P, ordre.P);
        break;
    case 6:
    // Type 10 deletes the preset. Storing and deleting differ only in the parameter name, and both
    // formats take the number twice.
    case 10:
        ordre.forme = Forme::P10B;
        ordre.Chemin("/cgi-bin/operator/preset.cgi");
        plat::FormatInto(ordre.corps,
                         ordre.Type == 6 ? "addpos=preset%d&addpos=preset%d" : "delpos=preset%d&delpos=preset%d",
                         ordre.P, ordre.P);
        break;
    default: return false;
    }
    return true;
}

// Family N
bool FamilleN(Commande& ordre) {
    ordre.forme = Forme::G10;
    // The stream number follows the codec: 1 for codec 1, 0 for any other.
    const int s = ordre.f.Codec == 1 ? 1 : 0;
    switch (ordre.Type) {
    case 0:
    case 1: {
        if (!ordre.taille) return false;
        const int sens = ordre.Sens();
        // In the order of the numbers from Sens, which are tested for -1 before the array is
        // indexed.
        const char* mots[] = {"left", "right", "up", "down"};
        if (sens >= 0) ordre.Chemin("/cgi-bin/camctrl/eCamCtrl.cgi?stream=%d&move=%s", s, mots[sens]);
        break;
    }
    case 3:
    case 4:
        ordre.Chemin("/cgi-bin/camctrl/eCamCtrl.cgi?stream=%d&zoom=%s", s, ordre.Type == 3 ? "tele" : "wide");
        break;
    case 5: ordre.Chemin("/cgi-bin/camctrl/eRecall.cgi?stream=%d&recall=%d", s, ordre.P); break;
    case 6:
        ordre.forme = Forme::P10B;
        ordre.Chemin("/cgi-bin/operator/ePreset.cgi");
        plat::FormatInto(ordre.corps, "addpos=%d&stream=%d", ordre.P, s);
        break;
    default: return false;
    }
    return true;
}

// Family O, one channel per word
bool FamilleO(Commande& ordre) {
    ordre.forme = Forme::G10;
    // The table sends families 17 to 20 here, which makes them channels 0 to 3. Moving these
    // entries in kFamilles would shift the channels.
    const int c = ordre.famille - 17;
    switch (ordre.Type) {
    case 0:
    case 1: {
        if (!ordre.taille) return false;
        const int sens = ordre.Sens();
        const char* mots[] = {"Left", "Right", "Up", "Down"};
        if (sens >= 0) ordre.Chemin("/SetPTZ.cgi?Dir=%s&CH=%d", mots[sens], c);
        break;
    }
    case 3:
    case 4: ordre.Chemin("/SetPTZ.cgi?Dir=%s&CH=%d", ordre.Type == 3 ? "ZoomIn" : "ZoomOut", c); break;
    case 5:
        if (ordre.P < 1 || ordre.P > 16) return false;
        ordre.Chemin("/SetPTZ.cgi?Dir=Point%d&CH=%d", ordre.P, c);
        break;
    case 6:
        if (ordre.P < 1 || ordre.P > 16) return false;
        // The preset is named after its own number, and the same number selects it in the Dir
        // word.
        ordre.Chemin("/SetPTZ.cgi?PointName=%d:&Dir=Preset%d&CH=%d", ordre.P, ordre.P, c);
        break;
    default: return false;
    }
    return true;
}

// Family P
bool FamilleP(Commande& ordre) {
    ordre.forme = Forme::G10;
    const char* debut = "/httpapi/SendPTZ?action=sendptz&";
    switch (ordre.Type) {
    case 0:
        if (!ordre.taille) return false;
        // Maps the picture to -1200..1200 across and -900..900 down, with the centre at 0,0.
        // (480,120) in 640 x 480 gives 600,-450. The multiplication comes first, since the
        // whole-number division would otherwise lose the position.
        ordre.Chemin("%sPTZ_RELATIVEPOSITION=%d,%d,0,0", debut, ordre.X * 2400 / ordre.L - 1200,
                     ordre.Y * 1800 / ordre.H - 900);
        break;
    case 1: {
        if (!ordre.taille) return false;
        // Stays null for a zero vector, and no path is written then.
        const char* mot = nullptr;
        if (ordre.X < 0) mot = ordre.Y < 0 ? "leftdown" : (ordre.Y > 0 ? "leftup" : "left");
        else if (ordre.X > 0) mot = ordre.Y < 0 ? "rightdown" : (ordre.Y > 0 ? "rightup" : "right");
        else if (ordre.Y != 0) mot = ordre.Y < 0 ? "down" : "up";
        if (mot) ordre.Chemin("%sPTZ_MOVE=%s,1,1", debut, mot);
        break;
    }
    case 2:
    case 7:
        ordre.f.ArretPtzAttendu = 0;
        ordre.Chemin("%sPTZ_MOVE=stop", debut);
        break;
    case 3:
    case 4: ordre.Chemin("%sPTZ_MOVE=%s", debut, ordre.Type == 3 ? "zoomin" : "zoomout"); break;
    case 5:
    case 6:
        if (ordre.P < 1 || ordre.P > 16) return false;
        ordre.Chemin("%sPTZ_PRESET%s=%d", debut, ordre.Type == 5 ? "GOTO" : "SET", ordre.P);
        break;
    default: return false;
    }
    return true;
}

// Family Q
bool FamilleQ(Commande& ordre) {
    // The path of this form is fixed in the final switch, so the cases fill only the body and
    // leave chemin empty.
    ordre.forme = Forme::Ivs;
    const char* cpt = "ptzid=1&cpantiltmove=%d,%d";
    switch (ordre.Type) {
    case 0: {
        if (!ordre.taille) return false;
        ordre.f.ArretPtzAttendu = 1;
        plat::FormatInto(ordre.corps, cpt, std::clamp(ordre.X * 100 / ordre.L, -100, 100),
                         std::clamp(ordre.Y * 100 / ordre.H, -100, 100));
        break;
    }
    case 1:
        if (!ordre.taille) return false;
        plat::FormatInto(ordre.corps, cpt, ordre.X, ordre.Y);
        break;
    case 2:
    case 7:
        ordre.f.ArretPtzAttendu = 0;
        plat::FormatInto(ordre.corps, "ptzid=1&cpantiltmove=0,0");
        break;
    case 3:
    case 4:
        // A zoom that is not continuous awaits type 8, which sends speed 0 and clears the flag.
        if (!ordre.f.ZoomContinu) ordre.f.ArretZoomAttendu = 1;
        plat::FormatInto(ordre.corps, "ptzid=1&czoommove=%d", ordre.Type == 3 ? 100 : -100);
        break;
    case 8:
        ordre.f.ArretZoomAttendu = 0;
        plat::FormatInto(ordre.corps, "ptzid=1&czoommove=0");
        break;
    case 5: plat::FormatInto(ordre.corps, "ptzid=1&gotodevicepreset=%d", ordre.P); break;
    case 6: plat::FormatInto(ordre.corps, "ptzid=1&storedevicepreset=%d", ordre.P); break;
    default: return false;
    }
    return true;
}

// Family R (its preset texts are the head's own, "camctrl.cg")
bool FamilleR(Commande& ordre) {
    ordre.forme = Forme::G10;
    switch (ordre.Type) {
    case 0:
    case 1: {
        if (!ordre.taille) return false;
        const int sens = SansDiagonale(ZoneMorte(ordre.X, ordre.Y, ordre.L, ordre.H));
        // Returning false here means that no request text is built at all.
        if (sens < 0) return false;
        ordre.chemins(sens, "/cgi-bin/camctrl.cgi?move=left", "/cgi-bin/camctrl.cgi?move=right",
                      "/cgi-bin/camctrl.cgi?move=up", "/cgi-bin/camctrl.cgi?move=down");
        break;
    }
    case 5:
        if (ordre.P < 1 || ordre.P > 16) return false;
        ordre.Chemin("/cgi-bin/camctrl.cg?recall=%d", ordre.P);
        break;
    case 6:
        // Storing a preset is a POST whose parameter stays in the path, with no body.
        ordre.forme = Forme::P10;
        ordre.Chemin("/cgi-bin/camctrl.cg?addpos=%d", ordre.P);
        break;
    default: return false;
    }
    return true;
}

// Family S: the SDK calls or the same commands over HTTP
bool FamilleS(Commande& ordre) {
    // Family 24 calls the SDK from here; family 25 goes through the same cases and gets a request
    // text.
    const bool sdk = ordre.famille == 24;
    // Two speeds, 1 for a vector with both components below 30 and 5 beyond.
    const int v = (std::abs(ordre.X) < 30 && std::abs(ordre.Y) < 30) ? 1 : 5;
    auto appel = [&](int32_t code, int32_t valeur, int32_t arret) {
        // Without a login to the device the SDK call is left out, yet the bookkeeping in the
        // stream still goes on.
        if (ordre.f.LoginDahua != 0) CLIENT_PTZControl(ordre.f.LoginDahua, ordre.f.CanalPtz, code, valeur, arret);
    };
    // Direction words of the HTTP requests, by CodeArretPtz.
    static const char* const mots[] = {"Up", "Down", "Left", "Right", "LeftUp", "RightUp", "LeftDown", "RightDown"};
    // Stays -1 for the stops, zooms and presets, which write their own path inside the switch.
    int code = -1; // index into mots of a start request
    switch (ordre.Type) {
    case 1: {
        if (!ordre.taille) return false;
        struct Ligne {
            // One row per direction: two SDK codes, the second -1 when one is enough, then the
            // index into mots for the start and the one kept for the stop.
            int sdk1, sdk2, mot, arret;
        };
        const int sx = Signe(ordre.X), sy = Signe(ordre.Y);
        Ligne l{-1, -1, -1, -1};
        if (sx < 0) l = sy < 0 ? Ligne{2, 1, 4, 4} : (sy > 0 ? Ligne{2, 0, 6, 6} : Ligne{2, -1, 2, 2});
        else if (sx > 0) l = sy < 0 ? Ligne{3, 1, 5, 5} : (sy > 0 ? Ligne{3, 0, 7, 7} : Ligne{3, -1, 3, 3});
        else if (sy != 0) l = sy < 0 ? Ligne{1, -1, 1, 0} : Ligne{0, -1, 0, 1};
        // A zero vector leaves the row at -1: nothing is started and the codes kept for the stop
        // are untouched.
        if (l.sdk1 >= 0) {
            if (sdk) {
                appel(l.sdk1, v, 0);
                // The SDK path makes a diagonal out of two single-axis commands, so both have to
                // be remembered and stopped.
                if (l.sdk2 >= 0) appel(l.sdk2, v, 0);
            }
            ordre.f.CommandeSdk = l.sdk1;
            ordre.f.CommandeSdk2 = l.sdk2;
            ordre.f.CodeArretPtz = static_cast<int8_t>(l.arret);
            code = l.mot;
        }
        break;
    }
    case 0: {
        if (!ordre.taille) return false;
        ordre.f.ArretPtzAttendu = 1;
        const Zone z = ZoneMorte(ordre.X, ordre.Y, ordre.L, ordre.H);
        if (sdk) {
            // By point the SDK gets a single direction, with left and right ahead of up and down.
            const int c = z.Gauche ? 2 : z.Droite ? 3 : z.Haut ? 0 : z.Bas ? 1 : -1;
            if (c >= 0) {
                appel(c, v, 0);
                ordre.f.CommandeSdk = c;
            }
        }
        // The HTTP form has words for the diagonals, so the zone is read again with all eight
        // directions.
        int a = -1;
        if (z.Gauche) a = z.Haut ? 4 : (z.Bas ? 6 : 2);
        else if (z.Droite) a = z.Haut ? 5 : (z.Bas ? 7 : 3);
        else if (z.Haut) a = 0;
        else if (z.Bas) a = 1;
        if (a >= 0) {
            // Here the index of the start word is kept as it is, so the stop names the same
            // direction.
            ordre.f.CodeArretPtz = static_cast<int8_t>(a);
            code = a;
        }
        break;
    }
    case 2:
    case 7:
        ordre.f.ArretPtzAttendu = 0;
        if (sdk) {
            // Each command started is stopped by its own code. The second is then reset to -1, so
            // that a later stop does not send it again.
            appel(ordre.f.CommandeSdk, v, 1);
            if (ordre.f.CommandeSdk2 != -1) appel(ordre.f.CommandeSdk2, v, 1);
            ordre.f.CommandeSdk2 = -1;
        } else {
            // The index comes from the stream and is checked before it selects a word; a value
            // outside 0 to 7 falls back to the last entry.
            const int a = ordre.f.CodeArretPtz >= 0 && ordre.f.CodeArretPtz <= 7 ? ordre.f.CodeArretPtz : 7;
            plat::FormatInto(ordre.chemin, sizeof ordre.chemin,
                             "/cgi-bin/ptz.cgi?action=stop&channel=%d&code=%s&arg1=0&arg2=2&arg3=0", ordre.f.CanalPtz,
                             mots[a]);
        }
        break;
    case 3:
    case 4:
        if (!ordre.f.ZoomContinu) ordre.f.ArretZoomAttendu = 1;
        // Records when the zoom started, on the clock's millisecond count.
        ordre.f.TopDebutZoom = plat::NowMs();
        if (sdk) {
            appel(ordre.Type == 3 ? 4 : 5, 1, 0);
            ordre.f.CommandeSdk = ordre.Type == 3 ? 4 : 5;
        }
        ordre.Chemin("/cgi-bin/ptz.cgi?action=start&channel=%d&code=%s&arg1=0&arg2=0&arg3=0", ordre.f.CanalPtz,
                     ordre.Type == 3 ? "ZoomTele" : "ZoomWide");
        break;
    case 8:
        ordre.f.ArretZoomAttendu = 0;
        // Relies on CommandeSdk still holding the zoom code 4 or 5 that was stored when the zoom
        // started.
        if (sdk) appel(ordre.f.CommandeSdk, 1, 1);
        plat::FormatInto(ordre.chemin, sizeof ordre.chemin,
                         "/cgi-bin/ptz.cgi?action=stop&channel=%d&code=ZoomWide&arg1=0&arg2=0&arg3=0",
                         ordre.f.CanalPtz);
        break;
    case 5:
    case 6:
        if (sdk) {
            appel(ordre.Type == 5 ? 10 : 11, ordre.P, 0);
            // A preset is not a movement to stop, so no direction code is kept.
            ordre.f.CommandeSdk = -1;
        }
        ordre.Chemin("/cgi-bin/ptz.cgi?action=start&channel=%d&code=%s&arg1=0&arg2=%d&arg3=0", ordre.f.CanalPtz,
                     ordre.Type == 5 ? "GotoPreset" : "SetPreset", ordre.P);
        break;
    case 9:
    case 10: break;
    default: return false;
    }
    // For the SDK family the command has already been carried out, so false is returned and any
    // path written above is dropped.
    if (sdk) return false;
    // Indexes from 4 up are the diagonals, which take a speed in arg1 and in arg2; a single
    // direction takes it in arg2 only. Index 4 at speed 5 gives
    // "code=LeftUp&arg1=5&arg2=5&arg3=0".
    if (code >= 4) {
        plat::FormatInto(ordre.chemin, sizeof ordre.chemin,
                         "/cgi-bin/ptz.cgi?action=start&channel=%d&code=%s&arg1=%d&arg2=%d&arg3=0", ordre.f.CanalPtz,
                         mots[code], v, v);
    } else if (code >= 0) {
        plat::FormatInto(ordre.chemin, sizeof ordre.chemin,
                         "/cgi-bin/ptz.cgi?action=start&channel=%d&code=%s&arg1=0&arg2=%d&arg3=0", ordre.f.CanalPtz,
                         mots[code], v);
    }
    // Keeps the path of this command in the stream, limited to the 100 characters that the request
    // itself prints.
    plat::FormatInto(ordre.f.DernierCheminPtz, "%.100s", ordre.chemin);
    ordre.forme = Forme::G11;
    return true;
}

// Family T: the lens zoom steps between 0 and 500
bool FamilleT(Commande& ordre) {
    ordre.forme = Forme::G10;
    switch (ordre.Type) {
    // The camera takes an absolute position, so it is kept in the stream and moved by 50, held
    // within 0 and 500: 480 becomes 500, and 30 zoomed out becomes 0.
    case 3: ordre.f.ValeurZoomAf = ordre.f.ValeurZoomAf + 50 >= 500 ? 500 : ordre.f.ValeurZoomAf + 50; break;
    case 4: ordre.f.ValeurZoomAf = ordre.f.ValeurZoomAf - 50 <= 0 ? 0 : ordre.f.ValeurZoomAf - 50; break;
    case 5:
        if (ordre.P < 1 || ordre.P > 3) return false;
        // Three fixed positions serve as presets: 1 is 0, 2 is 250 and 3 is 500. None can be
        // stored.
        ordre.f.ValeurZoomAf = (ordre.P - 1) * 250;
        break;
    default: return false;
    }
    plat::FormatInto(ordre.chemin, sizeof ordre.chemin,
                     "/cgi-bin/action.fcgi?action=set_setup&menu=video.af&af_cmd=zoom&af_value=%d",
                     ordre.f.ValeurZoomAf);
    return true;
}

// Family U: the login travels in the query
bool FamilleU(Commande& ordre) {
    // No Authorization header goes with this form, because the user and password are parameters of
    // the path.
    ordre.forme = Forme::SansAuth;
    const char* mot = nullptr;
    switch (ordre.Type) {
    case 2:
    case 7: mot = "ptzStopRun"; break;
    case 1:
        if (!ordre.taille) return false;
        if (ordre.X < 0) mot = ordre.Y > 0 ? "ptzMoveTopLeft" : (ordre.Y < 0 ? "ptzMoveBottomLeft" : "ptzMoveLeft");
        else if (ordre.X > 0)
            mot = ordre.Y > 0 ? "ptzMoveTopRight" : (ordre.Y < 0 ? "ptzMoveBottomRight" : "ptzMoveRight");
        else if (ordre.Y != 0) mot = ordre.Y < 0 ? "ptzMoveDown" : "ptzMoveUp";
        break;
    case 0: {
        if (!ordre.taille) return false;
        ordre.f.ArretPtzAttendu = 1;
        const Zone z = ZoneMorte(ordre.X, ordre.Y, ordre.L, ordre.H);
        if (z.Gauche) mot = z.Haut ? "ptzMoveTopLeft" : (z.Bas ? "ptzMoveBottomLeft" : "ptzMoveLeft");
        else if (z.Droite) mot = z.Haut ? "ptzMoveTopRight" : (z.Bas ? "ptzMoveBottomRight" : "ptzMoveRight");
        else if (z.Haut) mot = "ptzMoveUp";
        else if (z.Bas) mot = "ptzMoveDown";
        break;
    }
    default: return false;
    }
    // Without a word, at the centre or for a zero vector, the path stays empty.
    if (mot) {
        // Each value is cut at 20 characters before encoding, the same limit as in the Basic login
        // of the other forms.
        ordre.Chemin("/cgi-bin/CGIProxy.fcgi?cmd=%s&usr=%s&pwd=%s", mot, EncodeRequete(ordre.user, 20).c_str(),
                     EncodeRequete(ordre.mdp, 20).c_str());
    }
    return true;
}

// Family V: lines to the relay program
bool FamilleV(Commande& ordre) {
    const int v = (std::abs(ordre.X) < 30 && std::abs(ordre.Y) < 30) ? 2 : 8;
    // Starts empty; EnvoiePivoral writes nothing for an empty line.
    char ligne[40] = {};
    switch (ordre.Type) {
    case 1: {
        if (!ordre.taille) return false;
        int c = 0;
        if (ordre.X < 0) c = ordre.Y < 0 ? 4 : (ordre.Y > 0 ? 5 : 3);
        else if (ordre.X > 0) c = ordre.Y < 0 ? 7 : (ordre.Y > 0 ? 8 : 6);
        else if (ordre.Y != 0) c = ordre.Y < 0 ? 9 : 10;
        // Fields are closed by semicolons: command number, then speed.
        if (c) plat::FormatInto(ligne, "%d;%d;", c, v);
        break;
    }
    case 0: {
        if (!ordre.taille) return false;
        ordre.f.ArretPtzAttendu = 1;
        const Zone z = ZoneMorte(ordre.X, ordre.Y, ordre.L, ordre.H);
        int c = 0;
        if (z.Gauche) c = z.Haut ? 4 : (z.Bas ? 5 : 3);
        else if (z.Droite) c = z.Haut ? 7 : (z.Bas ? 8 : 6);
        else if (z.Haut) c = 9;
        else if (z.Bas) c = 10;
        // A point gives no speed, so a fixed 5 takes the place of v.
        if (c) plat::FormatInto(ligne, "%d;5;", c);
        break;
    }
    case 2:
    case 7:
        ordre.f.ArretPtzAttendu = 0;
        plat::FormatInto(ligne, "%d;2;", 0);
        break;
    case 3:
    case 4:
        if (!ordre.f.ZoomContinu) ordre.f.ArretZoomAttendu = 1;
        ordre.f.TopDebutZoom = plat::NowMs();
        plat::FormatInto(ligne, "%d;%d;", ordre.Type == 3 ? 1 : 2, v);
        break;
    case 8:
        ordre.f.ArretZoomAttendu = 0;
        plat::FormatInto(ligne, "%d;%d;", 0, v);
        break;
    case 5:
    // Presets have a third field for the number: recalling preset 3 sends "12;5;3;", storing it
    // "11;5;3;".
    case 6: plat::FormatInto(ligne, "%d;5;%d;", ordre.Type == 5 ? 12 : 11, ordre.P); break;
    default: return false;
    }
    // The line is sent from here, so false is returned: the caller must not build an HTTP request
    // as well, and forme was never set.
    ordre.f.EnvoiePivoral(ligne);
    return false;
}

// Family W
bool FamilleW(Commande& ordre) {
    ordre.forme = Forme::G10;
    // Zoom only: types 3 and 4 start it, type 8 stops it, and any other type builds nothing.
    if (ordre.Type == 3 || ordre.Type == 4) {
        if (!ordre.f.ZoomContinu) ordre.f.ArretZoomAttendu = 1;
        ordre.Chemin("%s", ordre.Type == 3 ? "/SetPTZ.cgi?Dir=ZoomInStart" : "/SetPTZ.cgi?Dir=ZoomOutStart");
    } else if (ordre.Type == 8) {
        ordre.f.ArretZoomAttendu = 0;
        ordre.Chemin("/SetPTZ.cgi?Dir=Stop");
    } else {
        return false;
    }
    return true;
}

using Constructeur = bool (*)(Commande&);

// The builders by PTZ family number (0 is no PTZ).
constexpr Constructeur kFamilles[] = {
    nullptr,  FamilleA, FamilleA, FamilleB, FamilleB, FamilleC, FamilleD, FamilleE, FamilleF, FamilleG,
    FamilleH, FamilleI, FamilleJ, FamilleK, FamilleL, FamilleM, FamilleN, FamilleO, FamilleO, FamilleO,
    FamilleO, FamilleP, FamilleQ, FamilleR, FamilleS, FamilleS, FamilleT, FamilleU, FamilleV, FamilleW,
};

} // namespace

// Checks the login and address, lets the family's builder fill a Commande, then wraps its path and
// body in the chosen form. An empty Sortie with LgSortie 0 is not always a failure: the SDK and
// relay families have done their sending by then.
void TH_RecupVideo::ConstruitCommandePTZ(uint8_t Secondaire, uint32_t Type, int32_t X, int32_t Y, int32_t L,
                                         int32_t H, int32_t P, char* Sortie, int32_t& LgSortie) {
    // Emptied first, so that every early return leaves an empty text and length 0.
    Sortie[0] = 0;
    LgSortie = 0;
    const char* user = Secondaire ? UserPtzSecondaire : Utilisateur;
    const char* mdp = Secondaire ? MdpPtzSecondaire : MotDePasse;
    // The secondary head is always addressed as family 1, with its own login but the same address.
    const int32_t famille = Secondaire ? 1 : TypePtz;
    // Values of the records and of the model that go into the texts: a
    // control character would add lines to the request.
    if (!TexteSurHttp(user) || !TexteSurHttp(mdp) || !TexteSurHttp(AdresseIP)) return;

    // The values follow the order in which Commande declares its members; reordering them there
    // would silently swap integers here.
    Commande ordre{*this, Type, X, Y, L, H, P, famille, user, mdp};
    // The range is tested before the table is indexed, and 0, no PTZ, is refused with the
    // negatives. The builder runs last, as it may already send a command.
    if (famille < 1 || famille >= static_cast<int32_t>(std::size(kFamilles)) || !kFamilles[famille](ordre)) return;

    // The request text.
    char identite[48];
    // At most 20 + 1 + 20 characters and the terminator, 42 in all, which fits the 48.
    plat::FormatInto(identite, "%.20s:%.20s", user, mdp);
    const std::string basic = EncodeTexte(1, identite);
    // The plain login is wiped from the buffer once its encoded copy exists.
    std::memset(identite, 0, sizeof identite);
    const char* b = basic.c_str();
    const int lc = static_cast<int>(std::strlen(ordre.corps));
    char* s = Sortie;
    // The caller's buffer must hold at least this many characters, since every form below writes
    // up to that limit.
    const size_t n = TailleCommandePtz;
    switch (ordre.forme) {
    case Forme::Rien: return;
    case Forme::G10:
        plat::FormatInto(s, n, "GET %.100s HTTP/1.0\r\nAuthorization: Basic %.100s\r\n\r\n", ordre.chemin, b);
        break;
    case Forme::G11:
        // Host is required in HTTP/1.1: without it a conforming server
        // refuses the request before any challenge.
        plat::FormatInto(s, n, "GET %.100s HTTP/1.1\r\nHost: %.40s\r\nAuthorization: Basic %.100s\r\n\r\n",
                         ordre.chemin, AdresseIP, b);
        break;
    case Forme::P10:
        plat::FormatInto(s, n, "POST %.100s HTTP/1.0\r\nAuthorization: Basic %.100s\r\n\r\n", ordre.chemin, b);
        break;
    case Forme::P10B:
        // The length is that of the whole body, while at most 80 characters are printed; bodies of
        // this form have to stay within 80 or the camera would wait for the rest.
        plat::FormatInto(s, n, "POST %.100s HTTP/1.0\r\nAuthorization: Basic %.100s\r\nContent-Length: %d\r\n\r\n%.80s",
                         ordre.chemin, b, lc, ordre.corps);
        break;
    case Forme::Sanyo:
        // The cookie line stands as a complete header line, so it must bring its own header name.
        plat::FormatInto(s, n,
                         "GET %.100s HTTP/1.1\r\nConnection: Close\r\nHost: %.20s\r\nAuthorization: Basic %.100s\r\n"
                         "%.80s\r\n\r\n",
                         ordre.chemin, AdresseIP, b, LigneCookie);
        break;
    case Forme::Digitus:
        plat::FormatInto(s, n,
                         "POST %s HTTP/1.1\r\nAccept: */*\r\nUser-Agent: QORAtelier\r\nHost: %.20s:%d\r\n"
                         "Content-Length: %d\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                         "Connection: Keep-Alive\r\nAuthorization: Basic %.100s\r\n\r\n%s",
                         ordre.chemin, AdresseIP, PortHttp, lc, b, ordre.corps);
        break;
    case Forme::Continu: {
        // The two parts are joined into one format, whose conversions all come from kEnteteK.
        const std::string f = std::string("PUT /PTZCtrl/channels/1/continuous") + kEnteteK;
        plat::FormatInto(s, n, f.c_str(), AdresseIP, b, AdresseIP, lc, ordre.corps);
        break;
    }
    case Forme::PresetK: {
        const std::string f = std::string("PUT /PTZCtrl/channels/1/presets/%d") + kEnteteK;
        // P comes first because the "%d" of the path stands before the conversions of kEnteteK.
        plat::FormatInto(s, n, f.c_str(), P, AdresseIP, b, AdresseIP, lc, ordre.corps);
        break;
    }
    case Forme::GotoK:
        plat::FormatInto(
            s, n, "PUT /PTZCtrl/channels/1/presets/%d/goto HTTP/1.0\r\nAuthorization: Basic %.100s\r\n\r\n", P, b);
        break;
    case Forme::Ivs:
        plat::FormatInto(s, n,
                         "POST /nvc-cgi/ptz/ptz2.fcgi HTTP/1.1\r\nAccept: text/*\r\nUser-Agent: QORAtelier\r\n"
                         "Host: %.20s\r\nContent-Length: %d\r\nCache-Control: no-cache\r\nAuthorization: Basic "
                         "%.100s\r\n\r\n%s",
                         AdresseIP, lc, b, ordre.corps);
        break;
    // The path may take 160 characters here rather than 100, as it also carries the encoded login.
    case Forme::SansAuth: plat::FormatInto(s, n, "GET %.160s HTTP/1.0\r\n\r\n", ordre.chemin); break;
    }
    // Counted on the finished text, so it stays right if the formatting was cut to the buffer.
    LgSortie = static_cast<int32_t>(std::strlen(Sortie));
}

void TH_RecupVideo::EnvoiePivoral(const char* Ligne) {
    // The relay's connection is made at start-up; a relay restarted since
    // (or never reached) is connected again here, at the next command.
    // The relay never writes: anything readable is its close.
    if (SocketPivoral.Connected() && SocketPivoral.WaitData(0) != 0) SocketPivoral.Close();
    // Each camera has its own relay port, counted up from the base port by its number. If the
    // connection fails the line is dropped, and the next command tries again.
    if (!SocketPivoral.Connected() && !SocketPivoral.Connect("127.0.0.1", BasePortPivoral + NumeroCamera, 1000))
        return;
    const size_t n = std::strlen(Ligne);
    // A failed write closes the socket, so the next command starts on a new connection; the lost
    // line is not sent again.
    if (n > 0 && !SocketPivoral.WriteAll(Ligne, n, 1000)) SocketPivoral.Close();
}
