#pragma once
// The FTP control connection's reader (RFC 959, with EPRT/EPSV of RFC 2428):
// command lines cut from byte spans as they arrive, Telnet option sequences
// dropped, the PORT and EPRT arguments, and the client's paths resolved
// inside the virtual tree of its home folder. Nothing here touches a socket
// or a file, so every rule is checked on tables and fuzzed.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plat::ftp {

// Longest command line accepted, line end not counted; a longer one is
// answered 500 and skipped whole.
constexpr size_t kMaxCommandLine = 512;

struct CommandLine {
    // Upper-cased; empty when the line held no command.
    std::string verb;
    // Everything after the first space, as sent (file names may hold spaces).
    std::string argument;
    // The line ran over kMaxCommandLine: verb and argument are empty.
    bool tooLong = false;
};

// Cuts command lines out of the control connection's bytes, whatever the
// spans they come in. Telnet commands (IAC and what follows it) are
// dropped; IAC IAC stands for the byte 255; an IAC before a byte that is no
// Telnet command is dropped alone (its command went as urgent data). A line
// ends with LF; a CR before it is dropped.
class CommandReader {
public:
    void Feed(std::string_view bytes);
    // The oldest complete line not taken yet.
    std::optional<CommandLine> Next();
    // Bytes of the line being cut (to bound what a client holds open).
    size_t Pending() const { return line_.size(); }

private:
    void EndLine();

    enum class Telnet { Data, Command, Option };
    Telnet telnet_ = Telnet::Data;
    std::string line_;
    bool tooLong_ = false;
    std::deque<CommandLine> ready_;
};

// Splits one line (without its end) into verb and argument.
CommandLine SplitCommand(std::string_view line);

// A data connection's far end: IPv4 address and port, network byte order
// for the address as in plat's sockets.
struct Endpoint {
    uint32_t addressNetworkOrder = 0;
    uint16_t port = 0;
};

// "h1,h2,h3,h4,p1,p2", six decimal numbers 0..255.
std::optional<Endpoint> ParsePort(std::string_view argument);

enum class EprtStatus { Ok, Syntax, Family };
struct EprtResult {
    EprtStatus status = EprtStatus::Syntax;
    Endpoint endpoint;
};
// "<d>1<d>a.b.c.d<d>port<d>" with any printable delimiter d; family 2
// (IPv6) is answered Family (522), anything malformed Syntax (501).
EprtResult ParseEprt(std::string_view argument);

// The 227 and 229 answers' texts.
std::string PassiveReply(uint32_t addressNetworkOrder, uint16_t port);
std::string ExtendedPassiveReply(uint16_t port);

// A folder or file of the virtual tree: its names from the home folder down.
using VirtualPath = std::vector<std::string>;

// Deepest virtual path accepted, and longest name.
constexpr size_t kMaxDepth = 16;
constexpr size_t kMaxName = 255;

// Resolves a client's path against its current folder: "/" starts at home,
// "/" and "\\" separate names, "." and empty names are skipped, ".." goes
// up one level. nullopt when ".." would climb above home, a name holds a
// control byte (zero, CR, DEL, ...) or is too long, or the path is too deep.
std::optional<VirtualPath> ResolvePath(const VirtualPath& current, std::string_view argument);

// "a/b" of a virtual path, relative to home ("" for home itself).
std::string RelativeText(const VirtualPath& path);
// "/a/b" as the client sees it, quoted for a 257 answer (a '"' doubled).
std::string QuotedPath(const VirtualPath& path);

// True when inner lies in outer or below it, name by name (never a string
// prefix: "/ftp2" is not below "/ftp"). Both are absolute "/" paths; "."
// and empty names are ignored, and a ".." anywhere answers false.
bool PathIsWithin(std::string_view inner, std::string_view outer);

} // namespace plat::ftp
