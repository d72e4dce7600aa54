// The movie instance and the tick: what a host's main loop calls. The
// instance's play state, the tick with its per-tick service and its split
// stepping for inactive instances, host events with the stop keys and the
// window close, the queue of input events that arrive while scripts run,
// and the requests handed back to the host. Also the movie-level calls the
// instance exports are made of: pause, go to a frame, the movie's stop.
#pragma once

#include "core/base/engine.h"
#include "core/base/host_events.h"
#include "parlo/engine/script_session.h" // IsScriptRunning, SetScriptRunning
#include "parlo/player/pending_event_list.h"
#include "score/stage_routes.h"

enum : int32_t {
    kPlayStateNew = 0,
    kPlayStatePlaying = 1,
    kPlayStateStopped = -1,

    kRequestNone = 0,
    kRequestClose = 1,
    kRequestStopKey = 2,
    kRequestQuit = 3,

    kPausedTickWait = 17,  // ms a paused movie lets the host sleep
    kInactiveSliceMs = 10, // the time slice of an inactive instance's step, doubled
};

// ---- the pending-event list of the script session ------------------------------------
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
