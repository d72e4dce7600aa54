/*
 * Carries out message sends to factories and their instances, keeping both kinds of object in one
 * registry that hands out checked handles. BindFactoryScript fills a factory's method table from
 * the handlers of a compiled script. A message comes in through OpCallFactoryVariable or
 * FactoryValueMessage, DispatchValue resolves the handle to a live block, and the message then
 * becomes a pending handler call, is answered by a built-in case, or goes on to `super`. The
 * arguments lie on the value stack with their count in the accumulator. An object leaves the
 * registry before its block is freed.
 */
#include "parlo/engine/factories.h"

#include <cstring>
#include <initializer_list>

#include "parlo/engine/compiled_script.h"
#include "parlo/engine/handler_call.h"
#include "parlo/engine/interp.h"
#include "parlo/engine/lexer.h"
#include "parlo/engine/opcodes.h"
#include "parlo/engine/script_objects.h"
#include "parlo/values/id_hash.h"
#include "parlo/values/runtime_errors.h"
#include "parlo/values/symbols.h"

namespace {

// These ids are compared directly with interned symbols, so they have to agree with the symbol
// table. RespondsTo also tests them as the runs 77 to 79 and 244 to 246, so renumbering one
// changes its answers.
enum : SymbolId {
    kSymMe = 63,
    kSymMNew = 77,
    kSymMName = 78,
    kSymMDescribe = 79,
    kSymMPerform = 244,
    kSymMRespondsTo = 245,
    kSymMDispose = 246,
    kSymMPut = 247,
    kSymMGet = 248,
    kSymSuper = 249,
    kSymMInstanceRespondsTo = 250,
};

enum : int32_t { kSlotFree = 0, kSlotFactory = 1, kSlotInstance = 2 };

// The registry: one slot per factory or instance ever made, reused after a
// dispose with the next generation, so that a value left over from a
// disposed object no longer matches its slot.
struct RegistrySlot {
    // Null while the slot is free. The registry only points at the block; whoever removes the
    // entry frees it.
    KvlHandle block;
    int32_t kind;
    // Kept when the slot is freed and raised when it is taken again: a handle given out with
    // generation 1 no longer matches once the slot is in use as generation 2.
    uint32_t generation;
    // Links the free slots by index, -1 ending the list.
    int32_t nextFree;
};
struct RegistryHeader {
    // Slots ever taken, not live objects: it does not fall on a removal, so a sweep up to it has
    // to skip free slots.
    int32_t count;
    int32_t capacity;
    // The slot freed last, or -1 for none. Cleared memory would read as slot 0, which is why
    // RegistryAdd sets -1 itself.
    int32_t firstFree;
};

struct FactoryRecord {
    KvlHandle script;  // held by its context; the factory holds no reference of its own
    KvlHandle methods; // symbol -> {4, handler index}
    KvlHandle shared;  // the factory's own variables, made on first use
    SymbolId name;
    int32_t marker;
    int32_t instances; // the script references held by live instances
    // The factory's own checked handle, from which values for it are made and by which its slot is
    // found again on release.
    uintptr_t self;
};
struct FactoryInstance {
    uintptr_t factory; // checked handle of the factory
    // Owned by the instance. While one of its methods runs, this same table is the activation's
    // receiver, so ForgetReceiver has to run before the table is released.
    KvlHandle vars;
    uintptr_t self;
};

static_assert(sizeof(uintptr_t) >= 8, "a checked handle packs its generation above the slot index");

ValueContext *Values(ExecContext *context) { return &context->values; }

RegistryHeader *Header(KvlHandle registry) { return static_cast<RegistryHeader *>(KvlHandleData(registry)); }
// The slots follow the header, padded to their own alignment. With 8-byte pointers the header
// takes 12 bytes, the padding is (8 - 12 % 8) % 8 = 4, and the first slot starts at byte 16.
RegistrySlot *Slots(KvlHandle registry) {
    return reinterpret_cast<RegistrySlot *>(static_cast<char *>(KvlHandleData(registry)) + sizeof(RegistryHeader) +
                                            (alignof(RegistrySlot) - sizeof(RegistryHeader) % alignof(RegistrySlot)) %
                                                alignof(RegistrySlot));
}
// The padding must be worked out exactly as in Slots, or the last slot would run past the block.
// With 8-byte pointers a slot takes 24 bytes, so 16 slots need 16 + 16 * 24 = 400.
size_t RegistryBytes(int32_t capacity) {
    size_t head = sizeof(RegistryHeader) +
                  (alignof(RegistrySlot) - sizeof(RegistryHeader) % alignof(RegistrySlot)) % alignof(RegistrySlot);
    return head + static_cast<size_t>(capacity) * sizeof(RegistrySlot);
}

// Generation in the high half, index plus one in the low half: index 4 with generation 2 gives
// 0x0000000200000005. The plus one keeps 0 out of the valid handles, so 0 can stand for failure.
uintptr_t PackHandle(int32_t index, uint32_t generation) {
    return (static_cast<uintptr_t>(generation) << 32) | static_cast<uint32_t>(index + 1);
}

// Enters a block; its checked handle, or 0 when out of memory.
uintptr_t RegistryAdd(ExecContext *context, KvlHandle block, int32_t kind) {
    ScriptEngineState *state = EngineOf(context);
    if (state->factoryRegistry == nullptr) {
        state->factoryRegistry = KvlNewHandleClear(RegistryBytes(16));
        if (state->factoryRegistry == nullptr) return 0;
        Header(state->factoryRegistry)->capacity = 16;
        Header(state->factoryRegistry)->firstFree = -1;
    }
    KvlHandle r = state->factoryRegistry;
    RegistryHeader *h = Header(r);
    // Freed slots are used up before the block grows.
    int32_t index = h->firstFree;
    if (index >= 0) {
        h->firstFree = Slots(r)[index].nextFree;
    } else {
        if (h->count == h->capacity) {
            // Capacity doubles from 16, so 2^30 is the largest reached; doubling that once more
            // would overflow int32_t.
            if (h->capacity >= (1 << 30)) return 0;
            int32_t capacity = h->capacity * 2;
            if (!KvlSetHandleSize(r, RegistryBytes(capacity))) return 0;
            // Resizing may move the block, so the header is read again and not carried over.
            h = Header(r);
            h->capacity = capacity;
        }
        index = h->count++;
        // Set here because the grown part of the block is not taken to be zero; the increment
        // below makes a new slot's first generation 1.
        Slots(r)[index].generation = 0;
    }
    RegistrySlot &slot = Slots(r)[index];
    slot.block = block;
    slot.kind = kind;
    slot.nextFree = -1;
    ++slot.generation;
    return PackHandle(index, slot.generation);
}

// Null for a handle that is zero, out of range, freed or of an earlier generation. The result
// points into the registry block, so it must not be held across a RegistryAdd, which may resize
// it.
RegistrySlot *RegistryFind(ExecContext *context, uintptr_t handle) {
    ScriptEngineState *state = EngineOf(context);
    if (state == nullptr || state->factoryRegistry == nullptr) return nullptr;
    // Done in 64 bits so that a low word of 0 becomes -1 and one of 0xFFFFFFFF becomes 4294967294;
    // the range check then refuses both.
    int64_t index = static_cast<int64_t>(handle & 0xFFFFFFFFu) - 1;
    uint32_t generation = static_cast<uint32_t>(handle >> 32);
    RegistryHeader *h = Header(state->factoryRegistry);
    if (index < 0 || index >= h->count) return nullptr;
    RegistrySlot *slot = &Slots(state->factoryRegistry)[index];
    if (slot->kind == kSlotFree || slot->generation != generation) return nullptr;
    return slot;
}

// A stale handle is ignored, so a second removal cannot put the slot on the free list twice. The
// block itself is left to the caller, who needs its pointer from elsewhere because the slot's copy
// is cleared.
void RegistryRemove(ExecContext *context, uintptr_t handle) {
    RegistrySlot *slot = RegistryFind(context, handle);
    if (slot == nullptr) return;
    ScriptEngineState *state = EngineOf(context);
    RegistryHeader *h = Header(state->factoryRegistry);
    slot->block = nullptr;
    slot->kind = kSlotFree;
    slot->nextFree = h->firstFree;
    h->firstFree = static_cast<int32_t>(slot - Slots(state->factoryRegistry));
}

FactoryRecord *FactoryOf(KvlHandle h) { return static_cast<FactoryRecord *>(KvlHandleData(h)); }
FactoryInstance *InstanceOf(KvlHandle h) { return static_cast<FactoryInstance *>(KvlHandleData(h)); }

// The kind is checked as well, so that a handle to an instance is not read as a FactoryRecord, or
// the other way round.
KvlHandle LiveBlock(ExecContext *context, uintptr_t handle, int32_t kind) {
    RegistrySlot *slot = RegistryFind(context, handle);
    return slot != nullptr && slot->kind == kind ? slot->block : nullptr;
}

// ---- Arguments on the stack ----------------------------------------------------------------

int32_t CallCount(ExecContext *context) {
    // The count sits in the low 16 bits of the accumulator, under flag bits: 0x80000002 means two
    // arguments. Anything but an integer there counts as none.
    const ScriptValue &acc = context->values.accumulator;
    return acc.type == kValueInteger ? static_cast<int32_t>(acc.data & 0xFFFF) : 0;
}
ScriptValue *Arg(ExecContext *context, int32_t n) { return BuiltinArg(Values(context), n); }

void Answer(ExecContext *context, ScriptValue value) { ReturnFromBuiltin(Values(context), &value); }

// The first argument as the message symbol (a string by its first word).
bool MessageSymbol(ExecContext *context, SymbolId *out) {
    ValueContext *v = Values(context);
    if (CallCount(context) < 1) {
        RaiseError(v, kRuntimeErrorWrongNumberOfParameters);
        return false;
    }
    ScriptValue *first = Arg(context, 1);
    // Converted on the stack itself, so that later readers of argument 1, such as ForwardToSuper
    // or the method called, find the symbol there.
    if (ValueIsString(first->type)) ValueToSymbolInPlace(v, first);
    if (first->type != kValueSymbol) {
        RaiseErrorWithValue(v, kRuntimeErrorSymbolExpected, first->type, first->data);
        return false;
    }
    *out = ValueInt(*first);
    return true;
}

// Drops argument 1, moving the others down, for mPerform.
void DropFirstArgument(ExecContext *context) {
    ValueContext *v = Values(context);
    int32_t count = CallCount(context);
    ScriptValue *first = Arg(context, 1);
    ScriptValue dropped = *first;
    // Argument 1 lies lowest, so the rest move down one slot. For a count of 3, two values move
    // and the vacated top slot is given up.
    std::memmove(first, first + 1, static_cast<size_t>(count - 1) * sizeof(ScriptValue));
    v->stackTop -= kSlot;
    uint32_t word = static_cast<uint32_t>(v->accumulator.data);
    // Only the count changes; the top bit, which marks the function form, is carried over.
    // 0x80000003 becomes 0x80000002.
    v->accumulator = MakeValue(kValueInteger, (word & 0x80000000u) | static_cast<uint32_t>(count - 1));
    // Released last, when the stack and its count agree again.
    ReleaseValue(v, dropped);
}

// Returns 0 both for "no" and after raising an error, so callers must look at errorNumber before
// they answer.
int32_t RespondsTo(ExecContext *context, KvlHandle methods, bool forFactory) {
    ValueContext *v = Values(context);
    if (CallCount(context) < 2) {
        RaiseError(v, kRuntimeErrorWrongNumberOfParameters);
        return 0;
    }
    ScriptValue *name = Arg(context, 2);
    if (name->type != kValueSymbol) {
        RaiseErrorWithValue(v, kRuntimeErrorSymbolExpected, name->type, name->data);
        return 0;
    }
    SymbolId s = ValueInt(*name);
    // The script's own handlers are looked at first; the ranges below stand for the built-in
    // messages, which have no entry in the table.
    if (methods != nullptr && IdHashLookup(methods, s, false, nullptr) != nullptr) return 1;
    if (forFactory)
        return (s >= kSymMNew && s <= kSymMDescribe) || s == kSymMPerform || s == kSymMRespondsTo ||
                       s == kSymMInstanceRespondsTo
                   ? 1
                   : 0;
    return s == kSymMName || (s >= kSymMPerform && s <= kSymMDispose) ? 1 : 0;
}

// The instance-variable key that argument 2 of mput and mget names.
bool VariableKey(ExecContext *context, int32_t *key) {
    // Does not check that argument 2 exists; callers test CallCount first.
    ScriptValue *name = Arg(context, 2);
    if (name->type == kValueSymbol) {
        *key = ValueInt(*name);
        return true;
    }
    if (name->type == kValueInteger) {
        // Integers map to negative keys, so they cannot meet a symbol used as a key in the same
        // table: 1 becomes -3 and 5 becomes -7. Zero and negative numbers all share -2.
        int32_t n = ValueInt(*name);
        *key = n <= 0 ? -2 : -2 - n;
        return true;
    }
    RaiseErrorWithValue(Values(context), kRuntimeErrorIntegerExpected, name->type, name->data);
    return false;
}

// Raises the out-of-memory error itself, so a caller that gets null just returns. Reads through
// mget go to `shared` directly and make no table.
KvlHandle SharedVariables(ExecContext *context, KvlHandle factory) {
    if (FactoryOf(factory)->shared == nullptr) {
        KvlHandle table = IdHashNew(15, 24);
        if (table == nullptr) {
            RaiseError(Values(context), kRuntimeErrorOutOfMemory);
            return nullptr;
        }
        FactoryOf(factory)->shared = table;
    }
    return FactoryOf(factory)->shared;
}

// Every activation whose receiver is the table loses it (the table is going).
void ForgetReceiver(ExecContext *context, KvlHandle table) {
    if (context->frame.receiver == table) context->frame.receiver = nullptr;
    if (context->pendingReceiver == table) context->pendingReceiver = nullptr;
    char *stack = static_cast<char *>(KvlHandleData(context->values.stack));
    // Saved frames are chained by byte offset from the stack's base, a negative offset ending the
    // chain.
    for (int32_t at = context->frame.savedFrame; at >= 0;) {
        auto *saved = reinterpret_cast<CallFrame *>(stack + at);
        if (saved->receiver == table) saved->receiver = nullptr;
        at = saved->savedFrame;
    }
}

// The caller must not touch the instance block afterwards. A method may dispose its own object:
// its activation goes on with a null receiver.
void DisposeInstance(ExecContext *context, KvlHandle instance) {
    FactoryInstance *i = InstanceOf(instance);
    KvlHandle vars = i->vars;
    // Copied out first, since the steps below take the block apart.
    uintptr_t self = i->self, factoryHandle = i->factory;
    // Done before the variables go, so that any value still holding this handle already counts as
    // deleted.
    RegistryRemove(context, self);
    KvlHandle factory = LiveBlock(context, factoryHandle, kSlotFactory);
    if (factory != nullptr) {
        FactoryRecord *f = FactoryOf(factory);
        if (f->instances > 0) --f->instances;
        // Gives back the reference taken at mnew, in step with the instance count.
        ReleaseCompiledScript(context, f->script);
    }
    ForgetReceiver(context, vars);
    ReleaseVariableTable(context, vars);
    KvlDisposeHandle(instance);
}

int32_t DispatchInstanceMessage(ExecContext *context, KvlHandle instance, KvlHandle factory);

// Forwards the message to the value `super` holds, on the same stack.
bool ForwardToSuper(ExecContext *context, KvlHandle vars, int32_t depth) {
    // `super` is an ordinary entry of the variable table, set by the script. Without one, or with
    // a value of another type, the caller raises its own error.
    ScriptValue *super = vars != nullptr ? IdHashLookup(vars, kSymSuper, false, nullptr) : nullptr;
    if (super == nullptr || super->type != kValueFactory) return false;
    // Objects whose `super` links form a ring would recurse without end. The answer is true here
    // because the error is already raised and the caller must not add another.
    if (depth >= kMaxAncestorDepth) {
        RaiseErrorWithValue(Values(context), kRuntimeErrorTooManyNestedHandlerCalls, kValueSymbol,
                            static_cast<uint32_t>(ValueInt(*Arg(context, 1))));
        return true;
    }
    SendFactoryValueMessage(context, *super);
    return true;
}

// Shared by every dispatch, because the nesting runs through SendFactoryValueMessage, which has no
// parameter to carry a depth.
int32_t g_superDepth = 0;

// Handles one message for an instance, or for the factory itself when `instance` is null. The
// factory then uses its shared table where an instance uses its own variables.
int32_t DispatchInstanceMessage(ExecContext *context, KvlHandle instance, KvlHandle factory) {
    ValueContext *v = Values(context);
    KvlHandle script = FactoryOf(factory)->script;
    // Goes round again only for mPerform, which exposes the next argument as the message.
    for (;;) {
        SymbolId message = 0;
        if (!MessageSymbol(context, &message)) return 1;
        ScriptValue *entry = FactoryOf(factory)->methods != nullptr
                                 ? IdHashLookup(FactoryOf(factory)->methods, message, false, nullptr)
                                 : nullptr;
        // Script handlers come before the built-in cases below, so a script can replace mput or
        // mdispose with its own.
        if (entry != nullptr && entry->type == kValueInteger && script != nullptr) {
            KvlHandle vars = instance != nullptr ? InstanceOf(instance)->vars : SharedVariables(context, factory);
            if (vars == nullptr) return 1;
            // Written on every call, so that the method finds its own object under `me`. Factory
            // values are not reference counted, so the overwritten one needs no release.
            ScriptValue *me = IdHashLookup(vars, kSymMe, true, nullptr);
            if (me == nullptr) {
                RaiseError(v, kRuntimeErrorOutOfMemory);
                return 1;
            }
            *me = MakeValue(kValueFactory, instance != nullptr ? InstanceOf(instance)->self : FactoryOf(factory)->self);
            // Nothing runs yet: this only describes the call. The interpreter loop, or
            // RunHandlerGuarded in FactoryValueMessage, enters it on seeing the pending state.
            context->pendingScript = script;
            context->pendingHandler = ValueInt(*entry);
            context->pendingReceiver = vars;
            v->state = kStateCallPending;
            return 1;
        }
        switch (message) {
        case kSymMNew:
            Answer(context, MakeValue(kValueFactory, instance != nullptr ? InstanceOf(instance)->self : 0));
            return 1;
        // With mPerform as the only argument the count drops to 0, and MessageSymbol raises the
        // parameter error on the next round.
        case kSymMPerform: DropFirstArgument(context); continue;
        case kSymMRespondsTo: {
            int32_t answer = RespondsTo(context, FactoryOf(factory)->methods, false);
            if (v->errorNumber == 0) Answer(context, IntegerValue(answer));
            return 1;
        }
        case kSymMDispose:
            // Sent to a factory, mdispose frees nothing and just returns.
            if (instance != nullptr) DisposeInstance(context, instance);
            ReturnFromBuiltin(v, nullptr);
            return 1;
        case kSymMPut: {
            if (CallCount(context) < 3) {
                RaiseError(v, kRuntimeErrorWrongNumberOfParameters);
                return 1;
            }
            int32_t key = 0;
            if (!VariableKey(context, &key)) return 1;
            KvlHandle vars = instance != nullptr ? InstanceOf(instance)->vars : SharedVariables(context, factory);
            ScriptValue *slot = vars != nullptr ? IdHashLookup(vars, key, true, nullptr) : nullptr;
            if (slot == nullptr) {
                // With no table, SharedVariables has already raised its error; only a failed
                // insertion needs one here.
                if (vars != nullptr) RaiseError(v, kRuntimeErrorIndexTooBig);
                return 1;
            }
            // The value moves from the stack into the table without a retain. The argument becomes
            // void so that clearing the stack does not release what the table now owns, and the
            // old value goes only after it has been replaced.
            ScriptValue *value = Arg(context, 3);
            ScriptValue old = *slot;
            *slot = *value;
            *value = VoidValue();
            ReleaseValue(v, old);
            ReturnFromBuiltin(v, nullptr);
            return 1;
        }
        case kSymMGet: {
            if (CallCount(context) < 2) {
                RaiseError(v, kRuntimeErrorWrongNumberOfParameters);
                return 1;
            }
            int32_t key = 0;
            if (!VariableKey(context, &key)) return 1;
            // Reading from a factory without shared variables finds nothing and makes no table.
            KvlHandle vars = instance != nullptr ? InstanceOf(instance)->vars : FactoryOf(factory)->shared;
            ScriptValue *slot = vars != nullptr ? IdHashLookup(vars, key, false, nullptr) : nullptr;
            ScriptValue answer = slot != nullptr ? *slot : VoidValue();
            // A variable that is missing or void reads as 0.
            if (answer.type == kValueVoid) answer = IntegerValue(0);
            // The table keeps its own reference, so the answer needs another.
            RetainValue(v, &answer);
            Answer(context, answer);
            return 1;
        }
        default: {
            KvlHandle vars = instance != nullptr ? InstanceOf(instance)->vars : FactoryOf(factory)->shared;
            // Counts the forwards nested at this moment, the first passing 1. It is back down
            // before any method runs, since a method found further along is only left pending.
            ++g_superDepth;
            bool forwarded = ForwardToSuper(context, vars, g_superDepth);
            --g_superDepth;
            if (forwarded) return 1;
            RaiseErrorWithValue(v, kRuntimeErrorMethodNotDefined, kValueSymbol, static_cast<uint32_t>(message));
            return 1;
        }
        }
    }
}

// mnew, mname and the two respond tests are answered here, ahead of the method table; other
// messages go to the instance dispatch with a null instance.
int32_t DispatchFactoryMessage(ExecContext *context, KvlHandle factory) {
    ValueContext *v = Values(context);
    FactoryOf(factory)->marker = 1;
    SymbolId message = 0;
    if (!MessageSymbol(context, &message)) return 1;
    switch (message) {
    case kSymMNew: {
        KvlHandle vars = IdHashNew(15, 24);
        KvlHandle block = vars != nullptr ? KvlNewHandleClear(sizeof(FactoryInstance)) : nullptr;
        uintptr_t self = block != nullptr ? RegistryAdd(context, block, kSlotInstance) : 0;
        // A failure at any of the three steps ends up as 0 here, so one branch cleans up after all
        // of them.
        if (self == 0) {
            KvlDisposeHandle(block);
            KvlDisposeHandle(vars);
            RaiseError(v, kRuntimeErrorOutOfMemory);
            return 1;
        }
        FactoryRecord *f = FactoryOf(factory);
        InstanceOf(block)->factory = f->self;
        InstanceOf(block)->vars = vars;
        InstanceOf(block)->self = self;
        // Each instance holds one reference to the script, and `instances` counts them so that
        // BindFactoryScript can move them to a new script.
        RetainCompiledScript(context, f->script);
        ++f->instances;
        // The message is still mnew and the arguments are untouched. A handler of that name in the
        // script now runs with the new instance as receiver; without one, the built-in case
        // answers the instance.
        return DispatchInstanceMessage(context, block, factory);
    }
    case kSymMName: {
        PascalBuffer name;
        SymbolName(ProcessSymbolTable(), FactoryOf(factory)->name, name);
        ScriptValue text = VoidValue();
        MakeStringFromPascal(v, name, &text);
        Answer(context, text);
        return 1;
    }
    case kSymMRespondsTo:
    case kSymMInstanceRespondsTo: {
        int32_t answer = RespondsTo(context, FactoryOf(factory)->methods, true);
        if (v->errorNumber == 0) Answer(context, IntegerValue(answer));
        return 1;
    }
    default: return DispatchInstanceMessage(context, nullptr, factory);
    }
}

int32_t DispatchValue(ExecContext *context, uintptr_t handle) {
    RegistrySlot *slot = RegistryFind(context, handle);
    if (slot == nullptr) {
        RaiseErrorWithValue(Values(context), kRuntimeErrorObjectHasBeenDeleted, kValueFactory, handle);
        return 1;
    }
    // Factories and instances share one value type, so the slot's kind decides between them.
    if (slot->kind == kSlotFactory) return DispatchFactoryMessage(context, slot->block);
    KvlHandle instance = slot->block;
    // An instance can outlive its factory; without the factory's method table it counts as deleted
    // too.
    KvlHandle factory = LiveBlock(context, InstanceOf(instance)->factory, kSlotFactory);
    if (factory == nullptr) {
        RaiseErrorWithValue(Values(context), kRuntimeErrorObjectHasBeenDeleted, kValueFactory, handle);
        return 1;
    }
    return DispatchInstanceMessage(context, instance, factory);
}

// The table of named global objects forgets a factory that goes.
void ClearGlobalObjectIfFactory(ExecContext *context, SymbolId name, uintptr_t handle) {
    ScriptEngineState *state = EngineOf(context);
    ScriptValue *slot =
        state->globalObjects != nullptr ? IdHashLookup(state->globalObjects, name, false, nullptr) : nullptr;
    // Another object may have been stored under the name since, so the entry is cleared only if it
    // still holds this very handle.
    if (slot != nullptr && slot->type == kValueFactory && slot->data == handle) {
        InvalidateObjectBindings(state);
        *slot = NullValue();
    }
}

void ReleaseFactoryBlock(ExecContext *context, KvlHandle factory) {
    FactoryRecord *f = FactoryOf(factory);
    // Both calls read `self` from the record, so they come before the block is freed. The script
    // is left alone, as the factory holds no reference to it.
    ClearGlobalObjectIfFactory(context, f->name, f->self);
    RegistryRemove(context, f->self);
    ReleaseVariableTable(context, f->shared);
    KvlDisposeHandle(f->methods);
    KvlDisposeHandle(factory);
}

} // namespace

// Returns 1 when the factory is bound, and 0 for missing input or when memory runs out.
int32_t BindFactoryScript(ExecContext *context, KvlHandle factoryTable, KvlHandle script, SymbolId name) {
    ValueContext *v = Values(context);
    if (factoryTable == nullptr || script == nullptr || name < 0) return 0;
    int32_t index = -1;
    // Adds the entry when the name is new. Its slot index is kept in the script as `factorySlot`,
    // by which ReleaseScriptFactory finds the factory later.
    ScriptValue *entry = IdHashLookup(factoryTable, name, true, &index);
    if (entry == nullptr) {
        RaiseError(v, kRuntimeErrorOutOfMemory);
        return 0;
    }
    // A live factory of this name is reused, so its handle, and every value holding it, stays good
    // with the new script. A stale handle left in the entry leads to a new factory.
    KvlHandle factory = entry->type == kValueFactory ? LiveBlock(context, entry->data, kSlotFactory) : nullptr;
    if (factory == nullptr) {
        KvlHandle methods = IdHashNew(15, 24);
        factory = methods != nullptr ? KvlNewHandleClear(sizeof(FactoryRecord)) : nullptr;
        uintptr_t self = factory != nullptr ? RegistryAdd(context, factory, kSlotFactory) : 0;
        if (self == 0) {
            KvlDisposeHandle(factory);
            KvlDisposeHandle(methods);
            RaiseError(v, kRuntimeErrorOutOfMemory);
            return 0;
        }
        FactoryRecord *f = FactoryOf(factory);
        f->methods = methods;
        f->name = name;
        f->self = self;
        // Looked up again, so that no pointer into the table is carried across the allocations
        // above.
        entry = IdHashLookup(factoryTable, name, true, &index);
        *entry = MakeValue(kValueFactory, self);
        ScriptValue value = MakeValue(kValueFactory, self);
        SetGlobalObject(context, name, &value);
    } else {
        // The script was compiled again: the instances' references move to the new script.
        FactoryRecord *f = FactoryOf(factory);
        // Old entries must go: they hold handler indices of the earlier script, which may name
        // other handlers in the new one.
        IdHashClear(f->methods);
        KvlHandle old = f->script;
        if (old != nullptr && old != script) {
            // Detached first, so that when the old script goes, ReleaseScriptFactory does not take
            // the factory down with it.
            ScriptOf(old)->factorySlot = -1;
            // With three live instances the new script gains three references and the old one is
            // released three times. `instances` itself stays the same.
            ScriptOf(script)->object.refCount += f->instances;
            for (int32_t i = 0; i < f->instances; ++i) ReleaseCompiledScript(context, old);
        }
    }
    FactoryRecord *f = FactoryOf(factory);
    f->script = script;
    ScriptOf(script)->factorySlot = index;
    CompiledScript *s = ScriptOf(script);
    // Maps each handler's name to its index. If two handlers share a name, the later one
    // overwrites the earlier.
    for (int32_t i = 0; i < s->handlerCount; ++i) {
        HandlerRecord *r = HandlerRecordAt(script, i);
        SymbolId symbol = NameIndexToSymbol(context, s->contextIndex, r->nameIndex);
        if (symbol < 0) continue;
        ScriptValue *slot = IdHashLookup(f->methods, symbol, true, nullptr);
        if (slot == nullptr) {
            RaiseError(v, kRuntimeErrorOutOfMemory);
            return 0;
        }
        *slot = IntegerValue(i);
        // Both are read again after the insertion, so that the next round does not use pointers
        // taken before it.
        f = FactoryOf(factory);
        s = ScriptOf(script);
    }
    return 1;
}

// An empty slot, another type of value or a stale handle is passed over, so calling this twice for
// one index does no harm.
void ReleaseFactoryAt(ExecContext *context, KvlHandle factoryTable, int32_t index) {
    IdHashEntry *e = factoryTable != nullptr ? IdHashSlot(factoryTable, index) : nullptr;
    if (e == nullptr || e->key == kIdHashEmptyKey || e->value.type != kValueFactory) return;
    KvlHandle factory = LiveBlock(context, e->value.data, kSlotFactory);
    // Only the value is cleared and the key stays, so a walk by index over the table, as in
    // ReleaseFactories, is not disturbed.
    e->value = NullValue();
    if (factory == nullptr) return;
    KvlHandle script = FactoryOf(factory)->script;
    // The script's link is cut only if it still names this slot.
    if (script != nullptr && ScriptOf(script)->factorySlot == index) ScriptOf(script)->factorySlot = -1;
    ReleaseFactoryBlock(context, factory);
}

void ReleaseFactories(ExecContext *context, KvlHandle factoryTable) {
    if (factoryTable == nullptr) return;
    int32_t n = static_cast<int32_t>(IdHashSlotCount(factoryTable));
    for (int32_t i = 0; i < n; ++i) ReleaseFactoryAt(context, factoryTable, i);
}

void ReleaseScriptFactory(ExecContext *context, KvlHandle script) {
    CompiledScript *s = ScriptOf(script);
    if (s->factorySlot < 0) return;
    ScriptContextEntry *entry = ScriptContextAt(EngineOf(context), s->contextIndex);
    if (entry != nullptr) ReleaseFactoryAt(context, entry->factoryTable, s->factorySlot);
    // Reset even when the context was not found, so that a second call returns at once.
    ScriptOf(script)->factorySlot = -1;
}

// Once the registry is null, RegistryFind refuses every handle, so values still held in tables or
// variables count as dead and are not followed.
void ReleaseFactoryRegistry(ExecContext *context) {
    ScriptEngineState *state = EngineOf(context);
    if (state == nullptr || state->factoryRegistry == nullptr) return;
    KvlHandle r = state->factoryRegistry;
    // Instances first: they may still name their factory's script.
    for (int32_t kind : {kSlotInstance, kSlotFactory}) {
        // Removal only marks slots free and leaves `count` alone, so this loop's bound holds while
        // it empties the registry.
        for (int32_t i = 0; i < Header(r)->count; ++i) {
            // A copy, because the removal below clears the slot's block pointer, which is needed
            // afterwards to free it.
            RegistrySlot slot = Slots(r)[i];
            if (slot.kind != kind) continue;
            if (kind == kSlotInstance) {
                KvlHandle vars = InstanceOf(slot.block)->vars;
                RegistryRemove(context, InstanceOf(slot.block)->self);
                ReleaseVariableTable(context, vars);
                KvlDisposeHandle(slot.block);
            } else {
                ReleaseFactoryBlock(context, slot.block);
            }
        }
    }
    KvlDisposeHandle(state->factoryRegistry);
    state->factoryRegistry = nullptr;
}

int32_t FactoryValueIsLive(ExecContext *context, const ScriptValue *value) {
    return value != nullptr && value->type == kValueFactory && RegistryFind(context, value->data) != nullptr ? 1 : 0;
}

void SendFactoryValueMessage(ExecContext *context, ScriptValue value) { DispatchValue(context, value.data); }

// Returns 0 for another code, a failed push or an error in the call. In the form without arguments
// it returns 1 even if the dispatch raised an error, which is then found in the context.
int32_t FactoryValueMessage(ExecContext *context, ScriptValue value, int32_t argCount, const ScriptValue *arguments,
                            int32_t code, ScriptValue *result) {
    if (code != kFactoryMessageCode) return 0;
    ValueContext *v = Values(context);
    if (arguments == nullptr) {
        DispatchValue(context, value.data);
        return 1;
    }
    // Only the low four bits count, so at most 15 arguments are pushed.
    int32_t count = argCount & 15;
    // The mark to which every way out below unwinds the stack.
    int32_t savedTop = v->stackTop;
    for (int32_t i = 0; i < count; ++i) {
        ScriptValue a = arguments[i];
        // The caller keeps its own references; the pushed copies need theirs, since the call
        // consumes them.
        RetainValue(v, &a);
        if (!PushValue(v, a)) {
            ReleaseValue(v, a);
            while (v->stackTop > savedTop) PopAccumulator(v);
            return 0;
        }
    }
    // The count word goes on last, where CallCount expects it. Two arguments give 0x80000002, the
    // top bit marking the function form.
    if (!PushValue(v, MakeValue(kValueInteger, static_cast<uint32_t>(count) | 0x80000000u))) {
        while (v->stackTop > savedTop) PopAccumulator(v);
        return 0;
    }
    // Dispatch may leave the state at call pending or error, and the caller's run must go on as it
    // was.
    int32_t savedState = v->state;
    DispatchValue(context, value.data);
    // Built-in messages have already answered by now; only a script method still has to run.
    if (v->state == kStateCallPending) {
        int32_t final = 0;
        RunHandlerGuarded(context, kEnterPending, nullptr, 0, &final);
        if (final == kStateLeave) {
            // A method cannot wait for a `play` return here: it stops, and
            // the run that called this unwinds.
            DropSuspendedActivation(context);
            savedState = kStateUnwind;
        }
    }
    // The state is put back but errorNumber is left as it is, so the caller can still see what
    // went wrong.
    if (v->state == kStateError || v->errorNumber != 0) {
        while (v->stackTop > savedTop) PopAccumulator(v);
        v->state = savedState;
        return 0;
    }
    // The answer is moved out, not copied: the accumulator becomes null so that the pop below does
    // not release what the caller now owns.
    if (result != nullptr) {
        *result = v->accumulator;
        v->accumulator = NullValue();
    }
    PopAccumulator(v);
    while (v->stackTop > savedTop) PopAccumulator(v);
    v->state = savedState;
    return 1;
}

void OpCallFactoryVariable(ExecContext *context, uint32_t kind) {
    ValueContext *v = Values(context);
    if (v->accumulator.type != kValueInteger) {
        RaiseErrorWithValue(v, kRuntimeErrorIntegerExpected, v->accumulator.type, v->accumulator.data);
        return;
    }
    int32_t index = ValueInt(v->accumulator);
    PopAccumulator(v); // the count word is on top now
    // The index comes from the stack, not from a checked operand.
    HandlerRecord *r = context->frame.script != nullptr
                           ? HandlerRecordAt(context->frame.script, context->frame.handlerIndex)
                           : nullptr;
    // For arguments and locals the bound comes from the running handler's record, so without a
    // script both kinds are refused.
    bool inRange = kind <= kVarLocal && index >= 0;
    if (inRange && kind == kVarArgument) inRange = r != nullptr && index < r->argCount;
    if (inRange && kind == kVarLocal) inRange = r != nullptr && index < r->localCount;
    if (!inRange) {
        RaiseErrorWithValue(v, kRuntimeErrorVariableNotDefined, kValueInteger, static_cast<uint32_t>(index));
        return;
    }
    ScriptValue *slot = VariableSlotByKind(context, static_cast<int32_t>(kind), index, 0);
    if (v->errorNumber != 0) return;
    // The usual case: the variable holds an object, and the arguments are already in place for it.
    if (slot != nullptr && slot->type == kValueFactory) {
        SendFactoryValueMessage(context, *slot);
        return;
    }
    // The call names an object by its first argument.
    if (CallCount(context) >= 1 && Arg(context, 1)->type == kValueSymbol) {
        SymbolId symbol = ValueInt(*Arg(context, 1));
        ScriptValue *found = nullptr;
        // This flag decides where the name is looked up: by name index in the context when it is
        // set, among the globals otherwise.
        if ((context->frame.scriptFlags & 0x8) != 0) {
            int32_t nameIndex = InternNameInContext(context, symbol, 1);
            found = nameIndex >= 0 ? VariableSlotByKind(context, kVarByName, nameIndex, 0) : nullptr;
        } else {
            found = GlobalSlot(context, symbol, 1);
        }
        if (found == nullptr) {
            if (v->errorNumber == 0)
                RaiseErrorWithValue(v, kRuntimeErrorVariableNotDefined, kValueSymbol, static_cast<uint32_t>(symbol));
            return;
        }
        // Copied and retained before the stack changes; the symbol in argument 1 then gives way to
        // the value of the variable it named.
        ScriptValue value = *found;
        RetainValue(v, &value);
        ScriptValue *first = Arg(context, 1);
        ScriptValue old = *first;
        *first = value;
        ReleaseValue(v, old);
    }
    // The variable holds no factory value, so its name is now taken as the name of a handler to
    // call.
    context->nameIndex = VariableNameIndex(context, static_cast<int32_t>(kind), index);
    NameEntry *e = context->currentIndex >= 0 && context->nameIndex >= 0
                       ? NameEntryAt(&context->current, context->nameIndex)
                       : nullptr;
    if (e == nullptr) {
        RaiseError(v, kRuntimeErrorHandlerNotDefined);
        return;
    }
    // An object as first argument gets the call before any handler does, through its type's
    // callMethod.
    if (CallCount(context) >= 1 && Arg(context, 1)->type == kValueObject && Arg(context, 1)->data != 0) {
        KvlHandle object = ValueHandle(*Arg(context, 1));
        const TypeMethodTable *m = ObjectMethods(object);
        if (m != nullptr && m->callMethod != nullptr) {
            // Held for the length of the call, since the method may drop the argument that
            // otherwise keeps the object alive.
            ++ObjectHeaderOf(object)->refCount;
            int handled = m->callMethod(v, object, e->symbol);
            ReleaseObjectBlock(v, object);
            // If the object did not handle the name, the call goes on to the name entry's resolver
            // with the same arguments.
            if (handled || v->state == kStateError) return;
        }
    }
    e->resolver(context);
}

// One function serves three table positions 0x40 apart. With the opcode at 0x58 these are 0x58,
// 0x98 and 0xD8, so the table needs at least 217 entries.
void InstallFactoryOpcodes(OpcodeFn *table) {
    table[kOpCallFactoryVariable] = OpCallFactoryVariable;
    table[kOpCallFactoryVariable + 0x40] = OpCallFactoryVariable;
    table[kOpCallFactoryVariable + 0x80] = OpCallFactoryVariable;
}
