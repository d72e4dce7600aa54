#include "core/pending_events.h"

#include <initializer_list>

#include "core/movie.h"
#include "core/tick_driver.h"
#include "parlo/engine/engine_state.h"

#include "platform/clock.h"
#include "platform/list.h"
#include "platform/ui.h"

namespace {

constexpr int32_t kKeyCodeControl = 59, kKeyCodeCommand = 55, kKeyCodeShift = 56, kKeyCodeOption = 58;
constexpr uint32_t kFastPollMs = 50, kSlowPollMs = 100, kIdlePollMs = 500;
constexpr int32_t kMaxSkipGrowth = 16; // the limit doubles (plus one) only while below this
// At a limit of kMaxSkipGrowth or more, a quiet look hands the interpreter
// this many spans of calls to count off (its own and the looks after it).
constexpr int32_t kQuietSpans = 16;

// The time of the last poll (the coarse clock), for all movies of the process.
uint32_t g_lastPoll = 0;

int32_t RecordType(const PendingHostEvent *r) { return static_cast<int32_t>(r->event.word[HE_TYPE]); }

HostPlayer *PlayerOfStage(StageContext *stage) {
    ScriptSession *ss = stage != nullptr ? stage->scriptSession : nullptr;
    return SessionPlayer(ss != nullptr ? ss->session : nullptr);
}

SnvWord &InstanceWord(MovieInstance *instance, int word) { return instance->word[word]; }

MovieInstance *MainInstance(ScriptSession *ss) {
    PlaybackSession *ps = ss != nullptr ? ss->session : nullptr;
    return ps != nullptr ? reinterpret_cast<MovieInstance *>(ps->word[PS_MAIN_INSTANCE]) : nullptr;
}

bool MainMoviePaused(ScriptSession *ss) {
    MovieInstance *main = MainInstance(ss);
    auto *movie = main != nullptr ? reinterpret_cast<EngineMovie *>(InstanceWord(main, MI_ENGINE_MOVIE)) : nullptr;
    return movie != nullptr && IsMoviePaused(movie) != 0;
}

// The quit request of the stage's instance and of the session's main instance.
void RequestQuitFromPoll(StageContext *stage) {
    if (stage->instance != nullptr) InstanceWord(stage->instance, MI_PENDING_REQUEST) = kRequestQuit;
    MovieInstance *main = MainInstance(stage->scriptSession);
    if (main != nullptr) InstanceWord(main, MI_PENDING_REQUEST) = kRequestQuit;
}

// The host's event-poll hook, never entered twice for one session.
int32_t AskHostEventPoll(StageContext *stage, bool *asked) {
    ScriptSession *ss = stage->scriptSession;
    auto poll = HostProc<HostEventPollProc>(PlayerOfStage(stage), HR_EVENT_POLL);
    if (poll == nullptr || ss == nullptr || ss->pollHookBusy) return 0;
    *asked = true;
    ss->pollHookBusy = 1;
    int32_t answer = poll();
    ss->pollHookBusy = 0;
    return answer;
}

void BiFlushInputEvents(ExecContext *context) {
    ReturnFromBuiltinTyped(&context->values, kValueInteger, static_cast<uint32_t>(FlushAllPendingEvents(context)));
}

} // namespace

int32_t FlushAllPendingEvents(ExecContext *context) {
    KvlFlushSystemEvents();
    StageContext *stage = StageOfExecContext(context);
    ScriptSession *ss = stage != nullptr ? stage->scriptSession : nullptr;
    static const int32_t kInputTypes[] = {1, 4, 3, 2, 5, 6, 7, 8, 9, 10, 11};
    int32_t removed = 0;
    for (int32_t type : kInputTypes) removed |= DropPendingEvents(ss, type);
    return removed;
}

int32_t IsAbortKeyEvent(void *, const PendingHostEvent *record) {
    if (record == nullptr || RecordType(record) != kEventKeyDown) return 0;
    SnvWord key = record->event.word[HE_KEY_CODE];
    return key == kKeyEscape || (key == kKeyPeriod && (record->event.word[HE_MODIFIERS] & kModCommand) != 0) ? 1 : 0;
}

namespace {

// A context without a stage never polls: its calls are all quiet.
constexpr int32_t kStagelessQuiet = 1 << 30;

// An answer 0 that tells the interpreter how many of the next calls would
// answer 0 at step 1 without looking: it counts them off itself, and they
// are counted here as made (the counter stands at the limit, so the call
// after them polls). `calm`: nothing but the poll ran.
int32_t AnswerQuiet(ExecContext *context, StageContext *stage, bool calm) {
    int32_t quiet = stage->abortSkipLimit - stage->abortSkipCount;
    if (quiet > 0) {
        context->pollQuiet = quiet;
        stage->abortSkipCount = stage->abortSkipLimit;
    }
    context->pollCalm = calm ? 1 : 0;
    return 0;
}

} // namespace

void SetLastAbortPollTime(uint32_t milliseconds) { g_lastPoll = milliseconds; }

namespace {

// The pacing of one call of the poll: the skip counter, and the clock with
// the limit it adapts. True when this call looks (asks for events and the
// host); false when it answers 0 at once.
[[gnu::always_inline]] inline bool PollLooksNow(StageContext *stage) {
    // A look on every (limit + 1)-th call.
    if (++stage->abortSkipCount > stage->abortSkipLimit) stage->abortSkipCount = 0;
    if (stage->abortSkipCount > 0) return false;
    // The spans compared are 50 ms and more: the clock as of the last tick does.
    uint32_t now = KvlMillisecondsCoarse();
    uint32_t elapsed = now - g_lastPoll;
    g_lastPoll = now;
    if (elapsed < kFastPollMs) {
        if (stage->abortSkipLimit < kMaxSkipGrowth) {
            stage->abortSkipLimit = 2 * stage->abortSkipLimit + 1;
            return false;
        }
    } else if (elapsed > kSlowPollMs) {
        stage->abortSkipLimit = elapsed <= kIdlePollMs ? stage->abortSkipLimit / 2 : 0;
    }
    return true;
}

bool EventsWaiting(ScriptSession *ss) {
    return ss != nullptr && ss->pendingEvents != nullptr && KvlListCount(ss->pendingEvents) > 0;
}

} // namespace

int32_t PollUserEventsQuietly(ExecContext *context) {
    StageContext *stage = StageOfExecContext(context);
    ScriptSession *ss = stage != nullptr ? stage->scriptSession : nullptr;
    // A look would find nothing and ask nobody: no event waits, the host
    // has no hook, and the main movie is not paused (which would hand the
    // turn to the hook). Then the poll is its pacing alone.
    if (ss == nullptr || context->pollQuiet > 0 || EventsWaiting(ss) ||
        HostProc<HostEventPollProc>(SessionPlayer(ss->session), HR_EVENT_POLL) != nullptr || MainMoviePaused(ss))
        return 0;
    context->pollQuiet = 0;
    bool looked = PollLooksNow(stage);
    AnswerQuiet(context, stage, true);
    // At that limit a look that finds nothing leaves the pacing as it was
    // (only a slow clock would change it), so the next looks would find
    // nothing the same way: the interpreter counts them off with the calls
    // between, and the clock is read again at the last of them. An event
    // queued meanwhile ends the run at the next look (EndQuietSpans).
    if (looked && stage->abortSkipLimit >= kMaxSkipGrowth && context->pollQuiet == stage->abortSkipLimit)
        context->pollQuiet += (kQuietSpans - 1) * (stage->abortSkipLimit + 1);
    return 1;
}

void EndQuietSpans(ScriptSession *session) {
    EngineSession *es = session != nullptr ? session->engineSession : nullptr;
    if (es == nullptr) return;
    for (KvlList *movies : {es->movies, es->preloadedMovies}) {
        for (int32_t i = 0; movies != nullptr && i < KvlListCount(movies); ++i) {
            StageContext *stage = MovieStageContextFast(static_cast<EngineMovie *>(KvlListGetPtr(movies, i)));
            ExecContext *c = stage != nullptr ? stage->holder.context : nullptr;
            // What is left of the span in progress; its end is the next look.
            if (c != nullptr && c->pollQuietFrom == &PollUserEvents && c->pollQuiet > 0)
                c->pollQuiet %= stage->abortSkipLimit + 1;
        }
    }
}

int32_t PollUserEvents(ExecContext *context) {
    StageContext *stage = StageOfExecContext(context);
    if (stage == nullptr) {
        context->pollQuiet = kStagelessQuiet;
        context->pollCalm = 1;
        return 0;
    }
    // Called while the interpreter still counted off quiet calls (a
    // built-in that polls by itself): those of the span in progress that it
    // did not make go back (the spans after it are dropped).
    if (context->pollQuiet > 0) {
        stage->abortSkipCount -= context->pollQuiet % (stage->abortSkipLimit + 1);
        context->pollQuiet = 0;
    }
    ScriptSession *ss = stage->scriptSession;
    bool asked = false;
    for (;;) {
        if (!PollLooksNow(stage)) return AnswerQuiet(context, stage, !asked);
        // Most looks find nothing waiting.
        bool waiting = EventsWaiting(ss);
        if (waiting && !stage->dragging) DropPendingEvents(ss, kEventMouseMoved);
        bool abort = false;
        if (waiting && !stage->exitLock) abort = ForEachPendingEvent(ss, kEventKeyDown, IsAbortKeyEvent) != 0;
        if (!abort) abort = AskHostEventPoll(stage, &asked) != 0;
        if (stage->exitLock) abort = false;
        if (abort) {
            if (HostProc<void *>(PlayerOfStage(stage), HR_SCRIPT_ABORT_REPORT) == nullptr) RequestQuitFromPoll(stage);
            return 1;
        }
        // While the main movie is paused the poll goes on, but only by
        // handing the turn to the host's hook: without one it returns.
        if (!MainMoviePaused(ss)) return AnswerQuiet(context, stage, !asked);
        if (HostProc<HostEventPollProc>(PlayerOfStage(stage), HR_EVENT_POLL) == nullptr || ss == nullptr ||
            ss->pollHookBusy)
            return AnswerQuiet(context, stage, !asked);
    }
}

int32_t IsControlKeyDown(void) { return KvlIsKeyDown(kKeyCodeControl); }
int32_t IsCommandKeyDown(void) { return KvlIsKeyDown(kKeyCodeCommand); }
int32_t IsShiftKeyDown(void) { return KvlIsKeyDown(kKeyCodeShift); }
int32_t IsOptionKeyDown(void) { return KvlIsKeyDown(kKeyCodeOption); }

int32_t InstallPendingEventServices(ScriptSession *session) {
    if (session == nullptr) return 0;
    ScriptEngineState *state = &session->engine;
    if (state->hooks.pollUserAbort == nullptr) {
        state->hooks.pollUserAbort = PollUserEvents;
        state->hooks.pollUserAbortQuietly = PollUserEventsQuietly;
    }
    static const BuiltinSpec kFlush[] = {{"flushInputEvents", reinterpret_cast<void *>(&BiFlushInputEvents), 0, "*0"}};
    return RegisterBuiltins(state, kFlush, 1);
}
