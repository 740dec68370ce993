/*
 * Reads the number plates of one camera. Each turn of the loop copies the stream's newest block
 * into an accumulation buffer, cuts a whole JPEG out of it and has the engine read it, either at
 * once or, in burst mode, after motion has set off the collection of several pictures. A plate of
 * five characters or more that differs from the previous reading is relayed, recorded and compared
 * with the plate list, which decides on the relay pulse and the gate. Settings must load before
 * the first turn, since the loop uses Fiche untested. The gate is released by a later turn, not by
 * the one that opened it.
 */
#include "U_TH_Plaque_Unitaire.h"

#include "QORVIDEO.h"
#include "U_DecodageJpeg.h"
#include "U_Dossiers.h"
#include "U_EtatEnregistreur.h"
#include "U_EvenementsIO.h"
#include "U_Journal.h"
#include "U_Logs.h"
#include "U_Messages.h"
#include "U_Plannings.h"
#include "U_Plaques.h"
#include "U_PointDeVente.h"
#include "U_SpectateursFlux.h"
#include "U_TH_Plaques.h"
#include "U_TH_RecupVideo.h"
#include "U_Verrous.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/MessageBus.h"
#include "platform/Text.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {
// Added to the reader's index: reader 3 works on motion channel 203.
constexpr int32_t BaseCanauxPlaques = 200;
constexpr int32_t PortOrdresNetio = 51; // the modules take their orders there

// Written whole: the engine never reads a half-written picture.
bool EcritFichier(const std::string& chemin, const uint8_t* d, int32_t lg) {
    return plat::ReplaceFileAtomically(chemin, std::string_view(reinterpret_cast<const char*>(d), static_cast<size_t>(lg)));
}
} // namespace

// Position 3 with plate AB123CD at 9:05 begins "#3#AB123CD#09:05#". The plate is cut to 20
// characters, and the precision in each field bounds the whole text.
std::string TexteRelaisPlaque(int32_t position, std::string_view plaque, const plat::LocalTime& t) {
    const std::string heure = plat::Format("%02d:%02d", t.hour, t.minute);
    const std::string date = plat::Format("%04d-%02d-%02d", t.year, t.month, t.day);
    return plat::Format("#%d#%.20s#%.10s#%.20s#", position, std::string(plaque.substr(0, 20)).c_str(), heure.c_str(),
                        date.c_str());
}

std::string LignePlaque(const plat::LocalTime& t, std::string_view plaque, int32_t longueur) {
    char horodatage[20];
    FormateHorodatage(horodatage, t);
    // A negative longueur selects the limit of 100. With 7, a plate of 9 characters keeps its
    // first 7; with 0, the line holds an empty plate.
    const size_t n = std::min<size_t>(plaque.size(), longueur >= 0 ? static_cast<size_t>(longueur) : 100);
    return std::string(horodatage) + '\t' + std::string(plaque.substr(0, n)) + "\r\n";
}

// One folder per day, one per hour inside it and one file per minute, so the plates of the same
// minute are appended to the same file.
std::string CheminFichierPlaques(const char* dossierCamera, const plat::LocalTime& t) {
    return plat::Format("%.200s/%02d-%02d-%04d/%02d/%02d-%02d-%04d-%02d-%02d.plq", dossierCamera, t.day, t.month, t.year,
                        t.hour, t.day, t.month, t.year, t.hour, t.minute);
}

std::string CheminInstantanePlaque(const char* dossierCamera, const plat::LocalTime& t) {
    std::string c = CheminFichierPlaques(dossierCamera, t);
    // Drops the four characters of ".plq" and appends the time directly, with no separator: a
    // minute file ending in "-09-05.plq" gives "-09-0509_05_07.jpg" at 9:05:07.
    c.resize(c.size() - 4);
    return c + plat::Format("%02d_%02d_%02d.jpg", t.hour, t.minute, t.second);
}

// The large buffers are allocated without exceptions, so either may be null: ChargeReglages
// refuses to run without the accumulation buffer, and TestMouvement reports no motion without the
// bitmap buffer.
TH_Plaque_Unitaire::TH_Plaque_Unitaire(bool CreeSuspendu, int32_t Lecteur, int32_t Numero, int32_t Indice)
    : plat::Thread(CreeSuspendu), IndiceLecteur(Lecteur), NumeroCamera(Numero), IndiceCamera(Indice),
      CanalMouvement(BaseCanauxPlaques + Lecteur),
      BufferAccumulation(new (std::nothrow) uint8_t[TailleAccumulationPlaque]),
      BufferBmp(new (std::nothrow) uint8_t[TailleBmpPlaque]), HeureLiberation(plat::GetClock().EpochSeconds()),
      SocketEnvoi(std::make_unique<plat::UdpSocket>()) {
    Log("Début Thread"_cp);
}

// The thread works on this object's members, so it is told to stop and awaited, for up to 5 s,
// before they are destroyed.
TH_Plaque_Unitaire::~TH_Plaque_Unitaire() {
    Terminate();
    WaitFor(5000);
    Log("Fin Thread");
}

void TH_Plaque_Unitaire::Log(const char* texte) const {
    char nom[32];
    plat::FormatInto(nom, "Plaques_%d", IndiceCamera);
    EcritLogNom(texte, nom);
}

bool TH_Plaque_Unitaire::ChargeReglages() {
    if (IndiceCamera < 0 || IndiceCamera >= NbCameras.load() || !BufferAccumulation) return false;
    // Zero lies so far in the past that PlaqueDelai cannot hold back the first reading.
    HeureDerniereLecture = 0;
    CopiesDebug = plat::FolderExists(CheminDonnees("DEBUG_PLAQUE"));
    CompteurDebug = 1;
    Fiche.reset();
    for (const FicheCamera& f : LitFiches<FicheCamera>())
        if (f.NumeroCamera() == NumeroCamera) {
            // The reader keeps its own copy of the record, because f refers to an element that
            // does not outlive the loop.
            Fiche = std::make_unique<FicheCamera>(f);
            break;
        }
    if (!Fiche) return false;
    Log("Caméra trouvée"_cp);
    if (Fiche->PlaqueEntreeActive() || Fiche->PlaqueSortieActive()) {
        // The trigger's byte in EtatsEntrees: the inputs of every device
        // before it, then its own input.
        int32_t somme = 0;
        bool entree = false;
        LecteurFiches l(CheminDonnees(FichePeripherique::NomFichier), FichePeripherique::Taille);
        auto p = std::make_unique<FichePeripherique>();
        while (l.Suivante(p->octets)) {
            // The flag is set before the sum below, so the trigger device's own inputs are not
            // counted. The scan goes on after a match because the gate device may come later in
            // the file, or be the same device.
            if (!entree && p->IdPeripherique() == Fiche->PlaquePeripheriqueEntree()) {
                entree = true;
                if (Fiche->PlaqueEntreeActive()) Log("Entrée trouvée"_cp);
            }
            if (!entree) somme += p->NbEntrees();
            if (Fiche->PlaqueSortieActive() && !Porte && p->IdPeripherique() == Fiche->PlaquePeripheriqueSortie()) {
                Porte = std::make_unique<FichePeripherique>(*p);
                Log("Sortie trouvée"_cp);
            }
        }
        // Inputs are numbered from 1. With devices of 4 and 8 inputs ahead of the trigger device,
        // its input 2 gets index 12 + 2 - 1 = 13.
        IndiceEntree = somme + Fiche->PlaqueNumEntree() - 1;
    }
    DernierePlaque[0] = '\0';
    // -1 means that no block has been taken yet: the first one is accepted whatever its number,
    // without the test for a hole.
    DernierCompteur = -1;
    if (Fiche->PlaqueRafale()) {
        // A setting of 0 still gives one picture and 50 gives 20, which bounds the burst memory to
        // 20 slots of 1 MiB.
        NbImagesRafale = std::clamp(Fiche->PlaqueNbImagesRafale(), 1, 20);
        for (int32_t i = 0; i < NbImagesRafale; ++i) {
            Rafale.emplace_back(new (std::nothrow) uint8_t[TailleImageRafale]);
            // TraiteImage copies into the slots without testing them, so a single failed
            // allocation ends the reader.
            if (!Rafale.back()) {
                EcritHistorique("Lecture de plaque", 'E', "Mémoire insuffisante"_cp, 0,
                                std::string(Fiche->NomCamera()).c_str(), "");
                return false;
            }
        }
        LgRafale.assign(static_cast<size_t>(NbImagesRafale), 0);
    }
    return true;
}

// Sets the gate's output to etat: 1 opens it, 0 is the release sent by Tour. The way there depends
// on the device: a datagram to the module, an order for the device threads, or an order left on
// the camera's stream.
void TH_Plaque_Unitaire::CommandePorte(int32_t etat) {
    if (!Porte || !Fiche) return;
    const int32_t type = Porte->TypePeripherique();
    const int32_t sortie = Fiche->PlaqueNumSortie();
    if (EstModuleNetio(type)) {
        // Only the activation is sent to these modules; a release produces no frame.
        if (etat == 0) return;
        const uint8_t trame[5] = {0x23, static_cast<uint8_t>(sortie), 0x05, 0x00, 0x25};
        plat::UdpSocket s;
        s.SendTo(std::string(Porte->AdressePeripherique()), PortOrdresNetio, trame, sizeof trame);
    } else if (type == TypeEntreesCameraAxis || type == TypeBoitierAxis) {
        // The device threads are told, as by every other writer of an order.
        PoseOrdreBoitier(std::string(Porte->AdressePeripherique()).c_str(), Porte->PortPeripherique(), sortie, etat);
    } else if (type == TypeBoitierQOR || type == TypeSortieParkit) {
        {
            // The lock covers both the look-up of the stream and the writing of the order. Output
            // and state are set before the request flag, so the flag never announces a half-filled
            // order.
            PriseVerrouCamera g(IndiceCamera);
            TH_RecupVideo* flux = TableCameras[IndiceCamera];
            if (!g.Tenu() || !flux) return;
            if (type == TypeBoitierQOR) {
                flux->NumSortieQor = sortie;
                flux->EtatSortieQor = etat;
                flux->DemandeSortieQor = 1;
            } else {
                flux->NumSortieParkit = sortie;
                flux->EtatSortieParkit = etat;
                flux->DemandeSortieParkit = 1;
            }
        }
        // Signalled after the camera lock is released, so that a thread woken by it does not run
        // straight into that lock.
        SignaleOrdreSortie();
    }
}

// Acts on a plate that LitPlaque found to be new. The relay, the notice to the viewers and the
// recording do not depend on the plate list; the pulse and the gate require a match in it.
void TH_Plaque_Unitaire::NouvellePlaque(const char* plaque, const uint8_t* jpeg, int32_t lg) {
    const plat::LocalTime t = plat::GetClock().Now();
    const int64_t maintenant = plat::GetClock().EpochSeconds();
    if (Fiche->PlaqueRelaisActif()) {
        // The relay receives the camera's position, not its number: found at index 4, it is sent
        // as 5. A camera absent from the 120 entries is not relayed.
        for (int32_t i = 0; i < 120; ++i)
            if (ReglagesCharges.CamerasEnregistreur(i) == NumeroCamera) {
                const std::string relais = TexteRelaisPlaque(i + 1, plaque, t);
                SocketEnvoi->SendTo(std::string(Fiche->PlaqueRelaisHote()), ReglagesCharges.ValeurRelaisPlaques(),
                                    relais.data(), relais.size());
                break;
            }
    }
    const std::string notice = plat::Format("PLAQUE;%d;%.30s;", NumeroCamera, plaque);
    Relaie(*SocketEnvoi, AdressesVisualiseurs([](int, TH_RecupVideo&) { return true; }), notice);
    TH_RecupVideo* flux = TableCameras[IndiceCamera];
    if (Fiche->PlaqueEnregistre() && flux) {
        Log("enregistrement ...");
        const std::string dossier(Fiche->DossierCamera());
        const std::string fichier = CheminFichierPlaques(dossier.c_str(), t);
        Log(fichier.c_str());
        const std::string ligne = LignePlaque(t, plaque, Fiche->PlaqueLongueurFixe() ? Fiche->PlaqueLongueur() : -1);
        // The minute's folders may not be there yet when the plate comes first.
        plat::MakeTree(fichier.substr(0, fichier.rfind('/')));
        plat::AppendToFile(fichier, ligne);
        Log(ligne.c_str());
        EcritFichier(CheminInstantanePlaque(dossier.c_str(), t), jpeg, lg);
        flux->AlarmePlaque = 1;
        if (CopiesDebug) {
            // Numbers run from 1 to 5000 and then start again, so the debug folder holds at most
            // 5000 pictures per camera and the oldest are overwritten.
            if (++CompteurDebug > 5000) CompteurDebug = 1;
            EcritFichier(plat::Format("%.200s/DEBUG_PLAQUE/%d_%d.jpg", DossierDonnees, IndiceCamera, CompteurDebug), jpeg,
                         lg);
        }
    }
    int32_t code = 0;
    const bool listee = ChercheListePlaques(std::string_view(plaque).substr(0, 30), NumeroCamera,
                                            Fiche->PlaqueComparaisonSouple(), Fiche->PlaqueCaracteresCommuns(), &code);
    // The same code is held back for 5 s: sent at second 100, it is still refused at 105 and goes
    // again at 106. A different code goes at once.
    if (Fiche->PlaqueImpulsionActive() && listee &&
        (code != DernierCodeImpulsion || maintenant - HeureDerniereImpulsion > 5)) {
        ImpulsionRelais(std::string(Fiche->PlaqueImpulsionAdresse()).c_str(), Fiche->PlaqueImpulsionPort(),
                        static_cast<uint16_t>(code));
        HeureDerniereImpulsion = maintenant;
        DernierCodeImpulsion = code;
    }
    if (Fiche->PlaqueSortieActive() && listee && Porte) {
        EcritHistorique("Commande STOR activée"_cp, 'E', plaque, 0, std::string(Fiche->NomCamera()).c_str(),
                        std::string(Porte->NomPeripherique()).c_str());
        CommandePorte(1);
        const int32_t type = Porte->TypePeripherique();
        if (type == TypeEntreesCameraAxis || type == TypeBoitierAxis || type == TypeBoitierQOR ||
            type == TypeSortieParkit) {
            // Holds the opening time; Tour sends the release 5 s later. Another listed plate in
            // the meantime restarts the delay.
            HeureLiberation = maintenant;
            LiberationEnAttente = 1;
        }
    }
}

// Crops the picture when its size is known, has it read and reports a new plate. It blocks for the
// whole exchange with the engine.
void TH_Plaque_Unitaire::LitPlaque(int32_t debut, int32_t lg, int32_t hauteur, int32_t largeur) {
    uint8_t* image = BufferAccumulation.get() + debut;
    if (hauteur > 0 && largeur > 0) {
        // The crop settings are percentages of the full picture: a width of 1920 with a left
        // margin of 25 gives x = 480. The product is made in 64 bits before the division.
        const int32_t x = static_cast<int32_t>(static_cast<int64_t>(largeur) * Fiche->PlaqueRecadrageGauche() / 100);
        const int32_t y = static_cast<int32_t>(static_cast<int64_t>(hauteur) * Fiche->PlaqueRecadrageHaut() / 100);
        int32_t nouvelle = lg;
        // Zero means success: the same buffer then holds the cropped picture, with its new length.
        // On failure the whole picture is read instead.
        if (ExtraitZoneJpeg(image, lg, x, y, &nouvelle, FractionTaille(hauteur, Fiche->PlaqueRecadrageHauteur()),
                            FractionTaille(largeur, Fiche->PlaqueRecadrageLargeur())) == 0)
            lg = nouvelle;
    }
    // The request carries the path without ".jpg", while the file is written with it. Each camera
    // has a single file, which must be in place before the request goes out.
    const std::string chemin = plat::Format("%.200stmp__%d", DossierProgramme, IndiceCamera);
    EcritFichier(chemin + ".jpg", image, lg);
    // Starts empty because DemandeLecturePlaque leaves it untouched on some of its early returns.
    char plaque[21] = {};
    DemandeLecturePlaque(chemin.c_str(), NumeroCamera, IndiceLecteur, plaque);
    Log(plat::Format("Réponse plaque = <%.20s>"_cp, plaque).c_str());
    Pause(250);
    // Any non-empty answer starts the PlaqueDelai wait, even one too short or already seen.
    if (plaque[0] != '\0') HeureDerniereLecture = plat::GetClock().EpochSeconds();
    // Only the immediately preceding reading counts: AB123CD twice in a row acts once, but with an
    // empty reading in between it acts twice, since the line below stores empty answers too.
    if (std::strlen(plaque) >= 5 && std::strcmp(plaque, DernierePlaque) != 0) NouvellePlaque(plaque, image, lg);
    plat::FormatInto(DernierePlaque, "%.100s", plaque);
}

bool TH_Plaque_Unitaire::TestMouvement(int32_t debut, int32_t lg) {
    const uint8_t* image = BufferAccumulation.get() + debut;
    if (!BufferBmp) return false;
    int32_t taille = 0, h = 0, w = 0;
    // The first picture is decoded at full size to learn the dimensions that LitPlaque needs for
    // cropping. They are measured once and kept for the life of the thread.
    if (LargeurImage < 0) {
        if (JpegVersBmp(image, lg, BufferBmp.get(), &taille, TailleBmpPlaque, &h, &w, 0) != 0) return false;
        LargeurImage = w;
        HauteurImage = h;
        // Both dimensions must reach a step: 1920x1080 gets 4, 1280x720 falls short of 960 lines
        // and gets 2, and 352x288 stays at 0.
        Echelle = (w >= 2560 && h >= 1920) ? 8 : (w >= 1280 && h >= 960) ? 4 : (w >= 640 && h >= 480) ? 2 : 0;
    }
    if (JpegVersBmp(image, lg, BufferBmp.get(), &taille, TailleBmpPlaque, &h, &w, Echelle) != 0) return false;
    if (!CanalInitialise) {
        // The channel is opened once, with the size of the decoded picture at the chosen scale,
        // not that of the original.
        QORVIDEO_InitVideo(CanalMouvement, h, w);
        CanalInitialise = true;
    }
    int32_t nb = 0, x[10] = {}, y[10] = {};
    // The motion engine answers 0 when it analysed; the count comes apart.
    const bool analysee =
        QORVIDEO_NouvelleImage(CanalMouvement, 50, BufferBmp.get(), taille, &nb, x, y, 0, 25, &nb) == 0;
    // The motion engine received nothing while the burst was collected and read. The first picture
    // after it is therefore analysed, but its result is dropped.
    if (PauseApresRafale) {
        PauseApresRafale = false;
        return false;
    }
    if (!analysee || nb <= 0) return false;
    // Without a zone, motion anywhere starts the burst, and no window message is broadcast.
    if (!Fiche->PlaqueZoneActive()) return true;
    // The zone is in percent and is applied to the decoded size, the one the motion points refer
    // to: 25 on a width of 480 gives 120.
    const int32_t gauche = Fiche->PlaqueZone(0) * w / 100, haut = Fiche->PlaqueZone(1) * h / 100;
    const int32_t lz = FractionTaille(w, Fiche->PlaqueZone(2)), hz = FractionTaille(h, Fiche->PlaqueZone(3));
    if (LargeurImage < 1 || HauteurImage < 1 || w < 1 || h < 1) return false;
    // The count may exceed the ten points that the arrays can hold.
    for (int32_t i = 0; i < std::min(nb, 10); ++i)
        if (x[i] >= gauche && x[i] <= gauche + lz && y[i] >= haut && y[i] <= haut + hz) {
            plat::MessageBus::Broadcast(MessagesFenetre[Msg::ALARME_PLAQUE], static_cast<uint32_t>(NumeroCamera),
                                        NumeroCamera);
            return true;
        }
    return false;
}

// In burst mode, with a burst of 5, the picture showing motion takes slot 0 and the next four fill
// the others. The sixth only sets off the reading of the five and is not read itself.
void TH_Plaque_Unitaire::TraiteImage(int32_t debut, int32_t lg) {
    if (!Fiche->PlaqueRafale()) {
        LitPlaque(debut, lg, -1, -1);
        return;
    }
    if (Collecte) {
        if (NbRafale < NbImagesRafale) {
            // A picture larger than its slot is left out of the burst.
            if (lg <= TailleImageRafale) {
                std::memcpy(Rafale[NbRafale].get(), BufferAccumulation.get() + debut, static_cast<size_t>(lg));
                LgRafale[NbRafale++] = lg;
            }
            return;
        }
        for (int32_t i = 0; i < NbRafale && !Terminated(); ++i) {
            // LitPlaque reads from the accumulation buffer, so each slot is copied to its start.
            // This overwrites the current picture, which is no longer needed: Tour empties the
            // buffer afterwards.
            std::memcpy(BufferAccumulation.get(), Rafale[i].get(), static_cast<size_t>(LgRafale[i]));
            LitPlaque(0, LgRafale[i], HauteurImage, LargeurImage);
            Pause(50);
        }
        Collecte = false;
        NbRafale = 0;
        PauseApresRafale = true;
        return;
    }
    // The motion test comes first so that the motion engine sees every picture offered here, even
    // one too large for a slot.
    if (!TestMouvement(debut, lg) || lg > TailleImageRafale) {
        Pause(50);
        return;
    }
    std::memcpy(Rafale[0].get(), BufferAccumulation.get() + debut, static_cast<size_t>(lg));
    LgRafale[0] = lg;
    NbRafale = 1;
    Collecte = true;
}

void TH_Plaque_Unitaire::Tour() {
    const int64_t maintenant = plat::GetClock().EpochSeconds();
    // Stands ahead of the schedule, input and delay tests, whose early returns would otherwise
    // keep the gate open.
    if (LiberationEnAttente && maintenant - HeureLiberation >= 5) {
        LiberationEnAttente = 0;
        CommandePorte(0);
    }
    if (!PlageActive(Fiche->PlanningsCamera(GrillePlaques))) {
        Pause(1000);
        return;
    }
    // Reading goes on only while the trigger's byte is non-zero. An index outside 0 to 999 lifts
    // this condition.
    if (Fiche->PlaqueEntreeActive() && IndiceEntree >= 0 && IndiceEntree < 1000 && EtatsEntrees[IndiceEntree] == 0) {
        Pause(1000);
        return;
    }
    if (Fiche->PlaqueDelai() >= 1 && maintenant - HeureDerniereLecture < Fiche->PlaqueDelai()) {
        Pause(100);
        return;
    }
    bool nouvelle = false;
    {
        // Held during the copy, so that the stream and its block stay consistent until the bytes
        // are in the reader's own buffer.
        PriseVerrouCamera g(IndiceCamera);
        TH_RecupVideo* flux = TableCameras[IndiceCamera];
        const int32_t compteur = flux ? flux->CompteurImage.load() : -1;
        if (g.Tenu() && flux && compteur != DernierCompteur && flux->CameraEnDefaut.load() == 0) {
            // A block missed since the last turn leaves a hole: the picture
            // begun before it would be spliced with the next one's tail.
            if (DernierCompteur >= 0 && compteur != (DernierCompteur >= 1000 ? 0 : DernierCompteur + 1))
                LgAccumulation = 0;
            // The counter runs from 0 to 1000: 41 followed by 43 drops the picture begun, while
            // 1000 followed by 0 counts as consecutive.
            DernierCompteur = compteur;
            nouvelle = true;
            // Appends stop at the buffer's own size, whatever the stream holds.
            if (flux->LgImage >= 1 && flux->BufferImage &&
                static_cast<int64_t>(LgAccumulation) + flux->LgImage < TailleAccumulationPlaque) {
                std::memcpy(BufferAccumulation.get() + LgAccumulation, flux->BufferImage,
                            static_cast<size_t>(flux->LgImage));
                LgAccumulation += flux->LgImage;
            }
        }
    }
    int32_t debut = 0, fin = 0;
    // A picture may span several blocks: until its end arrives, the bytes stay in the buffer for
    // the next turn.
    if (!ChercheImageJpeg(BufferAccumulation.get(), LgAccumulation, 0, &debut, &fin)) {
        // A full buffer without a whole picture would stall the reader for good.
        if (LgAccumulation > TailleAccumulationPlaque - TailleImageRafale) LgAccumulation = 0;
        // The distributor wakes the reader with the stream's next block.
        if (!nouvelle) WaitTerminated(40);
        return;
    }
    // fin is the offset of the two-byte end marker, which belongs to the picture: debut 100 and
    // fin 5000 give a length of 4902.
    TraiteImage(debut, fin + 2 - debut);
    // Bytes after the picture are dropped as well, so the next one is searched for in later blocks
    // only.
    LgAccumulation = 0;
}

bool TH_Plaque_Unitaire::Pause(int64_t ms) {
    // The deadline is fixed once: woken by a block after 30 ms of a 250 ms pause, the thread waits
    // the remaining 220 ms.
    const int64_t fin = plat::NowMs() + ms;
    for (;;) {
        const int64_t reste = fin - plat::NowMs();
        if (reste <= 0) return Terminated() || ArretDemande.load() != 0;
        if (WaitTerminatedOrStop(ArretDemande, reste)) return true;
    }
}

void TH_Plaque_Unitaire::Execute() {
    if (WaitTerminatedOrStop(ArretDemande, DelaiDemarrageMs)) return;
    if (!ChargeReglages()) return;
    // The stream's blocks wake the reader until it leaves, however it leaves.
    struct Inscription {
        int32_t indice;
        plat::Thread* fil;
        ~Inscription() { RetireSpectateur(indice, fil); }
    } inscription{IndiceCamera, this};
    InscritSpectateur(IndiceCamera, this);
    while (!Terminated() && !ArretDemande.load()) Tour();
    // The channel exists only if a motion test opened it, so a reader in direct mode has nothing
    // to reset.
    if (CanalInitialise) QORVIDEO_ResetVideo(CanalMouvement);
}
