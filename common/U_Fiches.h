#pragma once
// Layouts of the fixed-size record files of the data folder (DONNEES).
//
// The configuration station writes these files; every program of the suite
// reads them. A record is a plain run of bytes without padding: integers are
// little-endian two's complement at unaligned offsets, bytes are unsigned,
// texts are NUL-terminated 8-bit characters in a fixed width (a full field
// may hold no NUL), dates are IEEE doubles counting days since 1899-12-30.
//
// Each record type below is a byte array with one typed accessor pair per
// field, named after the field: f.NumeroCamera() reads, f.NumeroCamera(3)
// writes. Arrays take an index first; texts read at most their "read" limit
// and are written cut to their width. Every field also appears in the
// record's Champs table (name, offset, kind, width, count), which the
// compile-time checks walk: each field lies inside its record, fields never
// overlap, and the record has exactly its file size.
//
// A layout is one list of fields, X(kind, Name, offset, ...), in offset
// order, expanded twice: KS_ACCESSEUR inside the record type for the
// accessors, KS_DESCRIPTEUR for its Champs table; then
// static_assert(FicheValide<Type>()). Kinds: Octet, Entier16, Entier32,
// Reel (offset); Texte (offset, width, read limit); Octets, Entier32s,
// Grilles (offset, count); Textes (offset, width, read limit, count);
// Grille (offset); Blocs (offset, entry type, count).
#include "platform/Clock.h"
#include "platform/Files.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

// ---------------------------------------------------------------------------
// Little-endian access at any offset.

inline uint16_t LitLe16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t LitLe32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}
inline uint64_t LitLe64(const uint8_t* p) {
    return static_cast<uint64_t>(LitLe32(p)) | (static_cast<uint64_t>(LitLe32(p + 4)) << 32);
}
inline void EcritLe16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
inline void EcritLe32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void EcritLe64(uint8_t* p, uint64_t v) {
    for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// ---------------------------------------------------------------------------
// Weekly grid: 7 days of 96 quarter-hours, day-major. Day 0 is Monday, day 6
// Sunday (and holidays); slot = hour * 4 + minute / 15. 0 is "off", any other
// value "on" and may carry a value (frame rate, preset number...).

struct PlanningHebdo {
    static constexpr int NbJours = 7;
    static constexpr int NbPlages = 96;
    static constexpr size_t Taille = 672;
    uint8_t Plages[Taille]{};

    uint8_t Valeur(int jour, int plage) const {
        return (jour < 0 || jour >= NbJours || plage < 0 || plage >= NbPlages) ? 0 : Plages[jour * NbPlages + plage];
    }
    void Fixe(int jour, int plage, uint8_t v) {
        if (jour >= 0 && jour < NbJours && plage >= 0 && plage < NbPlages) Plages[jour * NbPlages + plage] = v;
    }
};
static_assert(sizeof(PlanningHebdo) == 672 && alignof(PlanningHebdo) == 1);

// ---------------------------------------------------------------------------
// Field descriptions.

enum class GenreChamp : uint8_t { Octet, Entier16, Entier32, Reel, Texte, Grille, Bloc };

struct Champ {
    const char* nom;
    uint32_t offset;
    GenreChamp genre;
    uint32_t largeur;        // bytes of one element
    uint32_t nombre;         // elements; 1 for a single value
    uint32_t lu;             // texts: at most this many characters are taken
    const Champ* sousChamps; // blocs: the layout of one entry
    uint32_t nbSousChamps;

    constexpr uint32_t Fin() const { return offset + largeur * nombre; }
};

namespace fiches_detail {

constexpr bool MemeNom(const char* a, const char* b) {
    while (*a && *a == *b) ++a, ++b;
    return *a == *b;
}

constexpr uint32_t LargeurDuGenre(GenreChamp g) {
    switch (g) {
    case GenreChamp::Octet: return 1;
    case GenreChamp::Entier16: return 2;
    case GenreChamp::Entier32: return 4;
    case GenreChamp::Reel: return 8;
    case GenreChamp::Grille: return static_cast<uint32_t>(PlanningHebdo::Taille);
    default: return 0; // texts and blocs give their own width
    }
}

// Index of the first field that breaks the layout rules, or -1.
template <size_t M>
constexpr int PremierChampFautif(const Champ (&c)[M], size_t taille) {
    for (size_t i = 0; i < M; ++i) {
        const Champ& f = c[i];
        uint32_t attendue = LargeurDuGenre(f.genre);
        if (attendue != 0 && f.largeur != attendue) return static_cast<int>(i);
        if (f.largeur == 0 || f.nombre == 0 || f.Fin() > taille) return static_cast<int>(i);
        if (f.genre == GenreChamp::Texte && (f.lu == 0 || f.lu > f.largeur)) return static_cast<int>(i);
        if (f.genre == GenreChamp::Bloc && f.nbSousChamps == 0)
            return static_cast<int>(i);
        if (i > 0 && f.offset < c[i - 1].Fin()) return static_cast<int>(i); // sorted, no overlap
        for (size_t j = 0; j < i; ++j)
            if (MemeNom(c[j].nom, f.nom)) return static_cast<int>(i);
    }
    return -1;
}

} // namespace fiches_detail

// Base of every record: the bytes and the typed readers and writers the
// accessors are made of. The offsets are template arguments, so a field that
// would run past the record does not compile.
template <size_t N>
struct BaseFiche {
    static constexpr size_t Taille = N;
    uint8_t octets[N]{};

protected:
    template <uint32_t Off, uint32_t Larg, uint32_t Nb = 1>
    static constexpr void Verifie() {
        static_assert(static_cast<size_t>(Off) + static_cast<size_t>(Larg) * Nb <= N, "field runs past the record");
    }
    template <uint32_t Off>
    uint8_t Lit8() const {
        Verifie<Off, 1>();
        return octets[Off];
    }
    template <uint32_t Off>
    void Ecrit8(uint8_t v) {
        Verifie<Off, 1>();
        octets[Off] = v;
    }
    template <uint32_t Off>
    int16_t Lit16() const {
        Verifie<Off, 2>();
        return static_cast<int16_t>(LitLe16(octets + Off));
    }
    template <uint32_t Off>
    void Ecrit16(int16_t v) {
        Verifie<Off, 2>();
        EcritLe16(octets + Off, static_cast<uint16_t>(v));
    }
    template <uint32_t Off>
    int32_t Lit32() const {
        Verifie<Off, 4>();
        return static_cast<int32_t>(LitLe32(octets + Off));
    }
    template <uint32_t Off>
    void Ecrit32(int32_t v) {
        Verifie<Off, 4>();
        EcritLe32(octets + Off, static_cast<uint32_t>(v));
    }
    template <uint32_t Off>
    double LitReel() const {
        Verifie<Off, 8>();
        uint64_t b = LitLe64(octets + Off);
        double d;
        std::memcpy(&d, &b, sizeof d);
        return d;
    }
    template <uint32_t Off>
    void EcritReel(double d) {
        Verifie<Off, 8>();
        uint64_t b;
        std::memcpy(&b, &d, sizeof b);
        EcritLe64(octets + Off, b);
    }
    template <uint32_t Off, uint32_t Nb>
    uint8_t Lit8Tab(int i) const {
        Verifie<Off, 1, Nb>();
        return (i < 0 || static_cast<uint32_t>(i) >= Nb) ? 0 : octets[Off + i];
    }
    template <uint32_t Off, uint32_t Nb>
    void Ecrit8Tab(int i, uint8_t v) {
        Verifie<Off, 1, Nb>();
        if (i >= 0 && static_cast<uint32_t>(i) < Nb) octets[Off + i] = v;
    }
    template <uint32_t Off, uint32_t Nb>
    int32_t Lit32Tab(int i) const {
        Verifie<Off, 4, Nb>();
        return (i < 0 || static_cast<uint32_t>(i) >= Nb) ? 0 : static_cast<int32_t>(LitLe32(octets + Off + 4 * i));
    }
    template <uint32_t Off, uint32_t Nb>
    void Ecrit32Tab(int i, int32_t v) {
        Verifie<Off, 4, Nb>();
        if (i >= 0 && static_cast<uint32_t>(i) < Nb) EcritLe32(octets + Off + 4 * i, static_cast<uint32_t>(v));
    }
    template <uint32_t Off, uint32_t Nb>
    std::span<const uint8_t, Nb> Zone() const {
        Verifie<Off, 1, Nb>();
        return std::span<const uint8_t, Nb>(octets + Off, Nb);
    }
    template <uint32_t Off, uint32_t Nb>
    std::span<uint8_t, Nb> Zone() {
        Verifie<Off, 1, Nb>();
        return std::span<uint8_t, Nb>(octets + Off, Nb);
    }
    // A text: at most Lu characters, and never past a NUL or the field.
    template <uint32_t Off, uint32_t Larg, uint32_t Lu, uint32_t Nb = 1>
    std::string_view LitTexte(int i = 0) const {
        Verifie<Off, Larg, Nb>();
        static_assert(Lu >= 1 && Lu <= Larg, "read limit wider than the field");
        if (i < 0 || static_cast<uint32_t>(i) >= Nb) return {};
        const char* p = reinterpret_cast<const char*>(octets + Off + static_cast<size_t>(Larg) * i);
        return std::string_view(p, strnlen(p, Lu));
    }
    // Written cut to the width and NUL-filled behind; a text of the full width
    // leaves no NUL, as the configuration station may.
    template <uint32_t Off, uint32_t Larg, uint32_t Nb = 1>
    void EcritTexte(std::string_view v, int i = 0) {
        Verifie<Off, Larg, Nb>();
        if (i < 0 || static_cast<uint32_t>(i) >= Nb) return;
        uint8_t* p = octets + Off + static_cast<size_t>(Larg) * i;
        size_t n = v.size() < Larg ? v.size() : Larg;
        std::memcpy(p, v.data(), n);
        std::memset(p + n, 0, Larg - n);
    }
    // An element of an array of grids or entries; an index outside the array
    // gives a zeroed element that belongs to no record.
    template <class E, uint32_t Off, uint32_t Nb>
    const E& Element(int i) const {
        Verifie<Off, static_cast<uint32_t>(sizeof(E)), Nb>();
        static const E vide{};
        if (i < 0 || static_cast<uint32_t>(i) >= Nb) return vide;
        return *std::launder(reinterpret_cast<const E*>(octets + Off + sizeof(E) * i));
    }
    template <class E, uint32_t Off, uint32_t Nb>
    E& Element(int i) {
        Verifie<Off, static_cast<uint32_t>(sizeof(E)), Nb>();
        thread_local E horsFiche;
        if (i < 0 || static_cast<uint32_t>(i) >= Nb) {
            horsFiche = E{};
            return horsFiche;
        }
        return *std::launder(reinterpret_cast<E*>(octets + Off + sizeof(E) * i));
    }
};

// Accessor pairs, one macro per kind of field. The lists below call them
// through KS_ACCESSEUR, and the same lists build the Champs tables through
// KS_DESCRIPTEUR, so names and offsets are written once.
#define KS_ACC_Octet(nom, off)                                                                                         \
    uint8_t nom() const { return this->template Lit8<off>(); }                                                        \
    void nom(uint8_t v) { this->template Ecrit8<off>(v); }
#define KS_ACC_Entier16(nom, off)                                                                                      \
    int16_t nom() const { return this->template Lit16<off>(); }                                                       \
    void nom(int16_t v) { this->template Ecrit16<off>(v); }
#define KS_ACC_Entier32(nom, off)                                                                                      \
    int32_t nom() const { return this->template Lit32<off>(); }                                                       \
    void nom(int32_t v) { this->template Ecrit32<off>(v); }
#define KS_ACC_Reel(nom, off)                                                                                          \
    double nom() const { return this->template LitReel<off>(); }                                                      \
    void nom(double v) { this->template EcritReel<off>(v); }
#define KS_ACC_Texte(nom, off, larg, lu)                                                                               \
    std::string_view nom() const { return this->template LitTexte<off, larg, lu>(); }                                 \
    void nom(std::string_view v) { this->template EcritTexte<off, larg>(v); }
#define KS_ACC_Textes(nom, off, larg, lu, nb)                                                                          \
    std::string_view nom(int i) const { return this->template LitTexte<off, larg, lu, nb>(i); }                      \
    void nom(int i, std::string_view v) { this->template EcritTexte<off, larg, nb>(v, i); }
#define KS_ACC_Octets(nom, off, nb)                                                                                    \
    uint8_t nom(int i) const { return this->template Lit8Tab<off, nb>(i); }                                           \
    void nom(int i, uint8_t v) { this->template Ecrit8Tab<off, nb>(i, v); }                                           \
    std::span<const uint8_t, nb> nom() const { return this->template Zone<off, nb>(); }                              \
    std::span<uint8_t, nb> nom() { return this->template Zone<off, nb>(); }
#define KS_ACC_Entier32s(nom, off, nb)                                                                                 \
    int32_t nom(int i) const { return this->template Lit32Tab<off, nb>(i); }                                          \
    void nom(int i, int32_t v) { this->template Ecrit32Tab<off, nb>(i, v); }
#define KS_ACC_Grille(nom, off)                                                                                        \
    const PlanningHebdo& nom() const { return this->template Element<PlanningHebdo, off, 1>(0); }                    \
    PlanningHebdo& nom() { return this->template Element<PlanningHebdo, off, 1>(0); }
#define KS_ACC_Grilles(nom, off, nb)                                                                                   \
    const PlanningHebdo& nom(int k) const { return this->template Element<PlanningHebdo, off, nb>(k); }              \
    PlanningHebdo& nom(int k) { return this->template Element<PlanningHebdo, off, nb>(k); }
#define KS_ACC_Blocs(nom, off, Type, nb)                                                                               \
    const Type& nom(int i) const { return this->template Element<Type, off, nb>(i); }                                \
    Type& nom(int i) { return this->template Element<Type, off, nb>(i); }

#define KS_DESC_Octet(nom, off) {#nom, off, GenreChamp::Octet, 1, 1, 0, nullptr, 0}
#define KS_DESC_Entier16(nom, off) {#nom, off, GenreChamp::Entier16, 2, 1, 0, nullptr, 0}
#define KS_DESC_Entier32(nom, off) {#nom, off, GenreChamp::Entier32, 4, 1, 0, nullptr, 0}
#define KS_DESC_Reel(nom, off) {#nom, off, GenreChamp::Reel, 8, 1, 0, nullptr, 0}
#define KS_DESC_Texte(nom, off, larg, lu) {#nom, off, GenreChamp::Texte, larg, 1, lu, nullptr, 0}
#define KS_DESC_Textes(nom, off, larg, lu, nb) {#nom, off, GenreChamp::Texte, larg, nb, lu, nullptr, 0}
#define KS_DESC_Octets(nom, off, nb) {#nom, off, GenreChamp::Octet, 1, nb, 0, nullptr, 0}
#define KS_DESC_Entier32s(nom, off, nb) {#nom, off, GenreChamp::Entier32, 4, nb, 0, nullptr, 0}
#define KS_DESC_Grille(nom, off) {#nom, off, GenreChamp::Grille, 672, 1, 0, nullptr, 0}
#define KS_DESC_Grilles(nom, off, nb) {#nom, off, GenreChamp::Grille, 672, nb, 0, nullptr, 0}
#define KS_DESC_Blocs(nom, off, Type, nb)                                                                              \
    {#nom, off, GenreChamp::Bloc, static_cast<uint32_t>(Type::Taille), nb, 0, Type::Champs,                           \
     static_cast<uint32_t>(std::size(Type::Champs))}

#define KS_ACCESSEUR(genre, nom, off, ...) KS_ACC_##genre(nom, off __VA_OPT__(, ) __VA_ARGS__)
#define KS_DESCRIPTEUR(genre, nom, off, ...) KS_DESC_##genre(nom, off __VA_OPT__(, ) __VA_ARGS__),

// The checks every record type passes at compile time.
template <class T>
constexpr bool FicheValide() {
    return sizeof(T) == T::Taille && alignof(T) == 1 && std::is_standard_layout_v<T> &&
           std::is_trivially_copyable_v<T> && fiches_detail::PremierChampFautif(T::Champs, T::Taille) == -1;
}

// ---------------------------------------------------------------------------
// Entries of arrays inside records.

// One camera right of a user: the camera number, then 24 right bytes.
#define KS_CHAMPS_DROIT_CAMERA(X)                                                                                      \
    X(Entier32, NumeroCamera, 0)                                                                                       \
    X(Octet, DroitVisu, 4) /* live viewing */                                                                          \
    X(Octet, DroitMagneto, 5) /* playback */                                                                           \
    X(Octet, DroitPtz, 6)

struct DroitCamera : BaseFiche<28> {
    KS_CHAMPS_DROIT_CAMERA(KS_ACCESSEUR)
    static constexpr Champ Champs[] = {KS_CHAMPS_DROIT_CAMERA(KS_DESCRIPTEUR)};
};
static_assert(FicheValide<DroitCamera>());

// One I/O point of a device; only its first int32 is read.
#define KS_CHAMPS_POINT_ES(X) X(Entier32, NiveauActif, 0) /* the raw value that means "active" */

struct PointES : BaseFiche<24> {
    KS_CHAMPS_POINT_ES(KS_ACCESSEUR)
    static constexpr Champ Champs[] = {KS_CHAMPS_POINT_ES(KS_DESCRIPTEUR)};
};
static_assert(FicheValide<PointES>());

// ---------------------------------------------------------------------------
// "enregistreurs_v1.dat": the one settings record of the recorder.
// Names used elsewhere in the suite for the same bytes: IpEnregistreur is
// AdresseIPEnregistreur; OptionImageClient1/4 are EchelleClients1/4;
// OptionDecodage is Mpeg4PourClients or DirectMp4; DossierExportFilms is
// DossierExports; ModeFilmAvi/PeriodeFilmAvi are ModeFilmsAvi/PeriodeFilms;
// BasePortPlaques is PortBasePlaques; BasePortGrilleH264 is
// PortBaseGrilleH264; ValeurRelaisPlaques is PortRelaisPlaque.
#define KS_CHAMPS_REGLAGES_ENREGISTREUR(X)                                                                             \
    X(Texte, IpEnregistreur, 8, 40, 40)                                                                                \
    X(Texte, LibelleEnregistreur, 48, 31, 20)                                                                          \
    X(Entier32, NbCamerasEnregistreur, 79)                                                                             \
    X(Entier32s, CamerasEnregistreur, 83, 120)                                                                         \
    X(Texte, DossierExportFilms, 2483, 256, 250)                                                                       \
    X(Entier32, SeuilPurgeUrgence, 2739)                                                                               \
    X(Entier32, PortWeb, 2743)                                                                                         \
    X(Entier32, PortClients, 2747)                                                                                     \
    X(Entier32, PortNotification, 2751)                                                                                \
    X(Texte, AdresseAlarmes, 2755, 40, 20)                                                                             \
    X(Entier32, PortAlarmes, 2795)                                                                                     \
    X(Entier32, PortNetio, 2799)                                                                                       \
    X(Entier32, PortAlarmesExt, 2803)                                                                                  \
    X(Entier32, PortCommande, 2807)                                                                                    \
    X(Entier32, PortCaisses, 2815)                                                                                     \
    X(Entier32, PasZoomAxis, 2823)                                                                                     \
    X(Octet, SessionUniqueParUtilisateur, 2827)                                                                        \
    X(Entier32, PortAcces, 2828)                                                                                       \
    X(Octet, AccesLibre, 2832)                                                                                         \
    X(Entier32, PortOmc, 2833)                                                                                         \
    X(Entier32, TailleHistorique, 3094) /* kilobytes */                                                                \
    X(Octet, OptionImageClient1, 3098)                                                                                 \
    X(Octet, OptionDecodage, 3099)                                                                                     \
    X(Entier32, PortMesures, 3100)                                                                                     \
    X(Octet, SansFichierSon, 3104)                                                                                     \
    X(Octet, TransfertDistantAutorise, 3105)                                                                           \
    X(Octet, OptionImageClient4, 3108)                                                                                 \
    X(Octet, FermetureActive, 3332)                                                                                    \
    X(Reel, DebutFermeture, 3333)                                                                                      \
    X(Reel, FinFermeture, 3341)                                                                                        \
    X(Octet, HistoriserAlarmes, 3351)                                                                                  \
    X(Texte, VersionConfiguration, 3352, 21, 20)                                                                       \
    X(Octet, HistoriserRondes, 3575)                                                                                   \
    X(Texte, DossierPhotos, 3581, 256, 200)                                                                            \
    X(Texte, DossierVideos, 3837, 256, 200)                                                                            \
    X(Octet, ProtectionFilms, 4093)                                                                                    \
    X(Texte, MotDePasseFilms, 4094, 21, 20)                                                                            \
    X(Octet, RedemarrageMinuit, 4115)                                                                                  \
    X(Octet, RebootCamerasAuDemarrage, 4116)                                                                           \
    X(Octet, RechargeApresAdsl, 4117)                                                                                  \
    X(Entier32, PortHttps, 4118)                                                                                       \
    X(Entier32, BasePortPlaques, 4124)                                                                                 \
    X(Entier32, PortStrator, 4133)                                                                                     \
    X(Entier32, BasePortGrilleH264, 4137)                                                                              \
    X(Octet, ActionSeuilCritique, 4142)                                                                                \
    X(Entier32, PortRecoFace, 4143)                                                                                    \
    X(Entier32, HeurePurge, 4147)                                                                                      \
    X(Entier32, ValeurRelaisPlaques, 4151)                                                                             \
    X(Entier32, PortSensivic, 4155)                                                                                    \
    X(Octet, ModeFilmAvi, 4167)                                                                                        \
    X(Entier32, PeriodeFilmAvi, 4168)

struct ReglagesEnregistreur : BaseFiche<7805> {
    static constexpr const char* NomFichier = "enregistreurs_v1.dat";
    KS_CHAMPS_REGLAGES_ENREGISTREUR(KS_ACCESSEUR)
    static constexpr Champ Champs[] = {KS_CHAMPS_REGLAGES_ENREGISTREUR(KS_DESCRIPTEUR)};
};
static_assert(FicheValide<ReglagesEnregistreur>());

// ---------------------------------------------------------------------------
// "cameras_v1.dat": one record per camera; in use when NumeroCamera is not 0
// and CameraActive is set.
//   DureesRonde: tour t (0..3), step s (0..15) at index t * 16 + s.
//   PointsMasque: polygon p (0..3), point n (0..19), x/y c at (p * 20 + n) * 2 + c.
//   PointsPorte: door d (0..3), point n (0..2), x/y c at (d * 3 + n) * 2 + c.
//   PlaqueZone: left, top, width, height.
// PlaqueRelaisHote keeps to its 21 bytes: ComptageSensUnique follows it.
#define KS_CHAMPS_FICHE_CAMERA(X)                                                                                      \
    X(Entier32, NumeroCamera, 4)                                                                                       \
    X(Texte, NomCamera, 8, 31, 30)                                                                                     \
    X(Octet, CameraActive, 39)                                                                                         \
    X(Entier32, IndexModele, 40)                                                                                       \
    X(Entier32, Canal, 44)                                                                                             \
    X(Entier32, Codec, 48)                                                                                             \
    X(Texte, NomHote, 52, 40, 40)                                                                                      \
    X(Texte, Utilisateur, 92, 21, 20)                                                                                  \
    X(Texte, MotDePasse, 113, 21, 20)                                                                                  \
    X(Entier32, PortHttp, 134)                                                                                         \
    X(Entier32, PortRtsp, 138)                                                                                         \
    X(Octet, AlarmeCamera, 143)                                                                                        \
    X(Entier32, MinutesPostAlarme, 144)                                                                                \
    X(Entier32, ImagesParSeconde, 148)                                                                                 \
    X(Entier32, JoursConservation, 152)                                                                                \
    X(Texte, DossierCamera, 156, 256, 200)                                                                             \
    X(Octet, PtzActif, 412)                                                                                            \
    X(Octet, SonCamera, 413)                                                                                           \
    X(Entier32, ReglageSensibiliteObjets, 516)                                                                         \
    X(Entier32, DelaiConfirmationObjet, 520)                                                                           \
    X(Entier32, DelaiOubliObjet, 524)                                                                                  \
    X(Octet, AutoZoom, 628)                                                                                            \
    X(Entier32, NiveauZoomMax, 629)                                                                                    \
    X(Entier32, DelaiRetourZoom, 633)                                                                                  \
    X(Octets, DureesRonde, 737, 64)                                                                                    \
    X(Grille, PlanningPtz, 801)                                                                                        \
    X(Grilles, PlanningsCamera, 1473, 12)                                                                              \
    X(Octet, DetectionMouvement, 9537)                                                                                 \
    X(Entier32, ReglageSensibiliteMouvement, 9538)                                                                     \
    X(Entier32s, NbPointsMasque, 9542, 4)                                                                              \
    X(Entier32s, PointsMasque, 9558, 160)                                                                              \
    X(Octet, ExclusionMasque, 10198)                                                                                   \
    X(Octets, PolygoneActif, 10199, 4)                                                                                 \
    X(Octet, MasquesActifs, 10203)                                                                                     \
    X(Entier32, ParametreMouvement, 10204)                                                                             \
    X(Entier32, ReglageSensibiliteComptage, 10305)                                                                     \
    X(Octets, PorteActive, 10309, 4)                                                                                   \
    X(Entier32s, TypePorte, 10313, 4)                                                                                  \
    X(Entier32s, PointsPorte, 10329, 24)                                                                               \
    X(Entier32, TaillePersonne, 10425)                                                                                 \
    X(Octet, OptionSensInterdit, 10429)                                                                                \
    X(Texte, IpDeclencheur, 10529, 41, 20)                                                                             \
    X(Octet, EntreeDeclencheur, 10570)                                                                                 \
    X(Octet, EtatDeclencheur, 10571)                                                                                   \
    X(Texte, SonAlarme, 10672, 31, 30)                                                                                 \
    X(Octet, OptionAcquisitionJpeg, 10929)                                                                             \
    X(Octet, AnalyseSimplifiee, 10930)                                                                                 \
    X(Octet, SonLocal, 10931)                                                                                          \
    X(Octet, AvecFluxVisu, 11268)                                                                                      \
    X(Octet, TranscodageMp4, 11273)                                                                                    \
    X(Entier32, QualiteMp4, 11274)                                                                                     \
    X(Entier32, PortRtp, 11279)                                                                                        \
    X(Entier32, PortFlir, 11363)                                                                                       \
    X(Entier32, GainSon, 11371)                                                                                        \
    X(Octet, ZoomNumerique, 11376)                                                                                     \
    X(Entier32, CodeAlarme, 11385)                                                                                     \
    X(Octet, OptionCodeAlarme, 11389)                                                                                  \
    X(Entier32, FormatSon, 11390)                                                                                      \
    X(Entier32, ImagesParSecondeH264, 11394)                                                                           \
    X(Entier32, UneImageSurN, 11399)                                                                                   \
    X(Octet, RotationJpeg, 11403)                                                                                      \
    X(Octet, ExportAuto, 11404)                                                                                        \
    X(Octet, PtzSecondaire, 11405)                                                                                     \
    X(Texte, AdressePtzSecondaire, 11406, 41, 40)                                                                      \
    X(Texte, UserPtzSecondaire, 11447, 21, 20)                                                                         \
    X(Texte, MdpPtzSecondaire, 11468, 21, 20)                                                                          \
    X(Entier32, PortPtzSecondaire, 11489)                                                                              \
    X(Octet, RebootSurDefaut, 11493)                                                                                   \
    X(Octet, AvecFluxH264, 11494)                                                                                      \
    X(Entier32, PlaquePeripheriqueEntree, 11495)                                                                       \
    X(Entier32, PlaqueNumEntree, 11499)                                                                                \
    X(Entier32, PlaquePeripheriqueSortie, 11503)                                                                       \
    X(Entier32, PlaqueNumSortie, 11507)                                                                                \
    X(Octet, PlaqueEnregistre, 11511)                                                                                  \
    X(Octet, PlaqueSortieActive, 11512)                                                                                \
    X(Octet, PlaqueEntreeActive, 11513)                                                                                \
    X(Octet, PlaqueLongueurFixe, 11514)                                                                                \
    X(Entier32, PlaqueLongueur, 11515)                                                                                 \
    X(Entier32, PlaqueRecadrageGauche, 11520)                                                                          \
    X(Entier32, PlaqueRecadrageHaut, 11524)                                                                            \
    X(Octet, PlaqueRafale, 11528)                                                                                      \
    X(Entier32, PlaqueRecadrageLargeur, 11529)                                                                         \
    X(Entier32, PlaqueRecadrageHauteur, 11541)                                                                         \
    X(Entier32, PlaqueNbImagesRafale, 11545)                                                                           \
    X(Entier32s, PlaqueZone, 11549, 4)                                                                                 \
    X(Octet, PlaqueZoneActive, 11565)                                                                                  \
    X(Octet, EnregistreFluxH264, 11566)                                                                                \
    X(Octet, PlaqueComparaisonSouple, 11567)                                                                           \
    X(Entier32, PlaqueCaracteresCommuns, 11568)                                                                        \
    X(Entier32, MinutesAvantExport, 11572)                                                                             \
    X(Entier32, PeriodeExport, 11576)                                                                                  \
    X(Octet, ExportMp4, 11580)                                                                                         \
    X(Octet, OptionExport, 11581)                                                                                      \
    X(Octet, RenommerExport, 11582)                                                                                    \
    X(Texte, DossierExport, 11583, 51, 50)                                                                             \
    X(Octet, PlaqueRelaisActif, 11634)                                                                                 \
    X(Texte, PlaqueRelaisHote, 11635, 21, 21)                                                                          \
    X(Octet, ComptageSensUnique, 11656)                                                                                \
    X(Octet, PlaqueImpulsionActive, 11657)                                                                             \
    X(Texte, PlaqueImpulsionAdresse, 11658, 21, 21)                                                                    \
    X(Entier32, PlaqueImpulsionPort, 11679)                                                                            \
    X(Entier32, PlaqueDelai, 11683)                                                                                    \
    X(Octet, CopieSecours, 11687)                                                                                      \
    X(Texte, DossierSecours, 11688, 201, 200)

struct FicheCamera : BaseFiche<15928> {
    static constexpr const char* NomFichier = "cameras_v1.dat";
    KS_CHAMPS_FICHE_CAMERA(KS_ACCESSEUR)
    static constexpr Champ Champs[] = {KS_CHAMPS_FICHE_CAMERA(KS_DESCRIPTEUR)};
};
static_assert(FicheValide<FicheCamera>());

// The grids k of PlanningsCamera.
inline constexpr int GrilleEnregistrement = 0; // an "on" slot holds the recording frame rate
inline constexpr int GrilleEntreesAlarme = 1;  // input alarms raise camera alarms
inline constexpr int GrilleAlarmesTcp = 2;     // TCP camera alarms are accepted (with grid 1)
inline constexpr int GrilleMouvement = 3;
inline constexpr int GrilleObjets = 4;
inline constexpr int GrilleComptage = 5;
inline constexpr int GrilleActivite6 = 6;
inline constexpr int GrillePlaques = 7;

// ---------------------------------------------------------------------------
// "utilisateurs_v1.dat": one record per user. The password is kept masked
// (U_Utilisateurs.h).
#define KS_CHAMPS_FICHE_UTILISATEUR(X)                                                                                 \
    X(Texte, NomUtilisateur, 8, 31, 31)                                                                                \
    X(Octets, MotDePasseUtilisateur, 39, 21)                                                                           \
    X(Octet, CompteWebActif, 72)                                                                                       \
    X(Blocs, DroitsCameras, 73, DroitCamera, 100)                                                                      \
    X(Octet, MotDePasseMasque, 2877)                                                                                   \
    X(Octet, HoraireRestreint, 2884)                                                                                   \
    X(Grille, PlanningUtilisateur, 2885)

struct FicheUtilisateur : BaseFiche<7873> {
    static constexpr const char* NomFichier = "utilisateurs_v1.dat";
    KS_CHAMPS_FICHE_UTILISATEUR(KS_ACCESSEUR)
    static constexpr Champ Champs[] = {KS_CHAMPS_FICHE_UTILISATEUR(KS_DESCRIPTEUR)};
};
static_assert(FicheValide<FicheUtilisateur>());

// ---------------------------------------------------------------------------
// "peripheriques_v2.dat": one I/O device per record. PointsES(i) is point
// i + 1; LibellesEntrees(i) and MessagesEntrees(i) belong to input i + 1.
#define KS_CHAMPS_FICHE_PERIPHERIQUE(X)                                                                                \
    X(Entier32, IdPeripherique, 4)                                                                                     \
    X(Texte, NomPeripherique, 8, 31, 20)                                                                               \
    X(Entier32, TypePeripherique, 39)                                                                                  \
    X(Texte, AdressePeripherique, 43, 40, 20)                                                                          \
    X(Blocs, PointsES, 83, PointES, 136)                                                                               \
    X(Textes, LibellesEntrees, 3347, 31, 31, 136)                                                                      \
    X(Textes, MessagesEntrees, 7563, 81, 81, 136)                                                                      \
    X(Entier32, NbEntrees, 22795)                                                                                      \
    X(Entier32, NbSorties, 22799)                                                                                      \
    X(Entier32, IdCameraLiee, 22803)                                                                                   \
    X(Entier32, PortPeripherique, 22807)                                                                               \
    X(Entier32, Seuil1, 22852)                                                                                         \
    X(Entier32, Seuil2, 22856)                                                                                         \
    X(Texte, UserPeripherique, 22860, 21, 20)                                                                          \
    X(Texte, MdpPeripherique, 22881, 21, 20)                                                                           \
    X(Octet, SignaleDefaut, 22902)

struct FichePeripherique : BaseFiche<27803> {
    static constexpr const char* NomFichier = "peripheriques_v2.dat";
    KS_CHAMPS_FICHE_PERIPHERIQUE(KS_ACCESSEUR)
    static constexpr Champ Champs[] = {KS_CHAMPS_FICHE_PERIPHERIQUE(KS_DESCRIPTEUR)};
};
static_assert(FicheValide<FichePeripherique>());

// Device type codes (TypePeripherique). Codes 0 to 3 are all network I/O
// modules and are handled alike; 11 and 13 mean nothing to the recorder.
inline constexpr int32_t TypeModuleNetio = 0;
inline constexpr int32_t TypeEntreesCameraAxis = 4;
inline constexpr int32_t TypeNetioUneEntree = 5;
inline constexpr int32_t TypeCameraAxisES = 6;
inline constexpr int32_t TypeBoitierQOR = 7;
inline constexpr int32_t TypeSortieIsinPtz = 8;
inline constexpr int32_t TypeCameraFlir = 9;
inline constexpr int32_t TypeBoitierAxis = 10;
inline constexpr int32_t TypeCapteurSick = 12;
inline constexpr int32_t TypeCapteurSensivic = 14;
inline constexpr int32_t TypeSortieParkit = 15;
inline constexpr int32_t TypeAlimentationSlat = 16;
inline constexpr int32_t TypePortier = 17;
inline constexpr bool EstModuleNetio(int32_t type) { return type >= 0 && type <= 3; }

// ---------------------------------------------------------------------------
// "transmetteurs_v1.dat": the alarm dispatcher's one settings record; the
// recorder reads the transmitter fields at +1193.
#define KS_CHAMPS_REGLAGES_TRANSMISSION(X)                                                                             \
    X(Texte, ServeurMail, 39, 41, 41)                                                                                  \
    X(Texte, UserMail, 80, 41, 41)                                                                                     \
    X(Texte, MdpMail, 121, 41, 41)                                                                                     \
    X(Texte, MessageVocalAlarme, 162, 31, 31)                                                                          \
    X(Texte, MessageVocalDefaut, 418, 31, 31)                                                                          \
    X(Entier32, PortNetioAlarmes, 449)                                                                                 \
    X(Texte, ExpediteurMail, 674, 51, 51)                                                                              \
    X(Texte, AdresseServeurSip, 827, 40, 20)                                                                           \
    X(Entier32, DelaiSonnerie, 867)                                                                                    \
    X(Octet, ToucheDtmfLecture, 871)                                                                                   \
    X(Texte, MessageInvitation, 872, 31, 31)                                                                           \
    X(Entier32, NbRepetitionsMessage, 903)                                                                             \
    X(Octet, AcquitParCode, 907)                                                                                       \
    X(Texte, CodeAcquittement, 908, 11, 11)                                                                            \
    X(Texte, MessageSaisieCode, 919, 31, 31)                                                                           \
    X(Entier32, NbEssaisCode, 950)                                                                                     \
    X(Texte, MessageCodeIncorrect, 954, 31, 31)                                                                        \
    X(Texte, MessageAcquittement, 985, 31, 31)                                                                         \
    X(Texte, MessageFinAppel, 1016, 31, 31)                                                                            \
    X(Entier32, DelaiRepetition, 1047)                                                                                 \
    X(Entier32, PortComSms, 1051)                                                                                      \
    X(Textes, CommandesModem, 1055, 21, 21, 5)                                                                         \
    X(Texte, PrefixeAppel, 1160, 11, 11)                                                                               \
    X(Octet, ArretAppelsSurAcquit, 1171)                                                                               \
    X(Entier32, NbRelancesAppel, 1172)                                                                                 \
    X(Entier32, IdPeripheriqueInhibition, 1176)                                                                        \
    X(Entier32, EntreeInhibition, 1180)                                                                                \
    X(Entier32, EtatInhibition, 1184)                                                                                  \
    X(Octet, InhibitionSuitEntree, 1188)                                                                               \
    X(Entier32, DureeInhibition, 1189)                                                                                 \
    X(Entier32, IdPeripheriqueTransmetteur, 1193)                                                                      \
    X(Entier32, SortieTransmetteur, 1197)                                                                              \
    X(Octet, TransmetteurSansDefautCamera, 1201)                                                                       \
    X(Octet, MailJournalier, 1202)                                                                                     \
    X(Entier16, HeureMailJournalier, 1203)                                                                             \
    X(Entier16, MinuteMailJournalier, 1205)                                                                            \
    X(Texte, DestinataireMailJournalier, 1207, 101, 101)                                                               \
    X(Entier16, DelaiInactivite, 1308)                                                                                 \
    X(Octet, DefautDiffere, 1315)                                                                                      \
    X(Entier32, DelaiDefautDiffere, 1316)                                                                              \
    X(Entier16, DelaiCoupureSorties, 1320)

struct ReglagesTransmission : BaseFiche<5674> {
    static constexpr const char* NomFichier = "transmetteurs_v1.dat";
    KS_CHAMPS_REGLAGES_TRANSMISSION(KS_ACCESSEUR)
    static constexpr Champ Champs[] = {KS_CHAMPS_REGLAGES_TRANSMISSION(KS_DESCRIPTEUR)};
};
static_assert(FicheValide<ReglagesTransmission>());

// ---------------------------------------------------------------------------
// "caisses_v1.dat": one point-of-sale link per record. NomCaisse keeps to the
// 21 bytes before NumeroCaisse.
#define KS_CHAMPS_FICHE_CAISSE(X)                                                                                      \
    X(Texte, NomCaisse, 8, 21, 21)                                                                                     \
    X(Entier32, NumeroCaisse, 29)                                                                                      \
    X(Texte, AdresseCaisse, 33, 40, 40)                                                                                \
    X(Entier32, NbCamerasCaisse, 73)                                                                                   \
    X(Entier32s, CamerasCaisse, 77, 10)                                                                                \
    X(Entier32, TypeCaisse, 117) /* 0 till frames, 1 OMC monitoring link, 2 Strator XML events */

struct FicheCaisse : BaseFiche<5116> {
    static constexpr const char* NomFichier = "caisses_v1.dat";
    KS_CHAMPS_FICHE_CAISSE(KS_ACCESSEUR)
    static constexpr Champ Champs[] = {KS_CHAMPS_FICHE_CAISSE(KS_DESCRIPTEUR)};
};
static_assert(FicheValide<FicheCaisse>());

// ---------------------------------------------------------------------------
// "plaques_v1.dat": the known plates, one per record. An empty NumeroPlaque
// lists every plate for its cameras; NbCamerasPlaque is used only up to the
// ten numbers a record holds.
#define KS_CHAMPS_FICHE_PLAQUE(X)                                                                                      \
    X(Texte, NumeroPlaque, 8, 21, 20)                                                                                  \
    X(Entier32, NbCamerasPlaque, 29)                                                                                   \
    X(Entier32s, CamerasPlaque, 33, 10)                                                                                \
    X(Entier32, CodeRelaisPlaque, 73) /* low 16 bits go out in the relay pulse */

struct FichePlaque : BaseFiche<573> {
    static constexpr const char* NomFichier = "plaques_v1.dat";
    KS_CHAMPS_FICHE_PLAQUE(KS_ACCESSEUR)
    static constexpr Champ Champs[] = {KS_CHAMPS_FICHE_PLAQUE(KS_DESCRIPTEUR)};
};
static_assert(FicheValide<FichePlaque>());

// ---------------------------------------------------------------------------
// "acces_v1.dat": one access point per record. "mesures_v1.dat" and
// "recofaces_v1.dat" hold records of the same layout.
#define KS_CHAMPS_FICHE_ACCES(X)                                                                                       \
    X(Texte, NomSource, 8, 21, 20)                                                                                     \
    X(Entier32, NbCamerasSource, 29)                                                                                   \
    X(Entier32s, CamerasSource, 33, 1259)

struct FicheAcces : BaseFiche<5072> {
    static constexpr const char* NomFichier = "acces_v1.dat";
    KS_CHAMPS_FICHE_ACCES(KS_ACCESSEUR)
    static constexpr Champ Champs[] = {KS_CHAMPS_FICHE_ACCES(KS_DESCRIPTEUR)};
};
static_assert(FicheValide<FicheAcces>());
inline constexpr const char* NomFichierMesures = "mesures_v1.dat";
inline constexpr const char* NomFichierRecoFaces = "recofaces_v1.dat";

// ---------------------------------------------------------------------------
// "feries_v1.dat": one holiday per record, every year. The recorder takes the
// record as today when ValeurJour + 1 is today's day of the month; the alarm
// dispatcher when ValeurJour itself is (EstJourFerieAlarmes). The two
// programs keep their own rules.
#define KS_CHAMPS_JOUR_FERIE(X)                                                                                        \
    X(Entier32, ValeurJour, 4)                                                                                         \
    X(Entier32, Mois, 8) /* 1 to 12 */

struct JourFerie : BaseFiche<22> {
    static constexpr const char* NomFichier = "feries_v1.dat";
    KS_CHAMPS_JOUR_FERIE(KS_ACCESSEUR)
    static constexpr Champ Champs[] = {KS_CHAMPS_JOUR_FERIE(KS_DESCRIPTEUR)};
};
static_assert(FicheValide<JourFerie>());

// ---------------------------------------------------------------------------
// The alarm dispatcher's own files, read afresh at each use.

// One (device, input) pair of a rule.
#define KS_CHAMPS_PAIRE_ENTREE(X)                                                                                      \
    X(Entier32, IdPeripherique, 0)                                                                                     \
    X(Entier32, NumeroEntree, 4)

struct PaireEntree : BaseFiche<8> {
    KS_CHAMPS_PAIRE_ENTREE(KS_ACCESSEUR)
    static constexpr Champ Champs[] = {KS_CHAMPS_PAIRE_ENTREE(KS_DESCRIPTEUR)};
};
static_assert(FicheValide<PaireEntree>());

// "alarmes_v1.dat": one alarm rule per record. The counts are used only up
// to their arrays (CompteBorne): 100 cameras, 100 inputs, 20 recipients.
#define KS_CHAMPS_FICHE_ALARME(X)                                                                                      \
    X(Texte, NomAlarme, 8, 31, 31)                                                                                     \
    X(Grille, PlanningAlarme, 39)                                                                                      \
    X(Octet, SurMouvement, 711) /* motion and external alarms */                                                       \
    X(Octet, SurObjet, 712)                                                                                            \
    X(Octet, SurSens, 713)                                                                                             \
    X(Octet, SurDefautCamera, 714)                                                                                     \
    X(Octet, SurInactivite, 715)                                                                                       \
    X(Octet, SurAlarmeExterne, 716)                                                                                    \
    X(Octet, SurEntree, 717)                                                                                           \
    X(Octet, ToutesCameras, 718)                                                                                       \
    X(Entier32s, CamerasAlarme, 719, 100)                                                                              \
    X(Octet, ToutesEntrees, 1119)                                                                                      \
    X(Blocs, EntreesAlarme, 1120, PaireEntree, 100)                                                                    \
    X(Octet, ActionMail, 1920)                                                                                         \
    X(Octet, ActionSms, 1921)                                                                                          \
    X(Octet, ActionBip, 1922)                                                                                          \
    X(Octet, ActionEcran, 1923)                                                                                        \
    X(Octet, ActionPlan, 1924)                                                                                         \
    X(Octet, ActionPreset, 1925)                                                                                       \
    X(Octet, ActionSortie, 1926)                                                                                       \
    X(Octet, ActionAppel, 1927)                                                                                        \
    X(Octet, ActionPhoto, 1928)                                                                                        \
    X(Octet, TousDestinataires, 1930)                                                                                  \
    X(Entier32s, DestinatairesAlarme, 1931, 20)                                                                        \
    X(Entier32, NbCamerasAlarme, 2011)                                                                                 \
    X(Entier32, NbEntreesAlarme, 2015)                                                                                 \
    X(Entier32, NbDestinatairesAlarme, 2019)                                                                           \
    X(Octet, ActionSon, 2025)                                                                                          \
    X(Octet, ActionConsigne, 2026)                                                                                     \
    X(Octet, SurAlarmeSysteme, 2027)                                                                                   \
    X(Texte, ConsigneAlarme, 2028, 31, 31)                                                                             \
    X(Octet, ActionTransmission, 2059)                                                                                 \
    X(Octet, ActionCodeAlarme, 2060)                                                                                   \
    X(Octet, ActionCamNetio, 2061)

struct FicheAlarme : BaseFiche<7331> {
    static constexpr const char* NomFichier = "alarmes_v1.dat";
    KS_CHAMPS_FICHE_ALARME(KS_ACCESSEUR)
    static constexpr Champ Champs[] = {KS_CHAMPS_FICHE_ALARME(KS_DESCRIPTEUR)};
};
static_assert(FicheValide<FicheAlarme>());

// "destinataires_v1.dat": one recipient per record. The low byte of
// DureeSortieDestinataire is the state byte of a pulsed output.
#define KS_CHAMPS_FICHE_DESTINATAIRE(X)                                                                                \
    X(Entier32, IdDestinataire, 4)                                                                                     \
    X(Texte, MailDestinataire, 39, 101, 80)                                                                            \
    X(Texte, TelephoneDestinataire, 140, 51, 20)                                                                       \
    X(Texte, AdresseEnregistreur, 191, 40, 30)                                                                         \
    X(Entier32, PortEnregistreur, 231)                                                                                 \
    X(Entier32, PeripheriqueDestinataire, 340)                                                                         \
    X(Entier32, SortieDestinataire, 344)                                                                               \
    X(Entier32, DureeSortieDestinataire, 352)                                                                          \
    X(Entier32, CameraPresetDestinataire, 356)                                                                         \
    X(Entier32, PresetDestinataire, 360) /* 0-based; sent + 1 */                                                       \
    X(Entier32, DureePresetDestinataire, 364)                                                                          \
    X(Octet, SortieSuitAlarme, 368)                                                                                    \
    X(Entier32, ValeurCamNetio, 373)

struct FicheDestinataire : BaseFiche<5368> {
    static constexpr const char* NomFichier = "destinataires_v1.dat";
    KS_CHAMPS_FICHE_DESTINATAIRE(KS_ACCESSEUR)
    static constexpr Champ Champs[] = {KS_CHAMPS_FICHE_DESTINATAIRE(KS_DESCRIPTEUR)};
};
static_assert(FicheValide<FicheDestinataire>());

// One output of a weekly timetable; the 33 bytes after the two numbers are
// the station's.
#define KS_CHAMPS_SORTIE_TELECOMMANDE(X)                                                                               \
    X(Entier32, PeripheriqueTelecommande, 0)                                                                           \
    X(Entier32, SortieTelecommande, 4)

struct EntreeTelecommande : BaseFiche<41> {
    KS_CHAMPS_SORTIE_TELECOMMANDE(KS_ACCESSEUR)
    static constexpr Champ Champs[] = {KS_CHAMPS_SORTIE_TELECOMMANDE(KS_DESCRIPTEUR)};
};
static_assert(FicheValide<EntreeTelecommande>());

// "telecommandes_v1.dat": a weekly timetable of outputs per record (an
// active slot switches its outputs on); at most 132 entries are taken.
inline constexpr int32_t MaxSortiesTelecommande = 132;
#define KS_CHAMPS_FICHE_TELECOMMANDE(X)                                                                                \
    X(Grille, PlanningTelecommande, 29)                                                                                \
    X(Entier32, NbSortiesTelecommande, 701)                                                                            \
    X(Blocs, SortiesTelecommande, 713, EntreeTelecommande, 132)

struct FicheTelecommande : BaseFiche<11117> {
    static constexpr const char* NomFichier = "telecommandes_v1.dat";
    KS_CHAMPS_FICHE_TELECOMMANDE(KS_ACCESSEUR)
    static constexpr Champ Champs[] = {KS_CHAMPS_FICHE_TELECOMMANDE(KS_DESCRIPTEUR)};
};
static_assert(FicheValide<FicheTelecommande>());

// ---------------------------------------------------------------------------
// Reading the files. A file that cannot be opened reads as empty; records are
// read whole and reading stops at the first short read.

// "%.200s/%.30s" of the data folder and a file name.
std::string CheminDonnees(const char* nomFichier);

// Reads fixed-size records from one file, one after the other.
class LecteurFiches {
public:
    LecteurFiches(const std::string& chemin, size_t tailleFiche);
    ~LecteurFiches();
    LecteurFiches(const LecteurFiches&) = delete;
    LecteurFiches& operator=(const LecteurFiches&) = delete;
    // Fills fiche with the next whole record; false at the end or on a short record.
    bool Suivante(uint8_t* fiche);
    // False when the file could not be opened (or has ended).
    bool Ouvert() const { return fichier_.IsOpen(); }

private:
    plat::InputFile fichier_;
    size_t taille_;
};

// Every whole record of a file of the data folder.
template <class T>
std::vector<T> LitFiches(const char* nomFichier = T::NomFichier) {
    std::vector<T> fiches;
    LecteurFiches l(CheminDonnees(nomFichier), T::Taille);
    T f;
    while (l.Suivante(f.octets)) fiches.push_back(f);
    return fiches;
}

// The files of the data folder that hold a secret: the record files with a
// password or a code in them (film password, camera and FTP passwords,
// users, device passwords, mail password and acknowledgement code) and the
// security file with the installation's keys. Only their owner may read
// them: whoever writes one writes it so, and the recorder takes the rights
// of group and others away from them at start, whoever wrote them.
bool FichierAvecSecret(std::string_view nomFichier);
void ProtegeFichiersSecrets();

// Reads a record as far as the file goes (a single-record file such as the
// settings); the bytes beyond the end of the file are 0. Returns how many
// bytes were read: 0 for a missing or empty file.
size_t LitDebutFichier(const std::string& chemin, uint8_t* destination, size_t taille);
template <class T>
size_t LitFicheUnique(T& fiche, const char* nomFichier = T::NomFichier) {
    return LitDebutFichier(CheminDonnees(nomFichier), fiche.octets, T::Taille);
}

// A count stored in a record, used only up to the room of the array it counts.
inline int32_t CompteBorne(int32_t n, int32_t place) { return n < 0 ? 0 : n > place ? place : n; }

// ---------------------------------------------------------------------------
// Date fields: days since 1899-12-30 00:00 local time, the fraction being the
// time of day.
double DateEnJours(const plat::LocalTime& t);

// The settings record as loaded at start (all zero before): fields that other
// units read straight from the loaded record, such as the closure period.
extern ReglagesEnregistreur ReglagesCharges;
