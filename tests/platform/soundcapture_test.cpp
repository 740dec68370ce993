// The ALSA capture with no sound card: the test's HOME holds an asoundrc
// whose default PCM is ALSA's file plugin on the null device.
#include "platform/SoundCapture.h"
#include "platform/Files.h"
#include "TestPaths.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <string>

using testsupport::TempDir;
using testsupport::WaitUntil;

namespace {

class Capture : public ::testing::Test {
protected:
    void SetUp() override {
        const char* home = std::getenv("HOME");
        homeAvant_ = home ? home : "";
        setenv("HOME", dir.Path().c_str(), 1);
    }
    void TearDown() override { setenv("HOME", homeAvant_.c_str(), 1); }
    TempDir dir;

private:
    std::string homeAvant_;
};

} // namespace

// The card's bytes come in whole blocks, in order, as mu-law as they were.
TEST_F(Capture, BlocksArriveWholeAndInOrder) {
    std::string son;
    for (int i = 0; i < 6000; ++i) son += static_cast<char>((i * 7) & 0xFF);
    ASSERT_TRUE(plat::ReplaceFileAtomically(dir / "carte.ul", son));
    ASSERT_TRUE(plat::ReplaceFileAtomically(dir / ".asoundrc", "pcm.!default {\n type file\n slave.pcm \"null\"\n file \"/dev/null\"\n infile \"" +
                                                                   (dir / "carte.ul") + "\"\n format \"raw\"\n}\n"));
    std::mutex m;
    std::string recu;
    int blocs = 0;
    plat::SoundCapture capture;
    ASSERT_TRUE(capture.Open("default", 2000, [&](const uint8_t* d, std::size_t n) {
        std::lock_guard<std::mutex> l(m);
        EXPECT_EQ(n, 2000u);
        if (blocs++ < 3) recu.append(reinterpret_cast<const char*>(d), n);
    })) << capture.Error();
    EXPECT_TRUE(WaitUntil([&] {
        std::lock_guard<std::mutex> l(m);
        return blocs >= 3;
    }));
    capture.Close();
    EXPECT_FALSE(capture.IsOpen());
    EXPECT_EQ(recu, son);
}

TEST_F(Capture, AMissingCardDoesNotOpenAndSaysWhy) {
    ASSERT_TRUE(plat::ReplaceFileAtomically(dir / ".asoundrc", "pcm.!default {\n type hw\n card 97\n}\n"));
    plat::SoundCapture capture;
    EXPECT_FALSE(capture.Open("default", 2000, [](const uint8_t*, std::size_t) {}));
    EXPECT_FALSE(capture.IsOpen());
    EXPECT_NE(capture.Error(), "");
}
