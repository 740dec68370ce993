// The drop box's FTP server alone, for ftp_bench.sh: the recorder's
// settings (backlog, session cap, limits), every login taken, uploads kept
// where they land in FOLDER, until it is killed.
//   ftp_serveur FOLDER PORT
#include "U_DepotFtp.h"
#include "platform/FtpServer.h"

#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "ftp_serveur FOLDER PORT\n");
        return 2;
    }
    plat::FtpServerSettings s = ReglagesServeurFtp("127.0.0.1", std::atoi(argv[2]), argv[1]);
    plat::FtpServer serveur(s);
    serveur.OnAuthenticate = [](const std::string&, const std::string&, const std::string&) { return true; };
    if (!serveur.Start()) {
        std::fprintf(stderr, "ftp_serveur: port %s cannot be bound\n", argv[2]);
        return 1;
    }
    std::printf("READY\n");
    std::fflush(stdout);
    std::promise<void>().get_future().wait();
    return 0;
}
