// Stands in for the outside programs the recorder starts (the PTZ relay, the
// plate engines): appends one line to "<name>.appels" beside itself with its
// arguments separated by "|"; an argument "@file" also adds the file's mode
// and content ("@file|mode=600|contenu=..."). It then stays until it is
// ended, or its parent ends, or two minutes have passed.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

int main(int argc, char** argv) {
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    const std::string soi = argv[0];
    const std::string dossier = soi.substr(0, soi.rfind('/') + 1);
    const std::string nom = soi.substr(soi.rfind('/') + 1);
    std::string ligne;
    for (int i = 1; i < argc; ++i) {
        if (i > 1) ligne += '|';
        ligne += argv[i];
        if (argv[i][0] == '@') {
            struct stat st {};
            char mode[16] = "absent";
            if (stat(argv[i] + 1, &st) == 0) std::snprintf(mode, sizeof mode, "%o", st.st_mode & 0777);
            std::ifstream f(argv[i] + 1, std::ios::binary);
            std::stringstream contenu;
            contenu << f.rdbuf();
            ligne += std::string("|mode=") + mode + "|contenu=" + contenu.str();
        }
    }
    ligne += '\n';
    // One append per call: lines of several instances never mix.
    int fd = open((dossier + nom + ".appels").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return 1;
    if (write(fd, ligne.data(), ligne.size()) != static_cast<ssize_t>(ligne.size())) return 1;
    close(fd);
    for (int i = 0; i < 1200; ++i) usleep(100000);
    return 0;
}
