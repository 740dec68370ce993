#pragma once
// The red system-fault window: hidden from the start, shown by the
// supervision timer once a system fault is raised; it beeps every second
// while visible. Nobody can close it.
#include "platform/EventLoop.h"
#include "platform/Form.h"

#include <string>

class TDefautSystem : public plat::Form {
public:
    TDefautSystem();
    ~TDefautSystem() override;

    // The label's two lines.
    std::string Label1;
    // Runs only while the window is visible: a hidden window costs the
    // loop no wake-up.
    plat::Timer Timer1{1000, false};
    // Beeps played so far (the headless stand-in of the system sound).
    int NbBips = 0;

    void Timer1Timer();

protected:
    void VisibleChanged() override { Timer1.SetEnabled(Visible()); }
};

extern TDefautSystem* DefautSystem;
