// Handle wrappers of the engine and its memory-failure flag.
//
// Every engine allocation that callers must be able to check after a run of
// several steps goes through HandleNew / HandleResize: each call leaves its
// outcome in one engine-wide word (1 refused, 0 granted), which the chunk
// container turns into its memory result code and the record lists return.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/memory.h"

// Resize options. The generous attempt may be answered with less than asked
// elsewhere; here both resize exactly and keep the contents.
enum : int32_t { kResizeExact = 0, kResizeGenerous = 1 };

KvlHandle HandleNew(size_t size, bool clear);
// The handle, or null when refused; a refused handle keeps its old size and contents.
KvlHandle HandleResize(KvlHandle handle, size_t size, int32_t option);
// Disposes the handle (null is harmless) and answers null for the caller's variable.
KvlHandle HandleDispose(KvlHandle handle);

// 1 when the last HandleNew / HandleResize was refused, 0 when it was granted.
uint32_t MemoryFailed(void);
