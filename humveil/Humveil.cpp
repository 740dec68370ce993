// The human-detection program; its one argument is the instance number.
#include "U_HV_Principale.h"
#include "platform/Descriptors.h"

int main(int argc, char** argv) {
    plat::RaiseDescriptorLimit();
    return HumveilMain(argc, argv);
}
