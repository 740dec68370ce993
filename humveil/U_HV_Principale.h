#pragma once
// The window of a detection instance. Its settings come from the instance's
// files, pictures arrive from the picture client through the main thread's
// loop, and the suite's end messages close it. People see it as a page the
// process serves on 127.0.0.1 (U_ServeurPageHv.h): the page shows the
// picture, draws the templates and the zone, and changes the settings; its
// every question is answered here, on the window's thread.
#include "U_Detection.h"
#include "U_ReglagesHv.h"
#include "U_ServeurPageHv.h"
#include "U_Th_RecupJpg.h"
#include "platform/EventLoop.h"
#include "platform/Form.h"
#include "platform/MessageBus.h"

#include <atomic>
#include <memory>
#include <string>
#include <vector>

inline constexpr const char* TitreHumveil = "Detection Humains";

class THV_Principale : public plat::Form, public FenetrePageHv {
public:
    explicit THV_Principale(int32_t instance);
    ~THV_Principale() override;

    const int32_t NumeroInstance;
    // The settings as the page shows them (the settings password field is
    // Parametres.MotDePasseReglages).
    ParametresHv Parametres;
    // The settings password read at start: the one the page asks for. A new
    // one saved from the page applies from the next start.
    std::string MotDePasseReglages;
    ReglagesDetection Detection;
    int32_t CameraSurveillee = 0;
    // Where results go: the recorder's address, its detection-result port
    // and the dispatcher's alarm port, from the recorder's settings.
    std::string AdresseResultats = "127.0.0.1";
    int32_t PortResultats = 9005, PortAlarmes = 6003;

    plat::Timer TimerConnect{10, false};
    plat::Timer TimerDetect{1000, false};
    // The delayed save after a settings change.
    plat::Timer TimerParam{1000, false};

    // Opens the page on 127.0.0.1:port (0: any free port). When the port
    // cannot be had, says so once (standard error and the program's log)
    // and the detection goes on without the page.
    bool DemarrePage(int port);
    // A line of the program's log ("Humveil<N>.log" beside it), also on
    // standard error when surErreur. Never a password. False when the line
    // could not be written.
    bool Journal(const std::string& texte, bool surErreur = true);

    void ChargeReglages();
    // Rewrites the three files from the settings in use.
    bool SauveReglages();
    // The connection switch and the detection switch.
    void FlagConnecteClick(bool coche);
    void FlagDetectionClick(bool coche);
    bool Connecte() { return client_->EstConnecte(); }
    bool DetectionActive() const { return detection_; }

    // The turn of one picture from the mailbox; true when a human was seen.
    bool TraiteImage();
    // Sends the two result datagrams (also the debug "simulate" button).
    void EnvoieAlarmeHumain();

    void FermeSurMessage() { Close(); }

    std::string EtatPage(bool reglages) override;
    std::string ValeursPage() override;
    std::string CommandePage(const ChampsHv& champs) override;

private:
    // A settings field changed: saved a second after the last change.
    void ReglageChange() { TimerParam.SetEnabled(true); }
    void Sauve();

    BoiteImages boite_;
    std::unique_ptr<Th_RecupJpg> client_;
    Detecteur detecteur_;
    std::vector<uint8_t> image_;
    bool detection_ = false;
    // The "Connecté" box is ticked (the client may since have given up).
    bool flagConnecte_ = false;
    // ImageAlarme is shown: a human was found in the last picture.
    bool alarme_ = false;
    int32_t largeurImage_ = 0, hauteurImage_ = 0;
    // The rectangles of the blobs of the last compared picture, in window
    // coordinates, and their classes.
    std::vector<std::pair<RectangleHv, Classe>> detections_;
    VitrineHv vitrine_;
    std::unique_ptr<ServeurPageHv> page_;
    // One turn waits in the loop at a time, however fast pictures come.
    std::shared_ptr<std::atomic<bool>> tourEnAttente_ = std::make_shared<std::atomic<bool>>(false);
    // A turn left in the loop after the window is gone does nothing.
    std::shared_ptr<std::atomic<bool>> vivant_ = std::make_shared<std::atomic<bool>>(true);
};

// The application's hook for the suite's window messages.
void TraiteMessageHumveil(const plat::WindowMessage& Message, bool& Handled);

// The suite's window messages the program registers at start: the two end
// messages its window answers, and no other name of the table.
void EnregistreMessagesHumveil();

// The program: the instance number is its one argument (0 without). The exit code.
int HumveilMain(int argc, char** argv);
