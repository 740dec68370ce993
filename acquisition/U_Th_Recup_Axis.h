#pragma once
// The reader thread of a reading through the maker's Axis reader library:
// while the stream's acquisition loop sits in the library's connect call,
// this thread drains the library's queue into the stream's frame store,
// keeps the fault flag, serves the PTZ requests, and disconnects the
// reading when the stream is no longer wanted, withdrawn, or silent for
// more than 10 s.
#include "U_TH_RecupVideo.h"
#include "platform/Files.h"
#include "platform/Thread.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

// The JPEG header correction of the Axis MJPEG path, in place on the n
// bytes of a block: for every start of image, the first baseline frame
// header gets the forced height and width (16-bit big-endian), and the first
// quantisation segment the quality-70 tables (luminance as table 0,
// chrominance as table 1). Two segments of one table each get the tables in
// both; one segment holding both gets them where that layout holds them.
// A marker too close to the block's end to be rewritten whole is left.
void CorrigeJpegAxis(uint8_t* Donnees, int32_t Longueur, int32_t Hauteur, int32_t Largeur);
// The quality-70 tables the correction writes, in zigzag order.
extern const std::array<uint8_t, 64> TableLuminanceAxis;
extern const std::array<uint8_t, 64> TableChrominanceAxis;

// The library call a reading uses, as the stream's settings choose it.
struct ConnexionAxis {
    enum class Appel { Canal, Autre, Profil } Sorte = Appel::Canal;
    int32_t Canal = 0, ImagesParSeconde = 0;
    const char* Chemin = ""; // the path (Autre) or the profile (Profil)
};
// H.264: the first rule that holds wins (Mobotix path, Hikvision head,
// Dynlan head, then profiles and channel); a rate below 1 becomes 20 in the
// stream first. MJPEG: the model's RTSP path.
ConnexionAxis ChoixConnexionAxis(TH_RecupVideo& Camera);

class Th_Recup_Axis : public plat::Thread {
public:
    static constexpr int32_t TailleTamponAxis = 2'000'000;
    // While the stream flows, a read comes no sooner than this after the
    // one before: what the library queued meanwhile is taken in one read,
    // one wake-up and one log line, and stored as one block. It is the
    // distributor's own cadence, so live viewers get the pictures no later
    // and no more bunched than the distribution would hand them out anyway.
    static constexpr int64_t PasLectureMs = 40;

    Th_Recup_Axis(bool CreeSuspendu, TH_RecupVideo& Camera, uint8_t CorrigeJpeg, int32_t HauteurForcee,
                  int32_t LargeurForcee);
    ~Th_Recup_Axis() override;

    // One line "dd/mm/yyyy hh:nn:ss text" in RecupAxis<index>.log of the
    // program folder, trimmed past 1,500,000 bytes to its last 1,000,000.
    // The file stays open between lines (one a packet while the stream
    // flows); only the constructor, the thread and the destructor write,
    // one after the other.
    void EcritLogAxis(const char* Texte);

    // The library's reading has ended (its connect call returned): what it
    // queued since the last read is taken now rather than at the next step.
    // Returns once that is stored, once the thread has ended, or after
    // BorneMs.
    void DerniereLecture(int64_t BorneMs);

    const int32_t IndiceCamera;
    const uint8_t CorrigeJpeg;
    const int32_t HauteurForcee, LargeurForcee;

protected:
    void Execute() override;
    // The library's calls (a test puts its own source here).
    virtual int32_t LitTampon(uint8_t* Tampon, int32_t Capacite);
    virtual void Deconnecte();
    // While the thread waits, new bytes or the reading's end wake it.
    virtual void InscritReveil(bool Oui);
    // What the library's wake-up calls: the thread is woken only when its
    // last read found nothing; between two reads of a flowing stream the
    // bytes wait for the next step.
    void DonneesEnFile();

private:
    static void Reveil(void* Contexte);
    std::atomic<bool> AttendDonnees{false};
    std::atomic<bool> FinDeLecture{false};
    plat::Event ResteLu;
    TH_RecupVideo& Camera;
    std::unique_ptr<uint8_t[]> TamponAxis;
    plat::AppendFile JournalAxis;
};
