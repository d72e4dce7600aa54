// The movie commands: the third table of built-ins, registered after the
// language's own and the player built-ins. Each command reads and checks
// its arguments, applies the safe-player and restricted rules and hands the
// work to the player unit that does it; none keeps state of its own.
#pragma once

#include <cstdint>

#include "parlo/engine/engine_state.h"

// 1, or 0 when memory ran out.
int32_t RegisterMovieCommands(ScriptEngineState *state);
