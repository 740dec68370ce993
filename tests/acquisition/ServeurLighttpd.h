/*
 * Runs a real lighttpd for the tests. The constructor writes the pages, the user file and the
 * configuration into the given folder, starts the server and waits for it; Prete then tells
 * whether Port can be used. Stopping the server also returns its access log, so the folder must
 * outlast the object.
 */
#pragma once
#include "U_Md5.h"
#include "TestPaths.h"
#include "platform/Files.h"
#include "platform/Process.h"
#include "platform/Socket.h"

#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

// lighttpd serving files behind Digest (mod_auth, htdigest user file, user
// admin with password Bonjour42), on 127.0.0.1; its access log gives each
// answer's status and, by default, the client's port.
class Lighttpd {
public:
    Lighttpd(const std::string& dossier, const std::string& realm,
             const std::vector<std::pair<std::string, std::string>>& fichiers,
             const std::string& formatLog = "%s %{remote}p")
        : dossier_(dossier) {
        port_ = testsupport::FreeTcpPort();
        for (const auto& [chemin, contenu] : fichiers) {
            // "cam/1.jpg" is written to www/cam/1.jpg; the cut at the last "/" gives the folder to
            // make first.
            const std::string complet = dossier + "/www/" + chemin;
            plat::MakeTree(complet.substr(0, complet.rfind('/')));
            plat::ReplaceFileAtomically(complet, contenu);
        }
        // An htdigest line is user:realm:MD5(user:realm:password). The realm here must equal the
        // one in auth.require below, or no login succeeds.
        plat::ReplaceFileAtomically(dossier + "/utilisateurs",
                                    "admin:" + realm + ":" + Md5Hex("admin:" + realm + ":Bonjour42") + "\n");
        const std::string conf =
            "server.document-root = \"" + dossier + "/www\"\nserver.port = " + std::to_string(port_) +
            "\nserver.bind = \"127.0.0.1\"\nserver.modules = (\"mod_auth\", \"mod_authn_file\", \"mod_accesslog\")\n"
            "server.errorlog = \"" + dossier + "/erreurs.log\"\naccesslog.filename = \"" + dossier + "/acces.log\"\n"
            "accesslog.format = \"" + formatLog + "\"\nauth.backend = \"htdigest\"\n"
            "auth.backend.htdigest.userfile = \"" + dossier + "/utilisateurs\"\n"
            "auth.require = (\"/\" => (\"method\" => \"digest\", \"realm\" => \"" + realm +
            "\", \"require\" => \"valid-user\"))\nmimetype.assign = (\".jpg\" => \"image/jpeg\")\n";
        plat::ReplaceFileAtomically(dossier + "/lighttpd.conf", conf);
        // -D keeps lighttpd in the foreground, so p_ is the server itself and not a parent that
        // has already ended.
        p_ = plat::Process::Start("/usr/sbin/lighttpd", {"-D", "-f", dossier + "/lighttpd.conf"});
        // The wait also ends when the server dies, which saves the full 10 s; the second Running()
        // tells that case from a server that answers.
        prete_ = p_ && testsupport::WaitUntil(
                           [&] {
                               plat::TcpConnection c;
                               return c.Connect("127.0.0.1", port_, 200) || !p_->Running();
                           },
                           10000) &&
                 p_->Running();
    }
    ~Lighttpd() { Arrete(); }
    bool Prete() const { return prete_; }
    int Port() const { return port_; }
    // Ends the server (its log is whole then); the log's lines.
    std::vector<std::string> Arrete() {
        // A second call, such as the destructor's after an explicit one, finds p_ empty and only
        // reads the log again.
        if (p_) {
            p_->Terminate();
            p_->WaitFor(5000);
            p_.reset();
        }
        std::vector<std::string> lignes;
        std::istringstream l(plat::ReadWholeFile(dossier_ + "/acces.log").value_or(""));
        for (std::string x; std::getline(l, x);) lignes.push_back(x);
        return lignes;
    }

private:
    std::string dossier_;
    int port_ = 0;
    std::unique_ptr<plat::Process> p_;
    bool prete_ = false;
};

