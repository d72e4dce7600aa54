// The player's read-only vocabulary of functions: keys and mouse buttons,
// the mouse position and what lies under it, the stage edges, the current
// frame with its labels and markers, the movie's name and folder, the
// host's external parameters, file sizes and the time-code conversions.
// They are registered after the language's own built-ins and before the
// movie commands, each later table replacing a name of an earlier one.
#pragma once

#include <cstdint>

#include "parlo/engine/engine_state.h"

// 1, or 0 when memory ran out.
int32_t RegisterPlayerBuiltins(ScriptEngineState *state);
// The player side's registrations of one engine in their order: the player
// built-ins, the movie commands, the `the`-property accessors. 1 or 0.
int32_t InstallPlayerScripting(ScriptEngineState *state);
