// The value stream: writer, reader and the numbering that ties them.
#include "parlo/values/value_stream.h"

#include <cstring>

#include "core/base/handles.h"
#include "parlo/values/color_date.h"
#include "parlo/values/geometry.h"
#include "parlo/values/list.h"
#include "parlo/values/media_value.h"
#include "parlo/values/object.h"
#include "parlo/values/proplist.h"
#include "parlo/values/symbols.h"

namespace {

// One-word tags. The highest set bit of a tag picks its form: 0x8000 a short object record, 0x4000
// a long one, 0x2000 a short data record, 0x1000 a small integer, 0x0800 a back reference. 0x07xx
// is a long data record and 0x01xx is this list. The reader also accepts kTagNullOld as null,
// while the writer here puts only kTagNull.
enum : uint16_t {
    kTagClass = 0x0100,
    kTagNull = 0x0101,
    kTagVoid = 0x0102,
    kTagNullOld = 0x0103,
    kTagFloatZero = 0x0104,
    kTagFloatOne = 0x0105,
};

// Kinds of data record. On reading, doubles, symbols, strings, pictures and media each take a
// value number; back references, integers and singles take none. The writer has to number the same
// ones or every later back reference shifts.
enum : int32_t {
    kDataBackRef = 0,
    kDataInteger = 2,
    kDataSymbol = 3,
    kDataDouble = 4,
    kDataSingle = 5,
    kDataString = 6,
    kDataPicture = 7,
    kDataMedia = 8,
};

// A longer symbol record is still consumed whole, but only its first 256 bytes form the name.
constexpr size_t kSymbolReadLimit = 256;

// Shared by every open stream. An empty makeMedia, makeColor or makeDate falls back to the
// built-in maker; without findScript a script reads as null, and without findAnnexClass an annex
// class reads as void.
ValueStreamReadHooks g_hooks = {};

// An error held by the stream wins over the fallback, so an I/O failure is not reported as
// malformed data.
int32_t StreamResult(ValueStream *vs, int32_t fallback) {
    int32_t e = KvlStreamError(vs->stream);
    return e != 0 ? e : fallback;
}

// Clamped at zero, because the unsigned subtraction would wrap if the position lay past the end.
uint64_t Remaining(ValueStream *vs) {
    uint64_t size = KvlStreamSize(vs->stream), at = KvlStreamTell(vs->stream);
    return size > at ? size - at : 0;
}

// ---- Arrays of values held by the reader ----------------------------------------

KvlHandle NewValueArray(int32_t capacity) {
    // The handle is allocated at full capacity and then set to size zero, since its size is what
    // counts the elements.
    if (capacity < 0) capacity = 0;
    KvlHandle h = KvlNewHandle(static_cast<size_t>(capacity) * sizeof(ScriptValue));
    if (h != nullptr) KvlSetHandleSize(h, 0);
    return h;
}

// There is no separate counter: resizing the handle is what changes the count.
int32_t ArrayCount(KvlHandle h) { return static_cast<int32_t>(KvlGetHandleSize(h) / sizeof(ScriptValue)); }
// The index is not checked here; BackReference and StoreValueAt test the number against ArrayCount
// first.
ScriptValue *ArrayAt(KvlHandle h, int32_t i) { return static_cast<ScriptValue *>(KvlHandleData(h)) + i; }

// Appends a value the array now owns; -1 when out of memory.
int32_t ArrayAppend(KvlHandle h, const ScriptValue &v) {
    int32_t n = ArrayCount(h);
    // On failure the array has not taken the value, so the caller still owns it and must release
    // it.
    if (n == INT32_MAX || !KvlSetHandleSize(h, (static_cast<size_t>(n) + 1) * sizeof(ScriptValue))) return -1;
    *ArrayAt(h, n) = v;
    return n;
}

// Goes from the last slot to the first and nulls each slot before its value is released, so code
// run by that release finds null there and not a value being torn down.
void ArrayRelease(ValueContext *ctx, KvlHandle h) {
    if (h == nullptr) return;
    for (int32_t i = ArrayCount(h) - 1; i >= 0; --i) {
        ScriptValue v = *ArrayAt(h, i);
        *ArrayAt(h, i) = NullValue();
        ReleaseValue(ctx, v);
    }
    KvlDisposeHandle(h);
}

// ---- Writing ---------------------------------------------------------------------------

int32_t MapKind(uint32_t type) {
    // Index into valueMaps, one map per value type. Types that give -1, such as null, void,
    // integers and plain floats, are never numbered and so are never written as back references.
    switch (type) {
    case kValueObject: return 0;
    case kValueOldString: return 1;
    case kValueShortString: return 2;
    case kValueString: return 3;
    case kValueSymbol: return 4;
    case kValueOldFloat: return 5;
    case kValueBoxedFloat: return 6;
    case kValuePicture: return 7;
    default: return -1;
    }
}

int32_t PutTag(ValueStream *vs, uint32_t tag) { return KvlStreamWriteU16(vs->stream, static_cast<uint16_t>(tag)); }

// Up to 127 bytes, kind and length share the tag: a 5-byte string gives 0x2000 | 5 << 6 | 6 =
// 0x2146. A 200-byte string gives 0x0706 followed by a 32-bit length of 200.
int32_t PutDataRecord(ValueStream *vs, int32_t kind, const void *bytes, uint32_t length) {
    int32_t r;
    if (length <= 127 && kind <= 63) {
        r = PutTag(vs, 0x2000u | (length << 6) | static_cast<uint32_t>(kind));
    } else {
        r = PutTag(vs, 0x0700u | static_cast<uint32_t>(kind));
        if (r == 0) r = KvlStreamWriteU32(vs->stream, length);
    }
    // Nothing is written for length zero, so bytes may then be null, as it is for a symbol without
    // a name.
    if (r == 0 && length != 0) r = KvlStreamWrite(vs->stream, bytes, length);
    return r;
}

// Two bytes if the number fits, otherwise four, high byte first; ReadSigned accepts just these two
// lengths. 3000 is written as 0B B8.
int32_t PutSigned(ValueStream *vs, int32_t kind, int32_t n) {
    uint8_t b[4];
    if (n >= INT16_MIN && n <= INT16_MAX) {
        b[0] = static_cast<uint8_t>(static_cast<uint32_t>(n) >> 8);
        b[1] = static_cast<uint8_t>(n);
        return PutDataRecord(vs, kind, b, 2);
    }
    uint32_t u = static_cast<uint32_t>(n);
    b[0] = static_cast<uint8_t>(u >> 24);
    b[1] = static_cast<uint8_t>(u >> 16);
    b[2] = static_cast<uint8_t>(u >> 8);
    b[3] = static_cast<uint8_t>(u);
    return PutDataRecord(vs, kind, b, 4);
}

// Numbers below 2048 fit in the low 11 bits of the tag, so 5 becomes 0x0805. 2048 needs a data
// record: tag 0x2080, then the bytes 08 00.
int32_t PutBackReference(ValueStream *vs, int32_t number) {
    if (number < 2048) return PutTag(vs, 0x0800u + static_cast<uint32_t>(number));
    return PutSigned(vs, kDataBackRef, number);
}

// The number a value was written under, or -1.
int32_t FindWritten(ValueStream *vs, const ScriptValue *value) {
    int32_t k = MapKind(value->type);
    // Only the object map exists from the start; the others stay null until RegisterWrittenValue
    // first needs them, and a null map means nothing of that type was written yet.
    if (k < 0 || vs->valueMaps[k] == nullptr) return -1;
    ScriptValue number;
    int32_t index;
    if (!PropListFind(vs->ctx, vs->valueMaps[k], value, &number, &index)) return -1;
    return ValueInt(number);
}

// Both flags are set while the list is empty, so there are no entries yet that could be out of
// order.
KvlHandle NewExactMap(ValueContext *ctx, int32_t capacity) {
    KvlHandle h = NewPropList(ctx, capacity);
    if (h != nullptr) {
        ListBlockOf(h)->sorted = 1;
        ListBlockOf(h)->exact = 1;
    }
    return h;
}

// All three string types end up as the same kind of record, so the stream does not tell which one
// it was. The lock is taken on a local copy of the value and held until the bytes are written.
int32_t WriteStringLike(ValueStream *vs, const ScriptValue *value) {
    ScriptValue v = *value;
    size_t n;
    const char *chars = StringValueLock(&v, &n);
    int32_t r = n > UINT32_MAX ? kValueStreamMemory : PutDataRecord(vs, kDataString, chars, static_cast<uint32_t>(n));
    StringValueUnlock(&v);
    return r;
}

int32_t WriteDouble(ValueStream *vs, double d) {
    uint64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    uint8_t b[8];
    // High byte first: i = 0 shifts by 56 and i = 7 by 0. The reader joins the same bytes from two
    // 32-bit words.
    for (int i = 0; i < 8; ++i) b[i] = static_cast<uint8_t>(bits >> (56 - 8 * i));
    return PutDataRecord(vs, kDataDouble, b, 8);
}

// Works in three steps: values that need no number are written and done; a value already numbered
// becomes a back reference; anything else is written in full and then numbered. The numbering must
// happen at the same point as in the reader, as the numbers themselves are not stored with the
// values.
int32_t WriteValueBody(ValueStream *vs, const ScriptValue *value) {
    switch (value->type) {
    case kValueNull: return PutTag(vs, kTagNull);
    case kValueVoid: return PutTag(vs, kTagVoid);
    case kValueInteger: {
        int32_t n = ValueInt(*value);
        // The low 12 bits hold the number in two's complement: 5 gives 0x1005 and -1 gives 0x1FFF.
        if (n >= -2048 && n <= 2047) return PutTag(vs, 0x1000u | (static_cast<uint32_t>(n) & 0xFFFu));
        return PutSigned(vs, kDataInteger, n);
    }
    case kValueFloat: {
        uint32_t bits = static_cast<uint32_t>(value->data);
        // The bit pattern is compared, not the number, so negative zero goes out as a single
        // record and keeps its sign.
        if (bits == 0) return PutTag(vs, kTagFloatZero);
        if (bits == 0x3F800000u) return PutTag(vs, kTagFloatOne);
        uint8_t b[4] = {static_cast<uint8_t>(bits >> 24), static_cast<uint8_t>(bits >> 16),
                        static_cast<uint8_t>(bits >> 8), static_cast<uint8_t>(bits)};
        return PutDataRecord(vs, kDataSingle, b, 4);
    }
    default: break;
    }
    // This lookup is also what ends a cycle: an object met again inside its own values is already
    // registered and goes out as a number.
    int32_t number = FindWritten(vs, value);
    if (number >= 0) return PutBackReference(vs, number);

    int32_t r;
    switch (value->type) {
    case kValueOldString:
    case kValueShortString:
    case kValueString: r = WriteStringLike(vs, value); break;
    case kValueSymbol: {
        size_t n = 0;
        const char *name = NameOfSymbol(ValueInt(*value), &n);
        if (name == nullptr) n = 0;
        r = PutDataRecord(vs, kDataSymbol, name, static_cast<uint32_t>(n));
        break;
    }
    case kValueOldFloat:
    case kValueBoxedFloat: {
        double d = 0;
        // For the old float type the double stored at byte 8 of its block replaces the converted
        // one, provided the block has at least 16 bytes. It is copied with memcpy so that
        // alignment does not matter.
        ValueToFloat(vs->ctx, value, &d);
        if (value->type == kValueOldFloat) {
            KvlHandle h = ValueHandle(*value);
            if (KvlGetHandleSize(h) >= 16) std::memcpy(&d, static_cast<const char *>(KvlHandleData(h)) + 8, 8);
        }
        r = WriteDouble(vs, d);
        break;
    }
    case kValuePicture: {
        KvlHandle h = ValueHandle(*value);
        size_t n = KvlGetHandleSize(h);
        if (n > UINT32_MAX) return kValueStreamMemory;
        // The block stays locked while its bytes are written, and it is unlocked before r is
        // looked at, so a failed write does not leave it locked.
        r = PutDataRecord(vs, kDataPicture, KvlLockHandle(h), static_cast<uint32_t>(n));
        KvlUnlockHandle(h);
        break;
    }
    case kValueObject: {
        KvlHandle h = ValueHandle(*value);
        const TypeMethodTable *m = h != nullptr ? ObjectMethods(h) : nullptr;
        // An object with no write method goes out as void and gets no number, in step with the
        // reader, which does not number a void either.
        if (m == nullptr || m->write == nullptr) return PutTag(vs, kTagVoid);
        // The object registers itself in WriteObjectRecord, before its values.
        return m->write(vs, h);
    }
    default: return kValueStreamMemory; // a type that has no stream form
    }
    if (r != 0) return r;
    // Registered only after the record is complete, matching Register in the reader, which
    // reserves the number once the value has been made.
    return RegisterWrittenValue(vs, value);
}

// ---- Reading ------------------------------------------------------------------------------

int32_t ReadAt(ValueStream *vs, ScriptValue *out);

// A value that the stream registers: the array keeps its own reference.
int32_t Register(ValueStream *vs, const ScriptValue *value) {
    // For values that contain no others, so reserving and storing can happen together. If it
    // fails, the caller's value is still in out, and ReadAt releases it there.
    int32_t n = ReserveValueNumber(vs);
    if (n < 0) return kValueStreamMemory;
    return StoreValueAt(vs, n, value);
}

int32_t ReadBytes(ValueStream *vs, uint32_t length, KvlHandle *out) {
    *out = nullptr;
    // The length is compared with what is left before anything is allocated, so a damaged length
    // cannot ask for gigabytes.
    if (length > Remaining(vs)) return StreamResult(vs, kValueStreamMalformed);
    KvlHandle h = KvlNewHandle(length);
    if (h == nullptr) return kValueStreamMemory;
    // A zero-length record yields an empty handle with no lock and no read.
    if (length != 0 && KvlStreamRead(vs->stream, KvlLockHandle(h), length) != 0) {
        KvlUnlockHandle(h);
        KvlDisposeHandle(h);
        return StreamResult(vs, kValueStreamMalformed);
    }
    if (length != 0) KvlUnlockHandle(h);
    *out = h;
    return 0;
}

// A length other than 2 or 4 is malformed and consumes nothing. Two-byte numbers are sign-extended
// through int16_t.
int32_t ReadSigned(ValueStream *vs, uint32_t length, int32_t *n) {
    if (length == 2) {
        *n = static_cast<int16_t>(KvlStreamReadU16(vs->stream));
    } else if (length == 4) {
        *n = static_cast<int32_t>(KvlStreamReadU32(vs->stream));
    } else {
        return kValueStreamMalformed;
    }
    return StreamResult(vs, 0);
}

// Only numbers already handed out are valid. A slot that is reserved but not yet filled reads as
// null, which is what a script's own fields would get if they referred to that script.
int32_t BackReference(ValueStream *vs, int64_t number, ScriptValue *out) {
    if (number < 0 || number >= ArrayCount(vs->valueArray)) return kValueStreamMalformed;
    *out = *ArrayAt(vs->valueArray, static_cast<int32_t>(number));
    // RetainValue works on the copy in out and can leave it void. If the stored value is of an
    // owning type and the copy came back void, the retain failed for lack of memory.
    RetainValue(vs->ctx, out);
    if (ValueOwns(ArrayAt(vs->valueArray, static_cast<int32_t>(number))->type) && out->type == kValueVoid)
        return kValueStreamMemory;
    return 0;
}

int32_t ReadDataRecord(ValueStream *vs, int32_t kind, uint32_t length, ScriptValue *out) {
    ValueContext *ctx = vs->ctx;
    switch (kind) {
    case kDataBackRef: {
        int32_t n;
        int32_t r = ReadSigned(vs, length, &n);
        return r != 0 ? r : BackReference(vs, n, out);
    }
    case kDataInteger: {
        int32_t n;
        int32_t r = ReadSigned(vs, length, &n);
        if (r == 0) *out = IntegerValue(n);
        return r;
    }
    case kDataSingle: {
        // Singles are not registered, because the writer returns for a plain float before it
        // reaches the numbering.
        if (length != 4) return kValueStreamMalformed;
        uint32_t bits = KvlStreamReadU32(vs->stream);
        if (KvlStreamError(vs->stream) != 0) return KvlStreamError(vs->stream);
        float f;
        std::memcpy(&f, &bits, sizeof f);
        MakeFloatValue(ctx, f, out);
        return out->type == kValueVoid ? kValueStreamMemory : 0;
    }
    case kDataDouble: {
        if (length != 8) return kValueStreamMalformed;
        // The high word comes first; the two declarators are evaluated in order, so the reads
        // cannot swap.
        uint64_t hi = KvlStreamReadU32(vs->stream), lo = KvlStreamReadU32(vs->stream);
        if (KvlStreamError(vs->stream) != 0) return KvlStreamError(vs->stream);
        uint64_t bits = hi << 32 | lo;
        double d;
        std::memcpy(&d, &bits, sizeof d);
        MakeFloatValue(ctx, d, out);
        if (out->type == kValueVoid) return kValueStreamMemory;
        // The number is taken whatever type MakeFloatValue chose, since the writer numbered the
        // value when it wrote the double.
        return Register(vs, out);
    }
    case kDataSymbol:
    case kDataString:
    case kDataPicture:
    case kDataMedia: break;
    default: return kValueStreamMalformed;
    }
    // The remaining kinds all start from the raw bytes. Each case below must either dispose of the
    // handle or pass it on.
    KvlHandle bytes;
    int32_t r = ReadBytes(vs, length, &bytes);
    if (r != 0) return r;
    const char *chars = static_cast<const char *>(KvlHandleData(bytes));
    switch (kind) {
    case kDataSymbol: {
        SymbolId id = SymbolIdOfText(chars, length < kSymbolReadLimit ? length : kSymbolReadLimit);
        KvlDisposeHandle(bytes);
        if (id < 0) return kValueStreamMalformed;
        *out = SymbolValue(id);
        return Register(vs, out);
    }
    case kDataString: {
        int ok = MakeStringValue(ctx, chars, length, out);
        KvlDisposeHandle(bytes);
        if (!ok) return kValueStreamMemory;
        return Register(vs, out);
    }
    // The value takes over the handle itself, so it is not disposed of here as in the other cases.
    case kDataPicture: *out = MakeValue(kValuePicture, reinterpret_cast<uintptr_t>(bytes)); return Register(vs, out);
    default: { // media
        auto make = g_hooks.makeMedia != nullptr ? g_hooks.makeMedia : MakeMediaFromStream;
        int made = make(ctx, static_cast<const uint8_t *>(KvlHandleData(bytes)), length, out);
        KvlDisposeHandle(bytes);
        // Media that cannot be made reads as null but still takes its number, so the values after
        // it keep theirs.
        if (!made) *out = NullValue();
        return Register(vs, out);
    }
    }
}

void ReleaseFields(ValueContext *ctx, ScriptValue *held, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) ReleaseAndClearValue(ctx, &held[i]);
}

// Reads up to `keep` values into held[] and drops the rest of count.
int32_t ReadFields(ValueStream *vs, uint32_t count, ScriptValue *held, uint32_t keep) {
    // Every slot is null before the first read. Fields that the record lacks therefore read as
    // null, and after a failure the caller can release held[] again without harm.
    for (uint32_t i = 0; i < keep; ++i) held[i] = NullValue();
    for (uint32_t i = 0; i < count; ++i) {
        ScriptValue v;
        int32_t r = ReadAt(vs, &v);
        if (r != 0) {
            ReleaseFields(vs->ctx, held, keep);
            return r;
        }
        if (i < keep) held[i] = v;
        else ReleaseValue(vs->ctx, v);
    }
    return 0;
}

// The first value of the record holds the flags and the rest are elements, so a property list with
// count 5 has (5 - 1) / 2 = 2 pairs. An empty record has no flags and makes an empty list.
int32_t ReadListRecord(ValueStream *vs, int32_t kind, uint32_t count, ScriptValue *out) {
    ValueContext *ctx = vs->ctx;
    const TypeMethodTable *table = kind == kStreamKindPoint  ? &kPointMethods
                                   : kind == kStreamKindRect ? &kRectMethods
                                   : kind == kStreamKindList ? &kLinearListMethods
                                                             : &kPropListMethods;
    int32_t width = kind == kStreamKindPropList ? 2 : 1;
    uint32_t elements = count == 0 ? 0 : (count - 1) / static_cast<uint32_t>(width);
    // A point has two numbers and a rect four; any other shape is not one.
    if ((kind == kStreamKindPoint && count != 3) || (kind == kStreamKindRect && count != 5))
        return kValueStreamMalformed;
    // Reserved before the flags are read, because the writer numbers an object before any of its
    // values.
    int32_t number = ReserveValueNumber(vs);
    if (number < 0) return kValueStreamMemory;
    int32_t flags = 0;
    if (count != 0) {
        ScriptValue f;
        int32_t r = ReadAt(vs, &f);
        if (r != 0) return r;
        // Flags of another type count as zero, leaving the list neither sorted nor exact.
        if (f.type == kValueInteger) flags = ValueInt(f);
        ReleaseValue(ctx, f);
    }
    // Room grows with what arrives rather than with what the count claims.
    KvlHandle h = ListBlockNew(ctx, table, width, static_cast<int32_t>(elements < 16 ? elements : 16));
    if (h == nullptr) return kValueStreamMemory;
    ListBlockOf(h)->sorted = (flags & 1) != 0;
    ListBlockOf(h)->exact = (flags & 2) != 0;
    *out = ObjectValue(h);
    // Stored before the elements are read, so an element that refers back to this list finds it.
    // From here both out and the value array hold a reference.
    int32_t r = StoreValueAt(vs, number, out);
    for (uint32_t i = 0; r == 0 && i < elements; ++i) {
        ScriptValue v[2];
        r = ReadFields(vs, static_cast<uint32_t>(width), v, static_cast<uint32_t>(width));
        if (r != 0) break;
        // The count goes up only after a whole element is in place, so a failure midway leaves a
        // shorter list with no half-filled pair.
        if (!ListBlockReserve(h, width, int64_t{i} + 1)) {
            ReleaseFields(ctx, v, static_cast<uint32_t>(width));
            r = kValueStreamMemory;
            break;
        }
        // The references move into the list with the bytes, so v is not released afterwards. The
        // address is taken after the reserve, which may have changed the list's storage.
        std::memcpy(ListValues(h) + static_cast<size_t>(i) * width, v, sizeof(ScriptValue) * width);
        ListBlockOf(h)->count = static_cast<int32_t>(i + 1);
    }
    // A property list record of an even count has one value over.
    if (r == 0 && count != 0) r = SkipValues(vs, count - 1 - elements * static_cast<uint32_t>(width));
    return r;
}

int32_t ReadObjectRecord(ValueStream *vs, int32_t kind, uint32_t count, ScriptValue *out) {
    ValueContext *ctx = vs->ctx;
    if (kind == 1 || kind == 17 || kind == 18) return 0; // null, and nothing more is read
    // Every value takes at least its two-byte tag.
    if (count > Remaining(vs) / 2) return StreamResult(vs, kValueStreamMalformed);
    switch (kind) {
    case kStreamKindList:
    case kStreamKindPoint:
    case kStreamKindRect:
    case kStreamKindPropList: return ReadListRecord(vs, kind, count, out);
    case kStreamKindScript: {
        int32_t number = ReserveValueNumber(vs);
        if (number < 0) return kValueStreamMemory;
        // A script needs an integer and three strings. The third field is checked for type but not
        // passed to the finder; values past the fourth are read and dropped.
        ScriptValue f[4];
        int32_t r = ReadFields(vs, count, f, 4);
        if (r == 0 && (count < 4 || f[0].type != kValueInteger || !ValueIsString(f[1].type) ||
                       !ValueIsString(f[2].type) || !ValueIsString(f[3].type)))
            r = kValueStreamMalformed;
        // Without a finder, or if it finds nothing, no error is raised and the reserved slot stays
        // null, so later references to the script give null.
        if (r == 0 && g_hooks.findScript != nullptr && g_hooks.findScript(ctx, ValueInt(f[0]), &f[1], &f[3], out))
            r = StoreValueAt(vs, number, out);
        ReleaseFields(ctx, f, 4);
        return r;
    }
    case kStreamKindAnnexClass: {
        int32_t number = ReserveValueNumber(vs);
        if (number < 0) return kValueStreamMemory;
        ScriptValue name;
        int32_t r = ReadFields(vs, count, &name, 1);
        *out = VoidValue();
        // A class that is not found becomes void, and that void is stored under the number like
        // any other result.
        if (r == 0 && g_hooks.findAnnexClass != nullptr && !g_hooks.findAnnexClass(ctx, &name, out)) *out = VoidValue();
        if (r == 0) r = StoreValueAt(vs, number, out);
        ReleaseValue(ctx, name);
        return r;
    }
    case kStreamKindColor:
    case kStreamKindDate: {
        int32_t number = ReserveValueNumber(vs);
        if (number < 0) return kValueStreamMemory;
        ScriptValue f[3];
        int32_t r = ReadFields(vs, count, f, 3);
        // The maker is told how many fields really arrived, at most three; missing ones are null
        // in f.
        uint32_t n = count < 3 ? count : 3;
        auto make = kind == kStreamKindColor ? g_hooks.makeColor : g_hooks.makeDate;
        if (make == nullptr) make = kind == kStreamKindColor ? MakeColorFromStream : MakeDateFromStream;
        // Fields that are not integers (or seconds outside the day) make no object.
        if (r == 0)
            r = make(ctx, f, static_cast<int32_t>(n), out) ? StoreValueAt(vs, number, out)
                : MemoryFailed() != 0                      ? kValueStreamMemory
                                                           : kValueStreamMalformed;
        ReleaseFields(ctx, f, 3);
        return r;
    }
    default: break;
    }
    if (kind >= kValueStreamFirstClassKind) {
        // Class kinds count up from kValueStreamFirstClassKind, so the difference is an index into
        // classArray. An index not yet filled is malformed.
        int32_t index = kind - kValueStreamFirstClassKind;
        if (vs->classArray == nullptr || index >= ArrayCount(vs->classArray)) return kValueStreamMalformed;
        ScriptValue cls = *ArrayAt(vs->classArray, index);
        // The instance gets its number even if its class turns out to be unusable and the values
        // are skipped, so later numbers still match.
        int32_t number = ReserveValueNumber(vs);
        if (number < 0) return kValueStreamMemory;
        KvlHandle ch = cls.type == kValueObject ? ValueHandle(cls) : nullptr;
        const TypeMethodTable *m = ch != nullptr ? ObjectMethods(ch) : nullptr;
        if (m != nullptr && m->readInstance != nullptr) {
            // The instance's values may contain other instances, which overwrite these two fields,
            // so the outer record's count and number are put back afterwards.
            uint32_t savedCount = vs->recordCount;
            int32_t savedNumber = vs->instanceNumber;
            vs->recordCount = count;
            vs->instanceNumber = number;
            int32_t r = m->readInstance(vs, ch, out);
            vs->recordCount = savedCount;
            vs->instanceNumber = savedNumber;
            return r;
        }
    }
    // Unknown kinds, and instances of what is not a class, read as null.
    return SkipValues(vs, count);
}

// Reads one tag and what it announces. The tests run from the highest bit down and their order
// matters, since lower bits carry data: 0x8503 is a short object record of kind 3 with 5 values,
// although bit 0x0400 is set as well.
int32_t ReadAt(ValueStream *vs, ScriptValue *out) {
    *out = NullValue();
    // Returns before the depth is raised, so it must not be lowered on this path. The limit keeps
    // deeply nested data from exhausting the native stack.
    if (vs->depth >= kValueStreamMaxDepth || NativeStackLow()) return kValueStreamTooDeep;
    ++vs->depth;
    int32_t r = 0;
    // A second pass happens only after a class tag, so the instance that follows its class adds no
    // depth.
    for (;;) {
        uint32_t t = KvlStreamReadU16(vs->stream);
        if (KvlStreamError(vs->stream) != 0) {
            r = KvlStreamError(vs->stream);
            break;
        }
        if (t == 0) {
            r = kValueStreamMalformed;
        } else if (t & 0x8000u) {
            r = ReadObjectRecord(vs, static_cast<int32_t>(t & 0xFFu), (t >> 8) & 0x7Fu, out);
        } else if (t & 0x4000u) {
            uint32_t count = KvlStreamReadU32(vs->stream);
            r = KvlStreamError(vs->stream) != 0 ? KvlStreamError(vs->stream)
                                                : ReadObjectRecord(vs, static_cast<int32_t>(t & 0x3FFFu), count, out);
        } else if (t & 0x2000u) {
            r = ReadDataRecord(vs, static_cast<int32_t>(t & 0x3Fu), (t >> 6) & 0x7Fu, out);
        } else if (t & 0x1000u) {
            // Undoes the 12-bit two's complement: 0x1FFE gives 4094 - 4096 = -2.
            int32_t n = static_cast<int32_t>(t & 0xFFFu);
            if (t & 0x800u) n -= 4096;
            *out = IntegerValue(n);
        } else if (t & 0x0800u) {
            r = BackReference(vs, t & 0x7FFu, out);
        } else if ((t >> 8) == 0x07u) {
            uint32_t length = KvlStreamReadU32(vs->stream);
            r = KvlStreamError(vs->stream) != 0 ? KvlStreamError(vs->stream)
                                                : ReadDataRecord(vs, static_cast<int32_t>(t & 0xFFu), length, out);
        } else if (t == kTagClass) {
            // The class, then (in this same loop) the record of its instance.
            ScriptValue cls;
            r = ReadAt(vs, &cls);
            if (r == 0) {
                // classArray takes over the reference to the class, and cls is released here only
                // if the append fails.
                if (vs->classArray == nullptr || ArrayAppend(vs->classArray, cls) < 0) {
                    ReleaseValue(vs->ctx, cls);
                    r = kValueStreamMemory;
                } else {
                    continue;
                }
            }
        } else if (t == kTagNull || t == kTagNullOld) {
            *out = NullValue();
        } else if (t == kTagVoid) {
            *out = VoidValue();
        } else if (t == kTagFloatZero || t == kTagFloatOne) {
            MakeFloatValue(vs->ctx, t == kTagFloatOne ? 1.0 : 0.0, out);
        } else {
            r = kValueStreamMalformed;
        }
        break;
    }
    --vs->depth;
    // On failure out is released and set to null, so no caller has to clean up a partly read
    // value.
    if (r != 0) {
        ReleaseValue(vs->ctx, *out);
        *out = NullValue();
    }
    return r;
}

} // namespace

// ---- Interface ------------------------------------------------------------------------------

void SetValueStreamReadHooks(const ValueStreamReadHooks *hooks) {
    // Null resets all hooks at once, including those set through the two single setters below.
    g_hooks = hooks != nullptr ? *hooks : ValueStreamReadHooks{};
}

void SetValueStreamScriptFinder(int (*findScript)(ValueContext *ctx, int32_t memberNumber,
                                                  const ScriptValue *memberName, const ScriptValue *fileName,
                                                  ScriptValue *out)) {
    // Changes this hook alone; a later SetValueStreamReadHooks replaces it together with the rest.
    g_hooks.findScript = findScript;
}

void SetValueStreamAnnexClassFinder(int (*findAnnexClass)(ValueContext *ctx, const ScriptValue *name,
                                                          ScriptValue *out)) {
    g_hooks.findAnnexClass = findAnnexClass;
}

int32_t ValueStreamOpenWrite(ValueContext *ctx, KvlStream *stream, int32_t classCapacity, int32_t valueCapacity,
                             ValueStream *out) {
    // Zeroing first makes every table pointer null, so ValueStreamClose can clean up when only one
    // of the maps was made. It also starts the numbering at 0.
    std::memset(out, 0, sizeof *out);
    out->ctx = ctx;
    out->stream = stream;
    out->writing = 1;
    out->nextClassKind = kValueStreamFirstClassKind;
    out->classMap = NewExactMap(ctx, classCapacity);
    out->valueMaps[0] = NewExactMap(ctx, valueCapacity);
    if (out->classMap == nullptr || out->valueMaps[0] == nullptr) {
        ValueStreamClose(out);
        return kValueStreamMemory;
    }
    return 0;
}

int32_t ValueStreamOpenRead(ValueContext *ctx, KvlStream *stream, int32_t classCapacity, int32_t valueCapacity,
                            ValueStream *out) {
    // The writing flag stays 0. Value numbers are positions in valueArray, so they begin at 0 just
    // as the writer's do.
    std::memset(out, 0, sizeof *out);
    out->ctx = ctx;
    out->stream = stream;
    out->nextClassKind = kValueStreamFirstClassKind;
    out->classArray = NewValueArray(classCapacity);
    out->valueArray = NewValueArray(valueCapacity);
    if (out->classArray == nullptr || out->valueArray == nullptr) {
        ValueStreamClose(out);
        return kValueStreamMemory;
    }
    return 0;
}

// Releases the tables with the references they hold and leaves the underlying stream open. The
// pointers are cleared, so a second call does nothing.
void ValueStreamClose(ValueStream *vs) {
    ValueContext *ctx = vs->ctx;
    if (vs->classMap != nullptr) ReleaseObjectBlock(ctx, vs->classMap);
    for (KvlHandle &map : vs->valueMaps) {
        if (map != nullptr) ReleaseObjectBlock(ctx, map);
        map = nullptr;
    }
    ArrayRelease(ctx, vs->classArray);
    ArrayRelease(ctx, vs->valueArray);
    vs->classMap = vs->classArray = vs->valueArray = nullptr;
}

int32_t WriteValue(ValueStream *vs, const ScriptValue *value) {
    if (vs->depth >= kValueStreamMaxDepth || NativeStackLow()) return kValueStreamTooDeep;
    ++vs->depth;
    int32_t r = WriteValueBody(vs, value);
    --vs->depth;
    // Also catches an error that the stream recorded but no single write returned.
    if (r == 0 && KvlStreamError(vs->stream) != 0) r = KvlStreamError(vs->stream);
    return r;
}

// Must run once for each value the reader will number, and in the same order. Types without a map
// return 0 and use up no number.
int32_t RegisterWrittenValue(ValueStream *vs, const ScriptValue *value) {
    int32_t k = MapKind(value->type);
    if (k < 0) return 0;
    if (vs->valueMaps[k] == nullptr && (vs->valueMaps[k] = NewExactMap(vs->ctx, 8)) == nullptr)
        return kValueStreamMemory;
    ScriptValue number = IntegerValue(vs->nextValueNumber);
    if (!PropListSetProp(vs->ctx, vs->valueMaps[k], value, &number, 1)) return kValueStreamMemory;
    // Moves on only after the entry is stored, so a failed insert does not use up a number.
    ++vs->nextValueNumber;
    return 0;
}

// Writes only the header; the caller then writes exactly count values. With a class handle the
// passed kind is ignored and the class's own kind is used.
int32_t WriteObjectRecord(ValueStream *vs, KvlHandle object, KvlHandle classHandle, int32_t kind, uint32_t count) {
    int32_t r = 0;
    if (classHandle != nullptr) {
        ScriptValue cls = ObjectValue(classHandle), known;
        int32_t index;
        if (PropListFind(vs->ctx, vs->classMap, &cls, &known, &index)) {
            kind = ValueInt(known);
        } else {
            // The long form has 14 bits for the kind, so 0x3FFF is the last one that can be
            // written.
            if (vs->nextClassKind > 0x3FFF) return kValueStreamMalformed;
            kind = vs->nextClassKind++;
            ScriptValue k = IntegerValue(kind);
            // The class is entered before its own record is written, so an instance of it met
            // inside that record finds the kind and does not announce the class again.
            if (!PropListSetProp(vs->ctx, vs->classMap, &cls, &k, 1)) return kValueStreamMemory;
            r = PutTag(vs, kTagClass);
            if (r == 0) r = WriteValue(vs, &cls);
            if (r != 0) return r;
        }
    }
    // Short form: 3 values of kind 20 give 0x8000 | 3 << 8 | 20 = 0x8314. With 200 values the tag
    // is 0x4014 and the count follows in 32 bits.
    if (count <= 127 && kind <= 255) {
        r = PutTag(vs, 0x8000u | (count << 8) | static_cast<uint32_t>(kind));
    } else {
        r = PutTag(vs, 0x4000u | (static_cast<uint32_t>(kind) & 0x3FFFu));
        if (r == 0) r = KvlStreamWriteU32(vs->stream, count);
    }
    if (r != 0) return r;
    // Numbered after its class but before its values, which lets a value refer back to the object
    // and matches the point where the reader reserves the number.
    ScriptValue self = ObjectValue(object);
    return RegisterWrittenValue(vs, &self);
}

int32_t ReadValue(ValueStream *vs, ScriptValue *out) {
    *out = NullValue();
    // Numbering runs on across calls on one stream, so a later value can refer to an earlier one.
    // The starting count separates what this call adds from what was there before.
    int32_t start = vs->valueArray != nullptr ? ArrayCount(vs->valueArray) : 0;
    if (vs->valueArray == nullptr) return kValueStreamMemory;
    int32_t r = ReadAt(vs, out);
    if (r != 0) {
        // What this read made is dropped. Lists and property lists are
        // emptied first: one that refers back to itself would otherwise keep
        // itself alive.
        for (int32_t i = start; i < ArrayCount(vs->valueArray); ++i) {
            ScriptValue v = *ArrayAt(vs->valueArray, i);
            // The second argument is the width of an element: one value for a linear list, two for
            // a property list. The slots themselves remain until the stream is closed.
            if (IsLinearListKind(&v)) ListBlockClear(vs->ctx, ValueHandle(v), 1);
            else if (IsPropList(&v)) ListBlockClear(vs->ctx, ValueHandle(v), 2);
        }
    }
    return r;
}

// Readers of nested records call this before their values and StoreValueAt once the object exists.
// Until then the slot holds null. Gives -1 without a value array or memory.
int32_t ReserveValueNumber(ValueStream *vs) {
    if (vs->valueArray == nullptr) return -1;
    int32_t n = ArrayAppend(vs->valueArray, NullValue());
    if (n >= 0) vs->nextValueNumber = n + 1;
    return n;
}

// The array takes a reference of its own and the caller keeps the one it has. The old value is
// released last, after the slot holds the new one, so storing the same value again cannot free it.
int32_t StoreValueAt(ValueStream *vs, int32_t number, const ScriptValue *value) {
    if (vs->valueArray == nullptr || number < 0 || number >= ArrayCount(vs->valueArray)) return kValueStreamMalformed;
    ScriptValue copy = *value;
    RetainValue(vs->ctx, &copy);
    if (ValueOwns(value->type) && copy.type == kValueVoid) return kValueStreamMemory;
    ScriptValue old = *ArrayAt(vs->valueArray, number);
    *ArrayAt(vs->valueArray, number) = copy;
    ReleaseValue(vs->ctx, old);
    return 0;
}

// Skipped values are read in full, because a record does not give its total size in bytes and the
// values inside still take numbers. They stay in valueArray for later back references.
int32_t SkipValues(ValueStream *vs, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
        ScriptValue v;
        int32_t r = ReadAt(vs, &v);
        ReleaseValue(vs->ctx, v);
        if (r != 0) return r;
    }
    return 0;
}

// The reader gives a void no number, so nothing may be registered for it.
int32_t ValueStreamWriteVoid(ValueStream *vs) { return PutTag(vs, kTagVoid); }

int32_t WriteMediaRecord(ValueStream *vs, KvlHandle object, const void *bytes, uint32_t length) {
    // Unlike WriteObjectRecord, the object is registered after its bytes: a media record holds no
    // values that could refer back to it, and the reader numbers it once it is made.
    int32_t r = PutDataRecord(vs, kDataMedia, bytes, length);
    if (r != 0) return r;
    ScriptValue self = ObjectValue(object);
    return RegisterWrittenValue(vs, &self);
}
