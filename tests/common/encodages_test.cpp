// Base64, uuencode line, MD5 and G.711 mu-law.
#include "U_Base64.h"
#include "U_Digest.h"
#include "U_G711.h"
#include "U_Md5.h"

#include "TestPaths.h"
#include "platform/Files.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using testsupport::TempDir;

namespace {
std::string Encode(uint8_t mode, const std::string& in) {
    std::vector<char> t(TailleTamponEncodage, 'x');
    return EncodeTexte(t.data(), mode, reinterpret_cast<const uint8_t*>(in.data()), static_cast<int32_t>(in.size()));
}
std::string Decode(std::string in, int32_t* count = nullptr) {
    in.push_back(0);
    int32_t n = DecodeBase64(in.data());
    if (count) *count = n;
    EXPECT_EQ(in[static_cast<size_t>(n)], 0);
    return in.substr(0, static_cast<size_t>(n));
}
} // namespace

TEST(Base64, Rfc4648VectorsAndLogins) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},          {"f", "Zg=="},         {"fo", "Zm8="},       {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
        // A login with an empty password ends in one "=".
        {"user:", "dXNlcjo="},
        {"admin:12345", "YWRtaW46MTIzNDU="},
        // Bytes above 127 (code page 1252 accents) are encoded as the bytes they are.
        {"op\xE9rateur:m\xF4t", "b3DpcmF0ZXVyOm30dA=="},
    };
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(Encode(1, in), out) << in;
        EXPECT_EQ(Encode(2, in), out) << in;
    }
}

TEST(Base64, SizeLimitAndBufferCleared) {
    std::string big(3068, '\xA5');
    std::string e = Encode(1, big);
    EXPECT_EQ(e.size(), 4092u);
    EXPECT_EQ(Decode(e), big);
    EXPECT_EQ(Encode(1, std::string(3069, 'a')), "");
    // The text overload takes the text's own length.
    std::vector<char> t(TailleTamponEncodage, 'z');
    EXPECT_STREQ(EncodeTexte(t.data(), 1, "user:pass"), "dXNlcjpwYXNz");
    EXPECT_EQ(t[12], 0);
    EXPECT_EQ(t[TailleTamponEncodage - 1], 0);
}

TEST(Base64, UuencodeLine) {
    // Length character 32 + count (backquote for 0), four characters per three
    // bytes with the backquote for 0, no fill and no line end.
    const std::pair<std::string, std::string> cases[] = {
        {"Cat", "#0V%T"},
        {std::string("\0\0\0", 3), "#````"},
        {"ab", "\"86(`"},
        {"", "`"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(Encode(0, in), out) << in;
    std::string b45;
    for (int i = 0; i < 45; ++i) b45.push_back(static_cast<char>(i));
    EXPECT_EQ(Encode(0, b45), "M``$\"`P0%!@<(\"0H+#`T.#Q`1$A,4%187&!D:&QP='A\\@(2(C)\"4F)R@I*BLL");
}

TEST(Base64, InPlaceDecoding) {
    struct Case {
        const char* in;
        std::string out;
    } cases[] = {
        {"TWFu", "Man"},
        {"TWE=", "Ma"},
        {"TQ==", "M"},
        {"TWE", "Ma"},          // unpadded tail at the end of the text
        {"TWFu TWFu", "Man"},   // a blank ends the decoding
        {"TWFu\r\nTWFu", "Man"},
        {"=TWFu", ""},
        {"", ""},
        {"Zm9vYmFy", "foobar"},
        {"\xE9TWFu", ""},       // a byte above 127 ends it too
    };
    for (const auto& c : cases) EXPECT_EQ(Decode(c.in), c.out) << c.in;
    // SDP parameter sets as a camera sends them.
    int32_t n = 0;
    std::string sps = Decode("Z0IAKeKQFAe2AtwEBAaQeJEV", &n);
    EXPECT_EQ(n, 18);
    EXPECT_EQ(static_cast<unsigned char>(sps[0]), 0x67);
}

TEST(Md5, Rfc1321TestSuite) {
    const std::pair<std::string, std::string> cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& [in, digest] : cases) EXPECT_EQ(Md5Hex(in), digest) << in;
}

TEST(Md5, PiecewiseFeedingGivesTheSameDigest) {
    auto hex = [](const uint8_t d[16]) {
        char h[33];
        for (int i = 0; i < 16; ++i) snprintf(h + 2 * i, 3, "%02x", d[i]);
        return std::string(h);
    };
    ContexteMd5 ctx;
    uint8_t d[16];
    Md5Init(&ctx);
    Md5Ajoute(&ctx, reinterpret_cast<const uint8_t*>("a"), 1);
    Md5Ajoute(&ctx, reinterpret_cast<const uint8_t*>("zzz"), -1); // changes nothing
    Md5Ajoute(&ctx, reinterpret_cast<const uint8_t*>("zzz"), 0);
    Md5Ajoute(&ctx, reinterpret_cast<const uint8_t*>("bc"), 2);
    Md5Termine(&ctx, d);
    EXPECT_EQ(hex(d), "900150983cd24fb0d6963f7d28e17f72");

    // Pieces straddling block boundaries, from an odd address.
    std::string msg(1000, 0);
    for (size_t i = 0; i < msg.size(); ++i) msg[i] = static_cast<char>(i * 7 + 3);
    std::string whole = Md5Hex(msg);
    std::vector<uint8_t> buf(msg.size() + 1);
    std::memcpy(buf.data() + 1, msg.data(), msg.size());
    Md5Init(&ctx);
    size_t pos = 0;
    for (int step : {1, 63, 64, 65, 127, 3, 200, 477}) {
        Md5Ajoute(&ctx, buf.data() + 1 + pos, step);
        pos += static_cast<size_t>(step);
    }
    ASSERT_EQ(pos, msg.size());
    Md5Termine(&ctx, d);
    EXPECT_EQ(hex(d), whole);
    // An RFC 2617 response as the digest callers build it.
    EXPECT_EQ(Md5Hex("Mufasa:testrealm@host.com:Circle Of Life"), "939e7578ed9e3c518a452acee763bce9");
}

TEST(G711, EdgeValues) {
    EXPECT_EQ(EncodeUnUlaw(0), 0xFF);
    EXPECT_EQ(EncodeUnUlaw(32767), 0x80);
    EXPECT_EQ(EncodeUnUlaw(32635), 0x80);
    EXPECT_EQ(EncodeUnUlaw(-32767), 0x02); // never 0x00
    EXPECT_EQ(EncodeUnUlaw(-32768), 0x02);
    EXPECT_EQ(DecodeUnUlaw(0xFF), 0);
    EXPECT_EQ(DecodeUnUlaw(0x80), 32124);
    EXPECT_EQ(DecodeUnUlaw(0x00), -32124);
    // Gain: 0x8C decodes to 19,836; doubled it passes the clamp.
    EXPECT_EQ(DecodeUnUlaw(0x8C), 19836);
    EXPECT_EQ(AppliqueGainUlaw(1, 0x8C), EncodeUnUlaw(32630));
    EXPECT_EQ(AppliqueGainUlaw(1, 0x8C), 0x80);
    EXPECT_EQ(AppliqueGainUlaw(0, 0x9A), 0x9A);
    EXPECT_EQ(AppliqueGainUlaw(1, 0x0C), EncodeUnUlaw(-32630));
    // Every code decodes and re-encodes to itself (but 0x00, which is suppressed).
    for (int u = 1; u < 256; ++u) {
        if (u == 0x7F) continue; // -0 decodes to 0, which encodes as +0 (0xFF)
        EXPECT_EQ(EncodeUnUlaw(DecodeUnUlaw(static_cast<uint8_t>(u))), u) << u;
    }
}

// The same samples through sox's mu-law coder (dither off) and the 256 codes
// through ffmpeg's decoder. sox works on the 14-bit scale, which agrees with
// ours for samples that are multiples of 4; it does not suppress the zero
// code, which is the one difference allowed.
TEST(G711, AgreesWithSoxAndFfmpeg) {
    ASSERT_TRUE(testsupport::OnPath("sox")) << "sox is needed for this test";
    ASSERT_TRUE(testsupport::OnPath("ffmpeg")) << "ffmpeg is needed for this test";
    TempDir dir;
    std::vector<int16_t> samples;
    for (int s = -32764; s <= 32764; s += 4) samples.push_back(static_cast<int16_t>(s));
    std::string raw(reinterpret_cast<const char*>(samples.data()), samples.size() * 2);
    ASSERT_TRUE(plat::ReplaceFileAtomically(dir / "in.raw", raw));
    std::string log;
    ASSERT_EQ(testsupport::RunCommand("sox -D -t raw -r 8000 -e signed -b 16 -c 1 " + (dir / "in.raw") +
                                          " -t raw -e u-law -b 8 -c 1 " + (dir / "out.ul"),
                                      &log),
              0)
        << log;
    auto theirs = plat::ReadWholeFile(dir / "out.ul");
    ASSERT_TRUE(theirs);
    ASSERT_EQ(theirs->size(), samples.size());
    std::vector<uint8_t> ours(samples.size());
    EncodeUlaw(samples.data(), ours.data(), static_cast<int32_t>(samples.size()));
    size_t mismatches = 0, suppressed = 0;
    for (size_t i = 0; i < samples.size(); ++i) {
        auto t = static_cast<uint8_t>((*theirs)[i]);
        if (t == 0x00 && ours[i] == 0x02) ++suppressed;
        else if (ours[i] != t) ++mismatches;
    }
    EXPECT_EQ(mismatches, 0u);
    EXPECT_GT(suppressed, 0u); // the loudest negative samples
    for (uint8_t c : ours) ASSERT_NE(c, 0x00);

    // Decoding: all 256 codes.
    std::string codes;
    for (int u = 0; u < 256; ++u) codes.push_back(static_cast<char>(u));
    ASSERT_TRUE(plat::ReplaceFileAtomically(dir / "all.ul", codes));
    ASSERT_EQ(testsupport::RunCommand("ffmpeg -nostdin -loglevel error -y -f mulaw -ar 8000 -ac 1 -i " + (dir / "all.ul") +
                                          " -f s16le " + (dir / "all.raw"),
                                      &log),
              0)
        << log;
    auto pcm = plat::ReadWholeFile(dir / "all.raw");
    ASSERT_TRUE(pcm);
    ASSERT_EQ(pcm->size(), 512u);
    std::vector<int16_t> decoded(256);
    EXPECT_EQ(DecodeUlaw(reinterpret_cast<const uint8_t*>(codes.data()), decoded.data(), 256), 256);
    for (int u = 0; u < 256; ++u) {
        int16_t t;
        std::memcpy(&t, pcm->data() + 2 * u, 2);
        EXPECT_EQ(decoded[static_cast<size_t>(u)], t) << u;
    }
}

TEST(Digest, OneComputationForEveryCameraRequest) {
    // RFC 2617's example, with qop; then without qop (RFC 2069) over the same values.
    EXPECT_EQ(ReponseDigest("Mufasa", "testrealm@host.com", "Circle Of Life", "dcd98b7102dd2f0e8b11d0f600bfb0c093",
                            "GET", "/dir/index.html", "auth", "00000001", "0a4f113b"),
              "6629fae49393a05397450978507c4ef1");
    EXPECT_EQ(ReponseDigest("Mufasa", "testrealm@host.com", "Circle Of Life", "dcd98b7102dd2f0e8b11d0f600bfb0c093",
                            "GET", "/dir/index.html"),
              "670fd8c2df070c60b045671b8b24ff02");
    // Quoted values: '"' and '\' escaped, nothing else touched.
    EXPECT_EQ(CiteDigest("a\"b\\c d"), "a\\\"b\\\\c d");
}
