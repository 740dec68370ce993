// Stands in for the outside launcher: writes "lanceur.txt" beside itself
// with its argument count and one argument per line, then ends.
#include "platform/Files.h"

#include <cstdio>

int main(int argc, char** argv) {
    const std::string fichier = plat::ExecutableFolder() + "/lanceur.txt";
    const std::string tmp = fichier + ".tmp";
    FILE* f = std::fopen(tmp.c_str(), "w");
    if (!f) return 1;
    std::fprintf(f, "%d\n", argc - 1);
    for (int i = 1; i < argc; ++i) std::fprintf(f, "%s\n", argv[i]);
    std::fclose(f);
    // Readers see the whole file or none.
    return std::rename(tmp.c_str(), fichier.c_str()) == 0 ? 0 : 1;
}
