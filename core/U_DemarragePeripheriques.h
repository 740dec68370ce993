#pragma once
// The I/O device threads started 50 ms after the configuration was loaded,
// one table per thread class (at most 100 each), and the two single ones.
#include <atomic>
#include <cstdint>

class Th_io_axis;
class TH_IO_Portier;
class Th_Temp_Flir;
class Th_io_isinptz;
class Th_io_parkit;
class Th_io_QOR;
class TH_Sick;
class TH_Slat;
class Th_InitNetio;

inline constexpr int NbMaxThreadsPeripherique = 100;

template <class T>
struct TableThreads {
    T* Threads[NbMaxThreadsPeripherique] = {};
    int32_t Nombre = 0;
    bool Pleine() const { return Nombre >= NbMaxThreadsPeripherique; }
};

extern TableThreads<Th_io_axis> TableIoAxis;
extern TableThreads<TH_IO_Portier> TablePortiers;
extern TableThreads<Th_Temp_Flir> TableFlir;
extern TableThreads<Th_io_isinptz> TableIsinptz;
extern TableThreads<Th_io_parkit> TableParkit;
extern TableThreads<Th_io_QOR> TableIoQor;
extern TableThreads<TH_Sick> TableSick;
extern TH_Slat* ThreadSlat;
extern Th_InitNetio* ThreadInitNetio;

// Starts the device threads from "peripheriques_v2.dat", then Th_InitNetio.
void DemarrePeripheriques();
// Ends and frees every device thread and empties the tables (tests).
void LiberePeripheriques();
