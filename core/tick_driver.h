// The movie instance and the tick: what a host's main loop calls. The
// instance's play state, the tick with its per-tick service and its split
// stepping for inactive instances, host events with the stop keys and the
// window close, the queue of input events that arrive while scripts run,
// and the requests handed back to the host. Also the movie-level calls the
// instance exports are made of: pause, go to a frame, the movie's stop.
#pragma once

#include "core/base/engine.h"
#include "parlo/player/pending_event_list.h"

enum : int32_t {
    kPlayStateNew = 0,
    kPlayStatePlaying = 1,
    kPlayStateStopped = -1,

    kRequestNone = 0,
    kRequestClose = 1,
    kRequestStopKey = 2,
    kRequestQuit = 3,

    kPausedTickWait = 17, // ms a paused movie lets the host sleep
    kInactiveSliceMs = 10, // the time slice of an inactive instance's step, doubled
};

// ---- host events ----------------------------------------------------------------
enum : int32_t {
    kEventNull = 0,
    kEventMouseUp = 1,
    kEventMouseDown = 2,
    kEventDoubleClick = 3,
    kEventRightUp = 5,
    kEventRightDown = 6,
    kEventRightDoubleClick = 7,
    kEventMouseMoved = 9,
    kEventKeyDown = 10,
    kEventKeyUp = 11,
    kEventWindowClose = 12,
    kEventWindowFront = 17,
    kEventActivate = 22,
    kEventMenu = 23,
    kEventTextInput = 29,

    kKeyEscape = 53,
    kKeyPeriod = 47,
    kKeyClose = 118,
    kModShift = 0x01,
    kModSecondary = 0x04,
    kModOption = 0x08,
    kModCommand = 0x10,
};

// How routed input reaches the stage's scripts and sprites; the event
// routing unit installs it. Without it a routed event is not handled,
// except that a mouse down or key down still ends a wait for a click.
struct StageRouteHooks {
    int32_t (*routeEvent)(StageContext *stage, const HostEvent *event);
    void (*enterFrame)(StageContext *stage);
    void (*idle)(StageContext *stage);
    void (*exitFrame)(StageContext *stage);
    void (*stopMovie)(StageContext *stage);
    void (*startMovie)(StageContext *stage);
    void (*prepareMovie)(StageContext *stage);
    void (*activate)(StageContext *stage, int32_t active);
    // Called at the start of every stage step (the timeout's check).
    void (*checkTimeout)(StageContext *stage);
    // The behaviours whose spans do not hold the frame about to be played end.
    void (*endExpiredBehaviours)(StageContext *stage, int32_t nextFrame);
    // A step while the stage is paused on its frame (cursor, idle).
    void (*pausedStep)(StageContext *stage);
    // The frame's steps are complete.
    void (*frameEnded)(StageContext *stage);
};
void SetStageRouteHooks(const StageRouteHooks *hooks); // copied; null removes them
const StageRouteHooks *GetStageRouteHooks(void);

// ---- the pending-event list of the script session ------------------------------------
// IsScriptRunning and SetScriptRunning: parlo/player/pending_event_list.h.
int32_t QueuePendingEvent(const HostEvent *event, StageContext *stage);
int32_t TakePendingEvent(ScriptSession *session, HostEvent *event, StageContext **stage);
int32_t NoPendingEvents(ScriptSession *session);

// ---- movie-level calls ------------------------------------------------------------
int32_t IsMoviePaused(EngineMovie *movie);
// Pauses or resumes the movie's player once it has navigated; 1 when done.
int32_t SetMoviePaused(EngineMovie *movie, int32_t pause);
// Goes to a frame with go-to flags when the player is open; navigation flag 1.
int32_t GoMovieToFrame(EngineMovie *movie, int32_t flags, int32_t frame);
// One frame step of the stage: the first half of the frame, its messages,
// the waits and the advance. 0 when the movie cannot go on.
int32_t StageStep(StageContext *stage, uint32_t *waitOut);
// A go made while the stage sends exitFrame enters its frame at once: the
// step the exitFrame ends is released to the frame the go read, the frame's
// first half runs and enterFrame goes out, outside the exitFrame mark.
void StageEnterFrameAtOnce(StageContext *stage);
// True when a tick or event delivery of the instance runs: its dispose is
// then carried out at the end of that call.
bool DeferInstanceDispose(MovieInstance *instance, int32_t sendStop);
