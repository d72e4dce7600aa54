// Handles and blocks with a budget, failure injection and purge clients.
#include "platform/memory.h"

#include <cstdlib>
#include <cstring>
#include <vector>

struct KvlHandleRec {
    void *data;
    size_t size;
    size_t capacity; // bytes of the block; growth within it never moves
    uint32_t locks;
    uint32_t magic;
};

namespace {

constexpr uint32_t kHandleMagic = 0x4B484E44; // "KHND"
constexpr size_t kBlockHeader = alignof(std::max_align_t) > 16 ? alignof(std::max_align_t) : 16;

struct PurgeClient {
    KvlPurgeProc proc;
    void *context;
};

struct MemoryState {
    int32_t lastError = 0;
    size_t budget = 0;
    uint64_t failAt = 0; // absolute attempt number that fails, 0 = none
    uint64_t attempts = 0;
    size_t bytesInUse = 0;
    size_t blocksInUse = 0;
    bool purging = false;
    std::vector<PurgeClient> *clients = nullptr;
};

MemoryState g_mem;

/* Decide whether `extra` more bytes may be taken now, running the purge
   clients once when the budget is exceeded. Counts one allocation attempt. */
bool MayAllocate(size_t extra) {
    ++g_mem.attempts;
    if (g_mem.failAt != 0 && g_mem.attempts == g_mem.failAt) {
        g_mem.failAt = 0;
        return false;
    }
    if (g_mem.budget == 0 || g_mem.bytesInUse + extra <= g_mem.budget) return true;
    if (g_mem.purging || g_mem.clients == nullptr) return false;
    g_mem.purging = true;
    for (size_t i = 0; i < g_mem.clients->size(); ++i) {
        size_t want = g_mem.bytesInUse + extra - g_mem.budget;
        PurgeClient c = (*g_mem.clients)[i];
        c.proc(c.context, want);
        if (g_mem.bytesInUse + extra <= g_mem.budget) break;
    }
    g_mem.purging = false;
    return g_mem.bytesInUse + extra <= g_mem.budget;
}

void *RawAlloc(size_t size, bool clear) {
    if (size > SIZE_MAX - kBlockHeader) return nullptr;
    void *p = clear ? std::calloc(1, kBlockHeader + size) : std::malloc(kBlockHeader + size);
    if (p == nullptr) return nullptr;
    std::memcpy(p, &size, sizeof size);
    return static_cast<char *>(p) + kBlockHeader;
}

size_t RawSize(void *p) {
    size_t size;
    std::memcpy(&size, static_cast<char *>(p) - kBlockHeader, sizeof size);
    return size;
}

void RawFree(void *p) {
    if (p != nullptr) std::free(static_cast<char *>(p) - kBlockHeader);
}

bool Valid(KvlHandle h) { return h != nullptr && h->magic == kHandleMagic; }

KvlHandle NewHandleImpl(size_t size, bool clear) {
    size_t total = size + sizeof(KvlHandleRec);
    if (size > SIZE_MAX / 2 || !MayAllocate(total)) {
        g_mem.lastError = kKvlMemFull;
        return nullptr;
    }
    auto *h = static_cast<KvlHandleRec *>(std::malloc(sizeof(KvlHandleRec)));
    void *data = h ? RawAlloc(size, clear) : nullptr;
    if (data == nullptr) {
        std::free(h);
        g_mem.lastError = kKvlMemFull;
        return nullptr;
    }
    h->data = data;
    h->size = size;
    h->capacity = size;
    h->locks = 0;
    h->magic = kHandleMagic;
    g_mem.bytesInUse += total;
    ++g_mem.blocksInUse;
    g_mem.lastError = kKvlNoErr;
    return h;
}

void *NewPtrImpl(size_t size, bool clear) {
    if (size > SIZE_MAX / 2 || !MayAllocate(size)) {
        g_mem.lastError = kKvlMemFull;
        return nullptr;
    }
    void *p = RawAlloc(size, clear);
    if (p == nullptr) {
        g_mem.lastError = kKvlMemFull;
        return nullptr;
    }
    g_mem.bytesInUse += size;
    ++g_mem.blocksInUse;
    g_mem.lastError = kKvlNoErr;
    return p;
}

} // namespace

KvlHandle KvlNewHandle(size_t size) { return NewHandleImpl(size, false); }
KvlHandle KvlNewHandleClear(size_t size) { return NewHandleImpl(size, true); }

void KvlDisposeHandle(KvlHandle h) {
    if (!Valid(h)) return;
    g_mem.bytesInUse -= h->size + sizeof(KvlHandleRec);
    --g_mem.blocksInUse;
    RawFree(h->data);
    h->magic = 0;
    h->data = nullptr;
    std::free(h);
}

size_t KvlGetHandleSize(KvlHandle h) { return Valid(h) ? h->size : 0; }

bool KvlSetHandleSize(KvlHandle h, size_t size) {
    if (!Valid(h)) {
        g_mem.lastError = kKvlBadHandle;
        return false;
    }
    if (size <= h->size) {
        // Shrinking never moves the block: a locked block stays where it is.
        g_mem.bytesInUse -= h->size - size;
        h->size = size;
        g_mem.lastError = kKvlNoErr;
        return true;
    }
    size_t extra = size - h->size;
    if (size > SIZE_MAX / 2 || !MayAllocate(extra)) {
        g_mem.lastError = kKvlMemFull;
        return false;
    }
    if (size > h->capacity) {
        if (h->locks != 0) {
            g_mem.lastError = kKvlMemFull;
            return false;
        }
        // Room for half as much again, so that a run of small growths stays
        // linear; the block moves, which shows stale addresses to the sanitizers.
        size_t capacity = size + (size >> 1);
        void *data = RawAlloc(capacity, false);
        if (data == nullptr) {
            g_mem.lastError = kKvlMemFull;
            return false;
        }
        std::memcpy(data, h->data, h->size);
        RawFree(h->data);
        h->data = data;
        h->capacity = capacity;
    }
    g_mem.bytesInUse += extra;
    h->size = size;
    g_mem.lastError = kKvlNoErr;
    return true;
}

void *KvlLockHandle(KvlHandle h) {
    if (!Valid(h)) return nullptr;
    ++h->locks;
    return h->data;
}

void KvlUnlockHandle(KvlHandle h) {
    if (Valid(h) && h->locks > 0) --h->locks;
}

uint32_t KvlHandleLockCount(KvlHandle h) { return Valid(h) ? h->locks : 0; }

void *KvlHandleData(KvlHandle h) { return Valid(h) ? h->data : nullptr; }

KvlHandle KvlDuplicateHandle(KvlHandle h) {
    if (!Valid(h)) return nullptr;
    KvlHandle copy = KvlNewHandle(h->size);
    if (copy != nullptr && h->size != 0) std::memcpy(copy->data, h->data, h->size);
    return copy;
}

void *KvlNewPtr(size_t size) { return NewPtrImpl(size, false); }
void *KvlNewPtrClear(size_t size) { return NewPtrImpl(size, true); }

void KvlDisposePtr(void *p) {
    if (p == nullptr) return;
    g_mem.bytesInUse -= RawSize(p);
    --g_mem.blocksInUse;
    RawFree(p);
}

int32_t KvlMemError(void) { return g_mem.lastError; }

bool KvlAddPurgeClient(KvlPurgeProc proc, void *context) {
    if (proc == nullptr) return false;
    if (g_mem.clients == nullptr) g_mem.clients = new std::vector<PurgeClient>();
    g_mem.clients->push_back({proc, context});
    return true;
}

void KvlRemovePurgeClient(KvlPurgeProc proc, void *context) {
    if (g_mem.clients == nullptr) return;
    auto &v = *g_mem.clients;
    for (size_t i = 0; i < v.size(); ++i) {
        if (v[i].proc == proc && v[i].context == context) {
            v.erase(v.begin() + static_cast<std::ptrdiff_t>(i));
            break;
        }
    }
    if (v.empty()) {
        delete g_mem.clients;
        g_mem.clients = nullptr;
    }
}

void KvlSetMemoryBudget(size_t bytes) { g_mem.budget = bytes; }
void KvlSetAllocFailAt(uint64_t n) { g_mem.failAt = n == 0 ? 0 : g_mem.attempts + n; }
uint64_t KvlAllocCount(void) { return g_mem.attempts; }
size_t KvlBytesInUse(void) { return g_mem.bytesInUse; }
size_t KvlBlocksInUse(void) { return g_mem.blocksInUse; }
