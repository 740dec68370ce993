#pragma once
// The recorder's main window. It is never shown to anyone; other programs of
// the suite find a running recorder by its caption.
#include "platform/Form.h"

class TPrincipale : public plat::Form {
public:
    TPrincipale();
    ~TPrincipale() override;
};

extern TPrincipale* Principale;
