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
        if (n < 1 || name(m.movie, nullptr, n, l.second, 1) != 1)
            return ::testing::AssertionFailure() << "label " << l.second;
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

// A go without a step to the frame: in the movie the frame stays (a label
// must still be there); another movie starts on its label or first frame.
TEST(MovieSwitch, AGoWithoutAStepToTheFrame) {
    struct Row {
        const char *name;
        ScriptValue frame;
        const char *movie; // null: this movie
        const char *where;
        int32_t error;
    };
    const Row rows[] = {
        {"ANumberInThisMovie", IntegerValue(6), nullptr, "-- \"first.dir 3 10\"\n", -1},
        {"ALabelInThisMovie", IntegerValue(0), nullptr, "-- \"first.dir 3 10\"\n", -1},
        {"ANumberOfAnotherMovie", IntegerValue(5), "second.dir", "-- \"second.dir 1 6\"\n", -1},
        {"ALabelOfAnotherMovie", IntegerValue(0), "second.dir", "-- \"second.dir 4 6\"\n", -1},
    };
    for (const Row &row : rows) {
        PlayerMovie m;
        ASSERT_TRUE(OpenFirst(m));
        RunAndReturn(m, "go 3");
        ExecContext *context = ContextOf(m);
        ScriptValue frame = row.frame;
        const bool label = std::string(row.name).find("Label") != std::string::npos;
        if (label) {
            ASSERT_TRUE(MakeStringFromCString(&context->values, row.movie != nullptr ? "s" : "b", &frame));
        }
        KvlHandle movie = nullptr;
        if (row.movie != nullptr) {
            movie = KvlNewHandle(std::strlen(row.movie) + 1);
            std::memcpy(KvlHandleData(movie), row.movie, std::strlen(row.movie) + 1);
        }
        GoToFrameValue(context, kGoLoadOnly, frame, movie);
        EXPECT_EQ(context->values.errorNumber, 0) << row.name;
        RunAndReturn(m, "nothing");
        m.Expect({row.name, kWhere, row.where, -1}, "a go without a step");
        m.Close();
    }
    // A label that is not there is still an error, and nothing moves.
    PlayerMovie m;
    ASSERT_TRUE(OpenFirst(m));
    RunAndReturn(m, "go 3");
    ExecContext *context = ContextOf(m);
    ScriptValue missing = VoidValue();
    ASSERT_TRUE(MakeStringFromCString(&context->values, "zz", &missing));
    const int32_t state = context->values.state;
    GoToFrameValue(context, kGoLoadOnly, missing, nullptr);
    EXPECT_EQ(context->values.errorNumber, kErrFrameNotDefined);
    context->values.errorNumber = 0;
    context->values.state = state;
    m.Expect({"Stays", kWhere, "-- \"first.dir 3 10\"\n", -1}, "a missing label");
    m.Close();
}

TEST(MovieSwitch, TheOpenAtOnceAndItsFailures) {
    {
        PlayerMovie m;
        ASSERT_TRUE(OpenFirst(m));
        int32_t done = 0;
        // Opened at once, without a step to the frame: the movie starts on
        // its first frame, or on the label named.
        EXPECT_EQ(OpenMovieInInstance(ContextOf(m), "second.dir", nullptr, 5, nullptr, &done), 0u);
        EXPECT_EQ(done, 1);
        RunAndReturn(m, "nothing");
        m.Expect({"AtOnce", kWhere, "-- \"second.dir 1 6\"\n", -1}, "without a state");
        EXPECT_EQ(OpenMovieInInstance(ContextOf(m), "second.dir", "s", 2, nullptr, &done), 0u);
        RunAndReturn(m, "nothing");
        m.Expect({"AtOnceOnALabel", kWhere, "-- \"second.dir 4 6\"\n", -1}, "without a state");
        KvlHandle state = nullptr;
        EXPECT_EQ(OpenMovieInInstance(ContextOf(m), "missing.dir", nullptr, 1, &state, &done), kOpenMovieFailed);
        EXPECT_EQ(state, nullptr) << "no state for a file that is not there";
        EXPECT_EQ(OpenMovieInInstance(ContextOf(m), "first.dir", nullptr, 1, &state, &done), 0u);
        ASSERT_NE(state, nullptr);
        FreeSavedMovieState(&state);
        EXPECT_EQ(state, nullptr);
        m.Expect({"Stays", kWhere, "-- \"second.dir 4 6\"\n", -1}, "after the state was freed");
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
