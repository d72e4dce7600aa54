// The messages a playing movie's scripts receive: the frame messages of
// each frame step (prepareFrame, enterFrame, idle, exitFrame), the movie
// messages (prepareMovie, startMovie, stopMovie, stepMovie), the timeout,
// and the order in which a message travels through the script chain:
// the sprite's behaviours, the sprite's member script, the frame script,
// then the movie scripts of the cast libraries in order.
//
// Every sender works on the StageContext it is given and on that context's
// current player (stage->player); a film loop or linked movie whose frames
// run inside a stage is reached through the Nested* senders, which make its
// player current for the one message.
#pragma once

#include <cstdint>

#include "core/base/engine.h"
#include "parlo/values/value.h"

struct CastMember;

// Script event codes.
enum : int32_t {
    kScriptMouseDown = 1,
    kScriptMouseUp = 2,
    kScriptKeyDown = 3,
    kScriptKeyUp = 4,
    kScriptTimeout = 5,
    kScriptPrepareFrame = 6,
    kScriptMouseStillDown = 7,
    kScriptMouseEnter = 8,
    kScriptMouseLeave = 9,
    kScriptMouseWithin = 10,
    kScriptIdle = 11,
    kScriptStartMovie = 12,
    kScriptStopMovie = 13,
    kScriptStepMovie = 14,
    kScriptEnterFrame = 15,
    kScriptExitFrame = 16,
    kScriptRightMouseDown = 24,
    kScriptRightMouseUp = 25,
    kScriptMouseUpOutSide = 26,
    kScriptBeginSprite = 27,
    kScriptEndSprite = 28,
};

// ---- the script chain ------------------------------------------------------------------
// spritesFirst: prepareFrame, enterFrame and exitFrame go to every sprite's
// behaviours first. Answers 1 when a script handled the event.
int32_t SendEventToScripts(StageContext *stage, int32_t event, int32_t spritesFirst);
int32_t SendEventToMovieScripts(StageContext *stage, int32_t event);
// Each instance of the list in turn until one stops the event or moves the
// playhead; channel is the current sprite meanwhile.
int32_t SendEventToChannelInstances(StageContext *stage, KvlHandle list, int32_t event, int32_t channel);
// One sprite channel (1..): its Annex sprite, its behaviours, its member's
// script, then (alsoChain) the frame and movie scripts.
int32_t SendEventToSprite(StageContext *stage, int32_t channel, int32_t hostType, int32_t event, int32_t alsoChain,
                          int32_t skipAnnex, const HostEvent *hostEvent);
// A handler by symbol: the sprite's behaviours, its member's script, the
// frame script, then the movie scripts. *result (when given) takes the
// handler's value.
int32_t SendSpriteEvent(StageContext *stage, ScorePlayer *player, int32_t channel, SymbolId handler, int32_t count,
                        const ScriptValue *arguments, ScriptValue *result);
int32_t SendEventCodeToMemberScript(StageContext *stage, CastMember *member, int32_t event, int32_t channel);
// A handler by symbol of the member's own script (the script as `me`);
// *result (when given) takes the handler's value. 1 when it had the handler.
int32_t SendHandlerToMemberScript(StageContext *stage, CastMember *member, SymbolId handler, int32_t count,
                                  const ScriptValue *arguments, ScriptValue *result);
// The movie's primary event handler of codes 1 to 5: 1 only when it stopped the event.
int32_t RunPrimaryEventHandler(StageContext *stage, int32_t event);
// Where the primary event handlers live: the movie's own unit installs the
// runner; without one no code has a primary handler.
typedef int32_t (*PrimaryEventRunner)(StageContext *stage, int32_t event);
void SetPrimaryEventRunner(PrimaryEventRunner runner);

// ---- frame and movie messages ----------------------------------------------------------
void SendPrepareFrame(StageContext *stage);
void SendEnterFrame(StageContext *stage);
// 1 when the frame may advance; 0 when the stage is paused on the frame or a
// script moved the playhead during exitFrame.
int32_t SendExitFrameIfChanged(StageContext *stage);
void SendExitFrame(StageContext *stage, int32_t focusCandidate);
void SendIdle(StageContext *stage);
void SendPrepareMovie(StageContext *stage);
void SendStartMovie(StageContext *stage);
void SendStopMovie(StageContext *stage);
// Every 16th stage step: the timeout, when its time has come.
void CheckStageTimeout(StageContext *stage);
void RollOverPass(StageContext *stage);
void RefreshStageCursor(StageContext *stage, const int32_t frameInfo[5]);
void UpdateCursorForMouse(StageContext *stage);
void NoteEventTime(StageContext *stage, int32_t event, int32_t key, int32_t character);

// ---- nested players ---------------------------------------------------------------------
// The message for a film loop or linked movie whose frames run inside this
// stage: the nested player (and its stage owner) is current for the call.
int32_t NestedSendExitFrame(StageContext *stage, ScorePlayer *nested);
void NestedSendPrepareFrame(StageContext *stage, ScorePlayer *nested);
void NestedSendEnterFrame(StageContext *stage, ScorePlayer *nested);
void NestedPrepareMovie(StageContext *stage, ScorePlayer *nested);
void NestedStartMovie(StageContext *stage, ScorePlayer *nested);
void NestedStopMovie(StageContext *stage, ScorePlayer *nested);

// Makes the player current for a scope, with the stage owner it answers to.
struct StagePlayerScope {
    StageContext *stage;
    ScorePlayer *player, *owner;
    StagePlayerScope(StageContext *s, ScorePlayer *p);
    ~StagePlayerScope();
    StagePlayerScope(const StagePlayerScope &) = delete;
    StagePlayerScope &operator=(const StagePlayerScope &) = delete;
};

// Marks the session's scripts as running for a scope: host events that
// arrive meanwhile are queued and delivered afterwards.
struct ScriptRunScope {
    ScriptSession *session;
    explicit ScriptRunScope(StageContext *stage);
    ~ScriptRunScope();
    ScriptRunScope(const ScriptRunScope &) = delete;
    ScriptRunScope &operator=(const ScriptRunScope &) = delete;
};

// Installs the messages into the tick (StageRouteHooks) and the frame step
// (its prepareFrame), with the input routing and the behaviours' default
// parameters. Called once at player start-up; again does no harm.
void InstallFrameMessages(void);
