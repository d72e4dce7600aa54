// What the chunk files ask of the component layer above them: file objects
// and the copies between their streams (the file-location streams a
// container reads through), and the class registry's entries (the
// decompressors a compressed container looks up, and the built-in ones it
// registers). The component
// layer fills each table from the unit that answers it; each call below says
// what it answers without it.
#pragma once

#include <cstdint>

#include "core/base/component_objects.h"

struct FileObjectHooks {
    uint32_t (*createFileObject)(const ZemGuid *classId, const ZemGuid *iid, ZemFileObject **out);
    bool (*streamsCopyInSystem)(ZemStream *target, ZemStream *source);
    uint32_t (*streamCopyRange)(ZemStream *target, ZemStream *source, uint32_t count);
};
void SetFileObjectHooks(const FileObjectHooks *hooks); // copied; null removes them

struct ClassRegistryHooks {
    uint32_t (*addEntry)(const ZemGuid *classId, const ZemGuid *iid, ZemCreateInstanceProc create,
                         ZemDictionary **entry);
    uint32_t (*enumerate)(ZemEnumerateProc proc, void *data);
    uint32_t (*createInstance)(const ZemGuid *classId, const ZemGuid *iid, void **out);
    uint32_t (*contextInterface)(const ZemGuid *iid, void **out);
};
void SetClassRegistryHooks(const ClassRegistryHooks *hooks); // copied; null removes them

// A file object of one of the file-object classes: kZemNotImplemented without hooks.
uint32_t CreateFileObject(const ZemGuid *classId, const ZemGuid *iid, ZemFileObject **out);
// Whether the two streams can be copied between inside the system: false without.
bool StreamsCopyInSystem(ZemStream *target, ZemStream *source);
uint32_t StreamCopyRange(ZemStream *target, ZemStream *source, uint32_t count); // kZemNotSupportedHere without
// The registry's entry for (class, interface), made when missing: kZemNotImplemented without.
uint32_t AddComponentClassEntry(const ZemGuid *classId, const ZemGuid *iid, ZemCreateInstanceProc create,
                                ZemDictionary **entry);
// Walks every registered (class, interface): 0 without (nothing walked).
uint32_t EnumerateComponentClasses(ZemEnumerateProc proc, void *data);
uint32_t CreateComponentInstance(const ZemGuid *classId, const ZemGuid *iid, void **out); // kZemNoSuchClass without
// What the component context offers the instances it makes (its allocator,
// its progress object): kZemNoSuchInterface without.
uint32_t ComponentContextInterface(const ZemGuid *iid, void **out);
