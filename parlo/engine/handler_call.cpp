/*
 * Turns script calls into object methods, built-ins or new activations, and finds the variables
 * those activations use. Arguments lie on the value stack with their count in the accumulator; a
 * call is usually offered first to an object in its first argument, then to the name entry's
 * resolver, which searches contexts, global objects and built-ins and may be replaced by a shorter
 * route. A compiled handler isn't entered at once: the pending fields are filled, the state
 * becomes kStateCallPending, and EnterHandler later consumes them. Popping restores the caller's
 * registers from the stack, and variable lookups read those same registers.
 */
#include "parlo/engine/handler_call.h"

#include <cstring>

#include "core/base/grow_array.h"
#include "parlo/engine/annex_classes.h"
#include "parlo/engine/compiled_script.h"
#include "parlo/engine/field_refs.h"
#include "parlo/engine/interp.h"
#include "parlo/engine/operators.h"
#include "parlo/engine/script_objects.h"
#include "parlo/values/id_hash.h"
#include "parlo/values/object.h"
#include "parlo/values/runtime_errors.h"
#include "parlo/values/symbols.h"

namespace {

constexpr SymbolId kSymAncestor = 253;
constexpr SymbolId kSymGetPropRef = 129;
constexpr SymbolId kSymGetAt = 211;
constexpr SymbolId kSymSetAt = 218;
constexpr SymbolId kSymCount = 221;
constexpr SymbolId kSymAddProp = 205;
constexpr SymbolId kSymGetPropAt = 214;

// Places on the value stack are kept as byte offsets, because GrowValueStack may move the block. A
// pointer from SlotAt must not be kept across anything that can grow the stack.
char *StackBase(ExecContext *context) { return static_cast<char *>(KvlHandleData(context->values.stack)); }
ScriptValue *SlotAt(ExecContext *context, int32_t offset) {
    return reinterpret_cast<ScriptValue *>(StackBase(context) + offset);
}
// While a call is being made the accumulator holds one word: the argument count in the low 16 bits
// and, in bit 31, whether a value is wanted. 0x80000002 is a function call with two arguments.
int32_t CallCount(const ExecContext *context) {
    return static_cast<int32_t>(context->values.accumulator.data & 0xFFFF);
}
bool FunctionForm(const ExecContext *context) {
    return (static_cast<uint32_t>(context->values.accumulator.data) & 0x80000000u) != 0;
}
// Argument i (0-based) of the call being made; the caller checked the count.
ScriptValue *CallArg(ExecContext *context, int32_t i) {
    // Argument 0 lies deepest. With three arguments it is three slots below the top, and argument
    // 2 is one slot below.
    return SlotAt(context, context->values.stackTop - kSlot * (CallCount(context) - i));
}

NameEntry *CurrentNameEntry(ExecContext *context, int32_t index) {
    return context->currentIndex >= 0 ? NameEntryAt(&context->current, index) : nullptr;
}

SymbolId CurrentNameSymbol(ExecContext *context) {
    NameEntry *e = CurrentNameEntry(context, context->nameIndex);
    return e != nullptr ? e->symbol : -1;
}

// The object that is the call's first argument, or null.
KvlHandle FirstArgObject(ExecContext *context) {
    // Checks that the accumulator really holds a call word and that the stack has that many slots
    // before reading one. The handle is lent: the stack still owns the count.
    if (context->values.accumulator.type != kValueInteger) return nullptr;
    int32_t count = CallCount(context);
    if (count < 1 || context->values.stackTop < kSlot * count) return nullptr;
    ScriptValue *first = CallArg(context, 0);
    return first->type == kValueObject ? ValueHandle(*first) : nullptr;
}

// The object's call-method operation, holding a reference while it runs:
// the method consumes the arguments, which may drop the last other one.
int ObjectCallMethod(ExecContext *context, KvlHandle object, SymbolId symbol) {
    if (object == nullptr) return 0;
    const TypeMethodTable *m = ObjectMethods(object);
    if (m == nullptr || m->callMethod == nullptr) return 0;
    // A child whose chain answers by lookups alone is answered without its call-method.
    if (m == &kChildObjectMethods) {
        // A negative answer means the quick way couldn't decide, and the ordinary call-method
        // runs. Zero or more is already the handled flag.
        int quick = ChildMessageQuick(context, object, symbol);
        if (quick >= 0) return quick;
    }
    ++ObjectHeaderOf(object)->refCount;
    int handled = m->callMethod(&context->values, object, symbol);
    ReleaseObjectBlock(&context->values, object);
    return handled;
}

void RaiseSymbolError(ExecContext *context, int32_t n, SymbolId symbol) {
    RaiseErrorWithValue(&context->values, n, kValueSymbol, static_cast<uint32_t>(symbol));
}

// Used only to choose the error for a name nobody answered. The gaps matter: 205 and 214 belong to
// the property list names below.
bool IsListMethodName(SymbolId s) {
    return s == 203 || s == 204 || (s >= 206 && s <= 211) || s == 213 || (s >= 215 && s <= 218) ||
           (s >= 220 && s <= 228);
}
bool IsPropListMethodName(SymbolId s) {
    return s == kSymAddProp || s == kSymGetProp || s == kSymGetPropAt || s == kSymSetProp;
}

// Reads the property named by argument 1 of an object that is argument 0 and
// puts it in place of both: the call then goes on with one argument fewer.
bool ReplaceObjectByProperty(ExecContext *context, KvlHandle object) {
    // For a call (object, #p, 3) the property p is read into argument 0, the symbol is dropped and
    // the call becomes (value, 3) with a count of 2. On a false answer the arguments are
    // unchanged. The caller must hold a count on the object, since the stack's own is released
    // here.
    ValueContext *v = &context->values;
    int32_t count = CallCount(context);
    if (count < 2) return false;
    ScriptValue *name = CallArg(context, 1);
    if (name->type != kValueSymbol) return false;
    const TypeMethodTable *m = ObjectMethods(object);
    if (m == nullptr || m->property == nullptr) return false;
    ScriptValue property = IntegerValue(0);
    if (!m->property(v, object, 0, ValueInt(*name), &property)) return false;
    // The property may be answered and still have raised an error; the value read is then dropped
    // and the call left as it was.
    if (v->errorNumber != 0) {
        ReleaseValue(v, property);
        return false;
    }
    // Looked up after the property was read, because reading it can run code that moves the stack.
    // The new value is stored before the old one is released, so the slot never names a released
    // object.
    ScriptValue *first = CallArg(context, 0);
    ScriptValue old = *first;
    *first = property;
    ReleaseValue(v, old);
    // Argument 1 (a symbol, owning nothing) goes; the later ones move down.
    for (int32_t i = 1; i + 1 < count; ++i) *CallArg(context, i) = *CallArg(context, i + 1);
    v->stackTop -= kSlot;
    uint32_t word = static_cast<uint32_t>(v->accumulator.data);
    // The count goes down by one while bit 31 is kept, so the call still knows whether it must
    // leave a value.
    v->accumulator.data = (word & 0x80000000u) | static_cast<uint32_t>(count - 1);
    return true;
}

} // namespace

// ---- Activations ------------------------------------------------------------------

void DropPendingInstance(ExecContext *context) {
    // Cleared before the release, so code run by the release doesn't find the instance still
    // pending.
    KvlHandle held = context->pendingInstance;
    context->pendingInstance = nullptr;
    if (held != nullptr) ReleaseObjectBlock(&context->values, held);
}

// Pushes an activation for the pending handler and answers 1, or raises an error and answers 0.
// Each failing exit also clears the pending receiver and instance, or the next call would inherit
// them.
int32_t EnterHandler(ExecContext *context, int32_t frameMode, int32_t outermost) {
    ValueContext *v = &context->values;
    KvlHandle script = context->pendingScript;
    int32_t handler = context->pendingHandler;
    context->pendingScript = nullptr;
    HandlerRecord *found = script != nullptr ? HandlerRecordAt(script, handler) : nullptr;
    if (found == nullptr) {
        context->pendingReceiver = nullptr;
        DropPendingInstance(context);
        RaiseError(v, kRuntimeErrorHandlerNotDefined);
        return 0;
    }
    if (context->depth >= kMaxCallDepth) {
        context->pendingReceiver = nullptr;
        DropPendingInstance(context);
        SymbolId name = NameIndexToSymbol(context, ScriptOf(script)->contextIndex, found->nameIndex);
        RaiseErrorWithValue(v, kRuntimeErrorTooManyNestedHandlerCalls, name >= 0 ? kValueSymbol : kValueNull,
                            static_cast<uint32_t>(name));
        return 0;
    }
    CompiledScript *s = ScriptOf(script);
    // Must come before the registers are filled, as contextIndex is taken from currentIndex below.
    if (s->contextIndex != context->currentIndex) SetCurrentContextSlot(context, s->contextIndex);
    // Copied by value, so the counts and offsets don't depend on a pointer into the script while
    // the stack is grown.
    HandlerRecord r = *found;
    uint32_t word = static_cast<uint32_t>(v->accumulator.data);
    // Read as a signed 16-bit number. A negative count, or an accumulator that isn't a call word,
    // becomes 0, and a count larger than the stack is cut to the slots there are.
    int32_t passed = static_cast<int16_t>(word & 0xFFFF);
    if (passed < 0 || v->accumulator.type != kValueInteger) passed = 0;
    if (passed * kSlot > v->stackTop) passed = v->stackTop / kSlot;
    // Missing arguments are made up with void slots straight after those passed. With 3 declared,
    // 1 passed and 2 locals, pad is 2: four slots are cleared, the locals start two slots above
    // the old top and the saved registers four above it. Surplus arguments stay below the locals.
    int32_t pad = r.argCount > passed ? r.argCount - passed : 0;
    // Summed in 64 bits so large counts can't wrap, and refused above INT32_MAX / 4. Besides
    // locals and working stack it covers the saved registers and 16 spare slots.
    int64_t need = (int64_t{pad} + r.localCount + r.maxStack + 16) * kSlot + kFrameBytes;
    bool room = need <= INT32_MAX / 4 && v->stack != nullptr && v->stackTop + need < v->stackCapacity;
    if (!room && (need > INT32_MAX / 4 || !GrowValueStack(v, static_cast<int32_t>(need)))) {
        context->pendingReceiver = nullptr;
        DropPendingInstance(context);
        if (v->errorNumber == 0) RaiseError(v, kRuntimeErrorOutOfMemory);
        return 0;
    }
    int32_t oldTop = v->stackTop;
    // Taken only after the stack has grown, when its address is settled for this call.
    ScriptValue *slots = SlotAt(context, oldTop);
    for (int32_t i = 0; i < pad + r.localCount; ++i) slots[i] = VoidValue();
    int32_t localBase = oldTop + pad * kSlot;
    int32_t framePos = localBase + r.localCount * kSlot;
    // The registers are saved whole and the two words then set in both
    // copies: setting them first and copying after makes the copy's wide
    // loads wait for the narrow stores.
    CallFrame *saved = SavedFrameAt(context, framePos);
    std::memcpy(saved, &context->frame, sizeof(CallFrame));
    // The saved copy carries the mode and flag of the new activation too: when it is popped, the
    // mode goes back into the state and the flag is what the caller is told.
    saved->frameMode = frameMode;
    saved->outermost = outermost;
    context->frame.frameMode = frameMode;
    context->frame.outermost = outermost;
    v->stackTop = framePos + kFrameBytes;

    CallFrame &f = context->frame;
    // Links this activation to its caller: the caller's registers lie at that offset, and they
    // hold the link to the one before. A negative savedFrame ends the chain.
    f.savedFrame = framePos;
    // The arguments aren't copied. The ones the caller pushed become the first slots of the
    // activation, and popping it takes them off as well.
    f.argBase = oldTop - kSlot * passed;
    f.localBase = localBase;
    f.codePos = r.codeOffset;
    f.resume = 0;
    f.script = script;
    // Keeps the script alive while its handler runs; the matching release is in PopFrameAndTell.
    RetainCompiledScript(context, script);
    f.handlerIndex = handler;
    f.contextIndex = context->currentIndex;
    f.argCount = passed;
    f.receiver = context->pendingReceiver;
    f.scriptFlags = s->flags;
    f.functionForm = (word & 0x80000000u) != 0 ? 1 : 0;
    context->pendingReceiver = nullptr;
    if (context->pendingInstance != nullptr) {
        // The reference taken for the call is the activation's now.
        f.scriptFlags |= kFrameHoldsInstance;
        context->pendingInstance = nullptr;
    }
    ++context->depth;
    return 1;
}

// Answers the popped activation's outermost flag.
static int32_t PopFrameAndTell(ExecContext *context) {
    ValueContext *v = &context->values;
    if (context->frame.savedFrame < 0) return 0;
    CallFrame popped = context->frame;
    // Covers arguments, padding and locals, which lie in one run from argBase up to the saved
    // registers. Each slot is made void before its value is released, so code run by the release
    // can't see it.
    for (int32_t at = popped.argBase; at + kSlot <= popped.savedFrame; at += kSlot) {
        ScriptValue value = *SlotAt(context, at);
        *SlotAt(context, at) = VoidValue();
        ReleaseValue(v, value);
    }
    CallFrame saved;
    // Read after the releases and through a fresh base address, since they may have moved the
    // stack.
    std::memcpy(&saved, StackBase(context) + popped.savedFrame, sizeof saved);
    v->stackTop = popped.argBase;
    context->frame = saved;
    --context->depth;
    // A receiver table made for this activation goes with it, unless the
    // caller shares it (a local call passes the caller's receiver on).
    // A child the activation held loses that reference.
    if ((popped.scriptFlags & (kScriptOwnsReceiver | kFrameHoldsInstance)) != 0) {
        // With both flags set the instance rule wins: the receiver is then a counted child, not a
        // table that may be disposed of.
        if ((popped.scriptFlags & kFrameHoldsInstance) != 0) ReleaseFrameInstance(context, popped.receiver);
        else if (popped.receiver != nullptr && popped.receiver != saved.receiver)
            ReleaseVariableTable(context, popped.receiver);
    }
    // Comes after the receiver has been dealt with; it gives back the count EnterHandler took.
    ReleaseCompiledScript(context, popped.script);
    // An error state is left alone, so that unwinding doesn't cancel it. Otherwise tracing stays
    // on, or the mode saved on entry returns.
    if (v->state < kStateError) v->state = context->runningMode == kStateTrace ? kStateTrace : saved.frameMode;
    if (saved.contextIndex >= 0 && saved.contextIndex != context->currentIndex)
        SetCurrentContextSlot(context, saved.contextIndex);
    // A command leaves no value for the expression around it: a non-null answer goes to
    // SetTheResult and the accumulator is taken from the stack again. A function keeps its answer
    // in the accumulator, with null turned into void.
    if (!popped.functionForm) {
        if (v->accumulator.type != kValueNull) {
            SetTheResult(context, v->accumulator);
            v->accumulator = NullValue();
        }
        PopAccumulator(v);
    } else if (v->accumulator.type == kValueNull) {
        v->accumulator = VoidValue();
    }
    return saved.outermost;
}

void PopFrame(ExecContext *context) { PopFrameAndTell(context); }

int32_t PopFrameReportingOutermost(ExecContext *context) { return PopFrameAndTell(context); }

void PopFrameValues(ExecContext *context) {
    ValueContext *v = &context->values;
    // The saved registers end at this offset. Popping below it would destroy what PopFrame needs,
    // so working values stop here; outside an activation the stack may empty to 0.
    int32_t floor = context->frame.savedFrame >= 0 ? context->frame.savedFrame + kFrameBytes : 0;
    while (v->stackTop > floor) {
        // A tell still open at this height is closed by OpTellEnd, which also has to end the tell,
        // and not merely popped as a value.
        if (v->stackTop == context->tellMarker && context->tellMarker > floor) OpTellEnd(context);
        else PopAccumulator(v);
    }
}

int32_t SetReturnState(ExecContext *context) {
    // Only changes the state: the activation stays in place, and its offset is answered so that it
    // can be found again.
    context->values.state = kStateLeave;
    return context->frame.savedFrame;
}

// A handler left suspended for its `play` return whose caller needs a
// result now: the activation goes, and no play-return place names it any
// more (its stack offset may be another activation's later).
void DropSuspendedActivation(ExecContext *context) {
    // Taken before the pop, which replaces savedFrame by the caller's. Each ring entry with this
    // offset becomes -1, as several may name the same activation.
    const int32_t offset = context->frame.savedFrame;
    if (context->playRing != nullptr)
        for (uint32_t i = 0; i < GrowArrayCount(context->playRing); ++i) {
            auto *entry = static_cast<PlayEntry *>(GrowArrayAt(context->playRing, static_cast<int32_t>(i)));
            if (entry->savedFrame == offset) entry->savedFrame = -1;
        }
    PopFrame(context);
}

void DropAbandonedActivations(ExecContext *context) {
    // While bytecode is running the activations are in use, so nothing is dropped then.
    if (context == nullptr || context->runDepth != 0) return;
    auto named = [context](int32_t offset) {
        if (context->playRing == nullptr) return false;
        for (uint32_t i = 0; i < GrowArrayCount(context->playRing); ++i)
            if (static_cast<PlayEntry *>(GrowArrayAt(context->playRing, static_cast<int32_t>(i)))->savedFrame == offset)
                return true;
        return false;
    };
    ValueContext *v = &context->values;
    // Stops at the first activation that a play-return entry names; that one and those under it
    // stay. Without a ring nothing is named and the stack is emptied of activations.
    while (context->frame.savedFrame >= 0 && !named(context->frame.savedFrame)) {
        // The working values go first, as they lie above the registers PopFrame reads and the pops
        // change the accumulator cleared next.
        PopFrameValues(context);
        // It returns nothing: "the result" stays as it is.
        ReleaseValue(v, v->accumulator);
        v->accumulator = NullValue();
        PopFrame(context);
    }
}

// frameOffset is the savedFrame of the activation to stop at. When it is found the state becomes
// kStateResume; when the chain runs out first, every activation has been dropped and the state is
// kStateUnwind.
void UnwindFramesTo(ExecContext *context, int32_t frameOffset) {
    while (context->frame.savedFrame != frameOffset) {
        if (context->frame.savedFrame < 0) {
            context->values.state = kStateUnwind;
            return;
        }
        PopFrameValues(context);
        PopFrame(context);
    }
    // Set even when the index is already current, unlike in RestoreFrameCastSlot below.
    if (context->frame.contextIndex >= 0) SetCurrentContextSlot(context, context->frame.contextIndex);
    context->values.state = kStateResume;
}

void RestoreFrameCastSlot(ExecContext *context) {
    if (context->frame.contextIndex >= 0 && context->frame.contextIndex != context->currentIndex)
        SetCurrentContextSlot(context, context->frame.contextIndex);
}

void ReturnValueFromHandler(ExecContext *context, ScriptValue value) {
    // Takes the value over. The working values are popped before it is stored, because popping
    // loads the accumulator and would overwrite it; what the last pop left there is released.
    PopFrameValues(context);
    ReleaseValue(&context->values, context->values.accumulator);
    context->values.accumulator = value;
    context->values.state = kStateReturn;
}

void DropCallArguments(ExecContext *context) {
    ValueContext *v = &context->values;
    // Without a call word there is no count to go by, so the stack is left alone.
    if (v->accumulator.type != kValueInteger) return;
    int32_t count = CallCount(context);
    bool function = FunctionForm(context);
    // Goes from the last argument down and stops at the bottom of the stack even if the count says
    // more.
    for (int32_t i = 0; i < count && v->stackTop >= kSlot; ++i) {
        v->stackTop -= kSlot;
        ReleaseValue(v, *SlotAt(context, v->stackTop));
    }
    if (function) {
        v->accumulator = VoidValue();
    } else if (v->stackTop >= kSlot) {
        // A command call was made over an earlier accumulator value, kept under the arguments. It
        // is moved back with its count, so it isn't retained.
        v->stackTop -= kSlot;
        v->accumulator = *SlotAt(context, v->stackTop);
    } else {
        v->accumulator = VoidValue();
    }
}

// ---- Calls -------------------------------------------------------------------------

SymbolId HandlerSymbolOfScript(ExecContext *context, int32_t handler) {
    // Works on the script of the running activation, and answers -1 when there is none or the
    // number has no record.
    KvlHandle script = context->frame.script;
    HandlerRecord *r = script != nullptr ? HandlerRecordAt(script, handler) : nullptr;
    return r != nullptr ? NameIndexToSymbol(context, ScriptOf(script)->contextIndex, r->nameIndex) : -1;
}

// An object as first argument comes first: its own handler of that name is preferred to the one in
// this script. Otherwise the call is left pending.
void OpCallLocal(ExecContext *context, uint32_t handler) {
    context->pendingHandler = static_cast<int32_t>(handler);
    KvlHandle object = FirstArgObject(context);
    if (object != nullptr &&
        ObjectCallMethod(context, object, HandlerSymbolOfScript(context, static_cast<int32_t>(handler))))
        return;
    if (context->values.state == kStateError) return;
    // Set a second time because the object's method may have made calls of its own and changed it.
    context->pendingHandler = static_cast<int32_t>(handler);
    context->pendingScript = context->frame.script;
    // The called handler shares the caller's receiver, so it sees the same properties.
    // PopFrameAndTell compares the two for this reason and doesn't dispose of a shared table.
    context->pendingReceiver = context->frame.receiver;
    context->values.state = kStateCallPending;
}

void OpCallByName(ExecContext *context, uint32_t nameIndex) {
    context->nameIndex = static_cast<int32_t>(nameIndex);
    NameEntry *e = CurrentNameEntry(context, context->nameIndex);
    if (e == nullptr) {
        RaiseError(&context->values, kRuntimeErrorHandlerNotDefined);
        return;
    }
    // Copied out of the entry before the object is asked, since its method may change the name
    // table and leave `e` pointing at the wrong place.
    SymbolId symbol = e->symbol;
    ResolverFn resolver = e->resolver;
    int32_t record = e->index;
    KvlHandle object = FirstArgObject(context);
    if (object != nullptr && ObjectCallMethod(context, object, symbol)) return;
    if (context->values.state == kStateError) return;
    // A name bound to a built-in is called without looking its entry up
    // again (an object's method may have changed the name table).
    if (object == nullptr && resolver == CallCachedBuiltin) {
        CallBuiltin(context, record);
        return;
    }
    resolver(context);
}

void OpCallBuiltinByName(ExecContext *context, uint32_t nameIndex) {
    context->nameIndex = static_cast<int32_t>(nameIndex);
    SymbolId symbol = CurrentNameSymbol(context);
    // Goes straight to the built-in table: neither an object argument nor a script handler of that
    // name can take this call.
    int32_t record = FindBuiltin(EngineOf(context), symbol);
    if (record < 0) {
        RaiseSymbolError(context, kRuntimeErrorHandlerNotDefined, symbol);
        return;
    }
    CallBuiltin(context, record);
}

void OpCallOnTarget(ExecContext *context, uint32_t nameIndex) {
    context->nameIndex = static_cast<int32_t>(nameIndex);
    SymbolId symbol = CurrentNameSymbol(context);
    KvlHandle object = FirstArgObject(context);
    if (object != nullptr && ObjectCallMethod(context, object, symbol)) return;
    if (context->values.state == kStateError) return;
    KvlHandle target = context->tellTarget;
    if (target != nullptr) {
        const TypeMethodTable *m = ObjectMethods(target);
        // Held across the message, because the handler may end the tell or drop the last other
        // count on the target.
        ++ObjectHeaderOf(target)->refCount;
        int handled = m != nullptr && m->tellMessage != nullptr ? m->tellMessage(&context->values, target, symbol) : 0;
        ReleaseObjectBlock(&context->values, target);
        if (handled || context->values.state == kStateError) return;
    }
    // No target answered: the call is taken off the stack and reported.
    DropCallArguments(context);
    RaiseSymbolError(context, kRuntimeErrorHandlerNotDefined, symbol);
}

// The first argument must be an object, or a text that can be wrapped as one. If the object
// doesn't answer, some property forms are tried again on the property's value before an error is
// raised.
void OpCallMethod(ExecContext *context, uint32_t nameIndex) {
    ValueContext *v = &context->values;
    context->nameIndex = static_cast<int32_t>(nameIndex);
    SymbolId symbol = CurrentNameSymbol(context);
    int32_t count = CallCount(context);
    if (count < 1) {
        RaiseError(v, kRuntimeErrorObjectExpected);
        return;
    }
    ScriptValue *first = CallArg(context, 0);
    if (ValueIsString(first->type)) {
        // A text is the container of a reference to it, which answers the
        // chunk messages in its place (the reference takes the text over).
        ScriptValue ref;
        // A failed NewFieldRefOfValue has already released the text. The slot is made void so that
        // clearing the stack doesn't release it a second time.
        if (!NewFieldRefOfValue(v, *first, &ref)) {
            *first = VoidValue();
            RaiseError(v, kRuntimeErrorObjectExpected);
            return;
        }
        *first = ref;
    }
    if (first->type != kValueObject || first->data == 0) {
        RaiseErrorWithValue(v, kRuntimeErrorObjectExpected, first->type, first->data);
        return;
    }
    KvlHandle object = ValueHandle(*first);
    if (ObjectCallMethod(context, object, symbol)) return;
    if (v->state == kStateError) return;
    SymbolId then = -1;
    // The object is known not to answer, so the call is recast for the property it names. (object,
    // #p, 3) under getProp becomes getAt(value, 3), (object, #p, 3, v) under setProp becomes
    // setAt(value, 3, v), and count(object, #p) becomes count(value).
    if ((symbol == kSymGetPropRef || symbol == kSymGetProp) && count == 3) then = kSymGetAt;
    else if (symbol == kSymSetProp && count == 4) then = kSymSetAt;
    else if (symbol == kSymCount && count == 2) then = kSymCount;
    if (then >= 0) {
        // The replacement drops the stack's count on the object, which may be the last, so one is
        // held until it has finished.
        ++ObjectHeaderOf(object)->refCount;
        bool replaced = ReplaceObjectByProperty(context, object);
        ReleaseObjectBlock(v, object);
        if (replaced) {
            ScriptValue *property = CallArg(context, 0);
            if (property->type == kValueObject && ObjectCallMethod(context, ValueHandle(*property), then)) return;
        }
        if (v->state == kStateError) return;
    }
    // An error raised on the way is more exact than this general one and isn't replaced.
    if (v->errorNumber == 0) RaiseSymbolError(context, kRuntimeErrorHandlerNotFoundInObject, symbol);
}

int32_t CallObjectOrPropertyMethod(ExecContext *context, KvlHandle object) {
    ValueContext *v = &context->values;
    // Answers just the form (object, #name), by reading the property; the object's call-method
    // isn't tried. On 0 the arguments are still in place for the caller.
    if (CallCount(context) != 2 || CallArg(context, 1)->type != kValueSymbol) return 0;
    const TypeMethodTable *m = ObjectMethods(object);
    if (m == nullptr || m->property == nullptr) return 0;
    ScriptValue property = IntegerValue(0);
    if (!m->property(v, object, 0, ValueInt(*CallArg(context, 1)), &property)) return 0;
    ReturnFromBuiltin(v, &property);
    return 1;
}

void StartCompiledHandler(ExecContext *context) {
    NameEntry *e = CurrentNameEntry(context, context->nameIndex);
    // The entry names its script by number, and that script or handler may be gone by now. The
    // name is then looked up again in the other contexts.
    KvlHandle script = e != nullptr ? ContextScript(context, e->scriptNumber) : nullptr;
    if (script == nullptr || HandlerRecordAt(script, e->index) == nullptr) {
        ResolveNameEntry(context);
        return;
    }
    context->pendingScript = script;
    context->pendingHandler = e->index;
    // A handler found by name starts with no receiver; VariableByName makes a table for it when
    // one is first needed.
    context->pendingReceiver = nullptr;
    context->values.state = kStateCallPending;
}

void CallCachedBuiltin(ExecContext *context) {
    NameEntry *e = CurrentNameEntry(context, context->nameIndex);
    if (e == nullptr) {
        RaiseError(&context->values, kRuntimeErrorHandlerNotDefined);
        return;
    }
    CallBuiltin(context, e->index);
}

void CallBoundGlobalObject(ExecContext *context) {
    NameEntry *e = CurrentNameEntry(context, context->nameIndex);
    if (e == nullptr) {
        RaiseError(&context->values, kRuntimeErrorHandlerNotDefined);
        return;
    }
    CallBoundGlobalObjectOf(context, e);
}

void CallBoundGlobalObjectOf(ExecContext *context, NameEntry *e) {
    ScriptEngineState *state = EngineOf(context);
    // Sixteen slots are shared by all symbols: 20 and 36 both fall in slot 4 and the later binding
    // overwrites the earlier. So the slot's symbol is compared as well as the generation.
    const ScriptEngineState::BoundObject &slot = state->boundObjects[static_cast<uint32_t>(e->symbol) % 16];
    if (static_cast<uint32_t>(e->memberRef) == state->objectBindingGeneration && slot.symbol == e->symbol &&
        slot.object != nullptr && CallAnnexClassHandler(context, slot.object, e->index))
        return;
    if (context->values.state == kStateError) return;
    // Stale: looked up afresh, which binds it again when it still holds.
    e->resolver = ResolveNameEntry;
    // The entry is reset before the search because BindNameToGlobalObject binds only an entry
    // whose resolver is ResolveNameEntry.
    e->index = 0;
    e->memberRef = 0;
    ResolveNameEntry(context);
}

void InvalidateObjectBindings(ScriptEngineState *state) {
    if (state == nullptr) return;
    // Raising the generation makes every bound name entry stale without visiting it. The slots are
    // emptied too, as they hold handles without a count and would outlast their objects.
    ++state->objectBindingGeneration;
    for (ScriptEngineState::BoundObject &slot : state->boundObjects) slot = {-1, nullptr};
}

void ResolveNameEntry(ExecContext *context) {
    // The current context is left out of the search, so the fallback of StartCompiledHandler
    // doesn't come straight back to the entry that has just failed.
    ResolveHandler(context, CurrentNameSymbol(context), context->currentIndex);
}

void CacheBuiltinResolver(ExecContext *context, int32_t record) {
    NameEntry *e = CurrentNameEntry(context, context->nameIndex);
    if (e != nullptr) {
        // Later calls through this name skip the contexts and global objects. ResolveHandler gets
        // here only after both had no answer.
        e->resolver = CallCachedBuiltin;
        e->index = record;
    }
    CallBuiltin(context, record);
}

int32_t TryContextHandler(ExecContext *context, int32_t contextIndex, SymbolId symbol) {
    ScriptContextEntry *entry = ScriptContextAt(EngineOf(context), contextIndex);
    return entry != nullptr ? TryContextHandlerIn(context, entry, contextIndex, symbol) : 0;
}

// Answers 0 when this context doesn't define the name, and 1 when the call was made pending or
// passed on to ResolveNameEntry.
int32_t TryContextHandlerIn(ExecContext *context, const ScriptContextEntry *entry, int32_t contextIndex,
                            SymbolId symbol) {
    ScriptEngineState *state = EngineOf(context);
    // Picks one of 16 remembered look-ups from the symbol and the address of the name table.
    // Different pairs can share a place, so both are compared before the remembered index is used.
    const auto at =
        (static_cast<uint32_t>(symbol) ^ static_cast<uint32_t>(reinterpret_cast<uintptr_t>(entry->nameHash) >> 4)) &
        15u;
    ScriptEngineState::FoundName &found = state->foundNames[at];
    int32_t nameIndex;
    if (found.nameHash == entry->nameHash && found.symbol == symbol && found.nameHash != nullptr) {
        nameIndex = found.index;
    } else {
        ScriptValue *slot = IdHashLookup(entry->nameHash, symbol, false, nullptr);
        if (slot == nullptr || slot->type != kValueInteger) return 0;
        nameIndex = ValueInt(*slot);
        found = ScriptEngineState::FoundName{entry->nameHash, symbol, nameIndex};
    }
    NameEntry *e = NameEntryAt(entry, nameIndex);
    // A name can be listed in a context merely because its scripts use it. Only an entry resolved
    // by StartCompiledHandler has a handler here.
    if (e == nullptr || e->resolver != StartCompiledHandler) return 0;
    // What StartCompiledHandler finds through the current context, read from
    // the entry at hand: a call from outside pays for one look-up, not three.
    context->current = *entry;
    // The context, its index and the name index are changed together, as the resolvers read all
    // three to find the entry.
    context->currentIndex = contextIndex;
    context->nameIndex = nameIndex;
    const auto *held = e->scriptNumber >= 0
                           ? static_cast<const ContextScriptEntry *>(GrowArrayAt(entry->block, e->scriptNumber))
                           : nullptr;
    KvlHandle script = held != nullptr ? held->script : nullptr;
    if (script == nullptr || HandlerRecordAt(script, e->index) == nullptr) {
        ResolveNameEntry(context);
        // Still 1: ResolveNameEntry has made the call elsewhere or raised the error, and a 0 would
        // send the caller on to search again.
        return 1;
    }
    context->pendingScript = script;
    context->pendingHandler = e->index;
    context->pendingReceiver = nullptr;
    context->values.state = kStateCallPending;
    return 1;
}

// A name that only a named global object answers, and that the object can
// answer without looking its handler up again, is bound to it: the next
// calls skip the walk through the cast libraries' contexts and the table.
// The binding holds for the generation it was made in (see
// InvalidateObjectBindings); the object is found again by its symbol.
static void BindNameToGlobalObject(ExecContext *context, SymbolId symbol, KvlHandle object) {
    ScriptEngineState *state = EngineOf(context);
    NameEntry *e = CurrentNameEntry(context, context->nameIndex);
    int32_t word = -1;
    // An entry already resolved some other way is left alone, and so is an object that can't give
    // a fixed word for the handler.
    if (e == nullptr || e->symbol != symbol || e->resolver != ResolveNameEntry ||
        !AnnexGlobalHandlerWord(object, symbol, &word))
        return;
    ScriptEngineState::BoundObject &slot = state->boundObjects[static_cast<uint32_t>(symbol) % 16];
    slot.symbol = symbol;
    // Stored without a count, so each change to the global object table must go through
    // InvalidateObjectBindings first.
    slot.object = object;
    e->resolver = CallBoundGlobalObject;
    e->index = word;
    e->memberRef = static_cast<int32_t>(state->objectBindingGeneration);
}

// The order decides which definition wins: cast libraries from 1 up, then a global object of that
// name, then a built-in. A script handler can thus replace a built-in of the same name.
void ResolveHandler(ExecContext *context, SymbolId symbol, int32_t skipped) {
    ScriptEngineState *state = EngineOf(context);
    const ScriptHostHooks &hooks = state->hooks;
    if (hooks.castLibCount != nullptr && hooks.castLibScriptContext != nullptr) {
        int32_t count = hooks.castLibCount(context);
        for (int32_t lib = 1; lib <= count; ++lib) {
            // The hook counts contexts from 1, so 0 becomes -1 and is passed over as a library
            // without one.
            int32_t index = hooks.castLibScriptContext(context, lib) - 1;
            if (index < 0 || index == skipped) continue;
            if (TryContextHandler(context, index, symbol)) return;
        }
    }
    ScriptValue *held = state->globalObjects != nullptr ? IdHashFind(state->globalObjects, symbol) : nullptr;
    if (held != nullptr && held->type == kValueObject && held->data != 0) {
        // Bound before the call: if the object's handler changes the global objects, the
        // generation rises and this binding is stale at once instead of being made afterwards with
        // the new number.
        BindNameToGlobalObject(context, symbol, ValueHandle(*held));
        if (ObjectCallMethod(context, ValueHandle(*held), symbol)) return;
        if (context->values.state == kStateError) return;
    }
    int32_t record = FindBuiltin(state, symbol);
    if (record >= 0) {
        CacheBuiltinResolver(context, record);
        return;
    }
    // The error depends on the name. An unanswered 211 reports that a list was expected, 214 a
    // property list, and other names an undefined handler.
    RaiseSymbolError(context,
                     IsListMethodName(symbol)       ? kRuntimeErrorListExpectedForHandler
                     : IsPropListMethodName(symbol) ? kRuntimeErrorPropertyListExpectedForHandler
                                                    : kRuntimeErrorHandlerNotDefined,
                     symbol);
}

int32_t CallHandlerInContexts(ExecContext *context, SymbolId symbol) {
    ScriptEngineState *state = EngineOf(context);
    int32_t saved = context->currentIndex;
    // A call from outside may come when no context is current. The first library's is then used,
    // or slot 0, so there is a name table to intern into.
    if (saved < 0) {
        int32_t first = -1;
        if (state->hooks.castLibCount != nullptr && state->hooks.castLibScriptContext != nullptr &&
            state->hooks.castLibCount(context) > 0)
            first = state->hooks.castLibScriptContext(context, 1) - 1;
        SetCurrentContextSlot(context, first >= 0 ? first : 0);
    }
    context->nameIndex = InternNameInContext(context, symbol, 0);
    // Nothing is skipped here, unlike in ResolveNameEntry, because the current context hasn't been
    // tried yet.
    if (context->nameIndex >= 0) ResolveHandler(context, symbol, -1);
    // Switching back doesn't disturb a pending call: EnterHandler selects the context of the
    // pending script itself. The old context is checked first, as the call may have removed it.
    if (saved >= 0 && saved != context->currentIndex && ScriptContextAt(state, saved) != nullptr)
        SetCurrentContextSlot(context, saved);
    return context->values.errorNumber == 0 && context->values.state != kStateError ? 1 : 0;
}

// A 1 doesn't mean the handler has run: a compiled one is only pending, and RunPendingCall must
// follow to execute it.
int32_t CallHandlerByName(ExecContext *context, SymbolId symbol) {
    KvlHandle object = FirstArgObject(context);
    if (object != nullptr && ObjectCallMethod(context, object, symbol)) return 1;
    return CallHandlerInContexts(context, symbol);
}

int32_t RunPendingCall(ExecContext *context) {
    // With nothing pending, the call was already completed by an object or a built-in, and just
    // its error is reported.
    if (context->values.state != kStateCallPending) return context->values.errorNumber == 0 ? 1 : 0;
    RunBytecode(context, kEnterPending, nullptr, 0);
    return context->values.errorNumber == 0 && context->values.state != kStateError ? 1 : 0;
}

// The signature's first character tells how the built-in may be called: '-' as a command only, '*'
// either way, others as a function only. A digit next fixes the argument count. For 'd' and 'o'
// the rest gives one conversion per argument, so "d2dd" takes two integers and returns one.
void CallBuiltin(ExecContext *context, int32_t index) {
    ValueContext *v = &context->values;
    BuiltinRecord *found = BuiltinRecordAt(EngineOf(context), index);
    if (found == nullptr) {
        RaiseError(v, kRuntimeErrorHandlerNotDefined);
        return;
    }
    BuiltinRecord record = *found;
    context->builtinFixed = record.fixed;
    bool function = FunctionForm(context);
    int32_t count = CallCount(context);
    char kind = record.signature[0];
    if (kind == '-' && function) {
        RaiseError(v, kRuntimeErrorFunctionNotDefined);
        return;
    }
    if (kind != '-' && kind != '*' && !function) {
        RaiseError(v, kRuntimeErrorCommandNotDefined);
        return;
    }
    char digit = record.signature[1];
    // Any other character here leaves the count free for the built-in to check.
    if (digit >= '0' && digit <= '9' && count != digit - '0') {
        int32_t d = digit - '0';
        // Relies on the errors for 0 to 4 parameters being consecutive numbers; larger counts
        // share one general error.
        RaiseError(v, d <= 4 ? kRuntimeErrorZeroParametersExpected + d : kRuntimeErrorWrongNumberOfParameters);
        return;
    }
    if (kind == 'd' || kind == 'o') {
        // These built-ins get four plain words. Arguments not passed read as 0, and a fifth or
        // later one isn't handed over.
        uintptr_t words[4] = {0, 0, 0, 0};
        int32_t n = count < 4 ? count : 4;
        for (int32_t i = 0; i < n; ++i) {
            ScriptValue *arg = CallArg(context, i);
            char conversion = i + 2 < static_cast<int32_t>(sizeof record.signature) ? record.signature[i + 2] : '\0';
            if (conversion == 'd') {
                if (arg->type == kValueInteger) {
                    words[i] = arg->data;
                } else if (arg->type == kValueFloat || arg->type == kValueBoxedFloat) {
                    double d = 0;
                    ValueToFloat(v, arg, &d);
                    // A float loses its fraction toward zero and is held to the 32-bit range: 3.9
                    // gives 3 and 3000000000.0 gives 2147483647. Without the limits the cast would
                    // be undefined for such values.
                    int32_t t = d >= 2147483647.0    ? INT32_MAX
                                : d <= -2147483648.0 ? INT32_MIN
                                                     : static_cast<int32_t>(d);
                    words[i] = static_cast<uint32_t>(t);
                } else {
                    RaiseErrorWithValue(v, kRuntimeErrorIntegerExpected, arg->type, arg->data);
                    return;
                }
            } else if (conversion == 'o') {
                if (arg->type != kValueFactory) {
                    RaiseErrorWithValue(v, kRuntimeErrorObjectExpected, arg->type, arg->data);
                    return;
                }
                words[i] = arg->data;
            } else {
                words[i] = arg->data;
            }
        }
        intptr_t answer = reinterpret_cast<BuiltinWordsFn>(record.function)(context, words);
        // Here the answer is returned on the built-in's behalf, typed by the first signature
        // character. The plain form below works on the context and sees to its own result.
        if (kind == 'd') ReturnFromBuiltinTyped(v, kValueInteger, static_cast<uint32_t>(static_cast<int32_t>(answer)));
        else ReturnFromBuiltinTyped(v, kValueFactory, static_cast<uintptr_t>(answer));
        return;
    }
    reinterpret_cast<BuiltinFn>(record.function)(context);
}

// ---- Variables ------------------------------------------------------------------------

ScriptValue *GlobalSlot(ExecContext *context, SymbolId symbol, int create) {
    ScriptEngineState *state = EngineOf(context);
    // Null without an error means just that the global isn't there; only a failed creation raises
    // one.
    if (state->globals == nullptr || symbol < 0) return nullptr;
    ScriptValue *slot = IdHashLookup(state->globals, symbol, create != 0, nullptr);
    if (slot == nullptr && create) RaiseError(&context->values, kRuntimeErrorOutOfMemory);
    return slot;
}

namespace {

ScriptValue *GlobalObjectSlot(ExecContext *context, SymbolId symbol) {
    ScriptEngineState *state = EngineOf(context);
    return state->globalObjects != nullptr ? IdHashLookup(state->globalObjects, symbol, false, nullptr) : nullptr;
}

int32_t NameListFind(ExecContext *context, KvlHandle script, int32_t offset, int32_t count, SymbolId symbol) {
    int32_t contextIndex = ScriptOf(script)->contextIndex;
    for (int32_t i = 0; i < count; ++i) {
        int32_t name;
        // Copied byte by byte because the list lies at a byte offset in the script data and
        // needn't be aligned. The position found is also the slot number among the arguments or
        // locals.
        std::memcpy(&name, ScriptBytes(script) + offset + 4 * i, 4);
        if (NameIndexToSymbol(context, contextIndex, name) == symbol) return i;
    }
    return -1;
}

} // namespace

// Looks in the running receiver, then in the scope's locals, arguments, declared properties and
// declared globals. A name found in none of them is looked for among the globals or, with create,
// made as a global or in the activation's own table.
ScriptValue *VariableByName(ExecContext *context, int32_t nameIndex, int create, int useRunning) {
    NameEntry *e = CurrentNameEntry(context, nameIndex);
    if (e == nullptr) return nullptr;
    SymbolId symbol = e->symbol;
    ScriptValue *slot = nullptr;
    if (context->frame.receiver != nullptr) {
        slot = IdHashLookup(context->frame.receiver, symbol, false, nullptr);
        if (slot != nullptr) return slot;
    }
    CallFrame scope;
    bool haveScope = false;
    if (useRunning) {
        scope = context->frame;
        haveScope = scope.savedFrame >= 0;
    } else if (context->frame.savedFrame >= 0) {
        // A text run by `do` or `value` takes its scope from the activation beneath it, whose
        // registers were saved at this offset when the text was entered.
        std::memcpy(&scope, StackBase(context) + context->frame.savedFrame, sizeof scope);
        haveScope = scope.script != nullptr;
    }
    uint32_t scopeFlags = 0;
    if (haveScope && scope.script != nullptr) {
        HandlerRecord *r = HandlerRecordAt(scope.script, scope.handlerIndex);
        CompiledScript *s = ScriptOf(scope.script);
        scopeFlags = scope.scriptFlags;
        if (r != nullptr) {
            int32_t i = NameListFind(context, scope.script, r->localNamesOffset, r->localCount, symbol);
            // Points straight into the value stack, so it is good only until the stack next grows.
            if (i >= 0) return SlotAt(context, scope.localBase + kSlot * i);
            i = NameListFind(context, scope.script, r->argNamesOffset, r->argCount, symbol);
            if (i >= 0) return SlotAt(context, scope.argBase + kSlot * i);
            if (NameListFind(context, scope.script, s->propertyOffset, s->propertyCount, symbol) >= 0) {
                if (scope.receiver != nullptr) {
                    // A declared property is made on first use, in the scope's receiver, even when
                    // create is 0.
                    slot = IdHashLookup(scope.receiver, symbol, true, nullptr);
                    if (slot == nullptr) RaiseError(&context->values, kRuntimeErrorOutOfMemory);
                    return slot;
                }
            } else if (NameListFind(context, scope.script, r->globalNamesOffset, r->globalCount, symbol) >= 0) {
                return GlobalSlot(context, symbol, 1);
            }
        }
    }
    if (!create) {
        // Reading a name that is nowhere answers null, after the global objects have been tried as
        // a last resort.
        slot = GlobalSlot(context, symbol, 0);
        return slot != nullptr ? slot : GlobalObjectSlot(context, symbol);
    }
    if ((scopeFlags & kScriptNewNamesGlobal) != 0) return GlobalSlot(context, symbol, 1);
    if (context->frame.receiver == nullptr) {
        // Without an activation there is nothing to own a table, so the new name becomes a global.
        if (context->frame.savedFrame < 0) return GlobalSlot(context, symbol, 1);
        context->frame.receiver = IdHashNew(15, 24);
        if (context->frame.receiver == nullptr) {
            RaiseError(&context->values, kRuntimeErrorOutOfMemory);
            return nullptr;
        }
        // The table is this activation's: it goes when the activation ends.
        context->frame.scriptFlags |= kScriptOwnsReceiver;
    }
    slot = IdHashLookup(context->frame.receiver, symbol, true, nullptr);
    if (slot == nullptr) RaiseError(&context->values, kRuntimeErrorOutOfMemory);
    return slot;
}

ScriptValue *GlobalThroughNameCache(ExecContext *context, int32_t nameIndex, int create) {
    ScriptEngineState *state = EngineOf(context);
    NameEntry *e = CurrentNameEntry(context, nameIndex);
    if (e == nullptr || state->globals == nullptr) return nullptr;
    if (e->globalSlot >= 0) {
        IdHashEntry *cached = IdHashSlotInline(state->globals, e->globalSlot);
        // The remembered slot is used only while it still holds this symbol, since the table may
        // have been rearranged. Otherwise the full look-up below refreshes it.
        if (cached != nullptr && cached->key == e->symbol) return &cached->value;
    }
    int32_t slotIndex = -1;
    SymbolId symbol = e->symbol;
    ScriptValue *slot = IdHashLookup(state->globals, symbol, create != 0, &slotIndex);
    if (slot == nullptr) {
        if (create) RaiseError(&context->values, kRuntimeErrorOutOfMemory);
        return nullptr;
    }
    // The entry is fetched again after the look-up before it is written to, rather than trusting
    // the earlier pointer.
    e = CurrentNameEntry(context, nameIndex);
    if (e != nullptr) e->globalSlot = slotIndex;
    return slot;
}

ScriptValue *GlobalOrGlobalObject(ExecContext *context, int32_t nameIndex, int create) {
    ScriptValue *slot = GlobalThroughNameCache(context, nameIndex, create);
    // With create the answer is a global or an error; a global object is never offered for
    // writing.
    if (slot != nullptr || create) return slot;
    NameEntry *e = CurrentNameEntry(context, nameIndex);
    return e != nullptr ? GlobalObjectSlot(context, e->symbol) : nullptr;
}

ScriptValue *ReceiverProperty(ExecContext *context, int32_t nameIndex, int create) {
    if (context->frame.receiver == nullptr) return nullptr;
    NameEntry *e = CurrentNameEntry(context, nameIndex);
    if (e == nullptr) return nullptr;
    SymbolId symbol = e->symbol;
    // The host is told before the ancestor slot is handed out for writing; reading it, or using
    // another property, tells it nothing.
    if (create && symbol == kSymAncestor) {
        ScriptEngineState *state = EngineOf(context);
        if (state->hooks.channelInstancesActive != nullptr) state->hooks.channelInstancesActive(context);
    }
    ScriptValue *slot = IdHashLookup(context->frame.receiver, symbol, create != 0, nullptr);
    if (slot == nullptr && create) RaiseError(&context->values, kRuntimeErrorOutOfMemory);
    return slot;
}

ScriptValue *VariableSlotByKind(ExecContext *context, int32_t kind, int32_t index, int create) {
    switch (kind) {
    // A text run by `do` or `value` (script flag 0x20) sees the variables
    // of the handler that ran it; any other script its own activation's.
    case kVarByName:
        return VariableByName(context, index, create, (context->frame.scriptFlags & kScriptOwnsReceiver) == 0 ? 1 : 0);
    case kVarGlobalOrObject: return GlobalOrGlobalObject(context, index, create);
    case kVarGlobal: return GlobalThroughNameCache(context, index, create);
    case kVarProperty: return ReceiverProperty(context, index, create);
    // For arguments and locals the index is a slot number, not a name, and isn't checked against
    // the handler's counts. The caller must pass one in range.
    case kVarArgument: return SlotAt(context, context->frame.argBase + kSlot * index);
    case kVarLocal: return SlotAt(context, context->frame.localBase + kSlot * index);
    default: return nullptr;
    }
}

int32_t VariableNameIndex(ExecContext *context, int32_t kind, int32_t index) {
    // Kinds below kVarArgument already carry a name index. Arguments and locals carry a position,
    // which is looked up in the running handler's name list; out of range gives -1.
    if (kind < kVarArgument) return index;
    KvlHandle script = context->frame.script;
    HandlerRecord *r = script != nullptr ? HandlerRecordAt(script, context->frame.handlerIndex) : nullptr;
    if (r == nullptr) return -1;
    int32_t count = kind == kVarArgument ? r->argCount : r->localCount;
    int32_t offset = kind == kVarArgument ? r->argNamesOffset : r->localNamesOffset;
    if (index < 0 || index >= count) return -1;
    int32_t name;
    std::memcpy(&name, ScriptBytes(script) + offset + 4 * index, 4);
    return name;
}

void ReleaseVariableTable(ExecContext *context, KvlHandle table) {
    if (table == nullptr) return;
    // The values must go before the table, because disposing of the handle alone would lose their
    // counts.
    ReleaseGlobalObjectValues(context, table);
    KvlDisposeHandle(table);
}

int32_t SetTableVariable(ExecContext *context, KvlHandle table, SymbolId symbol, const ScriptValue *value) {
    ScriptValue *slot = IdHashLookup(table, symbol, true, nullptr);
    if (slot == nullptr) {
        RaiseError(&context->values, kRuntimeErrorOutOfMemory);
        return 0;
    }
    AssignValue(&context->values, slot, value);
    return 1;
}

int32_t SetGlobalObject(ExecContext *context, SymbolId symbol, const ScriptValue *value) {
    ScriptEngineState *state = EngineOf(context);
    // Comes before the assignment, which may release the object that a binding still names.
    InvalidateObjectBindings(state);
    ScriptValue *slot =
        state->globalObjects != nullptr ? IdHashLookup(state->globalObjects, symbol, true, nullptr) : nullptr;
    if (slot == nullptr) {
        RaiseError(&context->values, kRuntimeErrorOutOfMemory);
        return 0;
    }
    AssignValue(&context->values, slot, value);
    return 1;
}

void ClearGlobalObjectIf(ExecContext *context, SymbolId symbol, KvlHandle handle) {
    ScriptValue *slot = GlobalObjectSlot(context, symbol);
    // Clears the name only if it still stands for this object; one stored there since then is left
    // alone.
    if (slot == nullptr || slot->type != kValueObject || ValueHandle(*slot) != handle) return;
    InvalidateObjectBindings(EngineOf(context));
    // The slot stays in the table, set to null before the old value is released, so code run by
    // the release no longer finds the object under its name.
    ScriptValue old = *slot;
    *slot = NullValue();
    ReleaseValue(&context->values, old);
}
