#pragma once
// Client of one plate reader's engine: hands the reader's pictures to the
// plate engine and brings its answers back. With one engine per reader it
// talks to that engine itself; with the shared engine it queues the
// reader's requests for TH_QOR_CAR and picks the answers up.
#include "U_Plaques.h"
#include "platform/Socket.h"
#include "platform/Thread.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

// How long an engine may take over one picture: past it the exchange is a
// failure (the socket is closed and the engine counted as failing). The
// reader waits as long, its engine client a little less; tests shorten it.
inline std::atomic<int32_t> AttenteReponseMoteur{10000};

// Asks the reader's engine client for a reading of the picture <chemin>.jpg
// and waits for it (15 s to hand the request over, 10 s for the answer).
// plaque (21 bytes) receives the plate, or is emptied; it is left as it was
// when plate reading is off or the reader's engine is being restarted.
void DemandeLecturePlaque(const char* chemin, int32_t camera, int32_t lecteur, char* plaque);

// The queues between the readers' clients and the shared engine's client,
// under VerrouilleGeneral, oldest first.
struct EntreeFilePlaques {
    int32_t Camera = 0;
    char Texte[101] = {};
};
struct FilePlaques {
    static constexpr int32_t Capacite = 30;
    EntreeFilePlaques Entrees[Capacite];
    int32_t Nb = 0;

    bool Ajoute(int32_t camera, std::string_view texte);
    // Index of the first entry of that camera, or -1.
    int32_t Cherche(int32_t camera) const;
    // Removes entry i and gives it in sortie (when not null).
    bool Retire(int32_t i, EntreeFilePlaques* sortie = nullptr);
    void Vide() { Nb = 0; }
};
extern FilePlaques FileRequetesPlaques;
extern FilePlaques FileReponsesPlaques;

class TH_Plaques : public plat::Thread {
public:
    // Port: the engine's port (BasePortPlaques + reader index), also the
    // number of the thread's log. Adresse: the engine's address (read 50).
    TH_Plaques(bool CreeSuspendu, int32_t Port, const char* Adresse);
    ~TH_Plaques() override;

    const int32_t Port;
    char Adresse[51] = {};
    plat::TcpConnection SocketMoteur;

    // Hand-over with the reader, under VerrouilleGeneral.
    uint8_t RequeteEnAttente = 0;
    uint8_t LecteurOccupe = 0;
    char CheminImagePlaque[101] = {};
    int32_t CameraRequete = 0;
    char ReponsePlaque[101] = {};
    uint8_t ReponsePrete = 0;
    int32_t CameraReponse = 0;
    uint8_t MoteurEnEchec = 0;
    int64_t EchecDepuis = 0;
    // Set when the slot changes for the reader waiting in DemandeLecturePlaque
    // (an answer, or the slot freed).
    plat::Event SignalLecteur;
    // The engine's time to start listening, waited before the first connection.
    int32_t DelaiDemarrageMs = 10000;

protected:
    void Execute() override;

private:
    void Log(const char* texte) const;
    void TourPartage();
    // One connection to the reader's own engine, until it fails or the stop.
    void SessionMoteur(bool& connecteAvant);
    void NoteEchec();
    int32_t CameraCourante = 0;
};

// The failure rule of an engine per reader: restarted only once the
// recorder has run 180 s and the failure is 60 s old.
bool RelanceMoteurDue(int64_t monotoneMs, int64_t maintenant, int64_t echecDepuis);

// Whether the outside plate engine Nom ("QOR_Plaques", "qn7_car") is in
// the program folder. The first time it is found missing the journal says
// so ("Lecture de plaques", "Moteur absent : Nom"), then says nothing more
// of it until it has been found there again: a missing engine is not
// restarted, and no plate is read without it.
bool MoteurPlaquesPresent(const char* Nom);
