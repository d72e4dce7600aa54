// Symbol table: dense ids, a name pool, and an open-addressed index of ids.
#include "parlo/values/symbols.h"

#include <cstring>

#include "platform/memory.h"
#include "platform/text.h"

namespace {

// A name's position here is its symbol id, so inserting or moving a name renumbers the ones after
// it, including those that symbols.h spells out as kSym constants.
const char *const kBuiltinNames[] = {
#define SNV_BUILTIN_NAME(id, text) text,
#include "parlo/values/builtin_names.inc"
#undef SNV_BUILTIN_NAME
};
const char *const kKeywordNames[] = {
#define SNV_KEYWORD_NAME(id, text) text,
#include "parlo/values/keyword_names.inc"
#undef SNV_KEYWORD_NAME
};
// SeedSymbolTable walks the arrays while the id ranges come from the header's counts, so a name
// added to a list without raising its count stops the build here.
static_assert(sizeof kBuiltinNames / sizeof kBuiltinNames[0] == kBuiltinNameCount);
static_assert(sizeof kKeywordNames / sizeof kKeywordNames[0] == kKeywordNameCount);

// The ids in the lists are their positions; the .inc files repeat them so a
// reader can find a name's number, and this checks they agree.
constexpr int32_t kBuiltinIds[] = {
#define SNV_BUILTIN_NAME(id, text) id,
#include "parlo/values/builtin_names.inc"
#undef SNV_BUILTIN_NAME
};
constexpr int32_t kKeywordIds[] = {
#define SNV_KEYWORD_NAME(id, text) id,
#include "parlo/values/keyword_names.inc"
#undef SNV_KEYWORD_NAME
};
// Evaluated at compile time. Keyword ids continue after the built-in ones, so the keyword at index
// 0 must carry id 341.
constexpr bool IdsArePositions() {
    for (int32_t i = 0; i < kBuiltinNameCount; ++i)
        if (kBuiltinIds[i] != i) return false;
    for (int32_t i = 0; i < kKeywordNameCount; ++i)
        if (kKeywordIds[i] != kBuiltinNameCount + i) return false;
    return true;
}
static_assert(IdsArePositions(), "name list ids must equal their positions");

// One interned name, stored at the index equal to its id. The text is held as an offset into the
// pool rather than a pointer, because the pool may move when it grows.
struct SymbolEntry {
    uint32_t poolOffset; // of the length byte
    // The full length, which the length byte in the pool cannot express once a name has 255
    // characters or more.
    uint32_t length;
    // Kept so that NewIndex can place the names again without reading their text.
    uint32_t hash;
    // Zero marks a name added with kInternUnused, which look-ups treat as absent until an ordinary
    // intern uses it.
    int32_t useCount;
};

// The fold table is the platform's case folding, computed once.
struct FoldTable {
    uint8_t fold[256];
    FoldTable() {
        for (int c = 0; c < 256; ++c) fold[c] = KvlFoldChar(static_cast<uint8_t>(c));
    }
};
// The table is built on the first call and shared from then on. Hashing and comparing must use the
// same folding, or names that differ in case would land in different probe runs and be interned
// twice.
const FoldTable &Folds() {
    static const FoldTable table;
    return table;
}

// Names that differ by case alone get the same hash, since the bytes are folded before they are
// mixed in. The length is not hashed; FindSlot compares it separately.
uint32_t HashName(const uint8_t *fold, const char *bytes, size_t length) {
    // FNV-1a over the folded bytes, then a final mix so that the low bits
    // that pick the slot depend on every byte.
    uint32_t h = 2166136261u;
    for (size_t i = 0; i < length; ++i) {
        h ^= fold[static_cast<uint8_t>(bytes[i])];
        h *= 16777619u;
    }
    h ^= h >> 16;
    h *= 0x7feb352du;
    h ^= h >> 15;
    return h;
}

// Set by InternBuiltinNames once seeding has succeeded, and holding one reference. FreeSymbolTable
// clears it when the last reference to that table goes.
SymbolTable *g_processTable = nullptr;

} // namespace

struct SymbolTable {
    int32_t refCount;
    // Ids run from 0 to count - 1 without gaps, which is the range check the accessors make.
    int32_t count;    // names interned = next id
    int32_t capacity; // entries
    KvlHandle entries;
    KvlHandle pool;
    size_t poolUsed;
    size_t poolCapacity;
    // Holds IndexSlot records, an id with its hash, and is replaced as a whole by NewIndex rather
    // than resized.
    KvlHandle index; // int32 ids, -1 empty
    // The slot count less one. It works as a mask because the slot count is a power of two.
    uint32_t indexMask;
};

namespace {

// The pointers from Entries, Pool and Index hold until the handle behind them is resized or
// replaced, so they are fetched again after each reserve step.
SymbolEntry *Entries(SymbolTable *t) { return static_cast<SymbolEntry *>(KvlHandleData(t->entries)); }
const SymbolEntry *Entries(const SymbolTable *t) { return static_cast<const SymbolEntry *>(KvlHandleData(t->entries)); }
char *Pool(SymbolTable *t) { return static_cast<char *>(KvlHandleData(t->pool)); }
// An index slot keeps the name's hash beside its id, so a probe rejects most
// other names without touching their entries.
struct IndexSlot {
    int32_t id; // -1 empty
    uint32_t hash;
};
IndexSlot *Index(SymbolTable *t) { return static_cast<IndexSlot *>(KvlHandleData(t->index)); }

// Compares n characters of both names, so the caller must have found the lengths equal first.
bool NamesEqual(const uint8_t *fold, const char *a, const char *b, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (fold[static_cast<uint8_t>(a[i])] != fold[static_cast<uint8_t>(b[i])]) return false;
    return true;
}

// Finds the index slot of a name: either the slot holding its id or the empty
// slot where it would go.
uint32_t FindSlot(SymbolTable *t, const uint8_t *fold, const char *bytes, size_t length, uint32_t hash,
                  int32_t *foundId) {
    // The probing ends because NewSymbolTable and SymbolTableInternBytes keep the index at most
    // half full, which leaves an empty slot to stop at. Names are not removed, so an empty slot
    // proves that the name is absent.
    const IndexSlot *index = Index(t);
    const SymbolEntry *entries = Entries(t);
    const char *pool = Pool(t);
    uint32_t slot = hash & t->indexMask;
    for (;;) {
        int32_t id = index[slot].id;
        if (id < 0) {
            *foundId = -1;
            return slot;
        }
        const SymbolEntry &e = entries[id];
        // The cheap tests come first: the folded text is compared only when both hash and length
        // agree.
        if (index[slot].hash == hash && e.length == length &&
            NamesEqual(fold, pool + e.poolOffset + 1, bytes, length)) {
            *foundId = id;
            return slot;
        }
        slot = (slot + 1) & t->indexMask;
    }
}

// Builds an index of the given size, which must be a power of two, from the stored hashes. It
// serves both the first index, when there are no names yet, and doubling. On failure the old index
// stays in use.
bool NewIndex(SymbolTable *t, uint32_t slots) {
    KvlHandle index = KvlNewHandle(static_cast<size_t>(slots) * sizeof(IndexSlot));
    if (index == nullptr) return false;
    auto *ids = static_cast<IndexSlot *>(KvlHandleData(index));
    for (uint32_t i = 0; i < slots; ++i) ids[i] = IndexSlot{-1, 0};
    const SymbolEntry *entries = Entries(t);
    for (int32_t id = 0; id < t->count; ++id) {
        // The names are already known to differ, so the first free slot will do and no text is
        // compared.
        uint32_t slot = entries[id].hash & (slots - 1);
        while (ids[slot].id >= 0) slot = (slot + 1) & (slots - 1);
        ids[slot] = IndexSlot{id, entries[id].hash};
    }
    // The old index goes only after the new one is filled, so the table has a usable index
    // throughout.
    KvlDisposeHandle(t->index);
    t->index = index;
    t->indexMask = slots - 1;
    return true;
}

// Makes room for needed more bytes, growing by half so that many small additions cause few
// resizes: a full pool of 9000 bytes becomes 13501. Pool pointers taken earlier must be fetched
// again afterwards.
bool ReservePool(SymbolTable *t, size_t needed) {
    if (t->poolUsed + needed <= t->poolCapacity) return true;
    size_t capacity = t->poolCapacity + t->poolCapacity / 2 + 1;
    if (capacity < t->poolUsed + needed) capacity = t->poolUsed + needed;
    if (!KvlSetHandleSize(t->pool, capacity)) {
        // When the generous size is refused, a second attempt asks for just the missing bytes on
        // top of the present capacity.
        capacity = t->poolCapacity + needed;
        if (!KvlSetHandleSize(t->pool, capacity)) return false;
    }
    t->poolCapacity = capacity;
    return true;
}

// Room for one more entry, growing by half plus one: 1535 entries become 2303. The capacity
// changes only after the resize has succeeded.
bool ReserveEntry(SymbolTable *t) {
    if (t->count < t->capacity) return true;
    int32_t capacity = t->capacity + t->capacity / 2 + 1;
    if (!KvlSetHandleSize(t->entries, static_cast<size_t>(capacity) * sizeof(SymbolEntry))) return false;
    t->capacity = capacity;
    return true;
}

} // namespace

// Gives the smallest power of two that is at least n, stopping at 2^30: 1023 gives 1024, 1024
// stays, and zero or a negative n gives 1.
int32_t NextPowerOfTwo(int32_t n) {
    int32_t p = 1;
    while (p < n && p < (1 << 30)) p <<= 1;
    return p;
}

SymbolTable *NewSymbolTable(int32_t size, int32_t entries, int32_t poolBytes) {
    int32_t slots = NextPowerOfTwo(size);
    int32_t capacity = entries > slots - 1 ? entries : slots - 1;
    if (capacity < 1) capacity = 1;
    // The index is kept at most half full; start it big enough for `capacity`.
    int32_t indexSlots = NextPowerOfTwo(slots > capacity * 2 ? slots : capacity * 2);
    // The cleared block matters: count and poolUsed start at 0, and the null index lets NewIndex
    // and the failure path below run before an index exists.
    auto *t = static_cast<SymbolTable *>(KvlNewPtrClear(sizeof(SymbolTable)));
    if (t == nullptr) return nullptr;
    t->refCount = 1;
    t->capacity = capacity;
    t->poolCapacity = poolBytes > 16 ? static_cast<size_t>(poolBytes) : 16;
    t->entries = KvlNewHandle(static_cast<size_t>(capacity) * sizeof(SymbolEntry));
    t->pool = KvlNewHandle(t->poolCapacity);
    // NewIndex is tested last because it reads the entries handle, which must exist by then.
    if (t->entries == nullptr || t->pool == nullptr || !NewIndex(t, static_cast<uint32_t>(indexSlots))) {
        KvlDisposeHandle(t->entries);
        KvlDisposeHandle(t->pool);
        KvlDisposeHandle(t->index);
        KvlDisposePtr(t);
        return nullptr;
    }
    return t;
}

void RetainSymbolTable(SymbolTable *table) {
    if (table != nullptr) ++table->refCount;
}

// The caller's pointer is cleared even when other holders keep the table alive. The storage goes
// with the last reference.
void FreeSymbolTable(SymbolTable **table) {
    if (table == nullptr || *table == nullptr) return;
    SymbolTable *t = *table;
    *table = nullptr;
    if (--t->refCount > 0) return;
    KvlDisposeHandle(t->entries);
    KvlDisposeHandle(t->pool);
    KvlDisposeHandle(t->index);
    // The process-wide pointer holds the same address and would otherwise dangle after this
    // release.
    if (t == g_processTable) g_processTable = nullptr;
    KvlDisposePtr(t);
}

// Answers the id of a name, adding it if the flags allow. The answer is -1 for a null table or
// text, an oversized length, a failed look-up or lack of memory. Room is reserved before anything
// is written, so a failed addition leaves the existing names and their ids as they were.
SymbolId SymbolTableInternBytes(SymbolTable *t, const char *bytes, size_t length, int32_t flags) {
    if (t == nullptr || bytes == nullptr || length > 0x7FFFFFF0u) return -1;
    const uint8_t *fold = Folds().fold;
    uint32_t hash = HashName(fold, bytes, length);
    int32_t id;
    uint32_t slot = FindSlot(t, fold, bytes, length, hash, &id);
    if (id >= 0) {
        SymbolEntry &e = Entries(t)[id];
        // A name added unused is invisible to pure look-ups until it is used.
        if ((flags & kInternLookUpOnly) && e.useCount <= 0) return -1;
        // An ordinary intern raises a count of 0 to 1 and then leaves it alone, while
        // kInternCountUse adds one at each call. A name added unused and then interned twice with
        // flags 0 therefore ends at 1.
        if ((flags & kInternCountUse) || (e.useCount == 0 && !(flags & kInternUnused))) ++e.useCount;
        return id;
    }
    if (flags & kInternLookUpOnly) return -1;

    // Length byte, characters, NUL, padded to an even size.
    size_t needed = (length + 3) & ~static_cast<size_t>(1);
    if (!ReserveEntry(t) || !ReservePool(t, needed)) return -1;
    // The index is kept at most half full: short probe runs for misses too.
    if (static_cast<uint32_t>(t->count + 1) * 2 > t->indexMask + 1) {
        if (!NewIndex(t, (t->indexMask + 1) * 2)) return -1;
        // The slot found earlier belongs to the index just replaced, so the search is repeated.
        slot = FindSlot(t, fold, bytes, length, hash, &id);
    }
    char *pool = Pool(t);
    size_t offset = t->poolUsed;
    // A byte of 255 means 255 or more characters, in which case PascalLength measures the text up
    // to its NUL.
    pool[offset] = static_cast<char>(length >= 255 ? 255 : length);
    std::memcpy(pool + offset + 1, bytes, length);
    pool[offset + 1 + length] = '\0';
    // Clears the padding byte, which exists when the length is odd: with three characters it is
    // the sixth byte.
    if (needed > length + 2) pool[offset + needed - 1] = '\0';
    t->poolUsed += needed;

    id = t->count++;
    SymbolEntry &e = Entries(t)[id];
    e.poolOffset = static_cast<uint32_t>(offset);
    e.length = static_cast<uint32_t>(length);
    e.hash = hash;
    e.useCount = (flags & kInternUnused) ? 0 : 1;
    // The slot is still the empty one FindSlot chose, as nothing has been added to the index in
    // between.
    Index(t)[slot] = IndexSlot{id, hash};
    return id;
}

// Pascal-string front of SymbolTableInternBytes. A null name returns -1 without touching
// *outEntry; otherwise *outEntry receives the same id or -1 as the return value.
SymbolId SymbolTableIntern(const uint32_t *letterTable, SymbolTable *table, const uint8_t *name, int32_t *outEntry,
                           int32_t flags) {
    (void)letterTable;
    if (name == nullptr) return -1;
    size_t length = PascalLength(name);
    SymbolId id = SymbolTableInternBytes(table, reinterpret_cast<const char *>(name + 1), length, flags);
    if (outEntry != nullptr) *outEntry = id;
    return id;
}

// The pointer leads into the pool, so it must not be kept across an intern that may add a name and
// move the pool.
const char *SymbolNameText(SymbolTable *t, SymbolId id, size_t *length) {
    if (t == nullptr || id < 0 || id >= t->count) {
        if (length != nullptr) *length = 0;
        return nullptr;
    }
    const SymbolEntry &e = Entries(t)[id];
    if (length != nullptr) *length = e.length;
    return Pool(t) + e.poolOffset + 1;
}

// The buffer must have room for a full Pascal buffer. A longer name is cut by PascalFromBytes, and
// an unknown id leaves an empty string.
int SymbolName(SymbolTable *t, SymbolId id, uint8_t *buffer) {
    size_t length;
    const char *text = SymbolNameText(t, id, &length);
    if (text == nullptr) {
        PascalSetEmpty(buffer);
        return 0;
    }
    PascalFromBytes(buffer, text, length);
    return 1;
}

int32_t SymbolCount(const SymbolTable *t) { return t == nullptr ? 0 : t->count; }

int32_t SymbolUseCount(const SymbolTable *t, SymbolId id) {
    if (t == nullptr || id < 0 || id >= t->count) return 0;
    return Entries(t)[id].useCount;
}

SymbolTable *ProcessSymbolTable() { return g_processTable; }

// Names get the ids of their list positions when the table starts empty and no two names are alike
// apart from case. A repeated name would return its earlier id and shift the ones after it down by
// one.
int SeedSymbolTable(SymbolTable *t) {
    for (const char *name : kBuiltinNames)
        if (SymbolTableInternBytes(t, name, std::strlen(name), 0) < 0) return 0;
    for (const char *name : kKeywordNames)
        if (SymbolTableInternBytes(t, name, std::strlen(name), 0) < 0) return 0;
    return 1;
}

int InternBuiltinNames() {
    if (g_processTable != nullptr) return 1;
    // Room for 1535 names covers the 1501 seeds, so the entries do not have to grow while seeding.
    SymbolTable *t = NewSymbolTable(1023, 1535, 9000);
    if (t == nullptr) return 0;
    if (!SeedSymbolTable(t)) {
        FreeSymbolTable(&t);
        return 0;
    }
    // Published last, so a table whose seeding failed is freed without becoming the process table.
    g_processTable = t;
    return 1;
}

void ReleaseProcessSymbolTable() {
    // Works on a copy of the pointer, because FreeSymbolTable clears the variable it is given
    // while g_processTable should go only with the last reference.
    SymbolTable *t = g_processTable;
    FreeSymbolTable(&t);
}

// Before the process table exists these short forms answer -1 or null, as the table functions do
// for a null table.
SymbolId InternName(const char *text, size_t length) { return SymbolTableInternBytes(g_processTable, text, length, 0); }
SymbolId InternCName(const char *text) { return text == nullptr ? -1 : InternName(text, std::strlen(text)); }
SymbolId LookUpName(const char *text, size_t length) {
    return SymbolTableInternBytes(g_processTable, text, length, kInternLookUpOnly);
}
const char *NameOfSymbol(SymbolId id, size_t *length) { return SymbolNameText(g_processTable, id, length); }

const char *BuiltinNameAt(int32_t index) {
    return index >= 0 && index < kBuiltinNameCount ? kBuiltinNames[index] : nullptr;
}
const char *KeywordNameAt(int32_t index) {
    return index >= 0 && index < kKeywordNameCount ? kKeywordNames[index] : nullptr;
}
