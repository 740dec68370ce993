// A window of another program of the suite, for the window-message tests.
//   fenetre_bus <installation folder> <caption> <report file>
// Registers the suite's messages and writes "ID <name> <number>" for each,
// opens a window with the caption, writes "PRET", then one line
// "MSG <name or ?> <number> <wParam> <lParam>" per message it receives.
// Ends on SIGTERM or after 30 s, so it never outlives a failed test for long.
#include "U_Dossiers.h"
#include "U_Messages.h"
#include "platform/EventLoop.h"
#include "platform/Lock.h"
#include "platform/MessageBus.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace {
int gReport = -1;

void Report(const std::string& line) {
    std::string l = line + "\n";
    if (write(gReport, l.data(), l.size()) < 0) _exit(3);
}
} // namespace

int main(int argc, char** argv) {
    if (argc < 4) return 2;
    plat::SetInstallationScope(argv[1]);
    FixeDossierProgramme(argv[1]);
    gReport = open(argv[3], O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (gReport < 0) return 2;

    EnregistreMessages();
    for (int i = 0; i < NbMessagesFenetre; ++i)
        Report(std::string("ID ") + NomsMessagesFenetre[i] + " " + std::to_string(MessagesFenetre[i]));

    plat::Window fenetre(argv[2]);
    if (!fenetre.Open()) return 4;
    fenetre.OnMessage = [](const plat::WindowMessage& m) {
        int i = IndiceMessage(m.msg);
        Report("MSG " + std::string(i >= 0 ? NomsMessagesFenetre[i] : "?") + " " + std::to_string(m.msg) + " " +
               std::to_string(m.wParam) + " " + std::to_string(m.lParam));
    };
    plat::Timer fin(30000, true);
    fin.OnTimer = [] { plat::EventLoop::Main().Quit(); };
    Report("PRET");
    plat::EventLoop::Main().Run();
    return 0;
}
