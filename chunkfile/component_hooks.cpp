/*
 * Keeps two process-wide tables of function pointers and forwards each call to the matching entry.
 * The setters copy the caller's table, so it need not outlive the call, and a null argument
 * empties the stored one. Each forwarding call tests its own pointer, so a partly filled table
 * works, and an absent entry gives a fixed answer in place of a crash. The tables have to be
 * installed before the calls that depend on them.
 */
#include "chunkfile/component_hooks.h"

namespace {

FileObjectHooks g_files{};
ClassRegistryHooks g_classes{};

} // namespace

void SetFileObjectHooks(const FileObjectHooks *hooks) { g_files = hooks != nullptr ? *hooks : FileObjectHooks{}; }

void SetClassRegistryHooks(const ClassRegistryHooks *hooks) {
    g_classes = hooks != nullptr ? *hooks : ClassRegistryHooks{};
}

uint32_t CreateFileObject(const ZemGuid *classId, const ZemGuid *iid, ZemFileObject **out) {
    if (out != nullptr) *out = nullptr;
    return g_files.createFileObject != nullptr ? g_files.createFileObject(classId, iid, out) : kZemNotImplemented;
}

bool StreamsCopyInSystem(ZemStream *target, ZemStream *source) {
    return g_files.streamsCopyInSystem != nullptr && g_files.streamsCopyInSystem(target, source);
}

uint32_t StreamCopyRange(ZemStream *target, ZemStream *source, uint32_t count) {
    return g_files.streamCopyRange != nullptr ? g_files.streamCopyRange(target, source, count) : kZemNotSupportedHere;
}

uint32_t AddComponentClassEntry(const ZemGuid *classId, const ZemGuid *iid, ZemCreateInstanceProc create,
                                ZemDictionary **entry) {
    if (entry != nullptr) *entry = nullptr;
    return g_classes.addEntry != nullptr ? g_classes.addEntry(classId, iid, create, entry) : kZemNotImplemented;
}

uint32_t EnumerateComponentClasses(ZemEnumerateProc proc, void *data) {
    // No hook counts as success here: the callback is not run, and the caller sees an empty
    // registry, not an error.
    return g_classes.enumerate != nullptr ? g_classes.enumerate(proc, data) : kZemOk;
}

uint32_t CreateComponentInstance(const ZemGuid *classId, const ZemGuid *iid, void **out) {
    if (out != nullptr) *out = nullptr;
    return g_classes.createInstance != nullptr ? g_classes.createInstance(classId, iid, out) : kZemNoSuchClass;
}

uint32_t ComponentContextInterface(const ZemGuid *iid, void **out) {
    if (out != nullptr) *out = nullptr;
    return g_classes.contextInterface != nullptr ? g_classes.contextInterface(iid, out) : kZemNoSuchInterface;
}
