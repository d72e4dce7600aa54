// The Parlo engine as the session layer sees it: the engine-wide state that a
// ScriptSession embeds, and the execution contexts bound to their owners.
//
// What stands here is the start-up and tear-down that a session needs; the
// interpreter fills the state in with its own tables.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/engine.h"
#include "parlo/values/context.h"
#include "platform/list.h"

struct ScriptEngineState {
    ValueEngine values;       // object rings, collector roots, message window
    int32_t started;          // 1 between StartScriptEngine and ClearScriptEngineState
    struct ScriptSession *session;
    KvlList *scriptContexts;  // slots of script contexts, 1-based numbers
    KvlList *globals;         // global variables (none until scripts run)
    uint32_t randomSeed;
    int32_t doubleByte[3];    // the system's double-byte setting
    int32_t contextsMade;     // execution contexts alive
};

// One interpreter execution context: the value layer's context (value stack,
// accumulator, error state) first, then the binding to its owner.
struct ExecContext {
    ValueContext values;
    ExecContextHolder *holder;
};

enum : size_t { kExecValueStackBytes = 4000 };

// All answer 1 on success and 0 on failure, leaving nothing half made.
int32_t StartScriptEngine(ScriptEngineState *state, struct ScriptSession *session);
void ShutdownScriptEngine(ExecContext *context);
void ClearScriptEngineState(ScriptEngineState *state);
int32_t CreateExecContext(ExecContextHolder *holder, ScriptEngineState *state, void *owner);
void DestroyExecContext(ExecContextHolder *holder);
void InitDoubleByteFlags(ScriptEngineState *state);
int32_t ScriptBlankChar(void); // 194 with double-byte text, else 172
