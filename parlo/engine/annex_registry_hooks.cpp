/*
 * Keeps one process-wide table of registry callbacks, with a full set of answers for an engine
 * that has no registry. g_hooks starts as a copy of kNoRegistry, so callers can go through
 * AnnexRegistry before SetAnnexRegistryHooks has run. Setting copies the given table slot by slot
 * through Take, which puts in the kNoRegistry function wherever the given one is null; a slot can
 * therefore be called without a null test. The pointer from AnnexRegistry stays the same while the
 * slots behind it change.
 */
#include "parlo/engine/annex_registry_hooks.h"

#include "snvapi_annex.h"

namespace {

// The answers of an engine without a registry: no entry to walk or read,
// no library file, no safe player.
uint32_t NoEntries(AnnexEntryProc, void *) { return SNV_OK; }
const char *NoPath(ZemDictionary *) { return ""; }
// Clears *out although it fails, so a caller that looks at the pointer before the result code
// finds null.
uint32_t NoInstance(ZemDictionary *, void **out) {
    if (out != nullptr) *out = nullptr;
    return SNV_E_BAD_ARGUMENT;
}
void NoReference(ZemDictionary *) {}
uint32_t NoSize(ZemDictionary *, const char *, uint32_t *size) {
    if (size != nullptr) *size = 0;
    return SNV_E_BAD_ARGUMENT;
}
uint32_t NoText(ZemDictionary *, const char *, void *, uint32_t) { return SNV_E_BAD_ARGUMENT; }
bool NotSafePlayer() { return false; }
uint32_t NoSafeFlag(ZemDictionary *, int32_t *flag) {
    if (flag != nullptr) *flag = 0;
    return SNV_OK;
}
int32_t NoLibrary(const char *) { return kAnnexLibraryNotModule; }

const AnnexRegistryHooks kNoRegistry = {
    .enumerate = NoEntries,
    .entryPath = NoPath,
    .createInstance = NoInstance,
    .retainEntry = NoReference,
    .releaseEntry = NoReference,
    .valueSize = NoSize,
    .textValue = NoText,
    .safePlayer = NotSafePlayer,
    .entrySafeFlag = NoSafeFlag,
    .addLibraryFile = NoLibrary,
};

AnnexRegistryHooks g_hooks = kNoRegistry;

// An entry left null keeps the answer of an engine without a registry.
template <typename Fn> void Take(Fn *slot, Fn given, Fn fallback) { *slot = given != nullptr ? given : fallback; }

} // namespace

void SetAnnexRegistryHooks(const AnnexRegistryHooks *hooks) {
    // A null table selects kNoRegistry itself, so the lines below then write the fallback into
    // every slot.
    const AnnexRegistryHooks &h = hooks != nullptr ? *hooks : kNoRegistry;
    Take(&g_hooks.enumerate, h.enumerate, kNoRegistry.enumerate);
    Take(&g_hooks.entryPath, h.entryPath, kNoRegistry.entryPath);
    Take(&g_hooks.createInstance, h.createInstance, kNoRegistry.createInstance);
    Take(&g_hooks.retainEntry, h.retainEntry, kNoRegistry.retainEntry);
    Take(&g_hooks.releaseEntry, h.releaseEntry, kNoRegistry.releaseEntry);
    Take(&g_hooks.valueSize, h.valueSize, kNoRegistry.valueSize);
    Take(&g_hooks.textValue, h.textValue, kNoRegistry.textValue);
    Take(&g_hooks.safePlayer, h.safePlayer, kNoRegistry.safePlayer);
    Take(&g_hooks.entrySafeFlag, h.entrySafeFlag, kNoRegistry.entrySafeFlag);
    Take(&g_hooks.addLibraryFile, h.addLibraryFile, kNoRegistry.addLibraryFile);
}

const AnnexRegistryHooks *AnnexRegistry(void) { return &g_hooks; }
