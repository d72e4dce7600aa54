// Stage contexts: the defaults of a new movie, the rules that follow from
// the movie's release level, the event reset, the script clocks kept free of
// paused time, and what a take-over moves.
#include <cstring>
#include <gtest/gtest.h>
#include <string>

#include "core/movie.h"
#include "core/movie_fixture.h"
#include "core/stage_context.h"
#include "core/timeout_list.h"
#include "parlo/engine/script_api.h"
#include "parlo/engine/script_session.h"
#include "score/score_player.h"

#include "platform/clock.h"

namespace {

// Opens a movie through MovieSession and calls the stage context functions directly, comparing
// fields of the context before and after. Defaults are laid down when the movie opens and again by
// two resets, each with its own group of fields. Some rules are worked out from elsewhere: the
// release level from the movie's record, the idle flag from the script session, the restriction
// from the playback session. Script time is the platform clock plus offsets kept in the context,
// so tests that check readings switch on the test clock before opening. Later tests cover
// ownership on a take-over, point mapping and script slots.
TEST(StageContext, DefaultsOfANewMovie) {
    KvlTestClockOn(600000);
    MovieSession s;
    ASSERT_TRUE(s.Open());
    StageContext *c = s.stage;
    // The values are widened to 64 bits so that fields of different types fit one table. At 60
    // ticks a second, 600000 ms is 36000 ticks. Two rows pack a pair of fields: the selection
    // words give -1 only if both are -1, and the channel 0 cursor gives 11 for kind 1 with data 1.
    const struct {
        const char *name;
        int64_t value, expected;
    } rows[] = {
        {"timeoutLength", c->timeoutLength, 10800},
        {"timeoutKeydown", c->timeoutKeydown, 1},
        {"timeoutMouse", c->timeoutMouse, 1},
        {"timeoutPlay", c->timeoutPlay, 0},
        {"timer start", c->timerStart, 36000}, // the script ticks now
        {"timeout start", c->timeoutStart, 36000},
        {"paused-on frame", c->pausedFrame, -2},
        {"selStart", c->selStart, 0xFFFF},
        {"selEnd", c->selEnd, 65535},
        {"selection words", c->selectionWords[0] & c->selectionWords[1], -1},
        {"click word", c->clickWord, -1},
        {"stage cursor kind", c->stageCursor.kind, 1},
        {"stage cursor data", c->stageCursor.data, 1},
        {"channel 0 first word", c->slots[0].first, -1},
        {"channel 0 cursor", c->slots[0].cursor.kind * 10 + c->slots[0].cursor.data, 11},
        {"channel 1 cursor", c->slots[1].cursor.kind, 0},
        {"cursor shown", c->cursorShown, 1},
        {"active", c->active, 1},
        {"host instance", c->hostInstance, 1}, // export 84 marks it
        {"autoKeyboardFocus", c->autoKeyboardFocus, 1},
        {"visible", c->visible, 1},
        {"enableGlintParlo", c->enableGlintParlo, 1},
        {"buttonStyle", c->buttonStyle, 0},
        {"checkBoxAccess", c->checkBoxAccess, 0},
        {"exitLock", c->exitLock, 0},
        {"focus state", c->focusState, 0},
        {"last channel", c->lastChannel, 1000},
        {"release level", c->releaseLevel, 0x850},
        {"behaviour word", c->behaviourWord, 2},
        {"idle period", c->idlePeriod, 1},
        {"clock running", c->clock.running, 1},
        {"clock mode", c->clock.mode, 1},
        {"tick offset", c->clock.tickOffset, 0},
    };
    for (const auto &r : rows) EXPECT_EQ(r.value, r.expected) << r.name;
    for (int i = 0; i < kStageChannels; ++i) {
        // ASSERT stops at the first wrong channel, so a broken default does not report the same
        // failure for every channel.
        ASSERT_EQ(c->ownCursor[i] | c->immediateClick[i], 0) << i;
        ASSERT_EQ(c->constraint[i], 0) << i;
    }
    EXPECT_EQ(c->player, s.movie->record->player);
    EXPECT_EQ(c->stageOwner, s.movie->record->player);
    EXPECT_EQ(c->instance, &s.instance);
    // The holder points back to its stage, and its context already exists once the movie is open.
    EXPECT_EQ(c->holder.owner, c);
    EXPECT_NE(c->holder.context, nullptr);
}

TEST(StageContext, ReleaseLevelRules) {
    MovieSession s;
    ASSERT_TRUE(s.Open());
    ScriptSession *ss = SessionScript(&s.session);
    // From 0x700 on, the behaviour word is 2 and the idle period 1, whatever the idle flag says.
    // Below that the word is 0 and the period is the flag, so 0x600 with flag 3 gives 3. Level 0
    // is mixed: word 0, but period 1.
    const struct {
        int32_t level, idleFlag;
        int32_t behaviour, idle;
    } rows[] = {
        {0x600, 3, 0, 3}, // below 0x700: the session's idle flag
        {0x600, 0, 0, 0}, {0x500, 1, 0, 1}, {0x700, 3, 2, 1},
        {0x850, 3, 2, 1}, {0, 3, 0, 1}, // a level that reads 0: idle period 1
    };
    for (const auto &r : rows) {
        // The level is written to the movie's record, not the stage; the stage's own copy is
        // expected to match once the rules have run.
        s.movie->record->releaseLevel = r.level;
        ss->idleFlag = r.idleFlag;
        StageVersionRule(s.stage);
        StageIdleRule(s.stage);
        EXPECT_EQ(s.stage->releaseLevel, r.level) << std::hex << r.level;
        EXPECT_EQ(s.stage->behaviourWord, r.behaviour) << std::hex << r.level;
        EXPECT_EQ(s.stage->idlePeriod, r.idle) << std::hex << r.level << " idle flag " << r.idleFlag;
    }
    // The last row leaves the flag at 3, so it is put back before the session is torn down.
    ss->idleFlag = 0;
}

TEST(StageContext, ResetRestoresEventStateAndDefaults) {
    MovieSession s;
    ASSERT_TRUE(s.Open());
    StageContext *c = s.stage;
    // Fields of both groups are moved off their defaults, so that each reset shows which ones it
    // touches and which it leaves to the other.
    c->timeoutLength = 5;
    c->timeoutPlay = 1;
    c->buttonStyle = 1;
    c->dragging = 1;
    c->goFlag = 1;
    c->pausedFrame = 12;
    c->selStart = 3;
    c->ownCursor[500] = 1;
    c->constraint[7] = 9;
    StageContextReset(c); // export 95's reset: the defaults only
    EXPECT_EQ(c->pausedFrame, -2);
    EXPECT_EQ(c->selStart, 0xFFFF);
    EXPECT_EQ(c->ownCursor[500], 0);
    EXPECT_EQ(c->constraint[7], 0);
    EXPECT_EQ(c->timeoutLength, 5) << "the event state is not the defaults' to reset";
    // This reset covers the other group: timeout settings, button style, dragging and the go flag.
    StageContextResetEvents(c);
    EXPECT_EQ(c->timeoutLength, 10800);
    EXPECT_EQ(c->timeoutPlay, 0);
    EXPECT_EQ(c->buttonStyle, 0);
    EXPECT_EQ(c->dragging, 0);
    EXPECT_EQ(c->goFlag, 0);
}

TEST(StageContext, NewMovieRefreshTakesTheMovieFlagAndFile) {
    MovieSession s;
    ASSERT_TRUE(s.Open());
    // The spec starts zeroed, so the bytes behind the path's end are known and the whole struct
    // can be compared with memcmp.
    FileSpec spec{};
    spec.kind = SNV_LOCATION_LOCAL;
    std::strcpy(spec.path, "/movies/next.dir");
    s.movie->record->fileInfo.optionB = 1;
    // Moved off its default of -2 to show that a refresh also resets the paused frame.
    s.stage->pausedFrame = 4;
    StageNewMovieRefresh(s.stage, &spec);
    EXPECT_EQ(s.stage->movieFlag, 1);
    EXPECT_EQ(std::memcmp(&s.stage->spec, &spec, sizeof spec), 0);
    EXPECT_EQ(s.stage->pausedFrame, -2);
    s.movie->record->fileInfo.optionB = 0;
    // Without a file the stage's spec is emptied, so the previous movie's path does not linger.
    StageNewMovieRefresh(s.stage, nullptr);
    EXPECT_EQ(s.stage->movieFlag, 0);
    EXPECT_EQ(s.stage->spec.path[0], 0);
}

TEST(StageContext, ExitLockFollowsTheRestrictedMainMovie) {
    MovieSession s;
    ASSERT_TRUE(s.Open());
    // The lock needs two things, the restricted word and this movie being the session's main one;
    // at this point only the first holds.
    s.session.word[PS_RESTRICTED] = 1;
    StageContextResetEvents(s.stage);
    EXPECT_EQ(s.stage->exitLock, 0) << "only the session's main movie is restricted";
    s.session.word[PS_MAIN_INSTANCE] = reinterpret_cast<SnvWord>(&s.instance);
    StageContextResetEvents(s.stage);
    EXPECT_EQ(s.stage->exitLock, 1);
    // The lock is worked out afresh at each event reset, so it goes away once the restriction is
    // lifted.
    s.session.word[PS_RESTRICTED] = 0;
    StageContextResetEvents(s.stage);
    EXPECT_EQ(s.stage->exitLock, 0);
}

TEST(StageContext, PausedTimeIsLeftOutOfTheScriptClocks) {
    KvlTestClockOn(100000);
    MovieSession s;
    ASSERT_TRUE(s.Open());
    StageContext *c = s.stage;
    ASSERT_EQ(StageScriptMilliseconds(c), 100000u);
    ASSERT_EQ(StageScriptTicks(c), 6000u);
    // The second argument is a command: 0 pauses, 1 resumes, -2 doubles the rate and -1 goes back
    // to normal.
    PauseTimeBookkeeping(c, 0);
    KvlTestClockAdvance(250);
    EXPECT_EQ(StageScriptMilliseconds(c), 100000u) << "the clocks stand still while paused";
    PauseTimeBookkeeping(c, 0); // a second pause keeps the first readings
    KvlTestClockAdvance(250);
    PauseTimeBookkeeping(c, 1);
    // The whole pause of 250 + 250 ms is taken off when the clock resumes, which is 30 ticks at 60
    // a second. Had the second pause taken new readings, only 250 ms would be missing.
    EXPECT_EQ(c->clock.msOffset, -500);
    EXPECT_EQ(c->clock.tickOffset, -30);
    EXPECT_EQ(StageScriptMilliseconds(c), 100000u);
    EXPECT_EQ(StageScriptTicks(c), 6000u);
    KvlTestClockAdvance(100);
    EXPECT_EQ(StageScriptMilliseconds(c), 100100u) << "and run on from where they stood";
    PauseTimeBookkeeping(c, 1); // resuming a running clock changes nothing
    EXPECT_EQ(c->clock.msOffset, -500);

    // Mode 2 runs at twice the rate; the way back goes on from the reading
    // the double rate reached, without a jump.
    PauseTimeBookkeeping(c, -2);
    EXPECT_EQ(c->clock.mode, 2);
    EXPECT_EQ(StageScriptMilliseconds(c), 100100u);
    // 100 ms of real time counts as 200, taking the reading from 100100 to 100300.
    KvlTestClockAdvance(100);
    EXPECT_EQ(StageScriptMilliseconds(c), 100300u);
    PauseTimeBookkeeping(c, -1);
    EXPECT_EQ(c->clock.mode, 1);
    EXPECT_EQ(StageScriptMilliseconds(c), 100300u);
    // The extra 100 ms gained at double rate goes into the offset. The platform clock stands at
    // 100700, and 100700 - 400 is the 100300 already reached.
    EXPECT_EQ(c->clock.msOffset, -500 + 100);
    KvlTestClockAdvance(50);
    EXPECT_EQ(StageScriptMilliseconds(c), 100350u) << "at the normal rate again";
    // 7 is none of the commands, so the offset stays as it was.
    PauseTimeBookkeeping(c, 7);
    EXPECT_EQ(c->clock.msOffset, -400);
}

// What a script of the movie reads: the same clock, standing still while paused.
TEST(StageContext, ScriptsReadTheMoviesClock) {
    KvlTestClockOn(200000);
    MovieSession s;
    ASSERT_TRUE(s.Open());
    // Runs one expression as a script of the movie and returns its answer as text. The source
    // handle has no terminating NUL; its size gives the length.
    auto evaluate = [&](const char *source) {
        KvlHandle text = KvlNewHandle(std::strlen(source));
        std::memcpy(KvlHandleData(text), source, std::strlen(source));
        KvlHandle result = nullptr;
        EXPECT_EQ(RunStageScriptTextResult(s.stage, text, &result), 1) << source;
        // The result text ends in a NUL.
        std::string answer =
            result != nullptr
                ? std::string(static_cast<const char *>(KvlHandleData(result)),
                              strnlen(static_cast<const char *>(KvlHandleData(result)), KvlGetHandleSize(result)))
                : "";
        // The result belongs to the caller, and the answer was copied out of it before this point.
        KvlDisposeHandle(result);
        KvlDisposeHandle(text);
        return answer;
    };
    EXPECT_EQ(evaluate("the milliSeconds"), "200000");
    PauseTimeBookkeeping(s.stage, 0);
    KvlTestClockAdvance(1500);
    EXPECT_EQ(evaluate("the milliSeconds"), "200000");
    PauseTimeBookkeeping(s.stage, 1);
    // The platform clock is now at 201520; less the 1500 ms of the pause, a script reads 200020.
    KvlTestClockAdvance(20);
    EXPECT_EQ(evaluate("the milliSeconds"), "200020");
}

TEST(StageContext, TakeOverMovesTheActorListSecondObjectAndTimeoutList) {
    MovieSession s;
    ASSERT_TRUE(s.Open());
    // A second context on the same session and instance, so the objects can change hands between
    // two live stages.
    StageContext *other = StageContextCreate(SessionScript(&s.session), &s.instance, nullptr);
    ASSERT_NE(other, nullptr);
    KvlHandle actors = HostNewList(s.stage->holder.context);
    KvlHandle second = HostNewList(s.stage->holder.context);
    ASSERT_TRUE(actors && second);
    s.stage->actorList = actors;
    s.stage->secondObject = second;
    // With true the list is created if there is none; the calls with false below only look, so
    // they can answer null.
    KvlHandle timeouts = StageTimeOutList(s.stage, true);
    ASSERT_NE(timeouts, nullptr);
    StageContextTakeOver(other, s.stage);
    EXPECT_EQ(other->actorList, actors);
    EXPECT_EQ(other->secondObject, second);
    EXPECT_EQ(StageTimeOutList(other, false), timeouts);
    // The old stage must let go of all three, or its own disposal would release objects that the
    // new stage now owns.
    EXPECT_EQ(s.stage->actorList, nullptr);
    EXPECT_EQ(s.stage->secondObject, nullptr);
    EXPECT_EQ(StageTimeOutList(s.stage, false), nullptr);
    StageContextDispose(&other); // releases all three
    EXPECT_EQ(other, nullptr);
}

TEST(StageContext, PointsAreMappedThroughPlayerViews) {
    MovieSession s;
    ASSERT_TRUE(s.Open());
    // The inner player sits inside the outer one. Source and destination sizes are equal in both
    // views, so the mapping only shifts: by 100 and 40 for the inner, by 5 and 6 for the outer.
    ScorePlayer outer{}, inner{};
    inner.parent = &outer;
    StageRect src{0, 0, 50, 50}, dst{100, 40, 150, 90};
    SetPlayerViewRects(&inner, &src, &dst);
    StageRect src2{0, 0, 10, 10}, dst2{5, 6, 15, 16};
    SetPlayerViewRects(&outer, &src2, &dst2);
    ScorePlayer *saved = s.stage->player;
    s.stage->player = &inner;
    StagePoint p = StagePointToPlayer(s.stage, StagePoint{120, 70});
    // Both shifts are undone on the way in: 120 becomes 20 and then 15 across, 70 becomes 30 and
    // then 24 down.
    EXPECT_EQ(p.h, 120 - 100 - 5);
    EXPECT_EQ(p.v, 70 - 40 - 6);
    // The two players are locals that die before the movie session, so the stage gets its own
    // player back first.
    s.stage->player = saved;
    // The call answers the earlier setting: 1 from opening the movie, then the 0 just stored. The
    // mark ends up as it began.
    EXPECT_EQ(SetMovieIsHostInstance(s.stage, 0), 1);
    EXPECT_EQ(SetMovieIsHostInstance(s.stage, 1), 0);
    // The answer is not a plain yes or no: a new movie gives -2, the same value as its default
    // paused frame, while no stage gives 0.
    EXPECT_EQ(IsStagePaused(s.stage), -2);
    EXPECT_EQ(IsStagePaused(nullptr), 0);
}

} // namespace

namespace {

TEST(StageContext, ScriptContextSlotsOfTheMovie) {
    MovieSession s;
    ASSERT_TRUE(s.Open());
    int32_t slot = AddStageScriptContext(s.stage);
    // Slot numbers start above 0, so 0 can stand for no slot; the checks below refuse it along
    // with a number far past the end.
    ASSERT_GT(slot, 0);
    EXPECT_EQ(IsEngineScriptContext(s.stage, slot), 1);
    EXPECT_EQ(IsEngineScriptContext(s.stage, 0), 0);
    EXPECT_EQ(IsEngineScriptContext(s.stage, 100000), 0);
    EXPECT_EQ(GetCastScript(s.stage, slot, 1), nullptr) << "an empty slot holds no script";
    // Starts at -1 to show that a failed load still writes the number, setting it to 0.
    int32_t number = -1;
    EXPECT_EQ(LoadCastScriptContext(s.stage, nullptr, 1, 1, 1850, &number), 0);
    EXPECT_EQ(number, 0);
    ReleaseCastScriptContext(s.stage, slot);
    // Five bytes hold exactly the expression, without a NUL; the handle's size marks its end.
    KvlHandle text = KvlNewHandle(5);
    std::memcpy(KvlHandleData(text), "1 + 2", 5);
    KvlHandle result = nullptr;
    EXPECT_EQ(RunStageScriptTextResult(s.stage, text, &result), 1);
    ASSERT_NE(result, nullptr);
    // The string takes the handle's full size, which may include a closing NUL, so the check
    // searches for the digit instead of comparing the whole text.
    std::string answer(static_cast<const char *>(KvlHandleData(result)), KvlGetHandleSize(result));
    EXPECT_NE(answer.find('3'), std::string::npos) << answer;
    KvlDisposeHandle(result);
    KvlDisposeHandle(text);
}

} // namespace
