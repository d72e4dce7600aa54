// Media objects: making and stamping them, their length, comparison, text
// form and stream record.
#include "parlo/values/media_value.h"

#include <cstring>

#include "parlo/values/formatter.h"
#include "parlo/values/list.h"
#include "parlo/values/symbols.h"
#include "parlo/values/value_stream.h"

namespace {

// Gives scripts an opaque object that holds its own copy of media bytes. NewMediaValue lays out a
// block as object header plus bytes, then stamps it with the method table that leads to the bodies
// here. No length is stored: it is the block's size less the header, so a block must be exactly as
// long as its content. The bytes refer to no other object, so the table's mark and relink entries
// do nothing.
enum : SymbolId { kSymLength = 138 };
enum : int32_t { kOpEq = 0x0F, kOpCompare = 0x24, kOpCompareOther = 0x25, kErrCannotSet = 57 };

SymbolId MediaIlk(ValueContext *, KvlHandle) { return kSymMedia; }

int MediaProperty(ValueContext *ctx, KvlHandle h, int isSet, SymbolId property, ScriptValue *value) {
    if (property != kSymLength) return 0;
    // Setting the length raises the error yet still answers 1, because the property is known; 0
    // would mean it was not handled.
    if (isSet) {
        RaiseErrorWithValue(ctx, kErrCannotSet, kValueSymbol, kSymLength);
        return 1;
    }
    // The media bytes: the header is this engine's own and pointer-wide.
    size_t n = 0;
    MediaBytes(h, &n);
    *value = IntegerValue(n > INT32_MAX ? INT32_MAX : static_cast<int32_t>(n));
    return 1;
}

// stackTop is a byte offset, so the top value is the last whole slot below it. Null means that
// less than one value is there.
ScriptValue *LeftOperand(ValueContext *ctx) {
    if (ctx->stackTop < static_cast<int32_t>(sizeof(ScriptValue))) return nullptr;
    return static_cast<ScriptValue *>(KvlHandleData(ctx->stack)) + (ctx->stackTop / sizeof(ScriptValue) - 1);
}

// Blocks of different sizes order by size; blocks of one size by their
// media bytes, all of them, as signed bytes.
int32_t MediaOrder(KvlHandle a, KvlHandle b) {
    // Size decides before content: the payload 01 02 orders after the single byte 7F.
    size_t na = KvlGetHandleSize(a), nb = KvlGetHandleSize(b);
    if (na != nb) return na < nb ? -1 : 1;
    if (na <= kObjectHeaderSize) return 0;
    const auto *x = static_cast<const int8_t *>(KvlHandleData(a)) + kObjectHeaderSize;
    const auto *y = static_cast<const int8_t *>(KvlHandleData(b)) + kObjectHeaderSize;
    // Read as signed, byte 80 (-128) orders below 7F (127).
    for (size_t i = 0; i < na - kObjectHeaderSize; ++i)
        if (x[i] != y[i]) return x[i] < y[i] ? -1 : 1;
    return 0;
}

int MediaBinaryOperator(ValueContext *ctx, KvlHandle, int32_t opcode) {
    if (opcode != kOpEq && opcode != kOpCompare && opcode != kOpCompareOther) return 0;
    ScriptValue *leftSlot = LeftOperand(ctx);
    if (leftSlot == nullptr) return 0;
    KvlHandle a, b;
    // Both operands are checked before anything is consumed, so an answer of 0 leaves the stack
    // and accumulator as they were.
    if (!ValueToMediaBlock(leftSlot, &a) || !ValueToMediaBlock(&ctx->accumulator, &b)) return 0;
    int32_t order = MediaOrder(a, b);
    // Copies are kept because both places are given up before the two references are released.
    ScriptValue left = *leftSlot, right = ctx->accumulator;
    ctx->stackTop -= static_cast<int32_t>(sizeof(ScriptValue));
    ctx->accumulator = IntegerValue(opcode == kOpEq ? (order == 0 ? 1 : 0) : order);
    ReleaseValue(ctx, left);
    ReleaseValue(ctx, right);
    return 1;
}

void MediaDescribe(ValueContext *ctx, KvlHandle h, DescribeSinkFn sink, void *arg) {
    DescribeAppend(ctx, sink, arg, ListResourceText(2248, "(media %lx)"),
                   {static_cast<unsigned long>(reinterpret_cast<uintptr_t>(h))});
}

int32_t MediaWrite(ValueStream *vs, KvlHandle h) {
    size_t n = 0;
    const uint8_t *bytes = MediaBytes(h, &n);
    // The record takes a 32-bit length, so a larger payload is refused before the cast could
    // shorten it.
    if (n > UINT32_MAX) return kValueStreamMemory;
    return WriteMediaRecord(vs, h, bytes, static_cast<uint32_t>(n));
}

} // namespace

KvlHandle NewMediaValue(ValueContext *ctx, const uint8_t *bytes, size_t length) {
    // Keeps header plus length from wrapping round to a block too small for the copy.
    if (length > SIZE_MAX - kObjectHeaderSize) return nullptr;
    KvlHandle h = KvlNewHandle(kObjectHeaderSize + length);
    if (h == nullptr) return nullptr;
    if (length != 0) std::memcpy(static_cast<uint8_t *>(KvlHandleData(h)) + kObjectHeaderSize, bytes, length);
    StampMediaObject(ctx, h);
    return h;
}

// DisposeSimpleObject lowers the same count again. A null context skips only the counting.
void StampMediaObject(ValueContext *ctx, KvlHandle block) {
    ObjectHeader *header = ObjectHeaderOf(block);
    header->methods = &kMediaMethods;
    header->refCount = 1;
    if (ctx != nullptr) ++ctx->simpleCount;
}

// The handle is borrowed: no reference is added, so it lasts only as long as the value's own.
bool ValueToMediaBlock(const ScriptValue *value, KvlHandle *out) {
    if (value == nullptr || value->type != kValueObject || !ObjectIsOfType(ValueHandle(*value), &kMediaMethods))
        return false;
    *out = ValueHandle(*value);
    return true;
}

const uint8_t *MediaBytes(KvlHandle block, size_t *length) {
    size_t n = KvlGetHandleSize(block);
    *length = n > kObjectHeaderSize ? n - kObjectHeaderSize : 0;
    return static_cast<const uint8_t *>(KvlHandleData(block)) + kObjectHeaderSize;
}

// On failure *out is left as it was.
int MakeMediaFromStream(ValueContext *ctx, const uint8_t *bytes, uint32_t length, ScriptValue *out) {
    KvlHandle h = NewMediaValue(ctx, bytes, length);
    if (h == nullptr) return 0;
    *out = ObjectValue(h);
    return 1;
}

// Entries are positional: counted from 0, the operator is slot 10 and the writer slot 16.
const TypeMethodTable kMediaMethods = {
    MediaIlk,        MethodNotHandled, MethodNotHandled,        DisposeSimpleObject,
    MediaDescribe,   MethodNoInteger,  MediaProperty,           MethodNoTellBegin,
    MethodNoTellEnd, MethodNotHandled, MediaBinaryOperator,     DotPropertyByProperty,
    MethodNoRelink,  MethodNoMark,     MethodNoReleaseContents, SweepReleaseObjectBlock,
    MediaWrite,      nullptr};
