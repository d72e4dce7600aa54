/*
 * Gives the script engine a table of registry functions, wrapping those whose form or result codes
 * differ, so that the engine calls through the table rather than by name.
 */
#include "zem/component/annex_registry_calls.h"

#include "parlo/engine/annex_registry_hooks.h"
#include "zem/annex/media_types.h"
#include "zem/component/class_registry.h"

namespace {

void RetainEntry(ZemDictionary *entry) { entry->methods->addRef(entry); }
void ReleaseEntry(ZemDictionary *entry) { entry->methods->release(entry); }

uint32_t ValueSize(ZemDictionary *entry, const char *key, uint32_t *size) {
    return entry->methods->size(entry, key, size);
}

// Asks for the value under the text type and reorders the arguments, since the entry's own get
// takes the type first and the key last.
uint32_t TextValue(ZemDictionary *entry, const char *key, void *buffer, uint32_t size) {
    return entry->methods->get(entry, kZemValueText, buffer, size, key);
}

int32_t AddLibraryFile(const char *path) {
    switch (ZemRegistryAddAnnexFile(path)) {
    case kAnnexFileLoaded: return kAnnexLibraryLoaded;
    case kAnnexFileNotModule: return kAnnexLibraryNotModule;
    case kAnnexFileDuplicate: return kAnnexLibraryDuplicate;
    // Any result not named above is reported to the engine as a plain failure.
    default: return kAnnexLibraryFailed;
    }
}

const AnnexRegistryHooks kRegistryCalls = {
    .enumerate = ZemRegistryEnumerate,
    .entryPath = ZemRegistryEntryPath,
    .createInstance = ZemCreateInstanceForEntry,
    .retainEntry = RetainEntry,
    .releaseEntry = ReleaseEntry,
    .valueSize = ValueSize,
    .textValue = TextValue,
    .safePlayer = CurrentSessionIsSafePlayer,
    .entrySafeFlag = IsSafeForLumetra,
    .addLibraryFile = AddLibraryFile,
};

} // namespace

// The table has static storage, so the address handed over stays valid.
void InstallAnnexRegistryHooks(void) { SetAnnexRegistryHooks(&kRegistryCalls); }
