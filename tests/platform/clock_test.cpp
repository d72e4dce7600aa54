// The 60 Hz tick count: from the test clock's milliseconds, and from the
// kernel's coarse clock, as (milliseconds * 60 / 1000) truncated.
#include <gtest/gtest.h>

#include <time.h>

#include <cstdint>

#include "platform/clock.h"

namespace {

uint64_t CoarseMs() {
    timespec ts;
    EXPECT_EQ(clock_gettime(CLOCK_MONOTONIC_COARSE, &ts), 0);
    return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

TEST(TickCount, FromTheTestClock) {
    // Around tick edges (16.67 ms), second edges and past 32 bits of ticks.
    const uint64_t kMs[] = {0, 16, 17, 33, 34, 999, 1000, 1001, 1016, 1017, 59999, 60000, 71582788266ull, 71582788267ull};
    for (uint64_t ms : kMs) {
        KvlTestClockOn(ms);
        EXPECT_EQ(KvlTickCount(), static_cast<uint32_t>(ms * 60 / 1000)) << ms;
    }
    KvlTestClockOff();
}

TEST(TickCount, FromTheCoarseClock) {
    for (int i = 0; i < 1000; ++i) {
        const uint64_t before = CoarseMs();
        const uint32_t ticks = KvlTickCount();
        const uint64_t after = CoarseMs();
        const auto low = static_cast<uint32_t>(before * 60 / 1000), high = static_cast<uint32_t>(after * 60 / 1000);
        // Unsigned distances: the count wraps as the clock does.
        ASSERT_LE(ticks - low, high - low) << before << " " << after;
    }
}

} // namespace
