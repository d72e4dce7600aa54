// The script values that name the movie's things, as one vocabulary: the
// built-ins that make sprite, sound-channel, window, cast-library, member,
// script and actor references, and the player properties that answer them
// (`the stage`, `windowList`, `activeWindow`, `frontWindow`, `actorList`).
#pragma once

#include <cstdint>

#include "parlo/engine/engine_state.h"

// Registers the built-ins after the player's own and puts the properties
// ahead of the player properties. 1, or 0 when memory ran out.
int32_t InstallReferenceObjects(ScriptEngineState *state);
