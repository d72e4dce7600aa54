// Points and rects: their built-ins, methods, properties and geometry.
#include "parlo/values/geometry.h"

#include <algorithm>

#include "parlo/values/formatter.h"
#include "parlo/values/runtime_errors.h"
#include "parlo/values/symbols.h"

namespace {

// These numbers are compared directly with incoming messages and property names, so they must
// agree with the ids the symbol table gives those names.
enum : SymbolId {
    kSymTop = 70,
    kSymLeft = 71,
    kSymWidth = 72,
    kSymHeight = 73,
    kSymRight = 80,
    kSymBottom = 81,
    kSymLocV = 82,
    kSymLocH = 83,
    kSymOffset = 178,
    kSymAdd = 203,
    kSymAddAt = 204,
    kSymAppend = 206,
    kSymDeleteAt = 207,
    kSymDeleteAll = 208,
    kSymDeleteProp = 209,
    kSymGetaProp = 213,
    kSymGetPropAt = 214,
    kSymSetaProp = 220,
    kSymSort = 224,
    kSymIlk = 227,
    kSymInflate = 229,
    kSymIntersect = 230,
    kSymUnion = 231,
    kSymMap = 232,
    kSymInside = 233,
};

// The position in this array is the element index in the list block: 0 is horizontal, 1 vertical.
// PointRecord is initialised the other way round, v before h, so conversions between the two must
// swap.
const SymbolId kPointNames[2] = {kSymLocH, kSymLocV};
// Elements run left, top, right, bottom, whereas RectRecord is initialised as top, left, bottom,
// right. Opposite edges lie two elements apart, which the width and height properties rely on.
const SymbolId kRectNames[4] = {kSymLeft, kSymTop, kSymRight, kSymBottom};

// Reads an element as an integer for the geometry code. It raises no error itself: an element
// beyond the count, or one that does not convert, reads as 0.
int32_t Element(ValueContext *ctx, KvlHandle h, int32_t i) {
    if (i >= ListBlockOf(h)->count) return 0;
    ScriptValue v = ListValues(h)[i];
    int32_t n = 0;
    if (!ValueToInteger(ctx, &v, &n)) n = 0;
    return n;
}

// Limits a mapped coordinate to the signed 16-bit range: 40000 becomes 32767.
int Clamp16(int64_t x) { return static_cast<int>(std::clamp<int64_t>(x, -32768, 32767)); }

// What a point or rect element stores: newer movies keep integers and floats
// as they are, older ones (and every other value) keep the integer.
int ElementValue(ValueContext *ctx, const ScriptValue *value, ScriptValue *out) {
    // The conversion runs even when the value will be kept as it is, because it is also the check
    // that rejects unsuitable values. On failure out is left unset, so callers must test the
    // answer before using it.
    int32_t n;
    if (!ValueToInteger(ctx, value, &n)) {
        RaiseErrorWithValue(ctx, kRuntimeErrorIntegerExpected, value->type, value->data);
        return 0;
    }
    // With decimalPoint other than -1, a float 2.5 stays a float in the element; with -1 the
    // integer from ValueToInteger is stored. The copy is not retained here: SetElement and
    // BuildGeometry take the reference when they store it.
    bool keep = ctx->decimalPoint != -1 &&
                (value->type == kValueInteger || value->type == kValueFloat || value->type == kValueBoxedFloat);
    *out = keep ? *value : IntegerValue(n);
    return 1;
}

// Stores a retained copy of value as element i, padding with 0 should the
// block be shorter (a list made into a point keeps its count).
int SetElement(ValueContext *ctx, KvlHandle h, int32_t i, const ScriptValue *value) {
    // Setting element 3 of a block with one element opens a gap of 3 - 1 + 1 = 3 slots at index 1.
    int32_t count = ListBlockOf(h)->count;
    if (i >= count) {
        if (!ListBlockInsertGap(h, 1, count, i - count + 1)) {
            RaiseError(ctx, kRuntimeErrorOutOfMemory);
            return 0;
        }
        for (int32_t k = count; k <= i; ++k) ListValues(h)[k] = IntegerValue(0);
    }
    // The padding above must come first, so that the slot already holds a proper value when
    // AssignValue replaces it.
    AssignValue(ctx, &ListValues(h)[i], value);
    return 1;
}

// Answers the element index of a name, or -1, which callers take to mean that the name is not a
// coordinate of this type.
int NameIndex(SymbolId name, const SymbolId *names, int32_t n) {
    for (int32_t i = 0; i < n; ++i)
        if (names[i] == name) return i;
    return -1;
}

// Values must come in element order, horizontal before vertical. A failed allocation answers null
// without raising an error; that is left to the callers.
KvlHandle NewGeometry(ValueContext *ctx, const TypeMethodTable *methods, const int32_t *values, int32_t n) {
    KvlHandle h = NewListOfType(ctx, methods, n);
    if (h == nullptr) return nullptr;
    for (int32_t i = 0; i < n; ++i) ListValues(h)[i] = IntegerValue(values[i]);
    // The count is set only after the slots are filled, so it never covers a slot without a value.
    ListBlockOf(h)->count = n;
    return h;
}

// Answers 1 even when memory runs out, since 1 means the method was handled; the failure travels
// as the pending error, with void as the result.
int ReturnRect(ValueContext *ctx, const RectRecord &r, ScriptValue *result) {
    if (!MakeRectValue(ctx, r, result)) RaiseError(ctx, kRuntimeErrorOutOfMemory);
    return 1;
}

// Fetches argument n as a rect. On 0 the error has already been raised, naming the offending value
// if there was one, so callers just return.
int RectArg(ValueContext *ctx, int32_t n, RectRecord *r) {
    ScriptValue *arg = BuiltinArg(ctx, n);
    if (arg != nullptr && ValueToRect(ctx, arg, r)) return 1;
    if (arg != nullptr) RaiseErrorWithValue(ctx, kRuntimeErrorRectExpected, arg->type, arg->data);
    else RaiseError(ctx, kRuntimeErrorRectExpected);
    return 0;
}

// The exact count is checked before any argument is touched, which lets callers use BuiltinArg
// results without a null test. Method counts include argument 1, and the methods here read their
// own parameters from argument 2 on.
int WantArgs(ValueContext *ctx, int32_t n, int32_t error) {
    if (BuiltinArgCount(ctx) == n) return 1;
    RaiseError(ctx, error);
    return 0;
}

// Stands in for the list operations that would change the number or order of elements. Answering
// void as a handled call keeps them from reaching ListCallMethod.
int Nothing(ValueContext *, KvlHandle, ScriptValue *result) {
    *result = VoidValue();
    return 1;
}

// getaProp, setaProp and getPropAt by element names.
int NamedGet(ValueContext *ctx, KvlHandle h, ScriptValue *result, const SymbolId *names, int32_t n) {
    ScriptValue *arg = BuiltinArg(ctx, 2);
    if (arg == nullptr) {
        RaiseError(ctx, kRuntimeErrorTwoParametersExpected);
        return 1;
    }
    // Only a symbol can name a coordinate; any other type gets -1 and ends in the same error as an
    // unknown name.
    int i = arg->type == kValueSymbol ? NameIndex(ValueInt(*arg), names, n) : -1;
    if (i < 0) {
        RaiseErrorWithValue(ctx, kRuntimeErrorPropertyNotFound, arg->type, arg->data);
        return 1;
    }
    ListGetAt(ctx, h, i, result);
    // A block with fewer elements than its type has names answers 0 for the missing ones, in line
    // with Element.
    if (i >= ListBlockOf(h)->count) *result = IntegerValue(0);
    return 1;
}

// The result is 0 whether or not the store succeeds; a value that does not convert leaves the
// element unchanged and an error pending.
int NamedSet(ValueContext *ctx, KvlHandle h, ScriptValue *result, const SymbolId *names, int32_t n) {
    if (!WantArgs(ctx, 3, 23)) return 1;
    ScriptValue *arg = BuiltinArg(ctx, 2);
    int i = arg->type == kValueSymbol ? NameIndex(ValueInt(*arg), names, n) : -1;
    if (i < 0) {
        RaiseErrorWithValue(ctx, kRuntimeErrorPropertyNotFound, arg->type, arg->data);
        return 1;
    }
    ScriptValue stored;
    if (ElementValue(ctx, BuiltinArg(ctx, 3), &stored)) SetElement(ctx, h, i, &stored);
    *result = IntegerValue(0);
    return 1;
}

int NamedAt(ValueContext *ctx, ScriptValue *result, const SymbolId *names, int32_t n) {
    uintptr_t data = 0;
    if (!GetArgOfType(ctx, 2, kValueInteger, &data)) return 1;
    // Going through the unsigned 32-bit form restores the sign of the argument word, so a negative
    // position is seen as below 1 and rejected.
    int32_t p = static_cast<int32_t>(static_cast<uint32_t>(data));
    if (p < 1 || p > n) {
        RaiseErrorWithValue(ctx, kRuntimeErrorIndexOutOfRange, kValueInteger, static_cast<uint32_t>(p));
        return 1;
    }
    *result = SymbolValue(names[p - 1]);
    return 1;
}

// Without a further argument the answer is the type's own symbol. With one, it is 1 for that
// symbol or for list, and 0 for other symbols, so a point asked about rect gives 0.
int IlkOf(ValueContext *ctx, ScriptValue *result, SymbolId own) {
    if (BuiltinArgCount(ctx) < 2) {
        *result = SymbolValue(own);
        return 1;
    }
    ScriptValue *arg = BuiltinArg(ctx, 2);
    if (arg->type != kValueSymbol) {
        RaiseErrorWithValue(ctx, kRuntimeErrorSymbolExpected, arg->type, arg->data);
        return 1;
    }
    SymbolId s = ValueInt(*arg);
    *result = IntegerValue(s == kSymList || s == own ? 1 : 0);
    return 1;
}

// Both method dispatchers ask this first, so a message listed here never reaches the list's own
// implementation.
bool IsNoOpMutator(SymbolId m) {
    switch (m) {
    case kSymAdd:
    case kSymAddAt:
    case kSymAppend:
    case kSymDeleteAt:
    case kSymDeleteAll:
    case kSymDeleteProp:
    case kSymSort: return true;
    default: return false;
    }
}

// ---- Point methods ----------------------------------------------------------------

int PToRect(ValueContext *ctx, KvlHandle h, ScriptValue *result) {
    if (!WantArgs(ctx, 2, 22)) return 1;
    PointRecord other;
    ScriptValue *arg = BuiltinArg(ctx, 2);
    if (!ValueToPoint(ctx, arg, &other)) {
        RaiseErrorWithValue(ctx, kRuntimeErrorPointExpected, arg->type, arg->data);
        return 1;
    }
    // The receiver gives left and top, the argument right and bottom: points (10, 20) and (30, 50)
    // make rect (10, 20, 30, 50). The corners are not sorted, so a reversed pair gives an empty
    // rect.
    RectRecord r{Element(ctx, h, 1), Element(ctx, h, 0), other.v, other.h};
    return ReturnRect(ctx, r, result);
}

int PGetaProp(ValueContext *ctx, KvlHandle h, ScriptValue *r) { return NamedGet(ctx, h, r, kPointNames, 2); }
int PSetaProp(ValueContext *ctx, KvlHandle h, ScriptValue *r) { return NamedSet(ctx, h, r, kPointNames, 2); }
int PGetPropAt(ValueContext *ctx, KvlHandle, ScriptValue *r) { return NamedAt(ctx, r, kPointNames, 2); }
int PIlk(ValueContext *ctx, KvlHandle, ScriptValue *r) { return IlkOf(ctx, r, kSymPoint); }

int PMap(ValueContext *ctx, KvlHandle h, ScriptValue *result) {
    if (!WantArgs(ctx, 3, 23)) return 1;
    RectRecord from, to;
    if (!RectArg(ctx, 2, &from) || !RectArg(ctx, 3, &to)) return 1;
    // Each axis is mapped on its own: vertical with the top and bottom edges, horizontal with left
    // and right. The record takes v first, hence element 1 before element 0.
    PointRecord p{MapCoordinate(Element(ctx, h, 1), from.top, from.bottom, to.top, to.bottom),
                  MapCoordinate(Element(ctx, h, 0), from.left, from.right, to.left, to.right)};
    if (!MakePointValue(ctx, p, result)) RaiseError(ctx, kRuntimeErrorOutOfMemory);
    return 1;
}

int PInside(ValueContext *ctx, KvlHandle h, ScriptValue *result) {
    if (!WantArgs(ctx, 2, 22)) return 1;
    RectRecord r;
    if (!RectArg(ctx, 2, &r)) return 1;
    PointRecord p{Element(ctx, h, 1), Element(ctx, h, 0)};
    *result = IntegerValue(PointInRectRecord(p, r) ? 1 : 0);
    return 1;
}

// Dispatches in three steps: ignored mutators, point methods, then the linear list's methods for
// the rest. ListRunFunction runs the chosen function, whose parameters are checked there and not
// here.
int PointCallMethod(ValueContext *ctx, KvlHandle h, SymbolId message) {
    if (IsNoOpMutator(message)) return ListRunFunction(ctx, h, Nothing);
    switch (message) {
    case kSymRect: return ListRunFunction(ctx, h, PToRect);
    case kSymGetaProp:
        // A key that is not a symbol, such as an index, goes to the list version. A missing key
        // stays with PGetaProp, which raises the parameter error.
        if (BuiltinArg(ctx, 2) != nullptr && BuiltinArg(ctx, 2)->type != kValueSymbol) break;
        return ListRunFunction(ctx, h, PGetaProp);
    case kSymSetaProp: return ListRunFunction(ctx, h, PSetaProp);
    case kSymGetPropAt: return ListRunFunction(ctx, h, PGetPropAt);
    case kSymIlk: return ListRunFunction(ctx, h, PIlk);
    case kSymMap: return ListRunFunction(ctx, h, PMap);
    case kSymInside: return ListRunFunction(ctx, h, PInside);
    default: break;
    }
    return ListCallMethod(ctx, h, message);
}

// ---- Rect methods -------------------------------------------------------------------

RectRecord RectOf(ValueContext *ctx, KvlHandle h) {
    // Swaps from element order to record order, so elements 1, 0, 3, 2 become top, left, bottom,
    // right.
    return RectRecord{Element(ctx, h, 1), Element(ctx, h, 0), Element(ctx, h, 3), Element(ctx, h, 2)};
}

// The first parameter is horizontal and the second vertical. The receiver is not changed; a new
// rect is returned.
int ROffsetOrInflate(ValueContext *ctx, KvlHandle h, ScriptValue *result, bool inflate) {
    uintptr_t dh = 0, dv = 0;
    if (!GetArgOfType(ctx, 2, kValueInteger, &dh) || !GetArgOfType(ctx, 3, kValueInteger, &dv)) return 1;
    int32_t x = static_cast<int32_t>(static_cast<uint32_t>(dh)), y = static_cast<int32_t>(static_cast<uint32_t>(dv));
    RectRecord r = RectOf(ctx, h);
    // Adding as unsigned makes a sum beyond 32 bits wrap, where signed overflow would be
    // undefined.
    auto add = [](int32_t a, int32_t b) {
        return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
    };
    // Each edge moves outward, so the size grows by twice the amount: rect (10, 20, 30, 40)
    // inflated by 2 and 5 gives (8, 15, 32, 45). Negative amounts shrink it.
    if (inflate) r = RectRecord{add(r.top, -y), add(r.left, -x), add(r.bottom, y), add(r.right, x)};
    else r = RectRecord{add(r.top, y), add(r.left, x), add(r.bottom, y), add(r.right, x)};
    return ReturnRect(ctx, r, result);
}
int ROffset(ValueContext *ctx, KvlHandle h, ScriptValue *r) { return ROffsetOrInflate(ctx, h, r, false); }
int RInflate(ValueContext *ctx, KvlHandle h, ScriptValue *r) { return ROffsetOrInflate(ctx, h, r, true); }

int RCombine(ValueContext *ctx, KvlHandle h, ScriptValue *result, bool intersect) {
    if (!WantArgs(ctx, 2, 22)) return 1;
    RectRecord other, out;
    if (!RectArg(ctx, 2, &other)) return 1;
    RectRecord self = RectOf(ctx, h);
    if (intersect) IntersectRectRecords(self, other, &out);
    else UnionRectRecords(self, other, &out);
    // Every empty outcome is reported as four zeros. This matters for a union of two empty rects,
    // which would otherwise return the second one's coordinates.
    if (RectIsEmpty(out)) out = RectRecord{0, 0, 0, 0};
    return ReturnRect(ctx, out, result);
}
int RIntersect(ValueContext *ctx, KvlHandle h, ScriptValue *r) { return RCombine(ctx, h, r, true); }
int RUnion(ValueContext *ctx, KvlHandle h, ScriptValue *r) { return RCombine(ctx, h, r, false); }

int RMap(ValueContext *ctx, KvlHandle h, ScriptValue *result) {
    if (!WantArgs(ctx, 3, 23)) return 1;
    RectRecord from, to;
    if (!RectArg(ctx, 2, &from) || !RectArg(ctx, 3, &to)) return 1;
    RectRecord r = RectOf(ctx, h);
    // The four edges are mapped independently, so a target rect with reversed edges gives a
    // reversed result. An axis on which the source has no extent maps both of its edges to 0.
    RectRecord m{MapCoordinate(r.top, from.top, from.bottom, to.top, to.bottom),
                 MapCoordinate(r.left, from.left, from.right, to.left, to.right),
                 MapCoordinate(r.bottom, from.top, from.bottom, to.top, to.bottom),
                 MapCoordinate(r.right, from.left, from.right, to.left, to.right)};
    return ReturnRect(ctx, m, result);
}

int RGetaProp(ValueContext *ctx, KvlHandle h, ScriptValue *r) { return NamedGet(ctx, h, r, kRectNames, 4); }
int RSetaProp(ValueContext *ctx, KvlHandle h, ScriptValue *r) { return NamedSet(ctx, h, r, kRectNames, 4); }
int RGetPropAt(ValueContext *ctx, KvlHandle, ScriptValue *r) { return NamedAt(ctx, r, kRectNames, 4); }
int RIlk(ValueContext *ctx, KvlHandle, ScriptValue *r) { return IlkOf(ctx, r, kSymRect); }

// Same order as for points: ignored mutators, rect methods, then the list's. A getaProp key that
// is not a symbol again falls through to the list.
int RectCallMethod(ValueContext *ctx, KvlHandle h, SymbolId message) {
    if (IsNoOpMutator(message)) return ListRunFunction(ctx, h, Nothing);
    switch (message) {
    case kSymOffset: return ListRunFunction(ctx, h, ROffset);
    case kSymInflate: return ListRunFunction(ctx, h, RInflate);
    case kSymIntersect: return ListRunFunction(ctx, h, RIntersect);
    case kSymUnion: return ListRunFunction(ctx, h, RUnion);
    case kSymMap: return ListRunFunction(ctx, h, RMap);
    case kSymGetaProp:
        if (BuiltinArg(ctx, 2) != nullptr && BuiltinArg(ctx, 2)->type != kValueSymbol) break;
        return ListRunFunction(ctx, h, RGetaProp);
    case kSymSetaProp: return ListRunFunction(ctx, h, RSetaProp);
    case kSymGetPropAt: return ListRunFunction(ctx, h, RGetPropAt);
    case kSymIlk: return ListRunFunction(ctx, h, RIlk);
    default: break;
    }
    return ListCallMethod(ctx, h, message);
}

// ---- Properties ------------------------------------------------------------------------

int NamedProperty(ValueContext *ctx, KvlHandle h, int isSet, SymbolId property, ScriptValue *value,
                  const SymbolId *names, int32_t n) {
    // Answers 0 only for a name outside the coordinates, so the caller can try its other
    // properties. A recognised name answers 1 even if the store failed and left an error pending.
    int i = NameIndex(property, names, n);
    if (i < 0) return 0;
    if (isSet) {
        ScriptValue stored;
        if (ElementValue(ctx, value, &stored)) SetElement(ctx, h, i, &stored);
        return 1;
    }
    if (i < ListBlockOf(h)->count) ListGetAt(ctx, h, i, value);
    else *value = IntegerValue(0);
    return 1;
}

int PointProperty(ValueContext *ctx, KvlHandle h, int isSet, SymbolId property, ScriptValue *value) {
    if (NamedProperty(ctx, h, isSet, property, value, kPointNames, 2)) return 1;
    // The element count can be read but not set: a set falls through to 0, meaning not handled.
    if (!isSet && property == 221) {
        *value = IntegerValue(ListBlockOf(h)->count);
        return 1;
    }
    return 0;
}

int RectProperty(ValueContext *ctx, KvlHandle h, int isSet, SymbolId property, ScriptValue *value) {
    if (NamedProperty(ctx, h, isSet, property, value, kRectNames, 4)) return 1;
    if (isSet) return 0;
    if (property == kSymWidth || property == kSymHeight) {
        // Width subtracts element 0 from 2, height element 1 from 3; a rect (10, 20, 30, 50) gives
        // 20 and 30. Nothing forces the result to be positive when the edges are reversed.
        int32_t lo = property == kSymWidth ? 0 : 1;
        int32_t a = 0, b = 0;
        ScriptValue first = lo < ListBlockOf(h)->count ? ListValues(h)[lo] : IntegerValue(0);
        ScriptValue second = lo + 2 < ListBlockOf(h)->count ? ListValues(h)[lo + 2] : IntegerValue(0);
        // Stricter than Element: a value that does not convert raises an error here, with 0 as the
        // answer, while a missing element still counts as 0.
        if (!ValueToInteger(ctx, &first, &a) || !ValueToInteger(ctx, &second, &b)) {
            RaiseError(ctx, kRuntimeErrorNumberExpected);
            *value = IntegerValue(0);
            return 1;
        }
        *value = IntegerValue(static_cast<int32_t>(static_cast<uint32_t>(b) - static_cast<uint32_t>(a)));
        return 1;
    }
    if (property == 221) {
        *value = IntegerValue(ListBlockOf(h)->count);
        return 1;
    }
    return 0;
}

SymbolId PointIlk(ValueContext *, KvlHandle) { return kSymPoint; }
SymbolId RectIlk(ValueContext *, KvlHandle) { return kSymRect; }

// The other slots are the linear list's, reached through its table.
void GDestroy(ValueContext *ctx, KvlHandle h) { kLinearListMethods.destroy(ctx, h); }
// The list's slot is looked up at call time, so the initialisers of the two tables at the end need
// no values from the list's table, whichever is set up first.
void GDescribe(ValueContext *ctx, KvlHandle h, DescribeSinkFn sink, void *arg) {
    kLinearListMethods.describe(ctx, h, sink, arg);
}
void GMark(ValueContext *ctx, KvlHandle h) { kLinearListMethods.mark(ctx, h); }
void GReleaseContents(ValueContext *ctx, KvlHandle h) { kLinearListMethods.releaseContents(ctx, h); }

// Builds a point or rect from exactly n arguments.
void BuildGeometry(ValueContext *ctx, const TypeMethodTable *methods, int32_t n) {
    if (BuiltinArgCount(ctx) != n) {
        RaiseError(ctx, n == 2 ? kRuntimeErrorTwoParametersExpected : kRuntimeErrorFourParametersExpected);
        ReturnFromBuiltin(ctx, nullptr);
        return;
    }
    // Four slots cover the larger of the two shapes. Every argument is converted before anything
    // is allocated, so a bad one leaves no half-built object behind.
    ScriptValue stored[4];
    for (int32_t i = 0; i < n; ++i) {
        if (!ElementValue(ctx, BuiltinArg(ctx, i + 1), &stored[i])) {
            ReturnFromBuiltin(ctx, nullptr);
            return;
        }
    }
    KvlHandle h = NewListOfType(ctx, methods, n);
    if (h == nullptr) {
        RaiseError(ctx, kRuntimeErrorOutOfMemory);
        ReturnFromBuiltin(ctx, nullptr);
        return;
    }
    for (int32_t i = 0; i < n; ++i) {
        // The stored copy may share a boxed float with the argument, so the new element needs its
        // own reference before the builtin returns.
        RetainValue(ctx, &stored[i]);
        ListValues(h)[i] = stored[i];
    }
    ListBlockOf(h)->count = n;
    ScriptValue result = ObjectValue(h);
    // Each path through this function calls ReturnFromBuiltin exactly once, with null after an
    // error, and does so last because the arguments are still read before it.
    ReturnFromBuiltin(ctx, &result);
}

} // namespace

// ---- Rectangle rules ------------------------------------------------------------------------

bool PointInRectRecord(const PointRecord &p, const RectRecord &r) {
    // Left and top edges belong to the rect, right and bottom do not: rect (0, 0, 10, 10) contains
    // (0, 0) but not (10, 5). Adjacent rects thus share no point, and an empty rect contains none.
    return p.h >= r.left && p.h < r.right && p.v >= r.top && p.v < r.bottom;
}

// Reversed edges count as empty, just as zero width or height does.
bool RectIsEmpty(const RectRecord &r) { return r.right <= r.left || r.bottom <= r.top; }

bool IntersectRectRecords(const RectRecord &a, const RectRecord &b, RectRecord *out) {
    // The overlap takes the inner edge on each side. Rects (0, 0, 10, 10) and (10, 0, 20, 10) only
    // touch: left and right both become 10, which is empty, so the answer is false with zeros in
    // out.
    RectRecord r{std::max(a.top, b.top), std::max(a.left, b.left), std::min(a.bottom, b.bottom),
                 std::min(a.right, b.right)};
    if (RectIsEmpty(r)) {
        *out = RectRecord{0, 0, 0, 0};
        return false;
    }
    *out = r;
    return true;
}

void UnionRectRecords(const RectRecord &a, const RectRecord &b, RectRecord *out) {
    // An empty rect adds nothing to a union. Without this test an all-zero rect would stretch the
    // result to the origin.
    if (RectIsEmpty(a)) {
        *out = b;
        return;
    }
    if (RectIsEmpty(b)) {
        *out = a;
        return;
    }
    *out = RectRecord{std::min(a.top, b.top), std::min(a.left, b.left), std::max(a.bottom, b.bottom),
                      std::max(a.right, b.right)};
}

// Maps x linearly from one span to another: 15 in 10 to 20, mapped onto 100 to 200, gives 100 * 5
// / 10 + 100 = 150. A position outside the source span is extrapolated, not held at its edge.
int32_t MapCoordinate(int32_t x, int32_t from1, int32_t to1, int32_t from2, int32_t to2) {
    // 64-bit intermediates: the 32-bit products would overflow for large
    // rects, and the result is clamped to 16 bits anyway.
    int64_t extent1 = int64_t{to1} - from1;
    // A source span of no length would divide by zero; the answer is then 0, not the start of the
    // target span.
    if (extent1 == 0) return 0;
    // Multiplying before dividing keeps the precision; the division drops the fraction toward
    // zero, so 10 * 1 / 3 adds 3.
    int64_t mapped = (int64_t{to2} - from2) * (int64_t{x} - from1) / extent1 + from2;
    return Clamp16(mapped);
}

// ---- Conversions and makers -------------------------------------------------------------------

bool IsPointValue(const ScriptValue *value) {
    // The type tag is tested before the handle is taken, since other values hold no object there.
    // The object's kind is then decided against the address of the method table.
    return value != nullptr && value->type == kValueObject && ObjectIsOfType(ValueHandle(*value), &kPointMethods);
}
bool IsRectValue(const ScriptValue *value) {
    return value != nullptr && value->type == kValueObject && ObjectIsOfType(ValueHandle(*value), &kRectMethods);
}

// Raises no error for a value of another type and leaves out untouched, so each caller can choose
// its own error.
bool ValueToPoint(ValueContext *ctx, const ScriptValue *value, PointRecord *out) {
    if (!IsPointValue(value)) return false;
    KvlHandle h = ValueHandle(*value);
    *out = PointRecord{Element(ctx, h, 1), Element(ctx, h, 0)};
    return true;
}

bool ValueToRect(ValueContext *ctx, const ScriptValue *value, RectRecord *out) {
    if (!IsRectValue(value)) return false;
    *out = RectOf(ctx, ValueHandle(*value));
    return true;
}

// Reorders the record into element order, h before v. On failure out is void and the answer 0;
// raising the memory error is up to the caller.
int MakePointValue(ValueContext *ctx, const PointRecord &p, ScriptValue *out) {
    const int32_t values[2] = {p.h, p.v};
    KvlHandle h = NewGeometry(ctx, &kPointMethods, values, 2);
    *out = h != nullptr ? ObjectValue(h) : VoidValue();
    return h != nullptr;
}

int MakeRectValue(ValueContext *ctx, const RectRecord &r, ScriptValue *out) {
    const int32_t values[4] = {r.left, r.top, r.right, r.bottom};
    KvlHandle h = NewGeometry(ctx, &kRectMethods, values, 4);
    *out = h != nullptr ? ObjectValue(h) : VoidValue();
    return h != nullptr;
}

void BuiltinPoint(ValueContext *ctx) { BuildGeometry(ctx, &kPointMethods, 2); }
void BuiltinRect(ValueContext *ctx) { BuildGeometry(ctx, &kRectMethods, 4); }

// Slots are matched by position, so entries must follow the member order of TypeMethodTable.
// Operators and writing are the list's own, and the table's address also identifies the type in
// IsPointValue.
const TypeMethodTable kPointMethods = {PointIlk,           PointCallMethod,
                                       MethodNotHandled,   GDestroy,
                                       GDescribe,          MethodNoInteger,
                                       PointProperty,      MethodNoTellBegin,
                                       MethodNoTellEnd,    MethodNotHandled,
                                       ListBinaryOperator, DotPropertyByProperty,
                                       RelinkObject,       GMark,
                                       GReleaseContents,   SweepReleaseKeepMark,
                                       ListWrite,          nullptr};

// Differs from the point table only in its ilk, method and property slots; a change to shared list
// behaviour usually has to be made in both.
const TypeMethodTable kRectMethods = {RectIlk,
                                      RectCallMethod,
                                      MethodNotHandled,
                                      GDestroy,
                                      GDescribe,
                                      MethodNoInteger,
                                      RectProperty,
                                      MethodNoTellBegin,
                                      MethodNoTellEnd,
                                      MethodNotHandled,
                                      ListBinaryOperator,
                                      DotPropertyByProperty,
                                      RelinkObject,
                                      GMark,
                                      GReleaseContents,
                                      SweepReleaseKeepMark,
                                      ListWrite,
                                      nullptr};
