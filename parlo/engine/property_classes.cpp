/*
 * Serves the numbered `the` properties by class. The player side installs accessors into a table;
 * ThePropertyOp then turns the accumulator's number into an operand count, gathers the operands
 * from the value stack, calls the class's accessor and puts the result, or nothing after a set, in
 * place of what the opcode was given. The sprite relation opcodes work the same way with a single
 * installed test. The table and function pointers are shared by all contexts of the process, and
 * the fast-path pointers are only stored here for the interpreter loop to read.
 */
#include "parlo/engine/property_classes.h"

#include "parlo/values/runtime_errors.h"
#include "parlo/values/value.h"

namespace {

constexpr int32_t kErrorPropertyNotFound = 55;

// Indexed by the class itself, so entries 0 and 1 stay null: SetThePropertyClass refuses them.
ThePropertyClassFn g_classes[kPropClassLast + 1];
SpriteRelationFn g_spriteRelation;
constexpr int32_t kErrorMemberNotFound = 35;

bool IsChunkClass(int32_t cls) {
    return cls == kPropClassMemberChunk || cls == kPropClassFieldChunk || cls == kPropClassScriptChunk;
}

// The stack top is a byte offset just past the last value, so below 1 is the topmost value under
// the accumulator. The pointer goes stale as soon as the stack grows.
ScriptValue *StackValue(ValueContext *v, int32_t below) {
    return reinterpret_cast<ScriptValue *>(static_cast<char *>(KvlHandleData(v->stack)) + v->stackTop - below * kSlot);
}

// Class 5 takes its operand and answers nothing: the get keeps its preset 0.
void IgnoredClass(ExecContext *, ThePropertyAccess *) {}

} // namespace

void SetThePropertyClass(int32_t cls, ThePropertyClassFn accessor) {
    if (cls >= kPropClassFirst && cls <= kPropClassLast) g_classes[cls] = accessor;
}

ThePropertyClassFn ThePropertyClass(int32_t cls) {
    if (cls < kPropClassFirst || cls > kPropClassLast) return nullptr;
    // An accessor installed for this class still takes precedence.
    if (cls == kPropClassIgnored && g_classes[cls] == nullptr) return IgnoredClass;
    return g_classes[cls];
}

int32_t ThePropertyCountNeedsNumber(int32_t cls) { return cls == kPropClassEngine ? 1 : 0; }

int32_t ThePropertyOperandCount(int32_t cls, int32_t number, int32_t noCastLib) {
    switch (cls) {
    case kPropClassMenu:
    case kPropClassSound:
    case kPropClassIgnored:
    case kPropClassSprite: return 1;
    case kPropClassMenuItem: return 2;
    case kPropClassSystem: return 0;
    case kPropClassEngine: return number == 2 && !noCastLib ? 1 : 0;
    default: break;
    }
    if (cls < kPropClassMember || cls > kPropClassLast) return -1;
    // Class 10 with a cast library takes 2 + 8 = 10 operands, and 9 without one.
    return (noCastLib ? 1 : 2) + (IsChunkClass(cls) ? 8 : 0);
}

SystemPropertyFastFn g_systemPropertyFast = nullptr;
PureBuiltinFn g_pureBuiltinCall = nullptr;

void SetSystemPropertyFast(SystemPropertyFastFn fast) { g_systemPropertyFast = fast; }

SpriteFastPaths g_spriteFast = {nullptr, nullptr, nullptr, nullptr, nullptr};
void SetSpriteFastPaths(const SpriteFastPaths &paths) { g_spriteFast = paths; }
void SetPureBuiltinCall(PureBuiltinFn call) { g_pureBuiltinCall = call; }

void ThePropertyOp(ExecContext *context, int32_t cls, int32_t isSet, int32_t noCastLib) {
    ValueContext *v = &context->values;
    int32_t number = 0;
    // The compiler pushes the property's number as an integer.
    if (v->accumulator.type == kValueInteger) number = ValueInt(v->accumulator);
    else if (!ValueToIntegerChecked(v, &v->accumulator, &number)) return;
    int32_t operands = ThePropertyOperandCount(cls, number, noCastLib);
    ThePropertyClassFn accessor = ThePropertyClass(cls);
    if (operands < 0 || accessor == nullptr) {
        RaiseError(v, kErrorPropertyNotFound);
        return;
    }
    // The verifier has checked these counts; bytecode that reaches here
    // without them is refused rather than read below the frame.
    int32_t below = operands + (isSet ? 1 : 0);
    // Counts the values under the number: a set of class 6 needs two, the channel and the value to
    // store.
    if (v->stack == nullptr || v->stackTop < below * kSlot) {
        RaiseError(v, kRuntimeErrorUnnumbered);
        return;
    }
    ChunkRanges ranges{};
    int32_t rangeCount = IsChunkClass(cls) ? 8 : 0;
    if (rangeCount != 0) {
        int32_t words[8];
        // The first value pushed lies deepest. For a get of class 10 with a cast library, below is
        // 10: the ranges lie at depths 10 to 3, the member at 2 and the cast library at 1.
        for (int32_t i = 0; i < 8; ++i)
            if (!ValueToIntegerChecked(v, StackValue(v, below - i), &words[i])) return;
        for (int32_t level = 0; level < 4; ++level) {
            ranges.level[level].first = words[2 * level];
            ranges.level[level].last = words[2 * level + 1];
        }
    }
    // The accessor sees copies: a script it runs may grow the value stack
    // and move it. The stack keeps its references meanwhile.
    ThePropertyAccess access{};
    ScriptValue operandCopies[2];
    access.cls = cls;
    access.number = number;
    access.isSet = isSet;
    access.noCastLib = noCastLib;
    access.operandCount = operands - rangeCount;
    for (int32_t i = 0; i < access.operandCount; ++i) {
        operandCopies[i] = *StackValue(v, below - rangeCount - i);
        access.operands[i] = &operandCopies[i];
    }
    access.ranges = rangeCount != 0 ? &ranges : nullptr;
    ScriptValue result = IntegerValue(0);
    ScriptValue setValue = isSet ? *StackValue(v, 1) : VoidValue();
    access.value = isSet ? &setValue : &result;
    accessor(context, &access);
    // A value the accessor kept is no longer the stack's to release.
    if (isSet && setValue.type == kValueVoid) *StackValue(v, 1) = VoidValue();
    bool failed = v->state == kStateError || v->errorNumber != 0;
    // The number, the operands and the value go; a get leaves its result.
    for (int32_t i = 0; i < below; ++i) PopAccumulator(v);
    if (failed) {
        ReleaseValue(v, result);
        return;
    }
    if (isSet) {
        // After the loop the accumulator holds the deepest value the opcode was given; a set has
        // nothing to put in its place, so one more pop brings back what lay under it.
        PopAccumulator(v);
        return;
    }
    ReleaseValue(v, v->accumulator);
    v->accumulator = result;
}

void SetSpriteRelationTest(SpriteRelationFn test) { g_spriteRelation = test; }

void SpriteRelationOpBody(ExecContext *context, int32_t intersects) {
    ValueContext *v = &context->values;
    if (g_spriteRelation == nullptr) {
        RaiseError(v, kErrorMemberNotFound);
        return;
    }
    if (v->stack == nullptr || v->stackTop < kSlot) {
        RaiseError(v, kRuntimeErrorUnnumbered);
        return;
    }
    ScriptValue result = IntegerValue(0);
    ScriptValue left = *StackValue(v, 1), right = v->accumulator;
    g_spriteRelation(context, intersects, &left, &right, &result);
    // On an error both operands stay where they were; only the result is released.
    if (v->state == kStateError || v->errorNumber != 0) {
        ReleaseValue(v, result);
        return;
    }
    PopAccumulator(v);
    ReleaseValue(v, v->accumulator);
    v->accumulator = result;
}
