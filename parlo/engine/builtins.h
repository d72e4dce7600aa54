// The language's own built-ins: the core registration table (values and
// types, conversions, text, numbers, the calling handler's arguments, the
// message window's `put`, `showGlobals` and `clearGlobals`, messages to
// objects and lists, and the run-control commands `return`, `abort`,
// `pass`), registered under their names in table order; and the time-code
// conversions.
//
// Built-ins of the core table that need subsystems not built yet (the
// evaluating `do` and `value`, plug-in libraries, the clocks and memory
// figures, `showLocals` and `beep`, the geometry, colour, date, timeout and
// sweep constructors) are not in this table yet.
#pragma once

#include <cstdint>

#include "parlo/engine/engine_state.h"

// 1, or 0 when memory ran out (what was registered stays).
int32_t RegisterLanguageBuiltins(ScriptEngineState *state);

// Time codes: frames at a tempo (frames per second) to the 13-character
// text "sHH:MM:SS.FFd" (Pascal string; the frames field takes three digits
// from 100 on) and back. HmsToFrames answers kNoTimeCode for a text that
// cannot be read and sets *dropFrame when the text ends in 'd'.
constexpr int32_t kNoTimeCode = INT32_MIN;
void FramesToHms(int32_t frames, int16_t tempo, int32_t dropFrame, int32_t fractionalSeconds, uint8_t *out);
int32_t HmsToFrames(const uint8_t *text, int16_t tempo, int32_t *dropFrame, int32_t fractionalSeconds);

// The symbol naming the type of a value, as `ilk` with one argument answers it.
SymbolId ValueIlkSymbol(ValueContext *ctx, const ScriptValue *value);
