// Private to the interpreter's units (interp.cpp, the three dispatchers in
// interp_table.cpp, interp_bytes.cpp and interp_translated.cpp): the opcode
// bodies and fast-loop pieces more than one dispatcher runs, and the
// dispatchers themselves. The helpers keep internal linkage so that each
// unit's compiler sees and inlines them as it would in one file; a unit that
// needs only some of them is not warned about the rest.
#pragma once

#include <array>
#include <cstdlib>
#include <cstring>

#include "parlo/engine/chunks.h"
#include "parlo/engine/compiled_script.h"
#include "parlo/engine/factories.h"
#include "parlo/engine/handler_call.h"
#include "parlo/engine/opcodes.h"
#include "parlo/engine/operators.h"
#include "parlo/engine/property_classes.h"
#include "parlo/engine/script_objects.h"
#include "parlo/engine/trace_debug.h"
#include "parlo/engine/translate.h"
#include "parlo/values/id_hash.h"
#include "parlo/values/list.h"
#include "parlo/values/object.h"
#include "parlo/values/proplist.h"
#include "parlo/values/runtime_errors.h"

// The opcode bodies the fast loops compare the handler table's entries with
// (a body replaced by another unit means its fast path no longer applies).
void OpCallLocalBody(ExecContext *context, uint32_t n);
void OpCallByNameBody(ExecContext *context, uint32_t n);
void OpCallMethodBody(ExecContext *context, uint32_t n);

// The dispatchers RunBytecode chooses between (interp_bytes.cpp,
// interp_translated.cpp, interp_table.cpp); each says what it answers.
int32_t FastLoop(ExecContext *context, int32_t *outermost);
int32_t TranslatedLoop(ExecContext *context, int32_t *outermost);
int32_t TableLoop(ExecContext *context);

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
namespace {

// Free stack kept before each opcode: no inline opcode pushes more than two
// values, and bodies that push more make their own room.
constexpr int32_t kHeadroom = 16 * kSlot;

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
        if (divideByZero) RaiseError(v, kRuntimeErrorCannotDivideByZero);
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

void CopyBody(ExecContext *context, uint32_t n) {
    ScriptValue copy = n == 0 ? context->values.accumulator : *TopSlot(context, static_cast<int32_t>(n));
    RetainValue(&context->values, &copy);
    Push(context, copy);
}

// Kept out of line for the reason ReturnInLoop is (below).
__attribute__((noinline)) void OpPushLiteralBody(ExecContext *context, uint32_t n) {
    ScriptValue value;
    if (PushLiteralValue(context, context->frame.script, static_cast<int32_t>(n), &value)) Push(context, value);
}

// CallOpcodeHandler and StepOneOpcode, for the interpreter's own units to
// take inline: the loops' slow steps and the trace step run them.
void RunTableOpcode(ExecContext *context, uint8_t opcode) {
    context->pendingOpcode = opcode;
    int bytes = OperandBytes(opcode);
    const uint8_t *at = ScriptBytes(context->frame.script) + context->frame.codePos;
    uint32_t operand = 0;
    for (int i = 0; i < bytes; ++i) operand = operand << 8 | at[i];
    context->frame.codePos += bytes;
    EngineOf(context)->opcodeHandlers[opcode](context, operand);
    context->pendingOpcode = -1;
}

void StepTableOpcode(ExecContext *context) {
    uint8_t opcode = ScriptBytes(context->frame.script)[context->frame.codePos];
    ++context->frame.codePos;
    RunTableOpcode(context, opcode);
}

// ---- Shared pieces of the fast dispatchers ------------------------------------------

// A call of the running script's handler whose first argument is no object
// is made pending here, for the fast loop to enter at once; false leaves the
// call to its opcode body (an object first argument may take the message).
// Kept out of line so that the loop's registers stay its own.
__attribute__((noinline)) bool MakeLocalCallPending(ExecContext *context, uint32_t handler) {
    ValueContext *v = &context->values;
    if (v->accumulator.type == kValueInteger) {
        int32_t count = static_cast<int32_t>(v->accumulator.data & 0xFFFF);
        if (count >= 1 && v->stackTop >= kSlot * count) {
            const ScriptValue *first = TopSlot(context, count);
            if (first->type == kValueObject && first->data != 0) return false;
        }
    }
    context->pendingHandler = static_cast<int32_t>(handler);
    context->pendingScript = context->frame.script;
    context->pendingReceiver = context->frame.receiver;
    v->state = kStateCallPending;
    return true;
}

// A call by name bound to the language's own `return`, performed as that
// built-in performs it: no argument or one (not an object, which could take
// the message itself) becomes the handler's value, and the activation's
// values go, the accumulator first and then from the top down. Anything
// else (the function form, more than one argument, a tell block opened in
// this activation, another binding) is left to the opcode body, which gives
// the same result or raises the same error. True when it returned.
// The caller checked that the name entry is bound to that record.
bool ReturnThroughName(ExecContext *context, uint32_t nameIndex) {
    ValueContext *v = &context->values;
    if (v->accumulator.type != kValueInteger) return false;
    uint32_t word = static_cast<uint32_t>(v->accumulator.data);
    int32_t count = static_cast<int32_t>(word & 0xFFFF);
    int32_t floor = context->frame.savedFrame >= 0 ? context->frame.savedFrame + kFrameBytes : 0;
    if ((word & 0x80000000u) != 0 || count > 1 || v->stackTop - count * kSlot < floor) return false;
    if (context->tellMarker > floor && context->tellMarker <= v->stackTop) return false;
    ScriptValue value = NullValue();
    if (count == 1) {
        value = *TopSlot(context, 1);
        if (value.type == kValueObject) {
            // A child that nothing up its chain answers `return` for is returned as any value.
            const NameEntry *e = NameEntryAt(&context->current, static_cast<int32_t>(nameIndex));
            if (e == nullptr || !ChildIgnoresMessage(context, ValueHandle(value), e->symbol)) return false;
        }
        RetainValue(v, &value);
    }
    context->nameIndex = static_cast<int32_t>(nameIndex);
    context->builtinFixed = 0; // the fixed argument of the `return` row
    // The accumulator holds the argument count, which owns nothing.
    const char *stack = StackBase(context);
    for (int32_t top = v->stackTop; top > floor;) {
        top -= kSlot;
        ScriptValue popped = *reinterpret_cast<const ScriptValue *>(stack + top);
        if (ValueOwns(popped.type)) {
            v->stackTop = top;
            ReleaseValue(v, popped);
            stack = StackBase(context);
        }
    }
    v->stackTop = floor;
    v->accumulator = value;
    v->state = kStateReturn;
    return true;
}

// The last built-in record a call by name reached in this run of the fast
// loop, with its signature checked once: records are only appended, never
// changed, so an index keeps meaning the same record.
struct BuiltinCallCache {
    int32_t record = -1;
    void *function = nullptr;
    int32_t fixed = 0;
    char kind = 0;     // the signature's kind; 0 when the record's calls take the opcode body
    char digit = 0;    // the argument count it demands, or another character for any
    uint16_t fits = 0; // a function-form count word found to fit it (0: none yet)
};

// A call by name bound to a built-in that takes the context (kinds '-', '*'
// and 'x'), with no object first argument and the form and argument count
// its signature wants, calls the function straight from the cached record.
// Everything else runs the opcode body, which gives the same result or
// raises the same error. True when the call was a `return` done here.
// The name's entry in the running context, or null.
inline const NameEntry *CallNameEntry(ExecContext *context, uint32_t nameIndex) {
    return context->currentIndex >= 0 ? NameEntryAt(&context->current, static_cast<int32_t>(nameIndex)) : nullptr;
}

// Reads a built-in record into the cache; false (the cache unchanged) when there is none.
__attribute__((noinline)) bool FillBuiltinCallCache(ScriptEngineState *engine, int32_t record,
                                                    BuiltinCallCache *cache) {
    const BuiltinRecord *r = BuiltinRecordAt(engine, record);
    if (r == nullptr) return false;
    char kind = r->signature[0];
    cache->record = record;
    cache->function = r->function;
    cache->fixed = r->fixed;
    cache->kind = kind == '-' || kind == '*' || kind == 'x' ? kind : 0;
    cache->digit = r->signature[1];
    cache->fits = 0;
    return true;
}

// e is the name's entry (CallNameEntry), looked up by the caller.
__attribute__((noinline)) bool CallNameOrBoundBuiltin(ExecContext *context, ScriptEngineState *engine, uint8_t op,
                                                      uint32_t nameIndex, const NameEntry *e, BuiltinCallCache *cache) {
    ValueContext *v = &context->values;
    if (e != nullptr && e->resolver == CallCachedBuiltin) {
        if (engine->returnRecord != 0 && e->index + 1 == engine->returnRecord && ReturnThroughName(context, nameIndex))
            return true;
        uint32_t word = static_cast<uint32_t>(v->accumulator.data);
        int32_t count = static_cast<int32_t>(word & 0xFFFF);
        bool objectFirst = v->accumulator.type == kValueInteger && count >= 1 && v->stackTop >= kSlot * count &&
                           TopSlot(context, count)->type == kValueObject;
        if (!objectFirst && e->index != cache->record) FillBuiltinCallCache(engine, e->index, cache);
        if (!objectFirst && e->index == cache->record && cache->kind != 0) {
            bool function = (word & 0x80000000u) != 0;
            char kind = cache->kind, digit = cache->digit;
            bool formFits = kind == '*' || (kind == '-' ? !function : function);
            bool countFits = !(digit >= '0' && digit <= '9') || count == digit - '0';
            if (formFits && countFits) {
                context->nameIndex = static_cast<int32_t>(nameIndex);
                context->builtinFixed = cache->fixed;
                reinterpret_cast<BuiltinFn>(cache->function)(context);
                return false;
            }
        }
    }
    // A name bound to a global object's handler, with no object first to
    // take the message before it, goes to that handler as the opcode body
    // would send it there.
    if (e != nullptr && e->resolver == CallBoundGlobalObject && engine->opcodeHandlers[op] == OpCallByNameBody) {
        int32_t count = static_cast<int32_t>(v->accumulator.data & 0xFFFF);
        bool objectFirst = v->accumulator.type == kValueInteger && count >= 1 && v->stackTop >= kSlot * count &&
                           TopSlot(context, count)->type == kValueObject;
        if (!objectFirst) {
            context->nameIndex = static_cast<int32_t>(nameIndex);
            CallBoundGlobalObjectOf(context, const_cast<NameEntry *>(e));
            return false;
        }
    }
    // A message to a child (its first argument) that a handler up its chain
    // answers is made pending here, as the opcode body's call-method would.
    if (e != nullptr && engine->opcodeHandlers[op] == OpCallByNameBody && v->accumulator.type == kValueInteger) {
        int32_t count = static_cast<int32_t>(v->accumulator.data & 0xFFFF);
        if (count >= 1 && v->stackTop >= kSlot * count) {
            const ScriptValue *first = TopSlot(context, count);
            if (first->type == kValueObject && ObjectIsOfType(ValueHandle(*first), &kChildObjectMethods)) {
                context->nameIndex = static_cast<int32_t>(nameIndex);
                if (ChildMessageQuick(context, ValueHandle(*first), e->symbol) > 0) return false;
            } else if (first->type == kValueObject && ObjectIsOfType(ValueHandle(*first), &kCompiledScriptMethods)) {
                // `new` to a script, likewise.
                context->nameIndex = static_cast<int32_t>(nameIndex);
                if (ScriptNewQuick(context, ValueHandle(*first), e->symbol) > 0) return false;
            }
        }
    }
    engine->opcodeHandlers[op](context, nameIndex);
    return false;
}

// A message to a child answered up its chain, found by the translated loop:
// the name, the child, and the handler that answers it (its script, index
// and form, the level object the activation holds and that level's table,
// which is the receiver). And the caller the last such handler was entered
// from, with its script's block and form. All of it holds while its table is
// set; the loop clears that whenever it reads its registers again.
struct MessageAtHand {
    int32_t name = -1;
    KvlHandle child = nullptr, script = nullptr, holder = nullptr, table = nullptr;
    int32_t handler = -1;
    const HandlerForm *form = nullptr;
    KvlHandle backScript = nullptr;
    int32_t backIndex = -1;
    const HandlerForm *backForm = nullptr;
    const uint8_t *backCode = nullptr;
};

// The call by name's lookup of a message to a child object (the registers
// written back), for the loop to enter the handler itself. 1 when the
// handler was found up the chain and can be entered here: its place is in
// *found, the pending call is taken back and the level object keeps the
// reference the call took for it. 0 when the call by name runs as usual
// (nothing done), 2 when the call is pending for the general entry, 3 when
// the lookup raised an error.
__attribute__((noinline)) int32_t TakeChildMessage(ExecContext *context, KvlHandle child, int32_t nameIndex,
                                                   SymbolId symbol, int32_t passed, int32_t top, MessageAtHand *found) {
    ValueContext *v = &context->values;
    context->nameIndex = nameIndex;
    if (ChildMessageQuick(context, child, symbol) <= 0) return 0;
    if (v->state != kStateCallPending) return 3;
    // Made pending, holding the level object: kept when that level's table
    // answers it as its owner (as the return asks), and entered by the loop
    // when the checks the entry makes hold.
    KvlHandle script = context->pendingScript;
    KvlHandle holder = context->pendingInstance;
    KvlHandle table = context->pendingReceiver;
    const HandlerForm *target = script != nullptr && holder != nullptr && FrameHeldInstance(table) == holder
                                    ? HandlerFormOf(script, context->pendingHandler)
                                    : nullptr;
    if (target == nullptr || context->runningMode != kStateRun || context->depth >= kMaxCallDepth ||
        ScriptOf(script)->contextIndex != context->currentIndex ||
        top + int64_t{(target->argCount > passed ? target->argCount - passed : 0) + target->frameSlots} * kSlot >=
            v->stackCapacity)
        return 2;
    found->name = nameIndex;
    found->child = child;
    found->script = script;
    found->handler = context->pendingHandler;
    found->holder = holder;
    found->table = table;
    found->form = target;
    context->pendingScript = nullptr;
    context->pendingInstance = nullptr;
    context->pendingReceiver = nullptr;
    v->state = kStateRun;
    return 1;
}

// A frame copied as four 16-byte words: the copies of the calls and returns
// made inside the translated loop are otherwise left to a string move, whose
// start-up costs more than the copy.
typedef uint64_t FrameWords __attribute__((vector_size(16), aligned(8), may_alias));
static_assert(sizeof(CallFrame) == 4 * sizeof(FrameWords));
// The same four words as 32-bit lanes, and the lane of each field that the
// writing of a short entry's frames sets. The fields a return reads first (the bases, the position in
// the translated form) lie in other words than the bytecode position, which
// an entry takes longest to find.
typedef int32_t FrameLanes __attribute__((vector_size(16), aligned(8), may_alias));
enum : int32_t {
    kLaneHandler = 2,  // of word 1
    kLaneArgCount = 0, // of word 2
    kLaneResume = 1,   // of word 2
    kLaneCodePos = 2,  // of word 3
};
static_assert(offsetof(CallFrame, savedFrame) == 0 && offsetof(CallFrame, argBase) == 4 &&
              offsetof(CallFrame, localBase) == 8 && offsetof(CallFrame, functionForm) == 12);
static_assert(offsetof(CallFrame, handlerIndex) == 1 * 16 + 4 * kLaneHandler);
static_assert(offsetof(CallFrame, argCount) == 2 * 16 + 4 * kLaneArgCount);
static_assert(offsetof(CallFrame, resume) == 2 * 16 + 4 * kLaneResume);
static_assert(offsetof(CallFrame, codePos) == 3 * 16 + 4 * kLaneCodePos);
inline void CopyFrame(void *to, const void *from) {
    const FrameWords *source = static_cast<const FrameWords *>(from);
    FrameWords *target = static_cast<FrameWords *>(to);
    FrameWords a = source[0], b = source[1], c = source[2], d = source[3];
    target[0] = a;
    target[1] = b;
    target[2] = c;
    target[3] = d;
}

constexpr SymbolId kSymGetAt = 211;
constexpr SymbolId kSymGetaProp = 213;

// What a getAt call on a plain list, or a getaProp call by symbol on a
// property list with its index, answers, taken without the method dispatch
// when the call can neither raise an error, run script code nor free
// anything: the list holds another reference than the argument's, the
// position is in range, the property list is looked up through its index.
// The value is retained, and the argument's reference to the list dropped,
// as the call's end would do. False leaves everything as it was.
inline bool QuickListRead(ValueContext *v, SymbolId message, const ScriptValue &first, uint32_t argType,
                          uintptr_t argData, ScriptValue *out) {
    if (first.type != kValueObject || first.data == 0 || v->errorNumber != 0) return false;
    if (v->engine != nullptr && v->engine->collecting) return false;
    KvlHandle h = ValueHandle(first);
    ObjectHeader *header = ObjectHeaderOf(h);
    if (header == nullptr || header->refCount < 2 || header->methods == nullptr) return false;
    ScriptValue value;
    if (message == kSymGetAt && argType == kValueInteger && header->methods->callMethod == ListCallMethod) {
        int32_t p = static_cast<int32_t>(static_cast<uint32_t>(argData));
        if (p < 1 || p > ListBlockOf(h)->count) return false;
        value = ListValues(h)[p - 1];
    } else if (message == kSymGetaProp && argType == kValueSymbol && header->methods == &kPropListMethods) {
        if (PropListFindIndexed(h, argData, &value) < 0) return false;
    } else {
        return false;
    }
    RetainValue(v, &value);
    --header->refCount;
    *out = value;
    return true;
}

void DropValuesLeftAboveFrame(ExecContext *context) {
    ValueContext *v = &context->values;
    if (v->stackTop <= context->frame.savedFrame + kFrameBytes) return;
    // A return made from inside native code (a built-in reached through a
    // property read, say) can leave values that the native caller pushed
    // afterwards: they go, the value stays.
    ScriptValue kept = v->accumulator;
    v->accumulator = NullValue();
    PopFrameValues(context);
    ReleaseValue(v, v->accumulator);
    v->accumulator = kept;
}

// The registers both fast loops keep in locals: the code block, the stack
// and its top and limit, the accumulator as two scalars (a value written
// field by field and read back whole stalls the load), and the running
// activation's argument and local bases. Each loop declares them by these
// names; these two macros read them from the context and write back the
// parts that the context does not otherwise see.
#define LOOP_LOAD_REGS()                                                                                               \
    do {                                                                                                               \
        code = ScriptBytes(context->frame.script);                                                                     \
        stack = static_cast<char *>(KvlHandleData(v->stack));                                                          \
        top = v->stackTop;                                                                                             \
        limit = v->stackCapacity - kHeadroom;                                                                          \
        accType = v->accumulator.type;                                                                                 \
        accData = v->accumulator.data;                                                                                 \
        args = stack + context->frame.argBase;                                                                         \
        locals = stack + context->frame.localBase;                                                                     \
    } while (0)
#define LOOP_SAVE_REGS()                                                                                               \
    do {                                                                                                               \
        v->stackTop = top;                                                                                             \
        v->accumulator.type = accType;                                                                                 \
        v->accumulator.data = accData;                                                                                 \
    } while (0)

// The stack pieces both fast loops write the same way, on the registers
// above. RETAIN_OR_SLOW marks what it retained through NOTE_OWNED, which a
// loop that tracks owned values redefines.
#define SLOT(offset) (*reinterpret_cast<ScriptValue *>(stack + (offset)))
#define PUSH_PARTS(newType, newData)                                                                                   \
    do {                                                                                                               \
        SLOT(top).type = accType;                                                                                      \
        SLOT(top).data = accData;                                                                                      \
        top += kSlot;                                                                                                  \
        accType = (newType);                                                                                           \
        accData = (newData);                                                                                           \
    } while (0)
#define POP_TO_ACC()                                                                                                   \
    do {                                                                                                               \
        top -= kSlot;                                                                                                  \
        accType = SLOT(top).type;                                                                                      \
        accData = SLOT(top).data;                                                                                      \
    } while (0)
#define NOTE_OWNED() ((void)0)
// A value about to be copied: a counted block (a list, an object) only
// gains a reference; any other value that owns something takes the
// opcode body.
#define RETAIN_OR_SLOW(type, data)                                                                                     \
    do {                                                                                                               \
        if (ValueOwns(type)) {                                                                                         \
            ObjectHeader *header_ = CountedHeader(type, data);                                                         \
            if (header_ == nullptr) goto slow;                                                                         \
            ++header_->refCount;                                                                                       \
            NOTE_OWNED();                                                                                              \
        }                                                                                                              \
    } while (0)

// After a call was entered or a return popped inside a fast loop: the abort
// poll, and whether an activation is left to run. -1 goes on in the loop.
int32_t ResumeInLoop(ExecContext *context) {
    if (AbortPollDue(context) && AbortCheck(context)) return 1;
    return context->frame.script == nullptr ? 1 : -1;
}

// The pending call entered as the loop head would enter it, with the loop's
// registers written back. -1 when the loop goes on in the callee (its
// registers to be read again), else what the loop answers.
int32_t EnterCallInLoop(ExecContext *context, int32_t *outermost) {
    if (context->runningMode != kStateRun) return 1;
    context->lastLine = -1;
    // A call that cannot be entered raised its error; the dispatch reports it.
    if (!EnterHandler(context, kStateRun, *outermost)) return 1;
    *outermost = 0;
    context->values.state = kStateRun;
    return ResumeInLoop(context);
}

// The running activation's return, popped here when its caller goes on in
// the loop: the outermost activation of the run, and callers in other modes,
// go through the dispatch (1). 2 when the pop left a state to look at; -1
// when the loop goes on in the caller.
// Kept out of line: inlined into a loop, it costs the loop's registers more
// than the call saves.
// Whether the return of the running activation ends the loop (ReturnInLoop
// answers 1 without doing anything): the run's first activation, or one
// whose caller runs another mode, or an activation outside this run.
inline bool ReturnLeavesLoop(ExecContext *context) {
    if (context->frame.savedFrame < 0 || context->runningMode != kStateRun) return true;
    const CallFrame *saved = SavedFrameAt(context, context->frame.savedFrame);
    return saved->outermost != 0 || saved->frameMode != kStateRun;
}

__attribute__((noinline)) int32_t ReturnInLoop(ExecContext *context) {
    if (ReturnLeavesLoop(context)) return 1;
    DropValuesLeftAboveFrame(context);
    context->lastLine = -1;
    PopFrameReportingOutermost(context);
    if (context->values.state != kStateRun) return 2;
    return ResumeInLoop(context);
}

// The object header of a counted value, or null when the value is another
// kind of owner.
inline ObjectHeader *CountedHeader(uint32_t type, uintptr_t data) {
    if (!ValueIsCounted(type)) return nullptr;
    auto *h = reinterpret_cast<KvlHandleRec *>(data);
    return h != nullptr ? static_cast<ObjectHeader *>(h->data) : nullptr;
}

// The quick bodies types offer for their methods, by type and message:
// looked up once for each pair (a type's answer never changes), the
// answer null included.
struct QuickMethodCacheSlot {
    const TypeMethodTable *methods;
    SymbolId symbol;
    QuickMethodFn body;
};
QuickMethodCacheSlot g_quickMethodCache[64];

inline QuickMethodFn CachedQuickMethod(const TypeMethodTable *methods, SymbolId symbol) {
    // Method tables are a few dozen bytes apart; symbols are small numbers.
    uintptr_t key = (reinterpret_cast<uintptr_t>(methods) >> 5) + static_cast<uint32_t>(symbol);
    QuickMethodCacheSlot &slot = g_quickMethodCache[key & 63u];
    if (slot.methods != methods || slot.symbol != symbol)
        slot = QuickMethodCacheSlot{methods, symbol, FindQuickMethod(methods, symbol)};
    return slot.body;
}

// A method call (args[0] the object, `count` arguments in all) answered by
// the quick body the object's type has for the message: true with the
// result handed over in *result and every argument's reference dropped, as
// the call's general return would drop them. That needs each argument that
// owns something to be a counted block another reference keeps alive, so
// that no drop can free anything (the same block may be given twice: each
// drop is checked after the ones before it). False when there is no such
// body, an argument does not fit or the body declines: nothing changed, and
// the call goes the general way.
__attribute__((noinline)) bool CallQuickMethodHolding(ValueContext *v, KvlHandle h, QuickMethodFn body,
                                                      const ScriptValue *args, int32_t count, ScriptValue *result) {
    int32_t dropped = 0;
    for (; dropped < count; ++dropped) {
        if (!ValueOwns(args[dropped].type)) continue;
        ObjectHeader *held = CountedHeader(args[dropped].type, args[dropped].data);
        if (held == nullptr || held->refCount <= 1) break;
        --held->refCount;
    }
    if (dropped == count && body(v, h, args, count, result)) return true;
    for (int32_t i = 0; i < dropped; ++i)
        if (ValueOwns(args[i].type)) ++CountedHeader(args[i].type, args[i].data)->refCount;
    return false;
}
// count is at least 1.
__attribute__((always_inline)) inline bool CallQuickMethod(ValueContext *v, const ScriptValue *args, int32_t count,
                                                           SymbolId symbol, ScriptValue *result) {
    if (args[0].type != kValueObject || v->errorNumber != 0) return false;
    KvlHandle h = ValueHandle(args[0]);
    ObjectHeader *header = h != nullptr ? ObjectHeaderOf(h) : nullptr;
    if (header == nullptr || header->refCount <= 1) return false;
    QuickMethodFn body = CachedQuickMethod(header->methods, symbol);
    if (body == nullptr || (v->engine != nullptr && v->engine->collecting)) return false;
    // The common case: only the object owns anything (up to three more
    // arguments are looked at without a loop).
    uint32_t owns = count > 1 ? args[1].type : 0;
    if (count > 2) owns |= args[2].type;
    if (count > 3) owns |= args[3].type;
    if (count > 4 || ValueOwns(owns)) return CallQuickMethodHolding(v, h, body, args, count, result);
    if (!body(v, h, args, count, result)) return false;
    --ObjectHeaderOf(h)->refCount;
    return true;
}

} // namespace
#pragma GCC diagnostic pop
