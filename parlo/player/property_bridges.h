// The numbered `the` properties a compiled script reaches player state
// through, by class: the engine-wide counts (class 8), the sprite class's
// special properties (6), and the member classes 9 to 21, each of which
// asks for a kind of member and, for the chunk classes, narrows a text
// property to a chunk of the member's text. Also the conversions between
// style words, alignment words and their numbers that member properties
// share.
#pragma once

#include <cstdint>

#include "parlo/engine/engine_state.h"
#include "parlo/values/value.h"

#include "snvapi_annex.h"

// Puts the bridges in place of the class accessors; called after the
// player's own accessors are installed.
void InstallPropertyBridges(void);

// "bold, italic" and the like to face bits (plain resets, a word given twice
// counts twice); a word that is no style raises error 38. SNV_E_STRING_EXPECTED when
// the value is not a string.
SnvResult TextToStyleBits(ValueContext *ctx, const ScriptValue *value, uint16_t *out);
// The words of the set bits joined by ","; "plain" for none.
SnvResult StyleBitsToText(ValueContext *ctx, uint32_t bits, ScriptValue *out);
// left 0, right -1, center 1, anything else 0.
SnvResult TextToAlignment(ValueContext *ctx, const ScriptValue *value, int16_t *out);
SnvResult AlignmentToText(ValueContext *ctx, int32_t alignment, ScriptValue *out);
