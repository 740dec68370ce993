// The conventions the device threads share: the input-state index and the
// queue step with its bound.
#include "AideIO.h"
#include "U_CommunIO.h"
#include "U_Verrous.h"

#include <gtest/gtest.h>

namespace {

TEST(CommunIO, AnInputPastThePointTableOrPastTheStateTableIsNeverWritten) {
    testsupport::InstallationTest inst;
    aideio::VideEtatIO();
    auto& avant = testsupport::AjoutePeripherique(inst.fiches, 1, "Avant", TypeModuleNetio, "127.0.0.9");
    avant.NbEntrees(990);
    auto& p = testsupport::AjoutePeripherique(inst.fiches, 2, "Grand", TypeBoitierAxis, "127.0.0.9");
    p.NbEntrees(200);
    inst.EcritFiches();
    const PlacePeripherique place = TrouvePeripherique([](const FichePeripherique& f) { return f.IdPeripherique() == 2; });
    ASSERT_TRUE(place.Trouvee);
    struct Cas {
        int32_t entree, index;
    } cas[] = {{1, 990}, {10, 999}, {11, 1000}, {136, 1125}, {137, -1}, {0, -1}, {-5, -1}};
    for (const Cas& c : cas) EXPECT_EQ(place.IndexEntree(c.entree), c.index) << c.entree;

    // Index 1,000 is past the table: the queue takes the event, no state byte changes.
    EXPECT_TRUE(AjouteEvenementIO(2, 11, 1, place.IndexEntree(11), 1));
    EXPECT_TRUE(AjouteEvenementIO(2, 10, 1, place.IndexEntree(10), 1));
    EXPECT_EQ(EtatsEntrees[999], 1);
    // A full queue takes nothing and changes no state.
    FileEvenementsIO.Nombre = NbMaxEvenementsIO;
    EXPECT_FALSE(AjouteEvenementIO(2, 10, 0, place.IndexEntree(10), 0));
    EXPECT_EQ(EtatsEntrees[999], 1);
    EXPECT_EQ(FileEvenementsIO.Nombre, NbMaxEvenementsIO);
    EXPECT_FALSE(TrouvePeripherique([](const FichePeripherique& f) { return f.IdPeripherique() == 3; }).Trouvee);
    aideio::VideEtatIO();
}

} // namespace
