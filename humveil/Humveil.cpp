// The human-detection program; its one argument is the instance number.
#include "U_HV_Principale.h"

int main(int argc, char** argv) { return HumveilMain(argc, argv); }
