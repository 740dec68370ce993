// The HTTP message reader: every sample gives the same events however its
// bytes are cut into spans; bodies come out of the caller's bytes; errors
// are named and stay; the authentication helpers answer the RFC examples.
#include "U_LecteurHttp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using Transcription = std::vector<std::string>;

// What a reader made of the bytes, one line per event; the byte events are
// joined so that the way the bytes were cut does not show.
void Note(Transcription& t, const LecteurHttp& l, EvenementHttp e) {
    // Copies the payload of the current event into a string, zero bytes included, before the next
    // Suivant call can replace it.
    auto octets = [&l] { return std::string(reinterpret_cast<const char*>(l.Octets().data()), l.Octets().size()); };
    // Joins consecutive byte events into one line: "corps:hel" followed by "lo" becomes
    // "corps:hello". Parts do not run together, because a "fin-partie" and a "partie" line stand
    // between their bytes.
    auto ajoute = [&t](const std::string& prefixe, const std::string& octets) {
        // rfind with position 0 looks at the start of the line alone, so it is a prefix test.
        if (!t.empty() && t.back().rfind(prefixe, 0) == 0)
            t.back() += octets;
        else
            t.push_back(prefixe + octets);
    };
    switch (e) {
    case EvenementHttp::Entetes:
        // A response has no method, so an empty Methode tells the two kinds of message apart
        // without passing the direction in.
        if (l.Methode().empty())
            t.push_back("entetes " + std::to_string(l.Code()));
        else
            t.push_back("requete " + std::string(l.Methode()) + " " + std::string(l.Cible()));
        break;
    case EvenementHttp::Corps: ajoute("corps:", octets()); break;
    case EvenementHttp::PartieDebut:
        // A part without Content-Type gives "partie " with nothing after the blank, which several
        // samples expect.
        t.push_back("partie " + std::string(l.EntetesPartie().Cherche("Content-Type")));
        break;
    case EvenementHttp::PartieOctets: ajoute("octets:", octets()); break;
    case EvenementHttp::PartieFin: t.push_back("fin-partie"); break;
    case EvenementHttp::MessageFin: t.push_back("fin"); break;
    case EvenementHttp::Erreur: t.push_back(std::string("erreur ") + TexteErreurHttp(l.Faute())); break;
    // Lit stops its loop on Rien before calling Note, so this case just completes the switch.
    case EvenementHttp::Rien: break;
    }
}

// Feeds the bytes in spans ending at the cuts, each in a buffer of its own
// that is scribbled over once the reader has said Rien (the reader may keep
// nothing of it). Keep-alive: each message end starts the next message.
Transcription Lit(SensHttp sens, const std::string& donnees, const std::vector<size_t>& coupes) {
    // One reader serves the whole transcription, so state left over from one span or one message
    // shows up in the lines that follow.
    LecteurHttp l(sens);
    Transcription t;
    // Takes events until the reader has used up the current span. Returns false on an error, so
    // that the caller stops feeding.
    auto vide = [&] {
        for (EvenementHttp e; (e = l.Suivant()) != EvenementHttp::Rien;) {
            Note(t, l, e);
            // The error has to leave the loop: Suivant keeps returning Erreur until Vide is
            // called, so going on would loop without end.
            if (e == EvenementHttp::Erreur) return false;
            // Without this the reader would answer Rien after the first message, and the messages
            // chained behind it in the same span would stay unread.
            if (e == EvenementHttp::MessageFin) l.Reinitialise();
        }
        return true;
    };
    size_t debut = 0;
    std::vector<size_t> fins = coupes;
    // The end of the data closes the last span; with no cuts at all, the whole sample is therefore
    // one span.
    fins.push_back(donnees.size());
    for (size_t fin : fins) {
        // Cuts are expected in rising order and one that goes back is skipped. A cut equal to
        // debut is kept and feeds an empty span, which must change nothing.
        if (fin < debut) continue;
        std::vector<uint8_t> tampon(donnees.begin() + static_cast<std::ptrdiff_t>(debut),
                                    donnees.begin() + static_cast<std::ptrdiff_t>(fin));
        l.Ajoute(tampon.data(), tampon.size());
        const bool ok = vide();
        std::fill(tampon.begin(), tampon.end(), 0xEE);
        // The bytes after an error are not fed and FinFlux is not called, so a failing sample ends
        // in exactly one "erreur" line.
        if (!ok) return t;
        debut = fin;
    }
    // Announces the close of the connection. It ends a body that has no length with "fin" and
    // turns a message cut short into an error, so the events it releases must be noted too.
    l.FinFlux();
    vide();
    return t;
}

// Writes corps as a chunked body, taille bytes to a chunk, with a shorter last one if needed: 16
// bytes by 5 give chunks of 5, 5, 5 and 1. An empty corps gives the final zero chunk alone. taille
// must not be 0, or the loop would not advance.
std::string Morceaux(const std::string& corps, size_t taille) {
    std::string r;
    char ligne[32];
    for (size_t i = 0; i < corps.size(); i += taille) {
        const std::string m = corps.substr(i, taille);
        // Chunk sizes are hexadecimal, so 16 bytes are announced as "10". The 32 characters of
        // ligne hold the 16 digits of a 64-bit size, the line end and the terminator.
        std::snprintf(ligne, sizeof ligne, "%zx\r\n", m.size());
        r += ligne + m + "\r\n";
    }
    // The zero chunk ends the body, and the empty line after it ends an empty trailer block.
    return r + "0\r\n\r\n";
}

// One sample: the raw bytes of a connection, which may hold several messages, and the
// transcription that Lit must produce from them for any cutting.
struct Cas {
    // Used as the suffix of the test name, so it must be unique in the table and made of letters,
    // digits or underscores.
    const char* Nom;
    SensHttp Sens;
    std::string Octets;
    // Lines in the format of Note. A body of length zero has no "corps:" line, since no byte event
    // comes for it.
    Transcription Attendu;
};

// A multipart body inside a chunked one. With chunks of 7 bytes the framing falls inside the
// multipart syntax: the first chunk is "preambl", the second "e", a line end and "--b1". The
// reader must undo the chunks before it looks for delimiters, and the text before the first
// delimiter and after the last gives no event.
const std::string kMultipartChunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n"
                                      "Content-Type: multipart/mixed; boundary=b1\r\n\r\n" +
                                      Morceaux("preamble\r\n--b1\r\nContent-Type: text/plain\r\n\r\nhello\r\n"
                                               "--b1\r\nContent-Type: text/html\r\n\r\n<p>\r\n--b1--\r\nepilogue",
                                               7);

// Table of samples, built on the first call and kept for the whole run, so the reference stays
// valid. Several expectations carry rules that are easy to break. A declared part length wins over
// content that looks like a delimiter ("--fra" in five bytes). Bytes beyond a declared length are
// skipped up to the next delimiter ("ABjunk" with length 2 gives "AB"). Repeated Content-Length
// values are accepted when equal and refused when they differ.
const std::vector<Cas>& Exemples() {
    // Take care with the literals when adding a sample. A hex escape swallows the hex digits that
    // follow it, so the next character must not be one, as with the blank after \xd8. A literal
    // turned into a std::string also stops at its first zero byte.
    static const std::vector<Cas> cas = {
        {"LongueurCrlf", SensHttp::Reponse,
         "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 5\r\n\r\nhello",
         {"entetes 200", "corps:hello", "fin"}},
        {"LongueurLfSeul", SensHttp::Reponse, "HTTP/1.0 200 OK\nContent-Length: 3\n\nabc",
         {"entetes 200", "corps:abc", "fin"}},
        {"MorceauxExtensionsRemorques", SensHttp::Reponse,
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5;name=val\r\nhello\r\n6 ; x=\"y\"\r\n world\r\n"
         "0;fin\r\nX-Somme: 42\r\n\r\n",
         {"entetes 200", "corps:hello world", "fin"}},
        {"MorceauxLfSeulMajuscules", SensHttp::Reponse,
         "HTTP/1.1 200 OK\nTransfer-Encoding: gzip, Chunked\n\n00A\n0123456789\n0\n\n",
         {"entetes 200", "corps:0123456789", "fin"}},
        {"JusquaFermeture", SensHttp::Reponse, "HTTP/1.0 200 OK\r\nContent-Type: image/jpeg\r\n\r\n\xff\xd8 jpeg",
         {"entetes 200", "corps:\xff\xd8 jpeg", "fin"}},
        {"SansCorps1xx204304", SensHttp::Reponse,
         "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 204 No Content\r\n\r\n"
         "HTTP/1.1 304 Not Modified\r\nContent-Length: 10\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok",
         {"entetes 100", "fin", "entetes 204", "fin", "entetes 304", "fin", "entetes 200", "corps:ok", "fin"}},
        {"ReponsesEnchainees", SensHttp::Reponse,
         "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nokHTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n"
         "HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nz",
         {"entetes 200", "corps:ok", "fin", "entetes 404", "fin", "entetes 200", "corps:z", "fin"}},
        {"MjpegSansLongueurParPartie", SensHttp::Reponse,
         "HTTP/1.0 200 OK\r\nContent-Type: multipart/x-mixed-replace; boundary=myboundary\r\n\r\n"
         "--myboundary\r\nContent-Type: image/jpeg\r\n\r\nJPEG1\r\n"
         "--myboundary\r\nContent-Type: image/jpeg\r\n\r\nJ\r\n--myboun\r\n-G2--myboundar\r\n"
         "--myboundary--\r\n",
         {"entetes 200", "partie image/jpeg", "octets:JPEG1", "fin-partie", "partie image/jpeg",
          "octets:J\r\n--myboun\r\n-G2--myboundar", "fin-partie", "fin"}},
        {"MjpegLongueurParPartieLfSeulFrontiereTirets", SensHttp::Reponse,
         "HTTP/1.1 200 OK\nContent-Type: multipart/x-mixed-replace;boundary=\"--frame\"\n\n"
         "--frame\nContent-Type: image/jpeg\nContent-Length: 4\n\n\xff\xd8\xff\xd9\n"
         "--frame\nContent-Type: image/jpeg\nContent-Length: 5\n\n--fra\n",
         {"entetes 200", "partie image/jpeg", "octets:\xff\xd8\xff\xd9", "fin-partie", "partie image/jpeg",
          "octets:--fra", "fin-partie", "fin"}},
        {"MjpegDelimiteurSansFinDeLigne", SensHttp::Reponse,
         "HTTP/1.0 200 OK\r\nContent-Type: multipart/x-mixed-replace; boundary=--frame\r\n\r\n"
         "----frame\r\nContent-Type: image/jpeg\r\n\r\nAAA----frame\r\nContent-Type: image/jpeg\r\n\r\n"
         "BB\r\n----frame  \r\n\r\nC\r\n----frame--\r\n",
         {"entetes 200", "partie image/jpeg", "octets:AAA", "fin-partie", "partie image/jpeg", "octets:BB",
          "fin-partie", "partie ", "octets:C", "fin-partie", "fin"}},
        {"MjpegLongueurFausseResynchronise", SensHttp::Reponse,
         "HTTP/1.0 200 OK\r\nContent-Type: multipart/x-mixed-replace; boundary=ipcam\r\n\r\n"
         "--ipcam\r\nContent-Length: 2\r\n\r\nABjunk\r\n--ipcam\r\nContent-Length: 1\r\n\r\nC\r\n",
         {"entetes 200", "partie ", "octets:AB", "fin-partie", "partie ", "octets:C", "fin-partie", "fin"}},
        {"MjpegFrontiereSuivieDUnLongTexte", SensHttp::Reponse,
         "HTTP/1.0 200 OK\r\nContent-Type: multipart/x-mixed-replace; boundary=b\r\n\r\n--b\r\n\r\nP1\r\n--b" +
             std::string(300, 'x') + "--b\r\n\r\nP2\r\n--b--\r\n",
         {"entetes 200", "partie ", "octets:P1", "fin-partie", "partie ", "octets:P2", "fin-partie", "fin"}},
        {"MjpegFrontiereNonDeclaree", SensHttp::Reponse,
         "HTTP/1.0 200 OK\r\nContent-Type: multipart/x-mixed-replace\r\n\r\n"
         "\r\n--xyz\r\nContent-Type: image/jpeg\r\n\r\nQQ\r\n--xyz\r\nContent-Type: image/jpeg\r\n\r\nRR\r\n--xyz",
         {"entetes 200", "partie image/jpeg", "octets:QQ", "fin-partie", "partie image/jpeg", "octets:RR",
          "fin-partie", "fin"}},
        {"MultipartDansMorceaux", SensHttp::Reponse, kMultipartChunked,
         {"entetes 200", "partie text/plain", "octets:hello", "fin-partie", "partie text/html", "octets:<p>",
          "fin-partie", "fin"}},
        {"RequeteGetAvecRequete", SensHttp::Requete,
         "GET /cgi-bin/snapshot.cgi?chn=1&res=2 HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Basic YTpi\r\n\r\n",
         {"requete GET /cgi-bin/snapshot.cgi?chn=1&res=2", "fin"}},
        {"RequetesPostPuisGet", SensHttp::Requete,
         "POST /cgi-bin/set HTTP/1.1\r\nContent-Length: 7\r\n\r\nx=1&y=2\r\nGET / HTTP/1.0\r\n\r\n",
         {"requete POST /cgi-bin/set", "corps:x=1&y=2", "fin", "requete GET /", "fin"}},
        {"RequetePostMorceaux", SensHttp::Requete,
         "PUT /up HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n" + Morceaux("0123456789abcdef", 5),
         {"requete PUT /up", "corps:0123456789abcdef", "fin"}},
        // Errors.
        {"EntetesTropGrands", SensHttp::Reponse,
         "HTTP/1.1 200 OK\r\nX-Gros: " + std::string(TailleMaxEntetesHttp, 'a') + "\r\n\r\n",
         {"erreur header block too large"}},
        {"TropDEntetes", SensHttp::Requete,
         [] {
             std::string s = "GET / HTTP/1.1\r\n";
             // The loop includes the limit itself, so it writes NombreMaxEntetesHttp + 1 headers,
             // one more than allowed. The reader reports this with the same text as a block with
             // too many bytes.
             for (size_t i = 0; i <= NombreMaxEntetesHttp; ++i) s += "X-N: 1\r\n";
             return s + "\r\n";
         }(),
         {"erreur header block too large"}},
        {"TailleMorceauInvalide", SensHttp::Reponse,
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nab\r\nzz\r\n",
         {"entetes 200", "corps:ab", "erreur invalid chunk size"}},
        {"TailleMorceauEnorme", SensHttp::Reponse,
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n10000000000000000\r\n",
         {"entetes 200", "erreur invalid chunk size"}},
        {"MorceauPlusLongQueDit", SensHttp::Reponse,
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabcd\r\n0\r\n\r\n",
         {"entetes 200", "corps:abc", "erreur chunk data not followed by a line end"}},
        {"LongueurNegative", SensHttp::Reponse, "HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n",
         {"erreur invalid Content-Length"}},
        {"LongueurEnorme", SensHttp::Reponse, "HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999\r\n\r\n",
         {"erreur invalid Content-Length"}},
        {"LongueursContradictoires", SensHttp::Requete,
         "POST / HTTP/1.1\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\nhello!",
         {"erreur invalid Content-Length"}},
        {"LongueurRepeteeIdentique", SensHttp::Requete,
         "POST / HTTP/1.1\r\nContent-Length: 2, 2\r\ncontent-length: 2\r\n\r\nhi",
         {"requete POST /", "corps:hi", "fin"}},
        {"CodageRequeteInconnu", SensHttp::Requete, "POST / HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\n",
         {"erreur unsupported Transfer-Encoding"}},
        {"CodeInvalide", SensHttp::Reponse, "HTTP/1.1 2OO OK\r\n\r\n", {"erreur malformed start line"}},
        {"AutreProtocole", SensHttp::Reponse, "RTSP/1.0 200 OK\r\nCSeq: 1\r\n\r\n", {"erreur malformed start line"}},
        {"VersionDeux", SensHttp::Reponse, "HTTP/2.0 200 OK\r\n\r\n", {"erreur not HTTP/1.x"}},
        {"RequeteSansVersion", SensHttp::Requete, "GET /\r\n\r\n", {"erreur malformed start line"}},
        {"EnteteSansDeuxPoints", SensHttp::Reponse, "HTTP/1.1 200 OK\r\nContent-Length 3\r\n\r\n",
         {"erreur malformed header line"}},
        {"PremierEnteteReplie", SensHttp::Reponse, "HTTP/1.1 200 OK\r\n  suite\r\n\r\n",
         {"erreur malformed header line"}},
        {"CorpsTronque", SensHttp::Reponse, "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc",
         {"entetes 200", "corps:abc", "erreur connection closed inside a message"}},
        {"EntetesTronques", SensHttp::Reponse, "HTTP/1.1 200 OK\r\nContent-Le",
         {"erreur connection closed inside a message"}},
        {"PartieTronquee", SensHttp::Reponse,
         "HTTP/1.0 200 OK\r\nContent-Type: multipart/x-mixed-replace; boundary=b\r\n\r\n--b\r\n\r\nhalf a pict",
         {"entetes 200", "partie ", "octets:half a pict", "erreur connection closed inside a message"}},
        {"FrontiereTropLongue", SensHttp::Reponse,
         "HTTP/1.0 200 OK\r\nContent-Type: multipart/mixed; boundary=" + std::string(TailleMaxFrontiereHttp + 1, 'b') +
             "\r\n\r\n",
         {"erreur multipart boundary too long"}},
    };
    return cas;
}

// Holds no state; it exists so that each sample of the table runs as a test of its own.
class Decoupes : public ::testing::TestWithParam<Cas> {};

// Runs one sample through Lit under four kinds of cutting: whole, cut in two, byte by byte and at
// random. The expected lines are the same for all, so a difference means that the reader lost or
// misread something at a span edge.
TEST_P(Decoupes, MemesEvenementsQuelleQueSoitLaDecoupe) {
    const Cas& c = GetParam();
    // The uncut run comes first: if it fails, the expectation or the basic reading is at fault,
    // not the handling of cuts.
    ASSERT_EQ(Lit(c.Sens, c.Octets, {}), c.Attendu);
    // Every cut into two spans; in the long samples, every cut near a line end.
    for (size_t i = 1; i < c.Octets.size(); ++i) {
        // Each cut reads the whole sample again, so the work grows with the square of its length.
        // Long samples keep the cuts within three bytes of a line feed: for one at index 100, cuts
        // 97 to 103 are tried.
        if (c.Octets.size() > 2048) {
            // The test on i keeps the unsigned subtraction from wrapping round for the first cuts.
            const size_t lf = c.Octets.find('\n', i > 3 ? i - 3 : 0);
            if (lf == std::string::npos || lf > i + 3) continue;
        }
        // The braces make a list of one cut, not a list of i elements; the spans are the first i
        // bytes and the rest.
        ASSERT_EQ(Lit(c.Sens, c.Octets, {i}), c.Attendu) << "cut at " << i;
    }
    // Spans of one byte.
    std::vector<size_t> uns;
    // Cuts at 1 up to size - 1, with the end added by Lit, give as many spans as there are bytes.
    for (size_t i = 1; i < c.Octets.size(); ++i) uns.push_back(i);
    ASSERT_EQ(Lit(c.Sens, c.Octets, uns), c.Attendu);
    // Random spans, some empty.
    std::mt19937 alea(static_cast<uint32_t>(c.Octets.size()));
    // The generator is seeded with the sample's length and not reseeded between tries: the 20
    // tries use successive draws, and a failure comes back on the next run.
    for (int essai = 0; essai < 20; ++essai) {
        std::vector<size_t> coupes;
        for (size_t p = 0; p < c.Octets.size();) {
            // A step is 0 to 39 bytes. A step of 0 repeats the previous cut and so makes an empty
            // span.
            p += alea() % 40;
            // The last step may pass the end of the sample, and Lit turns cuts into iterators, so
            // the cut is brought back to the size. Lit then adds the size once more, which makes
            // the final span empty.
            coupes.push_back(std::min(p, c.Octets.size()));
        }
        ASSERT_EQ(Lit(c.Sens, c.Octets, coupes), c.Attendu) << "try " << essai;
    }
}

// The lambda puts the sample's name in the test name, as in
// Http/Decoupes.MemesEvenementsQuelleQueSoitLaDecoupe/LongueurCrlf, so that one sample can be run
// with a filter.
INSTANTIATE_TEST_SUITE_P(Http, Decoupes, ::testing::ValuesIn(Exemples()),
                         [](const ::testing::TestParamInfo<Cas>& i) { return std::string(i.param.Nom); });

// Pictures of a camera stream, binary, with near-misses of the delimiter
// inside, delivered in random spans: every byte comes out once, in order,
// and nearly all of them straight out of the caller's buffers.
TEST(LecteurHttp, GrandesPartiesSansCopie) {
    // A fixed seed, so that pictures and spans are the same on each run.
    std::mt19937 alea(42);
    std::vector<std::string> images;
    std::string flux = "HTTP/1.0 200 OK\r\nContent-Type: multipart/x-mixed-replace; boundary=--cam-frontiere\r\n\r\n";
    for (int i = 0; i < 4; ++i) {
        // Sizes run from 200,000 to 203,000 bytes, so a picture mixed up with another also differs
        // in length.
        std::string image(200000 + i * 1000, '\0');
        for (char& c : image) c = static_cast<char>(alea());
        // The text is 12 bytes long and replaces 12, so the picture keeps its size. It is the
        // delimiter cut short, which the reader must give back as picture bytes once the next byte
        // does not match.
        for (size_t k = 0; k < image.size(); k += 9973) image.replace(k, 12, "\r\n--cam-fron"); // near misses
        images.push_back(image);
        // The part has no Content-Length, so the reader must find its end by searching for the
        // delimiter. The line end before the delimiter belongs to the delimiter, not to the
        // picture.
        flux += "--cam-frontiere\r\nContent-Type: image/jpeg\r\n\r\n" + image + "\r\n";
    }
    flux += "--cam-frontiere--\r\n";

    LecteurHttp l(SensHttp::Reponse);
    std::vector<std::string> recues;
    // horsTampon counts payload bytes that did not lie in the caller's buffer, in other words
    // those the reader had to copy. spans gives the scale for the limit checked at the end.
    size_t horsTampon = 0, spans = 0;
    std::vector<uint8_t> tampon;
    for (size_t p = 0; p < flux.size();) {
        // Spans of 1 to 65,536 bytes, the last one shortened to what remains.
        const size_t n = std::min<size_t>(1 + alea() % 65536, flux.size() - p);
        // The same buffer is overwritten for the next span. This is allowed because the loop below
        // ran until Rien, after which the reader may no longer point into it.
        tampon.assign(flux.begin() + static_cast<std::ptrdiff_t>(p), flux.begin() + static_cast<std::ptrdiff_t>(p + n));
        p += n;
        ++spans;
        l.Ajoute(tampon.data(), tampon.size());
        for (EvenementHttp e; (e = l.Suivant()) != EvenementHttp::Rien;) {
            ASSERT_NE(e, EvenementHttp::Erreur) << TexteErreurHttp(l.Faute());
            // Opens the string that the following byte events append to; recues.back() relies on a
            // PartieDebut coming before any PartieOctets.
            if (e == EvenementHttp::PartieDebut) recues.emplace_back();
            if (e != EvenementHttp::PartieOctets) continue;
            const auto o = l.Octets();
            recues.back().append(reinterpret_cast<const char*>(o.data()), o.size());
            // A payload counts as copied when its range is not wholly inside the buffer just fed.
            if (o.data() < tampon.data() || o.data() + o.size() > tampon.data() + tampon.size()) horsTampon += o.size();
        }
    }
    l.FinFlux();
    // The loop above would have consumed an earlier MessageFin, so this shows that the closing
    // delimiter alone does not end the message: without a length it lasts until the stream ends.
    EXPECT_EQ(l.Suivant(), EvenementHttp::MessageFin);
    ASSERT_EQ(recues.size(), images.size());
    // Compared as a plain truth value, so a failure prints the picture's number instead of 200,000
    // binary bytes.
    for (size_t i = 0; i < images.size(); ++i) EXPECT_TRUE(recues[i] == images[i]) << "picture " << i;
    // Only the few bytes held back at the end of each span (a possible
    // delimiter start) are copied.
    EXPECT_LE(horsTampon, spans * 40);
}

TEST(LecteurHttp, CorpsLivreDansLesOctetsDeLAppelant) {
    std::string corps(300000, 'x');
    const std::string message = "HTTP/1.1 200 OK\r\nContent-Length: 300000\r\n\r\n" + corps;
    LecteurHttp l(SensHttp::Reponse);
    const auto* debut = reinterpret_cast<const uint8_t*>(message.data());
    // message must outlive the reading, because the payload of the events points into it.
    l.Ajoute(message);
    ASSERT_EQ(l.Suivant(), EvenementHttp::Entetes);
    EXPECT_EQ(l.LongueurCorps(), 300000);
    ASSERT_EQ(l.Suivant(), EvenementHttp::Corps);
    // The expected address is that of the first body byte, just after the headers. Equal addresses
    // prove that nothing was copied, which equal contents would not.
    EXPECT_EQ(l.Octets().data(), debut + message.size() - corps.size());
    EXPECT_EQ(l.Octets().size(), corps.size());
    EXPECT_EQ(l.Suivant(), EvenementHttp::MessageFin);
}

// Checks that header names match without regard to case, keep their order of arrival, and have
// their values tidied, then that a challenge is picked from two.
TEST(LecteurHttp, EntetesSansCasseDansLOrdreReplisEtDefi) {
    LecteurHttp l(SensHttp::Reponse);
    l.Ajoute("HTTP/1.1 401 Unauthorized Access\r\n"
             "www-authenticate: Basic realm=\"cam\"\r\n"
             "WWW-Authenticate: Digest realm=\"cam\", nonce=\"abc\", qop=\"auth,auth-int\", stale=TRUE\r\n"
             "X-Replie: un\r\n \t deux\r\n"
             "X-Blancs :   valeur   entouree  \r\n"
             "Content-Length: 0\r\n\r\n");
    ASSERT_EQ(l.Suivant(), EvenementHttp::Entetes);
    EXPECT_EQ(l.Code(), 401);
    EXPECT_EQ(l.Raison(), "Unauthorized Access");
    EXPECT_EQ(l.VersionMineure(), 1);
    const EntetesHttp& h = l.Entetes();
    // Two challenges, X-Replie, X-Blancs and Content-Length: the folded line belongs to the header
    // above it and does not count.
    EXPECT_EQ(h.Nombre(), 5u);
    EXPECT_EQ(h.Compte("WWW-AUTHENTICATE"), 2u);
    // The second argument picks among headers of the same name, counting from 0 in order of
    // arrival.
    EXPECT_EQ(h.Cherche("WWW-Authenticate", 0), "Basic realm=\"cam\"");
    EXPECT_EQ(h.Cherche("www-authenticate", 1).substr(0, 6), "Digest");
    // The line end and the blanks around the fold become a single blank.
    EXPECT_EQ(h.Cherche("x-replie"), "un deux");
    // The index runs over all headers from 0. The name keeps its original case but loses the blank
    // before the colon.
    EXPECT_EQ(h.Nom(3), "X-Blancs");
    // Blanks at both ends of the value are removed, those inside are kept.
    EXPECT_EQ(h.Cherche("X-Blancs"), "valeur   entouree");
    EXPECT_FALSE(h.Present("Location"));
    // An absent header reads as empty, just like one with an empty value; Present tells them
    // apart.
    EXPECT_EQ(h.Cherche("Location"), "");

    DefiAuthHttp defi;
    // Digest is chosen although the Basic challenge comes first.
    ASSERT_TRUE(ChoisitDefiAuth(h, defi));
    EXPECT_EQ(defi.Type, DefiAuthHttp::Schema::Digest);
    EXPECT_EQ(defi.Domaine, "cam");
    EXPECT_EQ(defi.Nonce, "abc");
    EXPECT_EQ(defi.Qop, "auth,auth-int");
    // The header says "TRUE" in capitals, so the value is read without regard to case.
    EXPECT_TRUE(defi.Perime);
    EXPECT_EQ(l.Suivant(), EvenementHttp::MessageFin);
}

TEST(LecteurHttp, RemorquesAvecLesEntetes) {
    LecteurHttp l(SensHttp::Reponse);
    l.Ajoute("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1\r\na\r\n0\r\nX-Somme: 42\r\n\r\n");
    std::vector<EvenementHttp> vus;
    for (EvenementHttp e; (e = l.Suivant()) != EvenementHttp::Rien;) vus.push_back(e);
    EXPECT_EQ(vus.back(), EvenementHttp::MessageFin);
    // The headers remain readable after MessageFin, as long as Reinitialise has not been called,
    // and the trailer line has been added to them.
    EXPECT_EQ(l.Entetes().Cherche("X-Somme"), "42");
    EXPECT_EQ(l.ModeCorps(), CorpsHttp::Morceaux);
}

TEST(LecteurHttp, ReponseAHeadSansCorps) {
    LecteurHttp l(SensHttp::Reponse);
    // Has to be set before the headers are read: the message itself does not say that it answers a
    // HEAD request.
    l.PourHead(true);
    l.Ajoute("HTTP/1.1 200 OK\r\nContent-Length: 1234\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nz");
    ASSERT_EQ(l.Suivant(), EvenementHttp::Entetes);
    EXPECT_EQ(l.Entetes().Cherche("Content-Length"), "1234");
    // The announced 1234 bytes are not waited for. Otherwise the second response would be taken as
    // the body of the first.
    ASSERT_EQ(l.Suivant(), EvenementHttp::MessageFin);
    l.Reinitialise(); // the next one answers a GET
    ASSERT_EQ(l.Suivant(), EvenementHttp::Entetes);
    // The body event shows that Reinitialise has also dropped the HEAD setting.
    ASSERT_EQ(l.Suivant(), EvenementHttp::Corps);
    EXPECT_EQ(l.Octets().size(), 1u);
    EXPECT_EQ(l.Suivant(), EvenementHttp::MessageFin);
}

// Bytes after a message end wait in the reader when the caller reuses its
// buffer before Reinitialise; too many of them is an error, not growth.
TEST(LecteurHttp, OctetsEnchainesGardesEtBornes) {
    LecteurHttp l(SensHttp::Reponse);
    std::string deux = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nokHTTP/1.1 201 Created\r\nContent-Length: 0\r\n\r\n";
    std::vector<uint8_t> tampon(deux.begin(), deux.end());
    l.Ajoute(tampon.data(), tampon.size());
    EXPECT_EQ(l.Suivant(), EvenementHttp::Entetes);
    EXPECT_EQ(l.Suivant(), EvenementHttp::Corps);
    EXPECT_EQ(l.Suivant(), EvenementHttp::MessageFin);
    // The second response is already in the buffer, yet the reader answers Rien until
    // Reinitialise, here twice in a row.
    EXPECT_EQ(l.Suivant(), EvenementHttp::Rien);
    EXPECT_EQ(l.Suivant(), EvenementHttp::Rien);
    // Overwrites the caller's buffer while the second response waits. Reading 201 afterwards
    // proves that the reader had put those bytes in its own storage.
    std::fill(tampon.begin(), tampon.end(), 'Z');
    l.Reinitialise();
    ASSERT_EQ(l.Suivant(), EvenementHttp::Entetes);
    EXPECT_EQ(l.Code(), 201);
    EXPECT_EQ(l.Suivant(), EvenementHttp::MessageFin);

    // One byte over the limit. The second message has ended and Reinitialise has not been called,
    // so these bytes can only wait.
    const std::string trop(TailleMaxAttenteHttp + 1, 'x');
    l.Ajoute(trop);
    EXPECT_EQ(l.Suivant(), EvenementHttp::Erreur);
    EXPECT_EQ(l.Faute(), ErreurHttp::AttenteTropGrande);
}

TEST(LecteurHttp, ErreurDemeureJusquAuVide) {
    LecteurHttp l(SensHttp::Requete);
    l.Ajoute("BAD\r\n\r\n");
    EXPECT_EQ(l.Suivant(), EvenementHttp::Erreur);
    EXPECT_TRUE(l.EnErreur());
    // A valid request changes nothing, because after an error the reader no longer knows where a
    // message starts.
    l.Ajoute("GET / HTTP/1.1\r\n\r\n");
    EXPECT_EQ(l.Suivant(), EvenementHttp::Erreur);
    EXPECT_EQ(l.Faute(), ErreurHttp::LigneDepart);
    EXPECT_STREQ(TexteErreurHttp(l.Faute()), "malformed start line");
    // Clears the error and the bytes that were waiting: the next target read is "/ok", not the "/"
    // fed before.
    l.Vide();
    EXPECT_FALSE(l.EnErreur());
    l.Ajoute("GET /ok HTTP/1.1\r\n\r\n");
    ASSERT_EQ(l.Suivant(), EvenementHttp::Entetes);
    EXPECT_EQ(l.Cible(), "/ok");
}

TEST(LecteurHttp, FermetureEntreDeuxMessagesEstPropre) {
    LecteurHttp l(SensHttp::Reponse);
    l.Ajoute("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
    EXPECT_EQ(l.Suivant(), EvenementHttp::Entetes);
    EXPECT_EQ(l.Suivant(), EvenementHttp::MessageFin);
    l.Reinitialise();
    // The close comes between two messages, so it is not an error. Inside headers or a body of
    // known length, the same call gives "connection closed inside a message".
    l.FinFlux();
    EXPECT_EQ(l.Suivant(), EvenementHttp::Rien);
    EXPECT_FALSE(l.MessageCommence());
    EXPECT_FALSE(l.EnErreur());
}

TEST(LecteurHttp, GardeConnexion) {
    // HTTP/1.1 keeps the connection unless told "close", which may be one item of a list; HTTP/1.0
    // closes unless told "Keep-Alive". A body that runs until the close rules out reuse whatever
    // the version.
    const std::pair<const char*, bool> cas[] = {
        {"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", true},
        {"HTTP/1.1 200 OK\r\nConnection: Upgrade, close\r\nContent-Length: 0\r\n\r\n", false},
        {"HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n", false},
        {"HTTP/1.0 200 OK\r\nConnection: Keep-Alive\r\nContent-Length: 0\r\n\r\n", true},
        {"HTTP/1.1 200 OK\r\n\r\n", false}, // the body runs until the close
    };
    for (const auto& [texte, garde] : cas) {
        LecteurHttp l(SensHttp::Reponse);
        l.Ajoute(texte);
        ASSERT_EQ(l.Suivant(), EvenementHttp::Entetes) << texte;
        EXPECT_EQ(l.GardeConnexion(), garde) << texte;
    }
}

TEST(LecteurHttp, PartiesEnCorpsBrutSurDemande) {
    LecteurHttp l(SensHttp::Reponse);
    // With splitting turned off, a multipart body comes out as plain Corps events, delimiters
    // included.
    l.DecoupeParties(false);
    // 18 bytes, line ends included: 5 + 2 + 2 + 2 + 5 + 2. The Content-Length below is written by
    // hand and must follow any change here.
    const std::string corps = "--b\r\n\r\nxy\r\n--b--\r\n";
    const std::string message =
        "HTTP/1.1 200 OK\r\nContent-Type: multipart/mixed; boundary=b\r\nContent-Length: 18\r\n\r\n" + corps;
    l.Ajoute(message);
    ASSERT_EQ(l.Suivant(), EvenementHttp::Entetes);
    ASSERT_EQ(l.Suivant(), EvenementHttp::Corps);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(l.Octets().data()), l.Octets().size()), corps);
    EXPECT_EQ(l.Suivant(), EvenementHttp::MessageFin);
}

TEST(ParametreHttp, QuotesEtNoms) {
    struct P {
        const char* Valeur;
        const char* Nom;
        bool Present;
        const char* Attendu;
    };
    // Separators inside quotes do not split the value, a backslash escape is undone, and names
    // match in any case. The scheme word is not a parameter, and an empty quoted value counts as
    // present.
    const P cas[] = {
        {"multipart/x-mixed-replace; boundary=myboundary", "boundary", true, "myboundary"},
        {"multipart/x-mixed-replace;boundary=\"--my boundary\"", "boundary", true, "--my boundary"},
        {"multipart/mixed; charset=utf-8; BOUNDARY = frame ", "boundary", true, "frame"},
        {"Digest realm=\"a, b; c\", nonce=\"n\\\"q\", qop=auth", "realm", true, "a, b; c"},
        {"Digest realm=\"a, b; c\", nonce=\"n\\\"q\", qop=auth", "nonce", true, "n\"q"},
        {"Digest realm=\"a, b; c\", nonce=\"n\\\"q\", qop=auth", "qop", true, "auth"},
        {"Digest realm=\"cam\"", "nonce", false, ""},
        {"Basic realm=x", "Basic", false, ""},
        {"Digest realm=\"cam\", nonce=\"\"", "nonce", true, ""},
    };
    for (const P& c : cas) {
        // Starts with a value that no row expects, so a parameter found but not written is
        // noticed, even where the expected value is empty. When the parameter is absent, the
        // content of v is not checked.
        std::string v = "?";
        EXPECT_EQ(ParametreHttp(c.Valeur, c.Nom, v), c.Present) << c.Valeur << " " << c.Nom;
        if (c.Present) {
            EXPECT_EQ(v, c.Attendu) << c.Valeur << " " << c.Nom;
        }
    }
}

// The example exchange of RFC 2617 section 3.5, and its variants without qop
// and with MD5-sess (expected values computed apart with Python's hashlib).
TEST(AutorisationHttp, DigestExempleRfc2617) {
    DefiAuthHttp defi;
    ASSERT_TRUE(LitDefiAuth("Digest realm=\"testrealm@host.com\", qop=\"auth,auth-int\", "
                            "nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", "
                            "opaque=\"5ccc069c403ebaf9f0171e9517f40e41\"",
                            defi));
    ASSERT_EQ(defi.Type, DefiAuthHttp::Schema::Digest);
    EXPECT_EQ(defi.Domaine, "testrealm@host.com");
    EXPECT_EQ(defi.Opaque, "5ccc069c403ebaf9f0171e9517f40e41");
    // The challenge offers "auth,auth-int" and the answer uses auth. The count 1 is written as
    // eight hexadecimal digits.
    EXPECT_EQ(AutorisationDigest(defi, "Mufasa", "Circle Of Life", "GET", "/dir/index.html", 1, "0a4f113b"),
              "Digest username=\"Mufasa\", realm=\"testrealm@host.com\", "
              "nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", uri=\"/dir/index.html\", qop=auth, nc=00000001, "
              "cnonce=\"0a4f113b\", response=\"6629fae49393a05397450978507c4ef1\", "
              "opaque=\"5ccc069c403ebaf9f0171e9517f40e41\"");

    DefiAuthHttp sansQop = defi;
    // Without qop the answer leaves out qop, nc and cnonce, and the response is hashed without
    // them, hence the different value.
    sansQop.Qop.clear();
    sansQop.Opaque.clear();
    EXPECT_EQ(AutorisationDigest(sansQop, "Mufasa", "Circle Of Life", "GET", "/dir/index.html", 1, ""),
              "Digest username=\"Mufasa\", realm=\"testrealm@host.com\", "
              "nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", uri=\"/dir/index.html\", "
              "response=\"670fd8c2df070c60b045671b8b24ff02\"");

    DefiAuthHttp sess = defi;
    sess.Algorithme = "MD5-sess";
    // Looks for the two fields that differ from the first answer instead of comparing the whole
    // line.
    const std::string s = AutorisationDigest(sess, "Mufasa", "Circle Of Life", "GET", "/dir/index.html", 1, "0a4f113b");
    EXPECT_NE(s.find("algorithm=MD5-sess"), std::string::npos) << s;
    EXPECT_NE(s.find("response=\"8e3825c57e897f5a0dec6c2d4e5059d0\""), std::string::npos) << s;

    DefiAuthHttp authInt = defi;
    authInt.Qop = "auth-int";
    // auth-int also hashes the message body, which this function is not given, so the result is an
    // empty string. A caller must take an empty result as "no answer possible".
    EXPECT_EQ(AutorisationDigest(authInt, "Mufasa", "Circle Of Life", "GET", "/", 1, "c"), "");
    DefiAuthHttp sha = defi;
    sha.Algorithme = "SHA-256";
    EXPECT_EQ(AutorisationDigest(sha, "Mufasa", "Circle Of Life", "GET", "/", 1, "c"), "");
}

TEST(AutorisationHttp, BasicEtDefis) {
    EXPECT_EQ(AutorisationBasic("Aladdin", "open sesame"), "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
    DefiAuthHttp defi;
    ASSERT_TRUE(LitDefiAuth("Basic realm=\"IP Camera\"", defi));
    EXPECT_EQ(defi.Type, DefiAuthHttp::Schema::Basic);
    EXPECT_EQ(defi.Domaine, "IP Camera");
    EXPECT_FALSE(LitDefiAuth("Digest realm=\"x\"", defi)); // no nonce: nothing to answer
    // A scheme other than Basic or Digest is refused, so a caller can go on to the next challenge.
    EXPECT_FALSE(LitDefiAuth("Bearer realm=\"x\"", defi));
}

} // namespace
