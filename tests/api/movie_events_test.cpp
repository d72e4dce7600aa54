// Movie events as the host receives them: equal notices posted before a tick
// reach the host once, notices that differ in their data word stay apart,
// the palette notice keeps the newest data, and a callback that posts on
// every delivery cannot hold the tick.
#include <gtest/gtest.h>
#include <vector>

#include "api/host_movie.h"
#include "snvapi.h"
#include "support/testhost.h"

namespace {

template <typename T> T Export(uint32_t ordinal) { return reinterpret_cast<T>(SnvProcByOrdinal(ordinal)); }

struct Posted {
    int32_t code;
    intptr_t data;
};

std::vector<intptr_t> Delivered(const TestHost &host) {
    std::vector<intptr_t> out;
    for (const HostCall &c : host.calls)
        if (c.word == HR_MOVIE_EVENT) {
            out.push_back(c.args[2]);
            out.push_back(c.args[3]);
        }
    return out;
}

TEST(MovieEventQueue, CoalescesAsDecided) {
    struct Row {
        const char *what;
        std::vector<Posted> posted;
        std::vector<intptr_t> delivered; // code, data pairs in order
    };
    const std::vector<Row> rows = {
        {"same member changed twice", {{12, 5}, {12, 5}}, {12, 5}},
        {"two members changed", {{12, 5}, {12, 6}}, {12, 5, 12, 6}},
        {"two members created", {{10, 5}, {10, 6}}, {10, 5, 10, 6}},
        {"two media changes", {{14, 5}, {14, 6}, {14, 5}}, {14, 5, 14, 6}},
        {"palette keeps the newest data", {{17, 1}, {17, 2}}, {17, 2}},
        {"codes without data coalesce", {{15, 1}, {15, 2}}, {15, 1}},
        {"cast entries appended", {{24, 0}, {24, 1}, {24, 1}}, {24, 0, 24, 1}},
        {"order is kept", {{13, 3}, {12, 3}, {13, 3}}, {13, 3, 12, 3}},
    };
    for (const Row &row : rows) {
        TestHost host;
        HostMovie m;
        ASSERT_TRUE(m.Open(host.record.word)) << row.what;
        for (const Posted &p : row.posted)
            ASSERT_EQ(Export<decltype(&SendMovieEvent)>(108)(m.movie, p.code, p.data), 1);
        host.Clear();
        Export<decltype(&EngineServiceTick)>(107)(m.movie);
        EXPECT_EQ(Delivered(host), row.delivered) << row.what;
        m.Close();
    }
}

EngineMovie *g_poster = nullptr;
int g_seen = 0;
void PostOnEveryDelivery(EngineMovie *movie, void *, int32_t code, const intptr_t *data) {
    ++g_seen;
    // A new member each time, so no notice coalesces with the last.
    if (g_poster != nullptr) Export<decltype(&SendMovieEvent)>(108)(movie, code, data[0] + 1);
}

TEST(MovieEventQueue, ACallbackThatAlwaysPostsCannotHoldTheTick) {
    HostRecord record{};
    record.word[HR_MOVIE_EVENT] = reinterpret_cast<SnvWord>(&PostOnEveryDelivery);
    HostMovie m;
    ASSERT_TRUE(m.Open(record.word));
    g_poster = m.movie;
    g_seen = 0;
    ASSERT_EQ(Export<decltype(&SendMovieEvent)>(108)(m.movie, 10, 1), 1);
    Export<decltype(&EngineServiceTick)>(107)(m.movie);
    const int firstTick = g_seen;
    EXPECT_GT(firstTick, 1) << "notices posted during the pass join it";
    EXPECT_LT(firstTick, 1000) << "the pass is capped";
    // What the pass left waits for the next tick, and it is delivered then.
    Export<decltype(&EngineServiceTick)>(107)(m.movie);
    EXPECT_GT(g_seen, firstTick);
    g_poster = nullptr;
    Export<decltype(&EngineServiceTick)>(107)(m.movie);
    m.Close();
}

TEST(MovieEventQueue, TheMainStagePlayerReachesTheHostAsZero) {
    // A label added through the movie's own player names that player when it
    // posts; the host must still see the main stage as 0.
    TestHost host;
    HostMovie m;
    ASSERT_TRUE(m.Open(host.record.word));
    host.Clear();
    ASSERT_NE(Export<decltype(&AddFrameLabel)>(609)(m.movie, nullptr, 1), 0);
    Export<decltype(&EngineServiceTick)>(107)(m.movie);
    int seen = 0;
    for (const HostCall &c : host.calls)
        if (c.word == HR_MOVIE_EVENT && c.args[2] == 16) {
            ++seen;
            EXPECT_EQ(c.args[1], 0) << "player word of the labels notice";
        }
    EXPECT_EQ(seen, 1);
    m.Close();
}

TEST(MovieEventQueue, NothingIsQueuedWithoutTheCallback) {
    TestHost host;
    host.Withdraw(HR_MOVIE_EVENT);
    HostMovie m;
    ASSERT_TRUE(m.Open(host.record.word));
    EXPECT_EQ(Export<decltype(&SendMovieEvent)>(108)(m.movie, 12, 5), 1);
    Export<decltype(&EngineServiceTick)>(107)(m.movie);
    EXPECT_EQ(host.Count(HR_MOVIE_EVENT), 0);
    m.Close();
}

} // namespace
