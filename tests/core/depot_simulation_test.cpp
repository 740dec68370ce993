// An upload's whole life, as a simulation: with the test's clock and disk,
// fixed sequences of what happens to a recorder (session ends of several
// sizes, minute changes, a writer that lags, RELOADs that take the FTP
// camera out, turn its recording on, move its folder or take every camera
// out, kills followed by a start from what is on the disk, room short and
// back, days passing) drive the drop box, the writers and the starts. After
// each sequence, once there is room: every upload answered 226 is whole,
// once, in the minute its session ended (or went by a session end's rule,
// journalled), every picture a writer took is in its minute, and nothing of
// an upload lies outside the recording folders and the drop folder.
#include "ConstructeurFiches.h"
#include "FakeClock.h"
#include "FauxDisque.h"
#include "U_ArborescenceEnregistrement.h"
#include "U_ConfigCamera.h"
#include "U_DepotsMinutes.h"
#include "U_Dossiers.h"
#include "U_Fiches.h"
#include "U_Principale.h"
#include "U_ReparationMinutes.h"
#include "U_TH_RecupVideo.h"
#include "U_TH_Write.h"
#include "U_Verrous.h"
#include "platform/Files.h"
#include "platform/Text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

std::string Lit(const std::string& chemin) { return plat::ReadWholeFile(chemin).value_or(""); }

int Occurrences(const std::string& texte, const std::string& motif) {
    int n = 0;
    for (size_t p = texte.find(motif); p != std::string::npos; p = texte.find(motif, p + 1)) ++n;
    return n;
}

std::vector<std::string> FichiersSous(const std::string& racine) {
    std::vector<std::string> r;
    std::error_code ec;
    if (!std::filesystem::exists(racine, ec)) return r;
    for (const auto& e : std::filesystem::recursive_directory_iterator(racine, ec))
        if (e.is_regular_file()) r.push_back(e.path().string());
    return r;
}

bool Finit(const std::string& texte, const std::string& fin) {
    return texte.size() >= fin.size() && texte.compare(texte.size() - fin.size(), fin.size(), fin) == 0;
}

// What the settings hold at a start.
struct Reglages {
    bool porte = true;              // the FTP camera has a stream
    bool porteEnregistree = false;  // on a recording schedule: its uploads go
    bool autreDossier = false;      // its recording folder moved
    bool quai = true;               // a camera recorded all the time
};

// What became of an upload: its session's end appended it to the minute
// (Minute), deleted it by a session end's rule (Partie), or a kill came
// before its end (Tue: it lands once, or goes by an end's rule, journalled).
enum class Sort { Minute, Partie, Tue };

struct Envoi {
    std::string marque; // unique in the upload's bytes
    Sort sort;
    std::string minute; // Minute: where it must be
};

struct Image {
    std::string marque;
    std::string minute;
};

class SimulationDepot : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(plat::MakeTree(DossierFtp));
        FicheCamera& porte = testsupport::AjouteCamera(inst.fiches, 1, "Porte");
        porte.NomHote("127.0.0.4");
        inst.EcritFiches();
    }
    void TearDown() override { Tue(); }

    std::string Rec() const { return inst.Programme() + "rec"; }
    std::string DossierPorte() const { return Rec() + (reglages.autreDossier ? "/porte-b" : "/porte"); }
    std::string DossierQuai() const { return Rec() + "/quai"; }

    TH_RecupVideo& Flux(int slot, const char* nom, const char* adresse, const std::string& dossier) {
        ConfigCamera c;
        std::memset(&c, 0, sizeof c);
        plat::CopyText(c.NomCamera, nom);
        plat::CopyText(c.DossierCamera, dossier.c_str());
        c.IndiceCamera = slot;
        c.RoleFlux = 1;
        c.Codec = 1; // JPEG minutes, which take their uploads
        c.MinutesPostAlarme = 2;
        flux.push_back(std::make_unique<TH_RecupVideo>(true, slot + 1, c));
        TH_RecupVideo& f = *flux.back();
        plat::CopyText(f.AdresseIP, adresse);
        TableCameras[slot] = &f;
        NbCameras = slot + 1;
        return f;
    }

    // A start from what is on the disk: the drop folder's recovery, the
    // streams of the settings, their minutes a kill left open repaired,
    // their writers, then the drop box's thread.
    void Demarre() {
        RepriseDepotFtp();
        int slot = 0;
        porte = quai = nullptr;
        if (reglages.porte) {
            porte = &Flux(slot++, "Porte", "127.0.0.4", DossierPorte());
            porte->EnregPlanifie = reglages.porteEnregistree ? 1 : 0;
        }
        if (reglages.quai) {
            quai = &Flux(slot++, "Quai", "127.0.0.5", DossierQuai());
            quai->EnregPlanifie = 1;
        }
        for (int i = 0; i < slot; ++i) {
            RepareMinutesFlux(i);
            ecrivains.push_back(std::make_unique<TH_Write>(true, i, 0));
            EXPECT_TRUE(ecrivains.back()->Initialise());
        }
        DemarreDepotFtp();
        ASSERT_TRUE(AttendDepotFtp());
        retard = 0;
        Tours();
    }
    void LibereFlux() {
        for (auto& t : TableCameras) t = nullptr;
        NbCameras = 0;
        flux.clear();
        porte = quai = nullptr;
    }
    // A stop: each writer closes its minute, then the drop box's thread ends.
    void Arrete() {
        for (auto& w : ecrivains) EXPECT_TRUE(w->FermeMinuteArret());
        ecrivains.clear();
        ArreteDepotFtp(10000);
        LibereFlux();
    }
    // A kill: no writer closes anything, the drop box's thread is gone with
    // what it held in memory; the disk is as it is.
    void Tue() {
        for (auto& t : TableCameras) t = nullptr; // a writer without its stream closes nothing
        ecrivains.clear();
        ArreteDepotFtp(0);
        LibereFlux();
    }

    // Each writer's turn (but a lagging FTP camera's writer), the recorded
    // camera's picture given to it first; then the drop box's pass.
    void Tours() {
        for (size_t i = 0; i < ecrivains.size(); ++i) {
            TH_RecupVideo* f = TableCameras[i];
            if (f == porte && retard > 0) continue;
            std::string marque;
            if (f == quai) {
                marque = "quai-" + std::to_string(++numeroImage) + "-";
                const std::string bloc = "\xFF\xD8" + marque + "\xFF\xD9";
                PriseVerrouCamera verrou(f->IndiceCamera);
                if (f->LgEnreg + static_cast<int64_t>(bloc.size()) < f->TailleBufferFlux) {
                    std::memcpy(f->BufferEnreg + f->LgEnreg, bloc.data(), bloc.size());
                    f->LgEnreg += static_cast<int32_t>(bloc.size());
                    f->NbImagesEnreg += 1;
                    f->NbImagesMinute += 1;
                } else {
                    marque.clear();
                }
            }
            ecrivains[i]->Tour();
            // Taken by the writer: in the minute it has open.
            if (!marque.empty() && f->LgEnreg == 0)
                images.push_back({marque, CheminMinuteA(f->DossierCamera,
                                                        plat::LocalTime{ecrivains[i]->DateMinute[AnneeMinute],
                                                                        ecrivains[i]->DateMinute[MoisMinute],
                                                                        ecrivains[i]->DateMinute[JourMinute],
                                                                        ecrivains[i]->DateMinute[HeureMinute],
                                                                        ecrivains[i]->DateMinute[MinuteMinute], 0, 0, 0},
                                                        "mjp")});
        }
        if (retard > 0) --retard;
        EXPECT_TRUE(AttendDepotFtp());
    }
    void Avance(int64_t ms) {
        horloge.AdvanceMs(ms);
        Tours();
    }

    // The FTP camera's session: one file of `taille` bytes, answered 226;
    // its end handled, or a kill between its files' take and its end.
    void Session(size_t taille, bool tuee) {
        const int id = ++numeroEnvoi;
        const std::string marque = "envoi-" + std::to_string(id) + "-";
        ASSERT_TRUE(plat::ReplaceFileAtomically(std::string(DossierFtp) + "/e" + std::to_string(id) + ".jpg",
                                                "\xFF\xD8" + marque + std::string(taille, static_cast<char>('a' + id % 26)) +
                                                    "\xFF\xD9"));
        plat::FtpSessionEnd fin;
        fin.peer = "127.0.0.4";
        fin.loggedIn = true;
        if (tuee) {
            PriseDeSessionFtp(fin);
            envois.push_back({marque, Sort::Tue, ""});
            Tue();
            Demarre();
            return;
        }
        const bool occupe = !porte || porte->EnregPlanifie || porte->AlarmeEntree;
        envois.push_back({marque, occupe ? Sort::Partie : Sort::Minute,
                          porte ? CheminMinuteA(porte->DossierCamera, plat::GetClock().Now(), "mjp") : ""});
        FinDeSessionFtp(fin);
        EXPECT_TRUE(AttendDepotFtp());
    }

    void Place(bool assez) {
        // Assez: room for anything; otherwise 30 MB free on 2 GB, below the
        // writers' reserve: no append, no minute made.
        if (assez) disque.FixeEspace(20000000000ull, 40000000000ull);
        else disque.FixeEspace(30000000, 2000000000);
    }

    // One sequence of the seed's events, then room and time for what waits.
    void Sequence(uint32_t graine) {
        std::mt19937 alea(graine);
        const auto tire = [&](int n) { return static_cast<int>(alea() % static_cast<uint32_t>(n)); };
        Place(true);
        Demarre();
        for (int pas = 0; pas < 30; ++pas) {
            switch (tire(12)) {
            case 0:
            case 1:
            case 2: Session(static_cast<size_t>(tire(3) == 0 ? 300000 : tire(3) == 1 ? 20000 : 200), false); break;
            case 3: Session(2000, true); break;
            case 4: Avance(1000 * (5 + tire(40))); break;
            case 5: Avance(60000); break;
            case 6: retard = 1 + tire(3); break;
            case 7:
            case 8: {
                Arrete();
                const int genre = tire(5);
                reglages.porte = genre != 1 && genre != 4;
                reglages.quai = genre != 4;
                reglages.porteEnregistree = genre == 2;
                if (genre == 3) reglages.autreDossier = !reglages.autreDossier;
                if (genre == 0) reglages = Reglages{};
                Demarre();
                break;
            }
            case 9:
                Tue();
                Demarre();
                break;
            case 10: Place(tire(2) == 0); break;
            case 11: Avance(86400000LL * (1 + tire(3)) + 1000 * tire(60)); break;
            }
            if (HasFatalFailure()) return;
        }
        // Room, and time for every try at its own pace: the owners make
        // what waits.
        Place(true);
        for (int i = 0; i < 4; ++i) Avance(61000);
        // Without a start: every kept file landed, every minute is made.
        EXPECT_TRUE(plat::FolderEntries(DossierFtp).empty()) << "kept files left with room for 4 minutes";
        EXPECT_FALSE(plat::PathExists(std::string(DossierDonnees) + "/ftp_a_faire.txt")) << "minutes left to make";
        Arrete();
        Demarre();
        Avance(11000);
        Arrete();
    }

    void Verifie(uint32_t graine) {
        SCOPED_TRACE("seed " + std::to_string(graine));
        std::map<std::string, std::string> minutes; // every minute file of the recording folders
        std::vector<std::string> restes;
        for (const std::string& f : FichiersSous(Rec())) {
            if (Finit(f, ".mjp")) minutes[f] = Lit(f);
            else if (f.find(".mjq") != std::string::npos || Finit(f, ".tmp")) restes.push_back(f);
        }
        EXPECT_TRUE(restes.empty()) << restes.size() << " uploads not made, first " << restes.front();
        EXPECT_TRUE(plat::FolderEntries(DossierFtp).empty()) << plat::FolderEntries(DossierFtp).size() << " left";
        EXPECT_FALSE(plat::PathExists(std::string(DossierDonnees) + "/ftp_a_faire.txt")) << "minutes left to make";
        const std::string journal = Lit(std::string(DossierDonnees) + "/historique.txt");
        const int supprimes = Occurrences(journal, "Envoi FTP gardé supprimé"_cp);
        int tuesPartis = 0;
        for (const Envoi& e : envois) {
            int fois = 0;
            std::string ou;
            for (const auto& [chemin, contenu] : minutes) {
                const int n = Occurrences(contenu, e.marque);
                if (n > 0) ou = chemin;
                fois += n;
            }
            switch (e.sort) {
            case Sort::Minute:
                EXPECT_EQ(fois, 1) << e.marque << " answered 226";
                EXPECT_EQ(ou, e.minute) << e.marque << " not in its session's minute";
                break;
            case Sort::Partie: EXPECT_EQ(fois, 0) << e.marque << " of a recorded camera"; break;
            case Sort::Tue:
                EXPECT_LE(fois, 1) << e.marque;
                if (fois == 0) ++tuesPartis;
                break;
            }
        }
        EXPECT_LE(tuesPartis, supprimes) << "an upload a kill cut before its end went without a word";
        for (const Image& i : images) {
            const auto m = minutes.find(i.minute);
            EXPECT_TRUE(m != minutes.end() && Occurrences(m->second, i.marque) == 1)
                << i.marque << " not once in " << i.minute;
        }
        // Nothing of an upload outside the recording folders and the drop
        // folder.
        for (const std::string& f : FichiersSous(inst.Programme())) {
            if (f.compare(0, Rec().size(), Rec()) == 0 || f.compare(0, std::strlen(DossierFtp), DossierFtp) == 0)
                continue;
            EXPECT_EQ(Lit(f).find("envoi-"), std::string::npos) << f;
        }
    }

    testsupport::InstallationTest inst{false};
    testsupport::FakeClock horloge{plat::LocalTime{2026, 12, 14, 9, 59, 59, 500, 1}};
    testsupport::ArretAvantHorloge arret{[this] { Tue(); }};
    testsupport::FauxDisque disque;
    Reglages reglages;
    std::vector<std::unique_ptr<TH_RecupVideo>> flux;
    std::vector<std::unique_ptr<TH_Write>> ecrivains;
    TH_RecupVideo* porte = nullptr;
    TH_RecupVideo* quai = nullptr;
    int retard = 0, numeroEnvoi = 0, numeroImage = 0;
    std::vector<Envoi> envois;
    std::vector<Image> images;
};

class SimulationDepotGraine : public SimulationDepot, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(SimulationDepotGraine, EveryUploadAnswered226LandsOnceInItsSessionsMinuteWhateverHappensAroundIt) {
    ASSERT_NO_FATAL_FAILURE(Sequence(GetParam()));
    Verifie(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Graines, SimulationDepotGraine, ::testing::Range(1u, 25u));

} // namespace
