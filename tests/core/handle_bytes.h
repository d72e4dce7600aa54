// Reading and poking the bytes of a handle's block, for tests that check a
// container's exact memory layout.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/memory.h"

using Bytes = std::vector<uint8_t>;

inline Bytes Contents(KvlHandle h) {
    const uint8_t *p = static_cast<const uint8_t *>(KvlHandleData(h));
    return Bytes(p, p + KvlGetHandleSize(h));
}

inline uint32_t Word(KvlHandle h, size_t at) {
    uint32_t v;
    std::memcpy(&v, static_cast<const uint8_t *>(KvlHandleData(h)) + at, 4);
    return v;
}

inline void SetWord(KvlHandle h, size_t at, uint32_t v) {
    std::memcpy(static_cast<uint8_t *>(KvlHandleData(h)) + at, &v, 4);
}
