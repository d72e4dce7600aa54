// The movie's timeout list: the list of running timeout objects that a
// stage context keeps for its movie's scripts. It is made empty the first
// time a script asks for it and is one of the collector's roots while the
// stage holds it (its timeouts and their targets hold no other reference).
#pragma once

#include <cstdint>

#include "parlo/engine/engine_state.h"

struct StageContext;

// The stage's list, made when make is set and there is none (null when there
// is none or memory ran out). No reference is added.
KvlHandle StageTimeOutList(StageContext *stage, bool make);
// Replaces the stage's list: a linear list (retained), or null to clear it.
void SetStageTimeOutList(StageContext *stage, KvlHandle list);
// Releases the stage's list before the stage or its script context goes.
void ReleaseStageTimeOutList(StageContext *stage);

// The engine's getTimeOutList and setTimeOutList hooks: the list of the stage
// whose scripts run (a value, retained into *out), and its replacement by a
// list or by the integer 0.
int GetTimeOutListHook(ExecContext *context, ScriptValue *out);
int SetTimeOutListHook(ExecContext *context, const ScriptValue *value);
