#include "U_CaptureSon.h"

#include "U_Journal.h"
#include "U_Verrous.h"
#include "platform/SoundCapture.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

std::atomic<uint8_t> CaptureOuverte{0};
std::atomic<uint8_t> CaptureArretee{1};
std::atomic<uint8_t> DonneesSonPretes{0};
std::atomic<int32_t> IndiceEnteteSon{0};
int32_t TailleTamponSon = 0;

namespace {

struct EnteteSon {
    std::vector<uint8_t> Donnees;
    int32_t Enregistres = 0;
};

// The device and its two buffers. The capture thread fills the first queued
// buffer; the audio thread reads the buffer it was told of and queues it
// again. Buffers and queue under m; DonneesSonPretes also wakes the waiter.
struct Capture {
    std::mutex m;
    std::condition_variable pret;
    std::unique_ptr<plat::SoundCapture> peripherique;
    EnteteSon entetes[2];
    std::deque<int32_t> file;
};

Capture& Etat() {
    static Capture c;
    return c;
}

// A filled block from the device: into the first queued buffer (none
// queued: the audio thread is behind, the block is lost as the card would
// lose it), then the signal.
void RappelCaptureSon(const uint8_t* Donnees, std::size_t Longueur) {
    Capture& c = Etat();
    {
        std::lock_guard<std::mutex> l(c.m);
        if (c.file.empty()) return;
        EnteteSon& e = c.entetes[c.file.front()];
        c.file.pop_front();
        const std::size_t n = std::min(Longueur, e.Donnees.size());
        std::memcpy(e.Donnees.data(), Donnees, n);
        e.Enregistres = static_cast<int32_t>(n);
    }
    {
        PriseVerrou son(VerrouilleSon, DeverrouilleSon);
        DonneesSonPretes = 1;
    }
    std::lock_guard<std::mutex> l(c.m);
    c.pret.notify_all();
}

} // namespace

void OuvreCaptureSon(int32_t Taille) {
    if (VerrouilleSon() != 0) return;
    if (CaptureOuverte) {
        DeverrouilleSon();
        return;
    }
    CaptureOuverte = 1;
    DeverrouilleSon();
    if (Taille <= 0) return;
    Capture& c = Etat();
    {
        std::lock_guard<std::mutex> l(c.m);
        TailleTamponSon = Taille;
        for (auto& e : c.entetes) {
            e.Donnees.assign(static_cast<std::size_t>(Taille), 0);
            e.Enregistres = 0;
        }
        // Both buffers queued, in order; the next one taken is the first.
        c.file = {0, 1};
        IndiceEnteteSon = 0;
    }
    auto p = std::make_unique<plat::SoundCapture>();
    if (!p->Open(PeripheriqueSonDefaut, static_cast<std::size_t>(Taille), RappelCaptureSon)) {
        // The recordings stay silent; say why once.
        EcritHistorique("Carte son", 'E', "Capture impossible", 0, "", p->Error().c_str());
        return;
    }
    std::lock_guard<std::mutex> l(c.m);
    c.peripherique = std::move(p);
    CaptureArretee = 0;
}

void FermeCaptureSon() {
    Capture& c = Etat();
    std::unique_ptr<plat::SoundCapture> p;
    {
        std::lock_guard<std::mutex> l(c.m);
        if (!c.peripherique) return;
    }
    if (VerrouilleSon() != 0) return;
    if (!CaptureOuverte) {
        DeverrouilleSon();
        return;
    }
    CaptureOuverte = 0;
    DeverrouilleSon();
    CaptureArretee = 1;
    {
        std::lock_guard<std::mutex> l(c.m);
        p = std::move(c.peripherique);
        c.file.clear();
    }
    // Joins the capture thread: outside the buffers' lock, which it takes.
    p.reset();
}

bool CaptureEnMarche() {
    Capture& c = Etat();
    std::lock_guard<std::mutex> l(c.m);
    return c.peripherique != nullptr && !CaptureArretee;
}

int32_t AjouteTamponSon() {
    Capture& c = Etat();
    std::lock_guard<std::mutex> l(c.m);
    if (!c.peripherique) return -1;
    const int32_t i = IndiceEnteteSon;
    if (std::find(c.file.begin(), c.file.end(), i) == c.file.end()) c.file.push_back(i);
    IndiceEnteteSon = 1 - i;
    return 0;
}

bool AttendDonneesSon(int64_t Ms) {
    Capture& c = Etat();
    {
        std::unique_lock<std::mutex> l(c.m);
        c.pret.wait_for(l, std::chrono::milliseconds(Ms), [] { return DonneesSonPretes.load() != 0; });
    }
    PriseVerrou son(VerrouilleSon, DeverrouilleSon);
    if (!son.Tenu()) return false;
    const bool pret = DonneesSonPretes.load() != 0;
    DonneesSonPretes = 0;
    return pret;
}

int32_t PrendTamponSon(uint8_t* Copie) {
    Capture& c = Etat();
    int32_t n = 0;
    {
        std::lock_guard<std::mutex> l(c.m);
        if (!c.peripherique || CaptureArretee) return 0;
        const EnteteSon& e = c.entetes[IndiceEnteteSon.load()];
        n = std::min(e.Enregistres, TailleTamponSon);
        std::memcpy(Copie, e.Donnees.data(), static_cast<std::size_t>(n));
    }
    AjouteTamponSon();
    return n;
}
