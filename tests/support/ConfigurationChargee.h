#pragma once
// Camera streams as the recorder makes them: record files written by the
// builder, then the configuration loaded from them, as the main window's
// creation loads it. For tests of what reads the streams' trigger, export
// and schedule fields, which must come from the records, never by hand.
// Header only: the test programs that use it link the recorder's core.
#include "ConstructeurFiches.h"
#include "TestPaths.h"
#include "U_Configuration.h"
#include "U_EtatEnregistreur.h"
#include "U_Fiches.h"
#include "U_Plannings.h"
#include "U_TH_RecupVideo.h"
#include "platform/Text.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

namespace testsupport {

// A JPEG camera of this recorder (listed in its settings) read over HTTP
// from `hote` on `portHttp`, recording under the programme's "rec<numero>".
inline FicheCamera& AjouteCameraJpeg(InstallationTest& inst, int32_t numero, std::string_view nom, std::string_view hote,
                                     int32_t portHttp) {
    FicheCamera& c = AjouteCamera(inst.fiches, numero, nom);
    c.Codec(1);
    c.NomHote(hote);
    c.PortHttp(portHttp);
    c.DossierCamera(inst.Programme() + "rec" + std::to_string(numero));
    ReglagesEnregistreur& r = inst.fiches.Unique<ReglagesEnregistreur>();
    const int32_t n = r.NbCamerasEnregistreur();
    r.CamerasEnregistreur(n, numero);
    r.NbCamerasEnregistreur(n + 1);
    return c;
}

// A camera of this recorder (listed in its settings) sending H.264 from
// 127.0.0.61, where nothing answers, whose extra stream makes an MP4 clip
// when input `entree` of a device goes to state `etat`. Its record names
// the device at `adresse` as the trigger of the camera's alarm; the extra
// stream is read, not recorded, so nothing consumes its clip request.
inline FicheCamera& AjouteCameraClip(InstallationTest& inst, int32_t numero, std::string_view nom,
                                     std::string_view adresse, uint8_t entree, uint8_t etat) {
    ReglagesEnregistreur& r = inst.fiches.Unique<ReglagesEnregistreur>();
    const int32_t n = r.NbCamerasEnregistreur();
    r.CamerasEnregistreur(n, numero);
    r.NbCamerasEnregistreur(n + 1);
    FicheCamera& c = AjouteCamera(inst.fiches, numero, nom);
    c.Codec(2);
    c.NomHote("127.0.0.61");
    c.PortRtsp(9);
    c.PortHttp(9);
    c.DossierCamera(inst.Programme() + "rec" + std::to_string(numero));
    c.AvecFluxH264(1);
    c.ExportAuto(1);
    c.ExportMp4(1);
    c.PeriodeExport(60);
    c.MinutesAvantExport(2);
    c.IpDeclencheur(adresse);
    c.EntreeDeclencheur(entree);
    c.EtatDeclencheur(etat);
    return c;
}

// Every quarter hour of the week in the grid.
inline void ToujoursActif(PlanningHebdo& g) { std::fill(std::begin(g.Plages), std::end(g.Plages), uint8_t{1}); }

// The first stream of camera `numero` in role `role` (1 main, 2 viewing,
// 3 extra H.264) in the camera table; null when there is none.
inline TH_RecupVideo* FluxCharge(int32_t numero, int32_t role) {
    const int32_t nb = std::min<int32_t>(NbCameras.load(), NbMaxFlux);
    for (int32_t i = 0; i < nb; ++i)
        if (TableCameras[i] && TableCameras[i]->NumeroCamera == numero && TableCameras[i]->RoleFlux == role)
            return TableCameras[i];
    return nullptr;
}

// Writes the records and loads them; everything the load started ends with
// the object. The loaded settings keep the dispatcher's address and port in
// force (a test's sink) and open none of the recorder's servers, whose fixed
// ports other tests use.
class ConfigurationChargee {
public:
    explicit ConfigurationChargee(InstallationTest& inst) {
        ReglagesEnregistreur& r = inst.fiches.Unique<ReglagesEnregistreur>();
        r.AdresseAlarmes(std::string(AdresseAlarmes));
        r.PortAlarmes(PortAlarmes);
        r.PortClients(0);
        r.PortWeb(0);
        r.PortCaisses(0);
        r.PortStrator(0);
        r.PortOmc(FreeTcpPort()); // a port of 0 keeps the default one
        r.PortHttps(-1);
        inst.EcritFiches();
        ChargeConfiguration();
    }
    ~ConfigurationChargee() { LibereConfiguration(); }
    ConfigurationChargee(const ConfigurationChargee&) = delete;
    ConfigurationChargee& operator=(const ConfigurationChargee&) = delete;
};

} // namespace testsupport
