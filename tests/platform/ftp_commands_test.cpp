/*
 * Table tests for the text handling of an FTP server: cutting control bytes into command lines,
 * reading PORT and EPRT arguments, writing the passive replies and resolving the paths clients
 * give. A row pairs an input with the result it must give, refusals included, and a loop runs the
 * function under test over the rows, so a new case is mostly a new row. Command lines go through a
 * CommandReader, which is fed bytes and then drained; the other tests call free functions and
 * check what they return.
 */
#include "platform/FtpCommands.h"
#include "platform/Socket.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace plat::ftp;

namespace {

// Drains the reader until Next has no finished line left. A line still waiting for its LF is not
// in the result, so "QUIT" alone gives an empty list.
std::vector<CommandLine> Lines(CommandReader& reader) {
    std::vector<CommandLine> lines;
    while (auto line = reader.Next()) lines.push_back(*line);
    return lines;
}

struct LineCase {
    const char* name;
    std::string bytes;
    std::vector<std::pair<std::string, std::string>> expected; // verb, argument; "!" = too long
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// LineCase; without it a failing case is shown as a dump of its bytes.
void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }

class CommandReaderTable : public ::testing::TestWithParam<LineCase> {};

// Whatever the spans the bytes come in, the same lines come out.
TEST_P(CommandReaderTable, LinesWhateverTheSpans) {
    const LineCase& c = GetParam();
    // The whole input at once, then pieces of 1, 2 and 7 bytes, so that line ends and Telnet
    // sequences are split between two calls of Feed. In pieces of 7 the first row arrives as "USER
    // ca", "m\r\nPASS", " secret" and "\r\n".
    for (size_t span : {c.bytes.size() ? c.bytes.size() : 1, size_t{1}, size_t{2}, size_t{7}}) {
        CommandReader reader;
        for (size_t i = 0; i < c.bytes.size(); i += span) reader.Feed(std::string_view(c.bytes).substr(i, span));
        const auto lines = Lines(reader);
        // Must stop the test here: the loop below indexes the expected lines by the position of
        // the lines read.
        ASSERT_EQ(lines.size(), c.expected.size()) << c.name << " span " << span;
        for (size_t i = 0; i < lines.size(); ++i) {
            // An overlong line still takes its place in the order, but with no verb, so its
            // beginning cannot be run as a command.
            if (c.expected[i].first == "!") {
                EXPECT_TRUE(lines[i].tooLong) << c.name;
                EXPECT_TRUE(lines[i].verb.empty());
                continue;
            }
            EXPECT_FALSE(lines[i].tooLong) << c.name;
            EXPECT_EQ(lines[i].verb, c.expected[i].first) << c.name;
            EXPECT_EQ(lines[i].argument, c.expected[i].second) << c.name;
        }
    }
}

// The Telnet escape byte, 255. Joined with + rather than written into the literals, since a hex
// escape takes in every hex digit after it: "\xFFABOR" would swallow the A and the B.
const std::string kIac = "\xFF";

// The limit counts the line without its CR LF: "STOR " is 5 bytes, so 507 more make 512 and 508
// make 513.
INSTANTIATE_TEST_SUITE_P(
    Lines, CommandReaderTable,
    ::testing::Values(
        LineCase{"crlf", "USER cam\r\nPASS secret\r\n", {{"USER", "cam"}, {"PASS", "secret"}}},
        LineCase{"bare lf and lower case", "noop\n", {{"NOOP", ""}}},
        LineCase{"argument keeps its spaces", "STOR my pic 1.jpg\r\n", {{"STOR", "my pic 1.jpg"}}},
        LineCase{"unfinished line waits", "QUIT", {}},
        LineCase{"empty line", "\r\n", {{"", ""}}},
        // An interrupt and a data mark before ABOR, as clients send them.
        LineCase{"telnet IP and DM", kIac + "\xF4" + kIac + "\xF2" + "ABOR\r\n", {{"ABOR", ""}}},
        // The same when the DM was sent as urgent data and taken out of the
        // stream: the IAC before it stands alone.
        LineCase{"telnet IP and an IAC whose DM went urgent", kIac + "\xF4" + kIac + "ABOR\r\n", {{"ABOR", ""}}},
        LineCase{"telnet option negotiation", "NO" + kIac + "\xFB\x01" + "OP\r\n", {{"NOOP", ""}}},
        LineCase{"IAC IAC is the byte 255", "STOR a" + kIac + kIac + "b\r\n", {{"STOR", "a\xFF" "b"}}},
        // The option byte after DO is never a line end.
        LineCase{"LF as an option byte", "NOOP" + kIac + "\xFD\n\r\n", {{"NOOP", ""}}},
        LineCase{"512 bytes is the limit", "STOR " + std::string(507, 'x') + "\r\n", {{"STOR", std::string(507, 'x')}}},
        LineCase{"513 bytes is refused, the next line read",
                 "STOR " + std::string(508, 'x') + "\r\nNOOP\r\n", {{"!", ""}, {"NOOP", ""}}},
        LineCase{"a very long line is skipped whole",
                 std::string(100000, 'A') + "\nPWD\n", {{"!", ""}, {"PWD", ""}}}),
    [](const auto& info) {
        // GoogleTest wants unique names made of letters, digits and underscores: "bare lf and
        // lower case" becomes "bare_lf_and_lower_case". Two names that differ only in punctuation
        // would collide.
        std::string n = info.param.name;
        for (char& ch : n)
            if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return n;
    });

TEST(CommandReader, HoldsNoMoreThanOneLineOfAnOverlongLine) {
    CommandReader reader;
    reader.Feed(std::string(1 << 20, 'Z'));
    // A megabyte came without an LF. One byte over the limit is enough to know the line is too
    // long, so the rest need not be kept.
    EXPECT_LE(reader.Pending(), kMaxCommandLine + 1);
    // Even a line known to be too long is reported only once its end has come.
    EXPECT_FALSE(reader.Next());
}

struct PortCase {
    std::string argument;
    bool ok;
    std::string address;
    uint16_t port;
};

TEST(FtpArguments, PortTable) {
    // The last two numbers are the port's high and low bytes: 4,1 is 4 * 256 + 1 = 1025. Port 21
    // parses here; it is the server's session that answers 500 to it.
    const std::vector<PortCase> cases = {
        {"127,0,0,4,4,1", true, "127.0.0.4", 1025},
        {"10,1,2,3,255,255", true, "10.1.2.3", 65535},
        {"127,0,0,4,0,21", true, "127.0.0.4", 21},
        {"127,0,0,4,4", false, "", 0},
        {"127,0,0,4,4,1,1", false, "", 0},
        {"127,0,0,256,4,1", false, "", 0},
        {"127,0,0,4,4,-1", false, "", 0},
        {"127, 0,0,4,4,1", false, "", 0},
        {"127,0,0,4,4,0001", false, "", 0},
        {"127,,0,4,4,1", false, "", 0},
        {"", false, "", 0},
    };
    for (const auto& c : cases) {
        const auto e = ParsePort(c.argument);
        ASSERT_EQ(e.has_value(), c.ok) << c.argument;
        if (!e) continue;
        EXPECT_EQ(plat::Ipv4ToText(e->addressNetworkOrder), c.address) << c.argument;
        EXPECT_EQ(e->port, c.port) << c.argument;
    }
}

TEST(FtpArguments, EprtTable) {
    // The first character sets the delimiter. Family is kept apart from Syntax because the server
    // answers 522 to a well-formed IPv6 endpoint and 500 to a malformed argument.
    const std::vector<std::pair<std::string, EprtStatus>> cases = {
        {"|1|127.0.0.4|6275|", EprtStatus::Ok},
        {"!1!127.0.0.4!6275!", EprtStatus::Ok},
        {"|2|::1|6275|", EprtStatus::Family},
        {"|3|127.0.0.4|6275|", EprtStatus::Syntax},
        {"|1|127.0.0.4|65536|", EprtStatus::Syntax},
        {"|1|127.0.0|6275|", EprtStatus::Syntax},
        {"|1|127.0.0.4.5|6275|", EprtStatus::Syntax},
        {"|1|127.0.0.4|6275", EprtStatus::Syntax},
        {"|1|127.0.0.4|6275|x|", EprtStatus::Syntax},
        {" 1 127.0.0.4 6275 ", EprtStatus::Syntax},
        {"||", EprtStatus::Syntax},
        {"", EprtStatus::Syntax},
    };
    for (const auto& [argument, status] : cases) {
        const auto r = ParseEprt(argument);
        EXPECT_EQ(r.status, status) << argument;
        // The Ok rows share one endpoint; a row with another needs its own expected values.
        if (r.status == EprtStatus::Ok) {
            EXPECT_EQ(plat::Ipv4ToText(r.endpoint.addressNetworkOrder), "127.0.0.4");
            EXPECT_EQ(r.endpoint.port, 6275);
        }
    }
}

TEST(FtpArguments, PassiveRepliesRoundTrip) {
    uint32_t address = 0;
    ASSERT_TRUE(plat::TextToIpv4("127.0.0.1", address));
    const std::string reply = PassiveReply(address, 40000);
    // 40000 is 156 * 256 + 64.
    EXPECT_EQ(reply, "227 Entering Passive Mode (127,0,0,1,156,64).");
    const auto back = ParsePort(reply.substr(reply.find('(') + 1, reply.find(')') - reply.find('(') - 1));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->addressNetworkOrder, address);
    EXPECT_EQ(back->port, 40000);
    EXPECT_EQ(ExtendedPassiveReply(40000), "229 Entering Extended Passive Mode (|||40000|).");
}

struct PathCase {
    VirtualPath current;
    std::string argument;
    std::optional<std::string> relative; // nullopt: refused
};

TEST(FtpPaths, ResolveTable) {
    // A path starting with a slash or backslash begins at the home folder, others at the current
    // one. From a/b, "../../c" drops b, then a, then adds c. Climbing above home refuses the whole
    // path, even if later names would come back down. A name holds at most 255 bytes and a path 16
    // names.
    const std::vector<PathCase> cases = {
        {{}, "pic.jpg", "pic.jpg"},
        {{"a"}, "b/pic.jpg", "a/b/pic.jpg"},
        {{"a", "b"}, "/pic.jpg", "pic.jpg"},
        {{"a", "b"}, "..", "a"},
        {{"a", "b"}, "../../c", "c"},
        {{"a"}, "./b//c/.", "a/b/c"},
        {{"a"}, "\\b\\c", "b/c"},
        {{"a"}, "", "a"},
        {{}, "/", ""},
        {{}, "..", std::nullopt},
        {{"a"}, "../..", std::nullopt},
        {{}, "/../etc/passwd", std::nullopt},
        {{}, "a/../../b", std::nullopt},
        {{}, std::string("a\0b", 3), std::nullopt},
        {{}, "a\rb", std::nullopt},
        {{}, "a\x7F" "b", std::nullopt},
        {{"a"}, "b/\x7F", std::nullopt},
        {{}, std::string(256, 'n'), std::nullopt},
        {{}, std::string(255, 'n'), std::string(255, 'n')},
        {{}, "1/2/3/4/5/6/7/8/9/10/11/12/13/14/15/16", "1/2/3/4/5/6/7/8/9/10/11/12/13/14/15/16"},
        {{}, "1/2/3/4/5/6/7/8/9/10/11/12/13/14/15/16/17", std::nullopt},
        {{}, "...", "..."},
    };
    for (const auto& c : cases) {
        const auto p = ResolvePath(c.current, c.argument);
        ASSERT_EQ(p.has_value(), c.relative.has_value()) << c.argument;
        // The assertion above guarantees that the row has an expected path whenever there is a
        // result.
        if (p) {
            EXPECT_EQ(RelativeText(*p), *c.relative) << c.argument;
        }
    }
}

// A quote inside a name is doubled, so the client can tell it from the one that closes the path.
TEST(FtpPaths, QuotedForTheClient) {
    EXPECT_EQ(QuotedPath({}), "\"/\"");
    EXPECT_EQ(QuotedPath({"a", "say \"hi\""}), "\"/a/say \"\"hi\"\"\"");
}

TEST(FtpPaths, WithinComparesNamesNotPrefixes) {
    // "/prog/FTP2" starts with the same characters as the outer folder but its second name
    // differs. The ".." row leads to /prog/DONNEES, which is outside.
    const std::vector<std::tuple<std::string, std::string, bool>> cases = {
        {"/prog/FTP", "/prog/FTP", true},
        {"/prog/FTP/a/b", "/prog/FTP", true},
        {"/prog/FTP/", "/prog/FTP", true},
        {"/prog//FTP/./a", "/prog/FTP", true},
        {"/prog/FTP2", "/prog/FTP", false},
        {"/prog/FTP2/a", "/prog/FTP", false},
        {"/prog", "/prog/FTP", false},
        {"/prog/FTP/../DONNEES", "/prog/FTP", false},
        {"prog/FTP/a", "/prog/FTP", false},
        {"", "/prog/FTP", false},
    };
    for (const auto& [inner, outer, within] : cases) EXPECT_EQ(PathIsWithin(inner, outer), within) << inner;
}

} // namespace
