#pragma once
// Sign-in of a station's user against the users file, the camera rights, and
// what a session reserves on a camera stream: a viewer slot, the stream's
// exclusive use, an analyser for decoded pictures, the per-user entry.
#include "U_SessionClient.h"

#include <cstdint>

// The users file is read at each call: nothing is kept between sessions.
// Missing or empty file: accepted with every right (AccesTotal) when the
// settings allow free access, refused otherwise. Else the first record whose
// name and password match decides, by its schedule. The camera number is
// not used: DroitCamera decides afterwards.
// CompteWeb: only the records whose account may use the web pages count,
// and a missing users file refuses.
bool VerifieUtilisateur(SessionClient& Session, int32_t NumeroCamera, const char* Utilisateur,
                        const char* MotDePasse, bool CompteWeb = false);

// The users file's first record with that name and password, whatever its
// schedule and whatever the free-access setting: the camera list a
// configuration station asks for. False when the file or the record is
// missing.
bool VerifieUtilisateurSansHoraire(SessionClient& Session, const char* Utilisateur, const char* MotDePasse);

// A refused sign-in: journalled with the user name and the station's
// address, never the password, at most once per address and minute so a
// station trying passwords cannot flood the journal.
void JournaliseRefusIdentification(const char* Utilisateur, const char* Adresse);

// The name that lists every camera whatever its password: honoured only
// from this host (loopback and its own addresses), an ordinary name
// elsewhere. True when Utilisateur is that name and Adresse this host.
bool UtilisateurUniverselPermis(const char* Utilisateur, const char* Adresse);
// 127.0.0.1 or one of this host's own addresses (the rest of 127/8 plays
// outside hosts).
bool AdresseDeCetHote(const char* Adresse);
inline constexpr const char* UtilisateurUniversel = "_____ALL_USERS_____";

// Takes the first free viewer slot of stream Indice (0-based) into
// SlotClient: 0, or -1 when all 50 are taken. The caller holds the stream's
// camera lock.
int32_t ReserveSlotClient(SessionClient& Session, int32_t Indice);
// Gives the session's slot back under the camera lock (nothing when none).
void LibereSlotClient(SessionClient& Session);

// Makes sure an analyser publishes the decoded pictures of stream Indice:
// the camera's own is reused, else one is started while fewer than 60 run.
void ReserveAnalyse(SessionClient& Session, int32_t Indice);

// ---- Shared by every session, under VerrouilleClients ----
inline constexpr int NbMaxUtilisateursConnectes = 100;
struct UtilisateurConnecte {
    char Nom[21];
    char Adresse[41];
};
extern UtilisateurConnecte UtilisateursConnectes[NbMaxUtilisateursConnectes];
extern int32_t NbUtilisateursConnectes;
// Per stream slot (index 0..119, the stream's position less one): 1 while a
// decoded-picture session holds the stream. Cleared at start; only the
// sessions read or write it.
extern uint8_t ReservationCamera[120];

// Appends the session's (user, address) entry when there is room; true
// when appended. Sends "ARRET_DEMANDE;" to each earlier address of the same
// user; answers how many were sent.
int32_t InscritUtilisateur(SessionClient& Session, const char* Utilisateur, const char* Adresse,
                           bool& Inscrit);
// Removes the session's own entry, and its exclusive-use mark.
void RendReservations(SessionClient& Session);
