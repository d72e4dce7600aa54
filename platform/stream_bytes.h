// In-place access to the bytes under a memory stream, for readers that can
// take them where they are instead of copying them out.
#pragma once

#include <cstddef>
#include <cstdint>

struct KvlStream;

// The bytes under a memory stream (over a handle or a buffer); null for
// other kinds or a failed stream. Valid until the stream or its handle changes.
const uint8_t *KvlStreamBytes(KvlStream *s, size_t *size);
