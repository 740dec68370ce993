/*
 * Holds the registers' text slots and maps number 1 to index 0.
 */
#include "U_TexteCaisse.h"

FicheTexteCaisse TexteCaisse[NbTextesCaisse] = {};

FicheTexteCaisse* SlotCaisse(int32_t NumeroCaisse) {
    if (NumeroCaisse < 1 || NumeroCaisse > NbTextesCaisse) return nullptr;
    return &TexteCaisse[NumeroCaisse - 1];
}
