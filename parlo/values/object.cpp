// Object model: default method bodies, object rings, the collection pass and
// the sweep object.
#include "parlo/values/object.h"

#include <cstring>

#include "parlo/values/formatter.h"
#include "parlo/values/runtime_errors.h"
#include "parlo/values/symbols.h"

#include "platform/memory.h"
#include "platform/resources.h"

// ---- Shared default bodies ---------------------------------------------------

int MethodNotHandled(ValueContext *, KvlHandle, SymbolId) { return 0; }
int MethodNoInteger(ValueContext *, KvlHandle, int32_t *) { return 0; }
int MethodNoProperty(ValueContext *, KvlHandle, int, SymbolId, ScriptValue *) { return 0; }
uintptr_t MethodNoTellBegin(ValueContext *, KvlHandle) { return 0; }
void MethodNoTellEnd(ValueContext *, KvlHandle, uintptr_t) {}
int MethodNoOperator(ValueContext *, KvlHandle, int32_t) { return 0; }
void MethodNoRelink(ValueContext *, KvlHandle, ObjectList *) {}
void MethodNoMark(ValueContext *, KvlHandle) {}
void MethodNoReleaseContents(ValueContext *, KvlHandle) {}

// Lowers the count that NewSimpleObject and StampMediaObject raise. Simple objects are put on no
// ring, so there is nothing to unlink.
void DisposeSimpleObject(ValueContext *ctx, KvlHandle h) {
    KvlDisposeHandle(h);
    if (ctx != nullptr) --ctx->simpleCount;
}

// Serves dot access by calling the type's own property entry as a read (isSet 0). For a media
// object, property 138 lands in MediaProperty and gives the byte length.
int DotPropertyByProperty(ValueContext *ctx, KvlHandle h, SymbolId property, ScriptValue *out) {
    const TypeMethodTable *m = ObjectMethods(h);
    if (m == nullptr || m->property == nullptr) return 0;
    return m->property(ctx, h, 0, property, out);
}

// Unlinking must come first: insertion overwrites both links, and the old neighbours would go on
// pointing at the object.
void RelinkObject(ValueContext *, KvlHandle h, ObjectList *ring) {
    ObjectListUnlink(h);
    ObjectListInsert(ring, h);
}

// Drops one reference during a pass without freeing the block, even at zero, because the sweep of
// the ring does that. The mark shares the count's word, so it is set aside for the subtraction: a
// marked 3 becomes a marked 2, and 0 stays 0 instead of going to -1.
void SweepReleaseKeepMark(ValueContext *, KvlHandle h) {
    ObjectHeader *header = ObjectHeaderOf(h);
    if (header == nullptr) return;
    int32_t mark = header->refCount & kMarkBit;
    int32_t count = (header->refCount & INT32_MAX) - 1;
    if (count < 0) count = 0;
    header->refCount = mark | count;
}

// For objects outside the rings: the sweep does not visit them, so they are released by count even
// during a pass.
void SweepReleaseObjectBlock(ValueContext *ctx, KvlHandle h) { ReleaseObjectBlock(ctx, h); }

namespace {
int32_t (*g_writeVoid)(ValueStream *stream) = nullptr;
}

void SetValueStreamVoidWriter(int32_t (*writeVoid)(ValueStream *stream)) { g_writeVoid = writeVoid; }

namespace {
struct QuickMethodsEntry {
    const TypeMethodTable *methods;
    QuickMethodLookupFn lookup;
};
constexpr int kQuickMethodTypes = 8;
QuickMethodsEntry g_quickMethods[kQuickMethodTypes];
} // namespace

// Entries fill from the front and are not removed, so the first match or first empty entry is the
// one to use. Registering a table again replaces its lookup; when eight other tables are present
// the call changes nothing.
void SetQuickMethods(const TypeMethodTable *methods, QuickMethodLookupFn lookup) {
    for (QuickMethodsEntry &e : g_quickMethods) {
        if (e.methods == methods || e.methods == nullptr) {
            e = QuickMethodsEntry{methods, lookup};
            return;
        }
    }
}

QuickMethodFn FindQuickMethod(const TypeMethodTable *methods, SymbolId message) {
    if (methods == nullptr) return nullptr;
    for (const QuickMethodsEntry &e : g_quickMethods)
        if (e.methods == methods) return e.lookup != nullptr ? e.lookup(message) : nullptr;
    return nullptr;
}

int32_t WriteVoid(ValueStream *stream, KvlHandle) { return g_writeVoid != nullptr ? g_writeVoid(stream) : 0; }

// ---- Boxed strings and floats ------------------------------------------------

namespace {

SymbolId StringIlk(ValueContext *, KvlHandle) { return kSymString; }
SymbolId FloatIlk(ValueContext *, KvlHandle) { return kSymFloat; }
void NoDescribe(ValueContext *, KvlHandle, DescribeSinkFn, void *) {}

} // namespace

// The initializers are positional and must follow the order of TypeMethodTable. Only ilk, call and
// describe vary; the shared entries assume an object that holds no others, so mark and
// release-contents do nothing.
#define SNV_SIMPLE_METHODS(ilkFn, describeFn, callFn)                                                                  \
    {                                                                                                                  \
        ilkFn, callFn, MethodNotHandled, DisposeSimpleObject, describeFn, MethodNoInteger, MethodNoProperty,           \
            MethodNoTellBegin, MethodNoTellEnd, MethodNotHandled, MethodNoOperator, DotPropertyByProperty,             \
            MethodNoRelink, MethodNoMark, MethodNoReleaseContents, SweepReleaseObjectBlock, WriteVoid, nullptr         \
    }

// A value of type 67 or 35 is printed by its value type; these tables serve
// ilk, destroy and the collector only.
const TypeMethodTable kStringBlockMethods = SNV_SIMPLE_METHODS(StringIlk, NoDescribe, MethodNotHandled);
const TypeMethodTable kFloatBlockMethods = SNV_SIMPLE_METHODS(FloatIlk, NoDescribe, MethodNotHandled);

// ---- Rings -------------------------------------------------------------------

namespace {

RingObjectHeader *RingHeader(KvlHandle h) { return static_cast<RingObjectHeader *>(KvlHandleData(h)); }

const TypeMethodTable *g_scriptObjectTable = nullptr;
const TypeMethodTable *g_childObjectTable = nullptr;

} // namespace

// Builds an empty ring from two blocks that stand for its ends and are not objects themselves.
// With both present, inserting and unlinking need no special case for the first or last object. A
// half-made ring is taken down again, leaving the null head that later callers test for.
int ObjectListInit(ObjectList *ring) {
    ring->head = KvlNewHandleClear(kRingObjectHeaderSize);
    ring->tail = KvlNewHandleClear(kRingObjectHeaderSize);
    if (ring->head == nullptr || ring->tail == nullptr) {
        KvlDisposeHandle(ring->head);
        KvlDisposeHandle(ring->tail);
        ring->head = ring->tail = nullptr;
        return 0;
    }
    RingHeader(ring->head)->next = ring->tail;
    RingHeader(ring->tail)->previous = ring->head;
    return 1;
}

void ObjectListDispose(ObjectList *ring) {
    KvlDisposeHandle(ring->head);
    KvlDisposeHandle(ring->tail);
    ring->head = ring->tail = nullptr;
}

// Adds before the tail, so a ring runs from oldest to newest insertion. Without a usable ring the
// object is left as it is; if its links are null, ObjectListUnlink later passes over it.
void ObjectListInsert(ObjectList *ring, KvlHandle h) {
    if (ring == nullptr || ring->tail == nullptr || h == nullptr) return;
    RingObjectHeader *tail = RingHeader(ring->tail);
    KvlHandle previous = tail->previous;
    RingObjectHeader *object = RingHeader(h);
    object->previous = previous;
    object->next = ring->tail;
    RingHeader(previous)->next = h;
    tail->previous = h;
}

// An end block has a null link on its outer side, so it cannot be unlinked by mistake. Clearing
// both links makes a second call do nothing.
void ObjectListUnlink(KvlHandle h) {
    RingObjectHeader *object = RingHeader(h);
    if (object == nullptr || object->previous == nullptr || object->next == nullptr) return;
    RingHeader(object->previous)->next = object->next;
    RingHeader(object->next)->previous = object->previous;
    object->previous = object->next = nullptr;
}

int32_t ObjectListCount(const ObjectList *ring) {
    if (ring == nullptr || ring->head == nullptr) return 0;
    int32_t n = 0;
    for (KvlHandle h = RingHeader(ring->head)->next; h != nullptr && h != ring->tail; h = RingHeader(h)->next) ++n;
    return n;
}

KvlHandle NewSimpleObject(ValueContext *ctx, const TypeMethodTable *methods, size_t size) {
    if (size < kObjectHeaderSize) size = kObjectHeaderSize;
    KvlHandle h = KvlNewHandleClear(size);
    if (h == nullptr) return nullptr;
    ObjectHeader *header = ObjectHeaderOf(h);
    header->methods = methods;
    header->refCount = 1;
    if (ctx != nullptr) ++ctx->simpleCount;
    return h;
}

KvlHandle NewRingObject(ValueContext *ctx, const TypeMethodTable *methods, size_t size, ObjectList *ring) {
    if (size < kRingObjectHeaderSize) size = kRingObjectHeaderSize;
    KvlHandle h = KvlNewHandleClear(size);
    if (h == nullptr) return nullptr;
    RingObjectHeader *header = RingHeader(h);
    header->methods = methods;
    header->refCount = 1;
    // A null ring means the engine's references ring, the one CollectGarbage sweeps. Without an
    // engine the object stays off the rings.
    if (ring == nullptr && ctx != nullptr && ctx->engine != nullptr) ring = &ctx->engine->references;
    ObjectListInsert(ring, h);
    if (ctx != nullptr) ++ctx->collectableCount;
    return h;
}

void DisposeRingObject(ValueContext *ctx, KvlHandle h) {
    ObjectListUnlink(h);
    KvlDisposeHandle(h);
    if (ctx != nullptr) --ctx->collectableCount;
}

void SetHandleOrderedTypes(const TypeMethodTable *scriptObject, const TypeMethodTable *childObject) {
    g_scriptObjectTable = scriptObject;
    g_childObjectTable = childObject;
}

// The null test on the table matters: before SetHandleOrderedTypes runs, both stored tables are
// null and an object without a table would match them.
bool ObjectOrdersByHandle(KvlHandle h) {
    if (h == nullptr) return false;
    const TypeMethodTable *m = ObjectMethods(h);
    return m != nullptr && (m == g_scriptObjectTable || m == g_childObjectTable);
}

// ---- Collector -----------------------------------------------------------------

namespace {

// Every object marked during a pass, in marking order. Objects from `cursor`
// on have not had their mark operation run yet: the list is also the work
// queue, so marking a chain of any length uses no native recursion.
struct MarkList {
    KvlHandle *items;
    int32_t count;
    int32_t capacity;
    int32_t cursor;
    bool failed;
};

// Points to the running pass's list and is null otherwise, so marking outside a pass does nothing
// and a pass cannot start inside another.
MarkList *g_markList = nullptr;

// Capacity goes 64, 128, 256 and so on. The old array is replaced only once the new one exists, so
// after a failure the list can still be used to clear marks.
bool MarkListAppend(MarkList *list, KvlHandle h) {
    if (list->count == list->capacity) {
        int32_t capacity = list->capacity < 64 ? 64 : list->capacity * 2;
        auto *items = static_cast<KvlHandle *>(KvlNewPtr(static_cast<size_t>(capacity) * sizeof(KvlHandle)));
        if (items == nullptr) return false;
        if (list->count != 0) std::memcpy(items, list->items, static_cast<size_t>(list->count) * sizeof(KvlHandle));
        KvlDisposePtr(list->items);
        list->items = items;
        list->capacity = capacity;
    }
    list->items[list->count++] = h;
    return true;
}

void DrainMarks(ValueContext *ctx, MarkList *list) {
    while (list->cursor < list->count && !list->failed) {
        // The handle is copied out first, because the mark call can append to the list and move
        // its array. The loop also reads count afresh, so objects added by that call get their
        // turn.
        KvlHandle h = list->items[list->cursor++];
        const TypeMethodTable *m = ObjectMethods(h);
        if (m != nullptr && m->mark != nullptr) m->mark(ctx, h);
    }
}

void VisitRoot(ValueContext *ctx, const ScriptValue *value, void *) { MarkHeldValue(ctx, value); }

void MarkContext(ValueContext *marker, ValueContext *c) {
    MarkHeldValue(marker, &c->accumulator);
    // `the result` and the error value hold references too; an object kept
    // only there must survive the pass.
    MarkHeldValue(marker, &c->result);
    MarkHeldValue(marker, &c->errorValue);
    // An installed walker takes the place of the plain scan, which reads the whole values below
    // the byte offset stackTop.
    if (c->walkActivations != nullptr) {
        c->walkActivations(c, VisitRoot, nullptr);
    } else if (c->stack != nullptr) {
        const auto *slots = static_cast<const ScriptValue *>(KvlHandleData(c->stack));
        int32_t n = c->stackTop / static_cast<int32_t>(sizeof(ScriptValue));
        for (int32_t i = 0; i < n; ++i) MarkHeldValue(marker, &slots[i]);
    }
}

void ClearMark(KvlHandle h) { ObjectHeaderOf(h)->refCount &= INT32_MAX; }

} // namespace

// Queues an object for DrainMarks. One that is already marked is not queued again, which ends the
// walk of structures that hold themselves. The bit is set only after the append succeeds, so no
// mark exists without a list entry and the failure path in CollectGarbage can clear them.
void MarkHeldObject(ValueContext *, KvlHandle h) {
    MarkList *list = g_markList;
    if (list == nullptr || h == nullptr || list->failed) return;
    ObjectHeader *header = ObjectHeaderOf(h);
    if (header == nullptr || (header->refCount & kMarkBit) != 0) return;
    if (!MarkListAppend(list, h)) {
        list->failed = true;
        return;
    }
    header->refCount |= kMarkBit;
}

void MarkHeldValue(ValueContext *ctx, const ScriptValue *value) {
    if (value != nullptr && value->type == kValueObject) MarkHeldObject(ctx, ValueHandle(*value));
}

// Lets the held object's type choose how a reference is given up: a table with
// SweepReleaseKeepMark only lowers the count and leaves the block for the ring walk. Voiding the
// slot keeps the same reference from being dropped twice.
void SweepReleaseHeldValue(ValueContext *ctx, ScriptValue *value) {
    if (value == nullptr) return;
    if (ValueIsCounted(value->type)) {
        KvlHandle h = ValueHandle(*value);
        const TypeMethodTable *m = h != nullptr ? ObjectMethods(h) : nullptr;
        if (m != nullptr && m->sweepRelease != nullptr) m->sweepRelease(ctx, h);
        else ReleaseObjectBlock(ctx, h);
    } else {
        ReleaseValue(ctx, *value);
    }
    *value = VoidValue();
}

// Marks what can be reached, sweeps the references ring and returns how many objects it freed.
// Reachability decides, not the count: two lists held only by each other stay unmarked, drop one
// another in step 3 and go in step 4, giving 2. Without ready rings, or while a pass is running,
// the call returns 0 and changes nothing.
int32_t CollectGarbage(ValueContext *ctx) {
    if (ctx == nullptr || ctx->engine == nullptr || g_markList != nullptr) return 0;
    ValueEngine *engine = ctx->engine;
    ObjectList *roots = &engine->roots;
    ObjectList *refs = &engine->references;
    if (roots->head == nullptr || refs->head == nullptr) return 0;

    MarkList list{nullptr, 0, 0, 0, false};
    g_markList = &list;
    engine->collecting = 1;

    // 1. From the roots ring.
    for (KvlHandle h = RingHeader(roots->head)->next; h != nullptr && h != roots->tail; h = RingHeader(h)->next) {
        MarkHeldObject(ctx, h);
        DrainMarks(ctx, &list);
    }
    // 2. From every execution context, then from the engine's own holders.
    for (ValueContext *c = engine->contexts; c != nullptr; c = c->next) {
        MarkContext(ctx, c);
        DrainMarks(ctx, &list);
    }
    for (int32_t i = 0; i < engine->holderCount; ++i) {
        engine->holders[i].walk(engine->holders[i].arg, ctx, VisitRoot, nullptr);
        DrainMarks(ctx, &list);
    }

    int32_t freed = 0;
    if (list.failed) {
        // Not everything reachable could be marked: freeing now could free a
        // live object, so this pass frees nothing.
        for (int32_t i = 0; i < list.count; ++i) ClearMark(list.items[i]);
    } else {
        // Marks outside the rings are cleared now, before any count moves, so
        // that no marked count reads as negative when it is released.
        for (int32_t i = 0; i < list.count; ++i)
            if (!ObjectIsRingType(ObjectMethods(list.items[i]))) ClearMark(list.items[i]);

        // 3. Unreachable objects drop what they hold.
        for (KvlHandle h = RingHeader(refs->head)->next; h != nullptr && h != refs->tail; h = RingHeader(h)->next) {
            // Ring objects still carry their marks here; steps 3 and 4 tell live from dead by
            // them.
            if (ObjectIsMarked(h)) continue;
            const TypeMethodTable *m = ObjectMethods(h);
            // No ring block is disposed in this loop. Unreachable objects can hold each other, and
            // giving up a reference reads the header of the object it points to, so disposing in
            // the same walk could leave a later object reaching into a freed block.
            if (m != nullptr && m->releaseContents != nullptr) m->releaseContents(ctx, h);
        }
        // 4. Sweep the references ring.
        KvlHandle h = RingHeader(refs->head)->next;
        while (h != nullptr && h != refs->tail) {
            KvlHandle next = RingHeader(h)->next;
            if (ObjectIsMarked(h)) {
                ClearMark(h);
            } else {
                // Disposed directly, without the type's destroy entry, since step 3 has already
                // released the contents.
                ObjectListUnlink(h);
                KvlDisposeHandle(h);
                --ctx->collectableCount;
                ++freed;
            }
            h = next;
        }
        // 5. No mark survives the pass.
        for (KvlHandle r = RingHeader(roots->head)->next; r != nullptr && r != roots->tail; r = RingHeader(r)->next)
            ClearMark(r);
    }
    KvlDisposePtr(list.items);
    // Cleared because it points to a local of this call, and because a non-null value would turn
    // away later passes.
    g_markList = nullptr;
    engine->collecting = 0;
    return freed;
}

// Moves objects from the references ring to the roots ring through their type's relink entry.
// CollectGarbage treats roots as live and sweeps only the other ring, so moved objects outlast
// later passes. Types whose relink does nothing stay where they are.
void ProtectAllObjects(ValueContext *ctx) {
    if (ctx == nullptr || ctx->engine == nullptr) return;
    ObjectList *refs = &ctx->engine->references;
    if (refs->head == nullptr) return;
    KvlHandle h = RingHeader(refs->head)->next;
    while (h != nullptr && h != refs->tail) {
        // Read before relinking, which rewrites the link: after RelinkObject it would name the
        // tail of the roots ring, and the walk would leave this one.
        KvlHandle next = RingHeader(h)->next;
        const TypeMethodTable *m = ObjectMethods(h);
        if (m != nullptr && m->relink != nullptr) m->relink(ctx, h, &ctx->engine->roots);
        h = next;
    }
}

// Object counts are summed over the contexts, as each keeps its own, while ring lengths are found
// by walking. Without an engine the record stays all zero.
void GatherSweepStats(ValueContext *ctx, SweepStatsRecord *stats) {
    std::memset(stats, 0, sizeof *stats);
    if (ctx == nullptr || ctx->engine == nullptr) return;
    ValueEngine *engine = ctx->engine;
    for (ValueContext *c = engine->contexts; c != nullptr; c = c->next) {
        stats->compound += c->collectableCount;
        stats->simple += c->simpleCount;
        ++stats->threads;
    }
    stats->ref = ObjectListCount(&engine->references);
    stats->root = ObjectListCount(&engine->roots);
    if (engine->scriptContextStats != nullptr)
        engine->scriptContextStats(engine, &stats->contexts, &stats->scripts, &stats->actual);
}

namespace {

void PrintRing(ValueContext *ctx, const ObjectList *ring, const char *title) {
    if (ObjectListCount(ring) == 0) return;
    PrintToMessageWindow(ctx, title);
    for (KvlHandle h = RingHeader(ring->head)->next; h != nullptr && h != ring->tail; h = RingHeader(h)->next) {
        const TypeMethodTable *m = ObjectMethods(h);
        ScriptValue ilk = SymbolValue(m != nullptr && m->ilk != nullptr ? m->ilk(ctx, h) : kSymVoid);
        PrintToMessageWindow(ctx, "%lx type=%v refCount=%ld size=%ld\n",
                             {static_cast<const void *>(h), static_cast<const ScriptValue *>(&ilk),
                              ObjectHeaderOf(h)->refCount, static_cast<unsigned long>(KvlGetHandleSize(h))});
    }
}

} // namespace

void PrintObjectRings(ValueContext *ctx) {
    if (ctx == nullptr || ctx->engine == nullptr) return;
    PrintRing(ctx, &ctx->engine->roots, "\n\nRoot Objects: \n");
    PrintRing(ctx, &ctx->engine->references, "\nReference Objects: \n");
}

// ---- The sweep object ------------------------------------------------------------

namespace {

SymbolId SweepIlk(ValueContext *, KvlHandle) { return kSymSweep; }

void SweepDescribe(ValueContext *ctx, KvlHandle h, DescribeSinkFn sink, void *sinkArg) {
    const char *format = KvlStringResource(2263);
    DescribeAppend(ctx, sink, sinkArg, format != nullptr ? format : "<Field Ref %d %lx>",
                   {ObjectHeaderOf(h)->refCount, static_cast<const void *>(h)});
}

// Answers 1 on every path: the message was recognised, even if the argument is refused or the list
// cannot be made.
int SweepStats(ValueContext *ctx) {
    uintptr_t printFlag = 0;
    if (!GetOptionalArgOfType(ctx, 2, kValueInteger, &printFlag)) return 1;
    SweepStatsRecord s;
    GatherSweepStats(ctx, &s);
    if (static_cast<uint32_t>(printFlag) != 0) PrintObjectRings(ctx);
    static const char *const kKeys[] = {"freed",   "compound", "ref",     "root",  "simple",
                                        "threads", "contexts", "scripts", "actual"};
    // Must stay in the order of kKeys, since names and numbers are paired by index.
    const int32_t values[] = {s.freed, s.compound, s.ref, s.root, s.simple, s.threads, s.contexts, s.scripts, s.actual};
    SymbolId keys[9];
    for (int i = 0; i < 9; ++i) keys[i] = InternCName(kKeys[i]);
    ScriptValue list = VoidValue();
    ValueEngine *engine = ctx->engine;
    if (engine == nullptr || engine->newPropList == nullptr || !engine->newPropList(ctx, keys, values, 9, &list)) {
        RaiseError(ctx, kRuntimeErrorOutOfMemory);
        return 1;
    }
    ReturnFromBuiltin(ctx, &list);
    return 1;
}

// Protect delivers no value and free delivers the number of ring objects collected. An unknown
// message answers 0 with no result delivered.
int SweepCallMethod(ValueContext *ctx, KvlHandle, SymbolId message) {
    switch (message) {
    case kSymProtect:
        ProtectAllObjects(ctx);
        ReturnFromBuiltin(ctx, nullptr);
        return 1;
    case kSymStats: return SweepStats(ctx);
    case kSymFree: {
        int32_t freed = CollectGarbage(ctx);
        ReturnFromBuiltinTyped(ctx, kValueInteger, static_cast<uint32_t>(freed));
        return 1;
    }
    default: return 0;
    }
}

} // namespace

const TypeMethodTable kSweepObjectMethods = SNV_SIMPLE_METHODS(SweepIlk, SweepDescribe, SweepCallMethod);

// The object is only a header with no state of its own. Being a simple object it is on no ring, so
// a pass started through it neither frees nor counts it.
void BuiltinSweep(ValueContext *ctx) {
    KvlHandle h = NewSimpleObject(ctx, &kSweepObjectMethods, kObjectHeaderSize);
    if (h == nullptr) {
        // No object: the call ends without a result and the memory error stays set.
        ReturnFromBuiltin(ctx, nullptr);
        return;
    }
    ScriptValue v = ObjectValue(h);
    ReturnFromBuiltin(ctx, &v);
}
