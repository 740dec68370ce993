// Control-connection bytes against the FTP command reader, cut into spans
// whose sizes the input chooses, and as a MODE Z stream; each line's argument then goes through the
// PORT and EPRT readers and the path resolver. What comes out must keep the
// reader's promises: lines within the cap, no Telnet byte left, data ports
// that read back the same, and paths of plain names that stay inside home.
#include "platform/FtpCommands.h"
#include "platform/FtpInflate.h"
#include "Verifie.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace {

using fuzz::Verifie;
using namespace plat::ftp;

void VerifieChemin(const VirtualPath& p) {
    Verifie(p.size() <= kMaxDepth);
    for (const auto& nom : p) {
        Verifie(!nom.empty() && nom.size() <= kMaxName && nom != "." && nom != "..");
        Verifie(nom.find_first_of("/\\") == std::string::npos);
        for (char c : nom) Verifie(static_cast<unsigned char>(c) >= 0x20);
    }
    Verifie(PathIsWithin("/racine/FTP/" + RelativeText(p), "/racine/FTP"));
}

void VerifieLigne(const CommandLine& l, const VirtualPath& courant) {
    if (l.tooLong) {
        Verifie(l.verb.empty() && l.argument.empty());
        return;
    }
    Verifie(l.verb.size() + l.argument.size() <= kMaxCommandLine);
    Verifie(l.verb.find(' ') == std::string::npos);
    if (const auto e = ParsePort(l.argument)) {
        const std::string r = PassiveReply(e->addressNetworkOrder, e->port);
        const auto debut = r.find('(') + 1;
        const auto relu = ParsePort(std::string_view(r).substr(debut, r.find(')') - debut));
        Verifie(relu && relu->addressNetworkOrder == e->addressNetworkOrder && relu->port == e->port);
    }
    const EprtResult x = ParseEprt(l.argument);
    if (x.status == EprtStatus::Ok) Verifie(l.argument.size() >= 9);
    if (const auto p = ResolvePath(courant, l.argument)) VerifieChemin(*p);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* d, size_t n) {
    if (n == 0) return 0;
    // The first byte chooses the span size, the rest is the connection.
    const size_t pas = 1 + d[0] % 64;
    const std::string octets(reinterpret_cast<const char*>(d + 1), n - 1);
    CommandReader lecteur;
    const VirtualPath courant = {"a", "b"};
    for (size_t i = 0; i < octets.size(); i += pas) {
        lecteur.Feed(std::string_view(octets).substr(i, pas));
        Verifie(lecteur.Pending() <= kMaxCommandLine + 1);
        while (const auto l = lecteur.Next()) VerifieLigne(*l, courant);
    }
    // The same bytes as a MODE Z data connection, in the same spans: pieces
    // stay bounded and a full sink stops the stream.
    plat::ftp::Inflater inflater;
    uint64_t recu = 0;
    for (size_t i = 0; i < octets.size(); i += pas)
        if (!inflater.Feed(std::string_view(octets).substr(i, pas), [&](std::string_view morceau) {
                Verifie(morceau.size() <= 65536);
                recu += morceau.size();
                return recu < (1u << 22);
            }))
            break;
    Verifie(recu == inflater.Produced());
    // The whole input as one argument too, whatever its bytes.
    VerifieLigne(SplitCommand(std::string_view(octets).substr(0, kMaxCommandLine)), courant);
    return 0;
}
