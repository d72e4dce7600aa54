// The engine's half of the component object layer: the interface objects it
// hands out (a table, the owner instance, a count), their shared first three
// slots, the count of live interface objects, the engine allocator object,
// the engine module's five entries over the class table (zem/component/engine_classes.h)
// and the walk that registers those classes, and the result-code table.
#pragma once

#include <cstdint>

#include "zem/component/registry.h"

#include "snvapi_annex.h"

static_assert(sizeof(ZemGuid) == sizeof(SnvGuid), "one identifier layout");
inline const SnvGuid *AsSnvGuid(const ZemGuid *g) { return reinterpret_cast<const SnvGuid *>(g); }
inline const ZemGuid *AsZemGuid(const SnvGuid *g) { return reinterpret_cast<const ZemGuid *>(g); }

// ---- interface objects -----------------------------------------------------------
typedef SnvResult (*InterfaceInitHook)(SnvInterfaceObject *object);
SnvResult NoOpInitHook(SnvInterfaceObject *object);

// A new interface object of `size` bytes from the owner's allocator, holding
// two references on the owner; null (result = out of memory) when none.
SnvInterfaceObject *NewInterfaceObject(SnvInstance *owner, size_t size, InterfaceInitHook init, const void *table,
                                       SnvResult *result);
// The creator every engine interface uses: builds nothing itself (the table
// is given, built once by its builder), makes the 12-word object, undoes it
// through Release when the init hook fails. out always receives the object or null.
SnvResult CreateInterface(SnvInstance *owner, const void *table, size_t size, void **out);

SnvResult SharedQueryInterface(void *self, const SnvGuid *iid, void **out);
uint32_t SharedAddRef(void *self);
uint32_t SharedRelease(void *self);
int32_t LiveInterfaceCount(void);

// The owner of an interface object, for the slots that need their instance.
inline SnvInstance *InterfaceOwner(void *self) { return static_cast<SnvInterfaceObject *>(self)->owner; }

// ---- the engine allocator ----------------------------------------------------------
// {table, count}; QueryInterface answers the allocator interface only.
struct EngineAllocator {
    const SnvAllocatorMethods *methods;
    int32_t refCount;
};
SnvAllocator *EngineAllocatorInterface(EngineAllocator *a);

// ---- the engine module -----------------------------------------------------------------
SnvResult EngineModuleRegister(SnvRegistrar *registrar, const char *modulePath, void *reserved);
SnvResult FindEngineInterface(SnvInstance *owner, const SnvGuid *classId, const SnvGuid *iid, void **out);
SnvResult FindEngineClass(const SnvGuid *classId, uint32_t *dataSize, SnvClassConstructor *ctor,
                          SnvClassDestructor *dtor);
SnvResult EngineModuleCanUnload(void);
SnvResult EngineModuleListClasses(SnvAllocator *allocator, void **block);

typedef SnvResult (*ClassWalkCallback)(const SnvGuid *classId, uint32_t version, uint32_t dataSize,
                                       SnvClassConstructor ctor, SnvClassDestructor dtor, void *context);
typedef SnvResult (*InterfaceCreator)(SnvInstance *owner, void **out);
typedef SnvResult (*InterfaceWalkCallback)(const SnvGuid *classId, uint32_t version, const SnvGuid *iid,
                                           uint32_t iidVersion, InterfaceCreator creator, void *context);
// Walks the class table in its order (each class, then its interfaces);
// only the class `filter` when it is given. The first non-zero callback
// answer ends the walk and is its answer.
SnvResult RegisterEngineClasses(const SnvGuid *filter, ClassWalkCallback classCallback,
                                InterfaceWalkCallback interfaceCallback, void *context);

// ---- result codes ----------------------------------------------------------------------
// What a result code means ("" for a code of no entry).
const char *ZemResultMeaning(SnvResult code);
