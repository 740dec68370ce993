// The PTZ dispatcher's cost on every read turn of a stream with nothing
// pending (120 streams call it on each of their reads): the goal is well
// under a microsecond and no system call.
#include "U_Dossiers.h"
#include "U_TH_RecupVideo.h"
#include "platform/Text.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include <unistd.h>

static void BM_TraiteCommandePtzAuRepos(benchmark::State& state) {
    const auto dir = std::filesystem::temp_directory_path() / ("ptz_bench_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    FixeDossierProgramme(dir.c_str());
    ConfigCamera config;
    std::memset(&config, 0, sizeof config);
    config.RoleFlux = 1;
    plat::CopyText(config.NomHote, "127.0.0.1");
    plat::CopyText(config.DossierCamera, (dir / "cam").c_str());
    auto flux = std::make_unique<TH_RecupVideo>(true, 1, config);
    flux->TypePtz = 1;
    for (auto _ : state) {
        flux->TraiteCommandePTZ();
        benchmark::ClobberMemory();
    }
    flux.reset();
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_TraiteCommandePtzAuRepos);

BENCHMARK_MAIN();
