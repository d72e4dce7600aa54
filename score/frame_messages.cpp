/*
 * Carries frame, movie, idle, timeout and mouse-roll messages from the stage to the movie's
 * scripts. A sprite event tries the sprite's Annex actor, its behaviour list and its member's
 * script, then, if asked, the frame's behaviours (entry 0) and the movie scripts of the cast
 * libraries, stopping at the first level that handles it. Events known by a code and messages
 * known by a symbol take parallel paths, the latter through SendSpriteEvent. Both work on the
 * stage's current player, which StagePlayerScope swaps for a nested movie. Handlers answer partly
 * through shared stage fields (stopEvent, goFlag, movieSwitched), so the order in which these are
 * cleared and read matters. InstallFrameMessages hooks the senders into the stage routes and frame
 * stepping.
 */
#include "score/frame_messages.h"

#include "cast/members.h"
#include "cast/script_members.h"
#include "chunkfile/movie_record.h"
#include "core/base/context.h"
#include "core/base/host_events.h"
#include "core/base/script_clock.h"
#include "core/base/stage_pause.h"
#include "parlo/engine/script_api.h"
#include "parlo/engine/script_session.h"
#include "parlo/engine/stage_of_context.h"
#include "parlo/engine/timeouts.h"
#include "parlo/values/list.h"
#include "parlo/values/object.h"
#include "parlo/values/symbols.h"
#include "score/annex_sprite_events.h"
#include "score/event_routing.h"
#include "score/field_editing_hooks.h"
#include "score/frame_step.h"
#include "score/script_messages.h"
#include "score/sprite_behaviours.h"
#include "score/stage_context_hooks.h"
#include "score/stage_routes.h"

#include "platform/clock.h"
#include "platform/pointer.h"
#include "platform/ui.h"

namespace {

enum : int32_t {
    kReleaseSpriteFrameMessages = 0x600,
    kMaxEnterFrameNesting = 2,
    kTimeoutCheckPeriod = 16,
    kIdleUnitMs = 16,
    kMovieEventIdle = 21,
    kAnnexIdle = 0,
    kAnnexStartMovie = 16,
    kAnnexStopMovie = 17,
};

// Null until InstallFrameMessages sets it; until then RunPrimaryEventHandler reports the event as
// not stopped.
PrimaryEventRunner g_primary = nullptr;
// One counter shared by all stages, not one per stage: a call for any stage moves it on.
int32_t g_stepCounter = 0; // StageStep calls, modulo 16

ExecContext *ContextOf(StageContext *stage) { return stage != nullptr ? stage->holder.context : nullptr; }

// A player set on the stage, for instance by StagePlayerScope, wins over the player of the stage's
// movie. This is how the senders below reach a nested movie without taking a player argument.
ScorePlayer *CurrentPlayer(StageContext *stage) {
    if (stage == nullptr) return nullptr;
    if (stage->player != nullptr) return stage->player;
    return stage->movie != nullptr && stage->movie->record != nullptr ? stage->movie->record->player : nullptr;
}

// Goes through the current player first, so that while a nested player is current its own cast
// libraries are searched. The stage's movie is the fallback for a player without a record.
MovieRecord *CurrentRecord(StageContext *stage) {
    ScorePlayer *p = CurrentPlayer(stage);
    if (p != nullptr && p->record != nullptr) return p->record;
    return stage != nullptr && stage->movie != nullptr ? stage->movie->record : nullptr;
}

// Channels count from 1 while the array counts from 0: channel 1 is channels[0] and channel
// channelRecords is the last. Channel 0, the frame's own, has no record here and gives null.
SpriteChannel *ChannelOf(ScorePlayer *player, int32_t channel) {
    if (player == nullptr || player->channels == nullptr || channel < 1 || channel > player->channelRecords)
        return nullptr;
    return &player->channels[channel - 1];
}

// Only a positive pausedFrame names a frame. A pause set on frame 5 stops holding once the player
// stands on frame 6. The stage must not be null.
bool PausedOnCurrentFrame(StageContext *stage) {
    return stage->pausedFrame > 0 && stage->pausedFrame == GetPlayerFrame(CurrentPlayer(stage));
}

// The objects of a script list (the actor list), each sent the message.
void SendToListObjects(StageContext *stage, KvlHandle list, SymbolId message) {
    ExecContext *context = ContextOf(stage);
    if (context == nullptr || list == nullptr || !IsLinearListTable(ObjectMethods(list))) return;
    // This extra reference keeps the list alive while handlers run and makes the count test in the
    // loop work: with another owner the count is at least 2, and when that owner lets go it falls
    // to 1 and the walk stops.
    RetainObjectHandle(context, list);
    // A handler that replaces the list (or empties it) ends the walk: the
    // list is then the walk's alone.
    for (int32_t i = 1; i <= HostListCount(context, list) && ObjectHeaderOf(list)->refCount > 1; ++i) {
        // The list length is read again on each pass because a handler may add or remove objects.
        // The reference obtained here is given back below.
        KvlHandle object = HostListGetObjectAt(context, list, i);
        if (object == nullptr) continue;
        ScriptValue self = ObjectValue(object);
        int32_t error = 0;
        {
            ScriptRunScope running(stage);
            SendMessageToObject(context, object, message, 1, &self, nullptr, &error);
        }
        ReleaseObjectHandle(context, object);
        if (error != 0) break; // a failed handler ends the walk
    }
    ReleaseObjectHandle(context, list);
}

// The movie's timeout list: before a frame or movie message reaches the
// scripts, the target of each timeout gets it; the idle pass fires the due
// timeouts; when the movie stops, those that are not persistent leave it.
enum class TimeOutListPass { kMessage, kIdle, kRelease };

// The message name is used by the kMessage pass only and must be given there; the other two passes
// ignore it. Without a context or a list the call does nothing, so callers need no test of their
// own.
void PassTimeOutList(StageContext *stage, TimeOutListPass pass, const char *message = nullptr) {
    ExecContext *context = ContextOf(stage);
    KvlHandle list = stage != nullptr ? stage->timeOutList : nullptr;
    if (context == nullptr || list == nullptr) return;
    ScriptRunScope running(stage);
    switch (pass) {
    case TimeOutListPass::kMessage: HostTimeoutListEvent(context, list, InternCName(message)); break;
    case TimeOutListPass::kIdle: HostTimeoutListIdle(context, list, 0); break;
    case TimeOutListPass::kRelease: HostTimeoutListRelease(context, list); break;
    }
}

// An Annex sprite's actor is offered the message with the host event it
// came from: 1 when it took it.
int32_t OfferAnnexSpriteMessage(StageContext *, ScorePlayer *player, int32_t channel, int32_t message,
                                const HostEvent *hostEvent) {
    return AnnexSpriteHostEvent(player, channel, message, hostEvent);
}

// The host event type decides first. Roll events come from RollOverPass without a host event, so
// they are matched by their script event instead, mouseEnter giving 23. A result of 0 means that
// the Annex actor is not asked at all.
int32_t AnnexMessageOf(int32_t hostType, int32_t event) {
    switch (hostType) {
    case kEventMouseDown: return 1;
    case kEventDoubleClick: return 2;
    case kEventRightDown: return 5;
    case kEventRightDoubleClick: return 6;
    case kEventKeyDown: return 9;
    case kEventKeyUp: return 10;
    case kEventTextInput: return 33;
    default: break;
    }
    switch (event) {
    case kScriptMouseEnter: return 23;
    case kScriptMouseLeave: return 24;
    case kScriptMouseWithin: return 25;
    default: return 0;
    }
}

// Calls a handler by symbol on an object with the object as `me`.
int32_t CallObjectHandler(StageContext *stage, KvlHandle object, SymbolId handler, int32_t count,
                          const ScriptValue *arguments, ScriptValue *result) {
    ExecContext *context = ContextOf(stage);
    if (context == nullptr || object == nullptr) return 0;
    constexpr int32_t kMaxArguments = 32;
    if (count < 0) count = 0;
    // Slot 0 belongs to the object itself, which leaves room for 31 arguments. A call with 40
    // passes the first 31 and drops the rest; a negative count becomes 0.
    if (count > kMaxArguments - 1) count = kMaxArguments - 1;
    ScriptValue all[kMaxArguments];
    all[0] = ObjectValue(object);
    for (int32_t i = 0; i < count; ++i) all[i + 1] = arguments[i];
    int32_t error = 0;
    ScriptRunScope running(stage);
    // The answer is only whether the object took the message. An error reported by the handler is
    // not passed on to the caller.
    return SendMessageToObject(context, object, handler, count + 1, all, result, &error) != 0 ? 1 : 0;
}

// Stops at the first instance that takes the message, unlike SendEventToChannelInstances, which
// goes on through the list. The current channel is set for the handlers and put back afterwards,
// so a nested send leaves the outer one's channel intact.
int32_t CallListHandler(StageContext *stage, KvlHandle list, int32_t channel, SymbolId handler, int32_t count,
                        const ScriptValue *arguments, ScriptValue *result) {
    ExecContext *context = ContextOf(stage);
    if (context == nullptr || list == nullptr) return 0;
    const int32_t saved = stage->currentChannel;
    stage->currentChannel = channel;
    RetainObjectHandle(context, list);
    int32_t handled = 0;
    for (int32_t i = 1; !handled && i <= HostListCount(context, list); ++i) {
        KvlHandle instance = HostListGetObjectAt(context, list, i);
        if (instance == nullptr) continue;
        handled = CallObjectHandler(stage, instance, handler, count, arguments, result);
        ReleaseObjectHandle(context, instance);
    }
    ReleaseObjectHandle(context, list);
    stage->currentChannel = saved;
    return handled;
}

// The StageRouteHooks bodies.
void HookExitFrame(StageContext *stage) {
    int32_t info[5];
    GetPlayerFrameInfo(CurrentPlayer(stage), info);
    // The mark stands for the whole send, scripts included. The focus candidate is worked out
    // before any exitFrame handler runs.
    stage->exitFrameMark = 1;
    SendExitFrame(stage, FindNextFocusSprite(stage));
    stage->exitFrameMark = 0;
}

void HookEndExpired(StageContext *stage, int32_t nextFrame) {
    EndExpiredSpriteBehaviours(stage, CurrentPlayer(stage), nextFrame);
}

void HookPausedStep(StageContext *stage) {
    int32_t info[5];
    GetPlayerFrameInfo(CurrentPlayer(stage), info);
    RefreshStageCursor(stage, info);
    SendIdle(stage);
    // Cleared after SendIdle, whose RollOverPass may just have stored the current frame here. The
    // next pass then sends mouseWithin again even though the paused playhead has not moved.
    stage->rollFrame = 0;
}

// Lets RollOverPass send mouseWithin afresh after the frame ends, also when the next frame has the
// same number, as in a loop on one frame.
void HookFrameEnded(StageContext *stage) { stage->rollFrame = 0; }

// A message a script sends along the hierarchy from a sprite channel.
int32_t SendSpriteEventFromScript(ExecContext *context, int32_t channel, const ScriptMessage *message) {
    StageContext *stage = StageOfExecContext(context);
    // The stage must be running this very context; otherwise the message is refused.
    if (stage == nullptr || stage->holder.context != context) return 0;
    ScorePlayer *p = CurrentPlayer(stage);
    // A channel outside 1..channelRecords becomes 0, which skips the sprite levels and starts at
    // the frame's behaviours instead of failing. The handler's return value is not collected.
    const int32_t sprite = p != nullptr && channel >= 1 && channel <= p->channelRecords ? channel : 0;
    return SendSpriteEvent(stage, nullptr, sprite, message->symbol, message->argCount, message->args, nullptr);
}

// The movie's primary event handler (its mouseDownScript and the others):
// the event script of the script context of the movie's first cast library.
int32_t RunMovieEventScript(StageContext *stage, int32_t event) {
    ExecContext *context = ContextOf(stage);
    MovieRecord *record = CurrentRecord(stage);
    if (context == nullptr || record == nullptr) return 0;
    return RunScriptValueHandler(context, CastLibScriptContext(MovieCastLib(record, 1)), event);
}

// The frame stepper knows only a player, so the stage is found through the player's record. A
// player without a record or stage gets no prepareFrame.
void FramePrepareFrame(ScorePlayer *player) {
    StageContext *stage = player != nullptr && player->record != nullptr ? player->record->stage : nullptr;
    if (stage == nullptr) return;
    StagePlayerScope scope(stage, player);
    SendPrepareFrame(stage);
}

} // namespace

// ---- scopes ---------------------------------------------------------------------------------

StagePlayerScope::StagePlayerScope(StageContext *s, ScorePlayer *p)
    : stage(s), player(s != nullptr ? s->player : nullptr), owner(s != nullptr ? s->stageOwner : nullptr) {
    // A null player leaves the current one in place. SendSpriteEvent counts on this when a script
    // message arrives without a player.
    if (stage != nullptr && p != nullptr) {
        stage->player = p;
        stage->stageOwner = GetStageOwnerPlayer(p);
    }
}

// Puts back the player and owner saved on entry, whatever scripts assigned in between. Scopes must
// therefore end in reverse order, which block scoping ensures.
StagePlayerScope::~StagePlayerScope() {
    if (stage == nullptr) return;
    stage->player = player;
    stage->stageOwner = owner;
}

// The session is remembered here rather than read again at the end, so the running state is ended
// on the same session even if a script changes the stage's scriptSession.
ScriptRunScope::ScriptRunScope(StageContext *stage) : session(stage != nullptr ? stage->scriptSession : nullptr) {
    SetScriptRunning(session, 1);
}

ScriptRunScope::~ScriptRunScope() { SetScriptRunning(session, 0); }

// ---- the script chain -------------------------------------------------------------------------

void SetPrimaryEventRunner(PrimaryEventRunner runner) { g_primary = runner; }

// Returns 1 when the handler asked to stop the event. stopEvent is cleared first so that a request
// left by an earlier event does not count; events outside the range mouseDown..timeout leave it
// untouched.
int32_t RunPrimaryEventHandler(StageContext *stage, int32_t event) {
    if (stage == nullptr || event < kScriptMouseDown || event > kScriptTimeout) return 0;
    stage->stopEvent = 0;
    if (g_primary == nullptr) return 0;
    {
        ScriptRunScope running(stage);
        g_primary(stage, event);
    }
    return stage->stopEvent != 0 ? 1 : 0;
}

// Sends the event to the instances in list order. One that handles it does not keep it from the
// next; only stopEvent or a go does. The result is 1 when at least one instance handled it.
int32_t SendEventToChannelInstances(StageContext *stage, KvlHandle list, int32_t event, int32_t channel) {
    ExecContext *context = ContextOf(stage);
    if (context == nullptr || list == nullptr) return 0;
    const int32_t savedChannel = stage->currentChannel;
    stage->currentChannel = channel;
    // The earlier go is set aside so that the test in the loop sees only a go made by these
    // instances. Without this, a go from a previous list would end the walk after its first
    // instance.
    const int32_t goBefore = stage->goFlag;
    stage->goFlag = 0;
    RetainObjectHandle(context, list);
    int32_t handled = 0;
    for (int32_t i = 1; i <= HostListCount(context, list); ++i) {
        KvlHandle instance = HostListGetObjectAt(context, list, i);
        if (instance == nullptr) continue;
        stage->stopEvent = 0;
        {
            ScriptRunScope running(stage);
            if (SendEventToScriptObject(context, instance, event)) handled = 1;
        }
        ReleaseObjectHandle(context, instance);
        if (stage->stopEvent || stage->goFlag) break;
    }
    ReleaseObjectHandle(context, list);
    stage->currentChannel = savedChannel;
    // Joins the earlier go with the new one. With goBefore 1 and no new go the flag ends as 1, so
    // SendExitFrameIfChanged still learns of a go made several lists earlier.
    stage->goFlag = goBefore || stage->goFlag ? 1 : 0;
    return handled;
}

int32_t SendEventCodeToMemberScript(StageContext *stage, CastMember *member, int32_t event, int32_t channel) {
    ExecContext *context = ContextOf(stage);
    if (context == nullptr || member == nullptr || member->script == nullptr) return 0;
    const int32_t saved = stage->currentChannel;
    stage->currentChannel = channel;
    int32_t handled = 0;
    {
        ScriptRunScope running(stage);
        handled = RunScriptEventHandler(context, member->script, event) != 0 ? 1 : 0;
    }
    stage->currentChannel = saved;
    return handled;
}

// Takes a symbol instead of an event code. It leaves currentChannel alone, so a caller that needs
// a channel there must set it first.
int32_t SendHandlerToMemberScript(StageContext *stage, CastMember *member, SymbolId handler, int32_t count,
                                  const ScriptValue *arguments, ScriptValue *result) {
    if (stage == nullptr || member == nullptr || member->script == nullptr || handler <= 0) return 0;
    if (count > 0 && arguments == nullptr) return 0;
    return CallObjectHandler(stage, member->script, handler, count, arguments, result);
}

// Asks the cast libraries in order from 1 and ends at the first that answers for the event.
// Libraries without a script context are skipped. The current channel is left as it is.
int32_t SendEventToMovieScripts(StageContext *stage, int32_t event) {
    ExecContext *context = ContextOf(stage);
    MovieRecord *record = CurrentRecord(stage);
    if (context == nullptr || record == nullptr) return 0;
    const int32_t count = MovieCastLibTotal(record);
    for (int32_t lib = 1; lib <= count; ++lib) {
        const int32_t number = CastLibScriptContext(MovieCastLib(record, lib));
        if (number <= 0) continue;
        ScriptRunScope running(stage);
        if (FindContextEventHandler(context, number, event)) return 1;
    }
    return 0;
}

int32_t SendEventToScripts(StageContext *stage, int32_t event, int32_t spritesFirst) {
    if (stage == nullptr) return 0;
    ScorePlayer *player = CurrentPlayer(stage);
    if (spritesFirst && (event == kScriptPrepareFrame || event == kScriptEnterFrame || event == kScriptExitFrame)) {
        // prepareFrame goes to the sprites regardless of release level; enterFrame and exitFrame
        // only from kReleaseSpriteFrameMessages on, and not while movieFlag is set. The sprites'
        // answer is not looked at, so handling it there does not keep the event from the frame and
        // movie scripts.
        const bool spritesToo =
            event == kScriptPrepareFrame || (!stage->movieFlag && stage->releaseLevel >= kReleaseSpriteFrameMessages);
        if (spritesToo) SendEventToSpriteChannels(stage->movie, player, event);
    }
    // With movieFlag set, mouseUp passes over the frame's behaviours and goes straight to the
    // movie scripts. Otherwise entry 0, the frame's own, is tried first, and a handler there ends
    // the chain.
    if (!(stage->movieFlag && event == kScriptMouseUp)) {
        SpriteScriptEntry *frame = SpriteScriptEntryOf(player, 0);
        if (frame != nullptr && frame->list != nullptr && !frame->disabled &&
            SendEventToChannelInstances(stage, frame->list, event, 0))
            return 1;
    }
    return SendEventToMovieScripts(stage, event);
}

int32_t SendEventToSprite(StageContext *stage, int32_t channel, int32_t hostType, int32_t event, int32_t alsoChain,
                          int32_t skipAnnex, const HostEvent *hostEvent) {
    // Without a sprite only the chain is left, and only if the caller asked for it.
    if (stage == nullptr || channel <= 0)
        return alsoChain && stage != nullptr ? SendEventToScripts(stage, event, 0) : 0;
    ScorePlayer *player = CurrentPlayer(stage);
    const int32_t annex = AnnexMessageOf(hostType, event);
    // Annex sprites that want their messages after the scripts say so in
    // their capability word.
    const bool annexLast = annex != 0 && AnnexSpriteTakesMessagesLast(player, channel);
    if (annex != 0 && !annexLast && !skipAnnex && OfferAnnexSpriteMessage(stage, player, channel, annex, hostEvent))
        return 1;
    // An event of 0 carries no script message, so only the Annex actor can take it before the
    // chain.
    if (event > 0) {
        SpriteScriptEntry *entry = SpriteScriptEntryOf(player, channel);
        if (entry != nullptr && entry->list != nullptr && !entry->disabled &&
            SendEventToChannelInstances(stage, entry->list, event, channel))
            return 1;
        // The member's script comes after the behaviours and only for a channel that draws
        // something. A member that is itself a script is left out here.
        SpriteChannel *c = ChannelOf(player, channel);
        if (c != nullptr && c->drawKind != 0 && c->member != nullptr && c->member->type != kMemberTypeScript &&
            SendEventCodeToMemberScript(stage, c->member, event, channel))
            return 1;
    }
    if (annex != 0 && annexLast && !skipAnnex && OfferAnnexSpriteMessage(stage, player, channel, annex, hostEvent))
        return 1;
    // Roll events pass alsoChain 0 and so end at the sprite; the frame and movie scripts do not
    // get them from here.
    return alsoChain ? SendEventToScripts(stage, event, 0) : 0;
}

int32_t SendSpriteEvent(StageContext *stage, ScorePlayer *player, int32_t channel, SymbolId handler, int32_t count,
                        const ScriptValue *arguments, ScriptValue *result) {
    ExecContext *context = ContextOf(stage);
    if (context == nullptr || handler <= 0) return 0;
    // Makes the given player current for the whole search, so the channels, the frame's behaviours
    // and the cast libraries below all belong to the same movie.
    StagePlayerScope scope(stage, player);
    ScorePlayer *p = CurrentPlayer(stage);
    if (channel > 0) {
        SpriteScriptEntry *entry = SpriteScriptEntryOf(p, channel);
        if (entry != nullptr && entry->list != nullptr &&
            CallListHandler(stage, entry->list, channel, handler, count, arguments, result))
            return 1;
        SpriteChannel *c = ChannelOf(p, channel);
        if (c != nullptr && c->drawKind != 0 && c->member != nullptr && c->member->script != nullptr &&
            c->member->type != kMemberTypeScript) {
            // CallObjectHandler does not touch the current channel, so it is set around the call
            // here, as CallListHandler does for behaviours.
            const int32_t saved = stage->currentChannel;
            stage->currentChannel = channel;
            const int32_t handled = CallObjectHandler(stage, c->member->script, handler, count, arguments, result);
            stage->currentChannel = saved;
            if (handled) return 1;
        }
    }
    SpriteScriptEntry *frame = SpriteScriptEntryOf(p, 0);
    if (frame != nullptr && frame->list != nullptr &&
        CallListHandler(stage, frame->list, 0, handler, count, arguments, result))
        return 1;
    MovieRecord *record = CurrentRecord(stage);
    const int32_t libs = record != nullptr ? MovieCastLibTotal(record) : 0;
    for (int32_t lib = 1; lib <= libs; ++lib) {
        const int32_t number = CastLibScriptContext(MovieCastLib(record, lib));
        if (number <= 0) continue;
        int32_t error = 0;
        ScriptRunScope running(stage);
        if (CallHandlerInScriptContext(context, number, handler, count, arguments, result, &error)) return 1;
    }
    return 0;
}

// ---- frame and movie messages ------------------------------------------------------------------

void SendPrepareFrame(StageContext *stage) {
    // The guard belongs to the stage, not to a player. If a handler causes another prepareFrame,
    // even for a nested movie on this stage, that inner one is dropped.
    if (stage == nullptr || !stage->active || stage->prepareFrameGuard) return;
    stage->prepareFrameGuard = 1;
    // Fixed order: timeout targets first, then stepFrame to the actor list, then sprites, frame
    // and movie scripts. Actors have thus moved on before a prepareFrame script looks at them.
    PassTimeOutList(stage, TimeOutListPass::kMessage, "prepareFrame");
    SendToListObjects(stage, stage->actorList, InternCName("stepFrame"));
    SendEventToScripts(stage, kScriptPrepareFrame, 1);
    stage->prepareFrameGuard = 0;
}

// An enterFrame handler may itself cause an enterFrame, and that one is still sent; a third inside
// it is refused. This bounds the recursion of a handler that keeps triggering frame updates.
void SendEnterFrame(StageContext *stage) {
    if (stage == nullptr || stage->enterFrameNesting >= kMaxEnterFrameNesting) return;
    ++stage->enterFrameNesting;
    if (stage->movieFlag) SendEventToMovieScripts(stage, kScriptStepMovie);
    SendEventToScripts(stage, kScriptEnterFrame, 1);
    --stage->enterFrameNesting;
}

void SendExitFrame(StageContext *stage, int32_t focusCandidate) {
    if (stage == nullptr) return;
    // Cleared before any script runs, so that a set flag afterwards means that something since
    // this exitFrame switched the movie.
    stage->movieSwitched = 0;
    int32_t info[5];
    GetPlayerFrameInfo(CurrentPlayer(stage), info);
    RefreshStageCursor(stage, info);
    const FieldEditingHooks *fields = GetFieldEditingHooks();
    if (fields != nullptr && stage->editingSprite == 0 && stage->autoKeyboardFocus && focusCandidate > 0) {
        ScorePlayer *p = CurrentPlayer(stage);
        // The present focus is kept only if it is a real channel whose sprite still takes the
        // keyboard. Otherwise the candidate gets it, before the exitFrame scripts run. None of
        // this happens while a field is being edited.
        const bool keep = stage->focusState == 2 && stage->focusChannel > 0 && fields->takesKeyboard != nullptr &&
                          fields->takesKeyboard(p, stage->focusChannel);
        if (!keep && fields->setFocus != nullptr) fields->setFocus(stage, p, focusCandidate);
    }
    PassTimeOutList(stage, TimeOutListPass::kMessage, "exitFrame");
    SendEventToScripts(stage, kScriptExitFrame, 1);
}

// Returns 1 when the playhead may go on to the next frame, 0 when it is paused here or a script
// has already sent it elsewhere.
int32_t SendExitFrameIfChanged(StageContext *stage) {
    if (stage == nullptr || PausedOnCurrentFrame(stage)) return 0;
    stage->enterFrameSent = 0;
    // Must be cleared before the scripts run, since its value afterwards is the only sign that one
    // of them made a go.
    stage->goFlag = 0;
    // The first step after a pause ends sends no exitFrame; it only turns the marker into the
    // plain unpaused state.
    if (stage->pausedFrame == kStagePauseJustEnded) {
        stage->pausedFrame = kStageNotPaused;
    } else {
        HookExitFrame(stage);
    }
    if (stage->goFlag) {
        stage->enterFrameSent = 1;
        return 0;
    }
    ScorePlayer *p = CurrentPlayer(stage);
    // Player and frame are read after the scripts have run. On frame 12 the call is made with 13,
    // the frame about to be entered.
    EndExpiredSpriteBehaviours(stage, p, GetPlayerFrame(p) + 1);
    return 1;
}

void SendIdle(StageContext *stage) {
    // A handler that causes another idle pass gets none: the inner call returns at once, leaving
    // timeouts, roll events and drag to the outer one.
    if (stage == nullptr || stage->idleGuard) return;
    stage->idleGuard = 1;
    PassTimeOutList(stage, TimeOutListPass::kIdle);
    ScorePlayer *player = CurrentPlayer(stage);
    SendAnnexSpriteMessage(player, kAnnexIdle, 0);
    const uint32_t now = KvlMilliseconds();
    // The difference is taken as signed so that the test survives the wrap of the millisecond
    // clock. With nextIdle 0x10 and now 0xFFFFFFF8 it is -24, not yet due; at 0x18 it is 8, due.
    if (stage->idlePeriod <= 0 || static_cast<int32_t>(now - stage->nextIdle) >= 0) {
        // Counted from now, not from the missed due time, so a late pass is not followed by a
        // burst. A period of 4 gives 64 ms; a period of 0 or less sends idle on each pass.
        stage->nextIdle = now + static_cast<uint32_t>(kIdleUnitMs * (stage->idlePeriod > 0 ? stage->idlePeriod : 0));
        SendEventToScripts(stage, kScriptIdle, 0);
        RollOverPass(stage);
        if (stage->movie != nullptr) PostMovieEvent(stage->movie, nullptr, kMovieEventIdle, 0, 0);
    }
    // Done on each pass, even when the idle message itself was not due.
    FinishPendingDrag(stage);
    stage->idleGuard = 0;
}

void SendPrepareMovie(StageContext *stage) {
    ExecContext *context = ContextOf(stage);
    MovieRecord *record = CurrentRecord(stage);
    if (context == nullptr || record == nullptr || stage->prepareMovieGuard) return;
    stage->prepareMovieGuard = 1;
    PassTimeOutList(stage, TimeOutListPass::kMessage, "prepareMovie");
    // The former value is put back rather than 0, so a caller that had already set the flag keeps
    // it.
    const int32_t saved = stage->prepareFlag;
    stage->prepareFlag = 1;
    const SymbolId handler = InternCName("prepareMovie");
    const int32_t count = MovieCastLibTotal(record);
    for (int32_t lib = 1; lib <= count; ++lib) {
        const int32_t number = CastLibScriptContext(MovieCastLib(record, lib));
        if (number <= 0) continue;
        int32_t error = 0;
        ScriptRunScope running(stage);
        // The first library that takes prepareMovie ends the walk; later libraries do not get it.
        if (CallHandlerInScriptContext(context, number, handler, 0, nullptr, nullptr, &error)) break;
    }
    stage->prepareFlag = saved;
    stage->prepareMovieGuard = 0;
}

void SendStartMovie(StageContext *stage) {
    if (stage == nullptr) return;
    PassTimeOutList(stage, TimeOutListPass::kMessage, "startMovie");
    SendEventToMovieScripts(stage, kScriptStartMovie);
    SendAnnexSpriteMessage(CurrentPlayer(stage), kAnnexStartMovie, 0);
}

void SendStopMovie(StageContext *stage) {
    if (stage == nullptr || !stage->active || stage->stopMovieGuard) return;
    stage->stopMovieGuard = 1;
    const FieldEditingHooks *fields = GetFieldEditingHooks();
    // The field edit is closed before stopMovie goes out, so scripts see the finished text. The
    // installed hook is preferred, with the stage's own routine as the fallback.
    if (fields != nullptr && fields->endEdit != nullptr) fields->endEdit(stage, 1);
    else StageFieldEditEnd(stage, 1);
    PassTimeOutList(stage, TimeOutListPass::kMessage, "stopMovie");
    // Must follow the message above: the timeouts that leave the list here would otherwise miss
    // stopMovie.
    PassTimeOutList(stage, TimeOutListPass::kRelease);
    SendEventToMovieScripts(stage, kScriptStopMovie);
    SendAnnexSpriteMessage(CurrentPlayer(stage), kAnnexStopMovie, 0);
    stage->stopMovieGuard = 0;
}

void CheckStageTimeout(StageContext *stage) {
    if (stage == nullptr) return;
    // The clock is looked at on calls 1, 17, 33 and so on; a timeout can therefore fire up to 15
    // calls late.
    const bool check = g_stepCounter == 0;
    g_stepCounter = (g_stepCounter + 1) % kTimeoutCheckPeriod;
    if (check && stage->timeoutLength > 0) {
        const uint32_t ticks = StageScriptTicks(stage);
        // Fires only once the length is exceeded: with start 1000 and length 600, tick 1600 is too
        // early and 1601 fires.
        if (ticks > stage->timeoutStart + static_cast<uint32_t>(stage->timeoutLength)) {
            stage->minStepTime = 0;
            // Restarted before the handlers, so that a check made from inside one finds a fresh
            // start, and again after them, so that their running time does not count towards the
            // next timeout.
            stage->timeoutStart = ticks;
            // The result is not used: the timeout goes on to the frame and movie scripts even if
            // the primary handler stops the event.
            RunPrimaryEventHandler(stage, kScriptTimeout);
            SendEventToScripts(stage, kScriptTimeout, 0);
            stage->timeoutStart = StageScriptTicks(stage);
        }
    }
    ResetAbortPoll(stage);
}

// Compares the sprite under the mouse with the one remembered in rollChannel and rollPlayer, then
// sends mouseLeave, mouseEnter and mouseWithin in that order. Nothing is sent while the stage is
// hidden, the host player is in the background or a modal window is open.
void RollOverPass(StageContext *stage) {
    if (stage == nullptr || stage->movie == nullptr || stage->movie->record == nullptr || !stage->visible) return;
    HostPlayer *hp = SessionPlayer(stage->movie->session != nullptr ? stage->movie->session->session : nullptr);
    if (hp != nullptr && Word(hp, HP_BACKGROUND) != 0) return;
    ScriptSession *ss = stage->scriptSession;
    if (ss != nullptr && ss->modalWindow != nullptr) return;
    ScorePlayer *root = stage->movie->record->player;
    const KvlPoint mouse = KvlMousePosition();
    ScorePlayer *hitPlayer = nullptr;
    int32_t index = -1;
    FindTopSpriteAtPoint(root, mouse.h, mouse.v, &hitPlayer, &index, 0x80FF);
    // The hit index counts from 0 and is -1 for none, so index 4 is channel 5 and no hit is
    // channel 0.
    const int32_t channel = index >= 0 ? index + 1 : 0;
    if (channel != stage->rollChannel || (channel > 0 && hitPlayer != stage->rollPlayer)) {
        if (stage->rollChannel > 0) {
            bool leave = true;
            // When the mouse has gone to a sprite of another player, the old sprite gets
            // mouseLeave only if it is still the top one at the last recorded point. Otherwise
            // rollPlayer is merely compared, not used, since that sprite may no longer be there.
            if (hitPlayer != stage->rollPlayer && channel > 0) {
                ScorePlayer *again = nullptr;
                int32_t at = -1;
                FindTopSpriteAtPoint(root, stage->rollPoint.h, stage->rollPoint.v, &again, &at, 0x80FF);
                leave = again == stage->rollPlayer && at + 1 == stage->rollChannel;
            }
            if (leave) {
                StagePlayerScope scope(stage, stage->rollPlayer);
                SendEventToSprite(stage, stage->rollChannel, 0, kScriptMouseLeave, 0, 0, nullptr);
            }
            stage->rollChannel = 0;
            stage->rollPlayer = nullptr;
            // After a movie switch, the hit found at the top belongs to the previous movie and
            // must not be used.
            if (stage->movieSwitched) return;
        }
        if (channel > 0) {
            // Recorded before mouseEnter is sent, so a pass started from within the handler sees
            // the sprite as already entered and does not enter it twice.
            stage->rollChannel = channel;
            stage->rollPlayer = hitPlayer;
            if (stage->scriptSession != nullptr) stage->scriptSession->lastRollTicks = StageScriptTicks(stage);
            stage->rollPoint = StagePoint{mouse.h, mouse.v};
            StagePlayerScope scope(stage, hitPlayer);
            SendEventToSprite(stage, channel, 0, kScriptMouseEnter, 0, 0, nullptr);
            if (stage->movieSwitched) return;
        }
    }
    // The channel is compared again because a handler above may have changed the roll state.
    if (channel > 0 && stage->rollChannel == channel) {
        const int32_t frame = GetPlayerFrame(hitPlayer);
        // Limits mouseWithin to one per frame. Further passes on frame 12 send nothing until the
        // frame changes or a hook sets rollFrame to 0.
        if (stage->rollFrame != frame) {
            stage->rollFrame = frame;
            stage->rollPoint = StagePoint{mouse.h, mouse.v};
            StagePlayerScope scope(stage, hitPlayer);
            SendEventToSprite(stage, channel, 0, kScriptMouseWithin, 0, 0, nullptr);
        }
    }
}

void UpdateCursorForMouse(StageContext *stage) {
    if (stage == nullptr || stage->movie == nullptr || stage->movie->record == nullptr) return;
    // Slot 0 holds the stage's own cursor, used unless the sprite under the mouse has one. The hit
    // test is skipped while cursorWords[0] is 0.
    CursorRecord wanted = stage->slots[0].cursor;
    if (stage->cursorWords[0]) {
        const KvlPoint mouse = KvlMousePosition();
        ScorePlayer *hit = nullptr;
        int32_t index = -1;
        FindTopSpriteAtPoint(stage->movie->record->player, mouse.h, mouse.v, &hit, &index, 0x80FF);
        const int32_t channel = index + 1;
        if (channel > 0 && channel < kStageChannels && stage->ownCursor[channel]) wanted = stage->slots[channel].cursor;
    }
    const CursorRecord &current = stage->stageCursor;
    // An unchanged cursor is not set again. The third word counts only for kind 3, so a difference
    // there is ignored for other kinds.
    const bool same = wanted.kind == current.kind && wanted.data == current.data &&
                      (wanted.kind != 3 || wanted.third == current.third);
    if (same) return;
    stage->stageCursor = wanted;
    // The meaning of data depends on the kind: a cursor number for 1, a handle to the cursor's
    // bytes for 2, a resource number for 3. Any other kind is remembered but leaves the platform
    // cursor as it was.
    if (wanted.kind == 1) KvlSetCursor(static_cast<int32_t>(wanted.data));
    else if (wanted.kind == 2 && wanted.data != 0)
        KvlSetCustomCursor(static_cast<const uint8_t *>(KvlHandleData(reinterpret_cast<KvlHandle>(wanted.data))));
    else if (wanted.kind == 3) KvlSetResourceCursor(static_cast<int32_t>(wanted.data));
}

void RefreshStageCursor(StageContext *stage, const int32_t frameInfo[5]) {
    if (stage == nullptr) return;
    // cursorShown latches: until one of these conditions holds, the cursor is left alone; once one
    // has held, later calls skip the test. A null frameInfo is accepted and counts as not asking
    // for the cursor.
    if (!stage->cursorShown) {
        ScriptSession *ss = stage->scriptSession;
        const bool show = (frameInfo != nullptr && frameInfo[4] != 0) || (ss != nullptr && ss->menusInstalled) ||
                          (ss != nullptr && ss->modalWindow != nullptr) ||
                          (stage->movie != nullptr && (stage->movie->openFlags & 0x8));
        if (!show) return;
        stage->cursorShown = 1;
    }
    UpdateCursorForMouse(stage);
}

void NoteEventTime(StageContext *stage, int32_t event, int32_t key, int32_t character) {
    if (stage == nullptr || stage->scriptSession == nullptr) return;
    ScriptSession *ss = stage->scriptSession;
    // Time, key and character are stored for any event, so a non-key event overwrites the last key
    // too. Only key events set lastKeyTicks, and they put off the timeout only when timeoutKeydown
    // is set.
    ss->lastInputTicks = StageScriptTicks(stage);
    ss->lastKeyCode = key;
    ss->lastChar = character;
    if (event == kScriptKeyDown || event == kScriptKeyUp) ss->lastKeyTicks = ss->lastInputTicks;
    if (stage->timeoutKeydown && (event == kScriptKeyDown || event == kScriptKeyUp))
        stage->timeoutStart = StageScriptTicks(stage);
}

// ---- nested players ---------------------------------------------------------------------------

int32_t NestedSendExitFrame(StageContext *stage, ScorePlayer *nested) {
    // Only the player is swapped. goFlag, enterFrameSent and pausedFrame belong to the stage, so
    // this call resets or reads the same fields as the outer movie's.
    StagePlayerScope scope(stage, nested);
    return SendExitFrameIfChanged(stage);
}

void NestedSendPrepareFrame(StageContext *stage, ScorePlayer *nested) {
    StagePlayerScope scope(stage, nested);
    SendPrepareFrame(stage);
}

void NestedSendEnterFrame(StageContext *stage, ScorePlayer *nested) {
    StagePlayerScope scope(stage, nested);
    SendEnterFrame(stage);
}

void NestedPrepareMovie(StageContext *stage, ScorePlayer *nested) {
    StagePlayerScope scope(stage, nested);
    // Runs before prepareMovie and inside the scope, so the nested player is already current when
    // events are reset.
    StageHookResetEvents(stage);
    SendPrepareMovie(stage);
}

void NestedStartMovie(StageContext *stage, ScorePlayer *nested) {
    StagePlayerScope scope(stage, nested);
    SendStartMovie(stage);
}

void NestedStopMovie(StageContext *stage, ScorePlayer *nested) {
    StagePlayerScope scope(stage, nested);
    SendStopMovie(stage);
}

// ---- installation ---------------------------------------------------------------------------------

void InstallFrameMessages(void) {
    // Starts from a copy of the installed hooks, so entries not named here keep their present
    // functions. The same is done for the frame step hooks below.
    StageRouteHooks route = *GetStageRouteHooks();
    route.routeEvent = RouteHostEvent;
    route.enterFrame = SendEnterFrame;
    route.idle = SendIdle;
    route.exitFrame = HookExitFrame;
    route.stopMovie = SendStopMovie;
    route.startMovie = SendStartMovie;
    route.prepareMovie = SendPrepareMovie;
    route.activate = SendActivateApplication;
    route.checkTimeout = CheckStageTimeout;
    route.endExpiredBehaviours = HookEndExpired;
    route.pausedStep = HookPausedStep;
    route.frameEnded = HookFrameEnded;
    SetStageRouteHooks(&route);
    FrameStepHooks step = *GetFrameStepHooks();
    step.prepareFrame = FramePrepareFrame;
    SetFrameStepHooks(&step);
    SetMessageSender(SendSpriteEventFromScript);
    SetPrimaryEventRunner(RunMovieEventScript);
    InstallSpriteBehaviours();
}
