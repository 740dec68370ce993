#pragma once
// The red backup-storage fault window, top-left of the screen: hidden from
// the start, shown by the supervision timer once the backup storage failed;
// it beeps every second while visible.
#include "platform/EventLoop.h"
#include "platform/Form.h"

#include <string>

class TDefautSecours : public plat::Form {
public:
    TDefautSecours();
    ~TDefautSecours() override;

    std::string Label1;
    // Runs only while the window is visible: a hidden window costs the
    // loop no wake-up.
    plat::Timer Timer1{1000, false};
    int NbBips = 0;
    int Top = -1, Left = -1;

    void FormCreate();
    void Timer1Timer();

protected:
    void VisibleChanged() override { Timer1.SetEnabled(Visible()); }
};

extern TDefautSecours* DefautSecours;
