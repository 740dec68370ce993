#pragma once
// State watched by the main window's supervision timers: the system and
// backup-storage faults raised by the recording threads, the reload request
// of the remote-client server, the recorder's processor load read by the
// analysers, and the last code point entered (for the exception journal).
#include "U_EtatEnregistreur.h"

#include <atomic>
#include <cstdint>

// Human-detection instances started 5 s after the main window.
inline constexpr int32_t NbInstancesHumveil = 2;

// Start time of the main window and time of the last midnight action
// (seconds since the epoch).
inline std::atomic<int64_t> HeureDemarrage{0};
inline std::atomic<int64_t> DerniereActionMinuit{0};

// Values last applied to the fault windows.
inline uint8_t DefautSystemeAffiche = 1;
inline uint8_t DefautSecoursAffiche = 0;

// Processor load of this process since the previous call, in percent of
// the whole machine; the first call only takes the references and answers
// 0.0. Throws when no time passed since the previous call (the references
// are then kept, so the next measure spans the longer interval).
void InitChargeCpu();
double MesureChargeCpu();

// Time sources of the meter, replaceable by tests: the wall time and the
// process's kernel and user times, in 100 ns units, and the processor count.
struct SourcesCpu {
    uint64_t (*TempsSysteme)();
    void (*TempsProcessus)(uint64_t& noyau, uint64_t& utilisateur);
    int32_t (*NbProcesseurs)();
};
extern SourcesCpu SourcesChargeCpu;
// Forgets the references (the next measure starts again at 0.0).
void ReinitialiseChargeCpu();
