#include "core/base/handles.h"

namespace {
// Written only by HandleNew and HandleResize.
uint32_t g_memoryFailed = 0;
} // namespace

KvlHandle HandleNew(size_t size, bool clear) {
    KvlHandle h = clear ? KvlNewHandleClear(size) : KvlNewHandle(size);
    g_memoryFailed = h == nullptr ? 1 : 0;
    return h;
}

KvlHandle HandleResize(KvlHandle handle, size_t size, int32_t option) {
    (void)option; // the support layer's resize is always exact and keeps the contents
    bool ok = handle != nullptr && KvlSetHandleSize(handle, size);
    g_memoryFailed = ok ? 0 : 1;
    return ok ? handle : nullptr;
}

KvlHandle HandleDispose(KvlHandle handle) {
    KvlDisposeHandle(handle);
    return nullptr;
}

uint32_t MemoryFailed(void) { return g_memoryFailed; }
