#pragma once
// The picture client of a detection instance: it fetches the pictures of its
// source over HTTP (a multipart JPEG stream, or one snapshot per request) and
// leaves the newest, decoded, in a one-picture mailbox for the window.
//
// Credentials leave only when the source asks for them, in the scheme its
// challenge names; a Digest answer keeps the challenge for the next requests
// with a counted nonce count and a fresh client nonce each time.
#include "common/U_LecteurHttp.h"
#include "platform/Mutex.h"
#include "platform/Thread.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Largest decoded picture handed over (a BMP of about 2,048 x 2,048).
inline constexpr int32_t TailleMaxImageHv = 12582912;
// A source silent for longer than this is given up.
inline constexpr int64_t SilenceMaxSourceMs = 5000;

struct SourceImages {
    std::string Adresse;
    int32_t Port = 0;
    std::string Utilisateur, MotDePasse;
    std::string Chemin;
    bool Instantane = true; // one picture per request rather than a stream
    // Basic credentials on the first request already: the recorder's
    // streaming server never challenges, it reads them or shows its logo.
    bool BasicDEmblee = false;
};

// One picture between the client's thread and the window's.
class BoiteImages {
public:
    // Replaces a picture the window has not taken yet.
    void Depose(std::vector<uint8_t>& image, int32_t largeur, int32_t hauteur);
    // The newest picture not taken yet, swapped into image. False when none.
    bool Prend(std::vector<uint8_t>& image, int32_t& largeur, int32_t& hauteur);

private:
    plat::Mutex m_;
    std::vector<uint8_t> image_ GUARDED_BY(m_);
    int32_t largeur_ GUARDED_BY(m_) = 0;
    int32_t hauteur_ GUARDED_BY(m_) = 0;
    bool nouvelle_ GUARDED_BY(m_) = false;
};

class Th_RecupJpg : public plat::Thread {
public:
    explicit Th_RecupJpg(BoiteImages& boite);
    ~Th_RecupJpg() override;

    // The connection switch. Connecting to the same source again resumes a
    // client that gave up.
    void Connecte(const SourceImages& source);
    void Deconnecte();
    // False once the client gave up (refused, unreachable, silent).
    bool EstConnecte();

    // From the client's thread, after each picture left in the mailbox.
    std::function<void()> SurNouvelleImage;
    // Journal lines; they never hold a password.
    std::function<void(const std::string&)> Trace;

protected:
    void Execute() override;

private:
    enum class Fin : uint8_t { Suivante, Authentifie, Abandon };
    Fin Session(const SourceImages& s, uint64_t generation);
    std::string Requete(const SourceImages& s);
    bool EncoreVoulue(uint64_t generation);
    void Abandonne(uint64_t generation, const std::string& pourquoi);
    void Decode(const uint8_t* jpeg, size_t lg);

    BoiteImages& boite_;
    plat::Mutex m_;
    SourceImages source_ GUARDED_BY(m_);
    bool connecte_ GUARDED_BY(m_) = false;
    uint64_t generation_ GUARDED_BY(m_) = 0;

    // The client's own thread only.
    DefiAuthHttp defi_;
    bool repondDefi_ = false;
    uint64_t generationVue_ = 0;
    uint32_t nc_ = 0;
    bool imageRecue_ = false;
    std::vector<uint8_t> lecture_, decodee_;
};
