// The RC2 block cipher: 64-bit blocks, keys of 1 to 128 bytes, and an
// effective key length in bits (1 to 1024) that the key expansion reduces
// the key to.
#pragma once

#include <cstdint>

struct Rc2Schedule {
    uint16_t k[64];
};

constexpr uint32_t kRc2MaxKeyBytes = 128;
constexpr uint32_t kRc2MaxEffectiveBits = 1024;

// 525 for a key of 0 or more than 128 bytes or effective bits outside
// 1 .. 1024.
int32_t Rc2SetKey(Rc2Schedule *schedule, const uint8_t *key, uint32_t length, uint32_t effectiveBits);
void Rc2Block(const Rc2Schedule *schedule, const uint8_t in[8], uint8_t out[8], bool decrypt);
