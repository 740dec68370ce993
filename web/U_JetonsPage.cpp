/*
 * Keeps in memory the random tokens handed to signed-in pages, grouped by browser address, under
 * one mutex. Creation appends a token to its address's queue and drops the oldest beyond eight;
 * the check accepts any unexpired token of that queue given to the same user.
 */
#include "U_JetonsPage.h"

#include "platform/Clock.h"

#include <deque>
#include <map>
#include <mutex>
#include <random>

namespace {

struct Jeton {
    std::string Utilisateur, Valeur;
    int64_t Expiration = 0;
};

// Pages of several tabs of one browser live side by side.
constexpr size_t JetonsParAdresse = 8;
constexpr size_t MaxAdresses = 4096;

std::mutex verrou;
std::map<std::string, std::deque<Jeton>> jetons;

} // namespace

std::string CreeJetonPage(const std::string& Adresse, const std::string& Utilisateur, int64_t Expiration) {
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device alea;
    std::string valeur;
    for (int i = 0; i < 20; ++i) valeur += alphabet[alea() % (sizeof alphabet - 1)];
    std::lock_guard<std::mutex> g(verrou);
    // At 4096 addresses a new one empties the whole table, which bounds its size; an address
    // already present does not trigger this.
    if (jetons.size() >= MaxAdresses && !jetons.count(Adresse)) jetons.clear();
    auto& liste = jetons[Adresse];
    liste.push_back({Utilisateur, valeur, Expiration});
    if (liste.size() > JetonsParAdresse) liste.pop_front();
    return valeur;
}

bool JetonPageValide(const std::string& Adresse, const std::string& Utilisateur, const std::string& Jeton) {
    if (Jeton.size() != 20) return false;
    const int64_t maintenant = plat::GetClock().EpochSeconds();
    std::lock_guard<std::mutex> g(verrou);
    auto it = jetons.find(Adresse);
    if (it == jetons.end()) return false;
    // Starting at 1 makes an empty or wholly expired queue fail; only a full match brings it to 0.
    uint8_t difference = 1;
    for (const auto& j : it->second) {
        if (j.Utilisateur != Utilisateur || j.Expiration <= maintenant) continue;
        uint8_t d = 0;
        // The differences are or-ed with no early exit, so the time taken does not show how many
        // characters matched.
        for (size_t i = 0; i < 20; ++i) d |= static_cast<uint8_t>(j.Valeur[i] ^ Jeton[i]);
        if (d == 0) difference = 0;
    }
    return difference == 0;
}

void OublieJetonsPage() {
    std::lock_guard<std::mutex> g(verrou);
    jetons.clear();
}
