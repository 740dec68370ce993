// The dispatcher's mailer: one mail per run, sent by SMTP through libcurl.
//
//   CMail -host:server[:port] [-user:name -passfile:file] -from:address
//         -to:address -subject:text -body:text [-a:file]
//
// One argument per option, never a shell line. The password is read from
// a file only its owner may read (never from the command line, where every
// user of the machine sees it). Subject and body are ISO-8859-1 texts.
// Exit status 0: the server took the mail; anything else: it did not.
#include <curl/curl.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// Each status names the stage that failed. SortieEnvoi covers both a curl handle that could not be
// created and a transfer that failed.
constexpr int SortieUsage = 2, SortieMotDePasse = 3, SortieEnvoi = 4, SortiePieceJointe = 5;

// An empty string means the option was absent or had nothing after its colon. main insists on
// server, sender and recipient; an empty subject or body is sent as it is.
struct Options {
    std::string serveur, utilisateur, fichierMotDePasse, de, a, sujet, corps, pieceJointe;
};

// Matches by prefix and keeps the rest: "-subject:Test" with the key "-subject:" stores "Test". On
// a mismatch valeur stays untouched, and an option given twice keeps its last value.
bool Prend(const char* argument, const char* cle, std::string& valeur) {
    const size_t n = std::strlen(cle);
    if (std::strncmp(argument, cle, n) != 0) return false;
    valeur = argument + n;
    return true;
}

// An address the SMTP dialogue cannot be turned by: no control character,
// no angle bracket, no blank.
bool AdresseSure(const std::string& a) {
    // The loop below cannot catch these two cases: an empty string has no character to test, and a
    // dash is an ordinary one.
    if (a.empty() || a[0] == '-') return false;
    // Read as unsigned, since bytes above 127 would be negative as signed chars and fall under c
    // <= 32.
    for (unsigned char c : a)
        if (c <= 32 || c == 127 || c == '<' || c == '>') return false;
    return true;
}

// Packs three bytes into 24 bits and cuts them into four 6-bit indexes into t, so "ABC" becomes
// "QUJD". The casts to unsigned char keep accented ISO-8859-1 bytes from turning negative before
// the shifts.
std::string Base64(const std::string& s) {
    static const char* t = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string r;
    size_t i = 0;
    // Written as i + 2 < size() because size() - 2 would wrap around for texts shorter than two
    // bytes.
    for (; i + 2 < s.size(); i += 3) {
        const unsigned v = (unsigned char)s[i] << 16 | (unsigned char)s[i + 1] << 8 | (unsigned char)s[i + 2];
        r += t[v >> 18], r += t[(v >> 12) & 63], r += t[(v >> 6) & 63], r += t[v & 63];
    }
    // One byte left over: "A" (65) shifted by 16 gives the indexes 16 and 16, hence "QQ==". Two
    // bytes left give three characters and one "=".
    if (i + 1 == s.size()) {
        const unsigned v = (unsigned char)s[i] << 16;
        r += t[v >> 18], r += t[(v >> 12) & 63], r += "==";
    } else if (i + 2 == s.size()) {
        const unsigned v = (unsigned char)s[i] << 16 | (unsigned char)s[i + 1] << 8;
        r += t[v >> 18], r += t[(v >> 12) & 63], r += t[(v >> 6) & 63], r += '=';
    }
    return r;
}

// A header line cannot be split by the text it carries.
std::string SansFinDeLigne(std::string s) {
    for (char& c : s)
        if (c == '\r' || c == '\n') c = ' ';
    return s;
}

bool LitMotDePasse(const std::string& fichier, std::string& motDePasse) {
    namespace fs = std::filesystem;
    std::error_code e;
    const fs::perms p = fs::status(fichier, e).permissions();
    // A missing file is refused here as well, because status() then reports an error. Any single
    // group or other bit, even execute alone, is enough to refuse.
    if (e || (p & (fs::perms::group_all | fs::perms::others_all)) != fs::perms::none) return false;
    std::ifstream in(fichier, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    motDePasse = s.str();
    while (!motDePasse.empty() && (motDePasse.back() == '\n' || motDePasse.back() == '\r')) motDePasse.pop_back();
    // A failed open sets the failbit, which makes this false. An empty file is accepted and gives
    // an empty password.
    return in.good() || in.eof();
}

} // namespace

int main(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const char* x = argv[i];
        // The chain stops at the first key that matches. An argument that matches none ends the
        // run before anything is sent.
        if (!(Prend(x, "-host:", o.serveur) || Prend(x, "-user:", o.utilisateur) ||
              Prend(x, "-passfile:", o.fichierMotDePasse) || Prend(x, "-from:", o.de) || Prend(x, "-to:", o.a) ||
              Prend(x, "-subject:", o.sujet) || Prend(x, "-body:", o.corps) || Prend(x, "-a:", o.pieceJointe))) {
            std::fprintf(stderr, "CMail: unknown option %s\n", x);
            return SortieUsage;
        }
    }
    if (o.serveur.empty() || !AdresseSure(o.de) || !AdresseSure(o.a) || o.serveur[0] == '-') {
        std::fprintf(stderr, "CMail: server, sender and recipient needed\n");
        return SortieUsage;
    }
    std::string motDePasse;
    // Without -passfile: the password stays empty; without -user: a password that was read is not
    // handed to curl.
    if (!o.fichierMotDePasse.empty() && !LitMotDePasse(o.fichierMotDePasse, motDePasse)) {
        std::fprintf(stderr, "CMail: password file unreadable or open to others\n");
        return SortieMotDePasse;
    }
    // Opened once just to test it, so that an unreadable attachment ends with its own status
    // before the server is contacted.
    if (!o.pieceJointe.empty()) {
        std::ifstream essai(o.pieceJointe, std::ios::binary);
        if (!essai) return SortiePieceJointe;
    }

    curl_global_init(CURL_GLOBAL_DEFAULT);
    CURL* c = curl_easy_init();
    if (!c) return SortieEnvoi;
    const std::string url = "smtp://" + o.serveur;
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 20L);
    // Bounds the whole transfer, connection included, so a server that stops answering ends the
    // run with SortieEnvoi instead of blocking it.
    curl_easy_setopt(c, CURLOPT_TIMEOUT, 120L);
    curl_easy_setopt(c, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_TRY));
    if (!o.utilisateur.empty()) {
        curl_easy_setopt(c, CURLOPT_USERNAME, o.utilisateur.c_str());
        curl_easy_setopt(c, CURLOPT_PASSWORD, motDePasse.c_str());
    }
    const std::string de = "<" + o.de + ">";
    curl_easy_setopt(c, CURLOPT_MAIL_FROM, de.c_str());
    // curl_slist_append copies the text, so the temporary string may die here. The list itself is
    // not copied by curl and must live until the transfer is over.
    curl_slist* destinataires = curl_slist_append(nullptr, ("<" + o.a + ">").c_str());
    curl_easy_setopt(c, CURLOPT_MAIL_RCPT, destinataires);

    curl_slist* entetes = nullptr;
    entetes = curl_slist_append(entetes, ("From: " + de).c_str());
    entetes = curl_slist_append(entetes, ("To: <" + o.a + ">").c_str());
    // Header lines are ASCII, so the ISO-8859-1 subject travels as a Base64 encoded word. Line
    // ends become blanks before the encoding, which keeps the decoded subject on one line too.
    entetes = curl_slist_append(entetes, ("Subject: =?ISO-8859-1?B?" + Base64(SansFinDeLigne(o.sujet)) + "?=").c_str());
    entetes = curl_slist_append(entetes, "MIME-Version: 1.0");
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, entetes);

    curl_mime* mime = curl_mime_init(c);
    curl_mimepart* texte = curl_mime_addpart(mime);
    curl_mime_data(texte, o.corps.c_str(), o.corps.size());
    curl_mime_type(texte, "text/plain; charset=ISO-8859-1");
    // Quoted-printable turns accented bytes into plain ASCII and keeps the lines short enough for
    // SMTP.
    curl_mime_encoder(texte, "quoted-printable");
    if (!o.pieceJointe.empty()) {
        curl_mimepart* pj = curl_mime_addpart(mime);
        curl_mime_filedata(pj, o.pieceJointe.c_str());
        // The type is fixed whatever the file's name, so the file given with -a: has to be a JPEG
        // picture.
        curl_mime_type(pj, "image/jpeg");
        curl_mime_encoder(pj, "base64");
    }
    curl_easy_setopt(c, CURLOPT_MIMEPOST, mime);

    const CURLcode r = curl_easy_perform(c);
    if (r != CURLE_OK) std::fprintf(stderr, "CMail: %s\n", curl_easy_strerror(r));
    // The MIME tree and both lists are still used by curl_easy_perform and may only be freed after
    // it.
    curl_mime_free(mime);
    curl_slist_free_all(entetes);
    curl_slist_free_all(destinataires);
    curl_easy_cleanup(c);
    curl_global_cleanup();
    return r == CURLE_OK ? 0 : SortieEnvoi;
}
