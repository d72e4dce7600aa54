/*
 * Implements the engine's allocator object, the reference counting that component interfaces
 * share, and lookups over the engine's own class table. An interface object takes its memory from
 * its instance's allocator and holds references on that instance, so the instance must outlive it.
 * The lookups run RegisterEngineClasses with callbacks and a context struct, and differ in what
 * the callbacks keep. Creation and final release of interface objects move one shared live count,
 * which decides whether the module may unload.
 */
#include "zem/component/zem_objects.h"

#include <cstring>

#include "zem/component/engine_classes.h"

#include "platform/memory.h"

namespace {

// Counts objects, not references: an interface held three times counts once.
int32_t g_liveInterfaces = 0;

SnvResult AllocatorQuery(void *self, const SnvGuid *iid, void **out);
uint32_t AllocatorAddRef(void *self) { return static_cast<uint32_t>(++static_cast<EngineAllocator *>(self)->refCount); }
uint32_t AllocatorRelease(void *self) {
    auto *a = static_cast<EngineAllocator *>(self);
    int32_t left = --a->refCount;
    if (left <= 0) {
        KvlDisposePtr(a);
        return 0;
    }
    return static_cast<uint32_t>(left);
}
// A zero-byte request is passed on as one byte, so KvlNewPtr never sees a size of zero from here.
void *AllocatorAlloc(void *, size_t size) { return KvlNewPtr(size == 0 ? 1 : size); }
void AllocatorFree(void *, void *block) { KvlDisposePtr(block); }

const SnvAllocatorMethods kEngineAllocatorMethods = {AllocatorQuery, AllocatorAddRef, AllocatorRelease, AllocatorAlloc,
                                                     AllocatorFree};
const SnvGuid kAllocatorIid = SNV_IID_ALLOCATOR;

SnvResult AllocatorQuery(void *self, const SnvGuid *iid, void **out) {
    if (out == nullptr) return SNV_E_BAD_ARGUMENT;
    // A null id is treated like an unknown one: both clear the output and take no reference.
    if (iid == nullptr || std::memcmp(iid, &kAllocatorIid, sizeof kAllocatorIid) != 0) {
        *out = nullptr;
        return SNV_E_NO_INTERFACE;
    }
    AllocatorAddRef(self);
    *out = self;
    return SNV_OK;
}

} // namespace

// ---- interface objects -----------------------------------------------------------------

SnvResult NoOpInitHook(SnvInterfaceObject *) { return SNV_OK; }

// The size may exceed SnvInterfaceObject, leaving room for a class's own fields behind the shared
// header; a smaller one is refused. If the init hook fails, the object is still returned with the
// failure in result, so a caller must check both and release the object itself.
SnvInterfaceObject *NewInterfaceObject(SnvInstance *owner, size_t size, InterfaceInitHook init, const void *table,
                                       SnvResult *result) {
    if (owner == nullptr || owner->allocator == nullptr || size < sizeof(SnvInterfaceObject)) {
        if (result) *result = SNV_E_BAD_ARGUMENT;
        return nullptr;
    }
    auto *object = static_cast<SnvInterfaceObject *>(owner->allocator->methods->alloc(owner->allocator, size));
    if (object == nullptr) {
        if (result) *result = SNV_E_OUT_OF_MEMORY;
        return nullptr;
    }
    // Clears the whole requested size, so fields behind the header are zero before the init hook
    // sees them.
    std::memset(object, 0, size);
    object->methods = table;
    object->owner = owner;
    object->refCount = 1;
    // One reference for the object's life, one for its first reference.
    owner->methods->addRef(owner);
    owner->methods->addRef(owner);
    ++g_liveInterfaces;
    // The hook runs once the counts are in place, so an object whose hook failed can be released
    // the ordinary way.
    SnvResult r = init != nullptr ? init(object) : SNV_OK;
    if (result) *result = r;
    return object;
}

SnvResult CreateInterface(SnvInstance *owner, const void *table, size_t size, void **out) {
    if (out == nullptr) return SNV_E_BAD_ARGUMENT;
    *out = nullptr;
    SnvResult r = SNV_OK;
    SnvInterfaceObject *object = NewInterfaceObject(owner, size, NoOpInitHook, table, &r);
    if (object == nullptr) return r == SNV_OK ? SNV_E_OUT_OF_MEMORY : r;
    if (r != SNV_OK) {
        // Release is called through the object's own table, so every table passed in must begin
        // with the SnvUnknownMethods slots.
        static_cast<const SnvUnknownMethods *>(object->methods)->release(object);
        return r;
    }
    *out = object;
    return SNV_OK;
}

SnvResult SharedQueryInterface(void *self, const SnvGuid *iid, void **out) {
    // An interface never answers for itself: its instance does.
    SnvInstance *owner = InterfaceOwner(self);
    return owner->methods->queryInterface(owner, iid, out);
}

uint32_t SharedAddRef(void *self) {
    auto *object = static_cast<SnvInterfaceObject *>(self);
    // Each interface reference is paired with one on the instance; SharedRelease gives both back.
    object->owner->methods->addRef(object->owner);
    return static_cast<uint32_t>(++object->refCount);
}

// Creation sets the object's count to 1 and adds 2 to the owner's. One SharedAddRef makes that 2
// and 3, the next release 1 and 2, and the last release frees the object and gives back both
// remaining owner references.
uint32_t SharedRelease(void *self) {
    auto *object = static_cast<SnvInterfaceObject *>(self);
    // Read the owner first, since the object may be freed before its last use below.
    SnvInstance *owner = object->owner;
    int32_t left = --object->refCount;
    if (left == 0) {
        // The memory goes back before the owner is released, because the last owner reference may
        // take the instance, and the way to its allocator, with it.
        owner->allocator->methods->free(owner->allocator, object);
        --g_liveInterfaces;
        owner->methods->release(owner); // the lifetime reference
    }
    owner->methods->release(owner); // the one that went with this interface reference
    return static_cast<uint32_t>(left);
}

int32_t LiveInterfaceCount(void) { return g_liveInterfaces; }

// ---- the engine allocator ------------------------------------------------------------------

EngineAllocator *NewEngineAllocator(void) {
    auto *a = static_cast<EngineAllocator *>(KvlNewPtrClear(sizeof(EngineAllocator)));
    if (a == nullptr) return nullptr;
    a->methods = &kEngineAllocatorMethods;
    a->refCount = 1;
    return a;
}

void EngineAllocatorAddRef(EngineAllocator *a) {
    if (a) AllocatorAddRef(a);
}

// Null answers 0, the same as a release that freed the allocator.
int32_t EngineAllocatorRelease(EngineAllocator *a) { return a ? static_cast<int32_t>(AllocatorRelease(a)) : 0; }

void *EngineAllocatorAlloc(EngineAllocator *a, size_t bytes) { return a ? AllocatorAlloc(a, bytes) : nullptr; }
void EngineAllocatorFree(EngineAllocator *a, void *block) {
    if (a) AllocatorFree(a, block);
}

// The cast holds only while EngineAllocator begins with the same methods pointer as SnvAllocator.
SnvAllocator *EngineAllocatorInterface(EngineAllocator *a) { return reinterpret_cast<SnvAllocator *>(a); }

// ---- the engine module -------------------------------------------------------------------

SnvResult EngineModuleRegister(SnvRegistrar *, const char *, void *) { return SNV_E_NOT_IMPLEMENTED; }

namespace {

// A null creator doubles as the "not found yet" mark.
struct InterfaceMatch {
    const SnvGuid *iid;
    InterfaceCreator creator;
};

SnvResult InterfaceMatchCallback(const SnvGuid *, uint32_t, const SnvGuid *iid, uint32_t, InterfaceCreator creator,
                                 void *context) {
    auto *match = static_cast<InterfaceMatch *>(context);
    // The first match wins; the walk goes on, but later entries with the same id are ignored.
    if (match->creator == nullptr && std::memcmp(iid, match->iid, sizeof(SnvGuid)) == 0) match->creator = creator;
    return SNV_OK;
}

struct ClassInfo {
    bool found;
    uint32_t dataSize;
    SnvClassConstructor ctor;
    SnvClassDestructor dtor;
};

constexpr SnvResult kStopWalk = 1; // any non-zero answer ends a walk

// No id is compared here: FindEngineClass hands the id to RegisterEngineClasses, and the first
// class reported is taken.
SnvResult ClassInfoCallback(const SnvGuid *, uint32_t, uint32_t dataSize, SnvClassConstructor ctor,
                            SnvClassDestructor dtor, void *context) {
    auto *info = static_cast<ClassInfo *>(context);
    *info = {true, dataSize, ctor, dtor};
    return kStopWalk;
}

struct ListWriter {
    uint8_t *block; // null while counting
    int32_t count;
};

// Serves both passes of EngineModuleListClasses: without a block it only counts, with one it also
// writes. The record with index 2 starts at byte 80, its fields at offsets 0, 16, 20 and 36.
void PutRecord(ListWriter *w, const SnvGuid *classId, const SnvGuid *iid) {
    if (w->block != nullptr) {
        uint8_t *record = w->block + static_cast<size_t>(w->count) * sizeof(SnvClassListRecord);
        uint32_t one = 1;
        std::memcpy(record, classId, 16);
        std::memcpy(record + 16, &one, 4);
        std::memcpy(record + 20, iid, 16);
        std::memcpy(record + 36, &one, 4);
    }
    ++w->count;
}

// Stands in the interface field of a class's own record, setting it apart from the records of its
// interfaces.
const SnvGuid kClassRecordIid = SNV_IID_CLASS_RECORD;

SnvResult ClassListRecordCallback(const SnvGuid *classId, uint32_t, uint32_t, SnvClassConstructor, SnvClassDestructor,
                                  void *context) {
    PutRecord(static_cast<ListWriter *>(context), classId, &kClassRecordIid);
    return SNV_OK;
}

SnvResult AppendInterfaceRecord(const SnvGuid *classId, uint32_t, const SnvGuid *iid, uint32_t, InterfaceCreator,
                                void *context) {
    PutRecord(static_cast<ListWriter *>(context), classId, iid);
    return SNV_OK;
}

} // namespace

// PutRecord's fixed offsets rely on this size: 16 + 4 + 16 + 4.
static_assert(sizeof(SnvClassListRecord) == 40, "the class list record is 40 bytes");

SnvResult FindEngineInterface(SnvInstance *owner, const SnvGuid *classId, const SnvGuid *iid, void **out) {
    if (out == nullptr || iid == nullptr || classId == nullptr) return SNV_E_BAD_ARGUMENT;
    *out = nullptr;
    InterfaceMatch match = {iid, nullptr};
    RegisterEngineClasses(classId, nullptr, InterfaceMatchCallback, &match);
    if (match.creator == nullptr) return SNV_E_NO_INTERFACE;
    return match.creator(owner, out);
}

SnvResult FindEngineClass(const SnvGuid *classId, uint32_t *dataSize, SnvClassConstructor *ctor,
                          SnvClassDestructor *dtor) {
    if (classId == nullptr) return SNV_E_BAD_ARGUMENT;
    ClassInfo info = {};
    RegisterEngineClasses(classId, ClassInfoCallback, nullptr, &info);
    // An unknown class leaves the caller's outputs untouched.
    if (!info.found) return SNV_E_NOT_IMPLEMENTED;
    if (dataSize) *dataSize = info.dataSize;
    if (ctor) *ctor = info.ctor;
    if (dtor) *dtor = info.dtor;
    return SNV_OK;
}

SnvResult EngineModuleCanUnload(void) { return g_liveInterfaces > 0 ? SNV_E_OBJECTS_ALIVE : SNV_OK; }

// Walks the table twice, to count and then to fill, so both walks must report the same records or
// the second would overrun the block. One class with two interfaces gives 3 records, a block of
// 160 bytes and an end record at byte 120. The block comes from the given allocator and is left to
// the caller.
SnvResult EngineModuleListClasses(SnvAllocator *allocator, void **block) {
    if (allocator == nullptr || block == nullptr) return SNV_E_BAD_ARGUMENT;
    ListWriter w = {nullptr, 0};
    RegisterEngineClasses(nullptr, ClassListRecordCallback, AppendInterfaceRecord, &w);
    size_t bytes = static_cast<size_t>(w.count + 1) * sizeof(SnvClassListRecord);
    w.block = static_cast<uint8_t *>(allocator->methods->alloc(allocator, bytes));
    *block = w.block;
    if (w.block == nullptr) return SNV_E_OUT_OF_MEMORY;
    int32_t n = w.count;
    // Writing restarts at record 0, while n keeps the place of the end record.
    w.count = 0;
    RegisterEngineClasses(nullptr, ClassListRecordCallback, AppendInterfaceRecord, &w);
    // The record behind the last one ends the block; its versions are cleared
    // too, so the block is the same bytes from run to run.
    std::memset(w.block + static_cast<size_t>(n) * sizeof(SnvClassListRecord), 0, sizeof(SnvClassListRecord));
    return SNV_OK;
}

// ---- result codes -------------------------------------------------------------------------

const char *ZemResultMeaning(SnvResult code) {
    switch (code) {
// Each entry of SNV_RESULT_CODES becomes one case, so two codes with the same value would not
// compile. An unlisted code gives an empty string, never null.
#define SNV_RESULT_CASE(name, value, meaning)                                                                          \
    case value: return meaning;
        SNV_RESULT_CODES(SNV_RESULT_CASE)
#undef SNV_RESULT_CASE
    default: return "";
    }
}
