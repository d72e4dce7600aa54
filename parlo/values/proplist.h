// Property lists: ordered {property, value} pairs in the list block of
// list.h with two values per entry. Properties are any values, matched with
// the list's compare function, so a property may occur more than once and
// #name, "name" and "NAME" can find one another. A sorted property list is
// searched by binary search over its properties.
#pragma once

#include <cstdint>

#include "parlo/values/list.h"

extern const TypeMethodTable kPropListMethods;

// An empty property list with room for capacity entries. Null when out of memory.
KvlHandle NewPropList(ValueContext *ctx, int32_t capacity);
KvlHandle NewPropListHandle(ValueContext *ctx);
// Opcode 0x1F: n/2 entries from the n counted stack values taken as property,
// value, ...; an odd n raises 69 and builds nothing.
void BuildPropListFromStack(ValueContext *ctx);
void BuiltinPropList(ValueContext *ctx);
bool IsPropList(const ScriptValue *value);

// The sorted search on a sorted list, else the linear search: an even-typed
// key (symbol, integer, void...) matches a property of its own type only by
// the data word and a property of another type through the compare function;
// an odd-typed key (string, float, object) is matched through the compare
// function against every property. *value is not retained; *index is 0-based.
int PropListFind(ValueContext *ctx, KvlHandle h, const ScriptValue *key, ScriptValue *value, int32_t *index);
int PropListGetValue(ValueContext *ctx, KvlHandle h, const ScriptValue *key, ScriptValue *out); // retained
// PropListFind for a symbol key through the list's index, when the list
// already has one (so that nothing but the index is read; a sorted list has
// one only while its order lets the index answer as the sorted search
// would): 1 found, 0 absent (*value void), -1 when the list has no index in
// use. *value is not retained.
int PropListFindIndexed(KvlHandle h, uintptr_t symbol, ScriptValue *value);
// Entry i (0-based), both retained; void outside the list.
void PropListGetEntry(ValueContext *ctx, KvlHandle h, int32_t i, ScriptValue *property, ScriptValue *value);
int PropListInsertAt(ValueContext *ctx, KvlHandle h, int32_t i, const ScriptValue *property, const ScriptValue *value);
int PropListAppendPair(ValueContext *ctx, KvlHandle h, const ScriptValue *property, const ScriptValue *value);
// Replaces a found entry's property and value; when absent and add is set,
// inserts the pair (sorted position, or at the end). Answers found or added.
int PropListSetProp(ValueContext *ctx, KvlHandle h, const ScriptValue *key, const ScriptValue *value, int add);
int PropListSort(ValueContext *ctx, KvlHandle h, int exact);
int32_t PropListCount(KvlHandle h);
// Deep copy: properties retained, list and property-list values copied deeply.
int PropListDuplicate(ValueContext *ctx, KvlHandle h, ScriptValue *out);
// The object's text form in a new NUL-terminated text handle, or null.
KvlHandle ObjectTextHandle(ValueContext *ctx, KvlHandle object);

// The engine's hook for `stats`: a property list of n integers under symbol keys.
int NewPropListOfIntegers(ValueContext *ctx, const SymbolId *keys, const int32_t *values, int32_t n, ScriptValue *out);

int32_t PropListWrite(ValueStream *stream, KvlHandle h);
