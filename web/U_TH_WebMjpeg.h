#pragma once
// Streaming and command server of the web access on PortWeb + 1: one text
// command per connection (normally the path of an HTTP GET), answered by a
// live motion-JPEG or H.264 multipart stream, one JPEG snapshot, a stop of
// the address's streams, or nothing.
#include "U_Fiches.h"
#include "U_IdentificationWeb.h"
#include "U_ProtocoleFlux.h"
#include "platform/Socket.h"
#include "platform/Thread.h"

#include <atomic>
#include <memory>
#include <string>
#include <vector>

class TH_RecupVideo;

class TH_WebMjpeg : public plat::Thread {
public:
    explicit TH_WebMjpeg(bool CreeSuspendu);
    // Stops listening and waits, bounded, for the connections to end.
    ~TH_WebMjpeg() override;

    // The listening socket, made with the server (so that its end can stop
    // it from another thread at any time) and opened by the server's thread.
    std::unique_ptr<plat::TcpListener> SocketEcoute;

    // Connections running now; past the cap a new one is closed at once.
    static std::atomic<int32_t> NbConnexions;
    static constexpr int32_t MaxConnexions = 200;

protected:
    void Execute() override;
};

class TH_WebMjpegCnx : public plat::Thread {
public:
    TH_WebMjpegCnx(std::unique_ptr<plat::TcpConnection> Socket);
    ~TH_WebMjpegCnx() override;
    // Ends the connection from another thread (the listener's end).
    void Arrete();

    int32_t IdLogFlux = 0;
    std::string RequeteFlux;
    std::string AdresseClientFlux;
    // 1-based position in TableCameras of the stream served; 0 = none.
    int32_t PositionFlux = 0;
    // Viewer slot held on that stream, -1 = none.
    int32_t SlotFlux = -1;
    IdentiteWeb IdentiteFlux;

protected:
    void Execute() override;

private:
    void Traite();
    void DiffuseMjpeg(CommandeFlux Commande, const char* Champs);
    // The live pictures, written by the stream's sender while this thread
    // waits: true when they ended for the camera's fault or the user's
    // hours (the stream goes on), false when the connection is over.
    bool SuitImages(int32_t Indice, const TH_RecupVideo& Source);
    void DiffuseH264(CommandeFlux Commande, const char* Champs);
    void EnvoieInstantane(const char* Champs);
    // Zoom, centring and preset orders, left in the stream's request fields
    // for its PTZ dispatcher.
    void CommandePtz(CommandeFlux Commande, const char* Champs);
    // Toggles an output: a network I/O module's by its frame to UDP port
    // 51, a camera's through the order fields of its display stream.
    void CommandeSortieWeb(const char* Champs);
    // Converts a recorded minute into WEB/tmp.mp4 for the pages' player;
    // false when no new film came of it.
    bool ConvertitMinuteWeb(CommandeFlux Commande, const char* Champs);
    // The ticket of the camera's register drawn as a picture stream, again
    // at each new ticket and at least once a second, while the camera has
    // viewers.
    void CommandeCaisseWeb(CommandeFlux Commande, const char* Champs);
    // True when no server holds a viewer slot of the stream.
    bool CameraSansSpectateur() const;
    // Finds the camera of a live request; false when its fields are cut
    // short (no reply at all). Position 0 when none or refused.
    bool TrouveCamera(CommandeFlux Commande, const char* Champs, UsageFluxWeb Usage, int32_t& Numero,
                      std::string& Mode);
    // Who the request acts for (into IdentiteFlux), and the stream its
    // camera number designates for the usage: 0 when refused or none.
    int32_t PositionParNumero(int32_t Numero, const std::string& Utilisateur, UsageFluxWeb Usage,
                              GenreDroitWeb Droit);
    // Who a request naming its camera acts for (into IdentiteFlux): true
    // when that identity holds the right on the stream at Position.
    bool PermisParNom(const std::string& Utilisateur, int32_t Position, GenreDroitWeb Droit);
    bool PrendSlot(int32_t Mode, bool Decode);
    void LibereSlotFlux();
    void ReserveAnalyseFlux();
    // -1 when a send failed.
    int32_t EnvoieImageFichier(const char* Nom, bool Entete);
    bool Envoie(const void* Donnees, size_t Lg);
    bool Envoie(const std::string& s) { return Envoie(s.data(), s.size()); }
    bool ArretPourMoi() const;
    bool PeerParti();
    bool HoraireEchoue(int32_t Tour) const;
    // The user's hours forbid the stream now.
    bool HoraireFerme() const;
    void EcritLogWebMjpeg(const std::string& Texte) const;

    std::unique_ptr<plat::TcpConnection> socket_;
    uint32_t impulsions_ = 0; // the address's stop pulses when this stream began
};

// Process-wide state of the server.
extern std::atomic<uint8_t> ArretFluxWeb;
// 1 while a recorded minute is being converted into WEB/tmp.mp4.
extern std::atomic<uint8_t> ConversionWebEnCours;
// The pages' player marks its playback order and the film it then loads
// with one mark (the text behind "?": camera number, "-", a stamp). An order
// that made no film (the minute being written, a missing minute, a refusal)
// is noted by its mark, and the film asked with that mark is answered as
// missing: the player says there is no film for that minute instead of
// playing the last one, which stays for the other browsers.
void NoteMagnetoSansFilm(const std::string& Requete);
bool MagnetoSansFilm(const std::string& Chemin);
// The address of the last accepted request.
std::string DerniereAdresseWeb();

// The ticket text on a 320 x 240 picture, a line per CR LF, as a JPEG; ""
// when it cannot be encoded.
std::string DessineTicket(const std::string& Texte);

// The fallback pictures of the web folder.
inline constexpr const char* ImageDefaut = "defaut.jpg";
inline constexpr const char* ImageLogo = "logo.jpg";
inline constexpr const char* ImageSansVideo = "novideo.jpg";
