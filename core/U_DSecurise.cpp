#include "U_DSecurise.h"

#include "U_Dossiers.h"
#include "platform/Files.h"
#include "platform/Text.h"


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
    Loop().Post([this] {
        if (ReponseDSecurise) ReponseDSecurise(*this);
        else BoutonOK.OnClick();
    });
    Loop().RunUntil([this] { return ferme_; });
    Hide();
}

void EcritMarqueSecurisation(uint8_t Securise) {
    char chemin[TailleDossier + 32];
    plat::FormatInto(chemin, "%.200s/vuestore.sec", DossierDonnees);
    // Replaced, not written through: a link planted at the marker's place is
    // replaced itself, never followed.
    plat::ReplaceFileAtomically(chemin, Securise ? "1" : "0", 0600);
}
