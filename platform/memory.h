// Movable memory handles and plain blocks of the support layer.
//
// A handle is a record that owns one block; the block may move whenever the
// handle is resized while unlocked, so code keeps the handle and locks it
// around direct use. Locks nest. Growing a locked handle is refused, exactly
// as a real movable-memory manager refuses to move a locked block.
//
// All engine memory goes through here so that tests can set a budget, inject
// a failure at the n-th allocation and count what is still allocated.
#pragma once

#include <cstddef>
#include <cstdint>

// The record is visible so that reaching a handle's block costs one load; only
// this layer writes its fields.
struct KvlHandleRec {
    void *data;      // the block; moves only when growth passes the capacity
    size_t size;     // bytes in use
    size_t capacity; // bytes of the block
    uint32_t locks;
    uint32_t magic;
};
typedef KvlHandleRec *KvlHandle;

// Memory error of the last handle or block call: 0, or kKvlMemFull.
enum : int32_t { kKvlNoErr = 0, kKvlMemFull = -108, kKvlBadHandle = -109 };

KvlHandle KvlNewHandle(size_t size);      // contents undefined
KvlHandle KvlNewHandleClear(size_t size); // contents zero
void KvlDisposeHandle(KvlHandle h);       // null is harmless
size_t KvlGetHandleSize(KvlHandle h);     // 0 for null
// Resize keeping min(old, new) bytes; new bytes are undefined. Fails (false,
// handle unchanged) when memory is short or when a locked block would move.
bool KvlSetHandleSize(KvlHandle h, size_t size);
void *KvlLockHandle(KvlHandle h);  // nests; null for null
void KvlUnlockHandle(KvlHandle h); // unbalanced unlocks are ignored
uint32_t KvlHandleLockCount(KvlHandle h);
// Address without locking: valid until the next resize.
inline void *KvlHandleData(KvlHandle h) { return h != nullptr ? h->data : nullptr; }
KvlHandle KvlDuplicateHandle(KvlHandle h);

void *KvlNewPtr(size_t size);
void *KvlNewPtrClear(size_t size);
void KvlDisposePtr(void *p);         // null is harmless
size_t KvlGetPtrSize(const void *p); // 0 for null

int32_t KvlMemError(void);         // error of the last allocation call
void KvlSetMemError(int32_t code); // puts back an error a caller saved
// Memory still free: the budget (the machine's memory when there is none)
// less the live bytes.
uint64_t KvlFreeBytes(void);

// The preload memory limit scripts read and set (as `preloadRam`): what
// the player keeps as its own word, not used by the budget above.
void KvlSetPreloadMemoryLimit(int32_t limit);
int32_t KvlPreloadMemoryLimit(void);

// Purge clients are asked, in registration order, to free memory when an
// allocation would exceed the budget. A client answers how many bytes it freed.
typedef size_t (*KvlPurgeProc)(void *context, size_t bytesWanted);
bool KvlAddPurgeClient(KvlPurgeProc proc, void *context);
void KvlRemovePurgeClient(KvlPurgeProc proc, void *context);
size_t KvlPurgeClientCount(void); // clients registered now
// Switches the asking of purge clients on or off; answers whether it was on.
bool KvlSetPurging(bool on);

// Test controls. A budget of 0 means unlimited. FailAt(n) makes the n-th
// allocation from now fail (1 = the next one); 0 switches injection off.
void KvlSetMemoryBudget(size_t bytes);
void KvlSetAllocFailAt(uint64_t n);
uint64_t KvlAllocCount(void); // allocations attempted since start
size_t KvlBytesInUse(void);   // handle and block bytes live now
size_t KvlBlocksInUse(void);  // live handles plus live blocks
