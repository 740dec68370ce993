#pragma once
// State of the I/O points shared by the device threads, the listeners and
// the servers: the event queue the viewing stations empty, the input and
// output state tables the pages show, the one order slot of the stand-alone
// Axis boxes, and the wake-up of the threads that send output orders.
#include "platform/Thread.h"

#include <atomic>
#include <cstdint>

inline constexpr int NbMaxEvenementsIO = 100;
inline constexpr int NbMaxEtatsIO = 1000;
// Points a device record describes (its point table has that many entries).
inline constexpr int NbMaxPointsPeripherique = 136;

struct EvenementIO {
    int32_t IdPeripherique = 0;
    int32_t Point = 0;
    int32_t Etat = 0;
};
// Under the general lock. Producers append while there is room; the
// viewing stations' server takes the entries.
struct FileIO {
    EvenementIO Evenements[NbMaxEvenementsIO];
    int32_t Nombre = 0;
};
extern FileIO FileEvenementsIO;
// One byte per entry of the input (output) point list, in the order of the
// device records: 1 while the input is active (the output is on). Under the
// general lock.
extern uint8_t EtatsEntrees[NbMaxEtatsIO];
extern uint8_t EtatsSorties[NbMaxEtatsIO];

// The order for an output of a stand-alone box (or of a camera's I/O port
// reached as one), under the general lock: a writer fills the four values,
// then raises DemandeSortieBoitier; a newer order replaces one not taken.
// The flag alone may be read without the lock (the takers look at it first,
// so an idle slot costs them no lock).
extern std::atomic<uint8_t> DemandeSortieBoitier;
extern char AdresseSortieBoitier[21];
extern int32_t PortSortieBoitier;
extern int32_t NumSortieBoitier;
extern int32_t EtatSortieBoitier;

// One step under the general lock: appends (id, point, etatFile) while the
// queue has room and, in the same step, sets the input state byte at
// indexEntree (when it lies in the table) to etatEntree. A full queue
// changes neither. False when nothing was written (full queue, lock not had).
bool AjouteEvenementIO(int32_t IdPeripherique, int32_t Point, int32_t EtatFile, int32_t IndexEntree,
                       uint8_t EtatEntree);
// Marks an output as on (under the general lock); an index outside the
// table changes nothing.
void MarqueSortieActive(int32_t IndexSortie);

// Fills the box order slot and wakes the threads that send orders.
void PoseOrdreBoitier(const char* Adresse, int32_t Port, int32_t Numero, int32_t Etat);

// Threads that send output orders wait on their own stop; a writer that
// set an order field (of a camera stream or the box slot) calls
// SignaleOrdreSortie so they look at once rather than at their next turn.
void InscritAttenteOrdres(plat::Thread* Fil);
void RetireAttenteOrdres(plat::Thread* Fil);
void SignaleOrdreSortie();
