// Handles and blocks with a budget, failure injection and purge clients.
//
// A handle's record and its first block are one allocation: the block sits
// right after the record until growth passes its capacity, when it moves to a
// block of its own. Small handles are recycled through free lists by size
// class, so that short-lived values (boxed numbers, short strings) cost no
// allocator call; the lists are off in sanitizer builds, where every dispose
// must really free.
#include "platform/memory.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
// GCC announces the address sanitizer through this macro and Clang through __has_feature, which is
// tested on a line of its own because other compilers cannot parse it.
#define SNV_RECYCLE_HANDLES 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SNV_RECYCLE_HANDLES 0
#endif
#endif
#ifndef SNV_RECYCLE_HANDLES
#define SNV_RECYCLE_HANDLES 1
#endif

namespace {

constexpr uint32_t kHandleMagic = 0x4B484E44; // "KHND"
// Room in front of a plain block for its size. A full 16 bytes, more than the size needs, keeps
// the caller's address aligned as malloc aligned the start.
constexpr size_t kBlockHeader = alignof(std::max_align_t) > 16 ? alignof(std::max_align_t) : 16;
// Rounded up to a multiple of 16 so that the inline block behind the record is aligned as well.
constexpr size_t kRecordBytes = (sizeof(KvlHandleRec) + 15) & ~size_t{15};

// Size classes of recycled handles: inline capacities of 16, 32, 64 and 128 bytes.
constexpr int kClassCount = 4;
constexpr size_t kClassBytes[kClassCount] = {16, 32, 64, 128};
// Limit for each class, not for all of them together; a record disposed beyond it goes back to the
// allocator.
constexpr size_t kMaxRecycled = 4096;

struct PurgeClient {
    KvlPurgeProc proc;
    void *context;
};

// Plain fields without a lock, so calls into this layer must not overlap between threads.
struct MemoryState {
    int32_t lastError = 0;
    size_t budget = 0;
    uint64_t failAt = 0; // absolute attempt number that fails, 0 = none
    uint64_t attempts = 0;
    // Sizes as requested, plus sizeof(KvlHandleRec) for each handle. Spare capacity, block headers
    // and recycled records are not counted.
    size_t bytesInUse = 0;
    size_t blocksInUse = 0;
    bool purging = false;
    bool purgeOff = false; // purge clients are not asked while set
    std::vector<PurgeClient> *clients = nullptr;
    // Heads of singly linked lists; a waiting record's `data` field holds the next record instead
    // of a block.
    KvlHandleRec *recycled[kClassCount] = {};
    size_t recycledCount[kClassCount] = {};
};

MemoryState g_mem;

/* Decide whether `extra` more bytes may be taken now, running the purge
   clients once when the budget is exceeded. Counts one allocation attempt. */
bool MayAllocate(size_t extra) {
    // Counted before any test, so refused attempts have numbers too and `failAt` can be compared
    // directly.
    ++g_mem.attempts;
    if (g_mem.failAt != 0 && g_mem.attempts == g_mem.failAt) {
        // The injected failure happens once; later attempts go on normally.
        g_mem.failAt = 0;
        return false;
    }
    if (g_mem.budget == 0 || g_mem.bytesInUse + extra <= g_mem.budget) return true;
    if (g_mem.purging || g_mem.purgeOff || g_mem.clients == nullptr) return false;
    // While this is set, an allocation made by a client that would exceed the budget is refused
    // instead of starting a second round.
    g_mem.purging = true;
    for (size_t i = 0; i < g_mem.clients->size(); ++i) {
        // The shortfall, worked out afresh for each client: with a budget of 1000, 900 in use and
        // 200 wanted, the first is asked for 100; if it frees 60, the next is asked for 40.
        size_t want = g_mem.bytesInUse + extra - g_mem.budget;
        PurgeClient c = (*g_mem.clients)[i];
        // The client's answer is not used; what counts is how far bytesInUse has really dropped.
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
    // RawSize reads this back, which is how a plain block can be disposed without the caller
    // naming its size.
    std::memcpy(p, &size, sizeof size);
    return static_cast<char *>(p) + kBlockHeader;
}

// Resizes a block made by RawAlloc; on failure the old block stays as it was.
void *RawRealloc(void *p, size_t size) {
    if (size > SIZE_MAX - kBlockHeader) return nullptr;
    // The allocation starts at the header, so that address goes to realloc, and the header moves
    // along with the contents.
    void *q = std::realloc(static_cast<char *>(p) - kBlockHeader, kBlockHeader + size);
    if (q == nullptr) return nullptr;
    std::memcpy(q, &size, sizeof size);
    return static_cast<char *>(q) + kBlockHeader;
}

size_t RawSize(const void *p) {
    size_t size;
    std::memcpy(&size, static_cast<const char *>(p) - kBlockHeader, sizeof size);
    return size;
}

void RawFree(void *p) {
    if (p != nullptr) std::free(static_cast<char *>(p) - kBlockHeader);
}

// Disposal clears the magic, so a record waiting in a free list is refused.
bool Valid(KvlHandle h) { return h != nullptr && h->magic == kHandleMagic; }

char *InlineBlock(KvlHandle h) { return reinterpret_cast<char *>(h) + kRecordBytes; }
bool IsInline(KvlHandle h) { return h->data == InlineBlock(h); }

// Only an exact match counts: a 200-byte handle has capacity 200 and belongs to no class.
int ClassOf(size_t capacity) {
    for (int c = 0; c < kClassCount; ++c)
        if (capacity == kClassBytes[c]) return c;
    return -1;
}

// Rounds small sizes up to a class, so 0 gives 16 and 20 gives 32; above 128 the size is kept as
// it is.
size_t InlineCapacity(size_t size) {
    for (size_t c : kClassBytes)
        if (size <= c) return c;
    return size;
}

KvlHandle NewHandleImpl(size_t size, bool clear) {
    size_t total = size + sizeof(KvlHandleRec);
    // The size test comes first: `total` may have wrapped for a huge size, and then it must not
    // reach MayAllocate.
    if (size > SIZE_MAX / 2 || !MayAllocate(total)) {
        g_mem.lastError = kKvlMemFull;
        return nullptr;
    }
    size_t capacity = InlineCapacity(size);
    KvlHandleRec *h = nullptr;
    int cls = ClassOf(capacity);
    if (SNV_RECYCLE_HANDLES && cls >= 0 && g_mem.recycled[cls] != nullptr) {
        h = g_mem.recycled[cls];
        // Unlinks the head; this has to happen before `data` is pointed at the inline block below.
        g_mem.recycled[cls] = static_cast<KvlHandleRec *>(h->data);
        --g_mem.recycledCount[cls];
        if (clear) std::memset(InlineBlock(h), 0, size);
    } else {
        h = static_cast<KvlHandleRec *>(clear ? std::calloc(1, kRecordBytes + capacity)
                                              : std::malloc(kRecordBytes + capacity));
        if (h == nullptr) {
            g_mem.lastError = kKvlMemFull;
            return nullptr;
        }
    }
    // Every field is set again, because a recycled record still carries its list link and a
    // cleared magic, and a malloc'ed one holds nothing defined.
    h->data = InlineBlock(h);
    h->size = size;
    h->capacity = capacity;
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
    // Takes off exactly what creation and later resizes added. The lock count is not consulted, so
    // a locked handle is disposed like any other.
    g_mem.bytesInUse -= h->size + sizeof(KvlHandleRec);
    --g_mem.blocksInUse;
    h->magic = 0;
    // A record whose block has moved is not recycled: its capacity now describes the separate
    // block and no longer the inline space behind the record.
    if (!IsInline(h)) {
        RawFree(h->data);
        std::free(h);
        return;
    }
    int cls = ClassOf(h->capacity);
    if (SNV_RECYCLE_HANDLES && cls >= 0 && g_mem.recycledCount[cls] < kMaxRecycled) {
        h->data = g_mem.recycled[cls];
        g_mem.recycled[cls] = h;
        ++g_mem.recycledCount[cls];
        return;
    }
    std::free(h);
}

size_t KvlGetHandleSize(KvlHandle h) { return Valid(h) ? h->size : 0; }

bool KvlSetHandleSize(KvlHandle h, size_t size) {
    if (!Valid(h)) {
        g_mem.lastError = kKvlBadHandle;
        return false;
    }
    // This path skips MayAllocate, so shrinking works even over budget. The capacity stays, and
    // growing back within it moves nothing.
    if (size <= h->size) {
        // Shrinking never moves the block: a locked block stays where it is.
        g_mem.bytesInUse -= h->size - size;
        h->size = size;
        g_mem.lastError = kKvlNoErr;
        return true;
    }
    size_t extra = size - h->size;
    // Growth within the capacity also counts as an attempt and against the budget, since
    // bytesInUse follows the size in use.
    if (size > SIZE_MAX / 2 || !MayAllocate(extra)) {
        g_mem.lastError = kKvlMemFull;
        return false;
    }
    if (size > h->capacity) {
        // Reached only when the block would have to move; a locked handle may still grow inside
        // its capacity.
        if (h->locks != 0) {
            g_mem.lastError = kKvlMemFull;
            return false;
        }
        // Room for half as much again, so that a run of small growths stays
        // linear. The block may move: locked blocks were refused above.
        size_t capacity = size + (size >> 1);
        // Growing a 100-byte handle (capacity 128) to 200 bytes makes a block of 300, while only
        // the 100 extra bytes are charged to the budget.
        void *data;
        if (IsInline(h)) {
            // The inline block is part of the record's own allocation and cannot be reallocated
            // alone, so its bytes are copied out; the old space stays unused until the record is
            // freed.
            data = RawAlloc(capacity, false);
            if (data != nullptr) std::memcpy(data, h->data, h->size);
        } else {
            data = RawRealloc(h->data, capacity);
        }
        if (data == nullptr) {
            g_mem.lastError = kKvlMemFull;
            return false;
        }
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

KvlHandle KvlDuplicateHandle(KvlHandle h) {
    if (!Valid(h)) return nullptr;
    // The copy starts unlocked, with a capacity chosen from the size rather than taken from the
    // original.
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

size_t KvlGetPtrSize(const void *p) { return p != nullptr ? RawSize(p) : 0; }

int32_t KvlMemError(void) { return g_mem.lastError; }
void KvlSetMemError(int32_t code) { g_mem.lastError = code; }

namespace {
std::atomic<int32_t> g_preloadLimit{0};
} // namespace

void KvlSetPreloadMemoryLimit(int32_t limit) { g_preloadLimit.store(limit); }
int32_t KvlPreloadMemoryLimit(void) { return g_preloadLimit.load(); }

uint64_t KvlFreeBytes(void) {
    uint64_t total = g_mem.budget;
    if (total == 0) {
        // This is the machine's whole physical memory, not what is free at the moment. sysconf
        // answers -1 for an unknown value, which makes the total 0.
        long pages = sysconf(_SC_PHYS_PAGES), size = sysconf(_SC_PAGE_SIZE);
        total = pages > 0 && size > 0 ? static_cast<uint64_t>(pages) * static_cast<uint64_t>(size) : 0;
    }
    // The budget may have been set below what is already in use; a plain subtraction would then
    // wrap to a huge number.
    return total > g_mem.bytesInUse ? total - g_mem.bytesInUse : 0;
}

bool KvlAddPurgeClient(KvlPurgeProc proc, void *context) {
    if (proc == nullptr) return false;
    if (g_mem.clients == nullptr) g_mem.clients = new std::vector<PurgeClient>();
    g_mem.clients->push_back({proc, context});
    return true;
}

size_t KvlPurgeClientCount(void) { return g_mem.clients != nullptr ? g_mem.clients->size() : 0; }

void KvlRemovePurgeClient(KvlPurgeProc proc, void *context) {
    if (g_mem.clients == nullptr) return;
    auto &v = *g_mem.clients;
    for (size_t i = 0; i < v.size(); ++i) {
        // Proc and context together identify a client. A pair registered twice is in the list
        // twice, and one call takes out only the earlier entry.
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

// Lowering the budget frees nothing by itself; clients are asked at the next allocation that does
// not fit.
void KvlSetMemoryBudget(size_t bytes) { g_mem.budget = bytes; }

bool KvlSetPurging(bool on) {
    bool was = !g_mem.purgeOff;
    g_mem.purgeOff = !on;
    return was;
}
// Turned into an absolute number: after 40 attempts, n = 1 makes attempt 41 fail.
void KvlSetAllocFailAt(uint64_t n) { g_mem.failAt = n == 0 ? 0 : g_mem.attempts + n; }
uint64_t KvlAllocCount(void) { return g_mem.attempts; }
size_t KvlBytesInUse(void) { return g_mem.bytesInUse; }
size_t KvlBlocksInUse(void) { return g_mem.blocksInUse; }
