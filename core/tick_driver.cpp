/*
 * Runs a movie instance for its host: ticks that move the score on, host events, and the calls
 * that load, play, stop and rewind. An active movie's tick goes through StageStep, which takes a
 * frame through a first half, a finish and a release while hooks send its script events; the
 * player's stepPhase (0, 1, 2) keeps the place between ticks. Events that arrive while a script
 * runs wait in the script session's queue, which DeliverEvent empties oldest first. Ticks,
 * deliveries, loads and text runs hold a BusyScope and test it for a pending dispose before they
 * go on with the movie.
 */
#include "core/tick_driver.h"

#include <cstring>

#include "chunkfile/background_load.h"
#include "chunkfile/movie_load.h"
#include "core/base/context.h"
#include "core/base/frame_hold.h"
#include "core/base/session_errors.h"
#include "core/movie.h"
#include "core/movie_api.h"
#include "core/movie_windows.h"
#include "core/pending_events.h"
#include "core/player.h"
#include "core/preloaded_movies.h"
#include "core/session_services.h"
#include "core/stage_context.h"
#include "parlo/engine/handler_call.h"
#include "parlo/engine/script_session.h"
#include "parlo/player/navigation.h"
#include "parlo/player/user_menus.h"
#include "score/frame_buffer.h"
#include "score/frame_step.h"
#include "score/score_player.h"
#include "score/sound_channels.h"
#include "score/sprite_kinds.h"
#include "score/stage_window.h"

#include "platform/clock.h"
#include "platform/list.h"
#include "platform/memory.h"
#include "platform/pointer.h"
#include "platform/screen.h"
#include "platform/ui.h"
#include "platform/windows.h"
#include "snvapi.h"

namespace {

// The routes the frame-message unit installed (score/stage_routes.h).
const StageRouteHooks &Route() { return *GetStageRouteHooks(); }

enum : int32_t {
    kEventPlayState = 0,
    kEventPalette = 17,
    kEventTick = 20,
    kEventActive = 31,

    // These are bit sets handed to the player. The three movie-level jumps share 0x400, and the
    // rewind's 0x3400 is the load's 0x2400 with the 0x1000 of a relative go added.
    kGoSync = 0x400,
    kGoAfterLoad = 0x2400,
    kGoRewind = 0x3400,
    kGoRelative = 0x1000,

    kBusyCursor = 4,
    // The longest wait StepMovieFinish reports: a remaining time of 250 is given as 100, so the
    // next tick comes round sooner.
    kFinishWaitCap = 100,
    // Counts nested scopes over all instances together, not for each one.
    kMaxTicking = 16,
    // Ticks in a row that MovieBudgetTicks makes while the clock shows the same millisecond.
    kStillTickLimit = 1000,
    kMaxDeliveries = 100000, // events handled by one call, queued ones included
};

// Instances inside a tick or an event delivery: a dispose asked for while
// one runs waits for its end, so that no step works on a freed movie.
struct Busy {
    MovieInstance *instance;
    int32_t disposePending;
    int32_t sendStop;
};
// Used as a stack: a scope pushes its entry at the end and pops it from there, so one instance can
// have several entries at once.
Busy g_busy[kMaxTicking];
int32_t g_busyCount = 0;

// The search starts at the oldest entry, so with nested scopes of one instance a dispose request
// lands on the outermost, and the dispose waits for that one to end.
Busy *FindBusy(MovieInstance *instance) {
    for (int32_t i = 0; i < g_busyCount; ++i)
        if (g_busy[i].instance == instance) return &g_busy[i];
    return nullptr;
}

// Marks the instance busy for the scope; at the end a deferred dispose runs.
struct BusyScope {
    MovieInstance *instance;
    bool entered = false;
    explicit BusyScope(MovieInstance *i) : instance(i) {
        if (g_busyCount < kMaxTicking) {
            g_busy[g_busyCount++] = Busy{i, 0, 0};
            entered = true;
        }
    }
    // Looks the entry up by instance and not by position, so an inner scope also sees a request
    // that was noted on an outer scope's entry.
    bool DisposePending() const {
        const Busy *b = FindBusy(instance);
        return b != nullptr && b->disposePending;
    }
    ~BusyScope() {
        if (!entered) return;
        // Scopes nest strictly: this one is the last entry.
        Busy b = g_busy[--g_busyCount];
        // The entry is already popped here, so a dispose that asks DeferInstanceDispose no longer
        // finds this scope and is not put off a second time.
        if (b.disposePending && FindBusy(instance) == nullptr) MovieInstanceDispose(instance, b.sendStop);
        else if (b.disposePending) {
            Busy *outer = FindBusy(instance);
            outer->disposePending = 1;
            outer->sendStop = b.sendStop;
        }
    }
};

// The common guard of the exports: a null instance and one whose valid word is 0 both give null,
// so callers need test only the movie.
EngineMovie *MovieOfInstance(MovieInstance *instance) {
    if (instance == nullptr || Word(instance, MI_VALID) == 0) return nullptr;
    return reinterpret_cast<EngineMovie *>(Word(instance, MI_ENGINE_MOVIE));
}

// Reads the low 16 bits as a signed number, so a negative state stored sign-extended over the
// whole word compares equal again: a low half of 0xFFFF reads as -1.
int32_t PlayState(MovieInstance *instance) { return static_cast<int16_t>(Word(instance, MI_PLAY_STATE)); }

ScorePlayer *PlayerOf(EngineMovie *movie) {
    return movie != nullptr && movie->record != nullptr ? movie->record->player : nullptr;
}

bool PlayerOpen(EngineMovie *movie) {
    ScorePlayer *p = PlayerOf(movie);
    return p != nullptr && p->opened;
}

// The session's error is taken only when the caller gives a code, a text buffer and a positive
// size; otherwise TakeSessionError is not called and nothing is taken.
void GiveError(EngineSession *es, int32_t *code, char *text, int32_t size) {
    if (code == nullptr || text == nullptr || size <= 0) return;
    *code = TakeSessionError(es, text, size);
}

void ClearErrorOut(int32_t *code, char *text, int32_t size) {
    if (code == nullptr || text == nullptr || size <= 0) return;
    *code = 0;
    text[0] = 0;
}

bool IsMainInstance(MovieInstance *instance) {
    auto *ps = reinterpret_cast<PlaybackSession *>(Word(instance, MI_SESSION));
    return ps != nullptr && reinterpret_cast<MovieInstance *>(Word(ps, PS_MAIN_INSTANCE)) == instance;
}

MovieInstance *MainInstanceOf(MovieInstance *instance) {
    auto *ps = reinterpret_cast<PlaybackSession *>(Word(instance, MI_SESSION));
    return ps != nullptr ? reinterpret_cast<MovieInstance *>(Word(ps, PS_MAIN_INSTANCE)) : nullptr;
}

// Needs a stage: for clicks and keys it reads stage->movie with no test for null, so
// HandleHostEvent tests the stage before each call. Without an installed routeEvent hook the
// answer is 0.
int32_t Route(StageContext *stage, const HostEvent *event) {
    int32_t type = static_cast<int32_t>(event->word[HE_TYPE]);
    // A click or a key ends the score's wait for one.
    if ((type == kEventMouseDown || type == kEventDoubleClick || type == kEventRightDown ||
         type == kEventRightDoubleClick || type == kEventKeyDown) &&
        stage->movie != nullptr && stage->movie->record != nullptr)
        stage->movie->record->waitForClick = 0;
    return Route().routeEvent != nullptr ? Route().routeEvent(stage, event) : 0;
}

bool IsPausedForHost(MovieInstance *instance) { return MovieInstancePausedForHost(instance) != 0; }

// Right-button events, text input, window events and activation are not in this list, so
// QueuePendingEvent refuses them and DeliverEvent handles them at once, even while a script runs.
bool IsQueuedType(int32_t type) {
    return type == kEventMouseUp || type == kEventMouseDown || type == kEventDoubleClick || type == kEventMouseMoved ||
           type == kEventKeyDown || type == kEventKeyUp || type == kEventMenu;
}

// The two ranges rest on the numeric order of the event types; a type given a number inside one of
// them would be swallowed too. Menu events can be queued but are not swallowed.
bool IsSwallowedWhilePaused(int32_t type) {
    return (type >= kEventMouseUp && type <= kEventDoubleClick) ||
           (type >= kEventRightUp && type <= kEventRightDoubleClick) || type == kEventMouseMoved ||
           type == kEventKeyDown || type == kEventKeyUp;
}

// One event for the instance's movie, under its movie context.
int32_t HandleHostEvent(MovieInstance *instance, EngineMovie *movie, StageContext *stage, const HostEvent *event) {
    MovieContextScope scope(movie);
    const int32_t type = static_cast<int32_t>(event->word[HE_TYPE]);
    const bool active = Word(instance, MI_INACTIVE) == 0;
    const uint32_t mods = static_cast<uint32_t>(event->word[HE_MODIFIERS]);
    ScriptSession *ss = stage != nullptr ? stage->scriptSession : nullptr;
    // This comes before the switch, so while the movie is paused the stop keys are answered as
    // handled as well, without doing anything.
    if (IsMoviePaused(movie) && IsSwallowedWhilePaused(type)) return 1;
    switch (type) {
    case kEventWindowFront:
        if (ss != nullptr && ss->modalWindow != nullptr) {
            // The modal movie window stays in front of every other one.
            if (KvlWindowIsLive(ss->modalWindow)) KvlWindowSelect(static_cast<KvlWindow *>(ss->modalWindow));
            return 1;
        }
        // The stage window's input focus is the host's: a headless stage has
        // none to give.
        return IsMainInstance(instance) ? 1 : 0;
    case kEventMouseUp:
    // Answers 1 whatever the hook said. An inactive instance still gets the release of a button,
    // unlike the press below.
    case kEventRightUp: return stage != nullptr ? (Route(stage, event), 1) : 0;
    case kEventMouseDown:
    case kEventRightDown:
    case kEventDoubleClick:
    case kEventRightDoubleClick: {
        if (!active || stage == nullptr) return 0;
        // While a modal window is up, a press outside this movie's own stage window is eaten: it
        // counts as handled but changes no click state and reaches no hook.
        if (ss != nullptr && ss->modalWindow != nullptr && event->word[HE_WINDOW] != movie->stage.window) return 1;
        // Set before the routing, so that what the hook runs sees the kind of this press; a single
        // press clears what a double click left.
        SetStageDoubleClick(stage, type == kEventDoubleClick || type == kEventRightDoubleClick ? 1 : 0);
        Route(stage, event);
        if (type == kEventMouseDown || type == kEventRightDown)
            SetStageClickPoint(
                stage, StagePoint{static_cast<int32_t>(event->word[HE_X]), static_cast<int32_t>(event->word[HE_Y])});
        return 1;
    }
    case kEventMouseMoved:
        if (!active || stage == nullptr) return 0;
        // Stored before the routing, so the hook already finds the new position in the stage
        // context.
        stage->lastDrag = StagePoint{static_cast<int32_t>(event->word[HE_X]), static_cast<int32_t>(event->word[HE_Y])};
        Route(stage, event);
        // A click wait shows its own cursors.
        if (movie->record == nullptr || !movie->record->waitForClick) ReapplyStageCursor(stage);
        return 1;
    case kEventKeyDown: {
        const int32_t key = static_cast<int32_t>(event->word[HE_KEY_CODE]);
        const int32_t ch = static_cast<int32_t>(event->word[HE_CHARACTER]);
        const bool command = (mods & kModCommand) != 0;
        // Escape, command with the period key and command with Q stop the movie and leave a
        // request for MovieInstanceTakeRequest. If the movie is paused for the host, the key goes
        // on to the stage like any other.
        if (key == kKeyEscape || (key == kKeyPeriod && command) || ((ch == 'Q' || ch == 'q') && command)) {
            if (!IsPausedForHost(instance)) {
                MovieInstanceStop(instance, 1);
                Word(instance, MI_PENDING_REQUEST) = kRequestStopKey;
                return 1;
            }
        } else if (key == kKeyClose && (mods & kModOption) && (stage == nullptr || stage->pausedFrame <= 0)) {
            // The request goes to the main instance, which need not be the one that got the key,
            // and the movie itself is not stopped here.
            if (MovieInstance *main = MainInstanceOf(instance)) Word(main, MI_PENDING_REQUEST) = kRequestClose;
            return 1;
        }
        if (!active || stage == nullptr) return 0;
        // The hook's answer is kept in keyHandled for the stage, while the host hears 1 either
        // way.
        stage->keyHandled = Route(stage, event) != 0 ? 1 : 0;
        return 1;
    }
    case kEventKeyUp:
    case kEventTextInput:
        if (!active || stage == nullptr) return 0;
        stage->keyHandled = Route(stage, event) != 0 ? 1 : 0;
        return 1;
    case kEventWindowClose:
        // Only the main instance's own stage window closes the movie; a close of another window
        // answers 0 and is left to the caller.
        if (IsMainInstance(instance) && event->word[HE_WINDOW] == movie->stage.window) {
            if (!IsPausedForHost(instance)) {
                Word(instance, MI_PENDING_REQUEST) = kRequestClose;
                MovieInstanceStop(instance, 1);
            }
            return 1;
        }
        return 0;
    case kEventActivate: {
        if (!IsMainInstance(instance)) return 0;
        HostPlayer *hp = SessionPlayer(movie->session != nullptr ? movie->session->session : nullptr);
        if (hp == nullptr) return 0;
        // For this event the key-code word carries the new state: 0 means the player goes to the
        // background, which stores 1 and calls the hook with 0. The hook runs only when the stored
        // word changes.
        SnvWord background = event->word[HE_KEY_CODE] == 0 ? 1 : 0;
        if (Word(hp, HP_BACKGROUND) != background) {
            Word(hp, HP_BACKGROUND) = background;
            if (Route().activate != nullptr && stage != nullptr) Route().activate(stage, background ? 0 : 1);
        }
        return 1;
    }
    default: return 0;
    }
}

// The steps of 91 for one given event.
int32_t DeliverEvent(MovieInstance *instance, const HostEvent *given, int32_t *handled) {
    // The answer tells only whether there was a movie to deliver to. Whether the event was used
    // goes out through handled, which the caller presets because several paths leave it unwritten.
    EngineMovie *movie = MovieOfInstance(instance);
    if (movie == nullptr || movie->record == nullptr) return 0;
    BusyScope busy(instance);
    bool givenQueued = false;
    int32_t result = 1;
    // Each pass deals with one event. With A and B queued and C given, the first pass puts C
    // behind them and takes A, the next two take B and C, and the fourth finds the queue empty and
    // leaves. A given event that cannot be queued is handled itself once the queue is empty.
    for (int32_t guard = 0;; ++guard) {
        // Tested on each pass, because the event handled before may have asked for a dispose or
        // left the instance invalid.
        if (busy.DisposePending() || Word(instance, MI_VALID) == 0) break;
        StageContext *stage = movie->record->stage;
        const bool inactive = Word(instance, MI_INACTIVE) != 0;
        // An inactive instance or a movie without a stage goes round the queue and the menus: the
        // event is handled now or not at all.
        if (inactive || stage == nullptr) {
            int32_t h = HandleHostEvent(instance, movie, stage, given);
            if (handled != nullptr) *handled = h;
            break;
        }
        ScriptSession *ss = stage->scriptSession;
        if (IsScriptRunning(ss)) {
            // A queued event answers 1 with handled unwritten, since nobody can say yet whether it
            // will be used.
            if (QueuePendingEvent(given, stage)) return 1;
            int32_t h = HandleHostEvent(instance, movie, stage, given);
            if (handled != nullptr) *handled = h;
            break;
        }
        HostEvent event{};
        StageContext *target = nullptr;
        const HostEvent *current = given;
        // Past kMaxDeliveries passes the queue is no longer read, so scripts that keep causing new
        // events cannot hold the call for ever.
        if (!NoPendingEvents(ss) && guard < kMaxDeliveries) {
            // The null event that a tick sends only to empty the queue is kept out of it.
            if (!givenQueued && given->word[HE_TYPE] != kEventNull) givenQueued = QueuePendingEvent(given, stage) != 0;
            // The queue belongs to the script session, and each record names the stage it was
            // queued for; target carries that stage to the menus and the handler.
            if (!TakePendingEvent(ss, &event, &target)) continue;
            current = &event;
        } else if (givenQueued) {
            break;
        } else {
            target = stage;
        }
        // Menu keys and menu selections that the menus take end the call.
        const int32_t type = static_cast<int32_t>(current->word[HE_TYPE]);
        if ((type == kEventKeyDown || type == kEventMenu) && OfferEventToUserMenus(target, current)) {
            if (current == given) {
                if (handled != nullptr) *handled = 1;
                break;
            }
            continue;
        }
        // When the movie does not play, activation is the only event that still gets through.
        // Queued events of other types have left the queue by now and are dropped.
        if (PlayState(instance) != kPlayStatePlaying && type != kEventActivate) {
            if (current == given) break;
            continue;
        }
        int32_t h = HandleHostEvent(instance, movie, target != nullptr ? target : stage, current);
        if (current == given) {
            if (handled != nullptr) *handled = h;
            break;
        }
    }
    return result;
}

} // namespace

namespace {

// A switch is made only where no script of the movie runs: the scripts of
// the movie that goes are freed by it.
void SwitchMovieIfPending(EngineMovie *movie) {
    StageContext *stage = movie != nullptr && movie->record != nullptr ? movie->record->stage : nullptr;
    // A switch held back by a running script keeps its flag, so the next tick or text run tries it
    // again.
    if (stage == nullptr || !stage->movieSwitchPending || IsScriptRunning(stage->scriptSession)) return;
    PerformMovieSwitch(stage);
}
} // namespace

// ---- pending events --------------------------------------------------------------------

int32_t QueuePendingEvent(const HostEvent *event, StageContext *stage) {
    // Answers 1 only when the event is in the list; on 0 the caller still owns the event and has
    // to handle it.
    if (event == nullptr || stage == nullptr || stage->scriptSession == nullptr) return 0;
    if (!IsQueuedType(static_cast<int32_t>(event->word[HE_TYPE]))) return 0;
    ScriptSession *ss = stage->scriptSession;
    if (ss->pendingEvents == nullptr && (ss->pendingEvents = KvlListNew(sizeof(PendingHostEvent))) == nullptr) return 0;
    // The record copies the event, so the host's own may go once the call returns. The stage is
    // kept as a pointer only.
    PendingHostEvent record{*event, stage};
    if (!KvlListAppend(ss->pendingEvents, &record)) return 0;
    EndQuietSpans(ss);
    return 1;
}

int32_t TakePendingEvent(ScriptSession *session, HostEvent *event, StageContext **stage) {
    if (session == nullptr || session->pendingEvents == nullptr) return 0;
    if (KvlListCount(session->pendingEvents) == 0) {
        // An emptied list goes; the next queued event makes a new one.
        KvlListDispose(session->pendingEvents);
        session->pendingEvents = nullptr;
        return 0;
    }
    // This points into the list's own storage, so the fields are copied out before the item is
    // removed.
    auto *first = static_cast<PendingHostEvent *>(KvlListItemAddress(session->pendingEvents, 0));
    if (event != nullptr) *event = first->event;
    if (stage != nullptr) *stage = first->stage;
    KvlListRemove(session->pendingEvents, 0);
    return 1;
}

int32_t NoPendingEvents(ScriptSession *session) {
    // A missing session counts as having no events, which lets a tick ask for a movie without a
    // stage.
    return session == nullptr || session->pendingEvents == nullptr || KvlListCount(session->pendingEvents) == 0 ? 1 : 0;
}

// ---- movie-level calls -------------------------------------------------------------------

int32_t IsMoviePaused(EngineMovie *movie) {
    ScorePlayer *p = PlayerOf(movie);
    return p != nullptr && p->opened && (p->flags & kPlayerReady) && (p->flags & kPlayerPaused) ? 1 : 0;
}

int32_t SetMoviePaused(EngineMovie *movie, int32_t pause) {
    ScorePlayer *p = PlayerOf(movie);
    if (p == nullptr || !p->opened || !GetMovieNavFlag(movie->record)) return 0;
    // Annex sprites follow with their own unit; the movie's sounds pause with it.
    bool was = (p->flags & kPlayerPaused) != 0;
    // The old state is read before this call, so that the sounds change only on a real change:
    // pausing a paused movie leaves them alone instead of suspending them twice.
    int32_t answer = SetPlayerPaused(p, pause);
    if (answer && was != (pause != 0)) {
        KvlSoundFollowClock();
        if (pause) SuspendMovieSoundChannels(movie->record);
        else ResumeMovieSoundChannels(movie->record);
    }
    return answer;
}

int32_t GoMovieToFrame(EngineMovie *movie, int32_t flags, int32_t frame) {
    ScorePlayer *p = PlayerOf(movie);
    if (p == nullptr || !p->opened) return 0;
    // The go-to flags of the movie-level jump (sync play, after a load, rewind)
    // are those of the player's reload: the channels start afresh and no frame
    // stays requested, so the frame shown is the one played first. A play
    // from the frame the channels already hold keeps its sprites: the play
    // that follows a load starts each sprite and linked movie once, not
    // twice. A load's go and a rewind always set the channels up afresh.
    if (flags == kGoSync && PlayerHoldsFrame(p, frame)) RestartPlayerAtHeldFrame(p, flags);
    else ReloadPlayerAtFrame(p, flags, frame);
    SetMovieNavFlag(movie->record, 1);
    return 1;
}

namespace {

// The bits of the session's idle-load mode that ask the background loader
// for a turn in a stage step.
enum : uint16_t { kIdleLoadAfterFirstHalf = 0x1, kIdleLoadBeforeFirstHalf = 0x2 };

void IdleLoadTurn(EngineMovie *movie, uint16_t bit) {
    const ChunkLoadSettingsBlock *settings = ChunkLoadSettings(movie->session);
    if (settings != nullptr && (settings->mode & bit) != 0) ChunkLoadTick(movie->session);
}

} // namespace

// Answers 0 when the movie is to end and 1 when it goes on; MovieInstanceTick turns the 0 into a
// stop. One call may take a frame through all its phases or stop at one, and the next call resumes
// there.
int32_t StageStep(StageContext *stage, uint32_t *waitOut) {
    uint32_t wait = 0;
    if (waitOut != nullptr) *waitOut = 0;
    if (stage == nullptr || stage->movie == nullptr) return 0;
    EngineMovie *movie = stage->movie;
    if (Route().checkTimeout != nullptr) Route().checkTimeout(stage);
    ResetAbortPoll(stage);
    if (stage->minStepTime != 0) {
        // The step is put off with a wait of 0 until the script clock reaches the mark. With a
        // mark of 600, a clock of 599 returns here and 600 clears it and goes on.
        if (StageScriptTicks(stage) < stage->minStepTime) return 1;
        stage->minStepTime = 0;
    }
    stage->frameTiming = 0;
    ScorePlayer *player = PlayerOf(movie);
    // A positive pausedFrame names the frame held. While the player stands on it the stage is
    // updated and one hook runs, but the frame steps are not touched, so the phase stays as it
    // was.
    if (stage->pausedFrame > 0 && stage->pausedFrame == GetPlayerFrame(player)) {
        UpdatePlayerStage(player, 0x1000);
        if (Route().pausedStep != nullptr) Route().pausedStep(stage);
        else if (Route().idle != nullptr) Route().idle(stage);
        return 1;
    }
    uint32_t w = 0;
    // 0 means that the first half is done. Other answers leave enterFrame unsent and the frame
    // unfinished in this step.
    int32_t first = StepMovieFor(movie, 0, &w);
    wait = w;
    // The first bit gives the loader a turn in each step that gets this far, the second only when
    // the first half is done. With both set (mode 3) such a step gives two turns.
    IdleLoadTurn(movie, kIdleLoadBeforeFirstHalf);
    if (first == 0) IdleLoadTurn(movie, kIdleLoadAfterFirstHalf);
    // StepMovieFor can answer 0 again on later steps of the same frame; the flag keeps enterFrame
    // to once a frame. It is set before the hook, so a step made from inside it does not send the
    // message again.
    if (first == 0 && !stage->enterFrameSent) {
        stage->enterFrameSent = 1;
        NoteFrameEntered(stage);
        if (Route().enterFrame != nullptr) Route().enterFrame(stage);
    }
    if (Route().idle != nullptr) Route().idle(stage);
    int32_t result = 1;
    // Held, the entered frame never ends, whatever its steps answer this
    // time: a step that still has effects to run would otherwise finish it.
    if (stage->enterFrameSent && HoldsAtEnteredFrame(stage)) {
        if (waitOut != nullptr) *waitOut = wait;
        return 1;
    }
    // Asked again because the enterFrame and idle hooks may have paused the stage on this frame,
    // which must then not finish.
    if (!(stage->pausedFrame > 0 && stage->pausedFrame == GetPlayerFrame(player))) {
        w = 0;
        int32_t finish = StepMovieFinish(movie, &w);
        // Until the first half is done its own remaining time is the one that counts, and the
        // finish does not overwrite it.
        if (first == 0) wait = w;
        if (finish == 0 && player != nullptr && player->stepPhase == 2) {
            if (Route().frameEnded != nullptr) Route().frameEnded(stage);
            if (stage->quitAfterStep) {
                stage->quitAfterStep = 0;
                // The frame is not released and no exitFrame is sent; the 0 makes the tick stop
                // the movie.
                return 0;
            }
            stage->enterFrameSent = 0;
            // Cleared just before exitFrame, so a flag found set afterwards came from that hook,
            // where StageEnterFrameAtOnce has already made the release.
            stage->goFlag = 0;
            // The first frame end after a pause uses up the mark kStagePauseJustEnded in place of
            // an exitFrame.
            if (stage->pausedFrame == kStagePauseJustEnded) stage->pausedFrame = kStageNotPaused;
            else if (Route().exitFrame != nullptr) Route().exitFrame(stage);
            if (!stage->goFlag) {
                int32_t next = GetPlayerNextFrame(player);
                // The behaviours that do not reach the coming frame end while the player still
                // stands on the old one, so this must come before the release.
                if (next > 0 && Route().endExpiredBehaviours != nullptr) Route().endExpiredBehaviours(stage, next);
                // A release that answers 0 has no frame to go on to.
                if (!StepMovieRelease(movie, nullptr)) result = 0;
            } else {
                stage->enterFrameSent = 1;
            }
        }
    }
    if (waitOut != nullptr) *waitOut = wait;
    return result;
}

// Carries a go out inside the running exitFrame: it releases the ended frame, runs the first half
// of the new one and sends its enterFrame, all before it returns.
void StageEnterFrameAtOnce(StageContext *stage) {
    if (stage == nullptr || stage->movie == nullptr) return;
    EngineMovie *movie = stage->movie;
    ScorePlayer *player = PlayerOf(movie);
    // The frame that ends has posted its end: the host hears of it while the
    // stage still shows that frame.
    DeliverMovieEvents(movie);
    // The go flag keeps the stage from releasing the step again when the
    // exitFrame returns. The behaviours of the frame left end first, as they
    // do before any release, so that the frame entered gets its own.
    stage->goFlag = 1;
    if (Route().endExpiredBehaviours != nullptr) Route().endExpiredBehaviours(stage, GetPlayerFrame(player));
    StepMovieRelease(movie, nullptr);
    uint32_t wait = 0;
    // A first half still waiting (a transition) leaves enterFrame to the stage's next step.
    if (StepMovieFor(movie, 0, &wait) != 0 || stage->enterFrameSent) return;
    stage->enterFrameSent = 1;
    NoteFrameEntered(stage);
    // A play from the frame entered returns to it, not past it.
    const int32_t mark = stage->exitFrameMark;
    stage->exitFrameMark = 0;
    if (Route().enterFrame != nullptr) Route().enterFrame(stage);
    stage->exitFrameMark = mark;
}

// ---- exports -------------------------------------------------------------------------------

extern "C" int32_t StepMovieFor(EngineMovie *movie, int32_t budget, uint32_t *waitOut) {
    // Answers 0 when the first half is done or no player is open, and 1 when steps remain. A
    // budget of 0 is passed to the frame steps as it is.
    if (waitOut != nullptr) *waitOut = 0;
    if (!PlayerOpen(movie)) return 0;
    MovieContextScope scope(movie);
    ScorePlayer *p = PlayerOf(movie);
    int32_t result = 1;
    if (p->stepPhase == 0) {
        uint32_t remaining = 0;
        result = RunFrameSteps(p, budget, &remaining);
        if (waitOut != nullptr) *waitOut = remaining;
        // A yield returns at once and leaves stepPhase at 0, so the next call runs the frame steps
        // again.
        if (result == kStepYield) return result;
    }
    if (IsPlayerPastEffects(p)) result = 0;
    // The phase is only raised from 0: a call made during the finish or after it does not set a
    // frame back.
    if (result == 0 && p->stepPhase == 0) p->stepPhase = 1;
    IdleVideoSprites(p);
    return result;
}

extern "C" int32_t StepMovieFinish(EngineMovie *movie, uint32_t *waitOut) {
    if (waitOut != nullptr) *waitOut = 0;
    if (!PlayerOpen(movie)) return 0;
    MovieContextScope scope(movie);
    ScorePlayer *p = PlayerOf(movie);
    // The first half is not done, so there is nothing to finish yet; 1 tells the caller to come
    // back.
    if (p->stepPhase < 1) return 1;
    int32_t result = 0;
    if (p->stepPhase == 1) {
        // Phase 2 is reached in one of three ways: the player is idle already, it falls idle after
        // a few more steps, or the steps answer 0. Otherwise the phase stays 1 and the next call
        // goes on.
        if (!IsPlayerIdle(p)) {
            uint32_t remaining = 0;
            int32_t r = RunFrameSteps(p, kFewSteps, &remaining);
            if (IsPlayerIdle(p)) {
                p->stepPhase = 2;
                result = 0;
            } else {
                if (remaining > kFinishWaitCap) remaining = kFinishWaitCap;
                if (waitOut != nullptr) *waitOut = remaining;
                if (r == 0) p->stepPhase = 2;
                result = r;
            }
        } else {
            p->stepPhase = 2;
        }
    }
    IdleVideoSprites(p);
    return result;
}

// The only place here that sets stepPhase back to 0, which lets StepMovieFor run the steps of the
// next frame. A null player means the movie's own, and the answer is that of AdvancePlayerFrame.
extern "C" int32_t StepMovieRelease(EngineMovie *movie, ScorePlayer *player) {
    if (!PlayerOpen(movie)) return 0;
    MovieContextScope scope(movie);
    ScorePlayer *p = player != nullptr ? player : PlayerOf(movie);
    int32_t r = AdvancePlayerFrame(p);
    SetPlayerFrameHold(p, 0);
    p->stepPhase = 0;
    return r;
}

extern "C" int32_t MovieInstancePausedForHost(MovieInstance *instance) {
    if (instance == nullptr) return 0;
    // For an inactive instance only the host's own pause counts; an active one is also paused
    // while its stage holds a frame.
    if (Word(instance, MI_INACTIVE) != 0) return Word(instance, MI_PAUSED) != 0 ? 1 : 0;
    EngineMovie *movie = MovieOfInstance(instance);
    StageContext *stage = movie != nullptr && movie->record != nullptr ? movie->record->stage : nullptr;
    if (stage != nullptr && stage->pausedFrame > 0) return 1;
    return Word(instance, MI_PAUSED) != 0 ? 1 : 0;
}

extern "C" void MovieInstanceSetHostPaused(MovieInstance *instance, int32_t flag) {
    if (instance != nullptr && Word(instance, MI_VALID) != 0) Word(instance, MI_PAUSED) = flag ? 1 : 0;
}

extern "C" void MovieInstanceSetHostWord(MovieInstance *instance, SnvWord word) {
    if (instance != nullptr && Word(instance, MI_VALID) != 0) Word(instance, MI_HOST_WORD) = word;
}

extern "C" int32_t MovieInstanceSetActive(MovieInstance *instance, int32_t active) {
    if (instance == nullptr) return 0;
    int32_t previous = Word(instance, MI_INACTIVE) == 0 ? 1 : 0;
    EngineMovie *movie = MovieOfInstance(instance);
    // Without a movie, or when the state is already the one asked for, nothing is changed and no
    // event is posted.
    if (movie == nullptr || (active != 0) == (previous != 0)) return previous;
    MovieContextScope scope(movie);
    SetStageActive(movie->record != nullptr ? movie->record->stage : nullptr, active ? 1 : 0);
    Word(instance, MI_INACTIVE) = active ? 0 : 1;
    PostMovieEvent(movie, nullptr, kEventActive, 0, 0);
    return previous;
}

extern "C" int32_t MovieInstanceIsActive(MovieInstance *instance) {
    return instance != nullptr && Word(instance, MI_INACTIVE) == 0 ? 1 : 0;
}

// Reading a request clears it, so each is answered once, and a newer request replaces one not yet
// taken.
extern "C" int32_t MovieInstanceTakeRequest(MovieInstance *instance) {
    if (instance == nullptr) return 0;
    int32_t request = static_cast<int32_t>(Word(instance, MI_PENDING_REQUEST));
    Word(instance, MI_PENDING_REQUEST) = kRequestNone;
    return request;
}

extern "C" void MovieInstancePlay(MovieInstance *instance) {
    EngineMovie *movie = MovieOfInstance(instance);
    // A second play is ignored, so the host gets one play-state event for each real change.
    if (movie == nullptr || PlayState(instance) == kPlayStatePlaying) return;
    MovieContextScope scope(movie);
    SetMoviePaused(movie, 0);
    Word(instance, MI_PLAY_STATE) = static_cast<SnvWord>(kPlayStatePlaying);
    if (movie->record != nullptr) movie->record->stopRequested = 0;
    PostMovieEvent(movie, nullptr, kEventPlayState, 0, 0);
}

extern "C" void MovieInstanceStop(MovieInstance *instance, int32_t sendStop) {
    EngineMovie *movie = MovieOfInstance(instance);
    if (movie == nullptr || PlayState(instance) != kPlayStatePlaying) return;
    MovieContextScope scope(movie);
    StageContext *stage = movie->record != nullptr ? movie->record->stage : nullptr;
    // These steps run while the play state still says playing and before the pause. A sendStop of
    // 0 leaves out only the stopMovie hook; the behaviours end all the same.
    if (Word(instance, MI_INACTIVE) == 0) {
        StageFieldEditEnd(stage, 1);
        if (sendStop && Route().stopMovie != nullptr && stage != nullptr) Route().stopMovie(stage);
        EndPlayerBehaviours(PlayerOf(movie), 1);
    }
    if (movie->session != nullptr) movie->session->abortWord = 1;
    SetMoviePaused(movie, 1);
    // The cast by way of intptr_t spreads the sign over the whole word, the form that PlayState
    // reads back.
    Word(instance, MI_PLAY_STATE) = static_cast<SnvWord>(static_cast<intptr_t>(kPlayStateStopped));
    PostMovieEvent(movie, nullptr, kEventPlayState, 0, 0);
    // The notice carries the palette value by value: the word it once
    // pointed at would be gone by the time the host reads it.
    PostMovieEvent(movie, nullptr, kEventPalette, static_cast<intptr_t>(movie->stage.paletteShown), 0);
    SetMovieNavPending(movie->record, 0);
}

extern "C" int32_t MovieInstanceTick(MovieInstance *instance, SnvWord ignored, uint32_t *waitOut, int32_t *errorCode,
                                     char *errorText, int32_t errorSize) {
    (void)ignored;
    if (waitOut != nullptr) *waitOut = 0;
    EngineMovie *movie = MovieOfInstance(instance);
    if (movie == nullptr || PlayState(instance) != kPlayStatePlaying) {
        // The code and text are emptied here, so the host does not read an error left from an
        // earlier call.
        ClearErrorOut(errorCode, errorText, errorSize);
        return 0;
    }
    BusyScope busy(instance);
    EngineServiceTick(movie);
    // The service tick may have led to a dispose or an invalid instance, so nothing of the movie
    // is read before this test.
    if (busy.DisposePending() || Word(instance, MI_VALID) == 0) return 0;
    SwitchMovieIfPending(movie);
    // Asked again after the switch, this time with the play state, because the movie that took
    // over may not be playing.
    if (busy.DisposePending() || Word(instance, MI_VALID) == 0 || PlayState(instance) != kPlayStatePlaying) return 0;
    EngineSession *es = movie->session;
    if (IsMoviePaused(movie)) {
        if (waitOut != nullptr) *waitOut = kPausedTickWait;
        // A pending error stays for the host to take when the movie resumes.
        return 1;
    }
    PostMovieEvent(movie, nullptr, kEventTick, 0, 0);
    int32_t result = 1;
    uint32_t wait = 0;
    if (Word(instance, MI_INACTIVE) != 0) {
        // An inactive movie has its frame spread over ticks, and this word remembers the part: 0
        // runs the first half, 1 the finish, 2 the release. A frame thus takes at least three
        // ticks, and no enterFrame, idle or exitFrame hook is called from here.
        SnvWord &phase = Word(instance, MI_SPLIT_PHASE);
        if (phase == 0) {
            if (StepMovieFor(movie, 2 * kInactiveSliceMs, &wait) == 0) phase = 1;
        } else if (phase == 1) {
            if (StepMovieFinish(movie, &wait) == 0) phase = 2;
        } else {
            phase = 0;
            if (StepMovieRelease(movie, nullptr) == 0) {
                result = 0;
                MovieInstanceStop(instance, 1);
            }
        }
    } else {
        StageContext *stage = movie->record != nullptr ? movie->record->stage : nullptr;
        {
            MovieContextScope scope(movie);
            // No script runs between ticks: a handler that waited for a play
            // return no longer named has nothing to come back to.
            if (stage != nullptr) DropAbandonedActivations(stage->holder.context);
            result = StageStep(stage, &wait);
        }
        if (!busy.DisposePending() && Word(instance, MI_VALID) != 0) {
            ScriptSession *ss = stage != nullptr ? stage->scriptSession : nullptr;
            if (!NoPendingEvents(ss)) {
                // With a null event DeliverEvent just works off the queue; the null itself then
                // matches no case and does nothing.
                HostEvent null{};
                DeliverEvent(instance, &null, nullptr);
            }
            // The stop comes after the queued events, which would be dropped once the movie no
            // longer plays.
            if (result == 0) MovieInstanceStop(instance, 1);
        }
    }
    if (waitOut != nullptr) *waitOut = wait;
    if (!busy.DisposePending() && Word(instance, MI_VALID) != 0) GiveError(es, errorCode, errorText, errorSize);
    return result;
}

// Repeats whole ticks until the budget in milliseconds is spent, the movie stops or asks for a
// wait, or the clock stands still. A budget of 0 or less gives one tick.
extern "C" int32_t MovieBudgetTicks(PlaybackSession *session, SnvWord ignored, uint32_t *waitOut, int32_t budget,
                                    int32_t *errorCode, char *errorText, int32_t errorSize) {
    (void)ignored;
    if (waitOut != nullptr) *waitOut = 0;
    if (session == nullptr) return 0;
    auto *instance = reinterpret_cast<MovieInstance *>(Word(session, PS_MAIN_INSTANCE));
    if (instance == nullptr) return 0;
    uint32_t start = KvlMilliseconds();
    // The highest value stands for no wait asked for, so it loses to a real wait when the smaller
    // one is chosen at the end.
    uint32_t windowWait = 0xFFFFFFFFu, movieWait = 0xFFFFFFFFu;
    int32_t result = 0;
    uint32_t last = start;
    for (int32_t still = 0;;) {
        // The movies in windows tick along with the main movie, also while it
        // is paused when the session asks for that.
        EngineMovie *mainMovie = MovieOfInstance(instance);
        if (mainMovie != nullptr && (!IsMoviePaused(mainMovie) || SessionEngine(session) == nullptr ||
                                     SessionEngine(session)->serviceWindowsWhenPaused)) {
            uint32_t ww = 0xFFFFFFFFu;
            IdleMovieWindows(session, &ww);
            if (ww < windowWait) windowWait = ww;
        }
        // The turn of the windows may have ended the main instance; the answer is then that of the
        // last tick made, or 0 if there was none.
        if (Word(instance, MI_VALID) == 0) break;
        uint32_t w = 0xFFFFFFFFu;
        result = MovieInstanceTick(instance, 0, &w, errorCode, errorText, errorSize);
        movieWait = w;
        if (result == 0 || budget <= 0) break;
        uint32_t now = KvlMilliseconds();
        // The unsigned difference stays right when the clock wraps: from 0xFFFFFFF0 to 0x10 it
        // gives 32.
        if (now - start >= static_cast<uint32_t>(budget)) break;
        // A wait gives the turn back to the host, which sleeps; and a clock
        // that stands (a simulated one) would never end the budget.
        if (w > 0) break;
        still = now == last ? still + 1 : 0;
        last = now;
        if (still >= kStillTickLimit) break;
    }
    // With 40 asked for by the windows and 100 by the movie the host is told 40, so neither is
    // served late.
    if (waitOut != nullptr) *waitOut = windowWait < movieWait ? windowWait : movieWait;
    return result;
}

extern "C" int32_t MovieInstanceDeliverEvent(MovieInstance *instance, const HostEvent *event, int32_t *handled) {
    if (handled != nullptr) *handled = 0;
    if (event == nullptr) return 0;
    EngineMovie *movie = MovieOfInstance(instance);
    if (movie == nullptr || movie->record == nullptr) return 0;
    const int32_t type = static_cast<int32_t>(event->word[HE_TYPE]);
    // The window is noted before anyone takes the event, so it is up to date even when the stage
    // window keeps the event for itself. The test rests on the numeric order of the event types.
    if ((type >= kEventMouseUp && type <= kEventDoubleClick) || (type >= kEventRightUp && type <= kEventMouseMoved))
        KvlSetMouseWindow(static_cast<intptr_t>(event->word[HE_WINDOW]));
    {
        // The stage window's own events are taken first.
        MovieContextScope scope(movie);
        if (StageWindowEvent(movie->record->stage, event, handled)) return 1;
    }
    return DeliverEvent(instance, event, handled);
}

extern "C" int32_t MovieInstanceLoad(MovieInstance *instance, const FileSpec *spec, SnvWord arg, int32_t *errorCode,
                                     char *errorText, int32_t errorSize, int32_t busyCursor, uint32_t flags) {
    EngineMovie *movie = MovieOfInstance(instance);
    if (movie == nullptr || movie->record == nullptr) return 0;
    // Declared before the movie context scope and so destroyed after it: a dispose put off during
    // the load runs once the movie's context has been left.
    BusyScope busy(instance);
    MovieContextScope scope(movie);
    // A call that continues a load already under way must not stop the movie again, nor save the
    // busy cursor as the one to restore.
    if (!movie->record->loadInProgress) {
        MovieInstanceStop(instance, 1);
        if (busyCursor) {
            Word(instance, MI_BUSY_CURSOR) = 1;
            Word(instance, MI_SAVED_CURSOR) = static_cast<SnvWord>(KvlGetCursor());
            KvlSetCursor(kBusyCursor);
        }
    }
    // A preloaded movie that takes over has gone to its own start frame and
    // shown its stage already; going to frame 1 would undo where it starts.
    const bool preloaded = !movie->record->loadInProgress && FindPreloadedMovie(movie->session, spec);
    int32_t result = LoadMovieIntoEngineMovie(movie, spec, arg, flags);
    if (busy.DisposePending()) return 0;
    // A preloaded movie that was listed before the load and is gone from the list after it has
    // taken over.
    const bool switched = preloaded && result == 1 && !FindPreloadedMovie(movie->session, spec);
    if (result != 0 && result != 2 && !switched) {
        GoMovieToFrame(movie, kGoAfterLoad, 1);
        // Setting the stage colour again applies it to the new movie's stage.
        uint8_t colour[4];
        GetMovieStageColor(movie->record, colour);
        SetMovieStageColor(movie->record, colour);
        StageNewMovieRefresh(movie->record->stage, spec);
        SetStageMovieSwitched(movie->record->stage, result == 1 ? 1 : 0);
    }
    GiveError(movie->session, errorCode, errorText, errorSize);
    // Only a failed load puts the cursor back here; after the other results it stays until
    // MovieInstancePreload restores it.
    if (result == 0 && Word(instance, MI_BUSY_CURSOR) != 0) {
        KvlSetCursor(static_cast<int32_t>(Word(instance, MI_SAVED_CURSOR)));
        Word(instance, MI_BUSY_CURSOR) = 0;
    }
    return result;
}

// Answers 1 whenever the instance has a movie; trouble while the members are fetched shows only in
// the error values.
extern "C" int32_t MovieInstancePreload(MovieInstance *instance, int32_t *errorCode, char *errorText,
                                        int32_t errorSize) {
    EngineMovie *movie = MovieOfInstance(instance);
    if (movie == nullptr) return 0;
    ApiPreloadMovieMembers(movie);
    // The busy cursor of a load ends here.
    GiveError(movie->session, errorCode, errorText, errorSize);
    if (Word(instance, MI_BUSY_CURSOR) != 0) {
        KvlSetCursor(static_cast<int32_t>(Word(instance, MI_SAVED_CURSOR)));
        Word(instance, MI_BUSY_CURSOR) = 0;
    }
    return 1;
}

extern "C" int32_t MovieInstancePlaySync(MovieInstance *instance, int32_t frame) {
    EngineMovie *movie = MovieOfInstance(instance);
    if (movie == nullptr || movie->record == nullptr) return 0;
    BusyScope busy(instance);
    MovieContextScope scope(movie);
    StageContext *stage = movie->record->stage;
    GoMovieToFrame(movie, kGoSync, frame);
    // The event state is reset before prepareMovie, so what that hook sets up is kept for the
    // play.
    StageContextResetEvents(stage);
    if (Route().prepareMovie != nullptr && stage != nullptr) Route().prepareMovie(stage);
    SetMovieNavPending(movie->record, 1);
    // A release moves on to the next frame, so the current one is named as next and the movie
    // starts on the frame asked for.
    SetPlayerNextFrame(PlayerOf(movie), GetPlayerFrame(PlayerOf(movie)));
    StepMovieRelease(movie, nullptr);
    HostPlayer *hp = SessionPlayer(movie->session != nullptr ? movie->session->session : nullptr);
    auto poll = HostProc<HostEventPollProc>(hp, HR_EVENT_POLL);
    uint32_t wait = 0;
    // Runs the first half to its end inside this call; an answer other than 1, a yield included,
    // ends the loop. The host is polled on each round so that it can react meanwhile, even with a
    // dispose, which the loop then sees.
    while (!busy.DisposePending() && StepMovieFor(movie, 0, &wait) == 1) {
        {
            SessionContextScope session(movie->session->session);
            CheckUserInterrupt(movie->session);
        }
        if (poll != nullptr) poll();
    }
    if (busy.DisposePending()) return 1;
    if (Word(instance, MI_INACTIVE) == 0 && Route().startMovie != nullptr && stage != nullptr)
        Route().startMovie(stage);
    return 1;
}

extern "C" int32_t MovieInstanceRunText(MovieInstance *instance, int32_t force, const char *text, SnvHandle *result) {
    if (result != nullptr) *result = nullptr;
    EngineMovie *movie = MovieOfInstance(instance);
    if (movie == nullptr || movie->record == nullptr || text == nullptr) return 0;
    StageContext *stage = movie->record->stage;
    if (stage == nullptr) return 0;
    // force matters only for a text run without a result; one that wants a result also runs in an
    // inactive movie.
    if (result == nullptr && Word(instance, MI_INACTIVE) != 0 && !force) return 0;
    // A text whose result is wanted is refused while another script runs, and the result stays
    // null.
    if (result != nullptr && IsScriptRunning(stage->scriptSession)) return 0;
    size_t n = std::strlen(text);
    // The ending zero goes into this handle, so "abc" takes 4 bytes; the message window's text in
    // SnvWindowText is stored without it and takes 3.
    KvlHandle h = KvlNewHandle(n + 1);
    if (h == nullptr) return 0;
    std::memcpy(KvlHandleData(h), text, n + 1);
    BusyScope busy(instance);
    // While this is set, host events are queued and a movie switch waits. It has to be cleared
    // before SwitchMovieIfPending, which would otherwise do nothing.
    SetScriptRunning(stage->scriptSession, 1);
    int32_t ok = result != nullptr ? RunStageScriptTextResult(stage, h, result) : RunStageScriptText(stage, h);
    if (!busy.DisposePending()) SetScriptRunning(stage->scriptSession, 0);
    KvlDisposeHandle(h);
    if (!busy.DisposePending()) SwitchMovieIfPending(movie);
    return ok;
}

extern "C" int32_t SnvWindowText(MovieInstance *instance, int32_t handlers, const char *text) {
    EngineMovie *movie = MovieOfInstance(instance);
    if (movie == nullptr || movie->record == nullptr || text == nullptr) return 0;
    StageContext *stage = movie->record->stage;
    if (stage == nullptr) return 0;
    size_t n = std::strlen(text);
    KvlHandle h = KvlNewHandle(n);
    if (h == nullptr) return 0;
    std::memcpy(KvlHandleData(h), text, n);
    BusyScope busy(instance);
    SetScriptRunning(stage->scriptSession, 1);
    int32_t ok = RunStageWindowText(stage, handlers != 0 ? 1 : 0, h);
    if (!busy.DisposePending()) SetScriptRunning(stage->scriptSession, 0);
    KvlDisposeHandle(h);
    // A go to another movie the text made happens now, as after a movie's own text.
    if (!busy.DisposePending()) SwitchMovieIfPending(movie);
    return ok;
}

extern "C" void MovieInstanceRewind(MovieInstance *instance) {
    EngineMovie *movie = MovieOfInstance(instance);
    if (movie == nullptr || movie->record == nullptr) return;
    MovieContextScope scope(movie);
    GoMovieToFrame(movie, kGoRewind, 1);
    // The stage context is reset after the go, and the play state is left alone: a movie that
    // plays goes on from frame 1.
    StageContextReset(movie->record->stage);
}

extern "C" int32_t MovieInstanceRestart(MovieInstance *instance) {
    EngineMovie *movie = MovieOfInstance(instance);
    if (movie == nullptr || movie->record == nullptr) return 0;
    MovieContextScope scope(movie);
    MovieInstanceStop(instance, 1);
    // The movie is stopped by now and stays so, also on success; it takes a MovieInstancePlay to
    // run it again.
    if (!ResetMovieForPlay(movie)) return 0;
    GoMovieToFrame(movie, kGoRewind, 1);
    return 1;
}

extern "C" void MovieInstanceStepFrames(MovieInstance *instance, int32_t delta) {
    EngineMovie *movie = MovieOfInstance(instance);
    if (movie == nullptr || movie->record == nullptr || !movie->record->fileOpen) return;
    MovieContextScope scope(movie);
    ScorePlayer *p = PlayerOf(movie);
    int32_t count = GetPlayerFrameCount(p);
    if (count <= 0) return;
    // Added in 64 bits, so a large delta cannot overflow. Past an end the target goes to the other
    // end and is not counted on: in a score of 10 frames, frame 1 with -1 goes to 10, and frame 9
    // with +5 goes to 1.
    int64_t target = static_cast<int64_t>(GetPlayerFrame(p)) + delta;
    if (target < 1) target = count;
    if (target > count) target = 1;
    GoToPlayerFrame(p, static_cast<int32_t>(target), kGoRelative);
    SetMovieNavFlag(movie->record, 1);
}

extern "C" void MovieInstanceSetStageWindow(MovieInstance *instance, SnvWord window, SnvWord stageValue,
                                            SnvWord ignored) {
    (void)ignored;
    EngineMovie *movie = MovieOfInstance(instance);
    if (movie == nullptr || movie->record == nullptr) return;
    MovieContextScope scope(movie);
    // Compared before the new window is stored, while the sprites are told after it, so they
    // already find the new one. The same window given again still refreshes the stage.
    const bool changed = movie->stage.window != window;
    movie->stage.window = window;
    if (ScorePlayer *p = changed ? movie->record->player : nullptr; p != nullptr && p->channels != nullptr)
        for (int32_t i = 0; i < p->channelRecords; ++i) SpriteStageWindowChanged(p, &p->channels[i]);
    if (movie->record->fileOpen) RefreshPlayerStage(PlayerOf(movie));
    if (StageContext *stage = movie->record->stage) stage->stageValue = stageValue;
}

extern "C" int32_t MovieInstanceFileSpec(MovieInstance *instance, FileSpec *out) {
    // Cleared first, so a caller that ignores the answer finds zeros. A null out just asks whether
    // a movie file is open.
    if (out != nullptr) std::memset(out, 0, sizeof *out);
    EngineMovie *movie = MovieOfInstance(instance);
    if (movie == nullptr || movie->record == nullptr || !movie->record->fileOpen) return 0;
    if (out != nullptr) *out = movie->record->spec;
    return 1;
}

extern "C" int32_t ApiGetStageImage(EngineMovie *movie, void **image) {
    if (image != nullptr) *image = nullptr;
    if (movie == nullptr || movie->session == nullptr || image == nullptr) return 0;
    MovieContextScope scope(movie);
    // An error from an earlier call would otherwise make a good image count as a failure. What is
    // handed out is the movie's own offscreen image, not a copy.
    ClearSessionError(movie->session);
    *image = movie->stage.offscreen;
    return *image != nullptr && GetSessionError(movie->session) == 0 ? 1 : 0;
}

// Export 85 waits for the end of a tick or event delivery of the instance.
bool DeferInstanceDispose(MovieInstance *instance, int32_t sendStop) {
    // True means that the caller must leave the instance alone, because the BusyScope that holds
    // it will dispose of it; false means that nothing is running. When several requests come, the
    // last sendStop counts.
    Busy *b = FindBusy(instance);
    if (b == nullptr) return false;
    b->disposePending = 1;
    b->sendStop = sendStop;
    return true;
}
