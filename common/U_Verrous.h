#pragma once
// The recorder's lock set. Every acquire answers 0 when the caller now holds
// the lock and -1 when it does not (never created, closed, time-out, or a
// camera index outside 0..119); a caller releases only after a 0.
#include <cstdint>

inline constexpr int NbVerrousCamera = 120;
inline constexpr int AttenteGeneral = 1500;
inline constexpr int AttenteExport = 60000;
inline constexpr int AttenteSon = 500;
inline constexpr int AttenteClients = 5000;
inline constexpr int AttenteAnnexes = 100;
inline constexpr int AttenteJournal = 2500;
inline constexpr int AttenteCamera = 2500;
// Name shared with the alarm dispatcher (scoped to the installation).
inline constexpr const char* NomVerrouJournal = "JNL_VUESTOREQN7";

// Creates every lock, in order: sound, general, export, connected users,
// side records, journal (created or opened by its name), then the 120
// camera locks. A lock already created is made usable again. For each lock
// that could not be made, surEchec is called; start-up goes on without it.
// Returns the number of failures.
int CreeVerrous(void (*surEchec)(const char* nomVerrou) = nullptr);
// Only the journal lock (the alarm dispatcher's need). 0 on success, -1 on failure.
int CreeVerrouJournal();
// Closes every lock: from then on every acquire answers -1.
void FermeVerrous();

int32_t VerrouilleGeneral();
void DeverrouilleGeneral();
int32_t VerrouilleExport();
void DeverrouilleExport();
int32_t VerrouilleSon();
void DeverrouilleSon();
int32_t VerrouilleClients();
void DeverrouilleClients();
int32_t VerrouilleAnnexes();
void DeverrouilleAnnexes();
int32_t VerrouilleJournal();
void DeverrouilleJournal();
int32_t VerrouilleCamera(int32_t IndiceCamera);
void DeverrouilleCamera(int32_t IndiceCamera);

// Scoped take: releases at the end of the scope only when the take succeeded.
class PriseVerrou {
public:
    PriseVerrou(int32_t (*prendre)(), void (*rendre)()) : rendre_(rendre), tenu_(prendre() == 0) {}
    ~PriseVerrou() {
        if (tenu_) rendre_();
    }
    PriseVerrou(const PriseVerrou&) = delete;
    PriseVerrou& operator=(const PriseVerrou&) = delete;
    bool Tenu() const { return tenu_; }

private:
    void (*rendre_)();
    bool tenu_;
};

class PriseVerrouCamera {
public:
    explicit PriseVerrouCamera(int32_t indice) : indice_(indice), tenu_(VerrouilleCamera(indice) == 0) {}
    ~PriseVerrouCamera() {
        if (tenu_) DeverrouilleCamera(indice_);
    }
    PriseVerrouCamera(const PriseVerrouCamera&) = delete;
    PriseVerrouCamera& operator=(const PriseVerrouCamera&) = delete;
    bool Tenu() const { return tenu_; }

private:
    int32_t indice_;
    bool tenu_;
};
