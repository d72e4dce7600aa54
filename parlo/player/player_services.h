// What the session layer asks of the player side of the scripting engine.
#pragma once

#include <cstdint>

#include "parlo/engine/engine_state.h"

// Sets the script global `version` to the engine's version text.
int32_t SetVersionGlobal(ExecContext *context);
const char *VersionGlobalText(ExecContext *context);
