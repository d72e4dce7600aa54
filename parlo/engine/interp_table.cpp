// The table dispatcher: the 256-slot table of opcode handler functions,
// one opcode at a time, for tracing and for checking that the fast
// dispatchers agree with it.
#include "parlo/engine/interp.h"
#include "parlo/engine/interp_internal.h"

namespace {

constexpr SymbolId kSymMe = 63;

// Three outcomes. With no receiver the answer is null and unchanged is false, so the caller
// replaces its value with null. A receiver whose `me` entry is a factory gives that entry, again
// with unchanged false. A receiver with no such entry sets unchanged, and the null returned must
// then be ignored.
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
    // The value has moved into kept, so the accumulator is emptied before ReleaseValue or
    // EndHandler runs; otherwise the same reference would stand in two places.
    v->accumulator = NullValue();
    if (!unchanged) {
        ReleaseValue(v, kept);
        kept = result;
    }
    EndHandler(context, kept);
}

// Works only while pendingOpcode is the opcode being run and codePos still stands just past its
// operands. With two operand bytes and codePos 103, the instruction began at 103 - 1 - 2 = 100.
int32_t InstructionStart(ExecContext *context) {
    uint8_t op = static_cast<uint8_t>(context->pendingOpcode);
    return context->frame.codePos - 1 - OperandBytes(op);
}

void JumpIfFalseBody(ExecContext *context, uint32_t distance) {
    ValueContext *v = &context->values;
    // Only an integer or VOID can be a condition. For any other type the error is raised with the
    // value still in the accumulator and the position unmoved.
    if (v->accumulator.type != kValueInteger && v->accumulator.type != kValueVoid) {
        RaiseErrorWithValue(v, kRuntimeErrorIntegerExpected, v->accumulator.type, v->accumulator.data);
        return;
    }
    // The distance counts from the jump's own opcode byte, not from the next instruction: a jump
    // at 100 with distance 12 lands on 112. Only the low 32 bits of the condition are tested.
    if (static_cast<uint32_t>(v->accumulator.data) == 0)
        context->frame.codePos = InstructionStart(context) + static_cast<int32_t>(distance);
    // The condition leaves the stack whether or not the jump is taken.
    Pop(context);
}

// ---- The table bodies -------------------------------------------------------------

void OpReturnBody(ExecContext *context, uint32_t) { EndHandler(context, NullValue()); }
void OpReturnFactoryBody(ExecContext *context, uint32_t) { ReturnFactoryBody(context); }
void OpPushZeroBody(ExecContext *context, uint32_t) { Push(context, IntegerValue(0)); }
// One body serves the arithmetic, comparison and logic opcodes, so the operation has to come from
// pendingOpcode.
void OpBinaryBody(ExecContext *context, uint32_t) { BinaryBody(context, static_cast<uint8_t>(context->pendingOpcode)); }
void OpNegateBody(ExecContext *context, uint32_t) {
    ValueContext *v = &context->values;
    // Subtracting as unsigned keeps the smallest integer defined: 0 - 0x80000000 wraps back to
    // 0x80000000, where a signed negation would overflow.
    if (v->accumulator.type == kValueInteger)
        v->accumulator = IntegerValue(static_cast<int32_t>(0u - static_cast<uint32_t>(ValueInt(v->accumulator))));
    else NegateOperator(context);
}
void OpConcatBody(ExecContext *context, uint32_t) { ConcatOperator(context); }
void OpConcatSpaceBody(ExecContext *context, uint32_t) { ConcatSpaceOperator(context); }
void OpNotBody(ExecContext *context, uint32_t) {
    ValueContext *v = &context->values;
    ScriptValue old = v->accumulator;
    // Looks at the data word alone, whatever the type, so the answer is 1 just when that word is
    // 0. The old value is released only after it has been tested and replaced.
    v->accumulator = IntegerValue(old.data == 0 ? 1 : 0);
    ReleaseValue(v, old);
}
void OpContainsBody(ExecContext *context, uint32_t) { ContainsOperator(context, 0); }
void OpStartsBody(ExecContext *context, uint32_t) { ContainsOperator(context, 1); }
void OpTellBeginBody(ExecContext *context, uint32_t) { OpTellBegin(context); }
void OpTellEndBody(ExecContext *context, uint32_t) { OpTellEnd(context); }
void OpBuildListBody(ExecContext *context, uint32_t) { BuildListFromStack(&context->values); }
void OpBuildPropListBody(ExecContext *context, uint32_t) { BuildPropListFromStack(&context->values); }
// The accumulator holds the top of the stack, so the exchange is between it and the slot below.
// Both values only move, and no reference count changes.
void OpSwapBody(ExecContext *context, uint32_t) {
    ScriptValue *below = TopSlot(context, 1);
    ScriptValue t = *below;
    *below = context->values.accumulator;
    context->values.accumulator = t;
}
void OpCompare3Body(ExecContext *context, uint32_t) { CompareOperator(context, context->pendingOpcode, 2, 0); }
// The operand byte is signed: 0x7F pushes 127 and 0xFF pushes -1.
void OpPushByteBody(ExecContext *context, uint32_t n) { Push(context, IntegerValue(static_cast<int8_t>(n & 0xFF))); }
void OpCommandCountBody(ExecContext *context, uint32_t n) { Push(context, MakeValue(kValueInteger, n)); }
// Bit 31 marks the call that follows as a function call, one that wants an answer, so two
// arguments push 0x80000002. The command form pushes the bare count.
void OpFunctionCountBody(ExecContext *context, uint32_t n) { Push(context, MakeValue(kValueInteger, n | 0x80000000u)); }
void OpPushIntegerBody(ExecContext *context, uint32_t n) { Push(context, MakeValue(kValueInteger, n)); }
void OpPushSymbolBody(ExecContext *context, uint32_t n) {
    NameEntry *e = NameEntryAt(&context->current, static_cast<int32_t>(n));
    // An index with no name entry pushes VOID and raises no error.
    Push(context, e != nullptr ? SymbolValue(e->symbol) : VoidValue());
}
void OpGetVariableBody(ExecContext *context, uint32_t n) {
    GetVariable(context, VariableKindOf(OpcodeBase(static_cast<uint8_t>(context->pendingOpcode))), n);
}
void OpSetVariableBody(ExecContext *context, uint32_t n) {
    // Subtracting 6 turns a set opcode into the get opcode of the same variable kind, so
    // VariableKindOf serves both. The two opcode ranges must keep that distance and the same
    // order.
    SetVariable(context, VariableKindOf(OpcodeBase(static_cast<uint8_t>(context->pendingOpcode)) - 6), n);
}
void OpJumpBody(ExecContext *context, uint32_t d) {
    context->frame.codePos = InstructionStart(context) + static_cast<int32_t>(d);
}
void OpJumpBackBody(ExecContext *context, uint32_t d) {
    // Taken before the poll, because AbortCheck may run other code and the start is worked out
    // from codePos and pendingOpcode.
    int32_t start = InstructionStart(context);
    // Polling at backward jumps lets a long loop be interrupted. On an abort the jump is not made.
    if (AbortPollDue(context) && AbortCheck(context)) return;
    context->frame.codePos = start - static_cast<int32_t>(d);
}
void OpJumpIfFalseBody(ExecContext *context, uint32_t d) { JumpIfFalseBody(context, d); }
void OpCallOnTargetBody(ExecContext *context, uint32_t n) { OpCallOnTarget(context, n); }
void OpCallBuiltinBody(ExecContext *context, uint32_t n) { OpCallBuiltinByName(context, n); }
void OpGetEnginePropertyBody(ExecContext *context, uint32_t n) {
    NameEntry *e = NameEntryAt(&context->current, static_cast<int32_t>(n));
    ScriptValue value = IntegerValue(0);
    EnginePropertyAccess(context, 0, e != nullptr ? e->symbol : -1, &value);
    // After an error nothing is pushed, and whatever the access left in value is released here.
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
    // The local copy now holds the value, so Pop finds an empty accumulator and brings up the
    // value below. The copy is released once the access has used it.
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
void OpPushShortBody(ExecContext *context, uint32_t n) {
    // Sign extension from 16 bits: 0xFFFE pushes -2.
    Push(context, IntegerValue(static_cast<int16_t>(n & 0xFFFF)));
}
void OpPushLongBody(ExecContext *context, uint32_t n) { Push(context, MakeValue(kValueInteger, n)); }
void OpDotPropertyBody(ExecContext *context, uint32_t n) { OpDotProperty(context, n); }
// The operand is already the float's 32-bit pattern and is stored without conversion.
void OpPushFloatBody(ExecContext *context, uint32_t n) { Push(context, MakeValue(kValueFloat, n)); }

// A base below 0x40 has one slot. From 0x40 up the same body fills three, so 0x41 also fills 0x81
// and 0xC1. The base must stay below 0x80, since 0x7F + 0x80 is already the last slot, 0xFF.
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

// This and the next two bodies stand outside the unnamed namespace because the translated loop
// compares table slots with their addresses. When a slot holds another function, the loop gives up
// its own shortcut for that call and goes through the table.
void OpCallLocalBody(ExecContext *context, uint32_t n) { OpCallLocal(context, n); }
void OpCallByNameBody(ExecContext *context, uint32_t n) { OpCallByName(context, n); }
void OpCallMethodBody(ExecContext *context, uint32_t n) { OpCallMethod(context, n); }

void OpUndefined(ExecContext *context, uint32_t) { RaiseError(&context->values, kRuntimeErrorUnnumbered); }

void FillOpcodeHandlerTable(ScriptEngineState *state) {
    OpcodeFn *t = state->opcodeHandlers;
    // Every slot gets a callable function first, because handlers are called through the table
    // without a null check. Later entries overwrite this one, so the fill has to come before them.
    for (int i = 0; i < 256; ++i) t[i] = OpUndefined;
    SetBody(t, kOpReturn, OpReturnBody);
    SetBody(t, kOpReturnFactory, OpReturnFactoryBody);
    SetBody(t, kOpPushZero, OpPushZeroBody);
    // The loops over opcode ranges, here and below, rely on the opcodes between the two ends being
    // consecutive and all taking the same body.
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
    InstallChunkOpcodes(t);   // chunk expressions, containers, classes 0 and 1 of `the`
    InstallFactoryOpcodes(t); // 0x58, the older call form of factories
    InstallDebugOpcodes(t);   // 0x20, the breakpoint
    SetHandleOrderedTypes(&kCompiledScriptMethods, &kChildObjectMethods);
}

void CallOpcodeHandler(ExecContext *context, uint8_t opcode) { RunTableOpcode(context, opcode); }

void StepOneOpcode(ExecContext *context) { StepTableOpcode(context); }

void RerunPendingOpcode(ExecContext *context) {
    // A negative pendingOpcode means that no instruction is waiting to be run again.
    if (context->pendingOpcode < 0) return;
    CallOpcodeHandler(context, static_cast<uint8_t>(context->pendingOpcode));
    // Cleared only after the body has run, since bodies read pendingOpcode to learn their
    // operation or where their instruction starts.
    context->pendingOpcode = -1;
}

// The same loop through the handler table, for tracing and for checking
// that both dispatchers agree.
int32_t TableLoop(ExecContext *context) {
    ValueContext *v = &context->values;
    // Any state other than run ends the loop, a pending call or return included. These are not
    // entered or popped here, as the translated loop does, but left to the caller.
    while (v->state == kStateRun) {
        // Room is made before each opcode, so that its body can push without the stack running
        // out. An answer of 0 means the stack could not grow.
        if (!GrowValueStack(v, kHeadroom)) return 0;
        StepTableOpcode(context);
        // An opcode may leave another context current than the one the frame belongs to, and names
        // are looked up through the current one, so it is put right before the next step.
        if (context->currentIndex != context->frame.contextIndex) RestoreFrameCastSlot(context);
        // With no script left in the frame there is nothing more to run, even if the state still
        // says run.
        if (context->frame.script == nullptr) return 1;
    }
    return 1;
}
