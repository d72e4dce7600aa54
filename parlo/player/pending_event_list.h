// The host events that wait in the script session while scripts run, as
// records of its pending list: removing them by type and walking them in
// arrival order; the session's count of scripts running, which decides
// whether an event waits; and whether the stage has the focus, which the
// checks of a key held down ask first. The list is filled and delivered by the tick
// driver (core/pending_events.h).
#pragma once

#include <cstdint>

#include "core/base/engine.h"
#include "parlo/engine/script_session.h"
#include "parlo/engine/stage_of_context.h"

// Removes every pending record of the type (-1 every type); 1 when any went.
int32_t DropPendingEvents(ScriptSession *session, int32_t type);
// Calls back for each record of the type (-1 all) in order until one answers
// nonzero; that answer, else 0.
typedef int32_t (*PendingEventProc)(void *module, const PendingHostEvent *record);
int32_t ForEachPendingEvent(ScriptSession *session, int32_t type, PendingEventProc proc);
// IsScriptRunning and SetScriptRunning: parlo/engine/script_session.h;
// StageOfExecContext: parlo/engine/stage_of_context.h.
int32_t StageHasFocus(ExecContext *context);
