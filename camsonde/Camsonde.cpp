// The camera finder. Without arguments it probes the WS-Discovery group from
// port 3703 of every address and writes Camsonde.txt in the current folder.
//   --destination ADDRESS  where the probe goes (a site with another group,
//                          or a unicast address for a test)
//   --port N               its port (3702)
//   --bind ADDRESS         the local address to bind and to send from
//   --local-port N         the local port (3703; 0: any)
// Exit status 0 when the probe went out and every line was written, 1 on a
// failure (told on standard error), 2 for arguments it does not know.
#include "U_CS_Principale.h"
#include "platform/Descriptors.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

bool LitPort(const char* texte, int& port) {
    char* fin = nullptr;
    const long v = std::strtol(texte, &fin, 10);
    if (!*texte || *fin || v < 0 || v > 65535) return false;
    port = static_cast<int>(v);
    return true;
}

} // namespace

int main(int argc, char** argv) {
    plat::RaiseDescriptorLimit();
    ReglagesSonde r;
    for (int i = 1; i < argc; i += 2) {
        const char* valeur = i + 1 < argc ? argv[i + 1] : nullptr;
        bool ok = valeur != nullptr;
        if (ok && std::strcmp(argv[i], "--destination") == 0) r.Destination = valeur;
        else if (ok && std::strcmp(argv[i], "--bind") == 0) r.AdresseLocale = valeur;
        else if (ok && std::strcmp(argv[i], "--port") == 0)
            ok = LitPort(valeur, r.PortDestination) && r.PortDestination > 0;
        else if (ok && std::strcmp(argv[i], "--local-port") == 0) ok = LitPort(valeur, r.PortLocal);
        else ok = false;
        if (!ok) {
            std::fprintf(stderr,
                         "usage: Camsonde [--destination ADDRESS] [--port N] [--bind ADDRESS] [--local-port N]\n");
            return 2;
        }
    }
    const BilanSonde b = SondeCameras(r);
    return b.Envoyee && b.Perdues == 0 ? 0 : 1;
}
