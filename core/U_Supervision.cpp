/*
 * Measures the share of the machine's processor time this process used between two calls.
 * MesureChargeCpu reads the sources through SourcesChargeCpu, compares them with the references
 * held in Cpu, then keeps the new readings as the next references. Cpu has no lock, so calls must
 * not overlap.
 */
#include "U_Supervision.h"

#include "platform/Process.h"

#include <time.h>

#include <stdexcept>

namespace {

uint64_t TempsSystemeReel() {
    timespec t {};
    clock_gettime(CLOCK_REALTIME, &t);
    return static_cast<uint64_t>(t.tv_sec) * 10000000ull + static_cast<uint64_t>(t.tv_nsec) / 100;
}

void TempsProcessusReel(uint64_t& noyau, uint64_t& utilisateur) {
    const plat::CpuTimes t = plat::ProcessCpuTimes();
    // Microseconds times 10 give the 100 ns units of the wall time, which the load is divided by.
    noyau = t.kernelUs * 10;
    utilisateur = t.userUs * 10;
}

int32_t NbProcesseursReel() { return plat::ProcessorCount(); }

struct EtatCpu {
    uint8_t Initialise = 0;
    int32_t NbProcesseurs = 1;
    uint64_t T0 = 0, K0 = 0, U0 = 0;
} Cpu;

} // namespace

SourcesCpu SourcesChargeCpu = {TempsSystemeReel, TempsProcessusReel, NbProcesseursReel};

void InitChargeCpu() {
    Cpu.NbProcesseurs = SourcesChargeCpu.NbProcesseurs();
    Cpu.T0 = SourcesChargeCpu.TempsSysteme();
    SourcesChargeCpu.TempsProcessus(Cpu.K0, Cpu.U0);
}

double MesureChargeCpu() {
    if (!Cpu.Initialise) {
        InitChargeCpu();
        Cpu.Initialise = 1;
        return 0.0;
    }
    const uint64_t t = SourcesChargeCpu.TempsSysteme();
    uint64_t k = 0, u = 0;
    SourcesChargeCpu.TempsProcessus(k, u);
    if (t == Cpu.T0) throw std::runtime_error("no time passed");
    const int32_t n = Cpu.NbProcesseurs > 0 ? Cpu.NbProcesseurs : 1;
    // Over 1000000 units (100 ms), 100000 kernel and 300000 user units on 4 processors give 0.4 /
    // 4 * 100 = 10 percent.
    const double charge = (static_cast<double>(k - Cpu.K0) + static_cast<double>(u - Cpu.U0)) /
                          static_cast<double>(t - Cpu.T0) / n * 100.0;
    Cpu.T0 = t;
    Cpu.K0 = k;
    Cpu.U0 = u;
    return charge;
}

void ReinitialiseChargeCpu() { Cpu = EtatCpu{}; }
