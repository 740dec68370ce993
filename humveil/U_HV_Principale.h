#pragma once
// The window of a detection instance. Nobody sees it: its settings come from
// the instance's files, pictures arrive from the picture client through the
// main thread's loop, and the suite's end messages close it.
#include "U_Detection.h"
#include "U_ReglagesHv.h"
#include "U_Th_RecupJpg.h"
#include "platform/EventLoop.h"
#include "platform/Form.h"
#include "platform/MessageBus.h"

#include <atomic>
#include <memory>
#include <string>
#include <vector>

inline constexpr const char* TitreHumveil = "Detection Humains";

class THV_Principale : public plat::Form {
public:
    explicit THV_Principale(int32_t instance);
    ~THV_Principale() override;

    const int32_t NumeroInstance;
    ParametresHv Parametres;
    ReglagesDetection Detection;
    int32_t CameraSurveillee = 0;
    // Where results go: the recorder's address, its detection-result port
    // and the dispatcher's alarm port, from the recorder's settings.
    std::string AdresseResultats = "127.0.0.1";
    int32_t PortResultats = 9005, PortAlarmes = 6003;

    plat::Timer TimerConnect{10, false};
    plat::Timer TimerDetect{1000, false};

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

private:
    BoiteImages boite_;
    std::unique_ptr<Th_RecupJpg> client_;
    Detecteur detecteur_;
    std::vector<uint8_t> image_;
    bool detection_ = false;
    // One turn waits in the loop at a time, however fast pictures come.
    std::shared_ptr<std::atomic<bool>> tourEnAttente_ = std::make_shared<std::atomic<bool>>(false);
    // A turn left in the loop after the window is gone does nothing.
    std::shared_ptr<std::atomic<bool>> vivant_ = std::make_shared<std::atomic<bool>>(true);
};

// The application's hook for the suite's window messages.
void TraiteMessageHumveil(const plat::WindowMessage& Message, bool& Handled);

// The program: the instance number is its one argument (0 without). The exit code.
int HumveilMain(int argc, char** argv);
