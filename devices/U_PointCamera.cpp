/*
 * Sets up a camera point's thread with its own copies of the login texts, a null one becoming
 * empty, and stops it on destruction.
 */
#include "U_PointCamera.h"

#include "platform/Text.h"

Th_PointCamera::Th_PointCamera(bool CreeSuspendu, int32_t NumeroCamera_, int32_t NiveauActif_, int32_t Point_,
                               const char* MotDePasse_, const char* Login_, int32_t Port_, const char* Hote_)
    : plat::Thread(CreeSuspendu), NumeroCamera(NumeroCamera_), NiveauActif(NiveauActif_), Point(Point_),
      Port(Port_) {
    plat::FormatInto(MotDePasse, "%.20s", MotDePasse_ ? MotDePasse_ : "");
    plat::FormatInto(Login, "%.20s", Login_ ? Login_ : "");
    plat::FormatInto(Hote, "%.20s", Hote_ ? Hote_ : "");
}

Th_PointCamera::~Th_PointCamera() {
    // The stop is asked for before the bounded wait, while the members still exist.
    Terminate();
    WaitFor(5000);
}
