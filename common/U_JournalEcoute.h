#pragma once
// What the listeners share when a peer floods them or the process runs out
// of descriptors: journal lines that a flood cannot multiply, and a rest
// instead of an accept that fails again at once.
#include "platform/Admission.h"
#include "platform/Descriptors.h"
#include "platform/Mutex.h"

#include <cstdint>
#include <map>
#include <string>

// Whether a line of a key (an address, a kind of event) may be written now:
// once per key and minute of the clock at most, so a flood never fills the
// journal. Past 4,096 keys the table starts again: a flood of addresses then
// costs at most one line per address and minute. Safe from any thread.
class UneFoisParMinute {
public:
    bool Permis(const std::string& Cle);
    // The line Permis allowed could not be written: the key's minute is
    // free again, for the next try.
    void Rend(const std::string& Cle);

private:
    plat::Mutex m_;
    std::map<std::string, int64_t> derniers_ GUARDED_BY(m_); // key -> minute of its last line
};

// The journal of one listening port: "Connexion refusée" for a peer turned
// away by the bounds, "Descripteurs épuisés" when an accept failed for want
// of descriptors, each once a minute (the first by address), with "Port N"
// as its text; a refusal names in it, too, the host that holds the most
// places ("Port N ; 192.0.2.9 tient 64 places"), the one a user must find.
// One descriptor is held in reserve so that the line can be written when
// none is left. A refusal's line that could not be written all the same is
// tried again in the next minute in which its host is refused, not at its
// next refusal, which a flood brings thousands of times a second; the want
// of descriptors' line at the next failed accept, a rest later. Used by the
// listener's own thread.
class JournalEcoute {
public:
    // How long a listener out of descriptors leaves its queue alone: the
    // connection waits there, and accepting again at once would fail again,
    // for ever, at full speed.
    static constexpr int PauseSansDescripteurMs = 1000;

    explicit JournalEcoute(int Port = 0);
    void Port(int Port) { port_ = Port; }

    // A peer refused (the connection is closed by the caller), and who
    // holds the most places then.
    void Refus(const std::string& Adresse, const plat::Admission::Holder& Detenteur = {});
    // After an accept that gave nothing: true when it failed for want of
    // descriptors, which is journalled; the caller then rests
    // PauseSansDescripteurMs before its next accept.
    bool SansDescripteur(int Erreur);
    // The same for a listener that tells the want of descriptors itself.
    void Epuises();
    // After an accept that gave a connection: the reserve is taken again
    // if a line used it.
    void Accepte() { reserve_.Retake(); }

private:
    // False when the line could not be written.
    bool Ecrit(const char* Titre, const char* Texte, const std::string& Detail);

    int port_;
    plat::SpareDescriptor reserve_;
    UneFoisParMinute lignes_;
};
