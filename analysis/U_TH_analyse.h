#pragma once
// Analyser of one camera stream's pictures: decoding, motion, objects,
// counting, masks and automatic zoom.
//
// The thread takes the JPEG bytes the distributor appended to its stream's
// analysis buffer, decodes the newest picture at a reduced scale, offers it
// to the viewing servers (ImagePubliee while ImagePrete is 1), and at most
// four times a second hands it to the motion engine; moving blobs become
// side files beside the minute, alarm datagrams, viewer notices and journal
// lines.
#include "U_ComptageAnalyse.h"
#include "U_ObjetsSuspects.h"
#include "platform/Thread.h"

#include <atomic>
#include <cstdint>
#include <memory>

class TH_RecupVideo;

// Moving blobs of one picture: centres in pixels of the analysed picture,
// origin at the top-left corner, x along the width.
inline constexpr int NbMaxBlobs = 10;

class TH_analyse : public plat::Thread, public ListesObjets {
public:
    // Reference: the loader passes 0 and nothing reads it. Gives the stream
    // of IndiceCamera its analysis buffer (4 x TailleBufferFlux), which this
    // object owns and frees, and registers itself to be woken when it fills.
    TH_analyse(bool CreeSuspendu, uint8_t Reference, int32_t NumeroCamera, int32_t IndiceAnalyse,
               int32_t IndiceCamera);
    ~TH_analyse() override;

    // Prepares a running analyser for a new viewer: the engine is set up
    // again, the decoding scale learned again, and the first picture decoded
    // after it is dropped. Totals, object lists and buffers stay.
    void Reinitialise();
    // The camera's viewing stream (RoleFlux 2), else the analysed stream.
    int32_t IndiceFluxVisu() const;
    // The camera's command stream: for each other stream of the camera the
    // wanted role is 3 with AvecFluxH264, else 2 with AvecFluxVisu, else 1;
    // the first that has it, else the analysed stream.
    int32_t IndiceFluxDeCommande() const;
    // The current minute path of the camera's main stream (the last RoleFlux 1
    // stream of the camera, else the analysed one); "" when none.
    void CheminMinuteFluxPrincipal(char (&Chemin)[301]) const;
    // The reduction code of the decoding: 4 (16 with ten configured analysers
    // or more), or the smallest scale a viewer of the stream asked for.
    int8_t EchelleDecodage() const;
    // Decodes one picture of a feed into Cible (capacity: the stream's
    // largest picture) as an ImageBmp. Configured analysers without counting
    // pass over two pictures, on-demand ones over one (none while they feed
    // an MPEG-4 encoder and nobody took the last picture). 0 when a picture
    // was handled (Taille 0 when it did not fit), -1 otherwise; Consomme is
    // the count of feed bytes used up, also for a broken picture.
    int32_t DecodeJpegAnalyse(const uint8_t* Flux, int32_t Lg, uint8_t* Cible, int32_t* Taille, int32_t* Consomme,
                              int32_t* Largeur, int32_t* Hauteur);
    // Loads DONNEES/<name>.ref when it is a whole picture that fits.
    void ChargeReference();

    // Reports one analysis result: 1 motion, 2 suspect objects, 3 a door
    // event, 4 blobs on a counting picture without one.
    void EmetEvenement(uint32_t Genre, int32_t Hauteur, int32_t Largeur, int32_t N, const int32_t* X,
                       const int32_t* Y);
    // Serves the photo request, then the first of the beep, instruction,
    // plan and screen requests found set (one per call).
    void TraiteDemandesPonctuelles();
    // 1 when the point of the analysed picture is to be analysed under the
    // masks of the analysed stream, 0 when it is masked.
    uint8_t PointAAnalyser(int32_t X, int32_t Y, int32_t Hauteur, int32_t Largeur) const;

    const uint8_t Reference;
    const int32_t NumeroCamera;
    const int32_t IndiceAnalyse;
    // The analysed stream; the web server may point the analyser elsewhere.
    std::atomic<int32_t> IndiceCamera;
    // 1 for an analyser made on a viewer's demand, 0 for one of the configuration.
    std::atomic<uint8_t> AnalyseADemande{1};

    // ---- The published picture, read by the viewing servers ----
    // ImagePubliee and its size fields are read and written under the camera
    // lock of IndiceCamera. The loop publishes only while ImagePrete is 0;
    // a server copies the picture while it is 1, then clears it.
    std::atomic<uint8_t> ImagePrete{0};
    uint8_t* ImagePubliee = nullptr;
    int32_t TailleImagePubliee = 0, HauteurPubliee = 0, LargeurPubliee = 0;
    // The MPEG-4 encoder channel IndiceAnalyse is open for the client server.
    std::atomic<uint8_t> EncodeurOuvert{0};
    // The number of viewers changed: the next encoder opening waits a turn.
    std::atomic<uint8_t> SpectateursChanges{1};

    // ---- State the reset touches from another thread ----
    std::atomic<int32_t> HauteurMoteur{0}, LargeurMoteur{0};
    std::atomic<int32_t> HauteurJpeg{0}, LargeurJpeg{0};
    std::atomic<uint8_t> PremiereImage{1};

    // ---- Analysis results (the analyser's own thread) ----
    // Bytes of the reference picture, 0 without one; it is compared only
    // with work pictures of the same size.
    int32_t TailleReference = 0;
    int32_t TotalPassages = 0, DernierTotalSignale = 0, DeltaPassages = 0;
    // The picture gave a counting or wrong-way event.
    uint8_t EvenementPorte = 0;
    // Points of the door notices: count, picture height and width, x and y.
    PointsPorteSignales PointsSignales;
    // Seconds of the last motion or door event: such events stay 2 s apart.
    int64_t HeureDernierEvenement = 0;

protected:
    void Execute() override;

private:
    struct Decodage;
    // The engine's answer for one picture; widths and heights only for counting.
    struct Blobs {
        int32_t N = 0;
        int32_t X[NbMaxBlobs] = {}, Y[NbMaxBlobs] = {}, Largeurs[NbMaxBlobs] = {}, Hauteurs[NbMaxBlobs] = {};
    };
    TH_RecupVideo* Flux(int32_t Indice) const;
    TH_RecupVideo* FluxAnalyse() const { return Flux(IndiceCamera.load()); }
    // One step of the loop on a fed stream: intake, decoding, publication,
    // and the analysis when it is due. False when the thread must end.
    bool Cycle(TH_RecupVideo& F);
    void Publie(TH_RecupVideo& F, const Decodage& D);
    void Consomme(TH_RecupVideo& F);
    bool Analyse(TH_RecupVideo& F, const Decodage& D);
    // Motion, objects or counting run on the stream's pictures.
    static bool AnalyseVoulue(const TH_RecupVideo& F);
    // The engine call of the picture; Objets tells whether it was the
    // object mode's (the motion mask drawn into the work picture).
    int32_t AppelMoteur(TH_RecupVideo& F, Blobs& B, bool& Objets);
    void EtapeMouvement(TH_RecupVideo& F, const Decodage& D, int32_t N, int32_t* X, int32_t* Y);
    // The thumbnail of a motion event beside the minute; failures journalled.
    void EcritVignette(TH_RecupVideo& F, const Decodage& D, const char* Minute);
    // Serves a reference request with the work picture, else (after an
    // object-mode call) composes the objects picture and analyses it: its
    // blobs replace B.
    void EtapeReferenceObjets(TH_RecupVideo& F, const Decodage& D, Blobs& B, bool Objets);
    void EtapeComptage(TH_RecupVideo& F, const Decodage& D, const Blobs& B);
    // Walks the used viewer slots of stream S with Texte; false when the
    // recorder's stop was seen (with VerifieArret) and the walk ended.
    bool EnvoieSlots(TH_RecupVideo& S, const char* Texte, bool VerifieArret, bool Cede);

    // Picture buffers of the stream's largest picture (TailleImageBmp bytes).
    int32_t capacite_ = 0;
    std::unique_ptr<uint8_t[]> publiee_, decodee_, travail_, reference_;
    int32_t tailleTravail_ = 0;
    // The objects picture (with a reference), and the work picture as it
    // was before the object-mode call drew its motion mask into it.
    std::unique_ptr<uint8_t[]> objets_, precedente_;
    int32_t tailleObjets_ = 0;
    int32_t compteurImages_ = 0;
    // The picture size the counting doors were derived for.
    int32_t hauteurPortes_ = 0, largeurPortes_ = 0;
    uint8_t moteurPret_ = 0;
    // Loop state kept from one turn to the next.
    int64_t derniereAnalyseMs_ = 0;
    int64_t dernierePosteS_ = 0;
    int64_t dernieresDemandesMs_ = 0;

    // The buffer handed to the stream, and the stream it was handed to:
    // freed here even when the analyser was pointed at another stream since.
    std::unique_ptr<uint8_t[]> bufferAnalyse_;
    int32_t indiceBuffer_ = -1;
};
