// The dispatcher's window in this process: its listeners on the bind
// address, the close that a user's request cannot make, and the end of
// recording that closes it.
#include "../core/EspaceReseau.h"
#include "ConstructeurFiches.h"
#include "U_AlPrincipale.h"
#include "common/U_Messages.h"
#include "platform/EventLoop.h"
#include "platform/Files.h"
#include "platform/MessageBus.h"

#include <gtest/gtest.h>

TEST(FenetreAlarmes, FermeeSeulementParLaFinDEnregistrement) {
    ASSERT_TRUE(testsupport::EntreEspaceReseauPrive()) << "a network namespace of its own is needed";
    testsupport::InstallationTest inst;
    EnregistreMessages();
    plat::EventLoop& boucle = plat::EventLoop::Main();
    {
        TAlPrincipale fenetre("127.0.0.1");
        fenetre.SetMainForm(true);
        // No settings: the default alarm port, on the bind address only.
        EXPECT_EQ(fenetre.UDPAlarmes.Port(), 6003);
        EXPECT_TRUE(fenetre.UDP5060.Ouverte());
        EXPECT_TRUE(fenetre.UDP41000.Ouverte());
        EXPECT_FALSE(fenetre.UDPNetio.Ouverte()) << "no Netio port set";
        EXPECT_TRUE(boucle.RunUntil([&] { return !fenetre.TimerInit.Enabled(); }, 5000));

        EXPECT_FALSE(fenetre.Close()) << "a user's close is refused";
        EXPECT_FALSE(boucle.QuitRequested());
        bool traite = false;
        TraiteMessageAlarmes({MessagesFenetre[Msg::FIN_DE_ENREG], 0, 0}, traite);
        EXPECT_TRUE(traite);
        EXPECT_TRUE(boucle.QuitRequested());
        boucle.Run(); // takes the quit
    }
    EXPECT_FALSE(boucle.QuitRequested());
    plat::RemoveTree(plat::MessageBus::Folder());
}
