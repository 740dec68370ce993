#pragma once
// The notices a live session sends its station by UDP on the notification
// port, looked at on every pass before the pictures: the head of the I/O
// event queue, the camera's recording state every 3 s, its fault, and its
// temperature, external and TCP/FTP alarms.
#include "U_SessionClient.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

// The states last notified for a stream, shared by all its sessions: the
// first session that sees a change sends the edge, the others do not.
struct EtatsNotifies {
    std::atomic<uint8_t> Defaut{0}, Temperature{0}, Exterieure{0};
};
EtatsNotifies& EtatsNotifiesFlux(int32_t Indice);

// The stream whose state a session reports: its own, or for a viewing or
// extra H.264 stream the camera's main stream when there is one (0-based
// slot; -1 without a valid stream).
int32_t FluxRapporte(int32_t Indice);

class AvisSession {
public:
    // Emet: sends one notice; a failure is the notice lost.
    using Emetteur = std::function<void(const std::string&)>;
    AvisSession(const SessionClient& Session, Emetteur Emet);

    // The notices of one pass, in their order.
    void Passe();

private:
    const SessionClient& s_;
    Emetteur emet_;
    // Passes on the head of the I/O queue; the time of the last "ENREG;".
    int32_t tours_ = 0;
    int64_t dernierEnreg_ = 0;
};

// An emitter to Adresse at PortNotification from one socket of its own.
AvisSession::Emetteur EmetteurUdp(const std::string& Adresse);
