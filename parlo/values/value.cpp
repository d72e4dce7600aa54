// Script values: ownership, boxing, coercions, ordering, text forms, runtime
// errors and the built-in argument protocol.
#include "parlo/values/value.h"

#include <cassert>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/base/component_codes.h"
#include "core/base/handles.h"
#include "parlo/values/builtin_args.h"
#include "parlo/values/context.h"
#include "parlo/values/formatter.h"
#include "parlo/values/list.h"
#include "parlo/values/object.h"
#include "parlo/values/runtime_errors.h"
#include "parlo/values/string_range.h"
#include "parlo/values/symbols.h"

#include "platform/memory.h"
#include "platform/resources.h"
#include "platform/text.h"
#include "snvapi_annex.h"

namespace {

// The stack's top and capacity are counted in bytes, so a slot index is the byte offset divided by
// kSlot.
constexpr int32_t kSlot = static_cast<int32_t>(sizeof(ScriptValue));
constexpr size_t kStringHead = kObjectHeaderSize; // characters start here
constexpr size_t kFloatOffset = kObjectHeaderSize;

// Shared by all contexts of the process. The string makers and the in-place edits check against
// it.
size_t gStringLengthLimit = kMaxStringLength;

// The pointer is lost when the stack grows, so it is fetched again after a push.
ScriptValue *StackSlots(ValueContext *ctx) { return static_cast<ScriptValue *>(KvlHandleData(ctx->stack)); }

const char *ResourceOr(uint32_t id, const char *fallback) {
    const char *text = KvlStringResource(id);
    return text != nullptr ? text : fallback;
}

// Doubles that do not fit an int32 are clamped (and NaN gives 0) rather than
// converted with undefined behaviour.
int32_t ClampToInt32(double x) {
    if (std::isnan(x)) return 0;
    if (x >= 2147483647.0) return INT32_MAX;
    if (x <= -2147483648.0) return INT32_MIN;
    return static_cast<int32_t>(x);
}

// With decimalPoint at -1, 2.7 becomes 2 and -2.5 becomes -2; otherwise they become 3 and -3.
int32_t ContextRound(const ValueContext *ctx, double x) {
    // Movies older than the decimal-point change truncate instead of rounding.
    if (ctx != nullptr && ctx->decimalPoint == -1) return ClampToInt32(std::trunc(x));
    return RoundHalfAway(x);
}

// Reads the double stored behind the object header, for boxed floats as well as old ones. A block
// too short to hold it reads as 0.
double OldFloatOf(uintptr_t data) {
    KvlHandle h = reinterpret_cast<KvlHandle>(data);
    double d = 0.0;
    if (KvlGetHandleSize(h) >= kFloatOffset + sizeof(double))
        std::memcpy(&d, static_cast<const char *>(KvlHandleData(h)) + kFloatOffset, sizeof d);
    return d;
}

// *out is left alone when the type is not a number, so callers that skip the result give it a
// starting value.
bool NumberOf(uint32_t type, uintptr_t data, double *out) {
    switch (type) {
    // Integers occupy the low 32 bits of the word, so they are narrowed before the sign is read:
    // 0xFFFFFFFF is -1.
    case kValueInteger: *out = static_cast<double>(static_cast<int32_t>(static_cast<uint32_t>(data))); return true;
    case kValueFloat: *out = ValueFloatBits(MakeValue(type, data)); return true;
    case kValueBoxedFloat:
    case kValueOldFloat: *out = OldFloatOf(data); return true;
    default: return false;
    }
}

// The signed data word: 32-bit payloads as int32, handles at full width.
intptr_t SignedWord(uint32_t type, uintptr_t data) {
    if (ValueOwns(type) || type == kValueFactory) return static_cast<intptr_t>(data);
    return static_cast<int32_t>(static_cast<uint32_t>(data));
}

int Sign(int n) { return n < 0 ? -1 : (n > 0 ? 1 : 0); }
// Neither test holds for a NaN, so an unordered pair counts as equal here.
template <typename T> int Order(T a, T b) { return a < b ? -1 : (a > b ? 1 : 0); }

// The text of a value for the mixed comparisons: decimal integers, printed
// floats, symbol names without '#', the first 260 characters of strings.
void ComparisonText(ValueContext *ctx, uint32_t type, uintptr_t data, uint8_t *out) {
    ScriptValue v = MakeValue(type, data);
    double d;
    if (type == kValueInteger) {
        FormatDecimal(ValueInt(v), out);
    } else if (NumberOf(type, data, &d)) {
        FormatFloatForPrint(ctx, d, out);
    } else if (type == kValueSymbol) {
        SymbolName(ProcessSymbolTable(), ValueInt(v), out);
    } else {
        StringValueToPascal(&v, out);
    }
}

int CompareTextsOf(const uint8_t *a, const uint8_t *b) {
    return Sign(KvlCompareNoCase(reinterpret_cast<const char *>(a + 1), PascalLength(a),
                                 reinterpret_cast<const char *>(b + 1), PascalLength(b)));
}

// The types ComparisonText can turn into text. Outside this group CompareValues orders different
// types by their type number.
bool IsComparableScalar(uint32_t type) {
    return type == kValueInteger || ValueIsFloat(type) || ValueIsString(type) || type == kValueSymbol;
}

// Collects printed pieces in a growing handle for ValueToTextHandle.
struct HandleSink {
    KvlHandle h;
    // Stays set once a resize is refused, so that later pieces are dropped rather than joined to a
    // text with a gap in it.
    bool failed;
};

// A sink that answers 0 when the piece was not stored. It adds the bare characters;
// ValueToTextHandle supplies the closing NUL.
int AppendToHandle(void *arg, const uint8_t *piece) {
    auto *s = static_cast<HandleSink *>(arg);
    if (s->failed) return 0;
    size_t n = PascalLength(piece);
    size_t old = KvlGetHandleSize(s->h);
    if (!KvlSetHandleSize(s->h, old + n)) {
        s->failed = true;
        return 0;
    }
    // The data pointer is taken after the resize, which may have moved the block.
    std::memcpy(static_cast<char *>(KvlHandleData(s->h)) + old, piece + 1, n);
    return 1;
}

} // namespace

// ---- Pascal strings ----------------------------------------------------------

size_t PascalLength(const uint8_t *pascal) {
    if (pascal == nullptr) return 0;
    if (pascal[0] != 255) return pascal[0];
    return std::strlen(reinterpret_cast<const char *>(pascal + 1));
}

void PascalSetEmpty(uint8_t *pascal) {
    pascal[0] = 0;
    pascal[1] = 0;
}

void PascalFromBytes(uint8_t *pascal, const char *bytes, size_t n) {
    // Longer text is cut without notice, which leaves room for the length byte before it and the
    // NUL after it.
    if (n > kPascalMaxChars) n = kPascalMaxChars;
    // The source may overlap the buffer, so the bytes are moved before the length byte and NUL are
    // written.
    if (n != 0) std::memmove(pascal + 1, bytes, n);
    pascal[0] = static_cast<uint8_t>(n >= 255 ? 255 : n);
    pascal[1 + n] = 0;
}

// Adds as much as fits and answers the resulting length; a caller can spot a cut by comparing that
// with the length it expected.
size_t PascalAppend(uint8_t *pascal, const char *bytes, size_t n) {
    size_t have = PascalLength(pascal);
    if (have > kPascalMaxChars) have = kPascalMaxChars;
    // The subtraction cannot wrap, because have was limited to kPascalMaxChars just before.
    if (n > kPascalMaxChars - have) n = kPascalMaxChars - have;
    if (n != 0) std::memmove(pascal + 1 + have, bytes, n);
    have += n;
    pascal[0] = static_cast<uint8_t>(have >= 255 ? 255 : have);
    pascal[1 + have] = 0;
    return have;
}

// ---- Retain and release ------------------------------------------------------

void RetainValueSlow(ValueContext *ctx, ScriptValue *value) {
    if (value == nullptr || !ValueOwns(value->type)) return;
    KvlHandle h = ValueHandle(*value);
    if (ValueIsCounted(value->type)) {
        ObjectHeader *header = h != nullptr ? ObjectHeaderOf(h) : nullptr;
        if (header != nullptr) ++header->refCount;
        return;
    }
    if (h == nullptr) return;
    KvlHandle copy = KvlDuplicateHandle(h);
    if (copy == nullptr) {
        *value = VoidValue();
        RaiseError(ctx, kRuntimeErrorOutOfMemory);
        return;
    }
    value->data = reinterpret_cast<uintptr_t>(copy);
}

// Drops one reference and destroys the block when none is left. The type's destroy method takes
// over the whole job if there is one, otherwise the handle is simply disposed of.
void ReleaseObjectBlock(ValueContext *ctx, KvlHandle h) {
    if (h == nullptr) return;
    ObjectHeader *header = ObjectHeaderOf(h);
    if (header == nullptr) return;
    // While a pass runs, ring objects only lose the reference: unreachable ones
    // are freed by the sweep, and a mark bit must not read as a negative count.
    if (ctx != nullptr && ctx->engine != nullptr && ctx->engine->collecting && ObjectIsRingType(header->methods)) {
        SweepReleaseKeepMark(ctx, h);
        return;
    }
    assert(header->refCount > 0 && "release of a block whose count is already 0");
    if (header->refCount <= 0) return; // already destroyed or being destroyed
    if (--header->refCount < 1) {
        if (header->methods != nullptr && header->methods->destroy != nullptr) header->methods->destroy(ctx, h);
        else KvlDisposeHandle(h);
    }
}

// Counterpart of RetainValueSlow: counted blocks lose a reference, while other owned handles
// belong to this value alone and are disposed of.
void ReleaseValueSlow(ValueContext *ctx, uint32_t type, uintptr_t data) {
    if (!ValueOwns(type)) return;
    KvlHandle h = reinterpret_cast<KvlHandle>(data);
    if (ValueIsCounted(type)) ReleaseObjectBlock(ctx, h);
    else KvlDisposeHandle(h);
}

void ReleaseAndClearValue(ValueContext *ctx, ScriptValue *value) {
    if (value == nullptr) return;
    ReleaseValue(ctx, value->type, value->data);
    // Changing the type is enough to stop a second release, since ownership is decided by the
    // type; the data word keeps its old bits.
    value->type = kValueNull;
}

// Stores a retained copy of the value in the slot, with a null pointer standing for the null
// value. If the retain runs out of memory, the slot ends up void.
void AssignValue(ValueContext *ctx, ScriptValue *slot, const ScriptValue *value) {
    ScriptValue copy = value != nullptr ? *value : NullValue();
    // The new value is retained before the old one is released, so assigning a slot to itself, or
    // a value that the old one alone kept alive, does not destroy it midway.
    RetainValue(ctx, &copy);
    ScriptValue old = *slot;
    *slot = copy;
    // Released after the slot has been rewritten, so code run by a destroy method finds the new
    // value there.
    ReleaseValue(ctx, old);
}

// ---- Strings -----------------------------------------------------------------

size_t StringLengthLimit() { return gStringLengthLimit; }

void SetStringLengthLimit(size_t limit) {
    // Zero restores the built-in maximum, and a larger request is brought down to it.
    gStringLengthLimit = limit == 0 || limit > kMaxStringLength ? kMaxStringLength : limit;
}

// Builds a block of object header, characters and NUL with one reference, which the caller owns.
// Too long a text and lack of memory both give void and 0 without raising an error, so reporting
// is up to the caller.
int MakeStringValue(ValueContext *ctx, const char *bytes, size_t length, ScriptValue *out) {
    KvlHandle h = length <= gStringLengthLimit ? HandleNew(kStringHead + length + 1, false) : nullptr;
    if (h == nullptr) {
        *out = VoidValue();
        return 0;
    }
    char *block = static_cast<char *>(KvlHandleData(h));
    auto *header = reinterpret_cast<ObjectHeader *>(block);
    header->methods = &kStringBlockMethods;
    header->refCount = 1;
    // With a length of 0 the source is not touched, so it may be null.
    if (length != 0) std::memcpy(block + kStringHead, bytes, length);
    block[kStringHead + length] = '\0';
    if (ctx != nullptr) ++ctx->simpleCount;
    *out = MakeValue(kValueString, reinterpret_cast<uintptr_t>(h));
    return 1;
}

int MakeStringFromPascal(ValueContext *ctx, const uint8_t *pascal, ScriptValue *out) {
    if (pascal == nullptr) return MakeStringValue(ctx, "", 0, out);
    return MakeStringValue(ctx, reinterpret_cast<const char *>(pascal + 1), PascalLength(pascal), out);
}

int MakeStringFromCString(ValueContext *ctx, const char *text, ScriptValue *out) {
    if (text == nullptr) {
        *out = VoidValue();
        return 0;
    }
    return MakeStringValue(ctx, text, std::strlen(text), out);
}

// Takes over the handle and disposes of it whether or not the string could be made. Its last byte
// is taken as the NUL, so a 6-byte handle gives 5 characters.
int MakeStringFromHandle(ValueContext *ctx, KvlHandle h, ScriptValue *out) {
    if (h == nullptr) {
        *out = VoidValue();
        return 0;
    }
    size_t size = KvlGetHandleSize(h);
    size_t n = size > 0 ? size - 1 : 0;
    int ok = MakeStringValue(ctx, static_cast<const char *>(KvlHandleData(h)), n, out);
    KvlDisposeHandle(h);
    return ok;
}

// Packs up to three characters into the data word itself, so nothing is allocated or released. A
// longer text answers 0 and leaves *out alone.
int MakeShortStringValue(const char *bytes, size_t length, ScriptValue *out) {
    if (length > 3) return 0;
    // Starting from zero supplies the NUL after the characters, which PeekChars relies on to find
    // the end.
    uintptr_t word = 0;
    std::memcpy(&word, bytes, length);
    *out = MakeValue(kValueShortString, word);
    return 1;
}

// Holds the block in place until StringValueUnlock is called. The characters of a short string lie
// inside *value, so the pointer is good no longer than that variable; callers that copy the value
// must lock the copy they keep.
const char *StringValueLock(ScriptValue *value, size_t *count) {
    const char *chars = StringValuePeek(value, count);
    if (chars != nullptr && value->type != kValueShortString) KvlLockHandle(ValueHandle(*value));
    return chars;
}

namespace {
// Gives the characters without locking, so the pointer lasts until the block is resized or moved.
// A value that is not a string gives null and a count of 0.
inline const char *PeekChars(const ScriptValue *value, size_t *count) {
    *count = 0;
    if (value == nullptr) return nullptr;
    if (value->type == kValueShortString) {
        const char *chars = reinterpret_cast<const char *>(&value->data);
        size_t n = 0;
        while (n < 3 && chars[n] != '\0') ++n;
        *count = n;
        return chars;
    }
    if (value->type != kValueString && value->type != kValueOldString) return nullptr;
    KvlHandle h = ValueHandle(*value);
    size_t size = KvlGetHandleSize(h);
    // The character count comes from the size of the block, so a string block must be sized to
    // exactly header, characters and NUL. Code that shortens the text has to shrink the block as
    // well.
    if (size < kStringHead + 1) return nullptr;
    *count = size - kStringHead - 1;
    return static_cast<const char *>(KvlHandleData(h)) + kStringHead;
}
} // namespace

const char *StringValuePeek(const ScriptValue *value, size_t *count) { return PeekChars(value, count); }

void StringValueUnlock(ScriptValue *value) {
    if (value != nullptr && (value->type == kValueString || value->type == kValueOldString))
        KvlUnlockHandle(ValueHandle(*value));
}

namespace {
// Adds n characters before or after the text without copying the block. A 0 means that nothing was
// changed and the caller must build a new string. The bytes must not lie in the value's own block,
// since the resize may move it.
inline int InsertChars(ScriptValue *value, int atStart, const char *bytes, size_t n, size_t limit) {
    if (value == nullptr || value->type != kValueString || (bytes == nullptr && n != 0)) return 0;
    KvlHandle h = ValueHandle(*value);
    ObjectHeader *header = h != nullptr ? ObjectHeaderOf(h) : nullptr;
    size_t size = KvlGetHandleSize(h);
    // Only a block that no one else holds may change under its holder.
    if (header == nullptr || header->refCount != 1 || size < kStringHead + 1) return 0;
    size_t count = size - kStringHead - 1;
    // Testing n against the limit first keeps limit - n from wrapping, and count + n is not formed
    // before it is known to fit.
    if (n > limit || count > limit - n) return 0;
    if (n == 0) return 1;
    if (!KvlSetHandleSize(h, size + n)) return 0; // refused (locked or short of memory): the caller copies
    char *block = static_cast<char *>(KvlHandleData(h));
    // With atStart the new characters go where the text began, after the old text has been shifted
    // up by n; otherwise they start on the old NUL.
    char *at = block + kStringHead + (atStart ? 0 : count);
    if (atStart) std::memmove(block + kStringHead + n, block + kStringHead, count);
    // Most pieces are a few characters, which a call to copy costs more than.
    if (n <= 8) {
        for (size_t i = 0; i < n; ++i) at[i] = bytes[i];
    } else {
        std::memcpy(at, bytes, n);
    }
    // Needed in both cases: appending overwrites the old NUL, and the shift at the start does not
    // carry it along.
    block[kStringHead + count + n] = '\0';
    return 1;
}
} // namespace

int StringValueInsertInPlace(ScriptValue *value, int atStart, const char *bytes, size_t n) {
    return InsertChars(value, atStart, bytes, n, gStringLengthLimit);
}

// As StringValueInsertInPlace, with the piece taken from another string value and the caller's
// limit applied when it is lower than the process-wide one. A piece that is not a string answers
// 0.
int StringValuePutInPlace(ScriptValue *value, int atStart, const ScriptValue *text, size_t limit) {
    size_t n = 0;
    const char *bytes = PeekChars(text, &n);
    return bytes != nullptr &&
           InsertChars(value, atStart, bytes, n, limit < gStringLengthLimit ? limit : gStringLengthLimit);
}

char *StringValueOpenRange(ScriptValue *value, size_t start, size_t end, size_t length, size_t limit) {
    if (value == nullptr || value->type != kValueString) return nullptr;
    KvlHandle h = ValueHandle(*value);
    ObjectHeader *header = h != nullptr ? ObjectHeaderOf(h) : nullptr;
    const size_t size = KvlGetHandleSize(h);
    if (header == nullptr || header->refCount != 1 || size < kStringHead + 1) return nullptr;
    const size_t count = size - kStringHead - 1, most = limit < gStringLengthLimit ? limit : gStringLengthLimit;
    if (start > end || end > count) return nullptr;
    // The characters that stay. Opening [0, 5) of "Hello world" for 3 characters keeps 6, so the
    // new length is 9 and " world" moves from offset 5 to 3.
    const size_t kept = start + (count - end);
    if (length > most || kept > most - length) return nullptr;
    const size_t now = kept + length;
    // Growth has to come before the tail moves up, because its new place lies beyond the old end.
    // If it is refused, the text is still whole.
    if (now > count && !KvlSetHandleSize(h, kStringHead + now + 1)) return nullptr;
    char *chars = static_cast<char *>(KvlHandleData(h)) + kStringHead;
    // The old and new places of the tail can overlap, so it has to be a memmove.
    std::memmove(chars + start + length, chars + end, count - end);
    chars[now] = '\0';
    // The cut follows the move, so the tail is already below the new end. It cannot be left out,
    // as the length of a string is read from its block size.
    if (now < count) KvlSetHandleSize(h, kStringHead + now + 1); // shrinking never moves the block
    return chars + start;
}

// Makes *value a string block with a single reference, ready for editing in place. A short string,
// an old string or a shared block is replaced by a fresh copy. On failure the old reference is
// given up and *value becomes void.
int StringValueMakeUnique(ValueContext *ctx, ScriptValue *value) {
    if (value == nullptr || !ValueIsString(value->type)) return 0;
    if (value->type == kValueString) {
        ObjectHeader *header = ObjectHeaderOf(ValueHandle(*value));
        if (header != nullptr && header->refCount == 1) return 1;
    }
    // The characters are read through this copy, which also keeps the old reference until the new
    // block exists.
    ScriptValue old = *value;
    size_t count;
    const char *chars = StringValueLock(&old, &count);
    ScriptValue copy;
    int ok = MakeStringValue(ctx, chars, count, &copy);
    StringValueUnlock(&old);
    if (!ok) {
        ReleaseValue(ctx, old);
        *value = VoidValue();
        return 0;
    }
    ReleaseValue(ctx, old);
    *value = copy;
    return 1;
}

// Copies the text into a plain handle with a NUL and no object header, the layout
// MakeStringFromHandle takes back. A value that is not a string gives a handle holding just the
// NUL.
KvlHandle StringValueToHandle(ScriptValue *value) {
    size_t count;
    const char *chars = StringValueLock(value, &count);
    KvlHandle h = KvlNewHandle(count + 1);
    if (h != nullptr) {
        char *out = static_cast<char *>(KvlHandleData(h));
        if (count != 0) std::memcpy(out, chars, count);
        out[count] = '\0';
    }
    StringValueUnlock(value);
    return h;
}

// Trades the value for a text handle. The value is released and set to null even when the handle
// could not be made, so a null answer means the text is gone.
KvlHandle StringValueDetach(ValueContext *ctx, ScriptValue *value) {
    KvlHandle h = StringValueToHandle(value);
    if (value->type == kValueString || value->type == kValueOldString) ReleaseValue(ctx, *value);
    *value = NullValue();
    return h;
}

// The text is cut to what a Pascal buffer holds. The value is not const because it is locked
// during the copy, which is why callers with a const value pass a local copy.
void StringValueToPascal(ScriptValue *value, uint8_t *buffer) {
    size_t count;
    const char *chars = StringValueLock(value, &count);
    PascalFromBytes(buffer, chars, count);
    StringValueUnlock(value);
}

void CStringToPascalCapped(const char *text, uint8_t *buffer) {
    PascalFromBytes(buffer, text, text != nullptr ? std::strlen(text) : 0);
}

KvlHandle PascalToTextHandle(const uint8_t *pascal) {
    size_t n = PascalLength(pascal);
    KvlHandle h = KvlNewHandle(n + 1);
    if (h == nullptr) return nullptr;
    char *out = static_cast<char *>(KvlHandleData(h));
    if (n != 0) std::memcpy(out, pascal + 1, n);
    out[n] = '\0';
    return h;
}

int CheckStringValue(ValueContext *ctx, const ScriptValue *value) {
    if (value->type == kValueShortString || value->type == kValueString) return 1;
    RaiseErrorWithValue(ctx, kRuntimeErrorStringExpected, value->type, value->data);
    return 0;
}

// ---- Floats ------------------------------------------------------------------

int FloatFitsSingle(float single, double value) {
    // Equal or unordered: a NaN stays inline.
    double widened = single;
    // The comparison is made in double: 0.5 survives the trip through a single, 0.1 does not.
    return !(widened < value || widened > value);
}

// The single's bit pattern sits in the low 32 bits and is copied out bit by bit, without a numeric
// conversion.
float ValueFloatBits(const ScriptValue &v) {
    uint32_t bits = static_cast<uint32_t>(v.data);
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

// Stores the number in the data word when a single holds it exactly and otherwise in a block with
// the full double. Thus 0.5 needs no allocation and 0.1 does, and no digits are lost either way.
void MakeFloatValue(ValueContext *ctx, double value, ScriptValue *out) {
    float single = static_cast<float>(value);
    // A finite number beyond the range of a single is paired with infinity, which FloatFitsSingle
    // finds unequal, so 1e39 goes to a block.
    if (std::isfinite(value) && std::fabs(value) > 3.4028234663852886e38) single = value > 0 ? INFINITY : -INFINITY;
    if (FloatFitsSingle(single, value)) {
        uint32_t bits;
        std::memcpy(&bits, &single, sizeof bits);
        *out = MakeValue(kValueFloat, bits);
        return;
    }
    NewFloatBlock(ctx, value, out);
}

int NewFloatBlock(ValueContext *ctx, double value, ScriptValue *out) {
    KvlHandle h = HandleNew(kFloatOffset + sizeof(double), false);
    if (h == nullptr) {
        out->type = kValueVoid;
        return 0;
    }
    char *block = static_cast<char *>(KvlHandleData(h));
    auto *header = reinterpret_cast<ObjectHeader *>(block);
    header->methods = &kFloatBlockMethods;
    header->refCount = 1;
    std::memcpy(block + kFloatOffset, &value, sizeof value);
    if (ctx != nullptr) ++ctx->simpleCount;
    *out = MakeValue(kValueBoxedFloat, reinterpret_cast<uintptr_t>(h));
    return 1;
}

// ---- Coercions ---------------------------------------------------------------

int32_t RoundHalfAway(double x) { return ClampToInt32(std::trunc(x >= 0 ? x + 0.5 : x - 0.5)); }

// Answers 1 when the value has an integer form. Floats are rounded by the movie's rule, void
// counts as 0 and objects are asked through their toInteger method. Strings and symbols are
// refused, and no error is raised here; ValueToIntegerChecked does that.
int ValueToInteger(ValueContext *ctx, const ScriptValue *value, int32_t *out) {
    switch (value->type) {
    case kValueInteger: *out = ValueInt(*value); return 1;
    case kValueFloat:
    case kValueBoxedFloat: {
        double d = 0;
        NumberOf(value->type, value->data, &d);
        *out = ContextRound(ctx, d);
        return 1;
    }
    case kValueVoid: *out = 0; return 1;
    case kValueObject: {
        KvlHandle h = ValueHandle(*value);
        if (h == nullptr) return 0;
        const TypeMethodTable *m = ObjectMethods(h);
        return m != nullptr && m->toInteger != nullptr && m->toInteger(ctx, h, out) != 0 ? 1 : 0;
    }
    default: return 0;
    }
}

int ValueToIntegerChecked(ValueContext *ctx, const ScriptValue *value, int32_t *out) {
    if (ValueToInteger(ctx, value, out)) return 1;
    RaiseErrorWithValue(ctx, kRuntimeErrorIntegerExpected, value->type, value->data);
    return 0;
}

int ValueToFloat(ValueContext *ctx, const ScriptValue *value, double *out) {
    switch (value->type) {
    case kValueInteger:
    case kValueFloat:
    case kValueBoxedFloat: return NumberOf(value->type, value->data, out) ? 1 : 0;
    case kValueVoid: *out = 0.0; return 1;
    // Objects have no float method here, so they pass through their integer form and any fraction
    // is lost on the way.
    case kValueObject: {
        int32_t n;
        if (!ValueToInteger(ctx, value, &n)) return 0;
        *out = n;
        return 1;
    }
    default: return 0;
    }
}

int ValueToFloatChecked(ValueContext *ctx, const ScriptValue *value, double *out) {
    if (ValueToFloat(ctx, value, out)) return 1;
    RaiseErrorWithValue(ctx, kRuntimeErrorFloatingPointNumberExpected, value->type, value->data);
    return 0;
}

SymbolId SymbolIdOfText(const char *bytes, size_t length) {
    // The first token of the text: blanks are skipped, and only a word (a
    // name character, then name characters and digits) makes a symbol.
    size_t i = 0;
    while (i < length && static_cast<uint8_t>(bytes[i]) <= 32 && bytes[i] != 13) ++i;
    // Digits are left out on purpose of the first-character test, so "9lives" gives no symbol,
    // while the loop below accepts them later in the word: "  track2 left" gives track2.
    auto isNameChar = [](uint8_t c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '.' ||
               (c >= 0xC0 && c != 0xD7 && c != 0xF7) || c == 0x8A || c == 0x8C || c == 0x9A || c == 0x9C || c == 0x9F;
    };
    if (i >= length || !isNameChar(static_cast<uint8_t>(bytes[i]))) return -1;
    size_t start = i;
    while (i < length && (isNameChar(static_cast<uint8_t>(bytes[i])) || (bytes[i] >= '0' && bytes[i] <= '9'))) ++i;
    // Interning adds a name that is not there yet, so converting a text can make the symbol table
    // grow.
    return InternName(bytes + start, i - start);
}

int ValueToSymbolId(ValueContext *ctx, const ScriptValue *value, SymbolId *out) {
    (void)ctx;
    if (value->type == kValueSymbol) {
        *out = ValueInt(*value);
        return 1;
    }
    if (value->type != kValueShortString && value->type != kValueString) return 0;
    PascalBuffer text;
    // Locking needs a value it may write to, so a local copy is used. It is not retained, as the
    // caller's value stays alive throughout.
    ScriptValue copy = *value;
    StringValueToPascal(&copy, text);
    SymbolId id = SymbolIdOfText(reinterpret_cast<const char *>(text + 1), PascalLength(text));
    if (id < 0) return 0;
    *out = id;
    return 1;
}

int ValueToSymbolChecked(ValueContext *ctx, const ScriptValue *value, SymbolId *out) {
    if (ValueToSymbolId(ctx, value, out)) return 1;
    RaiseErrorWithValue(ctx, kRuntimeErrorSymbolExpected, value->type, value->data);
    return 0;
}

// Cuts the name to size - 1 characters so that the NUL fits. An unknown id gives an empty string.
void SymbolNameToCString(SymbolId id, char *buffer, size_t size) {
    if (buffer == nullptr || size == 0) return;
    size_t length;
    const char *name = NameOfSymbol(id, &length);
    if (name == nullptr) length = 0;
    if (length > size - 1) length = size - 1;
    if (length != 0) std::memcpy(buffer, name, length);
    buffer[length] = '\0';
}

int ValueToObjectHandle(const ScriptValue *value, KvlHandle *out) {
    if (value->type != kValueObject) return 0;
    *out = ValueHandle(*value);
    return 1;
}

// Gets or sets a property by calling the object's own method as a script would: object, property
// and, for a set, the value are pushed, then a count word. Answers 1 when the method handled it.
// For a get the caller then owns *value; for a set *value stays the caller's, as a retained copy
// is pushed.
int ObjectPropertyByMessage(ValueContext *ctx, KvlHandle h, int isSet, SymbolId property, ScriptValue *value) {
    if (ctx == nullptr || h == nullptr) return 0;
    const TypeMethodTable *m = ObjectMethods(h);
    if (m == nullptr || m->callMethod == nullptr) return 0;
    int32_t savedTop = ctx->stackTop;
    ScriptValue object = ObjectValue(h);
    RetainValue(ctx, &object);
    // The first push also saves the caller's accumulator at savedTop, and the pops at the end
    // bring it back from there.
    if (!PushValue(ctx, object)) {
        ReleaseValue(ctx, object);
        return 0;
    }
    PushValue(ctx, SymbolValue(property));
    int32_t argCount = 2;
    if (isSet) {
        ScriptValue v = *value;
        RetainValue(ctx, &v);
        PushValue(ctx, v);
        argCount = 3;
    }
    // The low bits give the argument count and the top bit asks for the function form: a get
    // passes 0x80000002, a set passes 3. The function form leaves the result in the accumulator,
    // where the code below picks it up.
    uint32_t countWord = static_cast<uint32_t>(argCount) | (isSet ? 0u : 0x80000000u);
    // The two pushes before this one are not tested singly; the error number tells here if one of
    // them failed. The pops then release whatever did reach the stack.
    if (!PushValue(ctx, MakeValue(kValueInteger, countWord)) || ctx->errorNumber != 0) {
        while (ctx->stackTop > savedTop) PopAccumulator(ctx);
        return 0;
    }
    int handled = m->callMethod(ctx, h, isSet ? kSymSetProp : kSymGetProp);
    // A method can claim success and still have raised an error, in which case the accumulator
    // holds no result to hand over.
    if (ctx->state == kStateError) handled = 0;
    if (handled && !isSet) {
        *value = ctx->accumulator; // handed over
        // Ownership has moved to *value, so the accumulator is emptied before the pops below,
        // which would otherwise release the result.
        ctx->accumulator = NullValue();
    }
    // Whatever the method left above the saved top is dropped, and the
    // accumulator comes back as it was.
    while (ctx->stackTop > savedTop) PopAccumulator(ctx);
    return handled;
}

// ---- Ordering ----------------------------------------------------------------

int CompareValues(ValueContext *ctx, uint32_t typeA, uintptr_t dataA, uint32_t typeB, uintptr_t dataB) {
    if (typeA == kValueInteger && typeB == kValueInteger)
        return Order(static_cast<int32_t>(static_cast<uint32_t>(dataA)),
                     static_cast<int32_t>(static_cast<uint32_t>(dataB)));
    double a, b;
    // An int32 fits a double exactly, so mixing integers and floats loses nothing: 2 and 2.0 are
    // equal.
    if (NumberOf(typeA, dataA, &a) && NumberOf(typeB, dataB, &b)) return Order(a, b);
    if (ValueIsString(typeA) && ValueIsString(typeB)) {
        ScriptValue va = MakeValue(typeA, dataA), vb = MakeValue(typeB, dataB);
        size_t na, nb;
        const char *ca = StringValueLock(&va, &na);
        const char *cb = StringValueLock(&vb, &nb);
        int r = Sign(KvlCompareNoCase(ca != nullptr ? ca : "", na, cb != nullptr ? cb : "", nb));
        StringValueUnlock(&va);
        StringValueUnlock(&vb);
        return r;
    }
    // Mixed scalars are compared as text without regard to case, so the symbol #name equals the
    // string "NAME". Text beyond the buffer's capacity does not take part.
    if (IsComparableScalar(typeA) && IsComparableScalar(typeB)) {
        PascalBuffer ta, tb;
        ComparisonText(ctx, typeA, dataA, ta);
        ComparisonText(ctx, typeB, dataB, tb);
        return CompareTextsOf(ta, tb);
    }
    if (typeA != typeB) return typeA < typeB ? -1 : 1;
    if (typeA == kValueObject) {
        KvlHandle ha = reinterpret_cast<KvlHandle>(dataA), hb = reinterpret_cast<KvlHandle>(dataB);
        // Both objects must agree to be ordered by handle; otherwise the pair falls through to the
        // engine's comparison.
        if (ObjectOrdersByHandle(ha) && ObjectOrdersByHandle(hb))
            return Order(static_cast<intptr_t>(dataA), static_cast<intptr_t>(dataB));
    }
    if (ctx != nullptr && ctx->engine != nullptr && ctx->engine->compareSameType != nullptr) {
        ScriptValue va = MakeValue(typeA, dataA), vb = MakeValue(typeB, dataB);
        // The answer counts as a 16-bit number, so the low half alone decides the sign.
        return Sign(static_cast<int16_t>(ctx->engine->compareSameType(ctx, &va, &vb)));
    }
    // Without the interpreter: identity and the order of the data words.
    return Order(SignedWord(typeA, dataA), SignedWord(typeB, dataB));
}

// A strict order that tells apart what CompareValues treats as equal: the case of letters matters,
// and values of different types are ordered by their data words without conversion.
int CompareValuesExact(uint32_t typeA, uintptr_t dataA, uint32_t typeB, uintptr_t dataB) {
    if (typeA != typeB) return Order(SignedWord(typeA, dataA), SignedWord(typeB, dataB));
    // The same word means the same block or the same inline number, so a NaN is equal to itself
    // here.
    if (dataA == dataB) return 0;
    if (ValueIsFloat(typeA)) {
        double a = 0, b = 0;
        if (typeA == kValueFloat) {
            a = ValueFloatBits(MakeValue(typeA, dataA));
            b = ValueFloatBits(MakeValue(typeB, dataB));
        } else {
            a = OldFloatOf(dataA);
            b = OldFloatOf(dataB);
        }
        double d = a - b;
        if (d > 0) return 1;
        if (d == 0) return 0;
        return -1; // below zero, or unordered
    }
    if (ValueIsString(typeA)) {
        ScriptValue va = MakeValue(typeA, dataA), vb = MakeValue(typeB, dataB);
        size_t na, nb;
        const char *ca = StringValueLock(&va, &na);
        const char *cb = StringValueLock(&vb, &nb);
        int r = 0;
        // Length decides before content, so "b" sorts ahead of "aa".
        if (na != nb) {
            r = na < nb ? -1 : 1;
        } else {
            for (size_t i = 0; i < na; ++i) {
                // Bytes are compared as signed numbers, which places characters from 0x80 up ahead
                // of the ASCII ones.
                auto x = static_cast<int8_t>(ca[i]), y = static_cast<int8_t>(cb[i]);
                if (x != y) {
                    r = x < y ? -1 : 1;
                    break;
                }
            }
        }
        StringValueUnlock(&va);
        StringValueUnlock(&vb);
        return r;
    }
    return Order(SignedWord(typeA, dataA), SignedWord(typeB, dataB));
}

// ---- Text forms --------------------------------------------------------------

void FormatFloatForPrint(ValueContext *ctx, double value, uint8_t *buffer) {
    // Four decimals apply without an engine; the engine's setting is held between 0 and 30.
    int32_t decimals = ctx != nullptr && ctx->engine != nullptr ? ctx->engine->floatPrecision : 4;
    if (decimals < 0) decimals = 0;
    if (decimals > 30) decimals = 30;
    // The widest finite double needs a sign, 309 digits, a point and 30 decimals, 341 characters
    // in all, which fits.
    char text[512];
    int n = std::snprintf(text, sizeof text, "%.*f", static_cast<int>(decimals), value);
    if (n < 0) n = 0;
    // snprintf answers the length it wanted to write, so that is held to what the array contains
    // before the copy.
    size_t len = static_cast<size_t>(n) < sizeof text ? static_cast<size_t>(n) : sizeof text - 1;
    PascalFromBytes(buffer, text, len);
}

void FormatFloatForString(ValueContext *ctx, float value, uint8_t *buffer) { FormatFloatForPrint(ctx, value, buffer); }

// Writes the message-window form of a value to the sink piece by piece. Strings appear in quotes
// and symbols with '#', and objects describe themselves when their type has a method for it.
// Unlisted types show their number and data word.
void PrintValue(ValueContext *ctx, const ScriptValue *value, DescribeSinkFn sink, void *sinkArg) {
    // A local copy, because locking a string needs a writable value and a short string's
    // characters are read from inside it.
    ScriptValue v = *value;
    switch (v.type) {
    case kValueNull: DescribeAppend(ctx, sink, sinkArg, ResourceOr(2201, "<Null>")); return;
    case kValueVoid: DescribeAppend(ctx, sink, sinkArg, ResourceOr(2202, "<Void>")); return;
    case kValueOldString:
    case kValueShortString:
    case kValueString: {
        // String blocks and short strings keep a NUL after their characters;
        // the block stays locked while the sink runs.
        size_t count;
        const char *chars = StringValueLock(&v, &count);
        DescribeAppend(ctx, sink, sinkArg, "\"%s\"", {chars != nullptr ? chars : ""});
        StringValueUnlock(&v);
        return;
    }
    case kValueObject: {
        KvlHandle h = ValueHandle(v);
        const TypeMethodTable *m = h != nullptr ? ObjectMethods(h) : nullptr;
        if (m != nullptr && m->describe != nullptr) m->describe(ctx, h, sink, sinkArg);
        else DescribeAppend(ctx, sink, sinkArg, ResourceOr(2203, "<Object:%x>"), {static_cast<const void *>(h)});
        return;
    }
    case kValueInteger: DescribeAppend(ctx, sink, sinkArg, "%ld", {ValueInt(v)}); return;
    case kValuePicture:
        DescribeAppend(ctx, sink, sinkArg, ResourceOr(2251, "<Picture:%x>"), {static_cast<unsigned long>(v.data)});
        return;
    case kValueFactory:
        DescribeAppend(ctx, sink, sinkArg, ResourceOr(2203, "<Object:%x>"), {static_cast<unsigned long>(v.data)});
        return;
    case kValueSymbol: {
        PascalBuffer name;
        SymbolName(ProcessSymbolTable(), ValueInt(v), name);
        // The formatter's %p takes a Pascal string here, not an address, as it does for the float
        // text below.
        DescribeAppend(ctx, sink, sinkArg, "#%p", {static_cast<const uint8_t *>(name)});
        return;
    }
    case kValueOldFloat:
    case kValueFloat:
    case kValueBoxedFloat: {
        double d = 0;
        NumberOf(v.type, v.data, &d);
        PascalBuffer text;
        FormatFloatForPrint(ctx, d, text);
        DescribeAppend(ctx, sink, sinkArg, "%p", {static_cast<const uint8_t *>(text)});
        return;
    }
    default: DescribeAppend(ctx, sink, sinkArg, "<%d %x>", {v.type, static_cast<unsigned long>(v.data)}); return;
    }
}

// With a buffer the text replaces its contents. With a null buffer it goes to the engine's message
// sink, and if there is none nothing is printed.
void PrintValueToBuffer(ValueContext *ctx, const ScriptValue *value, uint8_t *buffer) {
    if (buffer != nullptr) {
        PascalSetEmpty(buffer);
        PrintValue(ctx, value, PascalBufferSink, buffer);
        return;
    }
    if (ctx != nullptr && ctx->engine != nullptr && ctx->engine->messageSink != nullptr)
        PrintValue(ctx, value, ctx->engine->messageSink, ctx->engine->messageSinkArg);
}

// Prints a value into a new handle that ends in NUL, after eight bytes from prefix8 if given. The
// caller owns the handle. Null means that memory ran out or the description was not completed.
KvlHandle ValueToTextHandle(ValueContext *ctx, const ScriptValue *value, const uint8_t *prefix8) {
    HandleSink sink{KvlNewHandle(prefix8 != nullptr ? 8 : 0), false};
    if (sink.h == nullptr) return nullptr;
    if (prefix8 != nullptr) std::memcpy(KvlHandleData(sink.h), prefix8, 8);
    // A text made as a value is the whole text or none.
    const DescribeWholeState outer = DescribeWholeBegin();
    PrintValue(ctx, value, AppendToHandle, &sink);
    // Must run on both outcomes, since it closes what DescribeWholeBegin opened and takes back the
    // outer state.
    if (!DescribeWholeEnd(outer)) sink.failed = true;
    // A Pascal string of length one whose character is NUL, so that the terminator goes through
    // the same sink as the text.
    uint8_t nul[2] = {1, 0};
    if (!sink.failed) AppendToHandle(&sink, nul);
    if (sink.failed) {
        KvlDisposeHandle(sink.h);
        return nullptr;
    }
    return sink.h;
}

// ---- Runtime errors ----------------------------------------------------------

void SetScriptError(ValueContext *ctx, int32_t n) {
    if (ctx == nullptr) return;
    ctx->errorNumber = n == kRuntimeErrorOutOfMemoryForString ? kRuntimeErrorOutOfMemory : n;
    ctx->state = kStateError;
}

void SetErrorValue(ValueContext *ctx, const ScriptValue *value) {
    // Keeping a value retains it, which can need memory, so nothing is stored while the error is
    // out of memory.
    if (ctx == nullptr || value == nullptr || ctx->errorNumber == kRuntimeErrorOutOfMemory) return;
    AssignValue(ctx, &ctx->errorValue, value);
}

void RaiseErrorWithValue(ValueContext *ctx, int32_t n, uint32_t type, uintptr_t data) {
    SetScriptError(ctx, n);
    // Out of memory stores no value, so raising it never allocates.
    if (n == kRuntimeErrorOutOfMemory || n == kRuntimeErrorOutOfMemoryForString) return;
    ScriptValue v = MakeValue(type, data);
    SetErrorValue(ctx, &v);
}

void RaiseErrorFor(ValueContext *ctx, int32_t n, uint32_t type, uintptr_t data) {
    RaiseErrorWithValue(ctx, n, type, data);
}

// Passing the null value also replaces a value left by an earlier error, so the message does not
// name the wrong one.
void RaiseError(ValueContext *ctx, int32_t n) { RaiseErrorWithValue(ctx, n, kValueNull, 0); }

int CheckOutOfMemory(ValueContext *ctx) {
    if (MemoryFailed() != 0) {
        RaiseError(ctx, kRuntimeErrorOutOfMemory);
        return 0;
    }
    return 1;
}

// Picks the number that names the wanted type. Types without a case of their own, floats among
// them, give 19, "Wrong type".
void RaiseTypeErrorFor(ValueContext *ctx, uint32_t wantedType, uint32_t type, uintptr_t data) {
    int32_t n;
    switch (wantedType) {
    case kValueOldString:
    case kValueShortString:
    case kValueString: n = 10; break;
    case kValueObject: n = 12; break;
    case kValueInteger: n = 7; break;
    case kValueSymbol: n = 11; break;
    default: n = 19; break;
    }
    RaiseErrorWithValue(ctx, n, type, data);
}

// Translates a component result code into a script error number. Zero means success and stays 0,
// and a code not in the table becomes 97, the general "Error".
int32_t ZemResultToError(uint32_t code) {
    static const struct {
        uint32_t code;
        int32_t error;
    } kMap[] = {
        {SNV_E_BAD_ARGUMENT, kRuntimeErrorInvalidParameter},
        {SNV_E_FILE_NOT_FOUND, kRuntimeErrorFileNotFound},
        {SNV_E_PROPERTY_NOT_HERE, kRuntimeErrorPropertyNotFound},
        {SNV_E_PROPERTY_READ_ONLY, kRuntimeErrorCannotSetThisProperty},
        {SNV_E_STRING_MEMORY, kRuntimeErrorOutOfMemoryForString},
        {SNV_E_RANGE, kRuntimeErrorValueOutOfRange},
        {SNV_E_INTEGER_EXPECTED, kRuntimeErrorIntegerExpected},
        {SNV_E_SYMBOL_EXPECTED, kRuntimeErrorSymbolExpected},
        {SNV_E_FLOAT_EXPECTED, kRuntimeErrorFloatingPointNumberExpected},
        {SNV_E_STRING_EXPECTED, kRuntimeErrorStringExpected},
        {SNV_E_POINT_EXPECTED, kRuntimeErrorPointExpected},
        {SNV_E_RECT_EXPECTED, kRuntimeErrorRectExpected},
        {SNV_E_HANDLER_UNDEFINED, kRuntimeErrorFunctionNotDefined},
        {SNV_E_PARAMETERS_0, kRuntimeErrorZeroParametersExpected},
        {SNV_E_PARAMETERS_1, kRuntimeErrorOneParameterExpected},
        {SNV_E_PARAMETERS_2, kRuntimeErrorTwoParametersExpected},
        {SNV_E_PARAMETERS_3, kRuntimeErrorThreeParametersExpected},
        {SNV_E_PARAMETERS_4, kRuntimeErrorFourParametersExpected},
        {SNV_E_PARAMETER_COUNT, kRuntimeErrorWrongNumberOfParameters},
        {SNV_E_WRONG_TYPE, kRuntimeErrorWrongType},
        {SNV_E_COLOR_EXPECTED, kRuntimeErrorColorExpected},
        {SNV_E_ACCESS_UNSUPPORTED, kRuntimeErrorAccessNotSupported},
        {SNV_E_PROPREF_EXPECTED, kRuntimeErrorPropertyReferenceExpected},
        {SNV_E_OBJECTREF_EXPECTED, kRuntimeErrorWrongType},
        {SNV_E_VECTOR_EXPECTED, kRuntimeErrorVectorExpected},
        {SNV_E_MATRIX_EXPECTED, kRuntimeErrorMatrixExpected},
        {SNV_E_MEMBER_EXPECTED, kRuntimeErrorCastMemberExpected},
        {SNV_E_PICTURE_EXPECTED, kRuntimeErrorPictureExpected},
        {SNV_E_NO_MEMBER, kRuntimeErrorCastMemberNotFound},
        {SNV_E_IMAGE_EXPECTED, kRuntimeErrorImageExpected},
        {SNV_E_MEDIA_NOT_READY, kRuntimeErrorMediaNotReady},
        {SNV_E_PENDING, kRuntimeErrorCastMemberIsNotOnDiskYet},
        {kZemObjectDeleted, kRuntimeErrorObjectHasBeenDeleted},
        {kZemObjectExpected, kRuntimeErrorObjectExpected},
        {kZemObjectIndexRange, kRuntimeErrorIndexOutOfRange},
        {kZemObjectDuplicateName, kRuntimeErrorObjectWithDuplicateNameAlreadyExists},
        {kZemInvalidPoint, kRuntimeErrorInvalidPoint},
        {kZemInvalidVector, kRuntimeErrorInvalidVector},
    };
    if (code == 0) return 0;
    for (const auto &e : kMap)
        if (e.code == code) return e.error;
    return kRuntimeErrorError;
}

const char *RuntimeErrorText(int32_t n) {
    if (n < 0 || n > 1000) return "";
    // Error 6 reads string 2006. A missing string gives "", so the caller does not have to test
    // for null.
    return ResourceOr(2000u + static_cast<uint32_t>(n), "");
}

// Builds the message shown for an error. A text that ends in a blank asks for the value: "List
// expected for handler " with the symbol #go becomes "List expected for handler go". Other texts
// are used alone and the value is ignored.
void RuntimeErrorMessage(ValueContext *ctx, int32_t n, const ScriptValue *value, uint8_t *out) {
    const char *text = RuntimeErrorText(n);
    size_t length = std::strlen(text), trimmed = length;
    while (trimmed > 0 && text[trimmed - 1] == ' ') --trimmed;
    PascalFromBytes(out, text, trimmed);
    if (trimmed == length || value == nullptr || value->type == kValueNull) return;
    PascalAppend(out, " ", 1);
    size_t count = 0;
    // A symbol's name is appended directly, since PrintValueToBuffer would put '#' in front of it.
    const char *name = value->type == kValueSymbol ? NameOfSymbol(ValueInt(*value), &count) : nullptr;
    if (name != nullptr) {
        PascalAppend(out, name, count);
        return;
    }
    PascalBuffer printed;
    PrintValueToBuffer(ctx, value, printed);
    PascalAppend(out, reinterpret_cast<const char *>(printed + 1), PascalLength(printed));
}

// ---- Value stack and accumulator ---------------------------------------------

int GrowValueStack(ValueContext *ctx, int32_t bytes) {
    if (ctx->stack != nullptr && ctx->stackTop + bytes < ctx->stackCapacity) return 1;
    // Computed in 64 bits, as half the capacity plus the request could pass the int32 range before
    // the limit is tested.
    int64_t capacity = static_cast<int64_t>(ctx->stackCapacity) + ctx->stackCapacity / 2 + bytes;
    if (capacity > INT32_MAX / 2) {
        RaiseError(ctx, kRuntimeErrorOutOfMemory);
        return 0;
    }
    bool ok;
    if (ctx->stack == nullptr) {
        ctx->stack = KvlNewHandleClear(static_cast<size_t>(capacity));
        ok = ctx->stack != nullptr;
    } else {
        ok = KvlSetHandleSize(ctx->stack, static_cast<size_t>(capacity));
    }
    if (!ok) {
        RaiseError(ctx, kRuntimeErrorOutOfMemory);
        return 0;
    }
    ctx->stackCapacity = static_cast<int32_t>(capacity);
    return 1;
}

// The accumulator is the top element of the value stack, kept outside the block. Pushing moves it
// into the next slot and leaves the accumulator free for a new value.
ScriptValue *PushAccumulator(ValueContext *ctx) {
    if (!GrowValueStack(ctx, kSlot)) return nullptr;
    ScriptValue *slot = StackSlots(ctx) + ctx->stackTop / kSlot;
    *slot = ctx->accumulator;
    ctx->stackTop += kSlot;
    // The value has moved into the slot without a retain. Marking what is left as an integer
    // prevents a second release of the same reference.
    ctx->accumulator.type = kValueInteger;
    return slot;
}

// Releases the top value and takes the next one down from the block. With an empty block the
// accumulator becomes void.
void PopAccumulator(ValueContext *ctx) {
    ReleaseValue(ctx, ctx->accumulator);
    if (ctx->stackTop < kSlot) {
        ctx->accumulator = VoidValue();
        return;
    }
    ctx->stackTop -= kSlot;
    ctx->accumulator = StackSlots(ctx)[ctx->stackTop / kSlot];
}

// Takes over the caller's reference to v when it answers 1. On 0 the caller still owns v and must
// release it.
int PushValue(ValueContext *ctx, ScriptValue v) {
    if (PushAccumulator(ctx) == nullptr) return 0;
    ctx->accumulator = v;
    return 1;
}

// ---- Built-in arguments and results ------------------------------------------

int32_t BuiltinArgCount(const ValueContext *ctx) { return static_cast<int32_t>(ctx->accumulator.data & 0xFFFF); }

ScriptValue *BuiltinArg(ValueContext *ctx, int32_t n) { return BuiltinArgInline(ctx, n); }

namespace {

int ArgCountError(ValueContext *ctx, int32_t n) {
    // A missing second parameter gives 20 + 2 = 22, "Two parameters expected". Past four there is
    // no such text, so the general error 25 is used.
    RaiseError(ctx, n < 5 ? kRuntimeErrorZeroParametersExpected + n : kRuntimeErrorWrongNumberOfParameters);
    return 0;
}

} // namespace

// Gives the data word of argument n, converting to an integer where that is wanted and possible.
// The word is still owned by the stack, so a handle in it must be retained to outlive the call. On
// 0 an error has been raised.
int GetArgOfType(ValueContext *ctx, int32_t n, uint32_t wanted, uintptr_t *data) {
    ScriptValue *arg = BuiltinArg(ctx, n);
    if (arg == nullptr) return ArgCountError(ctx, n);
    if (arg->type == wanted) {
        *data = arg->data;
        return 1;
    }
    if (wanted == kValueInteger) {
        int32_t i;
        if (ValueToInteger(ctx, arg, &i)) {
            *data = static_cast<uint32_t>(i);
            return 1;
        }
    } else if (wanted == kValueOldFloat && arg->type == kValueInteger) {
        // The argument becomes a float in place so the caller reads a float word.
        MakeFloatValue(ctx, ValueInt(*arg), arg);
        *data = arg->data;
        return 1;
    }
    RaiseTypeErrorFor(ctx, wanted, arg->type, arg->data);
    return 0;
}

int GetOptionalArgOfType(ValueContext *ctx, int32_t n, uint32_t wanted, uintptr_t *data) {
    // An argument that was not passed leaves *data as the caller set it, which lets the caller put
    // a default there first.
    if (n > BuiltinArgCount(ctx)) return 1;
    return GetArgOfType(ctx, n, wanted, data);
}

int GetArgValue(ValueContext *ctx, int32_t n, uint32_t wanted, ScriptValue *out) {
    ScriptValue *arg = BuiltinArg(ctx, n);
    if (arg == nullptr) return ArgCountError(ctx, n);
    // The old string and float types serve as wildcards here: asking for one accepts the newer
    // forms too, and *out keeps the type the argument actually has.
    if (arg->type == wanted || (wanted == kValueOldString && ValueIsString(arg->type)) ||
        (wanted == kValueOldFloat && (arg->type == kValueFloat || arg->type == kValueBoxedFloat))) {
        *out = *arg;
        return 1;
    }
    if (wanted == kValueInteger) {
        int32_t i;
        if (ValueToInteger(ctx, arg, &i)) {
            *out = IntegerValue(i);
            return 1;
        }
    } else if (wanted == kValueOldFloat && arg->type == kValueInteger) {
        // Converted in the stack slot rather than in *out, so that a float block made here is
        // released together with the arguments.
        MakeFloatValue(ctx, ValueInt(*arg), arg);
        *out = *arg;
        return 1;
    }
    RaiseTypeErrorFor(ctx, wanted, arg->type, arg->data);
    return 0;
}

int GetOptionalArgValue(ValueContext *ctx, int32_t n, uint32_t wanted, ScriptValue *out) {
    if (n > BuiltinArgCount(ctx)) {
        *out = NullValue();
        return 1;
    }
    return GetArgValue(ctx, n, wanted, out);
}

// Ends a built-in: releases the arguments, then delivers the result by the call's form. The
// reference in *result is taken over, so the caller must not release it. A null result means there
// is none.
void ReturnFromBuiltin(ValueContext *ctx, ScriptValue *result) {
    if (ctx->errorNumber != 0 || ctx->state == kStateError) {
        // The run unwinds; a result handed over is not kept.
        if (result != nullptr) ReleaseValue(ctx, *result);
        return;
    }
    // Read before the arguments go, because code run by a release may use the accumulator. A word
    // of 0x80000002 means two arguments in function form.
    uint32_t word = static_cast<uint32_t>(ctx->accumulator.data);
    int32_t count = static_cast<int32_t>(word & 0xFFFF);
    bool functionForm = (word & 0x80000000u) != 0;
    // The arguments go from the top down; a release may run code that
    // moves the stack, so after one the stack is read again.
    int32_t top = ctx->stackTop;
    const char *stack = static_cast<const char *>(KvlHandleData(ctx->stack));
    for (int32_t i = 0; i < count && top >= kSlot; ++i) {
        top -= kSlot;
        const ScriptValue *arg = reinterpret_cast<const ScriptValue *>(stack + top);
        if (!ValueOwns(arg->type)) continue;
        // The slot is given up before its value is released, so code run by that release pushes
        // from below it and cannot meet the dying argument again.
        ctx->stackTop = top;
        ReleaseValue(ctx, *arg);
        top = ctx->stackTop;
        stack = static_cast<const char *>(KvlHandleData(ctx->stack));
    }
    ctx->stackTop = top;
    // In function form the result becomes the top of the stack, ready for the expression that
    // called.
    if (functionForm) {
        ctx->accumulator = result != nullptr ? *result : VoidValue();
        return;
    }
    // In command form the result is kept in ctx->result. Without one, the previous result stays.
    if (result != nullptr) {
        ReleaseValue(ctx, ctx->result);
        ctx->result = *result;
    }
    // The count word has been used up, so the accumulator is reloaded with the value the caller
    // had on top before the call.
    if (ctx->stackTop >= kSlot) {
        ctx->stackTop -= kSlot;
        ctx->accumulator = StackSlots(ctx)[ctx->stackTop / kSlot];
    } else {
        ctx->accumulator = VoidValue();
    }
}

void ReturnFromBuiltinTyped(ValueContext *ctx, uint32_t type, uintptr_t data) {
    ScriptValue v = MakeValue(type, data);
    // An old string or float with no block behind it stands for no value, so it is changed before
    // either return path could treat it as a handle.
    if ((type == kValueOldString || type == kValueOldFloat) && data == 0) v = NullValue();
    // The two short paths are tried first; an answer other than 0 means the return is done. What
    // they decline takes the full route.
    if (ReturnPlainFunctionResult(ctx, v.type, v.data)) return;
    if (ReturnPlainCommandResult(ctx, v.type, v.data)) return;
    ReturnFromBuiltin(ctx, &v);
}
