/*
 * Answers viewing stations that ask for recorded video, camera records, plans and statistics. A
 * request passes through two stages that share Session.Magneto: TraiteMagneto parses it, then
 * signs in and picks the stream where the sub-request needs that, and ExecuteRequeteMagneto sends
 * the answer from the stored fields. The second therefore depends on the first having returned 1.
 * Paths named by a station go through ConfineChemin before a file is opened, and streams are named
 * by a 1-based position in TableCameras, 0 meaning none. A reduced minute stays in the session
 * between requests, so that follow-up blocks read the same bytes.
 */
#include "U_Magneto.h"

#include "U_ArborescenceEnregistrement.h"
#include "U_Confiance.h"
#include "U_Dossiers.h"
#include "U_EtatEnregistreur.h"
#include "U_Identification.h"
#include "U_Requetes.h"
#include "U_StatistiquesMagneto.h"
#include "U_TH_RecupVideo.h"
#include "U_Th_Cnx_Client.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/Text.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace {

// "FIC_BLOC;" numbers its blocks in steps of this size, so block 2 starts at byte 3,000,000. An
// "OCX_BLOC;" answer holds at most this much with its header included, which leaves 1,499,979
// bytes for the video.
constexpr int64_t TailleBloc = 1500000;
constexpr int64_t TailleEnteteBloc = 21;

// The failures of the block queries' steps, by the number of their "OCX
// Erreur" entry.
constexpr int32_t ErreurReductionMpeg4 = 4; // making the reduced minute, by codec
constexpr int32_t ErreurReductionH264 = 5;
constexpr int32_t ErreurReductionJpeg = 6;
constexpr int32_t ErreurEnvoiBloc = 7;      // sending a block
constexpr int32_t ErreurRequeteBloc = 8;    // the rest of a block query
constexpr int32_t ErreurInfoAbsente = 9;    // the zeros of a missing file's information

// A failed step of a query costs that step only.
using Journal = std::function<void(const char*)>;

// Turns a 1-based position into its stream. Position 0, the "none" of the search functions, a
// position past the count or the table, and an empty slot all give nullptr, so callers need a
// single test.
TH_RecupVideo* Flux(int32_t Position) {
    if (Position < 1 || Position > NbCameras || Position > NbMaxFlux) return nullptr;
    return TableCameras[Position - 1];
}

// The 1-based position of the n-th main stream (those the session may see
// with that right, when one is asked); 0 when there is none.
int32_t NiemeFluxPrincipal(const SessionClient& s, int32_t n, std::optional<GenreDroit> droit) {
    // Only streams that pass both tests are counted, so n numbers what this user may see: with
    // main streams A, B and C and no right on B, n = 2 gives C.
    int32_t compte = 0;
    for (int32_t i = 0; i < NbCameras && i < NbMaxFlux; ++i) {
        const TH_RecupVideo* f = TableCameras[i];
        if (!f || f->RoleFlux != 1) continue;
        if (droit && !s.DroitCamera(f->NumeroCamera, *droit)) continue;
        if (++compte == n) return i + 1;
    }
    return 0;
}

int32_t FluxPrincipalNomme(const char* nom) {
    for (int32_t i = 0; i < NbCameras && i < NbMaxFlux; ++i) {
        const TH_RecupVideo* f = TableCameras[i];
        if (f && f->RoleFlux == 1 && std::strcmp(f->NomCamera, nom) == 0) return i + 1;
    }
    return 0;
}

// Signs in with the credentials parsed into the request. Camera number 0 is passed, so the right
// on a given camera is left to the callers, which test it through DroitCamera once this has
// returned true.
bool Signe(SessionClient& s, const char* adresse) {
    RequeteMagneto& r = s.Magneto;
    if (VerifieUtilisateur(s, 0, r.UtilisateurRequete, r.MotDePasseRequete)) return true;
    JournaliseRefusIdentification(r.UtilisateurRequete, adresse);
    return false;
}

// "PLAY;" / "VOIE;": the camera, the sign-in with the playback right, and
// the minute file rebuilt from the digits of the date and time.
uint8_t ChoisitLecture(SessionClient& s, const char* adresse) {
    RequeteMagneto& r = s.Magneto;
    int32_t position = 0;
    if (r.ParPositionListe) {
        const int32_t nb = std::clamp(ReglagesCharges.NbCamerasEnregistreur(), 0, 120);
        char texte[60];
        // The request's progress in the session's log: its fields were all
        // read (entry, password, time), then each step it passes.
        for (const char* etape : {"VOIE - 1", "VOIE - 2", "VOIE - 3"}) EcritLogClient(s, etape);
        if (r.NumeroDemande < 1 || r.NumeroDemande > nb) {
            plat::FormatInto(texte, "retour 1 : %d/%d", r.NumeroDemande, nb);
            EcritLogClient(s, texte);
            return 0;
        }
        if (!Signe(s, adresse)) {
            plat::FormatInto(texte, "retour 2 : %d/%d", r.NumeroDemande, nb);
            EcritLogClient(s, texte);
            return 0;
        }
        // The list gives a camera number, not a table position, so the table is searched for that
        // camera's first stream whose role is not 2. When none matches, position stays 0 and the
        // Flux test further down ends the request.
        const int32_t numero = ReglagesCharges.CamerasEnregistreur(r.NumeroDemande - 1);
        for (int32_t i = 0; i < NbCameras && i < NbMaxFlux && !position; ++i)
            if (TableCameras[i] && TableCameras[i]->RoleFlux != 2 && TableCameras[i]->NumeroCamera == numero)
                position = i + 1;
        EcritLogClient(s, "VOIE - 4");
        if (position) {
            EcritLogClient(s, "VOIE - 5");
            plat::FormatInto(texte, "i=%d, compression=%d", position - 1, TableCameras[position - 1]->Codec);
            EcritLogClient(s, texte);
        }
        if (position && !s.DroitCamera(numero, GenreDroit::Magneto)) {
            plat::FormatInto(texte, "retour 3 : %d/%d", r.NumeroDemande, nb);
            EcritLogClient(s, texte);
            return 0;
        }
    } else {
        if (!Signe(s, adresse)) return 0;
        position = NiemeFluxPrincipal(s, r.NumeroDemande, GenreDroit::Magneto);
    }
    const TH_RecupVideo* f = Flux(position);
    if (!f) return 0;
    char jour[11];
    int32_t heure = 0, minute = 0;
    // The path is rebuilt from the parsed date and time and replaces the station's own text in
    // CheminRequete, where EnvoieChemin reads it together with VoieLecture.
    if (!DateDuChamp(r.DateRequete, jour) || !HeureDuChamp(r.HeureTexte, heure, minute)) return 0;
    plat::CopyText(r.CheminRequete, CheminMinuteFlux(*f, jour, heure, minute));
    if (r.ParPositionListe) EcritLogClient(s, r.CheminRequete);
    r.VoieLecture = position;
    return 1;
}

// The minute named by a camera's stream and the request's date, hour and
// minute, with a side-file extension; "" when they name none.
std::string CheminAnnexeDemande(const TH_RecupVideo& f, const RequeteMagneto& r, const char* extension) {
    char jour[11];
    if (!DateDuChamp(r.DateRequete, jour)) return "";
    return CheminMinuteFlux(f, jour, r.HeureRequete, r.MinuteRequete, extension);
}

// "RECAP_CRD;": the motion trace of one minute, then the marker.
uint8_t RepondTraceMouvement(SessionClient& s, ConnexionClient& c) {
    RequeteMagneto& r = s.Magneto;
    const int32_t position = FluxPrincipalNomme(r.NomCameraRequete);
    const TH_RecupVideo* f = Flux(position);
    if (!f) return 0;
    s.PositionCamera = position;
    const std::string chemin = CheminAnnexeDemande(*f, r, "crd");
    std::optional<std::string> trace;
    if (!chemin.empty()) trace = plat::ReadWholeFile(chemin);
    if (trace && !trace->empty()) {
        c.Envoie(trace->data(), trace->size());
        plat::Sleep(50);
    }
    c.Envoie(MarqueHorsLimite);
    return 1;
}

// Sends a file from Debut, at most Max bytes (-1: to its end), block by
// block with the pauses of the protocol. The count sent.
int64_t EnvoieFichier(ConnexionClient& c, plat::InputFile& fichier, int64_t debut, int64_t max, int32_t pauseApres) {
    // Chunks are 524,288 bytes, the smaller of the two values. A full "FIC_BLOC;" answer of
    // 1,500,000 bytes thus goes out as 524,288 + 524,288 + 451,424, with the caller's pause after
    // each chunk.
    std::vector<uint8_t> bloc(static_cast<size_t>(std::min<int64_t>(TailleBloc, 524288)));
    if (!fichier.Seek(debut)) return 0;
    int64_t envoye = 0;
    while (max < 0 || envoye < max) {
        plat::Sleep(10);
        size_t voulu = bloc.size();
        if (max >= 0) voulu = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(voulu), max - envoye));
        const int64_t lu = fichier.Read(bloc.data(), voulu);
        if (lu <= 0) break;
        if (!c.Envoie(bloc.data(), static_cast<size_t>(lu))) break;
        envoye += lu;
        if (pauseApres) plat::Sleep(pauseApres);
    }
    return envoye;
}

void EnvoieEntier32(ConnexionClient& c, uint32_t v) {
    uint8_t o[4];
    EcritEntier32(o, v);
    c.Envoie(o, 4);
}

// Ends an answer that carries no length in front, so the marker is what tells the station the data
// is over. The thread then waits 2.5 seconds, which is why callers close their file before calling
// this.
void FinFlux(ConnexionClient& c) {
    plat::Sleep(50);
    c.Envoie(MarqueHorsLimite);
    plat::Sleep(2500);
}

// "PLAY;", "VOIE;", "FICHIER;", "PLAN;", "FIC_INFO;", "FIC_BLOC;".
void EnvoieChemin(SessionClient& s, ConnexionClient& c, const Journal& journal) {
    const RequeteMagneto& r = s.Magneto;
    // Each kind of request has its own confinement: a plan must be a bare name in the plans
    // folder, a playback minute must lie under the folder of the stream ChoisitLecture chose, and
    // other paths under the folder of some stream. A refused path becomes "" and is then treated
    // like a file that does not open.
    std::string chemin;
    if (r.CodeRequete == RQ_PLAN)
        chemin = NomSimple(r.CheminRequete) ? ConfineChemin(DossierPlans, r.CheminRequete) : std::string();
    else if (r.CodeRequete == RQ_PLAY)
        chemin = Flux(r.VoieLecture) ? ConfineChemin(Flux(r.VoieLecture)->DossierCamera, r.CheminRequete) : "";
    else
        chemin = CheminSousEnregistrements(r.CheminRequete);
    plat::Sleep(10);
    plat::InputFile fichier;
    if (chemin.empty() || !fichier.Open(chemin)) {
        // The answer for an absent file depends on the request: 12 zero bytes for "FIC_INFO;", so
        // that its reply keeps its fixed size, the marker for "FICHIER;", and nothing for the
        // others.
        if (r.CodeRequete == RQ_FIC_INFO) {
            EtapeGardee(journal, ErreurInfoAbsente, [&] {
                const uint8_t zeros[12] = {};
                c.Envoie(zeros, sizeof zeros);
            });
        } else if (r.CodeRequete == RQ_FICHIER) {
            c.Envoie(MarqueHorsLimite);
        }
        return;
    }
    switch (r.CodeRequete) {
    case RQ_FIC_INFO: {
        // The reply is the file's first 8 bytes, which in a minute file are the picture count and
        // the duration, then the file size. The array starts zeroed, so bytes that a short file
        // cannot fill stay 0, and the size is capped to fit its 32-bit field.
        uint8_t info[12] = {};
        fichier.Read(info, 8);
        const int64_t taille = fichier.Size();
        EcritEntier32(info + 8, static_cast<uint32_t>(taille < 0 ? 0 : std::min<int64_t>(taille, INT32_MAX)));
        c.Envoie(info, sizeof info);
        return;
    }
    case RQ_FIC_BLOC:
        // The offset is computed in 64 bits: block 1432 starts at 2,148,000,000, more than an
        // int32_t can hold. A block past the end of the file sends nothing.
        if (r.NumeroBloc >= 0) EnvoieFichier(c, fichier, static_cast<int64_t>(r.NumeroBloc) * TailleBloc, TailleBloc, 500);
        return;
    case RQ_PLAY:
        if (const TH_RecupVideo* f = Flux(r.VoieLecture)) EnvoieEntier32(c, static_cast<uint32_t>(f->Codec));
        EnvoieFichier(c, fichier, 0, -1, 0);
        fichier.Close();
        FinFlux(c);
        return;
    case RQ_FICHIER:
        EnvoieFichier(c, fichier, 0, -1, 0);
        fichier.Close();
        FinFlux(c);
        return;
    default:
        EnvoieFichier(c, fichier, 0, -1, 0);
        return;
    }
}

// "OCX_BLOC;" / "OCX_SUITE;": a 21-byte header and a block of the minute.
void EnvoieBlocMinute(SessionClient& s, ConnexionClient& c, const Journal& journal) {
    RequeteMagneto& r = s.Magneto;
    const TH_RecupVideo* f = Flux(s.PositionCamera);
    if (!f) return;
    // The station names the minute without its extension, which comes from the stream's codec and
    // role. The name is cut at 400 characters so that the dot and the extension still fit.
    char nom[420];
    plat::FormatInto(nom, "%.400s.%s", r.CheminRequete, ExtensionMinute(f->Codec, f->RoleFlux));
    const std::string chemin = ConfineChemin(f->DossierCamera, nom);
    const bool reduite = r.NumeroBlocSuite >= 2;
    if (reduite && r.CodeRequete == RQ_OCX_BLOC) {
        // Made once per "OCX_BLOC;" and kept by this session alone for the
        // "OCX_SUITE;" requests that follow.
        r.MinuteReduite.clear();
        // Kept with the reduced minute so that a later "OCX_SUITE;" for another camera is not
        // answered with this camera's pictures; memoire below compares the two positions.
        r.PositionReduite = s.PositionCamera;
        const int32_t etape = f->Codec == 0   ? ErreurReductionMpeg4
                              : f->Codec == 2 ? ErreurReductionH264
                                              : ErreurReductionJpeg;
        // A failure costs the reduction only: the minute itself is sent, as
        // for a minute that cannot be reduced.
        EtapeGardee(journal, etape, [&] {
            if (auto minute = chemin.empty() ? std::nullopt : plat::ReadWholeFile(chemin))
                r.MinuteReduite = ReduitMinute(*minute, f->Codec, r.NumeroBlocSuite);
        });
    }
    // The data sent: the reduced minute of this session, or the minute file.
    const bool memoire = reduite && r.PositionReduite == s.PositionCamera && !r.MinuteReduite.empty();
    plat::InputFile fichier;
    int64_t longueur = 0;
    // When neither source is available longueur stays 0, and the header test below answers with
    // the marker before lit is called on a file that is not open.
    if (memoire) longueur = static_cast<int64_t>(r.MinuteReduite.size());
    else if (!chemin.empty() && fichier.Open(chemin)) longueur = fichier.Size();
    const auto lit = [&](int64_t debut, uint8_t* tampon, size_t n) -> int64_t {
        if (!memoire) return fichier.Seek(debut) ? fichier.Read(tampon, n) : -1;
        if (debut < 0 || debut > longueur) return -1;
        const size_t k = std::min<size_t>(n, static_cast<size_t>(longueur - debut));
        std::memcpy(tampon, r.MinuteReduite.data() + debut, k);
        return static_cast<int64_t>(k);
    };
    uint8_t entete[TailleEnteteMinute];
    if (longueur < TailleEnteteMinute || lit(0, entete, sizeof entete) != sizeof entete) {
        c.Envoie(MarqueHorsLimite);
        return;
    }
    const uint32_t nbImages = LitEntier32(entete), duree = LitEntier32(entete + 4);
    // Neither value may be 0 from here on: nbImages divides the duration below, and DebutBloc maps
    // a second through the duration. A reduced minute that kept no picture has a count of 0 and is
    // answered here too.
    if (nbImages == 0 || duree == 0) {
        c.Envoie(MarqueHorsLimite);
        return;
    }
    // NumeroBloc has two meanings. For "OCX_BLOC;" it is a second of the minute, which DebutBloc
    // turns into a byte offset; for "OCX_SUITE;" it is the offset itself, and the second field of
    // the header just repeats it.
    int32_t seconde = r.NumeroBloc;
    int64_t decalage = r.NumeroBloc;
    if (r.CodeRequete == RQ_OCX_BLOC) DebutBloc(seconde, duree, longueur, decalage);
    // An offset at the end means nothing is left to send: second 60 of a full 60,000 ms minute
    // maps exactly to longueur and gets the marker.
    if (decalage < 0 || decalage >= longueur) {
        c.Envoie(MarqueHorsLimite);
        return;
    }
    std::vector<uint8_t> bloc(static_cast<size_t>(TailleBloc));
    bloc[0] = static_cast<uint8_t>(f->Codec);
    EcritEntier32(&bloc[1], static_cast<uint32_t>(seconde));
    // Milliseconds per picture: 60,000 ms over 1,500 pictures gives 40. For a reduced minute the
    // count is that of the reduced copy, so the step grows; 60 pictures give 1,000.
    EcritEntier32(&bloc[5], duree / nbImages);
    EcritEntier32(&bloc[9], static_cast<uint32_t>(decalage));
    EcritEntier32(&bloc[13], static_cast<uint32_t>(longueur));
    EcritEntier32(&bloc[17], duree);
    const int64_t lu = lit(decalage, &bloc[TailleEnteteBloc], static_cast<size_t>(TailleBloc - TailleEnteteBloc));
    if (lu < 0) {
        c.Envoie(MarqueHorsLimite);
        return;
    }
    bool envoye = false;
    EtapeGardee(journal, ErreurEnvoiBloc,
                [&] { envoye = c.Envoie(bloc.data(), static_cast<size_t>(TailleEnteteBloc + lu)); });
    if (!envoye) return;
    // A block that is not full holds the end of the minute, so the marker follows it. When the
    // data fills the block exactly no marker is sent, and a next request that starts at longueur
    // gets it from the offset test above.
    if (lu < TailleBloc - TailleEnteteBloc) {
        plat::Sleep(50);
        c.Envoie(MarqueHorsLimite);
    }
}

// "CAM_HEB;": the camera records whose first rights entry of the signed-in
// user grants live viewing, built in memory for this session alone.
void EnvoieCamerasPermises(SessionClient& s, ConnexionClient& c) {
    plat::Sleep(10);
    LecteurFiches lecteur(CheminDonnees(FicheCamera::NomFichier), FicheCamera::Taille);
    if (!lecteur.Ouvert()) return;
    std::string liste;
    auto camera = std::make_unique<FicheCamera>();
    while (lecteur.Suivante(camera->octets)) {
        const int32_t numero = camera->NumeroCamera();
        for (int i = 0; i < 100; ++i) {
            const DroitCamera& d = s.FicheUtilisateurSession->DroitsCameras(i);
            if (d.NumeroCamera() != numero) continue;
            if (d.DroitVisu()) liste.append(reinterpret_cast<const char*>(camera->octets), FicheCamera::Taille);
            break;
        }
    }
    if (!liste.empty()) c.Envoie(liste.data(), liste.size());
}

// "OCX_OMC;": the monitoring records of a minute, length first.
void EnvoieOmc(SessionClient& s, ConnexionClient& c) {
    const TH_RecupVideo* f = Flux(s.PositionCamera);
    if (!f) return;
    char nom[420];
    plat::FormatInto(nom, "%.400s.omc", s.Magneto.CheminRequete);
    const std::string chemin = ConfineChemin(f->DossierCamera, nom);
    const std::optional<std::string> contenu = chemin.empty() ? std::nullopt : plat::ReadWholeFile(chemin);
    if (!contenu || contenu->empty()) {
        c.Envoie(MarqueHorsLimite);
        return;
    }
    EnvoieEntier32(c, static_cast<uint32_t>(contenu->size()));
    c.Envoie(contenu->data(), contenu->size());
}

} // namespace

std::string CheminMinuteFlux(const TH_RecupVideo& Flux, const char* Jour, int32_t Heure, int32_t Minute,
                             const char* Extension) {
    // The ranges are checked before the values are narrowed to 16 bits, which would turn -1 into
    // 65535.
    if (Heure < 0 || Heure > 23 || Minute < 0 || Minute > 59) return "";
    DateMinuteEnreg date{};
    date[JourMinute] = static_cast<uint16_t>(NombreChamp(Jour));
    date[MoisMinute] = static_cast<uint16_t>(NombreChamp(Jour + 3));
    date[AnneeMinute] = static_cast<uint16_t>(NombreChamp(Jour + 6));
    date[HeureMinute] = static_cast<uint16_t>(Heure);
    date[MinuteMinute] = static_cast<uint16_t>(Minute);
    if (date[JourMinute] < 1 || date[JourMinute] > JoursDuMois(date[AnneeMinute], date[MoisMinute])) return "";
    char chemin[TailleCheminMinute];
    CheminMinute(chemin, sizeof chemin, Flux.DossierCamera, date,
                 Extension ? Extension : ExtensionMinute(Flux.Codec, Flux.RoleFlux));
    return chemin;
}

std::string ReduitMinute(const std::string& Minute, int32_t Codec, int32_t UneSurN) {
    if (Minute.size() < TailleEnteteMinute || UneSurN < 2) return "";
    const auto* o = reinterpret_cast<const uint8_t*>(Minute.data());
    const uint32_t nbImages = LitEntier32(o), duree = LitEntier32(o + 4);
    if (nbImages == 0 || duree == 0) return "";
    const std::string_view flux = std::string_view(Minute).substr(TailleEnteteMinute);
    const auto* d = reinterpret_cast<const uint8_t*>(flux.data());
    const size_t n = flux.size();
    std::string parts;
    uint32_t compte = 0;
    // The 00 00 01 start code that MPEG-4 and H.264 share. This test reads up to d[p + 2] and
    // debutPart up to d[p + 4], which is why the scan below stops before n - 5.
    const auto code = [&](size_t p) { return d[p] == 0 && d[p + 1] == 0 && d[p + 2] == 1; };
    if (Codec == 0 || Codec == 2) {
        // A part runs from a key picture (MPEG-4: a sequence header or an
        // intra picture; H.264: a sequence parameter set) to the start of the
        // next picture.
        const auto debutPart = [&](size_t p) {
            if (Codec == 2) return (d[p + 3] & 0x0F) == 7;
            return d[p + 3] == 0xB0 || (d[p + 3] == 0xB6 && (d[p + 4] & 0xC0) == 0);
        };
        size_t debut = SIZE_MAX;
        // The size is tested first because n is unsigned: on a stream shorter than 5 bytes n - 5
        // would wrap to a huge bound. A debut of SIZE_MAX means that no part is open.
        for (size_t p = 0; n >= 5 && p < n - 5;) {
            if (debut == SIZE_MAX) {
                if (code(p) && debutPart(p)) {
                    debut = p;
                    // Jumps over the start codes at the head of the key picture itself. In H.264 a
                    // picture parameter set normally follows the sequence one, and without the
                    // jump its start code would close the part before any picture data.
                    p += 1000;
                    continue;
                }
            } else if (code(p) && (Codec == 2 || d[p + 3] == 0xB6)) {
                parts.append(flux.substr(debut, p + 2 - debut));
                ++compte;
                debut = SIZE_MAX;
                // p stays where it is, because the start code that closed this part may itself
                // open the next one.
                continue;
            }
            ++p;
        }
    } else {
        // One JPEG picture in UneSurN, each whole from FF D8 to FF D9.
        compte = nbImages / static_cast<uint32_t>(UneSurN);
        uint32_t numero = 0;
        for (size_t p = 0; n >= 2 && p < n - 1; ++p) {
            if (d[p] != 0xFF || d[p + 1] != 0xD8) continue;
            const size_t fin = flux.find("\xFF\xD9", p + 2);
            if (fin == std::string_view::npos) break;
            if (numero++ % static_cast<uint32_t>(UneSurN) == 0) parts.append(flux.substr(p, fin + 2 - p));
            // Goes on right after FF D9, the loop's own ++p adding the last step, so bytes inside
            // a picture are not searched for another start.
            p = fin + 1;
        }
    }
    // The copy keeps the layout of a minute file, a header of the same size and then the pictures,
    // so EnvoieBlocMinute reads either one in the same way. The duration stays that of the full
    // minute.
    std::string reduite(TailleEnteteMinute, '\0');
    EcritEntier32(reinterpret_cast<uint8_t*>(reduite.data()), compte);
    EcritEntier32(reinterpret_cast<uint8_t*>(reduite.data()) + 4, duree);
    return reduite + parts;
}

void DebutBloc(int32_t& Seconde, uint32_t DureeMs, int64_t Longueur, int64_t& Decalage) {
    // For a minute of 45,000 ms and 9,000,000 bytes, manque is 15,000. Second 10 falls in the gap,
    // so Decalage is 0 and Seconde becomes 15; second 30 gives (30,000 - 15,000) x 9,000,000 /
    // 45,000 = 3,000,000. Capping the duration at 60,000 keeps manque from going negative.
    const int64_t manque = 60000 - std::min<int64_t>(DureeMs, 60000);
    const int64_t voulu = static_cast<int64_t>(Seconde) * 1000;
    if (voulu <= manque || DureeMs == 0) {
        Decalage = 0;
        Seconde = static_cast<int32_t>(manque / 1000);
        return;
    }
    Decalage = (voulu - manque) * Longueur / DureeMs;
}

std::string CheminSousEnregistrements(const char* Chemin) {
    for (int32_t i = 0; i < NbCameras && i < NbMaxFlux; ++i) {
        const TH_RecupVideo* f = TableCameras[i];
        if (!f || !f->DossierCamera[0]) continue;
        std::string reel = ConfineChemin(f->DossierCamera, Chemin);
        if (!reel.empty()) return reel;
    }
    return "";
}

uint8_t TraiteMagneto(SessionClient& Session, ConnexionClient& Connexion, const char* Requete,
                      const char* Adresse) {
    Session.ModeRequete = 1;
    RequeteMagneto& r = Session.Magneto;
    // The reduced minute is moved out before the reset and put back after it, because it must
    // outlive the request that made it: later "OCX_SUITE;" requests read the rest of it. The other
    // fields return to their defaults before parsing.
    std::string reduite = std::move(r.MinuteReduite);
    const int32_t positionReduite = r.PositionReduite;
    r = RequeteMagneto{};
    r.MinuteReduite = std::move(reduite);
    r.PositionReduite = positionReduite;
    if (!LitRequeteMagneto(Requete, r)) return 0;
    switch (r.CodeRequete) {
    case RQ_PLAY:
        return ChoisitLecture(Session, Adresse);
    case RQ_CAM_HEB: {
        // Only the camera records may be asked for: whatever folder the
        // station names, the recorder's own file is read.
        std::string nom(r.CheminRequete);
        std::replace(nom.begin(), nom.end(), '\\', '/');
        // Without a slash rfind returns npos, and npos + 1 wraps to 0, so the name is kept whole.
        nom.erase(0, nom.rfind('/') + 1);
        if (nom != FicheCamera::NomFichier) return 0;
        return VerifieUtilisateurSansHoraire(Session, r.UtilisateurRequete, r.MotDePasseRequete) ? 1 : 0;
    }
    case RQ_OCX_BLOC:
    case RQ_OCX_SUITE:
    case RQ_OCX_OMC: {
        if (!Signe(Session, Adresse)) return 0;
        // Only a signed-in request makes the session the viewer program's:
        // a stranger's refused block must not have its session's end
        // journalled under the viewer program's titles.
        Session.RequetesOcx = 1;
        // The count covers only cameras the user has the Visu right on, so the sign-in must come
        // first. EnvoieBlocMinute and EnvoieOmc find the stream again through PositionCamera.
        const int32_t position = NiemeFluxPrincipal(Session, r.NumeroDemande, GenreDroit::Visu);
        if (!position) return 0;
        Session.PositionCamera = position;
        return 1;
    }
    case RQ_RECAP_CRD:
        return RepondTraceMouvement(Session, Connexion);
    default:
        return 1;
    }
}

uint8_t TraiteOcxFichier(SessionClient& Session, ConnexionClient& Connexion, const char* Requete) {
    LecteurChamps l(Requete, "OCX_FICHIER;");
    char chemin[401];
    int32_t n = 0;
    if (!l.Texte(chemin) || !l.Nombre(n)) return 0;
    // The path counts by its first 100 characters.
    chemin[100] = 0;
    // No right is given, so n counts the main streams of the whole table and may name another
    // camera than the same n in "OCX_BLOC;".
    const int32_t position = NiemeFluxPrincipal(Session, n, std::nullopt);
    const TH_RecupVideo* f = Flux(position);
    if (!f) return 0;
    Session.PositionCamera = position;
    const std::string reel = ConfineChemin(f->DossierCamera, chemin);
    const std::optional<std::string> contenu = reel.empty() ? std::nullopt : plat::ReadWholeFile(reel);
    if (!contenu || contenu->empty() || contenu->size() > INT32_MAX) {
        Connexion.Envoie(MarqueHorsLimite);
        return 0;
    }
    plat::Sleep(10);
    EnvoieEntier32(Connexion, static_cast<uint32_t>(contenu->size()));
    Connexion.Envoie(contenu->data(), contenu->size());
    return 0;
}

void ExecuteRequeteMagneto(SessionClient& Session, ConnexionClient& Connexion, const Journal& Journal) {
    switch (Session.Magneto.CodeRequete) {
    case RQ_PLAY:
    case RQ_FICHIER:
    case RQ_PLAN:
    case RQ_FIC_INFO:
    case RQ_FIC_BLOC:
        EnvoieChemin(Session, Connexion, Journal);
        return;
    case RQ_OCX_BLOC:
    case RQ_OCX_SUITE:
        // The station asks again or leaves: a failed block costs that block.
        EtapeGardee(Journal, ErreurRequeteBloc, [&] { EnvoieBlocMinute(Session, Connexion, Journal); });
        return;
    case RQ_OCX_OMC:
        EnvoieOmc(Session, Connexion);
        return;
    case RQ_CAM_HEB:
        EnvoieCamerasPermises(Session, Connexion);
        return;
    default:
        // The two tests stand apart, and a code that matches neither sends nothing. An empty reply
        // is not sent either.
        if (EstStatistique(Session.Magneto.CodeRequete)) {
            const std::string reponse = RepondStatistique(Session.Magneto);
            if (!reponse.empty()) Connexion.Envoie(reponse.data(), reponse.size());
        }
        if (Session.Magneto.CodeRequete == RQ_RECAP_CAISSE || Session.Magneto.CodeRequete == RQ_RECAP_AXC) {
            const std::string texte = RepondRecapitulatif(Session.Magneto);
            if (!texte.empty()) Connexion.Envoie(texte.data(), texte.size());
        }
        // "RECAP_CRD;" was answered already.
        return;
    }
}
