// How long one PTZ command of an HTTP Dahua-family head behind Digest holds
// the reader thread that sends it: the first command (refused, then
// answered with Digest), then commands that go with Digest at once. Run by
// bench/ptz_digest.sh, which starts lighttpd and times curl --digest beside.
//
//   ptz_digest PORT [COMMANDS]   (lighttpd on 127.0.0.1:PORT, realm "cam",
//                                 user admin, password Bonjour42)
#include "FluxIsole.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

namespace {

using Horloge = std::chrono::steady_clock;

double Ms(Horloge::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void Resume(const char* nom, std::vector<double> v) {
    if (v.empty()) return;
    std::sort(v.begin(), v.end());
    double somme = 0;
    for (double x : v) somme += x;
    std::printf("%-44s n=%3zu  median %7.3f ms  mean %7.3f ms  max %7.3f ms\n", nom, v.size(), v[v.size() / 2],
                somme / static_cast<double>(v.size()), v.back());
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "ptz_digest PORT [COMMANDS]\n");
        return 2;
    }
    const int port = std::atoi(argv[1]);
    const int n = argc > 2 ? std::max(1, std::atoi(argv[2])) : 50;
    auto flux = FluxIsole("#H264:H264_DAHUA\n#PTZ:PTZ_DAHUU\n", 2, "Dome");
    flux->TypePtz = 25;
    flux->PortHttp = port;
    plat::CopyText(flux->AdresseIP, "127.0.0.1");
    plat::CopyText(flux->Utilisateur, "admin");
    plat::CopyText(flux->MotDePasse, "Bonjour42");
    // A go-to-preset command: no stop follows it.
    auto commande = [&](int preset) {
        flux->NumeroPreset = preset;
        flux->DemandeAllerPreset = 1;
        const auto t = Horloge::now();
        flux->TraiteCommandePTZ();
        return Ms(Horloge::now() - t);
    };
    Resume("recorder, first command (401, then Digest)", {commande(0)});
    std::vector<double> suivantes;
    for (int i = 0; i < n; ++i) suivantes.push_back(commande(i % 16));
    Resume("recorder, Digest at once", suivantes);
    flux.reset();
    std::filesystem::remove_all(DossierProgramme);
    return 0;
}
