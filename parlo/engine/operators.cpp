/*
 * Carries out script operators on the value stack, where the left operand lies in the slot below
 * stackTop and the right one is the accumulator. Arithmetic, logic and comparison first hand
 * objects to ObjectOperator; other values are converted and computed, and ReplaceBoth swaps the
 * two operands for one result. The tell pair keeps the previous tellTarget on the stack between
 * begin and end, so the two must nest. Property operations pop the object, ask its method table
 * and, for reads, can fall back to running a handler. Most functions return nothing: failures are
 * left in the context's errorNumber and state.
 */
#include "parlo/engine/operators.h"

#include <cmath>
#include <cstring>

#include "parlo/engine/compiled_script.h"
#include "parlo/engine/handler_call.h"
#include "parlo/engine/interp.h"
#include "parlo/engine/opcodes.h"
#include "parlo/values/object.h"
#include "parlo/values/runtime_errors.h"

#include "platform/text.h"

namespace {

// stackTop is a byte offset into the stack's handle, not a pointer. The slot returned lies inside
// that handle's block, so fetch it again after anything that may grow the stack.
ScriptValue *LeftSlot(ExecContext *context) {
    return reinterpret_cast<ScriptValue *>(static_cast<char *>(KvlHandleData(context->values.stack)) +
                                           context->values.stackTop - kSlot);
}

// Null doubles as "not an object", which lets the operators test and bind the handle in a single
// condition.
KvlHandle ObjectOf(const ScriptValue &v) { return v.type == kValueObject ? ValueHandle(v) : nullptr; }

// Both operands released; the accumulator takes the result, one value shorter.
void ReplaceBoth(ExecContext *context, ScriptValue result) {
    // The result must own its reference, not borrow one from an operand, since both operands are
    // released here. They are copied out first, and the stack already has its final shape when the
    // releases run.
    ValueContext *v = &context->values;
    ScriptValue left = *LeftSlot(context);
    ScriptValue right = v->accumulator;
    v->stackTop -= kSlot;
    v->accumulator = result;
    ReleaseValue(v, left);
    ReleaseValue(v, right);
}

// The integer an operand stands for when the operands are not both numbers.
// Void is 0, a symbol its number, a number rounded; a text that reads as a
// number is that number, any other text 0: the address of a value's block
// is never used as a number.
int32_t IntegerOperand(ExecContext *context, ScriptValue *value) {
    switch (value->type) {
    case kValueInteger:
    case kValueSymbol: return ValueInt(*value);
    case kValueVoid:
    case kValueNull: return 0;
    default: break;
    }
    // The conversions below work in place, so they get a retained copy and the operand itself
    // stays as it was for its later release. Whatever they do not turn into an integer leaves n at
    // 0.
    ScriptValue copy = *value;
    RetainValue(&context->values, &copy);
    int32_t n = 0;
    if (ValueIsString(copy.type)) ValueToNumber(context, &copy);
    if (ValueIsFloat(copy.type) && copy.type != kValueOldFloat) ValueToInteger(&context->values, &copy, &n);
    ReleaseValue(&context->values, copy);
    return n;
}

// The result starts at 0, so a conversion that fails without writing anything reads as 0.
double FloatOf(ExecContext *context, const ScriptValue *value) {
    double d = 0;
    ValueToFloat(&context->values, value, &d);
    return d;
}

bool IsText(uint32_t type) { return type == kValueShortString || type == kValueString; }

// Ignores case and folds the comparison to exactly -1, 0 or 1, because callers test the result
// with == against an expected order. A null text pointer is compared as "". Both locks are dropped
// before returning.
int TextOrder(ScriptValue *a, ScriptValue *b) {
    size_t na = 0, nb = 0;
    const char *ca = StringValueLock(a, &na);
    const char *cb = StringValueLock(b, &nb);
    int r = KvlCompareNoCase(ca != nullptr ? ca : "", na, cb != nullptr ? cb : "", nb);
    StringValueUnlock(a);
    StringValueUnlock(b);
    return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

int Sign(double d) { return d < 0 ? -1 : (d > 0 ? 1 : 0); }

// Calls the handler named like a property with the object as its only
// argument, in the function form. A compiled handler found that way runs at
// once in a nested run, so that its answer is the property's value.
int32_t CallPropertyHandler(ExecContext *context, SymbolId property, const ScriptValue *object, ScriptValue *out) {
    // Returns 1 with the answer moved to *out, which the caller then owns, or 0 with *out
    // unwritten. On success the stack is back at its former height too. The object is retained for
    // the call, so the caller keeps its own reference.
    ValueContext *v = &context->values;
    int32_t savedTop = v->stackTop;
    ScriptValue savedAccumulator = v->accumulator;
    ScriptValue held = *object;
    RetainValue(v, &held);
    if (!PushValue(v, held)) {
        ReleaseValue(v, held);
        return 0;
    }
    // The count word: one argument, with the top bit set for the function form. It goes on after
    // the argument, so it is the accumulator when the call starts.
    if (!PushValue(v, MakeValue(kValueInteger, 0x80000001u))) {
        while (v->stackTop > savedTop) PopAccumulator(v);
        v->accumulator = savedAccumulator;
        return 0;
    }
    int32_t index = InternNameInContext(context, property, 0);
    NameEntry *e = index >= 0 ? NameEntryAt(&context->current, index) : nullptr;
    if (e != nullptr) {
        // The resolver receives nothing but the context, so the entry it is to serve is named
        // through nameIndex before the call.
        context->nameIndex = index;
        e->resolver(context);
        if (v->state == kStateCallPending) RunPendingCall(context);
    }
    // From a height of T, the pushes reach T + 2 slots; a finished call trades the count word and
    // argument for one answer, T + 1. Any other height means the call did not leave exactly one
    // value.
    bool ok = e != nullptr && v->errorNumber == 0 && v->state != kStateError && v->stackTop == savedTop + kSlot;
    if (ok) {
        *out = v->accumulator;
        // The answer has moved to *out, so the accumulator is blanked before the pop; otherwise
        // the pop would work on a value that now has another owner. The pop brings back the
        // caller's accumulator.
        v->accumulator = NullValue();
        PopAccumulator(v);
        return 1;
    }
    // A missing handler here means that the object has no such property, so the error is replaced
    // by one carrying the property's symbol. The old error value is released first. Other errors
    // pass through unchanged.
    if (v->errorNumber == kRuntimeErrorHandlerNotDefined) {
        ReleaseAndClearValue(v, &v->errorValue);
        RaiseErrorWithValue(v, kRuntimeErrorPropertyNotFound, kValueSymbol, static_cast<uint32_t>(property));
    }
    // Whatever the call left is dropped; the stack is as it was.
    while (v->stackTop > savedTop) PopAccumulator(v);
    return 0;
}

} // namespace

// ---- Objects ----------------------------------------------------------------------

void ObjectOperator(ExecContext *context, KvlHandle object, int32_t opcode) {
    // The object's binaryOperator method is asked first and, when it handles the operation, has
    // dealt with the operands itself. Otherwise the fallback works on the raw data words. The
    // caller must not have consumed either operand.
    ValueContext *v = &context->values;
    const TypeMethodTable *m = ObjectMethods(object);
    if (m != nullptr && m->binaryOperator != nullptr) {
        // The method may use up the operands, and with them the last reference to the object, so
        // one more is held across the call.
        ++ObjectHeaderOf(object)->refCount;
        int handled = m->binaryOperator(v, object, opcode);
        ReleaseObjectBlock(v, object);
        if (handled || v->state == kStateError) return;
    }
    ScriptValue *left = LeftSlot(context);
    ScriptValue &right = v->accumulator;
    int32_t result = 0;
    switch (opcode) {
    case kOpEqual: result = left->data == right.data ? 1 : 0; break;
    case kOpNotEqual: {
        bool asked = false;
        if (m != nullptr && m->binaryOperator != nullptr) {
            // Asked for `=` on copies, so that the operands stay for the fallback.
            ScriptValue a = *left, b = right;
            RetainValue(v, &a);
            RetainValue(v, &b);
            int32_t top = v->stackTop;
            if (PushValue(v, a)) {
                if (PushValue(v, b)) {
                    ++ObjectHeaderOf(object)->refCount;
                    asked = m->binaryOperator(v, object, kOpEqual) != 0;
                    ReleaseObjectBlock(v, object);
                    // The method answered "=", so the result is turned round: an integer 1 gives
                    // 0, and any other answer counts as unequal.
                    if (asked) result = (v->accumulator.type == kValueInteger && ValueInt(v->accumulator) == 1) ? 0 : 1;
                } else {
                    ReleaseValue(v, b);
                }
            } else {
                ReleaseValue(v, a);
                ReleaseValue(v, b);
            }
            while (v->stackTop > top) PopAccumulator(v);
            if (v->state == kStateError) return;
            // The pushes above may have moved the stack block, so the old slot pointer is no
            // longer good.
            left = LeftSlot(context);
        }
        if (!asked) result = left->data != v->accumulator.data ? 1 : 0;
        break;
    }
    case kOpCompare3:
    case kOpCompare3b:
        // Values of different types are ordered by type number, lower first; within one type the
        // data words are compared as signed numbers.
        if (left->type != right.type) result = left->type < right.type ? -1 : 1;
        else
            result = static_cast<intptr_t>(left->data) < static_cast<intptr_t>(right.data) ? -1
                     : left->data == right.data                                            ? 0
                                                                                           : 1;
        break;
    // An operation the object does not handle, such as object + 1, answers the integer 0 and
    // raises no error.
    default: result = 0; break;
    }
    ReplaceBoth(context, IntegerValue(result));
}

// ---- Arithmetic -----------------------------------------------------------------

void ArithmeticOperator(ExecContext *context, int32_t opcode) {
    // When BothNumbers accepts the operands the work is done in doubles and the result is a float;
    // otherwise each operand is reduced by IntegerOperand and the result is an integer. If either
    // operand is an object, both stay on the stack for ObjectOperator, the left one being asked
    // first.
    ValueContext *v = &context->values;
    ScriptValue *left = LeftSlot(context);
    if (KvlHandle h = ObjectOf(*left)) return ObjectOperator(context, h, opcode);
    if (KvlHandle h = ObjectOf(v->accumulator)) return ObjectOperator(context, h, opcode);
    if (BothNumbers(context, LeftSlot(context), &v->accumulator)) {
        double a = FloatOf(context, LeftSlot(context)), b = FloatOf(context, &v->accumulator), r = 0;
        switch (opcode) {
        case kOpMultiply: r = a * b; break;
        case kOpAdd: r = a + b; break;
        case kOpSubtract: r = a - b; break;
        default:
            if (b == 0.0) {
                RaiseError(v, kRuntimeErrorCannotDivideByZero);
                return;
            }
            r = a / b;
            break;
        }
        ScriptValue made;
        MakeFloatValue(v, r, &made);
        // A void value marks a float that could not be made. The operands are still on the stack
        // at this point.
        if (made.type == kValueVoid) {
            RaiseError(v, kRuntimeErrorOutOfMemory);
            return;
        }
        ReplaceBoth(context, made);
        return;
    }
    int32_t a = IntegerOperand(context, LeftSlot(context));
    int32_t b = IntegerOperand(context, &v->accumulator);
    // Unsigned arithmetic makes overflow wrap instead of being undefined: 2147483647 + 1 gives
    // -2147483648.
    uint32_t ua = static_cast<uint32_t>(a), ub = static_cast<uint32_t>(b);
    int32_t r = 0;
    switch (opcode) {
    case kOpMultiply: r = static_cast<int32_t>(ua * ub); break;
    case kOpAdd: r = static_cast<int32_t>(ua + ub); break;
    case kOpSubtract: r = static_cast<int32_t>(ua - ub); break;
    default:
        if (b == 0) {
            // The operands are replaced by 0 before the error is raised, so the stack has its
            // normal height after the operation.
            ReplaceBoth(context, IntegerValue(0));
            RaiseError(v, kRuntimeErrorCannotDivideByZero);
            return;
        }
        // INT32_MIN / -1 does not fit in 32 bits and can trap on some processors, so it is
        // answered directly. Other quotients drop the fraction: -7 / 2 gives -3.
        r = (a == INT32_MIN && b == -1) ? INT32_MIN : a / b;
        break;
    }
    ReplaceBoth(context, IntegerValue(r));
}

void ModuloOperator(ExecContext *context) {
    ValueContext *v = &context->values;
    ScriptValue *left = LeftSlot(context);
    if (KvlHandle h = ObjectOf(*left)) return ObjectOperator(context, h, kOpModulo);
    if (KvlHandle h = ObjectOf(v->accumulator)) return ObjectOperator(context, h, kOpModulo);
    int32_t a = 0, b = 0;
    // Both operands have to convert; if one fails, both are read again by IntegerOperand, which
    // turns values without a number into 0.
    if (!ValueToInteger(v, left, &a) || !ValueToInteger(v, &v->accumulator, &b)) {
        a = IntegerOperand(context, LeftSlot(context));
        b = IntegerOperand(context, &v->accumulator);
    }
    // A divisor of 0 gives 0 and no error, unlike division. INT32_MIN % -1 is kept from the
    // processor for the same overflow as in division. The sign follows the left operand: -7 mod 3
    // gives -1.
    int32_t r = (b == 0 || (a == INT32_MIN && b == -1)) ? 0 : a % b;
    ReplaceBoth(context, IntegerValue(r));
}

void NegateOperator(ExecContext *context) {
    ValueContext *v = &context->values;
    if (KvlHandle h = ObjectOf(v->accumulator)) {
        ScriptValue object = v->accumulator;
        // An object is negated as 0 - object: the 0 takes the accumulator and pushing the object
        // moves it to the left slot. The object's reference moves along, so it is released here
        // only if the push fails.
        v->accumulator = IntegerValue(0);
        if (!PushValue(v, object)) {
            ReleaseValue(v, object);
            return;
        }
        ObjectOperator(context, h, kOpSubtract);
        return;
    }
    if (ValueToNumber(context, &v->accumulator)) {
        double d = -FloatOf(context, &v->accumulator);
        ScriptValue made;
        MakeFloatValue(v, d, &made);
        if (made.type == kValueVoid) {
            RaiseError(v, kRuntimeErrorOutOfMemory);
            return;
        }
        ReleaseValue(v, v->accumulator);
        v->accumulator = made;
        return;
    }
    int32_t n = IntegerOperand(context, &v->accumulator);
    ReleaseValue(v, v->accumulator);
    // Subtracting from an unsigned 0 keeps INT32_MIN defined; it negates to itself.
    v->accumulator = IntegerValue(static_cast<int32_t>(0u - static_cast<uint32_t>(n)));
}

namespace {

void Logical(ExecContext *context, int32_t opcode) {
    ValueContext *v = &context->values;
    ScriptValue *left = LeftSlot(context);
    if (KvlHandle h = ObjectOf(*left)) return ObjectOperator(context, h, opcode);
    if (KvlHandle h = ObjectOf(v->accumulator)) return ObjectOperator(context, h, opcode);
    // Truth is a nonzero data word, whatever the type; no conversion takes place. Both operands
    // have already been evaluated when this runs, so "and" and "or" do not skip the right side.
    bool a = left->data != 0, b = v->accumulator.data != 0;
    ReplaceBoth(context, IntegerValue(opcode == kOpAnd ? (a && b) : (a || b)));
}

void Concat(ExecContext *context, bool space) {
    ValueContext *v = &context->values;
    // Both operands are converted where they lie, so after an error they may already be texts. The
    // left slot is fetched again afterwards, as the conversions may have moved the stack.
    ValueToStringInPlace(context, LeftSlot(context));
    ValueToStringInPlace(context, &v->accumulator);
    if (v->state == kStateError) return;
    ScriptValue *left = LeftSlot(context);
    if (!IsText(left->type) || !IsText(v->accumulator.type)) {
        // If both operands failed to become text, the left one is reported.
        ScriptValue bad = IsText(left->type) ? v->accumulator : *left;
        RaiseErrorWithValue(v, kRuntimeErrorStringExpected, bad.type, bad.data);
        return;
    }
    size_t na = 0, nb = 0;
    const char *a = StringValueLock(left, &na);
    const char *b = StringValueLock(&v->accumulator, &nb);
    // With a space, "ab" and "cd" make a total of 5: the space goes to index 2, "cd" to 3 and the
    // NUL to 5. The extra byte for the NUL is not part of the string's length.
    size_t total = na + nb + (space ? 1 : 0);
    char *joined = static_cast<char *>(KvlNewPtr(total + 1));
    ScriptValue made = VoidValue();
    int ok = 0;
    if (joined != nullptr) {
        // An empty text may have a null pointer, which memcpy must not be given even for zero
        // bytes.
        if (na != 0) std::memcpy(joined, a, na);
        if (space) joined[na] = ' ';
        if (nb != 0) std::memcpy(joined + na + (space ? 1 : 0), b, nb);
        joined[total] = '\0';
    }
    StringValueUnlock(left);
    StringValueUnlock(&v->accumulator);
    if (joined != nullptr) ok = MakeStringValue(v, joined, total, &made);
    KvlDisposePtr(joined);
    if (!ok) {
        RaiseError(v, kRuntimeErrorOutOfMemoryForString);
        return;
    }
    ReplaceBoth(context, made);
}

} // namespace

void AndOperator(ExecContext *context) { Logical(context, kOpAnd); }
void OrOperator(ExecContext *context) { Logical(context, kOpOr); }
void ConcatOperator(ExecContext *context) { Concat(context, false); }
void ConcatSpaceOperator(ExecContext *context) { Concat(context, true); }

// ---- Comparison -------------------------------------------------------------------

int32_t CompareTexts(ExecContext *context, ScriptValue *a, ScriptValue *b, int32_t mode, int32_t negate) {
    // Mode -1, 0 or 1 answers whether the order equals it; mode 2 answers the order itself. Thus
    // "apple" and "Banana" in mode -1 give 1. The operands are converted in place and remain the
    // caller's. If either is still no text, mode 2 orders the data words and the other modes
    // answer 0. Negation comes last and turns any nonzero answer into 0.
    ValueToStringInPlace(context, a);
    ValueToStringInPlace(context, b);
    int32_t answer;
    if (ValueIsString(a->type) && ValueIsString(b->type)) {
        int order = TextOrder(a, b);
        answer = mode == 0 ? (order == 0 ? 1 : 0) : mode == 2 ? order : (order == mode ? 1 : 0);
    } else if (mode == 2) {
        intptr_t x = static_cast<intptr_t>(a->data), y = static_cast<intptr_t>(b->data);
        answer = x < y ? -1 : (x > y ? 1 : 0);
    } else {
        answer = 0;
    }
    return negate ? (answer == 0 ? 1 : 0) : answer;
}

void CompareOperator(ExecContext *context, int32_t opcode, int32_t expected, int32_t negate) {
    // The order is worked out first, then tested against expected; 2 asks for the order itself.
    // With expected 1 and negate set the test is "not greater": 3 against 5 has order -1, which is
    // not 1, so the negated outcome is 1. Unlike arithmetic, the right operand is the first one
    // checked for an object.
    ValueContext *v = &context->values;
    if (KvlHandle h = ObjectOf(v->accumulator)) return ObjectOperator(context, h, opcode);
    if (KvlHandle h = ObjectOf(*LeftSlot(context))) return ObjectOperator(context, h, opcode);
    bool equality = opcode == kOpEqual || opcode == kOpNotEqual;
    bool threeWay = expected == 2;
    ScriptValue *left = LeftSlot(context);
    ScriptValue *right = &v->accumulator;
    int32_t order = 0;
    bool ordered = true;
    if (IsText(left->type) && IsText(right->type)) {
        order = TextOrder(left, right);
    } else if (left->type != kValueVoid && right->type != kValueVoid && BothNumbers(context, left, right)) {
        double d = FloatOf(context, LeftSlot(context)) - FloatOf(context, &v->accumulator);
        // Equality allows for rounding: 0.1 + 0.2 and 0.3 differ by about 5.6e-17 and count as
        // equal. Ordering operations take the exact sign of the difference.
        order = equality && std::fabs(d) < 1e-13 ? 0 : Sign(d);
        left = LeftSlot(context);
        right = &v->accumulator;
    } else if (equality) {
        // Beside a void only the data words count, so the types may differ; otherwise type and
        // data must both match. An order of 1 here means merely "different", not "greater".
        bool same = (left->type == kValueVoid || right->type == kValueVoid)
                        ? left->data == right->data
                        : left->type == right->type && left->data == right->data;
        order = same ? 0 : 1;
    } else {
        ValueToStringInPlace(context, LeftSlot(context));
        ValueToStringInPlace(context, &v->accumulator);
        left = LeftSlot(context);
        right = &v->accumulator;
        if (ValueIsString(left->type) && ValueIsString(right->type)) {
            order = TextOrder(left, right);
        } else if (threeWay) {
            intptr_t x = static_cast<intptr_t>(left->data), y = static_cast<intptr_t>(right->data);
            order = x < y ? -1 : (x > y ? 1 : 0);
        } else {
            // No order exists between these values. The outcome stays 0 and is not negated below,
            // so an ordering test and its opposite both answer 0.
            ordered = false;
        }
    }
    int32_t outcome;
    if (threeWay) outcome = order;
    else outcome = ordered && order == expected ? 1 : 0;
    if (negate && !threeWay && ordered) outcome = outcome ? 0 : 1;
    ReplaceBoth(context, IntegerValue(outcome));
}

int32_t TextOffset(ExecContext *context, ScriptValue *needle, ScriptValue *haystack) {
    // Returns the first match, ignoring case, as an offset counted from 0, or -1 if there is none
    // or an operand is no text. "LO" in "Hello" is found at 3, the last start tried, since 3 + 2 =
    // 5. Both operands are converted in place but not released.
    ValueToStringInPlace(context, needle);
    ValueToStringInPlace(context, haystack);
    if (!ValueIsString(needle->type) || !ValueIsString(haystack->type)) return -1;
    size_t nn = 0, nh = 0;
    const char *n = StringValueLock(needle, &nn);
    const char *h = StringValueLock(haystack, &nh);
    int32_t found = -1;
    if (n != nullptr && h != nullptr && nn <= nh) {
        for (size_t at = 0; at + nn <= nh; ++at) {
            if (KvlCompareNoCase(h + at, nn, n, nn) == 0) {
                found = static_cast<int32_t>(at);
                break;
            }
        }
    } else if (nn == 0 && h != nullptr) {
        // An empty needle whose pointer is null is still found at the start, as the loop finds one
        // with a valid pointer.
        found = 0;
    }
    StringValueUnlock(needle);
    StringValueUnlock(haystack);
    return found;
}

void ContainsOperator(ExecContext *context, int32_t starts) {
    ValueContext *v = &context->values;
    // The right operand is the text searched for and the left one the text searched. An offset of
    // -1 answers 0 in both forms.
    int32_t at = TextOffset(context, &v->accumulator, LeftSlot(context));
    int32_t result = starts ? (at == 0 ? 1 : 0) : (at >= 0 ? 1 : 0);
    ReplaceBoth(context, IntegerValue(result));
}

// ---- Tell ----------------------------------------------------------------------------

void OpTellBegin(ExecContext *context) {
    ValueContext *v = &context->values;
    // Room for both pushes is made before anything changes, so that they do not run out of stack
    // once the target has been switched.
    if (!GrowValueStack(v, 2 * kSlot)) return;
    if (v->accumulator.type != kValueObject || v->accumulator.data == 0) {
        RaiseErrorWithValue(v, kRuntimeErrorCannotPerformTELL, v->accumulator.type, v->accumulator.data);
        return;
    }
    KvlHandle object = ValueHandle(v->accumulator);
    // The previous target takes the accumulator's place, and its reference moves to the stack with
    // it. After the pushes the stack holds, from the bottom, the previous target and the method's
    // answer, with the old marker in the accumulator. OpTellEnd takes them off in reverse.
    v->accumulator = ObjectValue(context->tellTarget);
    context->tellTarget = object; // the accumulator's reference moves to the target
    const TypeMethodTable *m = ObjectMethods(object);
    uintptr_t answer = m != nullptr && m->tellBegin != nullptr ? m->tellBegin(v, object) : 0;
    PushValue(v, MakeValue(kValueInteger, answer));
    PushValue(v, IntegerValue(context->tellMarker));
    context->tellMarker = v->stackTop;
}

void OpTellEnd(ExecContext *context) {
    ValueContext *v = &context->values;
    // Expects exactly the layout OpTellBegin left: the marker in the accumulator, the answer one
    // slot down, the previous target two down. The value under those becomes the accumulator
    // again, so four values shrink to one.
    auto *slots = reinterpret_cast<ScriptValue *>(static_cast<char *>(KvlHandleData(v->stack)) + v->stackTop);
    context->tellMarker = ValueInt(v->accumulator);
    // The data word is read whole, not through ValueInt, because tellBegin's answer has the width
    // of a pointer.
    uintptr_t answer = slots[-1].data;
    KvlHandle previous = ValueHandle(slots[-2]);
    v->accumulator = slots[-3];
    v->stackTop -= 3 * kSlot;
    KvlHandle ending = context->tellTarget;
    // The previous target is back in place before tellEnd runs. The reference held by the ending
    // target is dropped only after that call.
    context->tellTarget = previous;
    if (ending == nullptr) return;
    const TypeMethodTable *m = ObjectMethods(ending);
    if (m != nullptr && m->tellEnd != nullptr) m->tellEnd(v, ending, answer);
    ReleaseObjectBlock(v, ending);
}

// ---- Object properties ------------------------------------------------------------

int32_t ObjectPropertyGetSet(ExecContext *context, int isSet, SymbolId property, ScriptValue *object,
                             ScriptValue *value) {
    // Returns 1 when the property was read or written. A read may replace *value, so it must hold
    // a valid value on entry. An error from the object's method ends the attempt; without one, a
    // read goes on to a handler, while a write that was not accepted ends as "property not found",
    // like a value that is no object.
    ValueContext *v = &context->values;
    if (object->type == kValueObject && object->data != 0) {
        KvlHandle h = ValueHandle(*object);
        const TypeMethodTable *m = ObjectMethods(h);
        if (m != nullptr && m->property != nullptr && m->property(v, h, isSet, property, value)) return 1;
        if (v->errorNumber != 0 || v->state == kStateError) return 0;
        if (!isSet) {
            ScriptValue answer;
            if (!CallPropertyHandler(context, property, object, &answer)) return 0;
            // The placeholder or whatever the method wrote is released before the handler's answer
            // takes its place.
            ReleaseValue(v, *value);
            *value = answer;
            return 1;
        }
    }
    RaiseErrorWithValue(v, kRuntimeErrorPropertyNotFound, kValueSymbol, static_cast<uint32_t>(property));
    return 0;
}

void OpGetObjectProperty(ExecContext *context, uint32_t nameIndex) {
    ValueContext *v = &context->values;
    NameEntry *e = NameEntryAt(&context->current, static_cast<int32_t>(nameIndex));
    ScriptValue object = v->accumulator;
    // The object is moved out, so the accumulator is blanked before the pop and this function
    // releases the object once the property has been read.
    v->accumulator = NullValue();
    PopAccumulator(v);
    ScriptValue value = IntegerValue(0);
    ObjectPropertyGetSet(context, 0, e != nullptr ? e->symbol : -1, &object, &value);
    ReleaseValue(v, object);
    // An error, or a handler that ended while the property was read: nothing is pushed.
    if (v->errorNumber != 0 || (v->state != kStateRun && v->state != kStateTrace)) {
        ReleaseValue(v, value);
        return;
    }
    // The push takes over the reference; only a failed push leaves it to be released here.
    if (!PushValue(v, value)) ReleaseValue(v, value);
}

void OpSetObjectProperty(ExecContext *context, uint32_t nameIndex) {
    ValueContext *v = &context->values;
    NameEntry *e = NameEntryAt(&context->current, static_cast<int32_t>(nameIndex));
    // The value was pushed last and comes off first, then the object. The result of the write is
    // not looked at, since a failure is already recorded in the context.
    ScriptValue value = v->accumulator;
    v->accumulator = NullValue();
    PopAccumulator(v);
    ScriptValue object = v->accumulator;
    v->accumulator = NullValue();
    PopAccumulator(v);
    ObjectPropertyGetSet(context, 1, e != nullptr ? e->symbol : -1, &object, &value);
    ReleaseValue(v, object);
    // The property operation keeps its own copy; the popped value goes either way.
    ReleaseValue(v, value);
}

void OpDotProperty(ExecContext *context, uint32_t nameIndex) {
    // Asks the object's dotProperty method, not property, and runs a handler if that gives no
    // answer. A value that is no object raises "object expected" instead of "property not found".
    ValueContext *v = &context->values;
    NameEntry *e = NameEntryAt(&context->current, static_cast<int32_t>(nameIndex));
    SymbolId property = e != nullptr ? e->symbol : -1;
    ScriptValue object = v->accumulator;
    v->accumulator = NullValue();
    PopAccumulator(v);
    if (object.type != kValueObject || object.data == 0) {
        RaiseErrorWithValue(v, kRuntimeErrorObjectExpected, object.type, object.data);
        ReleaseValue(v, object);
        return;
    }
    KvlHandle h = ValueHandle(object);
    const TypeMethodTable *m = ObjectMethods(h);
    ScriptValue out = IntegerValue(0);
    int answered = m != nullptr && m->dotProperty != nullptr ? m->dotProperty(v, h, property, &out) : 0;
    if (v->errorNumber != 0 || v->state == kStateError) {
        ReleaseValue(v, out);
        ReleaseValue(v, object);
        return;
    }
    if (!answered) {
        // CallPropertyHandler overwrites out without releasing it and leaves it alone on failure,
        // so the old value goes first and a null stands in.
        ReleaseValue(v, out);
        out = NullValue();
        if (!CallPropertyHandler(context, property, &object, &out)) {
            ReleaseValue(v, object);
            return;
        }
    }
    ReleaseValue(v, object);
    // The handler may have ended the run or changed its state; the answer is then released and
    // nothing is pushed.
    if (v->state != kStateRun && v->state != kStateTrace) {
        ReleaseValue(v, out);
        return;
    }
    if (!PushValue(v, out)) ReleaseValue(v, out);
}
