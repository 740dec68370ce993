#include "U_Th_io_axis.h"

#include "U_EtatEnregistreur.h"
#include "platform/Clock.h"
#include "platform/Text.h"

Th_io_axis::Th_io_axis(bool CreeSuspendu, int32_t IdPeripherique_, uint8_t Mode_, int32_t NumeroCamera_,
                       int32_t NiveauActif_, int32_t Un_, const char* MotDePasse_, const char* Login_, int32_t Port_,
                       const char* Hote_)
    : plat::Thread(CreeSuspendu), IdPeripherique(IdPeripherique_), Mode(Mode_), NumeroCamera(NumeroCamera_),
      NiveauActif(NiveauActif_), Un(Un_), Port(Port_) {
    plat::FormatInto(MotDePasse, "%.20s", MotDePasse_ ? MotDePasse_ : "");
    plat::FormatInto(Login, "%.20s", Login_ ? Login_ : "");
    plat::FormatInto(Hote, "%.20s", Hote_ ? Hote_ : "");
}

Th_io_axis::~Th_io_axis() {
    Terminate();
    WaitFor(5000);
}

void Th_io_axis::Execute() {
    AttendFinOuArret(*this);
}
