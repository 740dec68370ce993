// The recorder program: its arguments joined by blanks are the command line.
#include "U_Demarrage.h"
#include "platform/Descriptors.h"

#include <string>

int main(int argc, char** argv) {
    plat::RaiseDescriptorLimit();
    std::string ligne;
    for (int i = 1; i < argc; ++i) {
        if (i > 1) ligne += ' ';
        ligne += argv[i];
    }
    return WinMain(ligne.c_str());
}
