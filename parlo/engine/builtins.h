// The language's own built-ins: the core registration table of 77 records
// (values and types, conversions, text, numbers, the calling handler's
// arguments, the message window's `put`, `showLocals`, `showGlobals` and
// `clearGlobals`, plug-in libraries, messages to objects and lists, clocks
// and memory figures, `beep`, and the run-control commands `return`,
// `abort`, `pass`), registered under their names in table order; the
// current date and time as text; and the time-code conversions.
//
// Rows whose subsystem is not built yet are registered and raise error 4
// naming themselves: `do` and `value` until the unit that evaluates text
// registers its own records over them. The plug-in library commands are the
// Annex class unit's (parlo/engine/annex_classes.h).
#pragma once

#include <cstdint>

#include "parlo/engine/engine_state.h"

// Records of the core table; record i of a fresh engine is row i.
constexpr int32_t kLanguageBuiltinCount = 77;

// 1, or 0 when memory ran out (what was registered stays).
int32_t RegisterLanguageBuiltins(ScriptEngineState *state);

// The current time or date as a new string value in a style: 0 short,
// 1 abbreviated, 2 long (any other style is the short one). 1, or 0 when
// the string could not be made.
int32_t TimeValueText(ExecContext *context, int32_t style, ScriptValue *out);
int32_t DateValueText(ExecContext *context, int32_t style, ScriptValue *out);

// The system beep and a wait of about a sixth of a second (with the test
// clock on, the clock is advanced instead). This headless host has no sound
// device: a beep is counted.
extern "C" void BeepAndWait(void); // also export 965
int32_t SystemBeepCount(void);

// Time codes: frames at a tempo (frames per second) to the 13-character
// text "sHH:MM:SS.FFd" (Pascal string; the frames field takes three digits
// from 100 on) and back. HmsToFrames answers kNoTimeCode for a text that
// cannot be read and sets *dropFrame when the text ends in 'd'.
constexpr int32_t kNoTimeCode = INT32_MIN;
void FramesToHms(int32_t frames, int16_t tempo, int32_t dropFrame, int32_t fractionalSeconds, uint8_t *out);
int32_t HmsToFrames(const uint8_t *text, int16_t tempo, int32_t *dropFrame, int32_t fractionalSeconds);

// The symbol naming the type of a value, as `ilk` with one argument answers it.
SymbolId ValueIlkSymbol(ValueContext *ctx, const ScriptValue *value);

// The generator behind `random`: 0..n-1 for n >= 1, the raw 32-bit value otherwise.
uint32_t ScriptRandomNumber(int32_t n);
