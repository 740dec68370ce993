// Till frames: cutting a connection's bytes into frames, the ticket texts
// they write, their .cai records and the "CAISSE;" relay.
#include "caisse_aide.h"

#include "U_PointDeVente.h"
#include "U_TH_Write.h"
#include "U_TramesCaisse.h"

#include <string>
#include <vector>

namespace {

const std::string Eot(1, FinTrameCaisse);

// A frame of register n and kind k: six digits, 13 unread bytes, the kind, the text.
std::string Trame(int n, char k, const std::string& texte) {
    char tete[7];
    std::snprintf(tete, sizeof tete, "%06d", n);
    return std::string(tete) + "2612141000001" + k + texte;
}

} // namespace

TEST(DecoupeurCaisse, FramesAreHandedOverWhenTheirEndArrives) {
    const std::string a = Trame(3, '1', "Titre"), b = Trame(3, '4', "Lignes"), c = Trame(12, '2', "Ana");
    struct Cas {
        const char* nom;
        std::vector<std::string> envois;
        std::vector<std::string> trames;
        size_t tenus;
    } cas[] = {
        {"two frames in one receive", {a + Eot + b + Eot}, {a, b}, 0},
        {"a frame split over receives", {a.substr(0, 7), a.substr(7) + Eot}, {a}, 0},
        {"a frame and the start of the next", {a + Eot + c.substr(0, 4)}, {a}, 4},
        {"the rest of a frame and a whole one", {a + Eot + c.substr(0, 21), c.substr(21) + Eot + b + Eot}, {a, c, b}, 0},
        // Under a header's worth nothing is looked at, not even a whole short frame.
        {"fewer than 20 bytes held", {"abc" + Eot}, {}, 4},
        {"short frame once 20 bytes are held", {"abc" + Eot, b + Eot}, {"abc", b}, 0},
        {"an empty frame", {a + Eot + Eot + b + Eot}, {a, "", b}, 0},
        // A zero byte stops the search for the end: that frame never completes.
        {"a frame holding a zero byte", {a + std::string(1, '\0') + "x" + Eot + b + Eot}, {}, a.size() + 3 + b.size() + 1},
    };
    for (const Cas& k : cas) {
        SCOPED_TRACE(k.nom);
        DecoupeurTramesCaisse d;
        std::vector<std::string> vues;
        for (const auto& e : k.envois)
            d.Ajoute(e.data(), e.size(), [&](std::string_view t) { vues.emplace_back(t); });
        EXPECT_EQ(vues, k.trames);
        EXPECT_EQ(d.Tenus(), k.tenus);
    }
}

TEST(DecoupeurCaisse, ABufferFullWithoutAnEndLeavesNoRoom) {
    DecoupeurTramesCaisse d;
    const std::string sansFin(3000, 'x');
    int trames = 0;
    d.Ajoute(sansFin.data(), sansFin.size(), [&](std::string_view) { ++trames; });
    d.Ajoute(sansFin.data(), sansFin.size(), [&](std::string_view) { ++trames; });
    EXPECT_EQ(trames, 0);
    EXPECT_EQ(d.Place(), 0u) << "the connection ends at its next receive";
    EXPECT_EQ(d.Tenus(), DecoupeurTramesCaisse::Capacite);
}

TEST_F(PointDeVente, FramesWriteTheTextOfTheirKind) {
    const std::string long1200(1200, 'M');
    // Which text each kind writes, and how far it is cut.
    struct Champ {
        char genre;
        char* (*texte)(FicheTexteCaisse&);
        size_t max;
    } champs[] = {
        {'1', [](FicheTexteCaisse& s) { return s.TitreTicket; }, 100},
        {'2', [](FicheTexteCaisse& s) { return s.UtilisateurTicket; }, 100},
        {'3', [](FicheTexteCaisse& s) { return s.LibelleTicket; }, 100},
        {'4', [](FicheTexteCaisse& s) { return s.LignesTicket; }, 1000},
    };
    for (const Champ& c : champs) {
        for (const std::string& texte : {std::string(), std::string("Ticket 42"), long1200}) {
            SCOPED_TRACE(std::string(1, c.genre) + " " + std::to_string(texte.size()));
            std::memset(TexteCaisse, 0, sizeof TexteCaisse);
            ASSERT_TRUE(EcritTexteTrame(Trame(7, c.genre, texte)));
            EXPECT_EQ(std::string(c.texte(TexteCaisse[6])), texte.substr(0, c.max));
            EXPECT_EQ(TexteCaisse[6].NouveauTicket, 1);
            for (const Champ& autre : champs) {
                if (autre.genre != c.genre) {
                    EXPECT_STREQ(autre.texte(TexteCaisse[6]), "");
                }
            }
        }
    }
    // Frames that change no text: nothing of any slot moves.
    const FicheTexteCaisse vide{};
    for (const std::string& trame :
         {Trame(7, '5', "autre"), Trame(7, 'x', "autre"), Trame(0, '1', "zero"), Trame(17, '1', "dix-sept"),
          Trame(999999, '4', "loin"), Trame(7, '1', "").substr(0, 19), std::string("7")}) {
        SCOPED_TRACE(trame);
        std::memset(TexteCaisse, 0, sizeof TexteCaisse);
        ASSERT_TRUE(EcritTexteTrame(trame));
        for (const auto& s : TexteCaisse) EXPECT_EQ(std::memcmp(&s, &vide, sizeof s), 0);
    }
}

TEST_F(PointDeVente, AFrameGoesBesideTheMinuteOfEveryStreamShowingItsTill) {
    TH_RecupVideo& entree = Flux(0, {1, 3});
    Flux(1, {4});
    Flux(2, {2, 5, 3});
    (void)entree;
    plat::UdpSocket emetteur;
    const std::string t = Trame(3, '2', "Ana"), u = Trame(3, '9', "sans texte");
    EXPECT_EQ(TraiteTrameCaisse(t, emetteur), 2);
    horloge.AdvanceMs(1000);
    EXPECT_EQ(TraiteTrameCaisse(u, emetteur), 2) << "any kind digit gets its records";
    // Milliseconds since the minute opened, the length, the frame as received.
    const std::string attendu = "001234000023" + t + "002234000030" + u;
    EXPECT_EQ(Annexe(0, "cai"), attendu);
    EXPECT_EQ(Annexe(2, "cai"), attendu);
    EXPECT_FALSE(plat::FileExists(Minute(1, "cai")));
    // A till no camera shows still writes its text, and gets no record.
    EXPECT_EQ(TraiteTrameCaisse(Trame(9, '1', "Caisse 9"), emetteur), 0);
    EXPECT_STREQ(TexteCaisse[8].TitreTicket, "Caisse 9");
    // A register beyond the slots gets its records all the same.
    Flux(3, {40});
    EXPECT_EQ(TraiteTrameCaisse(Trame(40, '1', "Caisse 40"), emetteur), 1);
    EXPECT_EQ(Annexe(3, "cai"), "001234000029" + Trame(40, '1', "Caisse 40"));
}

TEST_F(PointDeVente, AFrameIsRelayedOnceToEachOfTwentyViewers) {
    TH_RecupVideo& a = Flux(0, {3});
    TH_RecupVideo& b = Flux(1, {});
    // 127.0.0.2 watches both streams; 25 distinct addresses in all.
    Visualiseur(a, 0, "127.0.0.2");
    Visualiseur(b, 4, "127.0.0.2");
    for (int i = 0; i < 24; ++i) {
        const std::string adresse = "127.0.0." + std::to_string(3 + i);
        Visualiseur(i < 12 ? a : b, 10 + i, adresse.c_str());
    }
    std::vector<std::unique_ptr<plat::UdpSocket>> puits;
    for (int i = 0; i < 25; ++i) puits.push_back(Puits("127.0.0." + std::to_string(2 + i)));
    plat::UdpSocket emetteur;
    const std::string t = Trame(8, '4', "1 CAFE 1,20\r\n");
    TraiteTrameCaisse(t, emetteur);
    for (int i = 0; i < 25; ++i) {
        SCOPED_TRACE(i);
        const auto recus = Recus(*puits[i], i < 20 ? 2000 : 100);
        // The first twenty in table and slot order, one datagram each.
        EXPECT_EQ(recus, i < 20 ? std::vector<std::string>{"CAISSE;" + t} : std::vector<std::string>{});
    }
}

// The frames of a turn go out together: each stream's records in one
// write, timed alike, in the order the frames were taken; each viewer gets
// the datagrams in that order; the texts end as the last frame of each
// slot left them; nothing is left for the next turn.
TEST_F(PointDeVente, TheFramesOfATurnGoOutTogetherInTheirOrder) {
    TH_RecupVideo& a = Flux(0, {3, 4});
    Flux(1, {4});
    Visualiseur(a, 0, "127.0.0.2");
    auto puits = Puits("127.0.0.2");
    plat::UdpSocket emetteur;
    SortiesPointDeVente sorties(emetteur);
    const std::string t[4] = {Trame(3, '1', "Caisse 3"), Trame(4, '2', "Ana"), Trame(3, '1', "Caisse trois"),
                              Trame(9, '4', "1 THE")};
    for (const auto& x : t) PrendTrameCaisse(x, sorties);
    EXPECT_EQ(TraiteTourCaisses(sorties), 4);
    EXPECT_EQ(Annexe(0, "cai"), "001234000028" + t[0] + "001234000023" + t[1] + "001234000032" + t[2]);
    EXPECT_EQ(Annexe(1, "cai"), "001234000023" + t[1]);
    EXPECT_EQ(Recus(*puits), (std::vector<std::string>{"CAISSE;" + t[0], "CAISSE;" + t[1], "CAISSE;" + t[2],
                                                       "CAISSE;" + t[3]}));
    EXPECT_STREQ(TexteCaisse[2].TitreTicket, "Caisse trois");
    EXPECT_STREQ(TexteCaisse[3].UtilisateurTicket, "Ana");
    EXPECT_STREQ(TexteCaisse[8].LignesTicket, "1 THE");
    EXPECT_EQ(TraiteTourCaisses(sorties), 0);
    EXPECT_EQ(Annexe(1, "cai"), "001234000023" + t[1]);
    EXPECT_EQ(Recus(*puits, 100), std::vector<std::string>{});
}

TEST_F(PointDeVente, AMinuteTheKeepPolicyDropsTakesItsTillRecordsWithIt) {
    ConfigCamera c;
    std::memset(&c, 0, sizeof c);
    plat::CopyText(c.NomCamera, "Caisse");
    plat::CopyText(c.NomHote, "127.0.0.1");
    plat::CopyText(c.DossierCamera, dir / "rec");
    c.RoleFlux = 1;
    c.Codec = 2;
    c.EnregistreFluxH264 = 1;
    c.NbCaissesCamera = 1;
    c.CaissesCamera[0] = 3;
    auto f = std::make_unique<TH_RecupVideo>(true, 7, c);
    TableCameras[0] = f.get();
    NbCameras = 1;
    const int32_t alarmes = PortAlarmes;
    PortAlarmes = 9; // discard
    {
        TH_Write w(true, 0, 0);
        ASSERT_TRUE(w.Initialise());
        ASSERT_TRUE(w.Tour()); // opens the minute
        const std::string minute = f->CheminVideo;
        ASSERT_GE(minute.size(), 5u);
        const std::string cai = minute.substr(0, minute.size() - 3) + "cai";
        plat::UdpSocket emetteur;
        EXPECT_EQ(TraiteTrameCaisse(Trame(3, '1', "Caisse 3"), emetteur), 1);
        EXPECT_TRUE(plat::FileExists(cai));
        // Nothing recorded and nothing scheduled: the minute is not kept.
        horloge.AdvanceMs(60000);
        w.Tour();
        EXPECT_FALSE(plat::FileExists(minute));
        EXPECT_FALSE(plat::FileExists(cai));
    }
    PortAlarmes = alarmes;
    TableCameras[0] = nullptr;
    NbCameras = 0;
}

// A connection keeps the side file of the current minute open from frame to
// frame: the writer can still drop that minute's file, the next minute gets
// its own, and a dropped file is not made again.
TEST_F(PointDeVente, AConnectionFollowsTheMinuteAndNeverKeepsADroppedFile) {
    TH_RecupVideo& f = Flux(0, {3});
    plat::UdpSocket emetteur;
    SortiesPointDeVente sorties(emetteur);
    const std::string a = Trame(3, '1', "Caisse 3"), b = Trame(3, '4', "1 CAFE\r\n");
    ASSERT_EQ(TraiteTrameCaisse(a, sorties), 1);
    const std::string premiere = Minute(0, "cai");
    ASSERT_EQ(Annexe(0, "cai"), "001234000028" + a);
    EXPECT_TRUE(plat::GetFileSystem().RemoveFile(premiere)) << "the connection does not hold the writer back";

    const std::string suivante = Dossier(0) + "/14-12-2026-10-01.264";
    {
        PriseVerrouCamera verrou(f.IndiceCamera);
        plat::CopyText(f.CheminVideo, suivante);
    }
    f.HorlogeDebutMinute = static_cast<int32_t>(static_cast<uint32_t>(plat::NowMs()));
    ASSERT_EQ(TraiteTrameCaisse(b, sorties), 1);
    EXPECT_EQ(plat::ReadWholeFile(suivante.substr(0, suivante.size() - 3) + "cai").value_or(""), "000000000028" + b);
    EXPECT_FALSE(plat::FileExists(premiere));
}
