// Vector objects: built-ins, methods, properties, operators and text form.
#include "parlo/values/vector.h"

#include <cmath>

#include "parlo/values/formatter.h"
#include "parlo/values/list.h"
#include "parlo/values/plugin_refs.h"
#include "parlo/values/symbols.h"

namespace {

// These ids stand for symbols that already have fixed numbers, so messages and properties can be
// compared with them directly; each value has to agree with the fixed symbol table.
enum : SymbolId {
    kSymLength = 138,
    kSymGetAt = 211,
    kSymGetPropName = 212,
    kSymSetAt = 218,
    kSymSetPropName = 219,
    kSymIlkName = 227,
    kSymDuplicate = 228,
    kSymVector = 306,
};

enum : int32_t {
    kOpMul = 0x04,
    kOpAdd = 0x05,
    kOpSub = 0x06,
    kOpDiv = 0x07,
    kOpLt = 0x0C,
    kOpLe = 0x0D,
    kOpNe = 0x0E,
    kOpEq = 0x0F,
    kOpGt = 0x10,
    kOpGe = 0x11,
    kOpCompare = 0x24,
    kOpCompare2 = 0x25,
};

enum : int32_t {
    kErrDivideByZero = 6,
    kErrNumber = 8,
    kErrFloat = 9,
    kErrTwoParams = 22,
    kErrThreeParams = 23,
    kErrFourParams = 24,
    kErrIndexRange = 60,
    kErrOutOfMemory = 2,
    kErrSymbol = 11,
    kErrHandlerNotFound = 5,
};

// Order alone uses this: coordinates less than 0.0001 apart count as equal in comparisons.
// Arithmetic is not rounded to it.
constexpr double kTolerance = 0.0001;
constexpr double kDegrees = 57.29577951308232;
constexpr double kTwoPi = 6.283185307179586;

// Names past the fixed table, interned once.
struct Names {
    // N() fills these fields by position, so a name added here needs its InternCName call at the
    // same place in that list.
    SymbolId magnitude, x, y, z, angleBetween, dot, dotProduct, cross, crossProduct, perpendicularTo, normalize,
        getNormalized, distanceTo;
};
// The static is local to the function, so interning happens on the first call and not while the
// program loads.
const Names &N() {
    static const Names names = {
        InternCName("magnitude"),
        InternCName("x"),
        InternCName("y"),
        InternCName("z"),
        InternCName("angleBetween"),
        InternCName("dot"),
        InternCName("dotProduct"),
        InternCName("cross"),
        InternCName("crossProduct"),
        InternCName("perpendicularTo"),
        InternCName("normalize"),
        InternCName("getNormalized"),
        InternCName("distanceTo"),
    };
    return names;
}

uint32_t (*g_randomSource)(int32_t n) = nullptr;

// A 32-bit xorshift step. The state has to be non-zero, because zero would map to itself for ever,
// and the three steps never turn a non-zero state into zero. The fixed seed makes the sequence the
// same in every run. For n below 1 the raw 32 bits come back.
uint32_t OwnRandom(int32_t n) {
    static uint32_t state = 0x9E3779B9u;
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return n >= 1 ? state % static_cast<uint32_t>(n) : state;
}

VectorBlock *Of(KvlHandle h) { return static_cast<VectorBlock *>(KvlHandleData(h)); }
float *Coords(const ScriptValue &v) { return Of(ValueHandle(v))->coords; }

// Squares are taken in double, so even the largest float, about 3.4e38, gives a square that still
// fits. (3, 4, 0) gives 5.
double Length3(const float *c) {
    const double x = c[0], y = c[1], z = c[2];
    return std::sqrt(x * x + y * y + z * z);
}
// Widening one factor of each product is enough to have the whole sum worked out in double.
double Dot3(const float *a, const float *b) { return double{a[0]} * b[0] + double{a[1]} * b[1] + double{a[2]} * b[2]; }
// A zero vector has no direction and is copied as it is, which also avoids dividing by zero. The
// fourth coordinate is carried over unscaled: (3, 0, 4, w) becomes (0.6, 0, 0.8, w).
void Normalised(const float *in, float out[4]) {
    out[0] = in[0], out[1] = in[1], out[2] = in[2], out[3] = in[3];
    const double l = Length3(in);
    if (l == 0.0) return;
    const double k = 1.0 / l;
    for (int i = 0; i < 3; ++i) out[i] = static_cast<float>(in[i] * k);
}

// A number operand: objects, void and null are not numbers.
bool NumberOf(ValueContext *ctx, const ScriptValue *v, double *out) {
    // The types are ruled out before the conversion is tried, so an object, void or null operand
    // never reaches the scalar arithmetic, whatever ValueToFloat would answer for it.
    if (v->type == kValueObject || v->type == kValueVoid || v->type == kValueNull) return false;
    return ValueToFloat(ctx, v, out) != 0;
}

void SetFloat(ValueContext *ctx, double x, ScriptValue *out) { MakeFloatValue(ctx, x, out); }

// Methods deliver their own result: `result` (a float, a vector or an
// integer) unless an error was raised.
int Deliver(ValueContext *ctx, ScriptValue *result) {
    // On an error the result is released here, since it may hold a vector just made. The answer is
    // 1 in both cases: the message counts as handled even when it failed, and 0 is left for
    // messages or argument counts that the vector does not take.
    if (ctx->errorNumber != 0) {
        ReleaseValue(ctx, *result);
        ReturnFromBuiltin(ctx, nullptr);
    } else {
        ReturnFromBuiltin(ctx, result);
    }
    return 1;
}

int DeliverMade(ValueContext *ctx, KvlHandle made) {
    ScriptValue r = VoidValue();
    // Raising the error before Deliver runs makes it take its error path; r is still void then, so
    // nothing is lost.
    if (made == nullptr) RaiseError(ctx, kErrOutOfMemory);
    else r = ObjectValue(made);
    return Deliver(ctx, &r);
}

// The second argument as a vector, or null.
const float *VectorArg(ValueContext *ctx) {
    // Argument 1 is the vector that receives the message, so the operand is argument 2. The
    // pointer leads into that argument's own block and is not a copy.
    const ScriptValue *arg = BuiltinArg(ctx, 2);
    return arg != nullptr && IsVectorValue(arg) ? Coords(*arg) : nullptr;
}

// Serves both the property slot of the method table and getPropName/setPropName. It answers 0 for
// a property it does not know, so that the caller can treat it as not handled.
int VectorProperty(ValueContext *ctx, KvlHandle h, int isSet, SymbolId property, ScriptValue *value) {
    float *c = Of(h)->coords;
    const Names &n = N();
    const int axis = property == n.x ? 0 : property == n.y ? 1 : property == n.z ? 2 : -1;
    if (!isSet) {
        if (property == kSymLength || property == n.magnitude) SetFloat(ctx, Length3(c), value);
        else if (axis >= 0) SetFloat(ctx, c[axis], value);
        else return 0;
        return 1;
    }
    // Length and magnitude are derived and have no axis, so setting them ends here with 0, like an
    // unknown property.
    if (axis < 0) return 0;
    double x = 0;
    // When the value does not convert, the coordinate keeps its old value and the property still
    // counts as handled.
    if (ValueToFloatChecked(ctx, value, &x)) c[axis] = static_cast<float>(x);
    return 1;
}

// Counts include the receiver, so a method without parameters expects 1. Messages with fixed ids
// are tested first, then the interned names. r starts as void, which is also what setAt and
// setPropName deliver.
int CallMethodBody(ValueContext *ctx, KvlHandle h, SymbolId message) {
    const int32_t count = BuiltinArgCount(ctx);
    float *c = Of(h)->coords;
    const Names &n = N();
    ScriptValue r = VoidValue();
    if (message == kSymLength) {
        if (count != 1) return 0;
        SetFloat(ctx, Length3(c), &r);
        return Deliver(ctx, &r);
    }
    if (message == kSymGetAt || message == kSymSetAt) {
        if (count != (message == kSymGetAt ? 2 : 3)) return 0;
        uintptr_t index = 0;
        if (!GetArgOfType(ctx, 2, kValueInteger, &index)) return Deliver(ctx, &r);
        const int32_t i = static_cast<int32_t>(index);
        // Positions count from 1 and cover x, y and z only; position 4 raises the range error, so
        // w cannot be reached by index.
        if (i < 1 || i > 3) {
            RaiseErrorWithValue(ctx, kErrIndexRange, kValueInteger, index);
            return Deliver(ctx, &r);
        }
        if (message == kSymGetAt) {
            SetFloat(ctx, c[i - 1], &r);
            return Deliver(ctx, &r);
        }
        const ScriptValue *v = BuiltinArg(ctx, 3);
        double x = 0;
        // The type is tested before the conversion, so a value that could be converted but is not
        // of a float type still raises error 9 and leaves the coordinate alone.
        if (!ValueIsFloat(v->type) || !ValueToFloat(ctx, v, &x)) {
            RaiseErrorWithValue(ctx, kErrFloat, v->type, v->data);
            return Deliver(ctx, &r);
        }
        c[i - 1] = static_cast<float>(x);
        return Deliver(ctx, &r);
    }
    if (message == kSymGetPropName || message == kSymSetPropName) {
        const bool set = message == kSymSetPropName;
        // Unlike the other methods, a wrong count raises an error here in place of answering 0.
        if (count != (set ? 3 : 2)) {
            RaiseError(ctx, set ? kErrThreeParams : kErrTwoParams);
            return Deliver(ctx, &r);
        }
        const ScriptValue *name = BuiltinArg(ctx, 2);
        if (name->type != kValueSymbol) {
            RaiseErrorWithValue(ctx, kErrSymbol, name->type, name->data);
            return Deliver(ctx, &r);
        }
        // For a read, the integer 0 is only a place for VectorProperty to put its answer; for a
        // write, v is a copy of argument 3.
        ScriptValue v = set ? *BuiltinArg(ctx, 3) : IntegerValue(0);
        if (!VectorProperty(ctx, h, set ? 1 : 0, static_cast<SymbolId>(ValueInt(*name)), &v)) return 0;
        if (!set) r = v;
        return Deliver(ctx, &r);
    }
    if (message == kSymIlkName) {
        // With a second argument this is a test that answers 1 or 0, 1 only for the symbol of the
        // vector type; without one it gives the type's symbol.
        if (count >= 2) {
            const ScriptValue *s = BuiltinArg(ctx, 2);
            if (s->type != kValueSymbol) return 0;
            r = IntegerValue(static_cast<SymbolId>(ValueInt(*s)) == kSymVector ? 1 : 0);
        } else {
            r = SymbolValue(kSymVector);
        }
        return Deliver(ctx, &r);
    }
    if (message == kSymDuplicate) {
        if (count != 1) return 0;
        return DeliverMade(ctx, NewVectorValue(ctx, c[0], c[1], c[2], c[3]));
    }
    // Changes the receiver itself and delivers the integer 0, while getNormalized below leaves the
    // receiver alone and delivers a new vector. w stays as it was in both.
    if (message == n.normalize) {
        if (count != 1) return 0;
        float out[4];
        Normalised(c, out);
        for (int i = 0; i < 3; ++i) c[i] = out[i];
        r = IntegerValue(0);
        return Deliver(ctx, &r);
    }
    if (message == n.getNormalized) {
        if (count != 1) return 0;
        float out[4];
        Normalised(c, out);
        return DeliverMade(ctx, NewVectorValue(ctx, out[0], out[1], out[2], out[3]));
    }
    // What is left needs exactly one other vector. Any other message, count or operand type
    // answers 0.
    const bool twoVectors = message == n.angleBetween || message == n.dot || message == n.dotProduct ||
                            message == n.cross || message == n.crossProduct || message == n.perpendicularTo ||
                            message == n.distanceTo;
    if (!twoVectors || count != 2) return 0;
    const float *o = VectorArg(ctx);
    if (o == nullptr) return 0;
    if (message == n.angleBetween) {
        float a[4], b[4];
        Normalised(c, a);
        Normalised(o, b);
        const double d = Dot3(a, b);
        // Rounding can push the dot product of two unit vectors slightly past 1 or -1, where acos
        // has no answer, so those ends are fixed at 0 and 180 degrees. (2, 0, 0) and (0, 3, 0)
        // give d = 0 and so 90. A zero vector stays zero in Normalised and also gives 90.
        SetFloat(ctx, d >= 1.0 ? 0.0 : d > -1.0 ? std::acos(d) * kDegrees : 180.0, &r);
        return Deliver(ctx, &r);
    }
    if (message == n.dot || message == n.dotProduct) {
        SetFloat(ctx, Dot3(c, o), &r);
        return Deliver(ctx, &r);
    }
    if (message == n.distanceTo) {
        const double dx = double{o[0]} - c[0], dy = double{o[1]} - c[1], dz = double{o[2]} - c[2];
        SetFloat(ctx, std::sqrt(dx * dx + dy * dy + dz * dz), &r);
        return Deliver(ctx, &r);
    }
    // Reached by cross, crossProduct and perpendicularTo alike. (1, 0, 0) with (0, 1, 0) gives (0,
    // 0, 1); the new vector gets the default w of 1.
    const double x = double{c[1]} * o[2] - double{c[2]} * o[1];
    const double y = double{c[2]} * o[0] - double{c[0]} * o[2];
    const double z = double{c[0]} * o[1] - double{c[1]} * o[0];
    return DeliverMade(ctx, NewVectorValue(ctx, static_cast<float>(x), static_cast<float>(y), static_cast<float>(z)));
}

int VectorCallMethod(ValueContext *ctx, KvlHandle h, SymbolId message) {
    // Argument 1 may hold the only reference to the vector.
    ScriptValue self = ObjectValue(h);
    RetainValue(ctx, &self);
    const int handled = CallMethodBody(ctx, h, message);
    ReleaseValue(ctx, self);
    return handled;
}

SymbolId VectorIlk(ValueContext *, KvlHandle) { return kSymVector; }

// The coordinates are formatted first, then the text goes to the sink in three pieces: the
// opening, the three numbers with commas, and the closing. w does not appear in it.
void VectorDescribe(ValueContext *ctx, KvlHandle h, DescribeSinkFn sink, void *arg) {
    const float *c = Of(h)->coords;
    uint8_t parts[3][262];
    for (int i = 0; i < 3; ++i) FormatFloatForString(ctx, c[i], parts[i]);
    DescribeAppend(ctx, sink, arg, ListResourceText(2267, "vector( "));
    DescribeAppend(ctx, sink, arg, "%p, %p, %p",
                   {static_cast<const uint8_t *>(parts[0]), static_cast<const uint8_t *>(parts[1]),
                    static_cast<const uint8_t *>(parts[2])});
    DescribeAppend(ctx, sink, arg, ListResourceText(2270, " )"));
}

// The left operand of a binary operator is the top value of the stack and the right one is in the
// accumulator. stackTop counts bytes, so it is divided by the value size: three values on the
// stack give index 2. Null means the stack holds no whole value.
ScriptValue *LeftOperand(ValueContext *ctx) {
    if (ctx->stackTop < static_cast<int32_t>(sizeof(ScriptValue))) return nullptr;
    return static_cast<ScriptValue *>(KvlHandleData(ctx->stack)) + (ctx->stackTop / sizeof(ScriptValue) - 1);
}

// The result has to be complete before this call, because releasing the operands may free the
// vectors it was computed from. One value is popped and the result takes the accumulator. There
// must be a left operand, which VectorBinaryOperator checks first.
int Finish(ValueContext *ctx, ScriptValue result) {
    ScriptValue left = *LeftOperand(ctx), right = ctx->accumulator;
    ReleaseValue(ctx, left);
    ReleaseValue(ctx, right);
    ctx->stackTop -= static_cast<int32_t>(sizeof(ScriptValue));
    ctx->accumulator = result;
    return 1;
}

// Running out of memory still consumes both operands and leaves void in the accumulator, so the
// stack depth is the same as after a success.
int FinishMade(ValueContext *ctx, KvlHandle made) {
    if (made == nullptr) {
        RaiseError(ctx, kErrOutOfMemory);
        return Finish(ctx, VoidValue());
    }
    return Finish(ctx, ObjectValue(made));
}

int FinishFloat(ValueContext *ctx, double x) {
    ScriptValue f = VoidValue();
    MakeFloatValue(ctx, x, &f);
    return Finish(ctx, f);
}

// The order of two vectors: the sign of the first coordinate difference
// that is not within the tolerance.
int32_t Order(const float *l, const float *r) {
    // (1, 2, 3) against (1.00005, 2.5, 0): the first difference is within the tolerance and
    // skipped, the second is -0.5, so the answer is -1 and z is never looked at.
    for (int i = 0; i < 3; ++i) {
        const double d = double{l[i]} - r[i];
        if (std::fabs(d) >= kTolerance) return d < 0 ? -1 : 1;
    }
    return 0;
}

const SnvGuid kTransform = SNV_IID_TRANSFORM;

// The transform interface of a plug-in object, with a reference the caller
// releases; null when the object is no transform.
SnvUnknown *TransformInterfaceOf(SnvUnknown *iface) {
    void *asked = nullptr;
    if (iface == nullptr || iface->methods->queryInterface(iface, &kTransform, &asked) != SNV_OK) return nullptr;
    return static_cast<SnvUnknown *>(asked);
}

bool IsTransformInterface(SnvUnknown *iface) {
    SnvUnknown *asked = TransformInterfaceOf(iface);
    if (asked == nullptr) return false;
    asked->methods->release(asked);
    return true;
}

// Tries the operand pairs in turn: two vectors, a vector and a number, a vector and a plug-in
// object, then anything else. At least one operand has to be a vector, since the code takes the
// right one when the left is not. The paths that answer 0 leave both operands where they were.
int VectorBinaryOperator(ValueContext *ctx, KvlHandle, int32_t opcode) {
    ScriptValue *leftSlot = LeftOperand(ctx);
    if (leftSlot == nullptr) return 0;
    const ScriptValue left = *leftSlot, right = ctx->accumulator;
    const bool lv = IsVectorValue(&left), rv = IsVectorValue(&right);
    if (lv && rv) {
        const float *a = Coords(left), *b = Coords(right);
        switch (opcode) {
        case kOpMul: return FinishFloat(ctx, Dot3(a, b));
        case kOpAdd:
        case kOpSub: {
            // The sign turns subtraction into the same sum. The new vector gets the default w, not
            // that of either operand.
            const float k = opcode == kOpAdd ? 1.0f : -1.0f;
            return FinishMade(ctx, NewVectorValue(ctx, a[0] + k * b[0], a[1] + k * b[1], a[2] + k * b[2]));
        }
        case kOpEq:
        case kOpNe:
        case kOpLt:
        case kOpLe:
        case kOpGt:
        case kOpGe:
        case kOpCompare:
        case kOpCompare2: return Finish(ctx, IntegerValue(ComparisonOutcome(opcode, Order(a, b))));
        default: return 0;
        }
    }
    const ScriptValue *vector = lv ? &left : &right, *other = lv ? &right : &left;
    double x = 0;
    if (NumberOf(ctx, other, &x)) {
        const float *c = Coords(*vector);
        // With a number as the other operand, the result keeps the vector's own w.
        const float w = c[3];
        double out[3];
        for (int i = 0; i < 3; ++i) {
            switch (opcode) {
            case kOpMul: out[i] = x * c[i]; break;
            case kOpAdd: out[i] = x + c[i]; break;
            // The order of the operands counts: (5, 6, 7) - 2 gives (3, 4, 5), and 2 - (5, 6, 7)
            // gives (-3, -4, -5).
            case kOpSub: out[i] = lv ? c[i] - x : x - c[i]; break;
            case kOpDiv:
                // A number divided by a vector has no meaning here and raises the same error as a
                // division by zero.
                if (!lv || x == 0.0) {
                    RaiseError(ctx, kErrDivideByZero);
                    return 0;
                }
                out[i] = c[i] / x;
                break;
            // Comparisons of a vector with a number end here, so they do not reach the equality
            // answer at the bottom.
            default: return 0;
            }
        }
        return FinishMade(ctx, NewVectorValue(ctx, static_cast<float>(out[0]), static_cast<float>(out[1]),
                                              static_cast<float>(out[2]), w));
    }
    SnvUnknown *plugin = nullptr;
    if (PluginObjectRefInterface(other, &plugin)) {
        // A transform times a vector is not a product this layer makes.
        if (opcode == kOpMul && IsTransformInterface(plugin)) {
            RaiseError(ctx, kErrHandlerNotFound);
            return 1;
        }
        // Other operators on a plug-in object are left to that object's own operator method.
        return kPluginObjectRefMethods.binaryOperator(ctx, ValueHandle(*other), opcode);
    }
    // A vector never equals a value of another kind, so = gives 0 and <> gives 1; ordering and
    // arithmetic are not handled.
    if (opcode == kOpEq || opcode == kOpNe) return Finish(ctx, IntegerValue(opcode == kOpEq ? 0 : 1));
    return 0;
}

void ReturnVector(ValueContext *ctx, KvlHandle h) {
    if (h == nullptr) {
        RaiseError(ctx, kErrOutOfMemory);
        ReturnFromBuiltin(ctx, nullptr);
        return;
    }
    ReturnFromBuiltinTyped(ctx, kValueObject, reinterpret_cast<uintptr_t>(h));
}

// Each argument as a number, raising error 8 with the first that is not.
bool NumberArgs(ValueContext *ctx, int32_t count, double *out) {
    // A built-in has no receiver, so its own parameters start at argument 1. With a count of 0
    // nothing is read and out keeps what the caller put there; otherwise it needs room for count
    // numbers.
    for (int32_t i = 0; i < count; ++i) {
        const ScriptValue *a = BuiltinArg(ctx, i + 1);
        if (!ValueToFloat(ctx, a, &out[i])) {
            RaiseErrorWithValue(ctx, kErrNumber, a->type, a->data);
            return false;
        }
    }
    return true;
}

} // namespace

KvlHandle NewVectorValue(ValueContext *ctx, float x, float y, float z, float w) {
    KvlHandle h = NewSimpleObject(ctx, &kVectorMethods, sizeof(VectorBlock));
    if (h != nullptr) {
        float *c = Of(h)->coords;
        c[0] = x, c[1] = y, c[2] = z, c[3] = w;
    }
    return h;
}

bool IsVectorValue(const ScriptValue *value) {
    // The type is tested first, because the value's data is a handle only for objects.
    return value != nullptr && value->type == kValueObject && ObjectIsOfType(ValueHandle(*value), &kVectorMethods);
}

bool IsTransformValue(const ScriptValue *value) {
    SnvUnknown *iface = nullptr;
    return value != nullptr && PluginObjectRefInterface(value, &iface) && IsTransformInterface(iface);
}

bool TransformValueToBuffer(const ScriptValue *value, void *buffer) {
    SnvUnknown *iface = nullptr;
    if (value == nullptr || !PluginObjectRefInterface(value, &iface)) return false;
    SnvUnknown *transform = TransformInterfaceOf(iface);
    if (transform == nullptr) return false;
    // The wider method table may be used only because the object has just answered the transform
    // interface.
    auto *m = reinterpret_cast<const SnvTransformMethods *>(transform->methods);
    // A table without the slot has nothing to write.
    const bool called = m->toBuffer != nullptr;
    if (called) m->toBuffer(transform, buffer);
    // Gives back the reference that the query took, whether or not the slot was called.
    transform->methods->release(transform);
    return called;
}

bool VectorValueToRecord(const ScriptValue *value, float out[4]) {
    if (!IsVectorValue(value)) return false;
    const float *c = Coords(*value);
    for (int i = 0; i < 4; ++i) out[i] = c[i];
    return true;
}

int MakeVectorValue(ValueContext *ctx, const float record[4], ScriptValue *out) {
    KvlHandle h = NewVectorValue(ctx, record[0], record[1], record[2], record[3]);
    if (h == nullptr) return 0;
    *out = ObjectValue(h);
    return 1;
}

// Each lock that succeeds needs a matching VectorUnlockFloats with the same value, and the pointer
// must not be used after it.
bool VectorLockFloats(const ScriptValue *value, float **out) {
    if (!IsVectorValue(value)) return false;
    *out = static_cast<VectorBlock *>(KvlLockHandle(ValueHandle(*value)))->coords;
    return true;
}

bool VectorUnlockFloats(const ScriptValue *value, float **out) {
    if (!IsVectorValue(value)) return false;
    KvlUnlockHandle(ValueHandle(*value));
    if (out != nullptr) *out = nullptr;
    return true;
}

void SetVectorRandomSource(uint32_t (*draw)(int32_t n)) { g_randomSource = draw; }

void BuiltinVector(ValueContext *ctx) {
    const int32_t count = BuiltinArgCount(ctx);
    double c[3] = {0, 0, 0};
    // Either no parameters or all three. With none, NumberArgs passes at once and the zeros set
    // above make the vector (0, 0, 0).
    if (count != 0 && count != 3) {
        RaiseError(ctx, kErrThreeParams);
        ReturnFromBuiltin(ctx, nullptr);
        return;
    }
    if (!NumberArgs(ctx, count, c)) {
        ReturnFromBuiltin(ctx, nullptr);
        return;
    }
    ReturnVector(ctx,
                 NewVectorValue(ctx, static_cast<float>(c[0]), static_cast<float>(c[1]), static_cast<float>(c[2])));
}

void BuiltinRandomVector(ValueContext *ctx) {
    const int32_t count = BuiltinArgCount(ctx);
    // The entries are three fractions and a radius. Without parameters only the fractions are
    // drawn and the radius stays 1.
    double p[4] = {0, 0, 0, 1};
    if (count == 0) {
        uint32_t (*draw)(int32_t) = g_randomSource != nullptr ? g_randomSource : OwnRandom;
        for (int i = 0; i < 3; ++i) p[i] = draw(0x7FFFFFFF) * 4.656613e-10;
    } else if (count != 4) {
        RaiseError(ctx, kErrFourParams);
        ReturnFromBuiltin(ctx, nullptr);
        return;
    } else if (!NumberArgs(ctx, 4, p)) {
        ReturnFromBuiltin(ctx, nullptr);
        return;
    }
    // Turns the fractions into a point on a sphere. w alone sets the height: 0 gives z = radius
    // and 0.5 gives z = 0. u and v only turn the point about the z axis. Both square roots are
    // real for w from 0 to 1.
    const double u = p[0], v = p[1], w = p[2], radius = p[3];
    const double theta1 = v * kTwoPi, t = 2 * w, s = std::sqrt(t);
    // a and b have squares that add up to t, and r squared is 2 - t, so x and y together
    // contribute t(2 - t) and z contributes (1 - t) squared. These sum to 1 before scaling, so the
    // vector's length is the size of the radius.
    const double a = s * std::sin(theta1), b = s * std::cos(theta1);
    const double r = std::sqrt(2 - t), theta0 = u * kTwoPi;
    const double x = r * (std::cos(theta0) * a - std::sin(theta0) * b) * radius;
    const double y = r * (std::sin(theta0) * a + std::cos(theta0) * b) * radius;
    const double z = (1 - t) * radius;
    ReturnVector(ctx, NewVectorValue(ctx, static_cast<float>(x), static_cast<float>(y), static_cast<float>(z)));
}

// Entries are matched to the slots by position. The table's address also identifies the type, as
// IsVectorValue tests for it. A vector holds only numbers and no other values, so the slots for
// marking and releasing contents do nothing; the last one, for reading an instance from a value
// stream, is null.
const TypeMethodTable kVectorMethods = {
    VectorIlk,       VectorCallMethod, MethodNotHandled,        DisposeSimpleObject,
    VectorDescribe,  MethodNoInteger,  VectorProperty,          MethodNoTellBegin,
    MethodNoTellEnd, MethodNotHandled, VectorBinaryOperator,    DotPropertyByProperty,
    MethodNoRelink,  MethodNoMark,     MethodNoReleaseContents, SweepReleaseObjectBlock,
    WriteVoid,       nullptr};
