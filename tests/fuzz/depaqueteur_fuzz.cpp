// Camera bytes against the RTP depacketiser alone, in every framing layout:
// interleaved spans cut anywhere, datagrams and raw H.264 payloads. Nothing
// may read or write outside its buffers, and the bytes it hands over never
// exceed its capacity. No data folder, no stream object.
#include "U_DepaqueteurRtp.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* d, size_t n) {
    if (n < 4) return 0;
    ReglagesDepaqueteur r;
    r.Codec = d[0] % 3;
    r.Decalage = (d[0] >> 2) % 3 == 0 ? 16 : (d[0] >> 2) % 3 == 1 ? 24 : 52;
    r.Eneo = r.Decalage == 52;
    r.H264Rtp = d[1] & 1;
    r.PaquetParLecture = (d[1] >> 1) & 1;
    r.ToutesVoies = (d[1] >> 2) & 1;
    r.Resync2400 = (d[1] >> 3) & 1;
    r.Resync2402 = (d[1] >> 4) & 1;
    r.ParametresRemplacables = r.Resync2400;
    r.FinSurVide = (d[1] >> 5) & 1;
    r.SautReponse = d[2] & 7;
    r.Capacite = (d[1] & 0x40) ? 8000 : 70000; // above the longest frame (65,539 bytes)
    const int32_t capacite = r.Capacite;
    DepaqueteurRtp dp;
    dp.Regle(r);
    dp.FixeReceveur([capacite](const uint8_t* o, int32_t lg, int32_t images) {
        if (o == nullptr || lg <= 0 || lg > capacite || images < 0) std::abort();
    });
    const uint8_t mode = d[3];
    d += 4;
    n -= 4;
    if (mode < 64) {
        // Datagrams, each prefixed by its length byte, handed over by bursts.
        for (size_t p = 0; p < n;) {
            const size_t lg = d[p++];
            const size_t pris = lg < n - p ? lg : n - p;
            dp.AjouteDatagramme(d + p, pris);
            if (p % 7 == 0) dp.Livre();
            p += pris;
        }
        dp.Livre();
    } else {
        const size_t pas = 1 + (static_cast<size_t>(mode) * 37) % 4000;
        for (size_t p = 0; p < n; p += pas) {
            const size_t lg = pas < n - p ? pas : n - p;
            dp.Ajoute(d + p, lg);
            if (dp.Tenus() < 0 || dp.Tenus() > capacite || dp.EnTravail() < 0 || dp.EnTravail() > capacite ||
                dp.StatutReponse() < 0 || dp.StatutReponse() > 999)
                std::abort();
        }
    }
    return 0;
}
