/*
 * Turns the state of a stream and of the shared I/O queue into short texts that each session hands
 * to its emitter. Passe first serves the head of the queue under the general lock, then asks
 * FluxRapporte which stream to report and compares that stream's state with the values kept by
 * EtatsNotifiesFlux. Those values are common to the sessions of a stream, whereas the queue count
 * and the time of the last recording notice belong to one session.
 */
#include "U_AvisSession.h"

#include "U_EtatEnregistreur.h"
#include "U_EvenementsIO.h"
#include "U_TH_RecupVideo.h"
#include "U_Verrous.h"
#include "platform/Clock.h"
#include "platform/Socket.h"
#include "platform/Text.h"

#include <cstring>
#include <memory>

EtatsNotifies& EtatsNotifiesFlux(int32_t Indice) {
    static EtatsNotifies etats[NbMaxFlux];
    return etats[Indice >= 0 && Indice < NbMaxFlux ? Indice : 0];
}

int32_t FluxRapporte(int32_t Indice) {
    const int32_t n = std::min<int32_t>(NbCameras, NbMaxFlux);
    if (Indice < 0 || Indice >= n || !TableCameras[Indice]) return -1;
    const TH_RecupVideo& f = *TableCameras[Indice];
    if (f.RoleFlux != 2 && f.RoleFlux != 3) return Indice;
    // The first match wins: with two role 1 entries of the same camera number, the lower slot is
    // the one reported.
    for (int32_t i = 0; i < n; ++i)
        if (TableCameras[i] && TableCameras[i]->RoleFlux == 1 && TableCameras[i]->NumeroCamera == f.NumeroCamera)
            return i;
    return Indice;
}

AvisSession::AvisSession(const SessionClient& Session, Emetteur Emet) : s_(Session), emet_(std::move(Emet)) {}

void AvisSession::Passe() {
    char texte[80];
    // 1. The head of the I/O queue goes out on six passes of this session,
    // then leaves the queue; the count runs on, so each later event goes out
    // once. Every live session takes from the same queue.
    bool netio = false;
    {
        PriseVerrou general(VerrouilleGeneral, DeverrouilleGeneral);
        if (general.Tenu()) {
            FileIO& file = FileEvenementsIO;
            if (file.Nombre > 0) {
                const EvenementIO& e = file.Evenements[0];
                plat::FormatInto(texte, "NETIO;%d;%d;%d;", e.IdPeripherique, e.Point, e.Etat);
                netio = true;
                // The count goes from 1 to 5 with the event kept, and the sixth pass removes it.
                if (++tours_ > 5) {
                    std::memmove(file.Evenements, file.Evenements + 1, sizeof(EvenementIO) * (file.Nombre - 1));
                    --file.Nombre;
                }
            } else {
                // Only an empty queue restarts the count, so the next event to arrive gets six
                // passes again.
                tours_ = 0;
            }
        }
    }
    // Sent from the copy in texte once the lock is released, so the emitter's I/O does not hold up
    // the other users of the general lock.
    if (netio) emet_(texte);

    // PositionCamera counts from 1. At 0 the index is -1, and the pass ends with the queue's
    // notice alone.
    const int32_t i = FluxRapporte(s_.PositionCamera - 1);
    if (i < 0) return;
    TH_RecupVideo& f = *TableCameras[i];
    EtatsNotifies& notifies = EtatsNotifiesFlux(i);
    const int32_t numero = f.NumeroCamera;

    // 2. The recording state every 3 s.
    bool enreg = false;
    const int64_t maintenant = plat::GetClock().EpochSeconds();
    // In whole seconds, more than 2 means at least 3. The time starts at 0, so the first pass
    // sends the notice at once.
    if (maintenant - dernierEnreg_ > 2) {
        dernierEnreg_ = maintenant;
        enreg = true;
        const bool enregistre = f.EnregPlanifie || f.EnregForce || f.AlarmeObjet || f.AlarmeComptage ||
                                f.AlarmeMouvement || f.AlarmeEntree || f.GarderMinute;
        plat::FormatInto(texte, "ENREG;%d;%s;%d;%d;%d;", numero, enregistre ? "OUI" : "NON", 0, 0, 1);
        emet_(texte);
    }

    // 3. The fault: its edges, and again with each recording notice while
    // it lasts.
    const uint8_t defaut = f.CameraEnDefaut.load() ? 1 : 0;
    // The exchange stores the new state and returns the old one in a single step, so when two
    // sessions see the same change only one of them finds a difference.
    const uint8_t avant = notifies.Defaut.exchange(defaut);
    if (avant != defaut || (enreg && defaut)) {
        plat::FormatInto(texte, "DEF;%d;%s;", numero, defaut ? "OUI" : "NON");
        emet_(texte);
    }

    // 4.-7. The alarm inputs' edges, then the TCP and FTP alarms' start and end.
    auto alext = [&](bool oui) {
        plat::FormatInto(texte, "ALEXT;%d;%s;", numero, oui ? "OUI" : "NON");
        emet_(texte);
    };
    const uint8_t temperature = f.AlarmeTemperature.load() ? 1 : 0;
    if (notifies.Temperature.exchange(temperature) != temperature) alext(temperature);
    const uint8_t exterieure = f.AlarmeExterieure.load() ? 1 : 0;
    if (notifies.Exterieure.exchange(exterieure) != exterieure) alext(exterieure);
    // Reading the mark also clears it, so one session alone sends it. With both marks set, the
    // start goes out before the end.
    if (f.DebutAlarmeTcp.exchange(0)) alext(true);
    if (f.FinAlarmeTcp.exchange(0)) alext(false);
}

AvisSession::Emetteur EmetteurUdp(const std::string& Adresse) {
    // Copies of the returned function share this socket, which lives until the last copy is gone.
    auto socket = std::make_shared<plat::UdpSocket>();
    return [socket, Adresse](const std::string& texte) {
        socket->SendTo(Adresse, PortNotification, texte.data(), texte.size());
    };
}
