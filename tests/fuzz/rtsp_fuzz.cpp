// Camera bytes against the RTSP client's parsers: the interleaved stream
// with every framing layout and the answers to keep-alives inside it, the
// H.264 reassembly, the answers of the dialogue and the session timeout of
// the SETUP answer. Nothing may read or write outside its buffers or wedge.
#include "U_Configuration.h"
#include "U_Dossiers.h"
#include "U_TH_RecupVideo.h"
#include "U_Verrous.h"
#include "platform/Files.h"
#include "platform/Text.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

TH_RecupVideo& Flux() {
    static std::unique_ptr<TH_RecupVideo> s = [] {
        CreeVerrous();
        char modele[] = "/tmp/kamstor_rtsp_fuzz_XXXXXX";
        const char* dossier = ::mkdtemp(modele);
        FixeDossierProgramme(dossier ? dossier : "/tmp");
        plat::MakeTree(DossierDevices);
        plat::MakeTree(DossierDonnees);
        plat::ReplaceFileAtomically(std::string(DossierDevices) + "/modeles.lst", "Cam;cam.txt\n");
        plat::ReplaceFileAtomically(std::string(DossierDevices) + "/cam.txt", "#H264:H264_DAHUA\n");
        ConfigCamera c;
        std::memset(&c, 0, sizeof c);
        plat::CopyText(c.NomCamera, "Fuzz");
        plat::CopyText(c.NomHote, "127.0.0.1");
        c.Codec = 2;
        c.RoleFlux = 1;
        auto f = std::make_unique<TH_RecupVideo>(true, 1, c);
        f->EnregForce = 1;
        f->SansCamera = 1; // no fault datagrams or journal lines
        return f;
    }();
    return *s;
}

struct Variante {
    int32_t codec, mp4, mjpeg, h264;
};
const Variante kVariantes[] = {
    {2, 0, 0, 6}, {0, 6, 0, 0}, {0, 7, 0, 0}, {0, 10, 0, 0}, {2, 0, 0, 3}, {1, 0, 5, 0}, {1, 0, 8, 0}, {0, 9, 0, 0},
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* d, size_t n) {
    if (n < 3) return 0;
    TH_RecupVideo& s = Flux();
    const Variante& v = kVariantes[d[0] % (sizeof kVariantes / sizeof kVariantes[0])];
    s.Codec = v.codec;
    s.TypeFluxMp4 = v.mp4;
    s.TypeFluxMjpeg = v.mjpeg;
    s.TypeFluxH264 = v.h264;
    s.Rtsp2400 = d[1] & 1;
    s.Rtsp2402 = (d[1] >> 1) & 1;
    s.CmdNoIdent = (d[1] >> 2) & 1;
    s.LostReinit = (d[1] >> 3) & 7;
    s.TailleBufferReception = (d[1] & 0x40) ? 8000 : 524288; // the buffers stay their full size
    s.LgReception = s.LgTravail = s.LgBlocSps = s.LgBlocPps = 0;
    s.LgRecu = 0;
    TourRtsp t;
    const uint8_t mode = d[2];
    const bool entretienEnvoye = (d[1] >> 7) & 1;
    d += 3;
    n -= 3;

    if (mode < 16) {
        // One answer of the dialogue at a random step.
        const size_t lg = n < 4000 ? n : 4000;
        std::memcpy(s.BufferReception, d, lg);
        s.EtapeRtsp = 1 + mode % 6;
        // A SETUP answer of the thermal kind starts the UDP reception, which
        // waits on real sockets until 10 s of silence: not a parser.
        if (s.EtapeRtsp == 4 && s.TypeFluxMp4 == 9) s.EtapeRtsp = 5;
        s.TraiteReponseRtsp(t, static_cast<int32_t>(lg));
        // The timeout it announces, whatever the step read of it.
        const std::string texte(reinterpret_cast<const char*>(d), lg);
        const int32_t delai = DelaiSessionAnnonce(texte.c_str());
        if (delai < 0 || delai > DelaiSessionMax || t.DelaiSession < 0 || t.DelaiSession > DelaiSessionMax)
            std::abort();
    } else if (mode < 32) {
        // Payloads straight into the reassembly, each prefixed by its length byte.
        for (size_t p = 0; p < n;) {
            const size_t lg = d[p++];
            const size_t pris = lg < n - p ? lg : n - p;
            s.DepaquetteH264(t, d + p, static_cast<int32_t>(pris), static_cast<int32_t>(p & 0xFFFF));
            p += pris;
        }
        s.LivreTravail(t);
    } else {
        // The stream cut into reads of 1 to 1,500 bytes, a session keep-alive
        // sent or not (its answers then count).
        t.DelaiSession = 6;
        t.EntretiensEnvoyes = entretienEnvoye ? 1 : 0;
        const size_t pas = 1 + (static_cast<size_t>(mode) * 7) % 1500;
        for (size_t p = 0; p < n; p += pas) {
            if (s.LgReception >= s.TailleBufferReception - 1500) break; // the session ends there
            const size_t lg = pas < n - p ? pas : n - p;
            std::memcpy(s.BufferReception + s.LgReception, d + p, lg);
            s.AnalyseEntrelace(t, static_cast<int32_t>(lg));
            if (s.LgReception < 0 || s.LgReception > s.TailleBufferReception || s.LgTravail < 0 ||
                s.LgTravail > s.TailleBufferReception)
                std::abort();
            if (t.EntretienOptions && t.EntretiensEnvoyes == 0) std::abort();
        }
    }
    s.LgRecu = 0;
    return 0;
}
