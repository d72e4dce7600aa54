// The media object: an opaque copy of a member's media bytes that scripts
// move between members and compare. Its block is the object header followed
// by the bytes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "parlo/values/object.h"

extern const TypeMethodTable kMediaMethods;

// Where a media block's bytes start.
constexpr size_t kMediaHeaderSize = kObjectHeaderSize;

// Makes a block of kMediaHeaderSize + length bytes holding a copy of bytes,
// stamped as a media object (count 1). Null when out of memory.
KvlHandle NewMediaValue(ValueContext *ctx, const uint8_t *bytes, size_t length);
// Turns a block the caller made (its bytes after the header) into a media
// object with one reference; the simple-object count grows by one.
void StampMediaObject(ValueContext *ctx, KvlHandle block);
// True for an object value with the media table; *out is its block.
bool ValueToMediaBlock(const ScriptValue *value, KvlHandle *out);
// The media bytes of a block and their number.
const uint8_t *MediaBytes(KvlHandle block, size_t *length);

// The value stream's media record: 1 with the new object in *out.
int MakeMediaFromStream(ValueContext *ctx, const uint8_t *bytes, uint32_t length, ScriptValue *out);
