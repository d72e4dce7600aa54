// Script values: the tagged {type, data} pair that every Parlo datum is, the
// object header that reference-counted blocks start with, and the value
// operations (ownership, boxing, coercions, ordering, text forms, runtime
// errors and the built-in argument protocol).
//
// This header depends only on <cstdint> and the support layer's handle
// record, so that the engine's containers (hash tables and arrays whose
// entries are values) can include it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/memory.h"

struct TypeMethodTable;
struct ValueContext;

typedef int32_t SymbolId;

// Type codes. A value owns something exactly when its type is odd: types with
// (type & 31) == 3 hold one reference to a counted block, the other odd types
// hold a movable handle of their own that is duplicated on copy.
enum : uint32_t {
    kValueNull = 0,
    kValueOldString = 1, // handle laid out like a string block, owned alone
    kValueVoid = 2,
    kValueObject = 3,
    kValueInteger = 4,
    kValuePicture = 5, // handle of picture data, owned alone
    kValueFactory = 6, // pointer to an old-style factory record
    kValueSymbol = 8,
    kValueOldFloat = 9, // handle, the double at byte 8, owned alone
    kValueFloat = 32,   // single-precision bits in the low 32 bits
    kValueBoxedFloat = 35,
    kValueShortString = 64, // up to three characters in the data word
    kValueString = 67,
};

// In memory the data word is pointer-sized so that it can hold a handle.
// Stored forms of values never copy this struct; each has its own layout.
struct ScriptValue {
    uint32_t type;
    uintptr_t data;
};
static_assert(sizeof(void *) != 4 || sizeof(ScriptValue) == 8, "32-bit value is 8 bytes");
static_assert(sizeof(void *) != 8 || sizeof(ScriptValue) == 16, "64-bit value is 16 bytes");

// The first words of every counted block (objects, boxed strings and floats).
// Blocks that live in an object ring continue with the ring links.
struct ObjectHeader {
    const TypeMethodTable *methods;
    int32_t refCount; // bit 31 is the collector's mark during a pass
};
struct RingObjectHeader {
    const TypeMethodTable *methods;
    int32_t refCount;
    KvlHandleRec *previous;
    KvlHandleRec *next;
};
constexpr size_t kObjectHeaderSize = sizeof(ObjectHeader);
constexpr size_t kRingObjectHeaderSize = sizeof(RingObjectHeader);
constexpr int32_t kMarkBit = INT32_MIN; // bit 31 of the reference count word

inline bool ValueOwns(uint32_t type) { return (type & 1u) != 0; }
inline bool ValueIsCounted(uint32_t type) { return (type & 31u) == 3; }
inline bool ValueIsString(uint32_t type) {
    return type == kValueOldString || type == kValueShortString || type == kValueString;
}
inline bool ValueIsFloat(uint32_t type) {
    return type == kValueOldFloat || type == kValueFloat || type == kValueBoxedFloat;
}

inline ScriptValue MakeValue(uint32_t type, uintptr_t data) { return ScriptValue{type, data}; }
inline ScriptValue NullValue() { return ScriptValue{kValueNull, 0}; }
inline ScriptValue VoidValue() { return ScriptValue{kValueVoid, 0}; }
inline ScriptValue IntegerValue(int32_t n) {
    return ScriptValue{kValueInteger, static_cast<uintptr_t>(static_cast<uint32_t>(n))};
}
inline ScriptValue SymbolValue(SymbolId id) {
    return ScriptValue{kValueSymbol, static_cast<uintptr_t>(static_cast<uint32_t>(id))};
}
inline ScriptValue ObjectValue(KvlHandleRec *h) { return ScriptValue{kValueObject, reinterpret_cast<uintptr_t>(h)}; }
// The data word read as the 32-bit integer (or symbol id, or float bits) it holds.
inline int32_t ValueInt(const ScriptValue &v) { return static_cast<int32_t>(static_cast<uint32_t>(v.data)); }
inline KvlHandleRec *ValueHandle(const ScriptValue &v) { return reinterpret_cast<KvlHandleRec *>(v.data); }

// ---- Pascal strings ------------------------------------------------------
// Length byte, up to 260 characters, NUL. A length byte of 255 means "255 or
// more": the length is then that of the NUL-terminated text after the byte.
constexpr size_t kPascalMaxChars = 260;
typedef uint8_t PascalBuffer[kPascalMaxChars + 2];
size_t PascalLength(const uint8_t *pascal);
void PascalSetEmpty(uint8_t *pascal);
// Appends bytes (cut at 260 characters in all); answers the new length.
size_t PascalAppend(uint8_t *pascal, const char *bytes, size_t n);
void PascalFromBytes(uint8_t *pascal, const char *bytes, size_t n);

// ---- Retain and release ----------------------------------------------------
void RetainValueSlow(ValueContext *ctx, ScriptValue *value);
void ReleaseValueSlow(ValueContext *ctx, uint32_t type, uintptr_t data);

// Retain and release are the interpreter's most frequent operations: the
// common cases (no ownership, a counted block that stays alive) are inline.
inline void RetainValue(ValueContext *ctx, ScriptValue *value) {
    if (value == nullptr || !ValueOwns(value->type)) return;
    if (ValueIsCounted(value->type)) {
        auto *h = reinterpret_cast<KvlHandleRec *>(value->data);
        auto *header = h != nullptr ? static_cast<ObjectHeader *>(h->data) : nullptr;
        if (header != nullptr) ++header->refCount;
        return;
    }
    RetainValueSlow(ctx, value);
}

inline void ReleaseValue(ValueContext *ctx, uint32_t type, uintptr_t data) {
    if (!ValueOwns(type)) return;
    if (ValueIsCounted(type)) {
        auto *h = reinterpret_cast<KvlHandleRec *>(data);
        auto *header = h != nullptr ? static_cast<ObjectHeader *>(h->data) : nullptr;
        // A count above 1 without the collector's mark only drops; everything
        // else (the last reference, a marked block) takes the full path.
        if (header != nullptr && header->refCount > 1) {
            --header->refCount;
            return;
        }
    }
    ReleaseValueSlow(ctx, type, data);
}
inline void ReleaseValue(ValueContext *ctx, const ScriptValue &v) { ReleaseValue(ctx, v.type, v.data); }
void ReleaseAndClearValue(ValueContext *ctx, ScriptValue *value);
void ReleaseObjectBlock(ValueContext *ctx, KvlHandleRec *h);
// Replaces *slot by a retained copy of *value, releasing the old contents.
void AssignValue(ValueContext *ctx, ScriptValue *slot, const ScriptValue *value);

// ---- Strings ---------------------------------------------------------------
// Scripts count characters in 32 bits (length, chunk positions, offsets), so
// a text stays below 2^31 - 1 characters; making or growing a string past
// the limit fails like a failed allocation, before any length can wrap.
constexpr size_t kMaxStringLength = 0x7FFFFFFE;
size_t StringLengthLimit();
// Lowers the limit, so that tests reach it without gigabytes of text; 0 or
// anything above kMaxStringLength restores it.
void SetStringLengthLimit(size_t limit);
// Fails (void in *out) for a length past the limit.
int MakeStringValue(ValueContext *ctx, const char *bytes, size_t length, ScriptValue *out);
int MakeStringFromPascal(ValueContext *ctx, const uint8_t *pascal, ScriptValue *out);
int MakeStringFromCString(ValueContext *ctx, const char *text, ScriptValue *out);
int MakeStringFromHandle(ValueContext *ctx, KvlHandleRec *h, ScriptValue *out);
// A short string (type 64) of up to three characters; more fail.
int MakeShortStringValue(const char *bytes, size_t length, ScriptValue *out);
// Characters of a string value (types 1, 64, 67); every lock is paired with an
// unlock. Other types answer null with a count of 0.
const char *StringValueLock(ScriptValue *value, size_t *count);
// The same without the lock: the text holds only until the value's block
// changes (or moves), and nothing may be written through it.
const char *StringValuePeek(const ScriptValue *value, size_t *count);
void StringValueUnlock(ScriptValue *value);
int StringValueMakeUnique(ValueContext *ctx, ScriptValue *value);
// Appends to a string block held by this value alone (or puts the bytes
// before its text), growing it in place; 0 when the block is shared, not a
// string block, or cannot grow (also past the length limit). The bytes must
// not lie in the block itself.
int StringValueInsertInPlace(ScriptValue *value, int atStart, const char *bytes, size_t n);
// The same with the text of another string value (of any kind), when the
// two together hold at most `limit` characters.
int StringValuePutInPlace(ScriptValue *value, int atStart, const ScriptValue *text, size_t limit);
inline int StringValueAppendInPlace(ScriptValue *value, const char *bytes, size_t n) {
    return StringValueInsertInPlace(value, 0, bytes, n);
}
KvlHandleRec *StringValueToHandle(ScriptValue *value);
KvlHandleRec *StringValueDetach(ValueContext *ctx, ScriptValue *value);
void StringValueToPascal(ScriptValue *value, uint8_t *buffer);
void CStringToPascalCapped(const char *text, uint8_t *buffer);
KvlHandleRec *PascalToTextHandle(const uint8_t *pascal);
int CheckStringValue(ValueContext *ctx, const ScriptValue *value);

// ---- Floats ----------------------------------------------------------------
int FloatFitsSingle(float single, double value);
void MakeFloatValue(ValueContext *ctx, double value, ScriptValue *out);
int NewFloatBlock(ValueContext *ctx, double value, ScriptValue *out);
float ValueFloatBits(const ScriptValue &v); // the single of a type-32 value

// ---- Coercions -------------------------------------------------------------
int32_t RoundHalfAway(double x);
int ValueToInteger(ValueContext *ctx, const ScriptValue *value, int32_t *out);
int ValueToIntegerChecked(ValueContext *ctx, const ScriptValue *value, int32_t *out);
int ValueToFloat(ValueContext *ctx, const ScriptValue *value, double *out);
int ValueToFloatChecked(ValueContext *ctx, const ScriptValue *value, double *out);
int ValueToSymbolId(ValueContext *ctx, const ScriptValue *value, SymbolId *out);
int ValueToSymbolChecked(ValueContext *ctx, const ScriptValue *value, SymbolId *out);
SymbolId SymbolIdOfText(const char *bytes, size_t length);
void SymbolNameToCString(SymbolId id, char *buffer, size_t size);
int ValueToObjectHandle(const ScriptValue *value, KvlHandleRec **out);
int ObjectPropertyByMessage(ValueContext *ctx, KvlHandleRec *h, int isSet, SymbolId property, ScriptValue *value);

// ---- Ordering --------------------------------------------------------------
int CompareValues(ValueContext *ctx, uint32_t typeA, uintptr_t dataA, uint32_t typeB, uintptr_t dataB);
int CompareValuesExact(uint32_t typeA, uintptr_t dataA, uint32_t typeB, uintptr_t dataB);

// ---- Text forms ------------------------------------------------------------
// A describe sink receives Pascal pieces (at most 260 characters, NUL after).
typedef int (*DescribeSinkFn)(void *sinkArg, const uint8_t *piece);
void PrintValue(ValueContext *ctx, const ScriptValue *value, DescribeSinkFn sink, void *sinkArg);
void FormatFloatForPrint(ValueContext *ctx, double value, uint8_t *buffer);
void FormatFloatForString(ValueContext *ctx, float value, uint8_t *buffer);
void PrintValueToBuffer(ValueContext *ctx, const ScriptValue *value, uint8_t *buffer);
KvlHandleRec *ValueToTextHandle(ValueContext *ctx, const ScriptValue *value, const uint8_t *prefix8);

// ---- Runtime errors --------------------------------------------------------
void SetScriptError(ValueContext *ctx, int32_t n);
void SetErrorValue(ValueContext *ctx, const ScriptValue *value);
void RaiseErrorWithValue(ValueContext *ctx, int32_t n, uint32_t type, uintptr_t data);
void RaiseErrorFor(ValueContext *ctx, int32_t n, uint32_t type, uintptr_t data);
void RaiseError(ValueContext *ctx, int32_t n);
int CheckOutOfMemory(ValueContext *ctx);
void RaiseTypeErrorFor(ValueContext *ctx, uint32_t wantedType, uint32_t type, uintptr_t data);
int32_t ZemResultToError(uint32_t code);
// The message of runtime error n (string resource 2000 + n), "" when missing.
const char *RuntimeErrorText(int32_t n);
// The message as a report shows it: a text that ends in a blank is finished
// with the error value (a symbol by its bare name: "List expected for
// handler count"), or loses the blank when there is no value.
void RuntimeErrorMessage(ValueContext *ctx, int32_t n, const ScriptValue *value, uint8_t *out);

// ---- Built-in arguments and results ---------------------------------------
int32_t BuiltinArgCount(const ValueContext *ctx);
ScriptValue *BuiltinArg(ValueContext *ctx, int32_t n); // 1-based; null when absent
int GetArgOfType(ValueContext *ctx, int32_t n, uint32_t wanted, uintptr_t *data);
int GetOptionalArgOfType(ValueContext *ctx, int32_t n, uint32_t wanted, uintptr_t *data);
int GetArgValue(ValueContext *ctx, int32_t n, uint32_t wanted, ScriptValue *out);
int GetOptionalArgValue(ValueContext *ctx, int32_t n, uint32_t wanted, ScriptValue *out);
void ReturnFromBuiltin(ValueContext *ctx, ScriptValue *result);
void ReturnFromBuiltinTyped(ValueContext *ctx, uint32_t type, uintptr_t data);

// ---- Value stack and accumulator -------------------------------------------
int GrowValueStack(ValueContext *ctx, int32_t bytes);
ScriptValue *PushAccumulator(ValueContext *ctx);
void PopAccumulator(ValueContext *ctx);
// Pushes v: the accumulator goes to the stack and v becomes the accumulator.
int PushValue(ValueContext *ctx, ScriptValue v);
