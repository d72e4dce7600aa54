// Field references: a chunk (characters, words, items, lines) of a
// container, a variable of the running handler, a text value or a field
// member's text, that answers the put,
// delete, narrowing, reading and counting messages. A field member's
// setContents and chunk messages go through one made for its whole text.
#pragma once

#include <cstdint>

#include "parlo/engine/chunks.h"
#include "parlo/values/object.h"

// Container kinds: 0 to 5 a variable slot kind, 6 a field member's text,
// and a text value the reference holds.
enum : int32_t { kFieldRefField = kContainerField, kFieldRefValue = 7 };

struct FieldRefBlock {
    ObjectHeader header;
    ScriptValue container; // the held text value, or a field's member given by name; else void
    uint16_t index;        // variable index, or the field's member number
    uint16_t castWord;     // the field's cast-library number; 0xFFFF when not given
    int32_t kind;
    ChunkRanges ranges; // all 0 when made: the whole text
};

extern const TypeMethodTable kFieldRefMethods;

// A reference to a held value (taken over, not retained), kind kFieldRefValue.
int NewFieldRefOfValue(ValueContext *ctx, ScriptValue container, ScriptValue *out);
// A reference to a field member's text.
int NewFieldRefOfField(ValueContext *ctx, uint16_t member, uint16_t castLib, ScriptValue *out);
// The same with the member as a value, a number or a name (taken over).
int NewFieldRefOfFieldValue(ValueContext *ctx, ScriptValue member, uint16_t castLib, ScriptValue *out);
// A reference to variable slot (kind 0 to 5, index) of the handler that
// uses it: each message finds the slot again in the running handler, so a
// reference kept past its handler names that slot of whichever handler runs.
int NewFieldRefOfVariable(ValueContext *ctx, int32_t kind, uint16_t index, ScriptValue *out);
bool IsFieldRef(const ScriptValue *value);

// The messages a field member hands to a reference to its whole text.
bool IsFieldRefMessage(SymbolId message);
