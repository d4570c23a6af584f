#include "input/tickcounter.h"

#include <gtest/gtest.h>

#include "inputtest.h"
#include "platform/interrupts.h"

namespace {

using inputtest::InputTest;
using inputtest::tick;
using kam::pc::getVector;
using kam::pc::kUserTickVector;

int gForeignTicks = 0;
void foreignTickRoutine(kam::pc::Registers&) { ++gForeignTicks; }

using TickCounterTest = InputTest;

TEST_F(TickCounterTest, CountsEveryTickWhileInstalledAndNoneAfter) {
    kam::TickCounter counter;
    const uint32_t start = kam::tickCount();
    tick(5);
    EXPECT_EQ(kam::tickCount(), start + 5);
    tick();
    EXPECT_EQ(kam::tickCount(), start + 6);
    {
        kam::TickCounter second;  // a second counter does not start the count again
        EXPECT_EQ(kam::tickCount(), start + 6);
    }
}

TEST_F(TickCounterTest, LowHalfCarriesIntoHighHalf) {
    kam::TickCounter counter;
    // Up to the next count whose low half is FFFFh.
    tick(0xFFFFu - (kam::tickCount() & 0xFFFFu));
    const uint32_t before = kam::tickCount();
    ASSERT_EQ(before & 0xFFFFu, 0xFFFFu);
    tick();
    EXPECT_EQ(kam::tickCount(), before + 1);
    EXPECT_EQ(kam::tickCount() & 0xFFFFu, 0u);
}

TEST_F(TickCounterTest, RestoresTheVectorItFoundAndSilencesTheOldRoutineMeanwhile) {
    kam::pc::setVector(kUserTickVector, &foreignTickRoutine);
    gForeignTicks = 0;
    tick(2);
    ASSERT_EQ(gForeignTicks, 2);
    {
        kam::TickCounter counter;
        EXPECT_EQ(getVector(kUserTickVector), &kam::tickRoutine);
        const uint32_t start = kam::tickCount();
        tick(3);
        EXPECT_EQ(gForeignTicks, 2);
        EXPECT_EQ(kam::tickCount(), start + 3);
    }
    EXPECT_EQ(getVector(kUserTickVector), &foreignTickRoutine);
    const uint32_t after = kam::tickCount();
    tick();
    EXPECT_EQ(gForeignTicks, 3);
    EXPECT_EQ(kam::tickCount(), after);
}

// A tick that carries while the halves are read must not yield a count made
// of the halves of two counts: 0x0001FFFF and 0x00020000 would combine into
// 0x00010000 or 0x0002FFFF.
TEST(TickHalves, ACarryBetweenTheLoadsIsNeverCombined) {
    struct Case {
        const char* name;
        int tickBeforeLoad;  // the tick arrives just before this load (0, 1, 2)
    };
    for (const Case c : {Case{"before the first high load", 0}, Case{"before the low load", 1},
                         Case{"before the second high load", 2}}) {
        SCOPED_TRACE(c.name);
        uint16_t low = 0xFFFF, high = 0x0001;  // 0x0001FFFF, one tick from a carry
        int loads = 0;
        auto maybeTick = [&] {
            if (loads++ == c.tickBeforeLoad) {
                if (++low == 0) ++high;
            }
        };
        const uint32_t count = kam::combineTickHalves(
            [&] {
                maybeTick();
                return low;
            },
            [&] {
                maybeTick();
                return high;
            });
        EXPECT_EQ(count, 0x00020000u);
    }
}

}  // namespace
