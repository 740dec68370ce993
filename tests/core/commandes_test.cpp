// The command port's requests that act on the cameras: their grammar alone,
// then their effects on camera streams placed in the camera table, the
// relay to viewers played by datagram sinks on 127.0.0.x, and the refusal
// of unsafe names and untrusted peers.
#include "AideEnregistreur.h"
#include "FluxCamera.h"
#include "TestPaths.h"
#include "U_CommandesEnregistreur.h"
#include "U_Demarrage.h"
#include "U_Dossiers.h"
#include "U_TH_ExportVideo.h"
#include "U_EtatEnregistreur.h"
#include "U_TH_RecupVideo.h"
#include "U_TramesCommandes.h"
#include "U_Verrous.h"
#include "platform/Files.h"
#include "platform/Socket.h"
#include "platform/Text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

// ---------------------------------------------------------------------------
// Grammar.

TEST(GenreCommande, AlarmFirstWhenItLeadsOtherwiseTheFirstWordFound) {
    using G = GenreCommande;
    // "First word found" means first in the order of the search, not in the text: "X
    // ALARME;TRIGGER;" gives Declenche although ALARME stands earlier. A leading ALARME is tested
    // before that search, which keeps camera names from changing the kind. The restart and stop
    // words accept either case but must be the whole text.
    struct Cas {
        const char* texte;
        G genre;
    } cas[] = {
        {"TRIGGER;1;START;", G::Declenche},
        {"trigger;1;START;", G::Aucune}, // the words are case-sensitive
        {"SNAPSHOT;1;porte;", G::Snapshot},
        {"VIDEO;1;a;1;QN7;01/01/2026;10:00;10:05;", G::Video},
        {"xxVIDEOxxALARME;", G::Video},             // anywhere, VIDEO before ALARME
        {"ALARME;Hall;BIP;", G::Alarme},
        {"ALARME;VIDEO 3;BIP;", G::Alarme},         // a camera name holding a word is still an alarm
        {"ALARME;SNAPSHOT-TRIGGER;PLAN;", G::Alarme},
        {"X ALARME;TRIGGER;", G::Declenche},        // not leading: the first word found wins
        {"reload", G::Recharge},
        {"RELOAD\r\n", G::Aucune},                  // the whole text only
        {"Stop", G::Arret},
        {"STOPPED", G::Aucune},
        {"", G::Aucune},
    };
    for (const Cas& c : cas) EXPECT_EQ(GenreDeCommande(c.texte), c.genre) << c.texte;
}

TEST(GenreCommande, RestartAndStopAreTheWholeDatagramWhileTheParsersReadUpToTheZero) {
    using G = GenreCommande;
    // The lengths are given because a literal alone would end at its first zero. For restart and
    // stop only zeros may follow the word, so "RELOAD" with four zeros passes and "reload", two
    // zeros and an "x" does not. The other kinds look no further than the first zero: in the last
    // row the 16 bytes of the alarm decide, and the RELOAD after the zero is ignored.
    const std::pair<std::string, G> cas[] = {
        {std::string("RELOAD", 6), G::Recharge},
        {std::string("RELOAD\0", 7), G::Recharge},         // a sender's terminating zero
        {std::string("RELOAD\0\0\0\0", 10), G::Recharge}, // or a zeroed buffer
        {std::string("RELOAD\0junk", 11), G::Aucune},
        {std::string("reload\0\0x", 9), G::Aucune},
        {std::string("STOP\0", 5), G::Arret},
        {std::string("STOP\0junk", 9), G::Aucune},
        {std::string("\0RELOAD", 7), G::Aucune},
        {std::string("TRIGGER;1;START;\0junk", 21), G::Declenche},
        {std::string("ALARME;Hall;BIP;\0RELOAD", 23), G::Alarme},
    };
    // PrintToString escapes the zero bytes, which would otherwise go raw into the failure message.
    for (const auto& [d, genre] : cas)
        EXPECT_EQ(GenreDeDatagramme(d.data(), static_cast<int>(d.size())), genre) << testing::PrintToString(d);
}

TEST(LectureCommandes, TriggerNeedsTheNumbersSemicolonAndAWord) {
    // valeur is 1 for START and 0 for STOP. " +4x" reads as 4: the blank is skipped, the sign
    // taken, and reading stops at the "x". A number too large for 32 bits ends at INT32_MAX
    // instead of wrapping round to the number of a real stream.
    struct Cas {
        const char* texte;
        bool valide;
        int32_t ordinal;
        uint8_t valeur;
    } cas[] = {
        {"TRIGGER;2;START;", true, 2, 1},
        {"TRIGGER;1;START", true, 1, 1},       // only the number's ";" is required
        {"TRIGGER;1;STOPSTART;", true, 1, 1},  // START wins
        {"TRIGGER;3;STOP;", true, 3, 0},
        {"TRIGGER; +4x;STOP;", true, 4, 0},    // read as atol reads it
        {"TRIGGER;abc;START;", true, 0, 1},    // no digit: 0, which names no stream
        {"TRIGGER;1 START", false, 0, 0},      // no ";" after the number
        {"TRIGGER;1;PAUSE;", false, 1, 0},
        {"TRIGGER;99999999999999999999;START;", true, INT32_MAX, 1},
    };
    for (const Cas& c : cas) {
        const CommandeDeclenche d = LitDeclenche(c.texte);
        EXPECT_EQ(d.Valide, c.valide) << c.texte;
        // For a refused text only the refusal is fixed; the number and value in those rows are not
        // compared.
        if (c.valide) {
            EXPECT_EQ(d.Ordinal, c.ordinal) << c.texte;
            EXPECT_EQ(d.Valeur, c.valeur) << c.texte;
        }
    }
}

TEST(LectureCommandes, SnapshotNameScaleAndSafety) {
    // Two separate verdicts: valide says the fields could be cut out, sur that the name may become
    // a file name. An unsafe name is still returned as received, so a caller must look at sur
    // before building a path. An unusable scale does not refuse the request, it falls back to 1.
    struct Cas {
        const char* texte;
        bool valide, sur;
        const char* nom;
        int32_t echelle;
    } cas[] = {
        {"SNAPSHOT;1;porte;2;", true, true, "porte", 2},
        {"SNAPSHOT;1;img.JPG;", true, true, "img.JPG", 1},
        {"SNAPSHOT;1;img;3;", true, true, "img", 1},   // only 1, 2, 4, 8
        {"SNAPSHOT;1;img;8", true, true, "img", 1},    // a scale without its ";" is absent
        {"SNAPSHOT;1;img", false, false, "", 1},
        {"SNAPSHOT;1;../../etc/passwd;", true, false, "../../etc/passwd", 1},
        {"SNAPSHOT;1;a/b;", true, false, "a/b", 1},
        {"SNAPSHOT;1;-rf;", true, false, "-rf", 1},
        {"SNAPSHOT;1;;", true, false, "", 1},
        {"SNAPSHOT;1;a b;", true, false, "a b", 1},
    };
    for (const Cas& c : cas) {
        const CommandeSnapshot s = LitSnapshot(c.texte);
        EXPECT_EQ(s.Valide, c.valide) << c.texte;
        // Compared on every row, so a text whose grammar fails must not be reported as sure
        // either.
        EXPECT_EQ(s.Sur, c.sur) << c.texte;
        if (c.valide) {
            EXPECT_EQ(s.Nom, c.nom) << c.texte;
            EXPECT_EQ(s.Echelle, c.echelle) << c.texte;
        }
    }
    // A longer name is cut, not refused: 150 letters give 100.
    EXPECT_EQ(LitSnapshot("SNAPSHOT;1;" + std::string(150, 'a') + ";").Nom.size(), 100u);
}

TEST(LectureCommandes, VideoFieldsFormatAndSafety) {
    // brut is true for QN7 and false for AVI. A wrong format word or a missing last ";" fails the
    // grammar, while a badly shaped date or time passes it and fails only the safety check. A date
    // may use "/" or "-" but not both, and hours need two digits: "8:00" is unsafe.
    struct Cas {
        const char* texte;
        bool valide, sur, brut;
    } cas[] = {
        {"VIDEO;1;entree;1;AVI;05/03/2019;08:00;08:30;", true, true, false},
        {"VIDEO;1;clip;2;QN7;05-03-2019;08:00;08:30;", true, true, true},
        {"VIDEO;1;clip;1;qn7;05/03/2019;08:00;08:30;", false, false, false}, // the format word is exact
        {"VIDEO;1;clip;1;MP4;05/03/2019;08:00;08:30;", false, false, false},
        {"VIDEO;1;clip;1;QN7;05/03/2019;08:00;08:30", false, false, false}, // the last ";" is required
        {"VIDEO;1;../x;1;QN7;05/03/2019;08:00;08:30;", true, false, true},
        {"VIDEO;1;clip;1;QN7;05/03/2019 -i x;08:00;08:30;", true, false, true},
        {"VIDEO;1;clip;1;QN7;05/03-2019;08:00;08:30;", true, false, true},
        {"VIDEO;1;clip;1;QN7;05/03/2019;8:00;08:30;", true, false, true},
        {"VIDEO;1;clip;1;QN7;05/03/2019;08:00;08h30;", true, false, true},
    };
    for (const Cas& c : cas) {
        const CommandeVideo v = LitVideo(c.texte);
        EXPECT_EQ(v.Valide, c.valide) << c.texte;
        EXPECT_EQ(v.Sur, c.sur) << c.texte;
        if (c.valide) {
            EXPECT_EQ(v.Brut, c.brut) << c.texte;
        }
    }
    // The stream number 2 and the step 3 differ, so fields read in the wrong order would show.
    const CommandeVideo v = LitVideo("VIDEO;2;entree;3;AVI;05/03/2019;08:00;08:30;");
    EXPECT_EQ(v.Ordinal, 2);
    EXPECT_EQ(v.Nom, "entree");
    EXPECT_EQ(v.Pas, 3);
    EXPECT_EQ(v.Date, "05/03/2019");
    EXPECT_EQ(v.Debut, "08:00");
    EXPECT_EQ(v.Fin, "08:30");
}

TEST(LectureCommandes, AlarmActionsAreSearchedInTheWholeActionText) {
    const CommandeAlarme a = LitAlarme("ALARME;Parking;BIP;CNS;Appeler le poste;PRESET;03;020;");
    EXPECT_TRUE(a.Valide);
    EXPECT_EQ(a.Camera, "Parking");
    EXPECT_TRUE(a.Bip);
    EXPECT_TRUE(a.Consigne);
    EXPECT_EQ(a.TexteConsigne, "Appeler le poste");
    EXPECT_TRUE(a.Preset);
    // Presets are numbered from 1 in the request and from 0 here: "03" gives 2. The leading zeros
    // are decimal too, "020" being 20 and not the octal 16.
    EXPECT_EQ(a.NumeroPreset, 2);
    EXPECT_EQ(a.DureePreset, 20);
    EXPECT_FALSE(a.Plan || a.Ecran || a.Photo);

    const CommandeAlarme b = LitAlarme("ALARME;Hall;CNS;Voir PLAN du site;");
    // PLAN stands only inside the instruction's text, yet it raises the plan as well: the action
    // words are not limited to fields of their own.
    EXPECT_TRUE(b.Consigne && b.Plan);
    EXPECT_EQ(b.TexteConsigne, "Voir PLAN du site");
    // Without its closing ";" an instruction is absent, though the alarm may carry other actions.
    // The same holds for a preset's duration below, where number 17 and duration 0 are refused as
    // well.
    EXPECT_FALSE(LitAlarme("ALARME;Hall;CNS;sans fin").Consigne);
    EXPECT_FALSE(LitAlarme("ALARME;Hall;PRESET;17;20;").Preset);
    EXPECT_FALSE(LitAlarme("ALARME;Hall;PRESET;1;0;").Preset);
    EXPECT_FALSE(LitAlarme("ALARME;Hall;PRESET;1;20").Preset);
    EXPECT_FALSE(LitAlarme("ALARME;Hall").Valide);
    // The camera name itself is no action.
    const CommandeAlarme c = LitAlarme("ALARME;PHOTO BIP;ECRAN;");
    EXPECT_TRUE(c.Ecran);
    EXPECT_FALSE(c.Photo || c.Bip);
    // The camera name is cut at 30 characters, so 40 letters give 30.
    EXPECT_EQ(LitAlarme("ALARME;" + std::string(40, 'c') + ";BIP;").Camera.size(), 30u);
}

// ---------------------------------------------------------------------------
// Effects on the camera table.

class Commandes : public ::testing::Test {
protected:
    void SetUp() override {
        CreeVerrous();
        // Must come before DossierDonnees is used: the folder made on the next line and the
        // journal read by Titres belong to this temporary installation.
        FixeDossierProgramme(dir.Path().c_str());
        ASSERT_TRUE(plat::MakeTree(DossierDonnees));
        plat::UdpSocket sonde;
        // Port 0 lets the system pick a free port. The probe closes at the end of SetUp, which
        // leaves that port for the sinks of the relay test to bind.
        ASSERT_TRUE(sonde.Bind(0, "127.0.0.1"));
        portAvant_ = PortNotification;
        PortNotification = sonde.LocalPort();
        plat::CopyText(adresseAvant_, AdresseLocale);
        plat::CopyText(AdresseLocale, "127.0.0.2");
    }
    void TearDown() override {
        // The table holds bare pointers to the streams: it is emptied before flux_ destroys them,
        // so no entry outlives its stream.
        for (auto& t : TableCameras) t = nullptr;
        NbCameras = 0;
        flux_.clear();
        PortNotification = portAvant_;
        plat::CopyText(AdresseLocale, adresseAvant_);
    }

    // Adds a stream at the next free slot of the camera table. In these tests codec 1 is a JPEG
    // stream and codec 2 an H264 one; role 1 is recorded, role 2 is for viewing, and role 3 counts
    // as recorded here with EnregistreH264 set.
    TH_RecupVideo& Flux(const char* Nom, int32_t Role, int32_t Codec, uint8_t EnregistreH264 = 0) {
        ConfigCamera c;
        std::memset(&c, 0, sizeof c);
        plat::CopyText(c.NomCamera, Nom);
        plat::CopyText(c.NomHote, "127.0.0.1");
        plat::CopyText(c.DossierPhotos, (dir / "photos").c_str());
        plat::CopyText(c.DossierVideos, (dir / "videos").c_str());
        const int slot = NbCameras.load();
        c.IndiceCamera = slot;
        c.RoleFlux = Role;
        c.Codec = Codec;
        c.EnregistreFluxH264 = EnregistreH264;
        // Held by pointer so that the vector can grow without moving the streams: the table
        // entries and the references returned to the tests stay valid.
        flux_.push_back(std::make_unique<TH_RecupVideo>(true, slot + 1, c));
        TH_RecupVideo& f = *flux_.back();
        f.IndiceCamera = slot;
        TableCameras[slot] = &f;
        // Raised after the entry is filled, so a loop bounded by the count does not meet an empty
        // slot.
        NbCameras = slot + 1;
        return f;
    }
    // Gives back whether the text was taken, which does not mean it was obeyed: a dropped request
    // also returns true. The default sender is one whose requests are obeyed.
    bool Commande(const std::string& Texte, const std::string& De = "127.0.0.1") {
        return TraiteCommandeEnregistreur(emetteur, Texte.data(), static_cast<int>(Texte.size()), De);
    }
    std::vector<std::string> Titres() const { return testsupport::Titres(DossierDonnees); }
    long NbTitres(const std::string& Titre) const {
        const auto t = Titres();
        return std::count(t.begin(), t.end(), Titre);
    }

    testsupport::TempDir dir;
    plat::UdpSocket emetteur;

private:
    std::vector<std::unique_ptr<TH_RecupVideo>> flux_;
    int32_t portAvant_ = 6001;
    char adresseAvant_[21] = {};
};

TEST_F(Commandes, TriggerCountsRecordedStreamsExtraH264Included) {
    // The four streams sit in slots 0 to 3 but the requests count only the recorded ones: a is 1,
    // the viewing stream has no number, a3 is 2 and b is 3.
    TH_RecupVideo& a = Flux("Entree", 1, 2);
    Flux("Entree", 2, 1); // a viewing stream is never recorded
    TH_RecupVideo& a3 = Flux("Entree", 3, 2, 1);
    TH_RecupVideo& b = Flux("Cour", 1, 1);

    EXPECT_TRUE(Commande("TRIGGER;2;START;"));
    EXPECT_EQ(a3.EnregForce.load(), 1);
    EXPECT_EQ(a3.EnregForceMinute.load(), 1);
    EXPECT_EQ(a.EnregForce.load() + b.EnregForce.load(), 0);

    Commande("TRIGGER;3;START;");
    EXPECT_EQ(b.EnregForce.load(), 1);
    Commande("TRIGGER;3;STOP;");
    EXPECT_EQ(b.EnregForce.load(), 0);
    EXPECT_EQ(b.EnregForceMinute.load(), 0);

    // No stream 0 or 4: nothing happens, nothing journalled.
    const size_t avant = Titres().size();
    Commande("TRIGGER;0;START;");
    Commande("TRIGGER;4;START;");
    EXPECT_EQ(a.EnregForce.load(), 0);
    EXPECT_EQ(Titres().size(), avant);
    // One entry for each request that named a stream: 2 START, 3 START and 3 STOP.
    EXPECT_EQ(NbTitres("Trigger record"), 3);
}

TEST_F(Commandes, UntrustedPeersAndOtherTextsAreNotTaken) {
    TH_RecupVideo& a = Flux("Entree", 1, 2);
    EXPECT_TRUE(Commande("TRIGGER;1;START;", "127.0.0.9")); // taken, and dropped
    EXPECT_EQ(a.EnregForce.load(), 0);
    // False leaves the text to the caller: the restart and stop words belong to this port too but
    // are not camera requests.
    for (const char* autre : {"STOP", "reload", "bonjour"}) EXPECT_FALSE(Commande(autre)) << autre;
    // 301 letters and the 16 of the request make 317. The word would be found anywhere in a
    // shorter text, so it is the length that refuses this one.
    EXPECT_FALSE(Commande(std::string(301, 'T') + "TRIGGER;1;START;"));
    EXPECT_EQ(a.EnregForce.load(), 0);
}

TEST_F(Commandes, SnapshotBuildsItsPathUnderThePhotoFolder) {
    Flux("Entree", 1, 2);
    // Stream 1 for a snapshot although it is in slot 1 and is only a viewing stream: snapshots
    // count the JPEG streams, unlike triggers, and the H264 stream before it has no number.
    TH_RecupVideo& jpeg = Flux("Entree", 2, 1);
    const std::string dossier = dir / "photos/Entree/SNAPSHOT";
    struct Cas {
        const char* texte;
        const char* fichier;
        int32_t echelle;
    } cas[] = {
        {"SNAPSHOT;1;porte;2;", "porte.jpg", 2},
        {"SNAPSHOT;1;img.JPG;", "img.JPG", 1},
        {"SNAPSHOT;1;img;3;", "img.jpg", 1},
    };
    for (const Cas& c : cas) {
        jpeg.DemandePhotoJpeg = 0;
        // Stands for a picture already being written; the new request must put it back to 0 so
        // that the photo begins with a whole picture.
        jpeg.PhotoEnCours = 1;
        const std::string chemin = dossier + "/" + c.fichier;
        ASSERT_TRUE(plat::MakeTree(dossier));
        ASSERT_TRUE(plat::ReplaceFileAtomically(chemin, "ancienne"));
        Commande(c.texte);
        EXPECT_STREQ(jpeg.CheminPhoto, chemin.c_str()) << c.texte;
        EXPECT_EQ(jpeg.EchellePhoto.load(), c.echelle) << c.texte;
        EXPECT_EQ(jpeg.DemandePhotoJpeg.load(), 1) << c.texte;
        EXPECT_EQ(jpeg.PhotoEnCours.load(), 0) << c.texte;
        EXPECT_FALSE(plat::FileExists(chemin)) << c.texte; // the older picture goes
    }
    jpeg.DemandePhotoJpeg = 0;
    Commande("SNAPSHOT;2;porte;"); // one JPEG stream only
    EXPECT_EQ(jpeg.DemandePhotoJpeg.load(), 0);
}

// The request through the frame store: the stream's next whole picture
// lands at the path, and ffprobe decodes it.
TEST_F(Commandes, SnapshotIsWrittenByTheFrameStoreFromTheNextPicture) {
    if (!testsupport::OnPath("ffmpeg") || !testsupport::OnPath("ffprobe")) GTEST_SKIP() << "ffmpeg is needed";
    static testsupport::EchantillonsFfmpeg echantillons(0, 3, "");
    ASSERT_EQ(echantillons.erreur, "");
    TH_RecupVideo& jpeg = Flux("Porte", 1, 1);
    const std::string& premiere = echantillons.jpeg.at(0);
    // The request comes in the middle of a picture: that one is not taken.
    jpeg.StockeFlux(reinterpret_cast<const uint8_t*>(premiere.data()), static_cast<int32_t>(premiere.size() / 2));
    Commande("SNAPSHOT;1;porte;");
    // The rest of picture 0 comes after the request but began before it, so it is skipped. Picture
    // 1 is the one written, and picture 2 must not replace it: the request is cleared once served.
    for (const std::string& bloc : {premiere.substr(premiere.size() / 2), echantillons.jpeg.at(1), echantillons.jpeg.at(2)})
        jpeg.StockeFlux(reinterpret_cast<const uint8_t*>(bloc.data()), static_cast<int32_t>(bloc.size()));
    const std::string photo = dir / "photos/Porte/SNAPSHOT/porte.jpg";
    EXPECT_EQ(plat::ReadWholeFile(photo).value_or(""), echantillons.jpeg.at(1));
    EXPECT_EQ(jpeg.DemandePhotoJpeg.load(), 0);
    std::string sortie;
    EXPECT_EQ(testsupport::RunCommand("ffprobe -v error -show_entries stream=codec_name -of csv=p=0 '" + photo + "'", &sortie), 0);
    EXPECT_EQ(sortie, "mjpeg\n");
}

TEST_F(Commandes, UnsafeNamesAndLinksOutAreRefusedWithNothingDeletedOrWritten) {
    TH_RecupVideo& jpeg = Flux("Entree", 1, 1);
    // Both snapshot texts lead to this file: three steps up from photos/Entree/SNAPSHOT reach the
    // temporary folder, and the plain name "victime" gets there through the link. The second shows
    // that a good name is not enough, the real folder has to be checked too.
    const std::string victime = dir / "victime.jpg";
    ASSERT_TRUE(plat::ReplaceFileAtomically(victime, "x"));
    // A link planted where the snapshot folder goes leads outside.
    ASSERT_TRUE(plat::MakeTree(dir / "photos/Entree"));
    std::filesystem::create_directory_symlink(dir.Path(), dir / "photos/Entree/SNAPSHOT");
    for (const char* texte : {"SNAPSHOT;1;../../../victime;", "SNAPSHOT;1;victime;",
                              "VIDEO;1;../../victime;1;AVI;05/03/2019;08:00;08:30;",
                              "VIDEO;1;clip;1;QN7;05/03/2019;08:00;-y;"}) {
        // Refused requests still count as taken. The loop goes through all four with the same
        // file, so a deletion by any of them shows.
        EXPECT_TRUE(Commande(texte));
        EXPECT_TRUE(plat::FileExists(victime)) << texte;
        EXPECT_EQ(jpeg.DemandePhotoJpeg.load(), 0) << texte;
    }
    // One entry for each of the four texts. The literal is split because a hexadecimal escape
    // takes every hex digit after it, and the last "e" would be read as part of the character.
    EXPECT_EQ(NbTitres("Commande refus\xE9" "e"), 4);
    EXPECT_FALSE(plat::PathExists(dir / "videos/Entree/VIDEO/clip.mjp"));
}

TEST_F(Commandes, VideoRequestIsJournalledWithItsPeriod) {
    Flux("Entree", 1, 2);
    // The extension follows the stream: raw video of an H264 stream goes to .264.
    const std::string ancien = dir / "videos/Entree/VIDEO/clip.264";
    ASSERT_TRUE(plat::MakeTree(dir / "videos/Entree/VIDEO"));
    ASSERT_TRUE(plat::ReplaceFileAtomically(ancien, "ancien"));
    Commande("VIDEO;1;clip;1;QN7;05/03/2019;08:00;08:30;");
    // The earlier clip is gone; the export, on its own thread, may already
    // have begun the new one at its name on a busy machine.
    EXPECT_NE(plat::ReadWholeFile(ancien).value_or(""), "ancien");
    const auto t = Titres();
    ASSERT_FALSE(t.empty());
    EXPECT_EQ(t.back(), "Exportation Video du 05/03/2019 de 08:00 \xE0 08:30");
    // The export runs on its own: no minute of that period, an empty join.
    EXPECT_TRUE(testsupport::WaitUntil([&] {
        // The turn can be had only while no export holds it, and it is given back at once. If this
        // gets in before the export has begun, the file does not have its final content yet and
        // the wait goes on.
        if (!PrendTourExport()) return false;
        RendTourExport();
        return plat::ReadWholeFile(ancien).value_or("") == std::string(8, '\0');
    }));
}

TEST_F(Commandes, AlarmRelaysToTwentyDistinctRemoteViewersThenSetsTheFlags) {
    TH_RecupVideo& hall = Flux("Hall", 1, 2);
    TH_RecupVideo& cour = Flux("Cour", 1, 2);
    // 25 distinct remote viewers, one of them twice, and one on this host.
    auto visualiseur = [](TH_RecupVideo& f, int s, const std::string& a) {
        f.SlotClientLibre[s] = 0;
        f.IndexSlotClient[s] = s;
        plat::CopyText(f.AdresseSlotClient[s], a);
    };
    visualiseur(hall, 0, "127.0.0.2");
    visualiseur(hall, 1, "127.0.0.10");
    for (int i = 0; i < 12; ++i) visualiseur(hall, 2 + i, "127.0.0." + std::to_string(10 + i));
    for (int i = 0; i < 14; ++i) visualiseur(cour, i, "127.0.0." + std::to_string(22 + i));
    std::vector<std::unique_ptr<plat::UdpSocket>> puits;
    // Every address from .2 to .35 listens on the same port, bound before the alarm goes out
    // because a datagram to an unbound port is lost. The sinks that should stay silent are bound
    // as well, to prove that nothing reaches them.
    for (int i = 2; i < 36; ++i) {
        puits.push_back(std::make_unique<plat::UdpSocket>());
        ASSERT_TRUE(puits.back()->Bind(PortNotification, "127.0.0." + std::to_string(i)));
    }
    const std::string alarme = "ALARME;Hall;CNS;Voir PLAN du site;PRESET;3;20;";
    Commande(alarme);

    char tampon[400];
    for (int i = 2; i < 36; ++i) {
        // Hall gives .10 to .21, 12 addresses with the repeated .10 counted once; Cour fills the
        // remaining 8 with .22 to .29. The viewer at .2 is on the recorder's own address and takes
        // none of the 20 places.
        const bool attendu = i >= 10 && i < 30; // the first 20 remote addresses met
        std::vector<std::string> recus;
        // An expected datagram gets 2 s to arrive. After it, or where none is due, 50 ms are
        // enough to catch a duplicate or a stray one without slowing the 34 sinks.
        for (int n; (n = puits[i - 2]->ReceiveFrom(tampon, sizeof tampon, recus.empty() && attendu ? 2000 : 50)) > 0;)
            recus.emplace_back(tampon, n);
        EXPECT_EQ(recus, attendu ? std::vector<std::string>{alarme} : std::vector<std::string>{}) << i;
    }
    EXPECT_STREQ(hall.TexteConsigne, "Voir PLAN du site");
    EXPECT_EQ(hall.DemandeConsigne.load(), 1);
    // Raised by the word inside the instruction, as the grammar has it; the preset 3 of the text
    // becomes 2 below.
    EXPECT_EQ(hall.DemandePlan.load(), 1);
    EXPECT_EQ(hall.DemandeAllerPreset.load(), 1);
    EXPECT_EQ(hall.NumeroPreset.load(), 2);
    EXPECT_EQ(hall.DureePreset.load(), 20);
    EXPECT_EQ(hall.DemandeBip.load() + hall.DemandeEcran.load() + hall.DemandePhoto.load(), 0);
    // Cour's viewers were told of the alarm, but only the stream bearing the alarm's camera name
    // gets the requests.
    EXPECT_EQ(cour.DemandePlan.load(), 0);
}

TEST_F(Commandes, AlarmForACameraWhoseNameHoldsACommandWordIsNotLost) {
    // The name would make this a video request if the words were sought before the leading ALARME,
    // and the three actions would be lost.
    TH_RecupVideo& f = Flux("VIDEO 3", 1, 2);
    Commande("ALARME;VIDEO 3;BIP;ECRAN;PHOTO;");
    EXPECT_EQ(f.DemandeBip.load(), 1);
    EXPECT_EQ(f.DemandeEcran.load(), 1);
    EXPECT_EQ(f.DemandePhoto.load(), 1);
    // An alarm for a name no stream bears changes nothing.
    TH_RecupVideo& g = Flux("Hall", 1, 2);
    Commande("ALARME;SYSTEM;BIP;");
    EXPECT_EQ(g.DemandeBip.load(), 0);
}

} // namespace
