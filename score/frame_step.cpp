/*
 * Plays one movie frame as a state machine: FrameStep runs the handler of the player's stepState
 * and stores the state it answers, and RunFrameSteps repeats that within a time budget. The path
 * goes from the frame's start (1) through a transition (3 to 5) or palette effects (6 to 11),
 * colour cycling (12 to 16) and the click, sound and video waits (17 to 21) to the timers (22 to
 * 27), then back to 1. ReadFrameMainChannels fills the tempo, transition, palette and sound fields
 * these states consume, so it has to run before the frame starts. Progress is kept on the player;
 * the hook table and the click cursor are shared by all players.
 */
#include "score/frame_step.h"

#include <cstring>

#include "cast/cast_table.h"
#include "cast/member_loading.h"
#include "cast/members.h"
#include "chunkfile/movie_record.h"
#include "core/base/byte_order.h"
#include "core/base/main_movie.h"
#include "core/base/net_waits.h"
#include "score/draw_pass.h"
#include "score/frame_buffer.h"
#include "score/sprite_decode.h"

#include "platform/clock.h"
#include "platform/ui.h"

namespace {

// Any entry may be null. The code that uses a hook picks the fallback, usually one that lets the
// frame go on.
FrameStepHooks g_hooks{};

enum : int32_t {
    kEventTempo = 6,
    kEventPalette = 17,
    kEventFrameStart = 19,
    kEventFrameDuration = 28,

    kCursorTimerMs = 1000,
    kClickCursorA = 8,
    kClickCursorB = 9,
    // These two stand in place of a cue number: 65534 waits until the sound or media ends, and
    // 65535 is replaced in TempoDecision by the number of the next cue point.
    kCueValueUntilEnd = 65534,
    kCueValueNext = 65535,
    kMaxWaitMs = 0x7FFFFFFF, // a timer never runs longer than this
    kBudgetClockEvery = 16,
    kFewStepCount = 5,
    kDefaultHoldTicks = 30,
    kMaxPaletteSpeed = 30,
    kMultiFrameCycleSteps = 20,
    kSoundMemberType = 6,
    kSoundPollMs = 1, // a sound wait that goes on is asked again after this
};

// One timer for the click cursor, shared by every player.
StepTimer g_cursorTimer{};
// The cursor of the pair now showing; ClickWait swaps it each time the shared timer runs out.
int32_t g_cursorShown = kClickCursorA;

EngineMovie *MovieOf(const ScorePlayer *player) {
    return player != nullptr && player->record != nullptr ? player->record->movie : nullptr;
}

// The player that is the movie record's own is reported as null; any other player is passed as
// itself.
ScorePlayer *EventPlayer(ScorePlayer *player) {
    EngineMovie *movie = MovieOf(player);
    return movie != nullptr && movie->record != nullptr && movie->record->player == player ? nullptr : player;
}

void Post(ScorePlayer *player, int32_t code, intptr_t a = 0, intptr_t b = 0) {
    PostMovieEvent(MovieOf(player), EventPlayer(player), code, a, b);
}

// A stored {cast, member} as a movie-relative reference: the member in the
// high half, the movie cast index in the low half.
uint32_t RefWord(const uint8_t *at) { return static_cast<uint32_t>(ReadBigU16(at + 2)) << 16 | ReadBigU16(at); }

bool StageUpdatesDisabled(const ScorePlayer *player) {
    return player->record != nullptr && player->record->stageUpdatesDisabled != 0;
}

bool SkipWaits(const ScorePlayer *player) { return player->record != nullptr && player->record->skipWaits != 0; }

bool SuppressTransitions(const ScorePlayer *player) {
    return player->record != nullptr && player->record->noTransitions != 0;
}

bool Interrupted(ScorePlayer *player) {
    if (player->record != nullptr && player->record->stopRequested) return true;
    return NetWaitUserInterrupt(player->session) == 1;
}

// Also refreshes the caller's time, so the budget check in RunFrameSteps sees the clock a state
// has read.
uint32_t Now(uint32_t *now) {
    uint32_t t = KvlMilliseconds();
    if (now != nullptr) *now = t;
    return t;
}

// The effect timer's step time of fades: 16 - 16 / (31 - speed) ms.
uint32_t FadeStepMs(const ScorePlayer *player) {
    // Speed 0 gives 16 ms, 15 gives 15 ms and 30 gives 0 ms. The cap at 30 keeps the divisor from
    // reaching zero.
    int32_t speed = player->effect.speed;
    if (speed > kMaxPaletteSpeed) speed = kMaxPaletteSpeed;
    return static_cast<uint32_t>(16 - 16 / (31 - speed));
}

bool StageShowsPalette(const ScorePlayer *player, uint32_t ref) {
    return player->stage != nullptr && player->stage->paletteShown == ref;
}

// Without a hook the palette that was set simply counts as shown, which is what StageShowsPalette
// compares with.
void ApplyStagePaletteToWindow(ScorePlayer *player) {
    if (player->stage == nullptr) return;
    if (g_hooks.applyPaletteToWindow != nullptr) {
        g_hooks.applyPaletteToWindow(player);
        return;
    }
    player->stage->paletteShown = player->stage->paletteSet;
}

void StartEffect(ScorePlayer *player, int32_t kind, uint32_t palette, int32_t steps) {
    if (g_hooks.startPaletteEffect != nullptr) {
        g_hooks.startPaletteEffect(player, kind, palette, steps);
        return;
    }
    // Without the effect unit the palette is taken at once.
    if (kind != 3) ChangeFrameStagePalette(player, palette);
}

// 0 means the effect has nothing more to do, so without a hook an effect ends at its first step.
int32_t StepEffect(ScorePlayer *player) {
    return g_hooks.stepPaletteEffect != nullptr ? g_hooks.stepPaletteEffect(player) : 0;
}

bool FadeAtMiddle(ScorePlayer *player) { return g_hooks.fadeAtMiddle != nullptr && g_hooks.fadeAtMiddle(player) != 0; }

void TransitionStepHook(ScorePlayer *player, int32_t count) {
    EngineSession *es = player->session;
    HostPlayer *hp = es != nullptr ? SessionPlayer(es->session) : nullptr;
    if (auto hook = HostProc<void (*)(MovieInstance *, int32_t)>(hp, HR_TRANSITION_STEP)) {
        EngineMovie *movie = MovieOf(player);
        hook(movie != nullptr ? movie->instance : nullptr, count);
    }
}

// With bits 31 and 15 both set, the value carries a transition number from 1 to 52 in bits 24 to
// 30: 0x81008000 is number 1 and 0xB4008000 is number 52. Otherwise it is a member reference and
// needs a member in the high half.
bool IsTransitionValue(uint32_t value) {
    if ((value & 0x80008000u) == 0x80008000u) {
        uint32_t number = (value >> 24) & 0x7F;
        return number >= 1 && number <= 52;
    }
    return (value >> 16) != 0; // a member (the high half) of a cast
}

bool TransitionCoversStage(ScorePlayer *player, uint32_t value) {
    return g_hooks.transitionCoversStage != nullptr && g_hooks.transitionCoversStage(player, value) != 0;
}

// 0 without a hook, which also makes StartFrameSounds do nothing.
int32_t SoundChannels() { return g_hooks.soundChannelCount != nullptr ? g_hooks.soundChannelCount() : 0; }

bool SoundBusy(ScorePlayer *player, int32_t channel) {
    return g_hooks.soundBusy != nullptr && g_hooks.soundBusy(player, channel) != 0;
}

bool SoundPastCue(ScorePlayer *player, int32_t channel, uint16_t cue) {
    return g_hooks.soundPastCuePoint != nullptr && g_hooks.soundPastCuePoint(player, channel, cue) != 0;
}

// A missing hook counts as finished, so a video wait cannot hold the frame forever.
bool SpriteMediaDone(ScorePlayer *player, int32_t channel) {
    return g_hooks.spriteMediaDone == nullptr || g_hooks.spriteMediaDone(player, channel) != 0;
}

bool SpritePastCue(ScorePlayer *player, int32_t channel, uint16_t cue) {
    // Channels count from 1 while drawKinds is indexed from 0.
    if (player->drawKinds != nullptr && channel >= 1 && channel <= player->channelCount &&
        player->drawKinds[channel - 1] == kDrawKindAnnex)
        return g_hooks.spritePastCuePoint != nullptr && g_hooks.spritePastCuePoint(player, channel, cue) != 0;
    return true; // only Annex sprites have cue points of their own
}

// ---- the states -------------------------------------------------------------------------

int32_t FrameStart(ScorePlayer *p, uint32_t *now) {
    // Read once at the top: when aborting, the wait for the palette member and the palette event
    // are both skipped.
    bool aborting = p->abort != 0;
    TakeMoviePendingFlag(MovieOf(p));
    if (p->effect.kind != 0 && !aborting) {
        // The effect's palette member must be there first: one whose data has
        // not arrived yet holds the frame at its start until it has.
        CastMember *palette = p->record != nullptr ? GetMemberByMovieRef(p->record, p->effect.palette) : nullptr;
        // Answering 1 keeps the player in this state, so the load is tried again at the next step.
        if (palette != nullptr && !EnsureMemberLoaded(p->record, palette)) return 1;
        Post(p, kEventPalette, static_cast<intptr_t>(p->stage != nullptr ? p->stage->paletteShown : 0));
    }
    // While the player is held, both timers keep their earlier start.
    if (!p->hold) {
        uint32_t t = Now(now);
        // A start time set beforehand is used for one frame only. If it lies 40 ms back and the
        // frame lasts 100 ms, 60 ms remain.
        uint32_t start = p->frameStartTaken ? p->frameStart : t;
        p->frameStartTaken = 0;
        StepTimerInit(&p->durationTimer, start, p->frameDuration, p->tempoScale);
        StepTimerInit(&p->waitTimer, start, p->waitTime, p->tempoScale);
        Now(now);
    }
    SendAnnexSpriteMessage(p, 13, 0);
    Post(p, kEventFrameStart);
    // The flag is up only while the prepareFrame hook runs.
    p->inBehaviourCreation = 1;
    if (g_hooks.prepareFrame != nullptr) g_hooks.prepareFrame(p);
    p->inBehaviourCreation = 0;
    if (p->transition != 0 && TransitionCoversStage(p, p->transition)) InvalidatePlayerStage(p);
    // Composed only: the window keeps the frame before until a transition
    // or the stage update shows this one.
    if (!StageUpdatesDisabled(p) && p->stage != nullptr) ComposeStage(p, p->stage);
    if (!(p->flags & kPlayerSoundsOnJump)) StartFrameSounds(p);
    return 2;
}

// Picks the way the new frame reaches the window: 3 plays a transition, 6 goes through the palette
// states to the plain stage update, and 12 skips both when stage updates are disabled.
int32_t TransitionDecision(ScorePlayer *p) {
    if (StageUpdatesDisabled(p)) return 12;
    if (!SuppressTransitions(p) && (p->transition >> 16) != 0 && !p->abort && g_hooks.startTransition != nullptr) {
        int32_t n = g_hooks.startTransition(p, p->transition);
        if (n > 0) {
            // The transition path bypasses states 6 to 11, so a palette change is started here as
            // kind 1, spread over the transition's n steps, and TransitionChunk advances it.
            PaletteEffect &e = p->effect;
            switch (e.kind) {
            case 0: return 3;
            case 2:
                if (StageShowsPalette(p, e.palette)) return 3;
                [[fallthrough]];
            case 1:
                if (e.multiFrameRunning && StageShowsPalette(p, e.palette)) return 3;
                StartEffect(p, 1, e.palette, n);
                return 3;
            case 3:
                if (!StageShowsPalette(p, e.palette)) StartEffect(p, 1, e.palette, n);
                return 3;
            default: return 3;
            }
        }
    }
    return 6;
}

int32_t TransitionChunk(ScorePlayer *p, uint32_t *now) {
    if (p->abort || Interrupted(p)) return 5;
    uint32_t t = Now(now);
    uint32_t ms = g_hooks.transitionChunkMs != nullptr ? g_hooks.transitionChunkMs(p) : 0;
    // The timer starts before the chunk is drawn, so drawing time counts towards the chunk's time
    // instead of adding to it.
    StepTimerInit(&p->effectTimer, t, ms, p->tempoScale);
    int32_t more = g_hooks.drawTransitionChunk != nullptr ? g_hooks.drawTransitionChunk(p) : 0;
    StepEffect(p);
    // After the last chunk there is nothing to wait for, so state 4 is skipped.
    if (!more) return 5;
    TransitionStepHook(p, more);
    return 4;
}

int32_t PaletteStart(ScorePlayer *p) {
    PaletteEffect &e = p->effect;
    // An effect spanning several frames is advanced once per frame in state 10 and must not run to
    // its end here.
    if (e.multiFrameRunning) return 10;
    if (e.kind == 1 && e.fadeSteps == 0) {
        ChangeFrameStagePalette(p, e.palette);
        return 10;
    }
    // Kind 1 has nothing to do when the palette already shows, but kind 2 runs even then.
    if ((e.kind == 1 && !StageShowsPalette(p, e.palette)) || e.kind == 2) {
        StartEffect(p, e.kind, e.palette, e.fadeSteps);
        return 7;
    }
    // Cycling needs its own palette on the stage, so another one is first faded over in 20 steps;
    // the cycling itself starts in state 12.
    if (e.kind == 3) {
        if (StageShowsPalette(p, e.palette)) return 10;
        StartEffect(p, 1, e.palette, kMultiFrameCycleSteps);
        return 7;
    }
    return 10;
}

int32_t PaletteStep(ScorePlayer *p, uint32_t *now) {
    if (p->abort || Interrupted(p)) return 9;
    // Kind 2 stops halfway. State 11 then shows the new frame, state 23 holds it, and states 24
    // and 25 play the second half.
    if (p->effect.kind == 2 && FadeAtMiddle(p)) return 9;
    StepTimerInit(&p->effectTimer, Now(now), FadeStepMs(p), p->tempoScale);
    if (StepEffect(p)) {
        TransitionStepHook(p, p->effect.fadeSteps);
        return 8;
    }
    return 9;
}

// Takes a single step per movie frame, with the frame count as the number of steps. The start is
// pending only on the first frame of the span; later frames carry on from there.
int32_t MultiFramePalette(ScorePlayer *p) {
    PaletteEffect &e = p->effect;
    if ((e.kind == 1 || e.kind == 2) && e.multiFrameRunning) {
        if (e.kind == 1 && StageShowsPalette(p, e.palette)) return 11;
        if (e.multiFrameStartPending) {
            StartEffect(p, e.kind, e.palette, e.frames);
            e.multiFrameStartPending = 0;
        }
        if (!StepEffect(p)) e.multiFrameRunning = 0;
    }
    return 11;
}

int32_t CyclingStart(ScorePlayer *p) {
    PaletteEffect &e = p->effect;
    if (e.kind == 3 && !e.multiFrameRunning) {
        // A range of one colour has nothing to cycle.
        if (e.firstColor != e.lastColor) {
            StartEffect(p, 3, e.palette, 0);
            return 13;
        }
    }
    return 14;
}

int32_t CyclingStep(ScorePlayer *p, uint32_t *now) {
    if (p->abort || Interrupted(p)) {
        // An interrupted cycle may leave the colours part way round, so the window gets the
        // stage's palette again.
        ApplyStagePaletteToWindow(p);
        return 14;
    }
    if (!StepEffect(p)) return 14;
    StepTimerInit(&p->effectTimer, Now(now), p->effect.cycleMs, p->tempoScale);
    return 15;
}

// The counterpart of MultiFramePalette for cycling: one step per movie frame until the effect
// reports its end.
int32_t MultiFrameCycling(ScorePlayer *p) {
    PaletteEffect &e = p->effect;
    if (e.kind == 3 && e.multiFrameRunning) {
        if (e.multiFrameStartPending) {
            StartEffect(p, 3, e.palette, e.frames);
            e.multiFrameStartPending = 0;
        }
        if (!StepEffect(p)) e.multiFrameRunning = 0;
    }
    return 16;
}

int32_t TempoDecision(ScorePlayer *p) {
    TakeMoviePendingFlag(MovieOf(p));
    // Must come before tempoCode is read, since a saved wait replaces the code and value of this
    // frame.
    RestoreInterruptedWait(p);
    int32_t code = p->tempoCode;
    // A wait in seconds needs no state of its own: ReadFrameMainChannels has put it in waitTime,
    // which state 22 waits out.
    if (SkipWaits(p) || p->abort || code == kTempoNone || code == kTempoFps || code == kTempoWaitSeconds) return 22;
    if (code == kTempoWaitClick) {
        if (p->record != nullptr) p->record->waitForClick = 1;
        return 18;
    }
    // The next cue point is looked up once, before the wait begins, so later polls compare with a
    // fixed cue. Sound channels 1 and 2 are asked for as -1 and -2, a sprite by its positive
    // number.
    if (p->tempoValue == kCueValueNext && g_hooks.soundNextCuePoint != nullptr) {
        int32_t channel = code == kTempoWaitSound2 ? -2 : code == kTempoWaitSound1 ? -1 : p->waitChannel;
        p->tempoValue = g_hooks.soundNextCuePoint(p, channel);
    }
    if (code == kTempoWaitSound2) return 20;
    if (code == kTempoWaitSound1) return 19;
    return 21;
}

// The wait lasts while the record's waitForClick is set, so whatever clears that flag ends it; an
// abort clears it here. Staying answers kStepYield, which makes RunFrameSteps return to the host.
int32_t ClickWait(ScorePlayer *p, uint32_t *now, uint32_t *remaining, int32_t *result) {
    MovieRecord *record = p->record;
    if (p->abort && record != nullptr) record->waitForClick = 0;
    if (record != nullptr && record->waitForClick) {
        uint32_t t = Now(now);
        if (!p->clickWaitStarted) {
            p->clickWaitStarted = 1;
            // A scale of 256 means unscaled, so the cursor changes once a second whatever the
            // player's tempo scale.
            StepTimerInit(&g_cursorTimer, t, kCursorTimerMs, 256);
            g_cursorShown = kClickCursorA;
            KvlSetCursor(g_cursorShown);
        }
        uint32_t left = 0;
        if (StepTimerDone(&g_cursorTimer, t, &left)) {
            g_cursorShown = g_cursorShown == kClickCursorA ? kClickCursorB : kClickCursorA;
            KvlSetCursor(g_cursorShown);
            StepTimerInit(&g_cursorTimer, t, kCursorTimerMs, 256);
            left = 0;
        }
        if (remaining != nullptr) *remaining = left;
        *result = kStepYield;
        return 18;
    }
    p->clickWaitStarted = 0;
    return 22;
}

int32_t SoundWait(ScorePlayer *p, int32_t state) {
    if (p->abort) {
        // The aborted wait is remembered so that the next TempoDecision can take it up again.
        SaveInterruptedWait(p);
        return 22;
    }
    // State 19 waits on channel 0 and state 20 on channel 1, or on channel 0 when there is only
    // one.
    int32_t channel = state == 19 ? 0 : (SoundChannels() == 1 ? 0 : 1);
    if (p->tempoValue == kCueValueUntilEnd) {
        // A looping sound would never end by itself, so its loop is broken before waiting for the
        // end.
        if (g_hooks.soundBreakLoop != nullptr) g_hooks.soundBreakLoop(p, channel);
        return SoundBusy(p, channel) ? state : 22;
    }
    if (!SoundBusy(p, channel)) return 22;
    // The complement turns channel 0 into -1 and 1 into -2, which keeps sound channels apart from
    // sprite channels in the hook.
    if (SoundPastCue(p, ~channel, p->tempoValue)) return 22;
    return state;
}

int32_t VideoWait(ScorePlayer *p) {
    int32_t channel = p->waitChannel;
    // The channel comes straight from the score's tempo byte, so one beyond the player's channels
    // ends the wait.
    bool exists = channel >= 1 && channel <= p->channelCount;
    if (!IsPlayerNavPending(p) || p->abort || !exists) return 22;
    if (p->tempoValue == kCueValueUntilEnd) return SpriteMediaDone(p, channel) ? 22 : 21;
    if (SpriteMediaDone(p, channel) || SoundPastCue(p, channel, p->tempoValue) ||
        SpritePastCue(p, channel, p->tempoValue))
        return 22;
    return 21;
}

int32_t WaitTime(ScorePlayer *p, uint32_t *now, uint32_t *remaining) {
    uint32_t t = Now(now);
    uint32_t left = 0;
    // An abort or skipWaits passes the wait even when time is left on it.
    if (!StepTimerDone(&p->waitTimer, t, &left) && !p->abort && !SkipWaits(p)) {
        if (remaining != nullptr) *remaining = left;
        return 22;
    }
    // Kind 2 still has its second half to play. The wait timer, now finished, is reused to time
    // the hold before it.
    if (p->effect.kind == 2 && !p->effect.multiFrameRunning) {
        StepTimerInit(&p->waitTimer, t, p->effect.holdMs, p->tempoScale);
        return 23;
    }
    return 27;
}

int32_t FrameDuration(ScorePlayer *p, uint32_t *now, uint32_t *remaining) {
    int32_t next = 27;
    if (!p->abort) {
        uint32_t t = Now(now);
        uint32_t left = 0;
        if (StepTimerDone(&p->durationTimer, t, &left)) {
            // The event carries the frame number and the time really taken, which can be longer
            // than the planned duration.
            Post(p, kEventFrameDuration, GetPlayerFrame(p), static_cast<intptr_t>(t - p->durationTimer.start));
            next = 1;
        } else if (remaining != nullptr) {
            *remaining = left;
        }
    } else {
        next = 1;
    }
    // An abort lasts to the end of the frame and is dropped here, so the next frame plays
    // normally.
    p->abort = 0;
    return next;
}

// A wait that stays gives its remaining time; the other states none.
int32_t TimerWait(ScorePlayer *p, StepTimer *timer, uint32_t *now, uint32_t *remaining, int32_t stay, int32_t done,
                  int32_t interruptedTo) {
    // An interrupt may lead elsewhere than a finished timer: state 4 goes on to the next chunk
    // when done but to the end of the transition when interrupted.
    if (interruptedTo != 0 && Interrupted(p)) return interruptedTo;
    uint32_t t = Now(now);
    uint32_t left = 0;
    if (StepTimerDone(timer, t, &left) || p->abort) return done;
    if (remaining != nullptr) *remaining = left;
    return stay;
}

} // namespace

// The table is copied, so the caller's may go away; null empties it. To change some hooks and keep
// the rest, copy GetFrameStepHooks, edit the copy and set it.
void SetFrameStepHooks(const FrameStepHooks *hooks) { g_hooks = hooks != nullptr ? *hooks : FrameStepHooks{}; }
const FrameStepHooks *GetFrameStepHooks(void) { return &g_hooks; }

// ---- timers --------------------------------------------------------------------------------

void StepTimerInit(StepTimer *timer, uint32_t now, uint32_t duration, uint32_t scale) {
    // The scale is in 256ths: 100 ms at 512 becomes 200 ms, at 128 it becomes 50 ms.
    if (timer == nullptr) return;
    timer->done = 0;
    timer->start = now;
    // 64-bit and clamped: a long wait scaled up cannot wrap into a short one.
    uint64_t d = scale == 256 ? duration : (static_cast<uint64_t>(scale) * duration) >> 8;
    timer->duration =
        d > static_cast<uint64_t>(kMaxWaitMs) ? static_cast<uint32_t>(kMaxWaitMs) : static_cast<uint32_t>(d);
}

int32_t StepTimerDone(StepTimer *timer, uint32_t now, uint32_t *remaining) {
    if (remaining != nullptr) *remaining = 0;
    // A timer once done stays done until it is initialised again, and a null timer counts as done.
    if (timer == nullptr || timer->done) return 1;
    // Unsigned subtraction stays right when the millisecond clock wraps: from 0xFFFFFFF0 to 0x10
    // is 32 ms.
    uint32_t elapsed = now - timer->start;
    if (elapsed < timer->duration) {
        if (remaining != nullptr) *remaining = timer->duration - elapsed;
        return 0;
    }
    timer->done = 1;
    return 1;
}

// ---- the machine -----------------------------------------------------------------------------

void StartPlayerStepping(ScorePlayer *player) {
    // Puts the player at a frame's start with any effect, requested frame and abort forgotten.
    // FrameStep does nothing until stepRunning is set here.
    if (player == nullptr) return;
    player->stepPhase = 0;
    player->stepState = 1;
    player->effect.kind = 0;
    player->effect.multiFrameRunning = 0;
    player->requestedFrame = 0;
    player->stepRunning = 1;
    player->abort = 0;
}

bool IsPlayerIdle(const ScorePlayer *player) { return player != nullptr && player->stepState == 1; }
bool IsPlayerPastEffects(const ScorePlayer *player) {
    return player != nullptr && player->stepState >= kStepPastEffects;
}

// Runs exactly one state. finish raises the abort flag, which stays up over later calls until
// state 27 clears it, so each remaining wait gives way.
int32_t FrameStep(ScorePlayer *player, uint32_t *now, uint32_t *remaining, int32_t finish) {
    if (remaining != nullptr) *remaining = 0;
    EngineMovie *movie = MovieOf(player);
    if (player == nullptr || !player->stepRunning || movie == nullptr || !movie->openWord) return kStepNothing;
    if (finish) player->abort = 1;
    int32_t result = kStepContinue;
    ScorePlayer *p = player;
    int32_t next = p->stepState;
    switch (p->stepState) {
    case 1: next = FrameStart(p, now); break;
    case 2: next = TransitionDecision(p); break;
    case 3: next = TransitionChunk(p, now); break;
    case 4: next = TimerWait(p, &p->effectTimer, now, remaining, 4, 3, 5); break;
    case 5:
        if (g_hooks.endTransition != nullptr) g_hooks.endTransition(p);
        ApplyStagePaletteToWindow(p);
        UpdateSpriteControlsTree(p, 1);
        // The transition has already shown the frame, so the palette states and the stage update
        // are passed over.
        next = 12;
        break;
    case 6: next = PaletteStart(p); break;
    case 7: next = PaletteStep(p, now); break;
    case 8: next = TimerWait(p, &p->effectTimer, now, remaining, 8, 7, 9); break;
    case 9:
        // A kind 2 fade resting at its middle keeps the window as it is; the palette is applied in
        // state 26, after the second half.
        if (!(p->effect.kind == 2 && !p->abort && !Interrupted(p))) ApplyStagePaletteToWindow(p);
        next = 10;
        break;
    case 10: next = MultiFramePalette(p); break;
    case 11:
        // The first showing of a frame without a transition: state 1 only composed it.
        if (!StageUpdatesDisabled(p)) UpdatePlayerStage(p, 1);
        next = 12;
        break;
    case 12: next = CyclingStart(p); break;
    case 13: next = CyclingStep(p, now); break;
    case 14: next = MultiFrameCycling(p); break;
    // An interrupt also leads to 13, where CyclingStep sees it and restores the palette.
    case 15: next = TimerWait(p, &p->effectTimer, now, remaining, 15, 13, 13); break;
    case 16: next = 17; break;
    case 17: next = TempoDecision(p); break;
    case 18: next = ClickWait(p, now, remaining, &result); break;
    case 19:
    case 20:
        next = SoundWait(p, p->stepState);
        // The sound is heard meanwhile: the host looks again after a while.
        if (next == p->stepState && remaining != nullptr) *remaining = kSoundPollMs;
        break;
    case 21: next = VideoWait(p); break;
    case 22: next = WaitTime(p, now, remaining); break;
    case 23: next = TimerWait(p, &p->waitTimer, now, remaining, 23, 24, 24); break;
    case 24: {
        // The second half of a kind 2 fade, timed like the first.
        StepTimerInit(&p->effectTimer, Now(now), FadeStepMs(p), p->tempoScale);
        if (p->abort || Interrupted(p)) next = 26;
        else next = StepEffect(p) ? 25 : 26;
        break;
    }
    case 25: next = TimerWait(p, &p->effectTimer, now, remaining, 25, 24, 26); break;
    case 26:
        ApplyStagePaletteToWindow(p);
        next = 27;
        break;
    case 27: next = FrameDuration(p, now, remaining); break;
    default: next = 1; break; // a state out of range starts the frame again
    }
    // Stored only after the handler has returned, so SaveInterruptedWait, called from within one,
    // still sees the state of the wait.
    p->stepState = next;
    return result;
}

// A positive budget is in milliseconds, 0 takes the default, and a negative one allows at most 5
// steps. The loop also ends when the frame is finished.
int32_t RunFrameSteps(ScorePlayer *player, int32_t budget, uint32_t *remaining) {
    if (remaining != nullptr) *remaining = 0;
    if (player == nullptr) return kStepNothing;
    if (budget == 0) budget = kDefaultStepBudget;
    uint32_t now = KvlMilliseconds();
    StepTimer budgetTimer{};
    StepTimerInit(&budgetTimer, now, budget > 0 ? static_cast<uint32_t>(budget) : 0, 256);
    int32_t result = kStepNothing;
    for (int32_t steps = 1;; ++steps) {
        // The clock is read here only on every 16th step; states that need the time refresh it
        // themselves.
        if (steps % kBudgetClockEvery == 0) now = KvlMilliseconds();
        int32_t before = player->stepState;
        uint32_t left = 0;
        result = FrameStep(player, &now, &left, 0);
        if (remaining != nullptr) *remaining = left;
        if (result == kStepYield || result == kStepNothing) break;
        if (player->stepState == 1) break;
        // With stepPhase 0 the host regains control as soon as the effects are over, so a call
        // made during the later states takes one step each time.
        if (player->stepState >= kStepPastEffects && player->stepPhase == 0) break;
        if (budget < 0 && steps >= kFewStepCount) break;
        // A wait that stays gives the host its remaining time rather than
        // spinning here until the budget is spent.
        if (player->stepState == before && left > 0) break;
        if (budget > 0 && StepTimerDone(&budgetTimer, now, nullptr)) break;
    }
    return result;
}

void RunUntilIdle(ScorePlayer *player) {
    if (player == nullptr) return;
    // Every state reaches 27 within a bounded number of steps when aborting;
    // the bound only guards against a hook that keeps a state alive.
    for (int32_t guard = 0; player->stepState != 1 && guard < 4 * kFrameStepStates; ++guard) {
        // A player that cannot step would never change state, so the loop gives up at once.
        if (FrameStep(player, nullptr, nullptr, 1) == kStepNothing) break;
    }
}

void SetPlayerFrameHold(ScorePlayer *player, int32_t on) {
    if (player == nullptr) return;
    // The frame in progress is played out first, so the change takes effect at a frame's start,
    // where the timers are set.
    RunUntilIdle(player);
    player->hold = on ? 1 : 0;
}

int32_t SetRequestedFrame(ScorePlayer *player, int32_t frame) {
    if (player == nullptr) return 0;
    player->requestedFrame = frame;
    return 1;
}

// ---- the special channels --------------------------------------------------------------------

namespace {

// The duration table: word 0 the last frame n it covers, the word of frame f
// at position f + 1. A missing word counts as 0.
uint32_t TableDuration(const ScorePlayer *p, int32_t frame) {
    KvlHandle words = p->durations.words;
    if (words == nullptr) return 0;
    size_t count = KvlGetHandleSize(words) / 4;
    if (count == 0) return 0;
    const auto *w = static_cast<const int32_t *>(KvlHandleData(words));
    int32_t n = w[0];
    // Frame 1 has no entry. Frame 5 is read from word 6, so the handle needs at least 7 words for
    // it.
    if (frame < 2 || frame > n) return 0;
    size_t at = static_cast<size_t>(frame) + 1;
    if (at >= count) return 0;
    return w[at] > 0 ? static_cast<uint32_t>(w[at]) : 0;
}

// Turns the frame's palette channel into the player's effect. Bit 0x04 marks an effect spanning
// several frames and the top two bits give its kind; kind 0 leaves the states nothing to do.
void ReadPaletteChannel(ScorePlayer *p, const uint8_t *buffer, int32_t frame) {
    PaletteEffect &e = p->effect;
    ScoreFrameBuffer *fb = p->frames;
    const uint8_t flags = buffer[kPaletteFlags];
    const bool span = (flags & 0x04) != 0;
    // The first frame without the span bit ends the running effect, and the first with it starts
    // one. Frames in between leave both flags alone, so the effect continues across them.
    if (e.multiFrameRunning && !span) {
        ApplyStagePaletteToWindow(p);
        e.multiFrameRunning = 0;
    } else if (span && !e.multiFrameRunning) {
        e.multiFrameRunning = 1;
        e.multiFrameStartPending = 1;
    }
    int32_t kind = (flags >> 6) & 3;
    ScoreMemberRef own = ReadMemberRef(buffer + kPaletteCast);
    uint32_t defaultRef = GetMovieDefaultPalette(p->record);
    ScoreMemberRef inForce = GetScorePaletteRef(fb, nullptr);
    // Frame 1 without a palette of its own starts from the movie's default, and so does a score
    // with none in force.
    if ((frame == 1 && own.member == 0) || inForce.member == 0) {
        SetScorePaletteRef(fb,
                           ScoreMemberRef{static_cast<uint16_t>(defaultRef), static_cast<uint16_t>(defaultRef >> 16)});
        inForce = GetScorePaletteRef(fb, nullptr);
    }
    uint32_t ref = (static_cast<uint32_t>(inForce.member) << 16) | inForce.cast;
    bool setHere = own.cast == inForce.cast && own.member == inForce.member && own.member != 0;
    // A reference that is not to a palette is dropped, and the frame then has no effect.
    if (inForce.member != 0 && p->record != nullptr && !IsPaletteRef(p->record, ref)) ref = 0;
    if (ref == 0) {
        e.kind = 0;
        return;
    }
    if (StageShowsPalette(p, ref) && kind == 1) {
        e.kind = 0;
        return;
    }
    e.palette = ref;
    e.kind = kind;
    e.fade = (flags & 0x20) ? 0 : 255;
    e.backAndForth = (flags & 0x10) ? 1 : 0;
    e.frames = static_cast<int16_t>(ReadBigU16(buffer + kPaletteFrames));
    // Colours are stored offset by 128: byte 0x80 is colour 0 and 0x7F is colour 255.
    e.firstColor = static_cast<uint16_t>(buffer[kPaletteFirst] ^ 0x80);
    e.lastColor = static_cast<uint16_t>(buffer[kPaletteLast] ^ 0x80);
    e.cycles = ReadBigU16(buffer + kPaletteCycles);
    // Only a frame that itself names the palette in force uses the stored hold and speed.
    // Otherwise fadeSteps is 0, which makes kind 1 an immediate change.
    if (setHere) {
        int32_t ticks =
            buffer[kPaletteHold] != 0 ? static_cast<int32_t>(buffer[kPaletteHold]) : int32_t{kDefaultHoldTicks};
        // The hold is in 60ths of a second, with 0 standing for 30: 30 ticks are 500 ms.
        e.holdMs = static_cast<uint32_t>(ticks * 1000 / 60);
        e.speed = buffer[kPaletteSpeed] < kMaxPaletteSpeed ? static_cast<int32_t>(buffer[kPaletteSpeed])
                                                           : int32_t{kMaxPaletteSpeed};
        // Speed 30 gives 1 step, 10 gives 201, and 4 would give 261 but is held to 256. Kind 2
        // pauses at its middle and so gets at least 2.
        e.fadeSteps = 301 - 10 * e.speed;
        if (e.fadeSteps > 256) e.fadeSteps = 256;
        if (e.fadeSteps == 1 && kind == 2) e.fadeSteps = 2;
    } else {
        e.holdMs = 0;
        e.speed = kMaxPaletteSpeed;
        e.fadeSteps = 0;
    }
    // Speed 0 gives 517 ms and 30 gives 17 ms. The 17 added keeps even 31, the largest value the
    // mask lets through, at 1 ms.
    e.cycleMs = static_cast<uint32_t>((30 - (buffer[kPaletteSpeed] & 31)) * 1000 / 60 + 17);
    if (kind == 3 && !span) e.fadeSteps = 0;
}

} // namespace

// Takes over everything the states need from the score's current frame. A player that is not
// ready, or a score with no current frame data, leaves the old values standing.
void ReadFrameMainChannels(ScorePlayer *player) {
    if (!PlayerReady(player) || player->frames->current == nullptr) return;
    ScorePlayer *p = player;
    ScoreFrameBuffer *fb = p->frames;
    uint8_t *buffer = fb->current;
    const int32_t frame = GetScoreCurrentFrame(fb);

    p->frameScript = RefWord(buffer + kFrameScriptCast);
    // The added fraction changes from frame to frame so that rounding evens out. At tempo 15 a
    // frame should last 66.7 ms: a rounding of 0 gives 66 and one of 127 gives 67.
    p->rounding = (p->rounding + 127) % 256;

    // The duration table wins over the tempo, which is used only when the table has nothing for
    // the frame.
    uint32_t duration = TableDuration(p, frame);
    if (duration == 0) {
        uint32_t t = GetScoreTempo(fb);
        duration = t > 0 ? (256000 / t + p->rounding) >> 8 : 0;
    }
    p->tempoCode = static_cast<int8_t>(buffer[kTempoCode]);
    p->tempoValue = ReadBigU16(buffer + kTempoValue);
    int64_t wait = 0;
    if (p->tempoCode == kTempoWaitSeconds) {
        int16_t seconds = static_cast<int16_t>(p->tempoValue);
        // A negative count of seconds means no wait.
        wait = seconds > 0 ? static_cast<int64_t>(seconds) * 1000 : 0;
    }
    // A positive code is kept as the sprite channel that VideoWait watches.
    p->waitChannel = p->tempoCode > 0 ? p->tempoCode : 0;
    if (p->tempoCode == kTempoFps && MovieIsSessionMain(MovieOf(p))) Post(p, kEventTempo);
    p->frameDuration = duration;
    p->waitTime = static_cast<uint32_t>(wait);
    // With stage updates disabled nothing is shown, so the frame takes no time either.
    if (StageUpdatesDisabled(p)) p->frameDuration = p->waitTime = 0;

    // The low half of the word is stored first, the high half after it.
    uint32_t transition =
        static_cast<uint32_t>(ReadBigU16(buffer + kTransitionHigh)) << 16 | ReadBigU16(buffer + kTransitionLow);
    // An unusable value becomes 0, so later checks need only ask whether there is a transition.
    p->transition = IsTransitionValue(transition) ? transition : 0;
    if (p->transition != 0 && TransitionCoversStage(p, p->transition)) InvalidatePlayerStage(p);

    ReadPaletteChannel(p, buffer, frame);

    p->sound1 = RefWord(buffer + kSound1Cast);
    p->sound2 = RefWord(buffer + kSound2Cast);
    // With a single sound channel, the sound of channel 2 plays on channel 1.
    if (SoundChannels() == 1 && (p->sound2 >> 16) != 0 && p->record != nullptr) {
        CastMember *m = GetMemberByMovieRef(p->record, p->sound2);
        if (m != nullptr && m->type == kSoundMemberType) {
            // Only a real sound member moves over; anything else leaves channel 1 with its own
            // sound.
            p->sound1 = p->sound2;
            p->sound2 = (p->sound2 & 0xFFFFu) | 0xFFFC0000u; // member -4: nothing to do
        }
    }

    // Done last, after this frame's values have been taken.
    ReleaseOneFramePuppets(fb);
}

// A channel whose puppet bit is set is passed over, so the score does not replace what plays
// there.
void StartFrameSounds(ScorePlayer *player) {
    if (player == nullptr || SoundChannels() == 0 || g_hooks.updateFrameSound == nullptr) return;
    uint8_t puppets = GetSpecialPuppetMask(player->frames);
    if (!(puppets & kPuppetSound1)) g_hooks.updateFrameSound(player, 0, player->sound1);
    if (!(puppets & kPuppetSound2)) g_hooks.updateFrameSound(player, 1, player->sound2);
}

void PollFrameSoundChannels(ScorePlayer *player) {
    // The answers are not used: asking lets the sound layer notice channels
    // that have finished.
    SoundBusy(player, 0);
    SoundBusy(player, 1);
}

// Kind 1 has no hold and no second half, so WaitTime then goes straight on to the frame's
// duration.
void ResetPaletteEffectKind(ScorePlayer *player) {
    if (player != nullptr && player->effect.kind == 2) player->effect.kind = 1;
}

void ReleaseAllPuppets(ScorePlayer *player) {
    if (player == nullptr || player->frames == nullptr) return;
    ClearSpecialPuppetBits(player->frames, 0xFF);
    int32_t count = GetScoreChannelCount(player->frames);
    // Bounded by both counts, as the score and the player may differ in channels.
    for (int32_t i = 0; i < count && i < player->channelCount; ++i) SetChannelPuppet(player->frames, i, false);
}

// Zero means nothing saved, so RestoreInterruptedWait leaves a field alone where the saved one is
// 0.
void SaveInterruptedWait(ScorePlayer *player) {
    if (player == nullptr) return;
    player->savedState = player->stepState;
    player->savedValue = player->tempoValue;
    player->savedCode = player->tempoCode;
}

void RestoreInterruptedWait(ScorePlayer *player) {
    if (player == nullptr) return;
    if (player->savedState != 0) player->stepState = player->savedState;
    if (player->savedValue != 0) player->tempoValue = player->savedValue;
    if (player->savedCode != 0) player->tempoCode = player->savedCode;
    // Cleared after use, so a saved wait is taken up only once.
    player->savedState = 0;
    player->savedValue = 0;
    player->savedCode = 0;
}

// Answers 1 only when the palette shown changes. A hook replaces all of this, the event included.
int32_t ChangeFrameStagePalette(ScorePlayer *player, uint32_t ref) {
    if (player == nullptr || player->stage == nullptr) return 0;
    if (g_hooks.changeStagePalette != nullptr) return g_hooks.changeStagePalette(player, ref);
    player->stage->paletteSet = ref;
    if (player->stage->paletteShown == ref) return 0;
    player->stage->paletteShown = ref;
    Post(player, kEventPalette, static_cast<intptr_t>(ref));
    return 1;
}
