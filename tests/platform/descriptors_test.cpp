// The descriptor limit a program of the suite runs under: each raises its
// soft limit to the hard one at its start, so the common soft limit of 1,024
// no longer bounds a recorder whose system allows it more.
#include "platform/Descriptors.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>

TEST(Descriptors, TheSoftLimitIsRaisedToTheHardLimit) {
    rlimit avant{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &avant), 0);
    ASSERT_GT(avant.rlim_max, 1024u) << "the machine's hard limit leaves nothing to raise";
    for (rlim_t depart : {rlim_t{1024}, avant.rlim_max}) {
        rlimit bas = avant;
        bas.rlim_cur = depart;
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &bas), 0);
        EXPECT_EQ(plat::RaiseDescriptorLimit(), static_cast<long>(avant.rlim_max)) << depart;
        rlimit apres{};
        ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &apres), 0);
        EXPECT_EQ(apres.rlim_cur, avant.rlim_max) << depart;
        EXPECT_EQ(apres.rlim_max, avant.rlim_max) << depart;
    }
    setrlimit(RLIMIT_NOFILE, &avant);
}
