// How many cores the process may use: its affinity mask, and a control
// group's CPU quota as a cpu.max file states it.
#include "platform/cores.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <thread>

namespace {

TEST(Cores, FollowTheAffinityMask) {
    cpu_set_t saved;
    ASSERT_EQ(sched_getaffinity(0, sizeof saved, &saved), 0);
    EXPECT_GE(kam::usableCores(), 1);
    EXPECT_LE(kam::usableCores(), CPU_COUNT(&saved));

    // One processor allowed (as with taskset -c): one core, whatever the
    // machine has.
    int first = 0;
    while (!CPU_ISSET(first, &saved)) ++first;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    const int cores = kam::usableCores();
    ASSERT_EQ(sched_setaffinity(0, sizeof saved, &saved), 0);
    EXPECT_EQ(cores, 1);
}

TEST(Cores, ReadTheQuotaOfACpuMaxFile) {
    struct Case {
        const char* text;
        int cores;  // 0: no limit
    };
    const Case cases[] = {
        {"max 100000\n", 0},
        {"100000 100000\n", 1},
        {"50000 100000\n", 1},
        {"150000 100000\n", 2},
        {"200000 100000", 2},
        {"250000 100000\n", 3},
        {"", 0},
        {"100000\n", 0},
        {"100000 0\n", 0},
        {"-5 100000\n", 0},
        {"12x 100000\n", 0},
        {"0 100000\n", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(kam::cpuMaxCores(c.text), c.cores) << c.text;
}

}  // namespace
