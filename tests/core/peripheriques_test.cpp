// Device thread start-up: which thread each device type gets, with which
// arguments, in which order, and the limit of each table.
#include "U_DemarragePeripheriques.h"

#include "ConstructeurFiches.h"
#include "TestPaths.h"
#include "U_TH_IO_Portier.h"
#include "U_TH_Sick.h"
#include "U_TH_Slat.h"
#include "U_Th_InitNetio.h"
#include "U_Th_Temp_Flir.h"
#include "U_Th_io_QOR.h"
#include "U_Th_io_axis.h"
#include "U_Th_io_isinptz.h"
#include "U_Th_io_parkit.h"

#include <gtest/gtest.h>

#include <string>

using testsupport::AjoutePeripherique;

namespace {

// Builds device and camera records, writes them and starts the threads from them. Ports, addresses
// and active levels are computed from the record's number, so a value taken from the wrong record
// shows at once.
class Peripheriques : public ::testing::Test {
protected:
    // The thread tables are global, so they have to be emptied before the next test counts its own
    // threads.
    void TearDown() override { LiberePeripheriques(); }
    // A camera carrying devices: its address and login are theirs.
    FicheCamera& Camera(int32_t numero) {
        FicheCamera& c = testsupport::AjouteCamera(inst.fiches, numero, "Cam");
        c.NomHote("10.0.0." + std::to_string(numero));
        // Camera 3 gets web port 8003 and camera 4 thermal port 6004, which keeps the two kinds of
        // port apart in the checks.
        c.PortHttp(8000 + numero);
        c.Utilisateur("admin");
        c.MotDePasse("s3cret");
        c.PortFlir(6000 + numero);
        return c;
    }
    FichePeripherique& Peripherique(int32_t id, int32_t type, int32_t camera = 0) {
        FichePeripherique& p = AjoutePeripherique(inst.fiches, id, "P" + std::to_string(id), type, "127.0.0.9");
        // The address differs from those of the cameras, which shows whether a thread took its
        // host from the device or from the linked camera.
        p.IdCameraLiee(camera);
        p.PortPeripherique(4000 + id);
        p.UserPeripherique("boite");
        p.MdpPeripherique("mdp");
        // Index 0 holds 10 and index 7 holds 17. Points are numbered from 1, so point 2 has level
        // 11.
        for (int n = 0; n < 8; ++n) p.PointsES(n).NiveauActif(10 + n);
        return p;
    }
    void Demarre() {
        // The start reads the records from disk, so those added in memory have to be written
        // first.
        inst.EcritFiches();
        DemarrePeripheriques();
    }
    testsupport::InstallationTest inst;
};

} // namespace

TEST_F(Peripheriques, CameraDevicesTakeTheCameraRecordAndBoxesTheirOwn) {
    Camera(3);
    // The four inputs do not make four threads here: an Axis camera with I/O gets one thread for
    // its outputs and one for its inputs.
    Peripherique(1, TypeCameraAxisES, 3).NbEntrees(4);
    Peripherique(2, TypeBoitierAxis);
    Peripherique(3, TypeEntreesCameraAxis, 9); // no such camera: nothing
    Demarre();

    // Two threads for the camera device, one for the box and none for the device whose camera 9
    // does not exist make 3.
    ASSERT_EQ(TableIoAxis.Nombre, 3);
    const Th_io_axis& sortie = *TableIoAxis.Threads[0];
    const Th_io_axis& entree = *TableIoAxis.Threads[1];
    EXPECT_EQ(sortie.Mode, 1) << "the output thread comes first";
    EXPECT_EQ(entree.Mode, 0);
    for (const Th_io_axis* t : {&sortie, &entree}) {
        EXPECT_EQ(t->IdPeripherique, 1);
        EXPECT_EQ(t->NumeroCamera, 3);
        EXPECT_EQ(t->NiveauActif, 10);
        EXPECT_EQ(t->Un, 1);
        EXPECT_STREQ(t->MotDePasse, "s3cret");
        EXPECT_STREQ(t->Login, "admin");
        EXPECT_EQ(t->Port, 8003);
        EXPECT_STREQ(t->Hote, "10.0.0.3");
        EXPECT_TRUE(t->Started());
    }
    const Th_io_axis& boite = *TableIoAxis.Threads[2];
    EXPECT_EQ(boite.Mode, 0);
    EXPECT_EQ(boite.NumeroCamera, 0);
    EXPECT_STREQ(boite.Hote, "127.0.0.9");
    // Port 4000 + 2 and the login below come from the device's own record, since no camera is
    // linked to it.
    EXPECT_EQ(boite.Port, 4002);
    EXPECT_STREQ(boite.Login, "boite");
    EXPECT_STREQ(boite.MotDePasse, "mdp");
    ASSERT_NE(ThreadInitNetio, nullptr);
}

// Puts devices of many types in one file and checks how many threads each gets: one per point, one
// per device, one for all, or none.
TEST_F(Peripheriques, PointThreadsOnePerInputOrOutput) {
    Camera(4);
    testsupport::AjouteCamera(inst.fiches, 5, "Ailleurs").NomHote("10.9.9.9"); // not this recorder's: still used
    FichePeripherique& flir = Peripherique(10, TypeCameraFlir, 4);
    flir.NbEntrees(2);
    flir.NbSorties(3);
    flir.Seuil1(40);
    flir.Seuil2(55);
    Peripherique(11, TypeBoitierQOR, 5).NbEntrees(2);
    FichePeripherique& qor = Peripherique(12, TypeBoitierQOR, 5);
    qor.NbEntrees(2);
    qor.NbSorties(5);
    Peripherique(13, TypeSortieIsinPtz, 4).NbSorties(2);
    Peripherique(14, TypeSortieParkit, 4).NbSorties(1);
    // Three power supplies share the single ThreadSlat, so there is no table to count for them.
    for (int i = 0; i < 3; ++i) Peripherique(20 + i, TypeAlimentationSlat);
    Peripherique(30, TypeCapteurSick);
    Peripherique(31, TypePortier);
    for (int32_t type : {0, 1, 2, 3, 5, 11, 13, 14}) Peripherique(40 + type, type).NbEntrees(4);
    Demarre();

    // Two inputs make two threads; the three outputs of the same device add none.
    ASSERT_EQ(TableFlir.Nombre, 2);
    for (int i = 0; i < 2; ++i) {
        const Th_Temp_Flir& t = *TableFlir.Threads[i];
        EXPECT_EQ(t.Entree, i + 1);
        EXPECT_EQ(t.IdPeripherique, 10);
        EXPECT_EQ(t.Port, 6004) << "the camera's thermal port";
        EXPECT_STREQ(t.Hote, "10.0.0.4");
        // The threshold is handed over in tenths: 40 becomes 400 for input 1, and 55 becomes 550
        // for input 2.
        EXPECT_EQ(t.SeuilAlarme, i == 0 ? 400 : 550);
    }
    // Two from the first box (two points), five from the second.
    ASSERT_EQ(TableIoQor.Nombre, 7);
    // The first box fills indexes 0 and 1, so the second starts at 2. Its 2 inputs and 5 outputs
    // give 5 threads and not 7: an input and an output of the same number share a point.
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(TableIoQor.Threads[2 + i]->Point, i + 1);
        EXPECT_STREQ(TableIoQor.Threads[2 + i]->Hote, "10.9.9.9");
        EXPECT_EQ(TableIoQor.Threads[2 + i]->NumeroCamera, 5);
    }
    ASSERT_EQ(TableIsinptz.Nombre, 2);
    EXPECT_EQ(TableIsinptz.Threads[1]->Point, 2);
    EXPECT_EQ(TableIsinptz.Threads[1]->NiveauActif, 11);
    ASSERT_EQ(TableParkit.Nombre, 1);
    EXPECT_NE(ThreadSlat, nullptr);
    ASSERT_EQ(TableSick.Nombre, 1);
    EXPECT_EQ(TableSick.Threads[0]->IdPeripherique, 30);
    EXPECT_EQ(TableSick.Threads[0]->Port, 4030);
    EXPECT_STREQ(TableSick.Threads[0]->Adresse, "127.0.0.9");
    ASSERT_EQ(TablePortiers.Nombre, 1);
    EXPECT_EQ(TablePortiers.Threads[0]->Port, 4031);
    EXPECT_EQ(TablePortiers.Threads[0]->IdPeripherique, 31);
    EXPECT_EQ(TableIoAxis.Nombre, 0) << "I/O modules and sensors have listeners instead";
}

// With no device added, the tables stay empty, yet the thread that reads the start state is still
// made and comes to its own end.
TEST_F(Peripheriques, NoDeviceFileStillReadsTheModulesOnce) {
    Demarre();
    EXPECT_EQ(TableIoAxis.Nombre + TableFlir.Nombre + TableIoQor.Nombre + TableSick.Nombre, 0);
    ASSERT_NE(ThreadInitNetio, nullptr);
    EXPECT_TRUE(ThreadInitNetio->WaitFor(5000)) << "the start-state reader runs once";
}

// The two full tables behave differently. The sensors beyond the hundredth are skipped and reading
// goes on, since the Axis boxes after them are still taken; the 101st Axis box ends the reading,
// so the door station behind it gets no thread.
TEST_F(Peripheriques, ATableNeverHoldsMoreThanAHundredThreads) {
    for (int i = 0; i < 102; ++i) Peripherique(100 + i, TypeCapteurSick);
    for (int i = 0; i < 101; ++i) Peripherique(300 + i, TypeBoitierAxis);
    Peripherique(500, TypePortier); // after the Axis table filled up: never read
    Demarre();
    EXPECT_EQ(TableSick.Nombre, 100);
    EXPECT_EQ(TableIoAxis.Nombre, 100);
    EXPECT_EQ(TablePortiers.Nombre, 0);
}
