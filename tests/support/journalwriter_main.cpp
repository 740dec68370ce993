// Second writer of the event journal for the two-process tests: appends
// records with the alarm dispatcher's origin through the same writer.
//   journalwriter <program folder> <lock scope> <count> <tag> [<limit in bytes>]
// The lock scope is the writing test's plat::InstallationScope(), so that
// both processes take the same named journal lock.
// Record i has the title "<tag>" and the text "<i>".
#include "common/U_Dossiers.h"
#include "common/U_Journal.h"
#include "common/U_Verrous.h"
#include "platform/Lock.h"

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: journalwriter <program folder> <lock scope> <count> <tag> [<limit>]\n");
        return 2;
    }
    FixeDossierProgramme(argv[1]);
    plat::SetInstallationScope(argv[2]);
    if (CreeVerrouJournal() != 0) {
        std::fprintf(stderr, "journal lock not available\n");
        return 1;
    }
    if (argc > 5) TailleHistorique = std::atoi(argv[5]);
    const int n = std::atoi(argv[3]);
    for (int i = 0; i < n; ++i) {
        const std::string texte = std::to_string(i);
        EcritHistorique(argv[4], 'T', texte.c_str(), 0, "processus", "second");
    }
    return 0;
}
