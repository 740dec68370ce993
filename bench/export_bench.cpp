// Clip export of one hour of a 2 Mbit/s H.264 camera (EXPORT_MINUTES
// minutes, 60 by default), its minute tree built once from ffmpeg's test
// picture at 10 pictures a second.
//
// BM_ExportBrut: the raw form (one minute file of the hour) beside
// BM_CopieCp, cp of the same minute files to one folder.
// BM_ExportMp4: the MP4 form (ffmpeg reading the minutes where they lie
// from the first key picture) beside BM_RemuxFfmpeg, ffmpeg remuxing the
// already joined stream alone, and BM_JointEcritMp4, the join written out
// and then remuxed (what scrambled minutes still take). Goal: the MP4 form
// costs at most 10 % more than the remux.
#include "U_ArborescenceEnregistrement.h"
#include "U_ConfigCamera.h"
#include "U_Dossiers.h"
#include "U_EtatEnregistreur.h"
#include "U_Fiches.h"
#include "U_TH_ExportVideo.h"
#include "U_TH_RecupVideo.h"
#include "U_Verrous.h"
#include "platform/Files.h"
#include "platform/Text.h"

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

struct Heure {
    std::string dossier, racine, minutes;
    std::unique_ptr<TH_RecupVideo> flux;
    int nb = 60;

    Heure() {
        if (const char* n = std::getenv("EXPORT_MINUTES")) nb = std::max(1, std::atoi(n));
        char modele[] = "/tmp/kamstor_export_bench_XXXXXX";
        dossier = ::mkdtemp(modele) ? modele : "/tmp";
        racine = dossier + "/cam";
        minutes = dossier + "/minutes.txt";
        CreeVerrous();
        FixeDossierProgramme(dossier.c_str());
        plat::MakeTree(DossierDonnees);
        const std::string source = dossier + "/minute.264";
        std::system(("ffmpeg -v error -y -f lavfi -i testsrc2=size=1280x720:rate=10 -t 60 -c:v libx264 -preset "
                     "ultrafast -b:v 2M -maxrate 2M -bufsize 1M -g 20 -bsf:v h264_mp4toannexb -f h264 '" +
                     source + "'")
                        .c_str());
        const std::string flux264 = plat::ReadWholeFile(source).value_or("");
        std::string entete(TailleEnteteMinute, '\0');
        EcritEntier32(reinterpret_cast<uint8_t*>(entete.data()), 600);
        EcritEntier32(reinterpret_cast<uint8_t*>(entete.data()) + 4, 60000);
        std::string liste;
        for (int m = 0; m < nb; ++m) {
            const DateMinuteEnreg date = {2026, 12, 14, static_cast<uint16_t>(10 + m / 60), static_cast<uint16_t>(m % 60)};
            char chemin[TailleCheminMinute];
            CheminMinute(chemin, sizeof chemin, racine.c_str(), date, "264");
            char heure[TailleCheminMinute];
            DossierHeure(heure, sizeof heure, racine.c_str(), date);
            plat::MakeTree(heure);
            plat::ReplaceFileAtomically(chemin, entete + flux264);
            liste += std::string("'") + chemin + "' ";
        }
        plat::ReplaceFileAtomically(minutes, liste);
        ConfigCamera c;
        std::memset(&c, 0, sizeof c);
        plat::CopyText(c.NomCamera, "Banc");
        plat::CopyText(c.DossierCamera, racine);
        c.RoleFlux = 1;
        c.Codec = 2;
        flux = std::make_unique<TH_RecupVideo>(true, 1, c);
        TableCameras[0] = flux.get();
        NbCameras = 1;
    }
    ~Heure() {
        TableCameras[0] = nullptr;
        NbCameras = 0;
        plat::RemoveTree(dossier);
    }
    std::unique_ptr<Th_export_video> Demande(const std::string& cible, bool brut) const {
        auto e = std::make_unique<Th_export_video>(true);
        e->ExportBrut = brut;
        plat::CopyText(e->CheminCible, cible);
        plat::CopyText(e->DateExport, "14-12-2026");
        char fin[8];
        plat::FormatInto(fin, "%02d:%02d", 10 + (nb - 1) / 60, (nb - 1) % 60);
        plat::CopyText(e->HeureDebut, "10:00");
        plat::CopyText(e->HeureFin, fin);
        e->PasExport = 1;
        e->IndiceCamera = 0;
        return e;
    }
};

Heure& LHeure() {
    static Heure h;
    return h;
}

// CPU seconds of this process and of its children already waited for.
double CpuS() {
    double s = 0;
    for (const int qui : {RUSAGE_SELF, RUSAGE_CHILDREN}) {
        rusage u {};
        getrusage(qui, &u);
        s += static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
             static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
    }
    return s;
}

// The CPU of each iteration, ffmpeg's included: on a loaded machine the
// elapsed time says more about the neighbours than about the export.
struct CpuParIteration {
    benchmark::State& state;
    double debut = CpuS();
    ~CpuParIteration() {
        state.counters["cpu_ms"] = (CpuS() - debut) * 1000 / static_cast<double>(std::max<int64_t>(state.iterations(), 1));
    }
};

void Octets(benchmark::State& state, int64_t n) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * n);
}

void BM_ExportBrut(benchmark::State& state) {
    Heure& h = LHeure();
    CpuParIteration cpu{state};
    const std::string cible = h.dossier + "/brut.264";
    for (auto _ : state) {
        auto e = h.Demande(cible, true);
        e->Exporte();
    }
    Octets(state, plat::FileSize(cible));
}

void BM_CopieCp(benchmark::State& state) {
    Heure& h = LHeure();
    CpuParIteration cpu{state};
    const std::string liste = plat::ReadWholeFile(h.minutes).value_or("");
    for (auto _ : state) {
        plat::RemoveTree(h.dossier + "/copie");
        plat::MakeTree(h.dossier + "/copie");
        std::system(("cp " + liste + " '" + h.dossier + "/copie/'").c_str());
    }
}

void BM_ExportMp4(benchmark::State& state) {
    Heure& h = LHeure();
    CpuParIteration cpu{state};
    h.flux->ExportMp4 = 1;
    for (auto _ : state) {
        auto e = h.Demande(h.dossier + "/clip.mp4", false);
        e->Exporte();
    }
    h.flux->ExportMp4 = 0;
    Octets(state, plat::FileSize(h.dossier + "/clip.mp4"));
}

int Remux(const std::string& Joint, const std::string& Clip) {
    return std::system(("ffmpeg -nostdin -v error -y -r 10 -i '" + Joint + "' -vcodec copy '" + Clip + "'").c_str());
}

void BM_RemuxFfmpeg(benchmark::State& state) {
    Heure& h = LHeure();
    const std::string joint = h.dossier + "/joint.264";
    if (!plat::FileExists(joint)) h.Demande("", false)->ConcateneMinutes(joint, true);
    CpuParIteration cpu{state};
    for (auto _ : state) Remux(joint, h.dossier + "/remux.mp4");
}

void BM_JointEcritMp4(benchmark::State& state) {
    Heure& h = LHeure();
    CpuParIteration cpu{state};
    const std::string travail = std::string(DossierDonnees) + "/tmp.qn7";
    for (auto _ : state) {
        plat::DeleteNoFollow(travail);
        h.Demande("", false)->ConcateneMinutes(travail, true);
        Remux(travail, h.dossier + "/joint.mp4");
    }
}

BENCHMARK(BM_ExportBrut)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_CopieCp)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_ExportMp4)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_RemuxFfmpeg)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_JointEcritMp4)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
