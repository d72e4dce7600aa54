// Writes the base-128 numbers of the compressed container (most significant
// group first, a set high bit where another byte follows), for the builders
// of test files and fuzz inputs.
#pragma once

#include <cstdint>
#include <vector>

inline void AppendVarint(std::vector<uint8_t> &out, uint32_t v) {
    uint8_t groups[5];
    int n = 0;
    do {
        groups[n++] = static_cast<uint8_t>(v & 0x7F);
        v >>= 7;
    } while (v != 0);
    for (int k = n - 1; k >= 0; --k) out.push_back(static_cast<uint8_t>(groups[k] | (k > 0 ? 0x80 : 0)));
}
