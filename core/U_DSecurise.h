#pragma once
// The kiosk-shell reminder: as long as the station was not secured (no
// "vuestore.sec" in the data folder), the recorder says so at each start.
// Ticking "Ne plus afficher cette fenêtre" and OK writes "0" into the file,
// which ends the reminder. Nobody sits in front of a headless recorder: the
// dialog is answered by the handler the program installs, and by default
// with OK and the box left unticked; its text goes to standard error, with
// the data-folder command that writes what ticking the box writes.
#include "U_VurelBouton.h"
#include "platform/Form.h"

#include <cstdint>
#include <functional>
#include <string>

class TDSecurise : public plat::Form {
public:
    TDSecurise();
    ~TDSecurise() override;

    struct CaseACocher {
        std::string Caption;
        bool Visible = false;
        bool Checked = false;
    };

    std::string Label1;
    // The suite's gradient button; its release is the OK.
    TVurelBouton BoutonOK;
    CaseACocher FlagPlusLaQuestion;

    void FormCreate();
    void BoutonOKClick();
    // Shows the dialog modally: the answer handler runs from the dialog's own
    // loop (the main window's timers keep firing) until the dialog closes.
    void ShowModal();
    bool Ferme() const { return ferme_; }

private:
    bool ferme_ = false;
};

// Writes "1" (secured) or "0" into "vuestore.sec" of the data folder.
void EcritMarqueSecurisation(uint8_t Securise);

// The operator of a headless run: answers the dialog. Unset: OK, unticked.
extern std::function<void(TDSecurise&)> ReponseDSecurise;
