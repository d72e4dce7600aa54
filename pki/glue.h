// The toolkit's only way to the platform: memory hooks and the clock.
//
// Everything the certificate toolkit allocates, copies or times goes through
// these functions, so that the toolkit can run on any support layer and so
// that blocks which held secrets are wiped in one place.
#pragma once

#include <cstddef>
#include <cstdint>

// The hooks accept n = 0 and null pointers with n = 0 and then do nothing.
void PkiMemSet(void *p, int value, size_t n);
void PkiMemCopy(void *dst, const void *src, size_t n);
void PkiMemMove(void *dst, const void *src, size_t n);     // regions may overlap
int PkiMemCompare(const void *a, const void *b, size_t n); // 0 when equal or n = 0

// A plain block, uncleared; null when memory runs out.
void *PkiAlloc(size_t n);
// A null pointer allocates. Otherwise a new block of n bytes receives the
// smaller of the old size and n, and the old block is freed. When the new
// block cannot be had the old block is freed all the same and null comes
// back, so a caller must not keep using the old pointer after a failure.
void *PkiRealloc(void *p, size_t n);
void PkiFree(void *p); // null is ignored
// Size of a block from PkiAlloc (0 for null).
size_t PkiBlockSize(const void *p);

// Wipes n bytes in a way the compiler may not drop as a dead store.
void PkiZero(void *p, size_t n);
// Wipes the whole block, then frees it: for blocks that held key material,
// digests or decoded data. Null is ignored.
void PkiFreeZeroed(void *p);

// Seconds since 1970-01-01 00:00 UTC.
void PkiTime(uint32_t *seconds);
