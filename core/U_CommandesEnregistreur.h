#pragma once
// The requests of the command port that act on the cameras: recording
// triggers, snapshots, video exports and the dispatcher's camera alarms
// (with their relay to the viewing stations). "RELOAD" and "STOP" stay with
// the main window's listener.
#include "platform/Socket.h"

#include <string>
#include <string_view>

// Takes a datagram of the command port when it is one of the four requests
// (true), whether or not anything came of it; false leaves it to the
// listener. Only the peers trusted for the command port are heard; an
// unsafe name, date or time is refused and journalled, with nothing deleted
// or written. Emetteur sends the alarm relay.
bool TraiteCommandeEnregistreur(plat::UdpSocket& Emetteur, const char* Donnees, int Longueur,
                                const std::string& Adresse);

void DeclencheEnregistrementUdp(std::string_view Texte);
void PrendSnapshotUdp(std::string_view Texte);
void ExporteVideoUdp(std::string_view Texte);
void TraiteAlarmeUdp(plat::UdpSocket& Emetteur, std::string_view Texte);
