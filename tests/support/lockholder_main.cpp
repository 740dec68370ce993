// Second process for the journal-lock tests: takes the shared journal lock of
// an installation, says so by creating a file, then either releases it after
// a while or holds it until killed.
//   lockholder <installation folder> <signal file> <hold ms | forever>
#include "U_Verrous.h"
#include "platform/Lock.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc < 4) return 2;
    plat::SetInstallationScope(argv[1]);
    if (CreeVerrouJournal() != 0) return 3;
    if (VerrouilleJournal() != 0) return 4;
    if (FILE* f = fopen(argv[2], "w")) fclose(f);
    if (std::strcmp(argv[3], "forever") == 0) {
        for (;;) pause();
    }
    usleep(static_cast<useconds_t>(atoi(argv[3])) * 1000);
    DeverrouilleJournal();
    return 0;
}
