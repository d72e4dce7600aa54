// The byte loop: the fast dispatcher over the stored bytecode, threaded
// through a table of labels.
#include "parlo/engine/interp.h"
#include "parlo/engine/interp_internal.h"

// Runs opcodes while the state stays 0. The stack top, the accumulator, the
// code position and the frame's argument and local bases live in locals and
// go back to the context around every opcode body that needs it. Dispatch is
// threaded: every instruction ends by jumping through the table to the next
// one, and each width of an operand opcode has its own entry that decodes its
// operand. The state word is read again only after something that could
// change it ran (an opcode body, a release, a raised error). Calls to
// compiled handlers are entered, and returns to a caller that runs in this
// loop are popped, here as the loop head would do them, without leaving the
// loop. Answers 0 when the stack could not grow, 2 when the loop head must
// look at the state, else 1 (the state dispatch goes on).
int32_t FastLoop(ExecContext *context, int32_t *outermost) {
    // The state word that the check label tests is in this part of the context. The stack base,
    // accumulator and code position are cached in the locals below, so their context fields are
    // out of date between a LOAD and the next STORE.
    ValueContext *v = &context->values;
    ScriptEngineState *engine = EngineOf(context);
    // These base pointers belong to the running activation and are refreshed by LOAD. A call or
    // return changes the activation and a growth can move the stack, so none of them may be used
    // after such an event until LOAD has run.
    const uint8_t *code;
    char *stack, *args, *locals;
    // The values top and limit are byte offsets into the stack, not slot numbers, hence the steps
    // of kSlot. While an instruction runs, pc moves on to the next one, but start stays at the
    // opcode byte. Jump distances count from start, and BODY reads the opcode again from there.
    int32_t top, pc, start, limit;
    // Shared by the operand forms and set by their decoding. Entries that read their byte straight
    // from the code, such as L_PushByte1Fast and L_GetLocal1Fast, leave an old value here, so a
    // body must not use it unless its own entry decoded it.
    uint32_t operand = 0;
    // Handed to each by-name call made in this run of the loop. It is a local, so what it holds
    // lasts across the calls and returns handled here but not past a return from this function.
    BuiltinCallCache builtinCache;
    // The accumulator is kept as two scalars so that it stays in registers:
    // a value written field by field and read back whole stalls the load.
    uint32_t accType;
    uintptr_t accData;

    // One entry per byte value; bytes that are no operation pass over their byte.
    static const void *const kDispatch[256] = {
        &&L_SkipByte,      &&L_Return,        &&L_Generic0,     &&L_PushZero,       // 00
        &&L_Multiply,      &&L_Add,           &&L_Subtract,     &&L_Divide,         // 04
        &&L_Modulo,        &&L_Negate,        &&L_Generic0,     &&L_Generic0,       // 08
        &&L_Less,          &&L_LessEqual,     &&L_NotEqual,     &&L_Equal,          // 0C
        &&L_Greater,       &&L_GreaterEqual,  &&L_And,          &&L_Or,             // 10
        &&L_Not,           &&L_Generic0,      &&L_Generic0,     &&L_Generic0,       // 14
        &&L_Generic0,      &&L_Generic0,      &&L_Generic0,     &&L_Generic0,       // 18
        &&L_Generic0,      &&L_Generic0,      &&L_Generic0,     &&L_Generic0,       // 1C
        &&L_Generic0,      &&L_Swap,          &&L_Generic0,     &&L_Generic0,       // 20
        &&L_Generic0,      &&L_Generic0,      &&L_SkipByte,     &&L_SkipByte,       // 24
        &&L_SkipByte,      &&L_SkipByte,      &&L_SkipByte,     &&L_SkipByte,       // 28
        &&L_SkipByte,      &&L_SkipByte,      &&L_SkipByte,     &&L_SkipByte,       // 2C
        &&L_SkipByte,      &&L_SkipByte,      &&L_SkipByte,     &&L_SkipByte,       // 30
        &&L_SkipByte,      &&L_SkipByte,      &&L_SkipByte,     &&L_SkipByte,       // 34
        &&L_SkipByte,      &&L_SkipByte,      &&L_SkipByte,     &&L_SkipByte,       // 38
        &&L_SkipByte,      &&L_SkipByte,      &&L_SkipByte,     &&L_SkipByte,       // 3C
        &&L_SkipByte,      &&L_PushByte1Fast, &&L_PushInteger1, &&L_FunctionCount1, // 40
        &&L_PushLiteral1,  &&L_PushSymbol1,   &&L_PushInteger1, &&L_GetVariable1,   // 44
        &&L_GetVariable1,  &&L_GetVariable1,  &&L_GetVariable1, &&L_GetArgument1,   // 48
        &&L_GetLocal1Fast, &&L_SetVariable1,  &&L_SetVariable1, &&L_SetVariable1,   // 4C
        &&L_SetVariable1,  &&L_SetArgument1,  &&L_SetLocal1,    &&L_Jump1,          // 50
        &&L_JumpBack1,     &&L_JumpIfFalse1,  &&L_CallLocal1,   &&L_CallByName1,    // 54
        &&L_Generic1,      &&L_Generic1,      &&L_Generic1,     &&L_Generic1,       // 58
        &&L_Generic1,      &&L_Generic1,      &&L_Skip1,        &&L_Generic1,       // 5C
        &&L_Generic1,      &&L_Generic1,      &&L_Generic1,     &&L_Generic1,       // 60
        &&L_Copy1,         &&L_PopValues1,    &&L_Generic1,     &&L_Generic1,       // 64
        &&L_Generic1,      &&L_Generic1,      &&L_Generic1,     &&L_Generic1,       // 68
        &&L_Generic1,      &&L_Generic1,      &&L_Generic1,     &&L_Generic1,       // 6C
        &&L_Generic1,      &&L_Generic1,      &&L_SkipByte,     &&L_SkipByte,       // 70
        &&L_SkipByte,      &&L_SkipByte,      &&L_SkipByte,     &&L_SkipByte,       // 74
        &&L_SkipByte,      &&L_SkipByte,      &&L_SkipByte,     &&L_SkipByte,       // 78
        &&L_SkipByte,      &&L_SkipByte,      &&L_SkipByte,     &&L_SkipByte,       // 7C
        &&L_SkipByte,      &&L_PushByte2,     &&L_PushInteger2, &&L_FunctionCount2, // 80
        &&L_PushLiteral2,  &&L_PushSymbol2,   &&L_PushInteger2, &&L_GetVariable2,   // 84
        &&L_GetVariable2,  &&L_GetVariable2,  &&L_GetVariable2, &&L_GetArgument2,   // 88
        &&L_GetLocal2,     &&L_SetVariable2,  &&L_SetVariable2, &&L_SetVariable2,   // 8C
        &&L_SetVariable2,  &&L_SetArgument2,  &&L_SetLocal2,    &&L_Jump2,          // 90
        &&L_JumpBack2,     &&L_JumpIfFalse2,  &&L_CallLocal2,   &&L_CallByName2,    // 94
        &&L_Generic2,      &&L_Generic2,      &&L_Generic2,     &&L_Generic2,       // 98
        &&L_Generic2,      &&L_Generic2,      &&L_Skip2,        &&L_Generic2,       // 9C
        &&L_Generic2,      &&L_Generic2,      &&L_Generic2,     &&L_Generic2,       // A0
        &&L_Copy2,         &&L_PopValues2,    &&L_Generic2,     &&L_Generic2,       // A4
        &&L_Generic2,      &&L_Generic2,      &&L_Generic2,     &&L_Generic2,       // A8
        &&L_Generic2,      &&L_Generic2,      &&L_PushShort2,   &&L_Generic2,       // AC
        &&L_Generic2,      &&L_Generic2,      &&L_SkipByte,     &&L_SkipByte,       // B0
        &&L_SkipByte,      &&L_SkipByte,      &&L_SkipByte,     &&L_SkipByte,       // B4
        &&L_SkipByte,      &&L_SkipByte,      &&L_SkipByte,     &&L_SkipByte,       // B8
        &&L_SkipByte,      &&L_SkipByte,      &&L_SkipByte,     &&L_SkipByte,       // BC
        &&L_SkipByte,      &&L_PushByte4,     &&L_PushInteger4, &&L_FunctionCount4, // C0
        &&L_PushLiteral4,  &&L_PushSymbol4,   &&L_PushInteger4, &&L_GetVariable4,   // C4
        &&L_GetVariable4,  &&L_GetVariable4,  &&L_GetVariable4, &&L_GetArgument4,   // C8
        &&L_GetLocal4,     &&L_SetVariable4,  &&L_SetVariable4, &&L_SetVariable4,   // CC
        &&L_SetVariable4,  &&L_SetArgument4,  &&L_SetLocal4,    &&L_Jump4,          // D0
        &&L_JumpBack4,     &&L_JumpIfFalse4,  &&L_CallLocal4,   &&L_CallByName4,    // D4
        &&L_Generic4,      &&L_Generic4,      &&L_Generic4,     &&L_Generic4,       // D8
        &&L_Generic4,      &&L_Generic4,      &&L_Skip4,        &&L_Generic4,       // DC
        &&L_Generic4,      &&L_Generic4,      &&L_Generic4,     &&L_Generic4,       // E0
        &&L_Copy4,         &&L_PopValues4,    &&L_Generic4,     &&L_Generic4,       // E4
        &&L_Generic4,      &&L_Generic4,      &&L_Generic4,     &&L_Generic4,       // E8
        &&L_Generic4,      &&L_Generic4,      &&L_Generic4,     &&L_PushInteger4,   // EC
        &&L_Generic4,      &&L_PushFloat4,    &&L_SkipByte,     &&L_SkipByte,       // F0
        &&L_SkipByte,      &&L_SkipByte,      &&L_SkipByte,     &&L_SkipByte,       // F4
        &&L_SkipByte,      &&L_SkipByte,      &&L_SkipByte,     &&L_SkipByte,       // F8
        &&L_SkipByte,      &&L_SkipByte,      &&L_SkipByte,     &&L_SkipByte,       // FC
    };

// Needed after anything that may have changed the context: an opcode body, a release, a growth, a
// call or a return. It does not set start, which keeps its old value until the next dispatch.
#define LOAD()                                                                                                         \
    do {                                                                                                               \
        LOOP_LOAD_REGS();                                                                                              \
        pc = context->frame.codePos;                                                                                   \
    } while (0)
// Must come before a call that reads or changes the context. By then pc has normally passed the
// whole instruction, so the stored position is that of the following one: a two-byte instruction
// at 10 stores 12.
#define STORE()                                                                                                        \
    do {                                                                                                               \
        LOOP_SAVE_REGS();                                                                                              \
        context->frame.codePos = pc;                                                                                   \
    } while (0)
// Joins the two scalars into a value without retaining it. Code that takes the accumulator this
// way and then overwrites it has to see to the release itself.
#define ACC() MakeValue(accType, accData)
// Overwrites the accumulator and releases nothing. The previous value must therefore be an
// integer, or another kind that owns nothing, or have been saved for a later release, as L_Not
// does.
#define SET_ACC(value)                                                                                                 \
    do {                                                                                                               \
        const ScriptValue &set_ = (value);                                                                             \
        accType = set_.type;                                                                                           \
        accData = set_.data;                                                                                           \
    } while (0)
// The accumulator is the logical top of the stack and the slots in memory begin below it, so a
// push has to spill the old accumulator. The argument is evaluated once, into a local, before that
// happens.
#define PUSH(value)                                                                                                    \
    do {                                                                                                               \
        ScriptValue pushed_ = (value);                                                                                 \
        PUSH_PARTS(pushed_.type, pushed_.data);                                                                        \
    } while (0)
    // The stack top stays below the headroom limit at every instruction: an
    // instruction that may have raised the top tests it before the next one
    // (the growth itself leaves enough room, so it dispatches directly); one
    // that pushed nothing dispatches with NEXT_SAME_TOP. The opcode byte is
    // read again from the code where a body needs it, so that it takes no
    // register in the loop.
#define NEXT()                                                                                                         \
    do {                                                                                                               \
        if (top >= limit) goto grow;                                                                                   \
        NEXT_SAME_TOP();                                                                                               \
    } while (0)
// Setting start here gives every instruction reached this way its own base for jumps and for the
// opcode reread. The index is a single byte, so it cannot fall outside the 256 entries.
#define NEXT_SAME_TOP()                                                                                                \
    do {                                                                                                               \
        start = pc;                                                                                                    \
        goto *kDispatch[code[pc]];                                                                                     \
    } while (0)
// The value is copied first, because the place it came from has usually been overwritten by now.
// New contents must be in place before this runs, since STORE publishes them to whatever the
// release triggers. A release can change the state, so users go to check afterwards; a value that
// owns nothing costs just the type test.
#define RELEASE(value)                                                                                                 \
    do {                                                                                                               \
        ScriptValue released_ = (value);                                                                               \
        if (ValueOwns(released_.type)) {                                                                               \
            STORE();                                                                                                   \
            ReleaseValue(v, released_);                                                                                \
            LOAD();                                                                                                    \
        }                                                                                                              \
    } while (0)
// Control never falls out of the end: it returns or goes to check. The name op is declared inside
// so that the call expression can use it. The pending opcode is set for the length of the call and
// is -1 otherwise, so a call expression that jumps out must reset it itself. When the body leaves
// no script in the frame, there is no code to load from and the function returns before LOAD.
#define BODY(call)                                                                                                     \
    do {                                                                                                               \
        STORE();                                                                                                       \
        const uint8_t op = code[start];                                                                                \
        context->pendingOpcode = op;                                                                                   \
        call;                                                                                                          \
        context->pendingOpcode = -1;                                                                                   \
        if (context->currentIndex != context->frame.contextIndex) RestoreFrameCastSlot(context);                       \
        if (context->frame.script == nullptr) return 1;                                                                \
        LOAD();                                                                                                        \
        goto check;                                                                                                    \
    } while (0)
    // The three widths of an operand opcode, then its body. The one-byte
    // form, by far the most frequent, falls through.
#define OPERAND_FORMS(name)                                                                                            \
    L_##name##2 : operand = static_cast<uint32_t>(code[pc + 1]) << 8 | code[pc + 2];                                   \
    pc += 3;                                                                                                           \
    goto L_##name;                                                                                                     \
    L_##name##4 : operand = static_cast<uint32_t>(code[pc + 1]) << 24 | static_cast<uint32_t>(code[pc + 2]) << 16 |    \
                            static_cast<uint32_t>(code[pc + 3]) << 8 | code[pc + 4];                                   \
    pc += 5;                                                                                                           \
    goto L_##name;                                                                                                     \
    L_##name##1 : operand = code[pc + 1];                                                                              \
    pc += 2;                                                                                                           \
    L_##name:
    // Two integers inline; anything else through the operators. Two pairs
    // are run as one, each saving a dispatch without changing what the two
    // instructions do: an arithmetic result that the next instruction (the
    // one-byte form) stores into a local, and a test that the next
    // instruction (the one- or two-byte form) jumps on.
#define INTEGER_ARITHMETIC(name, expr)                                                                                 \
    L_##name : {                                                                                                       \
        ++pc;                                                                                                          \
        ScriptValue &left = SLOT(top - kSlot);                                                                         \
        if (left.type == kValueInteger && accType == kValueInteger) {                                                  \
            uint32_t a = static_cast<uint32_t>(left.data);                                                             \
            uint32_t b = static_cast<uint32_t>(accData);                                                               \
            uint32_t r = static_cast<uint32_t>(expr);                                                                  \
            if (code[pc] == kOpSetLocal) {                                                                             \
                ScriptValue &slot = *reinterpret_cast<ScriptValue *>(locals + kSlot * code[pc + 1]);                   \
                uint32_t oldType = slot.type;                                                                          \
                uintptr_t oldData = slot.data;                                                                         \
                slot.type = kValueInteger;                                                                             \
                slot.data = r;                                                                                         \
                pc += 2;                                                                                               \
                top -= kSlot;                                                                                          \
                POP_TO_ACC();                                                                                          \
                if (!ValueOwns(oldType)) NEXT_SAME_TOP();                                                              \
                RELEASE(MakeValue(oldType, oldData));                                                                  \
                goto check;                                                                                            \
            }                                                                                                          \
            top -= kSlot;                                                                                              \
            accType = kValueInteger;                                                                                   \
            accData = r;                                                                                               \
            NEXT_SAME_TOP();                                                                                           \
        }                                                                                                              \
        BODY(BinaryBody(context, op));                                                                                 \
    }
// When a jump follows, the test result is never put in the accumulator: both operands are dropped
// and the jump is taken at once. Its distance counts from the jump's own opcode byte, so that
// position is kept in at. With the test at 20 and a one-byte jump at 21 with operand 9, a false
// test goes to 30 and a true one to 23. Adding 0x40 turns the one-byte opcode into its two-byte
// form; the four-byte form takes the ordinary path.
#define INTEGER_TEST(name, expr)                                                                                       \
    L_##name : {                                                                                                       \
        ++pc;                                                                                                          \
        ScriptValue &left = SLOT(top - kSlot);                                                                         \
        if (left.type == kValueInteger && accType == kValueInteger) {                                                  \
            uint32_t a = static_cast<uint32_t>(left.data);                                                             \
            uint32_t b = static_cast<uint32_t>(accData);                                                               \
            uint32_t r = (expr) ? 1 : 0;                                                                               \
            uint8_t following = code[pc];                                                                              \
            if (following == kOpJumpIfFalse || following == kOpJumpIfFalse + 0x40) {                                   \
                int32_t at = pc;                                                                                       \
                uint32_t d = code[pc + 1];                                                                             \
                pc += 2;                                                                                               \
                if (following != kOpJumpIfFalse) {                                                                     \
                    d = d << 8 | code[pc];                                                                             \
                    ++pc;                                                                                              \
                }                                                                                                      \
                if (r == 0) pc = at + static_cast<int32_t>(d);                                                         \
                top -= kSlot;                                                                                          \
                POP_TO_ACC();                                                                                          \
                NEXT_SAME_TOP();                                                                                       \
            }                                                                                                          \
            top -= kSlot;                                                                                              \
            accType = kValueInteger;                                                                                   \
            accData = r;                                                                                               \
            NEXT_SAME_TOP();                                                                                           \
        }                                                                                                              \
        BODY(BinaryBody(context, op));                                                                                 \
    }
// The operands are held unsigned so that arithmetic wraps; order tests need them signed. Without
// the cast, -1 would be 0xFFFFFFFF and compare greater than 1. Equality gives the same answer
// either way and does without it.
#define SIGNED(x) static_cast<int32_t>(x)

    // The first pass goes through check rather than straight to an instruction, so a call or
    // return already waiting on entry is handled before any opcode runs.
    LOAD();
// Reached after anything that could have changed the state. The registers must be current here,
// because each of the three exits begins by storing them. A pending call and a return are served
// inside the loop; any other state that is not kStateRun leaves it.
check:
    if (v->state != kStateRun) {
        if (v->state == kStateCallPending) goto call;
        if (v->state == kStateReturn) goto popFrame;
        goto leave;
    }
    // The test against the limit is needed here because the body that led to check may have
    // pushed.
    NEXT();
// The caller's registers go back first, so that its position after the call instruction is there
// to resume from when the callee returns.
call : {
    STORE();
    int32_t answer = EnterCallInLoop(context, outermost);
    // A negative answer means that execution goes on in this loop. Zero or above is handed to the
    // caller of FastLoop unchanged; the loop itself returns just 0 or 1, so an answer of 2 comes
    // from this helper or from ReturnInLoop.
    if (answer >= 0) return answer;
    // From here code, args, locals and pc describe the activation that was entered. Entering may
    // have raised the top, hence NEXT and not NEXT_SAME_TOP.
    LOAD();
    NEXT();
}
// Entry for a return seen at check, where the registers are current and still have to be written
// back.
popFrame:
    STORE();
// Entry for code whose context is already newer than the registers. Storing again at this point
// would overwrite the fresh stack top and accumulator with old ones.
popFrameStored : {
    int32_t answer = ReturnInLoop(context);
    if (answer >= 0) return answer;
    LOAD();
    NEXT();
}
// NEXT comes here before the next instruction has started, so pc still points at its opcode. If
// the growth fails, the stored position names an instruction that has not run. If it succeeds,
// LOAD picks up the stack base and limit again.
grow:
    STORE();
    if (!GrowValueStack(v, kHeadroom)) return 0;
    LOAD();
    start = pc;
    goto *kDispatch[code[pc]];

L_SkipByte:
    ++pc;
    NEXT_SAME_TOP();
// Shared by many opcodes without an operand. The opcode byte, not the label, selects the handler,
// so a new opcode of this kind needs an entry in the dispatch table and a handler in its slot, but
// no label.
L_Generic0:
    ++pc;
    operand = 0;
    BODY(engine->opcodeHandlers[op](context, 0));
    // Operand bytes are stored high byte first: 01 2C in the two-byte form gives 300. The handler
    // index is the full opcode byte, so the forms 0x58, 0x98 and 0xD8 use three separate handler
    // slots.
    OPERAND_FORMS(Generic)
    BODY(engine->opcodeHandlers[op](context, operand));
// Ends the handler with null as its result. The frame is not popped here; BODY goes to check,
// which acts on the state that EndHandler left.
L_Return:
    ++pc;
    BODY(EndHandler(context, NullValue()));
// The top has been raised, so this and the other pushes must end with NEXT; ending with
// NEXT_SAME_TOP could carry the top past the limit unnoticed.
L_PushZero:
    ++pc;
    PUSH(IntegerValue(0));
    NEXT();
    // Working on unsigned values makes overflow wrap instead of being undefined: 0x7FFFFFFF + 1
    // gives 0x80000000, the smallest integer. For the joined store, take an add at 40 followed by
    // a one-byte local store at 41 with operand 3: the result goes straight to local 3 and pc
    // becomes 43. The slot is filled before its old value is released, so that whatever the
    // release runs finds the new number there.
    INTEGER_ARITHMETIC(Multiply, a * b)
    INTEGER_ARITHMETIC(Add, a + b)
    INTEGER_ARITHMETIC(Subtract, a - b)
    INTEGER_TEST(Less, SIGNED(a) < SIGNED(b))
    INTEGER_TEST(LessEqual, SIGNED(a) <= SIGNED(b))
    INTEGER_TEST(NotEqual, a != b)
    INTEGER_TEST(Equal, a == b)
    INTEGER_TEST(Greater, SIGNED(a) > SIGNED(b))
    INTEGER_TEST(GreaterEqual, SIGNED(a) >= SIGNED(b))
    INTEGER_TEST(And, a != 0 && b != 0)
    INTEGER_TEST(Or, a != 0 || b != 0)
    // A divisor 0 gives `mod` 0; the quotient that does not fit gives its wrap.
    INTEGER_ARITHMETIC(Modulo, (b == 0 || (SIGNED(a) == INT32_MIN && SIGNED(b) == -1)) ? 0 : SIGNED(a) % SIGNED(b))
L_Divide : {
    // Kept apart from INTEGER_ARITHMETIC because a zero divisor raises an error here, which the
    // shared form has no place for.
    ++pc;
    ScriptValue &left = SLOT(top - kSlot);
    if (left.type == kValueInteger && accType == kValueInteger) {
        // Both numbers are copied out before the top is lowered and the accumulator replaced.
        // Lowering the top ahead of the zero test leaves the stack at the same depth on both
        // paths.
        int32_t a = ValueInt(left), b = static_cast<int32_t>(static_cast<uint32_t>(accData));
        top -= kSlot;
        // The result 0 is put in place and stored before the error is raised, so the error finds a
        // stack with the operands consumed. The way on is through check, because raising an error
        // can change the state.
        if (b == 0) {
            SET_ACC(IntegerValue(0));
            STORE();
            RaiseError(v, kRuntimeErrorCannotDivideByZero);
            goto check;
        }
        // The smallest integer divided by -1 does not fit in 32 bits and is undefined in C++, so
        // it is caught before the division. Otherwise the quotient is cut toward zero: -7 / 2
        // gives -3, which agrees with the -1 that the modulo opcode gives for the same pair.
        SET_ACC(IntegerValue(a == INT32_MIN && b == -1 ? INT32_MIN : a / b));
        NEXT_SAME_TOP();
    }
    // The top has not been lowered on this path, so the body still finds the left operand in its
    // slot and the right one in the accumulator.
    BODY(BinaryBody(context, op));
}
// Unsigned subtraction from zero lets the smallest integer negate to itself without overflow.
// Keeping the result to 32 bits leaves the upper half of a wider data word clear. Other types go
// to the operator.
L_Negate:
    ++pc;
    if (accType == kValueInteger) {
        accData = static_cast<uint32_t>(0u - static_cast<uint32_t>(accData));
        NEXT_SAME_TOP();
    }
    BODY(NegateOperator(context));
// The test looks at the data word whatever the type is: integer 5 gives 0 and integer 0 gives 1.
// The old value may own something, so it is saved first and released after the result is in the
// accumulator.
L_Not : {
    ++pc;
    ScriptValue old = ACC();
    SET_ACC(IntegerValue(old.data == 0 ? 1 : 0));
    RELEASE(old);
    goto check;
}
// Two values trade places, so ownership moves with them and nothing is retained or released. The
// depth is unchanged.
L_Swap : {
    ++pc;
    ScriptValue &below = SLOT(top - kSlot);
    uint32_t t = below.type;
    uintptr_t d = below.data;
    below.type = accType;
    below.data = accData;
    accType = t;
    accData = d;
    NEXT_SAME_TOP();
}
// The operand is a signed byte: 0x7F pushes 127 and 0xFF pushes -1. It is read before pc moves on.
L_PushByte1Fast:
    PUSH(IntegerValue(static_cast<int8_t>(code[pc + 1])));
    pc += 2;
    NEXT();
// The wider forms differ from the one-byte form just in length, because the shared body uses the
// low byte alone: the operand 0x01FF still pushes -1.
L_PushByte2:
    operand = static_cast<uint32_t>(code[pc + 1]) << 8 | code[pc + 2];
    pc += 3;
    goto L_PushByte;
L_PushByte4:
    operand = static_cast<uint32_t>(code[pc + 1]) << 24 | static_cast<uint32_t>(code[pc + 2]) << 16 |
              static_cast<uint32_t>(code[pc + 3]) << 8 | code[pc + 4];
    pc += 5;
L_PushByte:
    PUSH(IntegerValue(static_cast<int8_t>(operand & 0xFF)));
    NEXT();
    // Here the operand is taken as unsigned, unlike in L_PushByte: a one-byte 0xFF pushes 255.
    // Negative numbers need the four-byte form, or one of the signed pushes. Several opcodes share
    // these entries, for example 0x42 and 0x46.
    OPERAND_FORMS(PushInteger)
    PUSH(MakeValue(kValueInteger, operand));
    NEXT();
    // The top bit is set on top of the count: operand 3 is pushed as 0x80000003. Read as a signed
    // integer this is negative, so it cannot be equal to a plain count below 0x80000000.
    OPERAND_FORMS(FunctionCount)
    PUSH(MakeValue(kValueInteger, operand | 0x80000000u));
    NEXT();
// Sign-extends 16 bits: 0xFFFE pushes -2. This opcode has its own entry in the two-byte width
// alone; 0x6E and 0xEE go to the generic entries.
L_PushShort2:
    operand = static_cast<uint32_t>(code[pc + 1]) << 8 | code[pc + 2];
    pc += 3;
    PUSH(IntegerValue(static_cast<int16_t>(operand & 0xFFFF)));
    NEXT();
// The four bytes become the data word bit for bit, with no numeric conversion.
L_PushFloat4:
    operand = static_cast<uint32_t>(code[pc + 1]) << 24 | static_cast<uint32_t>(code[pc + 2]) << 16 |
              static_cast<uint32_t>(code[pc + 3]) << 8 | code[pc + 4];
    pc += 5;
    PUSH(MakeValue(kValueFloat, operand));
    NEXT();
    // The pointer code is the start of the compiled script record, not of its first instruction.
    // Code positions and the literal offset therefore count from the same base.
    OPERAND_FORMS(PushLiteral) {
        const CompiledScript *s = reinterpret_cast<const CompiledScript *>(code);
        const LiteralEntry &literal = reinterpret_cast<const LiteralEntry *>(code + s->literalOffset)[operand];
        // Just the low byte of the type word is the value's type; the upper bits must be masked
        // off before it goes on the stack.
        uint32_t type = literal.typeWord & 0xFF;
        // An even type can be pushed as it is stored. An odd one needs the full body, which gets
        // the operand again and finds the stack untouched.
        if ((type & 1) == 0) {
            PUSH(MakeValue(type, literal.data));
            NEXT();
        }
        BODY(OpPushLiteralBody(context, operand));
    }
    OPERAND_FORMS(PushSymbol) {
        // A name that has no entry still pushes something, the void value, so the stack depth that
        // the following instructions count on is the same in both cases.
        NameEntry *e = NameEntryAt(&context->current, static_cast<int32_t>(operand));
        PUSH(e != nullptr ? SymbolValue(e->symbol) : VoidValue());
        NEXT();
    }
// An argument or local is pushed as it is unless it owns something, which
// the full body retains.
#define LOAD_FROM_SLOT(base, kind)                                                                                     \
    {                                                                                                                  \
        const ScriptValue &slot = *reinterpret_cast<ScriptValue *>((base) + kSlot * static_cast<int32_t>(operand));    \
        uint32_t type = slot.type;                                                                                     \
        if (ValueOwns(type)) BODY(GetVariable(context, (kind), operand));                                              \
        PUSH_PARTS(type, slot.data);                                                                                   \
        NEXT();                                                                                                        \
    }
    // Argument n lies n slots above args, counted from 0. In the shared form pc has already passed
    // the operand when the type is tested, so the full body can run directly from there.
    OPERAND_FORMS(GetArgument) LOAD_FROM_SLOT(args, kVarArgument) L_GetLocal1Fast : {
        // The one-byte form on its own, with no jump to the shared body.
        const ScriptValue &slot = *reinterpret_cast<ScriptValue *>(locals + kSlot * code[pc + 1]);
        uint32_t type = slot.type;
        // This jump goes back to the one-byte decoder, which reads the operand relative to pc.
        // That is why pc is advanced after the test: moved earlier, the decoder would take a byte
        // of the next instruction as the local's number.
        if (ValueOwns(type)) goto L_GetLocal1;
        pc += 2;
        PUSH_PARTS(type, slot.data);
        NEXT();
    }
    // The dispatch table enters here for the two- and four-byte forms. The one-byte decoder is
    // reached just from L_GetLocal1Fast, for a local that owns something.
    OPERAND_FORMS(GetLocal)
    LOAD_FROM_SLOT(locals, kVarLocal)
#undef LOAD_FROM_SLOT
// The accumulator moves into an argument or local slot; the old value is
// released only when it owns something.
#define STORE_INTO_SLOT(base)                                                                                          \
    {                                                                                                                  \
        ScriptValue &slot = *reinterpret_cast<ScriptValue *>((base) + kSlot * static_cast<int32_t>(operand));          \
        uint32_t oldType = slot.type;                                                                                  \
        uintptr_t oldData = slot.data;                                                                                 \
        slot.type = accType;                                                                                           \
        slot.data = accData;                                                                                           \
        POP_TO_ACC();                                                                                                  \
        if (!ValueOwns(oldType)) NEXT_SAME_TOP();                                                                      \
        RELEASE(MakeValue(oldType, oldData));                                                                          \
        goto check;                                                                                                    \
    }
    OPERAND_FORMS(SetArgument)
    STORE_INTO_SLOT(args)
    OPERAND_FORMS(SetLocal)
    STORE_INTO_SLOT(locals)
#undef STORE_INTO_SLOT
    OPERAND_FORMS(GetVariable) BODY(GetVariable(context, VariableKindOf(OpcodeBase(op)), operand));
    // The store opcodes follow the load opcodes in the same order, six places higher: 0x4D less 6
    // is 0x47, the first variable load. One kind lookup thus serves both, and the two ranges must
    // keep the same order and distance.
    OPERAND_FORMS(SetVariable)
    BODY(SetVariable(context, VariableKindOf(OpcodeBase(op) - 6), operand));
    // The distance counts from the opcode byte, not from the end of the instruction: operand 20 at
    // position 100 goes to 120 in any width. It is unsigned, so this opcode goes forward only.
    OPERAND_FORMS(Jump)
    pc = start + static_cast<int32_t>(operand);
    NEXT_SAME_TOP();
    // Jumps of this kind are what lets a script loop, so the poll for an abort sits here and
    // straight-line code pays nothing for it.
    OPERAND_FORMS(JumpBack)
    // Without a poll hook, or while its calls are quiet, the check has nothing to do.
    if (AbortPollDue(context)) [[unlikely]] {
        // The poll may run other code, which has to find the stack and position in the context.
        // The position stored is the one after the jump, as the jump has not been taken yet.
        STORE();
        if (AbortCheck(context)) return 1;
        // After a calm poll the cached registers still hold, and the jump goes on below without a
        // reload.
        if (!context->pollCalm) {
            // The poll ran something else: the registers are read again.
            context->frame.codePos = start - static_cast<int32_t>(operand);
            // LOAD takes pc from the context, so the jump target had to be written there first;
            // with the position stored earlier, the script would drop out of its loop. Going to
            // check then handles any state the poll left.
            LOAD();
            goto check;
        }
    }
    // Operand 30 at position 100 goes back to 70.
    pc = start - static_cast<int32_t>(operand);
    NEXT_SAME_TOP();
    // Integer and void are the types accepted as a condition; anything else, a float included,
    // raises an error.
    OPERAND_FORMS(JumpIfFalse)
    if (accType != kValueInteger && accType != kValueVoid) {
        // The rejected value stays in the accumulator, so it is still on the stack when the error
        // is raised, and neither branch is chosen.
        STORE();
        RaiseErrorWithValue(v, kRuntimeErrorIntegerExpected, accType, accData);
        goto check;
    }
    // The accumulator must be tested before the pop below replaces it. Operand 12 at position 50
    // goes to 62 when the value is zero; otherwise pc already points past the instruction.
    if (static_cast<uint32_t>(accData) == 0) pc = start + static_cast<int32_t>(operand);
    // The condition is consumed on both branches. No release is needed, because a value of any
    // other type than integer or void has been turned away above.
    POP_TO_ACC();
    NEXT_SAME_TOP();
    // Decoding is all that happens: pc passes the operand and the stack is left alone.
    OPERAND_FORMS(Skip)
    NEXT_SAME_TOP();
    // The context must be current before the call is prepared in it.
    OPERAND_FORMS(CallLocal)
    STORE();
    // A true answer goes directly to call, without the state test. That label stores the registers
    // once more with no LOAD in between, so this helper must not change any field they mirror when
    // it answers true.
    if (MakeLocalCallPending(context, operand)) goto call;
    // When no local call could be made ready, the opcode's regular handler deals with it, and
    // check follows the state it leaves.
    BODY(engine->opcodeHandlers[op](context, operand));
    // The argument of BODY is a whole if statement here. When its condition is false, the rest of
    // BODY runs as usual and check enters a call that was left pending; when it is true, a return
    // is carried out at once.
    OPERAND_FORMS(CallByName)
    BODY(if (CallNameOrBoundBuiltin(context, engine, op, operand, CallNameEntry(context, operand), &builtinCache)) {
        // The jump skips the end of BODY, so its reset of the pending opcode is repeated here. The
        // registers were stored before the call and are now out of date, hence the entry that does
        // not store them again.
        context->pendingOpcode = -1;
        goto popFrameStored;
    });
    // Operand 0 copies the accumulator. Operand 1 copies the slot directly beneath it, at top -
    // kSlot, and operand n the one n slots down.
    OPERAND_FORMS(Copy) {
        uint32_t type = accType;
        uintptr_t data = accData;
        if (operand != 0) {
            const ScriptValue &below = SLOT(top - kSlot * static_cast<int32_t>(operand));
            type = below.type;
            data = below.data;
        }
        // A second copy of an owning value cannot be made by duplicating its two words, so the
        // full body makes it. Type and data were read into locals because the push below replaces
        // the accumulator.
        if (ValueOwns(type)) BODY(CopyBody(context, operand));
        PUSH_PARTS(type, data);
        NEXT();
    }
    // With operand 0 nothing is popped.
    OPERAND_FORMS(PopValues)
    for (uint32_t i = 0; i < operand; ++i) {
        // The value leaves the accumulator before its release, so the stack that RELEASE stores no
        // longer contains it.
        ScriptValue popped = ACC();
        POP_TO_ACC();
        // The loop carries on even when a release changes the state: all the requested values are
        // popped first, and the state is looked at once, after the last of them.
        RELEASE(popped);
    }
    goto check;

// Reached with a state other than run, pending call or return. The registers are written back so
// that the caller can act on that state from a complete context.
leave:
    STORE();
    return 1;
#undef LOAD
#undef STORE
#undef PUSH
#undef ACC
#undef SET_ACC
#undef NEXT
#undef NEXT_SAME_TOP
#undef RELEASE
#undef BODY
#undef OPERAND_FORMS
#undef INTEGER_ARITHMETIC
#undef INTEGER_TEST
#undef SIGNED
}
