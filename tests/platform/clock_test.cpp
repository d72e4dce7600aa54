// The 60 Hz tick count: from the test clock's milliseconds, and from the
// kernel's coarse clock, as (milliseconds * 60 / 1000) truncated; out of
// line and inline alike.
#include <cstdint>
#include <gtest/gtest.h>
#include <time.h>

#include "platform/clock.h"

namespace {

uint64_t CoarseMs() {
    timespec ts;
    EXPECT_EQ(clock_gettime(CLOCK_MONOTONIC_COARSE, &ts), 0);
    return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

// Both forms of the count: the one a caller links to and the one inlined.
const struct {
    const char *name;
    uint32_t (*count)();
} kForms[] = {{"KvlTickCount", KvlTickCount}, {"KvlTickCountInline", [] { return KvlTickCountInline(); }}};

TEST(TickCount, FromTheTestClock) {
    // Around tick edges (16.67 ms), second edges and past 32 bits of ticks.
    const uint64_t kMs[] = {
        0, 16, 17, 33, 34, 999, 1000, 1001, 1016, 1017, 59999, 60000, 71582788266ull, 71582788267ull};
    for (const auto &form : kForms)
        for (uint64_t ms : kMs) {
            KvlTestClockOn(ms);
            EXPECT_EQ(form.count(), static_cast<uint32_t>(ms * 60 / 1000)) << form.name << " " << ms;
        }
    KvlTestClockOff();
}

TEST(TickCount, FromTheCoarseClock) {
    for (const auto &form : kForms)
        for (int i = 0; i < 1000; ++i) {
            const uint64_t before = CoarseMs();
            const uint32_t ticks = form.count();
            const uint64_t after = CoarseMs();
            const auto low = static_cast<uint32_t>(before * 60 / 1000), high = static_cast<uint32_t>(after * 60 / 1000);
            // Unsigned distances: the count wraps as the clock does.
            ASSERT_LE(ticks - low, high - low) << form.name << " " << before << " " << after;
        }
}

// The test clock going off gives the system clock back to both forms.
TEST(TickCount, BackToTheCoarseClockAfterTheTestClock) {
    KvlTestClockOn(5000);
    KvlTestClockOff();
    for (const auto &form : kForms) {
        const uint64_t before = CoarseMs();
        const uint32_t ticks = form.count();
        const uint64_t after = CoarseMs();
        const auto low = static_cast<uint32_t>(before * 60 / 1000), high = static_cast<uint32_t>(after * 60 / 1000);
        EXPECT_LE(ticks - low, high - low) << form.name;
    }
}

// A reading turned into ticks: every millisecond of a second at its first
// and last nanosecond, with seconds whose ticks pass 32 bits.
TEST(TickCount, OfEveryMillisecond) {
    const int64_t kSeconds[] = {0, 1, 59, 3600, 71582788, 71582789, 4000000000};
    for (int64_t s : kSeconds)
        for (uint32_t ms = 0; ms < 1000; ++ms)
            for (uint32_t extra : {0u, 999999u}) {
                timespec ts{};
                ts.tv_sec = static_cast<time_t>(s);
                ts.tv_nsec = static_cast<long>(ms * 1000000u + extra);
                const uint64_t total = static_cast<uint64_t>(s) * 1000u + ms;
                ASSERT_EQ(KvlTicksOfTime(ts), static_cast<uint32_t>(total * 60 / 1000)) << s << " s " << ms << " ms";
            }
}

// The kernel's entry, once the first reading has looked for it, reads the
// same clock as the C library's.
TEST(TickCount, TheEntryReadsTheCoarseClock) {
    (void)KvlTickCount();
    for (int i = 0; i < 100; ++i) {
        const uint64_t before = CoarseMs();
        timespec ts{};
        ASSERT_EQ(g_kvlClockRead.load()(CLOCK_MONOTONIC_COARSE, &ts), 0);
        const uint64_t after = CoarseMs();
        const uint64_t ms = static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
        ASSERT_GE(ms, before);
        ASSERT_LE(ms, after);
    }
}

} // namespace
