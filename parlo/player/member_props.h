// Member properties for scripts: a property name asked of a member goes to
// the rows of its type (bitmap, field and button, shape, script, sound, film
// loop, digital video, rich text, transition; an Annex member answers
// through its own asset) and then to the rows every member has (name,
// number, type, rect, purgePriority...). One table holds the rows, each
// with its engine property and its conversion. Also the compiled `the p of
// member m [of castLib c]` and `the p of field f` forms of the property
// opcodes, with their chunk and script-text forms.
#pragma once

#include <cstdint>

#include "parlo/engine/chunks.h"
#include "parlo/engine/engine_state.h"
#include "parlo/values/value.h"

#include "snvapi_annex.h"

enum : uint32_t {
    kMemberNoMovie = SNV_E_DATE_EXPECTED,
    kMemberNoText = SNV_E_STRING_MEMORY,
    kMemberOutOfRange = SNV_E_RANGE,
    kMemberNoSymbol = SNV_E_SYMBOL_EXPECTED,
    kMemberNoString = SNV_E_STRING_EXPECTED,
    kMemberNoPoint = SNV_E_POINT_EXPECTED,
    kMemberNoRect = SNV_E_RECT_EXPECTED,
};

// The member's property for scripts by name, on the engine's member
// reference: 0 done, SNV_E_PROPERTY_NOT_HERE not this member's, SNV_E_PROPERTY_READ_ONLY cannot be set,
// or the code of the conversion that failed. A get leaves the answer (the
// caller's) in *value.
uint32_t MemberPropForScript(ExecContext *context, uint32_t member, int32_t isSet, SymbolId symbol, ScriptValue *value);

// Script style bits and the engine's: outline and shadow trade places,
// condense and extend sit high in the engine's word.
uint32_t EngineFaceOfScript(uint32_t bits);
uint32_t ScriptFaceOfEngine(uint32_t bits);

// The member properties whose values are objects of other layers: `image`
// (bitmaps and Annex members), `paletteRef` (bitmaps), `member`, `media` and
// `compressedMedia` (every member). Their layer installs one answerer, asked
// with the engine's member reference and answering as MemberPropForScript
// does; without one they are not found. A later call replaces it; null
// removes it.
typedef uint32_t (*MemberObjectPropFn)(ExecContext *context, uint32_t member, int32_t isSet, SymbolId symbol,
                                       ScriptValue *value);
void SetMemberObjectProperties(MemberObjectPropFn answerer);

// A script's member reference (a number, packed with its cast library, or a
// name; castLib 0 when none was given) as the engine's member reference: 1,
// or 0 with error 35 raised. An empty slot of an existing cast resolves.
int32_t ResolveScriptMemberRef(ExecContext *context, const ScriptValue *member, const ScriptValue *castLib,
                               uint32_t *out);
