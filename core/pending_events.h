// Input that arrives while scripts run, and the abort poll. Host events
// delivered while a script runs wait in the script session's pending list
// (tick_driver.h queues and takes them) and are delivered in arrival order
// once no script runs. A long script notices the user's wish to stop it
// through the adaptive poll below, which the interpreter calls on loop entry
// and on backward jumps: it looks for an abort key among the waiting events
// and asks the host, backing off while calls come faster than every 50 ms.
#pragma once

#include <cstdint>

#include "core/base/engine.h"
#include "parlo/engine/script_session.h"
#include "parlo/engine/stage_of_context.h" // StageOfExecContext, ResetAbortPoll
#include "parlo/player/pending_event_list.h"

// `flushInputEvents`: the system's queued input, then the pending records of
// the input types; 1 when any record went.
int32_t FlushAllPendingEvents(ExecContext *context);
// The abort poll: 1 when the user asked to stop the scripts.
int32_t PollUserEvents(ExecContext *context);
// The same call when a look would find nothing and run nothing (no event
// waits, the host has no poll hook, the main movie is not paused): 1 when
// it was made so, 0 (nothing changed) when PollUserEvents must make it.
int32_t PollUserEventsQuietly(ExecContext *context);
// An event was queued: the calls that the session's script contexts count
// off as quiet end at their next look, which then sees it.
void EndQuietSpans(ScriptSession *session);
// The time of the last poll (process-wide, on KvlMillisecondsCoarse's clock),
// for tests that start a clock anew.
void SetLastAbortPollTime(uint32_t milliseconds);
// Escape, or command-period.
int32_t IsAbortKeyEvent(void *module, const PendingHostEvent *record);

int32_t IsControlKeyDown(void);
int32_t IsCommandKeyDown(void);
int32_t IsShiftKeyDown(void);
int32_t IsOptionKeyDown(void);

// Installs the poll as the interpreter's abort check and registers
// `flushInputEvents` in the session's engine. 1, or 0 when memory ran out.
int32_t InstallPendingEventServices(ScriptSession *session);
