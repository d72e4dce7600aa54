// What the Annex classes (parlo/engine/annex_classes.h) ask of the component
// registry above the engine: its scripting entries, the values and safe mark
// of an entry, an instance of an entry's class, the registration of a library
// file, and whether the session is a safe player's. The registry fills the
// table when it starts (InstallAnnexRegistryHooks); until then there is no
// entry, no library file registers and no session is a safe player's.
#pragma once

#include <cstdint>

struct ZemDictionary;
struct ZemGuid;

// How registering a library file went, as the Annex classes tell it apart.
enum : int32_t {
    kAnnexLibraryLoaded = 0,
    kAnnexLibraryNotModule = 1, // not a library at all
    kAnnexLibraryDuplicate = 2, // one of its classes was registered already
    kAnnexLibraryFailed = 3,    // any other failure
};

// Called for every (class, interface) entry; non-zero ends the walk and is its answer.
typedef uint32_t (*AnnexEntryProc)(ZemDictionary *entry, const ZemGuid *classId, const ZemGuid *iid, void *data);

struct AnnexRegistryHooks {
    uint32_t (*enumerate)(AnnexEntryProc proc, void *data);
    // The file an entry came from ("" for the engine's own classes).
    const char *(*entryPath)(ZemDictionary *entry);
    // An instance of the entry's class, asked for the entry's interface.
    uint32_t (*createInstance)(ZemDictionary *entry, void **out);
    // A reference to an entry, taken and given back.
    void (*retainEntry)(ZemDictionary *entry);
    void (*releaseEntry)(ZemDictionary *entry);
    // The size of an entry's value, and its text (NUL-terminated, `size` bytes at most).
    uint32_t (*valueSize)(ZemDictionary *entry, const char *key, uint32_t *size);
    uint32_t (*textValue)(ZemDictionary *entry, const char *key, void *buffer, uint32_t size);
    // The session running is a safe player's; an entry is marked usable there
    // (a missing mark is no error: *flag 0).
    bool (*safePlayer)(void);
    uint32_t (*entrySafeFlag)(ZemDictionary *entry, int32_t *flag);
    // Registers a library file: one of the outcomes above.
    int32_t (*addLibraryFile)(const char *path);
};

// Copied; null restores the answers of an engine without a registry.
void SetAnnexRegistryHooks(const AnnexRegistryHooks *hooks);
// The hooks in force: never null, every entry set.
const AnnexRegistryHooks *AnnexRegistry(void);
