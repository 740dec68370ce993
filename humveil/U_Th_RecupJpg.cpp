/*
 * Runs a client thread that fetches JPEG pictures over HTTP and passes them, decoded to BMP,
 * through a one-place mailbox. Connecte and Deconnecte flip a switch under m_ and raise a
 * generation number; Execute copies source and generation together and runs one Session per
 * request. Session rechecks that generation between reads, so a changed switch ends it without a
 * separate signal. Received bytes go to a RecepteurImages, which calls Decode, which fills the
 * mailbox and then tells SurNouvelleImage.
 */
#include "U_Th_RecupJpg.h"

#include "U_ExtraitJpeg.h"
#include "common/U_DecodageJpeg.h"
#include "platform/Clock.h"
#include "platform/Socket.h"

#include <cstdio>
#include <random>

namespace {

constexpr size_t TailleLecture = 256 * 1024;
constexpr int AttenteConnexionMs = 5000;

// Two 32-bit draws, zero-padded to eight hex digits each, make 16 characters; the 17th byte of the
// buffer is the terminator.
std::string CnonceAleatoire() {
    std::random_device alea;
    char texte[17];
    std::snprintf(texte, sizeof texte, "%08x%08x", alea(), alea());
    return texte;
}

} // namespace

// The swap keeps the lock short: no pixels are copied under it. The caller is left with the buffer
// that was in the box, so it must not go on using image as its picture.
void BoiteImages::Depose(std::vector<uint8_t>& image, int32_t largeur, int32_t hauteur) {
    plat::MutexLock l(m_);
    image_.swap(image);
    largeur_ = largeur, hauteur_ = hauteur;
    nouvelle_ = true;
}

bool BoiteImages::Prend(std::vector<uint8_t>& image, int32_t& largeur, int32_t& hauteur) {
    plat::MutexLock l(m_);
    // On false the caller's picture and sizes stay as they were.
    if (!nouvelle_) return false;
    image.swap(image_);
    largeur = largeur_, hauteur = hauteur_;
    nouvelle_ = false;
    return true;
}

Th_RecupJpg::Th_RecupJpg(BoiteImages& boite) : plat::Thread(true), boite_(boite) {}

Th_RecupJpg::~Th_RecupJpg() {
    // Execute must be over before this part of the object goes.
    Terminate();
    while (!WaitFor(1000)) {
    }
}

void Th_RecupJpg::Connecte(const SourceImages& source) {
    {
        plat::MutexLock l(m_);
        source_ = source;
        connecte_ = true;
        // Raised even for an identical source, so a running session ends and the challenge is
        // forgotten. The first call gives 1, which leaves 0 free to mean "nothing to fetch" in
        // Execute.
        ++generation_;
    }
    Wake();
}

void Th_RecupJpg::Deconnecte() {
    {
        plat::MutexLock l(m_);
        connecte_ = false;
        // Counting the disconnection too makes a quick off and on visible: a session of generation
        // 3 then finds 5 and stops.
        ++generation_;
    }
    Wake();
}

bool Th_RecupJpg::EstConnecte() {
    plat::MutexLock l(m_);
    return connecte_;
}

bool Th_RecupJpg::EncoreVoulue(uint64_t generation) {
    if (Terminated()) return false;
    plat::MutexLock l(m_);
    return connecte_ && generation_ == generation;
}

// Switches off only the connection that failed: if Connecte came in meanwhile, the generation
// differs and the new request stands, with no journal line.
void Th_RecupJpg::Abandonne(uint64_t generation, const std::string& pourquoi) {
    bool abandon = false;
    {
        plat::MutexLock l(m_);
        if (generation_ == generation && connecte_) connecte_ = false, abandon = true;
    }
    // Called after m_ is released, so a handler may call EstConnecte or Connecte.
    if (abandon && Trace) Trace(pourquoi);
}

void Th_RecupJpg::Execute() {
    lecture_.resize(TailleLecture);
    decodee_.resize(TailleMaxImageHv);
    while (!Terminated()) {
        SourceImages s;
        uint64_t generation = 0;
        {
            plat::MutexLock l(m_);
            // Both are copied under one lock, so the generation belongs to this very source.
            if (connecte_) s = source_, generation = generation_;
        }
        if (!generation) {
            // Nothing to fetch: sleep until the switch changes.
            WaitTerminated(1000);
            continue;
        }
        if (generation != generationVue_) {
            // Another source, or the same one switched on again: its
            // challenge is learned afresh.
            generationVue_ = generation;
            repondDefi_ = false;
        }
        Fin fin = Session(s, generation);
        // A challenge answered is tried at once; otherwise the source is
        // asked again at the pace of its kind.
        while (fin == Fin::Authentifie && EncoreVoulue(generation)) fin = Session(s, generation);
        // After Abandon there is no pause here: the next turn finds the switch off and sleeps
        // above, or starts at once on a newer connection.
        if (fin == Fin::Suivante) WaitTerminated(s.Instantane ? 10 : 500);
    }
}

std::string Th_RecupJpg::Requete(const SourceImages& s) {
    std::string r = "GET " + s.Chemin + " HTTP/1.0\r\nHost: " + s.Adresse + "\r\n";
    if (repondDefi_ || s.BasicDEmblee) {
        std::string valeur;
        // A learned challenge takes precedence over BasicDEmblee, which only matters until one has
        // been seen.
        if (!repondDefi_ || defi_.Type == DefiAuthHttp::Schema::Basic)
            valeur = AutorisationBasic(s.Utilisateur, s.MotDePasse);
        else
            valeur = AutorisationDigest(defi_, s.Utilisateur, s.MotDePasse, "GET", s.Chemin, ++nc_, CnonceAleatoire());
        if (!valeur.empty()) r += "Authorization: " + valeur + "\r\n";
    }
    return r + "\r\n";
}

void Th_RecupJpg::Decode(const uint8_t* jpeg, size_t lg) {
    int32_t taille = 0, largeur = 0, hauteur = 0;
    if (lg > static_cast<size_t>(INT32_MAX)) return;
    // A picture that does not decode, or too large to hand over, is dropped.
    if (DecodeJpegBmp(jpeg, static_cast<int32_t>(lg), 1, decodee_.data(), TailleMaxImageHv, &taille, &largeur,
                      &hauteur) != 0 ||
        taille <= 0)
        return;
    // Only the bytes used are copied out, since decodee_ must keep its full size for the next
    // picture.
    std::vector<uint8_t> image(decodee_.begin(), decodee_.begin() + taille);
    boite_.Depose(image, largeur, hauteur);
    // Set only after a successful decode, so a snapshot session keeps reading when its picture was
    // dropped.
    imageRecue_ = true;
    if (SurNouvelleImage) SurNouvelleImage();
}

Th_RecupJpg::Fin Th_RecupJpg::Session(const SourceImages& s, uint64_t generation) {
    plat::TcpConnection c;
    if (!c.Connect(s.Adresse, s.Port, AttenteConnexionMs)) {
        Abandonne(generation, "Connexion impossible à " + s.Adresse + ":" + std::to_string(s.Port));
        return Fin::Abandon;
    }
    // Records whether this request answers a challenge. Basic sent unasked does not count, so a
    // refusal of it can still be followed by one proper answer.
    const bool avecAutorisation = repondDefi_;
    if (!c.WriteAll(Requete(s), AttenteConnexionMs)) return Fin::Suivante;
    RecepteurImages recepteur([this](const uint8_t* p, size_t n) { Decode(p, n); });
    imageRecue_ = false;
    int64_t dernier = plat::NowMs();
    while (EncoreVoulue(generation)) {
        // Waiting in short slices lets EncoreVoulue notice a disconnection or termination while
        // the source is silent.
        const int pret = c.WaitData(100);
        if (pret < 0) return Fin::Suivante;
        if (pret == 0) {
            if (plat::NowMs() - dernier > SilenceMaxSourceMs) {
                Abandonne(generation, "Aucune image de " + s.Adresse + " depuis 5 s");
                return Fin::Abandon;
            }
            continue;
        }
        const int n = c.Read(lecture_.data(), lecture_.size());
        if (n <= 0) {
            recepteur.FinFlux();
            return Fin::Suivante;
        }
        dernier = plat::NowMs();
        const auto etat = recepteur.Ajoute(lecture_.data(), static_cast<size_t>(n));
        if (etat == RecepteurImages::Etat::Authentification) {
            const DefiAuthHttp& d = recepteur.Defi();
            // Refused with the answer already given (and not merely an old
            // nonce), or a scheme we cannot answer: give up.
            if (d.Type == DefiAuthHttp::Schema::Aucun || (avecAutorisation && !d.Perime) ||
                (s.Utilisateur.empty() && s.MotDePasse.empty())) {
                Abandonne(generation, "Authentification refusée par " + s.Adresse);
                return Fin::Abandon;
            }
            // Copied because d refers into recepteur, which goes when this session returns.
            defi_ = d;
            // The nonce count belongs to one nonce, so a new challenge starts it over.
            nc_ = 0;
            repondDefi_ = true;
            return Fin::Authentifie;
        }
        if (etat == RecepteurImages::Etat::Fin) return Fin::Suivante;
        if (s.Instantane && imageRecue_) return Fin::Suivante;
    }
    return Fin::Suivante;
}
