#pragma once
// The streaming server's wire: the command table of its one-request
// connections, the fields that follow a keyword, the reply headers of its
// multipart streams, the repeat rule, and the cutting of a camera's blocks
// into whole JPEG pictures and H.264 parts.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// In dispatch order: the first keyword found in the request wins.
enum class CommandeFlux : uint8_t {
    Aucune,
    MjpegNumero,
    MjpegNom,
    H264Numero,
    H264Nom,
    Instantane,
    CaisseNumero,
    CaisseNom,
    MagnetoNumero,
    MagnetoNom,
    Stop,
    Zoom,
    Centrage,
    Preset,
    Sortie,
};

// The command of a request and where its fields begin (just past the
// keyword); Aucune and nullptr when no keyword is found.
CommandeFlux TrouveCommande(const char* Requete, const char** Champs);

// The fields after a keyword, each ended by ";" and cut to a width.
class ChampsFlux {
public:
    explicit ChampsFlux(const char* Debut) : p_(Debut) {}
    // The next field cut to Largeur characters; false when its ";" is
    // missing (the command then ends without a reply).
    bool Lit(std::string& Champ, size_t Largeur);

private:
    const char* p_;
};

// Decimal text up to the first non-digit; no digit gives 0.
int32_t NombreFlux(const std::string& Champ);
// A camera name as sent: each "%20" is one space, nothing else is decoded.
std::string DecodeNomCamera(const std::string& Champ);

// The stream header: 81 characters and their terminating zero byte, which a
// client takes as the preamble before the first boundary.
const std::string& EnteteFluxWeb();
// The header of one JPEG part; its length counts the CR LF that opens the
// next part.
std::string EntetePartieJpeg(int32_t TailleJpeg);
// The header of one H.264 part of exactly Taille bytes.
std::string EntetePartieH264(int32_t Taille);
inline constexpr const char* ReponseStop = "HTTP/1.0 204 No Change\r\n\r\n";
inline constexpr const char* ReponsePtz = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n";
inline constexpr const char* ReponseInstantane = "HTTP/1.1 200 OK\r\n\r\n";

// A request repeated from the same address within 6 seconds is dropped
// (a browser that retries); another address asking the same is served.
class RegleRepetition {
public:
    // True when (Adresse, Texte) repeats the last request within the delay;
    // otherwise it becomes the last request.
    bool Repetee(const std::string& Adresse, const std::string& Texte, int64_t MaintenantSec);

private:
    std::string adresse_, texte_;
    int64_t heure_ = 0;
    bool vue_ = false;
};

// The work buffer of a live stream: the camera's blocks appended as they
// come, the pictures or parts taken from its front.
class TamponFlux {
public:
    // The room is not cleared: untouched pages cost no memory, and a
    // viewer's buffer is mostly room.
    explicit TamponFlux(size_t Capacite)
        : octets_(std::make_unique_for_overwrite<uint8_t[]>(Capacite)), capacite_(Capacite) {}
    // A new block seen at picture counter Compteur. A jump of the counter
    // (a block missed) drops what was kept, so two halves of different
    // pictures are never spliced; a block that would not fit empties the
    // buffer first; a block larger than the buffer is dropped. Plafond:
    // the camera's own buffer size, a second bound.
    void Ajoute(const uint8_t* Bloc, int32_t Lg, int32_t Compteur, size_t Plafond);
    // The first whole JPEG (FF D8 through FF D9) held: true and its place.
    bool ImageJpeg(size_t& Debut, size_t& Longueur) const;
    // H.264: drops the bytes before the first start code (before the first
    // sequence parameter set until one was seen; empties the buffer when
    // there is none). True when data remain at a start code.
    bool CaleH264();
    // H.264: the length of the first part when it ends in the buffer: up to
    // the next start code after offset 400 when it opens with a sequence
    // parameter set, else after offset 10; 0 while it does not end yet.
    size_t PartieH264() const;
    // Takes n bytes off the front.
    void Retire(size_t n);
    void Vide() { lg_ = 0; }
    const uint8_t* Donnees() const { return octets_.get(); }
    size_t Taille() const { return lg_; }
    bool SpsVu() const { return spsVu_; }

private:
    std::unique_ptr<uint8_t[]> octets_;
    size_t capacite_;
    size_t lg_ = 0;
    int32_t compteur_ = 0;
    bool compteurVu_ = false;
    bool spsVu_ = false;
};

// One JPEG part ready to go out: its header and its picture in one buffer,
// shared by every viewer that sends it and never changed once made.
struct PartieJpeg {
    std::string Octets;
    // The block (ImagesFlux numbering) its start marker came in.
    uint64_t Bloc = 0;
};

// The whole JPEG pictures of a stream, cut once from its blocks for all its
// viewers. The blocks are taken as TamponFlux takes them (a missed block
// drops the picture under way); each is numbered from 1 as it comes, and
// the last pictures made are kept, oldest first, for the viewers to pick.
class ImagesFlux {
public:
    static constexpr size_t PartiesGardees = 8;
    explicit ImagesFlux(size_t Capacite) : tampon_(Capacite) {}
    // A new block seen at picture counter Compteur: the pictures it ends.
    void Ajoute(const uint8_t* Bloc, int32_t Lg, int32_t Compteur, size_t Plafond);
    // The number of the last block taken, 0 before the first.
    uint64_t DernierBloc() const { return blocs_; }
    // The oldest picture kept whose start came in block Depuis or later;
    // null when none.
    std::shared_ptr<const PartieJpeg> Premiere(uint64_t Depuis) const;
    // The number of pictures made so far.
    uint64_t Faites() const { return faites_; }

private:
    TamponFlux tampon_;
    // Where each block still held in the buffer begins, and its number.
    std::vector<std::pair<size_t, uint64_t>> debuts_;
    std::vector<std::shared_ptr<const PartieJpeg>> parties_;
    uint64_t blocs_ = 0;
    uint64_t faites_ = 0;
};

// Offset of the first start code (00 00 00 01 or 00 00 01) at or after
// Depuis, looking only at offsets below Lg - 8; -1 when none. Sps: only one
// whose unit is a sequence parameter set.
int64_t ChercheCodeDebut(const uint8_t* p, size_t Lg, size_t Depuis, bool Sps);
