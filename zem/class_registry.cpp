// The in-library class registry and the context's allocator interface.
#include "zem/class_registry.h"

#include <cstring>

#include "platform/memory.h"

// ZemSameGuid compares ids byte for byte, so the order of the bytes written here matters.
const ZemGuid kZemAllocatorInterface = {
    {0xAB, 0x9D, 0x99, 0x21, 0x7F, 0x02, 0x2F, 0x99, 0x48, 0x7F, 0x08, 0x00, 0x07, 0x16, 0x0D, 0xC3}};
const ZemGuid kZemProgressInterface = {
    {0xAC, 0x88, 0x7D, 0xDF, 0x00, 0x10, 0x59, 0x06, 0x00, 0x00, 0x08, 0x00, 0x07, 0x37, 0x7A, 0x34}};

namespace {

// ---- entry dictionaries --------------------------------------------------------------

constexpr int kEntryKeys = 8;
// The limit applies to the size the caller gives; a text of 4096 bytes without a terminator is
// stored as 4097.
constexpr uint32_t kEntryValueMax = 4096;

// A slot is in use exactly when bytes is not null, so even an empty value needs a block of its
// own.
struct EntryValue {
    char key[32];
    int32_t type;
    uint32_t size;
    uint8_t *bytes; // null: slot free
};

// base must stay the first member: callers hold a pointer to it, and DictOf casts that pointer
// back to the whole EntryDict.
struct EntryDict {
    ZemDictionary base;
    EntryValue values[kEntryKeys];
};

EntryValue *FindValue(EntryDict *d, const char *key) {
    if (key == nullptr) return nullptr;
    for (EntryValue &v : d->values)
        if (v.bytes != nullptr && std::strncmp(v.key, key, sizeof v.key) == 0) return &v;
    return nullptr;
}

EntryDict *DictOf(ZemDictionary *d) { return reinterpret_cast<EntryDict *>(d); }

uint32_t EntryQuery(ZemDictionary *, const ZemGuid *, void **out) {
    if (out) *out = nullptr;
    return kZemNoSuchInterface;
}

// Entries belong to the registry: references only count.
uint32_t EntryAddRef(ZemDictionary *self) { return ++self->refCount; }
// The count stops at 1, and reaching it frees nothing; FreeDict does that when the registry drops
// the entry.
uint32_t EntryRelease(ZemDictionary *self) { return self->refCount > 1 ? --self->refCount : 1; }

// A key stored under another type is reported as missing. A buffer that is too small is refused
// without a partial copy, so ask EntrySize first.
uint32_t EntryGet(ZemDictionary *self, int32_t type, void *buffer, uint32_t bufferSize, const char *key) {
    EntryValue *v = FindValue(DictOf(self), key);
    if (v == nullptr || v->type != type) return kZemKeyMissing;
    if (buffer == nullptr || bufferSize < v->size) return kZemBadArgument;
    std::memcpy(buffer, v->bytes, v->size);
    return kZemOk;
}

uint32_t EntrySize(ZemDictionary *self, const char *key, uint32_t *bytes) {
    EntryValue *v = FindValue(DictOf(self), key);
    if (bytes) *bytes = v ? v->size : 0;
    return v ? kZemOk : kZemKeyMissing;
}

uint32_t EntrySet(ZemDictionary *self, int32_t type, const void *data, uint32_t size, const char *key) {
    // A key may have at most 31 characters, which leaves room for its terminator in the 32-byte
    // field.
    if (key == nullptr || std::strlen(key) >= sizeof(EntryValue::key) || size > kEntryValueMax ||
        (data == nullptr && size != 0))
        return kZemBadArgument;
    if (type != kZemValueInteger && type != kZemValueBytes && type != kZemValueText) return kZemBadArgument;
    if (type == kZemValueInteger && size != 4) return kZemBadArgument;
    // A text keeps its terminator, whatever size the caller gave.
    uint32_t stored = size;
    // "abc" is stored as 4 bytes whether the caller gives size 3 without a terminator or size 10
    // with one after the c.
    if (type == kZemValueText) stored = static_cast<uint32_t>(strnlen(static_cast<const char *>(data), size)) + 1;
    EntryDict *d = DictOf(self);
    EntryValue *v = FindValue(d, key);
    // A new key takes the first free slot, while a known key reuses its own. With all eight in
    // use, a ninth key gets kZemOutOfMemory.
    if (v == nullptr)
        for (EntryValue &free : d->values)
            if (free.bytes == nullptr) {
                v = &free;
                break;
            }
    if (v == nullptr) return kZemOutOfMemory;
    // The new block is filled before the old one is disposed, so a failed allocation keeps the old
    // value and data may even point into it. An empty value gets one byte to mark its slot as
    // used.
    auto *copy = static_cast<uint8_t *>(KvlNewPtrClear(stored == 0 ? 1 : stored));
    if (copy == nullptr) return kZemOutOfMemory;
    // Only the characters are copied; the last byte is the zero from the cleared block and ends
    // the text.
    if (type == kZemValueText)
        std::memcpy(copy, data, stored - 1);
    else if (stored != 0)
        std::memcpy(copy, data, stored);
    KvlDisposePtr(v->bytes);
    std::memset(v->key, 0, sizeof v->key);
    std::memcpy(v->key, key, std::strlen(key));
    v->type = type;
    v->size = stored;
    v->bytes = copy;
    return kZemOk;
}

const ZemDictionaryMethods kEntryMethods = {EntryQuery, EntryAddRef, EntryRelease, EntryGet, EntrySize, EntrySet};

// ---- the registry ---------------------------------------------------------------------

struct ClassEntry {
    ZemGuid classId;
    ZemGuid iid;
    ZemCreateInstanceProc create;
    // Kept in a block of its own, so dictionary pointers given to callers stay valid when the
    // entry array moves to a larger one.
    EntryDict *dict;
};

ClassEntry *gEntries = nullptr;
int32_t gCount = 0;
int32_t gCapacity = 0;
// Borrowed: ZemContextSetProgress stores the pointer without taking a reference, so it must stay
// valid until it is replaced or set to null.
ZemProgress *gProgress = nullptr;

// The reference count is not consulted, so a dictionary pointer must not be used once its class
// has been removed or the registry closed.
void FreeDict(EntryDict *d) {
    if (d == nullptr) return;
    for (EntryValue &v : d->values) KvlDisposePtr(v.bytes);
    KvlDisposePtr(d);
}

// ---- allocator interface ---------------------------------------------------------------

uint32_t AllocQuery(ZemAllocator *self, const ZemGuid *iid, void **out) {
    if (out == nullptr) return kZemBadArgument;
    *out = nullptr;
    if (!ZemSameGuid(iid, &kZemAllocatorInterface)) return kZemNoSuchInterface;
    ++self->refCount;
    *out = self;
    return kZemOk;
}

uint32_t AllocAddRef(ZemAllocator *self) { return ++self->refCount; }

// The allocator disposes itself when the last reference goes, so the caller may not touch it after
// a result of 0.
uint32_t AllocRelease(ZemAllocator *self) {
    if (--self->refCount != 0) return self->refCount;
    KvlDisposePtr(self);
    return 0;
}

// Blocks are handles, not plain addresses. The methods below cast whatever they are given to
// KvlHandle, so pass only what this one returned.
void *AllocAllocate(ZemAllocator *, uint32_t bytes) { return KvlNewHandle(bytes); }
void AllocFree(ZemAllocator *, void *block) { KvlDisposeHandle(static_cast<KvlHandle>(block)); }
void *AllocLock(ZemAllocator *, void *block) { return KvlLockHandle(static_cast<KvlHandle>(block)); }
void AllocUnlock(ZemAllocator *, void *block) { KvlUnlockHandle(static_cast<KvlHandle>(block)); }

const ZemAllocatorMethods kAllocatorMethods = {AllocQuery, AllocAddRef, AllocRelease, AllocAllocate,
                                               AllocFree,  AllocFree,   AllocLock,    AllocUnlock};

} // namespace

bool ZemSameGuid(const ZemGuid *a, const ZemGuid *b) {
    return a != nullptr && b != nullptr && std::memcmp(a->bytes, b->bytes, 16) == 0;
}

uint32_t ZemRegistryAddEntry(const ZemGuid *classId, const ZemGuid *iid, ZemCreateInstanceProc create,
                             ZemDictionary **entry) {
    if (entry) *entry = nullptr;
    if (classId == nullptr || iid == nullptr || create == nullptr) return kZemBadArgument;
    // A class and interface pair is registered once. Adding it again answers kZemOk with the
    // existing entry and its values, and the new create procedure is ignored.
    for (int32_t i = 0; i < gCount; ++i)
        if (ZemSameGuid(&gEntries[i].classId, classId) && ZemSameGuid(&gEntries[i].iid, iid)) {
            if (entry) *entry = &gEntries[i].dict->base;
            return kZemOk;
        }
    // Capacity goes 0, 8, 16, 32. The globals change only after the larger array has been
    // allocated and filled, so a failure leaves the registry as it was.
    if (gCount == gCapacity) {
        int32_t grown = gCapacity == 0 ? 8 : gCapacity * 2;
        auto *more = static_cast<ClassEntry *>(KvlNewPtrClear(sizeof(ClassEntry) * static_cast<size_t>(grown)));
        if (more == nullptr) return kZemOutOfMemory;
        if (gEntries != nullptr) std::memcpy(more, gEntries, sizeof(ClassEntry) * static_cast<size_t>(gCount));
        KvlDisposePtr(gEntries);
        gEntries = more;
        gCapacity = grown;
    }
    auto *d = static_cast<EntryDict *>(KvlNewPtrClear(sizeof(EntryDict)));
    if (d == nullptr) return kZemOutOfMemory;
    d->base.methods = &kEntryMethods;
    d->base.refCount = 1;
    // gCount rises only after the dictionary exists; without that order a failed allocation would
    // leave an entry with a null dict.
    gEntries[gCount] = {*classId, *iid, create, d};
    ++gCount;
    if (entry) *entry = &d->base;
    return kZemOk;
}

// Removes the class under all its interfaces and closes the gaps in place, keeping the order: A,
// B, A, C without A becomes B, C with gCount 2.
void ZemRegistryRemoveClass(const ZemGuid *classId) {
    int32_t kept = 0;
    for (int32_t i = 0; i < gCount; ++i) {
        if (ZemSameGuid(&gEntries[i].classId, classId))
            FreeDict(gEntries[i].dict);
        else
            gEntries[kept++] = gEntries[i];
    }
    gCount = kept;
}

uint32_t ZemRegistryEnumerate(ZemEnumerateProc proc, void *data) {
    if (proc == nullptr) return kZemBadArgument;
    // A callback may add entries; the walk covers those present at its start.
    int32_t n = gCount;
    // The test against the live gCount keeps the walk inside the array when a callback removes
    // entries.
    for (int32_t i = 0; i < n && i < gCount; ++i) {
        // The copy keeps the ids passed to proc valid if the callback adds an entry and the array
        // is replaced. The first result other than kZemOk ends the walk and is returned.
        ClassEntry e = gEntries[i];
        uint32_t r = proc(&e.dict->base, &e.classId, &e.iid, data);
        if (r != kZemOk) return r;
    }
    return kZemOk;
}

// Interfaces are not compared here: the first entry of the class gets iid and out passed to its
// create procedure. An id that no entry carries ends in kZemNoSuchClass.
uint32_t ZemCreateInstance(const ZemGuid *classId, const ZemGuid *iid, void **out) {
    if (out == nullptr) return kZemBadArgument;
    *out = nullptr;
    bool known = false;
    for (int32_t i = 0; i < gCount; ++i) {
        if (!ZemSameGuid(&gEntries[i].classId, classId)) continue;
        known = true;
        // Any entry of the class can make it; the class answers for the interface.
        return gEntries[i].create(iid, out);
    }
    return known ? static_cast<uint32_t>(kZemNotImplemented) : static_cast<uint32_t>(kZemNoSuchClass);
}

int32_t ZemRegistryEntryCount(void) { return gCount; }

// Capacity returns to 0 along with the array, so a later ZemRegistryAddEntry starts afresh with 8
// places. The progress pointer is left alone.
void ZemClassRegistryClose(void) {
    for (int32_t i = 0; i < gCount; ++i) FreeDict(gEntries[i].dict);
    KvlDisposePtr(gEntries);
    gEntries = nullptr;
    gCount = 0;
    gCapacity = 0;
}

uint32_t ZemContextQueryInterface(const ZemGuid *iid, void **out) {
    if (out == nullptr) return kZemBadArgument;
    *out = nullptr;
    if (ZemSameGuid(iid, &kZemAllocatorInterface)) {
        // Each request makes a new allocator whose single reference belongs to the caller. The
        // progress object below is shared instead, and gains a reference for each caller.
        auto *a = static_cast<ZemAllocator *>(KvlNewPtrClear(sizeof(ZemAllocator)));
        if (a == nullptr) return kZemOutOfMemory;
        a->methods = &kAllocatorMethods;
        a->refCount = 1;
        *out = a;
        return kZemOk;
    }
    if (ZemSameGuid(iid, &kZemProgressInterface) && gProgress != nullptr) {
        gProgress->methods->addRef(gProgress);
        *out = gProgress;
        return kZemOk;
    }
    return kZemNoSuchInterface;
}

void ZemContextSetProgress(ZemProgress *progress) { gProgress = progress; }
