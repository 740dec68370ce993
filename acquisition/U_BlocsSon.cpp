/*
 * Turns what a camera sends into sound bytes and decides which of them are kept. TeteReponseSon
 * consumes the answer's head across blocks and gives the offset where sound begins; CopieBlocSon
 * and BlocSonRetenu then work on single blocks. MinuteSon and MinuteFichierSon reduce a time and a
 * file name to the same kind of number, which SortSon compares. AnneauSon keeps recent bytes for
 * readers that each hold their own position.
 */
#include "U_BlocsSon.h"

#include "U_G711.h"

#include <algorithm>
#include <cstring>

TeteReponseSon::Etat TeteReponseSon::Ajoute(const uint8_t* Donnees, int32_t n, int32_t* Debut) {
    *Debut = n;
    // The verdict is final until Reinitialise: after Son a whole block is sound, so it starts at
    // 0; after Refusee *Debut stays at n.
    if (etat_ != Etat::EnCours) {
        if (etat_ == Etat::Son) *Debut = 0;
        return etat_;
    }
    for (int32_t i = 0; i < n; ++i) {
        const uint8_t c = Donnees[i];
        if (!ligneDepartLue_) {
            if (c == '\n') {
                ligneDepartLue_ = true;
                // "HTTP/1.x 200 ...": the code is the field after the first blank.
                ligneDepart_[lgLigne_] = 0;
                const char* blanc = std::strchr(ligneDepart_, ' ');
                code_ = 0;
                if (std::strncmp(ligneDepart_, "HTTP/", 5) == 0 && blanc) {
                    // The bound stops a long run of digits from overflowing code_; "200" builds 2,
                    // 20, 200.
                    for (const char* p = blanc + 1; *p >= '0' && *p <= '9' && code_ < 1000; ++p) code_ = code_ * 10 + (*p - '0');
                }
            } else if (lgLigne_ < static_cast<int32_t>(sizeof ligneDepart_) - 1) {
                ligneDepart_[lgLigne_++] = static_cast<char>(c);
            }
        }
        if (c == '\n') {
            // '\r' neither counts nor resets, so both line-end styles reach 2 on the blank line.
            ++finLigne_;
        } else if (c != '\r') {
            finLigne_ = 0;
        }
        if (++lus_ > TailleTeteSonMax) return etat_ = Etat::Refusee;
        if (finLigne_ == 2) {
            if (code_ != 200) return etat_ = Etat::Refusee;
            *Debut = i + 1;
            return etat_ = Etat::Son;
        }
    }
    return etat_;
}

int32_t CopieBlocSon(const uint8_t* Bloc, int32_t n, int32_t EnteteAudio, int32_t GainSon, uint8_t* Sortie) {
    int32_t lg = 0;
    for (int32_t i = 0; i < n;) {
        // The marker is sought at every position, not just at the block's start. Skipping may
        // carry i past n, which simply ends the loop.
        if (EnteteAudio == 20 && n - i >= 4 && std::memcmp(Bloc + i, "3297", 4) == 0) {
            i += 20;
            continue;
        }
        if (EnteteAudio == 65 && n - i >= 6 && std::memcmp(Bloc + i, "--mybo", 6) == 0) {
            i += 65;
            continue;
        }
        Sortie[lg++] = GainSon > 0 ? AppliqueGainUlaw(GainSon, Bloc[i]) : Bloc[i];
        ++i;
    }
    return lg;
}

bool BlocSonRetenu(int32_t n, int32_t EnteteAudio, bool& PremierBloc) {
    // Tested first, so that an empty block does not use up PremierBloc.
    if (n <= 0) return false;
    if (PremierBloc) {
        PremierBloc = false;
        return false;
    }
    return n > EnteteAudio;
}

int64_t PauseRepriseSon(int32_t Echecs) {
    int64_t pause = 1000;
    // Echecs 1, 2, 3, 4 give 1000, 2000, 4000, 5000; stopping at the cap also keeps the doubling
    // from overflowing.
    for (int32_t i = 1; i < Echecs && pause < 5000; ++i) pause *= 2;
    return pause < 5000 ? pause : 5000;
}

int64_t MinuteSon(int Annee, int Mois, int Jour, int Heure, int Minute) {
    // 2024, 3, 5, 14, 7 gives 202403051407, too large for 32 bits, hence the cast before the first
    // product.
    return (((static_cast<int64_t>(Annee) * 100 + Mois) * 100 + Jour) * 100 + Heure) * 100 + Minute;
}

int64_t MinuteFichierSon(const char* Chemin) {
    // "dd-mm-yyyy-hh-mm.ext" at the end of the path.
    static constexpr char Modele[] = "00-00-0000-00-00.000";
    constexpr size_t lgNom = sizeof Modele - 1;
    const size_t lg = Chemin ? std::strlen(Chemin) : 0;
    if (lg < lgNom) return -1;
    const char* nom = Chemin + lg - lgNom;
    // A longer path must have a separator just before the name, so "x05-03-2024-14-07.wav" is
    // refused.
    if (lg > lgNom && nom[-1] != '/' && nom[-1] != '\\') return -1;
    int champs[5] = {};
    int champ = 0;
    for (size_t i = 0; i < lgNom - 4; ++i) {
        if (Modele[i] == '0') {
            if (nom[i] < '0' || nom[i] > '9') return -1;
            champs[champ] = champs[champ] * 10 + (nom[i] - '0');
        } else if (nom[i] != '-') {
            return -1;
        } else {
            ++champ;
        }
    }
    if (nom[lgNom - 4] != '.') return -1;
    return MinuteSon(champs[2], champs[1], champs[0], champs[3], champs[4]);
}

SortSonRetenu SortSon(int64_t Entendue, bool FichierOuvert, int64_t Ouverte, int64_t Maintenant) {
    // Tested before the clock, so a late block still reaches its minute's file while that is open.
    if (FichierOuvert && (Ouverte < 0 || Ouverte == Entendue)) return SortSonRetenu::Pris;
    return Entendue == Maintenant ? SortSonRetenu::Attend : SortSonRetenu::Perdu;
}

void AnneauSon::Ajoute(const uint8_t* Octets, int32_t n) {
    if (n <= 0) return;
    if (!anneau_) anneau_.reset(new uint8_t[TailleSonRelais]);
    // Only the newest bytes of a block longer than the ring can stay.
    if (n > TailleSonRelais) {
        // Skipped bytes still count, keeping total_ modulo the ring size equal to the write
        // position.
        total_ += n - TailleSonRelais;
        Octets += n - TailleSonRelais;
        n = TailleSonRelais;
    }
    const int32_t debut = static_cast<int32_t>(total_ % TailleSonRelais);
    // With total_ at 15900, 300 bytes split into 100 at the end and 200 at the start.
    const int32_t premier = std::min(n, TailleSonRelais - debut);
    std::memcpy(anneau_.get() + debut, Octets, static_cast<size_t>(premier));
    std::memcpy(anneau_.get(), Octets + premier, static_cast<size_t>(n - premier));
    total_ += n;
}

int32_t AnneauSon::Lit(int64_t& Depuis, uint8_t* Sortie, int32_t Place) const {
    const int64_t depuis = std::max(Depuis, total_ - TailleSonRelais);
    // Moved even when nothing is copied: bytes that do not fit Place are given up, not offered
    // again.
    Depuis = total_;
    const int64_t n = total_ - depuis;
    if (n <= 0 || n > Place || !anneau_) return 0;
    const int32_t debut = static_cast<int32_t>(depuis % TailleSonRelais);
    const int32_t premier = std::min(static_cast<int32_t>(n), TailleSonRelais - debut);
    std::memcpy(Sortie, anneau_.get() + debut, static_cast<size_t>(premier));
    std::memcpy(Sortie + premier, anneau_.get(), static_cast<size_t>(n - premier));
    return static_cast<int32_t>(n);
}
