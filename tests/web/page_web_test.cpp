// Template expansion: every placeholder, the cut-offs of the page, the
// ticket conversion and the escaping of outside text.
#include "U_PageWeb.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Expands small templates with DeveloppePage and compares the text, the flags and the list of
// pictures to copy. Etat gives a complete base state and EtatCamera adds a recorded camera to it;
// each test changes its own copy and expands again, so no state passes between tests. Expansion
// runs from left to right and has memory: a list placeholder changes what later ones mean.
// TexteVersHtml, which converts ticket text, is also tested directly.
EtatPageWeb Etat() {
    EtatPageWeb e;
    e.AdresseFixe = "192.0.2.10";
    e.Utilisateur = "bob";
    e.Jeton = "J3t0n";
    e.Libelle = "Magasin <A>";
    e.Date = "14/12/2026";
    e.Heure = "10:30";
    // The first flag decides whether a stream is listed, so "cachee" is missing from both lists.
    // The second becomes the 1 or 0 that I06 writes for each listed stream.
    e.Flux = {{"Entree", true, true}, {"cachee", false, false}, {"Quai & co", true, false}};
    e.Sites = {{"10.0.0.1", "Nord"}, {"10.0.0.2", "Sud"}};
    return e;
}

// Keeps the text only. Tests that need the camera flags or the copies call DeveloppePage
// themselves.
std::string Page(const std::string& modele, const EtatPageWeb& e) { return DeveloppePage(modele, e).Texte; }

struct CasMarqueur {
    const char* modele;
    const char* page;
};

TEST(PageWeb, ScalarPlaceholders) {
    // A placeholder takes ten characters, so the nine of "<!--I7-->" also swallow the x. Numbers
    // without a meaning vanish from the page. In the row with I02, the first I08 gives bob, but
    // after the camera list the same I08 gives the all-users name and I09 gives nothing.
    const CasMarqueur cas[] = {
        {"sans marqueur", "sans marqueur"},
        {"<!--I07-->", "80"},
        {"<!--I03-->", "81"},
        {"<!--I05-->", "6000"},
        {"<!--I04-->", "192.0.2.10"},
        {"<img <!--I01-->>", "<img src=\"images/qn7.png\">"},
        {"<!--I08-->", "bob"},
        {"<!--I09-->", "J3t0n"},
        {"<!--I36--> <!--I37-->", "14/12/2026 10:30"},
        {"<!--I38-->", "Magasin &lt;A&gt;"},
        {"a<!--I7-->xb", "a80b"},        // one digit: the tenth character goes too
        {"a<!--I10-->b<!--I99-->c<!--Ixy-->d", "abcd"},
        {"a<!--I07--", "a<!--I07--"},    // too close to the end: kept as text
        {"<!--I08--><!--I02--><!--I08--><!--I09-->",
         "bob<option>Entree</option>\r\n<option>Quai &amp; co</option>\r\n_____ALL_USERS_____"},
        {"<!--I06-->", "<option>1</option>\r\n<option>0</option>\r\n"},
    };
    const EtatPageWeb e = Etat();
    for (const auto& c : cas) {
        SCOPED_TRACE(c.modele);
        EXPECT_EQ(Page(c.modele, e), c.page);
    }
}

TEST(PageWeb, ThePasswordNeverReachesThePage) {
    EtatPageWeb e = Etat();
    e.Utilisateur = "";
    EXPECT_EQ(Page("<!--I08-->|<!--I09-->", e), "_____ALL_USERS_____|J3t0n");
    // An empty user name alone changes I08 but still writes the token. This flag is what blanks
    // I09.
    e.TousUtilisateurs = true;
    EXPECT_EQ(Page("<!--I08-->|<!--I09-->", e), "_____ALL_USERS_____|");
}

TEST(PageWeb, SitesInMultisiteMode) {
    EtatPageWeb e = Etat();
    // Multisite mode turns every I06 value to 0, so Entree loses its 1, while the names from I02
    // stay as they were.
    e.Multisites = true;
    EXPECT_EQ(Page("<!--I12-->", e), "<option>10.0.0.1:Nord</option>\r\n<option>10.0.0.2:Sud</option>\r\n");
    EXPECT_EQ(Page("<!--I06-->", e), "<option>0</option>\r\n<option>0</option>\r\n");
    EXPECT_EQ(Page("<!--I02-->", e), "<option>Entree</option>\r\n<option>Quai &amp; co</option>\r\n");
}

TEST(PageWeb, InputAndOutputTablesInRowsOfFive) {
    EtatPageWeb e = Etat();
    // Seven inputs make one full row and a short one: e4 must close the first, e5 open the second,
    // and e6 close the table. Only e1 is on, hence the single red cell.
    for (int i = 0; i < 7; ++i) e.Entrees.push_back({"e" + std::to_string(i), i == 1});
    e.Sorties = {{"porte<1>", true}, {"s2", false}};
    const std::string entrees = Page("<!--I13-->", e);
    EXPECT_EQ(entrees.substr(0, 6), "<tr>\r\n");
    EXPECT_NE(entrees.find("<td width=\"20%\" bgcolor=\"red\">e1</td>"), std::string::npos);
    EXPECT_NE(entrees.find("<td width=\"20%\" bgcolor=\"#00C64F\">e6</td>\r\n</tr>\r\n"), std::string::npos);
    EXPECT_NE(entrees.find("e4</td>\r\n</tr>\r\n<tr>\r\n<td"), std::string::npos);
    // Outputs, unlike inputs, can be clicked, and GS numbers them from 1.
    EXPECT_EQ(Page("<!--I14-->", e),
              "<tr>\r\n<td onclick=\"GS(1);\" onmouseover=\"this.className='cur'\" width=\"20%\" bgcolor=\"red\">"
              "porte&lt;1&gt;</td>\r\n<td onclick=\"GS(2);\" onmouseover=\"this.className='cur'\" width=\"20%\" "
              "bgcolor=\"#78A4Ed\">s2</td>\r\n</tr>\r\n");
    // With no inputs, not even an empty row is written.
    e.Entrees.clear();
    EXPECT_EQ(Page("<!--I13-->", e), "");
}

TEST(PageWeb, TablesStopNearTheTemplatesBudget) {
    EtatPageWeb e = Etat();
    for (int i = 0; i < 1000; ++i) e.Entrees.push_back({std::string(100, 'x'), false});
    // A 10-byte template: 5,000 bytes of page, entries stop past 4,900.
    const std::string p = Page("<!--I13-->", e);
    EXPECT_GE(p.size(), 4900u);
    // A cell here takes about 140 bytes, so 200 leaves room for the one that crosses the limit and
    // for the closing row tag.
    EXPECT_LT(p.size(), 4900u + 200u);
    EXPECT_EQ(p.substr(p.size() - 7), "</tr>\r\n");
    // The rest of the template is still copied.
    EXPECT_EQ(Page("<!--I13-->fin", e).substr(Page("<!--I13-->fin", e).size() - 3), "fin");
}

EtatPageWeb EtatCamera() {
    EtatPageWeb e = Etat();
    e.Camera[0].Trouvee = true;
    e.Camera[0].Dossier = "/enr/cam1";
    e.Camera[0].Minutes[0] = MinuteEnregistree;
    // Minutes is indexed by minute of the day: 10 * 60 + 5 = 605 is shown as 10H05.
    e.Camera[0].Minutes[10 * 60 + 5] = MinuteMouvement;
    return e;
}

TEST(PageWeb, TimelineOfTheDay) {
    EtatPageWeb e = EtatCamera();
    // The spaces lengthen the template. At the 500 bytes of page per template byte used in the
    // budget test, 410 bytes allow 205,000, enough for 1,440 cells of roughly 90 bytes. They are
    // copied to the page, so substr drops them again.
    const std::string modele = std::string(400, ' ') + "<!--I90-->";
    const std::string p = Page(modele, e).substr(400);
    size_t cellules = 0;
    for (size_t i = p.find("<td"); i != std::string::npos; i = p.find("<td", i + 1)) ++cellules;
    EXPECT_EQ(cellules, 1440u);
    EXPECT_EQ(p.find("<td width=\"1px\" height=\"20px\" bgcolor=\"blue\" title=\"00H00 enregistrement\" "
                     "onClick=\"HeureCommande( '00H00');\"></td>\r\n"),
              0u);
    EXPECT_NE(p.find("bgcolor=\"red\" title=\"10H05 mouvement d\xe9tect\xe9\" onClick=\"HeureCommande( '10H05');\""),
              std::string::npos);
    EXPECT_NE(p.find("<td width=\"1px\" bgcolor=\"white\" title=\"23H59 \" onClick=\"HeureCommande( '23H59');\"></td>"),
              std::string::npos);
    // Only the first cell sets a height. Its attribute starts at offset 16, so a search from 30
    // passes over it and must find no other.
    EXPECT_EQ(p.find("height", 30), std::string::npos);
    // A date of another length, or no camera: nothing.
    e.Date = "01/01/12345";
    EXPECT_EQ(Page("<!--I90-->", e), "");
    // A fresh state brings back the valid date, so that the missing camera alone explains the
    // empty result.
    e = EtatCamera();
    e.Camera[0].Trouvee = false;
    EXPECT_EQ(Page("<!--I90--><!--I95-->", e), "");
}

TEST(PageWeb, TheCameraIsNumberedForEveryRecordAfterAList) {
    EtatPageWeb e = EtatCamera();
    const PageWeb seule = DeveloppePage("<!--I90-->", e);
    EXPECT_TRUE(seule.CameraUtilisateur);
    EXPECT_FALSE(seule.CameraTous);
    // The list switches later placeholders from Camera[0], the user's own numbering, to Camera[1].
    const PageWeb apres = DeveloppePage("<!--I02--><!--I90-->", e);
    EXPECT_TRUE(apres.CameraTous);
    EXPECT_EQ(apres.Texte.find("HeureCommande"), std::string::npos); // the all-records camera was not found
}

TEST(PageWeb, GalleryCopiesTheDaysPictures) {
    EtatPageWeb e = EtatCamera();
    for (int i = 0; i < 6; ++i) e.Camera[0].Images.push_back({9, "14-12-2026-09-0" + std::to_string(i) + ".jpg"});
    // Too short to hold a date and an hour, so it gives no copy: seven pictures, six copies.
    e.Camera[0].Images.push_back({9, "court.jpg"});
    const PageWeb p = DeveloppePage(std::string(100, ' ') + "<!--I95-->", e);
    ASSERT_EQ(p.Copies.size(), 6u);
    EXPECT_EQ(p.Copies[5].Numero, 5);
    // The day and hour folders come from the picture's name. Its number, counted from 0, is also
    // the served name 5.jpg and the second argument of GerePhoto.
    EXPECT_EQ(p.Copies[5].Source, "/enr/cam1/14-12-2026/09/14-12-2026-09-05.jpg");
    const std::string t = p.Texte.substr(100);
    EXPECT_EQ(t.substr(0, 6), "<tr>\r\n");
    EXPECT_NE(t.find("<td width=\"20%\" >\r\n<img class=\"cur\" src=\"5.jpg\" width=\"100%\"  height=\"100%\" "
                     "onclick=\"GerePhoto(9, 5);\"> </td>\r\n</tr>\r\n"),
              std::string::npos);
    EXPECT_NE(t.find("src=\"4.jpg\""), std::string::npos);
    EXPECT_NE(t.find("</td>\r\n</tr>\r\n<tr>\r\n<td width=\"20%\" >\r\n<img class=\"cur\" src=\"5.jpg\""),
              std::string::npos);
}

TEST(PageWeb, TicketsOfTheCamerasTill) {
    EtatPageWeb e = EtatCamera();
    e.Camera[1] = e.Camera[0]; // tickets number the camera among every record
    TicketPageWeb& k = e.Camera[1].Ticket;
    k.Numero = 3;
    k.Type = 0;
    k.Titre = "Caisse 3";
    k.Utilisateur = "Ann<script>";
    k.Libelle = "Vente";
    k.Lignes = "a\r\nb & c\n";
    EXPECT_EQ(Page("<!--I91-->|<!--I92-->|<!--I93-->|<!--I94-->", e),
              "Caisse 3|Ann&lt;script&gt;|Vente|a<br>b &amp; c<br>");
    // Type 1 reads other fields: the title is NomCaisse, I92 shows TitreOmc with its colon as H,
    // and I93 stays empty although Libelle is still set. A line break is added before the footer
    // even though LignesOmc ends without one.
    k.Type = 1;
    k.NomCaisse = "OMC nord";
    k.TitreOmc = "12:30";
    k.LignesOmc = "l1\r\nl2";
    k.PiedOmc = "pied";
    EXPECT_EQ(Page("<!--I91-->|<!--I92-->|<!--I93-->|<!--I94-->", e), "OMC nord|12H30||l1<br>l2<br>pied");
    k.Numero = 17;
    EXPECT_EQ(Page("<!--I91--><!--I94-->", e), "");
    // Back to a valid number, so that the unknown type alone blanks the ticket.
    k.Numero = 3;
    k.Type = 5;
    EXPECT_EQ(Page("<!--I91--><!--I94-->", e), "");
}

TEST(PageWeb, TicketTextConversion) {
    EXPECT_EQ(TexteVersHtml("a:b\r\nc", 100, true), "aHb<br>c");
    EXPECT_EQ(TexteVersHtml("<>&\"'", 100, false), "&lt;&gt;&amp;&quot;&#39;");
    // Stops once more than width - 9 characters are written.
    EXPECT_EQ(TexteVersHtml(std::string(50, 'x'), 20, false), std::string(12, 'x'));
    EXPECT_LE(TexteVersHtml(std::string(50, '<'), 20, false).size(), 20u);
    // The limit is 20 - 9 = 11 and each "&lt;" adds four: 4 and 8 go on, 12 stops. Entities are
    // written whole, so the text may pass 11 but stays within the width.
    EXPECT_EQ(TexteVersHtml(std::string(50, '<'), 20, false), "&lt;&lt;&lt;");
}

} // namespace
