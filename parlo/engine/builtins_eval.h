// The built-ins that evaluate text: `do` runs a text as the statements of a
// handler, `value` evaluates a text as an expression. Both compile the text
// into a temporary script and leave it as the pending call, which the
// interpreter enters right after the built-in returns with the built-in's
// own arguments, so evaluated text runs as any handler call does: bounded
// in nesting, able to do only what a script can.
#pragma once

#include <cstdint>

#include "parlo/engine/engine_state.h"

// 1, or 0 when memory ran out.
int32_t RegisterEvalBuiltins(ScriptEngineState *state);
