// The current-context stack: which movie, session and execution context a
// walk finds for each arrangement of frames.
#include <cstring>
#include <gtest/gtest.h>

#include "core/base/context.h"
#include "core/movie.h"
#include "parlo/engine/script_session.h"
#include "score/score_player.h"

#include "platform/image.h"
#include "support/testhost.h"

namespace {

// Two sessions A and B, each with one movie, linked the way the engine links them.
struct World {
    // Index 0 is A and index 1 is B. The objects are held by value and point at one another, so a
    // World must stay where it was built: a copy's links would still lead into the original.
    PlaybackSession ps[2]{};
    EngineSession es[2]{};
    ScriptSession ss[2]{};
    ExecContext sessionContext[2]{};
    EngineMovie movie[2]{};
    MovieRecord record[2]{};
    ScorePlayer player[2]{};
    StageContext stage[2]{};
    // Left unlinked by the constructor, so a stage has no context of its own until a test attaches
    // one.
    ExecContext stageContext[2]{};
    MovieInstance instance[2]{};
    // Belongs to neither session; tests push it as the context of a script frame, to tell it from
    // the contexts reached through a session or stage.
    ExecContext frameContext{};

    World() {
        for (int i = 0; i < 2; ++i) {
            es[i].session = &ps[i];
            ps[i].word[PS_ENGINE_SESSION] = reinterpret_cast<SnvWord>(&es[i]);
            ps[i].word[PS_SCRIPT_SESSION] = reinterpret_cast<SnvWord>(&ss[i]);
            ss[i].holder.context = &sessionContext[i];
            movie[i].session = &es[i];
            movie[i].record = &record[i];
            record[i].movie = &movie[i];
            record[i].player = &player[i];
            record[i].stage = &stage[i];
            player[i].record = &record[i];
            instance[i].word[MI_ENGINE_MOVIE] = reinterpret_cast<SnvWord>(&movie[i]);
        }
    }
};

// One walk's seven answers, gathered so that a test can compare any of them with the World's
// objects.
struct Found {
    ScorePlayer *player;
    StageContext *stage;
    ExecContext *context;
    PlaybackSession *session;
    EngineSession *engine;
    ScriptSession *script;
    MovieRecord *record;
};

// Starts from nulls, so a null here does not show whether the walk wrote it or left it alone; the
// empty-stack test fills the fields first to tell the two apart.
Found Find() {
    Found f{};
    FindCurrentContext(&f.player, &f.stage, &f.context, &f.session, &f.engine, &f.script, &f.record);
    return f;
}

// The session frame on top settles the session as A. The movie below belongs to B, so it must not
// be mixed in: player, record and stage stay null, while engine, script and context come from A's
// own links. Frames are popped in reverse order of pushing, and the final check shows that nothing
// is left for later tests.
TEST(ContextStack, SessionFrameAboveMovieOfAnotherSessionFindsNoMovie) {
    World w;
    ContextFrame movieB, sessionA;
    PushMovieContext(&movieB, &w.player[1]);
    PushSessionContext(&sessionA, &w.ps[0]);
    Found f = Find();
    EXPECT_EQ(f.session, &w.ps[0]);
    EXPECT_EQ(f.player, nullptr);
    EXPECT_EQ(f.record, nullptr);
    EXPECT_EQ(f.stage, nullptr);
    EXPECT_EQ(f.engine, &w.es[0]);
    EXPECT_EQ(f.script, &w.ss[0]);
    EXPECT_EQ(f.context, &w.sessionContext[0]);
    PopContext(&sessionA);
    PopContext(&movieB);
    EXPECT_EQ(ContextTop(), nullptr);
}

// The same arrangement with matching sessions: the walk goes on past the session frame and takes
// the movie beneath it.
TEST(ContextStack, SessionFrameAboveMovieOfSameSessionFindsTheMovie) {
    World w;
    ContextFrame movieA, sessionA;
    PushMovieContext(&movieA, &w.player[0]);
    PushSessionContext(&sessionA, &w.ps[0]);
    Found f = Find();
    EXPECT_EQ(f.player, &w.player[0]);
    EXPECT_EQ(f.record, &w.record[0]);
    EXPECT_EQ(f.stage, &w.stage[0]);
    PopContext(&sessionA);
    PopContext(&movieA);
}

// A movie frame with a null player ends the walk instead of being skipped, so the valid movie A
// under it is not found, nor is its session.
TEST(ContextStack, NullScorePlayerStopsTheWalk) {
    World w;
    ContextFrame outer, nullMovie;
    PushMovieContext(&outer, &w.player[0]);
    PushMovieContext(&nullMovie, nullptr);
    Found f = Find();
    EXPECT_EQ(f.player, nullptr);
    EXPECT_EQ(f.session, nullptr);
    EXPECT_EQ(f.engine, nullptr);
    PopContext(&nullMovie);

    // Only a session already known from above the null frame is reported.
    ContextFrame session;
    PushMovieContext(&nullMovie, nullptr);
    PushSessionContext(&session, &w.ps[1]);
    f = Find();
    EXPECT_EQ(f.session, &w.ps[1]);
    EXPECT_EQ(f.player, nullptr);
    PopContext(&session);
    PopContext(&nullMovie);
    PopContext(&outer);
}

TEST(ContextStack, BarrierHidesOuterFramesUntilPopped) {
    World w;
    TestHost host;
    HostPlayer hp{};
    // Gives the player the test host's record, so that requests from the engine reach this host
    // and can be counted.
    std::memcpy(&hp.word[HP_HOST_RECORD], host.record.word, sizeof host.record);
    SetCurrentPlayer(&hp);
    // Leads to B through the instance's engine movie, while the frame pushed below is A's; the
    // player found therefore tells which source was used.
    host.currentMovie = &w.instance[1];

    ContextFrame movieA, barrier;
    PushMovieContext(&movieA, &w.player[0]);
    PushEmptyContext(&barrier);
    // The top reads as null although movie A's frame is still beneath the barrier.
    EXPECT_EQ(ContextTop(), nullptr);
    Found f = Find();
    EXPECT_EQ(f.player, &w.player[1]) << "the host's current movie decides behind a barrier";
    EXPECT_EQ(f.session, &w.ps[1]);
    EXPECT_EQ(host.Count(HR_CURRENT_MOVIE), 1);

    PopContext(&barrier);
    f = Find();
    EXPECT_EQ(f.player, &w.player[0]);
    EXPECT_EQ(host.Count(HR_CURRENT_MOVIE), 1) << "a non-empty stack never asks the host";
    PopContext(&movieA);
    // The player is a local of this test, so the global pointer to it must be cleared before
    // returning.
    SetCurrentPlayer(nullptr);
}

// Each output starts with a non-null value, so the checks prove that the walk clears all seven
// when it finds nothing.
TEST(ContextStack, EmptyStackWithoutPlayerFindsNothing) {
    SetCurrentPlayer(nullptr);
    World w;
    Found f{&w.player[0], &w.stage[0], &w.frameContext, &w.ps[0], &w.es[0], &w.ss[0], &w.record[0]};
    FindCurrentContext(&f.player, &f.stage, &f.context, &f.session, &f.engine, &f.script, &f.record);
    EXPECT_EQ(f.player, nullptr);
    EXPECT_EQ(f.stage, nullptr);
    EXPECT_EQ(f.context, nullptr);
    EXPECT_EQ(f.session, nullptr);
    EXPECT_EQ(f.engine, nullptr);
    EXPECT_EQ(f.script, nullptr);
    EXPECT_EQ(f.record, nullptr);
    // Each output is optional: a caller may pass null for those it does not want.
    FindCurrentContext(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
}

// Adds contexts from the weakest to the strongest under the same two frames: the script frame's,
// then the session's, then the stage's. Each Find must move to the newly added one, so the links
// are followed at the time of the walk, not when the frame was pushed.
TEST(ContextStack, ExecutionContextPreference) {
    World w;
    ContextFrame script, movie;
    // Only the frame's context: a session without its own context. The script
    // frame lies above the movie frame, whose walk ends at the movie.
    w.ss[0].holder.context = nullptr;
    PushMovieContext(&movie, &w.player[0]);
    PushScriptContext(&script, &w.frameContext);
    EXPECT_EQ(Find().context, &w.frameContext);
    // The script session's own context wins over the frame's.
    w.ss[0].holder.context = &w.sessionContext[0];
    EXPECT_EQ(Find().context, &w.sessionContext[0]);
    // The stage's own context wins over both.
    w.stage[0].holder.context = &w.stageContext[0];
    EXPECT_EQ(Find().context, &w.stageContext[0]);
    PopContext(&script);
    PopContext(&movie);
}

// Two distinct host players show where the answer comes from. Movie and session frames lead to the
// player stored in session A, and an empty stack falls back on the current one. A script frame or
// a null movie gives null, without that fallback.
TEST(ContextStack, CurrentOwnerByTopKind) {
    World w;
    HostPlayer hp{}, current{};
    w.ps[0].word[PS_PLAYER] = reinterpret_cast<SnvWord>(&hp);
    SetCurrentPlayer(&current);
    EXPECT_EQ(CurrentOwner(), &current);
    struct Row {
        uintptr_t kind;
        uintptr_t value;
        HostPlayer *expected;
    } rows[] = {
        {kContextMovie, reinterpret_cast<uintptr_t>(&w.player[0]), &hp},
        {kContextSession, reinterpret_cast<uintptr_t>(&w.ps[0]), &hp},
        {kContextPlayer, reinterpret_cast<uintptr_t>(&current), &current},
        {kContextScript, reinterpret_cast<uintptr_t>(&w.frameContext), nullptr},
        {kContextMovie, 0, nullptr},
    };
    // Each row pushes one frame on an otherwise empty stack and pops it again, so rows do not
    // affect one another.
    for (const Row &r : rows) {
        ContextFrame f;
        switch (r.kind) {
        case kContextMovie: PushMovieContext(&f, reinterpret_cast<ScorePlayer *>(r.value)); break;
        case kContextSession: PushSessionContext(&f, reinterpret_cast<PlaybackSession *>(r.value)); break;
        case kContextPlayer: PushPlayerContext(&f, reinterpret_cast<HostPlayer *>(r.value)); break;
        default: PushScriptContext(&f, reinterpret_cast<ExecContext *>(r.value)); break;
        }
        EXPECT_EQ(CurrentOwner(), r.expected) << "kind " << r.kind;
        PopContext(&f);
    }
    SetCurrentPlayer(nullptr);
}

} // namespace
