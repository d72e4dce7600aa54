// What the value services offered to Annexes (parlo/values/value_services.h)
// ask of the script engine above the value layer: the ilk of a value, a
// message sent to an object, a handler called by name, and the engine's
// global variables. The engine installs them as it starts; a value context
// lives only inside a started engine, so they are set whenever one is asked.
// Without them nothing answers: no ilk, no handler, no globals.
#pragma once

#include <cstdint>

#include "parlo/values/value.h"

struct ExecContext;

struct ValueServiceEngineHooks {
    SymbolId (*ilkSymbol)(ValueContext *ctx, const ScriptValue *value);
    // 1 when the object took the message; error is set when it ended in one.
    int32_t (*sendMessage)(ExecContext *context, KvlHandle object, SymbolId symbol, int32_t count,
                           const ScriptValue *arguments, ScriptValue *result, int32_t *error);
    // Calls the handler with the arguments and count on the stack, the
    // context set running, and runs the call to its end; 0 when nothing ran.
    int32_t (*callHandler)(ExecContext *context, SymbolId symbol);
    KvlHandle (*globals)(ExecContext *context); // the engine's global-variable table, null none
    // 1 when the variable was set, else out of memory.
    int32_t (*setVariable)(ExecContext *context, KvlHandle table, SymbolId symbol, const ScriptValue *value);
};
void SetValueServiceEngineHooks(const ValueServiceEngineHooks *hooks); // copied; null removes them
