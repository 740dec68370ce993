#pragma once
// Pictures out of a camera's HTTP answers: a multipart stream of JPEG parts,
// a single snapshot body, or bare JPEG bytes from a source that sends no
// HTTP header. A picture is cut by walking its marker segments, so the end
// marker of a thumbnail stored in an EXIF segment does not end it early.
#include "common/U_LecteurHttp.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

// Most bytes gathered while waiting for the end of one picture.
inline constexpr size_t TailleMaxAttenteJpeg = 12582912;

enum class EtatJpeg : uint8_t {
    Absent,    // no start marker: nothing to keep
    Incomplet, // a picture starts at debut; more bytes are needed
    Complet,   // a picture runs from debut to fin (just past its end marker)
};

// The first whole picture in the bytes. A start marker whose segments do not
// follow one another is passed over and the next one tried.
EtatJpeg ChercheJpeg(const uint8_t* octets, size_t nombre, size_t* debut, size_t* fin);

class RecepteurImages {
public:
    enum class Etat : uint8_t {
        Continue,       // give more bytes
        Authentification, // the source wants credentials: Defi() says which
        Fin,            // the answer is whole (a snapshot) or the source refuses
    };

    // surImage gets each whole picture, in order.
    explicit RecepteurImages(std::function<void(const uint8_t*, size_t)> surImage);

    // A new connection: forgets everything received.
    void Nouvelle();
    Etat Ajoute(const uint8_t* octets, size_t nombre);
    // The source closed the connection.
    Etat FinFlux();

    const DefiAuthHttp& Defi() const { return defi_; }
    // HTTP status of the answer; 0 before it or for a bare source.
    int32_t Code() const { return code_; }

private:
    Etat Lit();
    void Accumule(const uint8_t* p, size_t n);
    void Extrait();

    std::function<void(const uint8_t*, size_t)> surImage_;
    LecteurHttp lecteur_{SensHttp::Reponse};
    enum class Mode : uint8_t { Debut, Http, Brut, Fini } mode_ = Mode::Debut;
    std::vector<uint8_t> debut_; // first bytes, until they tell HTTP from a bare source
    std::vector<uint8_t> attente_;
    DefiAuthHttp defi_;
    int32_t code_ = 0;
};
