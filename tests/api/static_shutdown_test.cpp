// A host that keeps its player, session and movie in a static object closes
// them from that object's destructor, at exit. The engine's own tables are
// made later, on first use, so the runtime destroys them first: shut-down
// must not need any of them to still be alive.
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>

#include "snvapi.h"
#include "support/testhost.h"

namespace {

struct StaticHost {
    TestHost host;
    HostPlayer player{};
    PlaybackSession session{};
    MovieInstance instance{};
    bool playerUp = false, sessionUp = false, movieUp = false;

    bool Start() {
        // The Annexes beside the library (the samples of the build) register
        // their file types, which the close takes back.
        host.Withdraw(HR_ANNEX_FOLDER_PROVIDER);
        playerUp = InitPlayer(&player, nullptr, host.record.word) == 1;
        sessionUp = playerUp && OpenSession(&session, &player, 0) == 1;
        movieUp = sessionUp && MovieInstanceCreate(&instance, &session, 0, 0, nullptr, nullptr, 0) == 1;
        return movieUp;
    }
    // Runs after main returned: a failure can only be told by the exit status.
    ~StaticHost() {
        if (movieUp) MovieInstanceDispose(&instance, 1);
        if (sessionUp) CloseSession(&session);
        if (sessionUp && session.word[PS_OPEN] != 0) {
            std::fputs("the session stayed open\n", stderr);
            std::_Exit(3);
        }
        if (playerUp) PlayerShutdown(&player);
    }
};

TEST(HostLifecycle, SessionClosedFromAStaticDestructor) {
    // A fresh process, so that no table of the engine exists before the host's object.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            static StaticHost host;
            if (!host.Start()) std::_Exit(2);
            std::exit(0);
        },
        testing::ExitedWithCode(0), "");
}

} // namespace
