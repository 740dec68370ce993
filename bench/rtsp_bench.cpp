// Interleaved RTP parse and H.264 reassembly throughput: a recorded-like
// stream (key picture of 30 kB every 20 pictures, others of 5 kB, cut in
// fragments of 1,400 bytes with their parameter sets) read 1,500 bytes at a
// time, as the camera connection delivers it, down to the frame store.
#include "U_Configuration.h"
#include "U_Dossiers.h"
#include "U_TH_RecupVideo.h"
#include "U_Verrous.h"
#include "platform/Files.h"
#include "platform/Text.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>

namespace {

// Builds one interleaved packet: '$', channel 0, a big-endian 16-bit length, then a 12-byte RTP
// header and the payload. The length leaves out the four bytes before it: a 1,400-byte payload
// gives 1,412, sent as 05 84.
std::string Trame(const std::string& charge, uint16_t seq) {
    std::string corps = std::string("\x80\x60", 2);
    corps += static_cast<char>(seq >> 8);
    corps += static_cast<char>(seq & 0xFF);
    // The explicit length is needed: this literal starts with a NUL, and without the 8 it would
    // add nothing. Timestamp and SSRC are thus the same in every packet; only the sequence number
    // changes.
    corps += std::string("\0\0\0\0\0\0\0\1", 8);
    corps += charge;
    std::string f = "$";
    f += '\0';
    f += static_cast<char>(corps.size() >> 8);
    f += static_cast<char>(corps.size() & 0xFF);
    return f + corps;
}

// Units are made of bytes that never form a start code.
std::string Corps(std::mt19937& alea, size_t n) {
    std::string s(n, 0);
    // The result runs from 1 to 255; with no zero byte, 00 00 01 cannot appear.
    for (auto& c : s) c = static_cast<char>(1 + alea() % 255);
    return s;
}

// The header is read as a C string, so it must hold no zero byte.
std::string Nal(const char* entete, const std::string& corps) {
    std::string nal(entete);
    nal.append(corps);
    return nal;
}

// The fixed seed gives the same bytes on every run. Units of up to 1,400 bytes travel whole,
// longer ones as FU-A fragments. For 200 pictures that makes 1,000 packets: 10 key pictures of 24
// and 190 others of 4.
std::string Flux(int images) {
    std::mt19937 alea(7);
    std::string flux;
    uint16_t seq = 0;
    auto unite = [&](const std::string& nal) {
        if (nal.size() <= 1400) {
            flux += Trame(nal, seq++);
            return;
        }
        const char entete = nal[0];
        // Starts at 1 because the unit's header byte is not sent as such: its bits are spread over
        // the two FU bytes, which with 1,398 bytes of data make 1,400. A 5,002-byte unit gives
        // three full fragments and one of 807.
        for (size_t p = 1; p < nal.size(); p += 1398) {
            const size_t n = std::min<size_t>(1398, nal.size() - p);
            std::string fu(2, 0);
            fu[0] = static_cast<char>((entete & 0xE0) | 28);
            // For a header of 0x65 the indicator is 0x7C and this byte is 0x85 first, 0x05 in
            // between, 0x45 last. A unit cut here has at least two fragments, so start and end
            // never meet in one.
            fu[1] = static_cast<char>((entete & 0x1F) | (p == 1 ? 0x80 : 0) | (p + n == nal.size() ? 0x40 : 0));
            flux += Trame(fu + nal.substr(p, n), seq++);
        }
    };
    for (int i = 0; i < images; ++i) {
        if (i % 20 == 0) {
            unite(Nal("\x67", Corps(alea, 20)));
            unite(Nal("\x68", Corps(alea, 4)));
            unite(Nal("\x65\x88", Corps(alea, 30000)));
        } else {
            unite(Nal("\x41\x9A", Corps(alea, 5000)));
        }
    }
    return flux;
}

struct Banc {
    Banc() {
        CreeVerrous();
        char modele[] = "/tmp/kamstor_rtsp_bench_XXXXXX";
        dossier = ::mkdtemp(modele) ? modele : "/tmp";
        // Must come before the first use of DossierDevices and DossierDonnees.
        FixeDossierProgramme(dossier.c_str());
        plat::MakeTree(DossierDevices);
        plat::MakeTree(DossierDonnees);
        plat::ReplaceFileAtomically(std::string(DossierDevices) + "/modeles.lst", "Cam;cam.txt\n");
        plat::ReplaceFileAtomically(std::string(DossierDevices) + "/cam.txt", "#H264:H264_DAHUA\n");
        ConfigCamera c;
        std::memset(&c, 0, sizeof c);
        plat::CopyText(c.NomCamera, "Banc");
        plat::CopyText(c.NomHote, "127.0.0.1");
        c.Codec = 2;
        c.RoleFlux = 1;
        // The object is never started: the benchmark calls its parser on its own thread.
        s = std::make_unique<TH_RecupVideo>(true, 1, c);
        s->EnregForce = 1;
        flux = Flux(200);
    }
    std::string dossier;
    std::unique_ptr<TH_RecupVideo> s;
    std::string flux;
};

void BM_EntrelaceH264(benchmark::State& state) {
    // Static, so repeated calls by the benchmark library reuse one setup, outside the timed loop.
    static Banc banc;
    TH_RecupVideo& s = *banc.s;
    const std::string& flux = banc.flux;
    int64_t stocke = 0;
    for (auto _ : state) {
        // Each pass replays the stream from sequence 0, so it starts with fresh session state and
        // empty buffers.
        TourRtsp t;
        s.LgReception = s.LgTravail = 0;
        for (size_t p = 0; p < flux.size(); p += 1500) {
            const size_t n = std::min<size_t>(1500, flux.size() - p);
            // The offset is read again for each block: the block goes behind the bytes still held.
            std::memcpy(s.BufferReception + s.LgReception, flux.data() + p, n);
            s.AnalyseEntrelace(t, static_cast<int32_t>(n));
            // The distributor's share: the frame store is emptied.
            stocke += s.LgRecu;
            s.LgRecu = 0;
            s.NbImagesRecu = 0;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(flux.size()));
    // Annex B bytes reaching the frame store per pass over the stream.
    state.counters["stored_per_pass"] = static_cast<double>(stocke) / static_cast<double>(state.iterations());
    // Counts the framing too, 16 bytes a packet.
    state.counters["stream_bytes"] = static_cast<double>(flux.size());
}
BENCHMARK(BM_EntrelaceH264)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
