// The movie commands that act on the stage, its menus and its members'
// loading: cursor, spriteBox, zoomBox, editableText, installMenu,
// printFrom, preloadCast and preloadMember, unloadCast and unloadMember,
// and the sound command's close, fadeIn, fadeOut, stop and playFile.
#pragma once

#include <cstdint>

#include "parlo/engine/engine_state.h"

// 1, or 0 when memory ran out.
int32_t RegisterStageCommands(ScriptEngineState *state);
