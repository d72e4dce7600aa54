// A script-less movie played through the instance exports under the
// simulated clock: its frame sequence and timing, loop and end, tempo scale,
// the click wait, pause, the stop keys and the close, events queued while a
// script runs, and a dispose from inside a tick.
#include <gtest/gtest.h>
#include <numeric>

#include "core/tick_driver.h"
#include "score/frame_step.h"

#include "platform/screen.h"
#include "platform/ui.h"
#include "platform/windows.h"
#include "play_fixture.h"

namespace {

std::vector<FrameSpec> Frames(size_t n, FrameSpec first = {kTempoFps, 30}) {
    std::vector<FrameSpec> frames(n);
    frames[0] = first;
    return frames;
}

std::vector<int32_t> FramesOf(const std::vector<Played> &played) {
    std::vector<int32_t> out;
    for (const Played &p : played) out.push_back(p.frame);
    return out;
}

int32_t SumOf(const std::vector<Played> &played, size_t from, size_t count) {
    int32_t sum = 0;
    for (size_t i = from; i < from + count && i < played.size(); ++i) sum += played[i].ms;
    return sum;
}

TEST(MoviePlay, Tempo30FramesTake33Or34MsAnd8533Per256) {
    PlayingMovie m;
    ASSERT_TRUE(m.Start(Frames(300)));
    m.PlayFrames(290);
    std::vector<Played> played = m.Ended();
    ASSERT_GE(played.size(), 290u);
    for (size_t i = 0; i < played.size(); ++i) {
        EXPECT_TRUE(played[i].ms == 33 || played[i].ms == 34) << "frame " << i << ": " << played[i].ms;
    }
    // Any 256 successive frames share out the fractions exactly.
    EXPECT_EQ(SumOf(played, 0, 256), 8533);
    EXPECT_EQ(SumOf(played, 17, 256), 8533);
    // The clock moved by what the frames took, and the frame in progress.
    int32_t ahead = static_cast<int32_t>(KvlMilliseconds()) - SumOf(played, 0, played.size());
    EXPECT_GE(ahead, 0);
    EXPECT_LE(ahead, 34);
}

TEST(MoviePlay, FrameGoneToIsPlayedOnceThenTheScoreMovesOn) {
    PlayingMovie m;
    ASSERT_TRUE(m.Start(Frames(4)));
    m.PlayFrames(10);
    // The rewind shows frame 1 and plays it; no frame stays requested, so the
    // next one is frame 2. The last frame of a score that does not loop ends
    // the play.
    EXPECT_EQ(FramesOf(m.Ended()), (std::vector<int32_t>{1, 2, 3, 4}));
    EXPECT_EQ(m.PlayState(), -1);
    EXPECT_EQ(m.Frame(), 4);
}

TEST(MoviePlay, LoopingScoreGoesBackToFrameOne) {
    PlayingMovie m;
    ASSERT_TRUE(m.Start(Frames(3), true));
    m.PlayFrames(9);
    EXPECT_EQ(FramesOf(m.Ended()), (std::vector<int32_t>{1, 2, 3, 1, 2, 3, 1, 2, 3}));
    EXPECT_EQ(m.PlayState(), 1);
}

TEST(MoviePlay, TempoScaleScalesEveryTimer) {
    struct Row {
        int32_t scale;
        int32_t per256;
    } rows[] = {{256, 8533}, {512, 17066}, {128, 4266}, {0, 8533}};
    for (const Row &row : rows) {
        PlayingMovie m;
        ASSERT_TRUE(m.Start(Frames(300)));
        SetPlayerTempoScale(m.score, row.scale);
        m.PlayFrames(260);
        // Each frame is scaled on its own: (scale x duration) >> 8.
        int32_t expect = 0;
        std::vector<Played> played = m.Ended();
        for (size_t i = 0; i < 256; ++i) {
            int32_t base = 0; // recovered from the unscaled pattern: 33 or 34
            int32_t s = row.scale == 0 ? 256 : row.scale;
            base = played[i].ms * 256 / s;
            if (base * s / 256 != played[i].ms) ++base;
            expect += (s * base) >> 8;
        }
        EXPECT_EQ(SumOf(played, 0, 256), expect) << row.scale;
        EXPECT_NEAR(SumOf(played, 0, 256), row.per256, 128) << row.scale;
    }
}

TEST(MoviePlay, WaitSecondsHoldsTheFrame) {
    PlayingMovie m;
    std::vector<FrameSpec> frames = Frames(3);
    frames[1] = FrameSpec{kTempoWaitSeconds, 2};
    ASSERT_TRUE(m.Start(frames));
    m.PlayFrames(5);
    std::vector<Played> played = m.Ended();
    ASSERT_EQ(FramesOf(played), (std::vector<int32_t>{1, 2, 3}));
    EXPECT_EQ(played[1].ms, 2000);
    EXPECT_LE(played[2].ms, 34);
}

TEST(MoviePlay, ClickWaitYieldsUntilAClick) {
    PlayingMovie m;
    std::vector<FrameSpec> frames = Frames(3);
    frames[1] = FrameSpec{kTempoWaitClick, 0};
    ASSERT_TRUE(m.Start(frames));
    m.PlayFrames(1); // 1, then frame 2 waits
    ASSERT_EQ(m.Frame(), 2);
    // The wait holds through any time; the cursor switches each second.
    std::vector<int32_t> cursors;
    for (int i = 0; i < 1000 && KvlMilliseconds() < 10000; ++i) {
        uint32_t wait = 0;
        EXPECT_EQ(m.Turn(&wait), 1);
        EXPECT_LE(wait, 100u) << "the host is asked back at least every 100 ms";
        if (cursors.empty() || cursors.back() != KvlGetCursor()) cursors.push_back(KvlGetCursor());
    }
    EXPECT_EQ(m.Frame(), 2);
    EXPECT_EQ(m.Ended().size(), 1u);
    // About ten seconds of waiting: the cursor went 8, 9, 8, ... once a second.
    ASSERT_GE(cursors.size(), 9u);
    for (size_t i = 0; i < cursors.size(); ++i) EXPECT_EQ(cursors[i], i % 2 == 0 ? 8 : 9) << i;
    EXPECT_GE(KvlMilliseconds(), 10000u);
    // A mouse up is no click; a mouse down is.
    m.Deliver(kEventMouseUp);
    for (int i = 0; i < 5; ++i) m.Turn();
    EXPECT_EQ(m.Frame(), 2);
    m.Deliver(kEventMouseDown);
    m.PlayFrames(3);
    EXPECT_EQ(FramesOf(m.Ended()), (std::vector<int32_t>{1, 2, 3}));
}

TEST(MoviePlay, PausedMovieTicksWithoutMovingAndSwallowsInput) {
    PlayingMovie m;
    ASSERT_TRUE(m.Start(Frames(50)));
    m.PlayFrames(3);
    ASSERT_EQ(SetMoviePaused(m.movie, 1), 1);
    int32_t frame = m.Frame();
    size_t ended = m.Ended().size();
    for (int i = 0; i < 10; ++i) {
        uint32_t wait = 0;
        EXPECT_EQ(m.Turn(&wait), 1);
        EXPECT_EQ(wait, 17u);
    }
    EXPECT_EQ(m.Frame(), frame);
    // Input is swallowed while paused, the stop keys too.
    EXPECT_EQ(m.Deliver(kEventKeyDown, kKeyEscape), 1);
    EXPECT_EQ(m.PlayState(), 1);
    EXPECT_EQ(SetMoviePaused(m.movie, 0), 1);
    m.PlayFrames(ended + 2);
    EXPECT_GT(m.Frame(), frame);
}

struct KeyRow {
    const char *name;
    int32_t type, key, ch;
    uint32_t mods;
    bool hostPaused;
    bool otherWindow;
    int32_t playState, request;
};

TEST(MoviePlay, StopKeysAndClose) {
    const SnvWord kStageWindow = 0; // a headless stage has window 0
    const KeyRow rows[] = {
        {"escape", kEventKeyDown, kKeyEscape, 27, 0, false, false, -1, 2},
        {"escape with shift", kEventKeyDown, kKeyEscape, 27, kModShift, false, false, -1, 2},
        {"command period", kEventKeyDown, kKeyPeriod, '.', kModCommand, false, false, -1, 2},
        {"period alone", kEventKeyDown, kKeyPeriod, '.', 0, false, false, 1, 0},
        {"command q", kEventKeyDown, 12, 'q', kModCommand, false, false, -1, 2},
        {"command Q", kEventKeyDown, 12, 'Q', kModCommand, false, false, -1, 2},
        {"q alone", kEventKeyDown, 12, 'q', 0, false, false, 1, 0},
        {"escape paused for the host", kEventKeyDown, kKeyEscape, 27, 0, true, false, 1, 0},
        {"option 118", kEventKeyDown, kKeyClose, 0, kModOption, false, false, 1, 1},
        {"118 alone", kEventKeyDown, kKeyClose, 0, 0, false, false, 1, 0},
        {"close of the stage", kEventWindowClose, 0, 0, 0, false, false, -1, 1},
        {"close paused for the host", kEventWindowClose, 0, 0, 0, true, false, 1, 0},
        {"close of another window", kEventWindowClose, 0, 0, 0, false, true, 1, 0},
    };
    for (const KeyRow &row : rows) {
        PlayingMovie m;
        ASSERT_TRUE(m.Start(Frames(20)));
        m.PlayFrames(2);
        if (row.hostPaused) Ordinal<decltype(&MovieInstanceSetHostPaused)>(92)(&m.instance, 1);
        EXPECT_EQ(Ordinal<decltype(&MovieInstancePausedForHost)>(1110)(&m.instance), row.hostPaused ? 1 : 0);
        m.Deliver(row.type, row.key, row.ch, row.mods, row.otherWindow ? kStageWindow + 99 : kStageWindow);
        EXPECT_EQ(m.PlayState(), row.playState) << row.name;
        EXPECT_EQ(Ordinal<decltype(&MovieInstanceTakeRequest)>(94)(&m.instance), row.request) << row.name;
        EXPECT_EQ(Ordinal<decltype(&MovieInstanceTakeRequest)>(94)(&m.instance), 0) << row.name << ": taken";
    }
}

// A mouse move shows the stage's cursor again (a host may have shown another
// meanwhile), except while a click wait shows its own.
TEST(MoviePlay, AMouseMoveShowsTheStagesCursorAgainExceptDuringAClickWait) {
    PlayingMovie m;
    std::vector<FrameSpec> frames = Frames(3);
    frames[1] = FrameSpec{kTempoWaitClick, 0};
    ASSERT_TRUE(m.Start(frames));
    KvlSetCursor(4);
    m.Deliver(kEventMouseMoved);
    EXPECT_EQ(KvlGetCursor(), 1) << "the stage's arrow";
    m.PlayFrames(1);
    ASSERT_EQ(m.Frame(), 2);
    m.Turn();
    ASSERT_EQ(KvlGetCursor(), 8) << "the click wait's cursor";
    m.Deliver(kEventMouseMoved);
    EXPECT_EQ(KvlGetCursor(), 8);
}

// A window brought forward while a movie window is modal brings the modal
// one to the front again.
TEST(MoviePlay, AWindowBroughtForwardPutsTheModalWindowInFront) {
    PlayingMovie m;
    ASSERT_TRUE(m.Start(Frames(5)));
    KvlWindow *modal = KvlMovieWindowNew(0, "modal", KvlRect{0, 0, 40, 30}, nullptr, kKvlWindowStyleVisible);
    KvlWindow *other = KvlMovieWindowNew(0, "other", KvlRect{50, 0, 90, 30}, nullptr, kKvlWindowStyleVisible);
    ASSERT_NE(modal, nullptr);
    ASSERT_NE(other, nullptr);
    ASSERT_GT(other->order, modal->order) << "the later window is in front";
    ScriptSession *ss = m.stage->scriptSession;
    ss->modalWindow = modal;
    EXPECT_EQ(m.Deliver(kEventWindowFront), 1);
    EXPECT_GT(modal->order, other->order);
    ss->modalWindow = nullptr;
    KvlWindowDispose(other);
    KvlWindowDispose(modal);
}

TEST(MoviePlay, EventsWhileAScriptRunsWaitForTheNextTickInOrder) {
    PlayingMovie m;
    ASSERT_TRUE(m.Start(Frames(50)));
    m.PlayFrames(2);
    ScriptSession *ss = m.stage->scriptSession;
    SetScriptRunning(ss, 1);
    EXPECT_EQ(m.Deliver(kEventKeyDown, kKeyClose, 0, kModOption), 0) << "queued, not yet handled";
    EXPECT_EQ(m.Deliver(kEventKeyDown, kKeyEscape), 0);
    EXPECT_EQ(KvlListCount(ss->pendingEvents), 2);
    EXPECT_EQ(m.PlayState(), 1);
    EXPECT_EQ(Ordinal<decltype(&MovieInstanceTakeRequest)>(94)(&m.instance), 0);
    // A window event is not queued: it is handled at once.
    m.Deliver(kEventWindowFront);
    EXPECT_EQ(KvlListCount(ss->pendingEvents), 2);
    SetScriptRunning(ss, 0);
    m.Turn();
    EXPECT_TRUE(NoPendingEvents(ss));
    // Option-118 came first and asked to close; Escape then stopped with request 2.
    EXPECT_EQ(m.PlayState(), -1);
    EXPECT_EQ(Ordinal<decltype(&MovieInstanceTakeRequest)>(94)(&m.instance), 2);
}

TEST(MoviePlay, QueuedEventsGoBeforeTheGivenOne) {
    PlayingMovie m;
    ASSERT_TRUE(m.Start(Frames(50)));
    m.PlayFrames(2);
    ScriptSession *ss = m.stage->scriptSession;
    SetScriptRunning(ss, 1);
    m.Deliver(kEventKeyDown, kKeyEscape);
    SetScriptRunning(ss, 0);
    // The queued Escape goes first and stops the movie; a stopped movie
    // handles no key, so the option-118 key that came after it asks nothing.
    m.Deliver(kEventKeyDown, kKeyClose, 0, kModOption);
    EXPECT_EQ(m.PlayState(), -1);
    EXPECT_EQ(Ordinal<decltype(&MovieInstanceTakeRequest)>(94)(&m.instance), 2);
}

MovieInstance *g_disposeOnEvent = nullptr;
void DisposeOnFirstEvent(EngineMovie *, void *, int32_t, const intptr_t *) {
    if (g_disposeOnEvent == nullptr) return;
    MovieInstance *i = g_disposeOnEvent;
    g_disposeOnEvent = nullptr;
    Ordinal<decltype(&MovieInstanceDispose)>(85)(i, 1);
}

TEST(MoviePlay, DisposeFromInsideATickWaitsForItsEnd) {
    PlayingMovie m;
    ASSERT_TRUE(m.Start(Frames(50)));
    m.PlayFrames(2);
    // The engine reads the player's copy of the host record.
    m.player.word[static_cast<int>(HP_HOST_RECORD) + static_cast<int>(HR_MOVIE_EVENT)] =
        reinterpret_cast<SnvWord>(&DisposeOnFirstEvent);
    g_disposeOnEvent = &m.instance;
    EXPECT_EQ(m.Turn(), 1) << "posts the tick's notices";
    EXPECT_EQ(m.Turn(), 0) << "the first notice disposes the instance";
    EXPECT_EQ(m.instance.word[MI_VALID], 0u);
    EXPECT_EQ(m.instance.word[MI_ENGINE_MOVIE], 0u);
    EXPECT_EQ(m.Turn(), 0);
}

TEST(MoviePlay, InactiveInstanceStepsInThreePhases) {
    PlayingMovie m;
    ASSERT_TRUE(m.Start(Frames(6)));
    EXPECT_EQ(Ordinal<decltype(&MovieInstanceSetActive)>(921)(&m.instance, 0), 1);
    EXPECT_EQ(Ordinal<decltype(&MovieInstanceIsActive)>(922)(&m.instance), 0);
    std::vector<SnvWord> phases;
    for (int i = 0; i < 400 && m.PlayState() == 1; ++i) {
        m.Turn();
        if (phases.empty() || phases.back() != m.instance.word[MI_SPLIT_PHASE])
            phases.push_back(m.instance.word[MI_SPLIT_PHASE]);
    }
    Ordinal<decltype(&EngineServiceTick)>(107)(m.movie);
    EXPECT_EQ(FramesOf(m.Ended()), (std::vector<int32_t>{1, 2, 3, 4, 5, 6}));
    ASSERT_GE(phases.size(), 4u);
    EXPECT_EQ(phases[0], 1u);
    EXPECT_EQ(phases[1], 2u);
    EXPECT_EQ(phases[2], 0u);
    EXPECT_EQ(m.PlayState(), -1);
}

TEST(MoviePlay, DisposeLeavesTheHostBytesAlone) {
    PlayingMovie m;
    ASSERT_TRUE(m.Start(Frames(3)));
    for (int w = 15; w < MI_WORD_COUNT; ++w) m.instance.word[w] = 0x5A00u + static_cast<SnvWord>(w);
    Ordinal<decltype(&MovieInstanceDispose)>(85)(&m.instance, 1);
    for (int w = 0; w < 15; ++w) EXPECT_EQ(m.instance.word[w], 0u) << w;
    for (int w = 15; w < MI_WORD_COUNT; ++w) EXPECT_EQ(m.instance.word[w], 0x5A00u + static_cast<SnvWord>(w)) << w;
}

} // namespace
