/*
 * Turns the bytes of an FTP control connection into commands, and their arguments into endpoints
 * and virtual paths, with no I/O of its own. CommandReader::Feed is a byte-by-byte state machine
 * whose state outlives the call, so a line or Telnet sequence may be split between spans; EndLine
 * queues the result and Next takes it in arrival order. The argument parsers keep no state: they
 * build on Split and Decimal and answer bad input with nullopt or a status, not a partial value.
 */
#include "platform/FtpCommands.h"

#include <cctype>
#include <cstdio>

namespace plat::ftp {

namespace {

constexpr unsigned char kIac = 255;
// Telnet's command bytes run from SE (240) to IAC.
constexpr unsigned char kFirstTelnetCommand = 240;
// WILL, WONT, DO and DONT carry one option byte after them.
bool TakesOption(unsigned char c) { return c >= 251 && c <= 254; }

// A decimal number of at most digits digits, no sign, no space.
std::optional<unsigned> Decimal(std::string_view text, size_t digits) {
    // The length bound also keeps the sum below from overflowing: callers ask for at most 5
    // digits, so 99999 is the largest value. Leading zeros pass, "007" being 7.
    if (text.empty() || text.size() > digits) return std::nullopt;
    unsigned value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    return value;
}

// Keeps empty parts, so callers can count fields strictly: "1,,2" gives three parts and "1," gives
// two. The parts are views into text and must not outlive it.
std::vector<std::string_view> Split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    while (true) {
        const size_t end = text.find(separator, start);
        parts.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) return parts;
        start = end + 1;
    }
}

// Lays the bytes out in memory in the order written, so the result is in network order whatever
// the host's endianness. Callers have checked that each number is at most 255.
uint32_t NetworkOrder(const unsigned (&bytes)[4]) {
    const unsigned char b[4] = {static_cast<unsigned char>(bytes[0]), static_cast<unsigned char>(bytes[1]),
                                static_cast<unsigned char>(bytes[2]), static_cast<unsigned char>(bytes[3])};
    uint32_t address;
    static_assert(sizeof address == sizeof b);
    __builtin_memcpy(&address, b, sizeof b);
    return address;
}

// Dotted IPv4 text, four numbers 0..255 of up to three digits.
std::optional<uint32_t> DottedAddress(std::string_view text) {
    const auto parts = Split(text, '.');
    if (parts.size() != 4) return std::nullopt;
    unsigned bytes[4];
    for (size_t i = 0; i < 4; ++i) {
        const auto v = Decimal(parts[i], 3);
        if (!v || *v > 255) return std::nullopt;
        bytes[i] = *v;
    }
    return NetworkOrder(bytes);
}

// Names of a "/" path, "." and empty ones left out; nullopt on "..".
std::optional<std::vector<std::string_view>> Names(std::string_view path) {
    std::vector<std::string_view> names;
    for (std::string_view name : Split(path, '/')) {
        if (name.empty() || name == ".") continue;
        if (name == "..") return std::nullopt;
        names.push_back(name);
    }
    return names;
}

} // namespace

void CommandReader::Feed(std::string_view bytes) {
    for (char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        switch (telnet_) {
        case Telnet::Command:
            if (c < kFirstTelnetCommand) {
                // No command follows the IAC: its byte went as urgent data,
                // out of the stream (the DM of an ABOR's Synch), and c is
                // the line's own.
                telnet_ = Telnet::Data;
                break;
            }
            // The state is set before the test for IAC, so a doubled IAC returns to Data and falls
            // through to be stored as an ordinary byte.
            telnet_ = TakesOption(c) ? Telnet::Option : Telnet::Data;
            if (c != kIac) continue;
            break; // IAC IAC: the byte 255 itself
        case Telnet::Option:
            telnet_ = Telnet::Data;
            continue;
        case Telnet::Data:
            if (c == kIac) {
                telnet_ = Telnet::Command;
                continue;
            }
            break;
        }
        if (c == '\n' && telnet_ == Telnet::Data) {
            EndLine();
            continue;
        }
        // The rest of an overlong line is discarded up to its LF, where EndLine clears the flag.
        if (tooLong_) continue;
        line_.push_back(ch);
        // One byte over the limit is let in: it may be the CR of the line end.
        if (line_.size() > kMaxCommandLine + 1) {
            // Reached at 514 bytes: 512 of command, one possible CR, and one more that settles it.
            // Clearing here bounds the memory an endless line can take.
            tooLong_ = true;
            line_.clear();
        }
    }
}

void CommandReader::EndLine() {
    if (!tooLong_ && !line_.empty() && line_.back() == '\r') line_.pop_back();
    // 513 bytes whose last was not a CR get past Feed's check, so the limit is tested again once
    // the line end is off.
    if (tooLong_ || line_.size() > kMaxCommandLine) {
        CommandLine overlong;
        overlong.tooLong = true;
        // Queued like any other line, so its error reply keeps its place among the answers.
        ready_.push_back(overlong);
    } else {
        ready_.push_back(SplitCommand(line_));
    }
    line_.clear();
    tooLong_ = false;
}

std::optional<CommandLine> CommandReader::Next() {
    if (ready_.empty()) return std::nullopt;
    CommandLine line = std::move(ready_.front());
    ready_.pop_front();
    return line;
}

CommandLine SplitCommand(std::string_view line) {
    CommandLine command;
    const size_t space = line.find(' ');
    // With no space, find gives npos and substr takes the whole line as the verb. "stor a b.jpg"
    // becomes verb "STOR" and argument "a b.jpg"; a leading space leaves the verb empty.
    const std::string_view verb = line.substr(0, space);
    for (char c : verb) command.verb.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
    if (space != std::string_view::npos) command.argument = std::string(line.substr(space + 1));
    return command;
}

std::optional<Endpoint> ParsePort(std::string_view argument) {
    const auto parts = Split(argument, ',');
    if (parts.size() != 6) return std::nullopt;
    unsigned v[6];
    for (size_t i = 0; i < 6; ++i) {
        const auto n = Decimal(parts[i], 3);
        if (!n || *n > 255) return std::nullopt;
        v[i] = *n;
    }
    Endpoint e;
    const unsigned bytes[4] = {v[0], v[1], v[2], v[3]};
    e.addressNetworkOrder = NetworkOrder(bytes);
    // High byte first: "4,1" is 4 * 256 + 1 = 1025. Two bytes reach at most 65535, so the cast
    // loses nothing.
    e.port = static_cast<uint16_t>(v[4] * 256 + v[5]);
    return e;
}

EprtResult ParseEprt(std::string_view argument) {
    EprtResult r;
    if (argument.size() < 2) return r;
    const char d = argument.front();
    // Space and control bytes are refused as delimiters, and so are bytes above 126, whether char
    // is signed or not.
    if (d < 33 || d > 126 || argument.back() != d) return r;
    const auto parts = Split(argument.substr(1, argument.size() - 2), d);
    if (parts.size() != 3) return r;
    const auto family = Decimal(parts[0], 1);
    if (!family) return r;
    if (*family != 1) {
        // Decided before the address is parsed, so an IPv6 address is answered Family without
        // being checked. Other families stay Syntax.
        if (*family == 2) r.status = EprtStatus::Family;
        return r;
    }
    const auto address = DottedAddress(parts[1]);
    const auto port = Decimal(parts[2], 5);
    if (!address || !port || *port > 65535) return r;
    r.status = EprtStatus::Ok;
    r.endpoint.addressNetworkOrder = *address;
    r.endpoint.port = static_cast<uint16_t>(*port);
    return r;
}

std::string PassiveReply(uint32_t addressNetworkOrder, uint16_t port) {
    unsigned char b[4];
    __builtin_memcpy(b, &addressNetworkOrder, sizeof b);
    char text[80];
    // The reverse of ParsePort: port 1025 is written as 4,1.
    std::snprintf(text, sizeof text, "227 Entering Passive Mode (%u,%u,%u,%u,%u,%u).", b[0], b[1], b[2], b[3],
                  static_cast<unsigned>(port >> 8), static_cast<unsigned>(port & 0xFF));
    return text;
}

std::string ExtendedPassiveReply(uint16_t port) {
    char text[80];
    std::snprintf(text, sizeof text, "229 Entering Extended Passive Mode (|||%u|).", static_cast<unsigned>(port));
    return text;
}

std::optional<VirtualPath> ResolvePath(const VirtualPath& current, std::string_view argument) {
    VirtualPath path;
    // A relative path starts from a copy of current, and an empty argument resolves to current
    // itself.
    if (argument.empty() || (argument.front() != '/' && argument.front() != '\\')) path = current;
    size_t start = 0;
    // The last name sets start to size + 1, which ends the loop. From {"a"}, "../b/./c" pops "a"
    // and yields {"b", "c"}.
    while (start <= argument.size()) {
        size_t end = argument.find_first_of("/\\", start);
        if (end == std::string_view::npos) end = argument.size();
        const std::string_view name = argument.substr(start, end - start);
        start = end + 1;
        if (name.empty() || name == ".") continue;
        if (name == "..") {
            if (path.empty()) return std::nullopt;
            path.pop_back();
            continue;
        }
        if (name.size() > kMaxName) return std::nullopt;
        for (char c : name)
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return std::nullopt;
        // Checked as each name is added, so a later ".." cannot make up for a path that was too
        // deep on the way.
        if (path.size() >= kMaxDepth) return std::nullopt;
        path.emplace_back(name);
    }
    return path;
}

std::string RelativeText(const VirtualPath& path) {
    std::string text;
    for (const auto& name : path) {
        if (!text.empty()) text += '/';
        text += name;
    }
    return text;
}

std::string QuotedPath(const VirtualPath& path) {
    // Home has no names, so it comes out as "/" between quotes.
    std::string text = "\"";
    const std::string plain = "/" + RelativeText(path);
    for (char c : plain) {
        text += c;
        if (c == '"') text += '"';
    }
    return text + "\"";
}

bool PathIsWithin(std::string_view inner, std::string_view outer) {
    if (inner.empty() || outer.empty() || inner.front() != '/' || outer.front() != '/') return false;
    const auto in = Names(inner);
    const auto out = Names(outer);
    // An outer of "/" has no names and so holds every absolute inner path without a "..".
    if (!in || !out || in->size() < out->size()) return false;
    for (size_t i = 0; i < out->size(); ++i)
        if ((*in)[i] != (*out)[i]) return false;
    return true;
}

} // namespace plat::ftp
