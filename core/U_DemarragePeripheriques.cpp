/*
 * Turns the peripheral records into running device threads when the init timer fires. Each record
 * is read in file order; its host, login and port come either from the record itself or from the
 * camera it is linked to, and its type then selects the table that receives one or more threads.
 * The tables and the two single pointers own these threads until LiberePeripheriques deletes them.
 */
#include "U_DemarragePeripheriques.h"

#include "U_Fiches.h"
#include "U_Messages.h"
#include "U_Principale.h"
#include "U_TH_IO_Portier.h"
#include "U_TH_Sick.h"
#include "U_TH_Slat.h"
#include "U_Th_InitNetio.h"
#include "U_Th_Temp_Flir.h"
#include "U_Th_io_QOR.h"
#include "U_Th_io_axis.h"
#include "U_Th_io_isinptz.h"
#include "U_Th_io_parkit.h"
#include "platform/MessageBus.h"
#include "platform/Text.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

TableThreads<Th_io_axis> TableIoAxis;
TableThreads<TH_IO_Portier> TablePortiers;
TableThreads<Th_Temp_Flir> TableFlir;
TableThreads<Th_io_isinptz> TableIsinptz;
TableThreads<Th_io_parkit> TableParkit;
TableThreads<Th_io_QOR> TableIoQor;
TableThreads<TH_Sick> TableSick;
TH_Slat* ThreadSlat = nullptr;
Th_InitNetio* ThreadInitNetio = nullptr;

namespace {

// Returns false, with no thread created, once the table is full; each caller decides whether that
// ends the whole start or only its own device.
template <class T, class... A>
bool Ajoute(TableThreads<T>& table, A&&... arguments) {
    if (table.Pleine()) return false;
    // The right side is evaluated before the left, so a Create that throws leaves Nombre unchanged
    // and no empty slot is counted.
    table.Threads[table.Nombre++] = plat::Thread::Create<T>(false, std::forward<A>(arguments)...);
    return true;
}

// What a device carried by a camera learns from the camera's record.
struct Acces {
    char Hote[41] = {};
    char Login[21] = {};
    char MotDePasse[21] = {};
    int32_t Port = 0;
    int32_t PortFlir = 0;
    int32_t Camera = 0;
};

// Reads the camera file from its beginning at each call and stops at the first record with this
// number. When none matches, it returns false and leaves the access untouched.
bool CameraLiee(int32_t numero, Acces& a) {
    LecteurFiches lecteur(CheminDonnees(FicheCamera::NomFichier), FicheCamera::Taille);
    auto f = std::make_unique<FicheCamera>();
    while (lecteur.Suivante(f->octets)) {
        if (f->NumeroCamera() != numero) continue;
        plat::CopyText(a.Hote, f->NomHote());
        plat::CopyText(a.Login, f->Utilisateur());
        plat::CopyText(a.MotDePasse, f->MotDePasse());
        a.Port = f->PortHttp();
        a.PortFlir = f->PortFlir();
        a.Camera = f->NumeroCamera();
        return true;
    }
    return false;
}

template <class T>
void Libere(TableThreads<T>& table) {
    // Every thread gets Terminate before the first delete, so none has to wait for another's
    // deletion to be told to end.
    for (int32_t i = 0; i < table.Nombre; ++i) table.Threads[i]->Terminate();
    for (int32_t i = 0; i < table.Nombre; ++i) {
        delete table.Threads[i];
        table.Threads[i] = nullptr;
    }
    table.Nombre = 0;
}

} // namespace

// Expects empty tables, since it appends to them. A full axis, isinptz, parkit or QOR table sets
// arret, which ends the reading of all later records, whatever their type; a full portier, Flir or
// Sick table only drops the threads that do not fit.
void DemarrePeripheriques() {
    LecteurFiches lecteur(CheminDonnees(FichePeripherique::NomFichier), FichePeripherique::Taille);
    auto p = std::make_unique<FichePeripherique>();
    bool arret = false;
    while (!arret && lecteur.Suivante(p->octets)) {
        const int32_t type = p->TypePeripherique();
        const int32_t id = p->IdPeripherique();
        // Points are numbered from 1 but stored from 0: n = 1 reads PointsES(0), n = 136 reads
        // PointsES(135), and n = 137 gives 0 without touching the record.
        auto na = [&](int32_t n) { return n >= 1 && n <= 136 ? p->PointsES(n - 1).NiveauActif() : 0; };
        // Made anew for each record, so no login or port of the previous device carries over.
        Acces a;
        switch (type) {
        case TypeEntreesCameraAxis:
        case TypeCameraAxisES:
        case TypeBoitierQOR:
        case TypeSortieIsinPtz:
        case TypeCameraFlir:
        case TypeSortieParkit:
            // This continue goes on to the next record: a device whose camera is not found gets no
            // thread.
            if (!CameraLiee(p->IdCameraLiee(), a)) continue;
            break;
        case TypeBoitierAxis:
            plat::CopyText(a.Hote, p->AdressePeripherique());
            a.Port = p->PortPeripherique();
            plat::CopyText(a.Login, p->UserPeripherique());
            plat::CopyText(a.MotDePasse, p->MdpPeripherique());
            a.Camera = 0;
            break;
        default: break;
        }
        char adresse[21];
        plat::CopyText(adresse, p->AdressePeripherique());
        auto AjouteIoAxis = [&](uint8_t mode) {
            return Ajoute(TableIoAxis, id, mode, a.Camera, na(1), int32_t{1}, static_cast<const char*>(a.MotDePasse),
                          static_cast<const char*>(a.Login), a.Port, static_cast<const char*>(a.Hote));
        };
        switch (type) {
        case TypeCameraAxisES:
            // This type takes two slots, mode 1 here and mode 0 through the fallthrough. With 99
            // threads in the table, mode 1 takes the last slot, then mode 0 is refused and sets
            // arret.
            if (!AjouteIoAxis(uint8_t{1})) {
                arret = true;
                break;
            }
            [[fallthrough]];
        case TypeEntreesCameraAxis:
        case TypeBoitierAxis:
            if (!AjouteIoAxis(uint8_t{0})) arret = true;
            break;
        case TypePortier:
            Ajoute(TablePortiers, p->PortPeripherique(), static_cast<const char*>(adresse), id);
            break;
        case TypeAlimentationSlat:
            // One thread serves every record of this type; later ones find the pointer set and add
            // nothing.
            if (!ThreadSlat) ThreadSlat = plat::Thread::Create<TH_Slat>(false);
            break;
        case TypeCameraFlir:
            for (int32_t n = 1; n <= p->NbEntrees(); ++n)
                if (!Ajoute(TableFlir, p->Seuil2(), p->Seuil1(), id, n, a.PortFlir, static_cast<const char*>(a.Hote)))
                    break;
            break;
        case TypeSortieIsinPtz:
            for (int32_t n = 1; !arret && n <= p->NbSorties(); ++n)
                arret = !Ajoute(TableIsinptz, a.Camera, na(n), n, static_cast<const char*>(a.MotDePasse),
                                static_cast<const char*>(a.Login), a.Port, static_cast<const char*>(a.Hote));
            break;
        case TypeSortieParkit:
            for (int32_t n = 1; !arret && n <= p->NbSorties(); ++n)
                arret = !Ajoute(TableParkit, a.Camera, na(n), n, static_cast<const char*>(a.MotDePasse),
                                static_cast<const char*>(a.Login), a.Port, static_cast<const char*>(a.Hote));
            break;
        case TypeBoitierQOR:
            // One thread per rank, shared by the input and output of that rank: 4 inputs and 2
            // outputs give 4 threads, n = 1 to 4.
            for (int32_t n = 1; !arret && n <= std::max(p->NbEntrees(), p->NbSorties()); ++n)
                arret = !Ajoute(TableIoQor, a.Camera, na(n), n, static_cast<const char*>(a.MotDePasse),
                                static_cast<const char*>(a.Login), a.Port, static_cast<const char*>(a.Hote));
            break;
        case TypeCapteurSick:
            Ajoute(TableSick, id, p->PortPeripherique(), static_cast<const char*>(adresse));
            break;
        default: break; // I/O modules and Sensivic sensors have listeners of their own
        }
    }
    // Created even when a full table cut the reading short.
    ThreadInitNetio = plat::Thread::Create<Th_InitNetio>(false);
}

void LiberePeripheriques() {
    Libere(TableIoAxis);
    Libere(TablePortiers);
    Libere(TableFlir);
    Libere(TableIsinptz);
    Libere(TableParkit);
    Libere(TableIoQor);
    Libere(TableSick);
    delete ThreadSlat;
    // Back to null, or a later start would take the deleted thread for a running one and create
    // none.
    ThreadSlat = nullptr;
    delete ThreadInitNetio;
    ThreadInitNetio = nullptr;
}

void TPrincipale::TimerInitTimer() {
    // Disabled first, so that a further tick cannot start a second set of threads.
    TimerInit.SetEnabled(false);
    plat::MessageBus::Broadcast(MessagesFenetre[Msg::INFO_NB_VOIES], 120, 0);
    Hide();
    DemarrePeripheriques();
}
