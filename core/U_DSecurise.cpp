#include "U_DSecurise.h"

#include "U_Dossiers.h"
#include "U_MarqueSecurisation.h"
#include "platform/Text.h"

#include <cstdio>
#include <string>


std::function<void(TDSecurise&)> ReponseDSecurise;

TDSecurise::TDSecurise() : plat::Form("vueStoreNQ7") {
    BoutonOK.Caption = "OK";
    BoutonOK.OnClick = [this] { BoutonOKClick(); };
    FlagPlusLaQuestion.Caption = "Ne plus afficher cette fenêtre"_cp;
    FormCreate();
}

TDSecurise::~TDSecurise() = default;

void TDSecurise::FormCreate() {
    BoutonOK.Visible = true;
    FlagPlusLaQuestion.Visible = true;
    Label1 = "Le système n'a pas été sécurisé.\r\nPour sécuriser votre système de vidéo-surveillance\r\n"
             "veuillez lancer l'utilitaire \"securQN7.exe\"."_cp;
}

void TDSecurise::BoutonOKClick() {
    if (FlagPlusLaQuestion.Checked) EcritMarqueSecurisation(0);
    ferme_ = true;
    Hide();
}

void TDSecurise::ShowModal() {
    ferme_ = false;
    Show();
    // Nobody may see the dialog of a recorder without a desktop: the
    // reminder goes to standard error too, with the command that does what
    // ticking its box does.
    std::string texte;
    for (char c : Label1)
        if (c != '\r') texte += c;
    const std::string titre = plat::Cp1252ToUtf8(Caption());
    std::fprintf(stderr, "[%s] %s\n[%s] %s : fichesdonnees --ne-plus-afficher <dossier DONNEES>\n", titre.c_str(),
                 plat::Cp1252ToUtf8(texte).c_str(), titre.c_str(),
                 plat::Cp1252ToUtf8(FlagPlusLaQuestion.Caption).c_str());
    std::fflush(stderr);
    Loop().Post([this] {
        if (ReponseDSecurise) ReponseDSecurise(*this);
        else BoutonOK.OnClick();
    });
    Loop().RunUntil([this] { return ferme_; });
    Hide();
}

void EcritMarqueSecurisation(uint8_t Securise) {
    char dossier[TailleDossier + 1];
    plat::FormatInto(dossier, "%.200s", DossierDonnees);
    // A marker that cannot be written is not reported: the reminder comes
    // again at the next start.
    EcritMarqueSecurisationDans(dossier, Securise);
}
