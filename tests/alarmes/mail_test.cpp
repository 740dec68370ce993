// Alarm mails: their texts and the mailer's arguments, the alarm picture as
// a JPEG and the end of a JPEG, then the real mailer to an SMTP sink.
#include "AideAlarmes.h"
#include "TestPaths.h"
#include "U_Mail.h"
#include "common/U_DecodageJpeg.h"
#include "platform/Files.h"
#include "common/U_Dossiers.h"
#include "platform/Process.h"
#include "platform/Socket.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

using testsupport::MoteurTest;

namespace {

// An ImageBmp of w x h pixels, every pixel of one colour (BGR).
std::string Bmp(int w, int h, uint8_t b, uint8_t g, uint8_t r) {
    // Each row is padded up to a multiple of 4 bytes, as the BMP format wants: 10 pixels take 30
    // bytes and give (30 + 3) & ~3 = 32.
    const int ligne = (w * 3 + 3) & ~3;
    // The headers take 54 bytes, 14 for the file and 40 for the picture. Filling with zeros also
    // settles the padding and the header fields not written below, such as "no compression".
    std::string s(54 + static_cast<size_t>(ligne) * h, '\0');
    // Writes the value low byte first whatever the host's byte order: 54 becomes 36 00 00 00 in
    // hex.
    auto le32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>(v >> (8 * i));
    };
    s[0] = 'B', s[1] = 'M';
    le32(2, static_cast<uint32_t>(s.size()));
    le32(10, 54);
    le32(14, 40);
    le32(18, static_cast<uint32_t>(w));
    // A positive height means that rows run from the bottom up. With a single colour the order
    // cannot be seen, so the loop below ignores it.
    le32(22, static_cast<uint32_t>(h));
    s[26] = 1, s[28] = 24;
    le32(34, static_cast<uint32_t>(ligne * h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const size_t p = 54 + static_cast<size_t>(y) * ligne + x * 3;
            s[p] = static_cast<char>(b), s[p + 1] = static_cast<char>(g), s[p + 2] = static_cast<char>(r);
        }
    return s;
}

std::string Jpeg(const std::string& bmp) {
    // The margin is for small pictures, whose JPEG tables can weigh more than their pixels: an 8 x
    // 8 BMP is only 246 bytes.
    std::string j(bmp.size() + 65536, '\0');
    int32_t lg = 0;
    // EXPECT and not ASSERT, because ASSERT returns without a value and so cannot stand in a
    // function that returns a string.
    EXPECT_EQ(EncodeJpegBmp(reinterpret_cast<const uint8_t*>(bmp.data()), static_cast<int32_t>(bmp.size()), 80,
                            reinterpret_cast<uint8_t*>(j.data()), &lg, static_cast<int32_t>(j.size())),
              0);
    // The buffer was sized for the worst case; only the length that the encoder reported belongs
    // to the picture.
    j.resize(static_cast<size_t>(lg));
    return j;
}

// Width and height of a JPEG, 0 x 0 when it does not decode.
std::pair<int, int> Taille(const std::string& jpeg) {
    std::vector<uint8_t> cible(8 << 20);
    int32_t taille = 0, w = 0, h = 0;
    if (DecodeJpegBmp(reinterpret_cast<const uint8_t*>(jpeg.data()), static_cast<int32_t>(jpeg.size()), 1,
                      cible.data(), static_cast<int32_t>(cible.size()), &taille, &w, &h) != 0)
        return {0, 0};
    return {w, h};
}

// A 64 x 48 picture whose EXIF block carries an 8 x 8 thumbnail.
std::string JpegAvecVignette() {
    const std::string vignette = Jpeg(Bmp(8, 8, 0, 0, 255));
    const std::string image = Jpeg(Bmp(64, 48, 255, 0, 0));
    std::string app1 = "Exif";
    // The two zero bytes are added as a counted string, since a literal "\0\0" would end at its
    // first zero. The thumbnail follows them directly, so its own start and end markers lie inside
    // the segment.
    app1 += std::string(2, '\0') + vignette;
    // A JPEG segment's length counts its own two bytes but not the FF E1 marker, and is stored
    // high byte first: 700 bytes of content give 702, written 02 BE. A wrong length would make a
    // reader that jumps over segments land inside the thumbnail.
    const size_t lg = app1.size() + 2;
    // The segment goes right after the two bytes of the start marker, ahead of everything else in
    // the outer picture.
    return image.substr(0, 2) + "\xFF\xE1" + char(lg >> 8) + char(lg & 0xFF) + app1 + image.substr(2);
}

// Adds nothing to the engine fixture; it only gives these tests a suite name of their own.
class Mail : public MoteurTest {};

} // namespace

TEST_F(Mail, Textes) {
    plat::LocalTime t = testsupport::Lundi(14, 7);
    // Day and month have one digit, so the expected text shows both the zero padding and that the
    // day comes first.
    t.day = 5, t.month = 3, t.year = 2024;
    EXPECT_EQ(DateMail(t), "Le 05/03/2024 à 14H07"_cp);
    EntreeCameraAlarme c;
    plat::CopyText(c.NomCamera, "Entrée"_cp);
    // Two states are set together, yet the body names the motion alone. The states are exclusive
    // in the text, and FinDefaut below goes ahead of both.
    c.EtatMouvement = 1;
    c.EtatObjet = 1;
    EXPECT_EQ(CorpsMailCamera(c, DateMail(t)), "Entrée : Le 05/03/2024 à 14H07 Mouvements détectés"_cp);
    c.FinDefaut = 1;
    EXPECT_EQ(CorpsMailCamera(c, "D"), "Entrée : D Caméra retour à la normale"_cp) << "the first state set";
    EXPECT_EQ(CorpsMailSysteme("D"), "D : ALARME SYSTEME !!!!");
    EXPECT_EQ(CorpsMailEntree("D", "Porte forcée"_cp), "D : Porte forcée"_cp);

    for (const char* bonne : {"garde@exemple.fr", "a.b+c@d"}) EXPECT_TRUE(AdresseMailSure(bonne)) << bonne;
    // A leading dash would be read by the mailer as an option, and a line break would start a new
    // SMTP command. Spaces, tabs and angle brackets are refused as well.
    for (const char* mauvaise : {"", "-oProxyCommand=x", "a@b\r\nRCPT TO:<c@d>", "a b@c", "<a@b>", "a\t@b"})
        EXPECT_FALSE(AdresseMailSure(mauvaise)) << mauvaise;

    // Separators, colons and line breaks each become "_", and so does a leading dot:
    // "../../etc/passwd" keeps its other dots. An empty name and ".." both come out as "_", so
    // there is always a usable file name.
    const std::vector<std::pair<std::string, std::string>> noms = {
        {"Entrée"_cp, "Entrée"_cp}, {"../../etc/passwd", "_._.._etc_passwd"}, {"..", "_"},
        {"", "_"},                  {"a\\b:c", "a_b_c"},             {"x\ny", "x_y"}};
    for (const auto& [nom, sur] : noms) EXPECT_EQ(NomFichierSur(nom), sur) << nom;
}

// One argument per option; the password never among them; texts cut to 100.
TEST_F(Mail, ArgumentsDuMailer) {
    ReglagesMail r;
    r.Serveur = "127.0.0.1:2525";
    r.Expediteur = "enregistreur@exemple.fr";
    r.Sujet = "Alarme Site";
    r.FichierMotDePasse = "/d/cmail.pwd";
    const std::string long_(150, 'x');
    // The password file is set but there is no user, so neither -user nor -passfile appears; the
    // empty attachment likewise gives no -a.
    EXPECT_EQ(ArgumentsMailer(r, "garde@exemple.fr", long_, ""),
              (std::vector<std::string>{"-host:127.0.0.1:2525", "-from:enregistreur@exemple.fr",
                                        "-to:garde@exemple.fr", "-subject:Alarme Site", "-body:" + long_.substr(0, 100)}));
    r.Utilisateur = "alarmes";
    // Quotes, spaces and a shell command in the password would show at once if it reached an
    // argument. Only the path of its file may appear.
    r.MotDePasse = "s3cret \"; rm -rf /";
    const auto a = ArgumentsMailer(r, "garde@exemple.fr", "Corps", "/d/__Entree.jpg");
    EXPECT_EQ(a, (std::vector<std::string>{"-host:127.0.0.1:2525", "-user:alarmes", "-passfile:/d/cmail.pwd",
                                           "-from:enregistreur@exemple.fr", "-to:garde@exemple.fr",
                                           "-subject:Alarme Site", "-body:Corps", "-a:/d/__Entree.jpg"}));
}

// The picture's end is its own end marker, not the one of the thumbnail its
// EXIF block carries; a cut picture has none.
TEST_F(Mail, FinDUneImageJpeg) {
    const std::string avecVignette = JpegAvecVignette();
    const std::string flux = "HTTP/1.1 200 OK\r\n\r\n" + avecVignette + "suite";
    const size_t debut = flux.find("\xFF\xD8");
    // The result is a position in the whole stream, one past the end marker, and not a length. The
    // HTTP header is 19 bytes long, so the picture starts at 19 and ends at 19 plus its size.
    EXPECT_EQ(FinImageJpeg(flux, debut), debut + avecVignette.size());
    EXPECT_EQ(Taille(flux.substr(debut, FinImageJpeg(flux, debut) - debut)), (std::pair<int, int>{64, 48}));
    // Without its last byte the outer end marker is incomplete, while the thumbnail's is still
    // whole. The answer must be 0, meaning no end found.
    EXPECT_EQ(FinImageJpeg(avecVignette.substr(0, avecVignette.size() - 1), 0), 0u);
    EXPECT_EQ(FinImageJpeg("xx", 0), 0u);
}

TEST_F(Mail, ConversionBmpJpeg) {
    const std::string bmp = inst.Donnees() + "/__Entree.bmp", jpg = inst.Donnees() + "/__Entree.jpg";
    ASSERT_TRUE(plat::ReplaceFileAtomically(bmp, Bmp(32, 24, 10, 200, 30)));
    // An old file already stands at the target. It is no JPEG, so the size read below can only
    // come from the new conversion.
    ASSERT_TRUE(plat::ReplaceFileAtomically(jpg, "ancienne"));
    ASSERT_TRUE(ConvertitBmpJpeg(bmp, jpg));
    EXPECT_EQ(Taille(plat::ReadWholeFile(jpg).value_or("")), (std::pair<int, int>{32, 24}));
    // The signature is right but the content is far shorter than the 54 bytes of headers.
    ASSERT_TRUE(plat::ReplaceFileAtomically(bmp, "BM tronqué"));
    EXPECT_FALSE(ConvertitBmpJpeg(bmp, jpg));
    EXPECT_FALSE(ConvertitBmpJpeg(inst.Donnees() + "/absente.bmp", jpg));
}

namespace {

// The SMTP sink program on a free port of 127.0.0.1.
class MailSmtp : public MoteurTest {
protected:
    void SetUp() override {
        port = testsupport::FreeTcpPort();
        puits = plat::Process::Start("/usr/bin/python3", {Script(), std::to_string(port), dossier.Path()});
        ASSERT_TRUE(puits);
        // The sink is a separate process, so the test goes on only once the "pret" file tells that
        // it is up.
        ASSERT_TRUE(testsupport::WaitUntil([&] { return plat::FileExists(dossier / "pret"); }));
    }
    void TearDown() override {
        // TearDown runs even when SetUp failed, hence the null check. Waiting after the kill
        // ensures that the sink has ended before its folder is removed.
        if (puits && puits->Running()) puits->Kill(), puits->WaitFor(5000);
    }
    static std::string Script() { return testsupport::SourceFolder() + "/tests/alarmes/puits_smtp.py"; }
    // A missing file reads as empty text, so the comparison fails with a readable message instead
    // of the test stopping.
    std::string Lu(const std::string& nom) { return plat::ReadWholeFile(dossier / nom).value_or(""); }

    int port = 0;
    testsupport::TempDir dossier;
    std::unique_ptr<plat::Process> puits;
};

} // namespace

// A motion mail through the real mailer: the subject, the Latin-1 body and
// the alarm picture as a JPEG attachment; the login from the password file,
// which is gone afterwards. Then an address that is an option: refused,
// the mailer not started.
TEST_F(MailSmtp, CameraEnMouvementAvecImage) {
    Charge();
    EntreeCameraAlarme& c = Moteur.TableCamerasAlarmes[0];
    c.EtatMouvement = 1;
    // The picture is found by name, "__" plus the camera's name in the data folder. Its 40 x 30
    // size is what identifies it in the received mail.
    ASSERT_TRUE(plat::ReplaceFileAtomically(inst.Donnees() + "/__" + "Entrée"_cp + ".bmp", Bmp(40, 30, 0, 128, 255)));
    ReglagesMail r;
    r.Programme = testsupport::BinFolder() + "/CMail";
    r.Serveur = "127.0.0.1:" + std::to_string(port);
    r.Utilisateur = "alarmes";
    r.MotDePasse = "s3cret";
    r.Expediteur = "enregistreur@exemple.fr";
    r.Sujet = "Alarme Dépôt"_cp;
    r.FichierMotDePasse = inst.Donnees() + "/cmail.pwd";
    ServiceMail service(Moteur, r);
    auto envoie = [&](const char* adresse) {
        plat::CopyText(DemandeMail().Destinataire, adresse);
        DemandeMail().RefAlarme = 0;
        // The flag is raised last, once the address and the alarm's index are in place.
        DemandeMail().MailDemande = 1;
        return testsupport::WaitUntil([&] {
            service.Tour();
            Avance(100);
            // Both conditions count: a request may be taken while the mailer still runs, and an
            // idle service may still have a request waiting.
            return !service.Occupe() && !DemandeMail().MailDemande;
        });
    };
    ASSERT_TRUE(envoie("garde@exemple.fr"));
    EXPECT_EQ(Journal().back(), "garde@exemple.fr : Mail envoyé"_cp);
    EXPECT_EQ(DemandeMail().MailEnCours, 0);
    EXPECT_FALSE(plat::FileExists(r.FichierMotDePasse));
    EXPECT_EQ(Lu("auth"), "alarmes:s3cret");
    ASSERT_TRUE(plat::FileExists(dossier / "1.eml"));
    // The same script, in its "extrait" mode, splits the stored mail into the small files that Lu
    // reads below.
    ASSERT_EQ(testsupport::RunCommand("/usr/bin/python3 " + Script() + " extrait " + (dossier / "1.eml") + " " +
                                      dossier.Path()),
              0);
    EXPECT_EQ(Lu("sujet"), "Alarme Dépôt"_cp);
    EXPECT_EQ(Lu("charset"), "iso-8859-1");
    EXPECT_EQ(Lu("corps"), "Entrée : Le 14/12/2026 à 10H00 Mouvements détectés"_cp);
    EXPECT_EQ(Taille(Lu("pj")), (std::pair<int, int>{40, 30}));

    // The system alarm's mail and the daily one: their bodies, no picture.
    for (const auto& [corps, attendu] : std::vector<std::pair<const char*, std::string>>{
             {"", "Le 14/12/2026 à 10H00 : ALARME SYSTEME !!!!"_cp}, {"Systeme OK", "Systeme OK"}}) {
        plat::CopyText(DemandeMail().Destinataire, "exploitation@exemple.fr");
        plat::CopyText(DemandeMail().Corps, corps);
        // -1 refers to no camera. The text then comes from Corps, or is the system alarm's when
        // Corps is empty.
        DemandeMail().RefAlarme = -1;
        DemandeMail().MailDemande = 1;
        const std::string eml = dossier / (std::string(corps).empty() ? "2.eml" : "3.eml");
        ASSERT_TRUE(testsupport::WaitUntil([&] {
            service.Tour();
            Avance(100);
            return !service.Occupe() && !DemandeMail().MailDemande;
        }));
        // The previous mail's attachment is removed first; otherwise it would still be there and
        // hide that this mail has none.
        plat::DeleteNoFollow(dossier / "pj");
        ASSERT_EQ(testsupport::RunCommand("/usr/bin/python3 " + Script() + " extrait " + eml + " " + dossier.Path()), 0);
        EXPECT_EQ(Lu("corps"), attendu);
        EXPECT_FALSE(plat::FileExists(dossier / "pj")) << "no picture";
    }
    // The request is shared and keeps its content between mails, so the body is emptied before the
    // next one.
    DemandeMail().Corps[0] = 0;
    DemandeMail().RefAlarme = 0;

    // The wait ends here too: a refused address clears the request just as a sent mail does.
    ASSERT_TRUE(envoie("-oQ/tmp/x@exemple.fr"));
    EXPECT_EQ(Journal().back(), "-oQ/tmp/x@exemple.fr : Erreur (-2)");
    EXPECT_FALSE(plat::FileExists(dossier / "4.eml"));
}

// An input mail carries the snapshot of its camera, found by its model's
// picture URL and fetched with the camera's login while the loop goes on.
TEST_F(MailSmtp, AlarmeDEntreeAvecPhotoDeLaCamera) {
    const int portCamera = testsupport::FreeTcpPort();
    auto& c = testsupport::AjouteCamera(inst.fiches, 3, "Quai", false);
    c.NomHote("127.0.0.1");
    c.PortHttp(portCamera);
    // The index counts from 0 in modeles.lst, so 1 selects the second line, M1, and its file
    // m1.def. The channel set next replaces [c] in that model's URL.
    c.IndexModele(1);
    c.Canal(3);
    c.Utilisateur("admin");
    // The password holds a colon itself, so the login "admin:m:p" is only right when the user name
    // ends at the first one.
    c.MotDePasse("m:p");
    Charge();
    const std::string devices = DossierDevices;
    ASSERT_TRUE(plat::MakeTree(devices));
    ASSERT_TRUE(plat::ReplaceFileAtomically(devices + "modeles.lst", "M0;m0.def\r\nM1;m1.def\r\n"));
    ASSERT_TRUE(plat::ReplaceFileAtomically(devices + "m1.def", "#NOM:M1\r\n#CGI_MJPEG:/mjpg/video.cgi?c=[c]&v=[v]\r\n"));
    EXPECT_EQ(ChercheUrlMjpeg(c), "/mjpg/video.cgi?c=3&v=12");
    // The served picture carries a thumbnail, so a fetch that stopped at the first end marker
    // would give a shorter file.
    ASSERT_TRUE(plat::ReplaceFileAtomically(dossier / "image.jpg", JpegAvecVignette()));
    auto camera = plat::Process::Start("/usr/bin/python3",
                                       {testsupport::SourceFolder() + "/tests/alarmes/camera_http.py",
                                        std::to_string(portCamera), "admin:m:p", dossier / "image.jpg",
                                        dossier / "requetes"});
    ASSERT_TRUE(camera);
    ASSERT_TRUE(testsupport::WaitUntil([&] {
        plat::TcpConnection t;
        return t.Connect("127.0.0.1", portCamera, 1000);
    }));
    ReglagesMail r;
    r.Programme = testsupport::BinFolder() + "/CMail";
    r.Serveur = "127.0.0.1:" + std::to_string(port);
    r.Expediteur = "enregistreur@exemple.fr";
    r.Sujet = "Alarme";
    ServiceMail service(Moteur, r);
    plat::CopyText(DemandeMail().Destinataire, "garde@exemple.fr");
    // Indexes below the table's size are cameras; the size itself is the first index beyond them
    // and stands for an input alarm. No input label is set up here, so the body ends after the
    // colon.
    DemandeMail().RefAlarme = static_cast<int32_t>(Moteur.TableCamerasAlarmes.size());
    plat::CopyText(DemandeMail().CameraPhoto, "Quai");
    DemandeMail().MailDemande = 1;
    ASSERT_TRUE(testsupport::WaitUntil([&] {
        service.Tour();
        Avance(100);
        return !service.Occupe() && !DemandeMail().MailDemande;
    }));
    camera->Kill();
    camera->WaitFor(5000);
    EXPECT_EQ(Journal().back(), "garde@exemple.fr : Mail envoyé"_cp);
    EXPECT_NE(Lu("requetes").find("GET /mjpg/video.cgi?c=3&v=12 HTTP/1.1"), std::string::npos) << Lu("requetes");
    ASSERT_EQ(testsupport::RunCommand("/usr/bin/python3 " + Script() + " extrait " + (dossier / "1.eml") + " " +
                                      dossier.Path()),
              0);
    EXPECT_EQ(Lu("corps"), "Le 14/12/2026 à 10H00 : "_cp);
    EXPECT_EQ(Lu("pj"), JpegAvecVignette()) << "the whole picture, not the end of its thumbnail";
    EXPECT_EQ(Taille(Lu("pj")), (std::pair<int, int>{64, 48}));
    // The fetched snapshot is kept in the data folder under the camera's name, and is still there
    // after the mail has gone.
    EXPECT_TRUE(plat::FileExists(inst.Donnees() + "/mail_Quai.jpg"));
}
