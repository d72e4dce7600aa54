// Movie instances made and disposed through their exports leave no block of
// the engine behind, whatever their cast held and wherever creation failed.
#include <cstring>
#include <gtest/gtest.h>

#include "platform/memory.h"
#include "snvapi.h"

namespace {

struct Session {
    HostRecord host{};
    HostPlayer player{};
    PlaybackSession session{};
    bool Open() { return InitPlayer(&player, nullptr, host.word) == 1 && OpenSession(&session, &player, 0) == 1; }
    ~Session() {
        CloseSession(&session);
        PlayerShutdown(&player);
    }
};

// Creates a movie with a script member holding text, then disposes it.
void MovieCycle(PlaybackSession *session, bool withMember) {
    MovieInstance m{};
    ASSERT_EQ(MovieInstanceCreate(&m, session, 0, 0, nullptr, nullptr, 0), 1);
    auto *movie = reinterpret_cast<EngineMovie *>(m.word[MI_ENGINE_MOVIE]);
    if (withMember) {
        // The movie made after the fixture's first is the second cast library.
        uint32_t ref = 2 | 1u << 16;
        ASSERT_EQ(ApiCreateMember(movie, nullptr, ref, 11, nullptr, 0, nullptr, 0, 0), 1);
        const char text[] = "on hello\rput 1\rend";
        SnvMemberValue v{};
        v.word[0] = reinterpret_cast<SnvWord>(text);
        v.word[1] = sizeof text - 1;
        ASSERT_EQ(SetMemberProp(movie, nullptr, ref, 37, &v), 1);
    }
    MovieInstanceDispose(&m, 0);
}

TEST(MovieInstance, CreateAndDisposeLeaveNothingAllocated) {
    Session s;
    ASSERT_TRUE(s.Open());
    MovieInstance first{};
    ASSERT_EQ(MovieInstanceCreate(&first, &s.session, 0, 0, nullptr, nullptr, 0), 1);
    MovieCycle(&s.session, true); // the lists of the session grow once
    for (bool withMember : {false, true}) {
        size_t before = KvlBlocksInUse();
        MovieCycle(&s.session, withMember);
        EXPECT_EQ(KvlBlocksInUse(), before) << (withMember ? "with a member" : "empty");
    }
    MovieInstanceDispose(&first, 0);
}

TEST(MovieInstance, EveryFailedAllocationIsCleanedUp) {
    Session s;
    ASSERT_TRUE(s.Open());
    MovieCycle(&s.session, false);
    size_t before = KvlBlocksInUse();
    bool succeeded = false;
    int failures = 0;
    for (uint64_t n = 1; n < 400 && !succeeded; ++n) {
        MovieInstance m;
        std::memset(&m, 0x33, sizeof m);
        int32_t code = 0;
        char text[256] = "";
        KvlSetAllocFailAt(n);
        int32_t ok = MovieInstanceCreate(&m, &s.session, 0, 0, &code, text, sizeof text);
        KvlSetAllocFailAt(0);
        if (ok) {
            succeeded = true;
            MovieInstanceDispose(&m, 0);
        } else {
            ++failures;
            // The stage offscreen reports its own shortage; everything else is -122.
            EXPECT_TRUE(code == -122 || code == -413) << "allocation " << n << " code " << code;
            for (int w = 0; w < 15; ++w) EXPECT_EQ(m.word[w], 0u) << "allocation " << n << " word " << w;
        }
        EXPECT_EQ(KvlBlocksInUse(), before) << "allocation " << n;
    }
    EXPECT_TRUE(succeeded);
    EXPECT_GT(failures, 4) << "every allocation of a movie was made to fail once";
}

} // namespace

// A host that closes its session with a movie still open loses nothing: the
// session closes the movie, and the instance no longer names it.
TEST(MovieInstance, SessionCloseClosesMoviesLeftOpen) {
    {
        Session warm;
        ASSERT_TRUE(warm.Open());
    }
    size_t before = KvlBlocksInUse();
    MovieInstance m{};
    {
        Session s;
        ASSERT_TRUE(s.Open());
        ASSERT_EQ(MovieInstanceCreate(&m, &s.session, 0, 0, nullptr, nullptr, 0), 1);
        auto *movie = reinterpret_cast<EngineMovie *>(m.word[MI_ENGINE_MOVIE]);
        uint32_t ref = 1 | 1u << 16;
        ASSERT_EQ(ApiCreateMember(movie, nullptr, ref, 11, nullptr, 0, nullptr, 0, 0), 1);
    }
    EXPECT_EQ(m.word[MI_VALID], 0u);
    EXPECT_EQ(m.word[MI_ENGINE_MOVIE], 0u);
    MovieInstanceDispose(&m, 0); // finds nothing left to free
    EXPECT_EQ(KvlBlocksInUse(), before);
}
