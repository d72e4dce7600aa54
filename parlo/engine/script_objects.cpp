/*
 * Makes child objects from scripts and routes messages and property accesses through them. A child
 * pairs its parent script with a property table, whose first bytes point back to the child, so a
 * running handler's receiver leads to its child. A message climbs level by level through
 * `ancestor`: a script handler is made pending for the interpreter, otherwise a built-in method
 * may answer at once. A script object uses the same walks with one table of its own. Destruction,
 * marking, sweeping and streaming enter through the method table, and a freed child's blocks may
 * wait in its script for the next child.
 */
#include "parlo/engine/script_objects.h"

#include <cstdio>
#include <cstring>

#include "parlo/engine/compiled_script.h"
#include "parlo/engine/handler_call.h"
#include "parlo/values/id_hash.h"
#include "parlo/values/list.h"
#include "parlo/values/runtime_errors.h"
#include "parlo/values/symbols.h"
#include "parlo/values/value_stream.h"

namespace {

// These ids are compared directly with messages and property names, so each must equal the id the
// symbol table gives the same name.
enum : SymbolId {
    kSymNew = 130,
    kSymBirth = 254,
    kSymRawNew = 283,
    kSymText = 251,
    kSymAncestor = 253,
    kSymGetAt = 211,
    kSymGetaProp = 213,
    kSymGetPropAt = 214,
    kSymSetAt = 218,
    kSymSetaProp = 220,
    kSymCount = 221,
    kSymHandler = 281,
    kSymHandlers = 282,
};

// A plain cast with no type check: the handle must already be known to be a child, as
// IsChildObject tells.
ChildObject *ChildOf(KvlHandle h) { return static_cast<ChildObject *>(KvlHandleData(h)); }

// A script keeps the two blocks of its last freed child (the child and its
// property table) for its next one, so that a loop that makes and drops
// children does not go to the allocator each time. The sanitizer builds free
// them at once, so that a use after free still shows.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kKeepSpareBlocks = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// GCC defines the macro tested first, while Clang answers through __has_feature. The test is
// nested because a compiler without __has_feature could not parse the call inside a combined
// condition.
constexpr bool kKeepSpareBlocks = false;
#else
constexpr bool kKeepSpareBlocks = true;
#endif
#else
constexpr bool kKeepSpareBlocks = true;
#endif
ValueContext *Values(ExecContext *context) { return &context->values; }

// The owner words of a property table: the child it belongs to, or null.
void SetTableOwner(KvlHandle table, KvlHandle child) { std::memcpy(KvlHandleData(table), &child, sizeof child); }
// Null for a script's own instance table, which no one gives an owner. That is how callers tell a
// handler running on a child from one running on the script itself.
KvlHandle TableOwner(KvlHandle table) {
    KvlHandle child = nullptr;
    std::memcpy(&child, KvlHandleData(table), sizeof child);
    return child;
}

// ---- Call arguments ------------------------------------------------------------------

int32_t CallCount(const ValueContext *v) {
    // The accumulator holds the argument count in its low 16 bits: 0x10002 counts as 2. Anything
    // but an integer there counts as no arguments, which the methods that need a certain count
    // then refuse.
    if (v->accumulator.type != kValueInteger) return 0;
    return static_cast<int32_t>(v->accumulator.data & 0xFFFF);
}
ScriptValue *Arg(ValueContext *v, int32_t n) { return BuiltinArg(v, n); }

void ReturnInteger(ValueContext *v, int32_t n) { ReturnFromBuiltinTyped(v, kValueInteger, static_cast<uint32_t>(n)); }

// ---- Receivers -----------------------------------------------------------------------

// What a message or property reaches: a script, the property table it runs
// on (a child's, or the script's own instance) and the child, if any.
struct Target {
    KvlHandle script;
    KvlHandle table;
    KvlHandle child;
};

// A table with a slot for each property the script declares, every value
// void; null (error 2 raised) when memory runs out. The first one is kept in
// the script as its template: every later table is a copy of its bytes, so
// making a child looks no names up.
KvlHandle DeclaredPropertyTable(ExecContext *context, KvlHandle script) {
    // The result belongs to the caller, who must dispose it if no child or script takes it over.
    CompiledScript *s = ScriptOf(script);
    if (s->instanceTemplate == nullptr) {
        KvlHandle table = IdHashNewSized(s->propertyCount);
        if (table == nullptr) {
            RaiseError(Values(context), kRuntimeErrorOutOfMemory);
            return nullptr;
        }
        s = ScriptOf(script);
        for (int32_t i = 0; i < s->propertyCount; ++i) {
            int32_t name;
            // Name indexes lie 4 bytes apart in the script block, the third property at
            // propertyOffset + 8. The copy goes through memcpy, so the offset need not be aligned.
            std::memcpy(&name, ScriptBytes(script) + s->propertyOffset + 4 * i, 4);
            SymbolId symbol = NameIndexToSymbol(context, s->contextIndex, name);
            // The lookup adds the slot when it is absent, so a name declared twice still gets one
            // slot. An index without a symbol is passed over, and the table can therefore have
            // fewer slots than propertyCount.
            if (symbol >= 0 && IdHashLookup(table, symbol, true, nullptr) == nullptr) {
                KvlDisposeHandle(table);
                RaiseError(Values(context), kRuntimeErrorOutOfMemory);
                return nullptr;
            }
        }
        // Stored only once it is complete: a failure above leaves the template null, and the next
        // call builds it afresh.
        ScriptOf(script)->instanceTemplate = table;
    }
    s = ScriptOf(script);
    // The spare goes first. ReleaseChildTable keeps only a table of the template's size, so this
    // copy fills the block exactly and overwrites the last child's entries along with its owner
    // words.
    KvlHandle copy = s->spareTable;
    const size_t size = KvlGetHandleSize(s->instanceTemplate);
    if (copy != nullptr) {
        s->spareTable = nullptr;
        std::memcpy(KvlHandleData(copy), KvlHandleData(s->instanceTemplate), size);
        return copy;
    }
    copy = KvlDuplicateHandle(s->instanceTemplate);
    if (copy == nullptr) RaiseError(Values(context), kRuntimeErrorOutOfMemory);
    return copy;
}

// The script's own instance: made on first need, with its declared
// properties, and kept until the script is freed.
KvlHandle OwnInstance(ExecContext *context, KvlHandle script) {
    if (ScriptOf(script)->ownInstance != nullptr) return ScriptOf(script)->ownInstance;
    KvlHandle table = DeclaredPropertyTable(context, script);
    if (table == nullptr) return nullptr;
    ScriptOf(script)->ownInstance = table;
    // The table joins no object list, yet it counts as one collectable. The early return above
    // keeps it from being counted again while the script holds it.
    ++context->values.collectableCount;
    return table;
}

// For the globals object the script is null, and after DisposeGlobalsObject the table is null too,
// so users of a Target must check both.
Target TargetOfChild(KvlHandle child) {
    ChildObject *c = ChildOf(child);
    return Target{c->parent, c->table, child};
}

// The object held in a table's `ancestor` property, other than the child itself.
KvlHandle AncestorOf(const Target &t) {
    // Null ends a walk: no table, no `ancestor` slot, a slot without an object, or a child that is
    // its own ancestor. For a script's own instance t.child is null, so the last test cannot
    // apply.
    if (t.table == nullptr) return nullptr;
    ScriptValue *slot = IdHashLookup(t.table, kSymAncestor, false, nullptr);
    if (slot == nullptr || slot->type != kValueObject || slot->data == 0) return nullptr;
    KvlHandle a = ValueHandle(*slot);
    return a == t.child ? nullptr : a;
}

// The error carries the message or property name being looked for when the chain was given up.
void RaiseAncestorLoop(ExecContext *context, SymbolId name) {
    RaiseErrorWithValue(Values(context), kRuntimeErrorTooManyNestedHandlerCalls, kValueSymbol,
                        static_cast<uint32_t>(name));
}

// ---- The built-in object methods -----------------------------------------------------

int32_t TableCount(KvlHandle table) { return table != nullptr ? IdHashCount(table) : 0; }

// Like the other built-in methods, returns 1 when the message is dealt with, a raised error
// included, and 0 when the argument count does not fit, so that the walk goes on. Argument 1 is
// the receiver and argument 2 the key. An integer key is a position from 1, so 1 reads entry 0,
// and one out of range is an error. A symbol missing from the table gives void, and the ancestors
// are not asked.
int GetaProp(ExecContext *context, const Target &t) {
    ValueContext *v = Values(context);
    if (CallCount(v) != 2) return 0;
    ScriptValue key = *Arg(v, 2);
    ScriptValue result = VoidValue();
    if (key.type == kValueInteger) {
        int32_t n = ValueInt(key);
        ScriptValue *slot = n >= 1 && t.table != nullptr ? IdHashValueAt(t.table, n - 1, nullptr) : nullptr;
        if (slot == nullptr) {
            RaiseErrorWithValue(v, kRuntimeErrorIndexOutOfRange, key.type, key.data);
            return 1;
        }
        result = *slot;
    } else if (key.type == kValueSymbol) {
        ScriptValue *slot = t.table != nullptr ? IdHashLookup(t.table, ValueInt(key), false, nullptr) : nullptr;
        if (slot != nullptr) result = *slot;
    } else {
        RaiseErrorWithValue(v, kRuntimeErrorSymbolExpected, key.type, key.data);
        return 1;
    }
    // The table keeps its own reference, so the copy handed back needs another.
    RetainValue(v, &result);
    ReturnFromBuiltin(v, &result);
    return 1;
}

// An integer key can only overwrite an existing entry, while a symbol key adds the property when
// it is missing. The target is taken by value because a script without an instance gets one here,
// and only this call needs to know.
int SetaProp(ExecContext *context, Target t) {
    ValueContext *v = Values(context);
    if (CallCount(v) != 3) return 0;
    ScriptValue key = *Arg(v, 2);
    ScriptValue *slot = nullptr;
    if (key.type == kValueInteger) {
        int32_t n = ValueInt(key);
        slot = n >= 1 && t.table != nullptr ? IdHashValueAt(t.table, n - 1, nullptr) : nullptr;
        if (slot == nullptr) {
            RaiseErrorWithValue(v, kRuntimeErrorIndexOutOfRange, key.type, key.data);
            return 1;
        }
    } else if (key.type == kValueSymbol) {
        if (t.table == nullptr && t.script != nullptr) t.table = OwnInstance(context, t.script);
        if (t.table == nullptr) return 1;
        slot = IdHashLookup(t.table, ValueInt(key), true, nullptr);
        if (slot == nullptr) {
            RaiseError(v, kRuntimeErrorOutOfMemory);
            return 1;
        }
        if (ValueInt(key) == kSymAncestor) {
            // Changing `ancestor` changes which objects messages reach, so the engine's hook is
            // told before the new value is stored.
            ScriptEngineState *state = EngineOf(context);
            if (state->hooks.channelInstancesActive != nullptr) state->hooks.channelInstancesActive(context);
            // Looked up again because the hook may have changed the table, which would leave the
            // earlier slot pointer stale.
            slot = IdHashLookup(t.table, kSymAncestor, true, nullptr);
            if (slot == nullptr) return 1;
        }
    } else {
        RaiseErrorWithValue(v, kRuntimeErrorSymbolExpected, key.type, key.data);
        return 1;
    }
    ScriptValue *value = Arg(v, 3);
    // The value moves from the argument to the slot with its reference, and the argument becomes
    // void so that clearing the arguments does not release it a second time.
    ScriptValue moved = *value;
    *value = VoidValue();
    ScriptValue old = *slot;
    *slot = moved;
    // Released only after the slot holds the new value: a release can run other code, which must
    // not find the dying value in the table.
    ReleaseValue(v, old);
    ReturnInteger(v, 0);
    return 1;
}

// Gives the name at a position, counted from 1, as a symbol. Any key that converts to an integer
// will do here, whereas getaProp chooses by the key's type.
int GetPropAt(ExecContext *context, const Target &t) {
    ValueContext *v = Values(context);
    if (CallCount(v) != 2) return 0;
    ScriptValue key = *Arg(v, 2);
    int32_t n = 0;
    if (!ValueToIntegerChecked(v, &key, &n)) return 1;
    int32_t name = -1;
    if (n < 1 || t.table == nullptr || IdHashEntryAt(t.table, n - 1, nullptr) == nullptr) {
        RaiseErrorWithValue(v, kRuntimeErrorIndexOutOfRange, key.type, key.data);
        return 1;
    }
    name = IdHashEntryAt(t.table, n - 1, nullptr)->key;
    ReturnFromBuiltinTyped(v, kValueSymbol, static_cast<uint32_t>(name));
    return 1;
}

// Asks only the script of the level it is called for. With a count of 2 the first level answers, 0
// included, so a handler found only in an ancestor is not reported.
int HandlerMethod(ExecContext *context, const Target &t) {
    ValueContext *v = Values(context);
    if (CallCount(v) != 2) return 0;
    ScriptValue key = *Arg(v, 2);
    if (key.type != kValueSymbol) {
        RaiseErrorWithValue(v, kRuntimeErrorSymbolExpected, key.type, key.data);
        return 1;
    }
    int found = t.script != nullptr && FindScriptHandler(context, t.script, ValueInt(key)) >= 0;
    ReturnInteger(v, found ? 1 : 0);
    return 1;
}

// The list holds the handlers of this level's script in record order. With no script, or no
// handlers, it is empty rather than an error.
int HandlersMethod(ExecContext *context, const Target &t) {
    ValueContext *v = Values(context);
    KvlHandle list = NewList(v, t.script != nullptr ? ScriptOf(t.script)->handlerCount : 0);
    if (list == nullptr) {
        RaiseError(v, kRuntimeErrorOutOfMemory);
        return 1;
    }
    int32_t n = t.script != nullptr ? ScriptOf(t.script)->handlerCount : 0;
    for (int32_t i = 0; i < n; ++i) {
        HandlerRecord *r = HandlerRecordAt(t.script, i);
        SymbolId name = r != nullptr ? NameIndexToSymbol(context, ScriptOf(t.script)->contextIndex, r->nameIndex) : -1;
        // A record whose name has no symbol is left out, so the list can be shorter than
        // handlerCount.
        if (name < 0) continue;
        ScriptValue symbol = SymbolValue(name);
        if (!ListAppendValue(v, list, &symbol)) {
            ReleaseObjectBlock(v, list);
            RaiseError(v, kRuntimeErrorOutOfMemory);
            return 1;
        }
    }
    ScriptValue result = ObjectValue(list);
    ReturnFromBuiltin(v, &result);
    return 1;
}

// Takes the target by reference, so an instance made for `count` stays in the caller's target too.
// A return of 0 means the message is none of these or came with the wrong argument count.
int BuiltinObjectMethod(ExecContext *context, Target &t, SymbolId message) {
    ValueContext *v = Values(context);
    switch (message) {
    case kSymGetaProp: return GetaProp(context, t);
    case kSymGetPropAt: return GetPropAt(context, t);
    case kSymSetaProp: return SetaProp(context, t);
    case kSymCount:
        if (CallCount(v) != 1) return 0;
        // The script's own instance is made just to be counted: a script that declares three
        // different properties answers 3 even before anything has used them.
        if (t.table == nullptr && t.child == nullptr && t.script != nullptr) t.table = OwnInstance(context, t.script);
        if (v->errorNumber != 0) return 1;
        ReturnInteger(v, TableCount(t.table));
        return 1;
    case kSymHandler: return HandlerMethod(context, t);
    case kSymHandlers: return HandlersMethod(context, t);
    default: return 0;
    }
}

// The handler call made pending, with me's properties as the receiver.
int MakeHandlerPending(ExecContext *context, Target t, int32_t handler) {
    // Runs nothing itself: it leaves script, handler and receiver in the context and sets the
    // state that tells the interpreter to make the call. A script that declares no properties and
    // has no instance runs with a null receiver, which saves making an empty table.
    if (t.table == nullptr && t.child == nullptr && ScriptOf(t.script)->propertyCount > 0) {
        t.table = OwnInstance(context, t.script);
        if (t.table == nullptr) return 1;
    }
    context->pendingScript = t.script;
    context->pendingHandler = handler;
    context->pendingReceiver = t.table;
    if (t.child != nullptr) {
        // The activation holds the child: its handler may drop every other
        // reference (`me` is only an argument) while the properties are in use.
        if (context->pendingInstance != nullptr) ReleaseObjectBlock(Values(context), context->pendingInstance);
        // This reference travels with pendingInstance. Releasing the earlier pending child just
        // above can free other objects, so the caller must hold this child until here, as
        // ChildMessageQuick does with a count of its own.
        ++ObjectHeaderOf(t.child)->refCount;
        context->pendingInstance = t.child;
    }
    context->values.state = kStateCallPending;
    return 1;
}

// The object's call-method, holding a reference while it runs.
int CallOtherObject(ExecContext *context, KvlHandle object, SymbolId message) {
    const TypeMethodTable *m = ObjectMethods(object);
    if (m == nullptr || m->callMethod == nullptr) return 0;
    // The method may replace the `ancestor` property that holds this object, which could otherwise
    // free it in the middle of its own call.
    ++ObjectHeaderOf(object)->refCount;
    int handled = m->callMethod(Values(context), object, message);
    ReleaseObjectBlock(Values(context), object);
    return handled;
}

// The globals object has no script. It gives -1, and the walk goes on to the built-in methods.
int32_t HandlerIndexOf(ExecContext *context, KvlHandle script, SymbolId message) {
    return script != nullptr ? FindScriptHandler(context, script, message) : -1;
}

// ---- Properties ----------------------------------------------------------------------

int InstanceProperty(ExecContext *context, Target t, int isSet, SymbolId name, ScriptValue *value) {
    // Returns 1 when the access is dealt with, an error included, and 0 when the property is
    // unknown. A get replaces what *value held, with a reference of its own; a set moves *value
    // into the slot and leaves void behind. A set goes to the nearest level that already has the
    // property, so it can change an ancestor's, and it adds none.
    ValueContext *v = Values(context);
    if (isSet && name == kSymAncestor) {
        ScriptEngineState *state = EngineOf(context);
        if (state->hooks.channelInstancesActive != nullptr) state->hooks.channelInstancesActive(context);
    }
    // Null when the walk starts at a script's own instance. A loop is then caught by the depth
    // bound alone.
    const KvlHandle start = t.child;
    for (int32_t depth = 0;; ++depth) {
        // A declared property that is still void has a slot and counts as found, so it hides one
        // of the same name further up.
        ScriptValue *slot = t.table != nullptr ? IdHashLookup(t.table, name, false, nullptr) : nullptr;
        if (slot != nullptr) {
            if (isSet) {
                ScriptValue old = *slot;
                *slot = *value;
                *value = VoidValue();
                ReleaseValue(v, old);
            } else {
                ReleaseValue(v, *value);
                *value = *slot;
                RetainValue(v, value);
            }
            return 1;
        }
        KvlHandle ancestor = AncestorOf(t);
        if (ancestor == nullptr) break;
        // Two stops are needed. A chain A, B, A is caught when it meets its start again, but A, B,
        // C, B never returns to A and ends at the bound. With a bound of N, at most N levels are
        // searched, and the error comes only if another ancestor follows.
        if (depth + 1 >= kMaxAncestorDepth || (start != nullptr && ancestor == start)) {
            RaiseAncestorLoop(context, name);
            return 1;
        }
        // An ancestor of another type decides for itself and its answer is final: neither the
        // levels beyond it nor the `script` and `count` answers below are tried. The reference
        // keeps it alive during the call.
        if (!IsChildObject(ancestor)) {
            const TypeMethodTable *m = ObjectMethods(ancestor);
            if (m == nullptr || m->property == nullptr) break;
            ++ObjectHeaderOf(ancestor)->refCount;
            int handled = m->property(v, ancestor, isSet, name, value);
            ReleaseObjectBlock(v, ancestor);
            return handled;
        }
        t = TargetOfChild(ancestor);
    }
    // A set that found no slot is refused here, which leaves *value with the caller. For a get, t
    // is now the last level reached, and `script` and `count` answer for that level.
    if (isSet) return 0;
    if (name == kSymScript && t.script != nullptr) {
        ReleaseValue(v, *value);
        *value = ObjectValue(t.script);
        RetainValue(v, value);
        return 1;
    }
    if (name == kSymCount) {
        ReleaseValue(v, *value);
        *value = IntegerValue(TableCount(t.table));
        return 1;
    }
    return 0;
}

// ---- The child object's method table -------------------------------------------------

SymbolId ChildIlk(ValueContext *, KvlHandle) { return kSymInstance; }

// Looks up the first level's handler here, since ScriptCallMethod searches only the levels after
// it.
int ChildCallMethod(ValueContext *v, KvlHandle h, SymbolId message) {
    ExecContext *context = ExecOf(v);
    KvlHandle parent = ChildOf(h)->parent;
    return ScriptCallMethod(context, parent, h, message, HandlerIndexOf(context, parent, message));
}

// Continues a message above the handler that is running. For a chain A, B, C, a handler of B still
// has A as `me`; starting again from A would find B's handler once more. The frame's receiver is
// B's table, so its owner gives B, and the index -1 skips B's own handler, which makes C the next
// script searched. When the running script has no such handler, the walk starts at h, passing over
// its script's handler.
int ChildCallAncestor(ValueContext *v, KvlHandle h, SymbolId message) {
    ExecContext *context = ExecOf(v);
    KvlHandle running = context->frame.script;
    if (running != nullptr && FindScriptHandler(context, running, message) >= 0) {
        KvlHandle me = context->frame.receiver != nullptr ? TableOwner(context->frame.receiver) : nullptr;
        if (me != nullptr && IsChildObject(me)) return ScriptCallMethod(context, running, me, message, -1);
        return ScriptCallMethod(context, running, nullptr, message, -1);
    }
    return ScriptCallMethod(context, ChildOf(h)->parent, h, message, -1);
}

// Spares are kept only for a script that outlives the child being freed (a
// script that is being freed, count -1, or that this child holds last, keeps none).
bool KeepsSpares(KvlHandle parent) { return kKeepSpareBlocks && ScriptOf(parent)->object.refCount > 1; }

// A child's property table goes with the child: nothing else can reach it
// (its owner words are cleared first), so its slots are walked directly.
// An unchanged-size table becomes its script's spare.
void ReleaseChildTable(ValueContext *v, KvlHandle table, KvlHandle parent) {
    // Cleared before any value is released, so that code run by a release cannot come from the
    // table to a child that is going.
    SetTableOwner(table, nullptr);
    uint32_t used = 0;
    IdHashEntry *e = IdHashEntries(table, &used);
    for (uint32_t s = 0; e != nullptr && s < used; ++s) {
        if (e[s].key == kIdHashEmptyKey || e[s].value.type == kValueVoid) continue;
        ScriptValue old = e[s].value;
        // Made void before the release, so that no slot still holds a value whose reference is
        // gone.
        e[s].value = VoidValue();
        if (!ValueOwns(old.type)) continue;
        ReleaseValue(v, old);
        e = IdHashEntries(table, &used); // a release may have run anything
    }
    // One spare at most is kept. A table that grew through added properties has another size than
    // the template and could not take its bytes in DeclaredPropertyTable.
    CompiledScript *s = ScriptOf(parent);
    if (KeepsSpares(parent) && s->spareTable == nullptr && s->instanceTemplate != nullptr &&
        KvlGetHandleSize(table) == KvlGetHandleSize(s->instanceTemplate)) {
        s->spareTable = table;
        return;
    }
    KvlDisposeHandle(table);
}

// Runs when the last reference goes. The order matters: the fields are cleared before anything is
// released, the table goes while the script is still held, the block is then kept or disposed, and
// the script's reference is given up last.
void ChildDestroy(ValueContext *v, KvlHandle h) {
    ExecContext *context = ExecOf(v);
    ChildObject *c = ChildOf(h);
    ScriptEngineState *state = EngineOf(context);
    // The engine's pointer is dropped with the block, so GlobalsObject makes a new object next
    // time instead of returning a freed one.
    if (state != nullptr && state->globalsObject == h) state->globalsObject = nullptr;
    KvlHandle parent = c->parent, table = c->table;
    c->parent = nullptr;
    c->table = nullptr;
    // Only the globals object has no parent. Its table is the engine's and is left alone.
    if (parent == nullptr) {
        DisposeRingObject(v, h);
        return;
    }
    if (table != nullptr) ReleaseChildTable(v, table, parent);
    // The block is kept before the script's reference goes: that may free the script and its spares.
    if (KeepsSpares(parent) && ScriptOf(parent)->spareChild == nullptr) {
        // A spare block leaves the object list and the collectable count, so the collector does
        // not meet it. NewChildObject undoes both when it uses the block again.
        ObjectListUnlink(h);
        --v->collectableCount;
        ScriptOf(parent)->spareChild = h;
    } else {
        DisposeRingObject(v, h);
    }
    // Gives back the reference that NewRawInstance took for the child.
    ReleaseCompiledScript(context, parent);
}

void ChildDescribe(ValueContext *, KvlHandle h, DescribeSinkFn sink, void *sinkArg) {
    ChildObject *c = ChildOf(h);
    PascalBuffer text;
    char line[320];
    int n;
    if (c->parent == nullptr) {
        n = std::snprintf(line, sizeof line, "(the globals)");
    } else {
        PascalBuffer name;
        PascalSetEmpty(name);
        ScriptValue cached = ScriptOf(c->parent)->cached[0];
        if (ValueIsString(cached.type)) StringValueToPascal(&cached, name);
        // The mask drops the top bit of the count and prints the other 31. Even with a
        // 255-character name, a ten-digit count and a 16-digit address the text stays under 300
        // characters, so it fits the buffer and n is its true length.
        n = std::snprintf(line, sizeof line, "<offspring \"%.*s\" %ld %lx>", static_cast<int>(PascalLength(name)),
                          reinterpret_cast<const char *>(name + 1), static_cast<long>(c->header.refCount & INT32_MAX),
                          static_cast<unsigned long>(reinterpret_cast<uintptr_t>(h)));
    }
    PascalFromBytes(text, line, n > 0 ? static_cast<size_t>(n) : 0);
    sink(sinkArg, text);
}

int ChildProperty(ValueContext *v, KvlHandle h, int isSet, SymbolId property, ScriptValue *value) {
    return InstanceProperty(ExecOf(v), TargetOfChild(h), isSet, property, value);
}

// A null table is accepted, since the globals object loses its table when the engine disposes it
// and a script may have no instance yet.
void MarkTableValues(ValueContext *v, KvlHandle table) {
    if (table == nullptr) return;
    int32_t position = 0, key = 0;
    ScriptValue value;
    while (IdHashNext(table, &position, &key, &value)) MarkHeldValue(v, &value);
}

// A child reaches its script as well as its property values, and both must be marked or the sweep
// could take something still in use. The globals object has only values.
void ChildMark(ValueContext *v, KvlHandle h) {
    ChildObject *c = ChildOf(h);
    if (c->parent != nullptr) MarkHeldObject(v, c->parent);
    MarkTableValues(v, c->table);
}

// The sweep's counterpart of ChildDestroy: it drops what the child holds but leaves the block to
// the sweep, and it keeps no spares. Each field is cleared as its content goes, so a later step
// cannot release it again.
void ChildReleaseContents(ValueContext *v, KvlHandle h) {
    ChildObject *c = ChildOf(h);
    if (c->parent == nullptr) return; // the globals are the engine's
    KvlHandle parent = c->parent;
    c->parent = nullptr;
    SweepReleaseKeepMark(v, parent);
    if (c->table != nullptr) {
        int32_t n = static_cast<int32_t>(IdHashSlotCount(c->table));
        for (int32_t s = 0; s < n; ++s) {
            IdHashEntry *e = IdHashSlot(c->table, s);
            // Void, integer and other uncounted values hold no reference, and empty slots hold no
            // value, so both are passed over.
            if (e != nullptr && e->key != kIdHashEmptyKey && ValueIsCounted(e->value.type))
                SweepReleaseHeldValue(v, &e->value);
        }
        // The sweep disposes the block; the table goes with it.
        KvlHandle table = c->table;
        c->table = nullptr;
        ExecContext *context = ExecOf(v);
        // The table outlives the child for a moment, so the link back to it is cut first.
        SetTableOwner(table, nullptr);
        ReleaseVariableTable(context, table);
    }
}

// A child in a value stream: an instance record of its parent script's
// class, with its properties as symbol and value pairs. The globals object
// has no parent and is written as void.
int32_t ChildWrite(ValueStream *vs, KvlHandle h) {
    // After DisposeGlobalsObject the table is null as well, but this return comes before the table
    // is touched.
    ChildObject *c = ChildOf(h);
    if (c->parent == nullptr) return ValueStreamWriteVoid(vs);
    const int32_t count = TableCount(c->table);
    // Each property is written as two values, so three properties announce 6.
    // ScriptObjectReadInstance halves the number again, and the loop below stops at the same
    // count, so the record cannot hold more than it announces.
    int32_t r = WriteObjectRecord(vs, h, c->parent, 0, 2 * static_cast<uint32_t>(count));
    int32_t position = 0, key = 0;
    ScriptValue value;
    // The table stays as it is while it is written: nothing runs meanwhile.
    for (int32_t written = 0; r == 0 && written < count && IdHashNext(c->table, &position, &key, &value); ++written) {
        ScriptValue name = SymbolValue(key);
        r = WriteValue(vs, &name);
        if (r == 0) r = WriteValue(vs, &value);
    }
    return r;
}

} // namespace

// The order must follow the fields of TypeMethodTable. The address is also the type's identity:
// IsChildObject compares an object's table with this one, so there must be a single instance.
const TypeMethodTable kChildObjectMethods = {
    ChildIlk,        ChildCallMethod,  ChildCallAncestor,    ChildDestroy,
    ChildDescribe,   MethodNoInteger,  ChildProperty,        MethodNoTellBegin,
    MethodNoTellEnd, MethodNotHandled, MethodNoOperator,     DotPropertyByProperty,
    RelinkObject,    ChildMark,        ChildReleaseContents, SweepReleaseKeepMark,
    ChildWrite,      nullptr,
};

// ---- Making children -------------------------------------------------------------------

KvlHandle NewChildObject(ExecContext *context, KvlHandle table, KvlHandle parent) {
    // Takes over the table but does not retain the parent; that is left to the caller. When it
    // returns null the table still belongs to the caller.
    ValueContext *v = Values(context);
    // Children go into the list of references, while the globals object, which has no parent, goes
    // among the roots.
    ObjectList *ring = parent != nullptr ? &v->engine->references : &v->engine->roots;
    KvlHandle h = parent != nullptr ? ScriptOf(parent)->spareChild : nullptr;
    if (h != nullptr) {
        // As NewRingObject makes one, in the spare block.
        ScriptOf(parent)->spareChild = nullptr;
        std::memset(KvlHandleData(h), 0, sizeof(ChildObject));
        ChildOf(h)->header.methods = &kChildObjectMethods;
        ChildOf(h)->header.refCount = 1;
        ObjectListInsert(ring, h);
        ++v->collectableCount;
    } else {
        h = NewRingObject(v, &kChildObjectMethods, sizeof(ChildObject), ring);
    }
    if (h == nullptr) return nullptr;
    ChildObject *c = ChildOf(h);
    c->parent = parent;
    c->table = table;
    // The globals table gets no owner, so a frame running on it leads to no child.
    if (parent != nullptr) SetTableOwner(table, h);
    return h;
}

// The child does not yet count as a holder of its script. NewRawInstance adds that reference, and
// ChildDestroy releases it, so a child made here must not be let go without it.
KvlHandle MakeInstanceOf(ExecContext *context, KvlHandle script) {
    KvlHandle table = DeclaredPropertyTable(context, script);
    if (table == nullptr) return nullptr;
    KvlHandle child = NewChildObject(context, table, script);
    if (child == nullptr) {
        KvlDisposeHandle(table);
        RaiseError(Values(context), kRuntimeErrorOutOfMemory);
    }
    return child;
}

// A null script gives null without an error; the other failures have raised one. The child comes
// with one reference, which belongs to the caller.
KvlHandle NewRawInstance(ExecContext *context, KvlHandle script) {
    if (script == nullptr) return nullptr;
    KvlHandle child = MakeInstanceOf(context, script);
    if (child != nullptr) RetainCompiledScript(context, script);
    return child;
}

// Made on first need. The single reference is the engine's, so a caller that stores the handle
// must add its own.
KvlHandle GlobalsObject(ExecContext *context) {
    ScriptEngineState *state = EngineOf(context);
    if (state == nullptr || state->globals == nullptr) return nullptr;
    if (state->globalsObject == nullptr) state->globalsObject = NewChildObject(context, state->globals, nullptr);
    return state->globalsObject;
}

void DisposeGlobalsObject(ExecContext *context) {
    ScriptEngineState *state = EngineOf(context);
    if (state == nullptr || state->globalsObject == nullptr) return;
    // The globals table goes with the engine: the object no longer reaches
    // it. The engine's own reference goes; values that still hold the
    // object keep the block.
    KvlHandle h = state->globalsObject;
    state->globalsObject = nullptr;
    // From here on, values that still hold the object find no properties in it and a count of 0.
    ChildOf(h)->table = nullptr;
    ReleaseObjectBlock(Values(context), h);
}

bool IsChildObject(KvlHandle h) { return ObjectIsOfType(h, &kChildObjectMethods); }

// A null pointer, a value that is no object and an object value without a handle are all answered
// with false.
bool IsScriptOrChildObject(const ScriptValue *value) {
    if (value == nullptr || value->type != kValueObject || value->data == 0) return false;
    KvlHandle h = ValueHandle(*value);
    return ObjectIsOfType(h, &kChildObjectMethods) || ObjectIsOfType(h, &kCompiledScriptMethods);
}

// Null means either that the object is no child or that it is the globals object, so it does not
// tell the two apart.
KvlHandle ChildObjectParentScript(KvlHandle h) { return IsChildObject(h) ? ChildOf(h)->parent : nullptr; }
KvlHandle ChildObjectTable(KvlHandle h) { return IsChildObject(h) ? ChildOf(h)->table : nullptr; }

// Adds no reference: the child stays alive through the one the call took in MakeHandlerPending.
KvlHandle FrameHeldInstance(KvlHandle receiver) { return receiver != nullptr ? TableOwner(receiver) : nullptr; }

// Gives back the reference MakeHandlerPending took for the running handler, so it must be called
// once for each such call. A receiver without an owner, such as a script's own table, took none.
void ReleaseFrameInstance(ExecContext *context, KvlHandle receiver) {
    KvlHandle child = receiver != nullptr ? TableOwner(receiver) : nullptr;
    if (child != nullptr) ReleaseObjectBlock(Values(context), child);
}

// ---- Messages ----------------------------------------------------------------------------

int ScriptCallMethod(ExecContext *context, KvlHandle script, KvlHandle instance, SymbolId message, int32_t handler) {
    // The handler index is for the first level only. Passing -1 skips that level's script handler,
    // as callAncestor needs, but its built-in methods are still tried. Returns 1 when the message
    // is dealt with or an error was raised, and 0 when nothing answers.
    ValueContext *v = Values(context);
    Target t{script, nullptr, instance};
    if (instance != nullptr) t = TargetOfChild(instance);
    else if (script != nullptr) t.table = ScriptOf(script)->ownInstance;
    const KvlHandle start = instance;
    // The ancestor chain is walked here, not by recursion: a chain that loops
    // or runs deeper than the bound ends in a runtime error.
    for (int32_t depth = 0;; ++depth) {
        // Tested before the built-in methods, so a script that defines a handler named `count`
        // replaces the built-in one.
        if (handler >= 0 && t.script != nullptr) return MakeHandlerPending(context, t, handler);
        if (BuiltinObjectMethod(context, t, message)) return 1;
        // An error raised on the way counts as handled. Going on would let a further level run a
        // handler over it.
        if (v->errorNumber != 0) return 1;
        KvlHandle ancestor = AncestorOf(t);
        if (ancestor == nullptr) break;
        if (depth + 1 >= kMaxAncestorDepth || (start != nullptr && ancestor == start)) {
            RaiseAncestorLoop(context, message);
            return 1;
        }
        // An ancestor of another type takes over completely, and its answer ends the walk.
        if (!IsChildObject(ancestor)) return CallOtherObject(context, ancestor, message);
        t = TargetOfChild(ancestor);
        handler = HandlerIndexOf(context, t.script, message);
    }
    // Reached only when the whole chain has declined, so a handler or another object's method for
    // these names comes first. t is then the last level of the chain.
    switch (message) {
    case kSymGetAt:
    case kSymGetProp: return GetaProp(context, t);
    case kSymSetAt:
    case kSymSetProp: return SetaProp(context, t);
    default: return 0;
    }
}

namespace {

// The names the object methods and the end of the walk answer themselves.
bool IsObjectMethodName(SymbolId m) {
    // Must list every message that BuiltinObjectMethod and the end of ScriptCallMethod answer.
    // ChildMessageWalk looks only for handlers, so a name left out here would be reported as
    // unanswered.
    switch (m) {
    case kSymGetaProp:
    case kSymGetPropAt:
    case kSymSetaProp:
    case kSymCount:
    case kSymHandler:
    case kSymHandlers:
    case kSymGetAt:
    case kSymGetProp:
    case kSymSetAt:
    case kSymSetProp: return true;
    default: return false;
    }
}

// FindScriptHandler with its kept answers read here. The last message the
// script has no handler for is kept apart as well: a message that passes up
// a chain, or a `return` offered to a child, keeps meeting the same scripts
// without a handler for it. A script's handlers only change with its
// contents, which clear both.
inline int32_t KeptHandlerIndex(ExecContext *context, KvlHandle script, SymbolId message) {
    CompiledScript *s = ScriptOf(script);
    if (message > 0 && s->handlerLookup != nullptr) {
        if (s->missingLookup == message) return -1;
        // Four answers are kept, chosen by the low two bits of the message. 130 and 254 both give
        // 2 and so share an entry, which is why the stored message is compared before its index is
        // used.
        const int32_t *recent = s->recentLookups[static_cast<uint32_t>(message) & 3u];
        if (recent[0] == message) return recent[1];
    }
    const int32_t index = FindScriptHandler(context, script, message);
    // Remembered only when no error is set: a lookup that failed has not shown that the handler is
    // absent, and keeping its answer would hide the handler later.
    if (index < 0 && message > 0 && context->values.errorNumber == 0) ScriptOf(script)->missingLookup = message;
    return index;
}

// The walk ScriptCallMethod makes for a message to a child, where it only
// looks things up: level by level, the script's handler, else the table's
// `ancestor` when that is another child. 1 with the level and handler that
// answer; 0 when no level answers (nothing done); 2 when a lookup raised an
// error (the message counts as handled, as there); -1 when the general walk
// must decide (an object method name, a level without a script, an ancestor
// that is no child, the depth bound or the first child met again).
int ChildMessageWalk(ExecContext *context, KvlHandle child, SymbolId message, Target *found, int32_t *handler) {
    // With an error already set, a failed lookup could not be told from an old error, so the
    // general walk decides.
    if (context->values.errorNumber != 0 || IsObjectMethodName(message)) return -1;
    KvlHandle at = child;
    for (int32_t depth = 0;; ++depth) {
        const ChildObject *c = ChildOf(at);
        KvlHandle script = c->parent;
        // The globals object has no script to look in, but ScriptCallMethod can still answer for
        // it.
        if (script == nullptr) return -1;
        const int32_t index = KeptHandlerIndex(context, script, message);
        if (index >= 0) {
            *found = Target{script, c->table, at};
            *handler = index;
            return 1;
        }
        if (context->values.errorNumber != 0) return 2;
        const ScriptValue *slot = IdHashFindInline(c->table, kSymAncestor);
        // The same conditions under which AncestorOf gives null, with the self-reference tested
        // just below. Both mean the chain ends here and nobody answered.
        if (slot == nullptr || slot->type != kValueObject || slot->data == 0) return 0;
        KvlHandle ancestor = ValueHandle(*slot);
        if (ancestor == at) return 0;
        // The same bounds as in ScriptCallMethod, but no error is raised here. Nothing has been
        // made pending or run so far, so the general walk can start over from the first child and
        // raise it.
        if (depth + 1 >= kMaxAncestorDepth || ancestor == child || !ObjectIsOfType(ancestor, &kChildObjectMethods))
            return -1;
        at = ancestor;
    }
}

} // namespace

// Returns 1 when handled, 0 when no level answers and -1 when the caller must take the general
// path, in which case nothing has been called.
int ChildMessageQuick(ExecContext *context, KvlHandle child, SymbolId message) {
    Target t{};
    int32_t handler = -1;
    switch (ChildMessageWalk(context, child, message, &t, &handler)) {
    case 0: return 0;
    case 1: {
        // Held while an earlier pending child goes, as the call-method holds it.
        ObjectHeader *held = ObjectHeaderOf(child);
        ++held->refCount;
        MakeHandlerPending(context, t, handler);
        ValueContext *v = Values(context);
        // The plain decrement is enough while another reference remains and no collection runs. A
        // child with one reference goes to 2 here, to 3 when it becomes the pending instance
        // itself, and back to 2. In the other cases the full release must decide, as it may have
        // to free the child.
        if (held->refCount > 1 && (v->engine == nullptr || !v->engine->collecting)) --held->refCount;
        else ReleaseObjectBlock(v, child);
        return 1;
    }
    case 2: return 1;
    default: return -1;
    }
}

// True only when the walk is certain that no level answers. False also covers a lookup error and
// the cases left to the general walk, so it does not promise that a handler exists.
bool ChildIgnoresMessage(ExecContext *context, KvlHandle child, SymbolId message) {
    if (!IsChildObject(child)) return false;
    Target t{};
    int32_t handler = -1;
    return ChildMessageWalk(context, child, message, &t, &handler) == 0;
}

// ---- The script object's method bodies ---------------------------------------------------

int ScriptObjectCallMethod(ValueContext *v, KvlHandle h, SymbolId message) {
    ExecContext *context = ExecOf(v);
    // These three messages make a child. Any other goes to the script itself, on its own instance
    // instead of a new table.
    if (message == kSymNew || message == kSymBirth || message == kSymRawNew) {
        KvlHandle child = NewRawInstance(context, h);
        if (child == nullptr) return 1;
        // The raw form returns the child at once, with the reference it was made with and without
        // running a handler.
        if (message == kSymRawNew) {
            ScriptValue result = ObjectValue(child);
            ReturnFromBuiltin(v, &result);
            return 1;
        }
        // The child takes the script's place as argument 1 (or is pushed as
        // it when the call has none), so that `new` runs with it as `me`.
        ScriptValue *first = CallCount(v) >= 1 ? Arg(v, 1) : nullptr;
        if (first != nullptr) {
            // The argument takes over the child's first reference. The script's reference is
            // released after the swap, and by then the child holds the script too.
            ScriptValue old = *first;
            *first = ObjectValue(child);
            ReleaseValue(v, old);
        } else {
            ReleaseObjectBlock(v, child);
            RaiseError(v, kRuntimeErrorWrongNumberOfParameters);
            return 1;
        }
        int32_t handler = KeptHandlerIndex(context, h, message);
        // The handler's own result becomes the result of the call, so a `new` handler must itself
        // return the child if the caller is to get it.
        if (handler >= 0) return MakeHandlerPending(context, TargetOfChild(child), handler);
        if (ScriptCallMethod(context, h, child, message, -1)) return 1;
        if (v->errorNumber != 0) return 1;
        ScriptValue result = ObjectValue(child);
        // With no handler to run, the child is the result. The argument still holds the first
        // reference, so the result needs a second one.
        RetainValue(v, &result);
        ReturnFromBuiltin(v, &result);
        return 1;
    }
    return ScriptCallMethod(context, h, nullptr, message, FindScriptHandler(context, h, message));
}

int ScriptNewQuick(ExecContext *context, KvlHandle script, SymbolId message) {
    // -1 says that this is none of the messages that make a child and that nothing has been done.
    if (message != kSymNew && message != kSymBirth && message != kSymRawNew) return -1;
    // As the call-method is called: held while the call's argument gives it up.
    ++ObjectHeaderOf(script)->refCount;
    int handled = ScriptObjectCallMethod(Values(context), script, message);
    ReleaseObjectBlock(Values(context), script);
    return handled;
}

int ScriptObjectCallAncestor(ValueContext *v, KvlHandle, SymbolId message) {
    ExecContext *context = ExecOf(v);
    KvlHandle running = context->frame.script;
    // The object it is called on plays no part: the walk starts from the running handler's script
    // and child, so with no handler running there is nowhere to start. The index -1 skips the
    // running script's own handler.
    if (running == nullptr) return 0;
    KvlHandle me = context->frame.receiver != nullptr ? TableOwner(context->frame.receiver) : nullptr;
    return ScriptCallMethod(context, running, me != nullptr && IsChildObject(me) ? me : nullptr, message, -1);
}

void DescribeQuotedName(const char *opening, ScriptValue name, DescribeSinkFn sink, void *sinkArg) {
    PascalBuffer held, text;
    PascalSetEmpty(held);
    if (ValueIsString(name.type)) StringValueToPascal(&name, held);
    char line[300];
    // The opening brings its own parenthesis and this adds the closing one, as in (script "Ball").
    // With a name of 255 characters that makes 266, which fits the buffer.
    int n = std::snprintf(line, sizeof line, "%s\"%.*s\")", opening, static_cast<int>(PascalLength(held)),
                          reinterpret_cast<const char *>(held + 1));
    PascalFromBytes(text, line, n > 0 ? static_cast<size_t>(n) : 0);
    sink(sinkArg, text);
}

void ScriptObjectDescribe(ValueContext *, KvlHandle h, DescribeSinkFn sink, void *sinkArg) {
    DescribeQuotedName("(script ", ScriptOf(h)->cached[0], sink, sinkArg);
}

int ScriptObjectProperty(ValueContext *v, KvlHandle h, int isSet, SymbolId property, ScriptValue *value) {
    ExecContext *context = ExecOf(v);
    // The source text is read-only and does not live in the property table, so it is answered
    // before the table is looked at.
    if (property == kSymText) {
        if (isSet) {
            RaiseErrorWithValue(v, kRuntimeErrorCannotSetThisProperty, kValueSymbol, static_cast<uint32_t>(kSymText));
            return 1;
        }
        ScriptEngineState *state = EngineOf(context);
        int32_t owned = 0;
        // The hook sets `owned` when the handle passes to this code. Otherwise the text still
        // belongs to the hook's side and is only copied.
        KvlHandle text = state->hooks.scriptText != nullptr ? state->hooks.scriptText(context, h, &owned) : nullptr;
        ReleaseValue(v, *value);
        *value = NullValue();
        if (text != nullptr) {
            if (owned) {
                MakeStringFromHandle(v, text, value); // disposes the text
            } else {
                const char *bytes = static_cast<const char *>(KvlHandleData(text));
                size_t n = KvlGetHandleSize(text);
                // A closing zero byte is not part of the text: three bytes `a`, `b`, 0 give a
                // string of length 2.
                if (n > 0 && bytes[n - 1] == '\0') --n;
                MakeStringValue(v, bytes, n, value);
            }
        } else if (ScriptOf(h)->sourceText != nullptr) {
            // The source kept in the script is used only when the hook gives no text. Without
            // either, the value stays null.
            KvlHandle kept = ScriptOf(h)->sourceText;
            const char *bytes = static_cast<const char *>(KvlHandleData(kept));
            size_t n = KvlGetHandleSize(kept);
            if (n > 0 && bytes[n - 1] == '\0') --n;
            MakeStringValue(v, bytes, n, value);
        }
        return 1;
    }
    // Even a read makes the script's own instance, so that declared properties are found, as void,
    // before anything has set them.
    KvlHandle table = OwnInstance(context, h);
    if (table == nullptr) return 1;
    return InstanceProperty(context, Target{h, table, nullptr}, isSet, property, value);
}

// Marks the cached names and the own instance's values. The template needs no marking, because its
// slots are all void.
void ScriptObjectMark(ValueContext *v, KvlHandle h) {
    CompiledScript *s = ScriptOf(h);
    for (auto &cached : s->cached) MarkHeldValue(v, &cached);
    MarkTableValues(v, s->ownInstance);
}

// ---- Scripts and children in the value stream ------------------------------------------

namespace {

void SetCachedName(ValueContext *v, KvlHandle script, int32_t slot, const uint8_t *pascal) {
    ScriptValue text;
    // When memory runs out the old name stays in the slot; the caller is not told.
    if (!MakeStringValue(v, reinterpret_cast<const char *>(pascal + 1), PascalLength(pascal), &text)) return;
    ScriptValue old = ScriptOf(script)->cached[slot];
    ScriptOf(script)->cached[slot] = text;
    ReleaseValue(v, old);
}

void SetCachedValue(ValueContext *v, KvlHandle script, int32_t slot, const ScriptValue *value) {
    ScriptValue copy = *value;
    // Retained before the old value is released, so that storing the value already in the slot
    // cannot free it in between.
    RetainValue(v, &copy);
    ScriptValue old = ScriptOf(script)->cached[slot];
    ScriptOf(script)->cached[slot] = copy;
    ReleaseValue(v, old);
}

// Compares bytes, so `Ball` and `ball` differ. A value that is no string counts as empty text and
// equals another empty one.
bool SameText(const ScriptValue *a, const ScriptValue *b) {
    PascalBuffer x, y;
    PascalSetEmpty(x);
    PascalSetEmpty(y);
    ScriptValue ca = *a, cb = *b;
    if (ValueIsString(ca.type)) StringValueToPascal(&ca, x);
    if (ValueIsString(cb.type)) StringValueToPascal(&cb, y);
    return PascalLength(x) == PascalLength(y) && std::memcmp(x + 1, y + 1, PascalLength(x)) == 0;
}

bool EmptyText(const ScriptValue *a) {
    PascalBuffer x;
    PascalSetEmpty(x);
    ScriptValue ca = *a;
    if (ValueIsString(ca.type)) StringValueToPascal(&ca, x);
    return PascalLength(x) == 0;
}

} // namespace

int32_t ScriptObjectWrite(ValueStream *vs, KvlHandle h) {
    ValueContext *v = vs->ctx;
    ExecContext *context = ExecOf(v);
    ScriptEngineState *state = context != nullptr ? EngineOf(context) : nullptr;
    // The names are refreshed from the movie that holds the script.
    if (state != nullptr && state->hooks.scriptOwnerNames != nullptr) {
        PascalBuffer member, file, none;
        PascalSetEmpty(member);
        PascalSetEmpty(file);
        PascalSetEmpty(none);
        state->hooks.scriptOwnerNames(context, h, member, file);
        SetCachedName(v, h, 0, member);
        // The middle name is set to empty text on each refresh. FindStreamScript does the same on
        // reading.
        SetCachedName(v, h, 1, none);
        SetCachedName(v, h, 2, file);
    }
    // The 4 announces what follows: the member number and the three names. Each must be written,
    // whatever its slot holds, or a reader would lose its place.
    int32_t r = WriteObjectRecord(vs, h, nullptr, kStreamKindScript, 4);
    ScriptValue number = IntegerValue(ScriptOf(h)->memberRef);
    if (r == 0) r = WriteValue(vs, &number);
    for (int32_t slot = 0; r == 0 && slot < 3; ++slot) {
        ScriptValue name = ScriptOf(h)->cached[slot];
        ScriptValue empty;
        bool made = false;
        // A slot without a string is written as empty text to keep the record at four values. Only
        // that temporary string is released afterwards; a cached one stays with the script.
        if (!ValueIsString(name.type)) {
            if (!MakeStringValue(v, "", 0, &empty)) return kValueStreamMemory;
            name = empty;
            made = true;
        }
        r = WriteValue(vs, &name);
        if (made) ReleaseValue(v, empty);
    }
    return r;
}

int32_t ScriptObjectReadInstance(ValueStream *vs, KvlHandle script, ScriptValue *out) {
    ValueContext *v = vs->ctx;
    ExecContext *context = ExecOf(v);
    *out = NullValue();
    // The record's values must be consumed even though no child can be made, so that the stream
    // stands at the next record.
    if (context == nullptr) return SkipValues(vs, vs->recordCount);
    KvlHandle child = NewRawInstance(context, script);
    if (child == nullptr) return kValueStreamMemory;
    *out = ObjectValue(child); // the caller's reference
    // A count of 7 gives 3 pairs, and the one value left over is skipped at the end.
    const uint32_t pairs = vs->recordCount / 2;
    // Stored under its instance number before its properties are read, so that a property
    // referring back to this child can find it. If reading fails later, *out still holds the child
    // with the properties read so far, and the caller must release it.
    int32_t r = StoreValueAt(vs, vs->instanceNumber, out);
    for (uint32_t i = 0; r == 0 && i < pairs; ++i) {
        ScriptValue name, value;
        r = ReadValue(vs, &name);
        if (r != 0) break;
        r = ReadValue(vs, &value);
        if (r != 0) {
            ReleaseValue(v, name);
            break;
        }
        SymbolId symbol = -1;
        if (name.type == kValueSymbol) {
            symbol = static_cast<SymbolId>(name.data);
        } else if (ValueIsString(name.type)) {
            // A property name may also come as a string, which is turned into the symbol of the
            // same text.
            PascalBuffer text;
            StringValueToPascal(&name, text);
            symbol = SymbolIdOfText(reinterpret_cast<const char *>(text + 1), PascalLength(text));
        }
        ReleaseValue(v, name);
        // A property the script does not declare is added, as setaProp does.
        ScriptValue *slot = symbol >= 0 ? IdHashLookup(ChildObjectTable(child), symbol, true, nullptr) : nullptr;
        if (slot == nullptr) {
            ReleaseValue(v, value);
            // With a valid symbol, a missing slot means memory ran out, and setting r ends the
            // loop. A name that gave no symbol only drops its pair, and reading goes on.
            if (symbol >= 0) r = kValueStreamMemory;
            continue;
        }
        // A name that comes twice keeps its later value, and the earlier one is released here.
        ScriptValue old = *slot;
        *slot = value;
        ReleaseValue(v, old);
    }
    // What the count holds beyond the pairs is read and dropped.
    if (r == 0) r = SkipValues(vs, vs->recordCount - 2 * pairs);
    return r;
}

int FindStreamScript(ValueContext *v, int32_t memberNumber, const ScriptValue *memberName, const ScriptValue *fileName,
                     ScriptValue *out) {
    // Returns 1 with a new reference in *out, or 0 when no script fits, in which case *out is not
    // touched. Contexts and their entries are searched in order, and the first match wins.
    ExecContext *context = ExecOf(v);
    ScriptEngineState *state = context != nullptr ? EngineOf(context) : nullptr;
    if (state == nullptr) return 0;
    // The script of that member; where the name was written, the name must agree too.
    KvlHandle found = nullptr;
    for (int32_t c = 0; found == nullptr && c < ScriptContextCount(state); ++c) {
        ScriptContextEntry *entry = ScriptContextAt(state, c);
        if (entry == nullptr || entry->block == nullptr) continue;
        const int32_t n = static_cast<int32_t>(GrowArrayCount(entry->block));
        for (int32_t i = 0; found == nullptr && i < n; ++i) {
            KvlHandle script = ContextScriptIn(state, c, i);
            if (script == nullptr || (ScriptOf(script)->flags & kScriptTemporary) != 0 ||
                ScriptOf(script)->memberRef != memberNumber)
                continue;
            // With an empty name in the record, or no hook to ask for the script's own, the member
            // number alone decides.
            if (!EmptyText(memberName) && state->hooks.scriptOwnerNames != nullptr) {
                PascalBuffer member, file;
                PascalSetEmpty(member);
                PascalSetEmpty(file);
                state->hooks.scriptOwnerNames(context, script, member, file);
                ScriptValue own;
                if (!MakeStringValue(v, reinterpret_cast<const char *>(member + 1), PascalLength(member), &own))
                    return 0;
                const bool same = SameText(&own, memberName);
                ReleaseValue(v, own);
                if (!same) continue;
            }
            found = script;
        }
    }
    if (found == nullptr) return 0;
    // The record's three strings become the script's names.
    SetCachedValue(v, found, 0, memberName);
    // SetCachedValue takes its own reference, so the local one is released after storing.
    ScriptValue empty;
    if (MakeStringValue(v, "", 0, &empty)) {
        SetCachedValue(v, found, 1, &empty);
        ReleaseValue(v, empty);
    }
    SetCachedValue(v, found, 2, fileName);
    *out = ObjectValue(found);
    RetainValue(v, out);
    return 1;
}
