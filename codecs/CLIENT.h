#pragma once
// The camera SDK of the Dahua PTZ heads, with the calls the recorder makes,
// on the maker's public HTTP interface (the SDK's own port 37777 stands for
// the camera's HTTP port 80; any other port is taken as the HTTP port).
// A login is one authenticated request; the same camera, user and password
// get the same handle back, so reconnections never pile logins up.
#include <cstdint>

extern "C" {

typedef void (*CLIENT_RappelDeconnexion)(long Login, char* Adresse, long Port, long Utilisateur);

// Non-zero: ready.
int32_t CLIENT_Init(CLIENT_RappelDeconnexion Rappel, long Utilisateur);
// A non-zero handle, 0 when the camera refused or could not be reached.
// The device record is left as it is; *Erreur gets 0, or 1 for a refusal
// and 2 for no answer.
long CLIENT_Login(const char* Adresse, uint16_t Port, const char* Utilisateur, const char* MotDePasse,
                  void* InfoDevice, int* Erreur);
// Command 0..5 (up, down, left, right, zoom in, zoom out), 10 (go to
// preset Pas) and 11 (store preset Pas); Arret ends a move. Non-zero when
// the camera took it.
int32_t CLIENT_PTZControl(long Login, int32_t Canal, int32_t Commande, int32_t Pas, int32_t Arret);

}
