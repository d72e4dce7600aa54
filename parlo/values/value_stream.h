// The value stream: any Parlo value written to a byte stream as a sequence of
// big-endian 16-bit tags with their data, and read back with shared
// references and cycles preserved. Values that can be shared are numbered in
// the order in which they are first written; a later occurrence is a back
// reference to that number. Writer and reader number in exactly the same
// order: every string, symbol, double, picture, media object and object record
// (objects at the start of their record, before their values).
//
// The reader treats its input as untrusted: every count and length is checked
// against the bytes that remain, nesting is limited, every value that a back
// reference may name is held (retained) until the pass ends, and a malformed
// stream answers an error without leaking what had been built.
#pragma once

#include <cstdint>

#include "parlo/values/context.h"
#include "parlo/values/value.h"

#include "platform/memory.h"
#include "platform/stream.h"

// Results besides 0 (success). Stream errors (negative) are passed through.
enum : int32_t {
    kValueStreamMemory = 1,    // out of memory (the engine-wide flag), or an unwritable type
    kValueStreamMalformed = 2, // a tag, kind, length, count or back reference that cannot be
    kValueStreamTooDeep = 3,   // nesting beyond kValueStreamMaxDepth or a short native stack
};

// Records nest at most this deep, on both sides.
enum : int32_t { kValueStreamMaxDepth = 512, kValueStreamFirstClassKind = 64 };

// Object record kinds.
enum : int32_t {
    kStreamKindList = 9,
    kStreamKindPoint = 10,
    kStreamKindRect = 11,
    kStreamKindPropList = 12,
    kStreamKindScript = 13,
    kStreamKindAnnexClass = 14,
    kStreamKindColor = 15,
    kStreamKindDate = 16,
};

// What other units read for the value stream: scripts found through the movie
// layer, Annex classes, colors, dates and media objects. A hook left null makes
// the record read as the Part's "not found" answer (null, or void for Annex
// classes); its values are still read so that the numbering stays in step.
struct ValueStreamReadHooks {
    // name, member number and file name: 1 with a retained script object in *out.
    int (*findScript)(ValueContext *ctx, int32_t memberNumber, const ScriptValue *memberName,
                      const ScriptValue *fileName, ScriptValue *out);
    int (*findAnnexClass)(ValueContext *ctx, const ScriptValue *name, ScriptValue *out);
    // values: the record's count values (integers for colors and dates).
    int (*makeColor)(ValueContext *ctx, const ScriptValue *values, int32_t count, ScriptValue *out);
    int (*makeDate)(ValueContext *ctx, const ScriptValue *values, int32_t count, ScriptValue *out);
    // The bytes of a media data record: 1 with the new media object in *out.
    int (*makeMedia)(ValueContext *ctx, const uint8_t *bytes, uint32_t length, ScriptValue *out);
};
void SetValueStreamReadHooks(const ValueStreamReadHooks *hooks); // copied; null clears
// Sets the script finder alone, keeping the other hooks (the interpreter
// installs it when it starts).
void SetValueStreamScriptFinder(int (*findScript)(ValueContext *ctx, int32_t memberNumber,
                                                  const ScriptValue *memberName, const ScriptValue *fileName,
                                                  ScriptValue *out));

// The same for the Annex class finder.
void SetValueStreamAnnexClassFinder(int (*findAnnexClass)(ValueContext *ctx, const ScriptValue *name,
                                                          ScriptValue *out));

// Value maps by kind of value (objects, the three string types, symbols, the
// two double types, pictures): within one kind the exact compare is a total
// order, so the binary search of a sorted map always finds what was written.
enum : int32_t { kValueStreamMapKinds = 8 };

struct ValueStream {
    ValueContext *ctx;
    KvlStream *stream;
    int32_t writing;
    // Writer: {class object} -> {integer kind}, and {value} -> {integer
    // number}, property lists sorted with the exact compare.
    KvlHandle classMap;
    KvlHandle valueMaps[kValueStreamMapKinds];
    // Reader: the classes read, in order, and the values by number; each
    // entry holds a reference until the stream is closed.
    KvlHandle classArray;
    KvlHandle valueArray;
    int32_t nextClassKind;
    int32_t nextValueNumber;
    int32_t depth;
    // For a class's read-instance operation (slot 17): the record's count of
    // values, and the number reserved for the instance, at which the
    // operation stores the instance (StoreValueAt) before it reads them.
    uint32_t recordCount;
    int32_t instanceNumber;
};

// Both answer 0, or 1 when out of memory (nothing is left open then).
int32_t ValueStreamOpenWrite(ValueContext *ctx, KvlStream *stream, int32_t classCapacity, int32_t valueCapacity,
                             ValueStream *out);
int32_t ValueStreamOpenRead(ValueContext *ctx, KvlStream *stream, int32_t classCapacity, int32_t valueCapacity,
                            ValueStream *out);
void ValueStreamClose(ValueStream *vs);

int32_t WriteValue(ValueStream *vs, const ScriptValue *value);
// *out receives the value read, owned by the caller; null on failure (what
// had been built is released, and lists caught in a cycle are emptied so
// that nothing is left behind).
int32_t ReadValue(ValueStream *vs, ScriptValue *out);

// Begins the record of an object: its class definition when the class is new
// to the stream, the tag (and long count), and the object's number.
int32_t WriteObjectRecord(ValueStream *vs, KvlHandle object, KvlHandle classHandle, int32_t kind, uint32_t count);
int32_t RegisterWrittenValue(ValueStream *vs, const ScriptValue *value);
// Reading: the next number is taken (its slot empty) before an object's
// values are read, and the object is stored there once it is made.
int32_t ReserveValueNumber(ValueStream *vs);
int32_t StoreValueAt(ValueStream *vs, int32_t number, const ScriptValue *value); // retains
// Reads count values and drops them.
int32_t SkipValues(ValueStream *vs, uint32_t count);
// The void tag, for object types that have no stream form.
int32_t ValueStreamWriteVoid(ValueStream *vs);

// A media object's record: its bytes as a data record, the object
// registered for later back references.
int32_t WriteMediaRecord(ValueStream *vs, KvlHandle object, const void *bytes, uint32_t length);
