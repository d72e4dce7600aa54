// The vector object: three single-precision coordinates (and a fourth, w,
// carried for Annexes) with the arithmetic of 3D vectors, its built-ins
// `vector` and `randomVector`, its methods, properties, operators and text
// form, and the record operations the Annex vector interface uses.
#pragma once

#include <cstdint>

#include "parlo/values/object.h"

struct VectorBlock {
    ObjectHeader header;
    float coords[4]; // x, y, z, w
};

extern const TypeMethodTable kVectorMethods;

// A new vector with one reference; null when out of memory.
KvlHandle NewVectorValue(ValueContext *ctx, float x, float y, float z, float w = 1.0f);
bool IsVectorValue(const ScriptValue *value);

// The four coordinates of a vector; false (record untouched) for any other value.
bool VectorValueToRecord(const ScriptValue *value, float out[4]);
// A new vector of the record's four coordinates: 1, or 0 when out of memory.
int MakeVectorValue(ValueContext *ctx, const float record[4], ScriptValue *out);
// Locks the vector's block and hands out its four coordinates; the unlock
// clears the pointer. False for any other value.
bool VectorLockFloats(const ScriptValue *value, float **out);
bool VectorUnlockFloats(const ScriptValue *value, float **out);

// Transforms are plug-in object references whose interface also answers
// the transform interface. The test asks for it and lets it go again; the
// copy asks for it and has its slot 7 write the transform into the buffer.
// False for any other value.
bool IsTransformValue(const ScriptValue *value);
bool TransformValueToBuffer(const ScriptValue *value, void *buffer);

// The built-ins; both read their own arguments.
void BuiltinVector(ValueContext *ctx);
void BuiltinRandomVector(ValueContext *ctx);
// Where randomVector draws from: n >= 1 gives 0..n-1. Without one set the
// vector uses a generator of its own.
void SetVectorRandomSource(uint32_t (*draw)(int32_t n));
