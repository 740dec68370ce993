#pragma once
// The recorder program's FTP drop box for the whole-program tests: the
// recorder with a JPEG camera that only pushes pictures, a camera's FTP
// client, and what a camera's minute should hold of its uploads.
#include "AideEnregistreur.h"
#include "AideIntegration.h"
#include "ConstructeurFiches.h"
#include "EspaceReseau.h"
#include "TestPaths.h"
#include "U_ArborescenceEnregistrement.h"
#include "U_Fiches.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/Process.h"
#include "platform/Socket.h"
#include "platform/Text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

// The recorder in a network namespace of its own, with a JPEG camera at
// 127.0.0.4 (user "cam", password "pw") that has no schedule at all: its
// uploads are its recording. Started, it listens on port 21 and has opened
// the camera's minute (as it has long before a camera's event, outside a
// test).
class DepotFtp {
public:
    // A test that stopped short leaves no recorder running.
    ~DepotFtp() {
        if (kamstor && kamstor->Running()) {
            kamstor->Kill();
            kamstor->WaitFor(10000);
        }
    }

    // cameras: 1, or 2 with a second camera "Quai" at 127.0.0.5 (the same
    // user and password) recorded under rec2. plus: what a test adds to the
    // records before they are written.
    void Demarre(int cameras = 1, const std::function<void()>& plus = nullptr) {
        ASSERT_TRUE(testsupport::EntreEspaceReseauPrive()) << "a network namespace of its own is needed";
        ASSERT_TRUE(testsupport::PlaceEnregistreurSeul(prog, "Generique", "generique.txt",
                                                       "#MJPEG:CGI\n#CGI_MJPEG:/video.mjpg\n"));
        ReglagesEnregistreur& r = inst.fiches.Unique<ReglagesEnregistreur>();
        r.NbCamerasEnregistreur(cameras);
        for (int i = 0; i < cameras; ++i) r.CamerasEnregistreur(i, i + 1);
        r.PortCommande(8000);
        r.PortHttps(-1);
        FicheCamera& c = testsupport::AjouteCamera(inst.fiches, 1, "Porte");
        c.Codec(1);
        c.IndexModele(0);
        c.NomHote("127.0.0.4");
        c.Utilisateur("cam");
        c.MotDePasse("pw");
        c.DossierCamera(prog + "rec");
        if (cameras > 1) {
            FicheCamera& d = testsupport::AjouteCamera(inst.fiches, 2, "Quai");
            d.Codec(1);
            d.IndexModele(0);
            d.NomHote("127.0.0.5");
            d.Utilisateur("cam");
            d.MotDePasse("pw");
            d.DossierCamera(prog + "rec2");
        }
        if (plus) plus();
        inst.EcritFiches();
        ASSERT_NO_FATAL_FAILURE(Relance());
        ASSERT_TRUE(testsupport::WaitUntil([&] { return !FichiersSous(prog + "rec", ".mjp").empty(); }, 60000));
    }

    // Starts the recorder (again) from its record files, until the drop box
    // listens.
    void Relance() {
        kamstor = plat::Process::Start(prog + "Kamstor", {}, prog);
        ASSERT_TRUE(kamstor);
        ASSERT_TRUE(testsupport::WaitUntil([] {
            const auto p = testsupport::PortsEcoutes();
            return std::find(p.begin(), p.end(), "tcp 21") != p.end();
        }, 60000)) << "the drop box never listened";
    }

    void Arrete() {
        ASSERT_TRUE(plat::SendUdpText("127.0.0.1", 8000, "STOP"));
        EXPECT_TRUE(kamstor->WaitFor(30000));
        EXPECT_EQ(kamstor->ExitCode(), 0);
    }

    NettoyageEnregistreur nettoyage;
    testsupport::InstallationTest inst;
    const std::string prog = inst.Programme();
    std::unique_ptr<plat::Process> kamstor;
};

// A camera's FTP client from the address of its first argument, in one
// session: each further argument is a file to send ("name=path"), a picture
// to generate ("name:bytes": FF D8, then bytes that hold no FF) or bytes
// that hold no picture ("name~bytes": the same bytes without the FF D8),
// streamed, never held whole; "@fifo" waits until the test writes to that
// FIFO. A first further argument "!" makes the client wait for the drop box
// to listen (a refused connection is tried again for a minute), so that a
// client started while the recorder starts connects the moment it listens.
// Prints the code of each upload's final reply once the session has ended
// (a recorder killed before its reply to QUIT changes none of them).
inline constexpr const char* kCamera = R"PY(
import ftplib, sys, time
bloc = bytes(i % 251 for i in range(1 << 20))
def morceaux(taille, photo):
    if photo:
        yield b'\xff\xd8'
        taille -= 2
    while taille > 0:
        yield bloc[:min(taille, len(bloc))]
        taille -= len(bloc)
envois = sys.argv[2:]
attend = envois[:1] == ['!']
if attend:
    envois = envois[1:]
fin = time.monotonic() + 60
while True:
    f = ftplib.FTP()
    try:
        f.connect('127.0.0.1', 21, timeout=120, source_address=(sys.argv[1], 0))
        break
    except ConnectionRefusedError:
        if not attend or time.monotonic() > fin:
            raise
        time.sleep(0.005)
f.login('cam', 'pw')
f.voidcmd('TYPE I')
codes = []
for envoi in envois:
    if envoi.startswith('@'):
        open(envoi[1:]).read()
        continue
    if '=' in envoi:
        nom, chemin = envoi.split('=', 1)
        parts = [open(chemin, 'rb').read()]
    else:
        photo = ':' in envoi
        nom, taille = envoi.split(':' if photo else '~')
        parts = morceaux(int(taille), photo)
    conn = f.transfercmd('STOR ' + nom)
    try:
        for p in parts:
            conn.sendall(p)
    except OSError:
        pass
    conn.close()
    try:
        codes.append(f.voidresp()[:3])
    except ftplib.Error as e:
        codes.append(str(e)[:3])
try:
    f.quit()
except (OSError, EOFError, ftplib.Error):
    pass
print(' '.join(codes))
)PY";

inline std::string EnvoisDe(const std::string& adresse, const std::vector<std::string>& envois) {
    std::string commande = "/usr/bin/python3 -c \"$(cat <<'EOF'\n" + std::string(kCamera) + "EOF\n)\" " + adresse;
    for (const std::string& e : envois) commande += " '" + e + "'";
    std::string sortie;
    testsupport::RunCommand(commande + " 2>&1", &sortie);
    return sortie;
}

inline std::string EnvoisCamera(const std::vector<std::string>& envois) { return EnvoisDe("127.0.0.4", envois); }

// Bytes of the minute uploads that are waiting or were made into minutes.

// The bytes of the camera's uploads under racine, waiting (.mjq) or made
// into minutes.
inline std::string OctetsDesEnvoisLus(const std::string& racine) {
    std::string r;
    for (const std::string& q : FichiersSous(racine, ".mjq")) r += plat::ReadWholeFile(q).value_or("");
    for (const std::string& m : FichiersSous(racine, ".mjp")) {
        EnteteMinute e;
        if (LitEnteteMinute(m.c_str(), e) && e.NbImages > 0)
            r += plat::ReadWholeFile(m).value_or("").substr(TailleEnteteMinute);
    }
    return r;
}

inline int64_t MinuteCourante() { return plat::GetClock().EpochSeconds() / 60; }

// The minute file (or another file of that minute) of a camera's tree.
inline std::string CheminDeLaMinute(const std::string& racine, int64_t minute, const char* extension) {
    return CheminMinuteA(racine.c_str(), plat::ToLocal(minute * 60), extension);
}

// An upload of kCamera, for what a minute should hold: its bytes are made
// (and compared) in blocks, never held whole.
struct Envoi {
    int64_t taille;
    bool photo;
};

// True when the file at chemin holds, from debut, exactly the uploads in
// their order and nothing after them.
inline bool TientLesEnvois(const std::string& chemin, int64_t debut, const std::vector<Envoi>& envois) {
    plat::InputFile f;
    if (!f.Open(chemin) || !f.Seek(debut)) return false;
    int64_t attendu = debut;
    std::string bloc(1 << 20, '\0');
    for (const Envoi& e : envois) {
        attendu += e.taille;
        for (int64_t lu = 0; lu < e.taille;) {
            const int64_t n = std::min<int64_t>(e.taille - lu, static_cast<int64_t>(bloc.size()));
            if (f.Read(bloc.data(), static_cast<size_t>(n)) != n) return false;
            for (int64_t i = 0; i < n; ++i) {
                const int64_t p = lu + i; // place in the upload
                const char voulu = e.photo && p < 2 ? (p == 0 ? '\xFF' : '\xD8')
                                                    : static_cast<char>((p - (e.photo ? 2 : 0)) % (1 << 20) % 251);
                if (bloc[static_cast<size_t>(i)] != voulu) return false;
            }
            lu += n;
        }
    }
    return plat::FileSize(chemin) == attendu;
}

inline uint32_t Photos(const std::vector<Envoi>& envois) {
    uint32_t n = 0;
    for (const Envoi& e : envois) n += e.photo ? 1 : 0;
    return n;
}

// The minute holds the uploads behind a header that counts their pictures,
// a second each, and no upload of it waits beside.
inline bool MinuteDesEnvoisEst(const std::string& racine, int64_t minute, const std::vector<Envoi>& envois) {
    const std::string chemin = CheminDeLaMinute(racine, minute, "mjp");
    EnteteMinute e;
    return !plat::PathExists(CheminDeLaMinute(racine, minute, "mjq")) && LitEnteteMinute(chemin.c_str(), e) &&
           e.NbImages == Photos(envois) && e.DureeMs == 1000 * Photos(envois) &&
           TientLesEnvois(chemin, TailleEnteteMinute, envois);
}

// ctest ends a test after 300 s: the waits of a long test share 280 s from
// its start, so that a slow run ends with the test's own message. A test
// given a longer time (LONG in tests/integration/CMakeLists.txt) says how long.
class Delai {
public:
    Delai() = default;
    explicit Delai(int64_t ms) : fin_(plat::NowMs() + ms) {}
    // A bound of ms, or what is left of the test's time when less.
    int64_t Au(int64_t ms) const { return std::clamp<int64_t>(fin_ - plat::NowMs(), 0, ms); }

private:
    const int64_t fin_ = plat::NowMs() + 280000;
};

// A session's end at work in the drop folder: the .ajout it wrote beside
// the file it appends, with the upload file it appends to and that file's
// length before the append; empty when there is none.
struct NoteDeFin {
    std::string prise; // the file the end appends, beside its .ajout
    std::string depot;
    int64_t avant = -1;
};
inline NoteDeFin NoteEnCours(const std::string& ftp) {
    for (const std::string& nom : plat::FolderEntries(ftp)) {
        if (nom.empty() || nom[0] != '\x01' || nom.size() < 6 || nom.compare(nom.size() - 6, 6, ".ajout") != 0) continue;
        const std::string texte = plat::ReadWholeFile(ftp + "/" + nom).value_or("");
        const size_t a = texte.find('\n'), b = a == std::string::npos ? a : texte.find('\n', a + 1);
        if (b == std::string::npos) continue;
        return {ftp + "/" + nom.substr(0, nom.size() - 6), texte.substr(0, a), std::stoll(texte.substr(a + 1, b - a - 1))};
    }
    return {};
}

// True when the minutes de to a of a camera's tree (those that hold
// something) hold exactly the uploads, in their order, each whole in one
// minute, with headers that count their pictures; no upload waits beside.
inline bool MinutesTiennentLesEnvois(const std::string& racine, int64_t de, int64_t a, const std::vector<Envoi>& envois) {
    size_t suivant = 0;
    for (int64_t m = de; m <= a; ++m) {
        if (plat::PathExists(CheminDeLaMinute(racine, m, "mjq"))) return false;
        const std::string chemin = CheminDeLaMinute(racine, m, "mjp");
        EnteteMinute e;
        if (!plat::FileExists(chemin) || plat::FileSize(chemin) <= TailleEnteteMinute) continue;
        if (!LitEnteteMinute(chemin.c_str(), e)) return false;
        // The uploads this minute holds: as many as its length takes.
        int64_t reste = plat::FileSize(chemin) - TailleEnteteMinute;
        std::vector<Envoi> siens;
        while (reste > 0 && suivant < envois.size()) {
            siens.push_back(envois[suivant]);
            reste -= envois[suivant++].taille;
        }
        if (reste != 0 || e.NbImages != Photos(siens) || !TientLesEnvois(chemin, TailleEnteteMinute, siens)) return false;
    }
    return suivant == envois.size();
}

// Runs kCamera in a thread of the test, so that the test watches the
// recorder meanwhile.
class EnvoiEnFond {
public:
    EnvoiEnFond(std::string adresse, std::vector<std::string> envois)
        : fil_([this, adresse = std::move(adresse), envois = std::move(envois)] {
              sortie_ = EnvoisDe(adresse, envois);
              fini_ = true;
          }) {}
    ~EnvoiEnFond() { Sortie(); }
    bool Fini() const { return fini_; }
    const std::string& Sortie() {
        if (fil_.joinable()) fil_.join();
        return sortie_;
    }

private:
    std::string sortie_;
    std::atomic<bool> fini_{false};
    std::thread fil_;
};

// A folder's files, their sizes and first eight bytes, for a failure's message.
inline std::string Contenu(const std::string& dossier) {
    std::string r;
    for (const std::string& nom : plat::FolderEntries(dossier)) {
        std::string debut = plat::ReadWholeFile(dossier + "/" + nom).value_or("").substr(0, 8);
        std::string hex;
        for (unsigned char c : debut) hex += plat::Format("%02x", c);
        r += nom + " " + std::to_string(plat::FileSize(dossier + "/" + nom)) + " " + hex + "\n";
    }
    return r;
}

// Fills the volume of dossier with the file at chemin until reste bytes are
// left free there.
inline bool Remplit(const std::string& dossier, const std::string& chemin, int64_t reste) {
    const std::string bloc(1 << 20, 'p');
    for (int64_t n = plat::FreeSpace(dossier) - reste; n > 0; n -= static_cast<int64_t>(bloc.size()))
        if (!plat::AppendToFile(chemin, std::string_view(bloc).substr(0, static_cast<size_t>(
                                                                             std::min<int64_t>(n, bloc.size())))))
            return false;
    return true;
}

// Waits up to ms until the clock's second is within de..a of its minute.
inline bool AttendSeconde(int de, int a, int64_t ms) {
    return testsupport::WaitUntil([&] {
        const int s = plat::GetClock().Now().second;
        return s >= de && s <= a;
    }, ms);
}

// The folder of a file.
inline std::string DossierDe(const std::string& chemin) { return chemin.substr(0, chemin.find_last_of('/')); }

inline bool MinuteDe(const std::string& depot, std::string& minute) {
    if (depot.size() < 4) return false;
    minute = depot;
    minute.back() = 'p';
    return true;
}

// The writer at work on minute m of a camera's tree: its upload taken
// aside ("<minute>.mjq.<n>").
inline bool ConversionEnCours(const std::string& racine, int64_t m) {
    const std::string depot = CheminDeLaMinute(racine, m, "mjq");
    const size_t barre = depot.find_last_of('/');
    const std::string prefixe = depot.substr(barre + 1) + ".";
    for (const std::string& nom : plat::FolderEntries(depot.substr(0, barre)))
        if (nom.rfind(prefixe, 0) == 0) return true;
    return false;
}

// The journal records of the program folder prog whose text is texte.
inline int Journalises(const std::string& prog, const std::string& texte) {
    int n = 0;
    for (const auto& e : testsupport::Enregistrements(prog + "DONNEES")) n += e.size() > 3 && e[3] == texte;
    return n;
}
