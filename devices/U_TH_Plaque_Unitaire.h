#pragma once
// Plate reader of one camera: picks the pictures of the watched stream,
// has the engine read them and acts on the plates read in its zone.
#include "U_Fiches.h"
#include "platform/Socket.h"
#include "platform/Thread.h"

#include <cstdint>
#include <memory>
#include <vector>

inline constexpr int32_t TailleAccumulationPlaque = 3145728;
inline constexpr int32_t TailleBmpPlaque = 15728694;
inline constexpr int32_t TailleImageRafale = 1048576;

// "#%d#%.20s#%.10s#%.20s#": the camera's position in the recorder's list,
// the plate, "hh:nn" and "yyyy-mm-dd".
std::string TexteRelaisPlaque(int32_t position, std::string_view plaque, const plat::LocalTime& t);
// The plate file line: "dd/mm/yyyy hh:nn:ss", TAB, the plate (at most
// longueur characters when longueur >= 0, else 100), CR LF.
std::string LignePlaque(const plat::LocalTime& t, std::string_view plaque, int32_t longueur);
// The minute's plate file of a camera folder, and its snapshot at t.
std::string CheminFichierPlaques(const char* dossierCamera, const plat::LocalTime& t);
std::string CheminInstantanePlaque(const char* dossierCamera, const plat::LocalTime& t);

class TH_Plaque_Unitaire : public plat::Thread {
public:
    TH_Plaque_Unitaire(bool CreeSuspendu, int32_t IndiceLecteur, int32_t NumeroCamera, int32_t IndiceCamera);
    ~TH_Plaque_Unitaire() override;

    const int32_t IndiceLecteur;
    const int32_t NumeroCamera;
    // The watched stream's slot in TableCameras.
    const int32_t IndiceCamera;
    // Channel of the motion engine: plate readers keep a range of their own,
    // away from the analysers' channels.
    const int32_t CanalMouvement;
    std::unique_ptr<uint8_t[]> BufferAccumulation;
    int32_t LgAccumulation = 0;
    std::unique_ptr<uint8_t[]> BufferBmp;
    // Gate release: its time (seconds since the epoch) and whether one is pending.
    int64_t HeureLiberation = 0;
    uint8_t LiberationEnAttente = 0;
    std::unique_ptr<plat::UdpSocket> SocketEnvoi;
    // The camera's pause before its first picture (its stream starting).
    int32_t DelaiDemarrageMs = 15000;

    // Settings, read once at the thread's start (false: the reader ends).
    bool ChargeReglages();
    // One turn of the reading loop.
    void Tour();
    // One reading of the picture at BufferAccumulation + debut; hauteur and
    // largeur are -1 when the picture was not measured (direct mode).
    void LitPlaque(int32_t debut, int32_t lg, int32_t hauteur, int32_t largeur);

    std::unique_ptr<FicheCamera> Fiche;
    int32_t IndiceEntree = -1;
    std::unique_ptr<FichePeripherique> Porte; // the gate device, when known
    char DernierePlaque[101] = {};
    int64_t HeureDerniereLecture = 0;
    int32_t DernierCodeImpulsion = 0;
    int64_t HeureDerniereImpulsion = 0;
    bool CopiesDebug = false;
    int32_t CompteurDebug = 1;

protected:
    void Execute() override;

private:
    void Log(const char* texte) const;
    void TraiteImage(int32_t debut, int32_t lg);
    // Motion test of a picture in burst mode: true when the burst starts.
    bool TestMouvement(int32_t debut, int32_t lg);
    void NouvellePlaque(const char* plaque, const uint8_t* jpeg, int32_t lg);
    void CommandePorte(int32_t etat);
    // Waits ms whatever the stream's blocks: they wake the thread only where
    // it waits for the next one. True when the thread or the recorder stops.
    bool Pause(int64_t ms);

    std::vector<std::unique_ptr<uint8_t[]>> Rafale;
    std::vector<int32_t> LgRafale;
    int32_t NbRafale = 0;
    int32_t NbImagesRafale = 0;
    bool Collecte = false;
    bool PauseApresRafale = false;
    int32_t LargeurImage = -1, HauteurImage = -1, Echelle = 0;
    bool CanalInitialise = false;
    int64_t DernierCompteur = -1;
};
