// A stream's waiting sessions wake with its blocks: only the registered
// ones, and a block that comes before the wait is not lost.
#include "TestPaths.h"
#include "U_SpectateursFlux.h"

#include <gtest/gtest.h>

#include <atomic>

namespace {

// Waits for blocks without bound and counts them.
class Spectateur : public plat::Thread {
public:
    Spectateur() : plat::Thread(true) {}
    ~Spectateur() override {
        Terminate();
        WaitFor(5000);
    }
    std::atomic<int> reveils{0};

protected:
    void Execute() override {
        while (!WaitTerminated(-1)) ++reveils;
    }
};

} // namespace

TEST(SpectateursFlux, ABlockWakesTheSessionsOfItsStreamOnly) {
    Spectateur quai, porte, absent;
    InscritSpectateur(3, &quai);
    InscritSpectateur(4, &porte);
    // Before the threads wait: the wake is kept for their next wait.
    ReveilleSpectateurs(3);
    quai.Start();
    porte.Start();
    absent.Start();
    ASSERT_TRUE(testsupport::WaitUntil([&] { return quai.reveils == 1; }));
    ReveilleSpectateurs(4);
    ASSERT_TRUE(testsupport::WaitUntil([&] { return porte.reveils == 1; }));
    RetireSpectateur(3, &quai);
    ReveilleSpectateurs(3);
    ReveilleSpectateurs(4);
    ASSERT_TRUE(testsupport::WaitUntil([&] { return porte.reveils == 2; }));
    EXPECT_EQ(quai.reveils, 1) << "withdrawn";
    EXPECT_EQ(absent.reveils, 0);
    RetireSpectateur(4, &porte);
    ReveilleSpectateurs(-1);
    ReveilleSpectateurs(500);
}
