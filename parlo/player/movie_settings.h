// The movie and player settings of the `the` properties beside those of
// the movie properties unit: the allow bits, the boolean movie settings,
// image compression and quality, the file version, the active cast
// library, the trace, the process-wide player settings, the system texts,
// the sound devices, the stage colour as a colour object and the actor list.
#pragma once

#include <cstddef>
#include <cstdint>

#include "parlo/engine/engine_state.h"
#include "parlo/values/value.h"

// 1 when the symbol is one of these properties (served, or its error raised).
int32_t MovieSettingProperty(ExecContext *context, int32_t isSet, SymbolId name, ScriptValue *value);
// The file version's decimal digits, one per four bits from the top: four
// when bits 12-15 are set, else three (0x700 gives "700").
void FormatMovieFileVersion(uint32_t version, char *out, size_t size);
