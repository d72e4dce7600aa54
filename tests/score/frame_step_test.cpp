// The frame step's parts that need no host: step timers, frame durations
// from the tempo and the duration table, the tempo channel's waits, the
// rounding accumulator, navigation at the score's edges and the view rects.
#include <climits>
#include <gtest/gtest.h>

#include "core/base/session_errors.h"
#include "score/frame_step.h"

#include "../core/play_fixture.h"

namespace {

TEST(StepTimer, ScaledDurationsAndRemaining) {
    struct Row {
        uint32_t duration, scale, elapsed;
        int32_t done;
        uint32_t remaining;
    } rows[] = {
        {100, 256, 0, 0, 100},
        {100, 256, 99, 0, 1},
        {100, 256, 100, 1, 0},
        {100, 512, 150, 0, 50}, // doubled
        {100, 512, 200, 1, 0},
        {100, 128, 49, 0, 1},                             // halved
        {0, 256, 0, 1, 0},                                // nothing to wait
        {33, 0, 0, 1, 0},                                 // scale 0 makes every timer empty
        {0x7FFFFFFF, 65535, 1000, 0, 0x7FFFFFFFu - 1000}, // clamped, not wrapped
    };
    for (const Row &r : rows) {
        StepTimer t{};
        StepTimerInit(&t, 5000, r.duration, r.scale);
        uint32_t remaining = 12345;
        EXPECT_EQ(StepTimerDone(&t, 5000 + r.elapsed, &remaining), r.done) << r.duration << "/" << r.scale;
        EXPECT_EQ(remaining, r.remaining) << r.duration << "/" << r.scale;
    }
    // A timer that is done stays done, even when the clock wraps back.
    StepTimer t{};
    StepTimerInit(&t, 0xFFFFFFF0u, 0x20, 256);
    EXPECT_EQ(StepTimerDone(&t, 0x10, nullptr), 1) << "elapsed is taken modulo 2^32";
    EXPECT_EQ(StepTimerDone(&t, 0xFFFFFFF0u, nullptr), 1);
}

// The durations the player reads, frame after frame, for a score.
std::vector<uint32_t> Durations(PlayingMovie &m, int32_t frames) {
    std::vector<uint32_t> out;
    for (int32_t f = 1; f <= frames; ++f) {
        SeekPlayerToFrame(m.score, f);
        out.push_back(m.score->frameDuration);
    }
    return out;
}

TEST(FrameDuration, TempoSpreadsFractionsOverFrames) {
    PlayingMovie m;
    ASSERT_TRUE(m.Start(std::vector<FrameSpec>(512, FrameSpec{kTempoFps, 30})));
    m.score->rounding = 0;
    std::vector<uint32_t> d = Durations(m, 512);
    uint64_t sum = 0;
    for (size_t i = 0; i < 256; ++i) sum += d[i];
    EXPECT_EQ(sum, 8533u);
    for (uint32_t v : d) EXPECT_TRUE(v == 33 || v == 34) << v;
    // The accumulator takes 127 per frame: (8533 + 127) >> 8 is 33, (8533 + 254) >> 8 is 34.
    EXPECT_EQ(d[0], 33u);
    EXPECT_EQ(d[1], 34u);
}

TEST(FrameDuration, TempoZeroAndOthers) {
    struct Row {
        uint16_t fps;
        uint32_t first; // with the accumulator at 127
    } rows[] = {{0, 0}, {1, 1000}, {60, 17}, {120, 8}, {1000, 1}};
    for (const Row &r : rows) {
        PlayingMovie m;
        ASSERT_TRUE(m.Start({FrameSpec{r.fps == 0 ? int8_t{0} : int8_t{kTempoFps}, r.fps}}));
        m.score->rounding = 0;
        SeekPlayerToFrame(m.score, 1);
        EXPECT_EQ(m.score->frameDuration, r.first) << r.fps;
    }
}

TEST(FrameDuration, TableEntriesWinOverTheTempoWhenPositive) {
    PlayingMovie m;
    ASSERT_TRUE(m.Start(std::vector<FrameSpec>(6, FrameSpec{kTempoFps, 10})));
    // Word 0: the last frame covered (4); frame f at position f + 1; frame 5
    // and on, and frame 1, come from the tempo; 0 and below fall back.
    const int32_t words[] = {4, 0, 0, 250, 0, -3};
    KvlHandle h = KvlNewHandle(sizeof words);
    std::memcpy(KvlHandleData(h), words, sizeof words);
    m.score->durations.words = h;
    m.score->rounding = 0;
    std::vector<uint32_t> d = Durations(m, 6);
    EXPECT_EQ(d, (std::vector<uint32_t>{100, 250, 100, 100, 100, 100}));
    // A table shorter than its count: the missing words count as 0.
    const int32_t shortTable[] = {9, 0, 0, 70};
    KvlDisposeHandle(m.score->durations.words);
    h = KvlNewHandle(sizeof shortTable);
    std::memcpy(KvlHandleData(h), shortTable, sizeof shortTable);
    m.score->durations.words = h;
    d = Durations(m, 6);
    EXPECT_EQ(d, (std::vector<uint32_t>{100, 70, 100, 100, 100, 100}));
}

TEST(FrameDuration, WaitCodes) {
    struct Row {
        int8_t code;
        uint16_t value;
        uint32_t wait;
        int32_t channel;
    } rows[] = {
        {kTempoWaitSeconds, 3, 3000, 0},
        {kTempoWaitSeconds, 0xFFFF, 0, 0}, // a negative wait is none
        {kTempoWaitSeconds, 32767, 32767000, 0},
        {kTempoWaitClick, 0, 0, 0},
        {kTempoWaitSound1, 65534, 0, 0},
        {5, 0, 0, 5}, // a video in sprite channel 5
        {-5, 9, 0, 0},
    };
    for (const Row &r : rows) {
        PlayingMovie m;
        ASSERT_TRUE(m.Start({FrameSpec{r.code, r.value}}));
        SeekPlayerToFrame(m.score, 1);
        EXPECT_EQ(m.score->waitTime, r.wait) << int(r.code);
        EXPECT_EQ(m.score->waitChannel, r.channel) << int(r.code);
        EXPECT_EQ(m.score->tempoCode, r.code);
    }
}

TEST(FrameStep, HeldFrameStartsNoTimers) {
    PlayingMovie m;
    ASSERT_TRUE(m.Start({FrameSpec{kTempoWaitSeconds, 5}, FrameSpec{}}));
    SeekPlayerToFrame(m.score, 1);
    SetPlayerFrameHold(m.score, 1);
    m.score->durationTimer = StepTimer{0, 0, 0};
    m.score->waitTimer = StepTimer{0, 0, 0};
    m.score->durationTimer.done = 7; // marks that nothing touched it
    uint32_t now = 0, remaining = 0;
    ASSERT_EQ(m.score->stepState, 1);
    FrameStep(m.score, &now, &remaining, 0);
    EXPECT_EQ(m.score->durationTimer.done, 7u);
    SetPlayerFrameHold(m.score, 0);
    RunUntilIdle(m.score);
    FrameStep(m.score, &now, &remaining, 0);
    EXPECT_EQ(m.score->waitTimer.duration, 5000u);
    EXPECT_EQ(m.score->durationTimer.done, 0u);
}

TEST(FrameStep, RunUntilIdleEndsEveryWait) {
    PlayingMovie m;
    ASSERT_TRUE(m.Start({FrameSpec{kTempoWaitClick, 0}, FrameSpec{kTempoWaitSeconds, 100}}));
    for (int32_t f = 1; f <= 2; ++f) {
        SeekPlayerToFrame(m.score, f);
        StartPlayerStepping(m.score);
        RunFrameSteps(m.score, 0, nullptr);
        RunFrameSteps(m.score, kFewSteps, nullptr);
        EXPECT_GT(m.score->stepState, 16) << f;
        RunUntilIdle(m.score);
        EXPECT_EQ(m.score->stepState, 1) << f;
        EXPECT_EQ(m.score->abort, 0);
        EXPECT_EQ(m.record->waitForClick, 0) << "the click wait was given up";
    }
}

TEST(FrameStep, ClickWaitYieldsFromTheStepsAtOnce) {
    PlayingMovie m;
    ASSERT_TRUE(m.Start({FrameSpec{kTempoWaitClick, 0}, FrameSpec{}}));
    SeekPlayerToFrame(m.score, 1);
    StartPlayerStepping(m.score);
    m.score->stepPhase = 1; // past the first half, as the tick runs the waits
    uint32_t remaining = 77;
    EXPECT_EQ(RunFrameSteps(m.score, 0, &remaining), kStepYield);
    EXPECT_EQ(m.score->stepState, 18);
    EXPECT_EQ(m.record->waitForClick, 1);
    uint32_t now = 0;
    EXPECT_EQ(FrameStep(m.score, &now, &remaining, 0), kStepYield);
    EXPECT_EQ(remaining, 1000u) << "the cursor timer's time";
    KvlTestClockAdvance(400);
    EXPECT_EQ(FrameStep(m.score, &now, &remaining, 0), kStepYield);
    EXPECT_EQ(remaining, 600u);
    // The click clears the flag: the wait ends with 1 and goes on to the wait time.
    m.record->waitForClick = 0;
    EXPECT_EQ(FrameStep(m.score, &now, &remaining, 0), kStepContinue);
    EXPECT_EQ(m.score->stepState, 22);
}

TEST(FrameStep, SoundAndVideoWaitsEndAtOnceWithoutTheirUnits) {
    for (FrameSpec f : {FrameSpec{kTempoWaitSound1, 65534}, FrameSpec{kTempoWaitSound2, 65535},
                        FrameSpec{kTempoWaitSound1, 12}, FrameSpec{3, 65534}, FrameSpec{-6, 0}, FrameSpec{-11, 0}}) {
        PlayingMovie m;
        ASSERT_TRUE(m.Start({f, FrameSpec{}}));
        m.PlayFrames(2);
        EXPECT_EQ(m.Ended().size(), 2u) << int(f.tempoCode);
        EXPECT_EQ(m.PlayState(), -1);
    }
}

// A sound wait that the sound unit keeps busy holds the frame until the sound ends.
int32_t g_busyTurns = 0;
int32_t OneChannel() { return 2; }
int32_t BusyForAWhile(ScorePlayer *, int32_t channel) { return channel == 0 && g_busyTurns-- > 0 ? 1 : 0; }

TEST(FrameStep, SoundWaitAsksTheSoundUnit) {
    FrameStepHooks hooks{};
    hooks.soundChannelCount = &OneChannel;
    hooks.soundBusy = &BusyForAWhile;
    SetFrameStepHooks(&hooks);
    PlayingMovie m;
    ASSERT_TRUE(m.Start({FrameSpec{}, FrameSpec{kTempoWaitSound1, 65534}, FrameSpec{}}));
    g_busyTurns = 1000;
    m.PlayFrames(1);
    for (int i = 0; i < 20; ++i) m.Turn();
    EXPECT_EQ(m.Frame(), 2);
    EXPECT_EQ(m.Ended().size(), 1u);
    g_busyTurns = 0;
    m.PlayFrames(3);
    EXPECT_EQ(m.Ended().size(), 3u);
    SetFrameStepHooks(nullptr);
}

TEST(Navigation, EdgesOfTheScore) {
    PlayingMovie m;
    ASSERT_TRUE(m.Start(std::vector<FrameSpec>(3)));
    ScorePlayer *p = m.score;
    EXPECT_EQ(SeekPlayerToFrame(p, 0), 1);
    EXPECT_EQ(SeekPlayerToFrame(p, -7), 1);
    EXPECT_EQ(SeekPlayerToFrame(p, 3), 3);
    p->requestedFrame = 0;
    EXPECT_EQ(GetPlayerNextFrame(p), 0) << "the last frame of a score that does not loop";
    SetPlayerLoop(p, 1);
    EXPECT_EQ(GetPlayerNextFrame(p), 1);
    SetPlayerNextFrame(p, 2);
    EXPECT_EQ(GetPlayerNextFrame(p), 2);
    // Stepping past the end: a loop goes to 1, else the player stays on the last.
    p->requestedFrame = 0;
    EXPECT_EQ(StepPlayerToNextFrame(p), 1);
    EXPECT_EQ(GetPlayerFrame(p), 1);
    SeekPlayerToFrame(p, 3);
    SetPlayerLoop(p, 0);
    EXPECT_EQ(StepPlayerToNextFrame(p), 0);
    EXPECT_EQ(GetPlayerFrame(p), 3);
    // A jump far past the end rests just beyond it.
    EXPECT_EQ(SeekPlayerToFrame(p, INT_MAX), 4);
    SetPlayerTempoScale(p, 0);
    EXPECT_EQ(GetPlayerTempoScale(p), 256);
    SetPlayerTempoScale(p, 512);
    EXPECT_EQ(GetPlayerTempoScale(p), 512);
}

TEST(Navigation, PlayerWithoutScoreIsNotReady) {
    MovieSession s;
    ASSERT_TRUE(s.Open());
    ScorePlayer *p = s.record->player;
    EXPECT_FALSE(PlayerReady(p));
    EXPECT_EQ(GetPlayerFrame(p), 0);
    EXPECT_EQ(GetPlayerNextFrame(p), 0);
    EXPECT_EQ(SeekPlayerToFrame(p, 5), 0);
    EXPECT_EQ(AdvancePlayerFrame(p), 0);
    EXPECT_EQ(GoToPlayerFrame(p, 2, 0), 0);
    EXPECT_EQ(SetPlayerPaused(p, 1), 0);
}

TEST(Views, RectsAndTheirMappingChain) {
    ScorePlayer root{}, child{}, grandchild{};
    child.parent = &root;
    grandchild.parent = &child;
    StageRect same{0, 0, 10, 10};
    EXPECT_EQ(SetPlayerViewRects(&root, &same, &same), 0) << "equal rects: no view, unchanged";
    EXPECT_EQ(GetPlayerViewRects(&root, nullptr, nullptr), 0);
    StageRect src{0, 0, 100, 100}, dst{10, 20, 210, 120};
    EXPECT_EQ(SetPlayerViewRects(&child, &src, &dst), 1);
    EXPECT_EQ(SetPlayerViewRects(&child, &src, &dst), 0) << "the same view again";
    StageRect s2{0, 0, 50, 50}, d2{0, 0, 100, 100};
    EXPECT_EQ(SetPlayerViewRects(&grandchild, &s2, &d2), 1);
    // Up the chain: the grandchild's view (x2), then the child's (x2, x1 and moved).
    StageRect r{5, 5, 10, 10};
    MapRectUpThroughViews(&grandchild, &r);
    EXPECT_EQ(r.left, 30);
    EXPECT_EQ(r.top, 30);
    EXPECT_EQ(r.right, 50);
    EXPECT_EQ(r.bottom, 40);
    // From the root down, the child's view comes first.
    StageRect q{5, 5, 10, 10};
    MapRectThroughViews(&grandchild, &q);
    EXPECT_EQ(q.left, 40);
    EXPECT_EQ(q.top, 50);
    int32_t w = 10, h = 10;
    ScaleSizeThroughViews(&grandchild, &w, &h);
    EXPECT_EQ(w, 40);
    EXPECT_EQ(h, 20);
    // A source extent of 0 counts as 1.
    StageRect flat{0, 0, 0, 0}, big{0, 0, 7, 9};
    SetPlayerViewRects(&root, &flat, &big);
    w = h = 2;
    ScaleSizeThroughViews(&root, &w, &h);
    EXPECT_EQ(w, 14);
    EXPECT_EQ(h, 18);
    EXPECT_EQ(GetPlayerDepth(&grandchild), 3);
    EXPECT_EQ(GetRootPlayer(&grandchild), &root);
    // Turning a view off again changes it.
    EXPECT_EQ(SetPlayerViewRects(&child, &same, &same), 1);
    EXPECT_EQ(GetPlayerViewRects(&child, nullptr, nullptr), 0);
}

TEST(Stage, PlacementCentresAndKeepsOnScreen) {
    struct Row {
        StageRect stored;
        int32_t center, origin;
        StageRect expect;
    } rows[] = {
        {{100, 50, 420, 290}, 0, 0, {100, 50, 420, 290}},
        {{100, 50, 420, 290}, 1, 0, {352, 264, 672, 504}},
        {{2000, 0, 2320, 240}, 0, 0, {352, 264, 672, 504}}, // off every screen
        {{100, 50, 420, 290}, 1, 1, {0, 0, 320, 240}},
    };
    for (const Row &r : rows) {
        MovieSession s;
        ASSERT_TRUE(s.Open());
        SetMovieStageRect(s.record, &r.stored);
        s.record->centerStage = r.center;
        if (r.origin) s.record->flags |= kMovieStageAtOrigin;
        ASSERT_EQ(PlaceStageOnScreens(s.record->player, 0), 1);
        const StageRect &got = s.movie->stage.rect;
        EXPECT_EQ(got.left, r.expect.left);
        EXPECT_EQ(got.top, r.expect.top);
        EXPECT_EQ(got.right, r.expect.right);
        EXPECT_EQ(got.bottom, r.expect.bottom);
    }
}

TEST(LoadHelpers, StatusToSessionError) {
    MovieSession s;
    ASSERT_TRUE(s.Open());
    struct Row {
        int32_t status, result, code;
    } rows[] = {{0, 1, 0}, {3, 0, -116}, {7, 0, -429}, {1, 0, -122}, {99, 0, -122}};
    for (const Row &r : rows) {
        ClearSessionError(s.Engine());
        EXPECT_EQ(ReportStatusAsSessionError(s.Engine(), r.status, 0x56574346u, 0x12), r.result);
        EXPECT_EQ(s.Engine()->errors.current.code, r.code) << r.status;
        if (r.status == 7) {
            EXPECT_NE(std::string(s.Engine()->errors.current.text).find("VWCF"), std::string::npos)
                << s.Engine()->errors.current.text;
            EXPECT_NE(std::string(s.Engine()->errors.current.text).find("0012"), std::string::npos);
        }
    }
}

} // namespace
