#pragma once
// A camera stream object outside any recorder, for the fuzz targets and the
// benchmarks that drive a reader's steps by hand: a program folder of its
// own under /tmp with one camera model, never started, no fault datagrams.
#include "U_Dossiers.h"
#include "U_TH_RecupVideo.h"
#include "U_Verrous.h"
#include "platform/Files.h"
#include "platform/Text.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

// Rotation: the camera's pictures are turned (RotationJpeg of its record).
inline std::unique_ptr<TH_RecupVideo> FluxIsole(const char* Modele, int32_t Codec, const char* Nom,
                                                uint8_t Rotation = 0) {
    CreeVerrous();
    char dossier[] = "/tmp/kamstor_flux_XXXXXX";
    FixeDossierProgramme(::mkdtemp(dossier) ? dossier : "/tmp");
    plat::MakeTree(DossierDevices);
    plat::MakeTree(DossierDonnees);
    plat::ReplaceFileAtomically(std::string(DossierDevices) + "/modeles.lst", "Cam;cam.txt\n");
    plat::ReplaceFileAtomically(std::string(DossierDevices) + "/cam.txt", Modele);
    ConfigCamera c;
    std::memset(&c, 0, sizeof c);
    plat::CopyText(c.NomCamera, Nom);
    plat::CopyText(c.NomHote, "127.0.0.1");
    c.Codec = Codec;
    c.RoleFlux = 1;
    c.RotationJpeg = Rotation;
    auto f = std::make_unique<TH_RecupVideo>(true, 1, c);
    f->EnregForce = 1;
    f->SansCamera = 1;
    return f;
}
