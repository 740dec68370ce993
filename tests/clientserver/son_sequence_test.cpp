// The sound session relays the camera's mu-law bytes as they come and ends
// on a camera without sound; the sequence session finds the n-th run of a
// monitoring-feed name across files and days.
#include "AideClients.h"

#include "U_G711.h"
#include "U_SonSequence.h"
#include "platform/Files.h"

#include <cmath>
#include <cstring>
#include <string_view>
#include <vector>

using aideclients::SessionsClients;
using aideclients::StationMemoire;

namespace {

class SonSequence : public SessionsClients {
protected:
    PasseSon Son(SessionClient& s, ConnexionClient& c) {
        return PasseSon(
            s, c, [this](const char* t) { log_ += std::string(t) + "\n"; },
            [this](const char* t) { journal_ += std::string(t) + "\n"; });
    }
    // One .omc record: the name at +60, the time "yyyymmddhhnnss" at +25.
    static std::string Fiche(const std::string& nom, const std::string& heure) {
        std::string f(TailleFicheOmc, '\0');
        f.replace(0, 13, ";OMC_TOLMARE;");
        f.replace(PositionHorodatageOmc, heure.size(), heure);
        f.replace(PositionNomSequenceOmc, nom.size(), nom);
        return f;
    }
    // The camera "Quai" with its sound, and a viewer-program session
    // listening to it.
    TH_RecupVideo& FluxSonore(SessionClient& s) {
        TH_RecupVideo& f = AjouteFlux("Quai", 4, 1, 2);
        f.SonCamera = 1;
        f.BufferSon = son_.data();
        s.PositionCamera = 1;
        s.SessionOcx = 1;
        return f;
    }
    // A block stored as the reader stores it: in BufferSon, which the
    // recording side has emptied since, and in the stations' ring.
    void BlocSon(TH_RecupVideo& f, std::string_view octets) {
        std::memcpy(son_.data(), octets.data(), octets.size());
        f.LgSon = static_cast<int32_t>(octets.size());
        f.CompteurSon = f.CompteurSon.load() + 1;
        f.SonRelais.Ajoute(son_.data(), static_cast<int32_t>(octets.size()));
    }
    std::string log_, journal_;
    testsupport::TempDir dossier_;
    std::vector<uint8_t> son_ = std::vector<uint8_t>(16000);
};

} // namespace

TEST_F(SonSequence, TheCamerasSoundGoesOutAsStoredOnceMoreThanAHundredBytesAreHeld) {
    SessionClient s;
    TH_RecupVideo& f = FluxSonore(s);
    StationMemoire station;
    PasseSon p = Son(s, station);

    // A second of a 440 Hz tone, in blocks of 80 bytes (10 ms).
    std::vector<int16_t> ton(8000);
    for (size_t i = 0; i < ton.size(); ++i) ton[i] = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 440 * i / 8000.0));
    std::string attendu(ton.size(), '\0');
    EncodeUlaw(ton.data(), reinterpret_cast<uint8_t*>(attendu.data()), static_cast<int32_t>(ton.size()));
    for (size_t i = 0; i < attendu.size(); i += 80) {
        BlocSon(f, std::string_view(attendu).substr(i, 80));
        EXPECT_GT(p.Passe(), 0);
        EXPECT_EQ(station.recu.size() % 160, 0u) << "sent only past 100 bytes";
        EXPECT_GT(p.Passe(), 0) << "the same block is taken once";
    }
    EXPECT_EQ(station.recu, attendu);
    const std::string fichier = dossier_ / "son.ulaw";
    ASSERT_TRUE(plat::ReplaceFileAtomically(fichier, station.recu));
    std::string sortie;
    EXPECT_EQ(testsupport::RunCommand("ffmpeg -v error -f mulaw -ar 8000 -ac 1 -i '" + fichier + "' -f null - 2>&1",
                                      &sortie),
              0)
        << sortie;
    EXPECT_EQ(sortie, "");

    f.SonCamera = 0;
    EXPECT_EQ(p.Passe(), -1);
    EXPECT_EQ(log_, "SON Fin 3\n");
    EXPECT_EQ(journal_, "OCX FIN 6\n");
}

// A failure while the camera's sound is taken is journalled and costs
// nothing: the next pass takes what was missed. A failure while the sound
// is sent ends the session with its three lines.
TEST_F(SonSequence, AFailedTakeIsJournalledAndMadeUpWhileAFailedSendEndsTheSession) {
    aideclients::PannesEtapes pannes;
    SessionClient s;
    TH_RecupVideo& f = FluxSonore(s);
    StationMemoire station;
    PasseSon p = Son(s, station);
    std::string attendu;
    const auto bloc = [&](char octet) {
        BlocSon(f, std::string(80, octet));
        attendu.append(80, octet);
    };

    bloc('a');
    EXPECT_GT(p.Passe(), 0);
    bloc('b');
    pannes.Panne(2);
    EXPECT_GT(p.Passe(), 0) << "the session goes on";
    EXPECT_EQ(journal_, "OCX Erreur 2\n");
    bloc('c');
    EXPECT_GT(p.Passe(), 0);
    EXPECT_EQ(station.recu, attendu) << "the block missed is taken with the next";

    bloc('d');
    bloc('e');
    pannes.Panne(3);
    EXPECT_EQ(p.Passe(), -1);
    EXPECT_EQ(journal_, "OCX Erreur 2\nOCX Erreur 3\nOCX FIN 7b\n");
    EXPECT_EQ(log_, "SON Fin 4b\n");
}

TEST_F(SonSequence, TheNthRunOfANameIsFoundAcrossFilesAndDaysInNameOrder) {
    TH_RecupVideo& f = AjouteFlux("Quai", 4, 1, 2);
    plat::CopyText(f.DossierCamera, dossier_.Path());
    const std::string jour1 = dossier_ / "13-12-2026/23", jour2 = dossier_ / "14-12-2026/00";
    ASSERT_TRUE(plat::MakeTree(jour1) && plat::MakeTree(jour2));
    // Written out of name order: the listing order must not matter.
    ASSERT_TRUE(plat::ReplaceFileAtomically(jour2 + "/14-12-2026-00-01.omc",
                                            Fiche("QUAI 3", "20261214000105") + Fiche("autre", "20261214000110")));
    ASSERT_TRUE(plat::ReplaceFileAtomically(jour2 + "/14-12-2026-00-00.omc",
                                            Fiche("Quai 3", "20261214000030") + Fiche("quai 3", "20261214000040") +
                                                Fiche("autre", "20261214000050")));
    ASSERT_TRUE(plat::ReplaceFileAtomically(jour1 + "/13-12-2026-23-59.omc",
                                            Fiche("quai 3", "20261213235901") + Fiche("Vente", "20261213235902") +
                                                Fiche("quai 3", "20261213235950") + Fiche("quai", "2026").substr(0, 500)));
    // Runs: 23:59:01; 23:59:50 on to 00:00:40 (its file's short last record
    // ends that file, not the run); 00:01:05.
    struct Cas {
        std::string requete, reponse;
    };
    const Cas cas[] = {
        {"OCX_SEQ;QUAI 3;1;", "OK:13/12/2026 23:59:01"}, {"OCX_SEQ;QUAI 3;2;", "OK:13/12/2026 23:59:50"},
        {"OCX_SEQ;quai 3;3;", "OK:14/12/2026 00:01:05"}, {"OCX_SEQ;QUAI 3;4;", "NOK"},
        {"OCX_SEQ;QUAI 3;", "OK:13/12/2026 23:59:01"},   {"OCX_SEQ;Vente;1;", "OK:13/12/2026 23:59:02"},
        {"xxOCX_SEQ;QUAI 3", "NOK"},                     {"OCX_SQ;QUAI 3;2;", ""},
        {"OCX_SEQ;Inconnu;1;", "NOK"},
    };
    for (const Cas& c : cas) EXPECT_EQ(RepondSequence(0, c.requete.c_str()), c.reponse) << c.requete;
    EXPECT_EQ(RepondSequence(5, "OCX_SEQ;QUAI 3;1;"), "NOK") << "no such stream";
}
