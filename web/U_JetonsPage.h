#pragma once
// What a signed-in page carries in place of its user's password: a random
// token bound to the user and the browser's address, valid as long as the
// page sign-in. The streaming server takes it for the password, so a page
// can reach the live pictures without the password ever being in it.
#include <cstdint>
#include <string>

// A new token (20 letters and digits) for this address and user, valid
// until Expiration (epoch seconds). An address keeps its latest tokens only.
std::string CreeJetonPage(const std::string& Adresse, const std::string& Utilisateur, int64_t Expiration);
// True when the token was given to this address for this user and is still valid.
bool JetonPageValide(const std::string& Adresse, const std::string& Utilisateur, const std::string& Jeton);
void OublieJetonsPage();
