#pragma once
// A snapshot camera played by lighttpd: one JPEG at /cgi-bin/snapshot.cgi,
// behind its authentication module (user "admin", realm "cam"), every
// request's status in its access log.
#include "TestPaths.h"
#include "common/U_Md5.h"
#include "platform/Files.h"
#include "platform/Process.h"
#include "platform/Socket.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace testsupport {

class CameraLighttpd {
public:
    CameraLighttpd(const std::string& dossier, int port, const std::string& methode, const std::string& motDePasse)
        : dossier_(dossier), port_(port) {
        EXPECT_TRUE(plat::MakeTree(dossier + "/www/cgi-bin"));
        EXPECT_TRUE(plat::ReplaceFileAtomically(dossier + "/mots",
                                                "admin:cam:" + Md5Hex("admin:cam:" + motDePasse) + "\n"));
        std::ostringstream conf;
        conf << "server.document-root = \"" << dossier << "/www\"\n"
             << "server.bind = \"127.0.0.1\"\nserver.port = " << port << "\n"
             << "server.errorlog = \"" << dossier << "/erreurs.log\"\n"
             << "server.modules = (\"mod_auth\", \"mod_authn_file\", \"mod_accesslog\")\n"
             << "accesslog.filename = \"" << dossier << "/acces.log\"\naccesslog.format = \"%s\"\n"
             << "mimetype.assign = (\"\" => \"image/jpeg\")\n"
             << "auth.backend = \"htdigest\"\nauth.backend.htdigest.userfile = \"" << dossier << "/mots\"\n"
             << "auth.require = (\"/cgi-bin/\" => (\"method\" => \"" << methode
             << "\", \"realm\" => \"cam\", \"require\" => \"valid-user\"))\n";
        EXPECT_TRUE(plat::ReplaceFileAtomically(dossier + "/lighttpd.conf", conf.str()));
    }
    ~CameraLighttpd() { Arrete(); }

    // The picture served from now on.
    void Image(const std::vector<uint8_t>& jpeg) {
        EXPECT_TRUE(plat::ReplaceFileAtomically(dossier_ + "/www/cgi-bin/snapshot.cgi",
                                                std::string(jpeg.begin(), jpeg.end())));
    }
    // Starts it and waits until it takes connections.
    bool Demarre() {
        processus_ = plat::Process::Start("/usr/sbin/lighttpd", {"-D", "-f", dossier_ + "/lighttpd.conf"});
        return processus_ && WaitUntil([this] {
                   plat::TcpConnection c;
                   return c.Connect("127.0.0.1", port_, 1000);
               });
    }
    void Arrete() {
        if (processus_ && processus_->Running()) processus_->Terminate(), processus_->WaitFor(10000);
    }
    // The status of each request, once lighttpd has ended (it writes its
    // access log out then).
    std::vector<std::string> Statuts() {
        Arrete();
        std::vector<std::string> s;
        std::istringstream in(plat::ReadWholeFile(dossier_ + "/acces.log").value_or(""));
        for (std::string l; std::getline(in, l);) s.push_back(l);
        return s;
    }

private:
    std::string dossier_;
    int port_;
    std::unique_ptr<plat::Process> processus_;
};

} // namespace testsupport
