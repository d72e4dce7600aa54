// The texts `value` compiled lately, each kept as the script it built before
// that script was added to its context. The script an expression compiles to
// depends only on its text, the context it is compiled in (its names) and
// the lexer's settings, so the same text in the same context with the same
// settings compiles to a copy of the kept one. Nothing of a run is kept: each
// use adds a fresh copy, which goes when its run ends, as a compiled one does.
#pragma once

#include <cstdint>

#include "parlo/engine/engine_state.h"

// What a kept script depends on besides its text: the context it was
// compiled in and the lexer's settings there.
struct ExpressionKey {
    const uint8_t *text;
    int32_t length;
    int32_t contextIndex;
    uint32_t settings;
};
ExpressionKey ExpressionKeyOf(ExecContext *context, KvlHandle text);

// The kept script for the key (the cache keeps it), or null.
KvlHandle FindKeptExpression(ScriptEngineState *state, const ExpressionKey &key);
// Keeps a script built for the key, in place of whatever held its slot; the
// cache owns it from now on (a text too long to keep is disposed).
void KeepExpression(ScriptEngineState *state, const ExpressionKey &key, KvlHandle built);
// The kept scripts of a context (-1: of every context) go: their names may
// mean other things from now on.
void ForgetKeptExpressions(ScriptEngineState *state, int32_t contextIndex);
