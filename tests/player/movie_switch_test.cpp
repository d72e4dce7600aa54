// go and play to another movie: the movie is opened in place of the
// playing one once its scripts have returned, on the frame or label asked
// for; play done comes back to the movie and frame play left.
#include <gtest/gtest.h>

#include <string>

#include "core/stage_context.h"
#include "parlo/player/navigation.h"
#include "platform/filespec.h"
#include "platform/ui.h"
#include "tests/player/player_fixture.h"

namespace {

::testing::AssertionResult AddLabels(PlayerMovie &m, std::initializer_list<std::pair<int32_t, const char *>> labels) {
    auto add = PlayerMovie::Export<decltype(&AddFrameLabel)>(609);
    auto name = PlayerMovie::Export<decltype(&SetFrameLabelText)>(608);
    for (const auto &l : labels) {
        int32_t n = add(m.movie, nullptr, l.first);
        if (n < 1 || name(m.movie, nullptr, n, l.second, 1) != 1) return ::testing::AssertionFailure() << "label " << l.second;
    }
    return ::testing::AssertionSuccess();
}

// The first movie: ten frames, labels "a" at 2 and "b" at 5. The second
// beside it: six frames on a wider stage, label "s" at 4 (saved with it).
std::string FirstMovie() {
    static std::string path;
    if (path.empty()) {
        path = PlayerTestFolder() + "/first.dir";
        FixtureMovie first;
        EXPECT_TRUE(WriteFixtureFile(path, FixtureMovieBytes(first)));
        const std::string written = PlayerTestFolder() + "/second-written.dir";
        FixtureMovie second;
        second.frames = 6;
        second.stageRight = 200;
        EXPECT_TRUE(WriteFixtureFile(written, FixtureMovieBytes(second)));
        PlayerMovie m;
        EXPECT_TRUE(m.Open(written));
        EXPECT_TRUE(AddLabels(m, {{4, "s"}}));
        FileSpec target = LocalFileSpec(PlayerTestFolder() + "/second.dir");
        EXPECT_EQ(PlayerMovie::Export<decltype(&ApiSaveMovie)>(121)(m.movie, &target, 0, 0), 1);
        m.Close();
    }
    return path;
}

::testing::AssertionResult OpenFirst(PlayerMovie &m, uint32_t flags = 0) {
    const std::string path = FirstMovie();
    ::testing::AssertionResult opened = m.Open(path, flags);
    if (!opened) return opened;
    return AddLabels(m, {{2, "a"}, {5, "b"}});
}

// Runs the text in the movie's message window, then evaluates an
// expression as the host's message window does (export 93), after which
// no script of the movie runs and a pending switch is made.
void RunAndReturn(PlayerMovie &m, const std::string &text) {
    m.Run(text);
    PlayerMovie::Export<decltype(&MovieInstanceRunText)>(93)(&m.instance, 1, "0", nullptr);
}

const char *const kWhere = "put the movieName && the frame && the lastFrame";

struct SwitchRow {
    const char *name;
    const char *text;
    const char *during; // what the text prints (the old movie's scripts run it to its end)
    const char *after;  // what kWhere prints once the switch is made
};
const SwitchRow kSwitchRows[] = {
    {"GoToAMovieStartsOnItsFirstFrame", "go 3\ngo to movie \"second.dir\"\nput the movieName && the frame",
     "-- \"first.dir 3\"\n", "-- \"second.dir 1 6\"\n"},
    {"GoToAFrameOfAMovie", "go to frame 3 of movie \"second.dir\"", "", "-- \"second.dir 3 6\"\n"},
    {"GoToALabelOfAMovie", "go to frame \"s\" of movie \"second.dir\"", "", "-- \"second.dir 4 6\"\n"},
    {"AMissingLabelOfAMovieStartsOnItsFirstFrame", "go to frame \"zz\" of movie \"second.dir\"", "",
     "-- \"second.dir 1 6\"\n"},
    {"AFramePastTheLastOfAMovieIsItsLast", "go to frame 50 of movie \"second.dir\"", "", "-- \"second.dir 6 6\"\n"},
};

TEST(MovieSwitch, GoToAnotherMovie) {
    for (const SwitchRow &row : kSwitchRows) {
        PlayerMovie m;
        ASSERT_TRUE(OpenFirst(m));
        m.Clear();
        RunAndReturn(m, row.text);
        EXPECT_EQ(m.Output(), row.during) << row.name;
        EXPECT_TRUE(m.errors.empty()) << row.name;
        m.Expect({row.name, kWhere, row.after, -1}, "after the switch");
        m.Close();
    }
}

TEST(MovieSwitch, AFullPathOpensTheMovieToo) {
    PlayerMovie m;
    ASSERT_TRUE(OpenFirst(m));
    RunAndReturn(m, "go to movie \"" + PlayerTestFolder() + "/second.dir\"");
    m.Expect({"FullPath", kWhere, "-- \"second.dir 1 6\"\n", -1}, "after the switch");
    m.Close();
}

TEST(MovieSwitch, AMissingMovieAlertsAndTheMovieStays) {
    PlayerMovie m;
    ASSERT_TRUE(OpenFirst(m));
    KvlResetAlerts();
    RunAndReturn(m, "go 4\ngo to movie \"missing.dir\"\nput 1");
    EXPECT_EQ(m.Output(), "-- 1\n");
    EXPECT_TRUE(m.errors.empty());
    EXPECT_EQ(KvlAlertCount(), 1);
    const std::string expected = "Unable to open file \"missing.dir\".";
    EXPECT_EQ(KvlLastAlertText(), expected);
    m.Expect({"Stays", kWhere, "-- \"first.dir 4 10\"\n", -1}, "after the go");
    m.Close();
}

TEST(MovieSwitch, PlayDoneComesBackToTheMovieAndFramePlayLeft) {
    PlayerMovie m;
    ASSERT_TRUE(OpenFirst(m));
    RunAndReturn(m, "go 7\nplay frame \"s\" of movie \"second.dir\"\nput 0");
    EXPECT_EQ(m.Output(), "") << "play stops the handler";
    m.Expect({"Played", kWhere, "-- \"second.dir 4 6\"\n", -1}, "after play");
    RunAndReturn(m, "play done");
    m.Expect({"Back", kWhere, "-- \"first.dir 7 10\"\n", -1}, "after play done");
    // The first movie was loaded again: its labels are those of its file.
    m.Expect({"Labels", "put label(\"a\")", "-- 0\n", -1}, "after play done");
    m.Close();
}

TEST(MovieSwitch, APlayWithinTheMovieStillComesBackAcrossASwitch) {
    PlayerMovie m;
    ASSERT_TRUE(OpenFirst(m));
    RunAndReturn(m, "go 2\nplay frame 9");
    RunAndReturn(m, "go to movie \"second.dir\"");
    m.Expect({"Switched", kWhere, "-- \"second.dir 1 6\"\n", -1}, "after the go");
    // The return place names no movie: play done goes to that frame of the movie playing.
    RunAndReturn(m, "play done");
    m.Expect({"Back", kWhere, "-- \"second.dir 2 6\"\n", -1}, "after play done");
    m.Close();
}

// A movie preloaded by a script takes over when it is gone to.
TEST(MovieSwitch, APreloadedMovieTakesOver) {
    PlayerMovie m;
    ASSERT_TRUE(OpenFirst(m));
    RunAndReturn(m, "preloadMovie \"second.dir\"\nput the result\ngo to movie \"second.dir\"");
    EXPECT_EQ(m.Output(), "-- 0\n");
    m.Expect({"TakenOver", kWhere, "-- \"second.dir 1 6\"\n", -1}, "after the go");
    m.Close();
}

ExecContext *ContextOf(PlayerMovie &m) {
    StageContext *stage = PlayerMovie::Export<decltype(&GetMovieStageContext)>(118)(m.movie);
    return stage != nullptr ? stage->holder.context : nullptr;
}

// The two-phase open components use: the first call makes the state and
// opens nothing; the second preloads the movie and goes to it.
TEST(MovieSwitch, TheTwoPhaseOpen) {
    PlayerMovie m;
    ASSERT_TRUE(OpenFirst(m));
    KvlHandle state = nullptr;
    int32_t done = 7;
    EXPECT_EQ(OpenMovieInInstance(ContextOf(m), "second.dir", "s", 0, &state, &done), 0u);
    EXPECT_NE(state, nullptr);
    EXPECT_EQ(done, 0);
    RunAndReturn(m, "go 3");
    m.Expect({"NotYet", kWhere, "-- \"first.dir 3 10\"\n", -1}, "after the first phase");
    EXPECT_EQ(OpenMovieInInstance(ContextOf(m), nullptr, "s", 0, &state, &done), 0u);
    EXPECT_EQ(state, nullptr) << "the state is used up";
    EXPECT_EQ(done, 1);
    RunAndReturn(m, "nothing");
    m.Expect({"Opened", kWhere, "-- \"second.dir 4 6\"\n", -1}, "after the second phase");
    m.Close();
}

// A six-frame movie beside the first whose frame script tells each frame
// it enters, compiled and saved with it.
std::string SteppedMovie() {
    static std::string path;
    if (!path.empty()) return path;
    FirstMovie();
    const std::string written = PlayerTestFolder() + "/stepped-written.dir";
    FixtureMovie movie;
    movie.frames = 6;
    movie.sprites.clear();
    movie.members = {{11, 11, "Frame", FixtureBytes{0, 1}}};
    movie.members.back().text = "on enterFrame\r  put \"entered\" && the movieName && the frame\rend\r";
    movie.frameScripts = {{1, 6, {{1, 11}}}};
    EXPECT_TRUE(WriteFixtureFile(written, FixtureMovieBytes(movie)));
    PlayerMovie m;
    EXPECT_TRUE(m.Open(written));
    StageContext *stage = PlayerMovie::Export<decltype(&GetMovieStageContext)>(118)(m.movie);
    int32_t lib = 0;
    bool compiled = false;
    while (!compiled && PlayerMovie::Export<decltype(&ApiNextUsedCastLib)>(354)(&m.session, &lib) != 0 && lib > 0)
        compiled = PlayerMovie::Export<decltype(&CompileScriptMember)>(890)(stage, static_cast<uint32_t>(lib) | 11u << 16) == 1;
    EXPECT_TRUE(compiled);
    FileSpec target = LocalFileSpec(PlayerTestFolder() + "/stepped.dir");
    EXPECT_EQ(PlayerMovie::Export<decltype(&ApiSaveMovie)>(121)(m.movie, &target, 0, 0), 1);
    m.Close();
    path = PlayerTestFolder() + "/stepped.dir";
    return path;
}

// A script's go to another movie of a playing movie plays its frame at
// once; the components' open loads it on its frame, and the frame is
// played at the movie's next tick, not before.
TEST(MovieSwitch, TheComponentsOpenDoesNotStepTheFrame) {
    SteppedMovie();
    for (bool byScript : {true, false}) {
        PlayerMovie m;
        ASSERT_TRUE(OpenFirst(m));
        m.session.word[PS_MAIN_INSTANCE] = reinterpret_cast<SnvWord>(&m.instance);
        PlayerMovie::Export<decltype(&MovieInstancePlay)>(96)(&m.instance);
        m.Clear();
        if (byScript) {
            RunAndReturn(m, "go to frame 3 of movie \"stepped.dir\"");
            EXPECT_EQ(m.Output(), "-- \"entered stepped.dir 3\"\n") << "by script";
        } else {
            int32_t done = 0;
            EXPECT_EQ(OpenMovieInInstance(ContextOf(m), "stepped.dir", nullptr, 3, nullptr, &done), 0u);
            RunAndReturn(m, "nothing");
            EXPECT_EQ(m.Output(), "") << "opened, not stepped";
            m.Expect({"OnItsFrame", kWhere, "-- \"stepped.dir 3 6\"\n", -1}, "before the tick");
            m.Clear();
            uint32_t wait = 0;
            PlayerMovie::Export<decltype(&MovieInstanceTick)>(97)(&m.instance, 0, &wait, nullptr, nullptr, 0);
            EXPECT_EQ(m.Output(), "-- \"entered stepped.dir 3\"\n") << "at the tick";
        }
        EXPECT_TRUE(m.errors.empty());
        m.Close();
    }
}

TEST(MovieSwitch, TheOpenAtOnceAndItsFailures) {
    {
        PlayerMovie m;
        ASSERT_TRUE(OpenFirst(m));
        int32_t done = 0;
        EXPECT_EQ(OpenMovieInInstance(ContextOf(m), "second.dir", nullptr, 5, nullptr, &done), 0u);
        EXPECT_EQ(done, 1);
        RunAndReturn(m, "nothing");
        m.Expect({"AtOnce", kWhere, "-- \"second.dir 5 6\"\n", -1}, "without a state");
        KvlHandle state = nullptr;
        EXPECT_EQ(OpenMovieInInstance(ContextOf(m), "missing.dir", nullptr, 1, &state, &done), kOpenMovieFailed);
        EXPECT_EQ(state, nullptr) << "no state for a file that is not there";
        EXPECT_EQ(OpenMovieInInstance(ContextOf(m), "first.dir", nullptr, 1, &state, &done), 0u);
        ASSERT_NE(state, nullptr);
        FreeSavedMovieState(&state);
        EXPECT_EQ(state, nullptr);
        m.Expect({"Stays", kWhere, "-- \"second.dir 5 6\"\n", -1}, "after the state was freed");
        m.Close();
    }
    PlayerMovie safe;
    ASSERT_TRUE(OpenFirst(safe, 0x20));
    KvlHandle state = nullptr;
    int32_t done = 0;
    EXPECT_EQ(OpenMovieInInstance(ContextOf(safe), "second.dir", nullptr, 1, &state, &done), kOpenMovieFailed);
    EXPECT_EQ(state, nullptr);
    safe.Close();
}

} // namespace
