/*
 * Reads the text commands of the streaming server and cuts the recorder's blocks into parts ready
 * to send. Commands are found by keyword, then their fields are read one after the other up to
 * each semicolon. On the sending side, blocks gather in a bounded buffer from which whole JPEG
 * pictures or H.264 units are taken off the front. A gap in the block counter empties that buffer,
 * so no picture is joined across lost data.
 */
#include "U_ProtocoleFlux.h"

#include <algorithm>
#include <cstring>

namespace {

struct MotCle {
    const char* Texte;
    CommandeFlux Commande;
};

// Table order is priority: a request holding two keywords gets the one listed first here, wherever
// they stand in the text. The semicolon belongs to the keyword, so the fields begin right after
// it.
constexpr MotCle MotsCles[] = {
    {"CNX_WEB_MJPEG;", CommandeFlux::MjpegNumero},   {"CNX_WAB_MJPEG;", CommandeFlux::MjpegNom},
    {"CNX_WEB_H264;", CommandeFlux::H264Numero},     {"CNX_WAB_H264;", CommandeFlux::H264Nom},
    {"CNX_WEB_SNAP;", CommandeFlux::Instantane},     {"CNX_WEB_CAISSE;", CommandeFlux::CaisseNumero},
    {"CNX_WAB_CAISSE;", CommandeFlux::CaisseNom},    {"CNX_WEB_MAG;", CommandeFlux::MagnetoNumero},
    {"CNX_WAB_MAG;", CommandeFlux::MagnetoNom},      {"CNX_WEB_STOP;", CommandeFlux::Stop},
    {"OCX_Z;", CommandeFlux::Zoom},                  {"OCX_C;", CommandeFlux::Centrage},
    {"OCX_P;", CommandeFlux::Preset},                {"CMD_TOR;", CommandeFlux::Sortie},
};

constexpr size_t Entete = 3; // a start code's shortest form

// Reads up to p[i + 3], and callers then read the unit's header at p[i + lgCode], so five bytes
// must be available from i.
bool CodeDebutEn(const uint8_t* p, size_t i, size_t& lgCode) {
    if (p[i] != 0 || p[i + 1] != 0) return false;
    if (p[i + 2] == 1) {
        lgCode = 3;
        return true;
    }
    if (p[i + 2] == 0 && p[i + 3] == 1) {
        lgCode = 4;
        return true;
    }
    return false;
}

// The low five bits of an H.264 unit header are its type, 7 being a sequence parameter set: 0x67
// gives 7.
bool UniteSps(uint8_t entete) { return (entete & 0x1F) == 7; }

} // namespace

CommandeFlux TrouveCommande(const char* Requete, const char** Champs) {
    if (Champs) *Champs = nullptr;
    if (!Requete) return CommandeFlux::Aucune;
    for (const MotCle& m : MotsCles) {
        const char* p = std::strstr(Requete, m.Texte);
        if (!p) continue;
        if (Champs) *Champs = p + std::strlen(m.Texte);
        return m.Commande;
    }
    return CommandeFlux::Aucune;
}

// A field counts only when a semicolon closes it; without one the reader ends and later calls fail
// too. An empty field is read successfully as "".
bool ChampsFlux::Lit(std::string& Champ, size_t Largeur) {
    Champ.clear();
    if (!p_) return false;
    const char* fin = std::strchr(p_, ';');
    if (!fin) {
        p_ = nullptr;
        return false;
    }
    // Only the copy is cut to Largeur; the reader still moves past the whole field, so the next
    // one stays aligned.
    Champ.assign(p_, std::min(static_cast<size_t>(fin - p_), Largeur));
    p_ = fin + 1;
    return true;
}

int32_t NombreFlux(const std::string& Champ) {
    int64_t n = 0;
    for (char c : Champ) {
        if (c < '0' || c > '9') break;
        n = n * 10 + (c - '0');
        // Checked after each digit, so n cannot overflow its 64 bits and long numbers settle at
        // the 32-bit maximum. "12a" gives 12, an empty field 0.
        if (n > 0x7FFFFFFF) return 0x7FFFFFFF;
    }
    return static_cast<int32_t>(n);
}

std::string DecodeNomCamera(const std::string& Champ) {
    std::string nom;
    for (size_t i = 0; i < Champ.size(); ++i) {
        if (Champ.compare(i, 3, "%20") == 0) {
            nom += ' ';
            i += 2;
        } else {
            nom += Champ[i];
        }
    }
    return nom;
}

const std::string& EnteteFluxWeb() {
    // The explicit length is one more than the 81 characters, so the literal's terminating zero is
    // part of what is sent.
    static const std::string entete(
        "HTTP/1.0 200 OK\r\nContent-Type: multipart/x-mixed-replace; boundary=lxboundary\r\n\r\n", 82);
    return entete;
}

std::string EntetePartieJpeg(int32_t TailleJpeg) {
    // Declares two bytes more than the picture, 5002 for 5000: the line break that opens the next
    // part fills them.
    return "\r\n--lxboundary\r\nContent-Type: image/jpeg\r\nContent-Length: " + std::to_string(TailleJpeg + 2) +
           "\r\n\r\n";
}

std::string EntetePartieH264(int32_t Taille) {
    return "\r\n--lxboundary\r\nContent-Type: video/h264\r\nContent-Length: " + std::to_string(Taille) + "\r\n\r\n";
}

bool RegleRepetition::Repetee(const std::string& Adresse, const std::string& Texte, int64_t MaintenantSec) {
    // A repeat does not renew the time: after a request at second 0, the same one at 5 is a repeat
    // and at 6 is new. A clock set back also makes it new, and only the last request is
    // remembered.
    if (vue_ && MaintenantSec - heure_ < 6 && MaintenantSec >= heure_ && Adresse == adresse_ && Texte == texte_)
        return true;
    adresse_ = Adresse;
    texte_ = Texte;
    heure_ = MaintenantSec;
    vue_ = true;
    return false;
}

void TamponFlux::Ajoute(const uint8_t* Bloc, int32_t Lg, int32_t Compteur, size_t Plafond) {
    // A jump of more than one means missed blocks. The parameter set must then be found again
    // before H.264 resumes.
    if (compteurVu_ && Compteur - compteur_ > 1) {
        lg_ = 0;
        spsVu_ = false;
    }
    compteur_ = Compteur;
    compteurVu_ = true;
    if (!Bloc || Lg <= 0) return;
    const size_t limite = std::min(capacite_, Plafond);
    const size_t n = static_cast<size_t>(Lg);
    // A block too large for the limit is dropped alone and what was kept stays. Past this test n
    // is below the capacity, so the copy fits once the buffer is emptied: with a limit of 1000,
    // 600 held and 500 arriving leave 500.
    if (n >= limite) return;
    if (lg_ + n >= limite) {
        // Full without a whole picture: what is kept will never make one.
        lg_ = 0;
        spsVu_ = false;
    }
    std::memcpy(octets_.get() + lg_, Bloc, n);
    lg_ += n;
}

bool TamponFlux::ImageJpeg(size_t& Debut, size_t& Longueur) const {
    const uint8_t* p = octets_.get();
    for (size_t i = 0; i + 1 < lg_; ++i) {
        if (p[i] != 0xFF || p[i + 1] != 0xD8) continue;
        for (size_t j = i + 2; j + 1 < lg_; ++j) {
            if (p[j] == 0xFF && p[j + 1] == 0xD9) {
                Debut = i;
                Longueur = j + 2 - i;
                return true;
            }
        }
        // The first start marker has no end yet, so the picture is incomplete and later blocks
        // must finish it.
        return false;
    }
    return false;
}

int64_t ChercheCodeDebut(const uint8_t* p, size_t Lg, size_t Depuis, bool Sps) {
    // Guards the unsigned Lg - 8 below; the loop's bound leaves at least nine bytes from i, enough
    // for the code and the header.
    if (Lg < 8) return -1;
    for (size_t i = Depuis; i < Lg - 8; ++i) {
        size_t lgCode = 0;
        if (!CodeDebutEn(p, i, lgCode)) continue;
        if (Sps && !UniteSps(p[i + lgCode])) continue;
        return static_cast<int64_t>(i);
    }
    return -1;
}

// Brings a start code to offset 0, as PartieH264 expects. Until a parameter set has been seen only
// that unit will do, since a decoder cannot start without it; afterwards any unit serves. When
// none is found the whole buffer is dropped.
bool TamponFlux::CaleH264() {
    int64_t debut = -1;
    if (!spsVu_) {
        debut = ChercheCodeDebut(octets_.get(), lg_, 0, true);
        if (debut >= 0) spsVu_ = true;
    } else {
        debut = ChercheCodeDebut(octets_.get(), lg_, 0, false);
    }
    if (debut < 0) {
        lg_ = 0;
        return false;
    }
    Retire(static_cast<size_t>(debut));
    return lg_ > 0;
}

size_t TamponFlux::PartieH264() const {
    const uint8_t* p = octets_.get();
    if (lg_ < 2 * Entete) return 0;
    size_t lgCode = 0;
    const bool sps = CodeDebutEn(p, 0, lgCode) && UniteSps(p[lgCode]);
    // After a parameter set the search begins 401 bytes in, so short units that follow it travel
    // in the same part; otherwise it begins at 11. A result of 0 means the next start code has not
    // arrived.
    const size_t depuis = sps ? 400 : 10;
    const int64_t fin = ChercheCodeDebut(p, lg_, depuis + 1, false);
    return fin < 0 ? 0 : static_cast<size_t>(fin);
}

void TamponFlux::Retire(size_t n) {
    if (n >= lg_) {
        lg_ = 0;
        return;
    }
    std::memmove(octets_.get(), octets_.get() + n, lg_ - n);
    lg_ -= n;
}

// Follows, beside the buffer, the position at which each block begins, so that a finished picture
// carries the number of the block where it started. Several pictures may come out of one call.
void ImagesFlux::Ajoute(const uint8_t* Bloc, int32_t Lg, int32_t Compteur, size_t Plafond) {
    const uint64_t numero = ++blocs_;
    const size_t avant = tampon_.Taille();
    const size_t n = Bloc && Lg > 0 ? static_cast<size_t>(Lg) : 0;
    tampon_.Ajoute(Bloc, Lg, Compteur, Plafond);
    // The buffer does not say what it did, so its size before and after tells.
    const size_t apres = tampon_.Taille();
    // What the buffer did with the block: kept after the rest, kept alone
    // (the rest dropped), or dropped.
    if (apres == 0) {
        debuts_.clear();
    } else if (n > 0 && apres == avant + n) {
        debuts_.emplace_back(avant, numero);
    } else if (n > 0 && apres == n) {
        debuts_.assign(1, {0, numero});
    }
    size_t debut = 0, lg = 0;
    while (tampon_.ImageJpeg(debut, lg)) {
        // The block of the start marker: the last one that begins at or
        // before it.
        uint64_t bloc = numero;
        for (const auto& [position, numeroBloc] : debuts_)
            if (position <= debut) bloc = numeroBloc;
        auto partie = std::make_shared<PartieJpeg>();
        partie->Octets = EntetePartieJpeg(static_cast<int32_t>(lg));
        partie->Octets.append(reinterpret_cast<const char*>(tampon_.Donnees() + debut), lg);
        partie->Bloc = bloc;
        // The oldest part leaves first; readers holding its shared pointer keep it alive.
        if (parties_.size() >= PartiesGardees) parties_.erase(parties_.begin());
        parties_.push_back(std::move(partie));
        ++faites_;
        // The buffer goes on after the picture: the blocks are numbered
        // from there, the one the picture ended in beginning at 0.
        const size_t retire = debut + lg;
        tampon_.Retire(retire);
        std::vector<std::pair<size_t, uint64_t>> restants;
        for (const auto& [position, numeroBloc] : debuts_) {
            // With blocks at 0, 1000 and 2000 and 1500 bytes removed, the second becomes position
            // 0 and the third 500.
            if (position <= retire) restants.assign(1, {0, numeroBloc});
            else restants.emplace_back(position - retire, numeroBloc);
        }
        debuts_ = tampon_.Taille() ? std::move(restants) : std::vector<std::pair<size_t, uint64_t>>{};
    }
}

// Parts are kept in order of making, so this is the oldest one that started at block Depuis or
// later, null when there is none yet.
std::shared_ptr<const PartieJpeg> ImagesFlux::Premiere(uint64_t Depuis) const {
    for (const auto& p : parties_)
        if (p->Bloc >= Depuis) return p;
    return nullptr;
}
