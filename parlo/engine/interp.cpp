#include "parlo/engine/interp.h"

#include <cstring>

#include "core/id_hash.h"
#include "parlo/engine/chunks.h"
#include "parlo/engine/compiled_script.h"
#include "parlo/engine/handler_call.h"
#include "parlo/engine/opcodes.h"
#include "parlo/engine/operators.h"
#include "parlo/values/list.h"
#include "parlo/values/proplist.h"
#include "parlo/values/object.h"

namespace {

constexpr SymbolId kSymMe = 63;
// Free stack kept before each opcode: no inline opcode pushes more than two
// values, and bodies that push more make their own room.
constexpr int32_t kHeadroom = 16 * kSlot;

int32_t g_tableOnly = 0;

char *StackBase(ExecContext *context) { return static_cast<char *>(KvlHandleData(context->values.stack)); }
ScriptValue *TopSlot(ExecContext *context, int32_t below) {
    // The value `below` places under the accumulator (1 = the slot just under it).
    return reinterpret_cast<ScriptValue *>(StackBase(context) + context->values.stackTop - below * kSlot);
}

// ---- Shared pieces of the opcode bodies ------------------------------------------

void Push(ExecContext *context, ScriptValue value) {
    if (!PushValue(&context->values, value)) ReleaseValue(&context->values, value);
}
void Pop(ExecContext *context) { PopAccumulator(&context->values); }

int32_t IntegerBinary(uint8_t op, int32_t a, int32_t b, bool *divideByZero) {
    uint32_t ua = static_cast<uint32_t>(a), ub = static_cast<uint32_t>(b);
    switch (op) {
    case kOpMultiply: return static_cast<int32_t>(ua * ub);
    case kOpAdd: return static_cast<int32_t>(ua + ub);
    case kOpSubtract: return static_cast<int32_t>(ua - ub);
    case kOpDivide:
        if (b == 0) {
            *divideByZero = true;
            return 0;
        }
        if (a == INT32_MIN && b == -1) return INT32_MIN;
        return a / b;
    case kOpModulo:
        if (b == 0 || (a == INT32_MIN && b == -1)) return 0;
        return a % b;
    case kOpLess: return a < b;
    case kOpLessEqual: return a <= b;
    case kOpNotEqual: return a != b;
    case kOpEqual: return a == b;
    case kOpGreater: return a > b;
    case kOpGreaterEqual: return a >= b;
    case kOpAnd: return a != 0 && b != 0;
    case kOpOr: return a != 0 || b != 0;
    default: return 0;
    }
}

void CompareBody(ExecContext *context, uint8_t op) {
    static constexpr int32_t kExpected[6] = {-1, 1, 0, 0, 1, -1};
    static constexpr int32_t kNegate[6] = {0, 1, 1, 0, 0, 1};
    CompareOperator(context, op, kExpected[op - kOpLess], kNegate[op - kOpLess]);
}

// Two integers inline, everything else through the operators.
void BinaryBody(ExecContext *context, uint8_t op) {
    ValueContext *v = &context->values;
    ScriptValue *left = TopSlot(context, 1);
    if (left->type == kValueInteger && v->accumulator.type == kValueInteger) {
        bool divideByZero = false;
        int32_t r = IntegerBinary(op, ValueInt(*left), ValueInt(v->accumulator), &divideByZero);
        v->stackTop -= kSlot;
        v->accumulator = IntegerValue(r);
        if (divideByZero) RaiseError(v, 6);
        return;
    }
    switch (op) {
    case kOpMultiply:
    case kOpAdd:
    case kOpSubtract:
    case kOpDivide: ArithmeticOperator(context, op); break;
    case kOpModulo: ModuloOperator(context); break;
    case kOpAnd: AndOperator(context); break;
    case kOpOr: OrOperator(context); break;
    default: CompareBody(context, op); break;
    }
}

int32_t VariableKindOf(uint8_t base) { return (base - kOpGetNamed) % 6; }

void GetVariable(ExecContext *context, int32_t kind, uint32_t index) {
    ScriptValue *slot = VariableSlotByKind(context, kind, static_cast<int32_t>(index), 0);
    ScriptValue copy = slot != nullptr ? *slot : VoidValue();
    RetainValue(&context->values, &copy);
    Push(context, copy);
}

void SetVariable(ExecContext *context, int32_t kind, uint32_t index) {
    ValueContext *v = &context->values;
    ScriptValue value = v->accumulator;
    v->accumulator = NullValue();
    // Kinds 4 and 5 address their slot directly; the others may make one.
    ScriptValue *slot = VariableSlotByKind(context, kind, static_cast<int32_t>(index), kind <= kVarProperty ? 1 : 0);
    if (slot == nullptr) {
        ReleaseValue(v, value);
    } else {
        ScriptValue old = *slot;
        *slot = value;
        ReleaseValue(v, old);
    }
    Pop(context);
}

void EndHandler(ExecContext *context, ScriptValue value) {
    ValueContext *v = &context->values;
    PopFrameValues(context);
    ReleaseValue(v, v->accumulator);
    v->accumulator = value;
    v->state = kStateReturn;
}

ScriptValue FactoryReturnValue(ExecContext *context, bool *unchanged) {
    *unchanged = false;
    KvlHandle receiver = context->frame.receiver;
    if (receiver == nullptr) return NullValue();
    ScriptValue *me = IdHashLookup(receiver, kSymMe, false, nullptr);
    if (me != nullptr && me->type == kValueFactory) return *me;
    *unchanged = true;
    return NullValue();
}

void ReturnFactoryBody(ExecContext *context) {
    ValueContext *v = &context->values;
    bool unchanged = false;
    ScriptValue result = FactoryReturnValue(context, &unchanged);
    ScriptValue kept = v->accumulator;
    v->accumulator = NullValue();
    if (!unchanged) {
        ReleaseValue(v, kept);
        kept = result;
    }
    EndHandler(context, kept);
}

int32_t InstructionStart(ExecContext *context) {
    uint8_t op = static_cast<uint8_t>(context->pendingOpcode);
    return context->frame.codePos - 1 - OperandBytes(op);
}

void JumpIfFalseBody(ExecContext *context, uint32_t distance) {
    ValueContext *v = &context->values;
    if (v->accumulator.type != kValueInteger && v->accumulator.type != kValueVoid) {
        RaiseErrorWithValue(v, 7, v->accumulator.type, v->accumulator.data);
        return;
    }
    if (static_cast<uint32_t>(v->accumulator.data) == 0) context->frame.codePos = InstructionStart(context) + static_cast<int32_t>(distance);
    Pop(context);
}

void CopyBody(ExecContext *context, uint32_t n) {
    ScriptValue copy = n == 0 ? context->values.accumulator : *TopSlot(context, static_cast<int32_t>(n));
    RetainValue(&context->values, &copy);
    Push(context, copy);
}

// ---- The table bodies -------------------------------------------------------------

void OpReturnBody(ExecContext *context, uint32_t) { EndHandler(context, NullValue()); }
void OpReturnFactoryBody(ExecContext *context, uint32_t) { ReturnFactoryBody(context); }
void OpPushZeroBody(ExecContext *context, uint32_t) { Push(context, IntegerValue(0)); }
void OpBinaryBody(ExecContext *context, uint32_t) { BinaryBody(context, static_cast<uint8_t>(context->pendingOpcode)); }
void OpNegateBody(ExecContext *context, uint32_t) {
    ValueContext *v = &context->values;
    if (v->accumulator.type == kValueInteger) v->accumulator = IntegerValue(static_cast<int32_t>(0u - static_cast<uint32_t>(ValueInt(v->accumulator))));
    else NegateOperator(context);
}
void OpConcatBody(ExecContext *context, uint32_t) { ConcatOperator(context); }
void OpConcatSpaceBody(ExecContext *context, uint32_t) { ConcatSpaceOperator(context); }
void OpNotBody(ExecContext *context, uint32_t) {
    ValueContext *v = &context->values;
    ScriptValue old = v->accumulator;
    v->accumulator = IntegerValue(old.data == 0 ? 1 : 0);
    ReleaseValue(v, old);
}
void OpContainsBody(ExecContext *context, uint32_t) { ContainsOperator(context, 0); }
void OpStartsBody(ExecContext *context, uint32_t) { ContainsOperator(context, 1); }
void OpTellBeginBody(ExecContext *context, uint32_t) { OpTellBegin(context); }
void OpTellEndBody(ExecContext *context, uint32_t) { OpTellEnd(context); }
void OpBuildListBody(ExecContext *context, uint32_t) { BuildListFromStack(&context->values); }
void OpBuildPropListBody(ExecContext *context, uint32_t) { BuildPropListFromStack(&context->values); }
void OpSwapBody(ExecContext *context, uint32_t) {
    ScriptValue *below = TopSlot(context, 1);
    ScriptValue t = *below;
    *below = context->values.accumulator;
    context->values.accumulator = t;
}
void OpCompare3Body(ExecContext *context, uint32_t) { CompareOperator(context, context->pendingOpcode, 2, 0); }
void OpPushByteBody(ExecContext *context, uint32_t n) { Push(context, IntegerValue(static_cast<int8_t>(n & 0xFF))); }
void OpCommandCountBody(ExecContext *context, uint32_t n) { Push(context, MakeValue(kValueInteger, n)); }
void OpFunctionCountBody(ExecContext *context, uint32_t n) { Push(context, MakeValue(kValueInteger, n | 0x80000000u)); }
void OpPushIntegerBody(ExecContext *context, uint32_t n) { Push(context, MakeValue(kValueInteger, n)); }
void OpPushLiteralBody(ExecContext *context, uint32_t n) {
    ScriptValue value;
    if (PushLiteralValue(context, context->frame.script, static_cast<int32_t>(n), &value)) Push(context, value);
}
void OpPushSymbolBody(ExecContext *context, uint32_t n) {
    NameEntry *e = NameEntryAt(&context->current, static_cast<int32_t>(n));
    Push(context, e != nullptr ? SymbolValue(e->symbol) : VoidValue());
}
void OpGetVariableBody(ExecContext *context, uint32_t n) {
    GetVariable(context, VariableKindOf(OpcodeBase(static_cast<uint8_t>(context->pendingOpcode))), n);
}
void OpSetVariableBody(ExecContext *context, uint32_t n) {
    SetVariable(context, VariableKindOf(OpcodeBase(static_cast<uint8_t>(context->pendingOpcode)) - 6), n);
}
void OpJumpBody(ExecContext *context, uint32_t d) { context->frame.codePos = InstructionStart(context) + static_cast<int32_t>(d); }
void OpJumpBackBody(ExecContext *context, uint32_t d) {
    int32_t start = InstructionStart(context);
    if (AbortCheck(context)) return;
    context->frame.codePos = start - static_cast<int32_t>(d);
}
void OpJumpIfFalseBody(ExecContext *context, uint32_t d) { JumpIfFalseBody(context, d); }
void OpCallLocalBody(ExecContext *context, uint32_t n) { OpCallLocal(context, n); }
void OpCallByNameBody(ExecContext *context, uint32_t n) { OpCallByName(context, n); }
void OpCallOnTargetBody(ExecContext *context, uint32_t n) { OpCallOnTarget(context, n); }
void OpCallBuiltinBody(ExecContext *context, uint32_t n) { OpCallBuiltinByName(context, n); }
void OpCallMethodBody(ExecContext *context, uint32_t n) { OpCallMethod(context, n); }
void OpGetEnginePropertyBody(ExecContext *context, uint32_t n) {
    NameEntry *e = NameEntryAt(&context->current, static_cast<int32_t>(n));
    ScriptValue value = IntegerValue(0);
    EnginePropertyAccess(context, 0, e != nullptr ? e->symbol : -1, &value);
    if (context->values.errorNumber != 0 || context->values.state == kStateError) {
        ReleaseValue(&context->values, value);
        return;
    }
    Push(context, value);
}
void OpSetEnginePropertyBody(ExecContext *context, uint32_t n) {
    ValueContext *v = &context->values;
    NameEntry *e = NameEntryAt(&context->current, static_cast<int32_t>(n));
    ScriptValue value = v->accumulator;
    v->accumulator = NullValue();
    Pop(context);
    EnginePropertyAccess(context, 1, e != nullptr ? e->symbol : -1, &value);
    ReleaseValue(v, value);
}
void OpGetObjectPropertyBody(ExecContext *context, uint32_t n) { OpGetObjectProperty(context, n); }
void OpSetObjectPropertyBody(ExecContext *context, uint32_t n) { OpSetObjectProperty(context, n); }
void OpCopyBody(ExecContext *context, uint32_t n) { CopyBody(context, n); }
void OpPopValuesBody(ExecContext *context, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) Pop(context);
}
void OpPushShortBody(ExecContext *context, uint32_t n) { Push(context, IntegerValue(static_cast<int16_t>(n & 0xFFFF))); }
void OpPushLongBody(ExecContext *context, uint32_t n) { Push(context, MakeValue(kValueInteger, n)); }
void OpDotPropertyBody(ExecContext *context, uint32_t n) { OpDotProperty(context, n); }
void OpPushFloatBody(ExecContext *context, uint32_t n) { Push(context, MakeValue(kValueFloat, n)); }

void SetBody(OpcodeFn *table, uint8_t base, OpcodeFn body) {
    if (base < 0x40) {
        table[base] = body;
        return;
    }
    table[base] = body;
    table[base + 0x40] = body;
    table[base + 0x80] = body;
}

} // namespace

void OpUndefined(ExecContext *context, uint32_t) { RaiseError(&context->values, 0); }

void SetTableDispatchOnly(int32_t on) { g_tableOnly = on; }

void FillOpcodeHandlerTable(ScriptEngineState *state) {
    OpcodeFn *t = state->opcodeHandlers;
    for (int i = 0; i < 256; ++i) t[i] = OpUndefined;
    SetBody(t, kOpReturn, OpReturnBody);
    SetBody(t, kOpReturnFactory, OpReturnFactoryBody);
    SetBody(t, kOpPushZero, OpPushZeroBody);
    for (uint8_t op = kOpMultiply; op <= kOpModulo; ++op) SetBody(t, op, OpBinaryBody);
    SetBody(t, kOpNegate, OpNegateBody);
    SetBody(t, kOpConcat, OpConcatBody);
    SetBody(t, kOpConcatSpace, OpConcatSpaceBody);
    for (uint8_t op = kOpLess; op <= kOpOr; ++op) SetBody(t, op, OpBinaryBody);
    SetBody(t, kOpNot, OpNotBody);
    SetBody(t, kOpContains, OpContainsBody);
    SetBody(t, kOpStarts, OpStartsBody);
    SetBody(t, kOpTellBegin, OpTellBeginBody);
    SetBody(t, kOpTellEnd, OpTellEndBody);
    SetBody(t, kOpBuildList, OpBuildListBody);
    SetBody(t, kOpBuildPropList, OpBuildPropListBody);
    SetBody(t, kOpSwap, OpSwapBody);
    SetBody(t, kOpCompare3, OpCompare3Body);
    SetBody(t, kOpCompare3b, OpCompare3Body);
    SetBody(t, kOpPushByte, OpPushByteBody);
    SetBody(t, kOpCommandCount, OpCommandCountBody);
    SetBody(t, kOpFunctionCount, OpFunctionCountBody);
    SetBody(t, kOpPushLiteral, OpPushLiteralBody);
    SetBody(t, kOpPushSymbol, OpPushSymbolBody);
    SetBody(t, kOpPushInteger, OpPushIntegerBody);
    for (uint8_t op = kOpGetNamed; op <= kOpGetLocal; ++op) SetBody(t, op, OpGetVariableBody);
    for (uint8_t op = kOpSetNamed; op <= kOpSetLocal; ++op) SetBody(t, op, OpSetVariableBody);
    SetBody(t, kOpJump, OpJumpBody);
    SetBody(t, kOpJumpBack, OpJumpBackBody);
    SetBody(t, kOpJumpIfFalse, OpJumpIfFalseBody);
    SetBody(t, kOpCallLocal, OpCallLocalBody);
    SetBody(t, kOpCallByName, OpCallByNameBody);
    SetBody(t, kOpGetEngineProperty, OpGetEnginePropertyBody);
    SetBody(t, kOpSetEngineProperty, OpSetEnginePropertyBody);
    SetBody(t, kOpGetObjectProperty, OpGetObjectPropertyBody);
    SetBody(t, kOpSetObjectProperty, OpSetObjectPropertyBody);
    SetBody(t, kOpCallOnTarget, OpCallOnTargetBody);
    SetBody(t, kOpCopy, OpCopyBody);
    SetBody(t, kOpPopValues, OpPopValuesBody);
    SetBody(t, kOpCallBuiltin, OpCallBuiltinBody);
    SetBody(t, kOpCallMethod, OpCallMethodBody);
    SetBody(t, kOpPushShort, OpPushShortBody);
    SetBody(t, kOpPushLong, OpPushLongBody);
    SetBody(t, kOpDotProperty, OpDotPropertyBody);
    SetBody(t, kOpPushFloat, OpPushFloatBody);
    // 0x58 (factories), the chunk, field and `the`
    // property opcodes belong to their own units, which install their bodies
    // here; until then they raise the silent error like 0x5E.
    InstallChunkOpcodes(t); // chunk expressions, containers, classes 0 and 1 of `the`
}

void CallOpcodeHandler(ExecContext *context, uint8_t opcode) {
    context->pendingOpcode = opcode;
    int bytes = OperandBytes(opcode);
    const uint8_t *at = ScriptBytes(context->frame.script) + context->frame.codePos;
    uint32_t operand = 0;
    for (int i = 0; i < bytes; ++i) operand = operand << 8 | at[i];
    context->frame.codePos += bytes;
    EngineOf(context)->opcodeHandlers[opcode](context, operand);
    context->pendingOpcode = -1;
}

void StepOneOpcode(ExecContext *context) {
    uint8_t opcode = ScriptBytes(context->frame.script)[context->frame.codePos];
    ++context->frame.codePos;
    CallOpcodeHandler(context, opcode);
}

void RerunPendingOpcode(ExecContext *context) {
    if (context->pendingOpcode < 0) return;
    CallOpcodeHandler(context, static_cast<uint8_t>(context->pendingOpcode));
    context->pendingOpcode = -1;
}

int32_t CurrentSourceLine(ExecContext *context, int32_t before) {
    KvlHandle script = context->frame.script;
    HandlerRecord *r = script != nullptr ? HandlerRecordAt(script, context->frame.handlerIndex) : nullptr;
    if (r == nullptr || r->lineTableLength <= 0) return -1;
    int32_t position = context->frame.codePos - r->codeOffset - (before ? 1 : 0);
    if (position < 0) position = 0;
    const uint8_t *table = ScriptBytes(script) + r->lineTableOffset;
    int32_t line = r->firstLine, covered = 0;
    for (int32_t i = 0; i < r->lineTableLength; ++line) {
        int32_t bytes = table[i];
        if ((bytes & 0x80) != 0) {
            if (i + 1 >= r->lineTableLength) break;
            bytes = (bytes & 0x7F) << 8 | table[i + 1];
            i += 2;
        } else {
            i += 1;
        }
        covered += bytes;
        if (position < covered) return line;
    }
    return line - 1;
}

// ---- The fast dispatcher ------------------------------------------------------------

namespace {

// Runs opcodes while the state stays 0. The stack top, the accumulator and
// the code position live in locals and go back to the context around every
// opcode body that needs it. Answers 0 when the stack could not grow.
int32_t FastLoop(ExecContext *context) {
    ValueContext *v = &context->values;
    const uint8_t *code;
    char *stack;
    int32_t top, pc;
    ScriptValue acc;

#define LOAD()                                                    \
    do {                                                          \
        code = ScriptBytes(context->frame.script);                \
        stack = static_cast<char *>(KvlHandleData(v->stack));     \
        top = v->stackTop;                                        \
        acc = v->accumulator;                                     \
        pc = context->frame.codePos;                              \
    } while (0)
#define STORE()                         \
    do {                                \
        v->stackTop = top;              \
        v->accumulator = acc;           \
        context->frame.codePos = pc;    \
    } while (0)
#define SLOT(offset) (*reinterpret_cast<ScriptValue *>(stack + (offset)))
#define PUSH(value)             \
    do {                        \
        SLOT(top) = acc;        \
        top += kSlot;           \
        acc = (value);          \
    } while (0)
#define RELEASE(value)                                  \
    do {                                                \
        ScriptValue released_ = (value);                \
        if (ValueOwns(released_.type)) {                \
            STORE();                                    \
            ReleaseValue(v, released_);                 \
            LOAD();                                     \
        }                                               \
    } while (0)
#define POP()                       \
    do {                            \
        ScriptValue popped_ = acc;  \
        top -= kSlot;               \
        acc = SLOT(top);            \
        RELEASE(popped_);           \
    } while (0)
#define BODY(call)                                          \
    do {                                                    \
        STORE();                                            \
        context->pendingOpcode = op;                        \
        call;                                               \
        context->pendingOpcode = -1;                        \
        if (context->currentIndex != context->frame.contextIndex) RestoreFrameCastSlot(context); \
        if (context->frame.script == nullptr) return 1;     \
        LOAD();                                             \
    } while (0)

    LOAD();
    while (v->state == kStateRun) {
        if (top + kHeadroom >= v->stackCapacity) {
            STORE();
            if (!GrowValueStack(v, kHeadroom)) return 0;
            LOAD();
        }
        int32_t start = pc;
        uint8_t op = code[pc++];
        uint32_t operand = 0;
        switch (op >> 6) {
        case 1: operand = code[pc]; pc += 1; break;
        case 2: operand = static_cast<uint32_t>(code[pc]) << 8 | code[pc + 1]; pc += 2; break;
        case 3:
            operand = static_cast<uint32_t>(code[pc]) << 24 | static_cast<uint32_t>(code[pc + 1]) << 16 |
                      static_cast<uint32_t>(code[pc + 2]) << 8 | code[pc + 3];
            pc += 4;
            break;
        default: break;
        }
        switch (op) {
        case kOpReturn: BODY(EndHandler(context, NullValue())); break;
        case kOpPushZero: PUSH(IntegerValue(0)); break;
        case kOpMultiply:
        case kOpAdd:
        case kOpSubtract:
        case kOpDivide:
        case kOpModulo:
        case kOpLess:
        case kOpLessEqual:
        case kOpNotEqual:
        case kOpEqual:
        case kOpGreater:
        case kOpGreaterEqual:
        case kOpAnd:
        case kOpOr: {
            ScriptValue &left = SLOT(top - kSlot);
            if (left.type == kValueInteger && acc.type == kValueInteger) {
                bool divideByZero = false;
                int32_t r = IntegerBinary(op, ValueInt(left), ValueInt(acc), &divideByZero);
                top -= kSlot;
                acc = IntegerValue(r);
                if (divideByZero) {
                    STORE();
                    RaiseError(v, 6);
                }
            } else {
                BODY(BinaryBody(context, op));
            }
            break;
        }
        case kOpNegate:
            if (acc.type == kValueInteger) acc = IntegerValue(static_cast<int32_t>(0u - static_cast<uint32_t>(ValueInt(acc))));
            else BODY(NegateOperator(context));
            break;
        case kOpNot: {
            ScriptValue old = acc;
            acc = IntegerValue(old.data == 0 ? 1 : 0);
            RELEASE(old);
            break;
        }
        case kOpSwap: {
            ScriptValue t = SLOT(top - kSlot);
            SLOT(top - kSlot) = acc;
            acc = t;
            break;
        }
        case 0x41:
        case 0x81:
        case 0xC1: PUSH(IntegerValue(static_cast<int8_t>(operand & 0xFF))); break;
        case 0x42:
        case 0x82:
        case 0xC2:
        case 0x46:
        case 0x86:
        case 0xC6:
        case 0xEF: PUSH(MakeValue(kValueInteger, operand)); break;
        case 0x43:
        case 0x83:
        case 0xC3: PUSH(MakeValue(kValueInteger, operand | 0x80000000u)); break;
        case 0xAE: PUSH(IntegerValue(static_cast<int16_t>(operand & 0xFFFF))); break;
        case 0xF1: PUSH(MakeValue(kValueFloat, operand)); break;
        case 0x44:
        case 0x84:
        case 0xC4: {
            const CompiledScript *s = reinterpret_cast<const CompiledScript *>(code);
            const LiteralEntry &literal = reinterpret_cast<const LiteralEntry *>(code + s->literalOffset)[operand];
            uint32_t type = literal.typeWord & 0xFF;
            if ((type & 1) == 0) PUSH(MakeValue(type, literal.data));
            else BODY(OpPushLiteralBody(context, operand));
            break;
        }
        case 0x45:
        case 0x85:
        case 0xC5: PUSH(SymbolValue(NameEntryAt(&context->current, static_cast<int32_t>(operand))->symbol)); break;
        case 0x4B:
        case 0x8B:
        case 0xCB: {
            ScriptValue copy = SLOT(context->frame.argBase + kSlot * static_cast<int32_t>(operand));
            if (ValueOwns(copy.type)) BODY(GetVariable(context, kVarArgument, operand));
            else PUSH(copy);
            break;
        }
        case 0x4C:
        case 0x8C:
        case 0xCC: {
            ScriptValue copy = SLOT(context->frame.localBase + kSlot * static_cast<int32_t>(operand));
            if (ValueOwns(copy.type)) BODY(GetVariable(context, kVarLocal, operand));
            else PUSH(copy);
            break;
        }
        case 0x51:
        case 0x91:
        case 0xD1:
        case 0x52:
        case 0x92:
        case 0xD2: {
            int32_t base = OpcodeBase(op) == kOpSetArgument ? context->frame.argBase : context->frame.localBase;
            ScriptValue &slot = SLOT(base + kSlot * static_cast<int32_t>(operand));
            ScriptValue old = slot;
            slot = acc;
            top -= kSlot;
            acc = SLOT(top);
            RELEASE(old);
            break;
        }
        case 0x47:
        case 0x87:
        case 0xC7:
        case 0x48:
        case 0x88:
        case 0xC8:
        case 0x49:
        case 0x89:
        case 0xC9:
        case 0x4A:
        case 0x8A:
        case 0xCA: BODY(GetVariable(context, VariableKindOf(OpcodeBase(op)), operand)); break;
        case 0x4D:
        case 0x8D:
        case 0xCD:
        case 0x4E:
        case 0x8E:
        case 0xCE:
        case 0x4F:
        case 0x8F:
        case 0xCF:
        case 0x50:
        case 0x90:
        case 0xD0: BODY(SetVariable(context, VariableKindOf(OpcodeBase(op) - 6), operand)); break;
        case 0x53:
        case 0x93:
        case 0xD3: pc = start + static_cast<int32_t>(operand); break;
        case 0x54:
        case 0x94:
        case 0xD4:
            STORE();
            if (AbortCheck(context)) return 1;
            pc = start - static_cast<int32_t>(operand);
            break;
        case 0x55:
        case 0x95:
        case 0xD5:
            if (acc.type != kValueInteger && acc.type != kValueVoid) {
                STORE();
                RaiseErrorWithValue(v, 7, acc.type, acc.data);
                break;
            }
            if (static_cast<uint32_t>(acc.data) == 0) pc = start + static_cast<int32_t>(operand);
            top -= kSlot;
            acc = SLOT(top);
            break;
        case 0x5E:
        case 0x9E:
        case 0xDE: break;
        case 0x64:
        case 0xA4:
        case 0xE4: {
            ScriptValue copy = operand == 0 ? acc : SLOT(top - kSlot * static_cast<int32_t>(operand));
            if (ValueOwns(copy.type)) BODY(CopyBody(context, operand));
            else PUSH(copy);
            break;
        }
        case 0x65:
        case 0xA5:
        case 0xE5:
            for (uint32_t i = 0; i < operand; ++i) POP();
            break;
        default: {
            // Everything else runs its body with the registers in the context.
            OpcodeFn body = EngineOf(context)->opcodeHandlers[op];
            if (OpcodeInfoOf(op).name == nullptr) { // no such opcode: the single byte is passed over
                pc = start + 1;
                break;
            }
            BODY(body(context, operand));
            break;
        }
        }
    }
    STORE();
    return 1;
#undef LOAD
#undef STORE
#undef SLOT
#undef PUSH
#undef RELEASE
#undef POP
#undef BODY
}

// The same loop through the handler table, for tracing and for checking
// that both dispatchers agree.
int32_t TableLoop(ExecContext *context) {
    ValueContext *v = &context->values;
    while (v->state == kStateRun) {
        if (!GrowValueStack(v, kHeadroom)) return 0;
        StepOneOpcode(context);
        if (context->currentIndex != context->frame.contextIndex) RestoreFrameCastSlot(context);
        if (context->frame.script == nullptr) return 1;
    }
    return 1;
}

void CallLineHook(ExecContext *context, int32_t state, int32_t line) {
    context->lineHook(context, state, context->frame.script, context->frame.handlerIndex, line);
}

} // namespace

int32_t RunBytecode(ExecContext *context, int32_t mode, KvlHandle script, int32_t handler) {
    ValueContext *v = &context->values;
    v->errorNumber = 0;
    v->state = mode;
    int32_t outermost = 1;
    bool entered = false;
    bool reportEntryFailure = false;

    auto enter = [&](int32_t frameMode) -> bool {
        bool ok = EnterHandler(context, frameMode, outermost) != 0;
        if (ok) {
            outermost = 0;
            entered = true;
        }
        return ok;
    };

    if (mode == kEnterPending) {
        context->lastLine = -1;
        if (context->lineHook == nullptr) {
            v->state = kStateRun;
            if (!enter(0)) reportEntryFailure = true;
        }
    } else if (mode == kEnterResume) {
        context->lastLine = -1;
        v->state = kStateRun;
        entered = true;
    } else {
        context->lastLine = -1;
        if (PushAccumulator(v) == nullptr) return 1;
        v->accumulator = IntegerValue(0);
        context->pendingScript = script;
        context->pendingHandler = handler;
        if (!enter(mode)) reportEntryFailure = true;
    }
    if (reportEntryFailure) {
        // Nothing of this run exists on the stack: report, then take the
        // call's words off so that the caller's stack stays as it was.
        if (v->state == kStateError && EngineOf(context)->onRuntimeError != nullptr)
            EngineOf(context)->onRuntimeError(context);
        DropCallArguments(context);
        return v->state == kStatePassed ? 0 : 1;
    }
    if (!entered && !(mode == kEnterPending && context->lineHook != nullptr)) return 1;

    enum Step { kHead, kDispatch, kUnwind, kPop } step = kHead;
    if (mode == kEnterPending && context->lineHook != nullptr) step = kDispatch;
    for (;;) {
        switch (step) {
        case kHead: {
            if (v->state != kStateRun) {
                if (context->lineHook != nullptr) {
                    int32_t line = CurrentSourceLine(context, 0);
                    if (line != context->lastLine) {
                        context->lastLine = line;
                        v->state = context->lineHook(context, v->state, context->frame.script,
                                                     context->frame.handlerIndex, line);
                    }
                } else if (v->state == kStateTrace) {
                    v->state = kStateRun;
                }
            }
            int32_t state = v->state;
            if (state == kStateTrace) {
                if (AbortCheck(context)) {
                    step = kDispatch;
                    break;
                }
                context->runningMode = kStateTrace;
                if (!GrowValueStack(v, kHeadroom)) {
                    step = kUnwind;
                    break;
                }
                StepOneOpcode(context);
                if (context->currentIndex != context->frame.contextIndex) RestoreFrameCastSlot(context);
                step = kDispatch;
            } else if (state == kStateError || state == kStateUnwind || state == kStatePassed) {
                step = kUnwind;
            } else {
                if (state == kStateRun) {
                    if (AbortCheck(context)) {
                        step = kDispatch;
                        break;
                    }
                    context->runningMode = kStateRun;
                    int32_t grown = g_tableOnly ? TableLoop(context) : FastLoop(context);
                    if (!grown) {
                        step = kUnwind;
                        break;
                    }
                }
                step = kDispatch;
            }
            break;
        }
        case kDispatch:
            switch (v->state) {
            case kStateCallPending: {
                context->lastLine = -1;
                bool first = !entered;
                if (context->runningMode == kStateTrace) {
                    if (enter(kStateTrace)) v->state = kStateTrace;
                } else if (enter(kStateRun)) {
                    v->state = kStateRun;
                }
                if (first && !entered) {
                    // The run's own call could not be entered.
                    if (v->state == kStateError && EngineOf(context)->onRuntimeError != nullptr)
                        EngineOf(context)->onRuntimeError(context);
                    DropCallArguments(context);
                    return 1;
                }
                // A call that could not be entered raised its error: report it now.
                step = v->state == kStateError ? kDispatch : kHead;
                break;
            }
            case kStateLeave: return 1;
            case kStateResume:
                v->state = context->runningMode;
                if (context->frame.script == nullptr) return 1;
                step = kHead;
                break;
            case kStateError:
                if (context->lineHook != nullptr) CallLineHook(context, kStateError, context->lastLine);
                if (EngineOf(context)->onRuntimeError != nullptr) EngineOf(context)->onRuntimeError(context);
                step = kUnwind;
                break;
            case kStateReturn:
            case kStateUnwind:
            case kStatePassed: step = kPop; break;
            default: step = kHead; break;
            }
            break;
        case kUnwind:
            // Activations below this run's first one belong to an outer run.
            if (!entered || context->frame.savedFrame < 0) return v->state == kStatePassed ? 0 : 1;
            if ((context->frame.scriptFlags & kScriptHidden) != 0) v->state = kStateReturn;
            PopFrameValues(context);
            ReleaseValue(v, v->accumulator);
            v->accumulator = VoidValue();
            step = kPop;
            break;
        case kPop: {
            if (!entered || context->frame.savedFrame < 0) return v->state == kStatePassed ? 0 : 1;
            if (context->values.stackTop > context->frame.savedFrame + kFrameBytes) {
                // A return made from inside native code (a built-in reached
                // through a property read, say) can leave values that the
                // native caller pushed afterwards: they go, the value stays.
                ScriptValue kept = v->accumulator;
                v->accumulator = NullValue();
                PopFrameValues(context);
                ReleaseValue(v, v->accumulator);
                v->accumulator = kept;
            }
            context->lastLine = -1;
            if (context->lineHook != nullptr && context->runningMode != kStateRun) CallLineHook(context, kStateReturn, -1);
            if (PopFrameReportingOutermost(context)) return v->state == kStatePassed ? 0 : 1;
            step = kHead;
            break;
        }
        }
    }
}

int32_t RunHandlerGuarded(ExecContext *context, int32_t mode, KvlHandle script, int32_t handler,
                          int32_t *finalState) {
    ScriptEngineState *state = EngineOf(context);
    if (state->hooks.noteInterpreterEntry != nullptr) state->hooks.noteInterpreterEntry(context);
    int32_t saved = context->values.state;
    int32_t answer = RunBytecode(context, mode, script, handler);
    if (state->hooks.performPendingPlayReturn != nullptr) state->hooks.performPendingPlayReturn(context);
    if (finalState != nullptr) *finalState = context->values.state;
    context->values.state = saved;
    return answer;
}
