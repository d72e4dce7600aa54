// A required-Annex list written out as the bytes of its ANXl chunk, for
// fixture movies that name the Annexes they need.
#pragma once

#include <cstdint>
#include <gtest/gtest.h>
#include <vector>

#include "zem/packages/anxl_chunk.h"

#include "platform/memory.h"
#include "platform/stream.h"

// The chunk's bytes; the list stays the caller's.
inline std::vector<uint8_t> RequiredAnnexChunkBytes(KvlHandle list) {
    KvlHandle bytes = KvlNewHandle(0);
    KvlStream *out = KvlStreamOnHandle(bytes, kKvlStreamWrite);
    uint32_t size = 0;
    EXPECT_EQ(WriteRequiredAnnexChunk(list, out, &size), 1);
    KvlStreamClose(out);
    const auto *p = static_cast<const uint8_t *>(KvlHandleData(bytes));
    std::vector<uint8_t> chunk(p, p + KvlGetHandleSize(bytes));
    EXPECT_EQ(chunk.size(), size);
    KvlDisposeHandle(bytes);
    return chunk;
}
