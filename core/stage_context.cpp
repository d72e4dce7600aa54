/*
 * Holds the script-side state of one stage: its execution context, script objects, timeouts,
 * play-return ring, cursors, and click and edit state. StageContextNew builds it from a movie
 * instance, the defaults and rules fill it from the movie's release level, and
 * StageContextTakeOver moves what must survive into the stage of a following movie before
 * StageContextFree tears the old one down. Script text and script-context slots run through the
 * stage's execution context, while the menus, the window context and the last input time belong to
 * the script session and are shared by its stages.
 */
#include "core/stage_context.h"

#include <cstring>

#include "core/base/context.h"
#include "core/base/grow_array.h"
#include "core/base/script_clock.h"
#include "core/movie.h"
#include "core/movie_ops.h"
#include "core/movie_windows.h"
#include "core/session_services.h"
#include "core/tick_driver.h"
#include "core/timeout_list.h"
#include "parlo/engine/compiled_script.h"
#include "parlo/engine/handler_call.h"
#include "parlo/engine/script_api.h"
#include "parlo/engine/script_chunks.h"
#include "parlo/engine/script_session.h"
#include "parlo/player/user_menus.h"
#include "score/field_editing.h"
#include "score/field_editing_hooks.h"
#include "score/score_player.h"
#include "score/sprite_cursor.h"
#include "score/stage_context_hooks.h"

#include "platform/clock.h"
#include "platform/filespec.h"
#include "platform/memory.h"
#include "platform/ui.h"
#include "snvapi.h"

namespace {

// Through the script session, which outlives every movie of the session: a
// context replaced by a take-over may be freed after its movie has gone.
EngineSession *StageEngineSession(const StageContext *stage) {
    return stage->scriptSession != nullptr ? stage->scriptSession->engineSession : nullptr;
}

// The session's restricted flag, which only the session's main movie obeys.
int32_t StageSessionRestricted(const StageContext *stage) {
    EngineSession *es = StageEngineSession(stage);
    PlaybackSession *session = es != nullptr ? es->session : nullptr;
    if (session == nullptr || stage->movie == nullptr || !MovieIsSessionMain(stage->movie)) return 0;
    return session->word[PS_RESTRICTED] != 0 ? 1 : 0;
}

// The release level a loaded movie reports: that of its configuration record.
int32_t MovieReleaseLevelOf(const StageContext *stage) {
    EngineMovie *movie = stage->movie;
    return movie != nullptr && movie->record != nullptr ? movie->record->releaseLevel : 0;
}

// The movie flag: option flag B of the movie's file-info list.
int32_t StageReadMovieFlag(const StageContext *stage) {
    EngineMovie *movie = stage->movie;
    return movie != nullptr && movie->record != nullptr && movie->record->fileInfo.optionB != 0 ? 1 : 0;
}

// Removes the user menus this context installed.
void DropUserMenusOf(StageContext *stage) {
    ScriptSession *ss = stage->scriptSession;
    // The session records a single owner of the user menus. Without this test, freeing or
    // deactivating one stage would remove menus that another stage has installed since.
    if (ss == nullptr || ss->menuStage != stage) return;
    UserMenusRemove(stage);
}

// The collector reaches the actor list and the second object through this
// walk, registered for as long as the stage has its execution context.
void WalkStageScriptObjects(void *arg, ValueContext *ctx, RootVisitFn visit, void *visitArg) {
    auto *stage = static_cast<StageContext *>(arg);
    for (KvlHandle held : {stage->actorList, stage->secondObject}) {
        // Either object may be unset, as both are in a new stage, so the walk is valid from the
        // moment it is registered.
        if (held == nullptr) continue;
        ScriptValue value = ObjectValue(held);
        visit(ctx, &value, visitArg);
    }
}

// Releasing an object needs the execution context, so this has to run before DestroyExecContext;
// once the context is gone only the pointer is cleared. Clearing it makes a second call harmless.
void ReleaseScriptObject(StageContext *stage, KvlHandle *object) {
    if (*object == nullptr) return;
    if (stage->holder.context != nullptr) ReleaseObjectHandle(stage->holder.context, *object);
    *object = nullptr;
}

// Empties a context's play-return ring and its pending return.
void ClearPlayRing(ExecContext *context) {
    if (context == nullptr) return;
    // Each entry owns its movieName handle. The names are disposed first because clearing the
    // array drops the last pointers to them.
    if (context->playRing != nullptr) {
        for (uint32_t i = 0; i < GrowArrayCount(context->playRing); ++i)
            KvlDisposeHandle(
                static_cast<PlayEntry *>(GrowArrayAt(context->playRing, static_cast<int32_t>(i)))->movieName);
        GrowArrayClear(context->playRing);
    }
    context->playOldest = context->playNext = 0;
    KvlDisposeHandle(context->playPendingName);
    context->playPendingName = nullptr;
    // With the name gone as well, -1 stands for no pending return.
    context->playPendingFrame = -1;
    DropAbandonedActivations(context);
}

// Moves the play-return ring of one execution context into another: the
// receiving context keeps its own ring block and capacity, and no entry
// keeps a script position of the movie it came from.
void MovePlayRing(ExecContext *to, ExecContext *from) {
    // The positions are copied unchanged because the entries are appended below in their old
    // order: an entry at index 3 of the source lands at index 3 here.
    to->playOldest = from->playOldest;
    to->playNext = from->playNext;
    // The receiver's own pending name is disposed before it is overwritten, and the source's
    // pointer is cleared afterwards, so that the handle has one owner throughout.
    KvlDisposeHandle(to->playPendingName);
    to->playPendingName = from->playPendingName;
    from->playPendingName = nullptr;
    to->playPendingFrame = from->playPendingFrame;
    if (to->playRing != nullptr) {
        for (uint32_t i = 0; i < GrowArrayCount(to->playRing); ++i)
            KvlDisposeHandle(static_cast<PlayEntry *>(GrowArrayAt(to->playRing, static_cast<int32_t>(i)))->movieName);
        GrowArrayClear(to->playRing);
    }
    if (from->playRing == nullptr) return;
    for (uint32_t i = 0; i < GrowArrayCount(from->playRing); ++i) {
        auto *entry = static_cast<PlayEntry *>(GrowArrayAt(from->playRing, static_cast<int32_t>(i)));
        PlayEntry moved = *entry;
        // The name now belongs to the copy. The source entry must forget it, or both rings would
        // dispose the same handle. If the receiver has no ring or the append fails, the copy's
        // name is disposed here and that entry is lost.
        entry->movieName = nullptr;
        moved.savedFrame = -1;
        if (to->playRing == nullptr || GrowArrayAppend(to->playRing, &moved) < 0) KvlDisposeHandle(moved.movieName);
    }
    GrowArrayClear(from->playRing);
}

} // namespace

// ---- creation -------------------------------------------------------------------

StageContext *StageContextAlloc(ScriptSession *session) {
    // The block comes back zeroed, so handles, lists and the execution context start out null and
    // only fields with another starting value are set here.
    auto *stage = static_cast<StageContext *>(KvlNewPtrClear(sizeof(StageContext)));
    if (stage != nullptr) {
        stage->scriptSession = session;
        stage->editEnabled = 1;
    }
    return stage;
}

// Finds the script session and the engine movie through the instance and fails when either is
// absent. A null player means the main player of the movie's record. The execution context is made
// on the session's script engine, so that engine must outlive the stage.
StageContext *StageContextNew(MovieInstance *instance, ScorePlayer *player) {
    auto *session = reinterpret_cast<PlaybackSession *>(Word(instance, MI_SESSION));
    ScriptSession *ss = SessionScript(session);
    auto *movie = reinterpret_cast<EngineMovie *>(Word(instance, MI_ENGINE_MOVIE));
    if (ss == nullptr || movie == nullptr) return nullptr;
    StageContext *stage = StageContextAlloc(ss);
    if (stage == nullptr) return nullptr;
    if (player == nullptr) player = movie->record != nullptr ? movie->record->player : nullptr;
    stage->movie = movie;
    stage->player = GetStageOwnerPlayer(player);
    stage->stageOwner = stage->player;
    stage->instance = instance;
    // The root walk is registered right after the execution context exists, before any script
    // object can be stored in the stage. Whichever of the two steps fails, the context is
    // destroyed and the block freed, so the caller gets a complete stage or null.
    if (!CreateExecContext(&stage->holder, &ss->engine, stage) ||
        !AddRootHolder(stage->holder.context->values.engine, WalkStageScriptObjects, stage)) {
        DestroyExecContext(&stage->holder);
        KvlDisposePtr(stage);
        return nullptr;
    }
    stage->hostInstance = 0;
    stage->releaseLevel = kStageDefaultReleaseLevel;
    stage->cursorShown = 1;
    stage->active = 1;
    // The clocks run before the defaults read them, so that the timer and the
    // timeout start at the movie's start and not at the clock's origin.
    stage->clock = ScriptClock{1, 1, 0, 0, 0, 0};
    // The defaults come first because they set the release level, which the idle rule at the end
    // of StageContextResetEvents reads.
    StageContextDefaults(stage);
    StageContextResetEvents(stage);
    return stage;
}

StageContext *StageContextCreate(ScriptSession *session, MovieInstance *instance, ScorePlayer *player) {
    // An instance whose movie was closed under it has a zero engine-movie word and gets no stage.
    if (session == nullptr || instance == nullptr || Word(instance, MI_ENGINE_MOVIE) == 0) return nullptr;
    StageContext *stage = StageContextNew(instance, player);
    if (stage == nullptr) return nullptr;
    StageVersionRule(stage);
    StageIdleRule(stage);
    return stage;
}

// ---- rules and defaults ------------------------------------------------------------

void StageVersionRule(StageContext *stage) {
    if (stage == nullptr) return;
    // The level is read afresh from the movie's record, and is 0 without a movie or record. Levels
    // below 0x700 give behaviour word 0, so 0x6FF gives 0 and 0x700 gives 2.
    stage->releaseLevel = MovieReleaseLevelOf(stage);
    stage->behaviourWord = stage->releaseLevel < 0x700 ? 0 : 2;
}

// Must run after StageVersionRule, whose release level it reads. A level of 0x600 takes the
// session's idleFlag, while 0x700 gives 1. Level 0, an unknown release, also gives 1 here,
// although StageVersionRule puts it with the older movies.
void StageIdleRule(StageContext *stage) {
    if (stage == nullptr) return;
    if (stage->releaseLevel != 0 && stage->releaseLevel < 0x700)
        stage->idlePeriod = stage->scriptSession != nullptr ? stage->scriptSession->idleFlag : 0;
    else stage->idlePeriod = 1;
}

// Resets click, drag, timing and timeout settings without touching cursors, selection or script
// objects. The timer restarts from the stage's script clock, but timeoutStart is left alone: only
// StageContextDefaults moves it. This is also the reset that InstallStageContextHooks hands to the
// score side.
void StageContextResetEvents(StageContext *stage) {
    if (stage == nullptr) return;
    stage->checkBoxAccess = 0;
    stage->checkBoxNext = 0;
    stage->clickedChannel = 0;
    stage->clickWords[0] = stage->clickWords[1] = 0;
    stage->frameTiming = 0;
    stage->minStepTime = 0;
    stage->movieSwitched = 0;
    stage->goFlag = 0;
    stage->buttonStyle = 0;
    // Read again from the session at each reset, so a restriction cannot be lost by resetting; it
    // is 1 only for the session's main movie.
    stage->exitLock = StageSessionRestricted(stage);
    stage->clickWord = -1;
    stage->timerStart = StageScriptTicks(stage);
    stage->timeoutLength = kStageTimeoutTicks;
    stage->timeoutKeydown = 1;
    stage->timeoutMouse = 1;
    stage->timeoutPlay = 0;
    stage->dragging = 0;
    stage->clickPending = 0;
    stage->highlighted = 0;
    stage->stopEvent = 0;
    stage->nextIdle = 0;
    StageIdleRule(stage);
}

// Puts cursors, channel slots, pause, focus and selection back to their starting values and
// restarts the timeout count. The script objects, the timeout list and the play-return ring are
// kept. Returns 0 only for a null stage.
int32_t StageContextDefaults(StageContext *stage) {
    if (stage == nullptr) return 0;
    std::memset(stage->ownCursor, 0, sizeof stage->ownCursor);
    std::memset(stage->immediateClick, 0, sizeof stage->immediateClick);
    for (int32_t i = 0; i < kStageChannels; ++i) {
        stage->slots[i].first = 0;
        stage->constraint[i] = 0;
    }
    stage->pausedFrame = kStageNotPaused;
    stage->cursorWords[0] = stage->cursorWords[1] = 0;
    stage->stageCursor = CursorRecord{1, 1, 0, 0, {}};
    // Has to follow the loop, which has just set every channel's first to 0, channel 0's included.
    stage->slots[0].first = -1;
    // Channel 0's record may hold a custom cursor of an earlier movie.
    ReleaseCursorRecord(&stage->slots[0].cursor);
    stage->slots[0].cursor = CursorRecord{1, 1, 0, 0, {}};
    stage->timeoutStart = StageScriptTicks(stage);
    stage->enterFrameSent = 0;
    stage->focusState = 0;
    stage->focusChannel = 0;
    stage->composition[0] = stage->composition[1] = 0;
    stage->selectionWords[0] = stage->selectionWords[1] = -1;
    stage->editing = 0;
    stage->selStart = 0xFFFF; // -1 in 16 bits
    stage->selEnd = kStageNoSelection;
    stage->doubleClick = 0;
    stage->autoKeyboardFocus = 1;
    stage->visible = 1;
    stage->enableGlintParlo = 1;
    // Without a score the script side sees every sprite channel.
    stage->lastChannel = kStageLastChannelWithoutScore;
    // Takes the level from the movie the stage points at now, so a stage changing movies needs its
    // movie pointer set before the defaults run.
    StageVersionRule(stage);
    return 1;
}

void StageNewMovieRefresh(StageContext *stage, const FileSpec *spec) {
    if (stage == nullptr) return;
    StageVersionRule(stage);
    StageContextDefaults(stage);
    // Read from the current movie's record, like the release level, so the stage must already
    // point at the new movie; without a record the flag is 0.
    stage->movieFlag = StageReadMovieFlag(stage);
    // A null spec clears the stored one, so that the previous movie's file is not taken for the
    // new one's.
    if (spec != nullptr) stage->spec = *spec;
    else std::memset(&stage->spec, 0, sizeof stage->spec);
}

void StageContextReset(StageContext *stage) { StageContextDefaults(stage); }

// ---- freeing and take-over ------------------------------------------------------------

void ReleaseStageScriptObjects(StageContext *stage) {
    // Drops the actor list and the timeouts but keeps secondObject and the execution context, so
    // the stage can go on running scripts afterwards.
    if (stage == nullptr) return;
    ReleaseScriptObject(stage, &stage->actorList);
    ReleaseStageTimeOutList(stage);
}

// The order matters: menus, field editing, cursors, deferred removals, script objects and timeouts
// go while the execution context still exists. Next the root walk is unregistered, then the
// context is destroyed, and the block is freed last. The caller's pointer is cleared, so freeing
// through the same variable twice does nothing.
void StageContextFree(StageContext **variable) {
    if (variable == nullptr || *variable == nullptr) return;
    StageContext *stage = *variable;
    DropUserMenusOf(stage);
    FreeFieldEditState(stage);
    for (int32_t i = 0; i < kStageChannels; ++i) ReleaseCursorRecord(&stage->slots[i].cursor);
    if (stage->stageCursor.kind == 4) ReleaseCursorRecord(&stage->stageCursor);
    EngineSession *session = StageEngineSession(stage);
    // The session may still name this stage's movie as the holder of the Annex cursor; the name is
    // dropped here, and a different movie's claim is left as it is.
    if (session != nullptr && session->annexCursorHolder == stage->movie) session->annexCursorHolder = nullptr;
    // Slot removals still waiting for the next tick must not outlive the
    // execution context they name.
    RunDeferredRemovalsOf(StageEngineSession(stage), &stage->holder);
    ReleaseScriptObject(stage, &stage->actorList);
    ReleaseScriptObject(stage, &stage->secondObject);
    ReleaseStageTimeOutList(stage);
    // The walk was registered with this stage's address. Left in place, the collector would follow
    // it into freed memory at its next pass.
    if (stage->holder.context != nullptr)
        RemoveRootHolder(stage->holder.context->values.engine, WalkStageScriptObjects, stage);
    DestroyExecContext(&stage->holder);
    KvlDisposePtr(stage);
    *variable = nullptr;
}

int32_t StageContextDispose(StageContext **stage) {
    if (stage == nullptr || *stage == nullptr) return 0;
    StageContextFree(stage);
    return 1;
}

// Moves the actor list, the second object, the timeouts and the play returns from one stage to the
// next. The receiver releases its own objects first, and the giver's pointers are cleared so that
// freeing it later does not release them again. Equal stages are turned away, since the first
// release would destroy the very object to be handed over.
void StageContextTakeOver(StageContext *to, StageContext *from) {
    if (to == nullptr || from == nullptr || to == from) return;
    ReleaseScriptObject(to, &to->actorList);
    to->actorList = from->actorList;
    from->actorList = nullptr;
    ReleaseScriptObject(to, &to->secondObject);
    to->secondObject = from->secondObject;
    from->secondObject = nullptr;
    // The timeouts go on running in the movie that follows (the stop purged
    // those that are not persistent).
    if (from->timeOutList != nullptr) {
        SetStageTimeOutList(to, from->timeOutList);
        ReleaseStageTimeOutList(from);
    }
    // Without both execution contexts the ring stays with the giver.
    if (to->holder.context != nullptr && from->holder.context != nullptr)
        MovePlayRing(to->holder.context, from->holder.context);
}

void SetStageMovieInstance(StageContext *stage, MovieInstance *instance) {
    // Changes only the two pointers. The player, the release level and the rules drawn from it
    // stay as they were until StageVersionRule or the defaults run again. A null instance clears
    // the movie too.
    if (stage == nullptr) return;
    stage->instance = instance;
    stage->movie = instance != nullptr ? reinterpret_cast<EngineMovie *>(Word(instance, MI_ENGINE_MOVIE)) : nullptr;
}

// ---- accessors -------------------------------------------------------------------------

void SetStageMovieSwitched(StageContext *stage, int32_t flag) {
    if (stage != nullptr) stage->movieSwitched = flag;
}
int32_t StageMovieSwitched(const StageContext *stage) { return stage != nullptr ? stage->movieSwitched : 0; }

void SetStageActive(StageContext *stage, int32_t active) {
    if (stage == nullptr) return;
    stage->active = active;
    // Activating only sets the flag. Deactivating also removes this stage's menus and forces field
    // editing to end, and neither comes back by itself when the stage is activated again.
    if (active) return;
    DropUserMenusOf(stage);
    StageFieldEditEnd(stage, 1);
}

void SetStageDoubleClick(StageContext *stage, int32_t flag) {
    if (stage != nullptr) stage->doubleClick = flag;
}

void SetStageClickPoint(StageContext *stage, StagePoint point) {
    if (stage == nullptr) return;
    stage->clickPoint = point;
    // The time of the last input is kept once for the session, but is stamped from the clock of
    // the stage that was clicked.
    if (stage->scriptSession != nullptr) stage->scriptSession->lastInputTicks = StageScriptTicks(stage);
}

// Returns pausedFrame as stored rather than a plain 0 or 1; a stage that is not paused holds
// kStageNotPaused.
int32_t IsStagePaused(const StageContext *stage) { return stage != nullptr ? stage->pausedFrame : 0; }

int32_t SetMovieIsHostInstance(StageContext *stage, int32_t flag) {
    if (stage == nullptr) return 0;
    int32_t old = stage->hostInstance;
    stage->hostInstance = flag;
    return old;
}

// ---- script contexts --------------------------------------------------------------------

int32_t AddStageScriptContext(StageContext *stage) {
    // Slot numbers start at 1, so 0 can report failure.
    return stage != nullptr && stage->holder.context != nullptr ? AddScriptContextSlot(stage->holder.context) : 0;
}

void RemoveScriptContextDeferred(ExecContextHolder *holder, int32_t number) {
    // Numbers below 1 are ignored, so the 0 that a failed load leaves behind can be passed here
    // without a test.
    if (holder != nullptr && holder->context != nullptr && number > 0) RemoveScriptContextSlot(holder->context, number);
}

KvlHandle GetCastScript(StageContext *stage, int32_t contextNumber, int32_t scriptNumber) {
    if (stage == nullptr || stage->holder.context == nullptr) return nullptr;
    return GetContextScript(stage->holder.context, contextNumber, scriptNumber);
}

// The engine's loader reports success as 0, which is turned round here into 1. The caller's number
// is zeroed first and filled in only after success, so a failed load never leaves a slot number
// that could be mistaken for a loaded one.
int32_t LoadCastScriptContext(StageContext *stage, ChunkFile *file, int32_t castLibId, int32_t pctxId,
                              int32_t fileVersion, int32_t *number) {
    if (number != nullptr) *number = 0;
    if (stage == nullptr || stage->holder.context == nullptr || file == nullptr) return 0;
    int32_t slot = 0;
    if (LoadScriptContext(stage->holder.context, file, castLibId, pctxId, &slot, fileVersion) != 0) return 0;
    if (number != nullptr) *number = slot;
    return 1;
}

void ReleaseCastScriptContext(StageContext *stage, int32_t number) {
    if (stage != nullptr) RemoveScriptContextDeferred(&stage->holder, number);
}

int32_t ReserveScriptChunks(StageContext *stage, int32_t number, ChunkFile *file, int32_t mode) {
    if (stage == nullptr || stage->holder.context == nullptr || file == nullptr) return 0;
    // As with loading, the engine's 0 for success becomes 1 for the caller; WriteCastScriptChunks
    // does the same.
    return AllocScriptContextChunks(stage->holder.context, number, file, mode) == 0 ? 1 : 0;
}

int32_t WriteCastScriptChunks(StageContext *stage, int32_t number, ChunkFile *file, int32_t pctxId, int32_t mode) {
    if (stage == nullptr || stage->holder.context == nullptr || file == nullptr) return 0;
    return SaveScriptContext(stage->holder.context, number, file, pctxId, mode) == 0 ? 1 : 0;
}

void FinishScriptChunks(StageContext *stage, int32_t number, int32_t mode) {
    if (stage != nullptr && stage->holder.context != nullptr)
        ClearScriptContextChanged(stage->holder.context, number, mode, 0);
}

int32_t IsEngineScriptContext(StageContext *stage, int32_t number) {
    if (stage == nullptr || stage->holder.engine == nullptr || number < 1) return 0;
    // Slots are numbered from 1 but looked up from 0: number 3 asks for index 2.
    return ScriptContextAt(stage->holder.engine, number - 1) != nullptr ? 1 : 0;
}

// The result is cleared before any check, so it is null on an early failure, and the caller
// disposes what comes back. The script runs with the movie's player pushed as the current context,
// or none if the stage has no movie. An exit added between push and pop would leave that context
// in force.
int32_t RunStageScriptTextResult(StageContext *stage, KvlHandle text, KvlHandle *result) {
    if (result != nullptr) *result = nullptr;
    if (stage == nullptr || stage->holder.context == nullptr || text == nullptr) return 0;
    ContextFrame frame;
    PushMovieContext(&frame, stage->movie != nullptr ? ScorePlayerOfMovie(stage->movie) : nullptr);
    int32_t ok = EvaluateMessageText(stage->holder.context, text, result);
    PopContext(&frame);
    return ok;
}

int32_t RunStageWindowText(StageContext *stage, int32_t handlers, KvlHandle text) {
    if (stage == nullptr || stage->holder.context == nullptr || stage->scriptSession == nullptr || text == nullptr)
        return 0;
    ExecContext *context = stage->holder.context;
    ScriptSession *ss = stage->scriptSession;
    // The slot is made on first use and its number kept in the session, so texts from separate
    // calls, and from different stages of the session, go to the same slot. If it cannot be made,
    // the number stays 0 and the next call tries again.
    if (ss->windowContext == 0 && (ss->windowContext = AddScriptContextSlot(context)) == 0) return 0;
    ContextFrame frame;
    PushMovieContext(&frame, stage->movie != nullptr ? ScorePlayerOfMovie(stage->movie) : nullptr);
    // A nonzero handlers adds the text's handlers to the window slot; 0 runs the text as
    // statements there.
    int32_t ok = handlers ? AddWindowHandlers(context, ss->windowContext, text)
                          : RunWindowStatements(context, ss->windowContext, text);
    PopContext(&frame);
    return ok;
}

int32_t RunStageScriptText(StageContext *stage, KvlHandle text) {
    KvlHandle result = nullptr;
    int32_t ok = RunStageScriptTextResult(stage, text, &result);
    // Only the status is wanted, but the evaluation may still have made a result, which is owned
    // here and must be disposed.
    KvlDisposeHandle(result);
    return ok;
}

// ---- exports ----------------------------------------------------------------------------

extern "C" int32_t StageFieldEditEnd(StageContext *stage, int32_t force) {
    if (stage == nullptr) return 0;
    const FieldEditingHooks *hooks = GetFieldEditingHooks();
    if (hooks != nullptr && hooks->endEdit != nullptr) {
        hooks->endEdit(stage, force);
        return 1;
    }
    // Without the field editing no sprite is ever being edited, and ending
    // the editing only forgets the focus.
    if (stage->focusState == 2) stage->focusState = 0;
    stage->editingSprite = 0;
    return 1;
}

extern "C" void SetStageCursorShown(StageContext *stage, int32_t shown) {
    if (stage != nullptr) stage->cursorShown = shown;
}

extern "C" int32_t GetStageCursorShown(StageContext *stage) { return stage != nullptr ? stage->cursorShown : 0; }

extern "C" int32_t ApiMenuKeys(StageContext *stage, HostEvent *event) {
    // Command keys become menu events only while user menus are installed.
    ScriptSession *ss = stage != nullptr ? stage->scriptSession : nullptr;
    if (ss == nullptr || event == nullptr || !ss->menusInstalled) return 0;
    return MenuShortcutToEvent(ss, event);
}

extern "C" void ApiRemoveUserMenus(StageContext *stage) { UserMenusRemove(stage); }

extern "C" int32_t ApiRouteKeyUp(StageContext *stage, const HostEvent *event) {
    // The event router takes the key up; without it no key up is taken.
    if (stage == nullptr || event == nullptr || event->word[HE_TYPE] != kEventKeyUp) return 0;
    const StageRouteHooks *route = GetStageRouteHooks();
    return route->routeEvent != nullptr ? route->routeEvent(stage, event) : 0;
}

extern "C" void ApiPauseTimeBookkeeping(StageContext *stage, int32_t code) { PauseTimeBookkeeping(stage, code); }

void DiscardPlayReturns(StageContext *stage) {
    // Drops the pending return together with the recorded ones, so nothing is left to return to.
    if (stage != nullptr) ClearPlayRing(stage->holder.context);
}

void ReapplyStageCursor(StageContext *stage) {
    if (stage == nullptr) return;
    // The kind decides how data is read: a cursor number for 1, the address of a handle for 2, a
    // resource number for 3. Kind 4 goes through the session's Annex cursor instead. Kind 2
    // without data, like an unknown kind, leaves the cursor now showing.
    const CursorRecord &c = stage->stageCursor;
    switch (c.kind) {
    case 1: KvlSetCursor(static_cast<int32_t>(c.data)); break;
    case 2:
        if (c.data != 0)
            KvlSetCustomCursor(static_cast<const uint8_t *>(KvlHandleData(reinterpret_cast<KvlHandle>(c.data))));
        break;
    case 3: KvlSetResourceCursor(static_cast<int32_t>(c.data)); break;
    case 4:
        // The Annex cursor object shows itself once it is the session's current one.
        if (stage->movie != nullptr) ApiSetAnnexCursor(stage->movie, nullptr, -1, 1);
        break;
    default: break;
    }
}

void InstallStageContextHooks(void) {
    // The functions are matched to the fields by position, so their order must follow the
    // declaration of StageContextHooks.
    const StageContextHooks hooks{StageContextResetEvents, SendEventToWindowMovies, GetStageMousePoint};
    SetStageContextHooks(&hooks);
}
