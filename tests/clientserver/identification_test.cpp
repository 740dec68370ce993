// Sign-in against the users file and the camera rights that follow it.
#include "AideClients.h"


using aideclients::SessionsClients;

namespace {

// Adds a user whose rights come from rows of {camera, view, playback, PTZ}, row i filling rights
// slot i. The record stays in inst.fiches: a test must call EcritFiches once its records are
// complete, before it signs anyone in.
FicheUtilisateur& Utilisateur(testsupport::InstallationTest& inst, const char* nom, const char* mdp,
                              std::initializer_list<std::array<int32_t, 4>> droits = {}) {
    auto& u = testsupport::AjouteUtilisateur(inst.fiches, nom, mdp);
    int i = 0;
    for (const auto& d : droits) {
        u.DroitsCameras(i).NumeroCamera(d[0]);
        u.DroitsCameras(i).DroitVisu(static_cast<uint8_t>(d[1]));
        u.DroitsCameras(i).DroitMagneto(static_cast<uint8_t>(d[2]));
        u.DroitsCameras(i).DroitPtz(static_cast<uint8_t>(d[3]));
        ++i;
    }
    return u;
}

} // namespace

TEST_F(SessionsClients, WithoutUsersFileFreeAccessDecidesEverything) {
    // The missing file has to come first: once the empty one is written, nothing in the loop
    // removes it.
    for (const bool videPlutotQueManquant : {false, true}) {
        if (videPlutotQueManquant) {
            ASSERT_TRUE(plat::ReplaceFileAtomically(std::string(DossierDonnees) + "/utilisateurs_v1.dat", ""));
        }
        for (const uint8_t libre : {0, 1}) {
            ReglagesCharges.AccesLibre(libre);
            SessionClient s;
            EXPECT_EQ(VerifieUtilisateur(s, 1, "qui", "que"), libre != 0) << videPlutotQueManquant;
            EXPECT_EQ(s.AccesTotal, libre);
            // No record names camera 77, so its three rights can only come from AccesTotal: all
            // granted at 1, all refused at 0.
            for (GenreDroit g : {GenreDroit::Visu, GenreDroit::Magneto, GenreDroit::Ptz})
                EXPECT_EQ(s.DroitCamera(77, g), libre != 0);
        }
    }
}

TEST_F(SessionsClients, TheFirstRecordWithTheNameAndPasswordDecides) {
    ReglagesCharges.AccesLibre(1); // a users file that exists is obeyed all the same
    Utilisateur(inst, "bob", "un", {{1, 1, 0, 0}});
    // Camera 2 appears twice: its rights are expected to hold, so the later row of zeros must not
    // cancel the first.
    Utilisateur(inst, "bob", "deux", {{2, 1, 1, 1}, {2, 0, 0, 0}, {3, 1, 1, 1}});
    Utilisateur(inst, "bob", "deux", {{4, 1, 1, 1}});                  // never reached
    auto& hors = Utilisateur(inst, "nuit", "pw", {{1, 1, 1, 1}});     // outside its hours now
    hors.HoraireRestreint(1);
    Utilisateur(inst, "nuit", "pw", {{1, 1, 1, 1}});                   // never reached either
    auto& jour = Utilisateur(inst, "jour", "pw", {{1, 0, 1, 0}});
    jour.HoraireRestreint(1);
    // Every slot of every day is opened, so this restricted user gets in whatever the time the
    // test runs.
    for (int j = 0; j < PlanningHebdo::NbJours; ++j)
        for (int p = 0; p < PlanningHebdo::NbPlages; ++p) jour.PlanningUtilisateur().Fixe(j, p, 1);
    inst.EcritFiches();

    struct Cas {
        const char* nom;
        const char* mdp;
        bool accepte;
        std::vector<std::tuple<int32_t, GenreDroit, bool>> droits;
    };
    // Signing in as bob with "deux" has to pass over the record holding "un": a wrong password
    // does not end the search. A full match does: nuit is refused although its second record has
    // no restricted hours. "Bob" and "u" check that case and the whole password count.
    const Cas cas[] = {
        {"bob", "un", true, {{1, GenreDroit::Visu, true}, {2, GenreDroit::Visu, false}}},
        {"bob", "deux", true,
         {{2, GenreDroit::Visu, true}, {2, GenreDroit::Ptz, true}, {3, GenreDroit::Magneto, true},
          {4, GenreDroit::Visu, false}, {1, GenreDroit::Visu, false}}},
        {"bob", "trois", false, {}},
        {"Bob", "un", false, {}},
        {"bob", "u", false, {}},
        {"nuit", "pw", false, {}},
        {"jour", "pw", true, {{1, GenreDroit::Visu, false}, {1, GenreDroit::Magneto, true}}},
        {"", "", false, {}},
    };
    for (const Cas& c : cas) {
        SessionClient s;
        EXPECT_EQ(VerifieUtilisateur(s, 0, c.nom, c.mdp), c.accepte) << c.nom << "/" << c.mdp;
        // Stays 0 even for accepted users and with free access set to 1, so the camera rights
        // below come from the record alone.
        EXPECT_EQ(s.AccesTotal, 0);
        for (const auto& [camera, genre, attendu] : c.droits)
            EXPECT_EQ(s.DroitCamera(camera, genre), attendu) << c.nom << "/" << c.mdp << " camera " << camera;
    }
}

TEST_F(SessionsClients, TheUniversalNameIsHonouredOnlyFromThisHost) {
    EXPECT_TRUE(UtilisateurUniverselPermis("_____ALL_USERS_____", "127.0.0.1"));
    EXPECT_FALSE(UtilisateurUniverselPermis("_____ALL_USERS_____", "127.0.0.2"));
    EXPECT_FALSE(UtilisateurUniverselPermis("_____ALL_USERS_____", "192.0.2.9"));
    EXPECT_FALSE(UtilisateurUniverselPermis("bob", "127.0.0.1"));
    // The host's own network address counts as this host; a machine that reports none skips the
    // check.
    std::vector<uint32_t> propres;
    if (plat::HostIpv4Addresses(propres) && !propres.empty()) {
        EXPECT_TRUE(UtilisateurUniverselPermis("_____ALL_USERS_____", plat::Ipv4ToText(propres[0]).c_str()));
    }
}
