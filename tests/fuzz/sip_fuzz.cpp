// What the SIP peer and the RTP source may send, against the call's
// readers: the message reader, the REGISTER lines and the window of
// received audio with its tone detector. Each span lives in a heap block of
// its exact size, so a read past the datagram is seen. Saved lines never
// pass their bound and a media address is always a dotted address.
#include "U_Rtp.h"
#include "U_Sip.h"
#include "platform/Socket.h"
#include "Verifie.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

namespace {

using fuzz::Verifie;

void VerifieLignes(const LignesSip& l) {
    for (const std::string* s : {&l.Via, &l.To, &l.From, &l.CSeq, &l.CallId, &l.Contact})
        Verifie(s->size() <= LongueurLigneSip && s->find('\n') == std::string::npos);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* d, size_t n) {
    std::unique_ptr<char[]> bloc(new char[n ? n : 1]);
    if (n) std::memcpy(bloc.get(), d, n);
    const std::string_view octets(bloc.get(), n);

    const MessageSipLu m = LitMessageSip(octets);
    VerifieLignes(m.Lignes);
    Verifie(m.PortMedia >= -1);
    uint32_t ip = 0;
    Verifie(m.AdresseMedia.empty() || plat::TextToIpv4(m.AdresseMedia, ip));

    LignesSip r;
    LignesRegister(octets, "127.0.0.2", 5060, "tag", r);
    for (const std::string* s : {&r.Via, &r.To, &r.From, &r.CSeq, &r.CallId, &r.Contact})
        Verifie(s->size() <= 300 && s->find('\n') == std::string::npos);

    // The bytes as RTP payloads of every size, as the receiver adds them.
    FenetreReception f;
    const auto* u = reinterpret_cast<const uint8_t*>(bloc.get());
    for (size_t p = 0; p < n;) {
        const size_t t = std::min<size_t>(n - p, 1 + u[p] * 8);
        const char k = f.Ajoute(u + p, t);
        Verifie(k == 0 || std::strchr("0123456789*#ABCD", k));
        Verifie(f.Nombre() < TailleFenetreReception);
        p += t;
    }
    return 0;
}
