// The in-library class registry: component classes that live inside the
// engine register one entry per class and interface, each with a dictionary
// of values ("Name", "Speed", "Formats", "SnvTypes", ...), and are made by
// class id and interface id. Enumeration walks every class and each of its
// interfaces in registration order, which is the order that decides ties
// between classes that offer the same thing.
//
// The registry is process-wide, like the component context that owns it: it
// is filled while the first session registers the built-in classes and
// emptied when the context closes (ZemClassRegistryClose).
//
// Also here: the allocator interface that the context offers its instances,
// and the context's interface lookup through which instances ask for it.
#pragma once

#include <cstdint>

#include "zem/component/file_stream.h"
#include "zem/component/registry.h"

// Adds an entry for (class, interface). The registry owns the dictionary it
// hands out; the caller fills it with Set. Adding an existing pair answers
// its existing entry.
uint32_t ZemRegistryAddEntry(const ZemGuid *classId, const ZemGuid *iid, ZemCreateInstanceProc create,
                             ZemDictionary **entry);
// Removes every entry of a class (an Annex that goes away, and tests).
void ZemRegistryRemoveClass(const ZemGuid *classId);

// Walks every (class, interface) with the proc (core/base/component_objects.h).
uint32_t ZemRegistryEnumerate(ZemEnumerateProc proc, void *data);

uint32_t ZemCreateInstance(const ZemGuid *classId, const ZemGuid *iid, void **out);

int32_t ZemRegistryEntryCount(void);

// ---- modules ----------------------------------------------------------------------
// A module (an Annex file, or the engine's own entries) whose class list has
// been read: its pairs become entries, its Register entry fills their
// dictionaries, and its classes are made through its entries. On success the
// registry owns the module; on failure nothing of it stays registered:
// SNV_E_DUPLICATE_CLASS when one of its classes is registered already, or
// the Register entry's failure.
struct AnnexModule;
uint32_t ZemRegistryAddModule(AnnexModule *module);
// SNV_E_DUPLICATE_CLASS once a duplicate class has been met, else 0.
uint32_t ZemRegistryDuplicateTest(void);
int32_t ZemRegistryModuleCount(void);
const AnnexModule *ZemRegistryModuleAt(int32_t index);
// An instance of the entry's class, asked for the entry's interface.
uint32_t ZemCreateInstanceForEntry(ZemDictionary *entry, void **out);
// The file an entry came from ("" for the engine's own classes).
const char *ZemRegistryEntryPath(ZemDictionary *entry);
// The context every instance finds in its header word 4.
struct SnvComponentContext;
SnvComponentContext *ZemComponentContext(void);
void ZemClassRegistryClose(void);

// ---- allocator interface of the context -------------------------------------------
// What the owning context offers an instance it makes: the allocator
// interface always (a fresh object with one reference), the progress
// interface only when one has been set. kZemNoSuchInterface otherwise.
uint32_t ZemContextQueryInterface(const ZemGuid *iid, void **out);
// Offers a progress interface to instances made from now on (null: none).
void ZemContextSetProgress(ZemProgress *progress);
