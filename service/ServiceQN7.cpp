// The service program of the suite.
//   ServiceQN7          runs under the service manager: starts the recorder,
//                       then waits for the manager's stop (SIGTERM, or
//                       SIGINT), then sends the stop datagrams and ends.
//   ServiceQN7 start    starts the recorder and ends.
//   ServiceQN7 stop     sends the stop datagrams and ends.
// Exit status 0 when the verb did what it says, 1 when it failed, 2 for an
// unknown verb; every failure is told on standard error (the manager's
// journal under systemd).
#include "U_Service1.h"
#include "platform/Descriptors.h"
#include "platform/EventLoop.h"
#include "platform/Files.h"

#include <cstdio>
#include <cstring>

namespace {

int Execute(TService1& service) {
    // Taken through the loop before the recorder starts, so a stop that
    // comes while it starts is not lost; the recorder itself starts with
    // default signal handling.
    plat::EventLoop& boucle = plat::EventLoop::Main();
    const int veille = boucle.WatchSignals({plat::Signal::Terminate, plat::Signal::Interrupt},
                                           [&boucle](plat::Signal) { boucle.Quit(); });
    if (veille == 0) {
        std::fprintf(stderr, "ServiceQN7: the stop signals cannot be watched\n");
        return 1;
    }
    if (!service.ServiceStart()) return 1;
    boucle.Run();
    boucle.UnwatchSignals(veille);
    return service.ServiceStop() ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    plat::RaiseDescriptorLimit();
    TService1 service(plat::ExecutableFolder());
    if (argc == 1) return Execute(service);
    if (argc == 2 && std::strcmp(argv[1], "start") == 0) return service.ServiceStart() ? 0 : 1;
    if (argc == 2 && std::strcmp(argv[1], "stop") == 0) return service.ServiceStop() ? 0 : 1;
    std::fprintf(stderr, "usage: ServiceQN7 [start|stop]\n");
    return 2;
}
