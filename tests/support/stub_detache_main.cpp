// Stands in for an outside program that the recorder starts without keeping
// its handle (the human-detection instances): appends its arguments,
// separated by "|", as one line to "<name>.appels" beside itself and ends.
#include <fcntl.h>
#include <unistd.h>

#include <string>

int main(int argc, char** argv) {
    const std::string soi = argv[0];
    std::string ligne;
    for (int i = 1; i < argc; ++i) {
        if (i > 1) ligne += '|';
        ligne += argv[i];
    }
    ligne += '\n';
    int fd = open((soi + ".appels").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return 1;
    const bool ok = write(fd, ligne.data(), ligne.size()) == static_cast<ssize_t>(ligne.size());
    close(fd);
    return ok ? 0 : 1;
}
