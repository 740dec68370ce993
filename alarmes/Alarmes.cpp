// The alarm dispatcher program. Its one argument (a number the recorder
// passes) is read and not used.
#include "U_AlPrincipale.h"
#include "platform/Descriptors.h"

int main(int argc, char** argv) {
    plat::RaiseDescriptorLimit();
    return AlarmesMain(argc, argv);
}
