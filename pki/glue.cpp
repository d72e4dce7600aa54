/*
 * Thin wrappers that route the toolkit's memory and time needs to the C library and the support
 * layer. Block sizes are read back from the allocator, which lets resizing and wiping work from a
 * pointer alone.
 */
#include "pki/glue.h"

#include <cstring>

#include "platform/clock.h"
#include "platform/memory.h"

void PkiMemSet(void *p, int value, size_t n) {
    // The C library functions may not be given null pointers even for zero bytes, hence this test
    // here and in the hooks below.
    if (n != 0) std::memset(p, value, n);
}

void PkiMemCopy(void *dst, const void *src, size_t n) {
    if (n != 0) std::memcpy(dst, src, n);
}

void PkiMemMove(void *dst, const void *src, size_t n) {
    if (n != 0) std::memmove(dst, src, n);
}

int PkiMemCompare(const void *a, const void *b, size_t n) { return n == 0 ? 0 : std::memcmp(a, b, n); }

void *PkiAlloc(size_t n) { return KvlNewPtr(n); }

void *PkiRealloc(void *p, size_t n) {
    if (p == nullptr) return KvlNewPtr(n);
    void *q = KvlNewPtr(n);
    if (q != nullptr) {
        size_t old = KvlGetPtrSize(p);
        // Growing a 40-byte block to 100 copies 40 bytes and leaves the other 60 uncleared.
        PkiMemCopy(q, p, old < n ? old : n);
    }
    KvlDisposePtr(p);
    return q;
}

void PkiFree(void *p) { KvlDisposePtr(p); }

size_t PkiBlockSize(const void *p) { return KvlGetPtrSize(p); }

void PkiZero(void *p, size_t n) {
    if (n == 0) return;
    // A volatile function pointer keeps the call from being proven dead.
    static void *(*const volatile wipe)(void *, int, size_t) = std::memset;
    wipe(p, 0, n);
}

void PkiFreeZeroed(void *p) {
    if (p == nullptr) return;
    // The size must be read while the block is still allocated.
    PkiZero(p, KvlGetPtrSize(p));
    KvlDisposePtr(p);
}

void PkiTime(uint32_t *seconds) {
    // The support layer's clock already counts from 1970.
    *seconds = KvlSeconds();
}
