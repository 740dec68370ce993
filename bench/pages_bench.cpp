// The HTML server's costs.
//
// BM_PageJournee: expansion of a page with a full day's timeline (1,440
// minutes, one in three recorded, one in seven with motion) and its
// gallery (1,440 pictures), on one core; counters give the page size, the
// template's budget and the expansion's peak memory (the most bytes it held
// allocated at once, counted by this program's allocator). Goal: under 50 ms.
// BM_Video20Mo / BM_Video20MoLighttpd: a 20 MB .mp4 fetched whole over
// loopback from the server (in this process, on its own port) and from
// lighttpd serving the same folder at the same priority (nice 10). Counters: the time to the first byte
// (the server's fixed pauses: 50 ms between accepts at the listener,
// 100 ms before a video is read) and the transfer time after it. Goal: the
// transfer within 20 % of lighttpd's.
#include "U_Dossiers.h"
#include "U_EtatEnregistreur.h"
#include "U_Fiches.h"
#include "U_PageWeb.h"
#include "U_TH_Web.h"
#include "U_Verrous.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/Process.h"
#include "platform/Socket.h"
#include "platform/Text.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>

// Every allocation of this program counted: bytes held now and the most
// held since the last reset. Each block carries its size in front of it.
namespace {
std::atomic<int64_t> gTenus{0}, gPic{0};
constexpr size_t Entete = alignof(std::max_align_t);
} // namespace

void* operator new(size_t n) {
    auto* p = static_cast<char*>(std::malloc(n + Entete));
    if (!p) throw std::bad_alloc();
    *reinterpret_cast<size_t*>(p) = n;
    const int64_t tenus = gTenus.fetch_add(static_cast<int64_t>(n)) + static_cast<int64_t>(n);
    for (int64_t pic = gPic.load(); tenus > pic && !gPic.compare_exchange_weak(pic, tenus);) {
    }
    return p + Entete;
}
void operator delete(void* p) noexcept {
    if (!p) return;
    char* b = static_cast<char*>(p) - Entete;
    gTenus.fetch_sub(static_cast<int64_t>(*reinterpret_cast<size_t*>(b)));
    std::free(b);
}
void operator delete(void* p, size_t) noexcept { operator delete(p); }

namespace {

EtatPageWeb Journee() {
    EtatPageWeb e;
    e.Utilisateur = "bob";
    e.Date = "14/12/2026";
    e.Heure = "10:30";
    e.Camera[0].Trouvee = true;
    e.Camera[0].Dossier = "/enregistrements/cam1";
    for (int m = 0; m < 1440; ++m) {
        e.Camera[0].Minutes[static_cast<size_t>(m)] =
            m % 7 == 0 ? MinuteMouvement : m % 3 == 0 ? MinuteEnregistree : MinuteVide;
        e.Camera[0].Images.push_back({m / 60, plat::Format("14-12-2026-%02d-%02d.jpg", m / 60, m % 60)});
    }
    return e;
}

// A page of a few kilobytes around the two placeholders.
std::string ModeleJournee() {
    std::string m = "<html><head><title>Journee</title></head><body>\r\n";
    m += std::string(3000, ' ');
    m += "<table><tr><!--I90--></tr></table>\r\n<table><!--I95--></table>\r\n</body></html>\r\n";
    return m;
}

void BM_PageJournee(benchmark::State& state) {
    const EtatPageWeb e = Journee();
    const std::string modele = ModeleJournee();
    size_t taille = 0, copies = 0;
    int64_t pic = 0;
    for (auto _ : state) {
        const int64_t avant = gTenus.load();
        gPic = avant;
        PageWeb p = DeveloppePage(modele, e);
        taille = p.Texte.size();
        copies = p.Copies.size();
        pic = std::max(pic, gPic.load() - avant);
        benchmark::DoNotOptimize(p);
    }
    state.counters["octets_page"] = static_cast<double>(taille);
    state.counters["octets_pic_memoire"] = static_cast<double>(pic);
    state.counters["budget"] = static_cast<double>(modele.size() * 500);
    state.counters["copies"] = static_cast<double>(copies);
}
BENCHMARK(BM_PageJournee)->Unit(benchmark::kMillisecond);

struct Serveurs {
    std::string dossier;
    int portKamstor = 0, portLighttpd = 0;
    std::unique_ptr<TH_Web> web;
    std::unique_ptr<plat::Process> lighttpd;

    Serveurs() {
        char modele[] = "/tmp/kamstor_pages_bench_XXXXXX";
        dossier = ::mkdtemp(modele) ? modele : "/tmp";
        CreeVerrous();
        FixeDossierProgramme(dossier.c_str());
        plat::MakeTree(DossierDonnees);
        plat::MakeTree(DossierWeb);
        std::string film(20 * 1024 * 1024, '\0');
        for (size_t i = 0; i < film.size(); ++i) film[i] = static_cast<char>((i * 2654435761u) >> 24);
        plat::ReplaceFileAtomically(std::string(DossierWeb) + "/film.mp4", film);
        // No users file and free access: no sign-in in the measure.
        ReglagesCharges.AccesLibre(1);
        portKamstor = LibrePort();
        PortWeb = portKamstor;
        web = std::make_unique<TH_Web>(false);
        web->Start();
        portLighttpd = LibrePort();
        const std::string conf = dossier + "/lighttpd.conf";
        plat::ReplaceFileAtomically(conf, plat::Format("server.document-root = \"%s\"\nserver.port = %d\n"
                                                       "server.bind = \"127.0.0.1\"\n"
                                                       "mimetype.assign = (\".mp4\" => \"video/mp4\")\n",
                                                       DossierWeb, portLighttpd));
        // At the priority of the server's connection threads, so a loaded
        // machine weighs on both alike.
        const std::string programme = plat::FindOnPath("lighttpd");
        if (!programme.empty())
            lighttpd = plat::Process::Start(plat::FindOnPath("nice"), {"-n", "10", programme, "-D", "-f", conf});
        for (int essai = 0; essai < 100; ++essai) {
            if (plat::TcpConnection().Connect("127.0.0.1", portKamstor, 200) &&
                (!lighttpd || plat::TcpConnection().Connect("127.0.0.1", portLighttpd, 200)))
                break;
            plat::GetClock().SleepMs(50);
        }
    }
    ~Serveurs() {
        if (lighttpd) {
            lighttpd->Terminate();
            lighttpd->WaitFor(5000);
        }
        web.reset();
        plat::RemoveTree(dossier);
    }
    static int LibrePort() {
        plat::TcpListener l;
        return l.Listen(0, "127.0.0.1") ? l.LocalPort() : 0;
    }
};

Serveurs& LesServeurs() {
    static Serveurs s;
    return s;
}

// One whole GET: milliseconds to the first byte and after it; the bytes.
size_t Telecharge(int port, double& premier, double& transfert) {
    plat::TcpConnection c;
    const int64_t t0 = plat::GetClock().MonotonicMs();
    if (!c.Connect("127.0.0.1", port, 2000)) return 0;
    c.WriteAll(std::string("GET /film.mp4 HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
    static thread_local std::string tampon(1 << 20, '\0');
    size_t total = 0;
    int64_t t1 = 0;
    for (int r; (r = c.ReadWithTimeout(tampon.data(), tampon.size(), 10000)) > 0;) {
        if (total == 0) t1 = plat::GetClock().MonotonicMs();
        total += static_cast<size_t>(r);
    }
    const int64_t t2 = plat::GetClock().MonotonicMs();
    premier += static_cast<double>(t1 - t0);
    transfert += static_cast<double>(t2 - t1);
    return total;
}

void Video(benchmark::State& state, bool avecLighttpd) {
    Serveurs& s = LesServeurs();
    if (avecLighttpd && !s.lighttpd) {
        state.SkipWithError("lighttpd is not installed");
        return;
    }
    const int port = avecLighttpd ? s.portLighttpd : s.portKamstor;
    double premier = 0, transfert = 0;
    size_t octets = 0;
    for (auto _ : state) octets = Telecharge(port, premier, transfert);
    const auto n = static_cast<double>(state.iterations());
    state.counters["ms_premier_octet"] = premier / n;
    state.counters["ms_transfert"] = transfert / n;
    state.counters["octets"] = static_cast<double>(octets);
}

void BM_Video20Mo(benchmark::State& state) { Video(state, false); }
void BM_Video20MoLighttpd(benchmark::State& state) { Video(state, true); }
BENCHMARK(BM_Video20Mo)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);
BENCHMARK(BM_Video20MoLighttpd)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

} // namespace

BENCHMARK_MAIN();
