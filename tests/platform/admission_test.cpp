#include "platform/Admission.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using plat::Admission;
using plat::PeerKind;

namespace {

// Fills every place with strangers, one address each ("s0", "s1", ...).
std::vector<Admission::Id> Remplit(Admission& a, int n) {
    std::vector<Admission::Id> ids;
    for (int i = 0; i < n; ++i) {
        const auto v = a.Admit("s" + std::to_string(i), PeerKind::Stranger);
        EXPECT_NE(v.admitted, 0u) << i;
        ids.push_back(v.admitted);
    }
    return ids;
}

} // namespace

// Once every place is taken: a stranger is refused, a device takes its own
// oldest place (it reconnected), any other named peer a stranger's oldest,
// and a named peer finds nothing to take among named peers alone.
TEST(Admission, AFullListenerGivesNamedPeersAStrangersOldestPlaceOrADevicesOwn) {
    Admission a;
    a.rules = {3, 0, 0};
    const auto ids = Remplit(a, 3);
    EXPECT_EQ(a.Admit("s9", PeerKind::Stranger).admitted, 0u);

    const auto poste = a.Admit("hote", PeerKind::Named);
    EXPECT_NE(poste.admitted, 0u);
    EXPECT_EQ(poste.evicted, ids[0]);
    const auto capteur = a.Admit("capteur", PeerKind::Device);
    EXPECT_EQ(capteur.evicted, ids[1]);
    // The sensor again, after a power cut: its own dead connection goes,
    // not the last stranger's.
    const auto encore = a.Admit("capteur", PeerKind::Device);
    EXPECT_EQ(encore.evicted, capteur.admitted);
    EXPECT_EQ(a.Admit("hote", PeerKind::Named).evicted, ids[2]);
    EXPECT_EQ(a.Taken(), 3);
    // Named peers alone: nobody is put out for another named peer.
    EXPECT_EQ(a.Admit("autre", PeerKind::Named).admitted, 0u);
    EXPECT_EQ(a.Admit("autre", PeerKind::Device).admitted, 0u);
    // A place left is free for anyone.
    a.Leave(encore.admitted);
    EXPECT_EQ(a.Admit("s9", PeerKind::Stranger).evicted, 0u);
    EXPECT_EQ(a.Taken(), 3);
}

// A stranger's own share, and the places strangers together never take:
// named peers get in there without putting anyone out. A named peer is held
// by no share.
TEST(Admission, StrangersKeepToTheirShareAndNeverTakeThePlacesKeptForNamedPeers) {
    Admission a;
    a.rules = {6, 2, 2};
    EXPECT_NE(a.Admit("s0", PeerKind::Stranger).admitted, 0u);
    EXPECT_NE(a.Admit("s0", PeerKind::Stranger).admitted, 0u);
    EXPECT_EQ(a.Admit("s0", PeerKind::Stranger).admitted, 0u) << "past its share";
    EXPECT_NE(a.Admit("s1", PeerKind::Stranger).admitted, 0u);
    EXPECT_NE(a.Admit("s2", PeerKind::Stranger).admitted, 0u);
    EXPECT_EQ(a.Admit("s3", PeerKind::Stranger).admitted, 0u) << "strangers hold 4 of 6";
    for (int i = 0; i < 2; ++i) {
        const auto v = a.Admit("camera", PeerKind::Named);
        EXPECT_NE(v.admitted, 0u);
        EXPECT_EQ(v.evicted, 0u);
    }
    // Full: a third session of the camera takes the oldest stranger's.
    const auto v = a.Admit("camera", PeerKind::Named);
    EXPECT_NE(v.admitted, 0u);
    EXPECT_NE(v.evicted, 0u);
    EXPECT_EQ(a.Taken(), 6);
}

// Unbounded rules admit everyone; the busiest address is the one a user
// must find.
TEST(Admission, UnboundedAdmitsAllAndTheBusiestHolderIsNamed) {
    Admission a;
    for (const char* adresse : {"x", "y", "y", "z", "y", "x"})
        EXPECT_NE(a.Admit(adresse, PeerKind::Stranger).admitted, 0u);
    EXPECT_EQ(a.Busiest().address, "y");
    EXPECT_EQ(a.Busiest().places, 3);
    EXPECT_EQ(Admission().Busiest().places, 0);
}
