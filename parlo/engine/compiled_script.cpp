/*
 * Builds compiled scripts from script images and keeps them in numbered contexts until their last
 * reference goes. A script is one handle: header, name lists, handler records, code and literals,
 * found by stored offsets. Building leaves it unattached; installing gives it a slot in the
 * current context's block, a first reference and, for a movie script, bindings from names to its
 * handlers. Freeing empties the contents first, then drops bindings and slot, then the handle, and
 * an emptied context can go with its last script. Each ExecContext works on a copy of its current
 * context's entry, so freeing an entry also clears those copies. Releasing a value can free other
 * scripts or a context, so pointers are fetched again afterwards.
 */
#include "parlo/engine/compiled_script.h"

#include <cstdio>
#include <cstring>

#include "parlo/engine/expression_cache.h"
#include "parlo/engine/factories.h"
#include "parlo/engine/handler_call.h"
#include "parlo/engine/script_objects.h"
#include "parlo/engine/trace_debug.h"
#include "parlo/engine/translate.h"
#include "parlo/engine/verifier.h"
#include "parlo/values/id_hash.h"
#include "parlo/values/object.h"
#include "parlo/values/runtime_errors.h"
#include "parlo/values/symbols.h"

namespace {

constexpr SymbolId kSymMouseUp = 57;
constexpr SymbolId kSymExitFrame = 108;
constexpr int32_t kNameTableDataOffset = 32;
// The header size rounded up to a multiple of 8, so that the script entries, which hold a handle,
// start aligned. A header of 60 bytes would give (60 + 7) & ~7 = 64.
constexpr int32_t kBlockDataOffset = static_cast<int32_t>((sizeof(ContextBlockHeader) + 7) & ~size_t{7});

// The growable array's own header, followed by the head of a free list. Freed contexts are chained
// by index through freeLink, and a negative index ends the chain.
struct ContextListHeader {
    uint8_t array[32];
    int32_t firstFree;
};

ContextListHeader *ListHeader(ScriptEngineState *state) {
    return static_cast<ContextListHeader *>(KvlHandleData(state->scriptContexts));
}

// BuildCompiledScript may run without a context; this hands on null rather than forming the
// address of a member of a null object.
ValueContext *Values(ExecContext *context) { return context != nullptr ? &context->values : nullptr; }

// ---- The script object's method table --------------------------------------------

SymbolId ScriptIlk(ValueContext *, KvlHandle) { return kSymScript; }

void ScriptDestroy(ValueContext *v, KvlHandle h) {
    // The last reference of a value went: the script goes as when its
    // context releases it (the count is already 0).
    ScriptOf(h)->object.refCount = 1;
    ReleaseCompiledScript(ExecOf(v), h);
}

// Cached values and the own instance's variables go through SweepReleaseHeldValue first, ahead of
// FreeScriptContents, which would otherwise let them go by the ordinary release.
void ScriptReleaseContents(ValueContext *v, KvlHandle h) {
    // An unreachable temporary script: it leaves its context before the sweep frees the block.
    ExecContext *context = ExecOf(v);
    CompiledScript *s = ScriptOf(h);
    for (auto &cached : s->cached) SweepReleaseHeldValue(v, &cached);
    if (s->ownInstance != nullptr) {
        int32_t n = static_cast<int32_t>(IdHashSlotCount(s->ownInstance));
        for (int32_t i = 0; i < n; ++i) {
            IdHashEntry *e = IdHashSlot(s->ownInstance, i);
            if (e != nullptr && e->key != kIdHashEmptyKey && ValueIsCounted(e->value.type))
                SweepReleaseHeldValue(v, &e->value);
        }
    }
    // The sweep walks the ring this script is in and disposes the block
    // itself: the script keeps its place while its contents go.
    KvlHandle previous = s->object.previous, next = s->object.next;
    FreeScriptContents(context, h, 1);
    s = ScriptOf(h);
    // FreeScriptContents took the script out of its ring, which a null next shows. The neighbours
    // saved before the call are joined to it again from both sides.
    if (s->object.next == nullptr && previous != nullptr && next != nullptr) {
        s->object.previous = previous;
        s->object.next = next;
        static_cast<RingObjectHeader *>(KvlHandleData(previous))->next = h;
        static_cast<RingObjectHeader *>(KvlHandleData(next))->previous = h;
    }
    ScriptEngineState *state = EngineOf(context);
    ScriptContextEntry *entry = state != nullptr ? ScriptContextAt(state, s->contextIndex) : nullptr;
    if (entry != nullptr && entry->block != nullptr) {
        auto *e = static_cast<ContextScriptEntry *>(GrowArrayAt(entry->block, s->scriptNumber));
        // The slot is given up only while it still names this script. RemoveScriptFromContext
        // leaves liveScripts alone, so the count is lowered here.
        if (e != nullptr && e->script == h) {
            RemoveScriptFromContext(context, entry->block, s->scriptNumber);
            if (BlockHeader(entry->block)->liveScripts > 0) --BlockHeader(entry->block)->liveScripts;
        }
    }
}

} // namespace

// The entries are positional: their order must follow the fields of TypeMethodTable. ScriptDestroy
// serves the loss of the last reference, ScriptReleaseContents the sweep.
const TypeMethodTable kCompiledScriptMethods = {
    ScriptIlk,
    ScriptObjectCallMethod,
    ScriptObjectCallAncestor,
    ScriptDestroy,
    ScriptObjectDescribe,
    MethodNoInteger,
    ScriptObjectProperty,
    MethodNoTellBegin,
    MethodNoTellEnd,
    MethodNotHandled,
    MethodNoOperator,
    DotPropertyByProperty,
    RelinkObject,
    ScriptObjectMark,
    ScriptReleaseContents,
    SweepReleaseKeepMark,
    ScriptObjectWrite,
    ScriptObjectReadInstance,
};

// ---- Building -------------------------------------------------------------------

namespace {

// Hands out byte ranges one after another, starting behind the script header. The position is 64
// bits wide, so a 32-bit count times its element size does not wrap before the total is checked.
struct Layout {
    int64_t at = kScriptDataOffset;
    int64_t Take(int64_t bytes, int64_t align = 4) {
        // Rounds up to the alignment: at 101 with align 4 this gives 104 / 4 * 4 = 104, and taking
        // 8 bytes leaves the position at 112. With align 1 nothing is skipped.
        at = (at + align - 1) / align * align;
        int64_t here = at;
        at += bytes;
        return here;
    }
};

// With a null list the range keeps the zeros that the cleared handle came with.
void PutWords(uint8_t *block, int64_t offset, const int32_t *words, int32_t n) {
    if (n > 0 && words != nullptr) std::memcpy(block + offset, words, static_cast<size_t>(n) * 4);
}

} // namespace

// Works in two passes over the image: the first lays out every range and so finds the total size,
// the second copies into a single allocation. On failure it returns 0 and *out stays null. On
// success the script has no slot, no ring and a count of 0; it must go on to InstallCompiledScript
// or be given to DiscardCompiledScript.
int32_t BuildCompiledScript(ExecContext *context, const ScriptImage *image, KvlHandle *out, VerifyResult *result) {
    *out = nullptr;
    // The result is filled in as a failure first, so that the early returns for a bad image need
    // only return 0.
    if (result != nullptr) {
        result->ok = 0;
        result->handler = -1;
        result->offset = -1;
        std::snprintf(result->message, sizeof result->message, "%s", "bad script image");
    }
    // A negative count would move the layout position backwards and make ranges overlap.
    if (image->handlerCount < 0 || image->literalCount < 0 || image->propertyCount < 0 || image->globalCount < 0)
        return 0;
    Layout lay;
    int64_t propertyOffset = lay.Take(int64_t{image->propertyCount} * 4);
    int64_t globalOffset = lay.Take(int64_t{image->globalCount} * 4);
    int64_t handlerOffset = lay.Take(int64_t{image->handlerCount} * static_cast<int64_t>(sizeof(HandlerRecord)));
    // The start of each handler's five ranges, kept from the layout pass for the copying pass.
    struct Offsets {
        int64_t args, locals, globals, lines, code;
    };
    Offsets *offsets = nullptr;
    if (image->handlerCount > 0) {
        offsets = static_cast<Offsets *>(KvlNewPtr(sizeof(Offsets) * static_cast<size_t>(image->handlerCount)));
        if (offsets == nullptr) {
            RaiseError(Values(context), kRuntimeErrorOutOfMemory);
            return 0;
        }
    }
    for (int32_t h = 0; h < image->handlerCount; ++h) {
        const HandlerImage &hi = image->handlers[h];
        if (hi.argCount < 0 || hi.localCount < 0 || hi.globalCount < 0 || hi.codeLength < 0 || hi.lineTableLength < 0) {
            KvlDisposePtr(offsets);
            return 0;
        }
        offsets[h].args = lay.Take(int64_t{hi.argCount} * 4);
        offsets[h].locals = lay.Take(int64_t{hi.localCount} * 4);
        offsets[h].globals = lay.Take(int64_t{hi.globalCount} * 4);
        // Line table and code are plain bytes and follow without padding; the next handler's Take
        // aligns to 4 again.
        offsets[h].lines = lay.Take(hi.lineTableLength, 1);
        offsets[h].code = lay.Take(hi.codeLength, 1);
    }
    // The table is aligned to 8 because each entry holds a pointer-sized data word.
    int64_t literalOffset = lay.Take(int64_t{image->literalCount} * static_cast<int64_t>(sizeof(LiteralEntry)), 8);
    int64_t dataLength = 0;
    for (int32_t i = 0; i < image->literalCount; ++i) {
        const LiteralImage &li = image->literals[i];
        // An item is a 4-byte length followed by its bytes, with a closing zero for strings: a
        // string of 5 bytes takes 4 + 5 + 1 = 10, a float 12. Other types live in the table entry
        // and add nothing. The copying loop below must advance by the same sizes.
        if (li.type == kValueOldString) dataLength += 4 + (li.length > 0 ? li.length : 0) + 1;
        else if (li.type == kValueOldFloat) dataLength += 4 + 8;
    }
    int64_t dataOffset = lay.Take(dataLength, 1);
    int64_t eventOffset = lay.Take(kEventCount * 4);
    // The offsets are narrowed to int32_t below; this limit on the total keeps each of them in
    // range.
    if (lay.at > 0x7FFFFFF) {
        KvlDisposePtr(offsets);
        return 0;
    }
    // The handle must come cleared: the padding, the closing zeros of strings, the event mask and
    // the pointers not set below all rely on starting at zero.
    KvlHandle h = KvlNewHandleClear(static_cast<size_t>(lay.at));
    if (h == nullptr) {
        KvlDisposePtr(offsets);
        RaiseError(Values(context), kRuntimeErrorOutOfMemory);
        if (result != nullptr) std::snprintf(result->message, sizeof result->message, "%s", "out of memory");
        return 0;
    }
    auto *block = ScriptBytes(h);
    CompiledScript *s = ScriptOf(h);
    s->object.methods = &kCompiledScriptMethods;
    s->object.refCount = 0;
    s->end = static_cast<int32_t>(lay.at);
    s->capacity = static_cast<int32_t>(lay.at);
    s->scriptNumber = -1;
    // The script's name indices are resolved through this context's name table, so the index is
    // needed even before the script has a slot.
    s->contextIndex = context != nullptr ? context->currentIndex : 0;
    s->ownerNumber = -1;
    s->factorySlot = -1;
    for (auto &cached : s->cached) cached = NullValue();
    s->flags = image->flags;
    s->memberRef = image->memberRef;
    s->factoryNameIndex = image->factoryNameIndex;
    s->propertyCount = image->propertyCount;
    s->propertyOffset = static_cast<int32_t>(propertyOffset);
    s->globalCount = image->globalCount;
    s->globalOffset = static_cast<int32_t>(globalOffset);
    s->handlerCount = image->handlerCount;
    s->handlerOffset = static_cast<int32_t>(handlerOffset);
    s->literalCount = image->literalCount;
    s->literalOffset = static_cast<int32_t>(literalOffset);
    s->literalDataLength = static_cast<int32_t>(dataLength);
    s->literalDataOffset = static_cast<int32_t>(dataOffset);
    s->eventCount = kEventCount;
    s->eventOffset = static_cast<int32_t>(eventOffset);
    PutWords(block, propertyOffset, image->propertyNames, image->propertyCount);
    PutWords(block, globalOffset, image->globalNames, image->globalCount);
    auto *events = reinterpret_cast<int32_t *>(block + eventOffset);
    // Handler 0 is a valid answer, so -1 stands for an event without a handler.
    for (int32_t e = 0; e < kEventCount; ++e) events[e] = -1;
    for (int32_t i = 0; i < image->handlerCount; ++i) {
        const HandlerImage &hi = image->handlers[i];
        HandlerRecord r{};
        r.nameIndex = hi.nameIndex;
        r.eventIndex = hi.eventIndex;
        r.codeLength = hi.codeLength;
        r.codeOffset = static_cast<int32_t>(offsets[i].code);
        r.argCount = hi.argCount;
        r.argNamesOffset = static_cast<int32_t>(offsets[i].args);
        r.localCount = hi.localCount;
        r.localNamesOffset = static_cast<int32_t>(offsets[i].locals);
        r.globalCount = hi.globalCount;
        r.globalNamesOffset = static_cast<int32_t>(offsets[i].globals);
        r.startLine = hi.startLine;
        r.firstLine = hi.firstLine;
        r.lineTableLength = hi.lineTableLength;
        r.lineTableOffset = static_cast<int32_t>(offsets[i].lines);
        std::memcpy(block + handlerOffset + static_cast<int64_t>(i) * static_cast<int64_t>(sizeof r), &r, sizeof r);
        PutWords(block, offsets[i].args, hi.argNames, hi.argCount);
        PutWords(block, offsets[i].locals, hi.localNames, hi.localCount);
        PutWords(block, offsets[i].globals, hi.globalNames, hi.globalCount);
        if (hi.lineTableLength > 0)
            std::memcpy(block + offsets[i].lines, hi.lineTable, static_cast<size_t>(hi.lineTableLength));
        if (hi.codeLength > 0) std::memcpy(block + offsets[i].code, hi.code, static_cast<size_t>(hi.codeLength));
        if (hi.eventIndex >= 0 && hi.eventIndex < kEventCount) {
            // The first handler for an event wins. If handlers 2 and 5 both have event index 3,
            // events[3] stays 2 and bit 3 (value 8) is set in the mask. An index outside the range
            // leaves the handler reachable by name only.
            if (events[hi.eventIndex] < 0) events[hi.eventIndex] = i;
            s->eventMask |= 1u << hi.eventIndex;
        }
    }
    KvlDisposePtr(offsets);
    auto *literals = reinterpret_cast<LiteralEntry *>(block + literalOffset);
    int64_t item = 0;
    for (int32_t i = 0; i < image->literalCount; ++i) {
        const LiteralImage &li = image->literals[i];
        literals[i].typeWord = li.type;
        if (li.type == kValueOldString) {
            // The stored length counts the closing zero, so 5 bytes give 6; PushLiteralValue takes
            // the 1 off again. The zero itself is not written, as the handle came cleared.
            uint32_t length = static_cast<uint32_t>((li.length > 0 ? li.length : 0) + 1);
            literals[i].data = static_cast<uintptr_t>(item);
            std::memcpy(block + dataOffset + item, &length, 4);
            if (li.length > 0) std::memcpy(block + dataOffset + item + 4, li.bytes, static_cast<size_t>(li.length));
            item += 4 + length;
        } else if (li.type == kValueOldFloat) {
            uint32_t length = 8;
            literals[i].data = static_cast<uintptr_t>(item);
            std::memcpy(block + dataOffset + item, &length, 4);
            std::memcpy(block + dataOffset + item + 4, &li.number, 8);
            item += 12;
        } else {
            // An integer sits in the entry itself. The cast through uint32_t keeps only its low 32
            // bits, so -1 is stored as 0xFFFFFFFF and not sign-extended in a wider data word.
            // Types other than the three handled here are not passed on but become 0xFF.
            literals[i].typeWord = li.type == kValueInteger ? uint32_t{kValueInteger} : 0xFFu;
            literals[i].data = static_cast<uint32_t>(li.integer);
        }
    }
    int32_t nameCount = 0;
    // Name indices in the script point into the current context's table, so that table's size is
    // what they are checked against; without a current context it is 0.
    if (context != nullptr && context->currentIndex >= 0) nameCount = NameTableCount(&context->current);
    VerifyResult local;
    VerifyResult *r = result != nullptr ? result : &local;
    // The finished block is verified, not the image, so the check covers the offsets computed
    // above too. The literals are still in stored form, so a rejected block holds no values and
    // disposing of the handle is enough.
    if (!VerifyCompiledScript(h, nameCount, r)) {
        KvlDisposeHandle(h);
        return 0;
    }
    r->ok = 1;
    *out = h;
    return 1;
}

// Meant for a script that was not installed: it does not touch slot, ring, bindings or
// collectableCount. Literals and forms must go first, since they are found through the handle.
void DiscardCompiledScript(ExecContext *context, KvlHandle script) {
    if (script == nullptr) return;
    ReleaseScriptLiterals(context, script);
    FreeScriptForms(script);
    KvlDisposeHandle(script);
}

// ---- Script contexts ------------------------------------------------------------

int32_t NameTableCount(const ScriptContextEntry *entry) {
    return entry != nullptr && entry->nameTable != nullptr ? static_cast<int32_t>(GrowArrayCount(entry->nameTable)) : 0;
}

// Makes a context with empty tables and returns its index from 0, or -1. Nothing is entered in the
// list until all five handles exist, so a failure leaves the list as it was.
int32_t AddScriptContextEntry(ExecContext *context, ScriptEngineState *state) {
    ScriptContextEntry made{};
    made.nameHash = IdHashNew(127, 192);
    made.nameTable = GrowArrayNew(kNameTableDataOffset + static_cast<int32_t>(sizeof(NameEntry)), kNameTableDataOffset,
                                  static_cast<int32_t>(sizeof(NameEntry)), 100);
    made.block = GrowArrayNew(kBlockDataOffset + static_cast<int32_t>(sizeof(ContextScriptEntry)), kBlockDataOffset,
                              static_cast<int32_t>(sizeof(ContextScriptEntry)), 50);
    made.factoryTable = IdHashNewDefault();
    made.cacheBlock = KvlNewHandleClear(20);
    made.freeLink = -1;
    int32_t index = -1;
    if (made.nameHash != nullptr && made.nameTable != nullptr && made.block != nullptr &&
        made.factoryTable != nullptr && made.cacheBlock != nullptr) {
        ContextBlockHeader *b = BlockHeader(made.block);
        b->castLibId = 0;
        b->extraChunkId = -1;
        b->pnamChunkId = -1;
        b->firstFree = -1;
        b->loadWord = 0;
        b->fallbackIndex = -1;
        for (int32_t &e : b->eventCache) e = -1;
        ContextListHeader *list = ListHeader(state);
        // A freed slot is used before the array grows. Its link must be read before the new entry
        // overwrites it: with firstFree 2 and slot 2 linking to 5, the new context gets index 2
        // and firstFree becomes 5.
        if (list->firstFree >= 0) {
            index = list->firstFree;
            auto *slot = static_cast<ScriptContextEntry *>(GrowArrayAt(state->scriptContexts, index));
            list->firstFree = slot->freeLink;
            *slot = made;
        } else {
            index = GrowArrayAppend(state->scriptContexts, &made);
        }
    }
    // Reached when an allocation or the append failed, so some of these handles may be null.
    if (index < 0) {
        KvlDisposeHandle(made.nameHash);
        KvlDisposeHandle(made.nameTable);
        KvlDisposeHandle(made.block);
        KvlDisposeHandle(made.factoryTable);
        KvlDisposeHandle(made.cacheBlock);
        if (context != nullptr) RaiseError(&context->values, kRuntimeErrorOutOfMemory);
        return -1;
    }
    return index;
}

// Slot numbers count from 1 and indices from 0, so a failure (-1) comes out as 0.
int32_t AddScriptContextSlot(ExecContext *context) { return AddScriptContextEntry(context, EngineOf(context)) + 1; }

// The context gets a copy of the entry, not a pointer. Both name the same handles, so growth of a
// name table or block is seen through either, but a later change to the entry's own fields is not.
// An index without an entry leaves the context with no current one (-1).
void SetCurrentContextSlot(ExecContext *context, int32_t index) {
    ScriptContextEntry *entry = ScriptContextAt(EngineOf(context), index);
    if (entry == nullptr) {
        std::memset(&context->current, 0, sizeof context->current);
        context->currentIndex = -1;
        return;
    }
    context->current = *entry;
    context->currentIndex = index;
}

KvlHandle ContextScriptIn(ScriptEngineState *state, int32_t contextIndex, int32_t scriptNumber) {
    ScriptContextEntry *entry = ScriptContextAt(state, contextIndex);
    if (entry == nullptr || scriptNumber < 0) return nullptr;
    auto *e = static_cast<ContextScriptEntry *>(GrowArrayAt(entry->block, scriptNumber));
    return e != nullptr ? e->script : nullptr;
}

KvlHandle ContextScript(ExecContext *context, int32_t scriptNumber) {
    return ContextScriptIn(EngineOf(context), context->currentIndex, scriptNumber);
}

// Frees a context's tables and puts its slot on the free list. Scripts in the block are not
// released here: callers come only when no live ones are counted or after freeing them.
void FreeContextEntry(ExecContext *context, int32_t index) {
    ScriptEngineState *state = EngineOf(context);
    ScriptContextEntry *entry = ScriptContextAt(state, index);
    if (entry == nullptr) return;
    ForgetKeptExpressions(state, index);
    std::memset(state->foundNames, 0, sizeof state->foundNames);
    ReleaseFactories(context, entry->factoryTable);
    entry = ScriptContextAt(state, index);
    // The handles are taken into a local copy, because releasing the values in the two tables may
    // change or move the list. The entry is then looked up afresh by index.
    ScriptContextEntry copy = *entry;
    ReleaseVariableTable(context, copy.nameHash);
    ReleaseVariableTable(context, copy.factoryTable);
    KvlDisposeHandle(copy.nameTable);
    KvlDisposeHandle(copy.block);
    KvlDisposeHandle(copy.cacheBlock);
    entry = static_cast<ScriptContextEntry *>(GrowArrayAt(state->scriptContexts, index));
    std::memset(entry, 0, sizeof *entry);
    ContextListHeader *list = ListHeader(state);
    // The link must be set after the entry is zeroed. Freeing index 2 while firstFree is 4 makes
    // slot 2 link to 4 and firstFree 2, so the next two new contexts get 2 and then 4.
    entry->freeLink = list->firstFree;
    list->firstFree = index;
    // Every execution context that had this one as current holds a copy of the handles just
    // disposed of, so the copies are cleared.
    for (ValueContext *v = state->values.contexts; v != nullptr; v = v->next) {
        ExecContext *c = ExecOf(v);
        if (c->currentIndex == index) {
            std::memset(&c->current, 0, sizeof c->current);
            c->currentIndex = -1;
        }
    }
    // Covers a calling context that is not on the engine's list.
    if (context->currentIndex == index) {
        std::memset(&context->current, 0, sizeof context->current);
        context->currentIndex = -1;
    }
}

// Releases the references a context itself holds on its scripts. Scripts that others still hold
// keep the context alive until the last of them goes. With notify set, the entries also forget
// their chunks; without it, the block loses its cast library id.
void ResetScriptContext(ExecContext *context, int32_t index, int notify) {
    ScriptEngineState *state = EngineOf(context);
    ScriptContextEntry *entry = ScriptContextAt(state, index);
    if (entry == nullptr || entry->block == nullptr) return;
    KvlHandle block = entry->block;
    // While this flag is off, UnlinkCompiledScript does not free the context when the live count
    // reaches 0, so the walk below can go on. It is set again at the end if scripts remain.
    BlockHeader(block)->flags &= ~kBlockFreeWhenEmpty;
    // 20 is the size AddScriptContextEntry gave this handle.
    std::memset(KvlHandleData(entry->cacheBlock), 0, 20);
    // The event scripts let go of their own references; the block's go below.
    for (int32_t i = 0; i < 5; ++i) {
        entry = ScriptContextAt(state, index);
        KvlHandle held = entry != nullptr ? entry->eventScripts[i] : nullptr;
        if (held == nullptr) continue;
        // Cleared before the release, so that nothing run by the release finds the same reference
        // again.
        entry->eventScripts[i] = nullptr;
        ReleaseCompiledScript(context, held);
    }
    entry = ScriptContextAt(state, index);
    // An entry with another block means that the context was freed and its slot taken by a new
    // one, which must not be touched.
    if (entry == nullptr || entry->block != block) return;
    if (!notify) BlockHeader(block)->castLibId = 0;
    // Each script that is not temporary loses the reference its entry held.
    // The scripts are taken one by one: releasing one may change the block.
    uint32_t count = GrowArrayCount(block);
    int32_t savedIndex = context->currentIndex;
    if (savedIndex != index) SetCurrentContextSlot(context, index);
    for (uint32_t i = 0; i < count; ++i) {
        auto *e = static_cast<ContextScriptEntry *>(GrowArrayAt(block, static_cast<int32_t>(i)));
        if (e == nullptr || e->script == nullptr) continue;
        KvlHandle script = e->script;
        if (notify) DetachScriptChunk(context, script);
        if ((ScriptOf(script)->flags & kScriptTemporary) == 0) ReleaseCompiledScript(context, script);
        entry = ScriptContextAt(state, index);
        if (entry == nullptr) break; // the last script freed the context
    }
    entry = ScriptContextAt(state, index);
    if (entry != nullptr && entry->block == block) {
        // Scripts still counted are held from elsewhere; the flag lets UnlinkCompiledScript free
        // the context when the last of them goes.
        if (BlockHeader(block)->liveScripts > 0) BlockHeader(block)->flags |= kBlockFreeWhenEmpty;
        else FreeContextEntry(context, index);
    }
    // The releases may have freed the earlier context as well, so it is made current again only if
    // it still exists.
    if (savedIndex != index && ScriptContextAt(state, savedIndex) != nullptr)
        SetCurrentContextSlot(context, savedIndex);
}

// Both take the slot number that AddScriptContextSlot returns, counted from 1.
void RemoveScriptContextSlot(ExecContext *context, int32_t number) { ResetScriptContext(context, number - 1, 0); }
void ResetScriptContextSlot(ExecContext *context, int32_t number) { ResetScriptContext(context, number - 1, 1); }

// Two passes: the first gives back the contexts' own references in the ordinary way while all
// contexts are still there, the second frees what remains whatever its reference count.
void ReleaseScriptContextList(ExecContext *context) {
    ScriptEngineState *state = EngineOf(context);
    if (state == nullptr || state->scriptContexts == nullptr) return;
    int32_t n = ScriptContextCount(state);
    for (int32_t i = 0; i < n; ++i) ResetScriptContext(context, i, 0);
    // Whatever is still held elsewhere goes now: the engine is going away.
    for (int32_t i = 0; i < n; ++i) {
        ScriptContextEntry *entry = ScriptContextAt(state, i);
        if (entry == nullptr) continue;
        ReleaseFactories(context, entry->factoryTable); // while their scripts still exist
        entry = ScriptContextAt(state, i);
        KvlHandle block = entry->block;
        for (uint32_t k = 0; block != nullptr && k < GrowArrayCount(block); ++k) {
            auto *e = static_cast<ContextScriptEntry *>(GrowArrayAt(block, static_cast<int32_t>(k)));
            if (e == nullptr || e->script == nullptr) continue;
            KvlHandle script = e->script;
            // The entry forgets the script first, so that lookups made while its contents go no
            // longer find it. UnlinkCompiledScript is not used here, as the whole block goes right
            // after the loop.
            e->script = nullptr;
            FreeScriptContents(context, script, 1);
            ObjectListUnlink(script);
            KvlDisposeHandle(script);
            --context->values.collectableCount;
        }
        if (ScriptContextAt(state, i) != nullptr) FreeContextEntry(context, i);
    }
    KvlDisposeHandle(state->scriptContexts);
    state->scriptContexts = nullptr;
    std::memset(&context->current, 0, sizeof context->current);
    context->currentIndex = -1;
}

// ---- Names ----------------------------------------------------------------------

SymbolId NameIndexToSymbol(ExecContext *context, int32_t contextIndex, int32_t nameIndex) {
    // The lookup goes by the given context rather than the current one, so a script's names
    // resolve whichever context is current. A negative index, a missing context or a missing entry
    // gives -1.
    if (nameIndex < 0) return -1;
    ScriptContextEntry *entry = ScriptContextAt(EngineOf(context), contextIndex);
    NameEntry *e = entry != nullptr ? NameEntryAt(entry, nameIndex) : nullptr;
    return e != nullptr ? e->symbol : -1;
}

// The buffer must hold 256 bytes: the length byte and up to 255 characters. Longer names are cut,
// and a name that does not resolve gives an empty string.
void NameIndexText(ExecContext *context, int32_t contextIndex, int32_t nameIndex, uint8_t *buffer) {
    PascalSetEmpty(buffer);
    SymbolId symbol = NameIndexToSymbol(context, contextIndex, nameIndex);
    size_t n = 0;
    const char *text = symbol >= 0 ? NameOfSymbol(symbol, &n) : nullptr;
    if (text != nullptr) PascalFromBytes(buffer, text, n > 255 ? 255 : n);
}

// Finds the symbol's index in the current context's name table, adding the name if needed. The
// table gives symbol by index and nameHash gives index by symbol, and the two must stay in step.
// The result is -1 without a current context, for an unknown name when only looking up, or when
// memory runs out.
int32_t InternNameInContext(ExecContext *context, SymbolId symbol, int lookUpOnly) {
    if (context->currentIndex < 0 || symbol < 0) return -1;
    ScriptContextEntry &entry = context->current;
    ScriptValue *slot = IdHashLookup(entry.nameHash, symbol, false, nullptr);
    if (slot != nullptr && slot->type == kValueInteger) return ValueInt(*slot);
    if (lookUpOnly) return -1;
    // A new name starts unbound, with ResolveNameEntry as its resolver, until BindHandler points
    // it at a script.
    NameEntry made{ResolveNameEntry, symbol, -1, -1, 0, 0};
    int32_t index = GrowArrayAppend(entry.nameTable, &made);
    if (index < 0) {
        RaiseError(&context->values, kRuntimeErrorOutOfMemory);
        return -1;
    }
    slot = IdHashLookup(entry.nameHash, symbol, true, nullptr);
    if (slot == nullptr) {
        // The appended entry is taken back, or the table would hold a name that the hash cannot
        // find and the next call would add it twice.
        GrowArrayRemove(entry.nameTable, index);
        RaiseError(&context->values, kRuntimeErrorOutOfMemory);
        return -1;
    }
    *slot = IntegerValue(index);
    return index;
}

// ---- Scripts -------------------------------------------------------------------------

int32_t AddScriptToContext(ExecContext *context, KvlHandle block, KvlHandle script) {
    // The script takes currentIndex as its context, so the block must be the current context's.
    // The count stays 0 here; InstallCompiledScript adds the entry's reference.
    ContextBlockHeader *b = BlockHeader(block);
    ContextScriptEntry made{script, -1, 0, -1};
    int32_t number;
    if (b->firstFree >= 0) {
        number = b->firstFree;
        auto *e = static_cast<ContextScriptEntry *>(GrowArrayAt(block, number));
        b->firstFree = e->nextFree;
        *e = made;
    } else {
        number = GrowArrayAppend(block, &made);
        if (number < 0) {
            RaiseError(&context->values, kRuntimeErrorOutOfMemory);
            return -1;
        }
        // Appending may have moved the block's data, so the header pointer is taken again.
        b = BlockHeader(block);
    }
    CompiledScript *s = ScriptOf(script);
    s->object.refCount = 0;
    s->scriptNumber = number;
    s->contextIndex = context->currentIndex;
    ++b->liveScripts;
    b->flags |= kBlockChanged;
    return number;
}

// The slot becomes the head of the block's free list and the other scripts keep their numbers.
// Lowering liveScripts is left to the caller.
void RemoveScriptFromContext(ExecContext *, KvlHandle block, int32_t number) {
    auto *e = static_cast<ContextScriptEntry *>(GrowArrayAt(block, number));
    if (e == nullptr) return;
    ContextBlockHeader *b = BlockHeader(block);
    *e = ContextScriptEntry{nullptr, -1, 0, b->firstFree};
    b->firstFree = number;
    b->flags |= kBlockChanged;
}

void DetachScriptChunk(ExecContext *context, KvlHandle script) {
    CompiledScript *s = ScriptOf(script);
    ScriptContextEntry *entry = ScriptContextAt(EngineOf(context), s->contextIndex);
    if (entry == nullptr) return;
    auto *e = static_cast<ContextScriptEntry *>(GrowArrayAt(entry->block, s->scriptNumber));
    if (e == nullptr || e->script != script) return;
    // The chunk itself belongs to the cast library's file, which deletes it
    // when it is written next; here the entry only forgets it.
    e->chunkId = -1;
}

// The order matters: unlinking still reads the script's number, context and flags, so the handle
// goes last. The count of -1 also makes FreeScriptContents skip its guard around the own instance.
int32_t FreeReleasedScript(ExecContext *context, KvlHandle script) {
    CompiledScript *s = ScriptOf(script);
    s->object.refCount = -1; // being freed: releases on the way see it gone
    FreeScriptContents(context, script, 1);
    UnlinkCompiledScript(context, script);
    KvlDisposeHandle(script);
    --context->values.collectableCount;
    return 1;
}

// Undoes what PushLiteralValue did: each entry that became a value returns to its stored form, so
// that it could be made again from its item. The item's offset was kept above the low 8 bits of
// the type word: for an item at 10, the word shifted right by 8 gives 10 again.
void ReleaseScriptLiterals(ExecContext *context, KvlHandle script) {
    CompiledScript *s = ScriptOf(script);
    for (int32_t i = 0; i < s->literalCount; ++i) {
        auto *literal = reinterpret_cast<LiteralEntry *>(ScriptBytes(script) + s->literalOffset) + i;
        uint32_t type = literal->typeWord & 0xFF;
        if (type == kValueObject || type == kValueBoxedFloat || type == kValueString) {
            uintptr_t data = literal->data;
            uint32_t item = literal->typeWord >> 8;
            // The entry is restored before the release, so the table never names a value that is
            // already going.
            literal->typeWord = type == kValueBoxedFloat ? kValueOldFloat : kValueOldString;
            literal->data = item;
            ReleaseValue(Values(context), type, data);
        } else if (type == kValueFloat || type == kValueShortString) {
            uint32_t item = literal->typeWord >> 8;
            literal->typeWord = type == kValueFloat ? kValueOldFloat : kValueOldString;
            literal->data = item;
        }
    }
}

// Empties a script but leaves its handle and its slot to the caller. Pointers are cleared as their
// targets go, so releases that lead back here do not free the same thing twice.
void FreeScriptContents(ExecContext *context, KvlHandle script, int releaseVariables) {
    ForgetScriptBreakpoints(context, script);
    CompiledScript *s = ScriptOf(script);
    ObjectListUnlink(script);
    ReleaseScriptLiterals(context, script);
    FreeScriptForms(script);
    s = ScriptOf(script);
    for (auto &cached : s->cached) ReleaseAndClearValue(Values(context), &cached);
    if (s->handlerLookup != nullptr) {
        KvlDisposeHandle(s->handlerLookup);
        s->handlerLookup = nullptr;
    }
    // The kept answers came from the lookup table just disposed of. A zeroed pair is not taken for
    // an answer, as FindScriptHandler accepts a kept one only for symbols above 0.
    std::memset(s->recentLookups, 0, sizeof s->recentLookups);
    s->missingLookup = 0;
    if (s->ownInstance != nullptr) {
        KvlHandle instance = s->ownInstance;
        s->ownInstance = nullptr;
        // A child of this script kept in its own instance holds the script:
        // letting it go must not free the script while its contents go.
        const bool guard = s->object.refCount >= 0;
        // With a count of 1 held by such a child, the guard makes it 2, the child's release leaves
        // 1 and not 0, and the guard then comes off again. A negative count means that the script
        // is already being freed.
        if (guard) ++s->object.refCount;
        // With releaseVariables 0 the table goes without its values being released.
        if (releaseVariables) ReleaseVariableTable(context, instance);
        else KvlDisposeHandle(instance);
        s = ScriptOf(script);
        if (guard) --s->object.refCount;
        --context->values.collectableCount;
    }
    if ((s->flags & kScriptKeepsText) != 0 && s->sourceText != nullptr) {
        KvlDisposeHandle(s->sourceText);
        s->sourceText = nullptr;
    }
    // Last: releasing the own instance may have freed children of this script.
    s = ScriptOf(script);
    KvlDisposeHandle(s->instanceTemplate);
    KvlDisposeHandle(s->spareTable);
    KvlDisposeHandle(s->spareChild);
    s->instanceTemplate = s->spareTable = s->spareChild = nullptr;
}

// Takes a script out of its context: factory, bindings, owned scripts, then the slot, and finally
// the context if it was waiting to be empty. If the slot no longer names this script, nothing is
// done.
void UnlinkCompiledScript(ExecContext *context, KvlHandle script) {
    ScriptEngineState *state = EngineOf(context);
    CompiledScript *s = ScriptOf(script);
    int32_t contextIndex = s->contextIndex;
    ScriptContextEntry *entry = ScriptContextAt(state, contextIndex);
    if (entry == nullptr) return;
    auto *own = static_cast<ContextScriptEntry *>(GrowArrayAt(entry->block, s->scriptNumber));
    if (own == nullptr || own->script != script) return;
    ReleaseScriptFactory(context, script);
    s = ScriptOf(script);
    entry = ScriptContextAt(state, contextIndex);
    int32_t savedIndex = context->currentIndex;
    // UnbindScriptHandlers works on the current context's names, so the script's own context has
    // to be current.
    if (savedIndex != contextIndex) SetCurrentContextSlot(context, contextIndex);
    // No rebinding yet: the script is still in the block and would be bound again. That waits
    // until its slot is empty.
    if ((s->flags & kScriptMovie) != 0) UnbindScriptHandlers(context, script, 0);
    if ((s->flags & kScriptOwnsScripts) != 0) {
        // Scripts owned by this one become temporary and lose their entry's reference.
        KvlHandle block = entry->block;
        for (uint32_t i = 0; i < GrowArrayCount(block); ++i) {
            auto *e = static_cast<ContextScriptEntry *>(GrowArrayAt(block, static_cast<int32_t>(i)));
            if (e == nullptr || e->script == nullptr || e->script == script) continue;
            CompiledScript *o = ScriptOf(e->script);
            if (o->ownerNumber != s->scriptNumber) continue;
            // The owner is cleared before the release, so the script no longer counts as owned if
            // the release leads back here.
            o->ownerNumber = -1;
            KvlHandle owned = e->script;
            MarkScriptTemporary(context, owned);
            ReleaseCompiledScript(context, owned);
        }
        entry = ScriptContextAt(state, contextIndex);
        if (entry == nullptr) return;
    }
    KvlHandle block = entry->block;
    RemoveScriptFromContext(context, block, s->scriptNumber);
    // The flag says that several scripts competed for a name, so another one may now take over a
    // name this script had.
    if ((BlockHeader(block)->flags & kBlockRebind) != 0) RebindContextHandlers(context, block);
    ContextBlockHeader *b = BlockHeader(block);
    if (b->liveScripts > 0) --b->liveScripts;
    if (b->liveScripts == 0 && (b->flags & kBlockFreeWhenEmpty) != 0) FreeContextEntry(context, contextIndex);
    if (savedIndex != contextIndex && ScriptContextAt(state, savedIndex) != nullptr)
        SetCurrentContextSlot(context, savedIndex);
}

// Moves the script to the ring where InstallCompiledScript puts temporary ones. From here on its
// entry counts as holding no reference, so the caller must release the one it held.
void MarkScriptTemporary(ExecContext *context, KvlHandle script) {
    CompiledScript *s = ScriptOf(script);
    s->flags |= kScriptTemporary;
    ObjectListUnlink(script);
    ObjectListInsert(&EngineOf(context)->values.references, script);
}

// The script is marked before the release, so that ResetScriptContext will not give back the
// entry's reference a second time. If others still hold the script, it lives on until they let go.
void DisposeCompiledScript(ExecContext *context, KvlHandle script) {
    DetachScriptChunk(context, script);
    MarkScriptTemporary(context, script);
    ReleaseCompiledScript(context, script);
}

// Returns the index of the script's handler for a symbol, or -1. The lookup table is built on the
// first call, with room for the two extra event names.
int32_t FindScriptHandler(ExecContext *context, KvlHandle script, SymbolId symbol) {
    CompiledScript *s = ScriptOf(script);
    if (s->handlerLookup == nullptr) {
        KvlHandle lookup = IdHashNewSized(s->handlerCount + 2);
        if (lookup == nullptr) {
            RaiseError(&context->values, kRuntimeErrorOutOfMemory);
            return -1;
        }
        auto put = [&](SymbolId key, int32_t index) {
            ScriptValue *slot = IdHashLookup(lookup, key, true, nullptr);
            if (slot != nullptr) *slot = IntegerValue(index);
        };
        // Handler 0 answers both event names, but these go in first, so a handler that really has
        // one of the names replaces it. Of handlers with the same name the last wins: at 1 and 4,
        // the answer is 4.
        if ((s->flags & kScriptHandlerZeroEvents) != 0 && s->handlerCount > 0) {
            put(kSymMouseUp, 0);
            put(kSymExitFrame, 0);
        }
        for (int32_t i = 0; i < s->handlerCount; ++i) {
            HandlerRecord *r = HandlerRecordAt(script, i);
            SymbolId name = NameIndexToSymbol(context, s->contextIndex, r->nameIndex);
            if (name >= 0) put(name, i);
        }
        ScriptOf(script)->handlerLookup = lookup;
        s = ScriptOf(script);
    }
    // A script's handlers never change, so a lookup's answer can be kept.
    int32_t *recent = s->recentLookups[static_cast<uint32_t>(symbol) & 3u];
    if (symbol > 0 && recent[0] == symbol) return recent[1];
    ScriptValue *slot = IdHashLookup(s->handlerLookup, symbol, false, nullptr);
    const int32_t index = slot != nullptr && slot->type == kValueInteger ? ValueInt(*slot) : -1;
    recent[0] = symbol;
    recent[1] = index;
    return index;
}

// Stores a literal's value in *out with a reference of its own. Strings and floats are made from
// their stored items on first use and then kept in the table, which has a separate reference. n
// must be a valid index into the table; 0 is returned when memory runs out.
int PushLiteralValue(ExecContext *context, KvlHandle script, int32_t n, ScriptValue *out) {
    CompiledScript *s = ScriptOf(script);
    auto *literal = reinterpret_cast<LiteralEntry *>(ScriptBytes(script) + s->literalOffset) + n;
    uint32_t type = literal->typeWord & 0xFF;
    if (type == kValueOldString || type == kValueOldFloat) {
        // First use: the item becomes a value that the table keeps.
        uint32_t item = static_cast<uint32_t>(literal->data);
        const uint8_t *at = ScriptBytes(script) + s->literalDataOffset + item;
        uint32_t length;
        // Items are packed without padding, so the length and the float are copied out rather than
        // read in place.
        std::memcpy(&length, at, 4);
        ScriptValue made;
        if (type == kValueOldString) {
            if (!MakeStringValue(&context->values, reinterpret_cast<const char *>(at + 4), length - 1, &made)) {
                RaiseError(&context->values, kRuntimeErrorOutOfMemory);
                return 0;
            }
        } else {
            double d;
            std::memcpy(&d, at + 4, 8);
            MakeFloatValue(&context->values, d, &made);
            if (made.type == kValueVoid) {
                RaiseError(&context->values, kRuntimeErrorOutOfMemory);
                return 0;
            }
        }
        literal = reinterpret_cast<LiteralEntry *>(ScriptBytes(script) + ScriptOf(script)->literalOffset) + n;
        // The type goes in the low 8 bits and the item's offset above them, because data now holds
        // the value: an item at 10 gives 10 * 256 plus the type. ReleaseScriptLiterals needs the
        // offset to restore the entry.
        literal->typeWord = item << 8 | made.type;
        literal->data = made.data;
        type = made.type;
    }
    *out = MakeValue(type, literal->data);
    RetainValue(&context->values, out);
    return 1;
}

// ---- Binding ----------------------------------------------------------------------

void BindHandler(ExecContext *context, int32_t nameIndex, KvlHandle script, int32_t handler, int32_t event) {
    // Points a name of the current context at a script's handler. Handlers without a name are
    // skipped.
    if (nameIndex < 0) return;
    NameEntry *e = NameEntryAt(&context->current, nameIndex);
    if (e == nullptr) return;
    CompiledScript *s = ScriptOf(script);
    KvlHandle block = context->current.block;
    // A handler that a script now defines may stand before a global object
    // that answered the name so far.
    InvalidateObjectBindings(EngineOf(context));
    bool same = e->scriptNumber == s->scriptNumber && e->memberRef == s->memberRef;
    if (e->resolver == StartCompiledHandler && !same) {
        // Set whichever script wins, so that UnlinkCompiledScript knows to bind the names afresh
        // once one of them leaves.
        BlockHeader(block)->flags |= kBlockRebind;
        // With the name bound at reference 5, a script at 9 leaves it alone and one at 3 takes it.
        // On equal references the newcomer takes it.
        if (s->memberRef > e->memberRef) return; // the lower member reference wins
    }
    e->resolver = StartCompiledHandler;
    e->memberRef = s->memberRef;
    e->scriptNumber = s->scriptNumber;
    e->index = handler;
    // The cache holds the name's index, not the handler's, so the event goes through whatever the
    // name is bound to.
    if (event >= 0 && event < kEventCount) BlockHeader(block)->eventCache[event] = nameIndex;
}

void BindScriptHandlers(ExecContext *context, KvlHandle script) {
    int32_t count = ScriptOf(script)->handlerCount;
    for (int32_t i = 0; i < count; ++i) {
        HandlerRecord *r = HandlerRecordAt(script, i);
        BindHandler(context, r->nameIndex, script, i, r->eventIndex);
    }
}

// Only names still bound to this script are reset; one that another script has won stays as it is.
// The names are those of the current context.
void UnbindScriptHandlers(ExecContext *context, KvlHandle script, int rebind) {
    CompiledScript *s = ScriptOf(script);
    bool reset = false;
    for (int32_t i = 0; i < s->handlerCount; ++i) {
        HandlerRecord *r = HandlerRecordAt(script, i);
        NameEntry *e = r->nameIndex >= 0 ? NameEntryAt(&context->current, r->nameIndex) : nullptr;
        if (e == nullptr || e->resolver != StartCompiledHandler || e->scriptNumber != s->scriptNumber ||
            e->memberRef != s->memberRef)
            continue;
        InvalidateObjectBindings(EngineOf(context));
        e->resolver = ResolveNameEntry;
        e->scriptNumber = -1;
        e->index = 0;
        e->memberRef = 0;
        if (r->eventIndex >= 0 && r->eventIndex < kEventCount)
            BlockHeader(context->current.block)->eventCache[r->eventIndex] = -1;
        reset = true;
    }
    if (rebind && reset) RebindContextHandlers(context, context->current.block);
}

void RebindContextHandlers(ExecContext *context, KvlHandle block) {
    // Cleared first, because BindHandler sets it again for each name that scripts still compete
    // for. The slots can be walked in any order for different member references, as BindHandler
    // lets the lowest win. The block must be the current context's.
    BlockHeader(block)->flags &= ~kBlockRebind;
    for (uint32_t i = 0; i < GrowArrayCount(block); ++i) {
        auto *e = static_cast<ContextScriptEntry *>(GrowArrayAt(block, static_cast<int32_t>(i)));
        if (e == nullptr || e->script == nullptr) continue;
        uint32_t flags = ScriptOf(e->script)->flags;
        if ((flags & kScriptMovie) != 0 && (flags & kScriptNoRebind) == 0) BindScriptHandlers(context, e->script);
    }
}

// Gives a built script its slot, first reference and ring, and returns its number, or -1 without a
// current context or memory. On -1 the script is still the caller's to discard.
int32_t InstallCompiledScript(ExecContext *context, KvlHandle script) {
    if (context->currentIndex < 0) return -1;
    int32_t number = AddScriptToContext(context, context->current.block, script);
    if (number < 0) return -1;
    CompiledScript *s = ScriptOf(script);
    // For a script that is not temporary this is the entry's own reference, which
    // ResetScriptContext gives back.
    s->object.refCount = 1;
    ++context->values.collectableCount;
    ScriptEngineState *state = EngineOf(context);
    ObjectListInsert((s->flags & kScriptTemporary) != 0 ? &state->values.references : &state->values.roots, script);
    // Binding comes last, since BindHandler records the script number that AddScriptToContext
    // assigned.
    if ((s->flags & kScriptMovie) != 0) BindScriptHandlers(context, script);
    return number;
}
