#include "platform/Confined.h"
#include "platform/Files.h"
#include "platform/FtpInflate.h"
#include "platform/FtpServer.h"
#include "platform/Socket.h"

#include "FakeClock.h"
#include "SansDescripteurs.h"
#include "StationTest.h"
#include "TestPaths.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <any>
#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <mutex>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using testsupport::RunCommand;
using testsupport::TempDir;
using testsupport::WaitUntil;

namespace {

std::string Picture(size_t n, unsigned seed) {
    std::mt19937 g(seed);
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(g());
    s[0] = '\xFF';
    s[1] = '\xD8';
    return s;
}

// A server on a free port of 127.0.0.1 over a drop folder; the camera plays
// from 127.0.0.4 with user "cam" and password "pw".
class FtpServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(plat::MakeTree(dir / "FTP"));
        plat::FtpServerSettings s = Reglages(dir / "FTP");
        s.createOnChangeDirectory = true;
        server = std::make_unique<plat::FtpServer>(s);
        server->OnAuthenticate = [](const std::string& peer, const std::string& user, const std::string& pw) {
            return (peer == "127.0.0.4" && user == "cam" && pw == "pw") || (peer == "127.0.0.1" && user == "local");
        };
        server->OnSessionEnd = [this](const plat::FtpSessionEnd& e) {
            std::lock_guard<std::mutex> lk(m);
            ends.push_back(e);
        };
        ASSERT_TRUE(server->Start());
        url = "ftp://127.0.0.1:" + std::to_string(server->Port()) + "/";
        ASSERT_TRUE(plat::AppendToFile(dir / "p1.jpg", Picture(150000, 1)));
    }

    // A server of the loopback on a free port, serving home.
    static plat::FtpServerSettings Reglages(const std::string& home) {
        plat::FtpServerSettings s;
        s.address = "127.0.0.1";
        s.port = 0;
        s.home = home;
        return s;
    }

    // The server goes first: its sessions' ends still reach the list.
    void TearDown() override { server.reset(); }

    size_t Ends() {
        std::lock_guard<std::mutex> lk(m);
        return ends.size();
    }

    TempDir dir;
    std::unique_ptr<plat::FtpServer> server;
    std::string url;
    std::mutex m;
    std::vector<plat::FtpSessionEnd> ends;
};

struct ClientCase {
    const char* name;
    // %u: url, %f: the local file, %p: port
    std::string command;
    std::string landed; // relative to the drop folder
    std::vector<std::string> current;
    const char* program;
    // The folders the session made, as its end lists them.
    std::vector<std::vector<std::string>> made = {};
};

std::string Fill(std::string t, const std::string& url, const std::string& file, int port) {
    for (auto [key, value] : {std::pair<std::string, std::string>{"%u", url}, {"%f", file}, {"%p", std::to_string(port)}})
        for (size_t i; (i = t.find(key)) != std::string::npos;) t.replace(i, 2, value);
    return t;
}

class FtpClients : public FtpServerTest, public ::testing::WithParamInterface<ClientCase> {};

void PrintTo(const ClientCase& c, std::ostream* os) { *os << c.name; }

// Real clients, each by its own road to a data connection: the bytes land
// whole where the client put them and the session's end says who and
// where, and what it put in the tree: the file stored, the folders made.
TEST_P(FtpClients, UploadLandsWhole) {
    const ClientCase& c = GetParam();
    if (!testsupport::OnPath(c.program)) GTEST_FAIL() << c.program << " missing";
    std::string out;
    ASSERT_EQ(RunCommand(Fill(c.command, url, dir / "p1.jpg", server->Port()) + " 2>&1", &out), 0) << out;
    EXPECT_EQ(plat::ReadWholeFile(dir / ("FTP/" + c.landed)).value_or(""), Picture(150000, 1));
    ASSERT_TRUE(WaitUntil([&] { return Ends() == 1; }));
    std::lock_guard<std::mutex> lk(m);
    EXPECT_EQ(ends[0].peer, "127.0.0.4");
    EXPECT_TRUE(ends[0].loggedIn);
    EXPECT_EQ(ends[0].current, c.current);
    std::vector<std::string> landed;
    for (size_t a = 0, b; a <= c.landed.size(); a = b + 1) {
        b = std::min(c.landed.find('/', a), c.landed.size());
        landed.push_back(c.landed.substr(a, b - a));
    }
    EXPECT_EQ(ends[0].stored, std::vector<std::vector<std::string>>{landed});
    EXPECT_EQ(ends[0].made, c.made);
}

const char* kFtplibZ = R"PY(
import ftplib, socket, sys, zlib
class Z(ftplib.FTP):
    def connect(self, host, port):
        self.source_address = ('127.0.0.4', 0)
        return super().connect(host, port)
f = Z()
f.connect('127.0.0.1', int(sys.argv[1]))
f.login('cam', 'pw')
f.voidcmd('TYPE I')
f.voidcmd('MODE Z')
f.voidcmd('OPTS MODE Z LEVEL 6')
data = open(sys.argv[2], 'rb').read()
conn = f.transfercmd('STOR z.jpg')
conn.sendall(zlib.compress(data, 6))
conn.close()
f.voidresp()
f.quit()
)PY";

INSTANTIATE_TEST_SUITE_P(
    Clients, FtpClients,
    ::testing::Values(
        ClientCase{"curl_epsv", "curl -sS --interface 127.0.0.4 -T %f %u -u cam:pw", "p1.jpg", {}, "curl"},
        ClientCase{"curl_pasv", "curl -sS --disable-epsv --interface 127.0.0.4 -T %f %u -u cam:pw", "p1.jpg", {}, "curl"},
        ClientCase{"curl_port", "curl -sS --disable-eprt --ftp-port 127.0.0.4 --interface 127.0.0.4 -T %f %u -u cam:pw",
                   "p1.jpg", {}, "curl"},
        ClientCase{"curl_eprt", "curl -sS --ftp-port 127.0.0.4 --interface 127.0.0.4 -T %f %usub/x.jpg "
                                "--ftp-create-dirs -u cam:pw",
                   "sub/x.jpg", {"sub"}, "curl", {{"sub"}}},
        ClientCase{"lftp_tree", "lftp -e 'set net:max-retries 1; set ftp:use-allo true; set net:socket-bind-ipv4 127.0.0.4; "
                                "mkdir -p a/b; cd a/b; put %f; bye' -u cam,pw -p %p 127.0.0.1",
                   "a/b/p1.jpg", {"a", "b"}, "lftp", {{"a"}, {"a", "b"}}},
        ClientCase{"ftplib_mode_z", "/usr/bin/python3 -c \"$(cat <<'EOF'\n" + std::string(kFtplibZ) + "EOF\n)\" %p %f",
                   "z.jpg", {}, "/usr/bin/python3"}),
    [](const auto& info) { return std::string(info.param.name); });

// A short dialogue from 127.0.0.1: each line sent and the code of its reply.
std::vector<std::string> Dialogue(int port, const std::vector<std::string>& lines) {
    plat::TcpConnection c;
    std::vector<std::string> codes;
    if (!c.Connect("127.0.0.1", port, 5000)) return codes;
    std::string pending;
    const auto reply = [&] {
        while (true) {
            const size_t eol = pending.find("\r\n");
            if (eol != std::string::npos) {
                const std::string line = pending.substr(0, eol);
                pending.erase(0, eol + 2);
                if (line.size() >= 4 && line[3] == ' ') return line.substr(0, 3);
                continue;
            }
            char buf[4096];
            const int n = c.ReadWithTimeout(buf, sizeof buf, 10000);
            if (n <= 0) return std::string("EOF");
            pending.append(buf, static_cast<size_t>(n));
        }
    };
    codes.push_back(reply());
    for (const auto& l : lines) {
        c.WriteAll(l);
        codes.push_back(reply());
    }
    return codes;
}

TEST_F(FtpServerTest, RefusalsTable) {
    const std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>> cases = {
        {{"USER cam\r\n", "PASS pw\r\n", "PWD\r\n"}, {"220", "331", "530", "530"}},
        {{"NOOP\r\n", "STOR x\r\n", "SYST\r\n"}, {"220", "200", "530", "215"}},
        {{"USER local\r\n", "PASS x\r\n", "RETR p1.jpg\r\n", "SITE EXEC x\r\n", "CWD ../..\r\n",
          "MKD /../evil\r\n", "PORT 127,0,0,5,4,1\r\n", "PORT 127,0,0,1,0,21\r\n", "EPRT |2|::1|5000|\r\n",
          "EPRT |1|10.0.0.1|5000|\r\n", "STOR " + std::string(600, 'x') + "\r\n", "TYPE E\r\n", "MODE B\r\n",
          "OPTS MODE Z LEVEL 0\r\n", "PWD\r\n"},
         {"220", "331", "230", "550", "502", "550", "550", "500", "500", "522", "500", "500", "504", "504", "501",
          "257"}},
        {{"USER local\r\n", "PASS x\r\n", "MKD a\r\n", "CWD a\r\n", "CDUP\r\n", "RMD a\r\n", "RMD a\r\n",
          "CWD b/c\r\n", "FEAT\r\n", "QUIT\r\n"},
         {"220", "331", "230", "257", "250", "250", "250", "550", "550", "211", "221"}},
        // DEL is a control byte as the others: no name holds it.
        {{"USER local\r\n", "PASS x\r\n", "STOR s\x7F\r\n", "APPE a\x7F\r\n", "MKD m\x7F\r\n", "CWD c\x7F\r\n",
          "DELE d\x7F\r\n"},
         {"220", "331", "230", "553", "553", "550", "550", "550"}},
    };
    // A file under such a name that was not put there by a client.
    ASSERT_TRUE(plat::AppendToFile(dir / "FTP/d\x7F", "d"));
    for (const auto& [lines, codes] : cases) EXPECT_EQ(Dialogue(server->Port(), lines), codes) << lines[0];
    EXPECT_FALSE(plat::PathExists(dir / "evil"));
    EXPECT_EQ(plat::FolderEntries(dir / "FTP"), std::vector<std::string>{"d\x7F"});
}

// An upload the server does not take whole is not left as if it were: a
// stored file goes, an appended one keeps what it held before. The owner
// of the drop folder would take the part for a whole file. Only the data
// connection's orderly close ends a file: a reset, or a client gone from
// its control connection while its data connection hangs, breaks the
// transfer off (426), whatever the mode. The client is
// tests/support/envoi_ftp_incomplet.py, from 127.0.0.1.
TEST_F(FtpServerTest, UploadsNotTakenWholeLeaveNothingBehind) {
    plat::FtpServerSettings s = Reglages(dir / "petit");
    s.maxUploadBytes = 100000;
    ASSERT_TRUE(plat::MakeTree(s.home));
    plat::FtpServer petit(s);
    petit.OnAuthenticate = [](const std::string&, const std::string&, const std::string&) { return true; };
    ASSERT_TRUE(petit.Start());
    struct Cas {
        const char* nom;
        const char* sortie; // what the client prints: the final reply's code
        std::optional<std::string> reste; // a.jpg afterwards
    };
    const std::string avant = "\xFF\xD8" "avant";
    const Cas cas[] = {{"plein", "552", std::nullopt},
                       {"ajout", "552", avant},
                       {"coupe", "451", std::nullopt},
                       {"corrompu", "451", std::nullopt},
                       {"rompu", "426", std::nullopt},
                       {"ajout_rompu", "426", avant},
                       {"z_rompu", "426", std::nullopt},
                       {"tous_rompus", "-", std::nullopt},
                       {"controle", "ferme", std::nullopt}};
    // Each case once on a name that holds nothing, once on a name that holds
    // an earlier whole upload: a STOR not taken whole leaves it as it was.
    const std::string plus_tot = Picture(20000, 9);
    for (const bool avecPlusTot : {false, true})
        for (const Cas& c : cas) {
            SCOPED_TRACE(std::string(c.nom) + (avecPlusTot ? " over an earlier upload" : ""));
            if (avecPlusTot) ASSERT_TRUE(plat::ReplaceFileAtomically(s.home + "/a.jpg", plus_tot));
            std::string out;
            RunCommand("/usr/bin/python3 " + testsupport::SourceFolder() + "/tests/support/envoi_ftp_incomplet.py " +
                           std::to_string(petit.Port()) + " " + c.nom + " 127.0.0.1 local x 2>&1",
                       &out);
            EXPECT_EQ(out, std::string(c.sortie) + "\n");
            // Whatever the client heard, the session has left the file as it
            // stays once it ends, and nothing else.
            EXPECT_TRUE(WaitUntil([&] { return petit.Sessions() == 0; }));
            const auto attendu = c.reste ? c.reste : avecPlusTot ? std::optional(plus_tot) : std::nullopt;
            const auto reste = plat::ReadWholeFile(s.home + "/a.jpg");
            EXPECT_TRUE(reste == attendu) << (reste ? std::to_string(reste->size()) + " bytes left" : "nothing left");
            EXPECT_EQ(plat::FolderEntries(s.home), reste ? std::vector<std::string>{"a.jpg"} : std::vector<std::string>{});
            plat::DeleteNoFollow(s.home + "/a.jpg");
        }
}

// A camera's session driven line by line from 127.0.0.1 (user "local"),
// with passive data connections: a test holds several transfers open at
// once, in the order it chooses.
class Session {
public:
    explicit Session(int port) {
        loggedIn_ = c_.Connect("127.0.0.1", port, 5000) && Reply().rfind("220", 0) == 0 &&
                    Command("USER local").rfind("331", 0) == 0 && Command("PASS x").rfind("230", 0) == 0;
    }
    bool LoggedIn() const { return loggedIn_; }
    // The last line of the next reply; "" when none came within boundMs.
    std::string Reply(int boundMs = 10000) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
        lines_.clear();
        while (true) {
            for (size_t eol; (eol = pending_.find("\r\n")) != std::string::npos;) {
                const std::string line = pending_.substr(0, eol);
                pending_.erase(0, eol + 2);
                lines_.push_back(line);
                if (line.size() >= 4 && line[3] == ' ') return line;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0) return "";
            char buf[1024];
            const int n = c_.ReadWithTimeout(buf, sizeof buf, static_cast<int>(left.count()));
            if (n == 0 || n == -1) return "";
            if (n > 0) pending_.append(buf, static_cast<size_t>(n));
        }
    }
    std::string Command(const std::string& line, int boundMs = 10000) {
        c_.WriteAll(line + "\r\n");
        return Reply(boundMs);
    }
    // Sends a line without waiting for its reply.
    bool Send(const std::string& line) { return c_.WriteAll(line + "\r\n"); }
    // Every line of the last reply, its last included.
    const std::vector<std::string>& ReplyLines() const { return lines_; }
    // Opens a passive data connection, then sends `line` (a STOR or an
    // APPE); the reply to it (150, or a refusal) is the caller's to read.
    std::unique_ptr<plat::TcpConnection> Transfer(const std::string& line) {
        const std::string epsv = Command("EPSV");
        const size_t from = epsv.find("(|||"), to = epsv.find("|)");
        if (epsv.rfind("229", 0) != 0 || from == std::string::npos || to == std::string::npos) return nullptr;
        auto data = std::make_unique<plat::TcpConnection>();
        if (!data->Connect("127.0.0.1", std::stoi(epsv.substr(from + 4, to - from - 4)), 5000)) return nullptr;
        if (!c_.WriteAll(line + "\r\n")) return nullptr;
        return data;
    }

private:
    plat::TcpConnection c_;
    std::string pending_;
    std::vector<std::string> lines_;
    bool loggedIn_ = false;
};

bool Starts(const std::string& reply, const char* code) { return reply.rfind(code, 0) == 0; }

// The file at path holds exactly `expected`; on failure, sizes and the
// first byte that differs rather than the bytes.
::testing::AssertionResult Holds(const std::string& path, const std::string& expected) {
    const auto held = plat::ReadWholeFile(path);
    if (held == expected) return ::testing::AssertionSuccess();
    if (!held) return ::testing::AssertionFailure() << path << ": no file";
    const auto diff = std::mismatch(held->begin(), held->end(), expected.begin(), expected.end());
    return ::testing::AssertionFailure() << path << ": " << held->size() << " bytes, " << expected.size()
                                         << " expected, first difference at " << (diff.first - held->begin());
}

// The sizes of the private files of uploads under way in folder.
std::vector<int64_t> AsideSizes(const std::string& folder) {
    std::vector<int64_t> sizes;
    for (const std::string& name : plat::FolderEntries(folder))
        if (!name.empty() && name[0] == plat::kFtpPrivateUploadMark) sizes.push_back(plat::FileSize(folder + "/" + name));
    return sizes;
}

// What the drop box's owner does at a session's end: moves the file away,
// in its folder, to a name no client can give, unless a session writes it.
// Held(), it waits in the middle of its move until Release() (or its end).
class Take {
public:
    Take(plat::FtpServer& server, const std::string& home, std::string name, std::string to, bool held = false)
        : held_(held) {
        box_.Open(home);
        thread_ = std::thread([this, &server, name = std::move(name), to = std::move(to)] {
            taken_ = server.TakeUnlessUploading(name, [&] {
                entered_.count_down();
                if (held_) go_.wait();
                return box_.MoveFile(name, to);
            });
        });
    }
    ~Take() { Taken(); }
    // Returns once the take is under way, inside the owner's move.
    void WaitEntered() { entered_.wait(); }
    void Release() {
        if (held_.exchange(false)) go_.count_down();
    }
    // Waits for TakeUnlessUploading to return and gives its answer.
    bool Taken() {
        Release();
        if (thread_.joinable()) thread_.join();
        return taken_;
    }

private:
    plat::ConfinedFolder box_;
    std::atomic<bool> held_;
    std::latch entered_{1}, go_{1};
    std::atomic<bool> taken_{false};
    std::thread thread_;
};

// A camera's session ends and its end takes the picture it left under a
// name, while two later sessions of the camera store that name at once:
// both upload into files of their own and each puts its own in place whole
// once its transfer ends, the later replacing the earlier; the name never
// holds a part of one upload glued to the other. Both ways of being at
// once: the first upload ends before the second sends a byte, or both
// send everything before either closes.
TEST_F(FtpServerTest, TwoStoresOfOneNameAtOnceEachPutAWholeUploadInPlace) {
    const std::string home = dir / "FTP";
    const std::string earlier = Picture(30000, 3), first = Picture(200000, 4), second = Picture(50000, 5);
    for (const bool together : {false, true}) {
        SCOPED_TRACE(together ? "both send before either closes" : "one after the other");
        ASSERT_TRUE(plat::ReplaceFileAtomically(home + "/same.jpg", earlier));
        const std::string taken = together ? "\x01taken-2" : "\x01taken-1";
        Session a(server->Port()), b(server->Port());
        ASSERT_TRUE(a.LoggedIn() && b.LoggedIn());
        {
            Take take(*server, home, "same.jpg", taken, true);
            take.WaitEntered();
            auto da = a.Transfer("STOR same.jpg"), db = b.Transfer("STOR same.jpg");
            ASSERT_TRUE(da && db);
            EXPECT_TRUE(take.Taken());
            EXPECT_TRUE(Holds(home + "/" + taken, earlier));
            ASSERT_TRUE(Starts(a.Reply(), "150"));
            ASSERT_TRUE(Starts(b.Reply(), "150"));
            ASSERT_TRUE(da->WriteAll(first));
            if (together) ASSERT_TRUE(db->WriteAll(second));
            da->Close();
            EXPECT_TRUE(Starts(a.Reply(), "226"));
            EXPECT_TRUE(Holds(home + "/same.jpg", first));
            if (!together) ASSERT_TRUE(db->WriteAll(second));
            db->Close();
            EXPECT_TRUE(Starts(b.Reply(), "226"));
        }
        EXPECT_TRUE(Holds(home + "/same.jpg", second));
        EXPECT_TRUE(AsideSizes(home).empty());
    }
}

// While a STOR of a name is under way, what lies at the name is an earlier
// whole upload: the owner may take it, and sees it whole; the private file
// of the upload under way is never taken. While an APPE of the name writes
// it in place, the owner's take is refused.
TEST_F(FtpServerTest, AStoreUnderWayLeavesTheNameToTakeAnAppendUnderWayDoesNot) {
    const std::string home = dir / "FTP";
    const std::string earlier = Picture(30000, 3), upload = Picture(100000, 4);
    ASSERT_TRUE(plat::ReplaceFileAtomically(home + "/same.jpg", earlier));
    plat::ConfinedFolder box;
    ASSERT_TRUE(box.Open(home));
    bool ran = false;
    const auto take = [&](const std::string& name, const std::string& to) {
        ran = false;
        return server->TakeUnlessUploading(name, [&] {
            ran = true;
            return box.MoveFile(name, to);
        });
    };
    Session a(server->Port());
    ASSERT_TRUE(a.LoggedIn());
    auto data = a.Transfer("STOR same.jpg");
    ASSERT_TRUE(data);
    ASSERT_TRUE(Starts(a.Reply(), "150"));
    ASSERT_TRUE(data->WriteAll(upload.substr(0, upload.size() / 2)));
    EXPECT_TRUE(Holds(home + "/same.jpg", earlier));
    for (const std::string& name : plat::FolderEntries(home))
        if (name[0] == plat::kFtpPrivateUploadMark) {
            EXPECT_FALSE(take(name, "\x01part"));
            EXPECT_FALSE(ran) << "a part was offered to the owner";
        }
    EXPECT_TRUE(take("same.jpg", "\x01taken"));
    EXPECT_TRUE(Holds(home + "/\x01taken", earlier));
    ASSERT_TRUE(data->WriteAll(upload.substr(upload.size() / 2)));
    data->Close();
    EXPECT_TRUE(Starts(a.Reply(), "226"));
    EXPECT_TRUE(Holds(home + "/same.jpg", upload));

    data = a.Transfer("APPE same.jpg");
    ASSERT_TRUE(data);
    ASSERT_TRUE(Starts(a.Reply(), "150"));
    ASSERT_TRUE(data->WriteAll(earlier));
    EXPECT_FALSE(take("same.jpg", "\x01appended"));
    EXPECT_FALSE(ran);
    data->Close();
    EXPECT_TRUE(Starts(a.Reply(), "226"));
    EXPECT_TRUE(Holds(home + "/same.jpg", upload + earlier));
    auto names = plat::FolderEntries(home);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"\x01taken", "same.jpg"}));
}

// A take whose owner's move throws leaves the name to the uploads that
// come after it: neither a STOR nor an APPE of it waits for that take.
TEST_F(FtpServerTest, ATakeThatThrowsLeavesItsNameToTheNextUploads) {
    const std::string home = dir / "FTP";
    const std::string picture = Picture(40000, 6);
    Session a(server->Port());
    ASSERT_TRUE(a.LoggedIn());
    std::string expected;
    for (const char* verb : {"STOR", "APPE"}) {
        SCOPED_TRACE(verb);
        EXPECT_THROW(server->TakeUnlessUploading("same.jpg", []() -> bool { throw std::runtime_error("disk gone"); }),
                     std::runtime_error);
        auto data = a.Transfer(std::string(verb) + " same.jpg");
        ASSERT_TRUE(data);
        ASSERT_TRUE(Starts(a.Reply(), "150"));
        ASSERT_TRUE(data->WriteAll(picture));
        data->Close();
        EXPECT_TRUE(Starts(a.Reply(), "226"));
        expected += picture;
        EXPECT_TRUE(Holds(home + "/same.jpg", expected));
    }
}

// A STOR whose transfer ends while the owner is in the middle of taking the
// name's earlier upload (a file system without the no-replace rename takes
// it by a link, then an unlink that would remove whatever lies at the name
// by then) puts its file in place only once the take is over: the take
// moved the earlier upload whole, the name holds the new one whole, and
// the STOR is answered 226 then.
TEST_F(FtpServerTest, AStoreEndingDuringATakeOfItsNameIsPutInPlaceOnceTheTakeIsOver) {
    const std::string home = dir / "FTP";
    const std::string earlier = Picture(30000, 3), upload = Picture(100000, 4);
    ASSERT_TRUE(plat::ReplaceFileAtomically(home + "/same.jpg", earlier));
    Session a(server->Port());
    ASSERT_TRUE(a.LoggedIn());
    Take take(*server, home, "same.jpg", "\x01taken", true);
    take.WaitEntered();
    auto data = a.Transfer("STOR same.jpg");
    ASSERT_TRUE(data);
    ASSERT_TRUE(Starts(a.Reply(), "150"));
    ASSERT_TRUE(data->WriteAll(upload));
    data->Close();
    // The session has the upload whole; it waits for the take to end.
    EXPECT_TRUE(WaitUntil([&] { return AsideSizes(home) == std::vector<int64_t>{int64_t(upload.size())}; }));
    EXPECT_EQ(a.Reply(500), "");
    EXPECT_TRUE(Holds(home + "/same.jpg", earlier));
    EXPECT_TRUE(take.Taken());
    EXPECT_TRUE(Holds(home + "/\x01taken", earlier));
    EXPECT_TRUE(Starts(a.Reply(), "226"));
    EXPECT_TRUE(Holds(home + "/same.jpg", upload));
    EXPECT_TRUE(AsideSizes(home).empty());
}

// An APPE writes its name in place: a second APPE of the name begins only
// once the first is over, so their bytes never mix in the file.
TEST_F(FtpServerTest, AnAppendWaitsForTheAppendOfItsNameUnderWay) {
    const std::string home = dir / "FTP";
    const std::string earlier = Picture(30000, 3), one = Picture(100000, 4), two = Picture(60000, 5);
    ASSERT_TRUE(plat::ReplaceFileAtomically(home + "/same.jpg", earlier));
    Session a(server->Port()), b(server->Port());
    ASSERT_TRUE(a.LoggedIn() && b.LoggedIn());
    auto da = a.Transfer("APPE same.jpg");
    ASSERT_TRUE(da);
    ASSERT_TRUE(Starts(a.Reply(), "150"));
    auto db = b.Transfer("APPE same.jpg");
    ASSERT_TRUE(db);
    EXPECT_EQ(b.Reply(500), "") << "the second APPE began with the first under way";
    ASSERT_TRUE(da->WriteAll(one));
    da->Close();
    EXPECT_TRUE(Starts(a.Reply(), "226"));
    ASSERT_TRUE(Starts(b.Reply(), "150"));
    ASSERT_TRUE(db->WriteAll(two));
    db->Close();
    EXPECT_TRUE(Starts(b.Reply(), "226"));
    EXPECT_TRUE(Holds(home + "/same.jpg", earlier + one + two));
}

// An APPE waits for a take of its name no longer than a transfer may last,
// on the clock in force: it is then answered 450 and the session goes on;
// the file is left to the take.
TEST_F(FtpServerTest, AnAppendWaitingForATakeGivesUpAtTheTransferTimeOut) {
    const std::string home = dir / "FTP";
    const std::string earlier = Picture(30000, 3);
    ASSERT_TRUE(plat::ReplaceFileAtomically(home + "/same.jpg", earlier));
    testsupport::FakeClock clock;
    // A transfer's limit well short of the idle one: moving the clock past
    // the first does not end the session at its next command.
    plat::FtpServerSettings s = Reglages(home);
    s.transferTimeoutMs = 10000;
    auto petit = std::make_unique<plat::FtpServer>(s);
    petit->OnAuthenticate = [](const std::string&, const std::string&, const std::string&) { return true; };
    ASSERT_TRUE(petit->Start());
    std::optional<Take> take;
    testsupport::ArretAvantHorloge arret([&] {
        take.reset();
        petit.reset();
        server.reset();
    });
    take.emplace(*petit, home, "same.jpg", "\x01taken", true);
    take->WaitEntered();
    Session a(petit->Port());
    ASSERT_TRUE(a.LoggedIn());
    auto data = a.Transfer("APPE same.jpg");
    ASSERT_TRUE(data);
    // Moved past the limit again, should the session look at the clock only
    // after a move.
    std::string reply;
    for (int i = 0; i < 20 && reply.empty(); ++i) {
        clock.AdvanceMs(s.transferTimeoutMs + 1);
        reply = a.Reply(1000);
    }
    EXPECT_TRUE(Starts(reply, "450")) << reply;
    EXPECT_TRUE(take->Taken());
    EXPECT_TRUE(Holds(home + "/\x01taken", earlier));
    EXPECT_FALSE(plat::PathExists(home + "/same.jpg"));
    EXPECT_TRUE(Starts(a.Command("NOOP"), "200"));
}

// The earlier picture of tests/support/envoi_ftp_coupe.py: 100,000 bytes,
// FF D8 then the bytes i % 251.
std::string EarlierPicture() {
    std::string p = "\xFF\xD8";
    for (int i = 0; i < 100000 - 2; ++i) p += static_cast<char>(i % 251);
    return p;
}

struct Cut {
    const char* how; // the case of envoi_ftp_coupe.py
    const char* replies; // what the client prints
};

// Every way a camera cuts off a STOR of a name it stored before (in one
// session: a 100 kB picture stored whole, then the same name again, cut
// after 5 MB): an ABOR, plain or behind the Telnet IP and Synch, whether
// their bytes come in the stream or as urgent data, is answered 426 then
// 226 and the session goes on; a client killed (its kernel may close its
// control connection milliseconds after its data connection), or one that
// closes its control connection and then its data connection, is gone; a data
// connection reset is answered 426. An ABOR that comes before the transfer
// began, in one send with its STOR or while the server waits for the
// passive data connection, ends it the same way. Each time the name keeps
// the earlier picture whole, and no part is left anywhere.
const Cut kCuts[] = {{"abor", "226 426 226 200 221"},        {"abor_urgent", "226 426 226 200 221"},
                     {"abor_bsd", "226 426 226 200 221"},    {"abor_ftplib", "226 426 226 200 221"},
                     {"tue", "226 -"},                       {"tue_ecart", "226 -"},
                     {"controle", "226 -"},
                     {"rompu", "226 426 200 221"},           {"abor_joint", "226 426 226 200 221"},
                     {"abor_attente", "226 426 226 200 221"}};

TEST_F(FtpServerTest, AStoreCutOffInAnyWayLeavesTheNameItsEarlierUploadWhole) {
    const std::string home = dir / "FTP";
    const std::string earlier = EarlierPicture();
    for (const Cut& c : kCuts) {
        SCOPED_TRACE(c.how);
        std::string out;
        // exec: the client killed, no shell is left to say so on its output.
        RunCommand("exec /usr/bin/python3 " + testsupport::SourceFolder() + "/tests/support/envoi_ftp_coupe.py " +
                       std::to_string(server->Port()) + " " + c.how + " 127.0.0.1 local x 2>&1",
                   &out);
        EXPECT_EQ(out, std::string(c.replies) + "\n");
        EXPECT_TRUE(WaitUntil([&] { return server->Sessions() == 0; }));
        EXPECT_TRUE(Holds(home + "/a.jpg", earlier));
        EXPECT_EQ(plat::FolderEntries(home), std::vector<std::string>{"a.jpg"});
        plat::DeleteNoFollow(home + "/a.jpg");
    }
}

// During a transfer the session reads its control connection: the lines
// that come meanwhile are served once the transfer is over, in their
// order, and an ABOR among them ends the transfer at once as failed (426,
// then 226): a STOR's part is removed, an APPE is cut back to what the
// file held.
TEST_F(FtpServerTest, LinesSentDuringATransferAreServedAfterItAndAnAborAmongThemEndsIt) {
    const std::string home = dir / "FTP";
    const std::string earlier = Picture(30000, 3), upload = Picture(300000, 4);
    struct Case {
        const char* verb;
        std::vector<std::string> lines; // sent once half the upload is
        bool whole; // the rest of the upload sent and the data connection closed
        std::vector<std::string> codes;
    };
    const Case cases[] = {
        {"STOR", {"NOOP", "PWD"}, true, {"226", "200", "257"}},
        {"STOR", {"NOOP", "ABOR", "PWD"}, false, {"426", "226", "200", "257"}},
        {"APPE", {"SYST"}, true, {"226", "215"}},
        {"APPE", {"NOOP", "ABOR"}, false, {"426", "226", "200"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.verb) + (c.whole ? " whole" : " aborted"));
        ASSERT_TRUE(plat::ReplaceFileAtomically(home + "/same.jpg", earlier));
        Session a(server->Port());
        ASSERT_TRUE(a.LoggedIn());
        auto data = a.Transfer(std::string(c.verb) + " same.jpg");
        ASSERT_TRUE(data);
        ASSERT_TRUE(Starts(a.Reply(), "150"));
        ASSERT_TRUE(data->WriteAll(upload.substr(0, upload.size() / 2)));
        for (const std::string& l : c.lines) ASSERT_TRUE(a.Send(l));
        if (c.whole) {
            ASSERT_TRUE(data->WriteAll(upload.substr(upload.size() / 2)));
            data->Close();
        }
        std::vector<std::string> codes;
        for (size_t i = 0; i < c.codes.size(); ++i) codes.push_back(a.Reply().substr(0, 3));
        EXPECT_EQ(codes, c.codes);
        data.reset();
        const bool append = std::string(c.verb) == "APPE";
        EXPECT_TRUE(Holds(home + "/same.jpg", !c.whole ? earlier : append ? earlier + upload : upload));
        EXPECT_TRUE(AsideSizes(home).empty());
        EXPECT_TRUE(Starts(a.Command("NOOP"), "200"));
    }
}

// A volume whose free space is a fixed figure less what the files of one
// folder hold: an upload into that folder uses it up as it is written.
// Installed while alive. It keeps the lowest free space it answered and
// how often it was asked since Reset().
class FillingVolume final : public plat::FileSystem {
public:
    FillingVolume(std::string folder, int64_t free) : folder_(std::move(folder)), free_(free) {
        plat::SetFileSystem(this);
    }
    ~FillingVolume() override { plat::SetFileSystem(nullptr); }
    void Reset() {
        std::lock_guard<std::mutex> lk(m_);
        lowest_ = free_;
        looks_ = 0;
    }
    int64_t Lowest() {
        std::lock_guard<std::mutex> lk(m_);
        return lowest_;
    }
    int Looks() {
        std::lock_guard<std::mutex> lk(m_);
        return looks_;
    }

    std::optional<plat::VolumeSpace> Space(const std::string& path) override {
        if (path != folder_) return machine_.Space(path);
        int64_t left = free_;
        for (const std::string& name : plat::FolderEntries(folder_)) left -= std::max<int64_t>(0, plat::FileSize(folder_ + "/" + name));
        std::lock_guard<std::mutex> lk(m_);
        lowest_ = std::min(lowest_, left);
        ++looks_;
        return plat::VolumeSpace{static_cast<uint64_t>(std::max<int64_t>(left, 0)), static_cast<uint64_t>(2 * free_), 1};
    }
    std::unique_ptr<plat::File> Open(const std::string& path, plat::OpenMode mode, mode_t permissions) override {
        return machine_.Open(path, mode, permissions);
    }
    std::optional<std::string> ReadWhole(const std::string& path) override { return machine_.ReadWhole(path); }
    bool SyncFolder(const std::string& path) override { return machine_.SyncFolder(path); }
    bool MakeTree(const std::string& path, mode_t permissions) override { return machine_.MakeTree(path, permissions); }
    std::optional<dev_t> Volume(const std::string& path) override { return machine_.Volume(path); }
    bool RemoveFile(const std::string& path) override { return machine_.RemoveFile(path); }
    bool MoveNoReplace(const std::string& from, const std::string& to) override {
        return machine_.MoveNoReplace(from, to);
    }

private:
    const std::string folder_;
    const int64_t free_;
    plat::SystemFileSystem machine_;
    std::mutex m_;
    int64_t lowest_ = free_;
    int looks_ = 0;
};

// The free-space reserve holds to the end of a transfer, not only at its
// start: with 12 MB free and 8 MB kept, an upload of 2 MB is taken whole,
// and one of 6 MB more is stopped where the reserve would be broken into,
// answered "452 Insufficient storage space.", a STOR's part removed, an
// APPE cut back; the free space never fell below the reserve, and the
// volume was looked at about once a megabyte, not at each block.
TEST_F(FtpServerTest, TheFreeSpaceReserveHoldsToTheEndOfATransfer) {
    constexpr int64_t kFree = 12000000, kReserve = 8000000;
    const std::string home = dir / "reserve";
    ASSERT_TRUE(plat::MakeTree(home));
    FillingVolume volume(home, kFree);
    plat::FtpServerSettings s = Reglages(home);
    s.minFreeBytes = kReserve;
    plat::FtpServer petit(s);
    petit.OnAuthenticate = [](const std::string&, const std::string&, const std::string&) { return true; };
    ASSERT_TRUE(petit.Start());
    const std::string earlier = Picture(100000, 3), fits = Picture(2000000, 4), over = Picture(6000000, 5);
    for (const std::string verb : {"STOR", "APPE"}) {
        SCOPED_TRACE(verb);
        ASSERT_TRUE(plat::ReplaceFileAtomically(home + "/same.jpg", earlier));
        Session a(petit.Port());
        ASSERT_TRUE(a.LoggedIn());
        auto data = a.Transfer(verb + " same.jpg");
        ASSERT_TRUE(data);
        ASSERT_TRUE(Starts(a.Reply(), "150"));
        ASSERT_TRUE(data->WriteAll(fits));
        data->Close();
        EXPECT_TRUE(Starts(a.Reply(), "226"));
        const std::string held = verb == "STOR" ? fits : earlier + fits;
        EXPECT_TRUE(Holds(home + "/same.jpg", held));

        volume.Reset();
        data = a.Transfer(verb + " same.jpg");
        ASSERT_TRUE(data);
        ASSERT_TRUE(Starts(a.Reply(), "150"));
        // The server stops reading part of the way: the rest may be refused.
        data->WriteAll(over);
        data->Close();
        EXPECT_EQ(a.Reply(), "452 Insufficient storage space.");
        EXPECT_TRUE(Holds(home + "/same.jpg", held));
        EXPECT_EQ(plat::FolderEntries(home), std::vector<std::string>{"same.jpg"});
        EXPECT_GE(volume.Lowest(), kReserve);
        // About 2 MB written of the 6: a look before, then one a megabyte,
        // and closer ones near the reserve; a look a 64 kB block is 30.
        EXPECT_LE(volume.Looks(), 8);
        EXPECT_TRUE(Starts(a.Command("NOOP"), "200"));
    }
}

// FEAT names what the server does, and only that: each extension it
// names is answered, and REST, which is not served, is not among them.
TEST_F(FtpServerTest, FeatNamesOnlyWhatTheServerServes) {
    Session a(server->Port());
    ASSERT_TRUE(a.LoggedIn());
    ASSERT_TRUE(Starts(a.Command("FEAT"), "211"));
    const std::vector<std::string> lines = a.ReplyLines();
    EXPECT_EQ(lines, (std::vector<std::string>{"211-Extensions supported:", " EPRT", " EPSV", " MODE Z", " PASV",
                                               "211 End."}));
    plat::TcpListener back;
    ASSERT_TRUE(back.Listen(0, "127.0.0.1"));
    EXPECT_TRUE(Starts(a.Command("EPRT |1|127.0.0.1|" + std::to_string(back.LocalPort()) + "|"), "200"));
    EXPECT_TRUE(Starts(a.Command("EPSV"), "229"));
    EXPECT_TRUE(Starts(a.Command("PASV"), "227"));
    EXPECT_TRUE(Starts(a.Command("MODE Z"), "200"));
    EXPECT_TRUE(Starts(a.Command("REST 100"), "502"));
}

// A stop closes the listening socket only: a session already open goes on.
// A session's end reaches its owner before the reply to its QUIT: whatever
// the client makes happen once it has that reply (a stop of the owner, say)
// comes after the owner dealt with the session's files. Here the owner's
// handler runs in the session's thread and holds on until released: no
// "221" comes meanwhile.
TEST_F(FtpServerTest, TheEndOfASessionReachesTheOwnerBeforeTheReplyToItsQuit) {
    std::latch entree{1}, sortie{1};
    server->OnSessionEnd = [&](const plat::FtpSessionEnd&) {
        entree.count_down();
        sortie.wait();
    };
    Session a(server->Port());
    ASSERT_TRUE(a.LoggedIn());
    EXPECT_EQ(a.Command("QUIT", 500), "") << "the reply came before the session's end reached the owner";
    entree.wait();
    sortie.count_down();
    EXPECT_TRUE(Starts(a.Reply(), "221"));
}

// The owner's hook runs in the session before its QUIT is answered, and
// what it keeps in the end comes with the end to OnSessionEnd.
TEST_F(FtpServerTest, TheOwnersHookRunsBeforeTheReplyToQuitAndWhatItKeepsReachesTheEnd) {
    std::latch entree{1}, sortie{1};
    server->OnSessionEnding = [&](plat::FtpSessionEnd& e) {
        e.kept = std::string("taken");
        entree.count_down();
        sortie.wait();
    };
    std::promise<std::string> kept;
    server->OnSessionEnd = [&](const plat::FtpSessionEnd& e) {
        const auto* k = std::any_cast<std::string>(&e.kept);
        kept.set_value(k ? *k : "");
    };
    Session a(server->Port());
    ASSERT_TRUE(a.LoggedIn());
    EXPECT_EQ(a.Command("QUIT", 500), "") << "the reply came before the owner's hook was done";
    entree.wait();
    sortie.count_down();
    EXPECT_TRUE(Starts(a.Reply(), "221"));
    EXPECT_EQ(kept.get_future().get(), "taken");
}

TEST_F(FtpServerTest, StopLeavesOpenSessionsRunning) {
    bool stopped = false;
    server->OnStopped = [&] { stopped = true; };
    plat::TcpConnection c;
    ASSERT_TRUE(c.Connect("127.0.0.1", server->Port(), 5000));
    ASSERT_TRUE(WaitUntil([&] { return server->Sessions() == 1; }));
    server->Stop();
    EXPECT_TRUE(stopped);
    EXPECT_FALSE(server->Listening());
    plat::TcpConnection late;
    EXPECT_FALSE(late.Connect("127.0.0.1", server->Port(), 2000));
    ASSERT_TRUE(c.WriteAll("NOOP\r\nQUIT\r\n"));
    std::string got;
    char buf[1024];
    for (int n; (n = c.ReadWithTimeout(buf, sizeof buf, 10000)) > 0;) got.append(buf, static_cast<size_t>(n));
    EXPECT_NE(got.find("200 "), std::string::npos) << got;
    EXPECT_NE(got.find("221 "), std::string::npos) << got;
    EXPECT_TRUE(server->Start());
}

TEST_F(FtpServerTest, SessionsBeyondTheCapAreTurnedAway) {
    plat::FtpServerSettings s = Reglages(dir / "FTP");
    s.places = {2, 0, 0};
    plat::FtpServer petit(s);
    ASSERT_TRUE(petit.Start());
    std::vector<std::unique_ptr<plat::TcpConnection>> c;
    std::vector<std::string> premier;
    for (int i = 0; i < 3; ++i) {
        c.push_back(std::make_unique<plat::TcpConnection>());
        ASSERT_TRUE(c.back()->Connect("127.0.0.1", petit.Port(), 5000));
        char buf[256];
        const int n = c.back()->ReadWithTimeout(buf, sizeof buf, 5000);
        premier.push_back(n > 0 ? std::string(buf, 3) : "EOF");
    }
    EXPECT_EQ(premier, (std::vector<std::string>{"220", "220", "421"}));
}

// The places go to the peers the owner names first: strangers, from any
// number of addresses, stop short of the places kept for named peers, and
// a camera that finds every place taken takes a stranger's oldest session
// and uploads. Each refusal tells the owner who holds the most sessions.
TEST_F(FtpServerTest, ACameraGetsASessionWhateverStrangersHold) {
    plat::FtpServerSettings s = Reglages(dir / "FTP");
    s.places = {4, 0, 2};
    plat::FtpServer petit(s);
    petit.OnAuthenticate = [](const std::string& peer, const std::string& user, const std::string& pw) {
        return peer == "127.0.0.4" && user == "cam" && pw == "pw";
    };
    petit.OnClassify = [](const std::string& peer) {
        return peer == "127.0.0.4" ? plat::PeerKind::Named : plat::PeerKind::Stranger;
    };
    std::mutex mr;
    std::vector<std::string> refus;
    petit.OnRefused = [&](const std::string& peer, const plat::Admission::Holder& h) {
        std::lock_guard<std::mutex> lk(mr);
        refus.push_back(peer + " " + h.address + " " + std::to_string(h.places));
    };
    ASSERT_TRUE(petit.Start());
    const auto accueil = [&](testsupport::StationTest& c) {
        const std::string r = c.Lit(5, 5000);
        return r.size() >= 3 ? r.substr(0, 3) : "EOF";
    };
    std::vector<std::unique_ptr<testsupport::StationTest>> etrangers, camera;
    for (const char* depuis : {"127.0.0.2", "127.0.0.3", "127.0.0.2", "127.0.0.5"}) {
        etrangers.push_back(std::make_unique<testsupport::StationTest>(petit.Port(), depuis));
        ASSERT_TRUE(etrangers.back()->Connectee());
    }
    EXPECT_EQ(accueil(*etrangers[0]), "220");
    EXPECT_EQ(accueil(*etrangers[1]), "220");
    EXPECT_EQ(accueil(*etrangers[2]), "421") << "strangers took a place kept for the cameras";
    EXPECT_EQ(accueil(*etrangers[3]), "421");
    for (int i = 0; i < 2; ++i) {
        camera.push_back(std::make_unique<testsupport::StationTest>(petit.Port(), "127.0.0.4"));
        EXPECT_EQ(accueil(*camera.back()), "220") << i;
    }
    EXPECT_TRUE(WaitUntil([&] { return petit.Sessions() == 4; }));
    // Every place taken: the camera's upload takes the oldest stranger's.
    std::string out;
    EXPECT_EQ(RunCommand("curl -sS --max-time 20 --interface 127.0.0.4 -T '" + dir / "p1.jpg" + "' ftp://127.0.0.1:" +
                             std::to_string(petit.Port()) + "/ -u cam:pw 2>&1",
                         &out),
              0)
        << out;
    EXPECT_TRUE(plat::FileExists(s.home + "/p1.jpg"));
    etrangers[0]->Lit(size_t(-1), 2000);
    EXPECT_TRUE(etrangers[0]->Fermee()) << "the oldest stranger kept its place";
    etrangers[1]->Lit(size_t(-1), 200);
    EXPECT_FALSE(etrangers[1]->Fermee());
    std::lock_guard<std::mutex> lk(mr);
    EXPECT_EQ(refus, (std::vector<std::string>{"127.0.0.2 127.0.0.2 1", "127.0.0.5 127.0.0.2 1"}));
}

// A camera that connects while the process has no descriptor left waits in
// the queue: the listener tells its owner (to journal it) and rests, rather
// than fail its accept again at once for ever, then greets the camera once
// descriptors are free.
TEST_F(FtpServerTest, OutOfDescriptorsTheListenerRestsAndGreetsTheWaitingCameraAfter) {
    std::atomic<int> epuises{0};
    server->OnOutOfDescriptors = [&] { ++epuises; };
    plat::TcpConnection camera;
    const int64_t cpu = testsupport::CpuSansDescripteurs([&] { camera.Connect("127.0.0.1", server->Port(), 5000); });
    ASSERT_TRUE(camera.Connected());
    EXPECT_LT(cpu, 1000) << "the listener spins on its queue";
    EXPECT_GE(epuises.load(), 1);
    EXPECT_LE(epuises.load(), 4) << "one failed accept a rest";
    char buf[64];
    const int n = camera.ReadWithTimeout(buf, sizeof buf, 5000);
    EXPECT_EQ(std::string(buf, n > 3 ? 3 : 0), "220");
}

// The login and idle time-outs run on the clock in force: the test moves
// it past the limit (again, should the session look at it only after the
// move) until the session says 421 and closes.
TEST_F(FtpServerTest, TimeOutsOnTheInjectedClock) {
    testsupport::FakeClock clock;
    testsupport::ArretAvantHorloge arret([&] { server.reset(); });
    const std::vector<std::pair<std::string, int64_t>> cases = {{"", 60001}, {"USER local\r\nPASS x\r\n", 300001}};
    for (const auto& [login, limit] : cases) {
        plat::TcpConnection c;
        ASSERT_TRUE(c.Connect("127.0.0.1", server->Port(), 5000));
        ASSERT_TRUE(c.WriteAll(login));
        std::string got;
        char buf[1024];
        const size_t replies = login.empty() ? 1 : 3;
        while (std::count(got.begin(), got.end(), '\n') < static_cast<long>(replies)) {
            const int n = c.ReadWithTimeout(buf, sizeof buf, 5000);
            ASSERT_GT(n, 0) << got;
            got.append(buf, static_cast<size_t>(n));
        }
        clock.AdvanceMs(limit - 2000);
        // Short of the limit: the session is still there.
        EXPECT_EQ(c.ReadWithTimeout(buf, sizeof buf, 700), -2) << login;
        std::string end;
        for (int i = 0; i < 20 && end.find("\r\n") == std::string::npos; ++i) {
            clock.AdvanceMs(limit);
            const int n = c.ReadWithTimeout(buf, sizeof buf, 1000);
            if (n > 0) end.append(buf, static_cast<size_t>(n));
        }
        EXPECT_EQ(end.rfind("421 ", 0), 0u) << login << end;
    }
}

TEST(FtpInflater, StreamsAndRefusesCorruptInput) {
    const std::string data = Picture(300000, 7);
    const std::string z = plat::ftp::Deflate(data, 6);
    for (size_t span : {size_t{1}, size_t{1000}, z.size()}) {
        plat::ftp::Inflater inf;
        std::string out;
        size_t largest = 0;
        for (size_t i = 0; i < z.size(); i += span)
            ASSERT_TRUE(inf.Feed(std::string_view(z).substr(i, span), [&](std::string_view piece) {
                largest = std::max(largest, piece.size());
                out += piece;
                return true;
            }));
        EXPECT_TRUE(inf.Finished());
        EXPECT_EQ(out, data);
        EXPECT_LE(largest, 65536u);
    }
    plat::ftp::Inflater bad;
    EXPECT_FALSE(bad.Feed("not a zlib stream", [](std::string_view) { return true; }));
    // A sink that is full stops the stream.
    plat::ftp::Inflater capped;
    EXPECT_FALSE(capped.Feed(z, [](std::string_view) { return false; }));
}

} // namespace
