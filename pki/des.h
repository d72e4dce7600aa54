// The DES block cipher (DES-EDE3 is three of its schedules; CBC mode and
// padding are the cipher handler's, pki/cipher.h).
//
// DES keys must carry odd parity in every byte (542 otherwise) and must not
// be one of the sixteen weak and semi-weak keys (546). DES-EDE3 takes three
// such keys: encrypt with the first, decrypt with the second, encrypt with
// the third.
#pragma once

#include <cstdint>

struct DesSchedule {
    uint64_t subkeys[16]; // 48 bits each
};

// 542 for a parity fault, 546 for a weak or semi-weak key.
int32_t DesCheckKey(const uint8_t key[8]);
int32_t DesSetKey(DesSchedule *schedule, const uint8_t key[8]);
void DesBlock(const DesSchedule *schedule, const uint8_t in[8], uint8_t out[8], bool decrypt);
