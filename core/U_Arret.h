#pragma once
// Process-wide stop and restart requests of the recorder, the child programs
// kept to be ended at the stop, and the stop paths themselves. The flags are
// read by every worker loop; the paths run on the main thread.
#include "U_EtatEnregistreur.h"

// Stop flag under the general lock (set even when the lock cannot be had).
void LeveArretDemande();
// Ends the kept child programs: plate engines, HTTPS front end, alarm
// dispatcher, display program (outside service mode), PTZ relays. The local
// viewer (slot 10) and the human-detection instances are left running.
void TermineProcessusFils();

// The stop paths. Each ends the process with exit code 0 (see FinProcessus),
// after the minute writers had at most 2 s to close their current minute.
// Window closed: "Fin Application", stop flag, children, 100 ms.
void ArretFermetureFenetre();
// ARRET_URGENT: the same order as a window close.
void ArretUrgent();
// FIN_DE_ENREG: run marker deleted first, stop flag, children, 100 ms, then
// "Fin Application".
void ArretFinEnregistrement();
// The "STOP" command: stop flag, children, 100 ms, "Service Stoppé".
void ArretService();
// Restart through the launcher: stop flag, children, 100 ms, FIN_DE_VISU to
// every window, "Redémarrage de l'enregistreur", the launcher ("SERVICE" in
// service mode), run marker deleted, end.
void RedemarreEnregistreur();

// How the process ends. The recorder's own ends it at once with the code
// (worker threads are not waited for) once the process's window endpoints
// are gone from the bus folder; tests install a recorder of the call
// and the path then returns to its caller.
using FinProcessusFn = void (*)(int code);
extern FinProcessusFn FinProcessus;
