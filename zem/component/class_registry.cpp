// The in-library class registry and the context's allocator interface.
#include "zem/component/class_registry.h"

#include <cstring>

#include "chunkfile/component_hooks.h"
#include "zem/component/annex_registry_calls.h"
#include "zem/services/scripting_services.h"

#include "platform/annex_modules.h"
#include "platform/memory.h"

namespace {

// ---- entry dictionaries --------------------------------------------------------------

constexpr int kEntryKeys = 8;
// Limits the size the caller passes. A text given without its terminator may be stored one byte
// longer.
constexpr uint32_t kEntryValueMax = 4096;

// One slot of an entry's dictionary. Since a null bytes marks a free slot, a value of size zero
// still needs a block of its own.
struct EntryValue {
    char key[32];
    int32_t type;
    uint32_t size;
    uint8_t *bytes; // null: slot free
};

// What an Annex is handed: the kit's dictionary record over the same entry.
struct EntryFace {
    // Must stay the first member: RegistrarEntry hands out the face's address as an SnvDictionary,
    // whose callers find the method table there.
    const SnvDictionaryMethods *methods;
    struct EntryDict *dict;
};

// One block holds the dictionary under both of its faces. The base must stay first, because DictOf
// casts its address straight back to the whole. Allocated cleared, so all eight slots begin free.
struct EntryDict {
    ZemDictionary base;
    EntryValue values[kEntryKeys];
    EntryFace face;
};

// Compares up to 32 characters. Stored keys have at most 31 and a terminator, so a longer key
// cannot match by its beginning alone.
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
// Stops at 1 and frees nothing: a dictionary goes only with its entry, through FreeDict, whatever
// references are still out.
uint32_t EntryRelease(ZemDictionary *self) { return self->refCount > 1 ? --self->refCount : 1; }

// A value of another type answers the same as a missing key. A buffer that is too small is refused
// with nothing copied; EntrySize gives the size to provide, which for a text includes the
// terminator.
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

// Stores a copy of the value under the key, replacing an earlier one even if its type differs.
// With all eight slots taken a new key gets kZemOutOfMemory, while existing keys can still be
// changed.
uint32_t EntrySet(ZemDictionary *self, int32_t type, const void *data, uint32_t size, const char *key) {
    if (key == nullptr || std::strlen(key) >= sizeof(EntryValue::key) || size > kEntryValueMax ||
        (data == nullptr && size != 0))
        return kZemBadArgument;
    if (type != kZemValueInteger && type != kZemValueBoolean && type != kZemValueBytes && type != kZemValueText)
        return kZemBadArgument;
    if (type == kZemValueInteger && size != 4) return kZemBadArgument;
    if (type == kZemValueBoolean && size != 1) return kZemBadArgument;
    // A text keeps its terminator, whatever size the caller gave.
    uint32_t stored = size;
    // The text "abc" given with size 10 is stored as 4 bytes; given with size 2 it is cut to "ab"
    // and stored as 3.
    if (type == kZemValueText) stored = static_cast<uint32_t>(strnlen(static_cast<const char *>(data), size)) + 1;
    EntryDict *d = DictOf(self);
    EntryValue *v = FindValue(d, key);
    if (v == nullptr)
        for (EntryValue &free : d->values)
            if (free.bytes == nullptr) {
                v = &free;
                break;
            }
    if (v == nullptr) return kZemOutOfMemory;
    // The copy is made before the old value is touched, so a failed allocation leaves the entry as
    // it was, and data may even point into the old value. At least one byte is asked for because a
    // null bytes would mark the slot free. The cleared block supplies a text's terminator.
    auto *copy = static_cast<uint8_t *>(KvlNewPtrClear(stored == 0 ? 1 : stored));
    if (copy == nullptr) return kZemOutOfMemory;
    if (type == kZemValueText) std::memcpy(copy, data, stored - 1);
    else if (stored != 0) std::memcpy(copy, data, stored);
    KvlDisposePtr(v->bytes);
    std::memset(v->key, 0, sizeof v->key);
    std::memcpy(v->key, key, std::strlen(key));
    v->type = type;
    v->size = stored;
    v->bytes = copy;
    return kZemOk;
}

const ZemDictionaryMethods kEntryMethods = {EntryQuery, EntryAddRef, EntryRelease, EntryGet, EntrySize, EntrySet};

ZemDictionary *FaceBase(void *self) { return &static_cast<EntryFace *>(self)->dict->base; }
// Each call steps from the face to the base dictionary and runs the function used there, so both
// faces share one set of values and one count.
const SnvDictionaryMethods kEntryFaceMethods = {
    [](void *self, const SnvGuid *iid, void **out) -> SnvResult {
        return EntryQuery(FaceBase(self), reinterpret_cast<const ZemGuid *>(iid), out);
    },
    [](void *self) -> uint32_t { return EntryAddRef(FaceBase(self)); },
    [](void *self) -> uint32_t { return EntryRelease(FaceBase(self)); },
    [](void *self, int32_t type, void *buffer, uint32_t size, const char *key) -> SnvResult {
        return EntryGet(FaceBase(self), type, buffer, size, key);
    },
    [](void *self, const char *key, uint32_t *bytes) -> SnvResult { return EntrySize(FaceBase(self), key, bytes); },
    [](void *self, int32_t type, const void *data, uint32_t size, const char *key) -> SnvResult {
        return EntrySet(FaceBase(self), type, data, size, key);
    },
};

// ---- the registry ---------------------------------------------------------------------

struct ClassEntry {
    // Class and interface together identify an entry, so a class with several interfaces has
    // several entries.
    ZemGuid classId;
    ZemGuid iid;
    ZemCreateInstanceProc create; // an in-library class; null for a module's
    EntryDict *dict;
    AnnexModule *module; // the module whose entries make the class
};

// Growth and removal move the entries, so a pointer to one does not last. Each dictionary is a
// block of its own and stays put, which is why callers are given that address as the entry's
// identity.
ClassEntry *gEntries = nullptr;
int32_t gCount = 0;
int32_t gCapacity = 0;
// Held without a reference of its own: whoever sets it must keep it alive until it is replaced or
// cleared.
ZemProgress *gProgress = nullptr;

// Frees the values and the dictionary without regard to the reference count; pointers to it are
// dead afterwards.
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

uint32_t AllocRelease(ZemAllocator *self) {
    if (--self->refCount != 0) return self->refCount;
    KvlDisposePtr(self);
    return 0;
}

// The block handed out is a handle, not an address to write to. The caller gets the address from
// AllocLock.
void *AllocAllocate(ZemAllocator *, uint32_t bytes) { return KvlNewHandle(bytes); }
void AllocFree(ZemAllocator *, void *block) { KvlDisposeHandle(static_cast<KvlHandle>(block)); }
void *AllocLock(ZemAllocator *, void *block) { return KvlLockHandle(static_cast<KvlHandle>(block)); }
void AllocUnlock(ZemAllocator *, void *block) { KvlUnlockHandle(static_cast<KvlHandle>(block)); }

// AllocFree serves two neighbouring slots.
const ZemAllocatorMethods kAllocatorMethods = {AllocQuery, AllocAddRef, AllocRelease, AllocAllocate,
                                               AllocFree,  AllocFree,   AllocLock,    AllocUnlock};

// ---- modules and their instances ---------------------------------------------------------

AnnexModule **gModules = nullptr;
int32_t gModuleCount = 0;
// Set when ZemRegistryAddModule refuses a module for a class already present. It stays set until
// the registry is closed.
bool gDuplicateSeen = false;

// What an instance's header word 2 points at: the class it was made of.
struct InstanceClass {
    // Read at each interface query of an instance, so instances must be gone before
    // ZemClassRegistryClose frees the modules.
    AnnexModule *module;
    SnvGuid classId;
    SnvClassDestructor dtor;
};

InstanceClass *ClassOf(void *instance) {
    return const_cast<InstanceClass *>(
        static_cast<const InstanceClass *>(static_cast<SnvInstance *>(instance)->classEntry));
}

// The module is asked anew at each query, with the class recorded when the instance was made.
SnvResult InstanceQuery(void *self, const SnvGuid *iid, void **out) {
    if (out == nullptr) return SNV_E_BAD_ARGUMENT;
    *out = nullptr;
    InstanceClass *c = ClassOf(self);
    return c->module->findInterface(static_cast<SnvInstance *>(self), &c->classId, iid, out);
}
uint32_t InstanceAddRef(void *self) { return static_cast<uint32_t>(++static_cast<SnvInstance *>(self)->refCount); }
uint32_t InstanceRelease(void *self) {
    auto *instance = static_cast<SnvInstance *>(self);
    intptr_t left = --instance->refCount;
    if (left > 0) return static_cast<uint32_t>(left);
    // Held up while the destructor runs, so that releases it makes of the
    // instance's own interfaces cannot free it twice.
    instance->refCount = 1 << 20;
    InstanceClass *c = ClassOf(self);
    if (c->dtor != nullptr) c->dtor(instance);
    // The class record is the start of the single block made by CreateModuleInstance, so freeing
    // it frees the instance too.
    KvlDisposePtr(c);
    return 0;
}
const SnvUnknownMethods kInstanceMethods = {InstanceQuery, InstanceAddRef, InstanceRelease};

// Plain blocks for interface objects; the object lives as long as the process.
SnvResult BlockQuery(void *, const SnvGuid *, void **out) {
    if (out) *out = nullptr;
    return SNV_E_NO_INTERFACE;
}
// The objects using this pair are static and never freed, so there is nothing to count.
uint32_t StaticAddRef(void *) { return 1; }
uint32_t StaticRelease(void *) { return 1; }
void *BlockAlloc(void *, size_t size) { return KvlNewPtr(size == 0 ? 1 : size); }
void BlockFree(void *, void *block) { KvlDisposePtr(block); }
const SnvAllocatorMethods kBlockAllocatorMethods = {BlockQuery, StaticAddRef, StaticRelease, BlockAlloc, BlockFree};
SnvAllocator gBlockAllocator = {&kBlockAllocatorMethods};

// Lets a module's code make instances of other registered classes through the context in its
// instance header.
SnvResult ContextCreate(void *, const SnvGuid *classId, const SnvGuid *iid, void **out) {
    return ZemCreateInstance(reinterpret_cast<const ZemGuid *>(classId), reinterpret_cast<const ZemGuid *>(iid), out);
}
const SnvComponentContextMethods kContextMethods = {BlockQuery, StaticAddRef, StaticRelease, ContextCreate};
SnvComponentContext gComponentContext = {&kContextMethods};

// Makes an instance in three steps: the module tells the data size and constructor, the block is
// made and constructed, and the wanted interface is queried. Only the interface is returned, and
// its references are what keep the instance alive.
uint32_t CreateModuleInstance(AnnexModule *module, const ZemGuid *classId, const ZemGuid *iid, void **out) {
    uint32_t dataSize = 0;
    SnvClassConstructor ctor = nullptr;
    SnvClassDestructor dtor = nullptr;
    const auto *cls = reinterpret_cast<const SnvGuid *>(classId);
    SnvResult r = module->findClass(cls, &dataSize, &ctor, &dtor);
    if (r != SNV_OK) return r;
    // The size comes from the module; more than 16777216 bytes is refused before the sum below is
    // formed.
    if (dataSize > (1u << 24)) return SNV_E_OUT_OF_MEMORY;
    // One block: the class record, then the instance with its data.
    size_t head = (sizeof(InstanceClass) + 15) & ~size_t{15};
    // The head is the class record rounded up to a multiple of 16, so the instance starts aligned:
    // a record of 40 bytes would take 48. The block is cleared, so the constructor finds the
    // instance's data zeroed.
    auto *block = static_cast<uint8_t *>(KvlNewPtrClear(head + sizeof(SnvInstance) + dataSize));
    if (block == nullptr) return SNV_E_OUT_OF_MEMORY;
    auto *c = reinterpret_cast<InstanceClass *>(block);
    *c = {module, *cls, dtor};
    auto *instance = reinterpret_cast<SnvInstance *>(block + head);
    instance->methods = &kInstanceMethods;
    instance->refCount = 1;
    instance->classEntry = c;
    instance->allocator = &gBlockAllocator;
    instance->context = &gComponentContext;
    if (ctor != nullptr && (r = ctor(instance)) != SNV_OK) {
        // A class whose constructor failed is not destroyed as if it had been made.
        KvlDisposePtr(block);
        return r;
    }
    r = InstanceQuery(instance, reinterpret_cast<const SnvGuid *>(iid), out);
    // For a FileStream the count runs from 1 to 3 as its interface takes two references, and this
    // leaves 2. If the query failed, the count drops to 0 here and the instance is destroyed.
    InstanceRelease(instance); // the interface, when made, holds the instance
    return r;
}

// ---- the registrar a module's Register entry fills its dictionaries through ----------------

AnnexModule *gRegistering = nullptr;

// Gives a module the dictionary of one of its own pairs while its Register entry runs; outside
// that time gRegistering is null and nothing matches. It only finds entries, so they must exist
// before the module is called. No reference is added.
SnvResult RegistrarEntry(void *, const SnvGuid *classId, const SnvGuid *iid, SnvDictionary **out) {
    if (out == nullptr) return SNV_E_BAD_ARGUMENT;
    *out = nullptr;
    if (classId == nullptr || iid == nullptr) return SNV_E_BAD_ARGUMENT;
    // Only the pairs of the module being registered.
    for (int32_t i = 0; i < gCount; ++i)
        if (gEntries[i].module == gRegistering && gRegistering != nullptr &&
            ZemSameGuid(&gEntries[i].classId, reinterpret_cast<const ZemGuid *>(classId)) &&
            ZemSameGuid(&gEntries[i].iid, reinterpret_cast<const ZemGuid *>(iid))) {
            *out = reinterpret_cast<SnvDictionary *>(&gEntries[i].dict->face);
            return SNV_OK;
        }
    return SNV_E_BAD_ARGUMENT;
}
const SnvRegistrarMethods kRegistrarMethods = {BlockQuery, StaticAddRef, StaticRelease, RegistrarEntry};
SnvRegistrar gRegistrar = {&kRegistrarMethods};

// Looks in the modules' records as well as the entries, because a class listed without an
// interface gets no entry.
bool ClassKnown(const ZemGuid *classId) {
    for (int32_t i = 0; i < gCount; ++i)
        if (ZemSameGuid(&gEntries[i].classId, classId)) return true;
    for (int32_t m = 0; m < gModuleCount; ++m)
        for (int32_t r = 0; r < gModules[m]->recordCount; ++r)
            if (ZemSameGuid(reinterpret_cast<const ZemGuid *>(&gModules[m]->records[r].classId), classId)) return true;
    return false;
}

// Closes the gaps in place: kept never runs ahead of i, so only entries already looked at are
// overwritten. Removing the second of three moves the third to index 1 and leaves a count of 2.
void RemoveModuleEntries(AnnexModule *module) {
    int32_t kept = 0;
    for (int32_t i = 0; i < gCount; ++i) {
        if (gEntries[i].module == module) FreeDict(gEntries[i].dict);
        else gEntries[kept++] = gEntries[i];
    }
    gCount = kept;
}

} // namespace

// Registering a pair a second time is no error: the existing entry is returned and keeps its first
// maker. The caller may pass a null entry if it does not need the dictionary.
uint32_t ZemRegistryAddEntry(const ZemGuid *classId, const ZemGuid *iid, ZemCreateInstanceProc create,
                             ZemDictionary **entry) {
    if (entry) *entry = nullptr;
    if (classId == nullptr || iid == nullptr || create == nullptr) return kZemBadArgument;
    for (int32_t i = 0; i < gCount; ++i)
        if (ZemSameGuid(&gEntries[i].classId, classId) && ZemSameGuid(&gEntries[i].iid, iid)) {
            if (entry) *entry = &gEntries[i].dict->base;
            return kZemOk;
        }
    if (gCount == gCapacity) {
        // The capacity goes 0, 8, 16 and so on. The old array is released only after its entries
        // are copied, so a failed allocation leaves the registry unchanged.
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
    // The registry's own reference, below which EntryRelease does not go.
    d->base.refCount = 1;
    d->face = {&kEntryFaceMethods, d};
    gEntries[gCount] = {*classId, *iid, create, d, nullptr};
    // Counted only now, when the entry is complete; the failures above leave the count alone.
    ++gCount;
    if (entry) *entry = &d->base;
    return kZemOk;
}

// Drops all entries of the class, whichever interface they name. For a module's class the module
// itself stays, and its records keep the class known to ClassKnown.
void ZemRegistryRemoveClass(const ZemGuid *classId) {
    int32_t kept = 0;
    for (int32_t i = 0; i < gCount; ++i) {
        if (ZemSameGuid(&gEntries[i].classId, classId)) FreeDict(gEntries[i].dict);
        else gEntries[kept++] = gEntries[i];
    }
    gCount = kept;
}

uint32_t ZemRegistryEnumerate(ZemEnumerateProc proc, void *data) {
    if (proc == nullptr) return kZemBadArgument;
    // A callback may add entries; the walk covers those present at its start.
    int32_t n = gCount;
    // The second test matters when a callback removes entries and the array becomes shorter than
    // it was at the start.
    for (int32_t i = 0; i < n && i < gCount; ++i) {
        // Copied because a callback that adds entries may replace the array. The identifiers
        // passed on point into this copy and are good only during the call.
        ClassEntry e = gEntries[i];
        uint32_t r = proc(&e.dict->base, &e.classId, &e.iid, data);
        if (r != kZemOk) return r;
    }
    return kZemOk;
}

uint32_t ZemCreateInstance(const ZemGuid *classId, const ZemGuid *iid, void **out) {
    if (out == nullptr) return kZemBadArgument;
    *out = nullptr;
    bool known = false;
    for (int32_t i = 0; i < gCount; ++i) {
        if (!ZemSameGuid(&gEntries[i].classId, classId)) continue;
        known = true;
        // Any entry of the class can make it; the class answers for the interface.
        if (gEntries[i].module != nullptr) return CreateModuleInstance(gEntries[i].module, classId, iid, out);
        return gEntries[i].create(iid, out);
    }
    return known ? static_cast<uint32_t>(kZemNotImplemented) : static_cast<uint32_t>(kZemNoSuchClass);
}

int32_t ZemRegistryEntryCount(void) { return gCount; }

// Entries go before modules because they point at them. Everything ends as it was at the start, so
// the registry can be filled again.
void ZemClassRegistryClose(void) {
    // A file-access hook an Annex installed is its code: it goes before the Annex does.
    ResetAnnexFileAccessHook();
    for (int32_t i = 0; i < gCount; ++i) FreeDict(gEntries[i].dict);
    KvlDisposePtr(gEntries);
    gEntries = nullptr;
    gCount = 0;
    gCapacity = 0;
    for (int32_t i = 0; i < gModuleCount; ++i) {
        AnnexModuleClose(gModules[i]);
        KvlDisposePtr(gModules[i]);
    }
    KvlDisposePtr(gModules);
    gModules = nullptr;
    gModuleCount = 0;
    gDuplicateSeen = false;
}

uint32_t ZemContextQueryInterface(const ZemGuid *iid, void **out) {
    if (out == nullptr) return kZemBadArgument;
    *out = nullptr;
    if (ZemSameGuid(iid, &kZemAllocatorInterface)) {
        // Each query makes a new allocator object. Its count of 1 belongs to the caller, whose
        // last release frees it.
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

// Takes a module over whole or not at all. On success the registry's copy owns the records and
// library and the caller's are cleared; on failure the caller still owns them and must close the
// module itself.
uint32_t ZemRegistryAddModule(AnnexModule *module) {
    if (module == nullptr || module->records == nullptr || module->recordCount <= 0) return kZemBadArgument;
    InstallAnnexRegistryHooks(); // the registry starts: the engine's Annex classes reach it from now on
    const SnvGuid classRecord = SNV_IID_CLASS_RECORD;
    // A class that is registered already makes the whole file a duplicate.
    for (int32_t r = 0; r < module->recordCount; ++r)
        if (ClassKnown(reinterpret_cast<const ZemGuid *>(&module->records[r].classId))) {
            gDuplicateSeen = true;
            return SNV_E_DUPLICATE_CLASS;
        }
    // Both blocks are obtained before an entry is added, so that once the module's own Register
    // call has succeeded nothing is left that can fail.
    auto **grown =
        static_cast<AnnexModule **>(KvlNewPtr(sizeof(AnnexModule *) * static_cast<size_t>(gModuleCount + 1)));
    auto *kept = static_cast<AnnexModule *>(KvlNewPtr(sizeof(AnnexModule)));
    if (grown == nullptr || kept == nullptr) {
        KvlDisposePtr(grown);
        KvlDisposePtr(kept);
        return kZemOutOfMemory;
    }
    *kept = *module;
    uint32_t result = kZemOk;
    for (int32_t r = 0; r < kept->recordCount && result == kZemOk; ++r) {
        const SnvClassListRecord &record = kept->records[r];
        // A class record only says that the class exists, so it gets no entry. Of the FileStream
        // module's two records, the interface's alone makes one.
        if (std::memcmp(&record.iid, &classRecord, sizeof classRecord) == 0) continue;
        ZemDictionary *entry = nullptr;
        auto *classId = reinterpret_cast<const ZemGuid *>(&record.classId);
        auto *iid = reinterpret_cast<const ZemGuid *>(&record.iid);
        // The entry is made with a placeholder maker and then handed to the module.
        result = ZemRegistryAddEntry(
            classId, iid, [](const ZemGuid *, void **) -> uint32_t { return kZemNotImplemented; }, &entry);
        if (result == kZemOk) {
            // A new entry stands last, so the search runs from the end. Clearing create makes the
            // module the only maker.
            for (int32_t i = gCount - 1; i >= 0; --i)
                if (&gEntries[i].dict->base == entry) {
                    gEntries[i].module = kept;
                    gEntries[i].create = nullptr;
                    break;
                }
        }
    }
    if (result == kZemOk) {
        gRegistering = kept;
        // Called after the entries exist, since the registrar can only find them. It gets the
        // registry's copy of the path.
        SnvResult r = kept->registerEntry(&gRegistrar, kept->path, nullptr);
        gRegistering = nullptr;
        // "Nothing to fill in" is no failure.
        if (r != SNV_OK && r != SNV_E_NOT_IMPLEMENTED) result = r;
    }
    if (result != kZemOk) {
        // The entries point at kept, so they go before it. The copy is freed plainly, without
        // AnnexModuleClose, because its records and library are still the caller's.
        RemoveModuleEntries(kept);
        KvlDisposePtr(grown);
        KvlDisposePtr(kept);
        return result;
    }
    if (gModules != nullptr) std::memcpy(grown, gModules, sizeof(AnnexModule *) * static_cast<size_t>(gModuleCount));
    KvlDisposePtr(gModules);
    gModules = grown;
    gModules[gModuleCount++] = kept;
    module->records = nullptr; // the registry's copy owns them now
    module->library = nullptr;
    return kZemOk;
}

// Tests nothing itself: it reports whether a duplicate has been refused since the registry was
// last closed.
uint32_t ZemRegistryDuplicateTest(void) { return gDuplicateSeen ? SNV_E_DUPLICATE_CLASS : kZemOk; }

int32_t ZemRegistryModuleCount(void) { return gModuleCount; }
const AnnexModule *ZemRegistryModuleAt(int32_t index) {
    return index >= 0 && index < gModuleCount ? gModules[index] : nullptr;
}

// Uses exactly this entry, its interface and its maker, whereas ZemCreateInstance takes the first
// entry of the class and lets the caller name the interface.
uint32_t ZemCreateInstanceForEntry(ZemDictionary *entry, void **out) {
    if (out == nullptr) return kZemBadArgument;
    *out = nullptr;
    for (int32_t i = 0; i < gCount; ++i)
        if (&gEntries[i].dict->base == entry) {
            if (gEntries[i].module != nullptr)
                return CreateModuleInstance(gEntries[i].module, &gEntries[i].classId, &gEntries[i].iid, out);
            return gEntries[i].create(&gEntries[i].iid, out);
        }
    return kZemBadArgument;
}

// The path belongs to the module and lasts as long as it does. In-library classes and unknown
// entries get an empty text.
const char *ZemRegistryEntryPath(ZemDictionary *entry) {
    for (int32_t i = 0; i < gCount; ++i)
        if (&gEntries[i].dict->base == entry) return gEntries[i].module != nullptr ? gEntries[i].module->path : "";
    return "";
}

SnvComponentContext *ZemComponentContext(void) { return &gComponentContext; }

namespace {

// A compressed container finds its decompressors in the registry, and the
// built-in ones register here; the registry answers from the start (with no
// entries until a session registers them), so the hooks are in place as
// soon as the library is.
const bool kClassRegistryHooksInstalled = [] {
    // Runs during static initialisation. That is early enough to be called because the registry's
    // arrays and counts start from constants, which are in place before such code runs.
    static const ClassRegistryHooks kHooks = {ZemRegistryAddEntry, ZemRegistryEnumerate, ZemCreateInstance,
                                              ZemContextQueryInterface};
    SetClassRegistryHooks(&kHooks);
    return true;
}();

} // namespace
