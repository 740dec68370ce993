#pragma once
// Loading of the recorder's configuration: the settings record becomes the
// process-wide settings, each camera record this recorder handles becomes
// one to three camera streams (main, viewing, extra H.264) with the worker
// threads that serve them, and the singleton servers start last. Runs once,
// on the main thread, when the main window is made; everything it fills
// lives until the process ends.
#include "U_EtatEnregistreur.h"
#include "platform/Thread.h"

#include <atomic>
#include <cstdint>
#include <memory>

// Reads the record files of the data folder and starts every camera stream
// and worker thread.
void ChargeConfiguration();

// Test hook: when set, called on the loading thread after each thread the
// loader has created and started (Objet, with its slot, reader index or -1
// for a singleton) and after each outside program it tried to start (Objet
// null, Classe the program's name). Never set in the recorder.
using SuiviCreation = void (*)(const char* Classe, int32_t Indice, const plat::Thread* Objet);
extern SuiviCreation SuiviCreations;

// Stops and frees everything ChargeConfiguration made (threads, streams,
// outside programs) and empties the tables, so that another load can run in
// the same process. The recorder ends its process instead; tests call this
// between two loads.
void LibereConfiguration();
