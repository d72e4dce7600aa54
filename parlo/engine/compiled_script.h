// Compiled scripts in memory and the script contexts that hold them.
//
// A CompiledScript is one movable block: a header (which is also the script
// object's ring header) followed by its tables, every offset counted from the
// block start. Scripts live in script contexts: one per cast library, plus
// entry 0 for texts compiled outside any cast. A context has a name table
// shared by its scripts (call-by-name operands are its indexes), a context
// block listing the scripts, a factory table and a per-event cache. Movie
// scripts bind their handlers into the name table so that calls by name
// reach them without a search.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/base/grow_array.h"
#include "parlo/engine/engine_state.h"

// ---- Script flags ---------------------------------------------------------------
enum : uint32_t {
    kScriptKeepsText = 0x1,
    kScriptMovie = 0x2,
    kScriptNewNamesGlobal = 0x4,
    kScriptFactory = 0x10,
    kScriptOwnsReceiver = 0x20,
    kScriptTemporary = 0x80,
    kScriptOwnsScripts = 0x100,
    kScriptHandlerZeroEvents = 0x200,
    kScriptHidden = 0x800,
    kScriptNoRebind = 0x1000,
};

struct HandlerRecord {
    int32_t nameIndex;
    int32_t eventIndex; // 0..24 for event e + 1, -1 none
    int32_t codeLength;
    int32_t codeOffset;
    int32_t argCount;
    int32_t argNamesOffset;
    int32_t localCount;
    int32_t localNamesOffset;
    int32_t globalCount;
    int32_t globalNamesOffset;
    int32_t startLine;
    int32_t firstLine; // line of the first line-table entry
    int32_t lineTableLength;
    int32_t lineTableOffset;
    int32_t maxStack; // values
};

// A literal: type 4 integer (data the value), 1 string or 9 float (data the
// item's offset in the literal data) until first pushed; then the made value
// with the item's offset kept in the type word's upper 24 bits.
struct LiteralEntry {
    uint32_t typeWord;
    uintptr_t data;
};

struct CompiledScript {
    RingObjectHeader object;
    int32_t end;      // used bytes
    int32_t capacity; // block bytes
    int32_t scriptNumber;
    int32_t contextIndex;
    int32_t ownerNumber; // -1 none
    int32_t factorySlot; // -1 none
    KvlHandle sourceText;
    KvlHandle handlerLookup; // IdHashTable symbol -> {4, handler index}, made on first use
    KvlHandle ownInstance;
    ScriptValue cached[3];
    uint32_t flags;
    int32_t compilerWord;
    int32_t memberRef; // cast library << 16 | member
    int32_t factoryNameIndex;
    int32_t eventCount, eventOffset;
    uint32_t eventMask;
    int32_t propertyCount, propertyOffset;
    int32_t globalCount, globalOffset;
    int32_t handlerCount, handlerOffset;
    int32_t literalCount, literalOffset;
    int32_t literalDataLength, literalDataOffset;
    void *forms;                // translated handlers (translate.h), made on first run; never stored
    KvlHandle instanceTemplate; // the declared properties as an empty table, copied for each child; made on first use
    KvlHandle spareTable, spareChild; // the blocks of the last child freed, kept for the next one (script_objects.cpp)
    // The last handler lookups, by the symbol's low bits: {symbol, handler index or -1}; symbol 0 none.
    int32_t recentLookups[4][2];
    // The last message found to have no handler here (script_objects.cpp); 0 none. Reset with the lookups.
    int32_t missingLookup;
};
constexpr int32_t kScriptDataOffset = static_cast<int32_t>((sizeof(CompiledScript) + 15) & ~size_t{15});

inline CompiledScript *ScriptOf(KvlHandle h) { return static_cast<CompiledScript *>(KvlHandleData(h)); }
inline uint8_t *ScriptBytes(KvlHandle h) { return static_cast<uint8_t *>(KvlHandleData(h)); }

extern const TypeMethodTable kCompiledScriptMethods;

// ---- Name table -----------------------------------------------------------------
struct NameEntry {
    ResolverFn resolver;
    SymbolId symbol;
    int32_t globalSlot;   // cached slot of the globals table, -1 none
    int32_t scriptNumber; // -1 none
    int32_t index;        // handler index or built-in record index
    int32_t memberRef;    // of the defining script
};

// ---- Context block ----------------------------------------------------------------
enum : uint32_t {
    kBlockChanged = 0x1,
    kBlockFreeWhenEmpty = 0x2,
    kBlockChunkIdsChanged = 0x4,
    kBlockRebind = 0x8,
    kBlockSaveNeeded = 0x40,
};
enum : int32_t { kEventCount = 25 };

struct ContextBlockHeader {
    uint8_t array[32]; // the GrowArray's own fields
    int32_t chunkWord;
    int32_t castLibId;
    int32_t extraChunkId;
    int32_t pnamChunkId;
    int32_t liveScripts;
    uint32_t flags;
    int32_t firstFree;
    int32_t loadWord;
    int32_t fallbackIndex;
    int32_t eventCache[kEventCount];
};
struct ContextScriptEntry {
    KvlHandle script;
    int32_t chunkId;
    uint32_t flags;
    int32_t nextFree;
};

inline ContextBlockHeader *BlockHeader(KvlHandle block) {
    return static_cast<ContextBlockHeader *>(KvlHandleData(block));
}

// ---- Building -------------------------------------------------------------------
struct HandlerImage {
    int32_t nameIndex;
    int32_t eventIndex;
    const uint8_t *code;
    int32_t codeLength;
    const int32_t *argNames;
    int32_t argCount;
    const int32_t *localNames;
    int32_t localCount;
    const int32_t *globalNames;
    int32_t globalCount;
    int32_t startLine;
    int32_t firstLine;
    const uint8_t *lineTable;
    int32_t lineTableLength;
};
struct LiteralImage {
    uint32_t type; // 4, 1 or 9
    int32_t integer;
    const char *bytes; // a string's characters (length bytes, no NUL)
    int32_t length;
    double number;
};
struct ScriptImage {
    uint32_t flags;
    int32_t memberRef;
    int32_t factoryNameIndex;
    const int32_t *propertyNames;
    int32_t propertyCount;
    const int32_t *globalNames;
    int32_t globalCount;
    const HandlerImage *handlers;
    int32_t handlerCount;
    const LiteralImage *literals;
    int32_t literalCount;
};

struct VerifyResult {
    int32_t ok;
    int32_t handler; // the handler refused, -1 for the tables
    int32_t offset;  // code offset from the handler's start, -1 none
    char message[96];
};

// Lays a script out in a new block (count 0, not yet in a context) and
// verifies it against the current context's name table. 1 with *out, or 0
// with the reason in *result (and runtime error 2 when memory ran out).
int32_t BuildCompiledScript(ExecContext *context, const ScriptImage *image, KvlHandle *out, VerifyResult *result);
// Frees a block that never joined a context (its literals included).
void DiscardCompiledScript(ExecContext *context, KvlHandle script);

// ---- Script contexts ------------------------------------------------------------
int32_t AddScriptContextEntry(ExecContext *context, ScriptEngineState *state);
int32_t AddScriptContextSlot(ExecContext *context); // 1-based
void SetCurrentContextSlot(ExecContext *context, int32_t index);
// Called for every call from outside: inline.
inline ScriptContextEntry *ScriptContextAt(ScriptEngineState *state, int32_t index) {
    if (state == nullptr || state->scriptContexts == nullptr || index < 0) return nullptr;
    auto *e = static_cast<ScriptContextEntry *>(GrowArrayAt(state->scriptContexts, index));
    return e != nullptr && e->nameTable != nullptr ? e : nullptr;
}
// The number of context slots, free ones too; also read on every call from outside.
inline int32_t ScriptContextCount(ScriptEngineState *state) {
    if (state == nullptr || state->scriptContexts == nullptr || state->scriptContexts->size < kGrowArrayHeaderSize)
        return 0;
    uint32_t count;
    std::memcpy(&count, static_cast<const uint8_t *>(state->scriptContexts->data) + 16, 4);
    return static_cast<int32_t>(count);
}
void ResetScriptContext(ExecContext *context, int32_t index, int notify);
void RemoveScriptContextSlot(ExecContext *context, int32_t number);
void ResetScriptContextSlot(ExecContext *context, int32_t number);
void FreeContextEntry(ExecContext *context, int32_t index);
void ReleaseScriptContextList(ExecContext *context);
KvlHandle ContextScript(ExecContext *context, int32_t scriptNumber);
KvlHandle ContextScriptIn(ScriptEngineState *state, int32_t contextIndex, int32_t scriptNumber);

// ---- Names ------------------------------------------------------------------------
SymbolId NameIndexToSymbol(ExecContext *context, int32_t contextIndex, int32_t nameIndex);
void NameIndexText(ExecContext *context, int32_t contextIndex, int32_t nameIndex, uint8_t *buffer);
int32_t InternNameInContext(ExecContext *context, SymbolId symbol, int lookUpOnly);
int32_t NameTableCount(const ScriptContextEntry *entry);
inline NameEntry *NameEntryAt(const ScriptContextEntry *entry, int32_t index) {
    return static_cast<NameEntry *>(GrowArrayAt(entry->nameTable, index));
}

// ---- Scripts ------------------------------------------------------------------------
int32_t AddScriptToContext(ExecContext *context, KvlHandle block, KvlHandle script);
void RemoveScriptFromContext(ExecContext *context, KvlHandle block, int32_t number);
inline void RetainCompiledScript(ExecContext *, KvlHandle script) {
    if (script != nullptr) ++ScriptOf(script)->object.refCount;
}
// Frees a script whose last reference ReleaseCompiledScript just dropped; 1.
int32_t FreeReleasedScript(ExecContext *context, KvlHandle script);
// Drops one reference (every activation's pop does): 1 when the script is
// freed or already being freed, else 0.
inline int32_t ReleaseCompiledScript(ExecContext *context, KvlHandle script) {
    if (script == nullptr) return 1;
    CompiledScript *s = ScriptOf(script);
    if (s->object.refCount < 0) return 1;
    if (--s->object.refCount > 0) return 0;
    return FreeReleasedScript(context, script);
}
void FreeScriptContents(ExecContext *context, KvlHandle script, int releaseVariables);
void UnlinkCompiledScript(ExecContext *context, KvlHandle script);
void MarkScriptTemporary(ExecContext *context, KvlHandle script);
void DisposeCompiledScript(ExecContext *context, KvlHandle script);
void DetachScriptChunk(ExecContext *context, KvlHandle script);
inline HandlerRecord *HandlerRecordAt(KvlHandle script, int32_t index) {
    CompiledScript *s = ScriptOf(script);
    if (index < 0 || index >= s->handlerCount) return nullptr;
    return reinterpret_cast<HandlerRecord *>(ScriptBytes(script) + s->handlerOffset) + index;
}
int32_t FindScriptHandler(ExecContext *context, KvlHandle script, SymbolId symbol);
void ReleaseScriptLiterals(ExecContext *context, KvlHandle script);
// Literal n as a value for a push: made on first use and retained for the push.
int PushLiteralValue(ExecContext *context, KvlHandle script, int32_t n, ScriptValue *out);

void BindScriptHandlers(ExecContext *context, KvlHandle script);
void BindHandler(ExecContext *context, int32_t nameIndex, KvlHandle script, int32_t handler, int32_t event);
void UnbindScriptHandlers(ExecContext *context, KvlHandle script, int rebind);
void RebindContextHandlers(ExecContext *context, KvlHandle block);

// Adds a built script to the current context (count 1 held by the entry) and
// binds a movie script's handlers: the script number, or -1.
int32_t InstallCompiledScript(ExecContext *context, KvlHandle script);
